// kivoc: the manual compiler, decompiler and checker.
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "kivoc_cli.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Large buffers (the source, tables sized by it) come and go while a
    // manual is built: a fixed threshold keeps them mapped on their own and
    // given back when freed, instead of being kept on the heap afterwards.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    return kivo::tools::run_kivoc(args, std::cout, std::cerr);
}

// kivoc: the manual compiler, decompiler and checker.
#include <iostream>

#include "kivoc_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kivo::tools::run_kivoc(args, std::cout, std::cerr);
}

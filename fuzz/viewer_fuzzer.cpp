// libFuzzer target: the whole viewer over the scripted terminal. Each input
// is a command line, a script of keys, mouse reports, pauses, resizes and
// breaks, and a manual (layout in tests/testkit/viewer_script.h); the run
// goes through the page loop, links, history, look-up, window sizes, paging,
// the menus and boxes, and printing to a file printer.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testkit/viewer_script.h"

namespace {

// One folder for the manuals of every run, removed when the fuzzer ends.
const std::string& manual_folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/kivo-viewer-fuzz-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(manual_folder()); });
        return std::string(name) + "/";
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kivo::testkit::run_viewer_script({data, size}, manual_folder());
    return 0;
}

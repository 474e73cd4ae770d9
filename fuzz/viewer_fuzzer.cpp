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
class ManualFolder {
public:
    ManualFolder() {
        // TMPDIR may name a memory file system: every run writes its manual.
        std::string name = (std::filesystem::temp_directory_path() / "kivo-viewer-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name + "/";
    }
    ~ManualFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ManualFolder folder;
    kivo::testkit::run_viewer_script({data, size}, folder.path());
    return 0;
}

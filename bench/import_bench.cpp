// Man page import figures over this machine's section 1: pages per second
// for the formatting (the system's man, one page at a time on one core) and
// for kivoc's own work (reading, laying out, compiling), and the size of the
// manuals against the pages as plain text.
//
//   import_bench [--sample N] [--section S]
//
// --sample N takes every k-th page so that about N pages are measured (the
// formatting of a whole large section takes long); by default every page.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "import_man.h"

using namespace kivo::tools;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t sample = 0;
    std::string section = "1";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sample") == 0) sample = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--section") == 0) section = argv[i + 1];
    }
    std::vector<ManPage> found = section_pages({section});
    std::vector<ManPage> pages;
    const size_t step = sample && found.size() > sample ? found.size() / sample : 1;
    for (size_t i = 0; i < found.size(); i += step) pages.push_back(found[i]);
    std::printf("section %s: %zu pages found, %zu measured\n", section.c_str(), found.size(), pages.size());

    auto start = std::chrono::steady_clock::now();
    for (ManPage& p : pages) format_page(p);
    const double format_time = seconds_since(start);
    std::vector<ManPage> kept;
    size_t plain = 0;
    for (ManPage& p : pages) {
        if (!p.skipped.empty()) continue;
        for (const ImportedLine& l : p.lines) plain += l.text.size() + 1;
        kept.push_back(std::move(p));
    }

    start = std::chrono::steady_clock::now();
    const std::vector<ImportedManual> manuals = man_manuals(kept, "Man pages, section " + section);
    size_t written = 0, topics = 0;
    bool ok = true;
    for (const ImportedManual& m : manuals) {
        const ImportBuild built = build_imported(m);
        ok &= built.ok();
        written += built.bytes.size();
        topics += m.topics.size();
    }
    const double build_time = seconds_since(start);

    std::printf("formatting (man, one page at a time): %8.1f s  %8.1f pages/s\n", format_time,
                static_cast<double>(pages.size()) / format_time);
    std::printf("kivoc (read, lay out, compile):       %8.2f s  %8.1f pages/s\n", build_time,
                static_cast<double>(kept.size()) / build_time);
    std::printf("pages kept %zu, skipped %zu; %zu manuals, %zu topics%s\n", kept.size(), pages.size() - kept.size(),
                manuals.size(), topics, ok ? "" : " (a manual failed to compile)");
    std::printf("plain text %zu bytes, manuals %zu bytes: %.1f %%\n", plain, written,
                plain ? 100.0 * static_cast<double>(written) / static_cast<double>(plain) : 0.0);
    return ok ? 0 : 1;
}

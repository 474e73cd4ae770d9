// Man page import figures over this machine's section 1: pages per second
// for the formatting (one job, as kivoc import-man formats: plain pages in
// runs of several, the others one at a time; wall-clock and processor time,
// the helpers' included) and for kivoc's own work (reading, laying out,
// compiling), the size of the manuals against the pages as plain text, and
// what the bytes of the manuals go to.
//
//   import_bench [--sample N] [--section S] [--pages NAME,NAME...] [--man] [--cache DIR]
//
// --sample N takes every k-th page so that about N pages are measured (the
// formatting of a whole large section takes long); by default every page.
// --pages measures the named pages of the section only.
// --man formats every page through man too, for its speed and to count the
// pages whose text (highlights included) comes out as man gives it.
// --cache DIR keeps each page's formatted text in DIR and reads it from there
// on later runs (for measuring sizes again without formatting again).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "import_man.h"
#include "manual_reader.h"

using namespace kivo;
using namespace kivo::tools;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of this program and of its children that have ended.
double processor_seconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The page's formatted text as the cache holds it, if it does.
std::optional<std::string> cached_text(const ManPage& page, const std::string& cache) {
    std::ifstream in(std::filesystem::path(cache) / (page.name + "." + page.section + ".txt"), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void keep_text(const ManPage& page, const std::string& cache, const std::string& text) {
    std::ofstream(std::filesystem::path(cache) / (page.name + "." + page.section + ".txt"), std::ios::binary) << text;
}

// Pages formatted in one run, as kivoc import-man does.
constexpr size_t BATCH = 32;

// Bytes a token takes, by its first byte.
size_t token_size(uint8_t first) {
    if (first == TOKEN_RUN) return 3;
    if ((first >= TOKEN_WORD && first <= TOKEN_CAPITAL_SPACE) || first == TOKEN_LITERAL) return 2;
    return 1;
}

// What the bytes of the manuals go to.
class Breakdown {
public:
    void add(const ImportedManual& imported, const ReadManual& read) {
        count("header (dictionary, topic offsets, title, colours)", read.header_size);
        const size_t link_size = read.spec.format_byte == FORMAT_WIDE ? WIDE_LINK_SIZE : NARROW_LINK_SIZE;
        for (size_t t = 0; t < read.topics.size(); ++t) {
            const std::string& label = imported.topics[t].label;
            const std::string kind = t == 0 ? "logo" : t == 1 ? "index" : t == 2 ? "menu" : label[0] == 's' ? "lists" : "pages";
            const TopicSpec& spec = read.spec.topics[t];
            const ReadTopic& topic = read.topics[t];
            size_t used = spec.links.size() * link_size + spec.highlights.size() * HIGHLIGHT_SIZE +
                          topic.title_bytes.size();
            count(kind + ": links", spec.links.size() * link_size);
            count(kind + ": highlights", spec.highlights.size() * HIGHLIGHT_SIZE);
            count(kind + ": title lines", topic.title_bytes.size());
            for (const std::vector<uint8_t>& line : topic.line_bytes) {
                used += line.size();
                count(kind + ": line ends", 1);
                // Tokens that give only blanks at the start of the line.
                size_t i = 0;
                for (; i + 1 < line.size(); i += token_size(line[i])) {
                    const uint8_t b = line[i];
                    const bool blanks = b == ' ' || (b == TOKEN_RUN && line[i + 2] == ' ') ||
                                        (b >= TOKEN_WORD && b <= TOKEN_WORD_SPACE &&
                                         read.spec.dictionary[line[i + 1] - 1u].find_first_not_of(' ') == std::string::npos);
                    if (!blanks) break;
                }
                count(kind + ": indentation", std::min(i, line.size() - 1));
                count(kind + ": text", line.size() - 1 - std::min(i, line.size() - 1));
            }
            count(kind + ": record fields", topic.size - used);
        }
        for (size_t t = 0; t < read.spec.topics.size(); ++t) {
            for (const HighlightSpec& h : read.spec.topics[t].highlights) {
                ++highlight_lengths_[h.length < 2 ? "1" : h.length < 4 ? "2-3" : h.length < 8 ? "4-7" : "8+"];
                ++highlight_colours_[h.colour2 ? 2 : 1];
            }
        }
    }
    void print(size_t total) const {
        std::printf("where the bytes go:\n");
        for (const auto& [what, bytes] : bytes_)
            std::printf("  %-58s %9zu  %5.1f %%\n", what.c_str(), bytes,
                        100.0 * static_cast<double>(bytes) / static_cast<double>(total));
        std::printf("highlights by length:");
        for (const auto& [length, n] : highlight_lengths_) std::printf("  %s: %zu", length.c_str(), n);
        std::printf("; colour 1: %zu, colour 2: %zu\n", highlight_colours_.count(1) ? highlight_colours_.at(1) : 0,
                    highlight_colours_.count(2) ? highlight_colours_.at(2) : 0);
    }

private:
    void count(const std::string& what, size_t bytes) { bytes_[what] += bytes; }
    std::map<std::string, size_t> bytes_;
    std::map<std::string, size_t> highlight_lengths_;
    std::map<int, size_t> highlight_colours_;
};

}  // namespace

int main(int argc, char** argv) {
    size_t sample = 0;
    std::string section = "1", cache, names;
    bool through_man = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--man") == 0) {
            through_man = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
        }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sample") == 0) sample = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--section") == 0) section = argv[i + 1];
        if (std::strcmp(argv[i], "--cache") == 0) cache = argv[i + 1];
        if (std::strcmp(argv[i], "--pages") == 0) names = "," + std::string(argv[i + 1]) + ",";
    }
    if (!cache.empty()) std::filesystem::create_directories(cache);
    std::vector<ManPage> found = section_pages({section});
    if (!names.empty())
        std::erase_if(found, [&](const ManPage& p) { return names.find("," + p.name + ",") == std::string::npos; });
    std::vector<ManPage> pages;
    const size_t step = sample && found.size() > sample ? found.size() / sample : 1;
    for (size_t i = 0; i < found.size(); i += step) pages.push_back(found[i]);
    const size_t found_count = found.size();
    std::printf("section %s: %zu pages found, %zu measured\n", section.c_str(), found.size(), pages.size());

    // Every page's text: from the cache where it holds it, else formatted as
    // the command does (plain pages a batch at a time, the others one by one).
    std::vector<std::optional<std::string>> texts(pages.size());
    if (!cache.empty())
        for (size_t i = 0; i < pages.size(); ++i) texts[i] = cached_text(pages[i], cache);
    size_t formatted = 0, batched = 0;
    const double cpu_start = processor_seconds();
    auto start = std::chrono::steady_clock::now();
    for (size_t first = 0; first < pages.size(); first += BATCH) {
        std::vector<const ManPage*> batch;
        std::vector<size_t> at;
        for (size_t i = first; i < std::min(pages.size(), first + BATCH); ++i)
            if (!texts[i]) {
                batch.push_back(&pages[i]);
                at.push_back(i);
            }
        std::vector<std::optional<std::string>> got = batch_formatted_texts(batch);
        for (size_t k = 0; k < at.size(); ++k) {
            batched += got[k].has_value();
            texts[at[k]] = got[k] ? std::move(*got[k]) : formatted_text(pages[at[k]]);
            ++formatted;
        }
    }
    const double format_time = seconds_since(start), format_cpu = processor_seconds() - cpu_start;
    if (!cache.empty())
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i].skipped.empty()) keep_text(pages[i], cache, *texts[i]);

    if (through_man) {
        size_t same = 0;
        std::vector<std::string> differ;
        const double cpu = processor_seconds();
        const auto man_start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pages.size(); ++i) {
            ManPage by_man = pages[i];
            by_man.skipped.clear();
            const std::string reference = man_formatted_text(by_man);
            if (reference == *texts[i] && by_man.skipped == pages[i].skipped) ++same;
            else differ.push_back(pages[i].name);
        }
        const double man_time = seconds_since(man_start), man_cpu = processor_seconds() - cpu;
        std::printf("formatting through man:               %8.1f s  %8.1f pages/s, processor %.1f s (%.1f pages/s)\n",
                    man_time, static_cast<double>(pages.size()) / man_time, man_cpu,
                    static_cast<double>(pages.size()) / man_cpu);
        std::printf("the same text as man gives: %zu of %zu pages", same, pages.size());
        for (const std::string& d : differ) std::printf("%s %s", d == differ.front() ? "; differ:" : ",", d.c_str());
        std::printf("\n");
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].skipped.empty()) read_formatted_page(pages[i], *texts[i]);
    std::vector<ManPage> kept;
    size_t plain = 0;
    for (ManPage& p : pages) {
        if (!p.skipped.empty()) continue;
        for (const ImportedLine& l : p.lines) plain += l.text.size() + 1;
        kept.push_back(std::move(p));
    }

    start = std::chrono::steady_clock::now();
    const double build_cpu_start = processor_seconds();
    const std::vector<ImportedManual> manuals = man_manuals(kept, "Man pages, section " + section);
    size_t written = 0, topics = 0;
    bool ok = true;
    std::vector<std::vector<uint8_t>> files;
    for (const ImportedManual& m : manuals) {
        ImportBuild built = build_imported(m);
        ok &= built.ok();
        written += built.bytes.size();
        topics += m.topics.size();
        files.push_back(std::move(built.bytes));
    }
    const double build_time = seconds_since(start), build_cpu = processor_seconds() - build_cpu_start;

    if (formatted > 0) {
        const double rate = static_cast<double>(formatted) / format_cpu;
        std::printf("formatting (one job):                 %8.1f s  %8.1f pages/s, processor %.1f s (%.1f pages/s)\n",
                    format_time, static_cast<double>(formatted) / format_time, format_cpu, rate);
        std::printf("  %zu pages formatted, %zu of them in runs of up to %zu; the %zu pages found would take %.0f s "
                    "of one processor\n",
                    formatted, batched, BATCH, found_count, static_cast<double>(found_count) / rate);
    }
    std::printf("kivoc (read, lay out, compile):       %8.2f s  %8.1f pages/s, processor %.2f s\n", build_time,
                static_cast<double>(kept.size()) / build_time, build_cpu);
    std::printf("pages kept %zu, skipped %zu; %zu manuals, %zu topics%s\n", kept.size(), pages.size() - kept.size(),
                manuals.size(), topics, ok ? "" : " (a manual failed to compile)");
    std::printf("plain text %zu bytes, manuals %zu bytes: %.1f %%\n", plain, written,
                plain ? 100.0 * static_cast<double>(written) / static_cast<double>(plain) : 0.0);
    if (!ok) return 1;
    Breakdown breakdown;
    for (size_t m = 0; m < manuals.size(); ++m) {
        const ReadResult read = read_manual(files[m]);
        if (read.manual) breakdown.add(manuals[m], *read.manual);
    }
    breakdown.print(written);
    return 0;
}

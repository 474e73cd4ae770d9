// Measures finding text in big manuals, through the viewer's own search on a
// scripted terminal: n through every topic of a 2,000-topic manual (its file
// already read), the same manual read and searched as "every manual found",
// and 16 such manuals, for a word that is nowhere (every line is looked at)
// and for a word on most lines (the results page keeps 200). Prints medians
// of processor time in milliseconds; the goals are under 20 ms for one manual
// and under 300 ms for 16, on one core.
//   search_bench [samples]
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/arena.h"
#include "database/database.h"
#include "database/writer.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace {

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

constexpr int TOPICS = 2000;
constexpr int LINES_PER_TOPIC = 30;
constexpr int MANUALS = 16;

// A manual of `topics` pages of ordinary prose-like text. The dictionary is
// small: a 2,000-topic index leaves little room in the 8,096 bytes a header
// must fit in.
kivo::ManualSpec big_manual(const std::string& title, unsigned seed) {
    static const std::vector<std::string> vocabulary = {
        "the",     "page",   "link",    "text",   "manual", "viewer", "topic",   "line",   "key",   "menu",
        "window",  "screen", "colour",  "option", "index",  "follow", "cursor",  "mouse",  "scroll", "print",
        "history", "back",   "forward", "title",  "frame",  "border", "setup",   "search", "match", "word",
        "file",    "folder", "program", "switch", "list",   "item",   "command", "return", "show",  "hide"};
    kivo::ManualSpec spec;
    spec.title = title;
    spec.format_byte = kivo::FORMAT_WIDE;
    spec.dictionary = {"the", "page", "link", "text", "line"};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, vocabulary.size() - 1);
    for (int t = 0; t < TOPICS; ++t) {
        kivo::TopicSpec topic;
        topic.title = "Topic " + std::to_string(t);
        for (int l = 0; l < LINES_PER_TOPIC; ++l) {
            std::string line = " ";
            while (line.size() < 64) line += vocabulary[pick(random)] + " ";
            topic.lines.push_back(line);
        }
        spec.topics.push_back(std::move(topic));
    }
    return spec;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A viewer over the manuals at `paths`, the first one open on its main menu.
struct Session {
    explicit Session(const std::vector<std::string>& paths) {
        for (std::string path : paths) {
            kivo::ProbeResult probe;
            if (!database.probe_database(path, probe) ||
                !database.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size)) {
                std::fprintf(stderr, "search_bench: %s is not a manual the viewer can open\n", path.c_str());
                std::exit(1);
            }
        }
        if (database.open_manual(0) < 0 || !database.load_topic(kivo::MAIN_MENU_TOPIC)) std::exit(1);
        viewer.display.set_window_mode(kivo::FULL_SCREEN);
        viewer.history.push_history(kivo::CMD_EXIT, kivo::NO_LINK, 0, nullptr);
    }
    ~Session() { database.close_manual(); }

    // The time of one search from the main menu, in milliseconds of this
    // thread's processor time (the machine may be shared; waiting for the
    // processor is not the search's cost).
    double search(const std::string& text, bool all_manuals) {
        viewer.search.read_request = [&](kivo::SearchRequest& request) {
            request = kivo::SearchRequest{text, all_manuals};
            return true;
        };
        kivo::Link current = nullptr;
        double start = thread_ms();
        (void)viewer.search.page_key('/', kivo::MAIN_MENU_TOPIC, current);
        return thread_ms() - start;
    }

    kivo::ScriptedTerminal terminal{25, 80, true, false};
    kivo::Services services{&terminal};
    kivo::Memory memory;
    kivo::Database database{services, memory};
    kivo::Viewer viewer{services, database};
};

double sample(int samples, const std::function<double()>& run) {
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) times.push_back(run());
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    auto dir = std::filesystem::temp_directory_path() / ("kivo-search-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    uintmax_t bytes = 0;
    for (int m = 0; m < MANUALS; ++m) {
        kivo::WriteResult written = kivo::write_manual(big_manual("Manual " + std::to_string(m), 1000u + m));
        if (!written.ok()) {
            std::fprintf(stderr, "search_bench: %s\n", written.error->message.c_str());
            return 1;
        }
        paths.push_back((dir / ("M" + std::to_string(m) + ".KV")).string());
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(written.bytes.data()), static_cast<std::streamsize>(written.bytes.size()));
        bytes = written.bytes.size();
    }

    Session one({paths.front()});
    Session all(paths);
    one.search("zqxj", false);  // reads the manual once; n keeps it
    double n_whole = sample(samples, [&] { return one.search("zqxj", false); });
    double one_absent = sample(samples, [&] { return one.search("zqxj", true); });
    double all_absent = sample(samples, [&] { return all.search("zqxj", true); });
    double all_common = sample(samples, [&] { return all.search("the", true); });
    std::filesystem::remove_all(dir);

    std::printf("search_bench: %d manuals of %d topics x %d lines (%.1f MB each), median of %d\n", MANUALS, TOPICS,
                LINES_PER_TOPIC, static_cast<double>(bytes) / 1e6, samples);
    std::printf("  n through one manual, absent word (file already read)   %8.2f ms\n", n_whole);
    std::printf("  one manual read and searched, absent word (goal < 20)    %8.2f ms\n", one_absent);
    std::printf("  16 manuals read and searched, absent word (goal < 300)   %8.2f ms\n", all_absent);
    std::printf("  16 manuals, a word on most lines (200 results listed)    %8.2f ms\n", all_common);
    return 0;
}

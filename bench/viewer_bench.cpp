// Measures the viewer as a user meets it, in a pseudo-terminal of 80 x 25:
// the time from start to the first complete page, and for single keys (Down
// at the bottom of a long page, PgDn, following a link with the zoom off) the
// time until the screen is updated and the bytes written for it. The same is
// measured for `less` on a text file and `info` on an info node, where
// installed. Prints medians and the ratios.
//   viewer_bench [path/to/kivo]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "database/writer.h"
#include "pty_child.h"

using namespace kivo::bench;

namespace {

constexpr int LONG_LINES = 250;
constexpr int SAMPLES = 30;

// Keys as an xterm sends them.
const std::string DOWN = "\x1b[B";
const std::string PGDN = "\x1b[6~";
const std::string CTRL_HOME = "\x1b[1;5H";
const std::string F2 = "\x1b[12~";
const std::string F9 = "\x1b[20~";

// Line i of the long page: words in a different order on every line, so that
// a terminal update cannot reuse much of the line that was there before.
std::string long_line(int i) {
    static const char* const words[] = {"window", "manual", "topic", "cursor", "screen", "history", "frame",
                                        "link",   "page",   "index", "viewer", "column", "scroll",  "title"};
    std::string line = std::to_string(i) + ":";
    for (int w = 0; line.size() < 70; ++w) line += std::string(" ") + words[(i * 7 + w * (i % 5 + 1)) % 14];
    return line;
}

// The measured manual: a main menu with two links, a long page without
// links, and two pages that link to each other. The paging zoom is off.
kivo::ManualSpec bench_manual() {
    kivo::ManualSpec spec;
    spec.title = "Bench Manual";
    spec.setup.option_flags = 4;
    auto page = [](std::string title, std::vector<std::string> lines) {
        kivo::TopicSpec t;
        t.title = std::move(title);
        t.lines = std::move(lines);
        return t;
    };
    std::vector<std::string> long_lines;
    for (int i = 0; i < LONG_LINES; ++i) long_lines.push_back(long_line(i));
    spec.topics = {page("Logo", {"Bench"}),
                   page("Index", {"Long page"}),
                   page("Main Menu", {"  Long page", "  Linked page"}),
                   page("Long Page", long_lines),
                   page("Linked Page", {"  Other page", "Text"}),
                   page("Other Page", {"  Linked page", "Text"})};
    spec.topics[1].links = {{0, 0, 9, 3}};
    spec.topics[2].links = {{0, 2, 9, 3}, {1, 2, 11, 4}};
    spec.topics[4].links = {{0, 2, 10, 5}};
    spec.topics[5].links = {{0, 2, 11, 4}};
    return spec;
}

struct Figures {
    std::vector<Cost> start, down, pgdn, follow;
};

Figures measure_kivo(const std::string& kivo, const std::string& dir) {
    Figures f;
    std::vector<std::string> env{"KIVOPATH=" + dir, "TERM=xterm-256color", "LANG=C.UTF-8"};
    for (int run = 0; run < 5; ++run) {
        Clock::time_point started = Clock::now();
        Child c = spawn({kivo, "/Q"}, env);
        if (auto cost = read_update(c.fd, started)) f.start.push_back(*cost);
        if (run == 0) {
            press(c.fd, "\r");  // the long page: Down at the bottom scrolls one line
            for (int i = 0; i < 3 * SAMPLES; ++i)
                if (auto cost = press(c.fd, DOWN)) f.down.push_back(*cost);
            for (int round = 0; round < 3; ++round) {
                press(c.fd, CTRL_HOME);
                for (int i = 0; i < LONG_LINES / 21; ++i)
                    if (auto cost = press(c.fd, PGDN)) f.pgdn.push_back(*cost);
            }
            press(c.fd, F2);
            press(c.fd, DOWN);
            for (int i = 0; i < SAMPLES; ++i)  // linked page <-> other page
                if (auto cost = press(c.fd, "\r")) f.follow.push_back(*cost);
        }
        finish(c, F9);
    }
    return f;
}

// A pager over the long text: its start, then Down once `to_bottom` has
// brought the cursor (if it has one) to the bottom row, then PgDn from the
// top (`to_top`) to the end, three times.
Figures measure_pager(const std::vector<std::string>& command, const std::vector<std::string>& env,
                      const std::string& to_bottom, const std::string& to_top) {
    Figures f;
    for (int run = 0; run < 5; ++run) {
        Clock::time_point started = Clock::now();
        Child c = spawn(command, env);
        if (auto cost = read_update(c.fd, started)) f.start.push_back(*cost);
        if (run == 0) {
            if (!to_bottom.empty()) press(c.fd, to_bottom);
            for (int i = 0; i < 3 * SAMPLES; ++i)
                if (auto cost = press(c.fd, DOWN)) f.down.push_back(*cost);
            for (int round = 0; round < 3; ++round) {
                press(c.fd, to_top);
                for (int i = 0; i < LONG_LINES / 21; ++i)
                    if (auto cost = press(c.fd, PGDN)) f.pgdn.push_back(*cost);
            }
        }
        finish(c, "q");
    }
    return f;
}

void print_row(const char* what, const std::vector<Cost>& kivo, const std::vector<Cost>* less,
               const std::vector<Cost>* info) {
    std::printf("%-34s %8.2f ms %7zu B", what, median_ms(kivo), median_bytes(kivo));
    for (const std::vector<Cost>* other : {less, info}) {
        if (!other || other->empty()) {
            std::printf(" | %25s", "-");
            continue;
        }
        double ms = median_ms(*other);
        std::printf(" | %8.2f ms %7zu B x%5.2f", ms, median_bytes(*other),
                    ms > 0 ? median_ms(kivo) / ms : 0.0);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string kivo =
        argc > 1 ? argv[1]
                 : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "src/kivo")
                       .string();
    if (access(kivo.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "viewer_bench: no kivo at %s\n", kivo.c_str());
        return 1;
    }
    char pattern[] = "/tmp/kivo-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = std::string(pattern) + "/";
    kivo::WriteResult manual = kivo::write_manual(bench_manual());
    if (!manual.ok()) return 1;
    std::ofstream(dir + "BENCH.KV", std::ios::binary)
        .write(reinterpret_cast<const char*>(manual.bytes.data()),
               static_cast<std::streamsize>(manual.bytes.size()));
    // The same long page as a text file and as an info node.
    {
        std::ofstream text(dir + "long.txt");
        std::ofstream node(dir + "long.info");
        node << "\x1f\nFile: long.info,  Node: Top,  Up: (dir)\n\nLong Page\n*********\n\n";
        for (int i = 0; i < LONG_LINES; ++i) {
            text << long_line(i) << '\n';
            node << long_line(i) << '\n';
        }
    }

    Figures k = measure_kivo(kivo, dir);
    std::optional<Figures> l, i;
    if (installed("less"))
        l = measure_pager({"less", dir + "long.txt"},
                          {"TERM=xterm-256color", "LANG=C.UTF-8", "LESS=", "LESSOPEN=", "LESSHISTFILE=-"}, "",
                          "g");
    if (installed("info")) {
        std::string to_bottom;
        for (int row = 0; row < 22; ++row) to_bottom += DOWN;
        i = measure_pager({"info", "-f", dir + "long.info"},
                          {"TERM=xterm-256color", "LANG=C.UTF-8", "INFOPATH="}, to_bottom, "b");
    }

    std::printf(
        "Medians in a pseudo-terminal of 80 x 25 (time until the last byte of the update; bytes written)\n");
    std::printf("%-34s %21s | %25s | %25s\n", "", "kivo",
                l ? "less (ratio kivo/less)" : "less: not installed",
                i ? "info (ratio kivo/info)" : "info: not installed");
    print_row("start to first complete page", k.start, l ? &l->start : nullptr, i ? &i->start : nullptr);
    print_row("Down at the bottom of a long page", k.down, l ? &l->down : nullptr, i ? &i->down : nullptr);
    print_row("PgDn on a long page", k.pgdn, l ? &l->pgdn : nullptr, i ? &i->pgdn : nullptr);
    print_row("follow a link, zoom off", k.follow, nullptr, nullptr);
    std::printf("samples: start %zu, Down %zu, PgDn %zu, follow %zu\n", k.start.size(), k.down.size(),
                k.pgdn.size(), k.follow.size());
    std::filesystem::remove_all(dir);
    return 0;
}

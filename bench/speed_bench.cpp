// The viewer against the common pagers on one man page, and the compiler's
// speed, in one run:
//  - the `ls` man page as a manual (its page is the main menu) for kivo, as
//    text for less, as an info node for info and pinfo when installed;
//  - each started directly in a pseudo-terminal of 80 x 25 under
//    TERM=xterm-256color and tmux-256color, in interleaved rounds: time to the
//    first complete page, its bytes, the peak resident set when quitting there;
//    beside them the harness's own floor (a program that writes one byte,
//    started the same way) and each program's time above it;
//  - the bytes of a one-line scroll (Down at the bottom) and of a page down;
//  - `kivoc build` on a source of about 4 MB made from the man page sources
//    installed on this machine: MB/s and peak resident set.
// Medians throughout. The machine may be busy: the rounds are interleaved so
// that every program meets the same load.
//   speed_bench [path/to/kivo [path/to/kivoc]]
//   speed_bench --source FILE   only writes the compiler's source (for profiling)
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compiler.h"
#include "pty_child.h"

using namespace kivo::bench;
namespace fs = std::filesystem;

namespace {

constexpr int ROUNDS = 15;
constexpr int KEY_SAMPLES = 9;
constexpr size_t COMPILER_SOURCE_BYTES = 4'000'000;
constexpr int COMPILER_RUNS = 5;

const std::string DOWN = "\x1b[B";
const std::string PGDN = "\x1b[6~";
const std::string CTRL_HOME = "\x1b[1;5H";
const std::string F9 = "\x1b[20~";
const char* const TERMS[] = {"xterm-256color", "tmux-256color"};

// One program under test: how to start it on the page, and its keys.
struct Contender {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string to_bottom;  // brings a line cursor (if any) to the bottom row
    std::string to_top;
    std::string quit;
};

struct Figures {
    std::vector<Cost> start, scroll, page_down;
    std::vector<long> rss_kb;
};

std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A text line as manual source: ASCII kept, other bytes as '?', markup and
// escape characters escaped, a leading '@' protected.
std::string source_line(const std::string& line) {
    std::string s;
    for (unsigned char c : line) {
        if (c == '\t') {
            s += ' ';
        } else if (c < 0x20 || c > 0x7E) {
            s += '?';
        } else {
            if (std::strchr("\\[]{}", c) || (c == '@' && s.empty())) s += '\\';
            s += static_cast<char>(c);
        }
    }
    return s;
}

// Cuts a line into pieces of at most `width` characters.
std::vector<std::string> wrapped(const std::string& line, size_t width) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < line.size() || pieces.empty(); at += width) pieces.push_back(line.substr(at, width));
    return pieces;
}

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// The three fixed topics around `page_label`'s topic.
std::string manual_head(const std::string& title, const std::string& menu) {
    return "@manual " + title + "\n@logo logo\n@index names\n@menu " + menu +
           "\n@topic logo Logo\n" + title + "\n@topic names Index\n" + title + "\n";
}

// The ls page as a manual, as text and as an info node. False when no man
// page could be rendered.
bool write_ls_page(const std::string& dir) {
    const std::string text = run_capture("LC_ALL=C MANWIDTH=78 man ls 2>/dev/null | col -bx");
    const std::vector<std::string> lines = split_lines(text);
    if (lines.size() < 50) return false;
    std::ofstream(dir + "ls.txt") << text;
    std::ofstream info(dir + "ls.info");
    info << "\x1f\nFile: ls.info,  Node: Top,  Up: (dir)\n\n";
    std::string source = manual_head("ls", "ls") + "@topic ls LS(1)\n";
    for (const std::string& line : lines) {
        info << line << '\n';
        source += source_line(line) + "\n";
    }
    kivo::tools::Diagnostics diagnostics;
    kivo::tools::CompileResult result = kivo::tools::compile_manual(source, diagnostics);
    if (!result.ok) {
        diagnostics.print(std::cerr);
        return false;
    }
    std::ofstream(dir + "LS.KV", std::ios::binary)
        .write(reinterpret_cast<const char*>(result.bytes.data()), static_cast<std::streamsize>(result.bytes.size()));
    return true;
}

// About 4 MB of manual source from the installed man page sources (roff
// text), one topic per 300 lines, lines cut at 76 characters.
std::string compiler_source() {
    std::vector<std::string> pages;
    for (const char* section : {"/usr/share/man/man1", "/usr/share/man/man8", "/usr/share/man/man5"}) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(section, ec))
            if (e.path().extension() == ".gz") pages.push_back(e.path().string());
    }
    std::sort(pages.begin(), pages.end());
    std::string source = manual_head("Man pages", "t0");
    int topic = 0;
    for (const std::string& page : pages) {
        std::vector<std::string> lines = split_lines(run_capture("zcat -f " + shell_quote(page) + " 2>/dev/null"));
        std::string name = fs::path(page).stem().stem().string();
        for (size_t first = 0; first < lines.size(); first += 300) {
            source += "@topic t" + std::to_string(topic++) + " " + source_line(name.substr(0, 60)) + "\n";
            for (size_t i = first; i < std::min(lines.size(), first + 300); ++i)
                for (const std::string& piece : wrapped(lines[i], 76)) source += source_line(piece) + "\n";
            if (source.size() >= COMPILER_SOURCE_BYTES) return source;
        }
    }
    return source;
}

// Starts the contender, takes its first page and quits there.
void measure_start(const Contender& c, const char* term, Figures& f) {
    std::vector<std::string> env = c.env;
    env.push_back(std::string("TERM=") + term);
    Clock::time_point started = Clock::now();
    Child child = spawn(c.argv, env);
    if (auto cost = read_update(child.fd, started)) f.start.push_back(*cost);
    f.rss_kb.push_back(peak_rss_kb(child.pid));
    finish(child, c.quit);
}

// One session: Down at the bottom of the page, then page down from the top.
void measure_keys(const Contender& c, const char* term, Figures& f) {
    std::vector<std::string> env = c.env;
    env.push_back(std::string("TERM=") + term);
    Child child = spawn(c.argv, env);
    read_update(child.fd, Clock::now());
    if (!c.to_bottom.empty()) press(child.fd, c.to_bottom);
    for (int i = 0; i < KEY_SAMPLES; ++i)
        if (auto cost = press(child.fd, DOWN)) f.scroll.push_back(*cost);
    press(child.fd, c.to_top);
    for (int i = 0; i < KEY_SAMPLES; ++i)
        if (auto cost = press(child.fd, PGDN)) f.page_down.push_back(*cost);
    finish(child, c.quit);
}

// What the harness itself takes to see a first byte: a program that writes one
// and ends, started the same way (fork, pty, exec of a small dynamically
// linked program, the wake-up of this process).
const char* const FLOOR = "(floor)";

void print_viewer_table(const char* term, const std::vector<Contender>& contenders,
                        std::map<std::string, Figures>& figures) {
    const Figures& kivo = figures[contenders[0].name];
    const double kivo_ms = median_ms(kivo.start);
    std::printf("\nTERM=%s\n", term);
    std::printf("  %-8s %12s %10s %10s %10s %12s %10s\n", "", "first page", "kivo/this", "bytes", "scroll B",
                "page down B", "peak RSS");
    for (const Contender& c : contenders) {
        Figures& f = figures[c.name];
        const double ms = median_ms(f.start);
        std::printf("  %-8s %9.2f ms %10.2f %10zu %10zu %12zu %7.2f MB\n", c.name.c_str(), ms,
                    ms > 0 ? kivo_ms / ms : 0.0, median_bytes(f.start), median_bytes(f.scroll),
                    median_bytes(f.page_down), double(median_by(f.rss_kb, [](long v) { return v; })) / 1024.0);
    }
    std::printf("  (kivo/this: kivo's time over this program's; below 1 means kivo is faster)\n");
    const double floor_ms = median_ms(figures[FLOOR].start);
    std::printf("  harness floor (echo x started the same way): %.2f ms; above it:", floor_ms);
    for (const Contender& c : contenders)
        std::printf(" %s %.2f ms", c.name.c_str(), median_ms(figures[c.name].start) - floor_ms);
    if (contenders.size() > 1) {
        const double kivo_net = kivo_ms - floor_ms, other_net = median_ms(figures[contenders[1].name].start) - floor_ms;
        if (other_net > 0) std::printf(" (kivo/%s %.2f)", contenders[1].name.c_str(), kivo_net / other_net);
        else std::printf(" (%s within the floor: no ratio)", contenders[1].name.c_str());
    }
    std::printf("\n");
}

void run_viewers(const std::string& kivo, const std::string& dir) {
    std::vector<Contender> contenders;
    contenders.push_back({"kivo",
                          {kivo, "/Q", "/M=" + dir + "LS.KV"},
                          {"KIVOPATH=" + dir, "LANG=C.UTF-8"},
                          "",
                          CTRL_HOME,
                          F9});
    const std::vector<std::string> plain_env{"LANG=C.UTF-8", "LESS=", "LESSOPEN=", "LESSHISTFILE=-", "INFOPATH="};
    std::string to_bottom;
    for (int row = 0; row < 22; ++row) to_bottom += DOWN;
    if (installed("less")) contenders.push_back({"less", {"less", dir + "ls.txt"}, plain_env, "", "g", "q"});
    if (installed("info"))
        contenders.push_back({"info", {"info", "-f", dir + "ls.info"}, plain_env, to_bottom, "b", "q"});
    if (installed("pinfo"))
        contenders.push_back({"pinfo", {"pinfo", dir + "ls.info"}, plain_env, to_bottom, "g", "q"});

    std::map<std::string, std::map<std::string, Figures>> figures;  // by TERM, then program
    std::vector<Contender> timed = contenders;
    timed.push_back({FLOOR, {"echo", "x"}, plain_env, "", "", ""});
    for (int round = 0; round < ROUNDS; ++round)
        for (size_t i = 0; i < timed.size(); ++i) {
            // Rotate the order so that no program always runs right after another.
            const Contender& c = timed[(i + static_cast<size_t>(round)) % timed.size()];
            for (const char* term : TERMS) measure_start(c, term, figures[term][c.name]);
        }
    for (const Contender& c : contenders)
        for (const char* term : TERMS) measure_keys(c, term, figures[term][c.name]);

    std::printf("Viewers on the ls man page (%d rounds, medians; not installed:%s%s%s)\n", ROUNDS,
                installed("less") ? "" : " less", installed("info") ? "" : " info",
                installed("pinfo") ? "" : " pinfo");
    for (const char* term : TERMS) print_viewer_table(term, contenders, figures[term]);
}

void run_compiler(const std::string& kivoc, const std::string& dir) {
    const std::string source = compiler_source();
    const std::string path = dir + "manpages.kvs";
    std::ofstream(path, std::ios::binary) << source;
    std::vector<double> seconds, cpu;
    std::vector<long> rss_kb;
    for (int run = 0; run < COMPILER_RUNS; ++run) {
        Clock::time_point started = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stderr);  // warnings about unlinked topics
            execl(kivoc.c_str(), kivoc.c_str(), "build", path.c_str(), "-o", (dir + "MANPAGES.KV").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        rusage usage{};
        int status = 0;
        wait4(pid, &status, 0, &usage);
        cpu.push_back(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("\nkivoc build failed on the man page source (status %d)\n", status);
            return;
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        rss_kb.push_back(usage.ru_maxrss);
    }
    const double s = median_by(seconds, [](double v) { return v; });
    const double rss = double(median_by(rss_kb, [](long v) { return v; })) / 1024.0;
    std::printf("\nkivoc build on %.2f MB of man page source (%d runs, medians)\n", double(source.size()) / 1e6,
                COMPILER_RUNS);
    const double c = median_by(cpu, [](double v) { return v; });
    std::printf("  %.3f s: %.1f MB/s; peak RSS %.1f MB (%.1fx the source); manual %zu bytes\n", s,
                double(source.size()) / 1e6 / s, rss, rss * 1024 * 1024 / double(source.size()),
                static_cast<size_t>(fs::file_size(dir + "MANPAGES.KV")));
    std::printf("  processor time (all cores) %.3f s: %.1f MB/s per core-second; %u cores\n", c,
                double(source.size()) / 1e6 / c, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--source") {
        std::ofstream(argv[2], std::ios::binary) << compiler_source();
        return 0;
    }
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    const std::string kivo = argc > 1 ? argv[1] : (build / "src/kivo").string();
    const std::string kivoc = argc > 2 ? argv[2] : (build / "tools/kivoc").string();
    for (const std::string& program : {kivo, kivoc})
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "speed_bench: no program at %s\n", program.c_str());
            return 1;
        }
    char pattern[] = "/tmp/kivo-speed-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = std::string(pattern) + "/";
    if (write_ls_page(dir)) {
        run_viewers(kivo, dir);
    } else {
        std::printf("No ls man page could be rendered (man, groff-base and the page are needed): viewers skipped\n");
    }
    run_compiler(kivoc, dir);
    fs::remove_all(dir);
    return 0;
}

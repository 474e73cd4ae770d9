// The resident host against `script` and tmux, all in one harness: the wall
// time, CPU time and peak memory of passing terminal output from `cat`
// through each to a pseudo-terminal of 80 x 25 and 200 x 60 (scrolling text,
// and mixed output with cursor addressing all through), and the time from the
// hot key to a drawn main menu and from F9 to the child's screen back.
//   resident_bench [megabytes=50] [rounds=3]
#include <limits.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/testkit/mixed_output.h"
#include "database/database.h"
#include "services/colours.h"
#include "pty_child.h"

namespace {

using kivo::bench::Clock;

std::string build_dir() {
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    std::string dir = exe.substr(0, exe.rfind('/'));
    return dir.substr(0, dir.rfind('/'));
}

struct Run {
    double wall_s = 0;
    double cpu_s = 0;
    long rss_kb = 0;
    size_t bytes = 0;
};

// Runs argv on a pty of rows x columns and reads everything it writes.
Run pass_through(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows, int columns) {
    Clock::time_point start = Clock::now();
    kivo::bench::Child child = kivo::bench::spawn(argv, env, rows, columns);
    int fd = child.fd;
    pid_t pid = child.pid;
    Run run;
    char buffer[65536];
    bool answered = false;  // the question for the cursor position, as a terminal answers it
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        run.bytes += static_cast<size_t>(n);
        if (!answered && memmem(buffer, static_cast<size_t>(n), "\033[6n", 4) != nullptr)
            answered = write(fd, "\033[1;1R", 6) == 6;
    }
    rusage usage{};
    wait4(pid, nullptr, 0, &usage);
    close(fd);
    run.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.rss_kb = usage.ru_maxrss;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 50;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    std::string build = build_dir();
    std::string kivo = build + "/src/kivo";
    char dir_template[] = "/tmp/resident-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    struct Workload {
        const char* name;
        std::string file;
    };
    std::vector<Workload> workloads = {{"scrolling text", dir + "/text.bin"}, {"mixed output", dir + "/mixed.bin"}};
    std::ofstream(workloads[0].file, std::ios::binary) << kivo::testkit::scrolling_text(megabytes << 20);
    std::ofstream(workloads[1].file, std::ios::binary) << kivo::testkit::mixed_output(megabytes << 20);
    std::vector<std::string> env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "KIVOPATH=" + build + "/src",
                                    "HOME=" + dir};

    struct Host {
        const char* name;
        std::vector<std::string> argv;
    };
    std::printf("Pass-through of %zu MB, median of %d rounds (CPU includes cat; tmux's server is not counted):\n",
                megabytes, rounds);
    for (const Workload& work : workloads) {
        const std::string& file = work.file;
        std::vector<Host> hosts = {
            {"direct (cat)", {"cat", file}},
            {"script", {"script", "-q", "-c", "cat " + file, "/dev/null"}},
            {"tmux (client)", {"tmux", "-L", "resident-bench", "-f", "/dev/null", "new-session", "cat " + file}},
            {"kivo /X", {kivo, "/Q", "/X=cat", file}},
        };
        for (auto [rows, columns] : {std::pair{25, 80}, std::pair{60, 200}}) {
            std::printf("\n%s, %dx%d%*s wall s   CPU s   peak RSS kB   wall / script   CPU / script\n", work.name,
                        columns, rows, static_cast<int>(22 - std::strlen(work.name)), "");
            Run script;
            for (const Host& host : hosts) {
                if (host.name[0] == 't' && !kivo::bench::installed("tmux")) continue;
                if (host.name[0] == 's' && !kivo::bench::installed("script")) continue;
                std::vector<Run> runs;
                for (int i = 0; i < rounds; ++i) runs.push_back(pass_through(host.argv, env, rows, columns));
                Run m = kivo::bench::median_by(runs, [](const Run& r) { return r.wall_s; });
                m.cpu_s = kivo::bench::median_by(runs, [](const Run& r) { return r.cpu_s; }).cpu_s;
                m.rss_kb = std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
                               return a.rss_kb < b.rss_kb;
                           })->rss_kb;
                if (host.name[0] == 's') script = m;
                std::printf("  %-28s %7.2f %7.2f %12ld %14.2f %14.2f\n", host.name, m.wall_s, m.cpu_s, m.rss_kb,
                            script.wall_s > 0 ? m.wall_s / script.wall_s : 0.0,
                            script.cpu_s > 0 ? m.cpu_s / script.cpu_s : 0.0);
            }
        }
    }

    // The hot key and F9 over a waiting child, with the page transition of
    // the manual as it comes and with "disable paging zoom" set in a copy.
    std::string quiet_dir = dir + "/no-zoom";
    mkdir(quiet_dir.c_str(), 0700);
    std::string quiet_manual = quiet_dir + "/KIVO.KV";
    {
        std::ifstream in(build + "/src/KIVO.KV", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        kivo::HeaderLayout layout = kivo::walk_header(bytes);
        if (layout.result == kivo::WalkResult::Valid) bytes[layout.setup_offset + 16] |= kivo::OPTION_NO_PAGING_ZOOM;
        std::ofstream(quiet_manual, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("\nPop-up over a waiting child (80x25, median of 10; an update ends after %d ms of quiet, 250 ms\n"
                "with the transition):\n",
                kivo::bench::QUIET_MS);
    for (bool zoom : {true, false}) {
        std::vector<std::string> popup_env = env;
        if (!zoom) popup_env[2] = "KIVOPATH=" + quiet_dir;
        kivo::bench::Child child = kivo::bench::spawn({kivo, "/Q", "/X=cat"}, popup_env);
        std::vector<kivo::bench::Cost> up, down;
        kivo::bench::read_update(child.fd, Clock::now());
        for (int i = 0; i < 10; ++i) {
            // The wipe writes nothing until the page is drawn at its end.
            if (auto c = kivo::bench::press(child.fd, "\033h", zoom ? 250 : kivo::bench::QUIET_MS)) up.push_back(*c);
            if (auto c = kivo::bench::press(child.fd, "\033[20~")) down.push_back(*c);
        }
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
        close(child.fd);
        std::printf(zoom ? "  with the page transition (a wipe of 1 ms per column):\n"
                         : "  with \"disable paging zoom\":\n");
        if (!up.empty()) std::printf("    first hot key                %6.2f ms  %6zu bytes\n", up[0].ms, up[0].bytes);
        std::printf("    hot key to drawn main menu   %6.2f ms  %6zu bytes\n", kivo::bench::median_ms(up),
                    kivo::bench::median_bytes(up));
        std::printf("    F9 to the child's screen     %6.2f ms  %6zu bytes\n", kivo::bench::median_ms(down),
                    kivo::bench::median_bytes(down));
    }
    std::remove(quiet_manual.c_str());
    rmdir(quiet_dir.c_str());
    for (const Workload& work : workloads) std::remove(work.file.c_str());
    rmdir(dir.c_str());
    return 0;
}

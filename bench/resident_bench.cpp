// The resident host against `script` and tmux, all in one harness: the wall
// time, CPU time and peak memory of passing mixed terminal output from `cat`
// through each to a pseudo-terminal of 80 x 25 and 200 x 60, and the time from
// the hot key to a drawn main menu and from F9 to the child's screen back.
//   resident_bench [megabytes=50] [rounds=3]
#include <limits.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/testkit/mixed_output.h"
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
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        run.bytes += static_cast<size_t>(n);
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
    std::string file = dir + "/output.bin";
    std::ofstream(file, std::ios::binary) << kivo::testkit::mixed_output(megabytes << 20);
    std::vector<std::string> env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "KIVOPATH=" + build + "/src",
                                    "HOME=" + dir};

    struct Host {
        const char* name;
        std::vector<std::string> argv;
    };
    std::vector<Host> hosts = {
        {"direct (cat)", {"cat", file}},
        {"script", {"script", "-q", "-c", "cat " + file, "/dev/null"}},
        {"tmux (client)", {"tmux", "-L", "resident-bench", "-f", "/dev/null", "new-session", "cat " + file}},
        {"kivo /X", {kivo, "/Q", "/X=cat", file}},
    };
    std::printf("Pass-through of %zu MB of mixed output, median of %d rounds (CPU includes cat; tmux's\n"
                "server is not counted):\n",
                megabytes, rounds);
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{60, 200}}) {
        std::printf("\n%dx%d              wall s   CPU s   peak RSS kB   wall / script\n", columns, rows);
        double script_wall = 0;
        for (const Host& host : hosts) {
            if (host.name[0] == 't' && !kivo::bench::installed("tmux")) continue;
            if (host.name[0] == 's' && !kivo::bench::installed("script")) continue;
            std::vector<Run> runs;
            for (int i = 0; i < rounds; ++i) runs.push_back(pass_through(host.argv, env, rows, columns));
            Run m = kivo::bench::median_by(runs, [](const Run& r) { return r.wall_s; });
            if (host.name[0] == 's') script_wall = m.wall_s;
            std::printf("  %-16s %7.2f %7.2f %12ld %12.2f\n", host.name, m.wall_s, m.cpu_s, m.rss_kb,
                        script_wall > 0 ? m.wall_s / script_wall : 0.0);
        }
    }

    // The hot key and F9 over a waiting child.
    kivo::bench::Child child = kivo::bench::spawn({kivo, "/Q", "/X=cat"}, env);
    std::vector<kivo::bench::Cost> up, down;
    kivo::bench::read_update(child.fd, Clock::now());
    for (int i = 0; i < 10; ++i) {
        if (auto c = kivo::bench::press(child.fd, "\033h")) up.push_back(*c);
        if (auto c = kivo::bench::press(child.fd, "\033[20~")) down.push_back(*c);
    }
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    std::printf("\nPop-up over a waiting child (80x25, median of %zu; the update ends after %d ms of quiet):\n",
                up.size(), kivo::bench::QUIET_MS);
    std::printf("  hot key to drawn main menu   %6.2f ms  %6zu bytes\n", kivo::bench::median_ms(up),
                kivo::bench::median_bytes(up));
    std::printf("  F9 to the child's screen     %6.2f ms  %6zu bytes\n", kivo::bench::median_ms(down),
                kivo::bench::median_bytes(down));
    std::remove(file.c_str());
    rmdir(dir.c_str());
    return 0;
}

// The resident host against `script` and tmux, all in one harness: the wall
// time, CPU time and peak memory of passing terminal output from `cat`
// through each to a pseudo-terminal of 80 x 25 and 200 x 60 (scrolling text,
// and mixed output with cursor addressing all through), and the time from the
// hot key to a drawn main menu and from F9 to the child's screen back.
// The hosts take turns round by round, so that a slow spell of the machine
// falls on all of them, and each figure is the median of the rounds. The
// CPU time of a host's process alone (not cat's nor the shell's) is printed
// per megabyte too: it is what a change to the host changes. CPU time swings
// with what else the machine runs; the instructions the host's process
// carries out in user space (counted by callgrind, once, over a smaller
// output) do not. The kernel's share (the reads and writes, about the same
// for `script` and us) is not in that count: it shows what the host adds.
//   resident_bench [megabytes=50] [rounds=5] [megabytes under callgrind=5, 0: none]
#include <limits.h>
#include <malloc.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
    double own_cpu_s = 0;  // the host's process alone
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
    // Ended but not yet reaped, the host's process still tells its own run
    // time in nanoseconds; the rusage of the reaping adds its children's.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    if (std::FILE* schedstat = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        if (std::fscanf(schedstat, "%llu", &ns) == 1) run.own_cpu_s = static_cast<double>(ns) / 1e9;
        std::fclose(schedstat);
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

// The instructions argv's own process carries out (not those of the programs
// it starts) passing its output through, as callgrind counts them; 0 when
// it cannot be run so.
double own_instructions(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows,
                        int columns, const std::string& dir) {
    std::string log = dir + "/callgrind.";
    std::vector<std::string> traced = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                       "--log-file=" + log + "%p"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    pass_through(traced, env, rows, columns);
    // A log per process: the host's, and those of processes it forked
    // before they started another program.
    double most = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string path = entry.path().string();
        if (!path.starts_with(log)) continue;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("Collected : ");
            if (at != std::string::npos) most = std::max(most, std::stod(line.substr(at + 12)));
        }
        std::filesystem::remove(path);
    }
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 50;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    size_t traced_megabytes = argc > 3 ? std::stoul(argv[3]) : 5;
    if (!kivo::bench::installed("valgrind")) traced_megabytes = 0;
    std::string build = build_dir();
    std::string kivo = build + "/src/kivo";
    char dir_template[] = "/tmp/resident-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    struct Workload {
        const char* name;
        std::string file;
        std::string traced_file;  // the smaller one run under callgrind
    };
    std::vector<Workload> workloads = {{"scrolling text", dir + "/text.bin", dir + "/text-traced.bin"},
                                       {"mixed output", dir + "/mixed.bin", dir + "/mixed-traced.bin"}};
    std::ofstream(workloads[0].file, std::ios::binary) << kivo::testkit::scrolling_text(megabytes << 20);
    std::ofstream(workloads[1].file, std::ios::binary) << kivo::testkit::mixed_output(megabytes << 20);
    std::ofstream(workloads[0].traced_file, std::ios::binary) << kivo::testkit::scrolling_text(traced_megabytes << 20);
    std::ofstream(workloads[1].traced_file, std::ios::binary) << kivo::testkit::mixed_output(traced_megabytes << 20);
    // The outputs' memory goes back to the system: a host's peak memory
    // counts what it shared of this process from the fork to its exec.
    malloc_trim(0);
    std::vector<std::string> env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "KIVOPATH=" + build + "/src",
                                    "HOME=" + dir};

    struct Host {
        const char* name;
        std::vector<std::string> argv;
    };
    std::printf("Pass-through of %zu MB, median of %d interleaved rounds (CPU includes cat; tmux's server is not\n"
                "counted; own: the host's process alone, per MB; instructions over %zu MB, not for tmux):\n",
                megabytes, rounds, traced_megabytes);
    for (const Workload& work : workloads) {
        auto hosts_for = [&](const std::string& file) {
            std::vector<Host> hosts;
            for (const Host& host : std::vector<Host>{
                     {"direct (cat)", {"cat", file}},
                     {"script", {"script", "-q", "-c", "cat " + file, "/dev/null"}},
                     {"tmux (client)",
                      {"tmux", "-L", "resident-bench", "-f", "/dev/null", "new-session", "cat " + file}},
                     {"kivo /X", {kivo, "/Q", "/X=cat", file}},
                 })
                if ((host.name[0] != 't' || kivo::bench::installed("tmux")) &&
                    (host.name[0] != 's' || kivo::bench::installed("script")))
                    hosts.push_back(host);
            return hosts;
        };
        std::vector<Host> hosts = hosts_for(work.file);
        std::vector<Host> traced_hosts = hosts_for(work.traced_file);
        for (auto [rows, columns] : {std::pair{25, 80}, std::pair{60, 200}}) {
            std::printf("\n%s, %dx%d%*s wall s   CPU s   peak RSS kB   wall / script   CPU / script   own ms/MB"
                        "   own / script   own M instructions/MB\n",
                        work.name, columns, rows, static_cast<int>(22 - std::strlen(work.name)), "");
            std::vector<std::vector<Run>> runs(hosts.size());
            for (int i = 0; i < rounds; ++i)
                for (size_t h = 0; h < hosts.size(); ++h)
                    runs[h].push_back(pass_through(hosts[h].argv, env, rows, columns));
            Run script;
            for (size_t h = 0; h < hosts.size(); ++h) {
                Run m = kivo::bench::median_by(runs[h], [](const Run& r) { return r.wall_s; });
                m.cpu_s = kivo::bench::median_by(runs[h], [](const Run& r) { return r.cpu_s; }).cpu_s;
                m.own_cpu_s = kivo::bench::median_by(runs[h], [](const Run& r) { return r.own_cpu_s; }).own_cpu_s;
                m.rss_kb = std::max_element(runs[h].begin(), runs[h].end(), [](const Run& a, const Run& b) {
                               return a.rss_kb < b.rss_kb;
                           })->rss_kb;
                if (hosts[h].name[0] == 's') script = m;
                auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
                double instructions = traced_megabytes > 0 && hosts[h].name[0] != 't'
                                          ? own_instructions(traced_hosts[h].argv, env, rows, columns, dir)
                                          : 0;
                char per_mb[32] = "-";
                if (instructions > 0)
                    std::snprintf(per_mb, sizeof per_mb, "%.1f",
                                  instructions / 1e6 / static_cast<double>(traced_megabytes));
                std::printf("  %-28s %7.2f %7.2f %12ld %14.2f %14.2f %11.2f %14.2f %23s\n", hosts[h].name, m.wall_s,
                            m.cpu_s, m.rss_kb, ratio(m.wall_s, script.wall_s), ratio(m.cpu_s, script.cpu_s),
                            1e3 * m.own_cpu_s / static_cast<double>(megabytes), ratio(m.own_cpu_s, script.own_cpu_s),
                            per_mb);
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
    for (const Workload& work : workloads) {
        std::remove(work.file.c_str());
        std::remove(work.traced_file.c_str());
    }
    rmdir(dir.c_str());
    return 0;
}

// A program run in a pseudo-terminal of 80 x 25 for the benchmarks: keys in,
// the bytes of each screen update counted and timed, the peak memory read
// when it ends.
#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::bench {

using Clock = std::chrono::steady_clock;

constexpr int QUIET_MS = 40;  // a screen update is over after this much silence
constexpr int FIRST_BYTE_MS = 5000;

// What one key (or the start) cost: time until the last byte of the update,
// and the bytes written.
struct Cost {
    double ms = 0;
    size_t bytes = 0;
};

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

// Starts `argv` directly (no shell in between) with `env` added to ours, on a
// terminal of `rows` x `columns`.
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows = 25,
                   int columns = 80) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    Child child;
    child.pid = forkpty(&child.fd, nullptr, nullptr, &size);
    if (child.pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

// Reads one update: waits for its first byte, then reads until the output
// has been quiet for `quiet_ms`. The time is that of the update's last byte.
inline std::optional<Cost> read_update(int fd, Clock::time_point since, int quiet_ms = QUIET_MS) {
    Cost cost;
    Clock::time_point last = since;
    int timeout = FIRST_BYTE_MS;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, timeout);
        if (ready <= 0) break;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        cost.bytes += static_cast<size_t>(n);
        // A resident copy asks where the cursor is as it starts: answered as
        // a terminal does.
        if (std::string_view(buffer, static_cast<size_t>(n)).find("\033[6n") != std::string_view::npos &&
            write(fd, "\033[1;1R", 6) != 6)
            break;
        last = Clock::now();
        timeout = quiet_ms;
    }
    if (cost.bytes == 0) return std::nullopt;
    cost.ms = std::chrono::duration<double, std::milli>(last - since).count();
    return cost;
}

// Sends `keys` and measures the update they cause.
inline std::optional<Cost> press(int fd, const std::string& keys, int quiet_ms = QUIET_MS) {
    Clock::time_point sent = Clock::now();
    if (write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return std::nullopt;
    return read_update(fd, sent, quiet_ms);
}

// The child's peak resident set so far, in kilobytes (VmHWM: since its exec,
// so the benchmark's own pages shared before the exec do not count).
inline long peak_rss_kb(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return 0;
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// Sends `quit`, then ends the child for sure.
inline void finish(Child& child, const std::string& quit) {
    if (write(child.fd, quit.data(), quit.size()) < 0) {
    }
    read_update(child.fd, Clock::now());
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    close(child.fd);
}

template <typename T, typename Key>
T median_by(std::vector<T> v, Key key) {
    if (v.empty()) return T{};
    std::sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return v[v.size() / 2];
}

inline double median_ms(const std::vector<Cost>& v) {
    return median_by(v, [](const Cost& c) { return c.ms; }).ms;
}

inline size_t median_bytes(const std::vector<Cost>& v) {
    return median_by(v, [](const Cost& c) { return c.bytes; }).bytes;
}

inline bool installed(const char* program) {
    std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

}  // namespace kivo::bench

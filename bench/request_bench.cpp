// Measures a request from its send to the drawn page: `kivo /X` runs a shell
// in a pseudo-terminal of 80 x 25, requests for a topic (by name and by
// number) go to it over its request socket as kivoask sends them, and the
// time runs from just before the send until the topic's title reaches the
// terminal, and until the last byte of that screen update. F9 closes the
// pop-up between samples. Prints the median and the worst of each.
//   request_bench [path/to/kivo]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "database/writer.h"
#include "resident/request_message.h"
#include "services/request_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int QUIET_MS = 40;  // an update is over after this much silence
constexpr int WAIT_MS = 5000;
constexpr int SAMPLES = 25;
const std::string TITLE = "LSTOPICTITLE";
const std::string NUMBER_TITLE = "NUMBEREDTOPIC";
const std::string F9 = "\x1b[20~";

double ms_since(Clock::time_point since, Clock::time_point until) {
    return std::chrono::duration<double, std::milli>(until - since).count();
}

// Reads the pseudo-terminal until `text` has come and the output has then
// been quiet for QUIET_MS: the times of the text's arrival and of the last byte.
std::optional<std::pair<Clock::time_point, Clock::time_point>> read_until(int fd, const std::string& text) {
    std::string seen;
    std::optional<Clock::time_point> found;
    Clock::time_point last = Clock::now();
    Clock::time_point give_up = last + std::chrono::milliseconds(WAIT_MS);
    for (;;) {
        int timeout = found ? QUIET_MS : static_cast<int>(std::max<long long>(
                                             1, std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count()));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout) <= 0) break;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        last = Clock::now();
        if (!found) {
            seen.append(buffer, static_cast<size_t>(n));
            if (text.empty() || seen.find(text) != std::string::npos) found = last;
        }
    }
    if (!found) return std::nullopt;
    return std::make_pair(*found, last);
}

kivo::ManualSpec bench_manual() {
    kivo::ManualSpec spec;
    spec.title = "Request Bench";
    spec.setup.option_flags = 4;  // no zoom
    auto page = [](std::string title, std::vector<std::string> lines) {
        kivo::TopicSpec t;
        t.title = std::move(title);
        t.lines = std::move(lines);
        return t;
    };
    spec.topics = {page("Logo", {"Bench"}), page("Index", {"LS", "NUMBERED"}), page("Main Menu", {"Menu"}),
                   page(TITLE, {"The topic a request asks for."}), page(NUMBER_TITLE, {"Topic 4."})};
    spec.topics[1].links = {{0, 0, 2, 3}, {1, 0, 8, 4}};
    return spec;
}

struct Figures {
    std::vector<double> title_ms, drawn_ms;
};

void report(const char* what, Figures f) {
    if (f.title_ms.empty()) {
        std::printf("%-22s no sample\n", what);
        return;
    }
    std::sort(f.title_ms.begin(), f.title_ms.end());
    std::sort(f.drawn_ms.begin(), f.drawn_ms.end());
    std::printf("%-22s title: median %6.2f ms, worst %6.2f ms   whole page: median %6.2f ms, worst %6.2f ms  (%zu samples)\n",
                what, f.title_ms[f.title_ms.size() / 2], f.title_ms.back(), f.drawn_ms[f.drawn_ms.size() / 2],
                f.drawn_ms.back(), f.title_ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string kivo = argc > 1 ? argv[1]
                                : (std::filesystem::path(argv[0]).parent_path() / ".." / "src" / "kivo").string();
    if (access(kivo.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "request_bench: no kivo at %s\n", kivo.c_str());
        return 1;
    }
    char pattern[] = "/tmp/kivo-request-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = std::string(pattern) + "/";
    kivo::WriteResult manual = kivo::write_manual(bench_manual());
    if (!manual.ok()) return 1;
    std::ofstream(dir + "BENCH.KV", std::ios::binary)
        .write(reinterpret_cast<const char*>(manual.bytes.data()), static_cast<std::streamsize>(manual.bytes.size()));
    std::string runtime = dir + "run";
    mkdir(runtime.c_str(), 0700);

    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int fd = -1;
    pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
    if (pid == 0) {
        for (const std::string& e : std::vector<std::string>{"KIVOPATH=" + dir, "TERM=xterm-256color", "LANG=C.UTF-8",
                                                             "COMSPEC=/bin/sh", "XDG_RUNTIME_DIR=" + runtime, "PS1=$ "})
            putenv(strdup(e.c_str()));
        execl(kivo.c_str(), kivo.c_str(), "/Q", "/X", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string socket = runtime + "/kivo/resident-" + std::to_string(pid) + ".sock";
    read_until(fd, "$ ");
    for (int i = 0; i < 250 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20000);

    // By name and by number while the shell is quiet, and by number right
    // after the shell has echoed a key (the request then waits for the
    // kernel's next timer tick, as a pop-up may not cut into fresh output).
    Figures by_name, by_number, after_output;
    for (int i = 0; i < 3 * SAMPLES; ++i) {
        bool name = i % 3 == 0;
        bool busy = i % 3 == 2;
        if (busy) {
            if (write(fd, "x", 1) != 1) break;
            read_until(fd, "x");
        }
        auto request = name ? kivo::topic_name_request("ls") : kivo::topic_number_request(4);
        std::string error;
        Clock::time_point sent = Clock::now();
        if (!kivo::ask_request_socket(socket, kivo::encode_request(request), error)) {
            std::fprintf(stderr, "request_bench: %s\n", error.c_str());
            break;
        }
        auto times = read_until(fd, name ? TITLE : NUMBER_TITLE);
        if (!times) {
            std::fprintf(stderr, "request_bench: the page did not come\n");
            break;
        }
        Figures& f = name ? by_name : busy ? after_output : by_number;
        if (i >= 3) {  // the first of each warms the caches
            f.title_ms.push_back(ms_since(sent, times->first));
            f.drawn_ms.push_back(ms_since(sent, times->second));
        }
        if (write(fd, F9.data(), F9.size()) < 0) break;
        read_until(fd, "");
        if (busy && write(fd, "\x7f", 1) == 1) read_until(fd, "");
        usleep(150000);  // the shell quiet again before the next sample
    }
    std::printf("request to drawn page, kivo /X with a shell at 80 x 25 (the whole page's time ends at its last byte)\n");
    report("topic by name (F0h)", by_name);
    report("topic by number (F1h)", by_number);
    report("right after output", after_output);

    const std::string exit_command = "exit\r";
    if (write(fd, exit_command.data(), exit_command.size()) < 0) {
    }
    read_until(fd, "");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(fd);
    std::filesystem::remove_all(dir);
    return 0;
}

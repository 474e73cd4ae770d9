// The kivo program run in a tmux window of its own (80 x 25), for journeys
// that need the real terminal: keys go in through send-keys, the screen comes
// back through capture-pane.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testkit/temp_dir.h"

namespace kivo::e2e {

// Output of a shell command, its errors included.
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The arguments of `send-keys -H` that type the raw bytes, as a terminal
// would send them.
inline std::string hex_bytes(const std::string& raw) {
    std::string hex;
    char two[4];
    for (unsigned char c : raw) {
        std::snprintf(two, sizeof two, " %02x", c);
        hex += two;
    }
    return hex;
}

inline bool have(const std::string& program) { return !shell("command -v " + program).empty(); }

inline std::string kivo_program() { return std::string(KIVO_BINARY_DIR) + "/src/kivo"; }

class KivoTmux {
public:
    // Runs kivo with `environment` (VAR=value words, quoted as needed) and
    // `arguments` in `dir`, which is also where it looks for manuals; then
    // `after` (a shell command) in the same window.
    KivoTmux(const testkit::TempDir& dir, const std::string& environment, const std::string& arguments = "",
             const std::string& after = "echo KIVO-ENDED; sleep 60") {
        static int count = 0;
        std::string socket = "kivo-menus-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        std::string conf = dir.write("tmux.conf", "set -g status off\n");
        prefix_ = "LC_ALL=C.UTF-8 tmux -u -L " + socket + " -f " + shell_word(conf) + " ";
        std::string command = "cd " + shell_word(dir.path()) + " && env TERM=tmux-256color LC_ALL=C.UTF-8 KIVOPATH=" +
                              shell_word(dir.path()) + " " + environment + " " + shell_word(kivo_program()) + " " +
                              arguments + "; " + after;
        run("new-session -d -s k -x 80 -y 25 " + shell_word("sh -c " + shell_word(command)));
    }
    ~KivoTmux() { run("kill-server"); }
    KivoTmux(const KivoTmux&) = delete;
    KivoTmux& operator=(const KivoTmux&) = delete;

    std::string run(const std::string& arguments) const { return shell(prefix_ + arguments); }
    void keys(const std::string& names) const { run("send-keys -t k " + names); }
    // The screen as text, or with its colours as escape sequences.
    std::string screen(bool escapes = false) const {
        return run(std::string("capture-pane -p -N -t k") + (escapes ? " -e" : ""));
    }
    // Polls the screen until `text` shows, for at most `seconds`.
    bool wait_for(const std::string& text, int seconds = 5) const {
        for (int i = 0; i < seconds * 50; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Polls the screen until `text` is gone, for at most `seconds`.
    bool wait_gone(const std::string& text, int seconds = 5) const {
        for (int i = 0; i < seconds * 50; ++i) {
            if (screen().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The first row of the screen (the top frame line with the manual title).
    std::string top_row() const {
        std::string s = screen();
        return s.substr(0, s.find('\n'));
    }

private:
    std::string prefix_;
};

}  // namespace kivo::e2e

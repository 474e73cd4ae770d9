// The kivo program run in a tmux window of its own (80 x 25 unless asked
// otherwise), for journeys that need the real terminal: keys go in through
// send-keys, the screen comes back through capture-pane.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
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

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

inline bool have(const std::string& program) { return !shell("command -v " + program).empty(); }

inline std::string kivo_program() { return std::string(KIVO_BINARY_DIR) + "/src/kivo"; }

struct PaneSize {
    int columns = 80;
    int rows = 25;
};

// The command line that runs kivo with `environment` (VAR=value words, quoted
// as needed) and `arguments`, looking for manuals in `dir`.
inline std::string kivo_command(const testkit::TempDir& dir, const std::string& environment,
                                const std::string& arguments = "") {
    return "env TERM=tmux-256color LC_ALL=C.UTF-8 KIVOPATH=" + shell_word(dir.path()) + " " + environment + " " +
           shell_word(kivo_program()) + " " + arguments;
}

// The look of one cell in a capture with escapes: SGR flags 1 to 9, and the
// foreground and background colour numbers (-1: the default).
struct CellLook {
    bool flag[10] = {};
    int fg = -1;
    int bg = -1;
    // "1;4;f11;b4" and the like; "" for the default look.
    std::string style() const {
        std::string out;
        for (int f = 1; f < 10; ++f)
            if (flag[f]) out += (out.empty() ? "" : ";") + std::to_string(f);
        if (fg >= 0) out += (out.empty() ? "f" : ";f") + std::to_string(fg);
        if (bg >= 0) out += (out.empty() ? "b" : ";b") + std::to_string(bg);
        return out;
    }
};

// Every cell of `capture` (capture-pane -e output), row by row. The look
// carries over from one line to the next, as the escapes do.
inline std::vector<std::vector<CellLook>> cell_looks(const std::string& capture) {
    std::vector<std::vector<CellLook>> rows(1);
    CellLook look;
    for (size_t i = 0; i < capture.size();) {
        if (capture[i] == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            size_t end = capture.find('m', i);
            if (end == std::string::npos) break;
            std::vector<int> p{0};
            for (size_t k = i + 2; k < end; ++k) {
                if (capture[k] == ';')
                    p.push_back(0);
                else
                    p.back() = p.back() * 10 + (capture[k] - '0');
            }
            for (size_t k = 0; k < p.size(); ++k) {
                int v = p[k];
                if (v == 0) {
                    look = CellLook{};
                } else if (v < 10) {
                    look.flag[v] = true;
                } else if (v >= 21 && v <= 29) {
                    look.flag[v == 22 ? 1 : v - 20] = false;
                } else if ((v == 38 || v == 48) && k + 2 < p.size()) {
                    (v == 38 ? look.fg : look.bg) = p[k + 2];
                    k += 2;
                } else if (v >= 30 && v <= 37) {
                    look.fg = v - 30;
                } else if (v >= 90 && v <= 97) {
                    look.fg = v - 90 + 8;
                } else if (v >= 40 && v <= 47) {
                    look.bg = v - 40;
                } else if (v == 39) {
                    look.fg = -1;
                } else if (v == 49) {
                    look.bg = -1;
                }
            }
            i = end + 1;
            continue;
        }
        rows.back().push_back(look);
        unsigned char c = static_cast<unsigned char>(capture[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    return rows;
}

class KivoTmux {
public:
    // Runs kivo (see kivo_command) with `arguments` in `dir`; then `after` (a
    // shell command) in the same window.
    KivoTmux(const testkit::TempDir& dir, const std::string& environment, const std::string& arguments = "",
             const std::string& after = "echo KIVO-ENDED; sleep 60", PaneSize size = {})
        : KivoTmux(dir, size,
                   "sh -c " + shell_word("cd " + shell_word(dir.path()) + " && " +
                                         kivo_command(dir, environment, arguments) + "; " + after)) {}
    // An interactive shell with job control in `dir`, for commands typed in.
    static std::unique_ptr<KivoTmux> with_shell(const testkit::TempDir& dir, PaneSize size = {}) {
        return std::unique_ptr<KivoTmux>(new KivoTmux(
            dir, size, "cd " + shell_word(dir.path()) + " && env PS1='$ ' TERM=tmux-256color bash --norc --noprofile -i"));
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
    // Polls the screen until it has stayed the same for `quiet_ms` (a page
    // transition has finished), for at most `seconds`; gives the screen.
    std::string settled_screen(int quiet_ms = 250, int seconds = 5) const {
        std::string last = screen();
        auto still_since = std::chrono::steady_clock::now();
        auto give_up = still_since + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::string now = screen();
            if (now != last) {
                last = now;
                still_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - still_since >= std::chrono::milliseconds(quiet_ms)) {
                break;
            }
        }
        return last;
    }
    // The look of every cell as capture-pane reports it: "1" bold, "4"
    // underline, "5" blink, "7" reverse, then "f<n>" and "b<n>" for colours
    // other than the default, joined by ';' ("" for the default look).
    std::vector<std::vector<std::string>> cell_styles() const {
        std::vector<std::vector<std::string>> rows;
        for (const auto& looks : cell_looks(screen(true))) {
            rows.emplace_back();
            for (const CellLook& look : looks) rows.back().push_back(look.style());
        }
        return rows;
    }
    std::string cell_style(int row, int column) const {
        auto rows = cell_styles();
        if (row >= static_cast<int>(rows.size()) || column >= static_cast<int>(rows[static_cast<size_t>(row)].size()))
            return "?";
        return rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    }
    // The first row of the screen (the top frame line with the manual title).
    std::string top_row() const {
        std::string s = screen();
        return s.substr(0, s.find('\n'));
    }

private:
    KivoTmux(const testkit::TempDir& dir, PaneSize size, const std::string& command) {
        static int count = 0;
        std::string socket = "kivo-menus-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        std::string conf = dir.write("tmux.conf", "set -g status off\n");
        prefix_ = "LC_ALL=C.UTF-8 tmux -u -L " + socket + " -f " + shell_word(conf) + " ";
        run("new-session -d -s k -x " + std::to_string(size.columns) + " -y " + std::to_string(size.rows) + " " +
            shell_word(command));
    }

    std::string prefix_;
};

}  // namespace kivo::e2e

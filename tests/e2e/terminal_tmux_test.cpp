// The real terminal end to end: the terminal check program (bench/
// terminal_demo) runs inside tmux at 80 x 25, gets keys through send-keys and
// mouse reports as raw SGR bytes, and its screen, read back with capture-pane,
// must match cell for cell (glyph, colours, blink) the scripted terminal's
// screen for the same input. Every way out must leave the shell usable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivo_tmux.h"
#include "services/cp437.h"
#include "services/scripted_terminal.h"
#include "terminal_scene.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

const std::string DEMO = std::string(KIVO_BINARY_DIR) + "/bench/terminal_demo";

using e2e::shell;

// A tmux server of our own, with one 80 x 25 window running `command` in sh.
class Tmux {
public:
    Tmux(const testkit::TempDir& dir, const std::string& command) {
        static int count = 0;
        socket_ = "kivo-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        std::string conf = dir.write("tmux.conf", "set -g status off\nset -g default-terminal tmux-256color\n");
        prefix_ = "LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " -f " + e2e::shell_word(conf) + " ";
        run("new-session -d -s k -x 80 -y 25 " + e2e::shell_word("env TERM=tmux-256color LC_ALL=C.UTF-8 sh -c " + e2e::shell_word(command)));
    }
    ~Tmux() { run("kill-server"); }

    std::string run(const std::string& arguments) const { return shell(prefix_ + arguments); }
    void keys(const std::string& names) const { run("send-keys -t k " + names); }
    // Raw bytes into the program's input, as a terminal would send them.
    void bytes(const std::string& raw) const { run("send-keys -t k -H" + e2e::hex_bytes(raw)); }
    std::string screen(bool escapes) const { return run(std::string("capture-pane -p -N -t k") + (escapes ? " -e" : "")); }
    // The screen with everything scrolled off it.
    std::string history() const { return run("capture-pane -p -N -S - -t k"); }
    std::string format(const std::string& f) const { return run("display -p -t k " + e2e::shell_word(f)); }
    // Polls the screen until `text` shows, for at most five seconds.
    bool wait_for(const std::string& text) const {
        for (int i = 0; i < 250; ++i) {
            if (screen(false).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string socket_;
    std::string prefix_;
};

bool tmux_usable() { return shell("command -v tmux").find("tmux") != std::string::npos && access(DEMO.c_str(), X_OK) == 0; }

// One screen cell as a terminal shows it.
struct ShownCell {
    std::string glyph;
    int fg = -1;  // terminal colour number; -1 default
    int bg = -1;
    bool blink = false;
    bool operator==(const ShownCell&) const = default;
};

std::string describe(const ShownCell& c) {
    return "'" + c.glyph + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) + (c.blink ? " blink" : "");
}

// capture-pane -e output as rows of cells. The colour state carries over
// from one line to the next.
std::vector<std::vector<ShownCell>> parse_capture(const std::string& text) {
    std::vector<std::vector<ShownCell>> rows(1);
    ShownCell pen;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
            std::vector<int> p{0};
            for (size_t k = i + 2; k < end; ++k) {
                if (text[k] == ';') {
                    p.push_back(0);
                } else {
                    p.back() = p.back() * 10 + (text[k] - '0');
                }
            }
            for (size_t k = 0; text[end] == 'm' && k < p.size(); ++k) {
                int v = p[k];
                if (v == 0) pen = ShownCell{};
                if (v == 5) pen.blink = true;
                if (v == 25) pen.blink = false;
                if (v >= 30 && v <= 37) pen.fg = v - 30;
                if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
                if (v >= 40 && v <= 47) pen.bg = v - 40;
                if (v >= 100 && v <= 107) pen.bg = v - 100 + 8;
                if (v == 39) pen.fg = -1;
                if (v == 49) pen.bg = -1;
                if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                    (v == 38 ? pen.fg : pen.bg) = p[k + 2];
                    k += 2;
                }
            }
            i = end + 1;
        } else {
            size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            ShownCell cell = pen;
            cell.glyph = text.substr(i, length);
            rows.back().push_back(cell);
            i += length;
        }
    }
    return rows;
}

// The scripted terminal's last frame as the terminal should show it.
std::vector<std::vector<ShownCell>> expected_cells(const Frame& frame) {
    static constexpr int TERMINAL_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::vector<std::vector<ShownCell>> rows;
    for (int r = 0; r < frame.rows; ++r) {
        rows.emplace_back();
        for (int c = 0; c < 80; ++c) {
            Cell cell = displayed_cell(frame, r, c);
            ShownCell shown;
            append_utf8(shown.glyph, cp437_to_unicode(cell.ch));
            shown.fg = TERMINAL_COLOUR[cell.attr & 7] + ((cell.attr & 8) ? 8 : 0);
            shown.bg = TERMINAL_COLOUR[(cell.attr >> 4) & 7];
            shown.blink = (cell.attr & 0x80) != 0;
            rows.back().push_back(shown);
        }
    }
    return rows;
}

// The first few differences, as text; empty when the screens agree.
std::string differences(const std::vector<std::vector<ShownCell>>& want, const std::vector<std::vector<ShownCell>>& got) {
    std::string out;
    int shown = 0;
    for (size_t r = 0; r < want.size() && shown < 10; ++r) {
        for (size_t c = 0; c < want[r].size() && shown < 10; ++c) {
            ShownCell g = r < got.size() && c < got[r].size() ? got[r][c] : ShownCell{"(none)"};
            if (g == want[r][c]) continue;
            out += "row " + std::to_string(r) + " column " + std::to_string(c) + ": want " + describe(want[r][c]) +
                   ", got " + describe(g) + "\n";
            ++shown;
        }
    }
    return out;
}

// A step of input: tmux key names (or raw bytes) and what the scripted
// terminal gets for them.
struct Input {
    std::string tmux_keys;  // send-keys arguments; empty: `raw` is sent
    std::string raw;
    std::function<void(ScriptedTerminal&)> scripted;
};

Input key(const std::string& names, int16_t code, uint8_t shift = 0) {
    return Input{names, "", [=](ScriptedTerminal& t) { t.key(code, shift); }};
}

Input mouse(const std::string& sgr, int column, int row, uint8_t buttons) {
    return Input{"", sgr, [=](ScriptedTerminal& t) { t.mouse(column, row, buttons); }};
}

// What the shell and tmux say once the program has ended: the user's screen
// is back (with what was on it before), the tty modes and the terminal's
// modes are as a shell wants them.
void expect_shell_usable(const Tmux& tmux, const std::string& history) {
    EXPECT_NE(history.find("BEFORE"), std::string::npos) << "the user's screen did not come back:\n" << history;
    EXPECT_NE(history.find("MODES isig icanon echo\n"), std::string::npos) << history;
    EXPECT_EQ(tmux.format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}"), "0 0 0 1\n");
}

// The shell command around the program: a line before, its exit code and
// the tty modes that matter after.
std::string wrapped(const std::string& demo_arguments) {
    return "echo BEFORE; " + DEMO + " " + demo_arguments +
           "; echo EXIT=$?; echo MODES $(stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?(isig|icanon|echo)'); sleep 60";
}

TEST(TerminalInTmux, ShowsWhatTheScriptedTerminalShowsForTheSameInput) {
    if (!tmux_usable()) GTEST_SKIP() << "tmux or " << DEMO << " is missing";
    testkit::TempDir dir;
    Tmux tmux(dir, wrapped(""));
    ASSERT_TRUE(tmux.wait_for("Terminal check")) << tmux.screen(false);

    const std::vector<Input> inputs = {
        key("Up", -72),           key("Down", -80),         key("Home", -71),         key("End", -79),
        key("PPage", -73),        key("NPage", -81),        key("IC", -82),           key("DC", -83),
        key("F1", -59),           key("F4", -62),           key("F10", -68),          key("F12", -134),
        key("S-F4", -87, 2),      key("C-F1", -94, 4),      key("M-F2", -105, 8),     key("C-Home", -119, 4),
        key("C-End", -117, 4),    key("C-PPage", -132, 4),  key("C-NPage", -118, 4),  key("C-Left", -115, 4),
        key("M-h", -35, 8),       key("M-l", -38, 8),       key("M-7", -126, 8),      key("a", 'a'),
        key("Z", 'Z', 2),         key("BSpace", 8),         key("Enter", 13),         key("Tab", 9),
        key("BTab", -15, 2),      key("C-c", 3, 4),         key("-l é", 130),         key("p", 'p'),
        mouse("\x1b[<0;11;8M", 10, 7, 1), mouse("\x1b[<0;11;8m", 10, 7, 0), mouse("\x1b[<2;5;20M", 4, 19, 2),
        mouse("\x1b[<35;41;13M", 40, 12, 0),  // motion with no button: the right release was lost
        key("Escape", 27),
    };
    ScriptedTerminal scripted{25, 80, true, true};
    for (const Input& input : inputs) {
        input.scripted(scripted);
        if (!input.tmux_keys.empty()) {
            if (input.tmux_keys == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tmux.keys(input.tmux_keys);
            if (input.tmux_keys == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            tmux.bytes(input.raw);
        }
    }
    Services services{&scripted};
    scene::run_scene(services);
    auto want = expected_cells(scripted.last_frame);

    char events[16];
    std::snprintf(events, sizeof events, "events %3zu", inputs.size());
    ASSERT_TRUE(tmux.wait_for(events)) << tmux.screen(false);
    std::string capture = tmux.screen(true);
    std::string diff = differences(want, parse_capture(capture));
    EXPECT_EQ(diff, "") << tmux.screen(false);

    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for("EXIT=0")) << tmux.screen(false);
    ASSERT_TRUE(tmux.wait_for("MODES")) << tmux.screen(false);
    expect_shell_usable(tmux, tmux.history());
}

struct EndingCase {
    const char* name;
    const char* arguments;
    std::function<void(const Tmux&, const std::string& pid_file)> end;  // null: the program ends by itself
    const char* exit_line;
    const char* shown_after;  // text on the screen afterwards, or null
    bool page_kept;
};

TEST(TerminalInTmux, EveryWayOutLeavesTheShellUsable) {
    if (!tmux_usable()) GTEST_SKIP() << "tmux or " << DEMO << " is missing";
    auto press = [](const char* key) { return [key](const Tmux& t, const std::string&) { t.keys(key); }; };
    auto signal = [](const char* name) {
        return [name](const Tmux&, const std::string& pid_file) {
            std::string pid;
            std::ifstream(pid_file) >> pid;
            shell(std::string("kill -") + name + " " + pid);
        };
    };
    const EndingCase cases[] = {
        {"quit", "", press("q"), "EXIT=0", nullptr, false},
        {"quit keeping the page", "--keep", press("q"), "EXIT=0", nullptr, true},
        {"crash", "", press("!"), "EXIT=134", nullptr, false},
        {"terminate", "", signal("TERM"), "EXIT=0", nullptr, false},
        {"hang-up", "", signal("HUP"), "EXIT=0", nullptr, false},
        {"input not a terminal", "< /dev/null", nullptr, "EXIT=1", "must not be redirected", false},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        std::string pid_file = dir.path() + "pid";
        Tmux tmux(dir, wrapped("--pid " + pid_file + " " + c.arguments));
        if (c.end) {
            ASSERT_TRUE(tmux.wait_for("Terminal check")) << tmux.screen(false);
            c.end(tmux, pid_file);
        }
        ASSERT_TRUE(tmux.wait_for(c.exit_line)) << tmux.screen(false);
        ASSERT_TRUE(tmux.wait_for("MODES")) << tmux.screen(false);
        std::string history = tmux.history();
        expect_shell_usable(tmux, history);
        if (c.shown_after) {
            EXPECT_NE(history.find(c.shown_after), std::string::npos) << history;
        }
        EXPECT_EQ(history.find("Terminal check") != std::string::npos, c.page_kept) << history;
    }
}

}  // namespace
}  // namespace kivo

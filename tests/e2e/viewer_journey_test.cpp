// A user's journey through the bundled manual in a real terminal: kivo runs
// in tmux at 80 x 25 with keys from send-keys and mouse reports as raw SGR
// bytes; the screen is read back with capture-pane and checked where the
// frame, the key bar, the titles, the " More " marks and the link colours
// belong. Afterwards the shell must work as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using e2e::shell;

const std::string KIVO = std::string(KIVO_BINARY_DIR) + "/src/kivo";
const std::string BUNDLED_MANUAL = std::string(KIVO_BINARY_DIR) + "/src/KIVO.KV";

// One tmux server of our own with one 80 x 25 pane running `command`.
class Pane {
public:
    Pane(const testkit::TempDir& dir, const std::string& command) {
        std::string conf =
            dir.write("tmux.conf", "set -g status off\nset -g default-terminal tmux-256color\n");
        static int count = 0;
        std::string socket = "kivo-journey-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        prefix_ = "LC_ALL=C.UTF-8 tmux -u -L " + socket + " -f " + e2e::shell_word(conf) + " ";
        run("new-session -d -s k -x 80 -y 25 " +
            e2e::shell_word("cd " + e2e::shell_word(dir.path()) +
                            " && env -u KIVOPATH TERM=tmux-256color LC_ALL=C.UTF-8 " + command));
    }
    ~Pane() { run("kill-server"); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    std::string run(const std::string& arguments) const { return shell(prefix_ + arguments); }
    void keys(const std::string& names) const { run("send-keys -t k " + names); }
    void bytes(const std::string& raw) const { run("send-keys -t k -H" + e2e::hex_bytes(raw)); }
    std::vector<std::string> rows() const {
        return e2e::lines_of(run("capture-pane -p -N -t k"));
    }
    std::string row(int r) const {
        auto all = rows();
        return r < static_cast<int>(all.size()) ? all[static_cast<size_t>(r)] : std::string();
    }
    std::string format(const std::string& f) const { return run("display -p -t k " + e2e::shell_word(f)); }
    // Polls row `r` (or the whole screen for -1) until it holds `text`, for at most five seconds.
    bool wait_for(const std::string& text, int r = -1) const {
        for (int i = 0; i < 250; ++i) {
            std::string shown = r < 0 ? run("capture-pane -p -N -S - -t k") : row(r);
            if (shown.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Colours of the cell at (row, column): "fg/bg" as terminal colour
    // numbers (-1 the default).
    std::string colours(int r, int column) const {
        auto rows = e2e::cell_looks(run("capture-pane -p -N -e -t k"));
        if (r >= static_cast<int>(rows.size()) || column >= static_cast<int>(rows[static_cast<size_t>(r)].size()))
            return "";
        const e2e::CellLook& look = rows[static_cast<size_t>(r)][static_cast<size_t>(column)];
        return std::to_string(look.fg) + "/" + std::to_string(look.bg);
    }

private:
    std::string prefix_;
};

// The bundled manual's colours: text light grey on blue, inverse blue on
// light grey, links bright yellow on blue, the cursor black on cyan.
const std::string TEXT = "7/4";
const std::string INVERSE = "4/7";
const std::string LINK = "11/4";
const std::string CURSOR = "0/6";

const std::string TOP_FRAME_END = "▌F1▐Help▌F10▐Exit▌Esc▐GoBack═╕";

std::string repeat(const std::string& glyph, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += glyph;
    return out;
}

TEST(ViewerJourney, BundledManualThroughKeysAndMouseThenTheShellWorks) {
    if (!e2e::have("tmux") || access(KIVO.c_str(), X_OK) != 0 || access(BUNDLED_MANUAL.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tmux, " << KIVO << " or the bundled manual is missing";
    testkit::TempDir dir;
    Pane pane(dir, "sh -c " + e2e::shell_word(KIVO + "; echo EXIT=$?; exec sh"));

    // The logo waits for a key; then the main menu.
    ASSERT_TRUE(pane.wait_for("Press any key to continue")) << pane.run("capture-pane -p -t k");
    pane.keys("x");
    ASSERT_TRUE(pane.wait_for("Main menu", 1));
    EXPECT_EQ(pane.row(0), "╒═ Kivo Viewer Manual ════════════════════════════" + TOP_FRAME_END);
    EXPECT_EQ(pane.row(2), "╞" + repeat("═", 78) + "╡");
    EXPECT_EQ(pane.row(24), "╘" + repeat("═", 78) + "╛");
    EXPECT_EQ(pane.row(3).substr(0, 3), "│");
    EXPECT_EQ(pane.colours(0, 1), TEXT);
    EXPECT_EQ(pane.colours(0, 3), INVERSE);   // the manual title
    EXPECT_EQ(pane.colours(0, 51), INVERSE);  // ▌F1▐
    EXPECT_EQ(pane.colours(0, 55), TEXT);     // Help
    EXPECT_EQ(pane.colours(1, 40), "11/4");   // the topic title in the link colour
    // The cursor on the first link, the other links in the link colour.
    EXPECT_NE(pane.row(7).find("Getting started"), std::string::npos);
    EXPECT_EQ(pane.colours(7, 3), CURSOR);
    EXPECT_EQ(pane.colours(7, 40), LINK);

    // A link and back: the cursor comes back to it.
    pane.keys("Down Enter");
    ASSERT_TRUE(pane.wait_for("Keys on a page", 1)) << pane.row(1);
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Main menu", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pane.colours(8, 3), CURSOR);
    EXPECT_EQ(pane.colours(7, 3), LINK);

    // F5: the upper half, the lower half, the full screen again.
    pane.keys("F5");
    ASSERT_TRUE(pane.wait_for("╘", 12));
    EXPECT_EQ(pane.row(13), std::string(80, ' '));  // the user's screen, blank here
    pane.keys("F5");
    ASSERT_TRUE(pane.wait_for("╒═ Kivo Viewer Manual", 13));
    pane.keys("F5");
    ASSERT_TRUE(pane.wait_for("╛", 24));

    // The index page scrolls: PgDn shows both More marks.
    pane.keys("F2 -");
    ASSERT_TRUE(pane.wait_for("Index of topics", 1));
    ASSERT_TRUE(pane.wait_for("╘═ More ↓ ═", 24));
    EXPECT_EQ(pane.colours(24, 4), INVERSE);
    pane.keys("NPage");
    ASSERT_TRUE(pane.wait_for("═ More ↑ ═╡", 2));

    // A mouse click on a link of the main menu follows it.
    pane.keys("F2");
    ASSERT_TRUE(pane.wait_for("Main menu", 1));
    pane.bytes("\x1b[<0;5;10M");  // column 4, row 9: "Using the mouse"
    pane.bytes("\x1b[<0;5;10m");
    ASSERT_TRUE(pane.wait_for("Using the mouse", 1)) << pane.row(1);

    // F10 leaves the page in the terminal, the prompt below it.
    pane.keys("F10");
    ASSERT_TRUE(pane.wait_for("EXIT=0"));
    std::string history = pane.run("capture-pane -p -N -S - -t k");
    EXPECT_NE(history.find("Using the mouse"), std::string::npos) << history;
    EXPECT_EQ(pane.format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}"), "0 0 0 1\n");
    pane.keys("'echo MODES $(stty -a | tr \" ;\" \"\\n\\n\" | grep -xE -- \"-?(icanon|echo|isig)\")' Enter");
    ASSERT_TRUE(pane.wait_for("MODES isig icanon echo")) << pane.run("capture-pane -p -t k");
}

TEST(ViewerJourney, F9ClearsTheScreenAndQuietModeGivesTheUsersScreenBack) {
    if (!e2e::have("tmux") || access(KIVO.c_str(), X_OK) != 0 || access(BUNDLED_MANUAL.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tmux, " << KIVO << " or the bundled manual is missing";
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        testkit::TempDir dir;
        Pane pane(dir, "sh -c " + e2e::shell_word("echo BEFORE; " + KIVO + (quiet ? " /Q" : "") +
                                                  "; echo EXIT=$?; exec sh"));
        if (!quiet) {
            ASSERT_TRUE(pane.wait_for("Press any key to continue"));
            pane.keys("x");
        }
        ASSERT_TRUE(pane.wait_for("Main menu", 1));
        pane.keys("F9");
        ASSERT_TRUE(pane.wait_for("EXIT=0"));
        EXPECT_EQ(pane.row(0), quiet ? "BEFORE" : "EXIT=0");
        EXPECT_EQ(pane.format("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1\n");
    }
}

}  // namespace
}  // namespace kivo

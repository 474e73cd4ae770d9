// The viewer on the terminals many people start with: 80 x 24 shows every
// screen with its last row on the terminal's last row; one column less gets
// the notice, where only F9 and q act.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using e2e::KivoTmux;

const std::string BUNDLED_MANUAL = std::string(KIVO_BINARY_DIR) + "/src/KIVO.KV";
const std::string AFTER = "echo KIVO-ENDED status=$?; sleep 60";

bool can_run() {
    return e2e::have("tmux") && access(e2e::kivo_program().c_str(), X_OK) == 0 &&
           access(BUNDLED_MANUAL.c_str(), R_OK) == 0;
}

std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// Row r of the pane as shown now ("" past the end).
std::string row(const KivoTmux& pane, size_t r) {
    std::vector<std::string> rows = rows_of(pane.screen());
    return r < rows.size() ? rows[r] : std::string();
}

// Polls row r until it holds `text`, for at most five seconds.
bool wait_for_row(const KivoTmux& pane, size_t r, const std::string& text) {
    for (int i = 0; i < 250; ++i) {
        if (row(pane, r).find(text) != std::string::npos) return true;
        usleep(20 * 1000);
    }
    return false;
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(SmallTerminal, EveryScreenFitsEightyByTwentyFour) {
    if (!can_run()) GTEST_SKIP() << "tmux, kivo or the bundled manual is missing";
    testkit::TempDir dir;
    std::filesystem::copy_file(BUNDLED_MANUAL, dir.path() + "KIVO.KV");
    KivoTmux pane(dir, "", "", AFTER, {80, 24});

    // The logo: its status line on the last row.
    ASSERT_TRUE(wait_for_row(pane, 23, "Press any key to continue")) << pane.screen();
    EXPECT_NE(pane.screen().find("Kivo Hypertext Viewer, Version 4.13"), std::string::npos);
    pane.keys("x");

    // The main menu: the frame from row 0 to row 23.
    ASSERT_TRUE(pane.wait_for("Main menu")) << pane.screen();
    EXPECT_TRUE(starts_with(row(pane, 0), "╒═ Kivo Viewer Manual")) << pane.screen();
    EXPECT_TRUE(starts_with(row(pane, 23), "╘══════")) << pane.screen();
    EXPECT_TRUE(starts_with(row(pane, 22), "│")) << pane.screen();

    // A page longer than the window's 20 lines: the lower More mark on row 23.
    pane.keys("Down Enter");
    ASSERT_TRUE(wait_for_row(pane, 1, "Keys on a page")) << pane.screen();
    ASSERT_TRUE(wait_for_row(pane, 23, "╘═ More ↓ ═")) << pane.screen();
    pane.keys("C-End");
    ASSERT_TRUE(wait_for_row(pane, 2, "═ More ↑ ═╡")) << pane.screen();
    EXPECT_NE(row(pane, 22).find("finding text"), std::string::npos) << pane.screen();  // the page's last line

    // F5: two halves of 12 rows each, then the whole screen again.
    pane.keys("F5");
    ASSERT_TRUE(wait_for_row(pane, 11, "╘")) << pane.screen();
    EXPECT_TRUE(starts_with(row(pane, 0), "╒═ Kivo Viewer Manual"));
    EXPECT_EQ(row(pane, 12), std::string(80, ' '));  // the user's screen, blank here
    pane.keys("F5");
    ASSERT_TRUE(wait_for_row(pane, 12, "╒═ Kivo Viewer Manual")) << pane.screen();
    EXPECT_TRUE(starts_with(row(pane, 23), "╘")) << pane.screen();
    EXPECT_EQ(row(pane, 11), std::string(80, ' '));
    pane.keys("F5");
    ASSERT_TRUE(wait_for_row(pane, 0, "╒═ Kivo Viewer Manual")) << pane.screen();
    ASSERT_TRUE(wait_for_row(pane, 23, "╘")) << pane.screen();

    // F1: the instruction box fits as it is, rows 2 to 23.
    pane.keys("F1");
    ASSERT_TRUE(wait_for_row(pane, 2, "FUNCTION MENU")) << pane.screen();
    EXPECT_NE(row(pane, 23).find("▀▀▀▀"), std::string::npos) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_gone("FUNCTION MENU")) << pane.screen();

    // F6 with one manual: its notice, then the page.
    pane.keys("F6");
    ASSERT_TRUE(pane.wait_for("Only one hypertext database")) << pane.screen();
    pane.keys("x");
    ASSERT_TRUE(pane.wait_gone("Only one hypertext database")) << pane.screen();

    // F7: the colour screen reaches the last row, one row higher than on 25.
    pane.keys("F7");
    ASSERT_TRUE(pane.wait_for("Option Menu")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(wait_for_row(pane, 22, "[Enter=continue]")) << pane.screen();
    EXPECT_NE(row(pane, 23).find("└──────"), std::string::npos) << pane.screen();
    EXPECT_NE(row(pane, 2).find("┌──────"), std::string::npos) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_gone("[Enter=continue]")) << pane.screen();
    ASSERT_TRUE(wait_for_row(pane, 23, "╘")) << pane.screen();

    // F9 leaves.
    pane.keys("F9");
    EXPECT_TRUE(pane.wait_for("KIVO-ENDED status=0")) << pane.screen();
}

TEST(SmallTerminal, OneColumnShortShowsTheNoticeAndOnlyF9OrQAct) {
    if (!can_run()) GTEST_SKIP() << "tmux, kivo or the bundled manual is missing";
    testkit::TempDir dir;
    std::filesystem::copy_file(BUNDLED_MANUAL, dir.path() + "KIVO.KV");
    KivoTmux pane(dir, "", "/Q", AFTER, {79, 24});

    ASSERT_TRUE(pane.wait_for("F9 or q leaves.")) << pane.screen();
    EXPECT_NE(pane.screen().find("of at least 80 x 24;"), std::string::npos) << pane.screen();
    EXPECT_NE(pane.screen().find("this one is 79 x 24."), std::string::npos) << pane.screen();
    // Keys that would follow a link, leave the main menu or open a menu act
    // on nothing while the page is hidden.
    pane.keys("Down Down Enter F7 F1");
    usleep(500 * 1000);  // taken (and dropped) before the terminal grows
    pane.run("resize-window -t k -x 80 -y 24");
    ASSERT_TRUE(pane.wait_for("Main menu")) << pane.screen();
    usleep(200 * 1000);
    std::string shown = pane.screen();
    EXPECT_EQ(shown.find("Option Menu"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("FUNCTION MENU"), std::string::npos) << shown;
    // The cursor is still on the first link: Enter now follows it.
    pane.keys("Enter");
    ASSERT_TRUE(wait_for_row(pane, 1, "Getting started")) << pane.screen();

    // Narrow again: q leaves from the notice.
    pane.run("resize-window -t k -x 79 -y 24");
    ASSERT_TRUE(pane.wait_for("F9 or q leaves.")) << pane.screen();
    pane.keys("q");
    EXPECT_TRUE(pane.wait_for("KIVO-ENDED status=0")) << pane.screen();
}

}  // namespace
}  // namespace kivo

// What a new user brings from other full-screen programs, in a real terminal:
// Ctrl-Z and fg, a terminal without colour, a pointer that shows only once
// the mouse is used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using e2e::KivoTmux;

const std::string BUNDLED_MANUAL = std::string(KIVO_BINARY_DIR) + "/src/KIVO.KV";

bool can_run() {
    return e2e::have("tmux") && e2e::have("bash") && access(e2e::kivo_program().c_str(), X_OK) == 0 &&
           access(BUNDLED_MANUAL.c_str(), R_OK) == 0;
}

// A folder holding the bundled manual.
void add_bundled_manual(const testkit::TempDir& dir) {
    std::filesystem::copy_file(BUNDLED_MANUAL, dir.path() + "KIVO.KV");
}

TEST(Habits, CtrlZSuspendsAndFgRepaints) {
    if (!can_run()) GTEST_SKIP() << "tmux, bash, kivo or the bundled manual is missing";
    testkit::TempDir dir;
    add_bundled_manual(dir);
    auto pane = KivoTmux::with_shell(dir);
    ASSERT_TRUE(pane->wait_for("$"));
    pane->keys("-l " + e2e::shell_word(e2e::kivo_command(dir, "", "/Q")));
    pane->keys("Enter");
    ASSERT_TRUE(pane->wait_for("Main menu")) << pane->screen();

    pane->keys("C-z");
    ASSERT_TRUE(pane->wait_for("Stopped")) << pane->screen();
    EXPECT_EQ(pane->run("display -p -t k '#{alternate_on} #{mouse_any_flag} #{cursor_flag}'"), "0 0 1\n");
    EXPECT_EQ(pane->screen().find("Main menu"), std::string::npos);  // the shell's own screen

    pane->keys("fg Enter");
    ASSERT_TRUE(pane->wait_for("Main menu")) << pane->screen();
    EXPECT_EQ(pane->top_row().rfind("╒═ Kivo Viewer Manual", 0), 0u) << pane->screen();
    // Raw mode again: a key acts at once.
    pane->keys("q");
    ASSERT_TRUE(pane->wait_gone("Main menu")) << pane->screen();
    pane->keys("-l 'echo STATUS=$?'");
    pane->keys("Enter");
    EXPECT_TRUE(pane->wait_for("STATUS=0")) << pane->screen();
}

TEST(Habits, WithoutColourLinksAreUnderlinedAndHighlightsAreNot) {
    if (!can_run()) GTEST_SKIP() << "tmux, kivo or the bundled manual is missing";
    testkit::TempDir dir;
    add_bundled_manual(dir);
    KivoTmux pane(dir, "NO_COLOR=1", "keys/q");
    ASSERT_TRUE(pane.wait_for("Keys on a page")) << pane.screen();
    // The keys page: the cursor on the first link (reverse video), the other
    // links underlined, "{F1}" and the like highlighted in bold only.
    bool underlined_link = false, bold_highlight = false;
    for (const auto& row : pane.cell_styles()) {
        for (const std::string& style : row) {
            if (style == "1;4") underlined_link = true;
            if (style == "1") bold_highlight = true;
        }
    }
    EXPECT_TRUE(underlined_link) << pane.screen(true);
    EXPECT_TRUE(bold_highlight) << pane.screen(true);
}

TEST(Habits, NoPointerCellBeforeTheMouseIsUsed) {
    if (!can_run()) GTEST_SKIP() << "tmux, kivo or the bundled manual is missing";
    testkit::TempDir dir;
    add_bundled_manual(dir);
    KivoTmux pane(dir, "", "/Q");
    ASSERT_TRUE(pane.wait_for("Main menu")) << pane.screen();
    // The top left corner looks like the rest of the top frame line.
    EXPECT_EQ(pane.cell_style(0, 0), pane.cell_style(0, 1));
    pane.run("send-keys -t k -H" + e2e::hex_bytes("\x1b[<35;11;6M"));  // the pointer moves to (10, 5)
    for (int i = 0; i < 250 && pane.cell_style(5, 10) == pane.cell_style(5, 11); ++i) usleep(20000);
    EXPECT_NE(pane.cell_style(5, 10), pane.cell_style(5, 11));
    pane.keys("Down");  // a key hides it again
    for (int i = 0; i < 250 && pane.cell_style(5, 10) != pane.cell_style(5, 11); ++i) usleep(20000);
    EXPECT_EQ(pane.cell_style(5, 10), pane.cell_style(5, 11));
}

}  // namespace
}  // namespace kivo

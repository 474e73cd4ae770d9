// F10 in a real terminal: whichever screen it is pressed on, the viewer ends
// leaving the page it shows (frame, title and text) in the terminal, with
// nothing of a menu or box over it, and the shell's prompt right below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo::e2e {
namespace {

TEST(ExitKeepingPage, EveryPathToF10LeavesThePageItself) {
    if (!have("tmux") || ::access(kivo_program().c_str(), X_OK) != 0) GTEST_SKIP() << "tmux or kivo missing";
    struct Path {
        const char* keys;     // pressed on the main menu, before the last F10
        const char* showing;  // what is on the screen once they have acted
    };
    const Path paths[] = {
        {"", "Welcome to Kivo"},
        {"F1", "FUNCTION MENU"},
        {"F1 F8 F10", "FUNCTION MENU"},  // the about box over the page, then the function menu again
        {"F8 F10", "Welcome to Kivo"},
        {"F7 F10", "Welcome to Kivo"},
        {"F6 F10", "Welcome to Kivo"},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.keys);
        testkit::TempDir dir;
        std::filesystem::copy_file(std::string(KIVO_BINARY_DIR) + "/src/KIVO.KV", dir.path() + "KIVO.KV");
        KivoTmux tmux(dir, "");
        ASSERT_TRUE(tmux.wait_for("Press any key")) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.wait_for("Welcome to Kivo")) << tmux.screen();
        // The page as the user reads it; the link cursor's colour aside, this is what must stay.
        std::vector<std::string> page = lines_of(tmux.settled_screen());
        ASSERT_GE(page.size(), 24u);
        if (*path.keys) tmux.keys(path.keys);
        ASSERT_TRUE(tmux.wait_for(path.showing)) << tmux.screen();
        tmux.keys("F10");
        ASSERT_TRUE(tmux.wait_for("KIVO-ENDED")) << tmux.screen();
        // The terminal's lines, its scrollback included: the page's rows 0 to
        // 23, then the shell's next line.
        std::vector<std::string> after = lines_of(tmux.run("capture-pane -p -N -S - -t k"));
        auto top = std::find(after.begin(), after.end(), page[0]);
        ASSERT_NE(top, after.end()) << tmux.run("capture-pane -p -N -S - -t k");
        size_t at = static_cast<size_t>(top - after.begin());
        ASSERT_GE(after.size(), at + 25);
        for (size_t r = 0; r < 24; ++r) EXPECT_EQ(after[at + r], page[r]) << "row " << r;
        EXPECT_EQ(after[at + 24], "KIVO-ENDED");
    }
}

}  // namespace
}  // namespace kivo::e2e

// The manual menu and the option menu on the real terminal: F6 switches
// between the two bundled manuals and back; a colour saved with F7 is what
// the viewer shows when it is started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo::e2e {
namespace {

class MenusInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("tmux") || ::access(kivo_program().c_str(), X_OK) != 0) GTEST_SKIP() << "tmux or kivo missing";
        // Copies of the bundled manuals: saving the setup writes into them.
        for (const char* name : {"KIVO.KV", "PCCHARS.KV"}) {
            std::filesystem::copy_file(std::string(KIVO_BINARY_DIR) + "/src/" + name, dir.path() + name);
        }
    }
    // Starts kivo and goes past its logo to the first manual's main menu,
    // drawn whole.
    std::unique_ptr<KivoTmux> start() {
        auto tmux = std::make_unique<KivoTmux>(dir, "");
        EXPECT_TRUE(tmux->wait_for("Press any key")) << tmux->screen();
        tmux->keys("Enter");
        EXPECT_TRUE(tmux->wait_for("Welcome to Kivo")) << tmux->screen();
        return tmux;
    }

    testkit::TempDir dir;
};

TEST_F(MenusInTmux, ManualMenuSwitchesBetweenTheBundledManualsAndBack) {
    auto tmux = start();
    EXPECT_NE(tmux->top_row().find("Kivo Viewer Manual"), std::string::npos);
    tmux->keys("F6");
    ASSERT_TRUE(tmux->wait_for("Manual Selection Menu")) << tmux->screen();
    EXPECT_TRUE(tmux->wait_for("Character Set Reference"));
    tmux->keys("Down Enter");
    ASSERT_TRUE(tmux->wait_for("This manual lists the 256 characters")) << tmux->screen();
    EXPECT_NE(tmux->top_row().find("Character Set Reference"), std::string::npos);
    tmux->keys("F6");
    ASSERT_TRUE(tmux->wait_for("Manual Selection Menu")) << tmux->screen();
    tmux->keys("Up Enter");
    ASSERT_TRUE(tmux->wait_for("Welcome to Kivo")) << tmux->screen();
    EXPECT_NE(tmux->top_row().find("Kivo Viewer Manual"), std::string::npos);
    tmux->keys("F9");
    EXPECT_TRUE(tmux->wait_for("KIVO-ENDED"));
}

// The page background of a manual's colour set, read from its setup block.
int page_background(const std::string& path) {
    auto bytes = testkit::read_file_bytes(path);
    auto end = std::find(bytes.begin(), bytes.end(), 0x1A);
    auto title_end = std::find(end + 2, bytes.end(), 0);
    size_t setup = static_cast<size_t>(title_end - bytes.begin()) + 1;
    return (bytes.at(setup + 8) >> 4) & 7;  // the colour set's text attribute
}

// The escape sequence a terminal gets for a PC background colour.
std::string background_escape(int pc_colour) {
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return "[4" + std::to_string(ansi[pc_colour]) + "m";
}

TEST_F(MenusInTmux, SavedColoursComeBackWhenTheViewerStartsAgain) {
    // Select colors, the background one colour on, continue, save setup.
    int before = page_background(dir.path() + "KIVO.KV");
    int after = (before + 1) % 8;
    {
        auto tmux = start();
        EXPECT_NE(tmux->screen(true).find(background_escape(before)), std::string::npos) << tmux->screen(true);
        tmux->keys("F7");
        ASSERT_TRUE(tmux->wait_for("Option Menu")) << tmux->screen();
        tmux->keys("Enter");
        ASSERT_TRUE(tmux->wait_for("select a color for:")) << tmux->screen();
        tmux->keys("Right Enter");
        ASSERT_TRUE(tmux->wait_gone("select a color for:")) << tmux->screen();
        tmux->keys("End Enter");
        ASSERT_TRUE(tmux->wait_gone("Option Menu")) << tmux->screen();
        tmux->keys("F9");
        ASSERT_TRUE(tmux->wait_for("KIVO-ENDED"));
    }
    EXPECT_EQ(page_background(dir.path() + "KIVO.KV"), after);
    auto tmux = start();
    std::string shown = tmux->screen(true);
    EXPECT_NE(shown.find(background_escape(after)), std::string::npos) << shown;
    EXPECT_EQ(shown.find(background_escape(before)), std::string::npos) << shown;
    tmux->keys("F9");
}

}  // namespace
}  // namespace kivo::e2e

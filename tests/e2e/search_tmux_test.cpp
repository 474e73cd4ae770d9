// Finding text in the bundled manuals on the real terminal: `/` with a word
// puts the cursor on the link that holds it, n steps through the page it
// leads to and on to the next page with the word, and Alt-F lists the lines
// of both manuals that hold a word they share.
#include <gtest/gtest.h>

#include <filesystem>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo::e2e {
namespace {

class SearchInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("tmux") || ::access(kivo_program().c_str(), X_OK) != 0) GTEST_SKIP() << "tmux or kivo missing";
        for (const char* name : {"KIVO.KV", "PCCHARS.KV"})
            std::filesystem::copy_file(std::string(KIVO_BINARY_DIR) + "/src/" + name, dir.path() + name);
        tmux = std::make_unique<KivoTmux>(dir, "");
        ASSERT_TRUE(tmux->wait_for("Press any key")) << tmux->screen();
        tmux->keys("Enter");
        ASSERT_TRUE(tmux->wait_for("Welcome to Kivo")) << tmux->screen();
    }
    // Types a text into the search box opened with `key`, and Enter.
    void find(const std::string& key, const std::string& text) {
        tmux->keys(key);
        ASSERT_TRUE(tmux->wait_for("Cancel")) << tmux->screen();
        tmux->keys("-l " + shell_word(text));
        tmux->keys("Enter");
    }
    // The screen's row `row` as text.
    std::string row(int row) const {
        std::string s = tmux->screen();
        size_t start = 0;
        for (int i = 0; i < row; ++i) start = s.find('\n', start) + 1;
        return s.substr(start, s.find('\n', start) - start);
    }

    testkit::TempDir dir;
    std::unique_ptr<KivoTmux> tmux;
};

TEST_F(SearchInTmux, SlashFindsTheColoursLinkAndNStepsThroughItsPage) {
    find("/", "colour");
    ASSERT_TRUE(tmux->wait_gone("This manual:")) << tmux->screen();
    // The link that holds the match carries the cursor: Enter follows it.
    tmux->keys("Enter");
    ASSERT_TRUE(tmux->wait_for("Its colour screen shows")) << tmux->screen();
    EXPECT_NE(row(1).find("Colours and options"), std::string::npos);
    // n steps through the page's seven matches, and the eighth n goes on to
    // the next page that has one: Printing, which links back to this page.
    tmux->keys("n n n n n n n n");
    ASSERT_TRUE(tmux->wait_for("Without the printer filter")) << tmux->screen();
    EXPECT_NE(row(1).find("Printing"), std::string::npos);
    // The step was recorded: Esc goes back to the colours page.
    tmux->keys("Escape");
    EXPECT_TRUE(tmux->wait_for("Its colour screen shows")) << tmux->screen();
    tmux->keys("F9");
    EXPECT_TRUE(tmux->wait_for("KIVO-ENDED"));
}

TEST_F(SearchInTmux, AltFListsTheLinesOfBothManuals) {
    find("M-f", "kivoc");
    ASSERT_TRUE(tmux->wait_for("Search results for \"kivoc\"")) << tmux->screen();
    EXPECT_TRUE(tmux->wait_for("Kivo Viewer Manual - ")) << tmux->screen();
    tmux->keys("C-End");
    ASSERT_TRUE(tmux->wait_for("Character Set Reference - Index - Characters in kivoc sources")) << tmux->screen();
    // The last result opens the other manual on its page; Esc comes back.
    tmux->keys("End Enter");
    ASSERT_TRUE(tmux->wait_gone("Search results for")) << tmux->screen();
    EXPECT_NE(tmux->top_row().find("Character Set Reference"), std::string::npos);
    tmux->keys("Escape");
    EXPECT_TRUE(tmux->wait_for("Search results for \"kivoc\"")) << tmux->screen();
    tmux->keys("F9");
    EXPECT_TRUE(tmux->wait_for("KIVO-ENDED"));
}

}  // namespace
}  // namespace kivo::e2e

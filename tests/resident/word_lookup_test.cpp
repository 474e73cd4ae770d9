// The word under the cursor: which characters end a word, which word a cursor
// position takes, and its look-up in the index page of a manual.
#include <gtest/gtest.h>

#include <string>

#include "resident/word_lookup.h"
#include "services/screen.h"
#include "testkit/fixture_manual.h"
#include "testkit/manual_session.h"
#include "viewer/viewer.h"

namespace kivo {
namespace {

// The column is passed as given, unchecked, so the cases can include columns past the row or below
// zero.
CursorRow row_of(std::string_view text, int column) {
    return CursorRow{std::vector<uint8_t>(text.begin(), text.end()), column};
}

TEST(WordDelimiter, PunctuationControlsAndHighCodesEndWords) {
    const std::string delimiters = "|+=-*&^%$#@!,/:;<>{}[]()~`\\\"'";
    // Checking the count catches a typo in the literal that would quietly drop or add a delimiter.
    ASSERT_EQ(delimiters.size(), 29u);
    for (int c = 0; c < 256; ++c) {
        // A code ends a word if it is a control or blank (0x20 or below), 0x80 or above, or one of
        // the 29 punctuation marks.
        bool expected = c <= 0x20 || c >= 0x80 || delimiters.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(is_word_delimiter(static_cast<uint8_t>(c)), expected) << "code " << c;
    }
    // The full stop, question mark and underscore stay inside words, which is why FOO.BAR below is
    // read as one word.
    for (char c : std::string("azAZ09.?_")) EXPECT_FALSE(is_word_delimiter(static_cast<uint8_t>(c))) << c;
}

TEST(WordAtCursor, TakesTheWordUnderOrLeftOfTheCursor) {
    const std::string forty(40, 'W');
    struct Case {
        const char* name;
        std::string row;
        int column;
        std::string word;
    } cases[] = {
        {"full stop belongs, semicolon ends", "x = FOO.BAR;", 6, "FOO.BAR"},
        {"cursor on the semicolon after it", "x = FOO.BAR;", 11, "FOO.BAR"},
        {"blank right after a word", "$ ls ", 4, "ls"},
        {"blanks after a word", "$ ls    ", 7, "ls"},
        {"words only to the right", "     words", 2, ""},
        {"a 40-letter word gives 31", forty, 20, forty.substr(0, 31)},
        {"column 0 on a delimiter", ";abc", 0, ""},
        {"column 0 on a word", "abc def", 0, "abc"},
        {"inside the second word", "hello world", 8, "world"},
        {"last column", "      tail", 9, "tail"},
        {"codes from 80h end words", "caf\x82s", 4, "s"},
        {"blank row", "        ", 4, ""},
        {"cursor past the row", "abc", 3, ""},
        {"negative column", "abc", -1, ""},
    };
    // On a delimiter or blank, the word that ends just to its left is taken, even across several
    // blanks. Nothing to the left gives "". A column outside the row gives "", even right after
    // "abc". Words are cut to 31 characters.
    for (const Case& c : cases) EXPECT_EQ(word_at_cursor(row_of(c.row, c.column)), c.word) << c.name;
}

TEST(WordAtCursor, AWideRowFindsAWordBeyondColumn79) {
    std::string row(120, ' ');
    row.replace(96, 6, "printf");
    // The row is 120 wide and the word sits at 96, so the search is not limited to 80 columns.
    EXPECT_EQ(word_at_cursor(row_of(row, 102)), "printf");
}

TEST(LookUpWordAtCursor, FindsTheTopicAndRecordsTheIndexPage) {
    testkit::ManualSession s;
    ManualSpec spec = testkit::small_manual("Words");
    spec.topics[1].lines = {"LS", "PRINTF"};
    spec.topics[1].links = {LinkSpec{0, 0, 2, 3}, LinkSpec{1, 0, 6, 4}};
    spec.topics.push_back(testkit::text_topic("Ls"));
    spec.topics.push_back(testkit::text_topic("Printf"));
    s.add_manual(spec, "WORDS.KV");
    ASSERT_TRUE(s.open(0));
    Viewer viewer(s.services, s.database);
    viewer.display.set_window_mode(FULL_SCREEN);

    std::string word;
    // The word is "printf" but the index line reads PRINTF; the look-up still finds a topic, so
    // case does not matter here.
    EXPECT_EQ(look_up_word_at_cursor(viewer, row_of("  printf(\"%d\", x);", 8), word), 4);
    EXPECT_EQ(word, "printf");
    ASSERT_EQ(viewer.history.history_depth, 1);
    // A successful look-up pushes the index page onto the history as one entry.
    EXPECT_EQ(viewer.history.history[0].topic, INDEX_TOPIC);

    // A word that is not in the index returns 0 but still reports the word it tried.
    EXPECT_EQ(look_up_word_at_cursor(viewer, row_of("$ cat ", 5), word), 0);
    EXPECT_EQ(word, "cat");
    EXPECT_EQ(look_up_word_at_cursor(viewer, row_of("      ", 5), word), 0);
    EXPECT_EQ(word, "");
    // Neither failed look-up added to the history.
    EXPECT_EQ(viewer.history.history_depth, 1);
}

}  // namespace
}  // namespace kivo

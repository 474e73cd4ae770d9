// Finding text on the scripted terminal: matches in every kind of token, the
// page scrolled to them and painted, n and N through the page and the manual
// with the history they leave, the search box's editing, and the results page
// of a search of every manual with its links and its stop key.
#include <gtest/gtest.h>

#include "menus/manual_menu.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "menus/search_box.h"
#include "viewer/search.h"
#include "viewer_session.h"

namespace kivo::test {

namespace {

// Topics of search_manual().
enum SearchTopic : int16_t {
    TOKENS = 3,  // one line per kind of token, and K at columns 0, 77 and 78
    LONG = 4,    // 60 lines; "needle" on lines 2 and 45 (a link holds the second)
    OTHER = 5,   // "needle" on line 3
    LAST = 6,    // "needle" on line 0
};

ManualSpec search_manual() {
    ManualSpec spec = testkit::small_manual("Search Manual");
    spec.setup.colour = testkit::fixture_colours();
    spec.setup.mono = testkit::fixture_colours();
    spec.dictionary = {"colour", "foot"};
    TopicSpec tokens = testkit::text_topic("Tokens", {"", "", "", ""});
    tokens.verbatim[0] = {TOKEN_CAPITAL_SPACE, 1, 'h', 'e', 'r', 'e', 0};  // "Colour here"
    tokens.verbatim[1] = {TOKEN_RUN, 5, 'x', 'y', 'z', 0};                 // "xxxxxyz"
    tokens.verbatim[2] = {TOKEN_WORD, 2, 'b', 'a', 'l', 'l', 0};           // "football"
    tokens.lines[3] = "K" + std::string(76, '.') + "KK";
    spec.topics.push_back(tokens);
    TopicSpec long_page = testkit::text_topic("Long", testkit::numbered_lines(60));
    long_page.lines[2] += " needle";
    long_page.lines[45] = "Line 45 needle";
    long_page.links = {{45, 8, 6, OTHER}};
    spec.topics.push_back(long_page);
    spec.topics.push_back(testkit::text_topic("Other", {"a", "b", "c", "the needle"}));
    spec.topics.push_back(testkit::text_topic("Last", {"needle first"}));
    return spec;
}

// A row of the window: the text between the frame's bars.
std::string framed(const std::string& text) {
    return "│" + text + std::string(78 - text.size(), ' ') + "│";
}

// The fixture colours' letters over a row of text cells, with `cells` cells
// from `column` in another letter.
std::string row_marked(std::initializer_list<std::tuple<int, int, char>> marks) {
    std::string row(SCREEN_COLUMNS, 'T');
    for (auto [column, cells, letter] : marks) row.replace(static_cast<size_t>(column), static_cast<size_t>(cells), static_cast<size_t>(cells), letter);
    return row;
}

struct SearchSession : ViewerSession {
    explicit SearchSession(const ManualSpec& spec = search_manual()) : ViewerSession(spec) {
        viewer.search.read_request = [this](SearchRequest& r) { return box.read(r); };
        viewer.search.switch_manual = [this](int row) { return manual_menu.switch_manual(row); };
    }
    // The search box: the key, the text typed, Enter.
    void find(const std::string& text, int16_t key = '/') {
        terminal.key(key);
        for (char c : text) terminal.key(static_cast<uint8_t>(c));
        terminal.key(KEY_ENTER);
    }
    std::vector<int16_t> history_topics() const {
        std::vector<int16_t> topics;
        for (int i = 0; i < viewer.history.history_depth; ++i) topics.push_back(viewer.history.history[i].topic);
        return topics;
    }

    MenuEngine engine{services, database, viewer};
    SearchBox box{services, engine, viewer.display};
    MessageBoxes boxes{services, memory};
    ManualMenu manual_menu{services, database, engine, viewer, boxes};
};

using States = std::vector<PageState>;

}  // namespace

struct PageMatchCase {
    const char* name;
    const char* text;
    int row;
    std::string attributes;
};

void PrintTo(const PageMatchCase& c, std::ostream* out) { *out << c.name; }

class PageMatches : public ::testing::TestWithParam<PageMatchCase> {};

// The current match in the cursor colour, the others in view in highlight 2,
// whatever tokens the line is made of; nothing beyond the 78 columns shown.
TEST_P(PageMatches, AreFoundAndPainted) {
    const PageMatchCase& c = GetParam();
    SearchSession s;
    s.find(c.text);
    s.run(TOKENS);
    EXPECT_EQ(s.attributes(c.row, c.row), c.attributes);
    EXPECT_EQ(s.terminal.beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Search, PageMatches,
    ::testing::Values(PageMatchCase{"DictionaryWord", "colour", 3, row_marked({{1, 6, 'C'}})},
                      PageMatchCase{"Run", "XXYZ", 4, row_marked({{4, 4, 'C'}})},
                      PageMatchCase{"AcrossAWordToken", "tba", 5, row_marked({{4, 3, 'C'}})},
                      PageMatchCase{"ColumnsZeroAnd77", "k", 6, row_marked({{1, 1, 'C'}, {78, 1, '2'}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Search, AMatchBelowTheWindowScrollsIntoViewAndItsLinkBecomesCurrent) {
    SearchSession s;
    s.record_states();
    // From the top of the page the first match is on line 2; n goes to line 45.
    s.find("NEEDLE");
    s.terminal.key('n').key(KEY_ENTER);
    s.run(LONG);
    EXPECT_EQ(s.states, (States{{LONG, 0, -1, 0}, {LONG, 0, -1, 0}, {LONG, 39, 0, 8}, {OTHER, 0, -1, 0}}));
    // Line 45 on row 3 + 45 - 39: the link in the cursor colour, its text the current match.
    EXPECT_EQ(s.history_topics(), (std::vector<int16_t>{CMD_EXIT, LONG}));
}

TEST(Search, NoMatchBeepsOnceAndNothingMoves) {
    SearchSession s;
    s.record_states();
    s.terminal.key(KEY_PGDN);
    s.find("absent");
    s.run(LONG);
    EXPECT_EQ(s.states, (States{{LONG, 0, -1, 0}, {LONG, 21, -1, 0}, {LONG, 21, -1, 0}}));
    EXPECT_EQ(s.terminal.beeps, 1);
    EXPECT_EQ(s.history_topics(), (std::vector<int16_t>{CMD_EXIT}));
}

TEST(Search, MarksGoAtTheNextKey) {
    SearchSession s;
    s.find("colour");
    s.terminal.key(KEY_HOME);
    s.run(TOKENS);
    EXPECT_EQ(s.attributes(3, 3), row_marked({}));
}

// n and N run through the page, then on through the manual's topics in both
// directions, wrapping at either end; each step to another topic is
// recorded, so Esc comes back along them.
TEST(Search, NextAndPreviousThroughThePageAndTheManual) {
    SearchSession s;
    s.record_states();
    s.find("needle");
    s.terminal.key('n').key('n').key('n').key('n').key('N').key('N').key(KEY_ESC).key(KEY_ESC);
    s.run(LONG);
    EXPECT_EQ(s.states, (States{{LONG, 0, -1, 0},
                                {LONG, 0, -1, 0},   // line 2
                                {LONG, 39, 0, 8},   // line 45, in its link
                                {OTHER, 0, -1, 0},  // the next topic
                                {LAST, 0, -1, 0},   // the last topic
                                {LONG, 0, -1, 0},   // wrapped to the first topic with one, line 2
                                {LAST, 0, -1, 0},   // N: wrapped back over the start
                                {OTHER, 0, -1, 0},  // N: the match before
                                {LAST, 0, -1, 0},   // Esc: the pages recorded, in reverse
                                {LONG, 0, -1, 0}}));
    EXPECT_EQ(s.history_topics(), (std::vector<int16_t>{CMD_EXIT, LONG, OTHER, LAST}));
    // Each step records the page with the wipe of "+" (n) or "-" (N).
    EXPECT_EQ(s.viewer.history.history[1].zoom_rect.top, WIPE_RIGHT_TO_LEFT);
    EXPECT_EQ(s.viewer.history.history[4].zoom_rect.top, WIPE_LEFT_TO_RIGHT);
}

TEST(Search, ATextOnOnePageOnlyWrapsOnThatPage) {
    SearchSession s;
    s.record_states();
    s.find("football");
    s.terminal.key('n').key('N');
    s.run(TOKENS);
    EXPECT_EQ(s.states, (States{{TOKENS, 0, -1, 0}, {TOKENS, 0, -1, 0}, {TOKENS, 0, -1, 0}, {TOKENS, 0, -1, 0}}));
    EXPECT_EQ(s.attributes(5, 5), row_marked({{1, 8, 'C'}}));
    EXPECT_EQ(s.terminal.beeps, 0);
    EXPECT_EQ(s.history_topics(), (std::vector<int16_t>{CMD_EXIT}));
}

TEST(Search, NWithoutASearchBeeps) {
    SearchSession s;
    s.terminal.key('n').key('N');
    s.run(LONG);
    EXPECT_EQ(s.terminal.beeps, 2);
}

struct BoxCase {
    const char* name;
    std::string offered;
    std::vector<int16_t> keys;
    bool entered;
    std::string text;
    bool all_manuals;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class SearchBoxEditing : public ::testing::TestWithParam<BoxCase> {};

TEST_P(SearchBoxEditing, GivesTheTextAndThePlace) {
    const BoxCase& c = GetParam();
    SearchSession s;
    s.viewer.display.draw_frame();
    s.services.screen.hide_cursor();
    std::string bottom = s.text(24, 24);
    for (int16_t key : c.keys) s.terminal.key(key);
    SearchRequest request{c.offered, false};
    EXPECT_EQ(s.box.read(request), c.entered);
    EXPECT_EQ(request.text, c.text);
    EXPECT_EQ(request.all_manuals, c.all_manuals);
    EXPECT_EQ(s.text(24, 24), bottom);  // the frame row comes back
    EXPECT_FALSE(s.services.screen.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Search, SearchBoxEditing,
    ::testing::Values(
        BoxCase{"Typed", "", {'a', 'b', KEY_ENTER}, true, "ab", false},
        BoxCase{"HomeThenInsert", "", {'a', 'b', KEY_HOME, 'x', KEY_ENTER}, true, "xab", false},
        BoxCase{"BackspaceBeforeTheCursor", "", {'a', 'b', 'c', KEY_LEFT, KEY_BACKSPACE, KEY_ENTER}, true, "ac", false},
        BoxCase{"DeleteAtTheCursor", "", {'a', 'b', 'c', KEY_HOME, KEY_RIGHT, KEY_DEL, KEY_ENTER}, true, "ac", false},
        BoxCase{"TheOfferedTextIsReplacedByTyping", "old", {'n', KEY_ENTER}, true, "n", false},
        BoxCase{"TheOfferedTextKeptAfterAMove", "old", {KEY_END, 'x', KEY_ENTER}, true, "oldx", false},
        BoxCase{"TabSearchesEveryManual", "old", {KEY_TAB, KEY_ENTER}, true, "old", true},
        BoxCase{"EmptyEnterBeepsAndWaits", "", {KEY_ENTER, 'q', KEY_ENTER}, true, "q", false},
        BoxCase{"EscCancels", "old", {'n', KEY_ESC}, false, "old", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Search, TheBoxSitsOnTheHalfWindowsBottomRow) {
    SearchSession s;
    s.viewer.display.set_window_mode(UPPER_HALF);
    s.viewer.display.draw_frame();
    std::string below = s.text(13, 13);
    s.terminal.key('a').key(KEY_ESC);
    SearchRequest request;
    EXPECT_FALSE(s.box.read(request));
    // The last frame shown is the box waiting for Esc.
    EXPECT_EQ(s.shown(12, 13), " This manual: a" + std::string(32, ' ') + " ▌Enter▐Find▌Tab▐Scope▌Esc▐Cancel\n" + below);
    EXPECT_EQ(s.text(12, 12).substr(0, 9), "╘══");
}

TEST(Search, TheBoxButtonsAnswerTheMouse) {
    SearchSession s;
    s.start_mouse();
    s.viewer.display.draw_frame();
    s.terminal.key('a');
    s.terminal.click(63, 24);  // Tab: every manual
    s.terminal.click(50, 24);  // Enter
    SearchRequest request;
    EXPECT_TRUE(s.box.read(request));
    EXPECT_EQ(request.text, "a");
    EXPECT_TRUE(request.all_manuals);
}

// ---- every manual ----------------------------------------------------------

// The second manual: "needle" in its topic 3, line 1.
ManualSpec second_manual() {
    ManualSpec spec = testkit::small_manual("Second Manual");
    spec.setup.colour = testkit::fixture_colours();
    spec.topics.push_back(testkit::text_topic("Haystack", {"hay", "one needle here", "hay"}));
    return spec;
}

// The rows of the results page for "needle" in the two manuals.
std::string results_page_rows() {
    std::string rows;
    for (const char* line : {" 5 lines found.", "", " Search Manual - Long - Line 2 needle",
                             " Search Manual - Long - Line 45 needle", " Search Manual - Other - the needle",
                             " Search Manual - Last - needle first", " Second Manual - Haystack - one needle here"})
        rows += (rows.empty() ? "" : "\n") + framed(line);
    return rows;
}

TEST(SearchAllManuals, ResultsListEveryManualAndLeadToTheMatch) {
    SearchSession s;
    s.add_manual(second_manual(), "SECOND.KV");
    s.record_states();
    s.find("needle", KEY_ALT_F);
    s.terminal.key(KEY_END).key(KEY_ENTER);
    s.run(MAIN_MENU_TOPIC);
    // The frame of the manual the results were shown in, before the link was followed.
    ASSERT_GE(s.states.size(), 2u);
    EXPECT_EQ(s.states[s.states.size() - 2], (PageState{SEARCH_RESULTS_PAGE, 0, 4, 1}));
    // Following the last result opened the second manual on its topic 3.
    EXPECT_EQ(s.database.header.current_manual, 1);
    EXPECT_EQ(s.states.back(), (PageState{3, 0, -1, 0}));
    EXPECT_EQ(s.attributes(4, 4), row_marked({{5, 6, 'C'}}));
    EXPECT_EQ(s.history_topics(), (std::vector<int16_t>{CMD_EXIT, MAIN_MENU_TOPIC, SEARCH_RESULTS_PAGE}));
}

TEST(SearchAllManuals, EscComesBackToTheResultsOnTheLinkFollowed) {
    SearchSession s;
    s.add_manual(second_manual(), "SECOND.KV");
    s.record_states();
    s.find("needle", KEY_ALT_F);
    // Esc from the match; then "+", which the results page refuses.
    s.terminal.key(KEY_END).key(KEY_ENTER).key(KEY_ESC).key('+');
    s.run(MAIN_MENU_TOPIC);
    EXPECT_EQ(s.states.back(), (PageState{SEARCH_RESULTS_PAGE, 0, 4, 1}));
    EXPECT_EQ(s.states[s.states.size() - 2], s.states.back());
    EXPECT_NE(s.text(1, 1).find("Search results for \"needle\""), std::string::npos);
    EXPECT_EQ(s.text(3, 9), results_page_rows());
    EXPECT_EQ(s.terminal.beeps, 1);
}

TEST(SearchAllManuals, AKeyStopsALongSearchShowingWhatWasFound) {
    ManualSpec spec = search_manual();
    for (int i = 0; i < 150; ++i) spec.topics.push_back(testkit::text_topic("Hay " + std::to_string(i), {"needle"}));
    SearchSession s(spec);
    s.find("needle", KEY_ALT_F);
    s.terminal.key('x');  // typed while the search runs
    s.run(MAIN_MENU_TOPIC);
    EXPECT_TRUE(s.viewer.search.stopped());
    // The first 64 topics (1 to 64) hold 4 lines of the fixture and 58 of the hay.
    EXPECT_EQ(s.viewer.search.results().size(), 62u);
    EXPECT_EQ(s.text(3, 3), framed(" Stopped by a key after 64 topics: 62 lines found so far."));
    EXPECT_EQ(s.terminal.beeps, 0);  // the key stopped the search and did nothing else
}

TEST(SearchAllManuals, AtMost200ResultsAndALineForTheRest) {
    ManualSpec spec = search_manual();
    for (int i = 0; i < 50; ++i)
        spec.topics.push_back(testkit::text_topic("Hay " + std::to_string(i), std::vector<std::string>(5, "needle")));
    SearchSession s(spec);
    s.find("needle", KEY_ALT_F);
    s.terminal.key(KEY_CTRL_END);
    s.run(MAIN_MENU_TOPIC);
    EXPECT_EQ(s.viewer.search.results().size(), MAX_SEARCH_RESULTS);
    EXPECT_EQ(s.viewer.search.unlisted_results(), 4 + 250 - 200);
    EXPECT_EQ(s.text(23, 23), framed(" ... and 54 more lines."));
}

}  // namespace kivo::test

namespace kivo::test {

// A manual that changed on the disk after it was found (cut short here) is
// left out of the search of every manual; the others are still listed.
TEST(SearchAllManuals, AManualDamagedSinceStartIsLeftOut) {
    SearchSession s;
    std::string path = s.add_manual(second_manual(), "SECOND.KV");
    auto bytes = testkit::read_file_bytes(path);
    bytes.resize(bytes.size() / 2);
    s.dir.write("SECOND.KV", bytes);
    s.find("needle", KEY_ALT_F);
    s.run(MAIN_MENU_TOPIC);
    EXPECT_EQ(s.viewer.search.results().size(), 4u);
    EXPECT_EQ(s.text(3, 3), framed(" 4 lines found."));
}

// Every cut of a manual file reads without fault: topics that run past the
// end are refused, and the lines of the others decode within their bytes.
TEST(ManualText, CutFilesAreReadSafely) {
    WriteResult written = write_manual(search_manual());
    ASSERT_TRUE(written.ok());
    SearchText text("needle");
    std::vector<uint8_t> columns;
    int whole = 0;
    for (size_t size = 0; size <= written.bytes.size(); ++size) {
        ManualText manual;
        if (!manual.parse(std::vector<uint8_t>(written.bytes.begin(), written.bytes.begin() + static_cast<long>(size))))
            continue;
        int found = 0;
        for (int t = 0; t < manual.topic_count(); ++t) {
            auto topic = manual.topic(t);
            if (!topic) continue;
            for_each_shown_line(topic->body, topic->line_count, manual.dictionary(), 0,
                                [&](int, std::string_view line, std::span<const uint8_t>) {
                                    text.find_all(line, columns);
                                    found += static_cast<int>(columns.size());
                                    return true;
                                });
        }
        if (size == written.bytes.size()) whole = found;
    }
    EXPECT_EQ(whole, 4);
}

}  // namespace kivo::test

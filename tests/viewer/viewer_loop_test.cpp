// Scenarios of the viewer loop and the page's key commands: keys in; pages,
// cursor, scroll position, history and screens out.
#include <gtest/gtest.h>

#include "services/transitions.h"
#include "viewer_session.h"

namespace kivo::test {

namespace {

using States = std::vector<PageState>;

std::vector<int16_t> history_topics(const ViewerSession& s) {
    std::vector<int16_t> topics;
    for (int i = 0; i < s.viewer.history.history_depth; ++i)
        topics.push_back(s.viewer.history.history[i].topic);
    return topics;
}

// Bytes of a rectangle, for readable comparisons.
std::vector<int> bytes(const Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

TEST(ViewerLoop, FollowingALinkAndGoingBackRestoresTheCursor) {
    ViewerSession s;
    s.record_states();
    s.terminal.key(KEY_RIGHT).key(KEY_ENTER).key(KEY_ESC);
    EXPECT_EQ(s.run(), CMD_EXIT);  // the end of the script ends the viewer
    EXPECT_EQ(s.states, (States{{MAIN_MENU_TOPIC, 0, 0, 2},
                                {MAIN_MENU_TOPIC, 0, 1, 17},
                                {GRID_PAGE, 0, 0, 0},
                                {MAIN_MENU_TOPIC, 0, 1, 17}}));
    // The entry that going back removed: the main menu, its link and the box
    // around the painted link, one row above and below it (the link is on row 5).
    const HistoryEntry& left = s.viewer.history.removed();
    EXPECT_EQ(left.topic, MAIN_MENU_TOPIC);
    EXPECT_EQ(bytes(left.zoom_rect), (std::vector<int>{17, 4, 27, 6}));
    EXPECT_EQ(s.attributes(5, 5),
              "TTLLLLLLLLLLLTTTTCCCCCCCCCCCTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT");
}

TEST(ViewerLoop, GoingBackRestoresTheScrollPositionOfALongPage) {
    ViewerSession s;
    s.record_states();
    // Long page; PgDn (top 21, cursor on the link of line 40); follow it; back.
    s.terminal.key(KEY_ENTER).key(KEY_PGDN).key(KEY_ENTER).key(KEY_ESC);
    s.run();
    EXPECT_EQ(s.states, (States{{MAIN_MENU_TOPIC, 0, 0, 2},
                                {LONG_PAGE, 0, 0, 0},
                                {LONG_PAGE, 21, 1, 0},
                                {GRID_PAGE, 0, 0, 0},
                                {LONG_PAGE, 21, 1, 0}}));
    // Line 40 is on row 3 + 40 - 21 = 22.
    EXPECT_EQ(bytes(s.viewer.history.removed().zoom_rect), (std::vector<int>{0, 21, 8, 23}));
    EXPECT_EQ(s.text(3, 3).substr(0, 10), "│Line 21");
    EXPECT_EQ(s.attributes(22, 22).substr(0, 10), "CCCCCCCCCT");
}

TEST(ViewerLoop, RememberedTopLineIsClampedToTheNewWindow) {
    // 40 lines left at top line 30 in the upper half (9 lines), shown again
    // after F5 has made the window full (21 lines): top line 19, the window full.
    ManualSpec spec = scenario_manual();
    spec.topics[LONG_PAGE].lines = testkit::numbered_lines(40);
    spec.topics[LONG_PAGE].links = {{35, 0, 7, GRID_PAGE}};
    ViewerSession s(spec);
    s.viewer.display.set_window_mode(UPPER_HALF);
    s.record_states();
    s.terminal.key(KEY_ENTER)
        .key(KEY_CTRL_END)
        .key(KEY_UP)
        .key(KEY_ENTER)
        .key(KEY_F5)
        .key(KEY_F5)
        .key(KEY_ESC);
    s.run();
    EXPECT_EQ(s.states, (States{{MAIN_MENU_TOPIC, 0, 0, 2},
                                {LONG_PAGE, 0, -1, 0},
                                {LONG_PAGE, 31, 0, 0},
                                {LONG_PAGE, 30, 0, 0},
                                {GRID_PAGE, 0, 0, 0},
                                {GRID_PAGE, 0, 0, 0},
                                {GRID_PAGE, 0, 0, 0},
                                {LONG_PAGE, 19, 0, 0}}));
    EXPECT_EQ(s.viewer.display.geometry.window_mode, FULL_SCREEN);
}

TEST(ViewerLoop, NextAndPreviousPageAtBothEnds) {
    ViewerSession s;
    s.record_states();
    // 2 -> 3 -> 4 -> 5 -> 6 (the last topic), "+" again shows 6 again; "-" to 5.
    s.terminal.keys("++++").key(KEY_F3).keys("-");
    s.run();
    std::vector<int16_t> shown;
    for (const PageState& p : s.states) shown.push_back(p.topic);
    EXPECT_EQ(shown, (std::vector<int16_t>{2, 3, 4, 5, 6, 6, 5}));
    // Nothing was recorded for the "+" on the last topic; "-" recorded a
    // left-to-right wipe, "+" a right-to-left one.
    EXPECT_EQ(history_topics(s), (std::vector<int16_t>{CMD_EXIT, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bytes(s.viewer.history.history[4].zoom_rect).at(1), WIPE_RIGHT_TO_LEFT);
    EXPECT_EQ(s.viewer.history.history[5].zoom_rect.left, NO_RECT);
    EXPECT_EQ(s.viewer.history.history[5].zoom_rect.top, WIPE_LEFT_TO_RIGHT);

    // "-" from topics 2 and 1 goes to topic 1 without an entry.
    ViewerSession t;
    t.record_states();
    t.terminal.keys("--");
    t.run();
    EXPECT_EQ(t.states.back().topic, INDEX_TOPIC);
    EXPECT_EQ(t.states.size(), 3u);
    EXPECT_EQ(history_topics(t), (std::vector<int16_t>{CMD_EXIT}));
}

TEST(ViewerLoop, PagingKeysOnALongPage) {
    // Long page: 60 lines, 21 in view, links on lines 1, 40 and 59.
    struct Step {
        int16_t key;
        uint16_t top;
        int link;
    };
    const Step steps[] = {
        {KEY_PGDN, 21, 1}, {KEY_PGDN, 39, 2},     {KEY_PGDN, 39, 2},     {KEY_PGUP, 18, -1}, {KEY_PGUP, 0, 0},
        {KEY_PGUP, 0, 0},  {KEY_CTRL_END, 39, 2}, {KEY_CTRL_HOME, 0, 0}, {'3', 21, 1},       {'9', 0, 0},
    };
    ViewerSession s;
    s.record_states();
    s.terminal.key(KEY_ENTER);
    for (const Step& step : steps) s.terminal.key(step.key);
    s.run();
    ASSERT_EQ(s.states.size(), std::size(steps) + 2);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.states[i + 2].top_line, steps[i].top);
        EXPECT_EQ(s.states[i + 2].link, steps[i].link);
    }
    EXPECT_EQ(s.text(3, 3).substr(0, 9), "│Line 0");
}

TEST(ViewerLoop, PagerLettersActLikeTheKeysTheyStandFor) {
    // j k f b g G, as in pagers, on the long page: the same states as the
    // keys they stand for.
    const std::string letters = "fjjkbGgkjf";
    const int16_t keys[] = {KEY_PGDN,      KEY_DOWN, KEY_DOWN, KEY_UP,   KEY_PGUP,
                            KEY_CTRL_END, KEY_CTRL_HOME, KEY_UP, KEY_DOWN, KEY_PGDN};
    ViewerSession by_letter, by_key;
    by_letter.record_states();
    by_key.record_states();
    by_letter.terminal.key(KEY_ENTER).keys(letters);
    by_key.terminal.key(KEY_ENTER);
    for (int16_t key : keys) by_key.terminal.key(key);
    by_letter.run();
    by_key.run();
    ASSERT_EQ(by_letter.states.size(), letters.size() + 2);
    ASSERT_EQ(by_key.states.size(), by_letter.states.size());
    for (size_t i = 0; i < by_key.states.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(by_letter.states[i].top_line, by_key.states[i].top_line);
        EXPECT_EQ(by_letter.states[i].link, by_key.states[i].link);
    }
    EXPECT_NE(by_letter.states[2].top_line, 0);  // the first f paged down
}

TEST(ViewerLoop, HalfWindowAndEndKeysOfPagers) {
    // d and Ctrl-D, u and Ctrl-U move half a window (21 lines: 10), held
    // within the page's 40 lines; < and > go to either end.
    ManualSpec spec = scenario_manual();
    spec.topics[LONG_PAGE].lines = testkit::numbered_lines(40);
    spec.topics[LONG_PAGE].links.clear();
    ViewerSession s(spec);
    s.record_states();
    s.terminal.key(KEY_ENTER).keys("dd").key(0x04).key(0x15).keys("uu").key(0x04).keys("><");
    s.run();
    std::vector<int> tops;
    for (size_t i = 1; i < s.states.size(); ++i) tops.push_back(s.states[i].top_line);
    EXPECT_EQ(tops, (std::vector<int>{0, 10, 19, 19, 9, 0, 0, 10, 19, 0}));
}

TEST(ViewerLoop, ArrowKeysScrollAPageWithoutLinks) {
    ManualSpec spec = scenario_manual();
    spec.topics[LONG_PAGE].links.clear();
    ViewerSession s(spec);
    s.record_states();
    s.terminal.key(KEY_ENTER).key(KEY_DOWN).key(KEY_RIGHT).key(KEY_SPACE).key(KEY_UP).key(KEY_LEFT).key(
        KEY_LEFT);
    s.terminal.key(KEY_HOME).key(KEY_END).key(KEY_ENTER);
    s.run();
    std::vector<int> tops;
    for (size_t i = 1; i < s.states.size(); ++i) {
        tops.push_back(s.states[i].top_line);
        EXPECT_EQ(s.states[i].link, -1);
    }
    EXPECT_EQ(tops, (std::vector<int>{0, 1, 2, 3, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(s.database.topic.topic, LONG_PAGE);
}

TEST(ViewerLoop, UpAndDownChooseLinksByColumn) {
    // Grid: line 0 A(0) B(10) C(20); line 1 D(0) E(20); line 2 F(5) G(13); line 3 H(10).
    enum { A, B, C, D, E, F, G, H };
    struct Case {
        const char* name;
        int16_t topic;
        std::vector<int16_t> keys;
        std::vector<int> links;  // the current link after each key
    };
    const Case cases[] = {
        // Ties: Down takes the left one (D, not E), Up the right one (E, not D).
        {"nearest column",
         GRID_PAGE,
         {KEY_RIGHT, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_UP, KEY_UP},
         {B, D, G, H, G, E}},
        {"desired column stays",
         GRID_PAGE,
         {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_UP, KEY_UP, KEY_UP},
         {D, F, H, F, D, A}},
        // Up from H (column 10): lines 2 and 1 have nothing in column 10, B has.
        {"column navigation skips lines", GRID_NAV, {KEY_END, KEY_UP}, {H, B}},
        {"without it the line above", GRID_PAGE, {KEY_END, KEY_UP}, {H, G}},
        // With column navigation the desired column follows every move.
        {"column follows", GRID_NAV, {KEY_DOWN, KEY_DOWN, KEY_UP}, {D, F, D}},
        // The first line: Up moves left link by link and stays on the first.
        {"first line", GRID_PAGE, {KEY_RIGHT, KEY_RIGHT, KEY_UP, KEY_UP, KEY_UP}, {B, C, B, A, A}},
        {"last line", GRID_PAGE, {KEY_END, KEY_DOWN, KEY_RIGHT}, {H, H, H}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerSession s;
        s.record_states();
        for (int16_t k : c.keys) s.terminal.key(k);
        s.run(c.topic);
        std::vector<int> links;
        for (size_t i = 1; i < s.states.size(); ++i) links.push_back(s.states[i].link);
        EXPECT_EQ(links, c.links);
    }
}

TEST(ViewerLoop, DownScrollsUntilTheNextLinkComesIntoView) {
    ViewerSession s;
    s.record_states();
    // Long page: Down from the link on line 1 scrolls a line per key; the link
    // of line 40 takes the cursor once it is in view (top line 20).
    s.terminal.key(KEY_ENTER);
    for (int i = 0; i < 21; ++i) s.terminal.key(KEY_DOWN);
    s.run();
    ASSERT_EQ(s.states.size(), 23u);
    EXPECT_EQ(s.states[2], (PageState{LONG_PAGE, 1, 0, 0}));
    EXPECT_EQ(s.states[3], (PageState{LONG_PAGE, 2, -1, 0}));  // line 1 has left the window
    EXPECT_EQ(s.states[20], (PageState{LONG_PAGE, 19, -1, 0}));
    EXPECT_EQ(s.states[21], (PageState{LONG_PAGE, 20, 1, 0}));
    EXPECT_EQ(s.states[22], (PageState{LONG_PAGE, 21, 1, 0}));
}

TEST(ViewerLoop, F5CyclesTheWindowKeepingOrResettingTheTopLine) {
    ViewerSession s;
    s.record_states();
    s.terminal.key(KEY_ENTER).key(KEY_PGDN).key(KEY_F5).key(KEY_F5).key(KEY_F5);
    s.run();
    ASSERT_EQ(s.states.size(), 6u);
    EXPECT_EQ(s.states[3], (PageState{LONG_PAGE, 21, -1, 0}));  // upper half: lines 21-29
    EXPECT_EQ(s.states[4], (PageState{LONG_PAGE, 21, -1, 0}));  // lower half: lines 21-28
    EXPECT_EQ(s.states[5], (PageState{LONG_PAGE, 0, 0, 0}));    // full screen again
    EXPECT_EQ(s.viewer.display.geometry.window_mode, FULL_SCREEN);
}

TEST(ViewerLoop, AResizedTerminalGetsTheWindowLaidOutAgain) {
    // The long page at its end, then the terminal changes height: the window
    // follows and stays full, the bottom frame on the new last row.
    struct Case {
        int rows_before, rows_after;
    };
    for (Case c : {Case{25, 30}, Case{30, 25}}) {
        ViewerSession s(scenario_manual(), c.rows_before);
        s.services.resize_handler = [&] { s.viewer.terminal_resized(); };
        s.terminal.key(KEY_ENTER).key(KEY_CTRL_END).resize(c.rows_after, 80).key('x');
        s.run();
        const WindowGeometry& g = s.viewer.display.geometry;
        int last = c.rows_after - 1;
        EXPECT_EQ(g.window_bottom_row, last) << c.rows_before << " -> " << c.rows_after;
        EXPECT_EQ(g.visible_lines, last - 3);
        EXPECT_LE(g.top_line + g.visible_lines, s.database.topic.line_count);  // window full
        EXPECT_EQ(s.services.screen.cell(last, 0).ch, 0xD4);  // bottom frame corner
        EXPECT_EQ(s.services.screen.cell(last - 1, 0).ch, 0xB3);
    }
}

TEST(ViewerLoop, HistoryDropsSlotTwoWhenFull) {
    History h;
    for (int16_t t = 0; t < 8; ++t) h.push_history(static_cast<int16_t>(100 + t), 0, 0, nullptr);
    h.push_history(200, 0, 0, nullptr);
    std::vector<int16_t> topics;
    for (int i = 0; i < h.history_depth; ++i) topics.push_back(h.history[i].topic);
    EXPECT_EQ(topics, (std::vector<int16_t>{100, 101, 103, 104, 105, 106, 107, 200}));
    for (int i = 0; i < 10; ++i) h.pop_history();
    EXPECT_EQ(h.history_depth, 0);
    EXPECT_EQ(h.removed().topic, 100);  // the bottom entry is read again
}

TEST(ViewerLoop, AFullHistoryDropsTheOldestPagesAboveTheMainMenu) {
    ViewerSession s;
    s.record_states();
    // Nine moves: 2 3 4 5 4 3 4 5 4 3.
    s.terminal.keys("+++--++--");
    for (int i = 0; i < 8; ++i) s.terminal.key(KEY_ESC);
    s.run();
    std::vector<int16_t> back;
    for (size_t i = s.states.size() - 9; i < s.states.size(); ++i) back.push_back(s.states[i].topic);
    // Going back skips the pages of the first moves after the main menu (3
    // and 4), dropped from slot 2; Esc on the main menu stays there.
    EXPECT_EQ(back, (std::vector<int16_t>{3, 4, 5, 4, 3, 4, 5, 2, 2}));
    EXPECT_EQ(history_topics(s), (std::vector<int16_t>{CMD_EXIT}));
}

TEST(ViewerLoop, GoingBackFromTheFirstPageLeavesTheViewer) {
    ViewerSession s;
    s.seed_history();  // only the exit entry, as with a start topic and /E
    s.terminal.key(KEY_ESC).key(KEY_F9);
    EXPECT_EQ(s.run(LONG_PAGE), CMD_EXIT);
    EXPECT_FALSE(s.terminal.script_done());
    EXPECT_EQ(s.viewer.history.history_depth, 0);
}

TEST(ViewerLoop, LinksToCommands) {
    struct Case {
        const char* name;
        std::vector<int16_t> keys;
        int16_t result;
        int16_t topic;  // shown last
    };
    const Case cases[] = {
        // Back page: "Go back" (-2) returns to the main menu and its link.
        {"back", {KEY_DOWN, KEY_ENTER, KEY_ENTER}, CMD_EXIT, MAIN_MENU_TOPIC},
        {"next page", {KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ENTER}, CMD_EXIT, GRID_NAV},
        {"previous page", {KEY_DOWN, KEY_ENTER, KEY_END, KEY_ENTER}, CMD_EXIT, GRID_PAGE},
        {"quit", {KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_F9}, CMD_EXIT, MAIN_MENU_TOPIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerSession s;
        s.record_states();
        for (int16_t k : c.keys) s.terminal.key(k);
        EXPECT_EQ(s.run(), c.result);
        EXPECT_EQ(s.database.topic.topic, c.topic);
        EXPECT_EQ(s.terminal.script_done(), c.keys.back() != KEY_F9);
    }
    ViewerSession s;
    s.record_states();
    s.terminal.key(KEY_DOWN).key(KEY_ENTER).key(KEY_ENTER);
    s.run();
    EXPECT_EQ(s.states.back(), (PageState{MAIN_MENU_TOPIC, 0, 2, 2}));
}

TEST(ViewerLoop, LinkOutsideTheManualIsRefusedWithABeep) {
    ViewerSession s;
    s.record_states();
    s.terminal.key(KEY_DOWN).key(KEY_RIGHT).key(KEY_ENTER);
    s.run();
    EXPECT_EQ(s.terminal.beeps, 1);
    EXPECT_EQ(s.states.back(), (PageState{MAIN_MENU_TOPIC, 0, 3, 17}));
    EXPECT_EQ(history_topics(s), (std::vector<int16_t>{CMD_EXIT}));
}

TEST(ViewerLoop, KeysThatStayOnThePage) {
    ViewerSession s;
    s.record_states();
    // Esc and Backspace on the main menu are ignored without a beep; function
    // keys whose screens are not there (none are set here) and unknown keys beep.
    s.terminal.key(KEY_ESC).key(KEY_BACKSPACE).key(KEY_F1).key(KEY_F6).key(KEY_F7);
    s.terminal.key(KEY_F8).key('5').key('x');
    s.run();
    EXPECT_EQ(s.terminal.beeps, 6);
    EXPECT_EQ(s.states.size(), 9u);
    for (const PageState& p : s.states) EXPECT_EQ(p, (PageState{MAIN_MENU_TOPIC, 0, 0, 2}));
}

TEST(ViewerLoop, EscOnTheMainMenuLeavesWhenResident) {
    ViewerSession s;
    s.viewer.resident = true;
    s.terminal.key(KEY_BACKSPACE).key(KEY_F9);
    EXPECT_EQ(s.run(), CMD_EXIT);
    EXPECT_FALSE(s.terminal.script_done());
}

TEST(ViewerLoop, ExitKeysRecordThePage) {
    const std::pair<int16_t, int16_t> cases[] = {{KEY_F9, CMD_EXIT}, {KEY_F10, CMD_EXIT_KEEP_PAGE}};
    for (auto [key, result] : cases) {
        ViewerSession s;
        s.terminal.key(KEY_ENTER).key(KEY_PGDN).key(key);
        EXPECT_EQ(s.run(), result);
        EXPECT_EQ(history_topics(s), (std::vector<int16_t>{CMD_EXIT, MAIN_MENU_TOPIC, LONG_PAGE}));
        EXPECT_EQ(s.viewer.history.newest()->saved_top_line, 21);
        EXPECT_EQ(s.viewer.history.newest()->link_offset, 1);
        // Every link is left in the link colour.
        EXPECT_EQ(s.attributes(22, 22).substr(0, 10), "LLLLLLLLLT");
    }
}

TEST(ViewerLoop, F2RecordsThePageAndShowsTheMainMenu) {
    ViewerSession s;
    s.record_states();
    s.terminal.key(KEY_ENTER).key(KEY_F2);
    s.run();
    ASSERT_EQ(s.states.size(), 3u);
    EXPECT_EQ(s.states[2].topic, MAIN_MENU_TOPIC);
    EXPECT_EQ(history_topics(s), (std::vector<int16_t>{CMD_EXIT, MAIN_MENU_TOPIC, LONG_PAGE}));
}

TEST(ViewerLoop, TopicThatCannotBeLoadedEndsTheViewer) {
    ViewerSession s;
    // Damage the long page's record after the manual was opened.
    uint32_t offset = s.database.header.topic_offset(LONG_PAGE);
    std::vector<uint8_t> file = testkit::read_file_bytes(s.dir.path() + "FIXTURE.KV");
    file[offset] = 0x42;
    s.dir.write("FIXTURE.KV", file);
    s.terminal.key(KEY_ENTER).key('k');  // the loader waits for a key after its message
    EXPECT_EQ(s.run(), VIEWER_FAILED);
    // The screen is the viewer's: the message was written on it, not past it.
    EXPECT_NE(s.shown(0, 24).find("Data file format or other file error."), std::string::npos);
    EXPECT_EQ(s.console, "");
}

TEST(ViewerLoop, DisabledPagingZoomOnlyClearsTheTextArea) {
    for (bool zoom : {true, false}) {
        SCOPED_TRACE(zoom);
        ViewerSession s;
        if (!zoom) s.services.colours.option_flags |= OPTION_NO_PAGING_ZOOM;
        s.terminal.key(KEY_ENTER).key(KEY_F9, 0, 1000);
        s.run();
        // Each animation frame is shown; a plain clear shows nothing between the pages.
        if (zoom)
            EXPECT_GT(s.terminal.presents, 10);
        else
            EXPECT_LE(s.terminal.presents, 3);
    }
}

TEST(ViewerLoop, ForwardZoomOnATallScreenLeavesNoOldText) {
    // A link box whose top-left corner travels 24 columns and 23 rows to the
    // text area's corner: one step moves it two rows.
    ManualSpec spec = scenario_manual();
    spec.topics[LONG_PAGE].lines.assign(46, std::string(78, 'X'));
    spec.topics[LONG_PAGE].links = {{24, 25, 1, MAIN_MENU_TOPIC}};
    ViewerSession s(spec, 50);
    s.viewer.display.set_window_mode(FULL_SCREEN);
    s.record_states();
    s.terminal.key(KEY_ENTER).key(KEY_ENTER);
    s.run();
    ASSERT_EQ(s.states.back().topic, MAIN_MENU_TOPIC);
    EXPECT_EQ(s.text(3, 48).find('X'), std::string::npos) << s.text(3, 48);
}

}  // namespace kivo::test

// The viewer window: frame, page lines, link colours, More marks, scrolling
// by one line and the three window sizes.
#include <gtest/gtest.h>

#include "viewer_session.h"

namespace kivo::test {

namespace {

// Loads `topic` with `top_line` and draws frame, page and marks.
void show(ViewerSession& s, int16_t topic, uint16_t top_line = 0) {
    // A failed ASSERT here returns from show only, not from the calling test, which then goes on
    // to check the screen.
    ASSERT_EQ(s.database.load_topic(topic), 1);
    // The top line is set without clamping, so TopLineBeyondTheBodyDrawsNoLines can place it past
    // the end of the body.
    s.viewer.display.geometry.top_line = top_line;
    // Frame first, page over it, then the More marks, which overwrite frame rows 2 and 24.
    s.viewer.display.draw_frame();
    s.viewer.display.draw_page();
    s.viewer.display.draw_more_indicators();
}

// The characters of n cells from (row, column), as stored (code page 437).
std::string cells(const Screen& screen, int row, int column, int n) {
    // Raw byte values are kept, so frame characters such as 0xCD compare as chars.
    std::string out;
    for (int c = column; c < column + n; ++c) out.push_back(static_cast<char>(screen.cell(row, c).ch));
    return out;
}

ManualSpec manual_with_long_page(std::vector<std::string> lines) {
    // Links are cleared so that link colouring and link checks do not depend on the replaced
    // lines.
    ManualSpec spec = scenario_manual();
    spec.topics[LONG_PAGE].lines = std::move(lines);
    spec.topics[LONG_PAGE].links.clear();
    return spec;
}

}  // namespace

TEST(PageDisplay, MainMenuFrameTitleKeyBarAndLinks) {
    ViewerSession s;
    show(s, MAIN_MENU_TOPIC);
    EXPECT_EQ(s.text(0, 7),
              "╒═ Fixture Manual ════════════════════════════════▌F1▐Help▌F10▐Exit▌Esc▐GoBack═╕\n"
              "│                                  Main Menu                                   │\n"
              "╞══════════════════════════════════════════════════════════════════════════════╡\n"
              "│Welcome to the fixture manual.                                                │\n"
              "│                                                                              │\n"
              "│  Long page      Grid page                                                    │\n"
              "│  Back page      Broken link                                                  │\n"
              "│  Quit                                                                        │");
    // In the attribute map below, "Long page" occupies columns 3 to 11 on row 5, so its L run
    // covers columns 2 to 12, eleven cells.
    EXPECT_EQ(s.text(23, 24),
              "│                                                                              │\n"
              "╘══════════════════════════════════════════════════════════════════════════════╛");
    // Title and key labels inverse; topic title in the link colour; each link
    // coloured over its text and one cell either side.
    EXPECT_EQ(s.attributes(0, 7),
              "TTIIIIIIIIIIIIIIIITTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTIIIITTTTIIIIITTTTIIIIITTTTTTTT\n"
              "TLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLT\n"
              "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTLLLLLLLLLLLTTTTLLLLLLLLLLLTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTLLLLLLLLLLLTTTTLLLLLLLLLLLLLTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTLLLLLLTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT");
}

TEST(PageDisplay, ManualTitleIsPlainTextNotLineEncoded) {
    // 01h 05h '*' would be a run of five stars, 02h 01h a dictionary word.
    ManualSpec spec = scenario_manual();
    // The length is given explicitly so that the 0x01 and 0x02 bytes stay in the title.
    spec.title = std::string("R\x01\x05*W\x02\x01", 7);
    spec.dictionary = {"word"};
    ViewerSession s(spec);
    show(s, MAIN_MENU_TOPIC);
    const Screen& screen = s.services.screen;
    std::string shown;
    // Columns 2 to 10 hold the seven title bytes with one space either side, nine cells in all.
    for (int c = 2; c < 11; ++c) shown.push_back(static_cast<char>(screen.cell(0, c).ch));
    EXPECT_EQ(shown, std::string(" R\x01\x05*W\x02\x01 ", 9));
    // Column 11 must already be the rule byte, proving the title kept exactly seven cells and was
    // not expanded.
    EXPECT_EQ(screen.cell(0, 11).ch, 0xCD);
}

TEST(PageDisplay, MoreMarksFollowTheScrollPosition) {
    // Eight rule bytes, what those frame cells show when no mark covers them.
    const std::string rule(8, '\xCD');
    struct Case {
        uint16_t top_line;
        std::string upper;  // row 2, columns 70-77
        std::string lower;  // row 24, columns 2-9
    };
    const Case cases[] = {
        {0, rule, " More \x19 "},
        {20, " More \x18 ", " More \x19 "},
        {39, " More \x18 ", rule},  // 60 lines, 21 in view: the last line shows
    };
    ViewerSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top_line);
        show(s, LONG_PAGE, c.top_line);
        EXPECT_EQ(cells(s.services.screen, 2, 70, 8), c.upper);
        EXPECT_EQ(cells(s.services.screen, 24, 2, 8), c.lower);
        EXPECT_EQ(cells(s.services.screen, 3, 1, 8),
                  ("Line " + std::to_string(c.top_line) + "   ").substr(0, 8));
    }
    // A page that fits in the window gets neither mark, leaving the rule on both rows.
    show(s, MAIN_MENU_TOPIC);  // a short page: no marks
    EXPECT_EQ(cells(s.services.screen, 2, 70, 8), rule);
    EXPECT_EQ(cells(s.services.screen, 24, 2, 8), rule);
}

TEST(PageDisplay, TopLineClampKeepsTheWindowFull) {
    struct Case {
        uint16_t lines, in, out;
    };
    // The largest top line is the line count minus the 21 visible lines: 60 gives 39 and 22 gives
    // 1, while 10 or 21 lines fit entirely and give 0.
    const Case cases[] = {
        {60, 0, 0},   {60, 39, 39},  {60, 40, 39}, {60, 59, 39},
        {60, 60, 39}, {60, 500, 39},  // above the line count
        {10, 5, 0},   {21, 3, 0},    {22, 1, 1},   {22, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, top " << c.in);
        // A fresh session per case, because the line count is part of the manual.
        ViewerSession s(manual_with_long_page(testkit::numbered_lines(c.lines)));
        ASSERT_EQ(s.database.load_topic(LONG_PAGE), 1);
        s.viewer.display.geometry.top_line = c.in;
        s.viewer.display.clamp_top_line();
        EXPECT_EQ(s.top_line(), c.out);
    }
}

TEST(PageDisplay, ScrollOneLineStopsAtBothEnds) {
    ViewerSession s;
    PageDisplay& d = s.viewer.display;
    show(s, LONG_PAGE, 38);
    d.scroll_one_line(-1);  // brings line 59 into view
    EXPECT_EQ(s.top_line(), 39);
    EXPECT_EQ(s.text(23, 23).substr(0, 10), "│Line 59");
    EXPECT_EQ(s.text(3, 3).substr(0, 10), "│Line 39");
    d.scroll_one_line(-1);
    EXPECT_EQ(s.top_line(), 39);
    // Placed past the largest top line, a step of -1 neither moves further nor clamps back to 39.
    d.geometry.top_line = 45;  // past the end (the window is not full): never further
    d.scroll_one_line(-1);
    EXPECT_EQ(s.top_line(), 45);

    show(s, LONG_PAGE, 1);
    // A step of +1 lowers the top line, here from 1 to 0, and stops there.
    d.scroll_one_line(+1);
    EXPECT_EQ(s.top_line(), 0);
    EXPECT_EQ(s.text(3, 4), "│Line 0" + std::string(72, ' ') + "│\n│Line 1" + std::string(72, ' ') + "│");
    d.scroll_one_line(+1);
    EXPECT_EQ(s.top_line(), 0);

    // The main menu fits the window, so it does not scroll at all.
    show(s, MAIN_MENU_TOPIC);  // not scrollable
    d.scroll_one_line(-1);
    EXPECT_EQ(s.top_line(), 0);
}

TEST(PageDisplay, ScrollingRecoloursLinksThatMoved) {
    ViewerSession s;
    show(s, LONG_PAGE, 0);
    // Link on line 1 ("Line 1", 6 characters) at row 4.
    EXPECT_EQ(s.attributes(4, 4).substr(0, 9), "LLLLLLLLT");
    // After the scroll the link's new row is coloured and its old row plain, so both rows are
    // repainted.
    s.viewer.display.scroll_one_line(-1);
    EXPECT_EQ(s.attributes(3, 3).substr(0, 9), "LLLLLLLLT");
    EXPECT_EQ(s.attributes(4, 4).substr(0, 9), "TTTTTTTTT");
}

TEST(PageDisplay, LinesAreCutAtTheFrameAndShortPagesLeaveRowsBlank) {
    ViewerSession s(manual_with_long_page({std::string(99, 'x'), "short"}));
    show(s, LONG_PAGE);
    // The 99-character line is cut at the 78 interior columns; rows after the second line are
    // blank up to the border.
    EXPECT_EQ(s.text(3, 6), "│" + std::string(78, 'x') + "│\n│short" + std::string(73, ' ') + "│\n│" +
                                std::string(78, ' ') + "│\n│" + std::string(78, ' ') + "│");
}

TEST(PageDisplay, TopLineBeyondTheBodyDrawsNoLines) {
    ViewerSession s(manual_with_long_page(testkit::numbered_lines(30)));
    // The top line of 200 is past the 30-line body and is left unclamped, so no line is drawn.
    show(s, LONG_PAGE, 200);
    EXPECT_EQ(s.text(3, 23).find("Line"), std::string::npos);
}

TEST(PageDisplay, LinksAndHighlightsArePaintedOnlyInView) {
    ManualSpec spec = manual_with_long_page(testkit::numbered_lines(40));
    TopicSpec& page = spec.topics[LONG_PAGE];
    page.links = {{20, 0, 6, 2}, {21, 0, 6, 2}};  // line 21 lies just below the window
    page.highlights = {{2, 0, 4, false}, {3, 2, 3, true}, {4, 0, 0, false}};
    ViewerSession s(spec);
    show(s, LONG_PAGE);
    EXPECT_EQ(s.attributes(5, 7).substr(0, 3 * 81),
              "T1111TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTT222TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT");
    EXPECT_EQ(s.attributes(23, 24),
              "LLLLLLLLTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
              "TTIIIIIIIITTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT");
}

TEST(PageDisplay, LinksOutOfLineOrderAreStillColoured) {
    ManualSpec spec = manual_with_long_page(testkit::numbered_lines(10));
    spec.topics[LONG_PAGE].links = {{5, 0, 6, 2}, {1, 0, 6, 2}, {30, 0, 6, 2}};
    ViewerSession s(spec);
    show(s, LONG_PAGE);
    EXPECT_EQ(s.attributes(4, 4).substr(0, 9), "LLLLLLLLT");
    EXPECT_EQ(s.attributes(8, 8).substr(0, 9), "LLLLLLLLT");
}

TEST(PageDisplay, WindowModesOnDifferentScreenHeights) {
    struct Case {
        int rows;
        uint16_t mode;
        uint16_t top, bottom, visible;
    };
    // In every case the visible lines are bottom - top - 3, e.g. 24 - 13 - 3 = 8 for the lower
    // half on 25 rows; the unknown mode 7 falls back to full screen.
    const Case cases[] = {
        {25, FULL_SCREEN, 0, 24, 21}, {25, UPPER_HALF, 0, 12, 9},  {25, LOWER_HALF, 13, 24, 8},
        {50, FULL_SCREEN, 0, 49, 46}, {50, UPPER_HALF, 0, 25, 22}, {50, LOWER_HALF, 25, 49, 21},
        {43, LOWER_HALF, 22, 42, 17}, {25, 7, 0, 24, 21},
        // 24 rows: the bottom frame on the last row, two halves of 12 rows.
        {24, FULL_SCREEN, 0, 23, 20}, {24, UPPER_HALF, 0, 11, 8},  {24, LOWER_HALF, 12, 23, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, mode " << c.mode);
        // The second argument is the screen's height in rows.
        ViewerSession s(scenario_manual(), c.rows);
        s.viewer.display.set_window_mode(c.mode);
        const WindowGeometry& g = s.viewer.display.geometry;
        EXPECT_EQ(g.window_mode, c.mode > 2 ? uint16_t{FULL_SCREEN} : c.mode);
        EXPECT_EQ(g.window_top_row, c.top);
        EXPECT_EQ(g.window_bottom_row, c.bottom);
        EXPECT_EQ(g.visible_lines, c.visible);
        EXPECT_EQ(g.first_text_row, c.top + 3);
        EXPECT_EQ(g.page_window_rect.top, c.top + 3);
        EXPECT_EQ(g.page_window_rect.bottom, c.bottom - 1);
        // The screen's page window and the database's visible line count are expected to follow
        // the geometry after each mode change.
        EXPECT_EQ(s.services.screen.page_window.first_text_row, c.top + 3);
        EXPECT_EQ(s.database.visible_lines, c.visible);
    }
}

TEST(PageDisplay, HalfWindowsShowTheSavedScreenAroundThem) {
    ViewerSession s;
    // What the screen showed when the viewer started.
    for (int r = 0; r < 25; ++r) s.services.screen.write_string("saved row " + std::to_string(r), r, 0, 0x02);
    s.services.screen.save_screen(s.save);
    ASSERT_EQ(s.database.load_topic(LONG_PAGE), 1);
    s.viewer.display.draw_frame();
    s.viewer.display.geometry.top_line = 30;
    s.viewer.display.cycle_window_mode();  // upper half: top line kept
    EXPECT_EQ(s.top_line(), 30);
    EXPECT_EQ(
        s.text(12, 13),
        "╘══════════════════════════════════════════════════════════════════════════════╛\nsaved row 13");
    EXPECT_EQ(s.text(24, 24), "saved row 24");
    EXPECT_EQ(s.text(3, 3).substr(0, 10), "│Line 30");
    // In the lower half the frame's top is on row 13, so the first text row is 16.
    s.viewer.display.cycle_window_mode();  // lower half
    EXPECT_EQ(s.top_line(), 30);
    EXPECT_EQ(
        s.text(12, 13),
        "saved row 12\n╒═ Fixture Manual ════════════════════════════════▌F1▐Help▌F10▐Exit▌Esc▐GoBack═╕");
    EXPECT_EQ(s.text(16, 16).substr(0, 10), "│Line 30");
    // Going back to full screen resets the top line to 0.
    s.viewer.display.cycle_window_mode();  // full screen: back to the top
    EXPECT_EQ(s.top_line(), 0);
    EXPECT_EQ(s.text(3, 3).substr(0, 9), "│Line 0");
}

}  // namespace kivo::test

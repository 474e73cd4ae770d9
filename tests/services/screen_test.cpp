// The text screen primitives on the scripted terminal.
#include <gtest/gtest.h>

#include "services/scripted_terminal.h"
#include "services/services.h"
#include "testkit/screen_text.h"

namespace kivo {
namespace {

struct ScreenFixture : ::testing::Test {
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
    Screen& screen = services.screen;
};

TEST_F(ScreenFixture, WriteStringWrapsAndClipsAtTheScreenEnd) {
    screen.write_string("abcdef", 0, 77, 0x1E);
    EXPECT_EQ(testkit::row_text(screen, 0).substr(77), "abc");
    EXPECT_EQ(testkit::row_text(screen, 1).substr(0, 3), "def");
    screen.write_string("XYZ", 24, 79, 0x07);  // runs off the last row: clipped
    EXPECT_EQ(screen.cell(24, 79).ch, 'X');
    screen.write_string("", 5, 5, 0x70);  // nothing written
    EXPECT_EQ(screen.cell(5, 5).attr, 0x07);
}

TEST_F(ScreenFixture, SaveScreenDerivesTheFillAttributeFromTheAverageBackground) {
    struct Case {
        int blue_cells;
        uint16_t fill;
    };
    for (Case c : {Case{0, 0x07}, Case{124, 0x07}, Case{125, 0x17}, Case{2000, 0x17}}) {
        screen.clear_screen(0x07);
        for (int i = 0; i < c.blue_cells; ++i) screen.write_cell('x', i / 80, i % 80, 0x1F);
        ScreenSave save;
        screen.save_screen(save);
        EXPECT_EQ(save.fill_attribute, c.fill) << c.blue_cells << " blue cells";
    }
}

TEST_F(ScreenFixture, RestoreRowsCopiesExactlyTheRowsAsked) {
    screen.clear_screen(0x07);
    ScreenSave save;
    screen.write_string("saved", 3, 0, 0x07);
    screen.save_screen(save);
    screen.clear_screen(0x70);
    screen.restore_rows(save, 3, 3);
    EXPECT_EQ(testkit::screen_text(screen, 2, 4), "\nsaved\n");
    EXPECT_EQ(screen.cell(2, 0).attr, 0x70);
    EXPECT_EQ(screen.cell(4, 0).attr, 0x70);
}

TEST_F(ScreenFixture, ScrollPageWindowMovesOnlyTheTextArea) {
    screen.page_window = PageWindow{3, 24};
    for (int r = 0; r < 25; ++r) screen.write_string(std::string(80, static_cast<char>('A' + r)), r, 0, 0x07);
    screen.scroll_page_window(-1);  // content up
    EXPECT_EQ(screen.cell(3, 1).ch, 'E');
    EXPECT_EQ(screen.cell(3, 0).ch, 'D');   // frame column untouched
    EXPECT_EQ(screen.cell(23, 1).ch, ' ');  // freed row blank
    EXPECT_EQ(screen.cell(24, 1).ch, 'Y');  // bottom frame untouched
    screen.scroll_page_window(1);  // content down
    EXPECT_EQ(screen.cell(3, 1).ch, ' ');
    EXPECT_EQ(screen.cell(4, 1).ch, 'E');
}

TEST_F(ScreenFixture, PaintAttributesKeepsCharactersAndClips) {
    screen.write_string("link", 5, 10, 0x07);
    screen.paint_attributes(5, 10, 4, 0x70);
    EXPECT_EQ(testkit::attribute_map(screen, 5, 5, {{0x07, '.'}, {0x70, 'C'}}).substr(8, 8), "..CCCC..");
    EXPECT_EQ(screen.cell(5, 10).ch, 'l');
    screen.paint_attributes(24, 70, 500, 0x1F);  // runs past the end: clipped, no crash
    EXPECT_EQ(screen.cell(24, 79).attr, 0x1F);
    screen.paint_attributes(5, 10, 0, 0x4F);  // a count of 0 paints nothing
    EXPECT_EQ(screen.cell(5, 10).attr, 0x70);
}

TEST_F(ScreenFixture, MonochromeTerminalIgnoresTheBorder) {
    ScriptedTerminal mono{25, 80, false, false};
    Services mono_services{&mono};
    mono_services.screen.init_video();
    EXPECT_EQ(mono_services.screen.video_segment, MONO_SEGMENT);
    mono_services.screen.set_border(0x40);
    EXPECT_EQ(mono_services.screen.border_attribute(), 0);
    screen.init_video();
    screen.set_border(0x4F);
    EXPECT_EQ(screen.border_attribute(), 0x40);
}

}  // namespace
}  // namespace kivo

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

TEST_F(ScreenFixture, TeletypeOutputWritesAtTheCursorInTheColoursThereAndScrollsAtTheBottom) {
    screen.clear_screen(0x1E);
    screen.write_cell('x', 24, 5, 0x4F);
    screen.set_cursor(23, 60);
    screen.write_teletype("abc\tde\r\nA\bB\a");
    EXPECT_EQ(testkit::row_text(screen, 23).substr(60, 7), "abc de ");  // TAB to column 64
    EXPECT_EQ(screen.cell(23, 60).attr, 0x1E);
    EXPECT_EQ(testkit::row_text(screen, 24).substr(0, 6), "B    x");  // BS went back over the A
    EXPECT_EQ(screen.cell(24, 5).attr, 0x4F);  // the colours stay as they were
    EXPECT_EQ(screen.cursor_row(), 24);
    EXPECT_EQ(screen.cursor_column(), 1);

    // A line feed on the last row moves the whole screen up.
    screen.write_string("top", 1, 0, 0x1E);
    screen.write_teletype("\n");
    EXPECT_EQ(testkit::row_text(screen, 0).substr(0, 3), "top");
    EXPECT_EQ(testkit::row_text(screen, 23).substr(0, 6), "B    x");
    EXPECT_EQ(testkit::row_text(screen, 24), std::string(80, ' '));
    EXPECT_EQ(screen.cursor_row(), 24);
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

namespace kivo {
namespace {

struct PointerCase {
    uint8_t pointer_char;
    int hides;
    uint8_t shown_char;
    uint8_t shown_attr;
};

TEST_F(ScreenFixture, PointerIsTheCellUnderItInvertedWithItsOwnOrAGivenCharacter) {
    Mouse& mouse = services.mouse;
    mouse.reset_mouse();
    mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    mouse.show_mouse();
    screen.write_cell('x', 6, 5, 0x1E);
    mouse.mouse_event_handler(5, 6, 0);  // a report: the mouse is in use
    const PointerCase cases[] = {
        {0, 0, 'x', 0x1E ^ 0x77},  // 0x69: colours swapped, intensity kept
        {0x18, 0, 0x18, 0x69},
        {0x18, 1, 'x', 0x1E},  // hidden: the plain cell
    };
    for (const PointerCase& c : cases) {
        mouse.set_pointer_char(c.pointer_char);
        for (int i = 0; i < c.hides; ++i) mouse.hide_mouse();
        services.refresh();
        Cell shown = displayed_cell(terminal.last_frame, 6, 5);
        EXPECT_EQ(shown.ch, c.shown_char) << int(c.pointer_char) << " hides " << c.hides;
        EXPECT_EQ(shown.attr, c.shown_attr) << int(c.pointer_char) << " hides " << c.hides;
        for (int i = 0; i < c.hides; ++i) mouse.show_mouse();
    }
    EXPECT_EQ(screen.cell(6, 5).ch, 'x');  // the pointer is never in the grid itself
}

TEST_F(ScreenFixture, ResizeFollowsTheTerminalButKeepsATextModesRows) {
    screen.write_string("kept", 10, 0, 0x07);
    terminal.resize(50, 100);
    services.pump(0);
    EXPECT_EQ(screen.screen_rows(), 50);
    EXPECT_EQ(testkit::screen_text(screen, 10, 10), "kept");
    screen.write_string("bottom", 49, 0, 0x07);
    terminal.resize(20, 70);  // too small: the terminal shows a notice, the page keeps 24 rows
    services.pump(0);
    EXPECT_EQ(screen.screen_rows(), 24);
    EXPECT_EQ(testkit::screen_text(screen, 10, 10), "kept");
    screen.write_string("last", 23, 76, 0x07);
    EXPECT_EQ(screen.cell(23, 79).ch, 't');
}

TEST_F(ScreenFixture, RowsALowerTerminalCutOffComeBackWhenItGrows) {
    // A box still open over the page draws nothing below itself: the bottom
    // frame row must survive the terminal going below 25 rows and back.
    screen.write_string("frame", 24, 0, 0x07);
    terminal.resize(20, 70);
    services.pump(0);
    ASSERT_EQ(screen.screen_rows(), 24);
    terminal.resize(25, 80);
    services.pump(0);
    EXPECT_EQ(testkit::screen_text(screen, 24, 24), "frame");
    terminal.resize(27, 80);  // rows never held come blank
    services.pump(0);
    EXPECT_EQ(testkit::screen_text(screen, 24, 26), "frame\n\n");

    // A page window over part of a saved screen of 25 rows: the rows below it
    // are the saved ones, and blank where the save ends, whatever was there.
    ScreenSave saved;
    screen.resize(25);
    screen.save_screen(saved);
    screen.resize(27);
    screen.write_string("stale", 25, 0, 0x1F);
    screen.restore_rows(saved, 20, 26);
    EXPECT_EQ(testkit::screen_text(screen, 24, 26), "frame\n\n");
    EXPECT_EQ(screen.cell(25, 0), Cell{});
}

TEST_F(ScreenFixture, RestoreScreenBringsBackCellsCursorAndBorder) {
    screen.init_video();
    ScreenSave at_start;
    screen.save_screen(at_start);  // a terminal cannot be read back: blank default cells
    EXPECT_EQ(at_start.byte_count, 25 * 160);
    EXPECT_EQ(at_start.cells, std::vector<Cell>(25 * 80, Cell{' ', 0x07}));
    screen.clear_screen(0x1F);
    screen.write_string("page", 3, 3, 0x1F);
    screen.set_cursor(7, 9);
    ScreenSave page;
    screen.save_screen(page);
    EXPECT_EQ(page.cursor_position, 0x0709);
    EXPECT_EQ(page.fill_attribute, 0x17);
    screen.hide_cursor();
    screen.clear_screen(0x40);
    screen.restore_screen(page);
    EXPECT_EQ(testkit::screen_text(screen, 3, 3), "   page");
    EXPECT_EQ(screen.cell(0, 0).attr, 0x1F);
    EXPECT_EQ(screen.cursor_row(), 7);
    EXPECT_EQ(screen.cursor_column(), 9);
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.border_attribute(), 0x10);
}

TEST_F(ScreenFixture, FrameStyleFollowsColourAndVideoMode) {
    ScriptedTerminal mono{25, 80, false, false};
    Services mono_services{&mono};
    struct StyleCase {
        Services* services;
        int mode;
        VideoStyle style;
    };
    const StyleCase cases[] = {
        {&services, 3, VideoStyle::Colour},
        {&services, 2, VideoStyle::Greyscale},
        {&mono_services, 3, VideoStyle::Mono},
        {&mono_services, 2, VideoStyle::Mono},
    };
    for (const StyleCase& c : cases) {
        c.services->screen.init_video();
        c.services->screen.set_video_mode(c.mode);
        EXPECT_EQ(c.services->screen.frame().style, c.style) << "mode " << c.mode;
    }
}

TEST_F(ScreenFixture, ClearPageWindowBlanksOnlyTheTextAreaInTheTextColour) {
    services.colours.text = 0x1E;
    screen.page_window = PageWindow{2, 10};
    screen.clear_screen(0x70);
    screen.clear_page_window();
    EXPECT_EQ(testkit::attribute_map(screen, 1, 10, {{0x70, '#'}, {0x1E, '.'}}),
              std::string(80, '#') + "\n" +
                  [] {
                      std::string rows;
                      for (int r = 2; r <= 9; ++r) rows += "#" + std::string(78, '.') + "#\n";
                      return rows;
                  }() +
                  std::string(80, '#'));
}

}  // namespace
}  // namespace kivo

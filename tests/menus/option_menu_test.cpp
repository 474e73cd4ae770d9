// The Option Menu and the colour screen: keys, clicks, the colour formulas,
// and "save setup" seen in the file on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "menus/menu_engine.h"
#include "menus/option_menu.h"
#include "testkit/manual_session.h"
#include "testkit/screen_text.h"
#include "viewer/viewer.h"

namespace kivo {
namespace {

using testkit::ManualSession;
using testkit::read_file_bytes;
using Bytes = std::vector<uint8_t>;

// The manual's colour set: grey on black, a blinking hyperlink.
ManualSpec option_manual(const std::string& title = "Option Manual") {
    ManualSpec spec = testkit::small_manual(title);
    spec.setup.mono = ColourSet{0x07, 0x70, 0x0F, 0x70, 0x00, 0x07, 0x0F, 0x00};
    spec.setup.colour = ColourSet{0x07, 0x70, 0x8F, 0x70, 0x00, 0x03, 0x05, 0x00};
    spec.setup.option_flags = OPTION_SNOW_CONTROL;
    spec.setup.display_flags = 4;
    spec.setup.reserved = 0x33;
    return spec;
}

struct OptionFixture : ::testing::Test {
    explicit OptionFixture(int rows = 25) : s(rows) { start(); }
    ManualSession s;
    std::string path = s.add_manual(option_manual(), "OPTION.KV");
    Viewer viewer{s.services, s.database};
    MenuEngine engine{s.services, s.database, viewer};
    OptionMenu menu{s.services, s.database, engine, viewer.display};

    void start() {
        EXPECT_TRUE(s.open(0));
        s.start_mouse();
        viewer.display.set_window_mode(FULL_SCREEN);
        viewer.display.draw_frame();
        viewer.display.draw_page();
    }
    ~OptionFixture() override { ::chmod(path.c_str(), 0644); }

    void keys(std::initializer_list<int16_t> codes) {
        for (int16_t k : codes) s.terminal.key(k);
    }
    const CurrentColours& colours() const { return s.services.colours; }
    std::string row(int r) const { return testkit::row_text(s.services.screen, r); }
    // The CP437 characters of `count` cells from (r, column).
    std::string cells(int r, int column, int count) const {
        std::string text;
        for (int c = column; c < column + count; ++c) text += static_cast<char>(s.services.screen.cell(r, c).ch);
        return text;
    }
};

TEST_F(OptionFixture, MenuDrawsItsBoxAndTogglesOnlyTheFourOptions) {
    // Down to "control video snow" and Enter, space on "composite monitor",
    // space on "select colors" (refused), Esc.
    keys({KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_SPACE, KEY_HOME, KEY_SPACE, KEY_ESC});
    menu.load_working_values();
    EXPECT_EQ(menu.option_menu(), OPTIONS_CANCEL);
    EXPECT_EQ(testkit::screen_text(s.services.screen, 3, 17),
              "│A line.                ┌────────────────────────────┐                         │\n"
              "│                       │         Option Menu        │                         │\n"
              "│                       ├────────────────────────────┤                         │\n"
              "│                       │       select colors        │                         │\n"
              "│                       │                            │                         │\n"
              "│                       │  control video snow [no]   │                         │\n"
              "│                       │   composite monitor [yes]  │                         │\n"
              "│                       │ disable paging zoom [no]   │                         │\n"
              "│                       │                            │                         │\n"
              "│                       │  use printer filter [no]   │                         │\n"
              "│                       │                            │                         │\n"
              "│                       │     don't save setup       │                         │\n"
              "│                       │ use setup for this session │                         │\n"
              "│                       │        save setup          │                         │\n"
              "│                       └────────────────────────────┘                         │");
    EXPECT_EQ(s.terminal.beeps, 1);  // space on an action item
    EXPECT_EQ(s.services.screen.cell(6, 30).attr, 0x70);
    // The manual's snow option was on and is off now; the composite one came on.
    EXPECT_EQ(menu.option_entries[ITEM_SNOW].value, 0);
    EXPECT_EQ(menu.option_entries[ITEM_COMPOSITE].value, 1);
    EXPECT_EQ(colours().option_flags, OPTION_SNOW_CONTROL);  // nothing applied yet
}

TEST_F(OptionFixture, MenuKeysMoveAndWrap) {
    struct Case {
        std::vector<int16_t> keys;
        int result;
    };
    const std::vector<Case> cases = {
        {{KEY_ENTER}, OPTIONS_SELECT_COLOURS},
        {{KEY_UP, KEY_ENTER}, OPTIONS_SAVE},          // before 1 comes 8
        {{KEY_END, KEY_DOWN, KEY_ENTER}, OPTIONS_SELECT_COLOURS},
        {{'1', '8', KEY_ENTER}, OPTIONS_THIS_SESSION},  // End, Up
        {{'2', '2', '2', '2', '2', KEY_ENTER}, OPTIONS_CANCEL},  // "don't save setup"
        {{KEY_END, '7', KEY_ENTER}, OPTIONS_SELECT_COLOURS},
        {{KEY_F9}, OPTIONS_CANCEL},
        {{KEY_F10}, OPTIONS_CANCEL},
        {{'x', KEY_ENTER}, OPTIONS_SELECT_COLOURS},  // a key that means nothing beeps
    };
    for (const auto& c : cases) {
        for (int16_t k : c.keys) s.terminal.key(k);
        EXPECT_EQ(menu.option_menu(), c.result) << c.keys.size();
        EXPECT_TRUE(s.terminal.script_done());
    }
    EXPECT_EQ(s.terminal.beeps, 1);
}

TEST_F(OptionFixture, ClicksChooseItemsAndAClickOutsideCancels) {
    s.terminal.click(30, 15);  // "use setup for this session"
    EXPECT_EQ(menu.option_menu(), OPTIONS_THIS_SESSION);
    s.terminal.click(30, 8).click(30, 8).click(30, 14);  // snow twice, then "don't save"
    EXPECT_EQ(menu.option_menu(), OPTIONS_CANCEL);
    EXPECT_EQ(cells(8, 46, 6), "[no]  ");
    s.terminal.click(30, 11).click(5, 5);  // inside on no item: beep; outside: cancel
    EXPECT_EQ(menu.option_menu(), OPTIONS_CANCEL);
    EXPECT_EQ(s.terminal.beeps, 1);
    s.terminal.click(30, 6, 2);  // the right button
    EXPECT_EQ(menu.option_menu(), OPTIONS_CANCEL);
}

TEST_F(OptionFixture, WorkedExamplesOfTheColourFormulas) {
    // Background 1 and text 14, used for this session.
    keys({KEY_ENTER, KEY_RIGHT, KEY_DOWN, KEY_DOWN});
    for (int i = 0; i < 7; ++i) s.terminal.key(KEY_RIGHT);  // text 7 -> 14
    keys({KEY_ENTER, KEY_UP, KEY_UP, KEY_ENTER});           // "use setup for this session"
    EXPECT_EQ(menu.run_option_menu(), 0);
    EXPECT_TRUE(s.terminal.script_done());
    EXPECT_EQ(colours().text, 0x1E);
    EXPECT_EQ(colours().inverse, 0x61);
    EXPECT_EQ(colours().hyperlink, 0x9F);  // background 1, still blinking
    EXPECT_EQ(colours().hilite1, 0x13);

    // The black and white preset keeps only the hyperlink's blink.
    keys({KEY_ENTER, KEY_F1, KEY_ENTER, KEY_END, KEY_UP, KEY_ENTER});
    EXPECT_EQ(menu.run_option_menu(), 0);
    const CurrentColours& c = colours();
    EXPECT_EQ((std::vector<int>{c.text, c.inverse, c.hyperlink, c.cursor, c.border, c.hilite1, c.hilite2}),
              (std::vector<int>{0x07, 0x70, 0x8F, 0x70, 0x00, 0x07, 0x0F}));
    EXPECT_EQ(c.option_flags, OPTION_SNOW_CONTROL);
    EXPECT_EQ(c.display_flags, 4);  // never touched
    EXPECT_EQ(c.reserved, 0x33);
    // The menu ends with the frame drawn anew over an empty page area.
    EXPECT_EQ(row(10), std::string("│") + std::string(78, ' ') + "│");
}

TEST_F(OptionFixture, CancellingDropsEveryChangeSinceF7) {
    // Option toggled, colours changed, then Esc on the colour screen; then the
    // same with "don't save setup"; then Esc in the menu.
    CurrentColours before = colours();
    const std::vector<std::vector<int16_t>> scripts = {
        {KEY_DOWN, KEY_SPACE, KEY_UP, KEY_ENTER, KEY_RIGHT, KEY_ESC},
        {KEY_DOWN, KEY_SPACE, KEY_UP, KEY_ENTER, KEY_RIGHT, KEY_ENTER, KEY_END, KEY_UP, KEY_UP, KEY_ENTER},
        {KEY_DOWN, KEY_SPACE, KEY_ESC},
        {KEY_ENTER, KEY_F10},
    };
    for (const auto& script : scripts) {
        for (int16_t k : script) s.terminal.key(k);
        menu.run_option_menu();
        EXPECT_TRUE(s.terminal.script_done());
        EXPECT_EQ(std::memcmp(&colours(), &before, sizeof before), 0) << script.size();
    }
}

TEST_F(OptionFixture, ColourScreenRowsMarksAndBlink) {
    menu.load_working_values();
    // Row 1 (background, 0..7): Left from 0 wraps to 7, and the marks of the
    // bright colours are hidden and cannot be clicked.
    s.terminal.key(KEY_LEFT).click(41, 6).key(KEY_F2);
    s.terminal.key(KEY_END).key(KEY_F2);  // cursor foreground: blink on
    s.terminal.key(KEY_UP).key(KEY_UP).key(KEY_UP).key(KEY_UP);  // hyperlink
    s.terminal.click(21, 6);                                      // colour 3
    s.terminal.key(KEY_ENTER);
    EXPECT_EQ(menu.colour_screen(), 1);
    EXPECT_EQ(s.terminal.beeps, 2);  // the click on a hidden mark, F2 on the background
    EXPECT_EQ(menu.colour_entries[ROW_BACKGROUND].value, 7);
    EXPECT_EQ(menu.colour_entries[ROW_CURSOR_FOREGROUND].blink, 0x80);
    EXPECT_EQ(menu.colour_entries[ROW_HYPERLINK].value, 3);
    // The swatches: colour k on black at row 5, column (k + 2) x 4.
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(s.services.screen.cell(5, (k + 2) * 4 + 1).ch, 0xDB);
        EXPECT_EQ(s.services.screen.cell(5, (k + 2) * 4 + 1).attr, k);
    }
    EXPECT_EQ(testkit::screen_text(s.services.screen, 8, 9),
              "│  │   Use [←] and [→] to select a color for:     hyperlink                 │  │\n"
              "│  │   Use [↓] and [↑] to select a part of the example screen, below.       │  │");
    // A click on an attribute row makes it current; Right then changes it.
    s.terminal.click(20, 16).key(KEY_RIGHT).key(KEY_ESC);
    EXPECT_EQ(menu.colour_screen(), 0);
    EXPECT_EQ(menu.colour_entries[ROW_HILITE1].value, 4);
}

struct ShortScreenOptionFixture : OptionFixture {
    ShortScreenOptionFixture() : OptionFixture(24) {}
};

TEST_F(ShortScreenOptionFixture, ColourScreenStandsOneRowHigherOnTwentyFourRows) {
    menu.load_working_values();
    // Everything one row up: the hilite 1 row on row 15, the marks on row 5,
    // the example window from row 9, the Enter button on row 22.
    s.terminal.click(20, 15).click(33, 5).click(10, 22);
    EXPECT_EQ(menu.colour_screen(), 1);
    EXPECT_TRUE(s.terminal.script_done());
    EXPECT_EQ(menu.colour_entries[ROW_HILITE1].value, 6);
    EXPECT_EQ(cells(2, 3, 2), "\xDA\xC4");   // top border
    EXPECT_EQ(cells(23, 3, 2), "\xC0\xC4");  // bottom border on the last row
    EXPECT_EQ(s.services.screen.cell(4, 9).ch, 0xDB);  // a swatch
    EXPECT_NE(row(10).find("Manual ID"), std::string::npos) << row(10);
    EXPECT_NE(row(22).find("[Enter=continue]"), std::string::npos) << row(22);
}

TEST_F(OptionFixture, ExampleWindowShowsTheWorkingColours) {
    menu.load_working_values();
    menu.colour_entries[ROW_BACKGROUND].value = 1;
    menu.colour_entries[ROW_TEXT].value = 14;
    menu.colour_entries[ROW_BORDER].value = 2;
    menu.colour_entries[ROW_CURSOR_BACKGROUND].value = 4;
    menu.colour_entries[ROW_CURSOR_FOREGROUND].value = 15;
    menu.colour_entries[ROW_HILITE2].blink = 0x80;
    menu.draw_colour_example(ROW_HYPERLINK - 1);
    struct Case {
        int row, column;
        uint8_t attribute;
    };
    const std::vector<Case> cases = {
        {10, 37, 0x20}, {22, 74, 0x20}, {15, 37, 0x20}, {15, 74, 0x20},  // border
        {16, 38, 0x1E}, {21, 73, 0x1E},                                  // text
        {11, 40, 0x61}, {11, 66, 0x61}, {21, 47, 0x61},                  // inverse
        {12, 54, 0x1F},                                                  // title: hyperlink without blink
        {15, 58, 0x9F}, {18, 62, 0x9F}, {20, 52, 0x9F},                  // hyperlink
        {14, 47, 0x13}, {14, 57, 0x95},                                  // hilites
        {19, 53, 0x4F}, {19, 60, 0x4F},                                  // cursor
        {23, 54, 0x0F}, {23, 70, 0x0F},                                  // blink button, row 4 may blink
    };
    for (const auto& c : cases) EXPECT_EQ(s.services.screen.cell(c.row, c.column).attr, c.attribute) << c.row << "," << c.column;
    menu.draw_colour_example(ROW_BACKGROUND - 1);
    EXPECT_EQ(s.services.screen.cell(23, 60).attr, 0);
}

// The setup block of the file, bytes S to S + 19.
Bytes block_of(const Bytes& file, uint32_t S) { return Bytes(file.begin() + S, file.begin() + S + 20); }

TEST_F(OptionFixture, SaveSetupWritesTheBlockAndOnlyTheBlock) {
    Bytes before = read_file_bytes(path);
    uint32_t S = s.database.header.setup_block_offset;
    // F1 preset, printer filter on, save.
    keys({KEY_ENTER, KEY_F1, KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_SPACE, KEY_END, KEY_ENTER});
    menu.run_option_menu();
    EXPECT_EQ(s.terminal.beeps, 0);
    Bytes after = read_file_bytes(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        if (i < S || i >= S + 20) {
            ASSERT_EQ(after[i], before[i]) << i;
        }
    Bytes expected = block_of(before, S);
    const Bytes colour_set = {0x07, 0x70, 0x8F, 0x70, 0x00, 0x07, 0x0F, 0x00};
    std::copy(colour_set.begin(), colour_set.end(), expected.begin() + 8);  // the mono set is kept
    expected[16] = OPTION_SNOW_CONTROL;
    expected[17] = 1;
    EXPECT_EQ(block_of(after, S), expected);
}

TEST_F(OptionFixture, SaveRefusedBeepsAndLeavesTheFiles) {
    const std::vector<int16_t> save = {KEY_ENTER, KEY_F1, KEY_ENTER, KEY_END, KEY_ENTER};
    Bytes before = read_file_bytes(path);
    ::chmod(path.c_str(), 0444);
    for (int16_t k : save) s.terminal.key(k);
    menu.run_option_menu();
    EXPECT_EQ(s.terminal.beeps, 1);
    EXPECT_EQ(read_file_bytes(path), before);
    EXPECT_EQ(colours().text, 0x07);  // still in use for the session
    ::chmod(path.c_str(), 0644);

    // Another manual put in its place behind the viewer's back.
    std::string other = s.add_manual(option_manual("Another Manual"), "OTHER.KV");
    Bytes other_bytes = read_file_bytes(other);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    for (int16_t k : save) s.terminal.key(k);
    menu.run_option_menu();
    EXPECT_EQ(s.terminal.beeps, 2);
    EXPECT_EQ(read_file_bytes(path), other_bytes);
}

}  // namespace
}  // namespace kivo

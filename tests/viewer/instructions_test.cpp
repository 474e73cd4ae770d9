// The instruction pages, the function menu's keys and clicks, and the about
// box with the manual's header text.
#include <gtest/gtest.h>

#include "menus/menu_engine.h"
#include "testkit/manual_session.h"
#include "testkit/screen_text.h"
#include "viewer/instructions.h"
#include "viewer/viewer.h"

namespace kivo {
namespace {

using testkit::ManualSession;

constexpr int16_t SHIFT_F4 = -87;

// Fixture with one small manual opened through a ManualSession, and a viewer, menu engine and
// Instructions object all sharing its services and database; the constructor leaves a full-screen
// frame and page drawn, so each test starts from what the viewer loop would show.
struct InstructionsFixture : ::testing::Test {
    // Members are initialised in declaration order, so the session must come first: the viewer,
    // engine and instructions below take its services and database by reference.
    ManualSession s;
    Viewer viewer{s.services, s.database};
    MenuEngine engine{s.services, s.database, viewer};
    Instructions instructions{s.services, s.database, engine, viewer};

    // The default spec is a one-page manual titled "Instruction Manual" whose text is "Page text";
    // AboutBoxWithTheTitleOnly and the F10 case look for those exact words.
    explicit InstructionsFixture(ManualSpec spec = testkit::small_manual("Instruction Manual", {"Page text"})) {
        s.add_manual(spec, "INSTR.KV");
        EXPECT_TRUE(s.open(0));
        // A fixed cursor colour lets the box tests compare cells against 0x4E;
        // HighlightIsTheCursorColoursSwapped overrides it for each of its cases.
        s.services.colours.cursor = 0x4E;
        // The mouse must be running for the scripted clicks and pointer moves to reach
        // show_instructions.
        s.start_mouse();
        // Full-screen mode is set before drawing, so the instruction box on rows 2 to 23 lies over
        // a full frame rather than over a half window.
        viewer.display.set_window_mode(FULL_SCREEN);
        viewer.display.draw_frame();
        viewer.display.draw_page();
    }
    // Rows first to last, both included, as text.
    std::string text(int first, int last) const { return testkit::screen_text(s.services.screen, first, last); }
    // What the instructions left for the viewer loop: the topics pushed.
    std::vector<int16_t> recorded() const {
        // Only the first history_depth entries count, so tests reset history_depth to 0 before a
        // call to see just what that call pushed.
        std::vector<int16_t> topics;
        for (int i = 0; i < viewer.history.history_depth; ++i) topics.push_back(viewer.history.history[i].topic);
        return topics;
    }
};

TEST_F(InstructionsFixture, PagesFillTheBoxAndShowTheirTexts) {
    // One list per instruction page, indexed by page number; each string only has to occur
    // somewhere in rows 2 to 23, and their order is not checked.
    const std::vector<std::vector<std::string>> quoted = {
        {"Displays these instructions.", "Selects the Main Menu.", "Turns to next sequential pg.",
         "[+] and [-] also turn pages.", "Prints the current topic on", "your printer (see F7, too)",
         "Toggles window size", "and position.", "Manual Menu: displays menu", "of available online manuals.",
         "Option Menu: selects", "colors and options.", "Program version and", "author credits.",
         "Exits and clears the screen.", "Exits, leaving the current", "topic page on the screen.",
         "Try a function key now...", "or press any other key for more instructions."},
        {"^Home for top of page.", "^End for bottom of page.", "Press any key...", "↑", "←", "→", "↓"},
        {"LEFT button SELECTS", "RIGHT button BACKS UP", "BOTH together bring up the FUNCTION MENU",
         "select database", "Help", "Exit", "GoBack", "(click for 1 line;", "hold button down", "to accelerate)",
         "Press any key (or click LEFT) for more instructions..."},
        {"RAM-Resident Popup Hypertext", "/X", "/P", "Alt-H will pop up the page where you left off",
         "(or the 'Main Menu' page on the first pop up).", "Alt-L will popup and attempt to lookup a topic",
         "that matches the word at your cursor position.",
         "Choose different triggers by using /K when you start this program.",
         "End of instructions.  Press any key."},
    };
    const Screen& screen = s.services.screen;
    for (int p = 0; p < INSTRUCTION_PAGES; ++p) {
        // The frame is redrawn before each page so that cells left by the previous page cannot
        // satisfy this page's checks.
        viewer.display.draw_frame();
        instructions.draw_instruction_page(p);
        std::string page = text(2, 23);
        for (const auto& q : quoted[static_cast<size_t>(p)]) EXPECT_NE(page.find(q), std::string::npos) << p << ": " << q;
        // Rows 2 to 23, columns 3 to 76, in the cursor colours without blink;
        // the frame's corners at columns 4 and 75 with a blank margin outside.
        for (int row = 2; row <= 23; ++row) {
            // Column 3 blank in the cursor colour and columns 2 and 77 in some other colour pin
            // the box's edges to columns 3 and 76 on every row.
            EXPECT_EQ(screen.cell(row, 3).ch, ' ');
            EXPECT_EQ(screen.cell(row, 3).attr, 0x4E);
            EXPECT_EQ(screen.cell(row, 76).attr, 0x4E);
            EXPECT_NE(screen.cell(row, 2).attr, 0x4E);
            EXPECT_NE(screen.cell(row, 77).attr, 0x4E);
        }
        // The corner characters are compared as the stored byte values, not as Unicode.
        EXPECT_EQ(screen.cell(2, 4).ch, 0xDA);
        EXPECT_EQ(screen.cell(22, 75).ch, 0xD9);
    }
    // Page 1's key boxes lie exactly on the function menu's items.
    instructions.draw_instruction_page(0);
    // Items 1 to 10 of FUNCTION_MENU_ITEMS are taken to be F1 to F10; item 0 is not checked here.
    for (int i = 1; i <= 10; ++i) {
        const MenuItem& item = FUNCTION_MENU_ITEMS[static_cast<size_t>(i)];
        // The label is padded to three cells to match the box's interior: "F1" becomes "F1 ",
        // while "F10" already fills all three.
        std::string label = "F" + std::to_string(i);
        label.resize(3, ' ');
        EXPECT_EQ(screen.cell(item.row1, item.col1).ch, 0xDA) << label;
        EXPECT_EQ(screen.cell(item.row1, item.col2).ch, 0xB7) << label;
        EXPECT_EQ(screen.cell(item.row2, item.col1).ch, 0xD4) << label;
        EXPECT_EQ(screen.cell(item.row2, item.col2).ch, 0xBC) << label;
        std::string middle;
        // The interior is read on the row below the top corners, between the corner columns,
        // excluding both.
        for (int c = item.col1 + 1; c < item.col2; ++c) middle += static_cast<char>(screen.cell(item.row1 + 1, c).ch);
        EXPECT_EQ(middle, label);
        // The keys descend from KEY_F1 by one per item, e.g. item 10 carries KEY_F1 - 9.
        EXPECT_EQ(item.left_key, KEY_F1 - (i - 1));
    }
}

TEST_F(InstructionsFixture, FunctionMenuKeysLeaveTheirChoiceForTheLoop) {
    struct Case {
        int16_t key;
        std::vector<int16_t> recorded;
    };
    const std::vector<Case> cases = {
        {KEY_ESC, {}},
        {KEY_BACKSPACE, {}},
        {KEY_F2, {MAIN_MENU_TOPIC}},
        {KEY_F6, {CMD_MANUAL_MENU}},
        {KEY_F7, {CMD_OPTION_MENU}},
        {KEY_F9, {CMD_EXIT}},
    };
    for (const auto& c : cases) {
        // Reset so that recorded() holds only what this one key pushed.
        viewer.history.history_depth = 0;
        s.terminal.key(c.key);
        EXPECT_EQ(instructions.show_instructions(), 0);
        EXPECT_EQ(recorded(), c.recorded) << c.key;
        // A pushed choice carries no link, a top line of 0 and no zoom rectangle, so the loop
        // opens it fresh rather than restoring a saved position.
        if (!c.recorded.empty()) {
            const HistoryEntry& e = viewer.history.history[0];
            EXPECT_EQ(e.link_offset, NO_LINK);
            EXPECT_EQ(e.saved_top_line, 0);
            EXPECT_EQ(e.zoom_rect.left, NO_RECT);
        }
        EXPECT_TRUE(s.terminal.script_done());
        // The frame is drawn anew: no trace of the box in the text area.
        EXPECT_EQ(s.services.screen.cell(10, 35).ch, ' ') << c.key;
    }
    // F10 ends with the page itself on the screen.
    viewer.history.history_depth = 0;
    // F10 is checked apart because it must end with the page, not a blank text area, on screen:
    // "Page text" on row 3.
    s.terminal.key(KEY_F10);
    EXPECT_EQ(instructions.show_instructions(), 0);
    EXPECT_EQ(recorded(), std::vector<int16_t>{CMD_EXIT_KEEP_PAGE});
    EXPECT_NE(text(3, 3).find("Page text"), std::string::npos);
}

TEST_F(InstructionsFixture, AnyOtherKeyTurnsThePagesUntilTheEnd) {
    // Four spaces: pages 1 to 4 and the end; the key after them stays unread.
    s.terminal.keys("    z");
    EXPECT_EQ(instructions.show_instructions(), 0);
    // Reading 'z' here proves show_instructions consumed exactly the four spaces and no more.
    EXPECT_EQ(s.services.keyboard.read_key(), 'z');
    // Esc or Backspace end on any page.
    for (int16_t end : {KEY_ESC, KEY_BACKSPACE}) {
        // F3 and Enter are both "any other key" and each turns a page before the ending key
        // arrives.
        s.terminal.key(KEY_F3).key(KEY_ENTER).key(end).key('z');
        EXPECT_EQ(instructions.show_instructions(), 0);
        EXPECT_EQ(s.services.keyboard.read_key(), 'z');
    }
    // A click in the box but on no key box turns the page; a click outside
    // the box, or the right button anywhere, ends them.
    s.terminal.click(10, 10).click(10, 10).click(1, 10).key('z');
    EXPECT_EQ(instructions.show_instructions(), 0);
    EXPECT_EQ(s.services.keyboard.read_key(), 'z');
    s.terminal.click(10, 10).click(40, 12, 2).key('z');
    EXPECT_EQ(instructions.show_instructions(), 0);
    EXPECT_EQ(s.services.keyboard.read_key(), 'z');
    EXPECT_TRUE(recorded().empty());
    // A click on a key box acts on its key.
    s.terminal.click(37, 16);
    EXPECT_EQ(instructions.show_instructions(), 0);
    EXPECT_EQ(recorded(), std::vector<int16_t>{CMD_EXIT});
}

TEST_F(InstructionsFixture, HighlightIsTheCursorColoursSwapped) {
    struct Case {
        uint8_t cursor, highlight;
    };
    for (const Case& c : {Case{0x4E, 0x64}, Case{0x77, 0x0F}, Case{0x9F, 0x71}}) {
        s.services.colours.cursor = c.cursor;
        // Esc closes the instructions right after the pointer move, so last_cells holds the frame
        // drawn with the highlight on.
        s.terminal.mouse(42, 7, 0).key(KEY_ESC);  // the pointer over F4's box
        instructions.show_instructions();
        // last_cells is a flat array of 80-column rows, so cell (42, 7) is at 7 * 80 + 42.
        EXPECT_EQ(s.terminal.last_cells[7 * 80 + 42].attr, c.highlight) << int(c.cursor);
        // Column 20 on row 7 is on no key box and shows the plain cursor colour with the top bit
        // cleared: 0x9F gives 0x1F, while 0x4E and 0x77 are unchanged.
        EXPECT_EQ(s.terminal.last_cells[7 * 80 + 20].attr, c.cursor & 0x7F) << int(c.cursor);
    }
}

TEST_F(InstructionsFixture, PrintWindowSizeAndAboutBoxReturnToPageOne) {
    std::string out = s.dir.path() + "printed.txt";
    s.env["KIVOPRINTER"] = "file:" + out;
    // F4 and Shift-F4 each give one print job, F5 moves the window once, F8 opens the about box
    // that 'a' closes, and Esc ends; after each, the instructions go back to page 1 instead of
    // ending.
    s.terminal.key(KEY_F4).key(SHIFT_F4).key(KEY_F5).key(KEY_F8).key('a').key(KEY_ESC);
    EXPECT_EQ(instructions.show_instructions(), 0);
    auto printed = testkit::read_file_bytes(out);
    std::string text(printed.begin(), printed.end());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2);  // two jobs of one printer page
    EXPECT_NE(text.find("Page text\n"), std::string::npos);
    // One F5 moves the window from full screen to the upper half.
    EXPECT_EQ(viewer.display.geometry.window_mode, UPPER_HALF);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(s.terminal.beeps, 0);

    // A printer setting without the "file:" form is expected to fail here, with a beep.
    s.env["KIVOPRINTER"] = "no-such-printer-command";
    s.terminal.key(KEY_F4).key(KEY_ESC);
    instructions.show_instructions();
    EXPECT_EQ(s.terminal.beeps, 1);  // a failed print beeps once and goes back to page 1
}

TEST_F(InstructionsFixture, AboutBoxWithTheTitleOnly) {
    s.terminal.key('x');
    instructions.show_about_box();
    EXPECT_EQ(s.shown(4, 15),
              "│                                                                              │\n"
              "│              ╔════════════════════════════════════════════════╗              │\n"
              "│              ║                                                ║              │\n"
              "│              ║               Instruction Manual               ║              │\n"
              "│              ║                                                ║              │\n"
              "│              ╟────────────────────────────────────────────────╢              │\n"
              "│              ║           Kivo Hypertext Viewer 4.13           ║              │\n"
              "│              ║         Written by the Kivo developers         ║              │\n"
              "│              ║            Licence: none is stated             ║              │\n"
              "│              ║     Home: the Kivo repository (README.md)      ║              │\n"
              "│              ╚════════════════════════════════════════════════╝              │\n"
              "│                                                                              │");
    // The double border spans columns 15 to 64 from row 5, yet (4, 13) and (4, 66) are in the
    // cursor colour: the box's colour reaches past the drawn border.
    EXPECT_EQ(s.terminal.last_cells[4 * 80 + 13].attr, 0x4E);
    EXPECT_EQ(s.terminal.last_cells[4 * 80 + 66].attr, 0x4E);
    EXPECT_TRUE(s.terminal.script_done());
}

// Builds a small manual with the given header text and display flags; the cases below show that
// header lines appear with flags 4 and none come back with flags 0.
ManualSpec header_manual(std::string header, uint8_t display_flags) {
    ManualSpec spec = testkit::small_manual("Header Manual");
    spec.header_text = std::move(header);
    spec.setup.colour.cursor = 0x4E;
    spec.setup.display_flags = display_flags;
    return spec;
}

struct AboutCase {
    std::string header;
    uint8_t display_flags;
    // Expected results of about_text_line for n from 1, in order, stopping at the first line it
    // does not give.
    std::vector<std::string> lines;  // about_text_line 1 to 5
};

TEST(AboutTextLine, HeaderTextLines) {
    // A 100-character line; the expected result splits it after 70 characters and puts the
    // remaining 30 on a line of their own before "next".
    const std::string hundred = std::string(70, 'a') + std::string(30, 'b');
    const std::vector<AboutCase> cases = {
        {"One\r\nTwo\nThree", 4, {"One", "Two", "Three"}},
        {"One\r\nTwo", 0, {}},  // the manual does not ask for them
        {"", 4, {}},
        {hundred + "\nnext", 4, {std::string(70, 'a'), std::string(30, 'b'), "next"}},
        {"1\n2\n3\n4\n5\n6\n7", 4, {"1", "2", "3", "4", "5"}},
        {"1\n2\n", 4, {"1", "2"}},
    };
    for (const auto& c : cases) {
        // A fresh session for each case, because the header text is part of the manual that is
        // opened.
        ManualSession s;
        s.add_manual(header_manual(c.header, c.display_flags), "H.KV");
        ASSERT_TRUE(s.open(0));
        Viewer viewer{s.services, s.database};
        MenuEngine engine{s.services, s.database, viewer};
        Instructions instructions{s.services, s.database, engine, viewer};
        std::array<char, ABOUT_LINE_CAPACITY> buffer{};
        ASSERT_EQ(instructions.about_text_line(buffer, 0), 1);
        EXPECT_STREQ(buffer.data(), "Header Manual");
        std::vector<std::string> lines;
        for (int n = 1; n <= 6; ++n)
            if (instructions.about_text_line(buffer, n)) lines.push_back(buffer.data());
        EXPECT_EQ(lines, c.lines) << c.header;
    }
}

TEST(AboutBox, HeaderTextLinesBetweenTheBorders) {
    ManualSession s;
    // The first line ends in CR LF; the 60-character second line is too wide for the 48-cell
    // interior and is cut off with "..." at the border rather than wrapped.
    s.add_manual(header_manual("First line of the header\r\n" + std::string(60, 'x'), 4), "H.KV");
    ASSERT_TRUE(s.open(0));
    Viewer viewer{s.services, s.database};
    MenuEngine engine{s.services, s.database, viewer};
    Instructions instructions{s.services, s.database, engine, viewer};
    s.terminal.key('x');
    instructions.show_about_box();
    // Rows 5 to 14 without the viewer frame's side bars, unlike s.shown in the previous test.
    std::string rows = testkit::screen_text(s.services.screen, 5, 14);
    EXPECT_EQ(rows,
              "               ╔════════════════════════════════════════════════╗\n"
              "               ║                  Header Manual                 ║\n"
              "               ║            First line of the header            ║\n"
              "               ║ xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...║\n"
              "               ╟────────────────────────────────────────────────╢\n"
              "               ║           Kivo Hypertext Viewer 4.13           ║\n"
              "               ║         Written by the Kivo developers         ║\n"
              "               ║            Licence: none is stated             ║\n"
              "               ║     Home: the Kivo repository (README.md)      ║\n"
              "               ╚════════════════════════════════════════════════╝");
}

}  // namespace
}  // namespace kivo

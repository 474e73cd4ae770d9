// The Retry/Cancel, "Unable to locate" and file error boxes on the scripted
// terminal: their text, their keys, and the screen they leave behind.
#include "menus/message_boxes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/cp437.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "base/arena.h"

namespace kivo {
namespace {

// Each test starts from a fresh terminal whose screen is filled with a pattern, so any cell a box
// leaves changed shows up against `before`.
struct BoxFixture : ::testing::Test {
    BoxFixture() {
        // The later tests check these two colours: the Unable to locate band is blanked in the
        // text colour 0x17, and its word is drawn in the cursor colour 0x4E.
        services.colours.text = 0x17;
        services.colours.cursor = 0x4E;
        // Something to cover: every cell differs from its neighbours.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c)
                services.screen.write_cell(static_cast<uint8_t>('a' + (r * 7 + c) % 26), r, c,
                                           static_cast<uint8_t>((r + c) % 0x7F + 1));
        // The snapshot is taken after the fill, so every comparison with `before` is against the
        // patterned screen.
        before = services.screen.cells();
    }
    // `width` cells of a row as the terminal last showed them (while a box
    // waited for its key), as UTF-8.
    std::string shown(int row, int column, int width) const {
        std::string out;
        for (int c = column; c < column + width; ++c)
            append_utf8(out, cp437_to_unicode(terminal.last_cells[static_cast<size_t>(row) * 80 + c].ch));
        return out;
    }
    // Members are built in declaration order: the terminal, then the services that point at it,
    // then memory and the boxes that use both.
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
    Memory memory;
    MessageBoxes boxes{services, memory};
    std::vector<Cell> before;
};

TEST_F(BoxFixture, CriticalBoxAnswersRetryOrCancelAndRestoresTheScreen) {
    struct Case {
        std::vector<std::pair<int16_t, uint8_t>> keys;  // key code, shift bits
        int answer;
        int beeps;  // the opening beep and one per refused key
    } cases[] = {
        {{{'r', 0}}, 1, 1},
        {{{'R', SHIFT_LEFT}}, 1, 1},
        {{{'c', 0}}, 0, 1},
        {{{'C', SHIFT_RIGHT}}, 0, 1},
        {{{KEY_F1, 0}, {'x', 0}, {KEY_ENTER, 0}, {-19, SHIFT_ALT}, {'R', 0}}, 1, 5},  // -19: Alt-R
    };
    // Allocating and releasing one unit records where the next allocation lands. If a box kept its
    // buffer, the allocation at the end would land somewhere else.
    const uint16_t free_start = memory.allocate(1);
    memory.release(free_start);
    for (const auto& c : cases) {
        // Keys are queued before the call, and the box reads them from the script while it waits.
        for (auto [key, shift] : c.keys) terminal.key(key, shift);
        int beeps = terminal.beeps;
        EXPECT_EQ(boxes.critical_error_box(2, 0), c.answer);
        EXPECT_EQ(terminal.beeps - beeps, c.beeps);
        EXPECT_EQ(services.screen.cells(), before);
        // An empty script shows that refused keys were read and beeped at, not left in the queue.
        EXPECT_TRUE(terminal.script_done());
    }
    EXPECT_EQ(memory.allocate(1), free_start);  // the 640 bytes came back
}

TEST_F(BoxFixture, CriticalBoxShowsItsLinesWithBlinkingKeys) {
    terminal.key('c');
    boxes.critical_error_box(2, 0);
    const char* expected_rows[] = {
        "                                        ",
        "  ╔═ Error ══════════════════════════╗  ",
        "  ║ ** Error with disk or printer ** ║  ",
        "  ║ Fix the problem and Retry    [R] ║  ",
        "  ║ OR Cancel the operation      [C] ║  ",
        "  ║ Retry or Cancel?  (Press R or C) ║  ",
        "  ╚══════════════════════════════════╝  ",
        "                                        ",
    };
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(shown(8 + k, 20, 40), expected_rows[k]) << "row " << 8 + k;
        // Columns 19 and 60 lie just outside the 40-cell box and still show the pattern while the
        // box waits.
        for (int c : {19, 60}) EXPECT_EQ(terminal.last_cells[(8 + k) * 80 + c], before[(8 + k) * 80 + c]);
    }
    for (int c = 20; c < 60; ++c) {
        // In "(Press R or C)" on row 13, the R falls at column 20 + 29 = 49 and the C at 20 + 34 =
        // 54. Only these two cells carry the blink bit, since 0x8F is 0x0F plus 0x80.
        uint8_t want = (c == 49 || c == 54) ? 0x8F : 0x0F;
        EXPECT_EQ(terminal.last_cells[13 * 80 + c].attr, want) << c;
    }
}

TEST_F(BoxFixture, CriticalBoxCancelsWhenItCannotHaveMemoryOrInput) {
    // Memory is drained in 600-unit blocks until an allocation fails, so the box cannot get its
    // buffer.
    while (memory.allocate(600) != 0) {
    }
    EXPECT_EQ(boxes.critical_error_box(2, 0), 0);
    EXPECT_EQ(terminal.beeps, 2);
    EXPECT_EQ(services.screen.cells(), before);
    EXPECT_EQ(terminal.presents, 0);  // the box was never shown

    // A second box with its own memory rules out memory as the cause, so closing the input tests
    // that path alone.
    Memory roomy;
    MessageBoxes other(services, roomy);
    terminal.close();  // input ends: no key will ever come
    EXPECT_EQ(other.critical_error_box(2, 0), 0);
    EXPECT_EQ(services.screen.cells(), before);
}

TEST_F(BoxFixture, InstalledBoxAnswersADeviceErrorOfTheFileLayer) {
    boxes.install_critical_error_box();
    // A pipe nobody reads any more: every write is a device error.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // SIGPIPE is ignored so that writing to the closed pipe returns an error instead of ending the
    // test process. The old handler is restored right after.
    auto old_handler = ::signal(SIGPIPE, SIG_IGN);
    // The 'r' retries the failed write once, and the 'c' then cancels it, so the write reports
    // failure.
    terminal.key('r').key('c');  // retry once, then cancel
    const char byte = 'x';
    DosResult write = services.dos.write_file(ends[1], &byte, 1);
    ::signal(SIGPIPE, old_handler);
    ::close(ends[1]);
    EXPECT_TRUE(write.failed);
    EXPECT_TRUE(terminal.script_done());
    EXPECT_EQ(terminal.beeps, 2);  // the box opened twice
    EXPECT_EQ(services.screen.cells(), before);
}

TEST_F(BoxFixture, UnableToLocateShowsTheCutWordCentredThenBlanksItsBand) {
    struct Case {
        std::string word;
        // Rows 12, columns 25 to 54, is a 30-cell field. A 30-character word is cut to 26
        // characters so it fits with its quotes and a blank on each side, while shorter words are
        // centred.
        std::string row12;  // columns 25-54 while the box waits
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz0123", " 'abcdefghijklmnopqrstuvwxyz' "},
        {"ls", "             'ls'             "},
        {"", "              ''              "},
    };
    for (const auto& c : cases) {
        terminal.key('x');
        boxes.show_unable_to_locate(c.word);
        const char* box[] = {
            "                                    ",
            "  ┌─ Error ──────────────────────┐  ",
            "  │       Unable to locate       │  ",
            "  │                              │  ",
            "  │ Press any key to continue... │  ",
            "  └──────────────────────────────┘  ",
            "                                    ",
        };
        for (int k = 0; k < 7; ++k)
            if (k != 3) {
                EXPECT_EQ(shown(9 + k, 22, 36), box[k]) << "row " << 9 + k;
            }
        EXPECT_EQ(shown(12, 22, 36), "  │" + c.row12 + "│  ");
        // Column 30 lies inside the field in every case, even where it holds a blank, so the whole
        // field is drawn in 0x4E.
        EXPECT_EQ(terminal.last_cells[12 * 80 + 30].attr, 0x4E);
        EXPECT_TRUE(terminal.script_done());
        // Once the box closes, rows 9 to 15 and columns 22 to 57 are blanked in the text colour
        // instead of restored, and every other cell must match the pattern.
        for (int r = 0; r < 25; ++r)
            for (int col = 0; col < 80; ++col) {
                bool band = r >= 9 && r <= 15 && col >= 22 && col < 58;
                Cell want = band ? Cell{' ', 0x17} : before[static_cast<size_t>(r) * 80 + col];
                ASSERT_EQ(services.screen.cell(r, col), want) << r << "," << col;
            }
    }
}

TEST_F(BoxFixture, FileErrorBoxShowsItsTextUntilAKey) {
    terminal.key(KEY_F1);
    boxes.show_file_error_box();
    EXPECT_TRUE(terminal.script_done());
    const char* lines[] = {
        "                                                      ",
        "  ╔═ Error ════════════════════════════════════════╗  ",
        "  ║           Problem accessing file.              ║  ",
        "  ║ Hypertext manual files must remain in the same ║  ",
        "  ║    drive and directory as when you started.    ║  ",
        "  ║     Press any key, then fix the problem...     ║  ",
        "  ╚════════════════════════════════════════════════╝  ",
        "                                                      ",
    };
    for (int k = 0; k < 8; ++k) EXPECT_EQ(shown(9 + k, 13, 54), lines[k]) << "row " << 9 + k;
    for (int r = 9; r <= 16; ++r) {
        // The 54-cell band runs from column 13 to column 66 and keeps attribute 0x70 after the box
        // closes. Column 67 is the first cell outside it.
        EXPECT_EQ(services.screen.cell(r, 13), (Cell{' ', 0x70}));
        EXPECT_EQ(services.screen.cell(r, 66).attr, 0x70);
        EXPECT_EQ(services.screen.cell(r, 67), before[static_cast<size_t>(r) * 80 + 67]);
    }
}

}  // namespace
}  // namespace kivo

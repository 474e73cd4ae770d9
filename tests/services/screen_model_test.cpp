// The child's screen model against libvterm's own screen layer, fed the same
// mixed output: every cell, its colours and attributes, and the cursor agree.
// Also the output tracker's boundaries and modes, and the CP437 view.
#include "services/screen_model.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>
#include <random>
#include <string>

#include "services/output_tracker.h"
#include "testkit/mixed_output.h"

namespace kivo::test {

namespace {

// libvterm's full screen layer: the reference.
struct ReferenceScreen {
    ReferenceScreen(int rows, int columns) {
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~ReferenceScreen() { vterm_free(vt); }
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTerm* vt;
    VTermScreen* screen;
};

ModelColour colour_of(const VTermColor& c) {
    ModelColour m;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return m;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        m.kind = ModelColour::Indexed;
        m.red = c.indexed.idx;
        return m;
    }
    m.kind = ModelColour::Rgb;
    m.red = c.rgb.red;
    m.green = c.rgb.green;
    m.blue = c.rgb.blue;
    return m;
}

// A description of the first cell where the two differ; empty when none does.
std::string difference(const ScreenModel& model, ReferenceScreen& ref, int rows, int columns) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(ref.screen, VTermPos{r, c}, &cell);
            const ModelCell& m = model.cell(r, c);
            std::string where = "row " + std::to_string(r) + " column " + std::to_string(c) + ": ";
            // The right half of a wide character holds nothing else worth comparing.
            if (m.chars[0] != cell.chars[0]) return where + "character";
            if (cell.chars[0] == WIDE_CONTINUATION) continue;
            for (int i = 1; i < MODEL_CHARS_PER_CELL && cell.chars[i - 1] != 0; ++i) {
                if (m.chars[i] != cell.chars[i]) return where + "combining character";
            }
            bool wide = c + 1 < columns && model.cell(r, c + 1).chars[0] == WIDE_CONTINUATION;
            if (cell.chars[0] != 0 && (wide ? 2 : 1) != cell.width) return where + "width";
            const ModelPen& p = m.pen;
            if (p.bold != static_cast<bool>(cell.attrs.bold) || p.underline != cell.attrs.underline ||
                p.italic != static_cast<bool>(cell.attrs.italic) || p.blink != static_cast<bool>(cell.attrs.blink) ||
                p.reverse != static_cast<bool>(cell.attrs.reverse) || p.strike != static_cast<bool>(cell.attrs.strike) ||
                p.font != cell.attrs.font)
                return where + "attributes";
            if (!(p.foreground == colour_of(cell.fg))) return where + "foreground";
            if (!(p.background == colour_of(cell.bg))) return where + "background";
        }
    }
    return {};
}

// Mixed output of the kinds full-screen programs and shells write.
std::string random_output(std::mt19937& rng, int rows, int columns) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto num = [&](int n) { return std::to_string(1 + pick(n)); };
    static const char* const TEXTS[] = {"hello", "world ", "\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87",
                                        "e\xcc\x81", "\xe2\x94\x80\xe2\x94\x80", "tab\there", "x"};
    std::string out;
    for (int i = 0; i < 40; ++i) {
        switch (pick(24)) {
        case 0: case 1: case 2: case 3: case 4: out += TEXTS[pick(8)]; break;
        case 5: out += "\r\n"; break;
        case 6: out += "\033[" + num(rows) + ";" + num(columns) + "H"; break;
        case 7: out += "\033[" + std::to_string(pick(8)) + (pick(2) ? ";1" : "") + "m"; break;
        case 8: out += "\033[38;5;" + std::to_string(pick(256)) + ";48;5;" + std::to_string(pick(256)) + "m"; break;
        case 9: out += "\033[38;2;" + std::to_string(pick(256)) + ";1;2m"; break;
        case 10: out += std::string("\033[") + std::to_string(pick(3)) + (pick(2) ? "J" : "K"); break;
        case 11: out += "\033[" + num(4) + (pick(2) ? "L" : "M"); break;
        case 12: out += "\033[" + num(6) + (pick(2) ? "@" : "P"); break;
        case 13: out += "\033[" + num(rows / 2) + ";" + std::to_string(rows / 2 + 1 + pick(rows / 2)) + "r"; break;
        case 14: out += "\033[r"; break;
        case 15: out += "\033[" + num(3) + (pick(2) ? "S" : "T"); break;
        case 16: out += pick(2) ? "\033M" : "\033D"; break;
        case 17: out += pick(2) ? "\033[?1049h" : "\033[?1049l"; break;
        case 18: out += pick(2) ? "\0337" : "\0338"; break;
        case 19: out += "\033[" + num(9) + "X"; break;
        case 20: out += pick(2) ? "\033[4h" : "\033[4l"; break;
        case 21: out += pick(2) ? "\033[?7l" : "\033[?7h"; break;
        case 22: out += "\033[3;4;5;7;9;21m"; break;
        case 23: out += std::string(static_cast<size_t>(pick(columns * 2)), 'a' + static_cast<char>(pick(26))); break;
        }
    }
    return out;
}

// Hands bytes to models in pieces of up to `longest` bytes cut right after
// controls and sequences, as the host does; the rest when finish() is called.
struct PieceFeeder {
    explicit PieceFeeder(std::vector<ScreenModel*> m) : models(std::move(m)) {}
    void feed(const std::string& bytes, std::mt19937& rng, size_t longest) {
        for (size_t at = 0; at < bytes.size();) {
            size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % longest);
            std::string piece = bytes.substr(at, n);
            at += n;
            size_t before = held.size();
            held += piece;
            size_t after_control = 0;
            tracker.feed(piece, &after_control);
            if (after_control > 0) give(before + after_control);
        }
    }
    void finish() { give(held.size()); }
    void give(size_t n) {
        for (ScreenModel* m : models) m->feed(std::string_view(held).substr(0, n));
        held.erase(0, n);
    }
    std::vector<ScreenModel*> models;
    OutputTracker tracker;
    std::string held;
};

}  // namespace

TEST(ScreenModel, AgreesWithLibvtermsScreenLayerCellByCell) {
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{12, 40}}) {
        ScreenModel model(rows, columns);
        ReferenceScreen ref(rows, columns);
        PieceFeeder feeder({&model});
        std::mt19937 rng(7);
        for (int round = 0; round < 300; ++round) {
            std::string bytes = random_output(rng, rows, columns);
            ref.feed(bytes);
            feeder.feed(bytes, rng, 50);
            ASSERT_TRUE(feeder.tracker.in_ground()) << "round " << round;
            feeder.finish();
            std::string diff = difference(model, ref, rows, columns);
            ASSERT_EQ(diff, "") << "round " << round << " " << ::testing::PrintToString(bytes);
            VTermPos cursor;
            vterm_state_get_cursorpos(vterm_obtain_state(ref.vt), &cursor);
            ASSERT_EQ(model.cursor_row(), cursor.row) << "round " << round;
            ASSERT_EQ(model.cursor_column(), cursor.col) << "round " << round;
        }
    }
}

namespace {

// Lines of text scrolling by, `count` of them, each made by `line(i)`.
std::string lines(int count, const std::function<std::string(int)>& line) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line(i);
    return out;
}

// Line ends as a terminal gets them through a pty that adds the CR.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? "\r\n" : std::string(1, c);
    return out;
}

std::string numbered(int i) {
    return "line " + std::to_string(i) + " of plain text\r\n";
}

}  // namespace

// Plain text that scrolls away unseen is skipped; whatever the output, the
// screen, cursor, pen and screen choice are those of interpreting every byte.
TEST(ScreenModel, SkippingUnseenTextGivesTheScreenOfEveryByte) {
    const std::string many = lines(300, numbered);
    struct Case {
        const char* name;
        std::string bytes;
        bool skips;  // some of it must be skipped
    };
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{7, 20}}) {
        // A screen of old text, then from the top fewer lines than it takes to
        // reach the bottom row and scroll the screen away.
        std::string old_text = "\033[2J";
        for (int r = 1; r <= rows; ++r)
            old_text += "\033[" + std::to_string(r) + ";1H" + std::string(static_cast<size_t>(columns), 'X');
        const Case cases[] = {
            {"plain lines", many, true},
            {"a short stretch from the top over old text",
             old_text + "\033[H" + lines(rows + 5, [](int) { return "ab\r\n"; }), false},
            {"scrolling text of a build", crlf(testkit::scrolling_text(64 * 1024)), true},
            {"colours, a background that erasing takes",
             lines(200,
                   [](int i) {
                       return "\033[" + std::to_string(41 + i % 6) + "mrow " + std::to_string(i) +
                              (i % 3 ? "\033[0m" : "") + "\r\n";
                   }),
             true},
            {"a pen set long before, reset then changed",
             "\033[1;35;44m" + many + "\033[0m" + many + "\033[4;38;5;200m" + many + "\033[48;2;1;2;3m" +
                 many,
             true},
            {"a scrolling region", "\033[5;20r" + many + "\033[r" + many.substr(0, 120), false},
            {"a region set to the whole screen, then the default", "\033[1;25r" + many + "\033[r" + many,
             true},
            {"the alternate screen",
             "\033[?1049h" + many + "\033[?1049l" + many + "\033[?1049h" + many.substr(0, 300), true},
            {"text on the alternate screen is not skipped", "\033[?1049h" + many, false},
            {"wide and combining characters, lines that wrap",
             lines(200,
                   [](int i) {
                       return std::string(static_cast<size_t>(i % 7), 'w') + "\xe4\xb8\xad\xe6\x96\x87" +
                              std::string(static_cast<size_t>(i % 90), '-') + "e\xcc\x81\r\n";
                   }),
             true},
            {"long lines without line ends",
             lines(100,
                   [](int i) {
                       return std::string(250 + static_cast<size_t>(i), 'a' + static_cast<char>(i % 26));
                   }),
             false},
            {"line feeds without carriage returns and blank lines",
             lines(
                 300,
                 [](int i) { return i % 4 ? "text " + std::to_string(i) + "\n" : std::string("\r\n\r\n"); }),
             true},
            {"tabs", lines(200, [](int i) { return "a\tb\t" + std::to_string(i) + "\tc\r\n"; }), true},
            {"a broken character before text", "\xe4\xb8" + many + "\xc3" + many, true},
            {"saved cursor around scrolling", "\033[3;7H\0337" + many + "\0338X" + many + "\0338Y", true},
            {"cursor addressing between stretches",
             "\033[1;1Htop" + many + "\033[10;5Hmid" + many + "\033[2Jend", true},
            {"insert mode, no wrapping", "\033[4h\033[?7l" + many + "\033[4l\033[?7h" + many, true},
            {"origin mode in a region", "\033[?6h\033[3;22r" + many + "\033[r\033[?6l" + many, true},
            {"double-width lines", "\033#6" + many + "\033c" + many, true},
            {"left and right margins", "\033[?69h\033[5;40s" + many + "\033[?69l" + many, true},
            {"a title and a bell inside the text",
             lines(200, [](int i) { return "\033]0;t" + std::to_string(i) + "\007x\a" + numbered(i); }),
             false},
            {"a private mode sequence ending in m", "\033[>4;2m" + many, true},
        };
        for (const Case& c : cases) {
            ScreenModel skipping(rows, columns);
            ScreenModel every(rows, columns);
            every.set_skipping(false);
            PieceFeeder feeder({&skipping, &every});
            std::mt19937 rng(11);
            feeder.feed(c.bytes, rng, 4096);
            feeder.finish();
            std::string where =
                std::string(c.name) + " at " + std::to_string(rows) + "x" + std::to_string(columns);
            for (int r = 0; r < rows; ++r)
                for (int col = 0; col < columns; ++col)
                    ASSERT_EQ(skipping.cell(r, col), every.cell(r, col))
                        << where << ", row " << r << " column " << col;
            EXPECT_EQ(skipping.cursor_row(), every.cursor_row()) << where;
            EXPECT_EQ(skipping.cursor_column(), every.cursor_column()) << where;
            EXPECT_EQ(skipping.pen(), every.pen()) << where;
            EXPECT_EQ(skipping.alternate_screen(), every.alternate_screen()) << where;
            if (c.skips) {
                EXPECT_GT(skipping.skipped_bytes(), c.bytes.size() / 6) << where;
            } else {
                EXPECT_EQ(skipping.skipped_bytes(), 0u) << where;
            }
        }
    }
}

TEST(ScreenModel, SkippingFollowsAResize) {
    const std::string many = lines(300, numbered);
    for (const std::string& region : {std::string(), std::string("\033[1;25r")}) {
        ScreenModel skipping(25, 80);
        ScreenModel every(25, 80);
        every.set_skipping(false);
        for (ScreenModel* m : {&skipping, &every}) {
            m->feed(region + many);
            m->resize(40, 60);
            m->feed(many + "\033[35m" + many);
        }
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 60; ++c) ASSERT_EQ(skipping.cell(r, c), every.cell(r, c)) << r << "," << c;
        EXPECT_EQ(skipping.cursor_row(), every.cursor_row());
    }
}

TEST(ScreenModel, PaintSequenceRebuildsTheSameScreen) {
    ScreenModel model(10, 30);
    model.feed("\033[31mred\033[0m plain \033[1;44mbold on blue\033[0m\r\n\xe4\xb8\xad wide\r\n\033[7mreverse");
    ScreenModel copy(10, 30);
    copy.feed(model.paint_sequence());
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 30; ++c) ASSERT_EQ(copy.cell(r, c), model.cell(r, c)) << r << "," << c;
}

TEST(ScreenModel, Cp437ViewMapsCharactersColoursAndCursor) {
    ScreenModel model(30, 100);
    model.feed("\033[2;3H\033[1;34;47mA\xe2\x94\x80\xc3\xa9\xe4\xb8\xad\033[0m\033[5;90H\033[?25l");
    ScreenSave save;
    model.cp437_screen(save, 25);
    ASSERT_EQ(save.cells.size(), 25u * 80);
    const Cell* row = &save.cells[1 * 80];
    EXPECT_EQ(row[2], (Cell{'A', 0x79}));  // bright blue on light grey
    EXPECT_EQ(row[3].ch, 0xC4);            // box drawing, horizontal
    EXPECT_EQ(row[4].ch, 0x82);            // e acute
    EXPECT_EQ(row[5].ch, '?');             // no CP437 form
    EXPECT_EQ(row[7], (Cell{' ', 0x07}));
    EXPECT_EQ(save.cursor_position, (4 << 8) | 79) << "a cursor right of the grid stands on its last column";
    EXPECT_EQ(save.cursor_shape, CURSOR_HIDDEN_SHAPE);
}

TEST(ScreenModel, CursorRowIsTheWholeRowInCp437) {
    ScreenModel model(30, 120);
    model.feed("\033[4;97Hprintf(\xe4\xb8\xad\xc3\xa9)\033[4;101H");
    std::vector<uint8_t> characters;
    int column = -1;
    model.cursor_row(characters, column);
    ASSERT_EQ(characters.size(), 120u);
    EXPECT_EQ(column, 100);
    EXPECT_EQ(std::string(characters.begin() + 96, characters.begin() + 107), "printf(? \x82)");
}

TEST(OutputTracker, BoundariesFallOnlyBetweenWholePieces) {
    struct Case {
        std::string bytes;
        size_t whole;
    };
    const Case cases[] = {
        {"plain", 5},
        {"ab\033[3", 2},
        {"ab\033[31m", 7},
        {"\033]0;title", 0},
        {"\033]0;title\007x", 11},
        {"\033]0;t\033\\", 7},
        {"\033P1$r\033\\z", 8},
        {"a\xc3", 1},
        {"a\xe4\xb8\xad", 4},
        {"\033(", 0},
        {"\033(0q", 4},
        {"\033[1\030x", 5},  // CAN ends the sequence
    };
    for (const Case& c : cases) {
        OutputTracker t;
        EXPECT_EQ(t.feed(c.bytes), c.whole) << c.bytes;
    }
}

TEST(OutputTracker, PrintableRunsEndAtTheFirstOtherByte) {
    // Every byte value at every place of a run of letters, eight at a time or not.
    for (int value = 0; value < 256; ++value) {
        bool printable = value >= 0x20 && value < 0x7F;
        for (size_t at = 0; at < 20; ++at) {
            std::string bytes(20, 'a');
            bytes[at] = static_cast<char>(value);
            ASSERT_EQ(printable_ascii_end(bytes, 0), printable ? 20 : at) << value << " at " << at;
            ASSERT_EQ(printable_ascii_end(bytes, 3), printable || at < 3 ? 20 : at) << value << " at " << at;
        }
    }
}

TEST(OutputTracker, FollowsTheModesAFullScreenProgramSets) {
    OutputTracker t;
    t.feed("\033[?1h\033=\033[?1002h\033[?1006h\033[?2004h\033[5;20r\033[?6h\033[4h\033[?7l\033(0\016");
    ChildModes m = t.modes();
    EXPECT_TRUE(m.cursor_keys && m.keypad && m.bracketed_paste && m.origin && m.insert && m.shifted_out);
    EXPECT_FALSE(m.auto_wrap);
    EXPECT_EQ(m.mouse, (1 << 2) | (1 << 5));
    EXPECT_EQ(m.top_margin, 4);
    EXPECT_EQ(m.bottom_margin, 19);
    EXPECT_EQ(m.g0, '0');
    t.feed("\033[?1000h");  // one reporting mode replaces another
    EXPECT_EQ(t.modes().mouse, (1 << 1) | (1 << 5));
    t.feed("\033[?1000l\033[r\033>");
    EXPECT_EQ(t.modes().mouse, 1 << 5);
    EXPECT_EQ(t.modes().top_margin, 0);
    EXPECT_FALSE(t.modes().keypad);
    t.feed("\033c");
    EXPECT_EQ(t.modes(), ChildModes{});
    // What sequence() sets is what a tracker reads back.
    OutputTracker again;
    again.feed(m.sequence(25));
    EXPECT_EQ(again.modes(), m);
}

}  // namespace kivo::test

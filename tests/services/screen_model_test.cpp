// The child's screen model against libvterm's own screen layer, fed the same
// mixed output: every cell, its colours and attributes, and the cursor agree.
// Also the output tracker's boundaries and modes, and the CP437 view.
#include "services/screen_model.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>

#include "services/output_tracker.h"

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

}  // namespace

TEST(ScreenModel, AgreesWithLibvtermsScreenLayerCellByCell) {
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{12, 40}}) {
        ScreenModel model(rows, columns);
        ReferenceScreen ref(rows, columns);
        OutputTracker tracker;
        std::string held;  // after the last control: text is not cut for the model
        std::mt19937 rng(7);
        for (int round = 0; round < 300; ++round) {
            std::string bytes = random_output(rng, rows, columns);
            ref.feed(bytes);
            // The model gets the bytes in pieces cut right after controls and
            // sequences, as the host hands them over; the rest before a look.
            for (size_t at = 0; at < bytes.size();) {
                size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % 50);
                std::string piece = bytes.substr(at, n);
                at += n;
                size_t before = held.size();
                held += piece;
                size_t after_control = 0;
                tracker.feed(piece, &after_control);
                if (after_control > 0) {
                    model.feed(held.substr(0, before + after_control));
                    held.erase(0, before + after_control);
                }
            }
            ASSERT_TRUE(tracker.in_ground()) << "round " << round;
            model.feed(held);
            held.clear();
            std::string diff = difference(model, ref, rows, columns);
            ASSERT_EQ(diff, "") << "round " << round << " " << ::testing::PrintToString(bytes);
            VTermPos cursor;
            vterm_state_get_cursorpos(vterm_obtain_state(ref.vt), &cursor);
            ASSERT_EQ(model.cursor_row(), cursor.row) << "round " << round;
            ASSERT_EQ(model.cursor_column(), cursor.col) << "round " << round;
        }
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

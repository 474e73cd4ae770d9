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
    // Builds the reference terminal in a fixed order: UTF-8 decoding on, replies discarded, the
    // screen layer obtained, its alternate buffer enabled, then a hard reset, so the first feed
    // starts from power-on state.
    ReferenceScreen(int rows, int columns) {
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        // Replies the terminal would send back (answers to queries in the fed output) go nowhere;
        // the test has no child to deliver them to.
        vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
        screen = vterm_obtain_screen(vt);
        // Without this the reference has no second buffer for the 1049 and 47 switches the random
        // output and cases write, and could not be compared with the model's alternate screen.
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    // Freeing the VTerm also frees the screen obtained from it, so `screen` must not be used after
    // destruction.
    ~ReferenceScreen() { vterm_free(vt); }
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTerm* vt;
    VTermScreen* screen;
};

// Turns a libvterm colour into the model's form so the two can be compared with ModelColour's
// equality: a default foreground or background gives a default-constructed ModelColour, a palette
// colour keeps only its index, anything else its three components.
ModelColour colour_of(const VTermColor& c) {
    ModelColour m;
    // Either default flag gives the plain default, so a cell whose background was reset compares
    // equal to a model cell that never had one.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return m;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        m.kind = ModelColour::Indexed;
        // The palette index rides in the red field; green and blue keep their default-constructed
        // values, so they must match the model's too. For index 200 the result is kind Indexed,
        // red 200.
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
    // Scans row by row, left to right, and returns at the first cell that differs; within a cell
    // the order is base character, combining characters, width, attributes, foreground,
    // background.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(ref.screen, VTermPos{r, c}, &cell);
            const ModelCell& m = model.cell(r, c);
            std::string where = "row " + std::to_string(r) + " column " + std::to_string(c) + ": ";
            // The right half of a wide character holds nothing else worth comparing.
            if (m.chars[0] != cell.chars[0]) return where + "character";
            if (cell.chars[0] == WIDE_CONTINUATION) continue;
            // Compares slot i only while the reference's previous slot is non-zero, which also
            // checks the terminating zero. For a reference cell {e, mark, 0}, slots 1 and 2 are
            // compared and the loop stops at 3, so a model holding an extra mark in slot 2 is
            // caught.
            for (int i = 1; i < MODEL_CHARS_PER_CELL && cell.chars[i - 1] != 0; ++i) {
                if (m.chars[i] != cell.chars[i]) return where + "combining character";
            }
            // The model's width is read from its neighbour: a cell counts as two wide when the
            // next column holds the continuation marker. In the last column there is no neighbour,
            // so the width is 1.
            bool wide = c + 1 < columns && model.cell(r, c + 1).chars[0] == WIDE_CONTINUATION;
            // Empty cells are skipped here, as libvterm reports a width for them that the model
            // does not mirror.
            if (cell.chars[0] != 0 && (wide ? 2 : 1) != cell.width) return where + "width";
            const ModelPen& p = m.pen;
            // Single-bit attributes are cast to bool; underline and font are compared as numbers
            // because they hold more than on or off.
            if (p.bold != static_cast<bool>(cell.attrs.bold) || p.underline != cell.attrs.underline ||
                p.italic != static_cast<bool>(cell.attrs.italic) || p.blink != static_cast<bool>(cell.attrs.blink) ||
                p.reverse != static_cast<bool>(cell.attrs.reverse) || p.strike != static_cast<bool>(cell.attrs.strike) ||
                p.font != cell.attrs.font)
                return where + "attributes";
            // Written as a negated equality so only operator== is needed on ModelColour.
            if (!(p.foreground == colour_of(cell.fg))) return where + "foreground";
            if (!(p.background == colour_of(cell.bg))) return where + "background";
        }
    }
    // An empty string means every cell agrees; callers assert equality with "".
    return {};
}

// Mixed output of the kinds full-screen programs and shells write.
std::string random_output(std::mt19937& rng, int rows, int columns) {
    // pick(n) gives 0 to n-1 and num(n) gives 1 to n, the form a one-based sequence parameter
    // takes; num(25) yields "1" to "25".
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto num = [&](int n) { return std::to_string(1 + pick(n)); };
    // Eight entries, matching pick(8) below: ASCII words, multi-byte UTF-8 strings and a tab.
    static const char* const TEXTS[] = {"hello", "world ", "\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87",
                                        "e\xcc\x81", "\xe2\x94\x80\xe2\x94\x80", "tab\there", "x"};
    std::string out;
    for (int i = 0; i < 40; ++i) {
        // Twenty-four kinds with five of them plain text, so text makes up about five in
        // twenty-four of the 40 fragments and every other kind about one in twenty-four.
        switch (pick(24)) {
        // A fragment is always a whole character or sequence, so each round's output ends outside
        // any sequence.
        case 0: case 1: case 2: case 3: case 4: out += TEXTS[pick(8)]; break;
        case 5: out += "\r\n"; break;
        // Cursor addressing that always stays on the screen.
        case 6: out += "\033[" + num(rows) + ";" + num(columns) + "H"; break;
        case 7: out += "\033[" + std::to_string(pick(8)) + (pick(2) ? ";1" : "") + "m"; break;
        // A palette foreground and background in one SGR, each index 0 to 255.
        case 8: out += "\033[38;5;" + std::to_string(pick(256)) + ";48;5;" + std::to_string(pick(256)) + "m"; break;
        // A direct-colour foreground with a random red and fixed green 1 and blue 2.
        case 9: out += "\033[38;2;" + std::to_string(pick(256)) + ";1;2m"; break;
        case 10: out += std::string("\033[") + std::to_string(pick(3)) + (pick(2) ? "J" : "K"); break;
        case 11: out += "\033[" + num(4) + (pick(2) ? "L" : "M"); break;
        case 12: out += "\033[" + num(6) + (pick(2) ? "@" : "P"); break;
        // Top margin from num(rows / 2), bottom from rows / 2 + 1 onwards, so top is always above
        // bottom. For 25 rows, top is 1 to 12 and bottom 13 to 24; for 12 rows, top 1 to 6 and
        // bottom 7 to 12.
        case 13: out += "\033[" + num(rows / 2) + ";" + std::to_string(rows / 2 + 1 + pick(rows / 2)) + "r"; break;
        case 14: out += "\033[r"; break;
        case 15: out += "\033[" + num(3) + (pick(2) ? "S" : "T"); break;
        case 16: out += pick(2) ? "\033M" : "\033D"; break;
        // Switches to and from the alternate screen, which is why the reference enables it.
        case 17: out += pick(2) ? "\033[?1049h" : "\033[?1049l"; break;
        case 18: out += pick(2) ? "\0337" : "\0338"; break;
        case 19: out += "\033[" + num(9) + "X"; break;
        case 20: out += pick(2) ? "\033[4h" : "\033[4l"; break;
        case 21: out += pick(2) ? "\033[?7l" : "\033[?7h"; break;
        // Italic, underline, blink, reverse, strike and the double underline in one SGR.
        case 22: out += "\033[3;4;5;7;9;21m"; break;
        // A run of one letter up to twice the width minus one, long enough to wrap over a row
        // boundary.
        case 23: out += std::string(static_cast<size_t>(pick(columns * 2)), 'a' + static_cast<char>(pick(26))); break;
        }
    }
    return out;
}

// Hands bytes to models in pieces of up to `longest` bytes cut right after
// controls and sequences, as the host does; the rest when finish() is called.
struct PieceFeeder {
    // Holds raw pointers to models owned by the caller; they must outlive the feeder.
    explicit PieceFeeder(std::vector<ScreenModel*> m) : models(std::move(m)) {}
    // Cuts the bytes into pieces of 1 to `longest` bytes. Each piece goes to the tracker; when it
    // reports a control or sequence ending in the piece, all held bytes up to that end go to the
    // models. Example: held "ab" (before 2), piece "c\033[1mde" with after_control 5 gives
    // give(7), passing "abc\033[1m" and keeping "de".
    void feed(const std::string& bytes, std::mt19937& rng, size_t longest) {
        for (size_t at = 0; at < bytes.size();) {
            // Never more than what remains, so the last piece may be shorter than the random
            // length.
            size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % longest);
            std::string piece = bytes.substr(at, n);
            at += n;
            // Taken before appending so the offset the tracker gives within the piece can be
            // placed within `held`.
            size_t before = held.size();
            held += piece;
            size_t after_control = 0;
            tracker.feed(piece, &after_control);
            // Zero means nothing ended a control in this piece, so its bytes only accumulate until
            // a later piece or finish().
            if (after_control > 0) give(before + after_control);
        }
    }
    // Delivers whatever is held, whether or not it ends on a boundary; without it trailing text
    // after the last control never reaches the models.
    void finish() { give(held.size()); }
    void give(size_t n) {
        // Every model gets the same prefix, so models compared afterwards have seen identical
        // reads.
        for (ScreenModel* m : models) m->feed(std::string_view(held).substr(0, n));
        held.erase(0, n);
    }
    std::vector<ScreenModel*> models;
    // Kept across calls to feed(), so a sequence cut between two pieces is still recognised when
    // its end arrives.
    OutputTracker tracker;
    std::string held;
};

}  // namespace

// Feeds libvterm each round's bytes in one write and the model the same bytes in pieces of up to
// 50; both screens persist across the 300 rounds, so state such as pen, margins and alternate
// screen carries from one round into the next.
TEST(ScreenModel, AgreesWithLibvtermsScreenLayerCellByCell) {
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{12, 40}}) {
        ScreenModel model(rows, columns);
        ReferenceScreen ref(rows, columns);
        PieceFeeder feeder({&model});
        // One generator seeded with 7 makes both the output and the cuts, so a failing round
        // repeats exactly; changing either use shifts the other.
        std::mt19937 rng(7);
        for (int round = 0; round < 300; ++round) {
            std::string bytes = random_output(rng, rows, columns);
            ref.feed(bytes);
            feeder.feed(bytes, rng, 50);
            // Each round is built from whole fragments, so the tracker must be outside any
            // sequence at its end; a failure here points at the tracker rather than the model.
            ASSERT_TRUE(feeder.tracker.in_ground()) << "round " << round;
            feeder.finish();
            std::string diff = difference(model, ref, rows, columns);
            ASSERT_EQ(diff, "") << "round " << round << " " << ::testing::PrintToString(bytes);
            VTermPos cursor;
            // The cursor comes from libvterm's state layer, beneath the screen layer used for
            // cells.
            vterm_state_get_cursorpos(vterm_obtain_state(ref.vt), &cursor);
            ASSERT_EQ(model.cursor_row(), cursor.row) << "round " << round;
            ASSERT_EQ(model.cursor_column(), cursor.col) << "round " << round;
        }
    }
}

namespace {

// Lines of text scrolling by, `count` of them, each made by `line(i)`.
std::string lines(int count, const std::function<std::string(int)>& line) {
    // Concatenates line(0) to line(count - 1) with nothing added between them.
    std::string out;
    for (int i = 0; i < count; ++i) out += line(i);
    return out;
}

// Line ends as a terminal gets them through a pty that adds the CR.
std::string crlf(const std::string& text) {
    // Every LF becomes CR LF, including one already preceded by CR: "a\nb" becomes "a\r\nb", and
    // "\r\n" becomes "\r\r\n".
    std::string out;
    for (char c : text) out += c == '\n' ? "\r\n" : std::string(1, c);
    return out;
}

std::string numbered(int i) {
    return "line " + std::to_string(i) + " of plain text\r\n";
}

// Where two models first differ: a cell, the cursor, the pen or the screen
// choice; empty when they agree.
std::string model_difference(const ScreenModel& a, const ScreenModel& b) {
    // Uses a's size for both, so the two models must have the same rows and columns. Only the base
    // characters of the first differing cell are printed.
    for (int r = 0; r < a.rows(); ++r)
        for (int c = 0; c < a.columns(); ++c)
            if (!(a.cell(r, c) == b.cell(r, c)))
                return "row " + std::to_string(r) + " column " + std::to_string(c) + ": " +
                       ::testing::PrintToString(a.cell(r, c).chars) + " vs " +
                       ::testing::PrintToString(b.cell(r, c).chars);
    if (a.cursor_row() != b.cursor_row() || a.cursor_column() != b.cursor_column())
        return "cursor " + std::to_string(a.cursor_row()) + "," + std::to_string(a.cursor_column()) + " vs " +
               std::to_string(b.cursor_row()) + "," + std::to_string(b.cursor_column());
    // Pens are shown as the sequences that would set them, which reads better in a failure message
    // than their fields.
    if (!(a.pen() == b.pen())) return "pen " + a.pen().sequence() + " vs " + b.pen().sequence();
    if (a.alternate_screen() != b.alternate_screen()) return "screen";
    return {};
}

// A model with its shortcuts and one that gives libvterm every byte.
struct ModelAndReference {
    // `every` has its shortcuts turned off and so interprets every byte; `model` keeps them, and
    // any difference between the two is a shortcut changing the result.
    ModelAndReference(int rows, int columns) : model(rows, columns), every(rows, columns) {
        every.set_shortcuts(false);
    }
    // Both get the bytes in reads of up to `longest` bytes, as the host gives them.
    void feed_in_reads(const std::string& bytes, unsigned seed, size_t longest) {
        // Each call makes a new feeder, tracker and generator, so the cuts depend only on the
        // bytes, the seed and `longest`.
        PieceFeeder feeder({&model, &every});
        std::mt19937 rng(seed);
        feeder.feed(bytes, rng, longest);
        feeder.finish();
    }
    void feed(std::string_view bytes) {
        // Hands the same bytes to both directly with no tracker; where to cut is the caller's
        // choice.
        model.feed(bytes);
        every.feed(bytes);
    }
    std::string difference() const { return model_difference(model, every); }
    ScreenModel model;
    ScreenModel every;
};

}  // namespace

// Plain text that scrolls away unseen is skipped; whatever the output, the
// screen, cursor, pen and screen choice are those of interpreting every byte.
TEST(ScreenModel, SkippingUnseenTextGivesTheScreenOfEveryByte) {
    // 300 numbered lines, 7090 bytes: 10 of 22 bytes, 90 of 23 and 200 of 24.
    const std::string many = lines(300, numbered);
    struct Case {
        const char* name;
        std::string bytes;
        bool skips;  // some of it must be skipped
    };
    // At 7 by 20 the one-digit lines fill a row exactly to its last column and every longer one
    // wraps, so the small screen also covers pending wraps and wrapped lines.
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{7, 20}}) {
        // A screen of old text, then from the top fewer lines than it takes to
        // reach the bottom row and scroll the screen away.
        std::string old_text = "\033[2J";
        // Every row filled to its last column with X, so any old text a skip wrongly left behind
        // would show as a cell difference.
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
            {"a soft reset keeps the scrolling region", "\033[5;20r\033[!p" + many, false},
        };
        // Each case starts from fresh models, so nothing carries over between cases.
        for (const Case& c : cases) {
            ModelAndReference models(rows, columns);
            // Reads of up to 4096 bytes with seed 11, large enough for long stretches of text to
            // arrive whole.
            models.feed_in_reads(c.bytes, 11, 4096);
            std::string where =
                std::string(c.name) + " at " + std::to_string(rows) + "x" + std::to_string(columns);
            ASSERT_EQ(models.difference(), "") << where;
            if (c.skips) {
                // More than a sixth of the bytes must be skipped; for plain lines that is more
                // than 1181 of 7090.
                EXPECT_GT(models.model.skipped_bytes(), c.bytes.size() / 6) << where;
            } else {
                // Cases marked as not skipping must skip nothing, which catches a shortcut taken
                // where its conditions do not hold.
                EXPECT_EQ(models.model.skipped_bytes(), 0u) << where;
            }
        }
    }
}

// Output that scrolls much is first interpreted without writing cells, then
// again in full from where the screen still scrolls a screen's height of
// times: whatever comes among the lines, the screen, cursor, pen, pending
// wrap and saved cursor are those of libvterm interpreting every byte.
TEST(ScreenModel, LeavingScrolledOutputUnwrittenGivesTheScreenOfEveryByte) {
    // Each size builds its own cases because the lines address rows and columns near the bottom
    // right of that size.
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{7, 20}}) {
        // `wide` is a three-byte character and `acute` a combining mark, each placed where
        // wrapping or a sequence makes it hard.
        const std::string wide = "\xe4\xb8\xad";
        const std::string acute = "\xcc\x81";
        // Lines near the bottom row, with cursor addressing, colours and
        // erasing, and `extra(i)` in each.
        auto busy = [&](const std::function<std::string(int)>& extra) {
            // 2000 lines, enough for the output to scroll far past the screen's height.
            return lines(2000, [&](int i) {
                // Every fourth line starts by addressing one of the bottom three rows. For i 4 on
                // 25 rows: row 24, column 5.
                std::string line = i % 4 == 0 ? "\033[" + std::to_string(rows - i % 3) + ";" +
                                                    std::to_string(1 + i % columns) + "H"
                                              : std::string();
                // A foreground from 30 to 37, a word, then back to the default foreground, so the
                // pen changes on every line.
                line += "\033[3" + std::to_string(i % 8) + "mw" + std::to_string(i) + "\033[39m ";
                line += extra(i);
                // An erase to the end of the line on lines where i % 6 is 1 and a three-cell erase
                // where i % 9 is 2, both taking the current background.
                if (i % 6 == 1) line += "\033[K";
                if (i % 9 == 2) line += "\033[3X";
                return line + "\r\n";
            });
        };
        struct Case {
            const char* name;
            std::string bytes;
            // More than this share of it must be left unwritten (some, at
            // least, where pieces for libvterm come often).
            double unwritten;
        };
        // The share left unwritten is checked as a strict lower bound, so even a share of 0
        // demands that some bytes were left unwritten.
        const Case cases[] = {
            {"cursor addressing, colours and erasing", busy([](int) { return ""; }), 0.5},
            {"a background set long before that erasing takes",
             busy([](int i) { return i % 50 == 0 ? "\033[4" + std::to_string(i / 50 % 8) + "m" : ""; }), 0.5},
            {"lines that wrap at the last column, wide characters at it",
             busy([&](int i) {
                 return std::string(static_cast<size_t>(columns - 1 - i % 3), 'x') + wide + "caf\xc3\xa9" +
                        (i % 5 ? "" : std::string(static_cast<size_t>(columns * 2), 'y'));
             }),
             0.5},
            {"combining characters after text and after a sequence",
             busy([&](int i) {
                 return i % 100 == 0 ? "e" + acute : i % 100 == 50 ? "ab\033[1m" + acute + "\033[22m" : "";
             }),
             0},
            {"tabs and backspaces", busy([](int i) { return std::string("a\tb\t\bc") + (i % 3 ? "\t\t" : ""); }),
             0.5},
            {"a scrolling region set among the lines",
             busy([&](int i) {
                 return i % 80 == 20 ? "\033[2;" + std::to_string(rows - 1) + "r" : i % 80 == 50 ? "\033[r" : "";
             }),
             0},
            {"the alternate screen switched among the lines",
             busy([](int i) { return i % 150 == 10 ? "\033[?1049h" : i % 150 == 40 ? "\033[?1049l" : ""; }), 0},
            {"character sets switched among the lines",
             busy([](int i) { return i % 200 == 0 ? "\033(0qx\033(B" : i % 200 == 100 ? "\016qq\017" : ""; }),
             0},
            {"a saved cursor and pen",
             busy([](int i) { return i % 200 == 0 ? "\033[1;35m\0337\033[m" : i % 200 == 100 ? "\0338" : ""; }),
             0},
            {"no wrapping and insert mode among the lines",
             busy([](int i) {
                 return i % 300 == 5     ? "\033[?7l"
                        : i % 300 == 105 ? "\033[?7h\033[4h"
                        : i % 300 == 125 ? "\033[4l"
                                         : "";
             }),
             0},
            {"titles, bells and broken characters",
             busy([](int i) { return i % 3 ? "\033]0;t\007\a" : i % 150 == 0 ? "\xe4\xb8" : ""; }), 0},
            {"full resets", busy([](int i) { return i % 150 == 149 ? "\033c" : ""; }), 0},
            {"the mixed output of the benchmark", crlf(testkit::mixed_output(256 * 1024)), 0.15},
        };
        for (const Case& c : cases) {
            std::string where = std::string(c.name) + " at " + std::to_string(rows) + "x" + std::to_string(columns);
            // Compared as the reads come; at the end a glyph where a pending
            // wrap puts it, and one at the saved cursor with the saved pen.
            ModelAndReference models(rows, columns);
            // One feeder for the whole case, so its tracker follows sequences across the
            // 16384-byte slices below.
            PieceFeeder feeder({&models.model, &models.every});
            std::mt19937 rng(3);
            // The trailer follows the case bytes so the final comparison covers the pending wrap
            // and the saved cursor and pen.
            const std::string bytes = c.bytes + "Z\0338Y";
            // Feeds 16 KiB at a time and compares after each slice; both models have been given
            // the same delivered prefix, so they must agree mid-stream, not only at the end.
            for (size_t at = 0; at < bytes.size(); at += 16384) {
                feeder.feed(bytes.substr(at, 16384), rng, 16384);
                ASSERT_EQ(models.difference(), "") << where << ", " << at << " bytes in";
            }
            feeder.finish();
            ASSERT_EQ(models.difference(), "") << where;
            // Measured against the case bytes without the trailer.
            EXPECT_GT(static_cast<double>(models.model.unwritten_bytes()),
                      c.unwritten * static_cast<double>(c.bytes.size()))
                << where;
        }
    }
}

// The model interprets ordinary output itself; at the edges of what it takes
// on, the screen, cursor, pen and screen choice are those of libvterm
// interpreting every byte, however the output comes in reads.
TEST(ScreenModel, InterpretingItselfGivesTheScreenOfEveryByte) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{7, 20}}) {
        // A row filled to the last column, so the next character meets a pending wrap.
        const std::string full = std::string(static_cast<size_t>(columns), 'r');  // to the last column
        const std::string last_column = std::to_string(columns);
        const std::string bottom = "\033[" + std::to_string(rows) + ";1H";
        const std::string wide = "\xe4\xb8\xad";
        const std::string acute = "\xcc\x81";
        const Case cases[] = {
            {"the last column, then CR, LF and text", full + "\r" + full + "\n" + full + "x" + full + "\r\n"},
            {"the last column, then cursor moves", full + "\033[1;" + last_column + "Hy" + full + "\033[2;3Hz" +
                                                       full + "\033[Ca" + full + "\033[Db"},
            {"the last column, then BS, TAB and erasing", full + "\bq" + full + "\tw" + full + "\033[Ke" + full +
                                                              "\033[2Xf" + full + "\033[Jg"},
            {"the last column of the bottom row, then LF", bottom + full + "\nk" + bottom + full + "\r\nk"},
            {"cursor addressing out of range",
             "ab\033[0;0Hc\033[999;999Hd\033[;5He\033[5Hf\033[Hg\033[99Ah\033[99Bi\033[99Cj\033[99Dk\033[3Gl"
             "\033[4dm\033[2En\033[Fo\033[9`p\033[2aq\033[2er\033[0Cs\033[100000;3Ht"},
            {"erasing", "abcdef\033[3D\033[K\r\n1234\033[1K\033[2;2H\033[1J\033[3;3H\033[0J\033[41mxy\033[2J"
                        "\033[5;5H\033[3X\033[2Kz\033[3J\033[5K\033[9X\033[0X" + full + "\033[1;4H\033[2J"
                        "\033[44m\033[2K\033[0m\033[6G\033[K\033[3G\033[1K\033[2;1H\033[45m\033[K\033[9GX\033[2K"},
            {"SGR of every kind",
             "\033[1;3;4;5;7;9mA\033[21mU\033[21;22;23;24;25;27;29mB\033[31;42mC\033[91;102mD\033[38;5;200;48;5;17mE"
             "\033[38;2;1;2;3;48;2;250;251;252mF\033[39;49mG\033[12mH\033[10;mI\033[;1mJ\033[mK\033[0mL"
             "\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18mM"},
            {"sequences of more parameters than libvterm holds",
             "a\033[;;;;;;;;;;;;;;;;;;;;Hb\033[1:2:3:4:5:6:7:8:9:1:2:3:4:5:6:7:8mc\033[4;3;2;1;0;1;2;3;4;5;6;7;8;9;1;"
             "2;5\n;5r\033[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;7l" + full + "d"},
            {"SGR that libvterm reads", "\033[4:3mA\033[2;8mB\033[38;5mC\033[38;2;1;2mD\033[38;5;999mE"
                                        "\033[38:5:3mF\033[0;1mG\033[58;5;3mH\033[73mI\033[31mJ\xc3\xa9K"},
            {"a pen kept around sequences libvterm reads",
             "\033[1;35;44mab\033[?25lcd\xc3\xa9" "ef\033[?25hgh\033[4:3mij\033[32mkl\xc3\xa9mn\033[0m"},
            {"a scrolling region, then cursor moves",
             "\033[3;5r\033[4;1Hab\n\n\ncd\033[H\033[Ax\033[r\033[4;1H\n\n\nef" + full + "\n" + full},
            {"origin mode", "\033[2;4r\033[?6h\033[1;1Hab\033[9;9Hcd\033[?6l\033[1;1Hef\033[r\033[?6hg\033[?6lh"},
            {"insert mode", "abcdef\033[1;3H\033[4hXY\033[4lZ" + full + "\033[4;20hab\ncd\033[4l"},
            {"no wrapping at the last column", "\033[?7l" + full + "tail\r\nnext\033[?7h" + full + "on" +
                                                   "\033[?1;7l" + full + "w\033[?7;1l" + full + "v\033[?7h"},
            {"newline mode", "ab\033[20h\ncd\033[20l\nef"},
            {"the line-drawing set", "ab\033(0qqxjk\033(Bqq\016qq\033)0\016qq\017qq\033*0\033Nqq\033Oqx"
                                     "\033(Aq#\033(Zq\033(B#"},
            {"UTF-8 and wide glyphs between ASCII",
             "ab\xc3\xa9" "cd" + wide + "ef\r\n" + full.substr(1) + wide + "g" + full.substr(2) + wide + "h" +
                 "e" + acute + "x\033[1;2H" + acute + full + acute + "y"},
            {"runs of ASCII in UTF-8 text across the last column, with and without wrapping",
             "\xc3\xa9" + full + full.substr(3) + wide + "ab\xc3\xa9" + full + "\033[m" + acute +
                 "\r\nab\xc3\xa9" "cd\033[m" + acute + "\r\n\033[?7l\xc3\xa9" + full + "xyz" + wide + "q\xc3\xa9rs\033[1m" + acute + "\033[?7h" + wide + full +
                 "\xc3\xa9"},
            {"the model's text and line ends, then UTF-8 text",
             "plain\r\n\xc3\xa9t\xc3\xa9\033[5;5Hxy\033[2;2H" + wide + "z\033[31mq\033[3;3H\xc3\xa9"},
            {"combining characters after the model's text",
             "abc" + acute + " de\033[3;5Hx\033[3;6H" + acute + "f\033[3;7H" + acute + "\033[3;1Hu\033[2;9H" +
                 acute + full + "\033[0m" + acute + "z\r\n" + acute},
            {"the alternate screen", "main\033[?1049h\033[2;2Halt\033[31mred" + full +
                                         "\033[?1049lback\033[?1049hagain\033[?47l" + full + "\033[?1047h?"},
            {"saved cursor and pen", "\033[5;5H\033[32mab\0337\033[1;1H\033[0mcd\0338ef" + full + "\0337\0338g"},
            {"tab stops set and cleared", "\033[3G\033Ha\tb\tc\033[3gd\t\r\033H\033[2ge\tz" + full + "\t!"},
            {"protected cells", "ab\033[1\"qcd\033[0\"qef\033[1;1H\033[?2Kx\033[2\"qy"},
            {"a title, a bell and private sequences",
             "a\033]0;title\007b\a\033]2;x\033\\c\033[>1mD\033[?1;2$pE\033P1$r\033\\F\033#8G"},
            {"a broken character, then text", "ab\xe4\xb8" "cd\r\n\xc3" "ef\xe4" "g" + wide},
            {"DEL and other controls", std::string("ab\x7f" "c\x05" "d\x0b" "e\x0c" "f\x84g\x1a" "h\x18i")},
            {"double-width lines and margins", "ab\033#6cd\033[?69h\033[3;9sef\033[?69lgh\033#5ij\033cxy"},
            {"a full reset", "\033[?7l\033[4h\033[31m\033[3;4rab\033cxy" + full + "z"},
        };
        // Summed over all cases of one size, and checked after the last.
        uint64_t total = 0;
        uint64_t own = 0;
        for (const Case& c : cases) {
            std::string where =
                std::string(c.name) + " at " + std::to_string(rows) + "x" + std::to_string(columns);
            {
                ModelAndReference models(rows, columns);
                // Reads of at most 16 bytes with seed 5, so cuts fall often and inside sequences
                // and characters.
                models.feed_in_reads(c.bytes, 5, 16);
                ASSERT_EQ(models.difference(), "") << where << " " << ::testing::PrintToString(c.bytes);
                total += c.bytes.size();
                // Counted only from the read-cut run, not from the every-byte cuts below.
                own += models.model.own_bytes();
            }
            // Two reads cut at every byte: the model gets what ends at a
            // whole piece of the first, then the rest.
            for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
                OutputTracker tracker;
                size_t whole = tracker.feed(std::string_view(c.bytes).substr(0, cut));
                // New models for every cut, so each cut is checked from a clean start; the cost
                // grows with the square of the case length.
                ModelAndReference models(rows, columns);
                models.feed(std::string_view(c.bytes).substr(0, whole));
                models.feed(std::string_view(c.bytes).substr(whole));
                ASSERT_EQ(models.difference(), "") << where << ", reads cut at " << cut;
            }
        }
        // More than half the bytes, summed over every case of this size, must go through the
        // model's own interpretation.
        EXPECT_GT(own, total / 2) << "the model interprets most of it itself";
    }
}

// The characters the model writes itself take the widths libvterm gives
// them; those around them are left to libvterm.
TEST(ScreenModel, CharactersTheModelWritesHaveLibvtermsWidths) {
    // A 3 by 10 screen is enough: each character is written at the top-left and checked alone.
    ModelAndReference models(3, 10);
    // Encodes in two bytes below 0x800 and in three otherwise, which covers only 0x80 to 0xFFFF;
    // every range below lies inside that span. Example: 0xE9 becomes 0xC3 0xA9.
    auto utf8 = [](uint32_t c) {
        std::string out;
        if (c < 0x800) return out + static_cast<char>(0xC0 | (c >> 6)) + static_cast<char>(0x80 | (c & 0x3F));
        return out + static_cast<char>(0xE0 | (c >> 12)) + static_cast<char>(0x80 | ((c >> 6) & 0x3F)) +
               static_cast<char>(0x80 | (c & 0x3F));
    };
    uint64_t own = 0;
    // Four ranges, each end exclusive; own bytes must grow within each of them.
    for (auto [from, to] : {std::pair<uint32_t, uint32_t>{0xA0, 0x370}, {0x2500, 0x2600}, {0x4E00, 0xA000},
                            {0xAC00, 0xD7B0}}) {
        for (uint32_t c = from; c < to; ++c) {
            // Home, the character, a y whose column shows the width given, and an erase of the
            // rest of the row so a wider earlier character leaves nothing behind.
            models.feed("\033[H" + utf8(c) + "y\033[K");
            ASSERT_EQ(models.difference(), "") << "U+" << std::hex << c;
        }
        // Own bytes must grow across each range, so every range has some characters the model
        // writes itself.
        EXPECT_GT(models.model.own_bytes(), own) << "the model writes some itself";
        own = models.model.own_bytes();
    }
}

// Both models get the same output with the same resize in the middle, once with no region and once
// with a region that spans all 25 rows; the skipping one must match the other after it.
TEST(ScreenModel, SkippingFollowsAResize) {
    const std::string many = lines(300, numbered);
    for (const std::string& region : {std::string(), std::string("\033[1;25r")}) {
        ScreenModel skipping(25, 80);
        ScreenModel every(25, 80);
        every.set_shortcuts(false);
        for (ScreenModel* m : {&skipping, &every}) {
            m->feed(region + many);
            // The resize comes after output has been skipped, so the skipping state must follow
            // the new size of 40 by 60.
            m->resize(40, 60);
            m->feed(many + "\033[35m" + many);
        }
        // Only cells and the cursor row are compared here, not the pen or the cursor column.
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 60; ++c) ASSERT_EQ(skipping.cell(r, c), every.cell(r, c)) << r << "," << c;
        EXPECT_EQ(skipping.cursor_row(), every.cursor_row());
    }
}

// The paint sequence fed to a fresh model of the same size must reproduce every cell, colours and
// attributes included.
TEST(ScreenModel, PaintSequenceRebuildsTheSameScreen) {
    ScreenModel model(10, 30);
    model.feed("\033[31mred\033[0m plain \033[1;44mbold on blue\033[0m\r\n\xe4\xb8\xad wide\r\n\033[7mreverse");
    ScreenModel copy(10, 30);
    copy.feed(model.paint_sequence());
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 30; ++c) ASSERT_EQ(copy.cell(r, c), model.cell(r, c)) << r << "," << c;
}

// Cells with up to five combining characters keep them all, as libvterm's
// screen does, also after many such cells were written over (the list kept
// apart is made anew), through scrolling, and in the painted copy.
TEST(ScreenModel, KeepsEveryCombiningCharacterOfACell) {
    const int rows = 5;
    const int columns = 10;
    const char* marks[] = {"\xcc\x81", "\xcc\x82", "\xcc\x83", "\xcc\x84", "\xcc\x85"};
    std::string bytes;
    std::mt19937 rng(11);
    // 600 writes, each a letter at a random place followed by 0 to 5 marks taken in order; every
    // 37th write is preceded by CR LF, so the screen also scrolls once the cursor stands on the
    // bottom row.
    for (int i = 0; i < 600; ++i) {
        if (i % 37 == 0) bytes += "\r\n";
        bytes += "\033[" + std::to_string(1 + rng() % rows) + ";" + std::to_string(1 + rng() % columns) + "H";
        bytes += static_cast<char>('a' + rng() % 26);
        for (size_t k = 0, n = rng() % 6; k < n; ++k) bytes += marks[k];
    }
    ScreenModel model(rows, columns);
    ReferenceScreen ref(rows, columns);
    ref.feed(bytes);
    model.feed(bytes);
    ScreenModel copy(rows, columns);
    copy.feed(model.paint_sequence());
    int most = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(ref.screen, VTermPos{r, c}, &cell);
            std::vector<uint32_t> expected;
            // libvterm's characters up to its per-cell limit or the first zero are the expected
            // list.
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) expected.push_back(cell.chars[i]);
            for (const ScreenModel* m : {&model, &copy}) {
                uint32_t chars[MODEL_MOST_CHARS];
                // characters() fills `chars` with all of a cell's characters, including those kept
                // outside the cell, and returns how many it wrote.
                int count = m->characters(m->cell(r, c), chars);
                EXPECT_EQ(std::vector<uint32_t>(chars, chars + count), expected) << r << "," << c;
            }
            most = std::max(most, static_cast<int>(expected.size()));
        }
    }
    // Some cell must reach MODEL_MOST_CHARS, so the largest count libvterm kept equals the model's
    // limit and the full count was exercised.
    EXPECT_EQ(most, MODEL_MOST_CHARS);
}

TEST(ScreenModel, Cp437ViewMapsCharactersColoursAndCursor) {
    ScreenModel model(30, 100);
    // The bytes are written at row 1, column 2 (zero-based); the cursor then moves to row 4,
    // column 89, beyond the 80 columns of the view, and is hidden.
    model.feed("\033[2;3H\033[1;34;47mA\xe2\x94\x80\xc3\xa9\xe4\xb8\xad\033[0m\033[5;90H\033[?25l");
    ScreenSave save;
    // Only 25 of the 30 rows and 80 of the 100 columns make up the view.
    model.cp437_screen(save, 25);
    // 25 rows of 80 cells, 2000 cells.
    ASSERT_EQ(save.cells.size(), 25u * 80);
    const Cell* row = &save.cells[1 * 80];
    EXPECT_EQ(row[2], (Cell{'A', 0x79}));  // bright blue on light grey
    EXPECT_EQ(row[3].ch, 0xC4);            // box drawing, horizontal
    EXPECT_EQ(row[4].ch, 0x82);            // e acute
    EXPECT_EQ(row[5].ch, '?');             // no CP437 form
    // The glyph at column 5 takes two columns, so column 7 is the first cell left untouched and
    // keeps the default attribute.
    EXPECT_EQ(row[7], (Cell{' ', 0x07}));
    // Row 4 goes in the high byte and the column, clipped from 89 to 79, in the low byte: 4 << 8 |
    // 79 is 1103.
    EXPECT_EQ(save.cursor_position, (4 << 8) | 79) << "a cursor right of the grid stands on its last column";
    EXPECT_EQ(save.cursor_shape, CURSOR_HIDDEN_SHAPE);
}

// Where the cursor was saved and with what pen, however the saving sequence
// came: as the model interprets output itself and where libvterm does (insert
// mode on), and in pieces.
TEST(ScreenModel, KnowsTheCursorTheChildSaved) {
    struct Case {
        std::string bytes;
        bool set;
        int row;
        int column;
        bool bold;
    };
    // Rows and columns are zero-based. The insert-mode case saves after "xy" at column 1, so
    // column 3; switching with 1049 saves the cursor at 9, 19; a full reset after saving leaves
    // nothing saved.
    const Case cases[] = {
        {"abc", false, 0, 0, false},
        {"\033[3;7H\033[1m\0337\033[m\033[H", true, 2, 6, true},
        {"\033[4h\033[5;2Hxy\0337\033[4l\033[1;1H", true, 4, 3, false},
        {"\033[10;20H\033[?1049h\033[Halt", true, 9, 19, false},
        {"line\r\n\033[1mnext\0337\033[m\033[2;1H\0338z", true, 1, 4, true},
        {"\033[2;2H\0337\033c", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Pieces of one byte cut every sequence apart; pieces of up to 1000 bytes deliver each
        // case in one read.
        for (size_t longest : {size_t{1}, size_t{1000}}) {
            ScreenModel m(25, 80);
            std::mt19937 rng(7);
            PieceFeeder feeder({&m});
            feeder.feed(c.bytes, rng, longest);
            feeder.finish();
            const ScreenModel::SavedCursor& saved = m.saved_cursor();
            EXPECT_EQ(saved.set, c.set) << c.bytes;
            if (!c.set) continue;
            EXPECT_EQ(saved.row, c.row) << c.bytes;
            EXPECT_EQ(saved.column, c.column) << c.bytes;
            EXPECT_EQ(saved.pen.bold, c.bold) << c.bytes;
        }
    }
}

TEST(ScreenModel, CursorRowIsTheWholeRowInCp437) {
    ScreenModel model(30, 120);
    // The line starts at column 96 (zero-based); after "printf(" the wide glyph takes 103 and 104,
    // the next character 105, ")" 106, and the cursor is then moved to column 100.
    model.feed("\033[4;97Hprintf(\xe4\xb8\xad\xc3\xa9)\033[4;101H");
    std::vector<uint8_t> characters;
    int column = -1;
    model.cursor_row(characters, column);
    ASSERT_EQ(characters.size(), 120u);
    EXPECT_EQ(column, 100);
    // The wide glyph becomes '?' and its right half a space, as in the view above, and the next
    // character the same CP437 byte the view test checks.
    EXPECT_EQ(std::string(characters.begin() + 96, characters.begin() + 107), "printf(? \x82)");
}

// feed() returns the length of the longest prefix that ends after a whole piece: unfinished
// sequences and partial UTF-8 characters are held back. "ab\033[3" gives 2; an OSC counts once BEL
// or ST ends it.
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

// However the output is cut into reads, the tracker finds the same ground
// boundaries, places after controls and modes as when it reads a byte at a
// time (whole pieces in one read take shortcuts).
TEST(OutputTracker, ReadsOfAnySizeAgreeWithSingleBytes) {
    // Seeded with 3; the same generator then makes the read lengths below, so the whole run
    // repeats exactly.
    std::mt19937 rng(3);
    std::string bytes = testkit::mixed_output(32 * 1024);
    for (int round = 0; round < 40; ++round) bytes += random_output(rng, 25, 80);
    bytes += "\033[1;2$p\033[?1;1006h\033]0;a\nb\007\033]0;c\033x\033\\\033P1$r\033\\\xe4\xb8x\033[3 q\033[>4;1m"
             "\033]2;\xc3\xa9\033\\\033[5\030x\033[1\n;2H\xf0\x9f\x98\x80\xc3\033[4h\016\033(0\017\033[!p\x7f\033[?2004l"
             // Characters broken or cut short one after another, before controls and shifts.
             "\xe4\xb8\xc3\xe4\xb8\xc3x\xc3\xa9\xe4\xb8\r\xf0\x9f\x98\033[m\xe4\x80\x80\x80\xc3\x0e\xe4\x0f"
             "\xc3\xa9\xa9\x80\xf4\xc2\xc2\xc2\xe4\xb8\xc3\xe4\xb8\xc3";
    // The single-byte run marks each position whose byte completes a whole piece and each after
    // which a control or sequence ended.
    std::vector<bool> ground(bytes.size());
    std::vector<bool> after_control(bytes.size());
    OutputTracker single;
    for (size_t i = 0; i < bytes.size(); ++i) {
        size_t control = 0;
        // Feeding one byte returns 1 exactly when that byte completes a whole piece.
        ground[i] = single.feed(std::string_view(bytes).substr(i, 1), &control) == 1;
        after_control[i] = control == 1;
    }
    // Reads of up to 7 bytes, up to 300, and up to the whole output.
    for (size_t longest : {size_t{7}, size_t{300}, bytes.size()}) {
        OutputTracker tracker;
        for (size_t at = 0; at < bytes.size();) {
            size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % longest);
            size_t control = 0;
            size_t whole = tracker.feed(std::string_view(bytes).substr(at, n), &control);
            size_t expected_whole = 0;
            size_t expected_control = 0;
            // The expected values are one past the last marked position inside the read, or 0 when
            // none is marked: marks at offsets 1 and 3 of a five-byte read give 4.
            for (size_t k = 0; k < n; ++k) {
                if (ground[at + k]) expected_whole = k + 1;
                if (after_control[at + k]) expected_control = k + 1;
            }
            ASSERT_EQ(whole, expected_whole) << "read at " << at << " of " << n;
            ASSERT_EQ(control, expected_control) << "read at " << at << " of " << n;
            at += n;
        }
        // Cutting the reads must leave the tracked modes the same as single bytes do.
        EXPECT_EQ(tracker.modes(), single.modes());
    }
}

TEST(OutputTracker, PrintableRunsEndAtTheFirstOtherByte) {
    // Every byte value at every place of a run of letters, sixteen, eight or
    // one at a time.
    for (int value = 0; value < 256; ++value) {
        // Printable means 0x20 to 0x7E; DEL and every byte at or above 0x80 end a run.
        bool printable = value >= 0x20 && value < 0x7F;
        for (size_t at = 0; at < 40; ++at) {
            std::string bytes(40, 'a');
            bytes[at] = static_cast<char>(value);
            // With a start of 0 the end is the position of the first other byte, or 40 when all
            // are printable.
            ASSERT_EQ(printable_ascii_end(bytes, 0), printable ? 40 : at) << value << " at " << at;
            // With a start of 3 a byte placed before it is not seen, so the run reaches 40.
            ASSERT_EQ(printable_ascii_end(bytes, 3), printable || at < 3 ? 40 : at) << value << " at " << at;
        }
    }
}

TEST(OutputTracker, FollowsTheModesAFullScreenProgramSets) {
    OutputTracker t;
    // Cursor keys, keypad, two mouse modes, bracketed paste, a region, origin, insert, wrap off,
    // line drawing in G0, shift out and cursor shape 5 set in one feed.
    t.feed("\033[?1h\033=\033[?1002h\033[?1006h\033[?2004h\033[5;20r\033[?6h\033[4h\033[?7l\033(0\016\033[5 q");
    ChildModes m = t.modes();
    EXPECT_EQ(m.cursor_style, 5);
    EXPECT_TRUE(m.cursor_keys && m.keypad && m.bracketed_paste && m.origin && m.insert && m.shifted_out);
    EXPECT_FALSE(m.auto_wrap);
    // Mode 1002 sets bit 2 and the SGR encoding 1006 sets bit 5; the two are kept apart.
    EXPECT_EQ(m.mouse, (1 << 2) | (1 << 5));
    // The region 5;20 is stored zero-based, as 4 and 19.
    EXPECT_EQ(m.top_margin, 4);
    EXPECT_EQ(m.bottom_margin, 19);
    EXPECT_EQ(m.g0, '0');
    t.feed("\033[?1000h");  // one reporting mode replaces another
    // 1000 clears 1002's bit 2 and sets bit 1, while the encoding bit stays.
    EXPECT_EQ(t.modes().mouse, (1 << 1) | (1 << 5));
    t.feed("\033[?1000l\033[r\033>");
    // Resetting 1000 leaves only the encoding; "\033[r" clears the region and ESC > leaves the
    // keypad mode.
    EXPECT_EQ(t.modes().mouse, 1 << 5);
    EXPECT_EQ(t.modes().top_margin, 0);
    EXPECT_FALSE(t.modes().keypad);
    t.feed("\033[ q");  // the terminal's usual shape, asked for
    EXPECT_EQ(t.modes().cursor_style, 0);
    t.feed("\033c");
    // A full reset returns every tracked mode to the default-constructed ChildModes.
    EXPECT_EQ(t.modes(), ChildModes{});
    // What sequence() sets is what a tracker reads back.
    OutputTracker again;
    // The modes saved before the resets are written out as a sequence and read back by a fresh
    // tracker, which must rebuild them exactly.
    again.feed(m.sequence(25));
    EXPECT_EQ(again.modes(), m);
}

}  // namespace kivo::test

// The renderer's bytes played on a small model of an ECMA-48 terminal: after
// every update the terminal must show exactly the screen asked for, whatever
// the terminal offers; and the cheap forms are used where they are allowed.
#include "services/terminal_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Every screen in these tests has ROWS x COLUMNS cells, stored row by row, so cell (r, c) sits at
// index r * COLUMNS + c.
constexpr int ROWS = 25;
constexpr int COLUMNS = 80;

// A terminal that understands the sequences of the descriptions below.
class ModelTerminal {
public:
    // bce_ decides whether erased cells take the pen's colours (see blank). Every cell starts as a
    // default Glyph.
    explicit ModelTerminal(bool bce) : bce_(bce), cells_(ROWS * COLUMNS) {}

    // Splits the bytes into CSI sequences, ESC M, carriage return, line feed and UTF-8 characters,
    // and applies each in order. Any other control byte fails the test, so the renderer may send
    // nothing outside this set.
    void play(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
                // The parameters are the bytes between "ESC [" and the final byte. For example,
                // "\x1b[4;25r" passes "4;25" and 'r'.
                csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
            } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == 'M') {
                wrap_ = false;
                // A reverse index on the region's top row scrolls the region down. Anywhere else
                // it moves the cursor up one row, stopping at row 0.
                if (row_ == top_) scroll(top_, bottom_, -1);
                else if (row_ > 0) --row_;
                i += 2;
            } else if (b == '\r') {
                column_ = 0;
                wrap_ = false;
                ++i;
            } else if (b == '\n') {
                wrap_ = false;
                line_feed();
                ++i;
            } else {
                ASSERT_GE(b, 0x20) << "control byte " << int(b);
                // The lead byte gives the UTF-8 length. For '═' (E2 95 90), 0xE2 lies between 0xE0
                // and 0xF0, so the length is 3.
                const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                // The lead byte keeps its low 7 - length bits. For length 3, 0xFF >> 4 keeps E2 &
                // 0x0F = 2. Then (2 << 6) | 0x15 = 0x95, and (0x95 << 6) | 0x10 = 0x2550.
                char32_t ch = length == 1 ? b : b & (0xFF >> (length + 1));
                for (size_t k = 1; k < length; ++k) ch = (ch << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
                put(ch);
                i += length;
            }
        }
    }

    const std::vector<Glyph>& cells() const { return cells_; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    // The leave step must give the terminal back a scroll region that covers all ROWS rows again.
    bool region_full() const { return top_ == 0 && bottom_ == ROWS - 1; }

private:
    Glyph& at(int r, int c) { return cells_[static_cast<size_t>(r * COLUMNS + c)]; }
    // With bce, an erased cell takes the current pen's fg, bg and flags; without it, the default
    // Look. A renderer that erases coloured blanks on a non-bce terminal therefore fails the cell
    // comparison.
    Glyph blank() const { return Glyph{' ', bce_ ? Look{pen_.fg, pen_.bg, pen_.flags} : Look{}}; }

    void line_feed() {
        // A line feed on the bottom margin scrolls only the region. Below the region, it moves
        // down and stops at the last row without scrolling.
        if (row_ == bottom_) scroll(top_, bottom_, 1);
        else if (row_ < ROWS - 1) ++row_;
    }
    // Moves rows top..bottom up (1) or down (-1) by one; the freed row is blank.
    void scroll(int top, int bottom, int direction) {
        // Rows outside top..bottom are never touched. The freed row is blanked with the current
        // pen, so under bce it shows the pen's colours.
        if (direction > 0) {
            for (int r = top; r < bottom; ++r)
                for (int c = 0; c < COLUMNS; ++c) at(r, c) = at(r + 1, c);
            for (int c = 0; c < COLUMNS; ++c) at(bottom, c) = blank();
        } else {
            for (int r = bottom; r > top; --r)
                for (int c = 0; c < COLUMNS; ++c) at(r, c) = at(r - 1, c);
            for (int c = 0; c < COLUMNS; ++c) at(top, c) = blank();
        }
    }
    void put(char32_t ch) {
        // Wrapping is deferred as with xenl: the wrap happens only when the next character
        // arrives, not when the last column is written.
        if (wrap_) {
            column_ = 0;
            line_feed();
            wrap_ = false;
        }
        at(row_, column_) = Glyph{ch, pen_};
        last_ = ch;
        // Writing the last column does not move the cursor; it only marks a wrap as pending.
        if (column_ == COLUMNS - 1) wrap_ = true;
        else ++column_;
    }
    // Parameters are split on ';'. An empty parameter stays -1, so arg returns the fallback.
    // "4;25" gives {4, 25}; "" gives {-1}.
    void csi(const std::string& text, char final) {
        std::vector<int> p;
        bool private_mode = !text.empty() && text[0] == '?';
        std::string digits = private_mode ? text.substr(1) : text;
        int value = -1;
        // The appended ';' pushes the last parameter, so p always has at least one entry.
        for (char c : digits + ";") {
            if (c == ';') {
                p.push_back(value);
                value = -1;
            } else {
                value = (value < 0 ? 0 : value * 10) + (c - '0');
            }
        }
        auto arg = [&](size_t k, int fallback) { return k < p.size() && p[k] >= 0 ? p[k] : fallback; };
        // Private modes (alternate screen, cursor visibility) leave the cells and cursor alone.
        if (private_mode) return;  // alternate screen, cursor shown or hidden
        // Moves and region changes cancel a pending wrap. SGR, ECH, EL, REP and ED keep it, so a
        // character after them still wraps first.
        if (final != 'm' && final != 'X' && final != 'K' && final != 'b' && final != 'J') wrap_ = false;
        switch (final) {
        // Parameters are one-based on the wire and zero-based in the model.
        case 'H': row_ = arg(0, 1) - 1; column_ = arg(1, 1) - 1; break;
        case 'G': column_ = arg(0, 1) - 1; break;
        case 'd': row_ = arg(0, 1) - 1; break;
        // Relative moves stop at the line's edges rather than wrapping.
        case 'C': column_ = std::min(COLUMNS - 1, column_ + arg(0, 1)); break;
        case 'D': column_ = std::max(0, column_ - arg(0, 1)); break;
        case 'X':
            // Erases n cells from the cursor, never past the line's end. The cursor stays put.
            for (int c = column_; c < std::min(COLUMNS, column_ + arg(0, 1)); ++c) at(row_, c) = blank();
            break;
        case 'K':
            for (int c = column_; c < COLUMNS; ++c) at(row_, c) = blank();
            break;
        case 'J':
            // The whole screen is erased whatever the parameter, matching the "2J" in clear.
            for (Glyph& g : cells_) g = blank();
            break;
        case 'b':
            // Repeats the last printed character through put, so repeats advance and wrap like
            // typed text.
            for (int n = arg(0, 1); n > 0; --n) put(last_);
            break;
        case 'r':
            // Sets inclusive margins and homes the cursor, as the cursor tests below rely on after
            // a region change.
            top_ = arg(0, 1) - 1;
            bottom_ = arg(1, ROWS) - 1;
            row_ = column_ = 0;
            break;
        // Insert and delete line act from the cursor row to the region's bottom only.
        case 'L': scroll(row_, bottom_, -1); break;
        case 'M': scroll(row_, bottom_, 1); break;
        case 'm':
            // A bare "\x1b[m" has p = {-1}, which reads as 0 and resets the pen.
            for (size_t k = 0; k < std::max<size_t>(p.size(), 1); ++k) {
                const int v = arg(k, 0);
                if (v == 0) pen_ = Look{};
                if (v == 1) pen_.flags |= Look::BOLD;
                if (v == 4) pen_.flags |= Look::UNDERLINE;
                if (v == 5) pen_.flags |= Look::BLINK;
                if (v == 7) pen_.flags |= Look::REVERSE;
                // 30–37 give colours 0–7 and 90–97 give 8–15, the two forms setaf emits.
                if (v >= 30 && v <= 37) pen_.fg = static_cast<int16_t>(v - 30);
                if (v >= 90 && v <= 97) pen_.fg = static_cast<int16_t>(v - 90 + 8);
                if (v >= 40 && v <= 47) pen_.bg = static_cast<int16_t>(v - 40);
            }
            break;
        // Any other final byte fails the test, so the renderer must use only sequences from the
        // strings it was given.
        default: FAIL() << "unexpected sequence CSI " << text << final;
        }
    }

    bool bce_;
    std::vector<Glyph> cells_;
    Look pen_;
    // Zero-based cursor position.
    int row_ = 0, column_ = 0;
    // True after writing the last column until the next character or a cancelling sequence.
    bool wrap_ = false;
    // Inclusive scroll margins.
    int top_ = 0, bottom_ = ROWS - 1;
    // The character REP repeats.
    char32_t last_ = ' ';
};

// Strings in terminfo's parameter language. %i makes both parameters one-based, and am, xenl and
// bce describe auto-margin, deferred wrap and colour erase.
TerminalStrings xterm_like() {
    TerminalStrings t;
    t.smcup = "\x1b[?1049h";
    t.rmcup = "\x1b[?1049l";
    t.clear = "\x1b[H\x1b[2J";
    t.cup = "\x1b[%i%p1%d;%p2%dH";
    t.hpa = "\x1b[%i%p1%dG";
    t.vpa = "\x1b[%i%p1%dd";
    t.cuf = "\x1b[%p1%dC";
    t.cub = "\x1b[%p1%dD";
    t.cr = "\r";
    t.cud1 = "\n";
    t.csr = "\x1b[%i%p1%d;%p2%dr";
    t.ind = "\n";
    t.ri = "\x1bM";
    t.il1 = "\x1b[L";
    t.dl1 = "\x1b[M";
    t.el = "\x1b[K";
    t.ech = "\x1b[%p1%dX";
    // REP prints the character once, then asks for p2 - 1 more. 80 rules become "═\x1b[79b".
    t.rep = "%p1%c\x1b[%p2%{1}%-%db";
    t.sgr0 = "\x1b[m";
    t.bold = "\x1b[1m";
    t.blink = "\x1b[5m";
    t.rev = "\x1b[7m";
    t.smul = "\x1b[4m";
    // Colours below 8 become "3n"; the rest become "9(n-8)". Colour 14 gives "\x1b[96m", which the
    // model reads back as 6 + 8 = 14.
    t.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";
    t.setab = "\x1b[4%p1%dm";
    t.civis = "\x1b[?25l";
    t.cnorm = "\x1b[?25h";
    t.am = t.xenl = t.bce = true;
    return t;
}

// As tmux-256color: no background colour erase, no erase or repeat of characters.
TerminalStrings tmux_like() {
    TerminalStrings t = xterm_like();
    t.bce = false;
    t.ech.clear();
    t.rep.clear();
    return t;
}

// Cursor addressing and little else: no scrolling, no relative moves.
TerminalStrings minimal() {
    TerminalStrings t = tmux_like();
    // Of the moves, only cup, cr, cud1, ind and ri remain, and the region cannot be set.
    for (std::string* s : {&t.hpa, &t.vpa, &t.cuf, &t.cub, &t.csr, &t.il1, &t.dl1, &t.el}) s->clear();
    return t;
}

// A page: a frame of box rules around text in the page colours.
std::vector<Glyph> page(std::mt19937& rng) {
    // Looks are {fg, bg, flags}: the frame is black on white, the text white on black, and the
    // title colour 14 on blue in bold.
    const Look frame{0, 7, 0}, text{7, 0, 0}, title{14, 1, Look::BOLD};
    std::vector<Glyph> s(ROWS * COLUMNS, Glyph{' ', text});
    // Rows 0 and 2 are full double rules; row 1 holds only the title.
    for (int c = 0; c < COLUMNS; ++c) s[static_cast<size_t>(c)] = s[static_cast<size_t>(2 * COLUMNS + c)] = {U'═', frame};
    // "Page title" has 10 characters, filling columns 30..39.
    for (int c = 30; c < 40; ++c) s[static_cast<size_t>(c)] = {U"Page title"[c - 30], title};
    for (int r = 3; r < ROWS; ++r) {
        s[static_cast<size_t>(r * COLUMNS)] = s[static_cast<size_t>(r * COLUMNS + COLUMNS - 1)] = {U'│', frame};
        // Random text runs of 0..69 cells start at column 1 and stay inside the bars. About one
        // cell in six is left blank, so each run has gaps.
        const int length = static_cast<int>(rng() % 70);
        for (int c = 0; c < length; ++c)
            if (rng() % 6) s[static_cast<size_t>(r * COLUMNS + 1 + c)] = {static_cast<char32_t>('a' + rng() % 26), text};
    }
    return s;
}

// Names a set of strings in failure messages.
struct Kind {
    const char* name;
    TerminalStrings strings;
};

TEST(TerminalRenderer, TheTerminalShowsEveryScreenAskedForWhateverItOffers) {
    for (const Kind& kind : {Kind{"xterm", xterm_like()}, Kind{"tmux", tmux_like()}, Kind{"minimal", minimal()}}) {
        // The same seed for each kind, so every terminal is sent the same sequence of screens.
        std::mt19937 rng(7);
        TerminalRenderer renderer(kind.strings);
        // The model erases in colour exactly when the strings claim bce, which the renderer must
        // respect.
        ModelTerminal terminal(kind.strings.bce);
        std::string out;
        renderer.enter(ROWS, COLUMNS, out);
        std::vector<Glyph> want = page(rng);
        for (int step = 0; step < 60; ++step) {
            // The second argument is true on every fifth step, and only then are the cursor's row
            // and column checked.
            renderer.update(want, step % 5 == 0, step % ROWS, step % COLUMNS, out);
            terminal.play(out);
            // Each update's bytes are played once, on top of what the terminal already shows.
            out.clear();
            ASSERT_EQ(terminal.cells(), want) << kind.name << " step " << step;
            if (step % 5 == 0) {
                ASSERT_EQ(terminal.cursor_row(), step % ROWS) << kind.name << " step " << step;
                ASSERT_EQ(terminal.cursor_column(), step % COLUMNS) << kind.name << " step " << step;
            }
            // The next screen: a scroll of the text either way, a new page, or scattered changes.
            std::vector<Glyph> next = page(rng);
            const auto row = [](int r) { return static_cast<ptrdiff_t>(r * COLUMNS); };
            // step % 4 picks the next screen: 0 scrolls text rows 3..24 up with a new bottom row,
            // 1 scrolls them down with a new row 3, 2 takes a whole new page, and 3 changes 20
            // random cells.
            switch (step % 4) {
            case 0:
                // Rows 4..24 move to 3..23. A forward copy is correct here because the destination
                // starts before the source.
                std::copy(want.begin() + row(4), want.begin() + row(ROWS), want.begin() + row(3));
                std::copy(next.begin() + row(ROWS - 1), next.end(), want.begin() + row(ROWS - 1));
                break;
            case 1:
                // copy_backward moves rows 3..23 to 4..24 without overwriting what it still has to
                // read.
                std::copy_backward(want.begin() + row(3), want.begin() + row(ROWS - 1), want.end());
                std::copy(next.begin() + row(3), next.begin() + row(4), want.begin() + row(3));
                break;
            case 2: want = next; break;
            default:
                for (int k = 0; k < 20; ++k) {
                    Glyph& g = want[rng() % want.size()];
                    // Random cells mix 16 foregrounds, 8 backgrounds and flag sets 0..15.
                    g = Glyph{static_cast<char32_t>(rng() % 2 ? U'█' : U'x'),
                              Look{static_cast<int16_t>(rng() % 16), static_cast<int16_t>(rng() % 8),
                                   static_cast<uint8_t>(rng() % 16)}};
                }
            }
        }
        // The terminal goes back with its whole screen to scroll.
        renderer.leave(out);
        terminal.play(out);
        // Whatever region the updates left set, leave must restore the full screen.
        EXPECT_TRUE(terminal.region_full()) << kind.name;
    }
}

TEST(TerminalRenderer, CheapFormsForRulesScrollsAndUnchangedScreens) {
    std::mt19937 rng(3);
    TerminalRenderer renderer(xterm_like());
    std::string out;
    renderer.enter(ROWS, COLUMNS, out);
    std::vector<Glyph> want = page(rng);
    renderer.update(want, false, 0, 0, out);
    // The 80-cell rule below the title is sent as one character plus a repeat of 79.
    EXPECT_NE(out.find("═\x1b[79b"), std::string::npos);  // the rule below the title, repeated
    out.clear();
    renderer.update(want, false, 0, 0, out);
    // An update to an identical screen sends no bytes at all.
    EXPECT_EQ(out, "");  // nothing changed, nothing sent
    // The text moves up by one row: a scroll of its rows, then the new row.
    std::copy(want.begin() + 4 * COLUMNS, want.end(), want.begin() + 3 * COLUMNS);
    // The new bottom row keeps its bars and is blank inside.
    for (int c = 1; c < COLUMNS - 1; ++c) want[static_cast<size_t>((ROWS - 1) * COLUMNS + c)].ch = ' ';
    renderer.update(want, false, 0, 0, out);
    // Rows 4..25 one-based are text rows 3..24. The cursor goes to the bottom row and a single
    // line feed scrolls them.
    EXPECT_NE(out.find("\x1b[4;25r\x1b[25;1H\n"), std::string::npos) << out;
    // The whole scroll update, region and new row included, fits in under 64 bytes.
    EXPECT_LT(out.size(), 64u) << out;
    // The region stays set: the next scroll of the same rows is a carriage return and a line feed.
    out.clear();
    std::copy(want.begin() + 4 * COLUMNS, want.end(), want.begin() + 3 * COLUMNS);
    renderer.update(want, false, 0, 0, out);
    EXPECT_EQ(out.find("\x1b[4;25r"), std::string::npos) << out;
    // The first "\r\n" is the scroll itself. It is followed straight away by the frame colours
    // (30, 47) and the bar of the freed bottom row.
    EXPECT_EQ(out.find("\r\n\x1b[30m\x1b[47m│"), out.find("\r\n")) << out;
    // Blanks in colour are erased only where the terminal erases in colour.
    for (auto [strings, erases] : {std::pair{xterm_like(), true}, std::pair{tmux_like(), false}}) {
        TerminalRenderer r(strings);
        std::string bytes;
        r.enter(ROWS, COLUMNS, bytes);
        // Every cell is 'x' in white on blue, so a blank row in those colours needs colour erase
        // to be cheap.
        std::vector<Glyph> blue(ROWS * COLUMNS, Glyph{'x', Look{7, 1, 0}});
        r.update(blue, false, 0, 0, bytes);
        bytes.clear();
        std::fill(blue.begin() + 5 * COLUMNS, blue.begin() + 6 * COLUMNS, Glyph{' ', Look{7, 1, 0}});
        r.update(blue, false, 0, 0, bytes);
        // xterm clears row 5 with EL; tmux must not use EL and instead writes a run of spaces.
        EXPECT_EQ(bytes.find("\x1b[K") != std::string::npos, erases) << bytes;
        EXPECT_EQ(bytes.find(std::string(COLUMNS - 1, ' ')) != std::string::npos, !erases) << bytes;
    }
}

}  // namespace
}  // namespace kivo

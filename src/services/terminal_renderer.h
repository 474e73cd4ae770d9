// Turns screens of glyphs into the bytes that update a terminal, using what
// its description offers: only the cells that changed are sent, the cursor
// goes by the shortest move, a one-line scroll becomes a scroll of the
// terminal, runs of a box-drawing glyph are repeated by the terminal, blanks
// are erased where the terminal erases in the current colours. All of one
// update goes into one string, written with one write().
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The terminal strings the renderer uses, named and given as terminfo has them
// (empty when the terminal lacks one), with the flags that change how it may
// use them.
struct TerminalStrings {
    std::string smcup, rmcup;        // enter and leave the alternate screen
    std::string clear;               // home the cursor and erase everything
    std::string cup, hpa, vpa;       // cursor to row and column, to column, to row
    std::string cuf, cub;            // cursor right, left by n
    std::string cr, cud1;            // to the row's start, one row down
    std::string csr, ind, ri;        // scroll region, scroll up and down in it
    std::string il1, dl1;            // insert and delete one line
    std::string el, ech, rep;        // erase to the end of the line, erase n, repeat a character
    std::string sgr0;                // all attributes off
    std::string bold, blink, rev, smul;
    std::string setaf, setab;        // foreground and background colour
    std::string civis, cnorm;        // cursor hidden, cursor shown
    bool am = false;    // writing the last column wraps to the next row
    bool xenl = false;  // ... only when the next character comes
    bool bce = false;   // erased cells take the current background colour
};

// A capability with its parameters filled in (terminfo's parameter language).
std::string format_capability(const std::string& capability, int first, int second = 0);

// How a cell looks: terminal colour numbers (-1: the terminal's default) and
// the attributes on.
struct Look {
    enum : uint8_t { BOLD = 1, BLINK = 2, REVERSE = 4, UNDERLINE = 8 };
    int16_t fg = -1;
    int16_t bg = -1;
    uint8_t flags = 0;
    bool operator==(const Look&) const = default;
};

struct Glyph {
    char32_t ch = ' ';
    Look look;
    bool operator==(const Glyph&) const = default;
};

class TerminalRenderer {
public:
    explicit TerminalRenderer(TerminalStrings strings = {}) : t_(std::move(strings)) {}

    // True when the terminal can be driven at all (cursor addressing, clear).
    bool usable() const { return !t_.cup.empty() && !t_.clear.empty(); }

    // Takes the screen (alternate screen, cursor hidden) for a terminal of
    // rows x columns; the next update paints everything.
    void enter(int rows, int columns, std::string& out);
    // Forgets what the terminal shows: the next update paints everything.
    void invalidate() { valid_ = false; }
    // The terminal has a new size; the next update paints everything.
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        valid_ = false;
        // A terminal may or may not reset its scrolling region on a resize:
        // the next update sets it.
        region_known_ = false;
        region_top_ = 0;
        region_bottom_ = rows - 1;
    }
    // Appends the bytes that make the terminal show `screen` (rows x columns
    // glyphs, row after row) with the cursor at (row, column) when visible.
    void update(const std::vector<Glyph>& screen, bool cursor_visible, int cursor_row, int cursor_column,
                std::string& out);
    // A few centred lines on a cleared screen, in the terminal's colours.
    void notice(const std::vector<std::string>& lines, std::string& out);
    // Gives the screen back: attributes off, cursor shown on the last row,
    // the user's screen.
    void leave(std::string& out);

private:
    bool can_erase(const Look& look) const;
    void set_look(const Look& look, std::string& out);
    void move_to(int row, int column, std::string& out, bool writing = false);
    void advance(int cells);
    void paint_all(const std::vector<Glyph>& screen, std::string& out);
    void scroll_if_shifted(const std::vector<Glyph>& screen, std::string& out);
    void paint_row(const std::vector<Glyph>& screen, int row, std::string& out);
    void set_region(int top, int bottom, std::string& out);
    bool region_full() const { return region_top_ == 0 && region_bottom_ == rows_ - 1; }
    void put_run(const Glyph& g, int count, std::string& out);
    bool row_equal(const std::vector<Glyph>& a, int row_a, const std::vector<Glyph>& b, int row_b) const;
    Look blank_look_for_erase(const std::vector<Glyph>& screen, int first, int last) const;

    TerminalStrings t_;
    int rows_ = 0;
    int columns_ = 0;
    bool valid_ = false;
    std::vector<Glyph> shown_;
    Look pen_;
    bool pen_known_ = false;
    int row_ = 0;
    int column_ = 0;
    bool cursor_known_ = false;
    bool wrap_pending_ = false;  // the last column was written; the next character goes to the next row
    int cursor_shown_ = -1;      // -1 unknown, 0 hidden, 1 shown
    // The scrolling region the terminal has: it stays set after a scroll, so
    // that the next scroll of the same rows costs no more than the scroll.
    bool region_known_ = false;
    int region_top_ = 0;
    int region_bottom_ = 0;
};

}  // namespace kivo

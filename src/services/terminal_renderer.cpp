// The terminal update: a scroll when whole rows moved by one, then row by row
// the changed cells, each reached by the cheapest cursor move.
#include "services/terminal_renderer.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "services/cp437.h"

namespace kivo {
namespace {

// Unchanged cells between two changes are sent again rather than skipped
// when there are at most this many: a move costs about as much.
constexpr int REWRITE_GAP = 4;
// Blanks erased rather than written from this many on.
constexpr int ERASE_RUN = 6;
// Rows that must have moved together before the terminal is asked to scroll.
constexpr int SCROLL_ROWS = 3;

}  // namespace

bool TerminalRenderer::can_erase(const Look& look) const {
    if (look.flags & (Look::REVERSE | Look::UNDERLINE)) return false;
    return t_.bce || (look.fg == -1 && look.bg == -1);
}

void TerminalRenderer::enter(int rows, int columns, std::string& out) {
    rows_ = rows;
    columns_ = columns;
    out += t_.smcup;
    out += t_.civis;
    cursor_shown_ = 0;
    pen_known_ = false;
    cursor_known_ = false;
    valid_ = false;
    // As the terminal is usually found; the renderer always leaves it so.
    region_known_ = true;
    region_top_ = 0;
    region_bottom_ = rows - 1;
}

// Sets the terminal's scrolling region, which also sends the cursor home.
void TerminalRenderer::set_region(int top, int bottom, std::string& out) {
    if (t_.csr.empty() || (region_known_ && region_top_ == top && region_bottom_ == bottom)) return;
    out += format_capability(t_.csr, top, bottom);
    region_known_ = true;
    region_top_ = top;
    region_bottom_ = bottom;
    cursor_known_ = false;
}

void TerminalRenderer::set_look(const Look& look, std::string& out) {
    if (pen_known_ && pen_ == look) return;
    const bool reset = !pen_known_ || (pen_.flags & ~look.flags) || (pen_.fg != -1 && look.fg == -1) ||
                       (pen_.bg != -1 && look.bg == -1);
    if (reset) {
        out += t_.sgr0;
        pen_ = Look{};
    }
    const uint8_t added = look.flags & ~pen_.flags;
    if (added & Look::BOLD) out += t_.bold;
    if (added & Look::BLINK) out += t_.blink;
    if (added & Look::REVERSE) out += t_.rev;
    if (added & Look::UNDERLINE) out += t_.smul;
    if (look.fg != pen_.fg && look.fg >= 0) out += format_capability(t_.setaf, look.fg);
    if (look.bg != pen_.bg && look.bg >= 0) out += format_capability(t_.setab, look.bg);
    pen_ = look;
    pen_known_ = true;
}

// Moves the cursor by the shortest of the forms the terminal has.
// With `writing`, a character is written next.
void TerminalRenderer::move_to(int row, int column, std::string& out, bool writing) {
    if (cursor_known_ && !wrap_pending_ && row == row_ && column == column_) return;
    // A line feed on the scrolling region's bottom row scrolls the region.
    const bool feeds = row_ != region_bottom_;
    // After the last column the next character lands at the start of the next row by itself.
    if (writing && cursor_known_ && wrap_pending_ && feeds && row == row_ + 1 && column == 0) return;
    std::string best = format_capability(t_.cup, row, column);
    auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    // A carriage return also ends a pending wrap.
    if (cursor_known_ && wrap_pending_ && row == row_ && column == 0) consider(t_.cr);
    if (cursor_known_ && !wrap_pending_) {
        if (row == row_) {
            if (!t_.hpa.empty()) consider(format_capability(t_.hpa, column));
            if (column > column_ && !t_.cuf.empty())
                consider(format_capability(t_.cuf, column - column_));
            if (column < column_ && !t_.cub.empty())
                consider(format_capability(t_.cub, column_ - column));
            if (column == 0) consider(t_.cr);
        } else if (column == column_ && !t_.vpa.empty()) {
            consider(format_capability(t_.vpa, row));
        }
        if (feeds && row == row_ + 1 && column == 0 && !t_.cr.empty() && !t_.cud1.empty())
            consider(t_.cr + t_.cud1);
    }
    out += best;
    row_ = row;
    column_ = column;
    cursor_known_ = true;
    wrap_pending_ = false;
}

// The cursor after `cells` characters were written from where it was.
void TerminalRenderer::advance(int cells) {
    if (wrap_pending_) {  // the first of them went to the next row
        wrap_pending_ = false;
        ++row_;
        column_ = 0;
    }
    column_ += cells;
    if (column_ >= columns_) {
        column_ = columns_ - 1;
        wrap_pending_ = t_.am && t_.xenl;
        cursor_known_ = wrap_pending_;
    }
}

// `count` copies of one glyph from the cursor on.
void TerminalRenderer::put_run(const Glyph& g, int count, std::string& out) {
    set_look(g.look, out);
    std::string text;
    append_utf8(text, g.ch);
    // The terminal repeats the glyph when that is shorter; plain ASCII is
    // always sent as it stands, so that text stays readable in the output.
    if (count > 1 && g.ch >= 0x80 && !t_.rep.empty()) {
        std::string repeat = format_capability(t_.rep, 'x', count);
        if (!repeat.empty() && repeat[0] == 'x' && text.size() + repeat.size() - 1 < text.size() * count) {
            out += text;
            out.append(repeat, 1);
            advance(count);
            return;
        }
    }
    for (int i = 0; i < count; ++i) out += text;
    advance(count);
}

bool TerminalRenderer::row_equal(const std::vector<Glyph>& a, int row_a, const std::vector<Glyph>& b,
                                 int row_b) const {
    const auto width = static_cast<size_t>(columns_);
    return std::equal(a.begin() + static_cast<ptrdiff_t>(row_a * width),
                      a.begin() + static_cast<ptrdiff_t>((row_a + 1) * width),
                      b.begin() + static_cast<ptrdiff_t>(row_b * width));
}

// The look of the most frequent blank of rows first..last, when the terminal
// can erase in it; the terminal's default look otherwise.
Look TerminalRenderer::blank_look_for_erase(const std::vector<Glyph>& screen, int first, int last) const {
    std::map<std::tuple<int16_t, int16_t, uint8_t>, int> counts;
    Look best;
    int best_count = 0;
    for (size_t i = static_cast<size_t>(first * columns_); i < static_cast<size_t>((last + 1) * columns_); ++i) {
        const Glyph& g = screen[i];
        if (g.ch != ' ' || !can_erase(g.look)) continue;
        int& n = counts[{g.look.fg, g.look.bg, g.look.flags}];
        if (++n > best_count) {
            best_count = n;
            best = g.look;
        }
    }
    return best;
}

void TerminalRenderer::paint_all(const std::vector<Glyph>& screen, std::string& out) {
    // Where erasing takes the current background, the commonest blank comes free.
    const Look blank = t_.bce ? blank_look_for_erase(screen, 0, rows_ - 1) : Look{};
    if (t_.bce) set_look(blank, out);
    out += t_.clear;
    row_ = column_ = 0;
    cursor_known_ = true;
    wrap_pending_ = false;
    shown_.assign(screen.size(), Glyph{' ', blank});
    valid_ = true;
}

// When a block of rows shows what the rows one above (or below) showed, the
// terminal scrolls them instead of getting them again.
void TerminalRenderer::scroll_if_shifted(const std::vector<Glyph>& screen, std::string& out) {
    const bool region = !t_.csr.empty() && !t_.ind.empty() && !t_.ri.empty();
    const bool lines = !t_.il1.empty() && !t_.dl1.empty();
    if (!region && !lines) return;
    int best_first = 0, best_length = 0, best_shift = 0;
    for (int shift : {1, -1}) {
        int length = 0;
        for (int r = 0; r <= rows_; ++r) {
            const int from = r + shift;
            const bool moved = r < rows_ && from >= 0 && from < rows_ && row_equal(screen, r, shown_, from) &&
                               !row_equal(screen, r, shown_, r);
            if (moved) {
                ++length;
                continue;
            }
            if (length > best_length) {
                best_length = length;
                best_first = r - length;
                best_shift = shift;
            }
            length = 0;
        }
    }
    if (best_length < SCROLL_ROWS) return;
    // The scrolled rows and the one that comes free.
    const int top = best_shift > 0 ? best_first : best_first - 1;
    const int bottom = best_shift > 0 ? best_first + best_length : best_first + best_length - 1;
    const int freed = best_shift > 0 ? bottom : top;
    const Look blank = t_.bce ? blank_look_for_erase(screen, freed, freed) : Look{};
    if (t_.bce) set_look(blank, out);
    if (region) {
        set_region(top, bottom, out);
        move_to(best_shift > 0 ? bottom : top, 0, out);
        out += best_shift > 0 ? t_.ind : t_.ri;  // the cursor stays where it is
    } else {
        move_to(best_shift > 0 ? top : bottom, 0, out);
        out += t_.dl1;
        move_to(best_shift > 0 ? bottom : top, 0, out);
        out += t_.il1;
        cursor_known_ = false;
    }
    const auto width = static_cast<ptrdiff_t>(columns_);
    if (best_shift > 0) {
        std::copy(shown_.begin() + (top + 1) * width, shown_.begin() + (bottom + 1) * width,
                  shown_.begin() + top * width);
    } else {
        std::copy_backward(shown_.begin() + top * width, shown_.begin() + bottom * width,
                           shown_.begin() + (bottom + 1) * width);
    }
    std::fill(shown_.begin() + freed * width, shown_.begin() + (freed + 1) * width, Glyph{' ', blank});
}

void TerminalRenderer::paint_row(const std::vector<Glyph>& screen, int row, std::string& out) {
    const size_t base = static_cast<size_t>(row * columns_);
    const Glyph* want = &screen[base];
    Glyph* shown = &shown_[base];
    int end = columns_;
    // With auto margins but no late wrap, the bottom right cell would scroll the screen.
    if (row == rows_ - 1 && t_.am && !t_.xenl) --end;
    int c = 0;
    while (c < end) {
        if (want[c] == shown[c]) {
            ++c;
            continue;
        }
        // The changed stretch, with short unchanged gaps inside it.
        int last = c;
        for (int k = c + 1; k < end && k <= last + REWRITE_GAP + 1; ++k)
            if (!(want[k] == shown[k])) last = k;
        move_to(row, c, out, true);
        while (c <= last) {
            int run = 1;
            while (c + run < end && want[c + run] == want[c]) ++run;
            const Glyph& g = want[c];
            const bool blank = g.ch == ' ' && can_erase(g.look);
            if (blank && wrap_pending_) move_to(row, c, out);  // erasing needs the cursor really there
            if (blank && c + run == columns_ && !t_.el.empty()) {  // blanks to the end of the line
                set_look(g.look, out);
                out += t_.el;
                std::fill(shown + c, shown + columns_, g);
                c = end;
                break;
            }
            run = std::min(run, last + 1 - c);
            if (blank && run >= ERASE_RUN && !t_.ech.empty()) {
                set_look(g.look, out);
                out += format_capability(t_.ech, run);
                std::fill(shown + c, shown + c + run, g);
                c += run;
                if (c <= last) move_to(row, c, out, true);
                continue;
            }
            put_run(g, run, out);
            std::fill(shown + c, shown + c + run, g);
            c += run;
        }
    }
}

void TerminalRenderer::update(const std::vector<Glyph>& screen, bool cursor_visible, int cursor_row,
                              int cursor_column, std::string& out) {
    if (!region_known_) set_region(0, rows_ - 1, out);
    if (!valid_ || shown_.size() != screen.size()) {
        paint_all(screen, out);
    } else {
        scroll_if_shifted(screen, out);
    }
    for (int r = 0; r < rows_; ++r)
        if (!row_equal(screen, r, shown_, r)) paint_row(screen, r, out);
    const bool cursor = cursor_visible && cursor_row < rows_ && cursor_column < columns_;
    if (cursor) move_to(cursor_row, cursor_column, out);
    if (cursor_shown_ != (cursor ? 1 : 0)) {
        out += cursor ? t_.cnorm : t_.civis;
        cursor_shown_ = cursor ? 1 : 0;
    }
}

void TerminalRenderer::notice(const std::vector<std::string>& lines, std::string& out) {
    set_look(Look{}, out);
    out += t_.clear;
    const int top = std::max(0, rows_ / 2 - 1);
    for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) < rows_; ++i) {
        const std::string text = lines[i].substr(0, static_cast<size_t>(columns_));
        const int column = std::max(0, (columns_ - static_cast<int>(text.size())) / 2);
        out += format_capability(t_.cup, top + static_cast<int>(i), column);
        out += text;
    }
    cursor_known_ = false;
    valid_ = false;
}

void TerminalRenderer::leave(std::string& out) {
    if (!region_known_ || !region_full()) {
        region_known_ = false;
        set_region(0, rows_ - 1, out);
    }
    out += t_.sgr0;
    pen_known_ = false;
    out += t_.cnorm;
    cursor_shown_ = -1;
    out += format_capability(t_.cup, rows_ - 1, 0);
    cursor_known_ = false;
    out += t_.rmcup;
    valid_ = false;
}

}  // namespace kivo

// Text screen primitives over the cell grid.
#include "services/screen.h"

#include <algorithm>

#include "services/mouse.h"

namespace kivo {

namespace {

// Hides the mouse pointer for the duration of one screen access.
class PointerHidden {
public:
    // Pairs hide_mouse here with show_mouse in the destructor, so the pointer is shown again on
    // every return from the caller, including early ones.
    explicit PointerHidden(Mouse& mouse) : mouse_(mouse) { mouse_.hide_mouse(); }
    ~PointerHidden() { mouse_.show_mouse(); }
    PointerHidden(const PointerHidden&) = delete;
    PointerHidden& operator=(const PointerHidden&) = delete;

private:
    Mouse& mouse_;
};

}  // namespace

Screen::Screen(Terminal* terminal, Mouse& mouse, const CurrentColours& colours)
    : terminal_(terminal), mouse_(mouse), colours_(colours) {
    // Without a terminal the grid takes the smallest height. Otherwise the terminal's rows are
    // clamped into the allowed range.
    rows_ = terminal_ ? screen_rows_for(terminal_->rows()) : MIN_SCREEN_ROWS;
    cells_.assign(static_cast<size_t>(rows_) * SCREEN_COLUMNS, Cell{});
}

bool Screen::in_screen(int row, int column) const {
    return row >= 0 && row < rows_ && column >= 0 && column < SCREEN_COLUMNS;
}

const Cell& Screen::cell(int row, int column) const {
    // Reads outside the grid return this shared default cell rather than indexing out of range.
    static const Cell outside{};
    if (!in_screen(row, column)) return outside;
    return cells_[static_cast<size_t>(row) * SCREEN_COLUMNS + column];
}

void Screen::init_video() {
    video_segment = COLOUR_SEGMENT;
    snow_control = 0;
    // On a terminal without colour the monochrome segment is chosen and the video mode is left as
    // it is.
    if (terminal_ && !terminal_->has_colour()) {
        video_segment = MONO_SEGMENT;
        return;
    }
    // Any mode other than 2 or 3 is reset to 3.
    if (video_mode_ != 2 && video_mode_ != 3) video_mode_ = 3;
}

void Screen::set_snow_control(int flag) { snow_control = flag ? 1 : 0; }

void Screen::write_string(std::string_view text, int row, int column, uint8_t attribute) {
    // A video_segment of 0 means init_video has not run yet, so the first string written starts
    // it.
    if (video_segment == 0) init_video();
    auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // Empty text returns before the pointer is hidden.
    if (text.empty()) return;
    PointerHidden hidden(mouse_);
    if (row < 0 || column < 0 || column >= SCREEN_COLUMNS) return;
    // The position is a linear index, so text runs past column 79 onto the next row. Writing "abc"
    // at column 78 fills columns 78 and 79, then column 0 of the row below. A row past the grid
    // writes nothing.
    size_t pos = static_cast<size_t>(row) * SCREEN_COLUMNS + column;
    for (char c : text) {
        if (pos >= cells_.size()) break;
        cells_[pos++] = Cell{static_cast<uint8_t>(c), attribute};
    }
}

void Screen::write_cell(uint8_t ch, int row, int column, uint8_t attribute) {
    PointerHidden hidden(mouse_);
    if (!in_screen(row, column)) return;
    cells_[static_cast<size_t>(row) * SCREEN_COLUMNS + column] = Cell{ch, attribute};
}

void Screen::write_teletype(std::string_view text) {
    PointerHidden hidden(mouse_);
    // set_cursor stores any value, so the cursor is clamped into the grid before it is used as an
    // index.
    cursor_row_ = std::clamp(cursor_row_, 0, rows_ - 1);
    cursor_column_ = std::clamp(cursor_column_, 0, SCREEN_COLUMNS - 1);
    auto put = [this](uint8_t c) {
        // Only the character changes. The cell keeps the attribute already there.
        cells_[static_cast<size_t>(cursor_row_) * SCREEN_COLUMNS + cursor_column_].ch = c;
        if (++cursor_column_ < SCREEN_COLUMNS) return;
        cursor_column_ = 0;
        teletype_line_feed();
    };
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        switch (c) {
        case '\a':
            break;
        case '\b':
            if (cursor_column_ > 0) --cursor_column_;
            break;
        case '\r':
            cursor_column_ = 0;
            break;
        case '\n':
            teletype_line_feed();
            break;
        case '\t':
            // Always writes at least one space. From column 5 it writes three and stops at 8; from
            // column 8 it writes eight and stops at 16.
            do put(' ');
            while (cursor_column_ % 8 != 0);
            break;
        default:
            put(c);
            break;
        }
    }
}

// The cursor one row down; from the last row the screen moves up instead,
// the new row in the attribute under the cursor.
void Screen::teletype_line_feed() {
    if (cursor_row_ + 1 < rows_) {
        ++cursor_row_;
        return;
    }
    // The attribute is read before scrolling, from the cell under the cursor on the last row.
    uint8_t attribute = cell(cursor_row_, cursor_column_).attr;
    scroll_rect(0, 0, SCREEN_COLUMNS - 1, rows_ - 1, -1, attribute);
}

void Screen::paint_attributes(int row, int column, int count, uint8_t attribute) {
    if (count <= 0) return;
    PointerHidden hidden(mouse_);
    if (row < 0 || column < 0 || column >= SCREEN_COLUMNS) return;
    size_t pos = static_cast<size_t>(row) * SCREEN_COLUMNS + column;
    // Like write_string, painting runs on across row ends and stops at the end of the grid.
    for (int i = 0; i < count && pos < cells_.size(); ++i) cells_[pos++].attr = attribute;
}

void Screen::scroll_rect(int left, int top, int right, int bottom, int lines, uint8_t attribute) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, SCREEN_COLUMNS - 1);
    bottom = std::min(bottom, rows_ - 1);
    // The rectangle is clipped first. One that falls wholly outside does nothing, and the pointer
    // is not hidden.
    if (left > right || top > bottom) return;
    PointerHidden hidden(mouse_);
    int height = bottom - top + 1;
    // A shift of the full height or more would leave nothing to move, so it is treated as 0 and
    // blanks the rectangle.
    if (lines == 0 || lines >= height || -lines >= height) lines = 0;
    auto at = [&](int r, int c) -> Cell& { return cells_[static_cast<size_t>(r) * SCREEN_COLUMNS + c]; };
    if (lines < 0) {  // content moves up
        // Moving up copies top-down so each source row is read before it is overwritten. With rows
        // 3 to 23 and lines -1, rows 4 to 23 move to 3 to 22, then row 23 is blanked.
        for (int r = top; r <= bottom + lines; ++r)
            for (int c = left; c <= right; ++c) at(r, c) = at(r - lines, c);
        for (int r = bottom + lines + 1; r <= bottom; ++r)
            for (int c = left; c <= right; ++c) at(r, c) = Cell{' ', attribute};
    } else if (lines > 0) {  // content moves down
        // Moving down copies bottom-up for the same reason.
        for (int r = bottom; r >= top + lines; --r)
            for (int c = left; c <= right; ++c) at(r, c) = at(r - lines, c);
        for (int r = top; r < top + lines; ++r)
            for (int c = left; c <= right; ++c) at(r, c) = Cell{' ', attribute};
    } else {
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c) at(r, c) = Cell{' ', attribute};
    }
}

void Screen::blank_rect(int left, int top, int right, int bottom, uint8_t attribute) {
    scroll_rect(left, top, right, bottom, 0, attribute);
}

void Screen::scroll_page_window(int direction) {
    // Columns 1 to 78 leave the frame columns 0 and 79 alone. A direction of 1 moves the text
    // down; any other value moves it up.
    scroll_rect(1, page_window.first_text_row, 78, page_window.bottom_frame_row - 1, direction == 1 ? 1 : -1,
                colours_.text);
}

void Screen::clear_page_window() {
    blank_rect(1, page_window.first_text_row, 78, page_window.bottom_frame_row - 1, colours_.text);
}

void Screen::clear_screen(uint8_t attribute) {
    blank_rect(0, 0, SCREEN_COLUMNS - 1, rows_ - 1, attribute);
    set_border(attribute);
    set_cursor(0, 0);
}

void Screen::set_border(uint8_t attribute) {
    if (video_segment == MONO_SEGMENT) return;
    // Only the background nibble is kept, so 0x1F gives a border of 0x10. Monochrome keeps its
    // border unchanged.
    border_ = attribute & 0xF0;
}

// Only the low byte of the mode is kept.
void Screen::set_video_mode(int mode) { video_mode_ = mode & 0xFF; }

void Screen::set_cursor(int row, int column) {
    cursor_row_ = row;
    cursor_column_ = column;
}

void Screen::hide_cursor() { cursor_shape_ = CURSOR_HIDDEN_SHAPE; }

void Screen::restore_cursor(const ScreenSave& save) {
    // Unpacks the position save_screen packed: row from the high byte, column from the low byte.
    set_cursor(save.cursor_position >> 8, save.cursor_position & 0xFF);
    cursor_shape_ = save.cursor_shape;
}

void Screen::save_screen(ScreenSave& save) {
    {
        PointerHidden hidden(mouse_);
        save.cursor_shape = cursor_shape_;
        save.cursor_position = static_cast<uint16_t>(((cursor_row_ & 0xFF) << 8) | (cursor_column_ & 0xFF));
        // Two bytes per cell, 160 per row. At most 255 rows gives 40800, which fits in 16 bits.
        save.byte_count = static_cast<uint16_t>(rows_ * SCREEN_COLUMNS * 2);
        save.cells = cells_;
    }
    uint32_t sum = 0;
    for (const Cell& c : save.cells) sum += c.attr & 0x70;
    uint32_t count = save.byte_count / 2;
    uint32_t average = count ? sum / count : 0;
    // Averages the background bits over all cells and rounds up into one background with white
    // text. Equal numbers of 0x10 and 0x20 backgrounds average 0x18, and (0x18 + 15) & 0x70 =
    // 0x20, giving 0x27.
    save.fill_attribute = static_cast<uint16_t>(((average + 15) & 0x70) + 7);
}

void Screen::restore_screen(const ScreenSave& save) {
    {
        PointerHidden hidden(mouse_);
        // Only the cells both grids share are copied, so a save from a different height neither
        // overruns nor fills the rest.
        size_t n = std::min(cells_.size(), save.cells.size());
        std::copy_n(save.cells.begin(), n, cells_.begin());
    }
    restore_cursor(save);
    // The border comes back as the background of the fill attribute.
    set_border(static_cast<uint8_t>(save.fill_attribute));
}

// Rows below the saved screen (a terminal grown since) are not known: they
// come blank, like a screen never read back.
void Screen::restore_rows(const ScreenSave& save, int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, rows_ - 1);
    if (first > last) return;
    PointerHidden hidden(mouse_);
    size_t from = static_cast<size_t>(first) * SCREEN_COLUMNS;
    size_t to = static_cast<size_t>(last + 1) * SCREEN_COLUMNS;
    // Cells past the end of the save become default cells.
    for (size_t i = from; i < to; ++i) cells_[i] = i < save.cells.size() ? save.cells[i] : Cell{};
}

VideoStyle Screen::style() const {
    // Monochrome when the segment says so or when the terminal lacks colour, even before
    // init_video has run.
    if (video_segment == MONO_SEGMENT || (terminal_ && !terminal_->has_colour())) return VideoStyle::Mono;
    if (video_mode_ == 2) return VideoStyle::Greyscale;
    return VideoStyle::Colour;
}

int Screen::screen_rows_for(int terminal_rows) { return std::clamp(terminal_rows, MIN_SCREEN_ROWS, MAX_SCREEN_ROWS); }

void Screen::resize(int rows) {
    rows = screen_rows_for(rows);
    if (rows == rows_) return;
    const size_t size = static_cast<size_t>(rows) * SCREEN_COLUMNS;
    if (size < cells_.size()) {
        // The cut cells go in front of those cut before, so the rows nearest the grid come back
        // first. Going from 30 to 25 rows stores 5 rows; growing to 28 then takes 3 of them back
        // and keeps 2.
        cut_rows_.insert(cut_rows_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(size), cells_.end());
        cells_.resize(size);
    } else {
        auto back = static_cast<std::ptrdiff_t>(std::min(size - cells_.size(), cut_rows_.size()));
        cells_.insert(cells_.end(), cut_rows_.begin(), cut_rows_.begin() + back);
        cut_rows_.erase(cut_rows_.begin(), cut_rows_.begin() + back);
        // Rows beyond anything stored come blank in the current text colour.
        cells_.resize(size, Cell{' ', colours_.text});
    }
    rows_ = rows;
}

Frame Screen::frame() const {
    Frame f;
    f.rows = rows_;
    // The frame points into cells_, so it is valid only until the grid next changes size.
    f.cells = cells_.data();
    f.style = style();
    f.border_attribute = border_;
    // The cursor is drawn only when its shape is visible and its position lies inside the grid.
    f.cursor_visible = cursor_visible() && in_screen(cursor_row_, cursor_column_);
    f.cursor_row = cursor_row_;
    f.cursor_column = cursor_column_;
    f.pointer_visible = mouse_.mouse_present && mouse_.pointer_shown && mouse_.pointer_in_use &&
                        in_screen(mouse_.pointer_row, mouse_.pointer_column);
    f.pointer_row = mouse_.pointer_row;
    f.pointer_column = mouse_.pointer_column;
    f.pointer_char = mouse_.pointer_char;
    return f;
}

}  // namespace kivo

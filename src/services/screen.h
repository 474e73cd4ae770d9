// The text screen: an 80-column grid of CP437 cells standing in for video
// memory, with the primitives the viewer, menus and dialogs draw with. Every
// primitive clips to the screen. The grid reaches the terminal at refresh
// points (see Services::refresh).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "services/colours.h"
#include "services/terminal.h"

namespace kivo {

class Mouse;

constexpr int SCREEN_COLUMNS = 80;
constexpr uint16_t COLOUR_SEGMENT = 0xB800;
constexpr uint16_t MONO_SEGMENT = 0xB000;
constexpr uint16_t CURSOR_HIDDEN_SHAPE = 0x2000;
constexpr uint16_t CURSOR_NORMAL_SHAPE = 0x0607;
// The grid has at least the rows of the smallest terminal shown (a smaller
// terminal shows a notice instead of the page) and at most what a cursor
// position byte can address. A text mode's layout is made for 25 rows;
// on a 24-row grid what it puts on row 24 goes to row 23.
constexpr int MIN_SCREEN_ROWS = MIN_TERMINAL_ROWS;
constexpr int LAYOUT_ROWS = 25;
constexpr int MAX_SCREEN_ROWS = 255;

// One copy of the whole screen with its cursor.
struct ScreenSave {
    uint16_t cursor_shape = CURSOR_NORMAL_SHAPE;
    uint16_t cursor_position = 0;  // row in the high byte, column in the low byte
    uint16_t byte_count = 0;       // rows x 160
    uint16_t fill_attribute = 0x07;
    std::vector<Cell> cells;
};

// The page's text window that scroll_page_window and clear_page_window act on:
// rows first_text_row to bottom_frame_row - 1, columns 1 to 78.
struct PageWindow {
    int first_text_row = 3;
    int bottom_frame_row = 24;
};

class Screen {
public:
    Screen(Terminal* terminal, Mouse& mouse, const CurrentColours& colours);

    uint16_t video_segment = 0;
    uint16_t snow_control = 0;
    PageWindow page_window;

    void init_video();
    void set_snow_control(int flag);
    // Writes the text up to its end or first NUL; past column 79 it goes on
    // on the next row, and stops at the end of the screen.
    void write_string(std::string_view text, int row, int column, uint8_t attribute);
    void write_cell(uint8_t ch, int row, int column, uint8_t attribute);
    // Teletype output, as the console writes: each character at the cursor
    // in the attribute already there, the cursor moving on; CR, LF, BS and
    // TAB move it, and a line feed on the last row moves the whole screen up.
    // BEL writes nothing (the caller sounds it).
    void write_teletype(std::string_view text);
    // A count of 0 or less paints nothing.
    void paint_attributes(int row, int column, int count, uint8_t attribute);
    void scroll_page_window(int direction);
    void clear_page_window();
    void clear_screen(uint8_t attribute);
    void set_border(uint8_t attribute);
    void set_video_mode(int mode);
    int get_video_mode() const { return video_mode_; }
    void set_cursor(int row, int column);
    void hide_cursor();
    // The cursor in its normal shape, where set_cursor put it.
    void show_cursor() { cursor_shape_ = CURSOR_NORMAL_SHAPE; }
    void restore_cursor(const ScreenSave& save);
    int screen_rows() const { return rows_; }
    // How many rows something laid out down to `bottom_row` moves up to end
    // on the screen's last row: 0 when it fits.
    int rows_to_fit(int bottom_row) const { return bottom_row < rows_ ? 0 : bottom_row - (rows_ - 1); }
    void save_screen(ScreenSave& save);
    void restore_screen(const ScreenSave& save);
    void restore_rows(const ScreenSave& save, int first, int last);

    // Rectangle services (the BIOS scroll functions): moves rows first..last of
    // columns left..right by `lines` (positive: down, negative: up; 0 blanks
    // the rectangle) and blanks the rows that come free with `attribute`.
    void scroll_rect(int left, int top, int right, int bottom, int lines, uint8_t attribute);
    void blank_rect(int left, int top, int right, int bottom, uint8_t attribute);

    // Reading the screen back (tests, leaving the page on the terminal).
    const Cell& cell(int row, int column) const;
    const std::vector<Cell>& cells() const { return cells_; }
    int cursor_row() const { return cursor_row_; }
    int cursor_column() const { return cursor_column_; }
    bool cursor_visible() const { return (cursor_shape_ & 0x2000) == 0; }
    uint8_t border_attribute() const { return border_; }
    VideoStyle style() const;

    // Follows a change of the terminal's height; keeps the rows both share.
    // The rows a lower terminal cuts off come back as they were when it grows
    // again, so that a box drawn over the page before (a menu, the search box)
    // still has what lies around it; rows never held before come blank.
    void resize(int rows);
    // The grid's height for a terminal of `terminal_rows` rows.
    static int screen_rows_for(int terminal_rows);
    // The frame a refresh shows.
    Frame frame() const;

private:
    bool in_screen(int row, int column) const;
    void teletype_line_feed();
    Terminal* terminal_;
    Mouse& mouse_;
    const CurrentColours& colours_;
    int rows_ = 25;
    int video_mode_ = 3;
    std::vector<Cell> cells_;
    std::vector<Cell> cut_rows_;  // the rows below the grid the last lowering cut off
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    uint16_t cursor_shape_ = CURSOR_NORMAL_SHAPE;
    uint8_t border_ = 0;
};

}  // namespace kivo

// A model of a child program's screen, fed with the same bytes the terminal
// gets: libvterm's state layer interprets them, and the cells live in this
// model's own grid (one for the normal and one for the alternate screen), whose
// rows are an index map, so that a scroll moves row numbers, not cells. It can
// paint the screen again exactly, and give it as the viewer's CP437 grid.
//
// Plain text that scrolls away unseen is not interpreted at all: when a
// stretch of text, CR, LF, TAB and SGR sequences brings the cursor to the
// bottom row of a screen-wide scrolling region and is followed by at least a
// screen's height of further lines of the same kind, nothing the stretch drew
// can still be on the screen. The model then takes the stretch's SGR
// sequences and "cursor to the bottom row" instead of it, and the result is
// the same screen as if every byte had been interpreted.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/screen.h"

namespace kivo {

struct ModelColour {
    enum Kind : uint8_t { Default, Indexed, Rgb };
    uint8_t kind = Default;
    uint8_t red = 0;  // the index for an indexed colour
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const ModelColour&) const = default;
};

struct ModelPen {
    ModelColour foreground;
    ModelColour background;
    // Bit fields: the grid holds one pen per cell.
    bool bold : 1 = false;
    bool italic : 1 = false;
    bool blink : 1 = false;
    bool reverse : 1 = false;
    bool strike : 1 = false;
    uint8_t underline : 2 = 0;  // 0 none, 1 single, 2 double, 3 curly
    uint8_t font : 4 = 0;
    bool operator==(const ModelPen&) const = default;
    // The SGR sequence that sets a terminal's pen to this one.
    std::string sequence() const;
};

// Up to two combining characters follow a cell's base character.
constexpr int MODEL_CHARS_PER_CELL = 3;
// The right half of a wide character.
constexpr uint32_t WIDE_CONTINUATION = 0xFFFFFFFF;

struct ModelCell {
    uint32_t chars[MODEL_CHARS_PER_CELL] = {0, 0, 0};  // chars[0] == 0: empty
    ModelPen pen;
    uint8_t width : 2 = 1;
    bool protected_cell : 1 = false;
    bool operator==(const ModelCell&) const = default;
};

class ScreenModel {
public:
    ScreenModel(int rows, int columns);
    ~ScreenModel();
    ScreenModel(const ScreenModel&) = delete;
    ScreenModel& operator=(const ScreenModel&) = delete;

    // Interprets the child's output. Split only at whole characters and whole
    // sequences (see OutputTracker).
    void feed(std::string_view bytes);
    void resize(int rows, int columns);
    // Off: every byte is interpreted (the reference the skipping is tested against).
    void set_skipping(bool on) { skipping_ = on; }
    // How many bytes were skipped so far.
    uint64_t skipped_bytes() const { return skipped_bytes_; }

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const ModelCell& cell(int row, int column) const;
    int cursor_row() const { return cursor_row_; }
    int cursor_column() const { return cursor_column_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool alternate_screen() const { return alternate_; }
    bool reverse_video() const { return reverse_video_; }
    const ModelPen& pen() const { return pen_; }

    // The bytes that paint every cell of the screen as the model holds it
    // (the pen left reset; the cursor left anywhere).
    std::string paint_sequence() const;
    // The screen as the viewer's grid: `rows` rows of 80 CP437 cells with PC
    // attributes, the cursor and its visibility.
    void cp437_screen(ScreenSave& out, int rows) const;
    // The characters of the cursor's row in CP437 (as cp437_screen maps
    // them), the screen's whole width, and the cursor's column.
    void cursor_row(std::vector<uint8_t>& characters, int& column) const;
    // The whole screen as a terminal shows it (xterm colour numbers; a wide
    // character is shown as '?' and a blank, combining characters left out).
    void backdrop(Backdrop& out) const;

    struct Callbacks;

private:
    ModelCell& at(int row, int column);
    void write_to_vterm(std::string_view bytes);
    void write_span(std::string_view bytes, size_t from, size_t to);
    void follow_sequence(std::string_view sequence);
    bool may_skip() const;
    void erase(int start_row, int end_row, int start_column, int end_column, bool selective);
    void scroll(int start_row, int end_row, int start_column, int end_column, int downward, int rightward);

    struct Grid {
        std::vector<ModelCell> cells;  // storage rows
        std::vector<int> row_map;      // screen row -> storage row
        void allocate(int rows, int columns);
    };
    struct Vt;
    std::unique_ptr<Vt> vt_;
    int rows_;
    int columns_;
    Grid grids_[2];
    Grid* grid_;
    bool alternate_ = false;
    bool reverse_video_ = false;
    bool cursor_visible_ = true;
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    ModelPen pen_;

    // What the skipping must know that libvterm cannot be asked: whether the
    // scrolling region is the whole screen (and was set so explicitly, which
    // a resize makes it no longer), left and right margins, double-size
    // lines, and a UTF-8 decoder left inside a broken character.
    bool skipping_ = true;
    bool region_full_ = true;
    bool region_explicit_ = false;
    bool side_margins_ = false;
    bool line_sizes_ = false;
    bool decoder_dirty_ = false;
    uint64_t skipped_bytes_ = 0;
    // Scratch for feed: where the lines of the current run end, and its SGRs.
    std::vector<size_t> line_ends_;
    std::vector<std::pair<size_t, size_t>> sgrs_;
    std::vector<size_t> cuts_;  // where the bytes may be cut for libvterm
};

// The PC attribute nearest to a pen: colours 0-15 mapped to the PC's order,
// others to the nearest of those; bold brightens, reverse swaps, blink is
// bit 7. Defaults are light grey on black.
uint8_t pc_attribute(const ModelPen& pen);

}  // namespace kivo

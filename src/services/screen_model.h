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
//
// Output the model interprets itself is also left unwritten when it scrolls
// away: when the last output scrolled the whole screen more than a screen's
// height of times, the next is first interpreted without writing any cells
// (the cursor, pen and pending wrap followed, line feeds at the bottom row
// counted instead of scrolling). From the latest place after which the whole
// screen still scrolls a screen's height of times, it is interpreted again in
// full: every row that is seen at the end was made by one of those scrolls,
// after the place. Anything for libvterm ends such a stretch.
//
// What is left is mostly interpreted by the model itself, without libvterm:
// printable ASCII, CR, LF, BS, TAB, SGR, cursor addressing and moves, EL, ED,
// ECH and OSC strings, while the terminal's modes keep their meaning simple
// (the whole screen scrolls, no origin or insert mode, ASCII in GL, default
// tab stops). Anything else goes to libvterm, whose state is first brought up
// to the model's: the cursor, the pen, the pending wrap at the last column
// and the last glyph written (which a combining character would join).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/screen.h"

namespace kivo {

// Appends the sequence that puts the cursor at `row`, `column` (from 0).
void append_cursor_to(std::string& out, int row, int column);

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

// Up to two combining characters follow a cell's base character in the
// cell; with more, the last slot holds MORE_CHARACTERS and the place of the
// rest in the model's own list (ScreenModel::characters gives them all).
constexpr int MODEL_CHARS_PER_CELL = 3;
// A base character and up to five combining ones, as libvterm keeps them.
constexpr int MODEL_MOST_CHARS = 6;
constexpr uint32_t MORE_CHARACTERS = 0x80000000;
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
    // Off: libvterm interprets every byte (the reference the shortcuts are
    // tested against).
    void set_shortcuts(bool on) { shortcuts_ = on; }
    // How many bytes were skipped, and how many the model interpreted itself.
    uint64_t skipped_bytes() const { return skipped_bytes_; }
    uint64_t own_bytes() const { return own_bytes_; }
    // How many bytes were interpreted without writing cells, as they scroll away.
    uint64_t unwritten_bytes() const { return unwritten_bytes_; }

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const ModelCell& cell(int row, int column) const;
    // A cell's characters, the base one first, into `out`: how many.
    int characters(const ModelCell& cell, uint32_t out[MODEL_MOST_CHARS]) const;
    int cursor_row() const { return cursor_row_; }
    int cursor_column() const { return cursor_column_; }
    bool cursor_visible() const { return cursor_visible_; }
    // The cursor stands on the last column after writing there: the next
    // character goes to the next line.
    bool wrap_pending() const;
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

    // Where DECSC (ESC 7) or the switch to the alternate screen
    // (?1049, ?1048) last saved the cursor, and the pen then; `set` false when
    // nothing was saved since the start or a full reset.
    struct SavedCursor {
        bool set = false;
        int row = 0;
        int column = 0;
        ModelPen pen;
    };
    const SavedCursor& saved_cursor() const { return saved_cursor_; }

    struct Callbacks;

private:
    // What libvterm holds that it cannot be asked for, followed from the
    // sequences it is given: the scrolling region (whole screen or not, and
    // whether set so explicitly, which a resize makes it no longer), left and
    // right margins, double-size lines, the modes, the character sets and
    // tab stops.
    struct Modes {
        bool region_full = true;
        bool region_explicit = false;
        bool side_margins = false;
        bool line_sizes = false;
        bool auto_wrap = true;
        bool insert = false;
        bool origin = false;
        bool newline = false;
        bool protect = false;       // DECSCA
        bool g0_plain = true;       // G0 is ASCII (or the default UTF-8)
        uint8_t gl = 0;             // the set invoked into GL
        bool single_shift = false;  // SS2/SS3: the next character from G2/G3
        bool tabs_default = true;
        bool simple = true;  // the model may interpret output itself
        void follow(std::string_view sequence, int rows);
        void resized();
        void assume_the_worst();
    private:
        void follow_sequence(std::string_view sequence, int rows);
        void update();
    };
    // libvterm's pending wrap as far as the model knows it.
    enum class Wrap : uint8_t { No, Yes, Maybe };

    ModelCell& at(int row, int column);
    // A row about to be written from `from` to `to`: the cells before are kept.
    ModelCell* row_to_write(int row, int from, int to);
    void write_to_vterm(std::string_view bytes);
    bool may_skip() const;
    // Interprets bytes, itself where it can and through libvterm otherwise.
    // Without writing cells (`unwritten_`), it stops before the first piece
    // for libvterm: where it stopped.
    size_t interpret(std::string_view bytes);
    // Interprets bytes, leaving what scrolls away unwritten when the output
    // scrolls much.
    void interpret_unwritten_first(std::string_view bytes);
    // The model's own interpretation of one piece; false when libvterm must do it.
    bool may_write_text() const;
    bool print_text(std::string_view text);
    void write_ascii(std::string_view text);
    bool print_characters(std::string_view text);
    bool control(uint8_t byte);
    bool csi(char final, const int* parameters, int count);
    bool sgr(const int* parameters, int count);
    void line_feed();
    // Hands libvterm bytes the model did not interpret, after bringing its
    // state up to the model's.
    void catch_up_vterm();
    void to_vterm(std::string_view bytes);
    void erase(int start_row, int end_row, int start_column, int end_column, bool selective);
    void scroll(int start_row, int end_row, int start_column, int end_column, int downward, int rightward);

    // A row's cells are kept up to `written`; the rest of it is `blank` (what
    // the last erase reaching its end left), so that erasing a row's end, and
    // the new line of a scroll, writes no cells.
    struct Grid {
        std::vector<ModelCell> cells;  // storage rows
        std::vector<int> row_map;      // screen row -> storage row
        std::vector<int> written;      // per storage row
        std::vector<ModelCell> blank;  // per storage row
        void allocate(int rows, int columns);
        const ModelCell& cell(int storage_row, int column, int columns) const;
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
    ModelPen vterm_pen_;  // libvterm's pen
    SavedCursor saved_cursor_;
    // The combining characters from the second on of cells that have more
    // than two, in fours (0: none); a cell's last slot points here.
    std::vector<uint32_t> more_characters_;
    uint32_t keep_more_characters(const uint32_t* characters, int count);

    bool shortcuts_ = true;
    // The skipping's scan runs ahead of interpretation: it follows the modes
    // on its own, and whether a UTF-8 decoder is left inside a broken character.
    Modes scan_modes_;
    bool scan_decoder_dirty_ = false;
    // The scan runs while stretches of plain text are long enough to skip.
    bool scan_ahead_ = true;
    int plain_lines_ = 0;
    int longest_plain_ = 0;
    // The modes as of the bytes interpreted so far.
    Modes modes_;
    // libvterm's text decoding is not plain for the next text (a broken
    // character or a single shift before it): it goes to libvterm.
    bool text_to_vterm_ = false;
    Wrap wrap_ = Wrap::No;
    int edge_glyph_row_ = -1;  // a glyph libvterm wrote ending at the last column
    int edge_glyph_column_ = -1;
    // What libvterm has not seen of the model's own interpretation.
    bool vterm_behind_ = false;
    bool last_glyph_ = false;  // the model wrote a glyph since libvterm caught up
    int last_glyph_row_ = 0;
    int last_glyph_column_ = 0;
    int last_glyph_width_ = 1;
    char last_glyph_bytes_[4] = {};  // its UTF-8
    uint8_t last_glyph_length_ = 0;
    uint64_t skipped_bytes_ = 0;
    uint64_t own_bytes_ = 0;
    uint64_t unwritten_bytes_ = 0;
    // Interpreting without writing cells: how many times the whole screen
    // would have scrolled, and the state after the last pieces that scrolled
    // it (a ring of marks, how many were made).
    bool unwritten_ = false;
    int scrolls_ = 0;
    int recent_scrolls_ = 0;  // in the last bytes fed
    struct Mark {
        size_t at = 0;  // where interpreting goes on from it
        int scrolls = 0;
        int cursor_row = 0;
        int cursor_column = 0;
        Wrap wrap = Wrap::No;
        ModelPen pen;
        bool vterm_behind = false;
        bool last_glyph = false;
        int last_glyph_row = 0;
        int last_glyph_column = 0;
        int last_glyph_width = 1;
        char last_glyph_bytes[4] = {};
        uint8_t last_glyph_length = 0;
        uint64_t own_bytes = 0;
        int plain_lines = 0;
        int longest_plain = 0;
        // What a piece for libvterm changes before the interpreting stops at it.
        Modes modes;
        bool text_to_vterm = false;
        SavedCursor saved_cursor;
    };
    Mark mark(size_t at) const;
    void go_back_to(const Mark& m);
    std::vector<Mark> marks_;
    size_t marks_made_ = 0;
    int marked_scrolls_ = 0;
    // Scratch for feed: where the lines of the current run end, and its SGRs.
    std::vector<size_t> line_ends_;
    std::vector<std::pair<size_t, size_t>> sgrs_;
    std::string catch_up_;
};

// The PC attribute nearest to a pen: colours 0-15 mapped to the PC's order,
// others to the nearest of those; bold brightens, reverse swaps, blink is
// bit 7. Defaults are light grey on black.
uint8_t pc_attribute(const ModelPen& pen);

}  // namespace kivo

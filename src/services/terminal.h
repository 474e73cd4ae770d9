// The terminal as the program sees it: a grid of CP437 cells to show, a stream
// of key and mouse events, a monotonic clock and a bell. The real terminal
// (ncursesw) and the scripted terminal of the tests both implement it.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "services/terminal_renderer.h"

namespace kivo {

// One screen cell: a CP437 character and its attribute (bits 0-3 foreground,
// 4-6 background, 7 blink).
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// Another program's screen, cell by cell, as a terminal shows it (Unicode
// characters, the terminal's colour numbers): rows x columns glyphs, row
// after row.
struct Backdrop {
    int rows = 0;
    int columns = 0;
    std::vector<Glyph> glyphs;
};

// BIOS keyboard shift bits carried by each key.
enum ShiftBits : uint8_t {
    SHIFT_RIGHT = 1,
    SHIFT_LEFT = 2,
    SHIFT_CTRL = 4,
    SHIFT_ALT = 8,
};

struct InputEvent {
    enum class Kind {
        Key,     // a key: `key` holds its key code, `shift` the shift bits
        Mouse,   // a mouse report: pointer cell and the buttons now held
        Resize,  // the terminal changed size
        Break,   // Ctrl-C / Ctrl-Break
        Closed,  // end of input or hang-up: nothing more will come
        Child,   // a program run under this one may have ended
    };
    Kind kind = Kind::Key;
    int16_t key = 0;
    uint8_t shift = 0;
    int column = 0;
    int row = 0;
    uint8_t buttons = 0;  // bit 0 left, bit 1 right
    int8_t wheel = 0;     // a mouse report of the wheel: -1 a notch up, +1 down
};

// How colours are shown.
enum class VideoStyle {
    Colour,     // 16 foreground and 8 background colours
    Greyscale,  // video mode 2: no colour, shades of grey
    Mono,       // a terminal without colour: reverse, bold and blink only
};

// Everything one refresh puts on the terminal.
struct Frame {
    int rows = 25;
    const Cell* cells = nullptr;  // rows x 80 cells, row after row
    VideoStyle style = VideoStyle::Colour;
    uint8_t border_attribute = 0;  // colour of columns 80 and beyond (high nibble)
    bool cursor_visible = false;
    int cursor_row = 0;
    int cursor_column = 0;
    bool pointer_visible = false;  // the mouse pointer cell is drawn inverted
    int pointer_row = 0;
    int pointer_column = 0;
    uint8_t pointer_char = 0;  // replaces the cell's character when non-zero
};

// The smallest terminal the viewer can run in: a 24-row terminal shows the
// 25-row layout with its last row on the terminal's last row.
constexpr int MIN_TERMINAL_ROWS = 24;
constexpr int MIN_TERMINAL_COLUMNS = 80;

// The cell as shown: the mouse pointer is the cell under it with its colours
// inverted (attribute XOR 77h) and, when set, its own character.
inline Cell displayed_cell(const Frame& frame, int row, int column) {
    Cell c = frame.cells[static_cast<size_t>(row) * 80 + column];
    if (frame.pointer_visible && row == frame.pointer_row && column == frame.pointer_column) {
        c.attr ^= 0x77;
        if (frame.pointer_char != 0) c.ch = frame.pointer_char;
    }
    return c;
}

class Terminal {
public:
    virtual ~Terminal() = default;
    virtual int rows() const = 0;
    virtual int columns() const = 0;
    virtual bool has_colour() const = 0;
    virtual bool has_mouse() const = 0;
    // Shows a frame; only what changed since the last one is sent.
    virtual void present(const Frame& frame) = 0;
    // The next input event, waiting at most timeout_ms (-1: no limit);
    // nothing when the time ran out.
    virtual std::optional<InputEvent> next_event(int timeout_ms) = 0;
    // Milliseconds on a monotonic clock.
    virtual uint64_t now_ms() const = 0;
    virtual void beep() = 0;
    // Mouse reporting on or off (on only while the viewer owns the screen).
    virtual void set_mouse_reporting(bool on) = 0;
    // Gives the terminal back as the user had it: modes, cursor and the
    // user's own screen. Nothing is shown afterwards; safe to call twice.
    virtual void close_screen() {}
    // As close_screen, but rows first..last of the last frame shown stay on
    // the user's screen (and in its scrollback), the cursor below them.
    virtual void close_screen_keeping_rows(int first, int last) {
        (void)first;
        (void)last;
        close_screen();
    }
    // Lends the terminal to someone else (the user's screen and modes come
    // back, nothing is shown) and takes it again; resume() shows the last
    // frame again, at the terminal's size of that moment.
    virtual void suspend() {}
    virtual void resume() {}
    // As close_screen, then the user's screen is cleared and the cursor put at
    // its top left, when the program had shown anything.
    virtual void close_screen_clearing() { close_screen(); }
    // What a terminal larger than the frames shows right of their 80 columns
    // and below their rows instead of the border colour (empty: the border
    // colour). Taken from the next frame on.
    virtual void set_backdrop(Backdrop backdrop) { (void)backdrop; }
    // True while the program's frames are what the terminal shows: from the
    // first frame until the screen is given back or lent. Text written past
    // the frames then would land in the middle of them.
    virtual bool showing_frames() const { return false; }

    bool large_enough() const { return rows() >= MIN_TERMINAL_ROWS && columns() >= MIN_TERMINAL_COLUMNS; }
};

}  // namespace kivo

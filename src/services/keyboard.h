// Keys, pauses, the timer tick count and the warning beep.
#pragma once
#include <cstdint>
#include <deque>

namespace kivo {

class Services;

// Key codes other code compares against: a character code, or a negated
// scan code for keys without one.
enum KeyCode : int16_t {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_SPACE = 32,
    KEY_F1 = -59,
    KEY_F2 = -60,
    KEY_F3 = -61,
    KEY_F4 = -62,
    KEY_F5 = -63,
    KEY_F6 = -64,
    KEY_F7 = -65,
    KEY_F8 = -66,
    KEY_F9 = -67,
    KEY_F10 = -68,
    KEY_HOME = -71,
    KEY_UP = -72,
    KEY_PGUP = -73,
    KEY_LEFT = -75,
    KEY_RIGHT = -77,
    KEY_END = -79,
    KEY_DOWN = -80,
    KEY_PGDN = -81,
    KEY_INS = -82,
    KEY_DEL = -83,
    KEY_SHIFT_F1 = -84,
    KEY_SHIFT_F4 = -87,
    KEY_CTRL_F1 = -94,
    KEY_ALT_F1 = -104,
    KEY_CTRL_END = -117,
    KEY_CTRL_PGDN = -118,
    KEY_CTRL_HOME = -119,
    KEY_F11 = -133,
    KEY_F12 = -134,
    KEY_CTRL_PGUP = -132,
    // Not keys: a turn of the mouse wheel, which the page's command reader
    // gives as a key (one per notch).
    KEY_WHEEL_UP = -253,
    KEY_WHEEL_DOWN = -254,
    // Not a key: wakes the page's wait after the terminal changed size.
    KEY_RESIZE = -255,
};

// The BIOS count of timer ticks (about 18.2 a second), low word first.
struct TickCount {
    uint16_t low = 0;
    uint16_t high = 0;
    uint32_t value() const { return (static_cast<uint32_t>(high) << 16) | low; }
};

class Keyboard {
public:
    explicit Keyboard(Services& services);

    // Waits for a key and takes it. A refresh point.
    int16_t read_key();
    // 1 when a key waits (it stays waiting), else 0.
    int key_available();
    // The cheap probe: 1 when a key waits. Reads no new input.
    int keyboard_buffer_nonempty() const { return queue_.empty() ? 0 : 1; }
    // Pauses n milliseconds; returns 1 at once when a key waits (the key stays),
    // 0 when the whole time passed (a pause of 0 always gives 0). A refresh
    // point, unless a key already waits; nothing busy-waits. The pause sleeps
    // on the input against the terminal's clock, so there is no probe loop to
    // calibrate: a calibration count has no meaning here and does not exist.
    int delay_ms(uint16_t n);
    // Only BEL is ever written: the warning beep.
    int write_tty_char(uint8_t c);
    void beep() { write_tty_char(7); }
    // Both words come from one reading of the clock, so a carry between
    // them cannot tear the count.
    void read_tick_count(TickCount& destination);

    // The shift bits that came with the last key taken.
    uint8_t shift_flags = 0;

    // Takes the first waiting key with this code, if there is one; the keys
    // around it stay waiting in their order.
    bool take_key(int16_t code);

    // Called by the input pump.
    void push_key(int16_t key, uint8_t shift);
    void clear();

private:
    struct Key {
        int16_t code;
        uint8_t shift;
    };
    Services& services_;
    std::deque<Key> queue_;
};

}  // namespace kivo

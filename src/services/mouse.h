// The mouse: the pointer's nesting of hide and show, its position and buttons
// as the last event left them, and the waits on them. The pointer is drawn by
// the screen renderer (the cell under it inverted).
#pragma once
#include <cstdint>
#include <vector>

namespace kivo {

class Services;

constexpr uint16_t MOUSE_ALL_EVENTS = 0x1F;

// Everything about the mouse a program set up, kept across a pop-up. On a
// terminal the "driver" is this layer itself, so its state is plain data.
struct MouseState {
    bool reporting = false;
    int16_t show_level = 0;
    bool pointer_shown = false;
    uint8_t pointer_char = 0;
    int limit_left = 0, limit_right = 79, limit_top = 0, limit_bottom = 24;
    uint16_t event_mask = 0;
};

class Mouse {
public:
    explicit Mouse(Services& services);

    int16_t mouse_present = 0;
    int16_t mouse_show_level = 0;
    int16_t mouse_column = 0;
    int16_t mouse_row = 0;
    int16_t mouse_buttons = 0;
    int16_t mouse_event = 0;
    uint8_t pointer_char = 0;
    bool pointer_shown = false;  // what the renderer draws
    // Where the pointer is drawn: placed by set_mouse_position and moved by
    // every report, also before a handler is installed. The four event
    // variables above change only through the handler.
    int16_t pointer_column = 0;
    int16_t pointer_row = 0;
    // The pointer is drawn only while the mouse is in use: from a report
    // until the next key, so that no stray cell sits on the screen of
    // someone who only types.
    bool pointer_in_use = false;
    // Notches the wheel turned (below 0 up) and not yet taken. Counted only
    // while `wheel_wanted`: only the page scrolls with the wheel, and a turn
    // over a menu or a box is not kept for the page that follows.
    int16_t wheel_steps = 0;
    bool wheel_wanted = false;
    MouseState mouse_state_buffer;

    void reset_mouse();
    void shut_down_mouse();
    void show_mouse();
    void hide_mouse();
    void set_mouse_position(int column, int row);
    void set_mouse_limits(int left, int right, int top, int bottom);
    void set_pointer_char(uint8_t ch);
    uint16_t mouse_state_size() const;
    void save_mouse_state(MouseState& buffer) const;
    void restore_mouse_state(const MouseState& buffer);
    void install_mouse_handler(uint16_t event_mask);
    void take_over_mouse();
    void give_back_mouse();
    int mouse_button_down() const;
    // Ends when the buttons are up, a key waits, or input has ended.
    void wait_buttons_released();
    void wait_key_or_click();

    // An event from the host: the pointer cell, the buttons now held and a
    // turn of the wheel (-1 a notch up, +1 down, 0 none).
    void mouse_event_handler(int column, int row, int buttons, int wheel = 0);
    // One notch of the wheel, taken: -1 up, +1 down, 0 none left.
    int take_wheel_step();

    // How often the pointer was actually hidden and shown (the driver calls).
    int driver_hides = 0;
    int driver_shows = 0;

private:
    Services& services_;
    uint16_t event_mask_ = 0;
    int limit_left_ = 0, limit_right_ = 79, limit_top_ = 0, limit_bottom_ = 24;
};

}  // namespace kivo

// Mouse state, pointer nesting and the waits on the buttons.
#include "services/mouse.h"

#include <algorithm>

#include "services/services.h"

namespace kivo {

Mouse::Mouse(Services& services) : services_(services) {}

// Presence is read afresh from the terminal on each reset. Without a mouse every other field keeps
// its value, and the calls guarded by mouse_present do nothing.
void Mouse::reset_mouse() {
    mouse_present = 0;
    if (services_.terminal && services_.terminal->has_mouse()) mouse_present = 1;
    if (!mouse_present) return;
    // A reset forgets the handler and every setting, and hides the pointer.
    event_mask_ = 0;
    pointer_char = 0;
    pointer_shown = false;
    limit_left_ = 0;
    limit_right_ = 79;
    limit_top_ = 0;
    limit_bottom_ = services_.screen.screen_rows() - 1;
    services_.terminal->set_mouse_reporting(false);
}

void Mouse::shut_down_mouse() {
    if (!mouse_present) return;
    event_mask_ = 0;
    pointer_char = 0;
    pointer_shown = false;
    mouse_buttons = 0;
    services_.terminal->set_mouse_reporting(false);
}

void Mouse::show_mouse() {
    if (!mouse_present) return;
    ++mouse_show_level;
    if (mouse_show_level > 0) mouse_show_level = 0;
    // The level never rises above 0. From -2, one show leaves -1 and the pointer still hidden, and
    // a second show brings it back. A show at 0 stays at 0 yet counts again in driver_shows.
    if (mouse_show_level == 0) {
        ++driver_shows;
        pointer_shown = true;
    }
}

void Mouse::hide_mouse() {
    if (!mouse_present) return;
    --mouse_show_level;
    // Only the step from 0 to -1 hides the pointer. Deeper hides just count down, and each needs
    // its own show.
    if (mouse_show_level == -1) {
        ++driver_hides;
        pointer_shown = false;
    }
}

void Mouse::set_mouse_position(int column, int row) {
    if (!mouse_present) return;
    pointer_column = static_cast<int16_t>(std::clamp(column, limit_left_, limit_right_));
    pointer_row = static_cast<int16_t>(std::clamp(row, limit_top_, limit_bottom_));
}

void Mouse::set_mouse_limits(int left, int right, int top, int bottom) {
    if (!mouse_present) return;
    // Ordering each pair keeps left at most right and top at most bottom, as std::clamp requires:
    // set_mouse_limits(70, 10, 5, 2) gives columns 10 to 70 and rows 2 to 5.
    limit_left_ = std::min(left, right);
    limit_right_ = std::max(left, right);
    limit_top_ = std::min(top, bottom);
    limit_bottom_ = std::max(top, bottom);
}

void Mouse::set_pointer_char(uint8_t ch) {
    if (!mouse_present) return;
    pointer_char = ch;
}

uint16_t Mouse::mouse_state_size() const { return mouse_present ? sizeof(MouseState) : 0; }

void Mouse::save_mouse_state(MouseState& buffer) const {
    if (!mouse_present) return;
    // Reporting is recorded as whether any event is asked for, so a restore sends the terminal the
    // same on or off.
    buffer.reporting = event_mask_ != 0;
    buffer.show_level = mouse_show_level;
    buffer.pointer_shown = pointer_shown;
    buffer.pointer_char = pointer_char;
    buffer.limit_left = limit_left_;
    buffer.limit_right = limit_right_;
    buffer.limit_top = limit_top_;
    buffer.limit_bottom = limit_bottom_;
    buffer.event_mask = event_mask_;
}

void Mouse::restore_mouse_state(const MouseState& buffer) {
    if (!mouse_present) return;
    mouse_show_level = buffer.show_level;
    pointer_shown = buffer.pointer_shown;
    pointer_char = buffer.pointer_char;
    limit_left_ = buffer.limit_left;
    limit_right_ = buffer.limit_right;
    limit_top_ = buffer.limit_top;
    limit_bottom_ = buffer.limit_bottom;
    event_mask_ = buffer.event_mask;
    services_.terminal->set_mouse_reporting(buffer.reporting);
}

void Mouse::install_mouse_handler(uint16_t event_mask) {
    // This call does not check mouse_present; a mask of 0 turns reporting off.
    event_mask_ = event_mask;
    if (services_.terminal) services_.terminal->set_mouse_reporting(event_mask != 0);
}

void Mouse::take_over_mouse() {
    if (!mouse_present) return;
    // The program's setup goes into the one shared buffer that give_back_mouse restores from, so a
    // second take-over before the give-back overwrites it.
    save_mouse_state(mouse_state_buffer);
    install_mouse_handler(MOUSE_ALL_EVENTS);
}

void Mouse::give_back_mouse() {
    if (!mouse_present) return;
    restore_mouse_state(mouse_state_buffer);
}

int Mouse::mouse_button_down() const { return mouse_present && mouse_buttons != 0 ? 1 : 0; }

void Mouse::wait_buttons_released() {
    if (!mouse_present) return;
    services_.refresh();
    while (mouse_buttons != 0) {
        if (services_.input_closed() || services_.keyboard.keyboard_buffer_nonempty()) {
            mouse_buttons = 0;  // a lost release report must not hang the wait
            return;
        }
        services_.pump(-1);
    }
}

void Mouse::wait_key_or_click() {
    for (;;) {
        // A waiting key is taken and ends the wait. A held button ends it only once the buttons
        // are released, so the wait finishes with the buttons up.
        if (services_.keyboard.key_available()) {
            services_.keyboard.read_key();
            return;
        }
        if (mouse_present && mouse_buttons != 0) {
            wait_buttons_released();
            return;
        }
        if (services_.input_closed()) return;
        services_.refresh();
        services_.pump(-1);
    }
}

int Mouse::take_wheel_step() {
    if (wheel_steps == 0) return 0;
    // With wheel_steps at -3 this returns -1 and leaves -2.
    int step = wheel_steps < 0 ? -1 : 1;
    wheel_steps = static_cast<int16_t>(wheel_steps - step);
    return step;
}

void Mouse::mouse_event_handler(int column, int row, int buttons, int wheel) {
    pointer_column = static_cast<int16_t>(std::clamp(column, limit_left_, limit_right_));
    pointer_row = static_cast<int16_t>(std::clamp(row, limit_top_, limit_bottom_));
    pointer_in_use = true;
    // Before a handler is installed only the drawn pointer follows the mouse; the event variables
    // and the wheel count keep their values.
    if (event_mask_ == 0) return;
    // Notches add up across events but stay within -100 to 100.
    if (wheel_wanted) wheel_steps = static_cast<int16_t>(std::clamp(wheel_steps + wheel, -100, 100));
    mouse_column = pointer_column;
    mouse_row = pointer_row;
    mouse_buttons = static_cast<int16_t>(buttons & 3);
    mouse_event = 1;
}

}  // namespace kivo

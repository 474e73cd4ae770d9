// The service layer object and its input pump.
#include "services/services.h"

namespace kivo {

Services::Services(Terminal* terminal_in)
    : terminal(terminal_in), mouse(*this), screen(terminal_in, mouse, colours), keyboard(*this) {
    // Console text from the call layer goes through show_console_text, so it lands on the screen
    // while the screen is on the terminal.
    dos.screen_console = [this](std::string_view text) { return show_console_text(text); };
}

bool Services::show_console_text(std::string_view text) {
    if (!terminal) return false;
    // A claimed screen not yet shown gets its first frame here, so the text stands over the screen
    // instead of failing.
    if (screen_claimed && !terminal->showing_frames()) refresh();
    if (!terminal->showing_frames()) return false;
    screen.write_teletype(text);
    refresh();
    // A bell character in the text also beeps.
    if (text.find('\a') != std::string_view::npos) keyboard.beep();
    return true;
}

void Services::refresh() {
    if (terminal) terminal->present(screen.frame());
}

bool Services::pump(int timeout_ms) {
    if (!terminal || input_closed_) {
        // A null terminal counts as closed input, so later pumps return false without reading.
        input_closed_ = true;
        return false;
    }
    auto event = terminal->next_event(timeout_ms);
    if (!event) return false;
    switch (event->kind) {
    case InputEvent::Kind::Key:
        // While the terminal is too small, keys only go to take_hidden_key, and mouse reports are
        // ignored.
        if (!terminal->large_enough()) {
            take_hidden_key(*event);
            break;
        }
        mouse.pointer_in_use = false;
        keyboard.push_key(event->key, event->shift);
        break;
    case InputEvent::Kind::Mouse:
        if (terminal->large_enough())
            mouse.mouse_event_handler(event->column, event->row, event->buttons, event->wheel);
        break;
    case InputEvent::Kind::Resize:
        // The screen follows the new row count before resize_handler runs.
        screen.resize(terminal->rows());
        if (resize_handler) resize_handler();
        break;
    case InputEvent::Kind::Break:
        if (break_handler) break_handler();
        // Reached only when break_handler returns; the key then reads as Ctrl-C, character 3.
        keyboard.push_key(3, SHIFT_CTRL);
        break;
    case InputEvent::Kind::Closed:
        input_closed_ = true;
        if (input_closed_handler) input_closed_handler();
        break;
    case InputEvent::Kind::Child:
        if (child_handler) child_handler();
        break;
    }
    return true;
}

void Services::take_hidden_key(const InputEvent& event) {
    // Every other key is dropped here.
    if (event.key != KEY_F9 && event.key != 'q' && event.key != 'Q') return;
    if (leave_handler) leave_handler();
    keyboard.push_key(KEY_F9, 0);
}

}  // namespace kivo

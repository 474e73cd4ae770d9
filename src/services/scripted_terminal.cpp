// The scripted terminal of the tests.
#include "services/scripted_terminal.h"

namespace kivo {

ScriptedTerminal::ScriptedTerminal(int rows, int columns, bool colour, bool mouse)
    : rows_(rows), columns_(columns), colour_(colour), mouse_(mouse) {}

ScriptedTerminal& ScriptedTerminal::event(const InputEvent& e, int after_ms) {
    script_.push_back(Scripted{e, after_ms});
    return *this;
}

ScriptedTerminal& ScriptedTerminal::key(int16_t code, uint8_t shift, int after_ms) {
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.key = code;
    e.shift = shift;
    return event(e, after_ms);
}

ScriptedTerminal& ScriptedTerminal::keys(std::string_view text) {
    // The cast goes through uint8_t so bytes above 127 give key codes 128..255 rather than
    // negative ones.
    for (char c : text) key(static_cast<int16_t>(static_cast<uint8_t>(c)));
    return *this;
}

ScriptedTerminal& ScriptedTerminal::mouse(int column, int row, uint8_t buttons, int after_ms) {
    InputEvent e;
    e.kind = InputEvent::Kind::Mouse;
    e.column = column;
    e.row = row;
    e.buttons = buttons;
    return event(e, after_ms);
}

ScriptedTerminal& ScriptedTerminal::click(int column, int row, uint8_t buttons) {
    mouse(column, row, buttons);
    // Press and release come with no delay, and the release reports no buttons held.
    return mouse(column, row, 0);
}

ScriptedTerminal& ScriptedTerminal::resize(int rows, int columns) {
    InputEvent e;
    e.kind = InputEvent::Kind::Resize;
    // The new size rides along with the event and is only applied when next_event hands it out, so
    // rows() and columns() change exactly as the Resize event arrives.
    script_.push_back(Scripted{e, 0, rows, columns});
    return *this;
}

ScriptedTerminal& ScriptedTerminal::close() {
    InputEvent e;
    e.kind = InputEvent::Kind::Closed;
    return event(e);
}

ScriptedTerminal& ScriptedTerminal::child_changed() {
    InputEvent e;
    e.kind = InputEvent::Kind::Child;
    return event(e);
}

void ScriptedTerminal::present(const Frame& frame) {
    ++presents;
    last_frame = frame;
    // Copies rows x 80 cells and repoints last_frame at the copy, so the frame can still be read
    // after the caller's buffer changes.
    last_cells.assign(frame.cells, frame.cells + static_cast<size_t>(frame.rows) * 80);
    last_frame.cells = last_cells.data();
    last_frame_backdrop = backdrop;
}

std::optional<InputEvent> ScriptedTerminal::next_event(int timeout_ms) {
    if (script_.empty()) {
        // With a timeout, the clock moves by the whole timeout and nothing comes; a wait without a
        // limit gets Closed, so it cannot hang.
        if (timeout_ms >= 0) {
            now_ += static_cast<uint64_t>(timeout_ms);
            return std::nullopt;
        }
        InputEvent closed;
        closed.kind = InputEvent::Kind::Closed;
        return closed;
    }
    Scripted& next = script_.front();
    // An event due after the timeout stays queued with its delay shortened: a delay of 500 with a
    // timeout of 200 moves the clock 200 and leaves 300.
    if (timeout_ms >= 0 && next.delay_ms > timeout_ms) {
        now_ += static_cast<uint64_t>(timeout_ms);
        next.delay_ms -= timeout_ms;
        return std::nullopt;
    }
    now_ += static_cast<uint64_t>(next.delay_ms);
    Scripted taken = next;
    script_.pop_front();
    if (taken.event.kind == InputEvent::Kind::Resize) {
        rows_ = taken.new_rows;
        columns_ = taken.new_columns;
    }
    return taken.event;
}

}  // namespace kivo

// The scripted child host of the tests.
#include "services/scripted_child_host.h"

#include <algorithm>

namespace kivo {

// Records a key step; in run() the key is first offered to the keyboard hook and reaches
// keys_to_child only when that hook returns false.
ScriptedChildHost& ScriptedChildHost::key(int16_t code, uint8_t shift) {
    Step s;
    s.kind = Step::Kind::Key;
    s.key.kind = InputEvent::Kind::Key;
    s.key.key = code;
    s.key.shift = shift;
    script_.push_back(s);
    return *this;
}

ScriptedChildHost& ScriptedChildHost::wait(int ms) {
    Step s;
    s.kind = Step::Kind::Wait;
    // Milliseconds of virtual time that run() plays out in pieces, ending each piece at the next
    // wake the kernel asks for.
    s.amount = ms;
    script_.push_back(s);
    return *this;
}

ScriptedChildHost& ScriptedChildHost::output(bool inside_sequence, bool output_pending) {
    Step s;
    s.kind = Step::Kind::Output;
    s.inside = inside_sequence;
    s.pending = output_pending;
    script_.push_back(s);
    return *this;
}

ScriptedChildHost& ScriptedChildHost::then(std::function<void()> step) {
    Step s;
    s.kind = Step::Kind::Call;
    s.call = std::move(step);
    script_.push_back(std::move(s));
    return *this;
}

ScriptedChildHost& ScriptedChildHost::exit(int status) {
    Step s;
    s.kind = Step::Kind::Exit;
    s.amount = status;
    script_.push_back(s);
    return *this;
}

void ScriptedChildHost::child_screen(ScreenSave& out, int rows) const {
    // Blank default cells for rows x 80 come first, then as much of `screen` as fits is copied
    // over them; for example, 30 rows gives 2400 cells, the first 2000 from `screen` and the rest
    // blank.
    out.cells.assign(static_cast<size_t>(rows) * 80, Cell{});
    size_t n = std::min(out.cells.size(), screen.size());
    std::copy_n(screen.begin(), n, out.cells.begin());
    // Two bytes per cell, so 25 rows gives 4000.
    out.byte_count = static_cast<uint16_t>(rows * 160);
    // Row in the high byte, column in the low byte: row 3, column 5 packs to 0x0305.
    out.cursor_position = static_cast<uint16_t>((cursor_row << 8) | cursor_column);
    out.cursor_shape = cursor_visible ? CURSOR_NORMAL_SHAPE : CURSOR_HIDDEN_SHAPE;
}

void ScriptedChildHost::child_cursor_row(std::vector<uint8_t>& characters, int& column) const {
    column = cursor_column;
    characters = wide_cursor_row;
    // A non-empty wide_cursor_row is returned as it stands; otherwise the 80 characters of
    // cursor_row are taken from `screen`, and the result stays empty when that row lies outside
    // 0..24.
    if (!characters.empty() || cursor_row < 0 || cursor_row >= 25) return;
    for (int c = 0; c < 80; ++c) characters.push_back(screen[static_cast<size_t>(cursor_row) * 80 + c].ch);
}

ScriptedChildHost& ScriptedChildHost::exit_in_popup(int status) {
    exit_in_popup_ = status;
    return *this;
}

bool ScriptedChildHost::child_ended() const {
    // The pop-up exit only takes effect when someone asks, once a pop-up is under way; ended_ and
    // status_ are mutable so this const query can set them.
    if (in_popup && exit_in_popup_ >= 0 && !ended_) {
        ended_ = true;
        status_ = exit_in_popup_;
    }
    return ended_;
}

void ScriptedChildHost::begin_popup() {
    ++popups_begun;
    in_popup = true;
}

void ScriptedChildHost::end_popup() {
    // An end without a begun pop-up is not counted, so popups_ended cannot exceed popups_begun.
    if (!in_popup) return;
    ++popups_ended;
    in_popup = false;
}

int ScriptedChildHost::run(HostHooks& hooks) {
    // Stops early once ended_ is set, either by an Exit step or by a hook that saw the pop-up exit
    // through child_ended().
    for (size_t i = 0; i < script_.size() && !ended_; ++i) {
        Step& s = script_[i];
        switch (s.kind) {
        case Step::Kind::Key:
            if (!hooks.keyboard_hook(s.key)) keys_to_child.push_back(s.key);
            break;
        case Step::Kind::Wait:
            for (int left = s.amount; left > 0;) {
                int wake = hooks.wake_in_ms();
                // Without a wake request (negative), the whole remaining wait passes at once;
                // otherwise the piece is clamped to 1..left, so a wake of 0 still advances and the
                // loop ends. For example, wait(100) with a wake of 30 gives pieces of 30 until
                // less than 30 is left.
                int step = wake < 0 ? left : std::clamp(wake, 1, left);
                now += static_cast<uint64_t>(step);
                left -= step;
                hooks.timer_hook();
            }
            break;
        case Step::Kind::Output:
            state.inside_sequence = s.inside;
            state.output_pending = s.pending;
            state.last_output_ms = now;
            break;
        case Step::Kind::Call:
            s.call();
            break;
        case Step::Kind::Exit:
            status_ = s.amount;
            ended_ = true;
            break;
        }
        // The timer hook also runs after every step, so the kernel sees each change at once, but
        // not after the child has ended.
        if (!ended_) hooks.timer_hook();
    }
    // Running out of script ends the child too, with status_ left at 0 unless an exit set it.
    ended_ = true;
    return status_;
}

}  // namespace kivo

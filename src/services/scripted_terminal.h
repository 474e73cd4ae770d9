// A terminal driven by a script, for tests: key and mouse events queued in
// advance, a virtual clock that pauses advance at once, and the last frame
// shown kept for reading back.
#pragma once
#include <deque>
#include <string_view>
#include <vector>

#include "services/terminal.h"

namespace kivo {

class ScriptedTerminal : public Terminal {
public:
    explicit ScriptedTerminal(int rows = 25, int columns = 80, bool colour = true, bool mouse = true);

    // Script building. Each event happens `after_ms` after the previous one.
    ScriptedTerminal& key(int16_t code, uint8_t shift = 0, int after_ms = 0);
    ScriptedTerminal& keys(std::string_view text);  // one key per character
    ScriptedTerminal& mouse(int column, int row, uint8_t buttons, int after_ms = 0);
    // A left (1), right (2) or both (3) button click: press, then release.
    ScriptedTerminal& click(int column, int row, uint8_t buttons = 1);
    ScriptedTerminal& event(const InputEvent& e, int after_ms = 0);
    ScriptedTerminal& resize(int rows, int columns);
    ScriptedTerminal& close();
    // A program run under this one may have ended (what SIGCHLD brings).
    ScriptedTerminal& child_changed();
    bool script_done() const { return script_.empty(); }

    // Terminal.
    int rows() const override { return rows_; }
    int columns() const override { return columns_; }
    bool has_colour() const override { return colour_; }
    bool has_mouse() const override { return mouse_; }
    void present(const Frame& frame) override;
    std::optional<InputEvent> next_event(int timeout_ms) override;
    uint64_t now_ms() const override { return now_; }
    void beep() override { ++beeps; }
    void set_mouse_reporting(bool on) override { mouse_reporting = on; }
    void close_screen() override { ++closes; }
    void close_screen_clearing() override {
        ++closes;
        ++clears;
    }
    void suspend() override { ++suspends; }
    void resume() override { ++resumes; }
    void set_backdrop(Backdrop b) override { backdrop = std::move(b); }
    void close_screen_keeping_rows(int first, int last) override {
        ++closes;
        kept_first = first;
        kept_last = last;
    }
    bool showing_frames() const override { return presents > 0 && closes == 0 && suspends == resumes; }

    // What the program did.
    int beeps = 0;
    int presents = 0;
    bool mouse_reporting = false;
    int closes = 0;
    int clears = 0;  // closes that cleared the user's screen
    int suspends = 0;
    int resumes = 0;
    int kept_first = -1;  // rows left on the screen by close_screen_keeping_rows
    int kept_last = -1;
    Frame last_frame;
    std::vector<Cell> last_cells;
    Backdrop backdrop;
    Backdrop last_frame_backdrop;  // the backdrop when the last frame was shown

private:
    struct Scripted {
        InputEvent event;
        int delay_ms;
        int new_rows = 0;
        int new_columns = 0;
    };
    std::deque<Scripted> script_;
    int rows_;
    int columns_;
    bool colour_;
    bool mouse_;
    uint64_t now_ = 1000;
};

}  // namespace kivo

// A child host driven by a script, for tests: keys the user types, time that
// passes on a virtual clock, output activity of the child and its end, played
// against the kernel's hooks by run(). Records what reached the child.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "services/child_host.h"

namespace kivo {

class ScriptedChildHost : public ChildHost {
public:
    // Script building; the steps run in order inside run().
    ScriptedChildHost& key(int16_t code, uint8_t shift = 0);
    // Time passes: the kernel's timer hook runs at every wake it asks for.
    ScriptedChildHost& wait(int ms);
    // The child writes: its output stops inside a sequence or not, and is
    // still being written to the terminal or not.
    ScriptedChildHost& output(bool inside_sequence, bool output_pending = false);
    // Any step of the test's own (a request from another program, a check).
    ScriptedChildHost& then(std::function<void()> step);
    // The child ends with `status` (the end of the script ends it with 0).
    ScriptedChildHost& exit(int status);
    // The child ends with `status` while the next pop-up runs: from the first
    // look at it after that pop-up has begun.
    ScriptedChildHost& exit_in_popup(int status);

    // ChildHost.
    uint64_t now_ms() const override { return now; }
    ChildActivity activity() const override { return state; }
    std::pair<int, int> terminal_size() const override { return {rows, columns}; }
    void child_screen(ScreenSave& out, int rows) const override;
    void child_backdrop(Backdrop& out) const override { out = backdrop; }
    void child_cursor_row(std::vector<uint8_t>& characters, int& column) const override;
    void begin_popup() override;
    void end_popup() override;
    int run(HostHooks& hooks) override;
    bool child_ended() const override;
    void watch(int fd, std::function<void()> on_readable) override { watched[fd] = std::move(on_readable); }
    void unwatch(int fd) override { watched.erase(fd); }

    uint64_t now = 1000;
    ChildActivity state;
    int rows = 25;
    int columns = 80;
    // The child's screen: 25 rows of 80 cells, and its cursor.
    std::vector<Cell> screen = std::vector<Cell>(25 * 80);
    // The child's whole screen as a terminal shows it (empty unless set).
    Backdrop backdrop;
    // The cursor's row when the child's screen is wider than 80 columns
    // (empty: the row of `screen`).
    std::vector<uint8_t> wide_cursor_row;
    int cursor_row = 0;
    int cursor_column = 0;
    bool cursor_visible = true;

    // What happened.
    std::vector<InputEvent> keys_to_child;
    int popups_begun = 0;
    int popups_ended = 0;
    bool in_popup = false;
    std::map<int, std::function<void()>> watched;

private:
    struct Step {
        enum class Kind { Key, Wait, Output, Call, Exit } kind = Kind::Wait;
        InputEvent key;
        int amount = 0;
        bool inside = false;
        bool pending = false;
        std::function<void()> call;
    };
    std::vector<Step> script_;
    mutable bool ended_ = false;
    mutable int status_ = 0;
    int exit_in_popup_ = -1;  // the status, -1: none
};

}  // namespace kivo

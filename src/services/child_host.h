// The program that a resident copy runs under itself (the child), as the
// resident kernel sees it: what the child is doing with the terminal right
// now, a copy of its screen, the lending of the terminal to the viewer for a
// pop-up and back, and the host's event loop, which watches the user's keys,
// the child's output, a timer and any other file descriptor registered here.
// The pseudo-terminal host implements it; the tests use a scripted one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "services/screen.h"
#include "services/terminal.h"

namespace kivo {

// What the child's output is doing at this moment; a pop-up may start only
// when neither flag is set, or when the child has been quiet for a while.
struct ChildActivity {
    // The child's output stopped inside an escape sequence, a control string
    // or a multi-byte character (what is held back waits for its end).
    bool inside_sequence = false;
    // Output already read from the child is still being written to the terminal.
    bool output_pending = false;
    // When the child last wrote anything (host clock, milliseconds).
    uint64_t last_output_ms = 0;
};

// The handlers the host's loop calls: the resident kernel's hooks.
class HostHooks {
public:
    virtual ~HostHooks() = default;
    // A key the user typed, decoded. True when it is a hot key: it is then
    // swallowed, otherwise its bytes go to the child as the terminal sent them.
    // Keys inside a bracketed paste are never offered here.
    virtual bool keyboard_hook(const InputEvent& key) = 0;
    // Called on every pass of the loop (the timer and the idle moments).
    virtual void timer_hook() = 0;
    // How long the loop may sleep before timer_hook must run again; -1: until
    // something happens.
    virtual int wake_in_ms() const = 0;
};

// What run() gives when the program was told to end (hang-up, termination).
constexpr int HOST_TERMINATED = -1;

// How the child is started.
struct ChildCommand {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> environment;
};

class ChildHost {
public:
    virtual ~ChildHost() = default;

    // The host's clock in milliseconds (monotonic).
    virtual uint64_t now_ms() const = 0;
    virtual ChildActivity activity() const = 0;
    // The terminal's size now: rows, then columns.
    virtual std::pair<int, int> terminal_size() const = 0;

    // The child's screen as the viewer's grid: `rows` rows of 80 CP437 cells
    // (colours mapped to attributes), the cursor and its visibility. Rows and
    // columns the terminal does not have are blank.
    virtual void child_screen(ScreenSave& out, int rows) const = 0;
    // The characters (CP437, as child_screen maps them) of the row the
    // child's cursor is on, the whole width of its screen, and the cursor's
    // column in it, which may lie right of column 79; no characters when the
    // cursor is outside the screen.
    virtual void child_cursor_row(std::vector<uint8_t>& characters, int& column) const = 0;
    // The child's whole screen as the terminal showed it, for what a larger
    // terminal shows beyond the viewer's screen.
    virtual void child_backdrop(Backdrop& out) const = 0;

    // Lends the terminal to the viewer: everything read from the child is on
    // the terminal, and the child is not read again (it blocks as an
    // interrupted program would) until end_popup.
    virtual void begin_popup() = 0;
    // Gives the child its screen back exactly as it had it (cells, colours,
    // cursor, modes) and tells it the terminal's size when that changed.
    // Does nothing when no begin_popup came since the last call.
    virtual void end_popup() = 0;

    // Runs the loop until the child has ended; returns its exit status
    // (128 + the signal number when a signal ended it), or HOST_TERMINATED
    // when the program itself was told to end (the child is then hung up).
    virtual int run(HostHooks& hooks) = 0;
    // True once the child has ended.
    virtual bool child_ended() const = 0;

    // Watches a file descriptor from the loop: `on_readable` runs whenever it
    // is readable (or has hung up). Watching a descriptor again replaces its
    // handler; unwatch may be called from inside a handler.
    virtual void watch(int fd, std::function<void()> on_readable) = 0;
    virtual void unwatch(int fd) = 0;
};

}  // namespace kivo

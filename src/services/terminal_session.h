// The one owner of the terminal's state: the tty modes as the user had them,
// raw mode while the program runs, and the signals that must put them back.
// Whoever changes what the terminal shows (alternate screen, mouse reporting,
// cursor) registers the bytes that undo it, so that a crash or a fatal signal
// can restore the terminal without help. Signals that the program should act
// on (Ctrl-C sent by kill, termination, hang-up, resize, stop and continue)
// are queued through a pipe and read back with take_signals().
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace kivo {

class TerminalSession {
public:
    // Takes the terminal on standard input and output into raw mode and
    // installs the signal handlers. Null, with `error` set, when either is not
    // a terminal or a session is already open.
    static std::unique_ptr<TerminalSession> open(std::string& error);
    // Puts everything back (as restore()).
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    int input_fd() const;
    int output_fd() const;
    // Readable when a signal is waiting to be taken.
    int signal_fd() const;

    // The bytes that undo what is on the terminal now; written on a crash or
    // a fatal signal. Also marks the screen as taken: from now on Ctrl-C,
    // termination and hang-up are queued for the program instead of ending it.
    void set_undo(std::string_view bytes);
    // The user's tty modes back (the screen owner has undone its part).
    void restore_modes();
    // Raw mode again, after restore_modes() or a stop.
    void raw_modes();
    // Restores the modes and gives the signals back; safe to call twice.
    void restore();

    struct Signals {
        bool interrupt = false;  // SIGINT: a break
        bool terminate = false;  // SIGTERM, SIGHUP, SIGQUIT: end in order
        bool resize = false;     // SIGWINCH
        bool stop = false;       // SIGTSTP: give the terminal back and stop
        bool resume = false;     // SIGCONT: take the terminal again
        bool child = false;      // SIGCHLD (when watched): a child ended or stopped
    };
    // SIGCHLD is queued too from now on, while the session is open (for a
    // host of a child program, which must see the child's end at once).
    void watch_children();
    // The signals that came since the last call.
    Signals take_signals();
    // True when a shell does job control for us: the program was not started
    // with the stop signal ignored, as shells without job control start theirs.
    bool job_control() const;

private:
    TerminalSession() = default;
};

}  // namespace kivo

// The terminal's modes and signals, owned in one place and restored on every
// way out: a normal end, exit(), a fatal signal or a crash.
#include "services/terminal_session.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivo {
namespace {

// Signals the program acts on; they are queued through the pipe.
constexpr int QUEUED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
// Signals that end the program at once; the terminal is put back first.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t UNDO_CAPACITY = 512;

// Everything the signal handlers need, in plain storage they may touch.
struct SessionState {
    bool open = false;
    int in_fd = STDIN_FILENO;
    int out_fd = STDOUT_FILENO;
    int pipe_read = -1;
    int pipe_write = -1;
    termios original{};
    termios raw{};
    char undo[UNDO_CAPACITY] = {};
    volatile sig_atomic_t undo_length = 0;
    volatile sig_atomic_t screen_taken = 0;
    volatile sig_atomic_t terminations = 0;
    bool children_watched = false;
    struct sigaction previous[NSIG] = {};
};

SessionState state;

void write_all(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// The terminal put back with async-signal-safe calls only.
void emergency_restore() {
    write_all(state.out_fd, state.undo, static_cast<size_t>(state.undo_length));
    state.undo_length = 0;
    tcsetattr(state.in_fd, TCSADRAIN, &state.original);
}

// Ends the process by `sig` with its default action, the terminal restored.
void die_by(int sig) {
    emergency_restore();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns
}

void on_queued_signal(int sig) {
    int saved_errno = errno;
    bool ending = sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT;
    if (ending && !state.screen_taken) {
        die_by(sig);  // nothing on the screen yet: end as if no handler were there
    } else if (ending && sig != SIGINT && state.terminations) {
        die_by(sig);  // asked twice: the program did not get round to ending
    } else {
        if (ending && sig != SIGINT) state.terminations = 1;
        char b = static_cast<char>(sig);
        if (write(state.pipe_write, &b, 1) < 0) {
            // A full pipe already holds enough wake-ups.
        }
    }
    errno = saved_errno;
}

void on_crash_signal(int sig) {
    emergency_restore();
    sigaction(sig, &state.previous[sig], nullptr);
    raise(sig);
}

void at_exit_restore() {
    if (state.open) emergency_restore();
}

void install(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, &state.previous[sig]);
}

}  // namespace

std::unique_ptr<TerminalSession> TerminalSession::open(std::string& error) {
    if (state.open) {
        error = "The terminal is already in use.";
        return nullptr;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "The viewer needs a terminal: standard input and output must not be redirected.";
        return nullptr;
    }
    if (tcgetattr(STDIN_FILENO, &state.original) != 0) {
        error = std::string("Cannot read the terminal's settings: ") + std::strerror(errno);
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("Cannot set up signal handling: ") + std::strerror(errno);
        return nullptr;
    }
    state.pipe_read = fds[0];
    state.pipe_write = fds[1];
    state.raw = state.original;
    state.raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    state.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    state.raw.c_cflag |= CS8;
    state.raw.c_cc[VMIN] = 1;
    state.raw.c_cc[VTIME] = 0;
    state.undo_length = 0;
    state.screen_taken = 0;
    state.terminations = 0;
    state.open = true;
    for (int sig : QUEUED_SIGNALS) install(sig, on_queued_signal);
    for (int sig : CRASH_SIGNALS) install(sig, on_crash_signal);
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(at_exit_restore) == 0;
    std::unique_ptr<TerminalSession> session(new TerminalSession());
    session->raw_modes();
    return session;
}

TerminalSession::~TerminalSession() { restore(); }

int TerminalSession::input_fd() const { return state.in_fd; }
int TerminalSession::output_fd() const { return state.out_fd; }
int TerminalSession::signal_fd() const { return state.pipe_read; }

void TerminalSession::set_undo(std::string_view bytes) {
    size_t n = std::min(bytes.size(), UNDO_CAPACITY);
    state.undo_length = 0;  // a signal meanwhile writes nothing half-copied
    std::memcpy(state.undo, bytes.data(), n);
    state.undo_length = static_cast<sig_atomic_t>(n);
    state.screen_taken = 1;
}

void TerminalSession::restore_modes() { tcsetattr(state.in_fd, TCSADRAIN, &state.original); }

void TerminalSession::raw_modes() { tcsetattr(state.in_fd, TCSADRAIN, &state.raw); }

void TerminalSession::restore() {
    if (!state.open) return;
    restore_modes();
    for (int sig : QUEUED_SIGNALS) sigaction(sig, &state.previous[sig], nullptr);
    for (int sig : CRASH_SIGNALS) sigaction(sig, &state.previous[sig], nullptr);
    if (state.children_watched) sigaction(SIGCHLD, &state.previous[SIGCHLD], nullptr);
    state.children_watched = false;
    close(state.pipe_read);
    close(state.pipe_write);
    state.pipe_read = state.pipe_write = -1;
    state.undo_length = 0;
    state.open = false;
}

void TerminalSession::watch_children() {
    if (!state.open || state.children_watched) return;
    install(SIGCHLD, on_queued_signal);
    state.children_watched = true;
}

bool TerminalSession::job_control() const { return state.previous[SIGTSTP].sa_handler != SIG_IGN; }

TerminalSession::Signals TerminalSession::take_signals() {
    Signals s;
    char bytes[64];
    ssize_t n;
    while ((n = read(state.pipe_read, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            switch (bytes[i]) {
            case SIGINT: s.interrupt = true; break;
            case SIGWINCH: s.resize = true; break;
            case SIGTSTP: s.stop = true; break;
            case SIGCONT: s.resume = true; break;
            case SIGCHLD: s.child = true; break;
            default: s.terminate = true; break;
            }
        }
    }
    return s;
}

}  // namespace kivo

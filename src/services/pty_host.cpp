// The pseudo-terminal host: the child's start, the pass-through loop, and the
// child's screen given back after a pop-up.
#include "services/pty_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "services/cp437.h"
#include "services/key_decoder.h"
#include "services/output_tracker.h"
#include "services/screen_model.h"
#include "services/terminal_capabilities.h"
#include "services/terminal_session.h"

namespace kivo {

namespace {

constexpr size_t READ_SIZE = 64 * 1024;
// A control string longer than this goes through unfinished.
constexpr size_t MAX_HELD = 1024 * 1024;
// The model takes the child's output in batches of about this size, so that
// text scrolling away can be skipped; text without a control longer than this
// goes to the model cut.
constexpr size_t MODEL_BATCH = 128 * 1024;
// After this much quiet the model takes what it has, so that it is ready for a
// hot key.
constexpr int MODEL_QUIET_MS = 20;
constexpr int KEY_SEQUENCE_WAIT_MS = 25;
// How long the start waits for the terminal to tell where its cursor is.
constexpr int POSITION_WAIT_MS = 500;
constexpr std::string_view ASK_POSITION = "\033[6n";
// How often the loop looks for an ended child whose pty is still held open.
constexpr int CHILD_CHECK_MS = 250;
constexpr std::string_view PASTE_START = "\033[200~";
constexpr std::string_view PASTE_END = "\033[201~";
// The terminal's usual modes, whatever a child set: for the viewer's turn,
// before the child's screen is painted again, and for an end without the
// child's cooperation.
constexpr std::string_view TERMINAL_RESET =
    "\033[0m\033[r\033[?6l\033[?7h\033[4l\033[?1l\033>\033[?9l\033[?1000l\033[?1002l\033[?1003l"
    "\033[?1005l\033[?1006l\033[?1015l\033[?2004l\033[?1004l\033(B\033)B\017\033[?25h";

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// Milliseconds from now until `due` (0 when it has passed).
int ms_until(uint64_t due) {
    uint64_t now = monotonic_ms();
    return due > now ? static_cast<int>(due - now) : 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

winsize terminal_winsize(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        ws.ws_row = 25;
        ws.ws_col = 80;
    }
    return ws;
}

// Takes the terminal's cursor position report (CSI row ; column R) out of
// `input`: true, with the 1-based row and column, when it holds one.
bool take_position_report(std::string& input, int& row, int& column) {
    for (size_t at = input.find("\033["); at != std::string::npos; at = input.find("\033[", at + 1)) {
        size_t i = at + 2;
        int numbers[2] = {0, 0};
        int k = 0;
        for (; i < input.size() && k < 2; ++i) {
            char c = input[i];
            if (c >= '0' && c <= '9' && numbers[k] < 100000) {
                numbers[k] = numbers[k] * 10 + (c - '0');
            } else if (c == ';' && k == 0) {
                k = 1;
            } else {
                break;
            }
        }
        if (k != 1 || i >= input.size() || input[i] != 'R' || input[i - 1] == ';') continue;
        row = numbers[0];
        column = numbers[1];
        input.erase(at, i + 1 - at);
        return true;
    }
    return false;
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// In the child, after fork: the pty becomes its terminal, then the program.
[[noreturn]] void exec_child(const ChildCommand& command, const char* slave_name, const termios& modes,
                             const winsize& size, int error_pipe) {
    setsid();
    int slave = open(slave_name, O_RDWR);
    int code = errno;
    if (slave >= 0) {
        ioctl(slave, TIOCSCTTY, 0);
        tcsetattr(slave, TCSANOW, &modes);
        ioctl(slave, TIOCSWINSZ, &size);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        for (const auto& [name, value] : command.environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        code = errno;
    }
    ssize_t ignored = write(error_pipe, &code, sizeof code);
    (void)ignored;
    _exit(127);
}

}  // namespace

struct PtyHost::Impl {
    TerminalSession& session;
    int in_fd = STDIN_FILENO;
    int out_fd = STDOUT_FILENO;
    int master = -1;
    pid_t child = -1;
    bool ended = false;
    bool terminated = false;  // the program was told to end
    bool master_open = true;
    int status = 0;
    winsize size{};
    bool terminal_has_alternate_screen = true;
    ScreenModel model;
    OutputTracker tracker;
    std::string held;  // the child's output after the last whole piece
    // Passed to the terminal, not yet to the model; libvterm must not get a
    // run of text cut in the middle, so it is fed up to model_cut (right
    // after the last control; 0: none) while more may follow.
    std::string model_pending;
    size_t model_cut = 0;
    uint64_t last_output_ms = 0;
    KeyDecoder decoder;
    std::string key_bytes;  // the bytes of the key being decoded
    uint64_t key_started_ms = 0;
    bool in_paste = false;
    std::string paste_tail;  // the last bytes of a paste, to see its end
    std::string to_child;
    bool popup_begun = false;
    // The terminal was asked where its cursor stands, which is where the
    // child starts writing, and has not answered yet.
    bool position_awaited = false;
    bool output_seen = false;  // the child has written something
    std::string early_input;   // keys typed before the loop ran
    std::map<int, std::function<void()>> watched;
    std::vector<pollfd> poll_fds;  // the loop's, kept between passes

    Impl(TerminalSession& s, winsize ws) : session(s), size(ws), model(ws.ws_row, ws.ws_col) {}

    bool take_output();
    void pass_output(size_t count, size_t model_count);
    void update_model();
    void feed_model(size_t count);
    void take_input(HostHooks& hooks);
    void handle_input(HostHooks& hooks, std::string_view bytes);
    void learn_cursor_position();
    void take_position(std::string& input);
    void offer_key(HostHooks& hooks, const std::vector<InputEvent>& events);
    void flush_to_child();
    void follow_size();
    bool reap(bool wait);
    void hang_up();
    void pass_through_modes();
};

// Raw mode with output taken as it is: the child's pty has already done
// whatever output processing the child's modes ask for.
void PtyHost::Impl::pass_through_modes() {
    session.raw_modes();
    termios t{};
    if (tcgetattr(in_fd, &t) != 0) return;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(in_fd, TCSADRAIN, &t);
}

PtyHost::PtyHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<PtyHost> PtyHost::start(const ChildCommand& command, TerminalSession& session, std::string& error) {
    if (command.argv.empty()) {
        error = std::strerror(ENOENT);
        return nullptr;
    }
    int out_fd = session.output_fd();
    winsize ws = terminal_winsize(out_fd);
    termios user_modes{};
    session.restore_modes();
    tcgetattr(session.input_fd(), &user_modes);

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        error = std::strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    std::string slave_name = ptsname(master);
    ioctl(master, TIOCSWINSZ, &ws);
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(master);
        return nullptr;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(error_pipe[0]);
        close(master);
        exec_child(command, slave_name.c_str(), user_modes, ws, error_pipe[1]);
    }
    close(error_pipe[1]);
    int code = 0;
    ssize_t got = pid < 0 ? 0 : read(error_pipe[0], &code, sizeof code);
    if (pid < 0) code = errno;
    close(error_pipe[0]);
    if (pid < 0 || got == static_cast<ssize_t>(sizeof code)) {
        if (pid > 0) waitpid(pid, nullptr, 0);
        close(master);
        error = std::strerror(code);
        return nullptr;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    auto impl = std::make_unique<Impl>(session, ws);
    impl->in_fd = session.input_fd();
    impl->out_fd = out_fd;
    impl->master = master;
    impl->child = pid;
    impl->last_output_ms = monotonic_ms();
    TerminalCapabilities caps = read_capabilities(out_fd);
    impl->terminal_has_alternate_screen = !caps.strings.rmcup.empty();
    for (const KeySequence& k : caps.keys) impl->decoder.add_sequence(k.sequence, k.code, k.shift);
    session.set_undo(TERMINAL_RESET);
    session.watch_children();
    impl->pass_through_modes();
    impl->learn_cursor_position();
    return std::unique_ptr<PtyHost>(new PtyHost(std::move(impl)));
}

PtyHost::~PtyHost() {
    Impl& h = *impl_;
    if (!h.ended) h.hang_up();
    if (h.master >= 0) close(h.master);
    h.session.restore_modes();
}

uint64_t PtyHost::now_ms() const { return monotonic_ms(); }

ChildActivity PtyHost::activity() const {
    ChildActivity a;
    a.inside_sequence = !impl_->held.empty();
    a.output_pending = false;  // output is written whole before the loop goes on
    a.last_output_ms = impl_->last_output_ms;
    return a;
}

std::pair<int, int> PtyHost::terminal_size() const {
    winsize ws = terminal_winsize(impl_->out_fd);
    return {ws.ws_row, ws.ws_col};
}

void PtyHost::child_screen(ScreenSave& out, int rows) const { impl_->model.cp437_screen(out, rows); }

void PtyHost::child_backdrop(Backdrop& out) const { impl_->model.backdrop(out); }

void PtyHost::child_cursor_row(std::vector<uint8_t>& characters, int& column) const {
    impl_->model.cursor_row(characters, column);
}

bool PtyHost::child_ended() const { return impl_->reap(false); }

void PtyHost::watch(int fd, std::function<void()> on_readable) { impl_->watched[fd] = std::move(on_readable); }

void PtyHost::unwatch(int fd) { impl_->watched.erase(fd); }

void PtyHost::begin_popup() {
    impl_->popup_begun = true;
    impl_->update_model();
    write_all(impl_->out_fd, TERMINAL_RESET);
}

void PtyHost::end_popup() {
    Impl& h = *impl_;
    if (!h.popup_begun) return;
    h.popup_begun = false;
    h.pass_through_modes();
    h.session.set_undo(TERMINAL_RESET);  // the viewer's undo went with its screen
    const ScreenModel& m = h.model;
    std::string out;
    // The usual modes first, so that the cells land where they belong.
    out += TERMINAL_RESET;
    // The cursor the child saved, saved again: where it stood and its pen
    // (the origin mode and character sets saved with it are the usual ones).
    const ScreenModel::SavedCursor& saved = m.saved_cursor();
    std::string to_saved;
    if (saved.set) {
        append_cursor_to(to_saved, saved.row, saved.column);
        to_saved += saved.pen.sequence();
    }
    if (m.alternate_screen()) {
        out += to_saved;  // the switch saves it
        out += "\033[?1049h";
        out += m.paint_sequence();
    } else {
        if (!h.terminal_has_alternate_screen) out += m.paint_sequence();  // the viewer drew over the child's screen
        if (saved.set) out += to_saved + "\0337";
    }
    const ChildModes& modes = h.tracker.modes();
    out += modes.sequence(m.rows());
    out += m.cursor_visible() ? "\033[?25h" : "\033[?25l";
    out += m.pen().sequence();
    int row = m.cursor_row() - (modes.origin ? modes.top_margin : 0);
    append_cursor_to(out, row, m.cursor_column());
    if (m.wrap_pending()) {
        // The glyph under the cursor is written again, which leaves the
        // terminal's wrap pending as the child's was: with its own pen, ASCII
        // in GL and insert mode off, the child's put back after.
        const ModelCell& cell = m.cell(m.cursor_row(), m.cursor_column());
        out += cell.pen.sequence();
        if (modes.insert) out += "\033[4l";
        if (modes.g0 != 'B' || modes.shifted_out) out += "\033(B\017";
        if (cell.chars[0] == 0 || cell.chars[0] == WIDE_CONTINUATION) {
            out += ' ';
        } else {
            uint32_t chars[MODEL_MOST_CHARS];
            int count = m.characters(cell, chars);
            for (int k = 0; k < count; ++k) append_utf8(out, static_cast<char32_t>(chars[k]));
        }
        if (modes.insert) out += "\033[4h";
        if (modes.g0 != 'B' || modes.shifted_out) out += std::string("\033(") + modes.g0 + (modes.shifted_out ? "\016" : "");
        out += m.pen().sequence();
    }
    write_all(h.out_fd, out);
    h.follow_size();
}

// The terminal's size now goes to the model and to the child (which the
// kernel then signals).
void PtyHost::Impl::follow_size() {
    winsize ws = terminal_winsize(out_fd);
    if (ws.ws_row == size.ws_row && ws.ws_col == size.ws_col) return;
    size = ws;
    update_model();  // what came before was written at the old size
    model.resize(ws.ws_row, ws.ws_col);
    ioctl(master, TIOCSWINSZ, &ws);
}

// Writes `count` bytes of what is held to the terminal; the model gets them
// in batches, cut right after the control that ends at `model_count` (counted
// from the start of what is held; 0: none).
void PtyHost::Impl::pass_output(size_t count, size_t model_count) {
    if (count == 0) return;
    std::string_view bytes(held.data(), count);
    write_all(out_fd, bytes);
    if (model_count > 0) model_cut = model_pending.size() + std::min(model_count, count);
    model_pending.append(bytes);
    held.erase(0, count);
    if (model_pending.size() >= MODEL_BATCH) feed_model(model_cut > 0 ? model_cut : model_pending.size());
}

void PtyHost::Impl::feed_model(size_t count) {
    model.feed(std::string_view(model_pending.data(), count));
    model_pending.erase(0, count);
    model_cut = model_cut > count ? model_cut - count : 0;
}

// The model catches up with everything the terminal got.
void PtyHost::Impl::update_model() { feed_model(model_pending.size()); }

// The child starts writing where the terminal's cursor stands, below whatever
// the screen showed before (this program's notice, the shell that started
// it): the terminal is asked, so that the model's cursor is where the real one
// is. Keys typed meanwhile are kept for the child.
void PtyHost::Impl::learn_cursor_position() {
    if (!write_all(out_fd, ASK_POSITION)) return;
    position_awaited = true;
    uint64_t due = monotonic_ms() + POSITION_WAIT_MS;
    while (position_awaited) {
        int wait = ms_until(due);
        if (wait == 0) break;
        pollfd p{in_fd, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        ssize_t n = read(in_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        early_input.append(buffer, static_cast<size_t>(n));
        take_position(early_input);
    }
}

// A position report in what the user's terminal sent is the answer to the
// start's question: taken out, and given to the model unless the child has
// already written (the answer came too late to tell where that went).
void PtyHost::Impl::take_position(std::string& input) {
    int row = 0;
    int column = 0;
    if (!position_awaited || !take_position_report(input, row, column)) return;
    position_awaited = false;
    if (output_seen || row < 1 || column < 1) return;
    row = std::min(row, static_cast<int>(size.ws_row));
    column = std::min(column, static_cast<int>(size.ws_col));
    std::string cursor_to;
    append_cursor_to(cursor_to, row - 1, column - 1);
    model.feed(cursor_to);
}

// Reads what the child wrote; false when nothing was there. A pty gives at
// most a few kilobytes a read: everything already there is read before it
// goes on, so that the terminal gets it in one write.
bool PtyHost::Impl::take_output() {
    char buffer[READ_SIZE];
    size_t n = 0;
    bool closed = false;  // the child's side of the pty
    while (n < sizeof buffer) {
        ssize_t got = read(master, buffer + n, sizeof buffer - n);
        if (got > 0) {
            n += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        closed = got == 0 || errno != EAGAIN;
        break;
    }
    if (closed) master_open = false;
    if (n == 0) return false;
    last_output_ms = monotonic_ms();
    output_seen = true;
    size_t before = held.size();
    held.append(buffer, n);
    size_t after_control = 0;
    size_t whole = tracker.feed(std::string_view(buffer, n), &after_control);
    if (whole > 0) pass_output(before + whole, after_control > 0 ? before + after_control : 0);
    if (held.size() > MAX_HELD) pass_output(held.size(), held.size());
    return true;
}

// The bytes in key_bytes make whole events (or were given up on): a single
// key is offered to the hot-key hook, and unless it was swallowed the bytes go
// to the child as they came.
void PtyHost::Impl::offer_key(HostHooks& hooks, const std::vector<InputEvent>& events) {
    bool hot = false;
    if (key_bytes == PASTE_START) {
        in_paste = true;
        paste_tail.clear();
    } else if (events.size() == 1 && events[0].kind == InputEvent::Kind::Key) {
        flush_to_child();  // what came before the key reaches the child first
        hot = hooks.keyboard_hook(events[0]);
    }
    if (!hot) to_child += key_bytes;
    key_bytes.clear();
}

void PtyHost::Impl::take_input(HostHooks& hooks) {
    char buffer[4096];
    ssize_t n = read(in_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {  // the terminal hung up
        terminated = true;
        hang_up();
        return;
    }
    if (position_awaited) {  // the answer may still come, amid keys
        early_input.append(buffer, static_cast<size_t>(n));
        take_position(early_input);
        std::string bytes = std::move(early_input);
        early_input.clear();
        handle_input(hooks, bytes);
        return;
    }
    handle_input(hooks, std::string_view(buffer, static_cast<size_t>(n)));
}

void PtyHost::Impl::handle_input(HostHooks& hooks, std::string_view bytes) {
    std::vector<InputEvent> events;
    for (char b : bytes) {
        if (in_paste) {  // pasted text goes through untouched, hot keys included
            to_child += b;
            paste_tail += b;
            if (paste_tail.size() > PASTE_END.size()) paste_tail.erase(0, 1);
            if (paste_tail == PASTE_END) in_paste = false;
            continue;
        }
        if (key_bytes.empty()) key_started_ms = monotonic_ms();
        key_bytes += b;
        events.clear();
        decoder.feed(std::string_view(&b, 1), events);
        if (!decoder.pending()) offer_key(hooks, events);
    }
    flush_to_child();
}

void PtyHost::Impl::flush_to_child() {
    while (!to_child.empty() && master_open) {
        ssize_t n = write(master, to_child.data(), to_child.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the child reads slowly: the rest waits for POLLOUT
        to_child.erase(0, static_cast<size_t>(n));
    }
}

// True when the child has ended (its status taken).
bool PtyHost::Impl::reap(bool wait) {
    if (ended) return true;
    int st = 0;
    pid_t r = waitpid(child, &st, wait ? 0 : WNOHANG);
    if (r != child) return false;
    status = exit_status(st);
    ended = true;
    return true;
}

void PtyHost::Impl::hang_up() {
    if (ended) return;
    kill(-child, SIGHUP);
    kill(child, SIGHUP);
    kill(child, SIGCONT);
    for (int i = 0; i < 50 && !reap(false); ++i) usleep(10000);
    if (!ended) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
        reap(true);
    }
}

int PtyHost::run(HostHooks& hooks) {
    Impl& h = *impl_;
    bool signalled = true;  // look at the signal pipe only when it has something
    uint64_t next_child_check = 0;
    if (!h.early_input.empty()) {
        std::string early = std::move(h.early_input);
        h.early_input.clear();
        h.handle_input(hooks, early);
    }
    while (!h.ended) {
        TerminalSession::Signals s;
        if (signalled) s = h.session.take_signals();
        if (s.terminate) {
            h.terminated = true;
            h.hang_up();
            break;
        }
        if (s.stop) {
            h.session.restore_modes();
            raise(SIGSTOP);
            s.resume = true;
        }
        if (s.resume) h.pass_through_modes();
        if (s.resize || s.resume) h.follow_size();

        if (!h.master_open && h.held.empty() && h.reap(false)) break;

        std::vector<pollfd>& fds = h.poll_fds;
        fds.clear();
        fds.push_back({h.in_fd, POLLIN, 0});
        fds.push_back({h.session.signal_fd(), POLLIN, 0});
        fds.push_back({h.master, static_cast<short>(h.master_open ? POLLIN | (h.to_child.empty() ? 0 : POLLOUT) : 0), 0});
        for (const auto& [fd, handler] : h.watched) fds.push_back({fd, POLLIN, 0});

        int timeout = CHILD_CHECK_MS;
        int wake = hooks.wake_in_ms();
        if (wake >= 0) timeout = std::min(timeout, wake);
        if (h.model_cut > 0) timeout = std::min(timeout, ms_until(h.last_output_ms + MODEL_QUIET_MS));
        if (!h.key_bytes.empty()) timeout = std::min(timeout, ms_until(h.key_started_ms + KEY_SEQUENCE_WAIT_MS));
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;

        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) h.take_input(hooks);
        if (!h.key_bytes.empty() && monotonic_ms() >= h.key_started_ms + KEY_SEQUENCE_WAIT_MS) {
            // An unfinished sequence that stays so: a lone Esc, or Alt and a key.
            std::vector<InputEvent> events;
            h.decoder.flush(events);
            h.offer_key(hooks, events);
            h.flush_to_child();
        }
        if (h.master_open && (fds[2].revents & POLLOUT)) h.flush_to_child();
        if (h.master_open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) h.take_output();
        for (size_t i = 3; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto it = h.watched.find(fds[i].fd);
            if (it == h.watched.end()) continue;
            std::function<void()> handler = it->second;  // it may unwatch itself
            handler();
        }
        signalled = fds[1].revents != 0;
        // The child's end is looked for now and then, and whenever its side of
        // the pty closes or everything is quiet, not on every pass.
        uint64_t now = monotonic_ms();
        bool look = ready == 0 || !h.master_open || now >= next_child_check || s.child || h.ended;
        if (look) next_child_check = now + CHILD_CHECK_MS;
        if (look && h.reap(false)) {  // what the child wrote before it ended still goes out
            while (h.master_open && h.take_output()) {
            }
        }
        if (h.ended || !h.master_open) h.pass_output(h.held.size(), h.held.size());
        if (h.model_cut > 0 && now >= h.last_output_ms + MODEL_QUIET_MS) h.feed_model(h.model_cut);
        if (!h.ended) hooks.timer_hook();
    }
    if (h.terminated) {
        write_all(h.out_fd, TERMINAL_RESET);
        return HOST_TERMINATED;
    }
    // The child ended during a pop-up: what it wrote before still goes out.
    while (h.master_open && h.take_output()) {
    }
    h.pass_output(h.held.size(), h.held.size());
    return h.status;
}

}  // namespace kivo

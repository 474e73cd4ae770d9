// The terminal through its terminfo description: frames out through the
// renderer, raw input in, and every change to the terminal undone on the way out.
#include "services/ncurses_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "services/cp437.h"
#include "services/key_decoder.h"
#include "services/terminal_capabilities.h"
#include "services/terminal_renderer.h"
#include "services/terminal_session.h"

namespace kivo {
namespace {

// PC colour number (0-7) to the terminal's colour number.
constexpr int16_t TERMINAL_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view MOUSE_ON = "\033[?1000h\033[?1002h\033[?1003h\033[?1006h";
constexpr std::string_view MOUSE_OFF = "\033[?1006l\033[?1003l\033[?1002l\033[?1000l";
// The key Ctrl-Z gives: its character code.
constexpr int16_t CTRL_Z = 0x1A;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool no_colour_requested() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

}  // namespace

uint8_t greyscale_attribute(uint8_t attribute) {
    // Brightness of the 16 PC colours, 0 to 255.
    static constexpr uint8_t BRIGHTNESS[16] = {0, 32, 100, 120, 60, 80, 110, 170,
                                               85, 120, 190, 210, 140, 160, 230, 255};
    auto grey = [](uint8_t level) -> uint8_t {
        if (level < 45) return 0x0;
        if (level < 128) return 0x8;
        if (level < 200) return 0x7;
        return 0xF;
    };
    uint8_t fg = grey(BRIGHTNESS[attribute & 0x0F]);
    uint8_t bg = BRIGHTNESS[(attribute >> 4) & 7] >= 128 ? 0x7 : 0x0;
    return static_cast<uint8_t>((attribute & 0x80) | (bg << 4) | fg);
}

struct NcursesTerminal::Impl {
    std::unique_ptr<TerminalSession> session;
    TerminalCapabilities caps;
    KeyDecoder decoder;
    std::deque<InputEvent> events;
    int rows = 25;
    int columns = 80;
    bool colour = false;
    bool sixteen_colours = false;  // bright foregrounds as colours 8-15, not bold
    TerminalRenderer renderer;
    bool active = false;     // the screen is taken
    bool suspended = false;  // the user's screen and modes are back for now
    bool lent = false;       // suspended by suspend(), until resume()
    bool closed = false;     // given back for good
    bool input_ended = false;
    bool mouse_wanted = false;
    bool mouse_on = false;
    uint64_t last_input_ms = 0;
    // The last frame asked for, kept to repaint and to leave on the screen.
    Frame last;
    std::vector<Cell> last_cells;
    std::vector<Glyph> glyphs;  // the terminal's whole screen as the last frame shows it
    Backdrop backdrop;          // beyond the frames, instead of the border colour

    uint64_t now() const;
    void read_size();
    bool activate();
    void update_undo();
    void apply_mouse(std::string& out);
    Look look(uint8_t attribute, VideoStyle style) const;
    void paint(const Frame& frame);
    bool large_enough() const { return rows >= MIN_TERMINAL_ROWS && columns >= MIN_TERMINAL_COLUMNS; }
    void show(std::string out = {});
    void enter_screen();
    void resume_screen();
    void take_signals();
    void read_input();
    void take_suspend_keys(std::vector<InputEvent>& out);
    void end_curses();
};

uint64_t NcursesTerminal::Impl::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

void NcursesTerminal::Impl::read_size() {
    winsize ws{};
    if (ioctl(session->output_fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    }
    if (active && !suspended) renderer.resize(rows, columns);
}

// Takes the screen at the first frame, so that nothing is written before
// there is something to show.
bool NcursesTerminal::Impl::activate() {
    std::fflush(stdout);
    if (!renderer.usable()) {  // nothing can be shown: the terminal goes back as it was
        closed = true;
        session->restore();
        return false;
    }
    active = true;
    update_undo();
    return true;
}

// Tells the session what undoes the terminal's present state.
void NcursesTerminal::Impl::update_undo() {
    std::string undo;
    if (mouse_on) undo += MOUSE_OFF;
    if (active && !suspended && !closed) {
        undo += caps.strings.sgr0;
        undo += caps.strings.cnorm;
        undo += caps.strings.rmcup.empty() ? std::string("\r\n") : caps.strings.rmcup;
    }
    session->set_undo(undo);
}

// Appends the bytes that turn mouse reporting on or off as wanted.
void NcursesTerminal::Impl::apply_mouse(std::string& out) {
    bool on = mouse_wanted && active && !suspended && !closed;
    if (on == mouse_on) return;
    out += on ? MOUSE_ON : MOUSE_OFF;
    mouse_on = on;
    update_undo();
}

// How the terminal shows a PC attribute.
Look NcursesTerminal::Impl::look(uint8_t attribute, VideoStyle style) const {
    Look l;
    if (attribute & 0x80) l.flags |= Look::BLINK;
    if (style == VideoStyle::Greyscale) attribute = greyscale_attribute(attribute);
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 7;
    if (style == VideoStyle::Mono || !colour) {
        if (bg != 0) l.flags |= Look::REVERSE;
        if (fg & 8) l.flags |= Look::BOLD;
        if ((attribute & 0x77) == 0x01) l.flags |= Look::UNDERLINE;
        return l;
    }
    l.fg = static_cast<int16_t>(TERMINAL_COLOUR[fg & 7] + (sixteen_colours && (fg & 8) ? 8 : 0));
    l.bg = TERMINAL_COLOUR[bg];
    if (!sixteen_colours && (fg & 8)) l.flags |= Look::BOLD;
    return l;
}

// The terminal's whole screen for a frame: its rows and 80 columns, the
// backdrop or the border colour to the right of them and below them.
void NcursesTerminal::Impl::paint(const Frame& frame) {
    const Glyph border{' ', look(static_cast<uint8_t>(frame.border_attribute & 0x70), frame.style)};
    glyphs.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), border);
    for (int r = 0; r < std::min(rows, backdrop.rows); ++r)
        for (int c = 0; c < std::min(columns, backdrop.columns); ++c)
            glyphs[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)] =
                backdrop.glyphs[static_cast<size_t>(r) * static_cast<size_t>(backdrop.columns) + static_cast<size_t>(c)];
    for (int r = 0; r < std::min(frame.rows, rows); ++r) {
        Glyph* row = &glyphs[static_cast<size_t>(r) * static_cast<size_t>(columns)];
        for (int c = 0; c < 80; ++c) {
            const Cell cell = displayed_cell(frame, r, c);
            row[c] = Glyph{cp437_to_unicode(cell.ch), look(cell.attr, frame.style)};
        }
    }
}

// Sends `out`, the last frame (or, on a terminal too small, a notice) and the
// mouse mode to the terminal in one write.
void NcursesTerminal::Impl::show(std::string out) {
    if (large_enough()) {
        paint(last);
        renderer.update(glyphs, last.cursor_visible, last.cursor_row, last.cursor_column, out);
    } else {
        const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
        const std::string least =
            std::to_string(MIN_TERMINAL_COLUMNS) + " x " + std::to_string(MIN_TERMINAL_ROWS);
        renderer.notice({"Kivo needs a terminal", "of at least " + least + ";", "this one is " + size + ".",
                         "F9 or q leaves."},
                        out);
    }
    apply_mouse(out);
    write_all(session->output_fd(), out);
}

// Takes the alternate screen and paints the last frame whole.
void NcursesTerminal::Impl::enter_screen() {
    std::string out;
    renderer.enter(rows, columns, out);
    show(std::move(out));
}

// Raw mode again and, when the screen was lent out, everything repainted.
void NcursesTerminal::Impl::resume_screen() {
    session->raw_modes();
    if (!active || !suspended || closed) return;
    suspended = false;
    update_undo();
    enter_screen();
}

void NcursesTerminal::Impl::take_signals() {
    TerminalSession::Signals s = session->take_signals();
    auto push = [&](InputEvent::Kind kind) {
        InputEvent e;
        e.kind = kind;
        events.push_back(e);
    };
    if (s.stop && !closed) {
        if (active && !suspended) end_curses();
        if (!lent) session->restore_modes();
        raise(SIGSTOP);  // until the shell continues us
        s.resume = true;
    }
    if (s.resume && !closed && !lent) {
        resume_screen();
        s.resize = true;
    }
    if (s.resize) {
        read_size();
        push(InputEvent::Kind::Resize);
    }
    if (s.interrupt) push(InputEvent::Kind::Break);
    if (s.child) push(InputEvent::Kind::Child);
    if (s.terminate) input_ended = true;
}

void NcursesTerminal::Impl::read_input() {
    char bytes[4096];
    ssize_t n = read(session->input_fd(), bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    std::vector<InputEvent> out;
    if (n <= 0) {  // end of input, or the terminal hung up
        decoder.flush(out);
        input_ended = true;
    } else {
        decoder.feed(std::string_view(bytes, static_cast<size_t>(n)), out);
        last_input_ms = now();
    }
    take_suspend_keys(out);
    events.insert(events.end(), out.begin(), out.end());
}

// Ctrl-Z stops the program, as the terminal's suspend character does for a
// program in cooked mode (raw mode turns that off): the key is taken out and
// the stop goes the way of a stop signal, which gives the terminal back and
// repaints when the shell continues us. Where no shell does job control the
// key stays a key.
void NcursesTerminal::Impl::take_suspend_keys(std::vector<InputEvent>& out) {
    if (!session->job_control()) return;
    auto is_suspend = [](const InputEvent& e) { return e.kind == InputEvent::Kind::Key && e.key == CTRL_Z; };
    auto end = std::remove_if(out.begin(), out.end(), is_suspend);
    if (end == out.end()) return;
    out.erase(end, out.end());
    raise(SIGTSTP);
}

// Gives the screen back to the user's shell for now (stop, suspend, end).
void NcursesTerminal::Impl::end_curses() {
    std::string out;
    if (mouse_on) out += MOUSE_OFF;
    mouse_on = false;
    renderer.leave(out);
    write_all(session->output_fd(), out);
    suspended = true;
    session->restore_modes();
    update_undo();
}

std::unique_ptr<NcursesTerminal> NcursesTerminal::open(std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->session = TerminalSession::open(error);
    if (!impl->session) return nullptr;
    impl->caps = read_capabilities(impl->session->output_fd());
    if (!impl->caps.known) {
        const char* term = std::getenv("TERM");
        error = std::string("The viewer does not know this terminal type (TERM=") + (term ? term : "") + ").";
        return nullptr;
    }
    impl->colour = impl->caps.colours >= 8 && impl->caps.pairs >= 64 && !impl->caps.strings.setaf.empty() &&
                   !impl->caps.strings.setab.empty() && !no_colour_requested();
    impl->sixteen_colours = impl->caps.colours >= 16 && impl->caps.pairs > 128;
    impl->renderer = TerminalRenderer(impl->caps.strings);
    impl->decoder = KeyDecoder(impl->caps.key_family);
    for (const KeySequence& k : impl->caps.keys) impl->decoder.add_sequence(k.sequence, k.code, k.shift);
    impl->read_size();
    return std::unique_ptr<NcursesTerminal>(new NcursesTerminal(std::move(impl)));
}

NcursesTerminal::NcursesTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NcursesTerminal::~NcursesTerminal() { close_screen(); }

int NcursesTerminal::rows() const { return impl_->rows; }
int NcursesTerminal::columns() const { return impl_->columns; }
bool NcursesTerminal::has_colour() const { return impl_->colour; }
bool NcursesTerminal::has_mouse() const { return impl_->caps.mouse; }
uint64_t NcursesTerminal::now_ms() const { return impl_->now(); }

void NcursesTerminal::present(const Frame& frame) {
    Impl& t = *impl_;
    t.last = frame;
    t.last_cells.assign(frame.cells, frame.cells + static_cast<size_t>(frame.rows) * 80);
    t.last.cells = t.last_cells.data();
    if (t.closed || t.suspended || t.lent) return;
    if (!t.active) {
        if (!t.activate()) return;
        t.enter_screen();
        return;
    }
    t.show();
}

std::optional<InputEvent> NcursesTerminal::next_event(int timeout_ms) {
    Impl& t = *impl_;
    uint64_t deadline = timeout_ms < 0 ? UINT64_MAX : t.now() + static_cast<uint64_t>(timeout_ms);
    InputEvent closed;
    closed.kind = InputEvent::Kind::Closed;
    bool polled = false;  // a wait of 0 still looks at the input once
    for (;;) {
        if (t.closed) return closed;
        t.take_signals();
        if (!t.events.empty()) {
            InputEvent e = t.events.front();
            t.events.pop_front();
            return e;
        }
        if (t.input_ended) return closed;
        uint64_t now = t.now();
        if (t.decoder.pending() && now >= t.last_input_ms + ESCAPE_DELAY_MS) {
            std::vector<InputEvent> out;
            t.decoder.flush(out);
            t.events.insert(t.events.end(), out.begin(), out.end());
            continue;
        }
        if (now >= deadline && polled) return std::nullopt;
        uint64_t wait = now >= deadline ? 0 : deadline - now;
        if (t.decoder.pending()) wait = std::min<uint64_t>(wait, t.last_input_ms + ESCAPE_DELAY_MS - now);
        pollfd fds[2] = {{t.session->input_fd(), POLLIN, 0}, {t.session->signal_fd(), POLLIN, 0}};
        int timeout = wait > 60000 ? 60000 : static_cast<int>(wait);
        polled = true;
        if (poll(fds, 2, timeout) <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) t.read_input();
    }
}

void NcursesTerminal::beep() {
    if (!impl_->closed) write_all(impl_->session->output_fd(), "\a");
}

void NcursesTerminal::set_mouse_reporting(bool on) {
    impl_->mouse_wanted = on && impl_->caps.mouse;
    std::string out;
    impl_->apply_mouse(out);
    write_all(impl_->session->output_fd(), out);
}

void NcursesTerminal::set_backdrop(Backdrop backdrop) {
    Impl& t = *impl_;
    // Colours the terminal does not have become its default ones.
    int colours = !t.colour ? 0 : t.caps.colours;
    auto usable = [&](int16_t& colour) {
        if (colour >= colours) colour = colour < 16 && colours >= 8 ? static_cast<int16_t>(colour % 8) : -1;
    };
    for (Glyph& g : backdrop.glyphs) {
        usable(g.look.fg);
        usable(g.look.bg);
    }
    t.backdrop = std::move(backdrop);
}

TerminalSession& NcursesTerminal::session() { return *impl_->session; }

void NcursesTerminal::suspend() {
    Impl& t = *impl_;
    if (t.closed || t.lent) return;
    t.lent = true;
    if (t.active && !t.suspended) t.end_curses();
    t.session->restore_modes();
}

void NcursesTerminal::resume() {
    Impl& t = *impl_;
    if (t.closed || !t.lent) return;
    t.lent = false;
    t.read_size();  // the terminal may have changed size meanwhile
    t.resume_screen();
}

void NcursesTerminal::close_screen() {
    Impl& t = *impl_;
    if (t.closed) return;
    if (t.active && !t.suspended) t.end_curses();
    t.closed = true;
    t.session->restore();
}

bool NcursesTerminal::showing_frames() const { return impl_->active && !impl_->suspended && !impl_->closed; }

void NcursesTerminal::close_screen_clearing() {
    Impl& t = *impl_;
    bool shown = t.active && !t.closed;
    close_screen();
    if (shown) write_all(STDOUT_FILENO, "\033[0m\033[H\033[2J");
}

// The kept rows are written as plain text with ECMA-48 colours, so that they
// stay in the terminal's scrollback like any other output.
void NcursesTerminal::close_screen_keeping_rows(int first, int last) {
    Impl& t = *impl_;
    bool shown = t.active && !t.closed && !t.last_cells.empty();
    close_screen();
    if (!shown) return;
    first = std::max(first, 0);
    last = std::min(last, t.last.rows - 1);
    std::string out;
    for (int r = first; r <= last; ++r) {
        int current = -1;
        for (int c = 0; c < 80; ++c) {
            Cell cell = t.last_cells[static_cast<size_t>(r) * 80 + c];
            if (cell.attr != current) {
                out += sgr_sequence(cell.attr, t.colour ? t.last.style : VideoStyle::Mono, t.caps.colours >= 16);
                current = cell.attr;
            }
            append_utf8(out, cp437_to_unicode(cell.ch));
        }
        out += "\033[0m\r\n";
    }
    write_all(STDOUT_FILENO, out);
}

std::string sgr_sequence(uint8_t attribute, VideoStyle style, bool sixteen_colours) {
    if (style == VideoStyle::Greyscale) attribute = greyscale_attribute(attribute);
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 7;
    std::string s = "\033[0";
    if (style == VideoStyle::Mono) {
        if (fg & 8) s += ";1";
        if ((attribute & 0x77) == 0x01) s += ";4";
        if (bg != 0) s += ";7";
    } else {
        if ((fg & 8) && !sixteen_colours) s += ";1";
        s += ((fg & 8) && sixteen_colours) ? ";9" : ";3";
        s += static_cast<char>('0' + TERMINAL_COLOUR[fg & 7]);
        s += ";4";
        s += static_cast<char>('0' + TERMINAL_COLOUR[bg]);
    }
    if (attribute & 0x80) s += ";5";
    return s + "m";
}

}  // namespace kivo

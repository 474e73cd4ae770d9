// The real terminal on a pseudo-terminal: what reaches the terminal, what the
// terminal's key bytes become, and that every way out restores it.
#include "services/ncurses_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Checks the terminal class against a real pseudo-terminal, covering what it writes, which key
// codes the terminal's bytes become, and how each way out leaves the terminal. run_on_pty forks a
// child onto a new pseudo-terminal and runs the test's lambda there. The parent collects every
// byte written to the terminal, plus whatever the child reports over a pipe. It also fires
// scripted Steps once given report text appears. The tests then search the captured output for the
// control sequences below, in order, and check the final terminal modes with modes_restored.
constexpr std::string_view ENTER_ALTERNATE = "\x1b[?1049h";
constexpr std::string_view LEAVE_ALTERNATE = "\x1b[?1049l";
constexpr std::string_view MOUSE_ON = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view MOUSE_OFF = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

// Milliseconds from CLOCK_MONOTONIC, so deadlines and the escape-timing check are unaffected by
// wall-clock changes.
uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// A failed write aborts, so a lost report surfaces as a crashed child rather than as a silently
// shorter report.
void say(int fd, const std::string& text) {
    if (write(fd, text.data(), text.size()) < 0) std::abort();
}

// Something the test does once the child has reported `after`; it may read
// the terminal's output itself.
struct Step {
    // Text that must appear somewhere in the accumulated report before act runs; steps are tried
    // strictly in vector order.
    std::string after;
    // Receives the master side, the child's pid and the output gathered so far, which it may
    // extend with bytes it reads itself.
    std::function<void(int master, pid_t child, std::string& output)> act;
};

struct PtyRun {
    std::string output;  // every byte the child wrote to the terminal
    std::string report;  // what the child told the test
    int status = 0;
    // Read from the master after the child ended, so it shows whatever modes the child left on the
    // terminal.
    termios modes{};  // the terminal's modes after the child ended
};

// Runs `child` on a new pseudo-terminal of rows x columns under
// TERM=xterm-256color; it reports through the descriptor it is given.
PtyRun run_on_pty(const std::function<void(int report)>& child, const std::vector<Step>& steps = {}, int rows = 25,
                  int columns = 80) {
    // The child's standard streams are the pseudo-terminal, so only the pipe keeps reports apart
    // from terminal output.
    PtyRun run;
    int report[2];
    if (pipe(report) != 0) std::abort();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    // Passing the size to forkpty means the child sees rows x columns from its first query.
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        close(report[0]);
        setenv("TERM", "xterm-256color", 1);
        // Every child starts without NO_COLOR so a colour setting in the test's own environment
        // cannot change the results.
        unsetenv("NO_COLOR");
        child(report[1]);
        // _exit skips atexit handlers and static destructors; anything the child wants restored
        // must happen before this point.
        _exit(0);
    }
    close(report[1]);
    size_t step = 0;
    bool exited = false;
    bool master_open = true;
    bool report_open = true;
    // One 10-second budget covers reading, the steps and waiting for the exit together.
    uint64_t deadline = monotonic_ms() + 10000;
    while ((master_open || report_open) && monotonic_ms() < deadline) {
        // poll ignores a negative descriptor, so a side that has closed drops out without
        // rebuilding the array.
        pollfd fds[2] = {{master_open ? master : -1, POLLIN, 0}, {report_open ? report[0] : -1, POLLIN, 0}};
        poll(fds, 2, 20);
        char buffer[4096];
        if (fds[0].revents) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
            // Once the child's side of the terminal is gone, the read returns 0 or an error, and
            // this side stops being polled.
            if (n <= 0) master_open = false;
        }
        if (fds[1].revents) {
            ssize_t n = read(report[0], buffer, sizeof buffer);
            if (n > 0) run.report.append(buffer, static_cast<size_t>(n));
            if (n <= 0) report_open = false;
        }
        // A while rather than an if lets several steps fire in one pass when one read brings all
        // their markers, e.g. "ready" and "é" together.
        while (step < steps.size() && run.report.find(steps[step].after) != std::string::npos) {
            steps[step].act(master, pid, run.output);
            ++step;
        }
        // Checked on every pass so exit is noticed even while the report pipe stays open through a
        // grandchild or lingering descriptor.
        if (!exited && waitpid(pid, &run.status, WNOHANG) == pid) exited = true;
    }
    // Output may close before the child is reaped; this waits out the rest of the same deadline in
    // 1 ms sleeps.
    while (!exited && monotonic_ms() < deadline) {
        exited = waitpid(pid, &run.status, WNOHANG) == pid;
        if (!exited) usleep(1000);
    }
    // Taken before the master is closed, since the modes can only be read through an open
    // descriptor.
    tcgetattr(master, &run.modes);
    // A child still running at the deadline is killed and reaped, so no test leaves a process
    // behind; the report goes into the failure for diagnosis.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        ADD_FAILURE() << "the child did not end; it reported: " << run.report;
    }
    close(master);
    close(report[0]);
    return run;
}

// True when the child was ended by `sig`. Under AddressSanitizer its own
// handler, which ours passes a fault on to, reports and exits instead.
bool ended_by(int status, int sig) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer takes a crash over: it reports, then exits or aborts
    // (abort_on_error).
    if (sig == SIGSEGV)
        return (WIFEXITED(status) && WEXITSTATUS(status) != 0) ||
               (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT));
#endif
    // Without the sanitizer, only a death by exactly that signal counts; a normal exit with any
    // status does not.
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Canonical input, echo and signal keys are the cooked-mode flags checked here; all three must be
// set for the terminal to count as handed back.
bool modes_restored(const termios& modes) { return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_lflag & ISIG); }

// A frame of `cells`, 25 rows.
Frame frame_of(const std::vector<Cell>& cells) {
    // Only rows and cells are set; cells points into the caller's vector, which must outlive every
    // use of the frame.
    Frame f;
    f.rows = 25;
    f.cells = cells.data();
    return f;
}

// Used by every test child: on failure it reports "error: " plus the message and exits with status
// 3, so callers can assume a terminal.
std::unique_ptr<NcursesTerminal> open_or_die(int report) {
    std::string error;
    auto terminal = NcursesTerminal::open(error);
    if (!terminal) {
        say(report, "error: " + error);
        _exit(3);
    }
    return terminal;
}

TEST(NcursesTerminal, RefusesAnythingButATerminalAndWritesNothingBeforeTheFirstFrame) {
    // Standard input becomes the read end of a pipe, so opening must refuse and report its message
    // instead of a terminal.
    PtyRun redirected = run_on_pty([](int report) {
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        dup2(fds[0], STDIN_FILENO);
        std::string error;
        auto terminal = NcursesTerminal::open(error);
        say(report, terminal ? "opened" : error);
    });
    EXPECT_EQ(redirected.report, "The viewer needs a terminal: standard input and output must not be redirected.");

    struct TypeCase {
        const char* term;
        const char* no_color;
        const char* report;
    };
    // 100x23 is reported as small: wide enough, but one row short of the 80 x 24 minimum shown in
    // the notice test.
    const TypeCase types[] = {
        {"xterm-256color", nullptr, "100x23 small colour mouse"},
        {"xterm-256color", "1", "100x23 small mouse"},
        {"xterm-256color", "", "100x23 small colour mouse"},  // an empty NO_COLOR does not count
        {"vt100", nullptr, "100x23 small"},
        {"no-such-terminal", nullptr, "error: The viewer does not know this terminal type (TERM=no-such-terminal)."},
        // Described, but without cursor addressing no page can be drawn.
        {"dumb", nullptr, "error: The viewer does not know this terminal type (TERM=dumb)."},
    };
    for (const TypeCase& c : types) {
        // Each case opens the terminal, enables mouse reporting and closes again without
        // presenting, so any output at all would mean the screen was touched early.
        PtyRun small = run_on_pty(
            [&c](int report) {
                setenv("TERM", c.term, 1);
                if (c.no_color) setenv("NO_COLOR", c.no_color, 1);
                auto terminal = open_or_die(report);
                say(report, std::to_string(terminal->columns()) + "x" + std::to_string(terminal->rows()) +
                                (terminal->large_enough() ? " large" : " small") +
                                (terminal->has_colour() ? " colour" : "") + (terminal->has_mouse() ? " mouse" : ""));
                terminal->set_mouse_reporting(true);
                terminal->close_screen();
            },
            {}, 23, 100);
        EXPECT_EQ(small.report, c.report) << c.term;
        EXPECT_EQ(small.output, "") << c.term;  // the user's screen was never touched
        EXPECT_TRUE(modes_restored(small.modes)) << c.term;
    }
}

TEST(NcursesTerminal, EveryCellGoesOutAsItsGlyphNeverAsAControlByte) {
    PtyRun run = run_on_pty([](int report) {
        auto terminal = open_or_die(report);
        std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
        // Row 1 onward (index 80 up to 335) holds every byte value 0 to 255 once, with attribute
        // 0x1E.
        for (int b = 0; b < 256; ++b) cells[static_cast<size_t>(80 + b)] = Cell{static_cast<uint8_t>(b), 0x1E};
        // The hostile row carries raw escape, bell and screen-clear bytes in cells; they must come
        // out as visible glyphs, not be obeyed.
        const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
        for (size_t i = 0; i < hostile.size(); ++i)
            cells[10 * 80 + i] = Cell{static_cast<uint8_t>(hostile[i]), 0x07};
        terminal->set_mouse_reporting(true);
        terminal->present(frame_of(cells));
        terminal->close_screen();
        say(report, "done");
    });
    EXPECT_EQ(run.report, "done");
    const std::string& out = run.output;
    // A sample of the glyphs expected for control, box-drawing and upper-half byte values; each
    // must occur somewhere in the output.
    for (const char* glyph : {"☺", "♥", "◘", "○", "◙", "↑", "↓", "→", "←", "▲", "▼", "⌂", "╔", "═", "█", "α", "■", "Ç"})
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    // ESC is expected to come out as ← and BEL as •, so the hostile text appears literally.
    EXPECT_NE(out.find("←]0;owned•←[2J"), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);  // no bell
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);  // no operating system command
    // ESC, CR, LF and backspace are the only bytes below 0x20 allowed in the output.
    for (char c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
            EXPECT_TRUE(b == 0x1B || b == '\r' || b == '\n' || b == '\b') << "control byte " << int(b);
        }
    }
    // Taken in order and given back in reverse.
    size_t enter = out.find(ENTER_ALTERNATE), on = out.find(MOUSE_ON), off = out.find(MOUSE_OFF),
           leave = out.rfind(LEAVE_ALTERNATE);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(off, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, on);
    EXPECT_LT(on, off);
    EXPECT_LT(off, leave);
    EXPECT_TRUE(modes_restored(run.modes));
}

TEST(NcursesTerminal, KeyBytesBecomeKeyCodesAndALoneEscArrivesQuickly) {
    uint64_t esc_written = 0;
    // The second step waits for the child to echo the é key, so the lone ESC is written only after
    // the first batch has been consumed.
    std::vector<Step> steps = {
        {"ready", [](int master, pid_t, std::string&) { say(master, "\x1b[1;5H\x1b[21~\x1bh\x7f\xc3\xa9\x03\x1b[<0;5;3M"); }},
        {"é", [&](int master, pid_t, std::string&) {
             esc_written = monotonic_ms();
             say(master, "\x1b");
         }},
    };
    PtyRun run = run_on_pty(
        [](int report) {
            auto terminal = open_or_die(report);
            say(report, "ready\n");
            for (;;) {
                auto e = terminal->next_event(5000);
                if (!e) break;
                if (e->kind == InputEvent::Kind::Break) say(report, "break ");
                if (e->kind == InputEvent::Kind::Mouse)
                    say(report, "mouse " + std::to_string(e->column) + "," + std::to_string(e->row) + ":" +
                                    std::to_string(e->buttons) + " ");
                if (e->kind != InputEvent::Kind::Key) continue;
                // Key 130 also ends the report line with " é", which is the second step's trigger.
                say(report, std::to_string(e->key) + "/" + std::to_string(e->shift) + (e->key == 130 ? " é\n" : " "));
                if (e->key == 27) {
                    // The child's read time is reported so the parent can check how long the lone
                    // ESC was held back.
                    say(report, "at " + std::to_string(terminal->now_ms()));
                    break;
                }
            }
            terminal->close_screen();
        },
        steps);
    // Events are expected in the order the bytes were written. The two UTF-8 bytes of é arrive as
    // the single key 130, \x7f as key 8, and the \x03 byte as a break rather than a key.
    EXPECT_EQ(run.report.substr(0, run.report.find(" at ")),
              "ready\n-119/4 -68/0 -35/8 8/0 130/0 é\nbreak mouse 4,2:1 27/0");
    uint64_t esc_read = std::strtoull(run.report.substr(run.report.find(" at ") + 4).c_str(), nullptr, 10);
    // The ESC must be held at least ESCAPE_DELAY_MS (less 5 ms of slack) and delivered within 250
    // ms of being written.
    EXPECT_GE(esc_read, esc_written + ESCAPE_DELAY_MS - 5);
    EXPECT_LT(esc_read, esc_written + 250);
}

struct EndingCase {
    const char* name;
    // Runs after a full frame with mouse reporting on, so there is something to restore whichever
    // way the child ends.
    std::function<void(NcursesTerminal&, int report)> after_first_frame;
    int signal;          // the signal that ended the child, or 0 for a normal end
    const char* report;  // what the child said
};

TEST(NcursesTerminal, EveryWayOutRestoresTheTerminal) {
    const EndingCase cases[] = {
        {"termination is an end of input",
         [](NcursesTerminal& t, int report) {
             // SIGTERM is expected to be turned into a Closed event rather than killing the child.
             raise(SIGTERM);
             auto e = t.next_event(1000);
             say(report, e && e->kind == InputEvent::Kind::Closed ? "closed" : "other");
             t.close_screen();
         },
         0, "closed"},
        {"interrupt is a break",
         [](NcursesTerminal& t, int report) {
             // No close_screen here: the lambda returns, so only the local terminal's destructor
             // can restore the screen.
             raise(SIGINT);
             auto e = t.next_event(1000);
             say(report, e && e->kind == InputEvent::Kind::Break ? "break" : "other");
         },
         0, "break"},
        {"a second termination ends at once",
         [](NcursesTerminal&, int report) {
             // After a first SIGHUP, the second termination signal is expected to end the child at
             // once, so "second" is never reported.
             raise(SIGHUP);
             say(report, "first ");
             raise(SIGTERM);
             say(report, "second");
         },
         SIGTERM, "first "},
        {"a crash", [](NcursesTerminal&, int) { raise(SIGSEGV); }, SIGSEGV, ""},
        {"an abort", [](NcursesTerminal&, int) { std::abort(); }, SIGABRT, ""},
        {"exit without closing", [](NcursesTerminal&, int) { std::exit(4); }, 0, ""},
    };
    for (const EndingCase& c : cases) {
        PtyRun run = run_on_pty([&c](int report) {
            auto terminal = open_or_die(report);
            std::vector<Cell> cells(25 * 80, Cell{'x', 0x1F});
            terminal->set_mouse_reporting(true);
            terminal->present(frame_of(cells));
            c.after_first_frame(*terminal, report);
        });
        EXPECT_EQ(run.report, c.report) << c.name;
        if (c.signal) {
            EXPECT_TRUE(ended_by(run.status, c.signal)) << c.name;
        } else {
            // Only a normal exit is checked here, not its exit code, so std::exit(4) passes as
            // well.
            EXPECT_TRUE(WIFEXITED(run.status)) << c.name;
        }
        size_t leave = run.output.rfind(LEAVE_ALTERNATE);
        EXPECT_NE(leave, std::string::npos) << c.name;
        // Leaving must come after the last piece of the drawn page; otherwise page output could
        // land on the user's screen.
        EXPECT_GT(leave, run.output.rfind("xxxx")) << c.name;
        EXPECT_NE(run.output.find(MOUSE_OFF), std::string::npos) << c.name;
        EXPECT_TRUE(modes_restored(run.modes)) << c.name;
    }

    // Before any frame, SIGINT is expected to end the process like an ordinary interrupt, with
    // nothing written and modes still restored.
    PtyRun early = run_on_pty([](int report) {  // Ctrl-C before anything was shown
        auto terminal = open_or_die(report);
        raise(SIGINT);
        say(report, "still here");
    });
    EXPECT_TRUE(ended_by(early.status, SIGINT));
    EXPECT_EQ(early.output, "");
    EXPECT_TRUE(modes_restored(early.modes));
}

TEST(NcursesTerminal, AStopGivesTheTerminalBackAndAContinueTakesItAgain) {
    std::string while_stopped;
    termios modes_while_stopped{};
    std::vector<Step> steps = {{"stopping", [&](int master, pid_t child, std::string& output) {
                                    int status = 0;
                                    // WUNTRACED blocks until the child has actually stopped, so
                                    // the snapshot below captures everything it wrote before
                                    // stopping.
                                    waitpid(child, &status, WUNTRACED);
                                    // A failed ASSERT returns only from this lambda; run_on_pty
                                    // then carries on with the child still stopped until the
                                    // deadline kills it.
                                    ASSERT_TRUE(WIFSTOPPED(status));
                                    char buffer[4096];
                                    pollfd fd{master, POLLIN, 0};
                                    // Drains output already queued by the child, stopping once 50
                                    // ms pass with nothing new.
                                    while (poll(&fd, 1, 50) > 0) {
                                        ssize_t n = read(master, buffer, sizeof buffer);
                                        if (n <= 0) break;
                                        output.append(buffer, static_cast<size_t>(n));
                                    }
                                    while_stopped = output;
                                    tcgetattr(master, &modes_while_stopped);
                                    // The continue is expected to make the child's pending
                                    // next_event return a Resize.
                                    kill(child, SIGCONT);
                                }}};
    PtyRun run = run_on_pty(
        [](int report) {
            auto terminal = open_or_die(report);
            std::vector<Cell> cells(25 * 80, Cell{'x', 0x1F});
            terminal->set_mouse_reporting(true);
            terminal->present(frame_of(cells));
            say(report, "stopping");
            raise(SIGTSTP);
            auto e = terminal->next_event(5000);  // stops here until continued
            say(report, e && e->kind == InputEvent::Kind::Resize ? " resumed" : " other");
            terminal->close_screen();
        },
        steps);
    EXPECT_EQ(run.report, "stopping resumed");
    EXPECT_NE(while_stopped.find(MOUSE_OFF), std::string::npos);
    EXPECT_NE(while_stopped.rfind(LEAVE_ALTERNATE), std::string::npos);
    EXPECT_TRUE(modes_restored(modes_while_stopped));
    // Taken again: the alternate screen, the whole page and the mouse.
    size_t enter = run.output.find(ENTER_ALTERNATE, while_stopped.size());
    ASSERT_NE(enter, std::string::npos);
    // A long run of x's after the re-entry shows the whole page was drawn again, not just a cursor
    // update.
    EXPECT_NE(run.output.find(std::string(78, 'x'), enter), std::string::npos);
    EXPECT_NE(run.output.find(MOUSE_ON, enter), std::string::npos);
    EXPECT_TRUE(modes_restored(run.modes));
}

TEST(NcursesTerminal, KeptRowsAreWrittenInColourAfterLeavingTheAlternateScreen) {
    PtyRun run = run_on_pty([](int report) {
        auto terminal = open_or_die(report);
        std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
        // Row 0 holds "Title" on 0x1E; row 1 starts with byte 0xCD on 0x70; row 2 holds a 'z' that
        // must not be kept.
        for (int c = 0; c < 5; ++c) cells[static_cast<size_t>(c)] = Cell{static_cast<uint8_t>("Title"[c]), 0x1E};
        cells[80] = Cell{0xCD, 0x70};
        cells[2 * 80] = Cell{'z', 0x07};
        terminal->present(frame_of(cells));
        terminal->close_screen_keeping_rows(0, 1);
    });
    // Only output after the final leave counts; rows kept on the user's screen are written there.
    std::string kept = run.output.substr(run.output.rfind(LEAVE_ALTERNATE));
    std::erase(kept, '\r');  // the terminal's own newline translation may add some
    // Expected colour switches: 0x1E to "0;93;44", then back to "0;37;40" for the blank cells on
    // 0x07.
    EXPECT_NE(kept.find("\x1b[0;93;44mTitle\x1b[0;37;40m   "), std::string::npos);
    // Each kept row ends with a reset before its newline; byte 0xCD on 0x70 is expected as ═ in
    // "0;30;47".
    EXPECT_NE(kept.find("\x1b[0m\n\x1b[0;30;47m═\x1b[0;37;40m "), std::string::npos);
    EXPECT_EQ(kept.find('z'), std::string::npos);  // only the rows asked for
    // The last kept row also ends with a reset and newline, so the shell prompt that follows
    // starts in plain colours.
    EXPECT_EQ(kept.substr(kept.size() - 5), "\x1b[0m\n");
    EXPECT_TRUE(modes_restored(run.modes));
}

TEST(NcursesTerminal, ClosingClearingClearsTheUsersScreenOnlyWhenSomethingWasShown) {
    // The same close is tried after a frame and without one; without a frame, the user's screen
    // must stay untouched.
    for (bool shown : {true, false}) {
        PtyRun run = run_on_pty([shown](int report) {
            auto terminal = open_or_die(report);
            std::vector<Cell> cells(25 * 80, Cell{'c', 0x07});
            if (shown) terminal->present(frame_of(cells));
            terminal->close_screen_clearing();
        });
        if (shown) {
            size_t leave = run.output.rfind(LEAVE_ALTERNATE);
            ASSERT_NE(leave, std::string::npos);
            // The clear is searched only after the last leave, so it hits the user's screen, not
            // the alternate one.
            EXPECT_NE(run.output.find("\x1b[H\x1b[2J", leave), std::string::npos);
        } else {
            EXPECT_EQ(run.output, "");
        }
        EXPECT_TRUE(modes_restored(run.modes));
    }
}

TEST(NcursesTerminal, ATooSmallTerminalShowsANoticeUntilItGrows) {
    std::vector<Step> steps = {{"notice", [](int master, pid_t, std::string&) {
                                    winsize size{};
                                    size.ws_row = 30;
                                    size.ws_col = 90;
                                    // Resizing the pseudo-terminal to 90x30 from the master side
                                    // should reach the child as a Resize event during next_event.
                                    ioctl(master, TIOCSWINSZ, &size);
                                }}};
    PtyRun run = run_on_pty(
        [](int report) {
            auto terminal = open_or_die(report);
            std::vector<Cell> cells(25 * 80, Cell{'p', 0x07});
            // Presenting on a 60x20 terminal is expected to show the notice instead of the page.
            terminal->present(frame_of(cells));
            say(report, "notice ");
            auto e = terminal->next_event(3000);
            if (e && e->kind == InputEvent::Kind::Resize) {
                say(report, std::to_string(terminal->columns()) + "x" + std::to_string(terminal->rows()));
                terminal->present(frame_of(cells));
            }
            terminal->close_screen();
        },
        steps, 20, 60);
    EXPECT_EQ(run.report, "notice 90x30");
    // The notice is expected to name both the minimum and the current size, 60 x 20.
    size_t notice = run.output.find("Kivo needs a terminal");
    EXPECT_NE(run.output.find("of at least 80 x 24;"), std::string::npos);
    EXPECT_NE(run.output.find("this one is 60 x 20."), std::string::npos);
    EXPECT_NE(run.output.find("F9 or q leaves."), std::string::npos);
    size_t page = run.output.find("pppppppppp");
    EXPECT_NE(notice, std::string::npos);
    EXPECT_NE(page, std::string::npos);
    // The page drawn after the resize must come later than the notice in the output.
    EXPECT_LT(notice, page);
}

TEST(NcursesTerminal, ColoursForGreyscaleAndPlainText) {
    struct GreyCase {
        uint8_t attribute, grey;
    };
    const GreyCase greys[] = {
        {0x07, 0x07}, {0x1F, 0x0F}, {0x4E, 0x0F}, {0x70, 0x70}, {0x8E, 0x8F}, {0x02, 0x08}, {0x00, 0x00}, {0x3B, 0x0F},
    };
    for (const GreyCase& c : greys) EXPECT_EQ(greyscale_attribute(c.attribute), c.grey) << std::hex << int(c.attribute);

    struct SgrCase {
        uint8_t attribute;
        VideoStyle style;
        bool sixteen;
        const char* sgr;
    };
    const SgrCase sgrs[] = {
        {0x1E, VideoStyle::Colour, true, "\x1b[0;93;44m"},   {0x1E, VideoStyle::Colour, false, "\x1b[0;1;33;44m"},
        {0x8C, VideoStyle::Colour, true, "\x1b[0;91;40;5m"}, {0x47, VideoStyle::Colour, true, "\x1b[0;37;41m"},
        {0x70, VideoStyle::Mono, true, "\x1b[0;7m"},         {0x0F, VideoStyle::Mono, true, "\x1b[0;1m"},
        {0x01, VideoStyle::Mono, true, "\x1b[0;4m"},         {0x1E, VideoStyle::Greyscale, true, "\x1b[0;97;40m"},
    };
    for (const SgrCase& c : sgrs) EXPECT_EQ(sgr_sequence(c.attribute, c.style, c.sixteen), c.sgr) << std::hex << int(c.attribute);
}

}  // namespace
}  // namespace kivo

// What the real terminal costs: on a pseudo-terminal of 80 x 25, the bytes
// written for the first page, a one-line scroll of the page window, a new
// page in the window, a full redraw and a refresh with no change, and the
// time per refresh of each kind, for a few terminal types.
//   terminal_bench [TERM ...]
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/ncurses_terminal.h"
#include "services/services.h"

namespace {

using kivo::Services;

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// A page of manual-like text: a framed window, a title row, text lines with
// a few highlighted words.
void draw_page(Services& s, int first_line, uint8_t text) {
    kivo::Screen& screen = s.screen;
    screen.clear_screen(text);
    screen.write_cell(0xC9, 0, 0, 0x1F);
    screen.write_cell(0xBB, 0, 79, 0x1F);
    screen.write_cell(0xC8, 24, 0, 0x1F);
    screen.write_cell(0xBC, 24, 79, 0x1F);
    for (int c = 1; c < 79; ++c) {
        screen.write_cell(0xCD, 0, c, 0x1F);
        screen.write_cell(0xCD, 24, c, 0x1F);
        screen.write_cell(0xC4, 2, c, 0x1F);
    }
    for (int r = 1; r < 24; ++r) {
        screen.write_cell(0xBA, r, 0, 0x1F);
        screen.write_cell(0xBA, r, 79, 0x1F);
    }
    screen.write_string(" F1 Help  F2 Menu  F3 Next  F4 Print  F5 Size  F10 Exit ", 0, 10, 0x1E);
    screen.write_string("Chapter 4 - The text screen", 1, 26, 0x1F);
    for (int r = 3; r < 24; ++r) {
        char line[80];
        std::snprintf(line, sizeof line, "Line %3d of the manual: words about the screen, keys and the mouse.",
                      first_line + r - 3);
        screen.write_string(line, r, 2, text);
        screen.paint_attributes(r, 25, 5, 0x1F);  // a link on every line
    }
}

// One measured kind of refresh: what it changes on the screen.
struct Change {
    const char* name;
    void (*apply)(Services&, int step);
};

void scroll_one_line(Services& s, int step) {
    s.screen.scroll_page_window(-1);
    char line[80];
    std::snprintf(line, sizeof line, "Line %3d of the manual: words about the screen, keys and the mouse.", 21 + step);
    s.screen.write_string(line, 23, 2, s.colours.text);
    s.screen.paint_attributes(23, 25, 5, 0x1F);
}

void scroll_with_cursor(Services& s, int step) {
    scroll_one_line(s, step);
    s.screen.paint_attributes(10, 25, 5, 0x1F);  // the link cursor moves on
    s.screen.paint_attributes(11, 25, 5, 0x4E);
}

void new_page(Services& s, int step) {
    s.screen.clear_page_window();
    for (int r = 3; r < 24; ++r) {
        char line[80];
        std::snprintf(line, sizeof line, "Page %d, line %2d: other words in other places, %d.", step, r, step * r);
        s.screen.write_string(line, r, 2 + (step % 3), s.colours.text);
    }
}

// Every cell of the screen gets another character, each row one colour.
void full_redraw(Services& s, int step) {
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            s.screen.write_cell(static_cast<uint8_t>('!' + (r * 80 + c + step) % 94), r, c,
                                static_cast<uint8_t>(step % 2 ? 0x70 : 0x17));
}

// The worst case: every cell another character and another colour than its
// neighbours.
void full_redraw_in_colours(Services& s, int step) {
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            s.screen.write_cell(static_cast<uint8_t>('!' + (r * 80 + c + step) % 94), r, c,
                                static_cast<uint8_t>(0x10 * ((r + step) % 8) + 15 - (c + step) % 8));
}

void no_change(Services&, int) {}

const Change CHANGES[] = {
    {"one-line scroll", scroll_one_line},
    {"scroll + link cursor", scroll_with_cursor},
    {"new page in window", new_page},
    {"full redraw", full_redraw},
    {"full redraw, mixed colours", full_redraw_in_colours},
    {"no change", no_change},
};
constexpr int TIMED_REFRESHES = 300;

void send(int fd, const std::string& text) {
    if (write(fd, text.data(), text.size()) < 0) std::exit(2);
}

// The child: draws on the terminal and tells the parent when each measured
// refresh is done; waits for the parent's go before the next.
void child(int to_parent, int from_parent) {
    std::string error;
    auto terminal = kivo::NcursesTerminal::open(error);
    if (!terminal) {
        send(to_parent, "error " + error + "\n");
        std::exit(1);
    }
    Services services(terminal.get());
    services.colours.text = 0x17;
    services.screen.init_video();
    services.screen.page_window = kivo::PageWindow{3, 24};
    char go;
    auto mark = [&](const std::string& name) {
        send(to_parent, name + "\n");
        if (read(from_parent, &go, 1) != 1) std::exit(2);
    };
    draw_page(services, 0, 0x17);
    services.refresh();
    mark("first page");
    for (const Change& change : CHANGES) {
        change.apply(services, 1);
        services.refresh();
        mark(change.name);
    }
    terminal->suspend();
    mark("(user's screen back)");
    terminal->resume();
    mark("repaint after a suspend");
    for (const Change& change : CHANGES) {
        draw_page(services, 0, 0x17);
        services.refresh();
        double start = now_us();
        for (int i = 0; i < TIMED_REFRESHES; ++i) {
            change.apply(services, i + 2);
            services.refresh();
        }
        char line[128];
        std::snprintf(line, sizeof line, "time %s %.1f", change.name, (now_us() - start) / TIMED_REFRESHES);
        mark(line);
    }
    terminal->close_screen();
    mark("end");
}

// Reads the pseudo-terminal until it has been quiet for a while.
size_t drain(int master, int quiet_ms) {
    size_t total = 0;
    char buffer[65536];
    pollfd fd{master, POLLIN, 0};
    while (poll(&fd, 1, quiet_ms) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

void measure(const char* term) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) std::exit(2);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", term, 1);
        unsetenv("NO_COLOR");
        close(up[0]);
        close(down[1]);
        child(up[1], down[0]);
        std::exit(0);
    }
    close(up[1]);
    close(down[0]);
    std::printf("\nTERM=%s, 80 x 25\n", term);
    std::printf("  %-28s %10s %14s\n", "refresh", "bytes", "us/refresh");
    size_t since_mark = 0;  // bytes written since the last refresh measured
    std::string pending;
    char buffer[65536];
    for (bool done = false; !done;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {up[0], POLLIN, 0}};
        poll(fds, 2, 1000);
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) since_mark += static_cast<size_t>(n);
        }
        if (!(fds[1].revents & POLLIN)) continue;
        ssize_t n = read(up[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            std::string name = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            size_t written = since_mark + drain(master, 30);
            since_mark = 0;
            if (name.rfind("error", 0) == 0) {
                std::printf("  %s\n", name.c_str());
                done = true;
            } else if (name.rfind("time ", 0) == 0) {
                size_t cut = name.rfind(' ');
                std::printf("  %-28s %10s %14s\n", name.substr(5, cut - 5).c_str(), "", name.substr(cut + 1).c_str());
            } else if (name == "end") {
                done = true;
            } else {
                std::printf("  %-28s %10zu\n", name.c_str(), written);
            }
            send(down[1], "g");
        }
    }
    drain(master, 30);
    waitpid(pid, nullptr, 0);
    close(master);
    close(up[0]);
    close(down[1]);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> terms = {"xterm-256color", "tmux-256color", "xterm", "vt100"};
    if (argc > 1) terms.assign(argv + 1, argv + argc);
    std::printf("Bytes written to the terminal per refresh, and time per refresh (%d refreshes each).\n",
                TIMED_REFRESHES);
    for (const char* term : terms) measure(term);
    return 0;
}

// The terminal check program: runs the test scene of tests/e2e on the real
// terminal. The tmux end-to-end test drives it; it is also handy by hand.
//   terminal_demo [--keep] [--pid FILE]
// --keep leaves the last screen on the terminal when it ends; --pid writes the
// process id to FILE once the terminal is taken.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "../tests/e2e/terminal_scene.h"
#include "services/ncurses_terminal.h"

int main(int argc, char** argv) {
    bool keep = false;
    const char* pid_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc) {
            pid_file = argv[++i];
        } else {
            std::fprintf(stderr, "usage: terminal_demo [--keep] [--pid FILE]\n");
            return 1;
        }
    }
    std::string error;
    auto terminal = kivo::NcursesTerminal::open(error);
    if (!terminal) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!terminal->large_enough()) {
        terminal->close_screen();
        std::fprintf(stderr, "The terminal is %d x %d; at least 80 x 25 is needed.\n", terminal->columns(),
                     terminal->rows());
        return 1;
    }
    kivo::Services services(terminal.get());
    services.refresh();
    if (pid_file) {
        if (FILE* f = std::fopen(pid_file, "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    int code = kivo::scene::run_scene(services);
    if (keep) {
        terminal->close_screen_keeping_rows(0, services.screen.screen_rows() - 1);
    } else {
        terminal->close_screen();
    }
    return code;
}

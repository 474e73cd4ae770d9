// The program's entry: the terminal, the service layer, the data area, the
// manuals and the command line.
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/ncurses_terminal.h"
#include "services/pty_host.h"
#include "services/services.h"
#include "base/arena.h"
#include "startup/run_program.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
    // Without a terminal (output redirected) the options still work; the
    // viewer itself then refuses to start.
    std::string no_terminal;
    std::unique_ptr<kivo::NcursesTerminal> terminal = kivo::NcursesTerminal::open(no_terminal);
    kivo::Services services(terminal.get());
    kivo::Memory memory;
    kivo::Database database(services, memory);
    kivo::Startup startup(services, memory, database);
    startup.restore_terminal = [&] {
        if (terminal) terminal->close_screen();
    };
    startup.run_program = [&] { kivo::run_program(startup, no_terminal); };
    startup.start_child = [&](const kivo::ChildCommand& command, std::string& error) -> std::unique_ptr<kivo::ChildHost> {
        if (!terminal) return nullptr;
        return kivo::PtyHost::start(command, terminal->session(), error);
    };
    return kivo::run_command_line(startup, std::vector<std::string>(argv + 1, argv + argc));
}

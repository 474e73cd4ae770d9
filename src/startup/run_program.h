// The program's run after the options: find the manuals, take the screen,
// open the first manual, then show the logo or the topic named on the command
// line and run the viewer; and every way the run ends, Ctrl-C included.
#pragma once
#include <string_view>

namespace kivo {

class Startup;

// Runs the program; ends it by Startup::end_program or fatal_exit, never by
// returning. `no_terminal` says why there is no terminal, when there is none.
void run_program(Startup& startup, std::string_view no_terminal = {});

// The Ctrl-C routine: the screen given back cleared, exit code 0.
[[noreturn]] void break_exit(Startup& startup);


}  // namespace kivo

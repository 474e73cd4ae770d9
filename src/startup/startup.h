// The program's start: reading the options into the command-line state and
// ending the program, with a message, when the command line cannot be run.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/child_host.h"
#include "services/services.h"
#include "base/arena.h"
#include "startup/command_line.h"

namespace kivo {

// Ends the program: thrown by `fatal_exit` and the normal ends of the run and
// caught by `run_command_line`, so that everything that owns a piece of the
// host (the terminal above all) is unwound and put back on the way out.
struct ProgramExit {
    int code = 0;
};

class Startup {
public:
    Startup(Services& services, Memory& memory, Database& database);
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    Services& services;
    Memory& memory;
    Database& database;
    CommandLine command_line;

    // Puts the terminal back before a fatal message is printed.
    std::function<void()> restore_terminal;
    // The program's run after the options; expected to end the program.
    std::function<void()> run_program;
    // Starts a resident copy's child on the terminal; null, with `error` set,
    // when it cannot be started.
    std::function<std::unique_ptr<ChildHost>(const ChildCommand& command, std::string& error)> start_child;

    // Shuts the mouse down, puts the terminal back, prints `message` on
    // standard error and ends the program with exit code 1.
    [[noreturn]] void fatal_exit(std::string_view message);
    // The same with a text asked for (the usage, the version) on standard
    // output, and the given exit code.
    [[noreturn]] void exit_printing(std::string_view text, int code);
    // Ends the program with `code`.
    [[noreturn]] static void end_program(int code);

    // Reads the options from words cut by `split_arguments`. Every failure
    // ends the program through `fatal_exit`.
    void read_options(const std::vector<std::string>& words);

    // The installation check: 1 when a resident copy answers, with its hot
    // keys in `installed`, else 0.
    int resident_copy_present(HotKeys& installed) const;

    // Sets the large arena's end for a resident copy: room for the largest
    // manual's header and topic buffers and the pop-up's other blocks. Ends
    // with "Not enough memory." when that does not fit in the data area.
    void size_arena_for_residence();

private:
    void read_option(const std::vector<std::string>& words, size_t& index);
    void read_child_command(const std::vector<std::string>& words, size_t& index);
};

// Runs the program from its arguments (without the program name): reads the
// options, then goes on with the run. Returns the exit code (0 when the run
// returns).
int run_command_line(Startup& startup, const std::vector<std::string>& arguments);

}  // namespace kivo

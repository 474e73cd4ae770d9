// The kivoc command line: build, dump and check, with their options, messages
// and exit codes (0 done, 1 errors in the input, 2 wrong usage).
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace kivo::tools {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_INPUT_ERROR = 1;
constexpr int EXIT_USAGE = 2;

// Runs kivoc with `args` (without the program name).
int run_kivoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kivo::tools

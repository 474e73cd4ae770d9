// The kivoc command line: build, dump, check and the two imports, with their
// options, messages and exit codes (0 done, 1 errors in the input, 2 wrong usage).
#pragma once
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <string>
#include <vector>

namespace kivo::tools {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_INPUT_ERROR = 1;
constexpr int EXIT_USAGE = 2;

// "kivoc: MESSAGE" and the hint to --help; returns EXIT_USAGE.
int usage_error(std::ostream& err, const std::string& message);
// A whole file, or nothing with the reason on `err`.
std::optional<std::string> read_file(const std::string& path, std::ostream& err);
// Writes through a temporary file and renames it, so a failed write never
// leaves a half-written file in place of a good one. `input` (when it names a
// file) is never overwritten. Problems go to `err`.
bool write_file(const std::string& path, std::string_view data, const std::string& input, std::ostream& err);
// The same for contents that `write` puts into the stream as it makes them;
// when it answers false (having said why), nothing is written.
bool write_file(const std::string& path, const std::string& input, std::ostream& err,
                const std::function<bool(std::ostream& out)>& write);

// Runs kivoc with `args` (without the program name).
int run_kivoc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kivo::tools

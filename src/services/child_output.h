// Running helper programs and collecting what they print: the tools use it to
// have the system's formatters (man, or troff and its postprocessor) lay out pages.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct ChildOutput {
    int status = -1;  // the exit status, or -1 when the program could not run or was killed
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Runs argv[0] (looked up in PATH) with the arguments, standard input from
// /dev/null, and `environment` ("NAME=value") added to this process's.
ChildOutput run_for_output(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Runs the commands as a pipeline (each one's output is the next one's
// input), the first reading `input`, or /dev/null when there is none. `out`
// is the last one's output, `err` what all of them print on standard error;
// the status is the first one that is not 0, else 0. A command that stops
// reading early does not stop this process.
ChildOutput run_pipeline(const std::vector<std::vector<std::string>>& commands,
                         const std::vector<std::string>& environment = {},
                         std::optional<std::string_view> input = std::nullopt);

}  // namespace kivo

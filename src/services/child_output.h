// Running a helper program and collecting what it prints: the tools use it to
// have the system's formatters (man) lay out pages.
#pragma once
#include <string>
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

}  // namespace kivo

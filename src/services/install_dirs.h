// Folders where installed manuals live: searched when KIVOPATH is unset.
#pragma once
#include <string>
#include <vector>

namespace kivo {

// The installed manual folder and the folder of the running program, each
// ending with '/', without repeats.
std::vector<std::string> installed_manual_dirs();

}  // namespace kivo

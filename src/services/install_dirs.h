// Folders where installed manuals live: searched when KIVOPATH is unset.
#pragma once
#include <string>
#include <vector>

namespace kivo {

// The folders searched for installed manuals, each ending with '/', without
// repeats: the folder the build installs them to, the same folder relative to
// the running program (`<program's folder>/../share/kivo/`, so that an
// installation moved elsewhere as a whole still finds them), and the
// program's own folder (a build tree).
std::vector<std::string> installed_manual_dirs();

// The folder that holds this installation's manuals, for messages: the one
// beside the program when it exists, else the one the build installs to.
std::string bundled_manual_dir();

}  // namespace kivo

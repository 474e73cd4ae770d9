// The installed manual folders of this host.
#include "services/install_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#ifndef KIVO_MANUAL_DIR
#define KIVO_MANUAL_DIR ""
#endif
// The manual folder relative to the installed program's folder.
#ifndef KIVO_MANUAL_DIR_FROM_PROGRAM
#define KIVO_MANUAL_DIR_FROM_PROGRAM "../share/kivo"
#endif

namespace kivo {

namespace {

// The folder holding the running executable, ending with '/'; empty when unknown.
std::string executable_dir() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    size_t slash = buf.rfind('/');
    return slash == std::string::npos ? std::string() : buf.substr(0, slash + 1);
}

// The manual folder beside the running program, "../" steps resolved by
// dropping a folder name each; empty when the program's folder is unknown.
std::string manual_dir_beside_program() {
    std::string dir = executable_dir();
    if (dir.empty()) return {};
    std::string_view rest = KIVO_MANUAL_DIR_FROM_PROGRAM;
    while (rest.substr(0, 3) == "../") {
        rest.remove_prefix(3);
        if (dir.size() < 2) return {};  // the root has no parent
        size_t slash = dir.rfind('/', dir.size() - 2);
        if (slash == std::string::npos) return {};
        dir.resize(slash + 1);
    }
    dir += rest;
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> installed_manual_dirs() {
    std::vector<std::string> dirs;
    auto add = [&](std::string dir) {
        if (dir.empty()) return;
        if (dir.back() != '/') dir += '/';
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    };
    add(KIVO_MANUAL_DIR);
    add(manual_dir_beside_program());
    add(executable_dir());
    return dirs;
}

std::string bundled_manual_dir() {
    std::string beside = manual_dir_beside_program();
    if (!beside.empty() && is_directory(beside)) return beside;
    std::string dir = KIVO_MANUAL_DIR;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace kivo

// The installed manual folders of this host.
#include "services/install_dirs.h"

#include <unistd.h>

#include <algorithm>

#ifndef KIVO_MANUAL_DIR
#define KIVO_MANUAL_DIR ""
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

}  // namespace

std::vector<std::string> installed_manual_dirs() {
    std::vector<std::string> dirs;
    auto add = [&](std::string dir) {
        if (dir.empty()) return;
        if (dir.back() != '/') dir += '/';
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    };
    add(KIVO_MANUAL_DIR);
    add(executable_dir());
    return dirs;
}

}  // namespace kivo

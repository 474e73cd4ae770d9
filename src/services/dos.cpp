// POSIX implementation of the service-call layer.
#include "services/dos.h"

#include "services/cp437.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace kivo {

// The longest path length, leaving room for the terminating NUL within PATH_MAX.
const size_t MAX_PATH_LENGTH = PATH_MAX - 1;

Dos::Dos() = default;
Dos::~Dos() = default;

// Any errno not listed maps to DOS_ACCESS_DENIED; ENAMETOOLONG, for example, is reported as access
// denied.
uint16_t dos_error_from_errno(int err) {
    switch (err) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOTDIR: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP: return DOS_ACCESS_DENIED;
    case EBADF: return DOS_INVALID_HANDLE;
    case ENOMEM: return DOS_NOT_ENOUGH_MEMORY;
    default: return DOS_ACCESS_DENIED;
    }
}

// These errors go to the critical-error handler in run instead of being mapped straight to a DOS
// code.
bool is_critical_errno(int err) {
    switch (err) {
    case EIO:
    case ENOSPC:
    case EROFS:
    case EPIPE:
    case ENXIO:
    case ENODEV:
    case EDQUOT:
    case ESTALE: return true;
    default: return false;
    }
}

// EROFS is also in the access-denied list, but run checks is_critical_errno first, so through run
// it becomes CRITICAL_WRITE_PROTECTED.
uint16_t critical_code_from_errno(int err) {
    switch (err) {
    case EROFS: return CRITICAL_WRITE_PROTECTED;
    case ENXIO:
    case ENODEV:
    case ESTALE: return CRITICAL_DRIVE_NOT_READY;
    case ENOSPC:
    case EDQUOT:
    case EPIPE: return CRITICAL_WRITE_FAULT;
    case EIO: return CRITICAL_READ_FAULT;
    default: return CRITICAL_GENERAL_FAILURE;
    }
}

void Dos::install_critical_error_handler(CriticalErrorHandler handler) {
    critical_handler_ = std::move(handler);
}

// Unless the handler asks for a retry, the code is kept in critical_error_code and the caller is
// told to fail.
CriticalAction Dos::report_critical_error(uint16_t code) {
    if (critical_handler_ && critical_handler_(code) == CriticalAction::Retry) return CriticalAction::Retry;
    critical_error_code = code;
    return CriticalAction::Fail;
}

// op returns a result of 0 or more, or -errno. ax keeps only the low 16 bits: a read of 70000
// bytes gives ax 4464, and the 32-bit field gives 70000. critical_error_code is cleared on each
// call.
DosResult Dos::run(const std::function<long()>& op) {
    critical_error_code = 0;
    for (;;) {
        long r = op();
        if (r >= 0) return DosResult{false, static_cast<uint16_t>(r), static_cast<uint32_t>(r)};
        int err = static_cast<int>(-r);
        // An interrupted call is simply repeated.
        if (err == EINTR) continue;
        if (is_critical_errno(err)) {
            uint16_t code = critical_code_from_errno(err);
            // A Retry from the handler runs op again from the start.
            if (critical_handler_ && critical_handler_(code) == CriticalAction::Retry) continue;
            critical_error_code = code;
            // A critical code of 0 falls through to the ordinary DOS mapping.
            if (code != 0) return DosResult{true, code, code};
        }
        uint16_t dos = dos_error_from_errno(err);
        return DosResult{true, dos, dos};
    }
}

namespace {

// The entry of `dir` whose name equals `name` without regard to case; the
// first in name order when several do.
std::optional<std::string> match_entry(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = ::readdir(d)) {
        // Keeping the byte-wise smallest match makes the choice independent of readdir order: for
        // "readme", "README" wins over "Readme".
        if (::strcasecmp(e->d_name, name.c_str()) == 0 && (!best || *best > e->d_name)) best = e->d_name;
    }
    ::closedir(d);
    return best;
}

}  // namespace

// realpath with a null buffer allocates the result, which is freed here; failure gives an empty
// string.
std::string Dos::real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The path is walked one component at a time. A component that does not exist is replaced by a
// case-insensitive match in the part already resolved; "/usr/Share/man" becomes "/usr/share/man".
// If any component has no match, the original path is returned.
std::string Dos::resolve_path(const std::string& path) {
    if (path.empty()) return path;
    std::string done;  // resolved prefix, ends with '/' or is empty
    size_t pos = 0;
    if (path[0] == '/') {
        done = "/";
        pos = 1;
    }
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (!part.empty()) {
            std::string candidate = done + part;
            struct stat st {};
            // "." and ".." are kept as written even when lstat fails on them.
            if (::lstat(candidate.c_str(), &st) != 0 && part != "." && part != "..") {
                auto found = match_entry(done.empty() ? "." : done, part);
                if (!found) return path;
                candidate = done + *found;
            }
            done = candidate;
        }
        if (slash == std::string::npos) break;
        // A trailing slash in the input is kept: "a/" resolves to "a/".
        done += '/';
        pos = slash + 1;
    }
    return done;
}

// `path` is both input and output: it is replaced with the case-resolved name only when that
// second open succeeds.
DosResult Dos::open_file(std::string& path, OpenMode mode) {
    // O_NONBLOCK keeps a named pipe from waiting for a writer; only regular
    // files are kept, and those lose the flag again.
    int flags = (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto try_open = [&](const std::string& p) -> long {
        int fd = ::open(p.c_str(), flags);
        if (fd < 0) return -errno;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            // Directories, devices and FIFOs are rejected with EACCES, which run reports as
            // DOS_ACCESS_DENIED.
            return -EACCES;  // only regular files are manuals
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    };
    DosResult r = run([&] { return try_open(path); });
    // Only not-found errors lead to the case-insensitive retry; any other failure is returned as
    // it is.
    if (!r.failed || (r.ax != DOS_FILE_NOT_FOUND && r.ax != DOS_PATH_NOT_FOUND)) return r;
    std::string resolved = resolve_path(path);
    // When resolving changes nothing, a second attempt would fail the same way.
    if (resolved == path) return r;
    DosResult second = run([&] { return try_open(resolved); });
    if (!second.failed) path = resolved;
    // If the second attempt also fails, the first attempt's error is reported.
    return second.failed ? r : second;
}

DosResult Dos::close_file(int handle) {
    return run([&]() -> long { return ::close(handle) == 0 ? 0 : -errno; });
}

// The error is returned as -errno, the form run expects from op.
long Dos::raw_read(int fd, void* buffer, uint32_t count) {
    ssize_t n = ::read(fd, buffer, count);
    return n < 0 ? -errno : static_cast<long>(n);
}

long Dos::raw_write(int fd, const void* buffer, uint32_t count) {
    ssize_t n = ::write(fd, buffer, count);
    return n < 0 ? -errno : static_cast<long>(n);
}

DosResult Dos::read_file(int handle, void* buffer, uint32_t count) {
    return run([&] { return raw_read(handle, buffer, count); });
}

DosResult Dos::write_file(int handle, const void* buffer, uint32_t count) {
    return run([&] { return raw_write(handle, buffer, count); });
}

DosResult Dos::seek_file(int handle, int64_t offset, SeekFrom from) {
    int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    return run([&]() -> long {
        off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
        if (pos < 0) return -errno;
        // EFBIG is in neither errno list, so an offset beyond 4 GiB fails as DOS_ACCESS_DENIED.
        if (pos > 0xFFFFFFFFLL) return -EFBIG;  // file offsets are 32-bit
        return static_cast<long>(pos);
    });
}

DosResult Dos::flush_file(int handle) {
    return run([&]() -> long { return ::fsync(handle) == 0 ? 0 : -errno; });
}

// A name matches when its ending equals `suffix` without regard to case and it is longer than the
// suffix, so a file named only ".MAN" is skipped. stat follows links, so a link to a regular file
// is listed. The names are sorted byte-wise.
std::vector<std::string> Dos::find_files(const std::string& directory, std::string_view suffix) {
    std::vector<std::string> names;
    std::string dir = directory.empty() ? "./" : directory;
    if (dir.back() != '/') dir += '/';
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // When the directory does not open as written, its case-resolved form is used for both the
        // listing and the stat calls.
        std::string resolved = resolve_path(dir);
        d = ::opendir(resolved.c_str());
        if (!d) return names;
        dir = resolved.back() == '/' ? resolved : resolved + '/';
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= suffix.size()) continue;
        if (::strcasecmp(name.c_str() + name.size() - suffix.size(), std::string(suffix).c_str()) != 0) continue;
        struct stat st {};
        if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Dos::current_directory() {
    std::string buf(4096, '\0');
    // The buffer doubles while getcwd reports ERANGE; any other failure gives "./".
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "./";
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    // The result always ends in '/', so callers can append a name directly.
    if (buf.empty() || buf.back() != '/') buf += '/';
    return buf;
}

std::optional<std::string> Dos::get_environment(std::string_view name) const {
    // When environment_source is set, it replaces getenv entirely, including for names it does not
    // know.
    if (environment_source) return environment_source(name);
    const char* v = ::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// A CR directly before an LF is dropped. LF, BEL, CR and TAB pass through as they are. Every other
// byte, including the other control bytes, becomes its CP437 glyph, so "A\r\n" becomes "A\n".
std::string console_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<uint8_t>(text[i]);
        if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // host line ends are LF
        if (b == '\n' || b == '\a' || b == '\r' || b == '\t') {
            out += static_cast<char>(b);
        } else {
            append_utf8(out, cp437_to_unicode(b));
        }
    }
    return out;
}

void Dos::print_message(std::string_view text) {
    // A screen_console that returns true has shown the text itself, untranslated.
    if (screen_console && screen_console(text)) return;
    std::string shown = console_text(text);
    if (console_sink) {
        console_sink(shown);
        return;
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

void Dos::print_error(std::string_view text) {
    if (screen_console && screen_console(text)) return;
    std::string shown = console_text(text);
    // error_sink is used first, then console_sink; with neither, stdout is flushed first so that
    // the two streams keep their order.
    if (error_sink || console_sink) {
        (error_sink ? error_sink : console_sink)(shown);
        return;
    }
    std::fflush(stdout);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kivo

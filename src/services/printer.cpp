// The printer device over a print command or a file (POSIX).
#include "services/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace kivo {
namespace {

// A KIVOPRINTER value that starts with this names a file, for example "file:/tmp/out.prn" gives
// the path "/tmp/out.prn". A bare "file:" leaves the target's kind as a default PrinterTarget has
// it.
constexpr std::string_view FILE_PREFIX = "file:";
// How long drop_device waits for the command to exit after SIGTERM before it sends SIGKILL to the
// whole group.
constexpr int STOP_GRACE_MS = 1000;

// Deadlines use this clock so that a change of wall time neither shortens nor stretches them. For
// example, 2 s and 5,000,000 ns give 2005.
int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True for an empty string too, so an empty or all-blank KIVOPRINTER falls through to lp and lpr.
bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Keeps SIGPIPE from ending the program while it writes to a command that
// stopped reading: the write reports EPIPE instead, and the signal it raised
// is taken off the pending set.
class SigpipeGuard {
public:
    // Records whether SIGPIPE was already pending before blocking it, so the destructor takes away
    // only a signal raised while the guard was held.
    SigpipeGuard() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    // The zero-timeout sigtimedwait consumes the pending SIGPIPE before the old mask comes back.
    // Restoring the mask first would deliver the signal and could end the program.
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{};
                sigtimedwait(&set_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t set_;
    sigset_t old_;
    bool was_pending_ = false;
};

// The error flag is set and the code is carried in both of the other two places.
DosResult failed(uint16_t code) { return DosResult{true, code, code}; }

}  // namespace

// Splits a line the way a shell splits words. Spaces and tabs separate words, single quotes keep
// their text as is, and double quotes honour only \" and \\. A bare backslash takes the next
// character literally. An unclosed quote or a trailing backslash gives nullopt. For example, lp -d
// "my printer" gives lp, -d and my printer.
std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        // Set before quotes are handled, so '' alone still yields an empty word, and a'b c' joins
        // into the single word ab c.
        in_word = true;
        if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                // Other backslashes inside double quotes stay: "a\n" keeps both the backslash and
                // the n.
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
                word += line[i];
            }
        } else if (c == '\\') {
            if (++i >= line.size()) return std::nullopt;
            word += line[i];
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// A name with a slash is checked as it stands. Otherwise each PATH entry is tried in turn, with an
// empty entry meaning the current directory. The result is empty when no candidate is a regular
// executable file.
std::string find_program(const std::string& name, const std::string& search_path) {
    auto runnable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    size_t pos = 0;
    for (;;) {
        size_t colon = search_path.find(':', pos);
        std::string dir = search_path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        pos = colon + 1;
    }
}

// An unset or blank KIVOPRINTER falls back to lp, then lpr. A value that fails to parse, or whose
// program is not found, returns the target without trying them. The search uses the DOS
// environment's PATH.
PrinterTarget printer_target(const Dos& dos) {
    PrinterTarget target;
    std::string search_path = dos.get_environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    auto value = dos.get_environment("KIVOPRINTER");
    if (value && !is_blank(*value)) {
        if (value->starts_with(FILE_PREFIX)) {
            target.path = value->substr(FILE_PREFIX.size());
            if (!target.path.empty()) target.kind = PrinterTarget::Kind::File;
            return target;
        }
        auto words = split_command_line(*value);
        if (!words || words->empty()) return target;
        std::string program = find_program((*words)[0], search_path);
        if (program.empty()) return target;
        (*words)[0] = program;
        target.argv = std::move(*words);
        target.kind = PrinterTarget::Kind::Command;
        return target;
    }
    for (const char* name : {"lp", "lpr"}) {
        std::string program = find_program(name, search_path);
        if (!program.empty()) {
            target.argv = {program};
            target.kind = PrinterTarget::Kind::Command;
            return target;
        }
    }
    return target;
}

PrinterJob::PrinterJob(Dos& dos, int stall_timeout_ms, CancelCheck cancel)
    : dos_(dos), stall_timeout_ms_(stall_timeout_ms), cancel_check_(std::move(cancel)), target_(printer_target(dos)) {
    // The device opens at once; started_ records whether it did.
    started_ = open_device();
}

PrinterJob::~PrinterJob() { drop_device(); }

bool PrinterJob::open_device() {
    if (target_.kind == PrinterTarget::Kind::File) {
        // O_NONBLOCK lets write_all's stall timer apply to a FIFO or device named here. O_APPEND
        // adds each job after the file's existing contents.
        fd_ = ::open(target_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        return fd_ >= 0;
    }
    if (target_.kind != PrinterTarget::Kind::Command) return false;

    int fds[2];
    // Both ends are close-on-exec. The command gets the read end only through the dup2 to its
    // standard input, and never holds the write end, which would keep it from ever seeing end of
    // input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The command's own messages ("request id is ...") must not reach the screen.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Runs after the open of descriptor 1, so standard error goes to /dev/null as well.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An empty mask and default dispositions mean the command does not inherit a blocked SIGPIPE
    // or ignored signals, so the SIGTERM from drop_device can stop it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: it can neither read the terminal nor get its signals.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (auto& word : target_.argv) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return false;
    }
    pid_ = pid;
    fd_ = fds[1];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

// Advances `done` until it reaches `count`; `done` survives a failed call, so a retry resumes
// where it stopped. The deadline restarts on every byte accepted, so it measures a stall, not the
// whole job. With `keep`, bytes sent to a command are kept for restart to replay.
long PrinterJob::write_all(const char* data, size_t count, size_t& done, bool keep) {
    SigpipeGuard guard;
    int64_t deadline = monotonic_ms() + stall_timeout_ms_;
    while (done < count) {
        ssize_t n = ::write(fd_, data + done, count - done);
        if (n > 0) {
            if (keep && target_.kind == PrinterTarget::Kind::Command) sent_.append(data + done, static_cast<size_t>(n));
            done += static_cast<size_t>(n);
            deadline = monotonic_ms() + stall_timeout_ms_;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return -errno;
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) return -ETIMEDOUT;
        if (!wait_device(fd_, left)) return -ECANCELED;
    }
    return 0;
}

// Polls for writability, or with fd -1 only sleeps, for at most `ms`. When a cancel check is set,
// each wait is cut to PRINTER_CANCEL_CHECK_MS slices. The check runs at most once per interval,
// and false means the job was cancelled; a plain timeout still returns true.
bool PrinterJob::wait_device(int fd, int64_t ms) {
    int slice = static_cast<int>(cancel_check_ ? std::min<int64_t>(ms, PRINTER_CANCEL_CHECK_MS) : ms);
    pollfd p{fd, POLLOUT, 0};
    ::poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, slice);
    if (!cancel_check_ || monotonic_ms() < next_check_ms_) return true;
    next_check_ms_ = monotonic_ms() + PRINTER_CANCEL_CHECK_MS;
    return !cancel_check_();
}

// Stops the command, drops the descriptor and marks the job cancelled.
DosResult PrinterJob::cancel() {
    drop_device();
    cancelled_ = true;
    return failed(DOS_INVALID_HANDLE);
}

// Loops for as long as the critical error handler answers Retry, keeping `done`, so a retry writes
// only what is left. With no descriptor, for example after a failed restart, the write is reported
// as a broken pipe.
DosResult PrinterJob::write(const void* data, uint32_t count) {
    if (!ready()) return failed(DOS_INVALID_HANDLE);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    for (;;) {
        long r = fd_ >= 0 ? write_all(p, count, done, true) : -EPIPE;
        if (r == 0) return DosResult{false, static_cast<uint16_t>(count), count};
        if (r == -ECANCELED) return cancel();
        int err = static_cast<int>(-r);
        uint16_t code = err == ETIMEDOUT ? uint16_t{CRITICAL_DRIVE_NOT_READY} : critical_code_from_errno(err);
        if (dos_.report_critical_error(code) != CriticalAction::Retry) return failed(code);
        // The command exited early, so it is spawned again and sent_ is replayed before the
        // remaining bytes go out.
        if (err == EPIPE && target_.kind == PrinterTarget::Kind::Command) restart();
    }
}

// Checks the exit status every 5 ms until the stall timeout; only an exit with status 0 succeeds.
// A timeout leaves pid_ set, so a retry waits on the same process again.
long PrinterJob::wait_command() {
    int64_t deadline = monotonic_ms() + stall_timeout_ms_;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -EIO;
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return -EIO;
        }
        if (monotonic_ms() >= deadline) return -ETIMEDOUT;
        if (!wait_device(-1, 5)) return -ECANCELED;
    }
}

DosResult PrinterJob::finish() {
    if (!ready()) return failed(DOS_INVALID_HANDLE);
    if (target_.kind == PrinterTarget::Kind::File) {
        // For a file, close can report write errors that earlier writes deferred.
        int rc = ::close(fd_);
        int err = errno;
        fd_ = -1;
        finished_ = true;
        return rc == 0 ? DosResult{} : failed(critical_code_from_errno(err));
    }
    for (;;) {
        // The command only sees end of input once this descriptor is closed, so it must be closed
        // before the wait.
        if (fd_ >= 0) ::close(fd_);  // end of input: the command takes the job
        fd_ = -1;
        long r = pid_ > 0 ? wait_command() : -EIO;
        if (r == 0) {
            finished_ = true;
            return DosResult{};
        }
        if (r == -ECANCELED) return cancel();
        uint16_t code = r == -ETIMEDOUT ? CRITICAL_DRIVE_NOT_READY : CRITICAL_WRITE_FAULT;
        if (dos_.report_critical_error(code) != CriticalAction::Retry) return failed(code);
        // A failed command is run again with the whole job replayed; after a timeout the loop only
        // waits again.
        if (r == -EIO) restart();
    }
}

// The replay passes keep=false so sent_ is not appended to itself.
bool PrinterJob::restart() {
    drop_device();
    if (!open_device()) return false;
    size_t done = 0;
    return write_all(sent_.data(), sent_.size(), done, false) == 0;
}

void PrinterJob::drop_device() {
    if (pid_ > 0) {
        // Stopped before it sees the end of its input, so it prints nothing:
        // the whole group, as the command may hand its input to a child.
        ::kill(-pid_, SIGTERM);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        int64_t deadline = monotonic_ms() + STOP_GRACE_MS;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0 && monotonic_ms() < deadline) ::poll(nullptr, 0, 5);
        // Whatever is left of the group (the command itself after the grace
        // time, children that ignore the request) ends now.
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // Cleared so a later call, such as the destructor after cancel, signals no process.
        pid_ = -1;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kivo

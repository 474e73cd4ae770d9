// Helper programs through posix_spawn, their outputs read through pipes.
#include "services/child_output.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Declared here because child_environment walks this process's environment block directly.
extern char** environ;

namespace kivo {

namespace {

// Closes both ends of a pipe on every path.
struct Pipe {
    // -1 marks an end that is closed or was never opened; close_end and the destructor skip it.
    int fd[2] = {-1, -1};
    // O_CLOEXEC keeps every end out of the spawned programs, except the ones a spawn dup2s onto 0,
    // 1 or 2, because dup2 clears the flag on the copy.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    // A socket pair instead: writes to it are sent without SIGPIPE when the reader is gone.
    bool open_socket() { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) == 0; }
    // Resetting to -1 makes a second close harmless, as when run_pipeline closes feed's read end
    // inside the loop and again after it.
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
};

// This process's environment with `environment` put over it.
std::vector<std::string> child_environment(const std::vector<std::string>& environment) {
    // An entry without '=' compares as a whole name, because find gives npos and substr then takes
    // the whole entry.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // An inherited variable is dropped when any override has the same name; for example,
        // {"LANG=C"} removes the inherited LANG, and the override is appended at the end.
        for (const std::string& mine : environment) replaced |= mine.substr(0, mine.find('=')) == name;
        if (!replaced) env_text.push_back(std::move(entry));
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    return env_text;
}

// Starts one command with the given standard input (-1: /dev/null), output and error.
pid_t spawn(const std::vector<std::string>& argv, std::vector<char*>& envp, int in, int out, int err,
            std::string& why) {
    // The copy gives the non-const char pointers that posix_spawnp's argument array takes.
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // -1 makes the child open /dev/null as its standard input.
    if (in < 0) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno; on failure, `why` is
    // overwritten with "name: message".
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) return pid;
    why = argv[0] + ": " + std::strerror(spawned);
    return -1;
}

}  // namespace

ChildOutput run_for_output(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    return run_pipeline({argv}, environment);
}

ChildOutput run_pipeline(const std::vector<std::vector<std::string>>& commands,
                         const std::vector<std::string>& environment, std::optional<std::string_view> input) {
    ChildOutput result;
    // An empty command list, or any empty argv, returns status -1 and an empty output without
    // starting anything.
    if (commands.empty()) return result;
    for (const auto& argv : commands)
        if (argv.empty()) return result;
    Pipe feed, out, err;
    // The feed is a socket pair only when there is input, so that the send below can use
    // MSG_NOSIGNAL.
    if ((input && !feed.open_socket()) || !out.open() || !err.open()) return result;
    // n commands need n-1 links: link i carries command i's output to command i+1.
    std::vector<Pipe> links(commands.size() - 1);
    for (Pipe& p : links)
        if (!p.open()) return result;

    std::vector<std::string> env_text = child_environment(environment);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<pid_t> pids;
    for (size_t i = 0; i < commands.size(); ++i) {
        // With three commands, command 0 reads the feed (or /dev/null) and writes links[0];
        // command 1 reads links[0] and writes links[1]; command 2 reads links[1] and writes out.
        // All three write standard error to the one err pipe.
        const int in = i == 0 ? (input ? feed.fd[1] : -1) : links[i - 1].fd[0];
        const int to = i + 1 == commands.size() ? out.fd[1] : links[i].fd[1];
        const pid_t pid = spawn(commands[i], envp, in, to, err.fd[1], result.err);
        // Starting stops at the first failure; programs already started keep running and are
        // waited for below.
        if (pid < 0) break;
        pids.push_back(pid);
    }
    // Only the children hold these ends now: each sees the end of its input when the one before it ends.
    feed.close_end(1);
    out.close_end(1);
    err.close_end(1);
    links.clear();

    // Output is collected only when every command started; otherwise the closes below let the
    // started ones end.
    if (pids.size() == commands.size()) {
        std::string_view left = input.value_or(std::string_view());
        // Closing the parent's end gives the first command end of input at once; poll ignores the
        // entry whose descriptor is now -1.
        if (!input || left.empty()) feed.close_end(0);
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {feed.fd[0], POLLOUT, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open_count = 2;
        char buf[65536];
        // The loop ends when both out and err reach end of file, even if part of the input is
        // still unsent.
        while (open_count > 0) {
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR are read too, so that the read returns 0 and the entry is
                // retired.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_count;
                }
            }
            if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
                // MSG_DONTWAIT sends only what fits now, so the loop keeps draining the outputs
                // meanwhile; MSG_NOSIGNAL turns a gone reader into EPIPE.
                const ssize_t n = ::send(fds[2].fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) left.remove_prefix(static_cast<size_t>(n));
                // Closing after the last byte, or after a hard error, is what gives the first
                // command end of input.
                if (left.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    feed.close_end(0);
                    fds[2].fd = -1;
                }
            }
        }
    }
    // Nothing is read any more: a child still writing sees its reader gone instead of waiting.
    feed.close_end(0);
    out.close_end(0);
    err.close_end(0);
    int first_failure = 0;
    bool failed = pids.size() != commands.size();
    for (const pid_t pid : pids) {
        int status = 0;
        // Every started program is reaped, and the wait is retried on EINTR.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A program killed by a signal counts as code -1.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Only the first non-zero code, in pipeline order, is kept.
        if (code != 0 && !failed) {
            failed = true;
            first_failure = code;
        }
    }
    // If any command failed to start, the status is -1 whatever the others returned.
    result.status = pids.size() != commands.size() ? -1 : first_failure;
    return result;
}

}  // namespace kivo

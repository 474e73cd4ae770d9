// The request socket: the private directory, the listening socket with its
// non-blocking connections, and the client's single request.
#include "services/request_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace kivo {

namespace {

using Clock = std::chrono::steady_clock;

// Each frame starts with a two-byte length word, low byte first, so a payload can announce at most
// 65535 bytes. Both sides hold it to MAX_FRAME_PAYLOAD.
constexpr size_t LENGTH_BYTES = 2;
constexpr int LISTEN_BACKLOG = 16;
// Connections waiting for their request at one time; more are closed at once.
constexpr size_t MAX_CONNECTIONS = 16;

// Must be called before any other call that can change errno, since it reads the current value.
std::string errno_text() { return std::strerror(errno); }

// Fills a socket address for `path`; false when the path does not fit.
bool socket_address(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path, hence >= rather than >.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The user id of the process at the other end of a connected socket.
std::optional<uid_t> peer_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED reports the credentials the peer had when it connected.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

// The payload length a frame announces, once its length word is in `bytes`.
std::optional<size_t> announced_length(std::span<const uint8_t> bytes) {
    if (bytes.size() < LENGTH_BYTES) return std::nullopt;
    // Little-endian: bytes 0x2C, 0x01 announce 0x012C, which is 300 payload bytes.
    return static_cast<size_t>(bytes[0] | (bytes[1] << 8));
}

// A descriptor closed when its owner goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership so the destructor leaves the descriptor open. open uses this to hand the
    // listening socket to the new server.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

std::vector<uint8_t> encode_frame(std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame;
    frame.reserve(LENGTH_BYTES + payload.size());
    // Low byte first, matching announced_length. A 300-byte payload gives 0x2C then 0x01.
    frame.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::string check_private_directory(const std::string& directory) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test
    // below.
    if (::lstat(directory.c_str(), &info) != 0) return directory + ": " + errno_text();
    if (!S_ISDIR(info.st_mode)) return directory + " is not a directory";
    if (info.st_uid != ::geteuid()) return directory + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return directory + " can be written by other users";
    return {};
}

std::string private_socket_directory(const std::function<std::optional<std::string>(std::string_view)>& environment,
                                     std::string& error) {
    std::string base;
    std::optional<std::string> runtime = environment ? environment("XDG_RUNTIME_DIR") : std::nullopt;
    // XDG_RUNTIME_DIR is used only when it is absolute and passes the same privacy check as the
    // final directory. Anything else falls back to a per-uid directory under /tmp.
    if (runtime && !runtime->empty() && runtime->front() == '/' && check_private_directory(*runtime).empty()) {
        base = *runtime + "/kivo";
    } else {
        base = "/tmp/kivo-" + std::to_string(::geteuid());
    }
    // An existing directory is accepted here, but the check below still refuses it if another user
    // owns it or others can write it.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        error = base + ": " + errno_text();
        return {};
    }
    error = check_private_directory(base);
    if (!error.empty()) return {};
    // The trailing slash lets open append the socket's file name directly.
    return base + "/";
}

struct RequestServer::Connection {
    int fd = -1;
    Clock::time_point deadline;
    std::vector<uint8_t> bytes;
};

RequestServer::RequestServer(int fd, std::string path)
    : fd_(fd), timer_fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), path_(std::move(path)) {
    struct stat info {};
    // Records which file was bound so the destructor can tell it from a socket another copy later
    // put at the same path. If lstat fails, both stay 0.
    if (::lstat(path_.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
}

std::unique_ptr<RequestServer> RequestServer::open(const std::string& directory, std::string& error) {
    error = check_private_directory(directory);
    if (!error.empty()) return nullptr;
    // The process id in the name keeps concurrent copies of the server from sharing a path.
    std::string path = directory + "resident-" + std::to_string(::getpid()) + ".sock";
    sockaddr_un address{};
    if (!socket_address(path, address)) {
        error = path + ": the path is too long for a socket";
        return nullptr;
    }

    // A socket left at this path by a copy that crashed is replaced; one that
    // still answers, or anything that is not this user's socket, is not.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
            error = path + " exists and is not this user's socket";
            return nullptr;
        }
        Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A successful connect means a live server still owns the path. Only a socket nobody
        // answers on is unlinked and replaced.
        if (probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            error = path + " is in use";
            return nullptr;
        }
        ::unlink(path.c_str());
    }

    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        error = "socket: " + errno_text();
        return nullptr;
    }
    // With mask 0177 the socket file is created with at most owner read and write, so it is never
    // briefly open to others before the chmod below.
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // bind's errno is saved before the mask is restored, so the message reports bind's failure.
    int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
        error = path + ": " + std::strerror(bind_errno);
        return nullptr;
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), LISTEN_BACKLOG) != 0) {
        error = path + ": " + errno_text();
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<RequestServer>(new RequestServer(fd.release(), std::move(path)));
}

RequestServer::~RequestServer() {
    // Connections are closed before the listening socket.
    for (Connection& connection : connections_) ::close(connection.fd);
    // Only the socket this server made: a later copy may have replaced it.
    struct stat info {};
    // Unlinks only when the file at the path has the device and inode recorded at construction.
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) ::unlink(path_.c_str());
    ::close(fd_);
    if (timer_fd_ >= 0) ::close(timer_fd_);
}

std::vector<int> RequestServer::watched_descriptors() const {
    // The listening socket comes first, then the timer when there is one, then one entry per open
    // connection.
    std::vector<int> fds{fd_};
    if (timer_fd_ >= 0) fds.push_back(timer_fd_);
    for (const Connection& connection : connections_) fds.push_back(connection.fd);
    return fds;
}

size_t RequestServer::open_connections() const { return connections_.size(); }

int RequestServer::next_deadline_ms() const {
    if (connections_.empty()) return -1;
    auto earliest = std::min_element(connections_.begin(), connections_.end(),
                                     [](const Connection& a, const Connection& b) { return a.deadline < b.deadline; });
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(earliest->deadline - Clock::now()).count();
    // duration_cast truncates, so one millisecond is added to wait until the deadline has really
    // passed. With 499.7 ms left it returns 500. A deadline already past gives 0.
    return static_cast<int>(std::max<long long>(left + 1, 0));
}

void RequestServer::accept_waiting() {
    for (;;) {
        // The listening socket is non-blocking, so the loop accepts every waiting connection and
        // ends at the first failure other than EINTR or ECONNABORTED.
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // nothing more waiting (or a passing shortage of descriptors)
        }
        std::optional<uid_t> user = peer_user(fd);
        if (!user || *user != ::geteuid() || connections_.size() >= MAX_CONNECTIONS) {  // another user, or one too many: closed unanswered
            ::close(fd);
            continue;
        }
        // Each connection gets its own deadline, deadline_ms from the moment it is accepted.
        connections_.push_back(Connection{fd, Clock::now() + std::chrono::milliseconds(deadline_ms), {}});
    }
}

bool RequestServer::read_connection(Connection& connection, const RequestHandler& handler) {
    // Never more than one frame and one byte: anything past the frame is malformed.
    constexpr size_t MOST = LENGTH_BYTES + MAX_FRAME_PAYLOAD + 1;
    for (;;) {
        uint8_t chunk[MOST];
        // Reads only up to the room left, so bytes never grows past MOST.
        size_t room = MOST - connection.bytes.size();
        ssize_t got = ::read(connection.fd, chunk, room);
        if (got < 0 && errno == EINTR) continue;
        // Nothing more has arrived for now. What is buffered is judged below, and the connection
        // may wait for the rest.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A read of 0 means the peer closed before sending a whole request.
        if (got <= 0) return false;  // end of input before a whole request, or an error
        connection.bytes.insert(connection.bytes.end(), chunk, chunk + got);
        if (connection.bytes.size() >= MOST) break;
    }
    std::optional<size_t> length = announced_length(connection.bytes);
    // Fewer than two bytes so far: the length is not known yet, so the connection keeps waiting.
    if (!length) return true;
    if (*length > MAX_FRAME_PAYLOAD) return false;
    size_t total = LENGTH_BYTES + *length;
    // With an announced length of 10, 11 buffered bytes keep waiting, 12 go to the handler, and 13
    // close the connection as malformed.
    if (connection.bytes.size() < total) return true;
    if (connection.bytes.size() > total) return false;
    std::optional<std::vector<uint8_t>> answer = handler(std::span(connection.bytes).subspan(LENGTH_BYTES));
    if (answer) {
        // The answer is small and the socket's buffer empty: one send does it,
        // and a client that does not read it only loses its own answer.
        std::vector<uint8_t> frame = encode_frame(*answer);
        (void)::send(connection.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Each connection carries exactly one request, so it is closed after the handler runs, whether
    // or not an answer was sent.
    return false;
}

void RequestServer::serve(const RequestHandler& handler) {
    uint64_t expirations = 0;
    // Reading the non-blocking timer clears its readable state so the next poll does not wake at
    // once. The count itself is not used.
    if (timer_fd_ >= 0) (void)::read(timer_fd_, &expirations, sizeof(expirations));
    accept_waiting();
    // Taken after accepting, so connections accepted in this call have deadlines still in the
    // future.
    Clock::time_point now = Clock::now();
    std::erase_if(connections_, [&](Connection& connection) {
        // A connection stays open only while its request is incomplete and its deadline has not
        // passed. read_connection runs first, so one that completes just now is still answered.
        bool keep = read_connection(connection, handler) && now < connection.deadline;
        if (!keep) ::close(connection.fd);
        return !keep;
    });
    // Re-armed after the set of connections has changed, so the timer follows the new earliest
    // deadline.
    arm_timer();
}

void RequestServer::arm_timer() {
    if (timer_fd_ < 0) return;
    // An all-zero it_value stops the timer, which is what happens when no connection waits.
    itimerspec when{};  // all zero: disarmed
    int left = next_deadline_ms();
    if (left >= 0) {
        // A deadline already due gives 0, which would stop the timer. Raising it to 1 ms makes the
        // timer fire instead.
        left = std::max(left, 1);
        when.it_value.tv_sec = left / 1000;
        // 1500 ms becomes 1 second and 500000000 nanoseconds.
        when.it_value.tv_nsec = static_cast<long>(left % 1000) * 1000000;
    }
    (void)::timerfd_settime(timer_fd_, 0, &when, nullptr);
}

std::optional<std::vector<uint8_t>> ask_request_socket(const std::string& path, std::span<const uint8_t> payload,
                                                       std::string& error, int timeout_ms) {
    size_t slash = path.find_last_of('/');
    // Keeps the trailing slash, matching the form check_private_directory gets from
    // private_socket_directory. A bare file name checks the current directory.
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (payload.size() > MAX_FRAME_PAYLOAD) {
        error = "the request is too long";
        return std::nullopt;
    }
    sockaddr_un address{};
    if (!socket_address(path, address)) {
        error = path + ": the path is too long for a socket";
        return std::nullopt;
    }
    error = check_private_directory(directory);
    if (!error.empty()) return std::nullopt;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        error = path + ": " + errno_text();
        return std::nullopt;
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
        error = path + " is not this user's socket";
        return std::nullopt;
    }

    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = path + ": " + errno_text();
        return std::nullopt;
    }
    std::optional<uid_t> server = peer_user(fd.get());
    // Checks the serving process's user as well as the file's owner, since the file check alone
    // does not say who answers on it.
    if (!server || *server != ::geteuid()) {
        error = path + " is served by another user";
        return std::nullopt;
    }
    std::vector<uint8_t> frame = encode_frame(payload);
    // The frame, at most 514 bytes, has to go out in one send. A short send counts as failure.
    if (::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        error = path + ": " + errno_text();
        return std::nullopt;
    }

    std::vector<uint8_t> answer;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::optional<size_t> length = announced_length(answer);
        // Returns once the announced payload has fully arrived. Any bytes after it are dropped.
        if (length && answer.size() >= LENGTH_BYTES + *length)
            return std::vector<uint8_t>(answer.begin() + LENGTH_BYTES, answer.begin() + LENGTH_BYTES + *length);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{fd.get(), POLLIN, 0};
        // Each pass waits only for what is left of the overall deadline, so interrupted or partial
        // reads cannot stretch it. No time left counts as a timeout.
        int ready = left > 0 ? ::poll(&wait, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error = "no answer from " + path;
            return std::nullopt;
        }
        uint8_t chunk[LENGTH_BYTES + MAX_FRAME_PAYLOAD];
        ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = path + " closed the connection without an answer";
            return std::nullopt;
        }
        answer.insert(answer.end(), chunk, chunk + got);
    }
}

}  // namespace kivo

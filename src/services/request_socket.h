// The resident copy's request socket: a Unix-domain stream socket in a
// directory that only this user can enter, answering one length-prefixed
// request frame per connection. Every connection's peer user id is checked,
// reads never block the caller, and a connection that does not deliver its
// whole request in time is closed. The client half sends one frame and reads
// the answer, after checking that the socket is this user's own.
//
// A frame is a 16-bit little-endian byte count followed by that many bytes,
// at most MAX_FRAME_PAYLOAD of them. What the bytes mean is the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The environment variable through which a resident copy's child finds its socket.
inline constexpr std::string_view RESIDENT_SOCKET_VARIABLE = "KIVO_RESIDENT";
// The most bytes a frame may carry after its length word.
constexpr size_t MAX_FRAME_PAYLOAD = 512;
// How long a connection may take to deliver its whole request, and how long
// a client waits for its answer.
constexpr int REQUEST_DEADLINE_MS = 500;
constexpr int ANSWER_TIMEOUT_MS = 3000;

// A frame: the length word, then the payload.
std::vector<uint8_t> encode_frame(std::span<const uint8_t> payload);

// Empty when `directory` is a real directory (not a link) owned by this user
// that neither its group nor others can write; else why it is refused.
std::string check_private_directory(const std::string& directory);

// The directory for this user's sockets: $XDG_RUNTIME_DIR/kivo/ when that
// variable names a usable directory, else /tmp/kivo-<uid>/; created with mode
// 0700 when missing, checked with check_private_directory. Ends with '/'.
// Empty, with `error` set, when refused.
std::string private_socket_directory(const std::function<std::optional<std::string>(std::string_view)>& environment,
                                     std::string& error);

// One complete request as the server hands it over: its payload; the answer
// to send back, or none to close the connection unanswered.
using RequestHandler = std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> payload)>;

class RequestServer {
public:
    // Listens on `<directory>resident-<pid>.sock` (mode 0600), replacing a
    // stale socket of that name. Null, with `error` set, when refused.
    static std::unique_ptr<RequestServer> open(const std::string& directory, std::string& error);
    // Closes every connection and removes the socket.
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    const std::string& path() const { return path_; }
    // How long a connection may take to send its request (tests shorten it).
    int deadline_ms = REQUEST_DEADLINE_MS;

    // The descriptors to watch for input: the socket, a timer that fires at
    // the earliest connection deadline, and every connection.
    std::vector<int> watched_descriptors() const;
    // Milliseconds until the earliest connection deadline; -1 when none waits.
    // Serving when the timer descriptor is readable keeps the deadlines.
    int next_deadline_ms() const;
    // Never blocks: accepts waiting connections (closing another user's at
    // once), reads what has arrived, hands every complete request to
    // `handler` and sends its answer, and closes connections that are done,
    // broken, malformed (a length over the bound) or past their deadline.
    void serve(const RequestHandler& handler);
    // Connections open now.
    size_t open_connections() const;

private:
    struct Connection;
    RequestServer(int fd, std::string path);
    void accept_waiting();
    // False when the connection is finished and is to be closed.
    bool read_connection(Connection& connection, const RequestHandler& handler);
    // Sets the timer to the earliest deadline, or stops it.
    void arm_timer();

    int fd_ = -1;
    int timer_fd_ = -1;
    std::string path_;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    std::vector<Connection> connections_;
};

// The client half: sends `payload` as one frame to the socket at `path` and
// returns the answer's payload. Refuses (none, with `error` set) a socket
// whose directory is not private, a path that is not this user's socket, a
// server of another user, and a server that does not answer in time.
std::optional<std::vector<uint8_t>> ask_request_socket(const std::string& path, std::span<const uint8_t> payload,
                                                       std::string& error, int timeout_ms = ANSWER_TIMEOUT_MS);

}  // namespace kivo

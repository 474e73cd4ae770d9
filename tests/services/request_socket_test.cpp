// The request socket: its private directory, the socket's mode and lifetime,
// one answered request per connection, and every connection that is closed
// unanswered (malformed, oversized, truncated, silent, another user's) while
// the server goes on answering others.
#include <gtest/gtest.h>

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "services/request_socket.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// A raw connection to `path`, or -1.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends on `fd` until it closes (or 10 s pass).
Bytes read_until_closed(int fd) {
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        uint8_t chunk[256];
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0) return got;
        got.insert(got.end(), chunk, chunk + n);
    }
    ADD_FAILURE() << "the server never closed the connection";
    return got;
}

struct RequestSocketFixture : ::testing::Test {
    testkit::TempDir dir;
    std::string socket_dir;
    std::unique_ptr<RequestServer> server;
    int handled = 0;
    // Answers every request with its payload reversed.
    RequestHandler reverse = [this](std::span<const uint8_t> payload) -> std::optional<Bytes> {
        ++handled;
        return Bytes(payload.rbegin(), payload.rend());
    };

    void SetUp() override {
        std::string error;
        socket_dir = private_socket_directory(
            [this](std::string_view name) -> std::optional<std::string> {
                if (name == "XDG_RUNTIME_DIR") return dir.path().substr(0, dir.path().size() - 1);
                return std::nullopt;
            },
            error);
        ASSERT_EQ(error, "");
        server = RequestServer::open(socket_dir, error);
        ASSERT_TRUE(server) << error;
    }
    // Runs the server like an event loop until `done` holds (at most 10 s).
    void serve_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (int fd : server->watched_descriptors()) fds.push_back(pollfd{fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            server->serve(reverse);
        }
        EXPECT_TRUE(done());
    }
    // A client request in the background, served until it has its answer.
    std::optional<Bytes> ask(const Bytes& payload, std::string& error) {
        auto answer = std::async(std::launch::async, [&] { return ask_request_socket(server->path(), payload, error); });
        serve_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
        return answer.get();
    }
};

TEST_F(RequestSocketFixture, TheSocketIsPrivateAndGoesWithItsServer) {
    EXPECT_EQ(socket_dir, dir.path() + "kivo/");
    EXPECT_EQ(mode_of(socket_dir) & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(mode_of(server->path())));
    EXPECT_EQ(mode_of(server->path()) & 0777, 0600u);
    EXPECT_EQ(server->path(), socket_dir + "resident-" + std::to_string(::getpid()) + ".sock");
    std::string path = server->path();
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RequestSocketFixture, ARequestGetsItsAnswer) {
    std::string error;
    EXPECT_EQ(ask({1, 2, 3}, error), (Bytes{3, 2, 1}));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ask(Bytes(MAX_FRAME_PAYLOAD, 7), error), Bytes(MAX_FRAME_PAYLOAD, 7));
    EXPECT_EQ(handled, 2);
    serve_until([&] { return server->open_connections() == 0; });
}

TEST_F(RequestSocketFixture, BadConnectionsAreClosedUnansweredAndOthersStillServed) {
    server->deadline_ms = 200;
    struct Case {
        const char* name;
        Bytes sent;
        bool close_after;
    } cases[] = {
        {"length over the bound", {0x01, 0x02, 0, 0, 0}, false},
        {"bytes after the frame", {2, 0, 9, 9, 9}, false},
        {"truncated, then closed", {10, 0, 1, 2, 3}, true},
        {"silent", {}, false},
        {"half a length word", {5}, false},
    };
    for (const Case& c : cases) {
        int fd = connect_to(server->path());
        ASSERT_GE(fd, 0);
        if (!c.sent.empty()) {
            ASSERT_EQ(::write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        }
        if (c.close_after) ::shutdown(fd, SHUT_WR);
        // A good client is served while the bad one waits.
        std::string error;
        EXPECT_EQ(ask({4, 5}, error), (Bytes{5, 4})) << c.name << ": " << error;
        auto closed = std::async(std::launch::async, [fd] { return read_until_closed(fd); });
        serve_until([&] { return closed.wait_for(0s) == std::future_status::ready; });
        EXPECT_EQ(closed.get(), Bytes{}) << c.name;
        ::close(fd);
    }
    EXPECT_EQ(handled, 5);
    serve_until([&] { return server->open_connections() == 0; });
}

TEST_F(RequestSocketFixture, AStaleSocketIsReplacedALiveOneIsNot) {
    std::string error;
    EXPECT_FALSE(RequestServer::open(socket_dir, error));  // this process's socket answers
    EXPECT_NE(error.find("in use"), std::string::npos) << error;

    // A socket file whose server is gone, as a crash leaves it.
    std::string path = server->path();
    server.reset();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    server = RequestServer::open(socket_dir, error);
    ASSERT_TRUE(server) << error;
    EXPECT_EQ(ask({1}, error), Bytes{1});

    // Anything else at that path is left alone.
    server.reset();
    dir.write("kivo/resident-" + std::to_string(::getpid()) + ".sock", "a file");
    EXPECT_FALSE(RequestServer::open(socket_dir, error));
    EXPECT_NE(error.find("not this user's socket"), std::string::npos) << error;
}

TEST(PrivateDirectory, UnsafeDirectoriesAreRefused) {
    testkit::TempDir dir;
    std::string open_dir = dir.make_dir("open");
    ::chmod(open_dir.c_str(), 0777);
    std::string group_dir = dir.make_dir("group");
    ::chmod(group_dir.c_str(), 0770);
    std::string readable = dir.make_dir("readable");
    ::chmod(readable.c_str(), 0755);
    std::string file = dir.write("file", "x");
    std::filesystem::create_directory_symlink(readable, dir.path() + "link");

    EXPECT_EQ(check_private_directory(readable), "");
    EXPECT_NE(check_private_directory(open_dir).find("written by other users"), std::string::npos);
    EXPECT_NE(check_private_directory(group_dir).find("written by other users"), std::string::npos);
    EXPECT_NE(check_private_directory(file).find("not a directory"), std::string::npos);
    EXPECT_NE(check_private_directory(dir.path() + "link").find("not a directory"), std::string::npos);
    EXPECT_NE(check_private_directory(dir.path() + "missing").find("No such file"), std::string::npos);

    std::string error;
    EXPECT_FALSE(RequestServer::open(open_dir + "/", error));
    EXPECT_NE(error.find("written by other users"), std::string::npos);

    // A runtime directory others can write is passed over for /tmp.
    auto environment = [&](std::string_view) -> std::optional<std::string> { return open_dir; };
    EXPECT_EQ(private_socket_directory(environment, error), "/tmp/kivo-" + std::to_string(::geteuid()) + "/");
    EXPECT_EQ(error, "");

    if (::geteuid() != 0) GTEST_SKIP() << "a directory of another user needs root to make";
    std::string foreign = dir.make_dir("foreign");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_NE(check_private_directory(foreign).find("another user"), std::string::npos);
    auto foreign_runtime = [&](std::string_view) -> std::optional<std::string> { return foreign; };
    EXPECT_EQ(private_socket_directory(foreign_runtime, error), "/tmp/kivo-0/");
    // Our own runtime directory whose kivo folder someone else made: refused.
    std::string runtime = dir.make_dir("runtime");
    std::string planted = dir.make_dir("runtime/kivo");
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    auto planted_runtime = [&](std::string_view) -> std::optional<std::string> { return runtime; };
    EXPECT_EQ(private_socket_directory(planted_runtime, error), "");
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST_F(RequestSocketFixture, TheClientRefusesWhatIsNotItsUsersSocket) {
    std::string error;
    EXPECT_FALSE(ask_request_socket(socket_dir + "resident-1.sock", Bytes{1}, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    std::string file = dir.write("kivo/plain", "x");
    EXPECT_FALSE(ask_request_socket(file, Bytes{1}, error));
    EXPECT_NE(error.find("not this user's socket"), std::string::npos) << error;
    ::chmod(socket_dir.c_str(), 0777);
    EXPECT_FALSE(ask_request_socket(server->path(), Bytes{1}, error));
    EXPECT_NE(error.find("written by other users"), std::string::npos) << error;
    ::chmod(socket_dir.c_str(), 0700);
    EXPECT_FALSE(ask_request_socket(server->path(), Bytes(MAX_FRAME_PAYLOAD + 1), error));
    EXPECT_EQ(handled, 0);
}

// Another user reaches the socket only when its modes are loosened by hand;
// its connection is then still closed unanswered.
TEST_F(RequestSocketFixture, AnotherUsersConnectionIsClosedUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(socket_dir.c_str(), 0711);
    ::chmod(server->path().c_str(), 0666);
    int status_pipe[2];
    ASSERT_EQ(::pipe(status_pipe), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // As nobody: connect, send a whole frame, and report what came back.
        ::close(status_pipe[0]);
        char result = 'x';
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0) {
            int fd = connect_to(server->path());
            Bytes frame = {2, 0, 1, 2};
            // The server may close the connection before the frame is sent:
            // the send then fails (without the signal that would end this
            // process before it reports), which is as closed unanswered.
            ssize_t sent = fd < 0 ? -1 : ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            if (fd < 0) {
                result = 'c';
            } else if (sent < 0) {
                result = errno == EPIPE || errno == ECONNRESET ? 'n' : 'w';
            } else {
                uint8_t answer[16];
                pollfd wait{fd, POLLIN, 0};
                // Closed unanswered: the end of input, or a reset as the frame went unread.
                result = ::poll(&wait, 1, 10000) == 1 && ::read(fd, answer, sizeof(answer)) <= 0 ? 'n' : 'a';
            }
        }
        (void)::write(status_pipe[1], &result, 1);
        ::_exit(0);
    }
    ::close(status_pipe[1]);
    char result = 0;
    auto reported = std::async(std::launch::async, [&] { return ::read(status_pipe[0], &result, 1); });
    serve_until([&] { return reported.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(reported.get(), 1);
    EXPECT_EQ(result, 'n') << "c: could not connect, a: answered, w: could not send, x: could not become nobody";
    EXPECT_EQ(handled, 0);
    ::waitpid(child, nullptr, 0);
    ::close(status_pipe[0]);
    std::string error;
    EXPECT_EQ(ask({6, 7}, error), (Bytes{7, 6}));  // still serving its own user
}

}  // namespace
}  // namespace kivo

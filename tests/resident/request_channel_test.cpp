// The request channel on the scripted host: every call through the real
// socket with its answer, requests handed to the kernel (a later one
// replacing an earlier one), and bad connections that leave it working.
#include "resident/request_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "resident/kernel.h"
#include "resident/request_message.h"
#include "services/request_socket.h"
#include "services/scripted_child_host.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Pairs a real request server on a Unix socket in a temporary directory with a channel that hands
// decoded requests to the kernel. The scripted host's watched descriptors are polled by hand.
struct ChannelFixture : ::testing::Test {
    testkit::TempDir dir;
    ScriptedChildHost host;
    // Two scan codes and a shift mask, which the installation check echoes back as {0x00FF, 59,
    // 60, 4}.
    ResidentKernel kernel{host, HotKeys{59, 60, 4}};
    std::unique_ptr<RequestServer> server;
    std::unique_ptr<RequestChannel> channel;
    std::vector<PopupRequest> served;

    void SetUp() override {
        // Records the request each served pop-up would show; no real pop-up runs.
        kernel.run_popup = [this] { served.push_back(kernel.popup_request()); };
        std::string error;
        // The resolver lambda places the private socket directory in the fixture's temporary
        // directory, whatever name it is asked about.
        std::string directory = private_socket_directory(
            [this](std::string_view) -> std::optional<std::string> { return dir.path(); }, error);
        server = RequestServer::open(directory, error);
        ASSERT_TRUE(server) << error;
        // On construction the channel registers its socket and a deadline timer in host.watched.
        channel = std::make_unique<RequestChannel>(*server, kernel, host);
    }
    // The host's loop: runs the handlers of the watched descriptors that are readable.
    void pass() {
        std::vector<pollfd> fds;
        // The descriptors are copied first because a handler may add or remove watches. The
        // contains check skips any entry an earlier handler in the same pass removed.
        for (const auto& [fd, handler] : host.watched) fds.push_back(pollfd{fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 10);
        for (const pollfd& p : fds)
            if (p.revents != 0 && host.watched.contains(p.fd)) host.watched[p.fd]();
    }
    std::optional<RegisterPack> call(const MultiplexRequest& request) {
        std::string error;
        // The client blocks on a second thread while this thread pumps pass(), because the server
        // answers only from a watched handler. Pumping gives up after 10 s.
        auto answer = std::async(std::launch::async, [&] {
            return ask_request_socket(server->path(), encode_request(request), error);
        });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) pass();
        auto payload = answer.get();
        EXPECT_TRUE(payload) << error;
        // A missing payload fails the test and yields nullopt.
        return payload ? decode_answer(*payload) : std::nullopt;
    }
    // The kernel's next tick at a safe moment.
    void tick() {
        // Moving the clock two whole ticks ahead makes sure timer_hook finds a tick due.
        host.now += 2 * TIMER_TICK_MS;
        kernel.timer_hook();
    }
};

// Each call is checked for its register answer and for whether it leaves a pending request. Call
// numbers 0x06 and 0xFF answer 1 and hold nothing, and the 0x1234 registers come back unchanged.
TEST_F(ChannelFixture, EveryCallIsAnsweredThroughTheSocket) {
    struct Case {
        MultiplexRequest request;
        RegisterPack answer;
        uint16_t code;  // the request the kernel holds afterwards, 0: none
    } cases[] = {
        {plain_request(CALL_INSTALLATION_CHECK), {0x00FF, 59, 60, 4}, 0},
        {topic_name_request("ls"), {0, 0, 0, 0}, REQUEST_TOPIC_NAME},
        {topic_number_request(7), {0, 0, 0, 7}, REQUEST_TOPIC_NUMBER},
        {block_request("Manual", std::nullopt, 3, 1), {0, 0, 0, 0}, REQUEST_BLOCK},
        {plain_request(CALL_WORD_AT_CURSOR), {0, 0, 0, 0}, REQUEST_WORD_AT_CURSOR},
        {plain_request(CALL_RESUME), {0, 0, 0, 0}, REQUEST_RESUME},
        {plain_request(0x06), {1, 0, 0, 0}, 0},
        {plain_request(0xFF), {1, 0, 0, 0}, 0},
        {MultiplexRequest{{0x1234, 5, 6, 7}, {}}, {0x1234, 5, 6, 7}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.registers.ax);
        served.clear();
        EXPECT_EQ(call(c.request), c.answer);
        // A held request must go out on the next tick, with dx as its arg and the request's data
        // unchanged.
        EXPECT_EQ(kernel.popup_pending(), c.code != 0);
        tick();
        ASSERT_EQ(served.size(), c.code != 0 ? 1u : 0u);
        if (c.code == 0) continue;
        EXPECT_EQ(served[0].code, c.code);
        EXPECT_EQ(served[0].arg, c.request.registers.dx);
        EXPECT_EQ(served[0].data, c.request.data);
    }
}

TEST_F(ChannelFixture, ALaterRequestReplacesAnEarlierOne) {
    // The second call replaces the first before any tick, so only topic number 4 is served and
    // none of the name's data is left.
    call(topic_name_request("first"));
    call(topic_number_request(4));
    tick();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].code, REQUEST_TOPIC_NUMBER);
    EXPECT_EQ(served[0].arg, 4);
    EXPECT_TRUE(served[0].data.empty());
}

TEST_F(ChannelFixture, BadConnectionsLeaveTheChannelWorking) {
    // Connects and writes without reading an answer. The descriptor is returned so the connection
    // stays open during the good call.
    auto raw = [this](const std::vector<uint8_t>& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, server->path().c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        return fd;
    };
    std::vector<int> bad = {
        raw({9, 0, 0x01, 0xEE, 0, 0, 0, 0, 0, 0, 'x'}),  // a name without its NUL: malformed
        raw({0xFF, 0xFF}),                               // over the bound
        raw({}),                                         // silent
        raw({8, 0, 0x02, 0xEE}),                         // truncated
    };
    // A good call still gets its answer while the four bad connections are open.
    EXPECT_EQ(call(topic_number_request(3)), (RegisterPack{0, 0, 0, 3}));
    for (int fd : bad) ::close(fd);
    // Every bad connection is closed (the silent one at its deadline): only the
    // socket and its timer are watched again.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.watched.size() > 2 && std::chrono::steady_clock::now() < deadline) pass();
    EXPECT_EQ(host.watched.size(), 2u);
    // The installation check holds no request, so the following tick serves the topic number 3
    // from before.
    EXPECT_EQ(call(plain_request(CALL_INSTALLATION_CHECK)), (RegisterPack{0x00FF, 59, 60, 4}));
    tick();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].arg, 3);
}

TEST_F(ChannelFixture, TheHostStopsWatchingWhenTheChannelGoes) {
    EXPECT_EQ(host.watched.size(), 2u);  // the socket and its deadline timer
    // Destroying the channel removes both of its watches from the host.
    channel.reset();
    EXPECT_TRUE(host.watched.empty());
}

}  // namespace
}  // namespace kivo

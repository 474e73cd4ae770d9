// kivoask: its command line, what reaches the resident copy for each
// command, and its messages and exit codes when there is none to ask.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

#include "client/request_client.h"
#include "resident/request_message.h"
#include "services/request_socket.h"
#include "testkit/screen_text.h"
#include "testkit/temp_dir.h"
#include "e2e/kivo_tmux.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Each test gets a real request socket in a temporary folder. The client's only environment
// variable, KIVO_RESIDENT, comes from resident, and the two texts collect what the client writes.
struct ClientFixture : ::testing::Test {
    testkit::TempDir dir;
    std::unique_ptr<RequestServer> server;
    std::optional<std::string> resident;  // KIVO_RESIDENT
    std::string out, err;
    std::vector<MultiplexRequest> received;
    // The three callbacks are the environment lookup, standard output and standard error.
    ClientIo io{[this](std::string_view name) { return name == "KIVO_RESIDENT" ? resident : std::nullopt; },
                [this](std::string_view text) { out += text; }, [this](std::string_view text) { err += text; }};

    // Answers as the resident copy does, keeping what was asked.
    RequestHandler answer = [this](std::span<const uint8_t> payload) -> std::optional<std::vector<uint8_t>> {
        // An undecodable payload gets no answer and is not recorded. A decoded one is recorded
        // first and then answered through answer_multiplex, as the resident copy would answer it.
        std::optional<MultiplexRequest> request = decode_request(payload);
        if (!request) return std::nullopt;
        received.push_back(*request);
        return encode_answer(answer_multiplex(request->registers, 35, 38, 8).registers);
    };

    void SetUp() override {
        std::string error;
        // The lookup returns the temporary folder for every name, so the socket folder lies inside
        // it. Storing the server's path in resident is how the client finds it.
        std::string socket_dir = private_socket_directory(
            [this](std::string_view) -> std::optional<std::string> { return dir.path(); }, error);
        server = RequestServer::open(socket_dir, error);
        ASSERT_TRUE(server) << error;
        resident = server->path();
    }
    // kivoask with `arguments`, against a server that answers as the resident copy does.
    int run(const std::vector<std::string>& arguments) {
        out.clear();
        err.clear();
        // The client runs on its own thread because it waits for an answer that only this thread
        // can give by serving the socket.
        auto code = std::async(std::launch::async, [&] { return run_client(arguments, io); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // poll waits at most 20 ms, so serve runs at least that often until the client ends or 10
        // s pass. Past the deadline, get still waits for the client.
        while (code.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            // After server.reset() there is nothing to serve, and the loop only waits.
            if (!server) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            std::vector<pollfd> fds;
            for (int fd : server->watched_descriptors()) fds.push_back(pollfd{fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            server->serve(answer);
        }
        return code.get();
    }
};

TEST_F(ClientFixture, EachCommandSendsItsRequest) {
    struct Case {
        std::vector<std::string> arguments;
        MultiplexRequest request;
    } cases[] = {
        {{"topic", "printf"}, topic_name_request("printf")},
        {{"number", "12"}, topic_number_request(12)},
        {{"number", "-1"}, topic_number_request(0xFFFF)},
        {{"word"}, plain_request(CALL_WORD_AT_CURSOR)},
        {{"resume"}, plain_request(CALL_RESUME)},
        {{"block", "-m", "Other Manual", "-t", "ls", "-w", "1"}, block_request("Other Manual", "ls", 0, 1)},
        {{"block", "-n", "5"}, block_request(std::nullopt, std::nullopt, 5, 0xFFFF)},
        {{"block"}, block_request(std::nullopt, std::nullopt, 0, 0xFFFF)},
    };
    for (const Case& c : cases) {
        received.clear();
        // Every command must send exactly one request whose registers and data equal the request
        // built directly, and must print nothing. Number -1 arrives as 0xFFFF, and a block without
        // -w as 0xFFFF.
        EXPECT_EQ(run(c.arguments), CLIENT_ACCEPTED) << c.arguments[0] << ": " << err;
        ASSERT_EQ(received.size(), 1u) << c.arguments[0];
        EXPECT_EQ(received[0].registers, c.request.registers) << c.arguments[0];
        EXPECT_EQ(received[0].data, c.request.data) << c.arguments[0];
        EXPECT_EQ(out + err, "") << c.arguments[0];
    }
}

TEST_F(ClientFixture, TheCheckNamesTheHotKeys) {
    for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"check"}}) {
        // An empty command line behaves as check.
        EXPECT_EQ(run(arguments), CLIENT_ACCEPTED);
        EXPECT_EQ(out, "Kivo is resident here. Use Alt-H or Alt-L to pop up.\n");
    }
}

TEST_F(ClientFixture, AWrongCommandLinePrintsTheUsage) {
    for (auto arguments : std::vector<std::vector<std::string>>{
             {"topic"}, {"topic", ""}, {"topic", "a", "b"}, {"number", "x"}, {"number", "65536"}, {"number", "-32769"},
             {"block", "-n"}, {"block", "-w", "a"}, {"block", "-t", "a", "-n", "1"}, {"block", "-x", "1"},
             {"word", "x"}, {"frobnicate"}}) {
        // Each malformed line exits with CLIENT_USAGE and the usage on standard error. The numbers
        // 65536 and -32769 lie just outside the 16-bit range on either side.
        EXPECT_EQ(run(arguments), CLIENT_USAGE) << arguments[0];
        EXPECT_NE(err.find("Usage: kivoask"), std::string::npos);
    }
    // No malformed line sent anything. --help is the one usage printed to standard output with
    // success.
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(run({"--help"}), CLIENT_ACCEPTED);
    EXPECT_NE(out.find("Usage: kivoask"), std::string::npos);
    EXPECT_EQ(testkit::lines_wider_than(out, 79), std::vector<std::string>{});  // no wrapping at 80 columns
}

TEST_F(ClientFixture, WithoutAResidentCopyItSaysSo) {
    resident.reset();
    EXPECT_EQ(run({"topic", "ls"}), CLIENT_NO_RESIDENT);
    // First case: the variable is not set at all.
    EXPECT_EQ(err, "kivoask: no resident Kivo in this session (KIVO_RESIDENT is not set)\n");
    resident = server->path();
    server.reset();  // the copy has ended: its socket is gone
    EXPECT_EQ(run({"check"}), CLIENT_NO_RESIDENT);
    // Second case: the variable names a socket that no longer exists. Only the start of the
    // message is checked, since the rest follows the system's error.
    EXPECT_EQ(err.rfind("kivoask: the resident Kivo cannot be asked: ", 0), 0u) << err;
    EXPECT_EQ(out, "");
}

// The C client that the bundled manual prints: compiled as it stands and
// answered by the resident copy's socket.
std::string manual_c_client() {
    std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/manuals/kivo.kvs");
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    // pos ends on the newline closing the topic line.
    size_t pos = text.find("\n", text.find("@topic cclient"));
    pos = text.find("\n", pos + 1);  // past the line that names the headers
    std::string code = "#include <stdint.h>\n#include <stdlib.h>\n#include <string.h>\n#include <stdio.h>\n"
                       "#include <sys/socket.h>\n#include <sys/un.h>\n#include <unistd.h>\n";
    // Each pass takes the text between two newlines. The first line that does not begin with three
    // spaces ends the code.
    for (size_t end; (end = text.find('\n', pos + 1)) != std::string::npos; pos = end) {
        std::string line = text.substr(pos + 1, end - pos - 1);
        if (line.rfind("   ", 0) != 0) break;
        // Index 3 skips the indent, and a backslash takes the next character as it stands, so the
        // two characters \{ become {.
        for (size_t i = 3; i < line.size(); ++i) code += line[i] == '\\' ? line[++i] : line[i];
        code += '\n';
    }
    // The headers are added before the code and a main after it, so the program prints what
    // kivo_topic returns for its first argument.
    return code + "int main(int argc, char **argv) { printf(\"%d\", kivo_topic(argv[1])); return 0; }\n";
}

TEST_F(ClientFixture, TheManualsCClientIsAnswered) {
    if (!e2e::have("cc")) GTEST_SKIP() << "no C compiler";
    std::string source = dir.write("client.c", manual_c_client());
    std::string program = dir.path() + "client";
    // The compiler must print nothing, warnings included, since -Werror makes them fatal.
    ASSERT_EQ(e2e::shell("cc -std=c99 -D_DEFAULT_SOURCE -Wall -Werror -o " + program + " " + source), "");
    std::string printed;
    auto ran = std::async(std::launch::async, [&] {
        printed = e2e::shell("KIVO_RESIDENT=" + e2e::shell_word(*resident) + " " + program + " printf");
    });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Serves every 10 ms while the shell command runs on its own thread, until it ends or 10 s
    // pass.
    while (ran.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        server->serve(answer);
    ran.get();
    // The answer printed by the C client is 0, and the request it sent matches the client's own
    // topic request byte for byte.
    EXPECT_EQ(printed, "0");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].registers, topic_name_request("printf").registers);
    EXPECT_EQ(received[0].data, topic_name_request("printf").data);
}

}  // namespace
}  // namespace kivo

// Pass-through of a resident copy's child: megabytes of mixed terminal
// output through `kivo /X=cat` arrive byte for byte, also with pop-ups
// opened and closed while the output flows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "kivo_tmux.h"
#include "testkit/fixture_manual.h"
#include "testkit/manual_session.h"
#include "testkit/mixed_output.h"

namespace kivo::e2e {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t USUAL_OUTPUT_MB = 2;
#else
constexpr size_t USUAL_OUTPUT_MB = 16;
#endif

// How much output goes through: KIVO_PASSTHROUGH_MB asks for a longer run
// (say 100) than the suite makes.
size_t output_bytes() {
    const char* asked = std::getenv("KIVO_PASSTHROUGH_MB");
    size_t mb = asked ? std::strtoul(asked, nullptr, 10) : 0;
    return (mb > 0 ? mb : USUAL_OUTPUT_MB) << 20;
}

// What the host writes first when a pop-up starts and again when it ends.
const std::string USUAL_MODES =
    "\033[0m\033[r\033[?6l\033[?7h\033[4l\033[?1l\033>\033[?9l\033[?1000l\033[?1002l\033[?1003l"
    "\033[?1005l\033[?1006l\033[?1015l\033[?2004l\033[?1004l\033(B\033)B\017\033[?25h";

// What the host asks the terminal before the child starts: where its cursor is.
const std::string ASK_POSITION = "\033[6n";

// The child's output as its pty's line discipline passes it on (LF as CR LF),
// after the host's question.
std::string as_terminal_gets_it(const std::string& bytes) {
    std::string out = ASK_POSITION;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The output with every pop-up taken out: from the host's first usual-modes
// block to the cursor placed after the second one (modes, cursor visibility,
// pen, position), and when the cursor was left with a wrap pending, the glyph
// written again there: a pen, then at most a few bytes before the child's
// output (`expected`) goes on.
std::string without_popups(const std::string& out, const std::string& expected, int& popups) {
    std::string kept;
    size_t at = 0;
    popups = 0;
    for (;;) {
        size_t begin = out.find(USUAL_MODES, at);
        if (begin == std::string::npos) break;
        size_t again = out.find(USUAL_MODES, begin + USUAL_MODES.size());
        size_t visibility = again == std::string::npos ? again : out.find("\033[?25", again + USUAL_MODES.size());
        size_t pen = visibility == std::string::npos ? visibility : out.find('m', visibility + 6);
        size_t end = pen == std::string::npos ? pen : out.find('H', pen);
        if (end == std::string::npos) break;
        kept.append(out, at, begin - at);
        at = end + 1;
        auto goes_on = [&](size_t from) { return out.compare(from, 256, expected, kept.size(), 256) == 0; };
        if (!goes_on(at) && out.compare(at, 3, "\033[0") == 0) {
            for (size_t skip = 1; skip <= 64 && at + skip <= out.size(); ++skip) {
                if (goes_on(at + skip)) {
                    at += skip;
                    break;
                }
            }
        }
        ++popups;
    }
    kept.append(out, at, std::string::npos);
    return kept;
}

// Runs `command` (through sh) on a new 80 x 25 pseudo-terminal, which answers
// the question for its cursor position as a terminal does; `step` sees the
// output so far after every read and may type into the terminal.
std::string run_on_pty(const std::string& command, const std::function<void(const std::string&, int)>& step) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    std::string slave_name = ptsname(master);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &ws);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    bool answered = false;
    char buffer[65536];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;  // stuck: the comparison will show it
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (!answered && out.find(ASK_POSITION) != std::string::npos) {
            (void)!write(master, "\033[1;1R", 6);
            answered = true;
        }
        step(out, master);
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

class Passthrough : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::fixture_manual(dir, testkit::small_manual("Pass Manual"), "KIVO.KV");
        data = testkit::mixed_output(output_bytes());
        file = dir.write("output.bin", data);
    }
    std::string command() const {
        return "env TERM=xterm-256color LC_ALL=C.UTF-8 KIVOPATH=" + shell_word(dir.path()) + " HOME=" +
               shell_word(dir.path()) + " " + shell_word(kivo_program()) + " /Q /X=cat " + shell_word(file);
    }
    testkit::TempDir dir;
    std::string data;
    std::string file;
};

}  // namespace

TEST_F(Passthrough, EveryByteArrivesInOrder) {
    std::string out = run_on_pty(command(), [](const std::string&, int) {});
    EXPECT_TRUE(out == as_terminal_gets_it(data)) << out.size() << " bytes against " << data.size();
}

TEST_F(Passthrough, PopupsDuringTheOutputTakeNothingAwayAndAddNothing) {
    int asked = 0;
    size_t seen = 0;
    bool viewer_up = false;
    std::string out = run_on_pty(command(), [&](const std::string& so_far, int master) {
        size_t third = data.size() / 3;
        if (!viewer_up && asked < 2 && so_far.size() > third * static_cast<size_t>(asked + 1) / 2) {
            (void)!write(master, "\033h", 2);  // Alt-H
            viewer_up = true;
            seen = so_far.size();
            ++asked;
        } else if (viewer_up && so_far.find("Main Menu", seen > 200 ? seen - 200 : 0) != std::string::npos) {
            (void)!write(master, "\033[20~", 5);  // F9
            viewer_up = false;
        }
    });
    int popups = 0;
    std::string expected = as_terminal_gets_it(data);
    std::string child_bytes = without_popups(out, expected, popups);
    EXPECT_EQ(popups, 2);
    EXPECT_TRUE(child_bytes == expected) << child_bytes.size() << " bytes against " << data.size();
}

}  // namespace kivo::e2e

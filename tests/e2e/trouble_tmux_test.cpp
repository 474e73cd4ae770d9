// The viewer in a real terminal when things go wrong around it: a terminal
// it cannot draw on, a manual damaged while it is shown, and print commands
// that never finish or hand the job to a child.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "kivo_tmux.h"
#include "testkit/manual_session.h"
#include "testkit/temp_dir.h"

namespace kivo::e2e {
namespace {

constexpr const char* FILE_ERROR = "Kivo Engine: Data file format or other file error.";

// A process that is gone or has ended and waits only to be reaped.
bool ended(const std::string& pid) {
    auto stat = testkit::read_file_bytes("/proc/" + pid + "/stat");
    std::string text(stat.begin(), stat.end());
    size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

bool all_ended(const std::vector<std::string>& pids) {
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (const std::string& pid : pids) all = all && ended(pid);
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TroubleInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("tmux") || ::access(kivo_program().c_str(), X_OK) != 0) GTEST_SKIP() << "tmux or kivo missing";
        manual = dir.path() + "KIVO.KV";
        std::filesystem::copy_file(std::string(KIVO_BINARY_DIR) + "/src/KIVO.KV", manual);
    }
    // Starts kivo with `environment` and goes past its logo to the main menu.
    std::unique_ptr<KivoTmux> start(const std::string& environment = "") {
        auto tmux = std::make_unique<KivoTmux>(dir, environment);
        EXPECT_TRUE(tmux->wait_for("Press any key")) << tmux->screen();
        tmux->keys("Enter");
        EXPECT_TRUE(tmux->wait_for("Welcome to Kivo")) << tmux->screen();
        return tmux;
    }
    // A print command: a script that records its process ids in `pids`.
    std::string print_command(const std::string& body) {
        std::string script = dir.write("print-command", "#!/bin/sh\necho $$ >> " + pids + "\n" + body);
        ::chmod(script.c_str(), 0755);
        return "KIVOPRINTER=" + shell_word(script);
    }
    std::vector<std::string> recorded_pids() const {
        auto bytes = testkit::read_file_bytes(pids);
        std::vector<std::string> out;
        for (const std::string& line : lines_of(std::string(bytes.begin(), bytes.end())))
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // Polls the bottom frame row until the " Printing " banner is shown
    // there (or gone, for `shown` false), for at most `seconds`.
    static bool wait_for_banner(const KivoTmux& tmux, bool shown, int seconds) {
        for (int i = 0; i < seconds * 50; ++i) {
            std::vector<std::string> rows = lines_of(tmux.screen());
            bool there = rows.size() > 24 && rows[24].find(" Printing ") != std::string::npos;
            if (there == shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool wait_for_pids(size_t count) const {
        for (int i = 0; i < 250 && recorded_pids().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return recorded_pids().size() >= count;
    }

    testkit::TempDir dir;
    std::string manual;
    std::string pids = dir.path() + "pids";
};

TEST_F(TroubleInTmux, ATerminalWithoutCursorAddressingIsRefusedLikeAnUnknownOne) {
    for (const char* term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        KivoTmux tmux(dir, std::string("TERM=") + term);
        ASSERT_TRUE(tmux.wait_for("KIVO-ENDED")) << tmux.screen();
        std::string shown = tmux.screen();
        std::string joined = shown;  // the message wraps at the screen's edge
        std::erase(joined, '\n');
        EXPECT_NE(joined.find(std::string("does not know this terminal type (TERM=") + term + ")."), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("Press any key"), std::string::npos) << shown;
    }
}

TEST_F(TroubleInTmux, AManualDamagedWhileShownGetsItsMessageOverThePage) {
    auto tmux = start();
    std::vector<std::string> page = lines_of(tmux->screen());
    ASSERT_GE(page.size(), 25u);
    {
        // Every topic record but the main menu's loses its kind byte, in place.
        testkit::ManualSession probe;
        probe.add_manual(testkit::read_file_bytes(manual), "PROBE.KV");
        ASSERT_TRUE(probe.open(0));
        std::vector<uint8_t> bytes = testkit::read_file_bytes(manual);
        for (int t = 0; t < probe.database.header.topic_count; ++t)
            if (t != 2) bytes[probe.database.header.topic_offset(t)] = 0x42;
        FILE* f = std::fopen(manual.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    tmux->keys("Enter");  // follows the first link
    ASSERT_TRUE(tmux->wait_for(FILE_ERROR)) << tmux->screen();
    // The message is written where the console stands, over the title row;
    // everything else is the page as it was.
    std::vector<std::string> shown = lines_of(tmux->screen());
    ASSERT_GE(shown.size(), 25u);
    EXPECT_EQ(shown[1].substr(0, std::string(FILE_ERROR).size()), FILE_ERROR);
    for (size_t r : {0, 2, 3, 10, 23, 24}) EXPECT_EQ(shown[r], page[r]) << "row " << r;
    // The key it waits for ends the run; the message is left on the user's screen.
    tmux->keys("x");
    ASSERT_TRUE(tmux->wait_for("KIVO-ENDED")) << tmux->screen();
    EXPECT_NE(tmux->screen().find(FILE_ERROR), std::string::npos);
}

TEST_F(TroubleInTmux, ATerminationRequestEndsAHungPrintAtOnceLeavingNoProcessBehind) {
    // Reads the job, then never ends: a child of its own keeps it waiting.
    std::string printer = print_command("sh -c 'echo $$ >> " + pids + "; exec sleep 600' &\ncat > /dev/null\nwait\n");
    auto tmux = start(printer);
    tmux->keys("F4");
    ASSERT_TRUE(wait_for_banner(*tmux, true, 5)) << tmux->screen();
    ASSERT_TRUE(wait_for_pids(2));
    std::string shell_pid = tmux->run("display -p -t k '#{pane_pid}'");
    std::string kivo_pid = shell("ps -o pid= --ppid " + shell_pid.substr(0, shell_pid.find('\n')));
    kivo_pid = kivo_pid.substr(kivo_pid.find_first_not_of(' '));
    kivo_pid = kivo_pid.substr(0, kivo_pid.find_first_of(" \n"));
    ASSERT_FALSE(kivo_pid.empty());
    auto start_time = std::chrono::steady_clock::now();
    shell("kill -TERM " + kivo_pid);
    ASSERT_TRUE(tmux->wait_for("KIVO-ENDED", 10)) << tmux->screen();
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(10));
    EXPECT_TRUE(all_ended(recorded_pids()));
    EXPECT_EQ(tmux->run("display -p -t k '#{alternate_on}'"), "0\n");
}

TEST_F(TroubleInTmux, EscGivesUpAPrintAndAJobHandedToAChildIsNeverPrinted) {
    std::string out = dir.path() + "printed";
    std::string printer = print_command("(sleep 2; cat > " + out + ")\ntrue\n");
    auto tmux = start(printer);
    tmux->keys("F4");
    ASSERT_TRUE(wait_for_banner(*tmux, true, 5)) << tmux->screen();
    ASSERT_TRUE(wait_for_pids(1));
    tmux->keys("Escape");
    ASSERT_TRUE(wait_for_banner(*tmux, false, 1)) << tmux->screen();
    EXPECT_TRUE(all_ended(recorded_pids()));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // past the child's pause
    EXPECT_EQ(::access(out.c_str(), F_OK), -1);
    // The viewer goes on: the page is there and takes keys.
    EXPECT_NE(tmux->screen().find("Welcome to Kivo"), std::string::npos);
    tmux->keys("F9");
    EXPECT_TRUE(tmux->wait_for("KIVO-ENDED"));
}

}  // namespace
}  // namespace kivo::e2e

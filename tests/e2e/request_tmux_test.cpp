// The request interface end to end: kivo /X hosting bash or vim in tmux,
// the look-up hot key on the shell's line, vim's K through kivoask, the
// client's topic, number and block requests, and the client where no
// resident copy runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "database/writer.h"
#include "e2e/kivo_tmux.h"
#include "testkit/fixture_manual.h"
#include "testkit/temp_dir.h"

namespace kivo::e2e {
namespace {

// A manual whose index names LS (topic 3) and PRINTF (topic 4); topic
// titles are single words so that they show whole on the screen.
ManualSpec request_manual(const std::string& title, const std::string& prefix) {
    ManualSpec spec;
    spec.title = title;
    spec.setup.option_flags = 4;  // no zoom
    spec.topics = {testkit::text_topic("Logo", {"Logo"}), testkit::text_topic("Index", {"LS", "PRINTF"}),
                   testkit::text_topic("Main Menu", {"Menu of " + title}),
                   testkit::text_topic(prefix + "LSTOPIC", {"About ls."}),
                   testkit::text_topic(prefix + "PRINTFTOPIC", {"About printf."})};
    spec.topics[1].links = {{0, 0, 2, 3}, {1, 0, 6, 4}};
    return spec;
}

std::string kivoask_program() { return std::string(KIVO_BINARY_DIR) + "/src/kivoask"; }

struct RequestJourney : ::testing::Test {
    testkit::TempDir dir;
    void SetUp() override {
        if (!have("tmux") || !have("bash")) GTEST_SKIP() << "tmux and bash are needed";
        // Found in name order: the first is the current manual.
        testkit::fixture_manual(dir, request_manual("Request Manual", ""), "A-REQUEST.KV");
        testkit::fixture_manual(dir, request_manual("Other Manual", "OTHER"), "B-OTHER.KV");
    }
    // kivo /X running bash, or `program` with its arguments, with kivoask on the PATH.
    std::unique_ptr<KivoTmux> start(const std::string& program = "") {
        dir.write(".bashrc", "PS1='$ '\n");  // HOME is the test's folder
        std::string runtime = dir.make_dir("run");
        ::chmod(runtime.c_str(), 0700);
        std::string environment = "HOME=" + shell_word(dir.path()) + " SHELL=/bin/bash HISTFILE=/dev/null PATH=" +
                                  shell_word(std::string(KIVO_BINARY_DIR) + "/src:/usr/bin:/bin") +
                                  " XDG_RUNTIME_DIR=" + shell_word(runtime);
        return std::make_unique<KivoTmux>(dir, environment, program.empty() ? "/Q /X" : "/Q /X=" + program);
    }
    // Esc until the pop-up has gone (at most four pages deep).
    static void leave_popup(const KivoTmux& k) {
        for (int i = 0; i < 4 && k.screen().find("Request Manual") != std::string::npos; ++i) {
            k.keys("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    // The screen with its colours (trailing blanks left out) and the cursor.
    static std::string snapshot(const KivoTmux& k) {
        return k.run("capture-pane -p -e -t k") + k.run("display -p -t k '#{cursor_x},#{cursor_y}'");
    }
};

TEST_F(RequestJourney, AltLAfterLsShowsItsTopicAndEscGivesTheShellBack) {
    auto k = start();
    ASSERT_TRUE(k->wait_for("$ "));
    k->keys("'echo ls'");
    ASSERT_TRUE(k->wait_for("$ echo ls"));
    std::string before = snapshot(*k);
    k->keys("M-l");
    ASSERT_TRUE(k->wait_for("LSTOPIC")) << k->screen();
    EXPECT_NE(k->screen().find("About ls."), std::string::npos);
    leave_popup(*k);
    ASSERT_TRUE(k->wait_gone("Request Manual"));
    EXPECT_EQ(snapshot(*k), before);
    k->keys("Enter");
    EXPECT_TRUE(k->wait_for("\nls\n"));  // the shell still has its line
}

TEST_F(RequestJourney, VimKAsksKivoThroughKeywordprg) {
    if (!have("vim")) GTEST_SKIP() << "vim is needed";
    dir.write("t.c", "int main(void) {\n    printf(\"x\");\n}\n");
    dir.write("vimrc",
              "command! -nargs=1 KivoTopic\n"
              "  \\ silent call system('kivoask topic ' . shellescape(<q-args>))\n"
              "set keywordprg=:KivoTopic\n");
    auto k = start("vim -u vimrc -N t.c");
    ASSERT_TRUE(k->wait_for("printf"));
    k->keys("j w");
    // The cursor on printf (column 4 of row 1) before the screen is taken.
    for (int i = 0; i < 250 && k->run("display -p -t k '#{cursor_x},#{cursor_y}'") != "4,1\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string before = snapshot(*k);
    k->keys("K");
    ASSERT_TRUE(k->wait_for("PRINTFTOPIC")) << k->screen();
    leave_popup(*k);
    ASSERT_TRUE(k->wait_gone("Request Manual"));
    EXPECT_EQ(snapshot(*k), before);
    k->keys("x");  // vim still answers: the p of printf goes
    EXPECT_TRUE(k->wait_for("    rintf"));
}

TEST_F(RequestJourney, ClientTopicNumberAndBlockShowTheirPages) {
    auto k = start();
    ASSERT_TRUE(k->wait_for("$ "));
    k->keys("'kivoask topic ls' Enter");
    ASSERT_TRUE(k->wait_for("LSTOPIC")) << k->screen();
    k->keys("F9");
    ASSERT_TRUE(k->wait_gone("LSTOPIC"));
    k->keys("'kivoask number 4' Enter");
    ASSERT_TRUE(k->wait_for("PRINTFTOPIC")) << k->screen();
    k->keys("F9");
    ASSERT_TRUE(k->wait_gone("PRINTFTOPIC"));
    k->keys("clear Enter 'kivoask block -m \"oTHER mANUAL\" -n 3 -w 1' Enter");
    ASSERT_TRUE(k->wait_for("OTHERLSTOPIC")) << k->screen();
    std::string screen = k->screen();
    EXPECT_NE(screen.find("Other Manual"), std::string::npos);
    // The upper half: the page in rows 0-11, the shell's screen below it.
    size_t title_row = std::count(screen.begin(), screen.begin() + screen.find("OTHERLSTOPIC"), '\n');
    EXPECT_LT(title_row, 12u);
    EXPECT_EQ(screen.find("kivoask block"), std::string::npos) << "the shell's line is under the window";
    k->keys("F9");
    ASSERT_TRUE(k->wait_gone("OTHERLSTOPIC"));
    k->keys("'echo rc=$?' Enter");
    EXPECT_TRUE(k->wait_for("rc=0"));
}

TEST_F(RequestJourney, AnotherUserIsRefusedAndTheCopyKeepsWorking) {
    if (::geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "running kivoask as nobody needs root and setpriv";
    auto k = start();
    ASSERT_TRUE(k->wait_for("$ "));
    k->keys("'setpriv --reuid=nobody --regid=nogroup --clear-groups kivoask check; echo rc=$?' Enter");
    ASSERT_TRUE(k->wait_for("rc=1")) << k->screen();
    EXPECT_NE(k->screen().find("kivoask: the resident Kivo cannot be asked"), std::string::npos) << k->screen();
    k->keys("'kivoask check; echo rc=$?' Enter");
    EXPECT_TRUE(k->wait_for("rc=0")) << k->screen();
    EXPECT_NE(k->screen().find("Kivo is resident here. Use Alt-H or Alt-L to pop up."), std::string::npos);
}

TEST(RequestClient, OutsideAResidentSessionItExitsWithItsMessage) {
    std::string out = shell("env -u KIVO_RESIDENT " + shell_word(kivoask_program()) + " topic ls 2>&1; echo rc=$?");
    EXPECT_EQ(out, "kivoask: no resident Kivo in this session (KIVO_RESIDENT is not set)\nrc=1\n");
    out = shell("KIVO_RESIDENT=/tmp/kivo-none/resident-1.sock " + shell_word(kivoask_program()) + " word 2>&1; echo rc=$?");
    EXPECT_NE(out.find("kivoask: the resident Kivo cannot be asked: "), std::string::npos) << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivo::e2e

// The resident mode end to end in tmux, with a real bash and a real vim: the
// pop-up over them, their screens, cursors and modes given back exactly, the
// second copy refused, and the ends (exit, termination).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kivo_tmux.h"
#include "testkit/fixture_manual.h"
#include "testkit/manual_session.h"

namespace kivo::e2e {

namespace {

// The pane's cursor and the modes a program can set, as tmux holds them.
std::string pane_state(const KivoTmux& t) {
    return t.run(
        "display -p -t k '#{cursor_x},#{cursor_y} alt=#{alternate_on} cursor=#{cursor_flag} "
        "mouse=#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag} "
        "keys=#{keypad_cursor_flag}#{keypad_flag} wrap=#{wrap_flag} insert=#{insert_flag} "
        "region=#{scroll_region_upper},#{scroll_region_lower}'");
}

struct Pane {
    std::string screen;
    std::string state;
};

// The screen with its colours (trailing blanks left out) and the pane's state.
Pane snapshot(const KivoTmux& t) { return Pane{t.run("capture-pane -p -e -t k"), pane_state(t)}; }

class ResidentTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("tmux") || !have("bash")) GTEST_SKIP() << "tmux and bash are needed";
        ManualSpec spec = testkit::small_manual("Resident Manual", {"  Second page"});
        testkit::fixture_manual(dir, spec, "KIVO.KV");
        dir.write(".bashrc", "PS1='$ '\n");  // HOME is the test's folder
    }
    // kivo with `arguments`, bash as its shell, in an 80 x 25 pane.
    std::string environment() const {
        return "HOME=" + shell_word(dir.path()) + " SHELL=/bin/bash HISTFILE=/dev/null";
    }
    testkit::TempDir dir;
};

}  // namespace

TEST_F(ResidentTmux, PopupOverBashAndVimGivesBackTheirScreensExactlyThenExitEndsIt) {
    KivoTmux t(dir, environment(), "/X", "echo KIVO-ENDED $?; sleep 60");
    ASSERT_TRUE(t.wait_for("Type exit to remove it.", 10)) << t.screen();
    ASSERT_TRUE(t.wait_for("$ ")) << t.screen();
    t.keys("'seq 1 30; ls' Enter");
    ASSERT_TRUE(t.wait_for("tmux.conf")) << t.screen();
    ASSERT_TRUE(t.wait_for("tmux.conf\n$ ")) << t.screen();

    Pane before = snapshot(t);
    t.keys("M-h");
    ASSERT_TRUE(t.wait_for("Main Menu")) << t.screen();
    t.keys("F5");  // the upper half: bash's last lines stay visible below the window
    ASSERT_TRUE(t.wait_for("tmux.conf")) << t.screen();
    EXPECT_NE(t.screen().find("Resident Manual"), std::string::npos);
    t.keys("F9");
    ASSERT_TRUE(t.wait_gone("Main Menu")) << t.screen();
    Pane after = snapshot(t);
    EXPECT_EQ(after.screen, before.screen);
    EXPECT_EQ(after.state, before.state);

    // bash still answers.
    t.keys("'echo still-here' Enter");
    ASSERT_TRUE(t.wait_for("\nstill-here\n")) << t.screen();

    if (have("vim")) {
        t.keys("'vim -u NONE -N -c \"set mouse=a\" note.txt' Enter");
        ASSERT_TRUE(t.wait_for("note.txt")) << t.screen();
        t.keys("i 'first line' Enter 'second' Escape");
        ASSERT_TRUE(t.wait_for("second")) << t.screen();
        ASSERT_TRUE(t.wait_gone("-- INSERT --")) << t.screen();
        Pane in_vim = snapshot(t);
        EXPECT_NE(in_vim.state.find("alt=1"), std::string::npos) << in_vim.state;
        t.keys("M-h");
        ASSERT_TRUE(t.wait_for("Main Menu")) << t.screen();
        t.keys("Escape");
        ASSERT_TRUE(t.wait_gone("Main Menu")) << t.screen();
        Pane back = snapshot(t);
        EXPECT_EQ(back.screen, in_vim.screen);
        EXPECT_EQ(back.state, in_vim.state);
        t.keys("o 'third' Escape");  // vim still answers keys
        ASSERT_TRUE(t.wait_for("third")) << t.screen();
        t.keys("':q!' Enter");
        ASSERT_TRUE(t.wait_gone("third")) << t.screen();
    }

    // A second resident copy inside this one is refused.
    t.keys(shell_word(kivo_program() + " /P") + " Enter");
    ASSERT_TRUE(t.wait_for("Kivo Engine is already installed.")) << t.screen();
    EXPECT_TRUE(t.wait_for("Use Alt-H or Alt-L to pop up.")) << t.screen();

    t.keys("exit Enter");
    ASSERT_TRUE(t.wait_for("KIVO-ENDED 1", 10)) << t.screen();
    EXPECT_NE(t.screen().find("The Kivo Viewer is removed from RAM."), std::string::npos) << t.screen();
}

// Waits until the screen's last line with text is the shell's prompt and the
// screen has not changed for a while; false when that does not come.
bool settled_at_prompt(const KivoTmux& t) {
    std::string last;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::string now = t.screen();
        std::string text = now.substr(0, now.find_last_not_of(" \n") + 1);
        bool at_prompt = text.ends_with("\n$");
        if (now == last && at_prompt) return true;
        last = now;
    }
    return false;
}

// kivo started on a cleared screen prints its notice at the top, and the
// shell starts below it: the model of the shell's screen must know where, or
// a pop-up gives the cursor back at the model's idea of it and the shell goes
// on drawing over the notice. Keys typed while the shell is still starting,
// and output still arriving as the pop-up opens, change nothing of that.
TEST_F(ResidentTmux, APopupRightAfterTheStartGivesTheScreenBackAsItWas) {
    struct Case {
        const char* name;
        const char* typed_early;  // send-keys words, typed as the shell starts
        const char* ready;        // shown once the typed command has run
        bool quiet;
    };
    const Case cases[] = {
        {"notice, nothing typed", "", "$ ", false},
        {"notice, a command typed early", "'ls /; echo listed' Enter", "\nlisted\n$ ", false},
        {"quiet, output still arriving", "'for i in 1 2 3 4 5 6; do echo out-$i; sleep 0.2; done' Enter",
         "out-6\n$ ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pane = KivoTmux::with_shell(dir);
        ASSERT_TRUE(pane->wait_for("$ ")) << pane->screen();
        pane->keys(shell_word("clear; echo above; " + kivo_command(dir, environment(), c.quiet ? "/X /Q" : "/X")) +
                   " Enter");
        // Typed as soon as the notice shows (with /Q: the cleared screen),
        // while the shell starts.
        ASSERT_TRUE(pane->wait_for(c.quiet ? "above" : "Type exit to remove it.", 10)) << pane->screen();
        if (*c.typed_early) pane->keys(c.typed_early);
        if (c.quiet) {
            // The pop-up opens while the loop still prints, and it goes on after.
            ASSERT_TRUE(pane->wait_for("out-2", 10)) << pane->screen();
            pane->keys("M-h");
            ASSERT_TRUE(pane->wait_for("Main Menu")) << pane->screen();
            pane->keys("Escape");
            ASSERT_TRUE(pane->wait_gone("Main Menu")) << pane->screen();
        }
        ASSERT_TRUE(pane->wait_for(c.ready, 10)) << pane->screen();
        ASSERT_TRUE(settled_at_prompt(*pane)) << pane->screen();
        Pane before = snapshot(*pane);
        pane->keys("M-h");
        ASSERT_TRUE(pane->wait_for("Main Menu")) << pane->screen();
        pane->keys("Escape");
        ASSERT_TRUE(pane->wait_gone("Main Menu")) << pane->screen();
        Pane after = snapshot(*pane);
        EXPECT_EQ(after.screen, before.screen);
        EXPECT_EQ(after.state, before.state);
        pane->keys("'echo next' Enter");
        ASSERT_TRUE(pane->wait_for("\nnext\n$ ")) << pane->screen();
        // Nothing was drawn over: "above" still first, the notice whole, and
        // every line the shell wrote below the one before.
        std::string screen = pane->screen();
        EXPECT_EQ(screen.rfind("above\n", 0), 0u) << screen;
        std::string expected = c.quiet ? "\nout-1\nout-2\nout-3\nout-4\nout-5\nout-6\n$ echo next\nnext\n$ "
                                       : "The RAM-resident Kivo Viewer is now active.";
        EXPECT_NE(screen.find(expected), std::string::npos) << screen;
        pane->keys("exit Enter");
        if (!c.quiet) {
            EXPECT_TRUE(pane->wait_for("The Kivo Viewer is removed from RAM.", 10)) << pane->screen();
        }
    }
}

// A line written up to the last column leaves the cursor there with the
// wrap pending: what the child writes after a pop-up starts the next line,
// as it would have without the pop-up, for a narrow and a wide last glyph.
TEST_F(ResidentTmux, APendingWrapAtTheLastColumnSurvivesAPopup) {
    struct Case {
        const char* format;  // printf's, with 0 for the digits
        std::string line;
    };
    const Case cases[] = {
        {"%080d", std::string(80, '0')},
        {"%078d\344\270\255", std::string(78, '0') + "\xe4\xb8\xad"},
    };
    KivoTmux t(dir, environment(), "/X /Q", "echo KIVO-ENDED $?; sleep 60");
    ASSERT_TRUE(t.wait_for("$ ", 10)) << t.screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        t.keys(shell_word("clear; printf '" + std::string(c.format) + "' 0; sleep 3; echo after") + " Enter");
        ASSERT_TRUE(t.wait_for(c.line)) << t.screen();
        t.keys("M-h");
        ASSERT_TRUE(t.wait_for("Main Menu")) << t.screen();
        t.keys("Escape");
        ASSERT_TRUE(t.wait_gone("Main Menu")) << t.screen();
        ASSERT_TRUE(t.wait_for("\nafter\n$ ")) << t.screen();
        EXPECT_NE(t.screen().find(c.line + "\nafter\n$ "), std::string::npos) << t.screen();
    }
}

// A cursor the child saved (DECSC, or by switching to the alternate screen)
// is where the child finds it again after a pop-up.
TEST_F(ResidentTmux, TheCursorTheChildSavedSurvivesAPopup) {
    struct Case {
        const char* name;
        const char* before;  // printf's format before the pop-up, then after it
        const char* after;
    };
    const Case cases[] = {
        {"DECSC", "top\\0337\\n", "\\0338X\\n\\n"},
        {"alternate screen", "\\033[3;6H\\033[?1049hon the other screen", "\\033[?1049lX\\n\\n"},
    };
    KivoTmux t(dir, environment(), "/X /Q", "echo KIVO-ENDED $?; sleep 60");
    ASSERT_TRUE(t.wait_for("$ ", 10)) << t.screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.keys(shell_word("clear; printf '" + std::string(c.before) + "'; sleep 3; printf '" + c.after + "'") +
               " Enter");
        ASSERT_TRUE(t.wait_for(c.name[0] == 'D' ? "top" : "on the other screen")) << t.screen();
        t.keys("M-h");
        ASSERT_TRUE(t.wait_for("Main Menu")) << t.screen();
        t.keys("Escape");
        ASSERT_TRUE(t.wait_gone("Main Menu")) << t.screen();
        ASSERT_TRUE(t.wait_for("X")) << t.screen();
        std::vector<std::string> rows = lines_of(t.screen());
        if (c.name[0] == 'D') {
            EXPECT_EQ(rows[0], "topX") << t.screen();
        } else {
            ASSERT_GT(rows.size(), 2u);
            EXPECT_EQ(rows[2], "     X") << t.screen();
        }
    }
}

// On a terminal wider than the viewer's screen, what lies right of its 80
// columns keeps showing the shell's screen.
TEST_F(ResidentTmux, OnALargerTerminalTheShellStaysVisibleAroundThePopup) {
    KivoTmux t(dir, environment(), "/X /Q", "echo KIVO-ENDED $?; sleep 60", PaneSize{110, 30});
    ASSERT_TRUE(t.wait_for("$ ", 10)) << t.screen();
    t.keys("'clear; printf \"\\033[3;91Hright-side\\033[28;1Hend\\n\"' Enter");
    ASSERT_TRUE(t.wait_for("\nend\n")) << t.screen();
    t.keys("M-h");
    ASSERT_TRUE(t.wait_for("Main Menu")) << t.screen();
    // Row 2: the frame's right corner at column 79, the shell's text from column 90.
    std::string screen = t.screen();
    EXPECT_NE(screen.find("\xe2\x95\xa1          right-side\n"), std::string::npos) << screen;
    t.keys("F9");
    ASSERT_TRUE(t.wait_gone("Main Menu")) << t.screen();
}

TEST_F(ResidentTmux, ResizeReachesTheShellAndTerminationHangsItUpLeavingTheTerminalUsable) {
    KivoTmux t(dir, environment(), "/X /Q", "echo KIVO-ENDED $?; exec sh");
    ASSERT_TRUE(t.wait_for("$ ", 10)) << t.screen();
    t.run("resize-window -t k -x 100 -y 30");
    t.keys("'stty size' Enter");
    ASSERT_TRUE(t.wait_for("\n30 100\n")) << t.screen();
    t.keys("'printf \"\\033[?1000h\\033[?2004h\"; echo ready' Enter");
    ASSERT_TRUE(t.wait_for("\nready")) << t.screen();
    std::string pane = t.run("display -p -t k '#{pane_pid}'");
    std::string kivo = shell("pgrep -P " + pane.substr(0, pane.find('\n')));
    ASSERT_FALSE(kivo.empty());
    shell("kill -TERM " + kivo);
    ASSERT_TRUE(t.wait_for("KIVO-ENDED 1", 10)) << t.screen();
    std::string state = pane_state(t);
    EXPECT_NE(state.find("mouse=0000"), std::string::npos) << state;
    EXPECT_NE(state.find("alt=0"), std::string::npos) << state;
    // The shell after kivo reads a line with echo, as usual.
    t.keys("'echo typed-back' Enter");
    EXPECT_TRUE(t.wait_for("\ntyped-back")) << t.screen();
}

}  // namespace kivo::e2e

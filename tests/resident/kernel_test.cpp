// The resident kernel on the scripted host: which keys are hot keys, when a
// pop-up starts, and what happens to requests that come while one cannot.
#include "resident/kernel.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/keyboard.h"
#include "services/scripted_child_host.h"

namespace kivo::test {

namespace {

// Hot-key events carry the scan code negated in key: scan_code_of turns -0x23 back into 0x23, and
// that is DEFAULT_POPUP_SCAN here, while Alt-L's code is DEFAULT_LOOKUP_SCAN.
constexpr int16_t ALT_H = -0x23;
constexpr int16_t ALT_L = -0x26;

// Wires a kernel to a scripted host and records every pop-up the kernel starts: the request it
// serves and the host clock at that moment. An optional hook runs from inside the pop-up.
struct KernelRun {
    // host is declared before kernel, so it is built first and the kernel's reference to it is
    // valid during construction.
    explicit KernelRun(HotKeys keys = HotKeys{}) : kernel(host, keys) {
        // The kernel calls run_popup to serve a request. begin_popup is counted by the host so
        // tests can compare popups_begun with popups_ended after the run.
        kernel.run_popup = [this] {
            host.begin_popup();
            // The request is read while the pop-up is active; once the pop-up ends it reads
            // REQUEST_NONE again.
            served.push_back(kernel.popup_request());
            times.push_back(host.now);
            if (during_popup) during_popup();
        };
    }
    int run() { return host.run(kernel); }

    ScriptedChildHost host;
    ResidentKernel kernel;
    std::vector<PopupRequest> served;
    std::vector<uint64_t> times;
    std::function<void()> during_popup;
};

}  // namespace

// Each case uses a fresh run. The trailing 'x' always reaches the child, so a hot key leaves one
// key for the child and any other key leaves two.
TEST(ResidentKernel, HotKeyNeedsItsScanCodeAndExactlyTheShiftMask) {
    struct Case {
        int16_t key;
        uint8_t shift;
        bool hot;
    };
    // Extra bits such as Ctrl or left Shift make the key not hot: the shift state must equal the
    // mask exactly, and a different scan code with Alt also fails.
    const Case cases[] = {
        {ALT_H, SHIFT_ALT, true},
        {ALT_L, SHIFT_ALT, true},
        {ALT_H, SHIFT_ALT | SHIFT_CTRL, false},
        {ALT_H, SHIFT_ALT | SHIFT_LEFT, false},
        {'h', 0, false},
        {-0x24, SHIFT_ALT, false},  // Alt-J
    };
    for (const Case& c : cases) {
        KernelRun k;
        k.host.key(c.key, c.shift).key('x');
        k.run();
        SCOPED_TRACE(c.key);
        EXPECT_EQ(k.served.size(), c.hot ? 1u : 0u);
        EXPECT_EQ(k.host.keys_to_child.size(), c.hot ? 1u : 2u);  // a hot key never reaches the child
        if (c.hot) {
            EXPECT_EQ(k.served[0].code, scan_code_of(c.key));
        }
        // Every pop-up begun during the run must also have ended.
        EXPECT_EQ(k.host.popups_begun, k.host.popups_ended);
    }
}

TEST(ResidentKernel, HotKeyOfACharacterKeyAndOfAFunctionKey) {
    KernelRun k(HotKeys{0x3B, 0x2E, SHIFT_CTRL});  // Ctrl-F1 and Ctrl-C's key
    // Ctrl-C arrives as the character 3 and still matches by its scan code 0x2E. The same
    // character without Ctrl is not hot and is the one key passed to the child.
    k.host.key(KEY_F1, SHIFT_CTRL).key(3, SHIFT_CTRL).key(3, 0);
    k.run();
    ASSERT_EQ(k.served.size(), 2u);
    EXPECT_EQ(k.served[0].code, 0x3B);
    EXPECT_EQ(k.served[1].code, 0x2E);
    EXPECT_EQ(k.host.keys_to_child.size(), 1u);
}

// Runs once with the first busy flag of host.output set and once with the second. The request is
// pending at once, but it is served only on a timer tick that finds both flags clear.
TEST(ResidentKernel, HotKeyWhileTheOutputIsBusyIsHeldUntilTheNextTickThatFindsItFree) {
    for (bool inside_sequence : {true, false}) {
        KernelRun k;
        k.host.output(inside_sequence, !inside_sequence)
            .key(ALT_H, SHIFT_ALT)
            .then([&] { EXPECT_TRUE(k.kernel.popup_pending()); })
            .wait(60)  // a tick passes while still busy: the child keeps writing
            .output(inside_sequence, !inside_sequence)
            .then([&] { EXPECT_TRUE(k.served.empty()); })
            .output(false, false)  // the output reaches a safe point
            .then([&] { EXPECT_TRUE(k.served.empty()); })  // not before the tick
            .wait(60);
        k.run();
        ASSERT_EQ(k.served.size(), 1u);
        EXPECT_EQ(k.served[0].code, DEFAULT_POPUP_SCAN);
        // The scripted clock starts at 1000, so a pop-up served on a tick comes at 1000 plus a
        // whole number of TIMER_TICK_MS.
        EXPECT_EQ((k.times[0] - 1000) % TIMER_TICK_MS, 0u) << "served on a tick";
        EXPECT_FALSE(k.kernel.popup_pending());
    }
}

// Quiet time overrides busy output. With the child inside a sequence but silent, the request stays
// unserved for IDLE_QUIET_MS - 1 ms and is served one millisecond later, at 1000 + IDLE_QUIET_MS.
TEST(ResidentKernel, PendingRequestIsServedWhenTheChildHasBeenQuietAWhileEvenIfBusy) {
    KernelRun k;
    k.host.output(true).key(ALT_L, SHIFT_ALT).wait(IDLE_QUIET_MS - 1).then([&] {
        EXPECT_TRUE(k.served.empty());
    }).wait(1);
    k.run();
    ASSERT_EQ(k.served.size(), 1u);
    EXPECT_EQ(k.times[0], 1000 + IDLE_QUIET_MS);
}

// A program's request is answered first and served on the loop's next pass
// that finds the child's output at a safe point, without waiting for a tick.
TEST(ResidentKernel, ProgramRequestIsServedOnTheNextPassAtASafePointAndALaterOneReplacesIt) {
    KernelRun k;
    k.host.output(false)
        .wait(10)
        .then([&] {
            // submit does not start the pop-up from inside the handler. The later 7 replaces 5, so
            // only 7 is served, at 1010, on the loop's next pass with idle output.
            k.kernel.submit(PopupRequest{REQUEST_TOPIC_NUMBER, 5, 0, {}});
            EXPECT_TRUE(k.served.empty()) << "not inside the request's own handler";
            k.kernel.submit(PopupRequest{REQUEST_TOPIC_NUMBER, 7, 0, {}});
        })
        .output(true)  // right after fresh output, the child inside a sequence
        .then([&] { k.kernel.submit(PopupRequest{REQUEST_TOPIC_NUMBER, 9, 0, {}}); })
        .wait(3)
        .then([&] { EXPECT_EQ(k.served.size(), 1u) << "held while the output is inside a sequence"; })
        .output(false);
    k.run();
    ASSERT_EQ(k.served.size(), 2u);
    EXPECT_EQ(k.served[0], (PopupRequest{REQUEST_TOPIC_NUMBER, 7, 0, {}}));
    EXPECT_EQ(k.times[0], 1010u);
    EXPECT_EQ(k.served[1], (PopupRequest{REQUEST_TOPIC_NUMBER, 9, 0, {}}));
    EXPECT_EQ(k.times[1], 1013u) << "at once when the output is at a safe point, not on a tick";
}

// A hot key pressed after a program request takes over only the code. The served request is
// DEFAULT_LOOKUP_SCAN with the program's 0x1234, 0x5678 and {0x41, 0}.
TEST(ResidentKernel, HotKeyReplacesAPendingProgramRequestAndKeepsItsArguments) {
    KernelRun k;
    k.host.output(true)
        .then([&] { k.kernel.submit(PopupRequest{REQUEST_TOPIC_NAME, 0x1234, 0x5678, {0x41, 0}}); })
        .key(ALT_L, SHIFT_ALT)
        .output(false)
        .wait(60);
    k.run();
    ASSERT_EQ(k.served.size(), 1u);
    EXPECT_EQ(k.served[0], (PopupRequest{DEFAULT_LOOKUP_SCAN, 0x1234, 0x5678, {0x41, 0}}));
}

// Inside a pop-up, keyboard_hook still returns true, so the key is eaten, but nothing is queued. A
// submitted request is dropped as well.
TEST(ResidentKernel, HotKeysAndRequestsDuringAPopupAreSwallowedNotQueued) {
    KernelRun k;
    bool swallowed = false;
    k.during_popup = [&] {
        InputEvent hot;
        hot.key = ALT_H;
        hot.shift = SHIFT_ALT;
        swallowed = k.kernel.keyboard_hook(hot);
        k.kernel.submit(PopupRequest{REQUEST_RESUME, 0, 0, {}});
        EXPECT_FALSE(k.kernel.popup_pending());
    };
    k.host.key(ALT_H, SHIFT_ALT).wait(500);
    k.run();
    EXPECT_TRUE(swallowed);
    EXPECT_EQ(k.served.size(), 1u);
    EXPECT_EQ(k.kernel.popup_request().code, REQUEST_NONE) << "cleared when the pop-up ended";
}

// Both hot keys share one scan code, so one key press yields a single request.
TEST(ResidentKernel, BothHotKeysOnOneScanCodeGiveOneRequestWithThatCode) {
    KernelRun k(HotKeys{0x23, 0x23, SHIFT_ALT});
    k.host.key(ALT_H, SHIFT_ALT);
    k.run();
    ASSERT_EQ(k.served.size(), 1u);
    EXPECT_EQ(k.served[0].code, 0x23);
}

// leave_popup ends the pop-up it is called from. The second hot key then starts a new pop-up, so
// two are served and two ended.
TEST(ResidentKernel, LeavePopupFromAnyDepthEndsThePopupAndTheChildGetsItsScreenBack) {
    KernelRun k;
    k.during_popup = [] { leave_popup(); };
    k.host.key(ALT_H, SHIFT_ALT).key(ALT_H, SHIFT_ALT);
    k.run();
    EXPECT_EQ(k.served.size(), 2u);
    EXPECT_EQ(k.host.popups_ended, 2);
    EXPECT_FALSE(k.kernel.popup_active());
}

// With nothing pending, wake_in_ms is -1. Once a hot key is held because the output is busy, the
// kernel asks to be woken after one tick.
TEST(ResidentKernel, NothingPendingMeansNoWakeUps) {
    KernelRun k;
    EXPECT_EQ(k.kernel.wake_in_ms(), -1);
    k.host.output(true);
    // This test never calls run, so the host state is set by hand to make the output look busy to
    // keyboard_hook.
    k.host.state.inside_sequence = true;
    k.host.state.last_output_ms = k.host.now;
    InputEvent hot;
    hot.key = ALT_H;
    hot.shift = SHIFT_ALT;
    EXPECT_TRUE(k.kernel.keyboard_hook(hot));
    EXPECT_EQ(k.kernel.wake_in_ms(), static_cast<int>(TIMER_TICK_MS));
}

}  // namespace kivo::test

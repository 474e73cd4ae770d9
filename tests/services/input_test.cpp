// Keys, pauses and the mouse on the scripted terminal.
#include <gtest/gtest.h>

#include "services/scripted_terminal.h"
#include "services/services.h"

namespace kivo {
namespace {

// The terminal is 25 by 80, and Services reads all keys, mouse reports and time through it. Each
// test scripts its input on the terminal first.
struct InputFixture : ::testing::Test {
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
};

TEST_F(InputFixture, DelayReturnsEarlyOnAWaitingKeyAndLeavesIt) {
    // The key is scripted to arrive 30 ms after the script starts.
    terminal.key('x', 0, 30);
    uint64_t start = terminal.now_ms();
    EXPECT_EQ(services.keyboard.delay_ms(100), 1);
    // The wait ended when the key came, so the scripted clock moved only 30 ms.
    EXPECT_EQ(terminal.now_ms() - start, 30u);
    // delay_ms does not take the key, so a second wait sees it at once.
    EXPECT_EQ(services.keyboard.delay_ms(100), 1);  // still waiting
    EXPECT_EQ(services.keyboard.read_key(), 'x');
    EXPECT_EQ(services.keyboard.delay_ms(0), 0);
    start = terminal.now_ms();
    EXPECT_EQ(services.keyboard.delay_ms(250), 0);
    // With no key coming, the wait runs its full length on the scripted clock.
    EXPECT_EQ(terminal.now_ms() - start, 250u);
}

TEST_F(InputFixture, TickCountFollowsTheClock) {
    TickCount before, after;
    services.keyboard.read_tick_count(before);
    services.keyboard.delay_ms(1000);
    services.keyboard.read_tick_count(after);
    // Ticks run at about 18.2 per second, so one second gives about 18 of them.
    EXPECT_NEAR(static_cast<double>(after.value() - before.value()), 18.2, 1.0);
}

TEST_F(InputFixture, HideAndShowNest) {
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    services.mouse.show_mouse();
    int hides = services.mouse.driver_hides, shows = services.mouse.driver_shows;
    for (int i = 0; i < 3; ++i) services.mouse.hide_mouse();
    for (int i = 0; i < 3; ++i) services.mouse.show_mouse();
    // Only the first of three hides and the last of three shows reach the driver; the others only
    // move the level.
    EXPECT_EQ(services.mouse.driver_hides - hides, 1);
    EXPECT_EQ(services.mouse.driver_shows - shows, 1);
    // One show too many still reaches the driver, but the level does not go above 0.
    services.mouse.show_mouse();  // already shown: shown again, level stays 0
    EXPECT_EQ(services.mouse.mouse_show_level, 0);
    EXPECT_EQ(services.mouse.driver_shows - shows, 2);
}

TEST_F(InputFixture, ButtonWaitsEndOnReleaseKeyOrEndOfInput) {
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    // A right-button press, then its release 10 ms later.
    terminal.mouse(5, 5, 2).mouse(5, 5, 0, 10);
    services.mouse.wait_key_or_click();  // a right click ends it after the release
    EXPECT_EQ(services.mouse.mouse_buttons, 0);
    // Both reports were read, so the wait lasted until the release.
    EXPECT_TRUE(terminal.script_done());

    terminal.mouse(1, 1, 1).key('q');  // release report lost, a key comes instead
    services.pump(0);
    services.mouse.wait_buttons_released();
    // A key ends the wait for a release that never comes, and the key is still there to be read.
    EXPECT_EQ(services.keyboard.read_key(), 'q');

    terminal.mouse(1, 1, 1);  // then input ends with the button held
    services.pump(0);
    services.mouse.wait_buttons_released();
    // Input ending ends the wait too, so a held button cannot hang it.
    EXPECT_TRUE(services.input_closed());
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

TEST_F(InputFixture, OnATerminalTooSmallOnlyF9AndQGetThrough) {
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    int leaves = 0;
    services.leave_handler = [&] { ++leaves; };
    // 79 columns: the notice shows, the screen is hidden.
    terminal.resize(24, 79).key(KEY_ENTER).key('x').mouse(5, 5, 1).mouse(5, 5, 0).key(KEY_ESC);
    terminal.key('q').key('Q').key(KEY_F9);
    // pump(0) is run until it returns false, which here takes in every scripted event.
    while (services.pump(0)) {
    }
    // Each of 'q', 'Q' and F9 called the leave handler once. Enter, 'x', Esc and the click were
    // dropped.
    EXPECT_EQ(leaves, 3);
    EXPECT_EQ(services.mouse.mouse_event, 0);
    EXPECT_EQ(services.mouse.mouse_buttons, 0);
    // The handler came back: each leaving key reads as F9, nothing else came.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(services.keyboard.read_key(), KEY_F9);
    EXPECT_EQ(services.keyboard.keyboard_buffer_nonempty(), 0);

    // 80 x 24 shows the screen: every key counts again.
    terminal.resize(24, 80).key('q').key(KEY_ENTER);
    while (services.pump(0)) {
    }
    EXPECT_EQ(leaves, 3);
    // At 80 columns the screen shows again, with the terminal's 24 rows.
    EXPECT_EQ(services.screen.screen_rows(), 24);
    EXPECT_EQ(services.keyboard.read_key(), 'q');
    EXPECT_EQ(services.keyboard.read_key(), KEY_ENTER);
}

TEST_F(InputFixture, KeysCarryTheirShiftFlags) {
    // Negative codes are extended keys. Each key carries its own shift bits.
    terminal.key(-35, SHIFT_ALT).key(-119, SHIFT_CTRL).key('A', SHIFT_LEFT);
    const std::pair<int16_t, uint8_t> expected[] = {{-35, SHIFT_ALT}, {-119, SHIFT_CTRL}, {'A', SHIFT_LEFT}};
    for (auto [code, shift] : expected) {
        EXPECT_EQ(services.keyboard.read_key(), code);
        // shift_flags is set by each read_key to the flags of the key it returned.
        EXPECT_EQ(services.keyboard.shift_flags, shift);
    }
}

TEST_F(InputFixture, DelayOfZeroGivesZeroEvenWithAKeyWaiting) {
    terminal.key('k');
    EXPECT_EQ(services.keyboard.key_available(), 1);
    // A zero-length delay always returns 0, while a 1 ms delay sees the waiting key and returns 1.
    EXPECT_EQ(services.keyboard.delay_ms(0), 0);
    EXPECT_EQ(services.keyboard.delay_ms(1), 1);
    EXPECT_EQ(services.keyboard.read_key(), 'k');
}

TEST_F(InputFixture, BreakAndEndOfInputReachTheirHandlers) {
    int breaks = 0, closes = 0;
    services.break_handler = [&] { ++breaks; };
    services.input_closed_handler = [&] { ++closes; };
    InputEvent brk;
    brk.kind = InputEvent::Kind::Break;
    // A break event comes first, then the script closes the input.
    terminal.event(brk).close();
    EXPECT_EQ(services.keyboard.read_key(), 3);  // the handler returned: Ctrl-C reads as 3
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(services.keyboard.shift_flags, SHIFT_CTRL);
    EXPECT_EQ(services.keyboard.read_key(), KEY_ESC);  // input ended: waiting reads give Esc
    EXPECT_EQ(closes, 1);
    uint64_t start = terminal.now_ms();
    EXPECT_EQ(services.keyboard.delay_ms(500), 0);  // and pauses end at once
    EXPECT_EQ(terminal.now_ms(), start);
    services.mouse.wait_key_or_click();  // returns instead of waiting for ever
}

// Before a handler is installed, only the pointer follows the mouse; the event and button
// variables stay at zero.
TEST_F(InputFixture, PointerMovesWithoutAHandlerButTheEventVariablesDoNot) {
    Mouse& mouse = services.mouse;
    mouse.reset_mouse();
    terminal.mouse(12, 7, 1);
    services.pump(0);
    EXPECT_EQ(mouse.pointer_column, 12);
    EXPECT_EQ(mouse.mouse_event, 0);
    EXPECT_EQ(mouse.mouse_buttons, 0);
    mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    mouse.set_mouse_limits(0, 79, 0, 24);
    // Both coordinates lie past the limits set just above and are clamped to 79 and 24.
    terminal.mouse(90, 30, 2);  // beyond the limits: clamped
    services.pump(0);
    EXPECT_EQ(mouse.mouse_column, 79);
    EXPECT_EQ(mouse.mouse_row, 24);
    EXPECT_EQ(mouse.mouse_buttons, 2);
    EXPECT_EQ(mouse.mouse_event, 1);
    // Moving the pointer changes only the pointer fields, never the event position.
    mouse.set_mouse_position(3, 4);  // the driver places its pointer; no event
    EXPECT_EQ(mouse.pointer_column, 3);
    EXPECT_EQ(mouse.pointer_row, 4);
    EXPECT_EQ(mouse.mouse_column, 79);
}

TEST_F(InputFixture, GiveBackRestoresTheSetUpTakeOverFound) {
    Mouse& mouse = services.mouse;
    mouse.reset_mouse();
    mouse.install_mouse_handler(0x01);
    // This set-up is recorded by take_over_mouse and put back by give_back_mouse.
    mouse.set_mouse_limits(10, 20, 5, 6);
    mouse.set_pointer_char(0x04);
    mouse.hide_mouse();
    mouse.take_over_mouse();
    EXPECT_TRUE(terminal.mouse_reporting);
    mouse.set_mouse_limits(0, 79, 0, 24);
    mouse.set_pointer_char(0);
    mouse.show_mouse();
    mouse.set_mouse_position(50, 20);
    EXPECT_EQ(mouse.pointer_column, 50);
    mouse.hide_mouse();
    mouse.give_back_mouse();
    EXPECT_EQ(mouse.pointer_char, 0x04);
    EXPECT_EQ(mouse.mouse_show_level, -1);
    mouse.set_mouse_position(50, 20);  // the old limits are back
    // Position 50,20 is clamped to 20,6 by the restored limits of columns 10 to 20 and rows 5 to
    // 6.
    EXPECT_EQ(mouse.pointer_column, 20);
    EXPECT_EQ(mouse.pointer_row, 6);

    // Built with these flags, the terminal reports no mouse: mouse_present and the state size are
    // both 0, and taking over does not turn on reporting.
    ScriptedTerminal no_mouse{25, 80, true, false};
    Services plain{&no_mouse};
    plain.mouse.reset_mouse();
    EXPECT_EQ(plain.mouse.mouse_present, 0);
    EXPECT_EQ(plain.mouse.mouse_state_size(), 0);
    plain.mouse.take_over_mouse();
    EXPECT_FALSE(no_mouse.mouse_reporting);
}

}  // namespace
}  // namespace kivo

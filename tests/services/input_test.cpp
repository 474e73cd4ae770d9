// Keys, pauses and the mouse on the scripted terminal.
#include <gtest/gtest.h>

#include "services/scripted_terminal.h"
#include "services/services.h"

namespace kivo {
namespace {

struct InputFixture : ::testing::Test {
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
};

TEST_F(InputFixture, DelayReturnsEarlyOnAWaitingKeyAndLeavesIt) {
    terminal.key('x', 0, 30);
    uint64_t start = terminal.now_ms();
    EXPECT_EQ(services.keyboard.delay_ms(100), 1);
    EXPECT_EQ(terminal.now_ms() - start, 30u);
    EXPECT_EQ(services.keyboard.delay_ms(100), 1);  // still waiting
    EXPECT_EQ(services.keyboard.read_key(), 'x');
    EXPECT_EQ(services.keyboard.delay_ms(0), 0);
    start = terminal.now_ms();
    EXPECT_EQ(services.keyboard.delay_ms(250), 0);
    EXPECT_EQ(terminal.now_ms() - start, 250u);
}

TEST_F(InputFixture, TickCountFollowsTheClock) {
    TickCount before, after;
    services.keyboard.read_tick_count(before);
    services.keyboard.delay_ms(1000);
    services.keyboard.read_tick_count(after);
    EXPECT_NEAR(static_cast<double>(after.value() - before.value()), 18.2, 1.0);
}

TEST_F(InputFixture, HideAndShowNest) {
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    services.mouse.show_mouse();
    int hides = services.mouse.driver_hides, shows = services.mouse.driver_shows;
    for (int i = 0; i < 3; ++i) services.mouse.hide_mouse();
    for (int i = 0; i < 3; ++i) services.mouse.show_mouse();
    EXPECT_EQ(services.mouse.driver_hides - hides, 1);
    EXPECT_EQ(services.mouse.driver_shows - shows, 1);
    services.mouse.show_mouse();  // already shown: shown again, level stays 0
    EXPECT_EQ(services.mouse.mouse_show_level, 0);
    EXPECT_EQ(services.mouse.driver_shows - shows, 2);
}

TEST_F(InputFixture, ButtonWaitsEndOnReleaseKeyOrEndOfInput) {
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    terminal.mouse(5, 5, 2).mouse(5, 5, 0, 10);
    services.mouse.wait_key_or_click();  // a right click ends it after the release
    EXPECT_EQ(services.mouse.mouse_buttons, 0);
    EXPECT_TRUE(terminal.script_done());

    terminal.mouse(1, 1, 1).key('q');  // release report lost, a key comes instead
    services.pump(0);
    services.mouse.wait_buttons_released();
    EXPECT_EQ(services.keyboard.read_key(), 'q');

    terminal.mouse(1, 1, 1);  // then input ends with the button held
    services.pump(0);
    services.mouse.wait_buttons_released();
    EXPECT_TRUE(services.input_closed());
}

}  // namespace
}  // namespace kivo

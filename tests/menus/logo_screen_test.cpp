// The logo screen: its two forms, the display flags, the marquee's pace and
// how it ends.
#include "menus/logo_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "page_fixture.h"
#include "services/cp437.h"
#include "testkit/screen_text.h"

namespace kivo::menus_test {
namespace {

// Each test calls start() first. It opens the fixture manual with the given display and option
// flags and clears the screen to TEXT. It also empties the terminal's recorded frame times and
// frames and takes t0, so each pass of a looping test measures its pace and frame indices from its
// own first frame.
struct LogoFixture : PageFixture {
    void start(uint8_t display_flags = 0, uint8_t option_flags = 0) {
        open(fixture_manual(display_flags, option_flags));
        services.screen.clear_screen(TEXT);
        terminal.times.clear();
        terminal.frames.clear();
        t0 = terminal.now_ms();
    }
    // Trailing blanks are not in the result: row 21 with its banner compares equal to only the
    // first 46 banner characters, which end at "4.13".
    std::string row(int r) const { return testkit::screen_text(services.screen, r, r); }
    // `width` cells of row r of frame i as UTF-8.
    std::string frame_text(size_t i, int r, int column, int width) const {
        std::string out;
        for (int c = column; c < column + width; ++c)
            append_utf8(out, cp437_to_unicode(terminal.frames[i][static_cast<size_t>(r) * 80 + c].ch));
        return out;
    }
    // Built on the viewer's own display, so the geometry that show_logo sets is seen in
    // viewer.display.
    LogoScreen logo{services, database, viewer.display};
    uint64_t t0 = 0;
};

// Each banner is 55 characters long and starts at column 14, after the page's first 14 cells: 14 +
// 55 = 69, the length compared below.
const std::string BANNER1 = "           Kivo Hypertext Viewer, Version 4.13         ";
const std::string BANNER2 = "           Copyright (c) 2026 the Kivo developers      ";

// With argument 1 nothing waits: the clock stays at t0, and the status line goes on the last row
// from column 24, in HYPERLINK.
TEST_F(LogoFixture, ReadingFormDrawsThePageBannersAndStatusAndReturns) {
    start();
    logo.show_logo(1);
    EXPECT_EQ(terminal.now_ms(), t0);
    EXPECT_EQ(row(0), "Logo line 00");
    EXPECT_EQ(row(20), "Logo line 20");
    EXPECT_EQ(testkit::row_text(services.screen, 21).substr(0, 69), "Logo line 21  " + BANNER1);
    EXPECT_EQ(testkit::row_text(services.screen, 22).substr(14, 55), BANNER2);
    EXPECT_EQ(row(24), "Logo line 24            Reading data file. Please wait ...");
    EXPECT_EQ(attr(24, 24), HYPERLINK);
    EXPECT_EQ(attr(21, 14), TEXT);
    // The logo page's link is marked as on a frameless page: its text and the
    // cell after it, on the page's own row.
    for (int c = 4; c <= 11; ++c) EXPECT_EQ(attr(1, c), c >= 5 && c <= 9 ? HYPERLINK : TEXT) << c;
    EXPECT_EQ(viewer.display.geometry.first_text_row, 3);
}

// On a 24-row screen only the status line moves up to row 23.
TEST(LogoScreen, OnTwentyFourRowsTheStatusLineIsOnTheLastRow) {
    Page page(24);
    page.open(fixture_manual());
    page.services.screen.clear_screen(TEXT);
    LogoScreen logo{page.services, page.database, page.viewer.display};
    logo.show_logo(1);
    EXPECT_EQ(testkit::screen_text(page.services.screen, 23, 23),
              "Logo line 23            Reading data file. Please wait ...");
    EXPECT_EQ(page.attr(23, 24), HYPERLINK);
    EXPECT_EQ(testkit::row_text(page.services.screen, 22).substr(14, 55), BANNER2);  // the banners keep their rows
}

// Flags 1 and 3 both skip the marquee; 3 also drops the banners. Each waits for the key sent 500
// ms after start, then consumes it.
TEST_F(LogoFixture, DisplayFlagsDropTheBannersAndTheAnimation) {
    struct Case {
        uint8_t flags;
        bool banner;
    } cases[] = {{1, true}, {3, false}};
    for (const auto& c : cases) {
        start(c.flags);
        terminal.key('k', 0, 500);
        logo.show_logo(0);
        EXPECT_EQ(terminal.now_ms(), t0 + 500);
        EXPECT_TRUE(terminal.script_done());
        EXPECT_EQ(services.keyboard.keyboard_buffer_nonempty(), 0);  // the key was taken
        EXPECT_EQ(row(17), "Logo line 17");                             // no marquee
        EXPECT_EQ(row(20), "Logo line 20");
        EXPECT_EQ(row(21), c.banner ? "Logo line 21  " + BANNER1.substr(0, 46) : "Logo line 21");
        EXPECT_EQ(row(24), "Logo line 24              Press any key to continue ...");
    }
}

TEST_F(LogoFixture, WithoutAnimationAClickEndsTheWaitWhenLetGo) {
    start(1);
    // Each delay counts from the event before it, so the press comes at 300 and the release at 300
    // + 400 = 700, and the wait ends only then.
    terminal.mouse(40, 10, 1, 300).mouse(40, 10, 0, 400);
    logo.show_logo(0);
    EXPECT_EQ(terminal.now_ms(), t0 + 700);
}

// Frames are 90 ms apart without OPTION_SNOW_CONTROL and 20 ms apart with it.
TEST_F(LogoFixture, MarqueePaceFollowsSnowControl) {
    struct Case {
        uint8_t options;
        uint64_t pause;
    } cases[] = {{0, 90}, {OPTION_SNOW_CONTROL, 20}};
    for (const auto& c : cases) {
        start(0, c.options);
        terminal.key('k', 0, 1000);
        logo.show_logo(0);
        EXPECT_EQ(terminal.now_ms(), t0 + 1000);  // the key cut the last pauses short
        EXPECT_EQ(services.keyboard.keyboard_buffer_nonempty(), 0);
        const auto& times = terminal.times;
        ASSERT_GE(times.size(), 10u);
        // Every gap between recorded frame times is checked, up to the one the key at 1000 ms cut
        // short.
        for (size_t i = 0; times[i + 1] < t0 + 1000; ++i) EXPECT_EQ(times[i + 1] - times[i], c.pause) << i;
        // The three frames in turn.
        const std::string d = "  ════  ════  ════  ════  ════  ════  ════  ════  ";
        const std::string rows17[] = {d + "════  ", "╔═" + d + "═══╗", "╔═══" + d + "═╗"};
        const std::string rows20[] = {d + "════  ", "╚═══" + d + "═╝", "╚═" + d + "═══╝"};
        const std::string sides[] = {"║║║║", "║║  ", " ║║ "};
        // The marquee cycles through three frames, so frame i shows pattern i % 3. Each frame is
        // checked on rows 17 and 20 (columns 13 to 68) and on the side cells at columns 13 and 68
        // of rows 18 and 19.
        for (size_t i = 0; i < 6; ++i) {
            size_t f = i % 3;
            EXPECT_EQ(frame_text(i, 17, 13, 56), rows17[f]) << i;
            EXPECT_EQ(frame_text(i, 20, 13, 56), rows20[f]) << i;
            EXPECT_EQ(frame_text(i, 18, 13, 1) + frame_text(i, 18, 68, 1) + frame_text(i, 19, 13, 1) +
                          frame_text(i, 19, 68, 1),
                      sides[f])
                << i;
            EXPECT_EQ(terminal.frames[i][17 * 80 + 13].attr, HYPERLINK);
        }
    }
}

// Delays are relative, so the release is sent release - press after the press. The case {500, 500}
// presses and releases at the same moment.
TEST_F(LogoFixture, AClickEndsTheMarqueeAfterItsCycle) {
    struct Case {
        uint64_t press, release;  // after the start
    } cases[] = {{500, 1500}, {500, 500}};  // held a second; a click quicker than a frame
    for (const auto& c : cases) {
        start();
        terminal.mouse(40, 10, 1, static_cast<int>(c.press)).mouse(40, 10, 0, static_cast<int>(c.release - c.press));
        logo.show_logo(0);
        // Frames at 0, 90 ... 450; the cycle ends at 540, then the wait for the release.
        EXPECT_EQ(terminal.times.back(), t0 + 540);
        // The marquee finishes its cycle at 540 even when the button is already up. When the
        // button is held longer, the call returns at the release instead.
        EXPECT_EQ(terminal.now_ms(), t0 + std::max<uint64_t>(c.release, 540));
        EXPECT_EQ(services.mouse.mouse_buttons, 0);
        EXPECT_EQ(row(17).substr(13), "╔═══  ════  ════  ════  ════  ════  ════  ════  ════  ═╗");
    }
}

TEST_F(LogoFixture, MarqueeEndsWhenInputEnds) {
    start();
    // No key ever comes, so the only way the marquee can stop is the closed input.
    terminal.close();
    logo.show_logo(0);
    EXPECT_TRUE(services.input_closed());
}

TEST_F(LogoFixture, ALogoPageThatCannotBeLoadedLeavesABlankPageWithTheBanners) {
    start();
    // The screen is filled first with 'X' in attribute 0x07, so the blank rows and the TEXT
    // attribute that follow prove the page area was cleared, not just left as it was.
    for (int r = 0; r < 25; ++r) services.screen.write_string(std::string(80, 'X'), r, 0, 0x07);
    database.close_manual();
    logo.show_logo(1);
    for (int r : {0, 10, 20, 23}) EXPECT_EQ(row(r), "") << r;
    EXPECT_EQ(testkit::row_text(services.screen, 21).substr(14, 55), BANNER1);
    EXPECT_EQ(row(24), "                        Reading data file. Please wait ...");
    EXPECT_EQ(attr(0, 0), TEXT);
}

}  // namespace
}  // namespace kivo::menus_test

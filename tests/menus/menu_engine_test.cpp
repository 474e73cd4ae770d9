// The menu selection engine on the scripted terminal: frame regions in every
// window, the link region, pointer feedback, auto-repeat, menus.
#include "menus/menu_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "page_fixture.h"

namespace kivo::menus_test {
namespace {

struct EngineFixture : PageFixture {
    void SetUp() override { open(fixture_manual()); }
    int16_t command() {
        Link current = nullptr;
        return engine->read_command(current);
    }
    Link link(int index) const { return &database.topic.links[static_cast<size_t>(index)]; }
};

TEST_F(EngineFixture, FrameRegionsFollowTheWindow) {
    struct Case {
        uint16_t mode;
        int column, row;
        int16_t key;  // 0: the click gives nothing
    } cases[] = {
        {FULL_SCREEN, 40, 2, KEY_UP},      {FULL_SCREEN, 40, 24, KEY_DOWN}, {FULL_SCREEN, 0, 10, '-'},
        {FULL_SCREEN, 79, 10, '+'},        {FULL_SCREEN, 5, 0, KEY_F6},     {FULL_SCREEN, 14, 0, KEY_F6},
        {FULL_SCREEN, 15, 0, 0},           {FULL_SCREEN, 52, 0, KEY_F1},    {FULL_SCREEN, 60, 0, KEY_F10},
        {FULL_SCREEN, 70, 0, KEY_ESC},     {FULL_SCREEN, 40, 1, 0},         {FULL_SCREEN, 3, 4, KEY_ENTER},
        {UPPER_HALF, 40, 12, KEY_DOWN},    {UPPER_HALF, 0, 11, '-'},        {UPPER_HALF, 79, 13, 0},
        {UPPER_HALF, 40, 24, 0},           {LOWER_HALF, 40, 15, KEY_UP},    {LOWER_HALF, 40, 2, 0},
        {LOWER_HALF, 52, 13, KEY_F1},      {LOWER_HALF, 60, 13, KEY_F10},   {LOWER_HALF, 5, 13, KEY_F6},
        {LOWER_HALF, 52, 0, 0},            {LOWER_HALF, 0, 12, 0},          {LOWER_HALF, 0, 20, '-'},
        {LOWER_HALF, 40, 24, KEY_DOWN},    {LOWER_HALF, 3, 17, KEY_ENTER},
    };
    for (const auto& c : cases) {
        show_window(c.mode);
        terminal.click(c.column, c.row).key('z');
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.column << "," << c.row);
        if (c.key != 0) {
            EXPECT_EQ(command(), c.key);
        }
        EXPECT_EQ(command(), 'z');
        EXPECT_TRUE(terminal.script_done());
    }
}

TEST_F(EngineFixture, WithoutACurrentLinkTheLinkRegionGivesNothing) {
    // Nothing was ever hovered: the top-left corner is no region.
    terminal.click(0, 0).key('z');
    EXPECT_EQ(command(), 'z');

    // The pointer makes the long page's first link current...
    ASSERT_EQ(database.load_topic(3), 1);
    show_window(FULL_SCREEN);
    Link current = nullptr;
    terminal.mouse(2, 3, 0).key('a');
    EXPECT_EQ(engine->read_command(current), 'a');
    EXPECT_EQ(current, link(0));
    // ...then the page scrolls it away and no link is current: a click where
    // it was is no Enter.
    viewer.display.geometry.top_line = 5;
    show_window(FULL_SCREEN);
    current = nullptr;
    terminal.click(2, 3).key('z');
    EXPECT_EQ(engine->read_command(current), 'z');
    EXPECT_EQ(current, nullptr);
}

TEST_F(EngineFixture, KeysThatMoveTheCursorMoveTheLinkRegion) {
    Link current = nullptr;
    terminal.mouse(3, 4, 0).key('a');  // hover "First"
    EXPECT_EQ(engine->read_command(current), 'a');
    ASSERT_EQ(current, link(0));
    current = link(2);  // the keyboard moved the cursor to "Third" (row 6)
    terminal.click(3, 6).key('z');
    EXPECT_EQ(engine->read_command(current), KEY_ENTER);
    EXPECT_EQ(current, link(2));
    EXPECT_EQ(engine->read_command(current), 'z');
}

TEST_F(EngineFixture, HoverMakesTheLinkUnderThePointerCurrent) {
    Link current = link(0);
    viewer.links.paint_link(current, CURSOR);
    terminal.mouse(11, 4, 0).mouse(40, 10, 0).key('a');  // over "Second", then over plain text
    EXPECT_EQ(engine->read_command(current), 'a');
    EXPECT_EQ(current, link(1));
    for (int c = 1; c < 8; ++c) EXPECT_EQ(attr(4, c), HYPERLINK) << c;   // "First" and its two cells
    for (int c = 8; c < 16; ++c) EXPECT_EQ(attr(4, c), CURSOR) << c;     // "Second" and its two cells
    EXPECT_EQ(attr(4, 16), TEXT);
}

TEST_F(EngineFixture, PointerArrowsOverTheEdgesAndScrollRows) {
    ASSERT_EQ(database.load_topic(3), 1);
    struct Case {
        uint16_t top_line;
        int column, row;
        uint8_t pointer;
    } cases[] = {
        {5, 0, 10, 0x1B},  {5, 79, 10, 0x1A}, {5, 40, 2, 0x18}, {5, 40, 24, 0x19}, {5, 0, 2, 0x18},
        {5, 40, 10, 0},    {0, 40, 2, 0},     {0, 40, 24, 0x19}, {19, 40, 24, 0},  {19, 40, 2, 0x18},
        {5, 0, 24, 0x19},  {5, 0, 1, 0},
    };
    for (const auto& c : cases) {
        viewer.display.geometry.top_line = c.top_line;
        show_window(FULL_SCREEN);
        terminal.mouse(c.column, c.row, 0).key('z');
        EXPECT_EQ(command(), 'z');
        EXPECT_EQ(services.mouse.pointer_char, c.pointer) << c.top_line << " at " << c.column << "," << c.row;
    }
}

TEST_F(EngineFixture, AHeldButtonShowsWhatItIsAboutToDo) {
    struct Case {
        int column, row, buttons;   // the press
        int release_column, release_row;
        int16_t key;                // 0: nothing fires
        uint8_t pointer;            // shown while the press is on its item
    } cases[] = {
        {52, 0, 1, 52, 0, KEY_F1, 0xFB},    // on the F1 label, let go there
        {52, 0, 1, 40, 10, 0, 0xFB},        // let go off it: nothing
        {40, 10, 2, 5, 5, KEY_ESC, 0x7F},   // right button anywhere
        {40, 10, 3, 70, 20, KEY_F1, '?'},   // both buttons anywhere
    };
    for (const auto& c : cases) {
        terminal.pointer_chars.clear();
        // Press, wander off to (40,12) and back, then go to the release cell.
        terminal.mouse(c.column, c.row, static_cast<uint8_t>(c.buttons))
            .mouse(40, 12, static_cast<uint8_t>(c.buttons), 10)
            .mouse(c.column, c.row, static_cast<uint8_t>(c.buttons), 10)
            .mouse(c.release_column, c.release_row, static_cast<uint8_t>(c.buttons), 10)
            .mouse(c.release_column, c.release_row, 0, 10)
            .key('z');
        if (c.key != 0) {
            EXPECT_EQ(command(), c.key);
        }
        EXPECT_EQ(command(), 'z');
        const auto& seen = terminal.pointer_chars;
        EXPECT_NE(std::find(seen.begin(), seen.end(), c.pointer), seen.end()) << c.column << "," << c.row;
        if (c.buttons == 1) {
            // On, off, on again, off: the plain pointer comes back in between.
            auto first = std::find(seen.begin(), seen.end(), c.pointer);
            auto plain = std::find(first, seen.end(), 0);
            EXPECT_NE(std::find(plain, seen.end(), c.pointer), seen.end());
        }
        EXPECT_EQ(services.mouse.pointer_char, 0);
    }
}

TEST_F(EngineFixture, AHeldScrollClickRepeatsThenPages) {
    for (int press = 0; press < 2; ++press) {
        const uint64_t t0 = terminal.now_ms();
        terminal.mouse(40, 24, 1).mouse(40, 24, 0, 3000).key('q');
        using Key = std::pair<int16_t, uint64_t>;
        std::vector<Key> keys;
        for (int16_t k = 0; k != 'q' && keys.size() < 500;) {
            k = command();
            keys.emplace_back(k, terminal.now_ms());
        }
        ASSERT_GT(keys.size(), 46u);
        EXPECT_EQ(keys[0], Key(KEY_DOWN, t0));
        // After 6 ticks (5 to 6 tick lengths, by where the first fell) a Down
        // on every poll up to the 44th key, then the 45th is a page.
        const uint64_t t1 = keys[1].second;
        EXPECT_GE(t1 - t0, 274u);
        EXPECT_LE(t1 - t0, 335u);
        for (size_t i = 1; i < 44; ++i) EXPECT_EQ(keys[i], Key(KEY_DOWN, t1)) << i;
        EXPECT_EQ(keys[44], Key(KEY_PGDN, t1));
        // Then a page every 2 ticks until the release.
        for (size_t i = 45; i + 1 < keys.size(); ++i) {
            EXPECT_EQ(keys[i].first, KEY_PGDN) << i;
            uint64_t gap = keys[i].second - keys[i - 1].second;
            EXPECT_GE(gap, 55u) << i;
            EXPECT_LE(gap, 115u) << i;
        }
        EXPECT_NEAR(static_cast<double>(keys.size() - 46), (3000.0 - 330.0) / 109.9, 2.0);
        EXPECT_EQ(keys.back(), Key('q', t0 + 3000));
        EXPECT_EQ(engine->repeat_count, 0);  // let go: the next press starts over
    }
}

TEST_F(EngineFixture, EdgeRegionsTurnOnePagePerPress) {
    const std::pair<int, int16_t> edges[] = {{79, '+'}, {0, '-'}};
    for (auto [column, key] : edges) {
        terminal.mouse(column, 10, 1).mouse(column, 10, 0, 500).key('q');
        EXPECT_EQ(command(), key);
        EXPECT_EQ(command(), 'q');
        EXPECT_TRUE(terminal.script_done());
    }
}

TEST(EngineInput, HeldButtonWaitsEndWhenInputEnds) {
    struct Case {
        int column, row;
    } cases[] = {{40, 10}, {52, 0}, {40, 24}};  // no region, a tracked label, a repeat region
    for (const auto& c : cases) {
        Page page;
        page.open(fixture_manual());
        page.terminal.mouse(c.column, c.row, 1).close();
        Link current = nullptr;
        int16_t key = page.engine->read_command(current);
        if (c.row == 24) {
            EXPECT_EQ(key, KEY_DOWN);  // the repeat's first key comes at once
            key = page.engine->read_command(current);
        }
        // Held until input ends: Esc (what reads give after the end), never the region's key.
        EXPECT_EQ(key, KEY_ESC) << c.column << "," << c.row;
        EXPECT_TRUE(page.services.input_closed());
    }
}

TEST_F(EngineFixture, AKeyWaitingComesBeforeAClick) {
    terminal.key('k').click(52, 0);
    EXPECT_EQ(command(), 'k');
    EXPECT_EQ(command(), KEY_F1);
}

struct MenuFixture : EngineFixture {
    static constexpr uint8_t H = 0x2F, N = 0x30;
    std::array<MenuItem, 4> menu{{
        {20, 5, 59, 12, 3, 0, 0},
        {21, 6, 58, 6, MENU_TRACK, 'a', KEY_ESC},
        {21, 7, 58, 7, MENU_TRACK | MENU_DISABLED, 'b', KEY_ESC},
        {21, 8, 58, 8, MENU_TRACK, 'c', KEY_ESC},
    }};
    int current = 1;
    void reset() {
        current = 1;
        for (int r = 6; r <= 8; ++r) services.screen.paint_attributes(r, 21, 38, r == 6 ? H : N);
    }
    int highlighted_row() const {
        for (int r = 6; r <= 8; ++r)
            if (attr(r, 30) == H) return r;
        return -1;
    }
};

TEST_F(MenuFixture, SelectTurnsClicksIntoKeysAndResults) {
    struct Case {
        const char* what;
        int column, row, buttons;
        int release_column, release_row;
        int16_t result;
        int current;  // afterwards; the highlight is on its row
    } cases[] = {
        {"click on item 3", 30, 8, 1, 30, 8, 'c', 3},
        {"click on the disabled item", 30, 7, 1, 30, 7, CLICK_IN_MENU, 1},
        {"click outside", 5, 20, 1, 5, 20, CLICK_OUTSIDE_MENU, 1},
        {"let go inside, off the item", 30, 8, 1, 30, 10, CLICK_IN_MENU, 3},
        {"let go outside", 30, 8, 1, 70, 20, CLICK_OUTSIDE_MENU, 3},
        {"right button", 30, 8, 2, 30, 8, KEY_ESC, 3},
        {"both on an item", 30, 6, 3, 30, 6, KEY_F1, 1},
        {"both off the items", 30, 10, 3, 30, 10, CLICK_IN_MENU, 1},
    };
    for (const auto& c : cases) {
        reset();
        terminal.mouse(c.column, c.row, static_cast<uint8_t>(c.buttons))
            .mouse(c.release_column, c.release_row, static_cast<uint8_t>(c.buttons), 10)
            .mouse(c.release_column, c.release_row, 0, 10);
        EXPECT_EQ(engine->menu_select(menu, current, H, N), c.result) << c.what;
        EXPECT_EQ(current, c.current) << c.what;
        EXPECT_EQ(highlighted_row(), 5 + c.current) << c.what;
        terminal.key('z');
        EXPECT_EQ(engine->menu_select(menu, current, H, N), 'z') << c.what;  // nothing left over
    }
}

TEST_F(MenuFixture, AClickActsOnTheItemClickedNotTheOneChosenBefore) {
    // The keyboard chose item 1; the pointer rests on item 3 and clicks there
    // without having moved first.
    reset();
    services.mouse.mouse_column = 30;
    services.mouse.mouse_row = 8;
    services.mouse.mouse_event = 0;
    terminal.click(30, 8);
    EXPECT_EQ(engine->menu_select(menu, current, H, N), 'c');
    EXPECT_EQ(current, 3);
    EXPECT_EQ(highlighted_row(), 8);

    // Item 1 made to reach over item 3: with item 3 current the pointer is on
    // it and the highlight stays, but the click fires item 1, which the menu
    // must then act on.
    reset();
    menu[1].row2 = 8;
    current = 3;
    terminal.click(30, 8);
    EXPECT_EQ(engine->menu_select(menu, current, H, N), 'a');
    EXPECT_EQ(current, 1);
    EXPECT_EQ(attr(6, 30), H);
    menu[1].row2 = 6;

    // find_clicked_item names the item that fired.
    int fired = -1;
    services.mouse.mouse_buttons = 1;
    menu[3].flags = 0;  // untracked: fires at once
    EXPECT_EQ(engine->find_clicked_item(menu, 1, 30, 8, &fired), 'c');
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(engine->find_clicked_item(menu, 1, 30, 9, &fired), 0);
    EXPECT_EQ(fired, 0);
}

TEST_F(MenuFixture, TheHighlightFollowsThePointerButSkipsDisabledItems) {
    reset();
    terminal.mouse(30, 8, 0).mouse(30, 7, 0).mouse(30, 20, 0).key('z');
    EXPECT_EQ(engine->menu_select(menu, current, H, N), 'z');
    EXPECT_EQ(current, 3);
    EXPECT_EQ(highlighted_row(), 8);
}

TEST(NoMouse, CommandsAndMenusAreKeyReads) {
    Page fixture(25, false);
    fixture.open(fixture_manual());
    fixture.terminal.key('k').key(KEY_F1).key(KEY_DOWN);
    Link current = nullptr;
    int item = 1;
    std::array<MenuItem, 2> menu{{{0, 0, 79, 24, 1, 0, 0}, {0, 0, 79, 24, 0, 'a', 'a'}}};
    EXPECT_EQ(fixture.engine->read_command(current), 'k');
    EXPECT_EQ(fixture.engine->menu_select(menu, item, 0x70, 0x07), KEY_F1);
    EXPECT_EQ(fixture.engine->read_command(current), KEY_DOWN);
}

TEST(PointInItem, CornersAreInside) {
    const MenuItem item{10, 5, 20, 7, 0, 0, 0};
    const std::pair<std::pair<int, int>, int> cells[] = {
        {{10, 5}, 1}, {{20, 7}, 1}, {{15, 6}, 1}, {{9, 5}, 0}, {{21, 7}, 0}, {{15, 4}, 0}, {{15, 8}, 0},
    };
    for (auto [cell, inside] : cells) EXPECT_EQ(point_in_item(item, cell.first, cell.second), inside);
}

TEST_F(EngineFixture, TheTitleRegionFitsTheManualTitle) {
    EXPECT_EQ(engine->frame_items[FRAME_TITLE].col2, 2 + 11 + 1);  // " Test Manual "
}

TEST_F(EngineFixture, TheEngineIsTheViewersCommandReader) {
    terminal.click(60, 0);
    Link current = nullptr;
    EXPECT_EQ(viewer.read_command(current), KEY_F10);
}

}  // namespace
}  // namespace kivo::menus_test

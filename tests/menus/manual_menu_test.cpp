// The manual selection menu: the notice for one manual, moving and choosing
// among several, and every way a switch can fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "menus/manual_menu.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "testkit/manual_session.h"
#include "viewer/viewer.h"

namespace kivo {
namespace {

using testkit::ManualSession;

// Manual n: title "Manual n", a main menu with one link to the index.
ManualSpec numbered_manual(int n) {
    // topics[2] gains a link to INDEX_TOPIC. After a switch, history[1].link_offset 0 refers to
    // the main menu's first link.
    ManualSpec spec = testkit::small_manual("Manual " + std::to_string(n), {"Main menu of manual " + std::to_string(n)});
    spec.topics[2].links.push_back(LinkSpec{0, 0, 4, INDEX_TOPIC});
    return spec;
}

// Members are built in the order they are declared: the session first, then the viewer, engine,
// message boxes and menu that share its services and database.
struct ManualMenuFixture : ::testing::Test {
    ManualSession s;
    std::vector<std::string> paths;
    Viewer viewer{s.services, s.database};
    MenuEngine engine{s.services, s.database, viewer};
    MessageBoxes boxes{s.services, s.memory};
    ManualMenu menu{s.services, s.database, engine, viewer, boxes};

    // Adds `count` manuals, opens the first and shows its main menu.
    void start(int count) {
        // Files are named M0.KV, M1.KV and so on. Their paths are kept so that tests can corrupt
        // or delete them later.
        for (int i = 0; i < count; ++i) paths.push_back(s.add_manual(numbered_manual(i), "M" + std::to_string(i) + ".KV"));
        ASSERT_TRUE(s.open(0));
        s.start_mouse();
        viewer.display.set_window_mode(FULL_SCREEN);
        // History depth is 2 here: CMD_EXIT under page 7. A cancelled menu must leave it as it is;
        // a switch rebuilds it.
        viewer.push_history(CMD_EXIT, nullptr, 0, nullptr);
        viewer.push_history(7, nullptr, 0, nullptr);  // the page F6 was pressed on
        viewer.display.draw_frame();
        viewer.display.draw_page();
    }
    int current_manual() const { return s.database.header.current_manual; }
    // The frame drawn anew: its text area blank, no part of the menu left.
    bool frame_drawn() const {
        const Screen& screen = s.services.screen;
        // Cells (3,19) and (6,21) are the box's top-left corner and a cell inside its first item
        // row. Both must be blank after the frame and page are drawn again.
        return screen.cell(2, 0).ch == 0xC6 && screen.cell(3, 19).ch == ' ' && screen.cell(6, 21).ch == ' ';
    }
};

// With a single manual only the notice is shown. Any key or a left click closes it, returns 0 and
// leaves the manual and history untouched.
TEST_F(ManualMenuFixture, OneManualShowsTheNoticeAndComesBack) {
    start(1);
    s.terminal.key('x');
    EXPECT_EQ(menu.manual_menu(), 0);
    EXPECT_EQ(s.shown(3, 13),
              "│Main menu of manu ┌────────────────────────────────────────┐                  │\n"
              "│                  │          Manual Selection Menu         │                  │\n"
              "│                  ├────────────────────────────────────────┤                  │\n"
              "│                  │ Manual 0                               │                  │\n"
              "│                  │                                        │                  │\n"
              "│                  │     ┌─────────────────────────────┐    │                  │\n"
              "│                  │     │ Only one hypertext database │    │                  │\n"
              "│                  │     │          was found.         │    │                  │\n"
              "│                  │     │  Press any key to continue. │    │                  │\n"
              "│                  │     └─────────────────────────────┘    │                  │\n"
              "│                  └────────────────────────────────────────┘                  │");
    EXPECT_TRUE(frame_drawn());
    EXPECT_EQ(current_manual(), 0);
    EXPECT_EQ(viewer.history.history_depth, 2);
    EXPECT_TRUE(s.terminal.script_done());

    s.terminal.click(5, 20);  // a left click removes it too
    EXPECT_EQ(menu.manual_menu(), 0);
    EXPECT_TRUE(s.terminal.script_done());
}

// current_manual is counted from 0 while last_manual_choice is counted from 1. So choosing the
// third item gives manual 2 and choice 3.
TEST_F(ManualMenuFixture, KeysWrapAndEnterSwitchesWithAFreshHistory) {
    start(3);
    s.terminal.key(KEY_UP).key(KEY_ENTER);  // Up on the first item: the last one
    EXPECT_EQ(menu.manual_menu(), 1);
    EXPECT_EQ(s.shown(5, 13),
              "│                  ├────────────────────────────────────────┤                  │\n"
              "│                  │ Manual 0                               │                  │\n"
              "│                  │ Manual 1                               │                  │\n"
              "│                  │ Manual 2                               │                  │\n"
              "│                  │                                        │                  │\n"
              "│                  │                                        │                  │\n"
              "│                  │                                        │                  │\n"
              "│                  │                                        │                  │\n"
              "│                  └────────────────────────────────────────┘                  │");
    // Item 3 is on screen row 8, so its cell at column 20 carries the highlight.
    EXPECT_EQ(s.terminal.last_cells[8 * 80 + 20].attr, s.services.colours.hyperlink);  // the highlight
    EXPECT_EQ(current_manual(), 2);
    EXPECT_EQ(menu.last_manual_choice, 3);
    EXPECT_EQ(s.database.topic.topic, MAIN_MENU_TOPIC);
    ASSERT_EQ(viewer.history.history_depth, 2);
    EXPECT_EQ(viewer.history.history[0].topic, CMD_EXIT);
    EXPECT_EQ(viewer.history.history[1].topic, MAIN_MENU_TOPIC);
    EXPECT_EQ(viewer.history.history[1].link_offset, 0);  // the main menu's first link
    EXPECT_TRUE(frame_drawn());

    // The menu opens on the last choice; Down from the last item is the first.
    s.terminal.key(KEY_DOWN).key(KEY_ENTER);
    EXPECT_EQ(menu.manual_menu(), 1);
    EXPECT_EQ(current_manual(), 0);
    struct Case {
        std::vector<int16_t> keys;
        int manual;
    };
    // Each case starts from the choice the previous case left, so the order of the cases matters.
    const std::vector<Case> cases = {
        {{KEY_END, KEY_ENTER}, 2}, {{KEY_HOME, KEY_ENTER}, 0}, {{'2', '2', KEY_ENTER}, 2},
        {{'8', KEY_ENTER}, 1},     {{'1', KEY_ENTER}, 2},      {{'7', KEY_SPACE, KEY_ENTER}, 1},
    };
    for (const auto& c : cases) {
        for (int16_t k : c.keys) s.terminal.key(k);
        EXPECT_EQ(menu.manual_menu(), 1);
        EXPECT_EQ(current_manual(), c.manual);
    }
}

TEST_F(ManualMenuFixture, ChoosingTheCurrentManualOpensItAgain) {
    start(3);
    // The handle is saved before the switch, so fcntl can show afterwards that reopening closed
    // it.
    int old_handle = s.database.current_handle;
    // The index page is loaded first, so that landing on the main menu proves the manual was
    // really reopened.
    ASSERT_EQ(s.database.load_topic(INDEX_TOPIC), 1);
    s.terminal.key(KEY_ENTER);
    EXPECT_EQ(menu.manual_menu(), 1);
    EXPECT_EQ(current_manual(), 0);
    EXPECT_EQ(s.database.topic.topic, MAIN_MENU_TOPIC);
    EXPECT_EQ(viewer.history.history_depth, 2);
    EXPECT_EQ(::fcntl(old_handle, F_GETFD), -1);  // the old handle was closed
}

TEST_F(ManualMenuFixture, LeavingTheMenuComesBackToThePage) {
    start(3);
    struct Case {
        const char* what;
        std::function<void()> script;
    };
    // None of these leaves the menu with a switch. Only the 'x' case beeps, which is why the count
    // is 1 after the loop.
    const std::vector<Case> cases = {
        {"Esc", [&] { s.terminal.key(KEY_ESC); }},
        {"F9", [&] { s.terminal.key(KEY_F9); }},
        {"F10", [&] { s.terminal.key(KEY_F10); }},
        {"right button", [&] { s.terminal.click(30, 7, 2); }},
        {"outside", [&] { s.terminal.click(5, 5); }},
        // Below the last manual the box is drawn, but its header ends at row 9.
        {"lower empty rows", [&] { s.terminal.click(30, 11); }},
        {"a key that means nothing, then Esc", [&] { s.terminal.key('x').key(KEY_ESC); }},
    };
    for (const auto& c : cases) {
        c.script();
        EXPECT_EQ(menu.manual_menu(), 0) << c.what;
        EXPECT_TRUE(s.terminal.script_done()) << c.what;
        EXPECT_EQ(current_manual(), 0) << c.what;
        EXPECT_EQ(viewer.history.history_depth, 2) << c.what;
        EXPECT_TRUE(frame_drawn()) << c.what;
    }
    EXPECT_EQ(s.terminal.beeps, 1);
    // Row 8 is the third item, so this click picks manual 2.
    s.terminal.click(30, 8);  // a click on an item chooses it
    EXPECT_EQ(menu.manual_menu(), 1);
    EXPECT_EQ(current_manual(), 2);
}

TEST_F(ManualMenuFixture, FailedSwitchFallsBackToThePreviousManual) {
    start(3);
    // Manual 1 is no database any more; manual 2's main menu cannot be read.
    std::vector<uint8_t> bad = testkit::read_file_bytes(paths[1]);
    // With these header bytes changed, M1.KV is no longer taken as a database.
    bad[0] = 0x1A;
    bad[1] = 250;
    s.dir.write("M1.KV", bad);
    std::vector<uint8_t> broken = testkit::read_file_bytes(paths[2]);
    // Manual 2 is opened only to read its main menu's offset from the header. A byte there is then
    // zeroed, so the file still opens but its main menu cannot be read.
    ASSERT_TRUE(s.open(2, 1));
    uint32_t main_menu = s.database.header.topic_offset(MAIN_MENU_TOPIC);
    broken[main_menu] = 0x00;
    s.dir.write("M2.KV", broken);
    // Manual 0 is open again before the menu runs, since the fallback goes back to it.
    ASSERT_TRUE(s.open(0));

    // Item 2 is reached with Down and item 3 with End. Each failed switch beeps once and falls
    // back to manual 0, yet the failed choice is remembered.
    for (int item : {2, 3}) {
        int beeps = s.terminal.beeps;
        s.terminal.key(item == 2 ? KEY_DOWN : KEY_END).key(KEY_ENTER);
        if (item == 3) s.terminal.key('k');  // answers the loader's message
        EXPECT_EQ(menu.manual_menu(), 0) << item;
        EXPECT_EQ(s.terminal.beeps - beeps, 1) << item;
        EXPECT_EQ(current_manual(), 0) << item;
        EXPECT_EQ(menu.last_manual_choice, item);  // the menu opens there next time
        EXPECT_EQ(viewer.history.history_depth, 2) << item;
        EXPECT_TRUE(frame_drawn()) << item;
        // The fallback has reopened manual 0, so its topics can still be read.
        EXPECT_EQ(s.database.load_topic(INDEX_TOPIC), 1) << item;  // the previous manual is readable
        EXPECT_EQ(s.database.header.title_text(), "Manual 0");
    }
}

// Manual 0's file is deleted and manual 1 is corrupted. The switch to manual 1 fails and so does
// the fallback to manual 0, so a box reports the problem, no handle is left open, no topic loads
// and the frame is still drawn.
TEST_F(ManualMenuFixture, WithoutAnyManualLeftEveryLoadFailsAndABoxSaysSo) {
    start(2);
    ::unlink(paths[0].c_str());
    std::vector<uint8_t> bad = testkit::read_file_bytes(paths[1]);
    bad[1] = 250;
    s.dir.write("M1.KV", bad);
    s.terminal.key(KEY_DOWN).key(KEY_ENTER).key('k');  // 'k' closes the box
    EXPECT_EQ(menu.manual_menu(), 0);
    EXPECT_NE(s.shown(9, 16).find("Problem accessing file."), std::string::npos);
    EXPECT_TRUE(s.terminal.script_done());
    EXPECT_EQ(s.database.current_handle, -1);
    EXPECT_EQ(s.database.load_topic(MAIN_MENU_TOPIC), 0);
    EXPECT_TRUE(frame_drawn());
}

}  // namespace
}  // namespace kivo

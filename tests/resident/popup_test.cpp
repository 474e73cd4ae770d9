// Pop-ups on the scripted terminal and the scripted child host: what the
// viewer shows over the child's screen, the history from one pop-up to the
// next, and every way a pop-up ends.
#include "resident/popup.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "menus/manual_menu.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "services/scripted_child_host.h"
#include "testkit/fixture_manual.h"
#include "testkit/manual_session.h"
#include "testkit/screen_text.h"
#include "viewer/viewer.h"

namespace kivo::test {

namespace {

constexpr int16_t POPUP_KEY = -0x23;  // Alt-H

ManualSpec popup_manual() {
    ManualSpec spec = testkit::small_manual("Popup Manual", {"  Second page", "  Other"});
    spec.topics[MAIN_MENU_TOPIC].links = {{0, 2, 11, 3}};
    spec.topics.push_back(testkit::text_topic("Second Page", {"The second page."}));
    // The index names one topic, for the look-up.
    spec.topics[1].lines = {"PRINTF"};
    spec.topics[1].links = {LinkSpec{0, 0, 6, static_cast<int16_t>(spec.topics.size())}};
    spec.topics.push_back(testkit::text_topic("Printf", {"Formatted output."}));
    return spec;
}

struct PopupRun : testkit::ManualSession {
    explicit PopupRun(HotKeys keys = HotKeys{}) : kernel(host, keys) {
        path = add_manual(popup_manual(), "POPUP.KV");
        EXPECT_TRUE(open(0));
        database.close_manual();  // a resident copy keeps no file open between pop-ups
        services.screen.save_screen(save);
        database.screen_save = &save;
        viewer.display.screen_save = &save;
        viewer.resident = true;
        kernel.run_popup = [this] {
            frames_before = terminal.presents;
            popup.run_popup();
        };
        // The child's screen: a prompt on row 20.
        std::string prompt = "user@host:~$ ls";
        for (size_t i = 0; i < prompt.size(); ++i) host.screen[20 * 80 + i] = Cell{static_cast<uint8_t>(prompt[i]), 0x07};
        host.cursor_row = 20;
        host.cursor_column = 15;
    }
    int run() { return host.run(kernel); }
    std::string shown(int first, int last) const { return testkit::ManualSession::shown(first, last); }

    std::string path;
    ScreenSave save;
    Viewer viewer{services, database};
    MessageBoxes boxes{services, memory};
    MenuEngine menus{services, database, viewer};
    ManualMenu manual_menu{services, database, menus, viewer, boxes};
    ScriptedChildHost host;
    ResidentKernel kernel;
    Popup popup{PopupParts{services, database, memory, viewer, boxes, kernel, host, manual_menu}};
    int frames_before = 0;
};

}  // namespace

TEST(Popup, HotKeyShowsTheMainMenuAndF9GivesTheChildItsScreenBack) {
    PopupRun p;
    p.terminal.key(KEY_F9);
    p.host.key(POPUP_KEY, SHIFT_ALT);
    p.run();
    EXPECT_NE(p.shown(0, 2).find("Main Menu"), std::string::npos);
    EXPECT_EQ(p.terminal.resumes, 1);
    EXPECT_EQ(p.terminal.suspends, 1);
    EXPECT_EQ(p.host.popups_begun, 1);
    EXPECT_EQ(p.host.popups_ended, 1);
    EXPECT_EQ(p.database.current_handle, -1) << "the manual is closed at the end";
    EXPECT_TRUE(p.host.keys_to_child.empty());
    // The screen copy is the child's screen, the cursor where the child had it.
    EXPECT_EQ(p.popup.screen_copy.cells[20 * 80].ch, 'u');
    EXPECT_EQ(p.popup.screen_copy.cursor_position, (20 << 8) | 15);
    EXPECT_EQ(p.services.screen.cell(20, 0).ch, 'u') << "the grid holds the child's screen again";
}

TEST(Popup, HalfWindowLeavesTheChildsScreenVisibleInTheOtherHalf) {
    PopupRun p;
    p.viewer.display.set_window_mode(UPPER_HALF);
    p.terminal.key(KEY_F9);
    p.host.key(POPUP_KEY, SHIFT_ALT);
    p.run();
    EXPECT_NE(p.shown(0, 2).find("Main Menu"), std::string::npos);
    EXPECT_EQ(p.shown(20, 20), "user@host:~$ ls") << p.shown(0, 24);
}

TEST(Popup, OnALargerTerminalTheChildsScreenStaysVisibleAroundTheViewer) {
    PopupRun p;
    p.host.rows = 30;
    p.host.columns = 100;
    p.host.backdrop = Backdrop{30, 100, std::vector<Glyph>(30 * 100, Glyph{U'B', Look{1, 2, Look::BOLD}})};
    p.terminal.key(KEY_F9);
    p.host.key(POPUP_KEY, SHIFT_ALT);
    p.run();
    const Backdrop& shown = p.terminal.last_frame_backdrop;
    EXPECT_EQ(shown.rows, 30);
    EXPECT_EQ(shown.columns, 100);
    EXPECT_EQ(shown.glyphs, p.host.backdrop.glyphs) << "the frames of the pop-up have the child's screen around them";
    EXPECT_EQ(p.terminal.backdrop.glyphs.size(), 0u) << "taken away with the pop-up";
}

TEST(Popup, LaterHotKeyResumesOnThePageWhereTheUserLeftOff) {
    PopupRun p;
    std::vector<std::string> titles;
    p.terminal.key(KEY_ENTER).key(KEY_F9).key(KEY_F9);
    p.host.key(POPUP_KEY, SHIFT_ALT).then([&] { titles.push_back(p.shown(0, 2)); }).key(POPUP_KEY, SHIFT_ALT).then([&] {
        titles.push_back(p.shown(0, 2));
    });
    p.run();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[0].find("Second Page"), std::string::npos);
    EXPECT_NE(titles[1].find("Second Page"), std::string::npos);
    EXPECT_EQ(p.kernel.popups_run(), 2);
}

TEST(Popup, TerminalSmallerThanTheViewerGivesOneBeepAndNothingElse) {
    for (auto [rows, columns] : {std::pair{23, 80}, std::pair{24, 79}}) {
        PopupRun p;
        p.host.rows = rows;
        p.host.columns = columns;
        p.host.key(POPUP_KEY, SHIFT_ALT);
        p.run();
        EXPECT_EQ(p.terminal.beeps, 1);
        EXPECT_EQ(p.terminal.resumes, 0);
        EXPECT_EQ(p.terminal.presents, 0);
        EXPECT_EQ(p.host.popups_begun, 0);
        EXPECT_FALSE(p.kernel.popup_active());
    }
}

TEST(Popup, CtrlCInsideAPopupIsIgnoredAndTheProgramsHandlerComesBack) {
    PopupRun p;
    int breaks = 0;
    p.services.break_handler = [&] { ++breaks; };
    InputEvent brk;
    brk.kind = InputEvent::Kind::Break;
    p.terminal.event(brk).key(KEY_F9);
    p.host.key(POPUP_KEY, SHIFT_ALT);
    p.run();
    EXPECT_EQ(breaks, 0);
    EXPECT_EQ(p.host.popups_ended, 1);
    p.services.break_handler();
    EXPECT_EQ(breaks, 1);
}

TEST(Popup, AManualThatCannotBeOpenedShowsTheFileErrorAndEndsThePopup) {
    PopupRun p;
    std::remove(p.path.c_str());
    p.terminal.key('x');
    p.host.key(POPUP_KEY, SHIFT_ALT);
    p.run();
    EXPECT_NE(p.shown(0, 24).find("Problem accessing file."), std::string::npos);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.terminal.suspends, 1);
    EXPECT_EQ(p.host.popups_ended, 1);
}

TEST(Popup, AStaleGoingBackFromAFailedPopupIsNotHandedOn) {
    PopupRun p;
    p.viewer.history.going_back = true;  // left by a pop-up that failed after a go-back
    bool stale = true;
    p.viewer.read_command = [&](Link&) {
        stale = p.viewer.history.going_back;
        return static_cast<int16_t>(KEY_F9);
    };
    p.host.then([&] { p.kernel.submit(PopupRequest{REQUEST_TOPIC_NUMBER, 3, 0, {}}); }).wait(60);
    p.run();
    EXPECT_EQ(p.kernel.popups_run(), 1);
    EXPECT_FALSE(stale);
}

// The look-up reads the child's whole row: on a wide terminal a cursor right
// of column 79 still finds the word under it.
TEST(Popup, LookUpFindsTheWordUnderACursorRightOfColumn79) {
    PopupRun p;
    p.host.columns = 120;
    std::string row(120, ' ');
    row.replace(96, 6, "printf");
    p.host.wide_cursor_row.assign(row.begin(), row.end());
    p.host.cursor_column = 100;
    std::string title;
    p.terminal.key(KEY_F9);
    p.host.key(-0x26, SHIFT_ALT).then([&] { title = p.shown(0, 2); });  // Alt-L
    p.run();
    EXPECT_NE(title.find("Printf"), std::string::npos) << title;
}

// A manual of man pages beside the current one: its index names LS.
ManualSpec man_pages_manual() {
    ManualSpec spec = testkit::small_manual("Man Pages", {"  ls"});
    spec.topics[1].lines = {"LS"};
    spec.topics[1].links = {LinkSpec{0, 0, 2, static_cast<int16_t>(spec.topics.size())}};
    spec.topics.push_back(testkit::text_topic("Ls", {"List directory contents."}));
    return spec;
}

TEST(Popup, LookUpGoesOnToTheOtherManualsAndAWordNoneKnowsLeavesTheCurrentOneAsItWas) {
    struct Case {
        const char* prompt;  // the child's row 20, the cursor right after it
        bool second_manual;
        const char* title;  // on the page shown after the look-up
        int current_manual;
    };
    const Case cases[] = {
        {"user@host:~$ printf", true, "Printf", 0},  // the current manual knows it
        {"user@host:~$ ls", true, "Ls", 1},
        {"user@host:~$ frob", true, "Main Menu", 0},
        {"user@host:~$ frob", false, "Main Menu", 0},  // as with one manual
    };
    History after_unknown[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        PopupRun p;
        if (c.second_manual) p.add_manual(man_pages_manual(), "MAN.KV");
        std::string prompt = c.prompt;
        for (size_t i = 0; i < prompt.size(); ++i) p.host.screen[20 * 80 + i] = Cell{static_cast<uint8_t>(prompt[i]), 0x07};
        p.host.cursor_column = static_cast<int>(prompt.size());
        std::string title;
        // First the second page, so that the history holds more than the main menu.
        p.terminal.key(KEY_ENTER).key(KEY_F9).key('x').key(KEY_F9);
        p.host.key(POPUP_KEY, SHIFT_ALT).key(-0x26, SHIFT_ALT).then([&] { title = p.shown(0, 2); });  // Alt-L
        p.run();
        EXPECT_NE(title.find(c.title), std::string::npos) << title;
        EXPECT_EQ(p.database.header.current_manual, c.current_manual);
        if (std::string(c.title) == "Main Menu") {
            EXPECT_NE(title.find("Popup Manual"), std::string::npos) << title;
            after_unknown[c.second_manual ? 1 : 0] = p.viewer.history;
        }
    }
    ASSERT_EQ(after_unknown[0].history_depth, after_unknown[1].history_depth);
    for (int i = 0; i < after_unknown[0].history_depth; ++i)
        EXPECT_EQ(after_unknown[0].history[i].topic, after_unknown[1].history[i].topic) << "slot " << i;
}

TEST(Popup, BothHotKeysOnOneScanCodeLookUpFirstThenResume) {
    PopupRun p(HotKeys{0x23, 0x23, SHIFT_ALT});
    // The "Unable to locate" box takes the 'x' (the viewer would refuse it
    // with a beep), then the resumed main menu page takes F9.
    p.terminal.key('x').key(KEY_F9);
    p.host.key(POPUP_KEY, SHIFT_ALT);
    p.run();
    EXPECT_NE(p.shown(0, 2).find("Main Menu"), std::string::npos);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.terminal.beeps, 0);
}

}  // namespace kivo::test

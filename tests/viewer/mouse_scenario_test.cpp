// The page with a mouse: clicks and held buttons come in through the menu
// engine's frame regions and act as the keys they stand for.
#include <gtest/gtest.h>

#include <functional>

#include "menus/menu_engine.h"
#include "viewer/instructions.h"
#include "viewer_session.h"

namespace kivo::test {

namespace {

// A viewer session whose command reader is the menu engine, with the mouse on.
struct MouseSession : ViewerSession {
    explicit MouseSession(const ManualSpec& spec = scenario_manual()) : ViewerSession(spec) {
        Mouse& mouse = services.mouse;
        mouse.reset_mouse();
        mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
        mouse.show_mouse();
        record_states();
    }
    MenuEngine menus{services, database, viewer};
    // A notch of the wheel (-1 up, +1 down) with the pointer at (40, 10),
    // after the page change before it is over (the wheel is read only while
    // the page waits for a command).
    void wheel(int direction) {
        InputEvent e;
        e.kind = InputEvent::Kind::Mouse;
        e.column = 40;
        e.row = 10;
        e.wheel = static_cast<int8_t>(direction);
        terminal.event(e, 500);
    }
};

}  // namespace

TEST(MouseScenario, PointerShowsFromAMouseReportUntilTheNextKey) {
    struct Case {
        const char* name;
        std::function<void(ScriptedTerminal&)> script;
        bool shown;
    };
    const Case cases[] = {
        {"nothing yet", [](ScriptedTerminal&) {}, false},
        {"keys only", [](ScriptedTerminal& t) { t.key(KEY_DOWN).key(KEY_UP); }, false},
        {"a move", [](ScriptedTerminal& t) { t.key(KEY_DOWN).mouse(30, 12, 0); }, true},
        {"a move, then a key", [](ScriptedTerminal& t) { t.mouse(30, 12, 0).key(KEY_DOWN); }, false},
        {"a key, then a move again", [](ScriptedTerminal& t) { t.mouse(30, 12, 0).key('x').mouse(31, 12, 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseSession s;
        c.script(s.terminal);
        s.run();
        Frame f = s.services.screen.frame();
        EXPECT_EQ(f.pointer_visible, c.shown);
        // Never before the first report: the top left corner is the frame's own.
        if (!c.shown) {
            EXPECT_EQ(displayed_cell(f, 0, 0), s.services.screen.cell(0, 0));
        }
    }
}

TEST(MouseScenario, WheelScrollsThePageThreeLinesANotch) {
    MouseSession s;
    s.terminal.key(KEY_ENTER);  // the long page: 60 lines, 21 in view
    s.wheel(-1);                // at the top already: nothing moves, nothing beeps
    s.wheel(1);
    s.wheel(1);
    s.wheel(-1);
    for (int i = 0; i < 20; ++i) s.wheel(1);  // stops at the last line
    s.run();
    std::vector<uint16_t> tops;
    for (const PageState& p : s.states) tops.push_back(p.top_line);
    std::vector<uint16_t> expected = {0, 0, 0, 3, 6, 3};
    for (int top = 6; top < 39; top += 3) expected.push_back(static_cast<uint16_t>(top));
    expected.insert(expected.end(), {39, 39, 39, 39, 39, 39, 39, 39, 39});
    EXPECT_EQ(tops, expected);
    EXPECT_EQ(s.terminal.beeps, 0);
    // The cursor keeps to a link in view: the one on line 40.
    EXPECT_EQ(s.states.back().link, 1);
}

TEST(MouseScenario, WheelTurnedOverAMenuIsNotKeptForThePage) {
    MouseSession s;
    Instructions instructions{s.services, s.database, s.menus, s.viewer};
    s.viewer.show_instructions = [&] { return instructions.show_instructions(); };
    s.terminal.key(KEY_ENTER).key(KEY_F1);
    s.wheel(1);
    s.wheel(1);
    s.terminal.key(KEY_ESC);
    s.run();
    ASSERT_GE(s.states.size(), 3u);
    EXPECT_EQ(s.states.back().topic, LONG_PAGE);
    EXPECT_EQ(s.states.back().top_line, 0);
}

TEST(MouseScenario, ClickOnALinkFollowsIt) {
    MouseSession s;
    // "Grid page" is on row 5 from column 18.
    s.terminal.mouse(20, 5, 0).click(20, 5);
    s.run();
    EXPECT_EQ(s.database.topic.topic, GRID_PAGE);
    EXPECT_EQ(s.viewer.history.newest()->link_offset, 1);
}

TEST(MouseScenario, RightButtonGoesBackAndEdgesTurnPages) {
    MouseSession s;
    // Right edge: next page; right button: back; left edge on the main menu:
    // topic 1, without a history entry.
    // Each click comes after the page change before it is over.
    for (auto [column, buttons] : {std::pair{79, 1}, {40, 2}, {0, 1}})
        s.terminal.mouse(column, 10, static_cast<uint8_t>(buttons), 500).mouse(column, 10, 0, 50);
    s.run();
    std::vector<int16_t> topics;
    for (const PageState& p : s.states) topics.push_back(p.topic);
    EXPECT_EQ(topics, (std::vector<int16_t>{MAIN_MENU_TOPIC, LONG_PAGE, MAIN_MENU_TOPIC, INDEX_TOPIC}));
}

TEST(MouseScenario, HeldClickOnTheBottomFrameRepeatsThenPages) {
    ManualSpec spec = scenario_manual();
    spec.topics[LONG_PAGE].lines = testkit::numbered_lines(250);
    spec.topics[LONG_PAGE].links.clear();
    MouseSession s(spec);
    s.terminal.key(KEY_ENTER);
    s.terminal.mouse(40, 24, 1, 100).mouse(40, 24, 0, 2000);
    s.run();
    std::vector<int> steps;
    for (size_t i = 2; i < s.states.size(); ++i)
        steps.push_back(s.states[i].top_line - s.states[i - 1].top_line);
    // One line at once, 43 more lines, then a page (21 lines) at a time.
    ASSERT_GE(steps.size(), 46u);
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 44), std::vector<int>(44, 1));
    EXPECT_EQ(steps[44], 21);
    EXPECT_EQ(steps[45], 21);
    EXPECT_EQ(s.states[45].top_line, 44);
}

TEST(MouseScenario, KeyBarLabelsAndTitleAct) {
    struct Case {
        int column;
        int16_t result;
    };
    // F10 leaves keeping the page; Esc on the main menu is ignored, so the
    // script's end ends the run; the title gives F6, which beeps for now.
    const Case cases[] = {{60, CMD_EXIT_KEEP_PAGE}, {70, CMD_EXIT}, {5, CMD_EXIT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        MouseSession s;
        s.terminal.mouse(c.column, 0, 1, 500).mouse(c.column, 0, 0, 50);
        EXPECT_EQ(s.run(), c.result);
        EXPECT_EQ(s.terminal.beeps, c.column == 5 ? 1 : 0);
    }
}

}  // namespace kivo::test

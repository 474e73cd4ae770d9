// The page with a mouse: clicks and held buttons come in through the menu
// engine's frame regions and act as the keys they stand for.
#include <gtest/gtest.h>

#include "menus/menu_engine.h"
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
};

}  // namespace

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

/*
 * Builds the fixture manual that the viewer scenario tests share, and the session that runs a
 * viewer over it. scenario_manual fills in the main menu of a small manual and appends four
 * topics, two of which are the same grid of links differing only in the navigation flag. The
 * session constructor adds that manual, saves the screen for the database and the display to
 * share, and opens topic 0. run seeds the history with an exit entry when it is empty and then
 * hands control to the viewer. record_states wraps the viewer's command reader so that each wait
 * for a key first appends the page's topic, top line, link index and desired column.
 */
#include "viewer_session.h"

#include <gtest/gtest.h>

namespace kivo::test {

namespace {

// Every letter of the grid is a one-character link to topic 2, set at its own line and column, so
// that Up and Down have to choose among links in different columns.
TopicSpec grid_topic(std::string title, bool navigation) {
    TopicSpec t = testkit::text_topic(std::move(title), {
                                                            "A         B         C",
                                                            "D                   E",
                                                            "     F       G",
                                                            "          H",
                                                        });
    t.links = {{0, 0, 1, 2},  {0, 10, 1, 2}, {0, 20, 1, 2}, {1, 0, 1, 2},
               {1, 20, 1, 2}, {2, 5, 1, 2},  {2, 13, 1, 2}, {3, 10, 1, 2}};
    t.navigation = navigation;
    return t;
}

}  // namespace

ManualSpec scenario_manual() {
    ManualSpec spec = testkit::small_manual("Fixture Manual");
    spec.setup.colour = testkit::fixture_colours();
    spec.setup.mono = testkit::fixture_colours();
    TopicSpec& menu = spec.topics[MAIN_MENU_TOPIC];
    menu.lines = {"Welcome to the fixture manual.", "", "  Long page      Grid page",
                  "  Back page      Broken link", "  Quit"};
    // Each link's length covers its menu word, such as 9 for "Long page" from column 2 and 11 for
    // "Broken link", which targets 200, a topic this manual does not have.
    menu.links = {
        {2, 2, 9, LONG_PAGE}, {2, 17, 9, GRID_PAGE}, {3, 2, 9, BACK_PAGE}, {3, 17, 11, 200}, {4, 2, 4, -1}};

    TopicSpec long_page = testkit::text_topic("Long Page", testkit::numbered_lines(60));
    // The links sit on the second line, a line deep in the page and the last of the 60 lines, so
    // reaching them takes scrolling.
    long_page.links = {{1, 0, 6, MAIN_MENU_TOPIC}, {40, 0, 7, GRID_PAGE}, {59, 0, 7, MAIN_MENU_TOPIC}};
    spec.topics.push_back(long_page);
    spec.topics.push_back(grid_topic("Grid Page", false));
    TopicSpec back = testkit::text_topic("Back Page", {"Go back", "Next page", "Previous page"});
    // Each target here is a command number rather than a topic.
    back.links = {{0, 0, 7, CMD_BACK}, {1, 0, 9, LINK_NEXT_PAGE}, {2, 0, 13, LINK_PREVIOUS_PAGE}};
    spec.topics.push_back(back);
    spec.topics.push_back(grid_topic("Grid Navigation", true));
    return spec;
}

const std::map<uint8_t, char>& attribute_legend() {
    static const std::map<uint8_t, char> legend{{0x17, 'T'}, {0x71, 'I'}, {0x1E, 'L'},
                                                {0x4F, 'C'}, {0x1A, '1'}, {0x1C, '2'}};
    return legend;
}

// The screen is saved before the database and the display are pointed at `save`, so both of them
// refer to that one saved screen.
ViewerSession::ViewerSession(const ManualSpec& spec, int rows) : testkit::ManualSession(rows) {
    add_manual(spec, "FIXTURE.KV");
    services.screen.save_screen(save);
    database.screen_save = &save;
    viewer.display.screen_save = &save;
    viewer.display.set_window_mode(FULL_SCREEN);
    EXPECT_TRUE(open(0));
}

void ViewerSession::seed_history() {
    // The depth is cleared before the push, so the exit entry ends up at the bottom whatever the
    // history held before.
    viewer.history.history_depth = 0;
    viewer.history.push_history(CMD_EXIT, 0, 0, nullptr);
}

int16_t ViewerSession::run(int16_t start) {
    // The history is seeded only when it is empty, so a test that pushed its own entries first
    // keeps them.
    if (viewer.history.history_depth == 0) seed_history();
    return viewer.run_viewer(start);
}

}  // namespace kivo::test

namespace kivo::test {

std::ostream& operator<<(std::ostream& out, const PageState& s) {
    return out << "{topic " << s.topic << ", top " << s.top_line << ", link " << s.link << ", column "
               << s.desired_column << "}";
}

void ViewerSession::record_states() {
    // The previous reader is captured by value and called after the state is noted; calling
    // record_states twice nests the wrappers, and each wait is then noted twice.
    auto reader = viewer.read_command;
    viewer.read_command = [this, reader](Link& current) {
        states.push_back(PageState{static_cast<int16_t>(database.topic.topic), top_line(),
                                   viewer.links.link_index(current), viewer.links.desired_column});
        return reader(current);
    };
}

}  // namespace kivo::test

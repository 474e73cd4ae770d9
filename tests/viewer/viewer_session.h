// A viewer on a fixture manual and a scripted terminal, with the manual the
// scenario tests share and short ways to read the screen back.
#pragma once
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testkit/fixture_manual.h"
#include "testkit/manual_session.h"
#include "testkit/screen_text.h"
#include "viewer/viewer.h"

namespace kivo::test {

// Topics of scenario_manual().
enum ScenarioTopic : int16_t {
    LONG_PAGE = 3,  // 60 numbered lines, links on lines 1, 40 and 59
    GRID_PAGE = 4,  // links spread over columns, for Up and Down
    BACK_PAGE = 5,  // links to -2, -4 and -3
    GRID_NAV = 6,   // the grid again, with column navigation
    SCENARIO_TOPICS = 7,
};

// The main menu (topic 2) links, in table order: "Long page" (line 2, column 2),
// "Grid page" (2, 17), "Back page" (3, 2), "Broken link" (3, 17, to topic 200),
// "Quit" (4, 2, to -1).
ManualSpec scenario_manual();

// Letters for the fixture colours: T text, I inverse, L hyperlink (and the
// topic title), C cursor, 1 and 2 the highlights.
const std::map<uint8_t, char>& attribute_legend();

// What the page looked like when the viewer waited for a key.
struct PageState {
    int16_t topic = -1;
    uint16_t top_line = 0;
    int link = -1;  // the current link's index, -1 for none
    uint16_t desired_column = 0;
    bool operator==(const PageState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PageState& s);

struct ViewerSession : testkit::ManualSession {
    explicit ViewerSession(const ManualSpec& spec = scenario_manual(), int rows = 25);

    ScreenSave save;
    Viewer viewer{services, database};

    // The bottom of the history as a plain start leaves it: the exit entry.
    void seed_history();
    // Runs the viewer from `start` over the script; the end of the script
    // ends the viewer.
    int16_t run(int16_t start = MAIN_MENU_TOPIC);

    std::string text(int first, int last) const { return testkit::screen_text(services.screen, first, last); }
    std::string attributes(int first, int last) const {
        return testkit::attribute_map(services.screen, first, last, attribute_legend());
    }
    uint16_t top_line() const { return viewer.display.geometry.top_line; }

    // From now on every wait for a key first notes the page's state.
    void record_states();
    std::vector<PageState> states;
};

}  // namespace kivo::test

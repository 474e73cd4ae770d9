// Finding a topic by a word through the links of the index page.
#include <gtest/gtest.h>

#include "viewer_session.h"

namespace kivo::test {

namespace {

// An index page of 40 lines whose links lead to topics, commands and
// targets that are no topic of the manual.
ManualSpec index_manual() {
    ManualSpec spec = scenario_manual();
    TopicSpec& index = spec.topics[INDEX_TOPIC];
    index.lines = {"Print  Printing  colours", "Exit   Back  Paging", "Zero  Huge", "ManualPages"};
    while (index.lines.size() < 38) index.lines.push_back("-");
    index.lines.push_back("Last");
    index.lines.push_back("");
    index.links = {
        {0, 0, 5, LONG_PAGE}, {0, 7, 8, GRID_PAGE},           {0, 17, 7, BACK_PAGE}, {1, 0, 4, CMD_EXIT},
        {1, 7, 4, CMD_BACK},  {1, 13, 6, LINK_PREVIOUS_PAGE}, {2, 0, 4, 0},          {2, 6, 4, 200},
        {3, 0, 6, GRID_NAV},  {38, 0, 4, LONG_PAGE},          {45, 0, 4, GRID_PAGE},  // a line the page does
                                                                                      // not have: skipped
    };
    return spec;
}

}  // namespace

TEST(TopicLookup, FirstIndexLinkThatTheWordBeginsNamesTheTopic) {
    struct Case {
        std::string word;
        int16_t result;
        int link;  // index of the link recorded with the index page, -1 for none
        uint16_t top_line;
    };
    const Case cases[] = {
        {"print", LONG_PAGE, 0, 0},  // Print and Printing both match: the first stored wins
        {"PRINTI", GRID_PAGE, 1, 0},
        {"Colo", BACK_PAGE, 2, 0},
        // The index page scrolls: its top line is the link's line...
        {"exit", CMD_EXIT, 3, 1},
        {"back", CMD_BACK, 4, 1},
        {"manual", GRID_NAV, 8, 3},
        {"last", LONG_PAGE, 9, 19},  // ...but line 38 of 40 leaves the window full
        // A word longer than the link does not run on into the text after it.
        {"manualpages", 0, -1, 0},
        {"Prints", 0, -1, 0},
        // Targets that are no result: a paging command, topic 0, no such topic.
        {"paging", 0, -1, 0},
        {"zero", 0, -1, 0},
        {"huge", 0, -1, 0},
        {"nothing", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ViewerSession s(index_manual());
        s.seed_history();
        std::string word = c.word;
        EXPECT_EQ(s.viewer.lookup_topic(word), c.result);
        std::string upper = c.word;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(word, upper);
        EXPECT_EQ(s.database.topic.topic, INDEX_TOPIC);  // the caller loads the topic it goes to
        if (c.link < 0) {
            EXPECT_EQ(s.viewer.history.history_depth, 1);
            continue;
        }
        ASSERT_EQ(s.viewer.history.history_depth, 2);
        const HistoryEntry& e = *s.viewer.history.newest();
        EXPECT_EQ(e.topic, INDEX_TOPIC);
        EXPECT_EQ(e.link_offset, c.link);
        EXPECT_EQ(e.saved_top_line, c.top_line);
        EXPECT_EQ(e.zoom_rect.left, NO_RECT);
        EXPECT_EQ(e.zoom_rect.top, WIPE_NONE);
    }
}

TEST(TopicLookup, EmptyWordDoesNotLoadTheIndex) {
    ViewerSession s(index_manual());
    std::string word;
    EXPECT_EQ(s.viewer.lookup_topic(word), 0);
    EXPECT_EQ(s.database.topic.topic, MAIN_MENU_TOPIC);
}

TEST(TopicLookup, GoingBackFromTheFoundTopicShowsTheIndexAtItsLink) {
    ViewerSession s(index_manual());
    s.seed_history();
    s.record_states();
    std::string word = "last";
    int16_t found = s.viewer.lookup_topic(word);
    s.terminal.key(KEY_ESC);
    s.run(found);
    ASSERT_EQ(s.states.size(), 2u);
    EXPECT_EQ(s.states[0].topic, LONG_PAGE);
    EXPECT_EQ(s.states[1], (PageState{INDEX_TOPIC, 19, 9, 0}));
}

}  // namespace kivo::test

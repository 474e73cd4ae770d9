// The first topic of a pop-up by request: a name, a number, a request block
// with its window mode and manual title, and the numbers that are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "menus/manual_menu.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "resident/request_dispatch.h"
#include "resident/request_message.h"
#include "testkit/fixture_manual.h"
#include "testkit/manual_session.h"
#include "viewer/viewer.h"

namespace kivo {
namespace {

using testkit::ManualSession;

// Thirty-two letters, so a 31-letter prefix differs from the whole link, and a longer name cut to
// 32 still equals it.
const std::string LONG_LINK = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";  // 32 letters

// Topics 0-2 as usual, 3 "Printf", 4 the long link's page: five topics.
ManualSpec request_manual(const std::string& title) {
    ManualSpec spec = testkit::small_manual(title, {"Main menu of " + title});
    spec.topics[1].lines = {"PRINTF", LONG_LINK};
    spec.topics[1].links = {LinkSpec{0, 0, 6, 3}, LinkSpec{1, 0, 32, 4}};
    spec.topics.push_back(testkit::text_topic("Printf of " + title));
    spec.topics.push_back(testkit::text_topic("Long"));
    return spec;
}

// Two manuals with the first one open, the viewer in upper-half mode, and a history of exit then
// main menu, with going_back set.
struct DispatchFixture : ::testing::Test {
    ManualSession s;
    Viewer viewer{s.services, s.database};
    MenuEngine engine{s.services, s.database, viewer};
    MessageBoxes boxes{s.services, s.memory};
    ManualMenu menu{s.services, s.database, engine, viewer, boxes};

    void SetUp() override {
        s.add_manual(request_manual("First Manual"), "FIRST.KV");
        s.add_manual(request_manual("Other Manual"), "OTHER.KV");
        ASSERT_TRUE(s.open(0));
        viewer.display.set_window_mode(UPPER_HALF);
        viewer.push_history(CMD_EXIT, nullptr, 0, nullptr);
        viewer.push_history(MAIN_MENU_TOPIC, nullptr, 0, nullptr);
        viewer.history.going_back = true;  // a stale go-back that an empty frame clears
    }
    // Runs a request as the channel would: answer_multiplex turns the registers into a request
    // code, then dispatch_request chooses the first topic from that code, dx and the data.
    int16_t dispatch(const MultiplexRequest& request) {
        uint16_t code = answer_multiplex(request.registers, 0, 0, 0).request_code;
        return dispatch_request(code, request.registers.dx, request.data, viewer, s.database, menu);
    }
    // A blank at row 3, column 1 shows that an empty frame was drawn.
    bool empty_frame_drawn() const { return s.services.screen.cell(3, 1).ch == ' '; }
};

// In this five-topic manual 1 to 4 are real topics, and 5, 0x7FFF, 0x8000 and 0xFFFF all give the
// main menu. going_back stays set exactly when the result is not the main menu.
TEST_F(DispatchFixture, TopicNumbersOutsideTheManualGiveTheMainMenu) {
    struct Case {
        uint16_t number;
        int16_t topic;
    } cases[] = {{3, 3}, {4, 4}, {1, INDEX_TOPIC}, {0, MAIN_MENU_TOPIC}, {5, MAIN_MENU_TOPIC},
                 {0xFFFF, MAIN_MENU_TOPIC}, {0x8000, MAIN_MENU_TOPIC}, {0x7FFF, MAIN_MENU_TOPIC}};
    for (const Case& c : cases) {
        // Set again for each case, because a main-menu result clears it.
        viewer.history.going_back = true;
        EXPECT_EQ(dispatch(topic_number_request(c.number)), c.topic) << c.number;
        EXPECT_EQ(viewer.history.going_back, c.topic != MAIN_MENU_TOPIC) << c.number;
    }
}

TEST_F(DispatchFixture, TopicNamesAreLookedUpAndCutAt31) {
    // A name found through the index leaves INDEX_TOPIC on top of the history, so going back from
    // Printf reaches the index.
    EXPECT_EQ(dispatch(topic_name_request("printf")), 3);
    EXPECT_EQ(viewer.history.history[viewer.history.history_depth - 1].topic, INDEX_TOPIC);
    // 40 characters: only the first 31 are compared, which begin the long link.
    EXPECT_EQ(dispatch(topic_name_request(LONG_LINK.substr(0, 31) + "QQQQQQQQQ")), 4);
    // An unknown name draws an empty frame, gives the main menu and clears going_back.
    EXPECT_EQ(dispatch(topic_name_request("nothing")), MAIN_MENU_TOPIC);
    EXPECT_TRUE(empty_frame_drawn());
    EXPECT_FALSE(viewer.history.going_back);
}

TEST_F(DispatchFixture, ABlockOfZerosSetsFullScreenAndShowsTheMainMenu) {
    // Window mode 0 is full screen. With no title, manual 0 stays current.
    EXPECT_EQ(dispatch(block_request(std::nullopt, std::nullopt, 0, 0)), MAIN_MENU_TOPIC);
    EXPECT_EQ(viewer.display.geometry.window_mode, FULL_SCREEN);
    EXPECT_EQ(s.database.header.current_manual, 0);
    EXPECT_FALSE(viewer.history.going_back);
}

TEST_F(DispatchFixture, ABlockWindowModeAbove2IsIgnored) {
    // The block's third value is the topic number and the fourth its window mode. Mode 5 is out of
    // range, so the upper half from SetUp stays.
    EXPECT_EQ(dispatch(block_request(std::nullopt, std::nullopt, 3, 5)), 3);
    EXPECT_EQ(viewer.display.geometry.window_mode, UPPER_HALF);
}

TEST_F(DispatchFixture, ABlockTitleInOtherLettersSelectsThatManual) {
    // The title is matched ignoring case. last_manual_choice counts from 1, so manual index 1
    // gives 2.
    EXPECT_EQ(dispatch(block_request("oTHER mANUAL", "printf", 0, LOWER_HALF)), 3);
    EXPECT_EQ(s.database.header.current_manual, 1);
    EXPECT_EQ(menu.last_manual_choice, 2);  // F6 then opens on the manual in use
    EXPECT_EQ(viewer.display.geometry.window_mode, LOWER_HALF);
    ASSERT_TRUE(s.database.load_topic(3));
    EXPECT_NE(s.database.topic.title_text().find("Printf of Other Manual"), std::string_view::npos);
    // Going back from the topic leads to the index, then the new manual's main menu.
    EXPECT_EQ(viewer.history.history_depth, 3);
    EXPECT_EQ(viewer.history.history[1].topic, MAIN_MENU_TOPIC);
}

TEST_F(DispatchFixture, ABlockTitleMatchingNoManualKeepsTheCurrentOne) {
    // The title must match in full; "Other" leaves manual 0 and topic 4 is shown.
    EXPECT_EQ(dispatch(block_request("Other", std::nullopt, 4, FULL_SCREEN)), 4);  // a prefix is no match
    EXPECT_EQ(s.database.header.current_manual, 0);
    EXPECT_EQ(menu.last_manual_choice, 1);
}

TEST_F(DispatchFixture, ABlockTopicNameIsCutAt32) {
    // A block name is compared over 32 characters. The full link plus QQQ finds topic 4, while the
    // 31-letter prefix plus QQQ differs at the 32nd and finds nothing; mode 9 is ignored.
    EXPECT_EQ(dispatch(block_request(std::nullopt, LONG_LINK + "QQQ", 0, 9)), 4);
    EXPECT_EQ(dispatch(block_request(std::nullopt, LONG_LINK.substr(0, 31) + "QQQ", 0, 9)), MAIN_MENU_TOPIC);
    // An empty name still overrides topic 3 and, matching nothing, gives the main menu.
    EXPECT_EQ(dispatch(block_request(std::nullopt, "", 3, 9)), MAIN_MENU_TOPIC);  // a name, even empty, wins
}

// A block that names a manual keeps the name search in that manual. Without a title the search
// goes on to manual 2 and switches to it, and a plain name request does the same after manual 0 is
// reopened.
TEST_F(DispatchFixture, ANameTheCurrentManualLacksIsLookedForInTheOthersUnlessABlockNamedTheManual) {
    ManualSpec man_pages = testkit::small_manual("Man Pages", {"  ls"});
    man_pages.topics[1].lines = {"LS"};
    man_pages.topics[1].links = {LinkSpec{0, 0, 2, 3}};
    man_pages.topics.push_back(testkit::text_topic("Ls"));
    s.add_manual(man_pages, "MAN.KV");
    EXPECT_EQ(dispatch(block_request("First Manual", "ls", 0, 9)), MAIN_MENU_TOPIC);
    EXPECT_EQ(s.database.header.current_manual, 0);
    EXPECT_EQ(dispatch(block_request(std::nullopt, "ls", 0, 9)), 3);
    EXPECT_EQ(s.database.header.current_manual, 2);
    ASSERT_TRUE(s.open(0));
    EXPECT_EQ(dispatch(topic_name_request("ls")), 3);
    EXPECT_EQ(s.database.header.current_manual, 2);
    EXPECT_EQ(viewer.history.history[viewer.history.history_depth - 1].topic, INDEX_TOPIC);
}

// Hot-key scan codes, word-at-cursor and resume all give the main menu without touching going_back
// or the current manual, and dx 7 is ignored.
TEST_F(DispatchFixture, HotKeysWordAndResumeLeaveTheMainMenuForThePopup) {
    viewer.history.going_back = true;
    for (uint16_t code : {uint16_t{0x23}, uint16_t{0x26}, uint16_t{REQUEST_WORD_AT_CURSOR}, uint16_t{REQUEST_RESUME}})
        EXPECT_EQ(dispatch_request(code, 7, {}, viewer, s.database, menu), MAIN_MENU_TOPIC) << code;
    EXPECT_TRUE(viewer.history.going_back);
    EXPECT_EQ(s.database.header.current_manual, 0);
}

}  // namespace
}  // namespace kivo

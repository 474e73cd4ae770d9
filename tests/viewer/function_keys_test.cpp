// The function keys in the viewer loop: F1 and the function menu, F4, F6,
// F7 and F8 as the user meets them, with the history they leave.
#include <gtest/gtest.h>

#include "menus/manual_menu.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "menus/option_menu.h"
#include "viewer/instructions.h"
#include "viewer_session.h"

namespace kivo::test {
namespace {

struct FunctionKeys : ::testing::Test, ViewerSession {
    MenuEngine engine{services, database, viewer};
    MessageBoxes boxes{services, memory};
    Instructions instructions{services, database, engine, viewer};
    ManualMenu manuals{services, database, engine, viewer, boxes};
    OptionMenu options{services, database, engine, viewer.display};

    FunctionKeys() {
        viewer.show_instructions = [this] { return instructions.show_instructions(); };
        viewer.show_about_box = [this] { instructions.show_about_box(); };
        viewer.manual_menu = [this] { return manuals.manual_menu(); };
        viewer.run_option_menu = [this] { return options.run_option_menu(); };
        record_states();
    }
    void keys(std::initializer_list<int16_t> codes) {
        for (int16_t k : codes) terminal.key(k);
    }
    bool on_screen(const std::string& words) const { return text(0, 24).find(words) != std::string::npos; }
};

TEST_F(FunctionKeys, InstructionsGiveThePageBackOrActAsTheKeyChosen) {
    // The long page scrolled, F1, Esc: the same page, link and scroll position.
    keys({KEY_ENTER, KEY_PGDN, KEY_F1, KEY_ESC, KEY_F9});
    EXPECT_EQ(run(), CMD_EXIT);
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[2], states[3]);
    EXPECT_EQ(states[2].topic, LONG_PAGE);
    EXPECT_GT(states[2].top_line, 0);

    struct Case {
        std::vector<int16_t> keys;
        int16_t result;
        int16_t last_topic;  // the page shown last
    };
    const std::vector<Case> cases = {
        {{KEY_F1, KEY_F9}, CMD_EXIT, LONG_PAGE},
        {{KEY_F1, KEY_F10}, CMD_EXIT_KEEP_PAGE, LONG_PAGE},
        {{KEY_F1, KEY_F2, KEY_F9}, CMD_EXIT, MAIN_MENU_TOPIC},
        {{KEY_F1, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_F9}, CMD_EXIT, LONG_PAGE},
        {{KEY_F1, KEY_F8, 'x', KEY_ESC, KEY_F9}, CMD_EXIT, LONG_PAGE},
    };
    for (const auto& c : cases) {
        states.clear();
        viewer.history.history_depth = 0;
        terminal.key(KEY_ENTER);  // from the main menu to the long page
        for (int16_t k : c.keys) terminal.key(k);
        EXPECT_EQ(run(), c.result) << c.keys.size();
        EXPECT_TRUE(terminal.script_done());
        EXPECT_EQ(states.back().topic, c.last_topic) << c.keys.size();
    }
    // F10 from the function menu leaves the page, not the instructions, on the screen.
    EXPECT_TRUE(on_screen("Line 0"));
    EXPECT_FALSE(on_screen("FUNCTION MENU"));
}

TEST_F(FunctionKeys, LettersUsersExpectLeaveAndOpenTheInstructions) {
    int instructions_shown = 0;
    auto show = viewer.show_instructions;
    viewer.show_instructions = [&] {
        ++instructions_shown;
        return show();
    };
    struct Case {
        std::vector<int16_t> keys;
        int instructions;
        int beeps;
    };
    const std::vector<Case> cases = {
        {{'q'}, 0, 0},
        {{'Q'}, 0, 0},
        {{'h', KEY_ESC, '?', KEY_ESC, 'q'}, 2, 0},
        {{'x', 'H', 'q'}, 0, 2},  // every other letter keeps its beep
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        states.clear();
        instructions_shown = 0;
        terminal.beeps = 0;
        viewer.history.history_depth = 0;
        seed_history();
        terminal.key(KEY_ENTER).key(KEY_PGDN);
        for (int16_t k : c.keys) terminal.key(k);
        EXPECT_EQ(run(), CMD_EXIT);
        EXPECT_TRUE(terminal.script_done());
        EXPECT_EQ(instructions_shown, c.instructions);
        EXPECT_EQ(terminal.beeps, c.beeps);
        // Like F9, q records the page it leaves.
        ASSERT_NE(viewer.history.newest(), nullptr);
        EXPECT_EQ(viewer.history.newest()->topic, LONG_PAGE);
        EXPECT_EQ(viewer.history.newest()->saved_top_line, states.back().top_line);
        EXPECT_GT(states.back().top_line, 0);
    }
}

TEST_F(FunctionKeys, AboutBoxStaysOnThePage) {
    keys({KEY_DOWN, KEY_F8, 'x', KEY_F9});
    EXPECT_EQ(run(), CMD_EXIT);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1], states[2]);  // same page, same current link
    EXPECT_TRUE(on_screen("Welcome to the fixture manual."));
    EXPECT_FALSE(on_screen("Kivo Hypertext Viewer 4.13"));
}

TEST_F(FunctionKeys, PrintsTheWholeTopicAndStays) {
    std::string out = dir.path() + "printed.txt";
    env["KIVOPRINTER"] = "file:" + out;
    keys({KEY_ENTER, KEY_F4, -87, KEY_F9});
    EXPECT_EQ(run(), CMD_EXIT);
    auto bytes = testkit::read_file_bytes(out);
    std::string printed(bytes.begin(), bytes.end());
    // 60 lines: two printer pages of 55, one of 77.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\f'), 3);
    EXPECT_NE(printed.find("Line 59\n\f"), std::string::npos);
    EXPECT_EQ(terminal.beeps, 0);
    EXPECT_EQ(states[1], states[2]);
    EXPECT_EQ(states[2], states[3]);
}

TEST_F(FunctionKeys, ManualMenuSwitchesOrComesBack) {
    ManualSpec other = testkit::small_manual("Second Manual", {"The second manual's main menu."});
    add_manual(other, "SECOND.KV");
    // Esc keeps the page; Enter on the second manual shows its main menu
    // with a fresh history, where Esc does nothing and F9 leaves.
    keys({KEY_ENTER, KEY_F6, KEY_ESC, KEY_F6, KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_F9});
    EXPECT_EQ(run(), CMD_EXIT);
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[1], states[2]);  // back on the long page after Esc
    EXPECT_EQ(states[3].topic, MAIN_MENU_TOPIC);
    EXPECT_EQ(database.header.title_text(), "Second Manual");
    EXPECT_TRUE(on_screen("The second manual's main menu."));
    EXPECT_EQ(viewer.history.history[0].topic, CMD_EXIT);
    EXPECT_EQ(viewer.history.history[1].topic, MAIN_MENU_TOPIC);
}

TEST_F(FunctionKeys, OptionMenuColoursTheRedrawnPage) {
    // The black and white preset for this session.
    keys({KEY_F7, KEY_ENTER, KEY_F1, KEY_ENTER, KEY_END, KEY_UP, KEY_ENTER, KEY_F9});
    EXPECT_EQ(run(), CMD_EXIT);
    EXPECT_EQ(services.colours.text, 0x07);
    EXPECT_EQ(services.screen.cell(3, 40).attr, 0x07);  // the page text
    EXPECT_EQ(services.screen.cell(0, 0).attr, 0x07);   // the frame
    EXPECT_EQ(save.fill_attribute, 0x07);               // a border without a background
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], states[1]);
}

}  // namespace
}  // namespace kivo::test

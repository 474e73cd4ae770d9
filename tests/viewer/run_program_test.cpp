// The program's run on a scripted terminal: from the command line to the
// exit code, with the screen and the console as the user sees them.
#include "startup/run_program.h"

#include <gtest/gtest.h>

#include <functional>

#include "services/scripted_child_host.h"
#include "startup/startup.h"
#include "viewer_session.h"

namespace kivo::test {

namespace {

// A manual whose index page names the long page and the grid page.
ManualSpec indexed_manual() {
    ManualSpec spec = scenario_manual();
    spec.topics[INDEX_TOPIC].lines = {"Long page", "Grid page"};
    spec.topics[INDEX_TOPIC].links = {{0, 0, 9, LONG_PAGE}, {1, 0, 9, GRID_PAGE}};
    return spec;
}

struct Program : testkit::ManualSession {
    explicit Program(const ManualSpec& manual = indexed_manual()) : spec(manual) {
        dir.write("KIVO.KV", write_manual(spec).bytes);
        env["KIVOPATH"] = dir.path();
        startup.run_program = [this] { run_program(startup); };
        // As the program's entry does; the real terminal closes only once.
        startup.restore_terminal = [this] {
            if (terminal.closes == 0) terminal.close_screen();
        };
    }
    int run(std::vector<std::string> arguments) { return run_command_line(startup, arguments); }
    // Gives topic t's record a kind byte no loader accepts.
    void damage_topic(int t) {
        testkit::ManualSession probe;
        probe.add_manual(spec, "COPY.KV");
        ASSERT_TRUE(probe.open(0));
        std::vector<uint8_t> file = testkit::read_file_bytes(dir.path() + "KIVO.KV");
        file[probe.database.header.topic_offset(t)] = 0x42;
        dir.write("KIVO.KV", file);
    }
    std::string text(int first, int last) const { return testkit::screen_text(services.screen, first, last); }

    ManualSpec spec;
    Startup startup{services, memory, database};
};

constexpr const char* FILE_ERROR = "Kivo Engine: Data file format or other file error.";

}  // namespace

TEST(RunProgram, LogoThenMainMenuThenF9ClearsAndEnds) {
    Program p;
    p.terminal.key('x').key(KEY_F9);  // the logo waits for a key
    EXPECT_EQ(p.run({}), 0);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.terminal.beeps, 0);
    EXPECT_NE(p.text(1, 1).find("Main Menu"), std::string::npos);
    EXPECT_EQ(p.terminal.closes, 1);
    EXPECT_EQ(p.console, "");
}

TEST(RunProgram, TopicWordFoundStartsThereAndGoesBackToTheIndex) {
    Program p;
    // "grid" is the grid page; Esc goes to the index page, Esc again to the main menu.
    p.terminal.key(KEY_ESC).key(KEY_ESC).key(KEY_F9);
    EXPECT_EQ(p.run({"grid"}), 0);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.database.topic.topic, MAIN_MENU_TOPIC);
}

TEST(RunProgram, TopicWordWithAResidentOptionShowsTheTopicAndEscLeavesTheMainMenu) {
    Program p;
    // The topic word wins over /P; Esc from the grid page shows the index,
    // then the main menu, where Esc leaves as in a resident run.
    p.terminal.key(KEY_ESC).key(KEY_ESC).key(KEY_ESC).key(KEY_F9);
    EXPECT_EQ(p.run({"grid", "/P"}), 0);
    EXPECT_FALSE(p.terminal.script_done());
    EXPECT_EQ(p.console, "");
}

TEST(RunProgram, TopicWordFoundWithDirectModeLeavesFromTheTopic) {
    Program p;
    p.terminal.key(KEY_ESC).key(KEY_F9);
    EXPECT_EQ(p.run({"grid", "/e"}), 0);
    EXPECT_FALSE(p.terminal.script_done());  // Esc on the topic ended the run
    EXPECT_EQ(p.database.topic.topic, GRID_PAGE);
}

// A second manual, found after KIVO.KV, whose index names a page the first one lacks.
struct TwoManuals : Program {
    TwoManuals() {
        ManualSpec other = testkit::small_manual("Other Manual");
        other.topics[INDEX_TOPIC].lines = {"Only here"};
        other.topics[INDEX_TOPIC].links = {{0, 0, 9, 3}};
        other.topics.push_back(testkit::text_topic("Only Here", {"A page of the other manual."}));
        dir.write("OTHER.KV", write_manual(other).bytes);
    }
};

TEST(RunProgram, TopicWordOnlyInALaterManualOpensThatManual) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<int> keys;
        int16_t last_topic;  // where the keys leave the viewer
    };
    const Case cases[] = {
        // Esc goes to that manual's index, Esc again to its main menu.
        {{"only"}, {KEY_ESC, KEY_ESC, KEY_F9}, MAIN_MENU_TOPIC},
        // With /E, Esc on the page ends the run there.
        {{"only", "/E"}, {KEY_ESC, KEY_F9}, 3},
    };
    for (const Case& c : cases) {
        TwoManuals p;
        for (int key : c.keys) p.terminal.key(key);
        EXPECT_EQ(p.run(c.arguments), 0) << c.arguments.size();
        EXPECT_EQ(p.database.header.current_manual, 1);
        EXPECT_EQ(p.database.topic.topic, c.last_topic) << c.arguments.size();
        EXPECT_EQ(p.terminal.beeps, 0);
        EXPECT_EQ(p.console, "");
    }
    // A word that no manual knows: the box, the logo, and the first manual's main menu.
    TwoManuals p;
    p.terminal.key('a').key('b').key(KEY_F9);
    EXPECT_EQ(p.run({"nothing"}), 0);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.database.header.current_manual, 0);
    EXPECT_EQ(p.database.topic.topic, MAIN_MENU_TOPIC);
    EXPECT_NE(p.text(1, 1).find("Main Menu"), std::string::npos);
}

TEST(RunProgram, TopicWordNotFoundShowsTheBoxThenTheLogo) {
    Program p;
    // The box takes the first key, the logo the second; on the main menu
    // either would have beeped.
    p.terminal.key('a').key('b').key(KEY_F9);
    EXPECT_EQ(p.run({"nothing"}), 0);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.terminal.beeps, 0);
    EXPECT_EQ(p.database.topic.topic, MAIN_MENU_TOPIC);
}

TEST(RunProgram, TopicWordNotFoundWithDirectModeEndsWithCodeOne) {
    Program p;
    p.terminal.key(KEY_F9);
    EXPECT_EQ(p.run({"nothing", "/E"}), 1);
    EXPECT_FALSE(p.terminal.script_done());
    EXPECT_EQ(p.console, "Unable to locate 'NOTHING'\n");
    EXPECT_EQ(p.terminal.closes, 1);
}

TEST(RunProgram, F10LeavesTheWindowRowsOnTheScreen) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<int16_t> keys;
        int first, last;
    };
    const Case cases[] = {
        {{}, {'x', KEY_F10}, 0, 23},                   // the bottom frame row becomes the prompt's
        {{}, {'x', KEY_F5, KEY_F10}, 0, 12},           // upper half: the frame stays, prompt below
        {{}, {'x', KEY_F5, KEY_F5, KEY_F10}, 13, 23},  // lower half
        {{"/Q1"}, {KEY_F10}, -1, -1},                  // quiet: the user's screen comes back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first * 100 + c.last);
        Program p;
        for (int16_t k : c.keys) p.terminal.key(k);
        EXPECT_EQ(p.run(c.arguments), 0);
        EXPECT_EQ(p.terminal.kept_first, c.first);
        EXPECT_EQ(p.terminal.kept_last, c.last);
        EXPECT_EQ(p.terminal.closes, 1);
    }
}

TEST(RunProgram, EveryWayToF10LeavesThePageAsDrawnLast) {
    // F10 on the page, on the function menu, and after the about box, the
    // option menu and the manual menu were left with it.
    const std::vector<std::vector<int16_t>> paths = {
        {KEY_F10},
        {KEY_F1, KEY_F10},
        {KEY_F1, KEY_F8, KEY_F10, KEY_F10},
        {KEY_F8, KEY_F10, KEY_F10},
        {KEY_F7, KEY_F10, KEY_F10},
        {KEY_F6, KEY_F10, KEY_F10},
    };
    for (const auto& keys : paths) {
        SCOPED_TRACE(keys.size() * 1000 + static_cast<size_t>(-keys[0]));
        Program p;
        p.terminal.key('x');
        for (int16_t k : keys) p.terminal.key(k);
        EXPECT_EQ(p.run({}), 0);
        EXPECT_TRUE(p.terminal.script_done());
        EXPECT_EQ(p.terminal.kept_last, 23);
        // The rows kept are those of the last frame the terminal got.
        EXPECT_EQ(p.terminal.last_cells, p.services.screen.cells());
        std::string kept = p.text(0, 23);
        EXPECT_NE(kept.find("Main Menu"), std::string::npos) << kept;
        for (const char* menu : {"FUNCTION MENU", "Option Menu", "Manual Selection", "Kivo Hypertext Viewer"})
            EXPECT_EQ(kept.find(menu), std::string::npos) << kept;
    }
}

TEST(RunProgram, QuietModeHasNoLogo) {
    Program p;
    p.terminal.key(KEY_F9);
    EXPECT_EQ(p.run({"/Q"}), 0);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.terminal.kept_first, -1);
    EXPECT_EQ(p.terminal.closes, 1);
}

TEST(RunProgram, TopicThatCannotBeLoadedEndsWithTheDataFileMessage) {
    Program p;
    p.damage_topic(LONG_PAGE);
    p.terminal.key('x').key(KEY_ENTER).key('k');  // logo, follow, the loader's key
    EXPECT_EQ(p.run({}), 1);
    EXPECT_TRUE(p.terminal.script_done());
    // While the loader waited for its key, its message stood over the page's
    // title row (the console writes onto the screen the viewer owns, from its
    // cursor at the top left), the frame around it.
    EXPECT_EQ(p.shown(1, 1).find(FILE_ERROR), 0u) << p.shown(0, 24);
    EXPECT_EQ(p.shown(1, 1).substr(p.shown(1, 1).size() - 3), "│");
    EXPECT_EQ(p.shown(2, 2).find("╞"), 0u);
    // Once the terminal was given back, the end's own message went to the console.
    EXPECT_EQ(p.console, std::string("\n") + FILE_ERROR + "\n");
}

TEST(RunProgram, MainMenuThatCannotBeLoadedIsAFailure) {
    Program p;
    p.damage_topic(MAIN_MENU_TOPIC);
    p.terminal.key('k');
    EXPECT_EQ(p.run({}), 1);
    EXPECT_TRUE(p.terminal.script_done());
    // The key the loader waits for is asked for with its message on the screen.
    EXPECT_NE(p.shown(0, 24).find(FILE_ERROR), std::string::npos) << p.shown(0, 24);
    EXPECT_EQ(p.console, std::string("\n") + FILE_ERROR + "\n");
}

TEST(RunProgram, NoManualFound) {
    Program p;
    p.env["KIVOPATH"] = p.dir.path() + "empty/";
    p.env["PATH"] = p.dir.path() + "empty/";
    EXPECT_EQ(p.run({}), 1);
    EXPECT_NE(p.console.find("Can't find any hypertext database files."), std::string::npos);
    EXPECT_EQ(p.terminal.presents, 0);
}

TEST(RunProgram, ResidentModesRunTheChildAndEndWithIt) {
    // /P: the notice, the shell runs, and its exit status is the program's.
    Program p;
    p.env["SHELL"] = "/bin/bash";
    ChildCommand started;
    p.startup.start_child = [&](const ChildCommand& command, std::string&) -> std::unique_ptr<ChildHost> {
        started = command;
        auto host = std::make_unique<ScriptedChildHost>();
        host->exit(7);
        return host;
    };
    EXPECT_EQ(p.run({"/P"}), 7);
    EXPECT_NE(p.console.find("The RAM-resident Kivo Viewer is now active."), std::string::npos);
    EXPECT_NE(p.console.find("Active hypertext manual: '"), std::string::npos);
    EXPECT_NE(p.console.find("Use Alt-H or Alt-L to pop up."), std::string::npos);
    EXPECT_EQ(p.console.find("removed"), std::string::npos);
    EXPECT_EQ(started.argv, (std::vector<std::string>{"/bin/bash"}));
    EXPECT_EQ(p.terminal.suspends, 1);

    // /X=program: its arguments as given; the removal box and exit code 1.
    Program x;
    x.env["COMSPEC"] = "/bin/sh";
    x.startup.start_child = [&](const ChildCommand& command, std::string&) -> std::unique_ptr<ChildHost> {
        started = command;
        return std::make_unique<ScriptedChildHost>();
    };
    EXPECT_EQ(x.run({"/X=printf", "%s|", "two words", "/Q"}), 1);
    EXPECT_EQ(started.argv, (std::vector<std::string>{"printf", "%s|", "two words", "/Q"}));
    EXPECT_NE(x.console.find("The Kivo Viewer is removed from RAM."), std::string::npos);
    EXPECT_EQ(x.console.find("Type exit"), std::string::npos) << "only for an interactive child";

    // A child that cannot be started.
    Program f;
    f.startup.start_child = [](const ChildCommand&, std::string& error) -> std::unique_ptr<ChildHost> {
        error = "No such file or directory";
        return nullptr;
    };
    EXPECT_EQ(f.run({"/Q", "/X=missing-program"}), 1);
    EXPECT_EQ(f.console, "\nKivo Engine: Error during loading/installation.\nPopup Kivo is NOT active.\n");
}

// The run ends the child host before it ends itself, so the host reports
// what it saw as it goes.
struct ReportingChildHost : ScriptedChildHost {
    struct Seen {
        int popups_begun = -1;
        int popups_ended = -1;
        size_t keys_to_child = 0;
    };
    Seen* seen = nullptr;
    ~ReportingChildHost() override {
        seen->popups_begun = popups_begun;
        seen->popups_ended = popups_ended;
        seen->keys_to_child = keys_to_child.size();
    }
};

// Every child of `p` is a ReportingChildHost playing `script`, under /bin/sh
// as the shell.
void start_reporting_child(Program& p, ReportingChildHost::Seen& seen,
                           std::function<void(ScriptedChildHost&)> script) {
    p.env["COMSPEC"] = "/bin/sh";
    p.startup.start_child = [&seen, script](const ChildCommand&, std::string&) -> std::unique_ptr<ChildHost> {
        auto host = std::make_unique<ReportingChildHost>();
        host->seen = &seen;
        script(*host);
        return host;
    };
}

TEST(RunProgram, HotKeyInsideAResidentRunPopsTheViewerUpOverTheChild) {
    Program p;
    p.env["COMSPEC"] = "/bin/sh";
    ReportingChildHost::Seen seen;
    bool started = false;
    p.startup.start_child = [&](const ChildCommand&, std::string&) -> std::unique_ptr<ChildHost> {
        auto host = std::make_unique<ReportingChildHost>();
        host->seen = &seen;
        host->key(-0x23, SHIFT_ALT).key('x');
        started = true;
        return host;
    };
    p.terminal.key(KEY_F9);
    EXPECT_EQ(p.run({"/X", "/Q"}), 1);
    ASSERT_TRUE(started);
    EXPECT_EQ(seen.popups_begun, 1);
    EXPECT_EQ(seen.popups_ended, 1);
    EXPECT_EQ(seen.keys_to_child, 1u);
    EXPECT_TRUE(p.terminal.script_done());
    EXPECT_EQ(p.database.current_handle, -1);
}

// q on a pop-up whose terminal became too small leaves the pop-up like F9,
// not the resident program: the child goes on and gets its next key.
TEST(RunProgram, QOnAHiddenPopupLeavesThePopupNotTheProgram) {
    Program p;
    ReportingChildHost::Seen seen;
    start_reporting_child(p, seen, [](ScriptedChildHost& host) { host.key(-0x23, SHIFT_ALT).key('x'); });
    p.terminal.resize(25, 79).key(KEY_ENTER).key('q');
    EXPECT_EQ(p.run({"/X", "/Q"}), 1);  // the child's end, with the removal box
    EXPECT_EQ(seen.popups_begun, 1);
    EXPECT_EQ(seen.popups_ended, 1);
    EXPECT_EQ(seen.keys_to_child, 1u);
    EXPECT_TRUE(p.terminal.script_done());
}

// The child ends while the viewer is up: the pop-up closes at once (the key
// after the end is never read), the child's screen comes back, and the run
// ends as it does when the child ends: /X with the removal box and code 1,
// /P with the child's status.
TEST(RunProgram, ChildEndingDuringAPopupClosesItAndEndsTheRun) {
    struct Case {
        const char* option;
        int code;
        bool removal_box;
    } cases[] = {{"/X", 1, true}, {"/P", 5, false}};
    for (const Case& c : cases) {
        Program p;
        ReportingChildHost::Seen seen;
        start_reporting_child(p, seen, [](ScriptedChildHost& host) {
            host.key(-0x23, SHIFT_ALT).exit_in_popup(5).wait(1000).key('x');
        });
        p.terminal.key(KEY_DOWN, 0, 1000).child_changed().key(KEY_F9);  // after the logo
        EXPECT_EQ(p.run({c.option}), c.code) << c.option;
        EXPECT_EQ(seen.popups_begun, 1) << c.option;
        EXPECT_EQ(seen.popups_ended, 1) << c.option;
        EXPECT_EQ(seen.keys_to_child, 0u) << c.option << ": nothing after the end reaches the child";
        EXPECT_FALSE(p.terminal.script_done()) << c.option << ": the key after the end is not read";
        EXPECT_EQ(p.terminal.suspends, 2) << c.option << ": the terminal went back to the child's screen";
        EXPECT_EQ(p.console.find("The Kivo Viewer is removed from RAM.") != std::string::npos, c.removal_box)
            << c.option;
        EXPECT_EQ(p.database.current_handle, -1) << c.option;
    }
}

TEST(RunProgram, CtrlCClearsTheScreenAndEndsWithCodeZero) {
    Program p;
    InputEvent brk;
    brk.kind = InputEvent::Kind::Break;
    p.terminal.key('x').event(brk).key(KEY_F9);
    EXPECT_EQ(p.run({}), 0);
    EXPECT_FALSE(p.terminal.script_done());
    EXPECT_EQ(p.terminal.closes, 1);
}

}  // namespace kivo::test

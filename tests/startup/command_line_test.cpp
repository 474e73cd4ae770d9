// Cutting the arguments into words and reading the options.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "database/database.h"
#include "services/dos.h"
#include "resident/request_message.h"
#include "services/request_socket.h"
#include "startup/startup.h"
#include "testkit/screen_text.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using Words = std::vector<std::string>;

// As the cases show, '/' starts a new word only before an option letter, possibly with a digit or
// '=' value. A value after /M= keeps its slashes, and every word after /X= (except /X=DOS) is kept
// as typed. Empty words are dropped otherwise, and -h and --Version become --help and /V.
TEST(SplitArguments, CutsOptionWordsButNotPaths) {
    struct Case {
        Words arguments;
        Words words;
    };
    const Case cases[] = {
        {{"/P/Q"}, {"/P", "/Q"}},
        {{"index/q"}, {"index", "/q"}},
        {{"-p/q/e"}, {"-p", "/q", "/e"}},
        {{"index/q3"}, {"index", "/q3"}},
        {{"/K=59,60,4/P"}, {"/K=59,60,4", "/P"}},
        {{"a//q"}, {"a//q"}},  // the character after a '/' is not looked at
        {{"index/qx"}, {"index/qx"}},
        {{"docs/manual.kv"}, {"docs/manual.kv"}},
        {{"/usr/share/kivo"}, {"/usr/share/kivo"}},
        {{"/M=Dir/Sub/File.kv"}, {"/M=Dir/Sub/File.kv"}},
        {{"index/m=Dir/X.kv"}, {"index", "/m=Dir/X.kv"}},
        {{"/Q/M=a/b/P"}, {"/Q", "/M=a/b/P"}},
        {{"/X=make", "-j4", "/Q", "a/b", ""}, {"/X=make", "-j4", "/Q", "a/b", ""}},
        {{"/P/X=Tool/Run", "x/q"}, {"/P", "/X=Tool/Run", "x/q"}},
        {{"/X=DOS", "index/q"}, {"/X=DOS", "index", "/q"}},
        {{"/X", "index/q"}, {"/X", "index", "/q"}},
        {{"--help"}, {"--help"}},
        {{"-h"}, {"--help"}},
        {{"--Version"}, {"/V"}},
        {{"--quiet"}, {"--quiet"}},
        {{"", "topic", ""}, {"topic"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_arguments(c.arguments), c.words) << ::testing::PrintToString(c.arguments);
    }
}

// A manual with three empty topics, enough for the checks a /M= file passes.
std::string small_manual(std::string_view title) {
    // Two fixed lead bytes, a NUL-ended title, a 20-byte setup block, a zero dictionary count and
    // a topic count of 3, followed by three offsets and three 5-byte records.
    std::string bytes = "\x1A\xFB";
    bytes += title;
    bytes += '\0';
    bytes.append(20, '\x07');  // setup block
    bytes += '\0';             // no dictionary words
    bytes += '\x03';           // three topics
    const std::string record("\xFF\0\0T\0", 5);
    // Records start after the three 4-byte offsets. For "First manual", 2 + 12 + 1 + 20 + 1 + 1 =
    // 37, so the records sit at 49, 54 and 59.
    size_t offset = bytes.size() + 12;
    for (int t = 0; t < 3; ++t, offset += record.size()) {
        // Each offset is written in little-endian order.
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>(offset >> (8 * b));
    }
    for (int t = 0; t < 3; ++t) bytes += record;
    return bytes;
}

struct StartupFixture : ::testing::Test {
    Services services{nullptr};
    Memory memory;
    Database database{services, memory};
    Startup startup{services, memory, database};
    std::string console;  // standard output
    std::string errors;   // standard error

    StartupFixture() {
        // Standard output and standard error are captured separately, so each test can check which
        // stream a text went to.
        services.dos.console_sink = [this](std::string_view text) { console += text; };
        services.dos.error_sink = [this](std::string_view text) { errors += text; };
    }

    // Reads the options; the exit code when the program ended, else -1.
    int read(const Words& arguments) {
        // Ending the program throws ProgramExit carrying the exit code; returning means the
        // options were accepted.
        try {
            startup.read_options(split_arguments(arguments));
            return -1;
        } catch (const ProgramExit& exit) {
            return exit.code;
        }
    }
};

TEST_F(StartupFixture, OptionsSetTheCommandLineState) {
    struct Case {
        Words arguments;
        const char* topic;  // nullptr: none given
        bool permanent, temporary, direct, quiet;
        uint16_t window_mode;
    };
    // The topic is upper-cased and the last one given wins. /Q with a digit sets window_mode, and
    // the last digit given counts. /x alone sets temporary_mode, and 33 characters is an accepted
    // topic length.
    const Case cases[] = {
        {{}, nullptr, false, false, false, false, 0},
        {{"/P/Q"}, nullptr, true, false, false, true, 0},
        {{"index/q"}, "INDEX", false, false, false, true, 0},
        {{"-p", "-E", "/Pxyz"}, nullptr, true, false, true, false, 0},
        {{"first", "Second"}, "SECOND", false, false, false, false, 0},
        {{"/q1"}, nullptr, false, false, false, true, 1},
        {{"-Q2", "/x"}, nullptr, false, true, false, true, 2},
        {{"/Q2", "/Q", "/Q1", "/q"}, nullptr, false, false, false, true, 1},
        {{std::string(33, 'w')}, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ASSERT_EQ(read(c.arguments), -1) << errors;
        const CommandLine& line = startup.command_line;
        EXPECT_EQ(line.topic_given, c.topic != nullptr);
        EXPECT_EQ(line.topic_word, c.topic ? c.topic : "");
        EXPECT_EQ(line.permanent_mode, c.permanent);
        EXPECT_EQ(line.temporary_mode, c.temporary);
        EXPECT_EQ(line.direct_mode, c.direct);
        EXPECT_EQ(line.quiet_mode, c.quiet);
        EXPECT_EQ(line.window_mode, c.window_mode);
        // No /K was given, so the default hot keys remain.
        EXPECT_EQ(line.hot_keys, HotKeys{});
    }
}

TEST_F(StartupFixture, HotKeyOptionSetsBothCopies) {
    struct Case {
        Words arguments;
        HotKeys keys;
        const char* topic;
    };
    // In these cases a 0 or out-of-range second value leaves the defaults 35, 38, 8, and a later
    // /k=30 replaces only the first value. With "/K" and "59" as two words, 59 becomes the topic.
    const Case cases[] = {
        {{"/K=30"}, {30, 38, 8}, ""},
        {{"/K=0,200"}, {35, 38, 8}, ""},
        {{"/K=59,60,4", "/k=30"}, {30, 60, 4}, ""},
        {{"/K=99,38,8"}, {99, 38, 8}, ""},
        {{"/K", "59"}, {35, 38, 8}, "59"},  // the next word is not read as the value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ASSERT_EQ(read(c.arguments), -1) << errors;
        EXPECT_EQ(startup.command_line.hot_keys, c.keys);
        EXPECT_EQ(startup.command_line.shown_hot_keys, c.keys);
        EXPECT_EQ(startup.command_line.topic_word, c.topic);
    }
}

TEST_F(StartupFixture, ChildTail) {
    struct Case {
        Words arguments;
        std::string tail;
        bool quiet;
    };
    // The tail for an interactive shell: count byte 1, a space and a carriage return.
    const std::string interactive("\x01 \r", 3);
    const Case cases[] = {
        {{"/X"}, interactive, false},
        {{"/X=DOS"}, interactive, false},
        {{"/X=dos", "/Q"}, interactive, true},
        {{"/Xtra"}, interactive, false},
        {{"/X=prog", "Arg1", "/Q"}, "\x0F/c prog Arg1 /Q\r", false},
        {{"/Q", "/x=Tools/Build", "--help"}, "\x15/c Tools/Build --help\r", true},
        {{"/X=" + std::string(74, 'p')}, "\x4D/c " + std::string(74, 'p') + "\r", false},
        // Longer than a DOS tail: kept whole, the count byte full.
        {{"/X=" + std::string(300, 'p')}, "\xFF/c " + std::string(300, 'p') + "\r", false},
        {{"/X=p", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "\x16/c p 1 2 3 4 5 6 7 8 9\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ASSERT_EQ(read(c.arguments), -1) << errors;
        EXPECT_TRUE(startup.command_line.temporary_mode);
        EXPECT_EQ(startup.command_line.child_tail, c.tail);
        // The count byte is the tail's length without itself and the CR, capped at 255.
        EXPECT_EQ(static_cast<uint8_t>(c.tail[0]), std::min<size_t>(c.tail.size() - 2, 255));
        EXPECT_EQ(startup.command_line.quiet_mode, c.quiet);
    }
}

TEST_F(StartupFixture, AskedForTextsGoToStandardOutput) {
    // /? exits with 1, while --help and the version exit with 0. All three write only to standard
    // output.
    const std::string usage = console_text(usage_text());
    const std::string help = console_text(help_text());
    const std::string version = "Kivo Hypertext Viewer 4.13\n";
    struct Case {
        Words arguments;
        int exit_code;
        std::string output;
    };
    const Case cases[] = {
        {{"/?"}, 1, usage},
        {{"--help"}, 0, help},
        {{"-h"}, 0, help},
        {{"/P", "--HELP", "/Z"}, 0, help},
        {{"/v"}, 0, version},
        {{"--version"}, 0, version},
        {{"-V", "/Z"}, 0, version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        console.clear();
        EXPECT_EQ(read(c.arguments), c.exit_code);
        EXPECT_EQ(console, c.output);
        EXPECT_EQ(errors, "");
    }
    // The help text begins with the whole usage text.
    EXPECT_EQ(help.substr(0, usage.size()), usage);
    for (const char* key : {"q leaves", "h or ?", "wheel", "Ctrl-Z"}) EXPECT_NE(help.find(key), std::string::npos) << key;
    // Usage and help keep to the 80 columns of a terminal, and speak of no DOS.
    EXPECT_EQ(testkit::lines_wider_than(help, 79), std::vector<std::string>{});
    EXPECT_EQ(help.find("DOS"), std::string::npos);
    EXPECT_EQ(help.find("SET "), std::string::npos);
}

TEST_F(StartupFixture, RefusedCommandLinesEndWithTheirMessage) {
    // Only unknown options end with the hint line; value, path, length and count errors do not.
    const std::string TRY_HELP = "Try 'kivo --help' for the options and keys.\n";
    struct Case {
        Words arguments;
        std::string output;
    };
    const Case cases[] = {
        {{"/Q3"}, "\nKivo Engine: Unknown command line option '/Q3'.\n" + TRY_HELP},
        {{"/P", "/z"}, "\nKivo Engine: Unknown command line option '/z'.\n" + TRY_HELP},
        {{"-z"}, "\nKivo Engine: Unknown command line option '-z'.\n" + TRY_HELP},
        {{"--quiet"}, "\nKivo Engine: Unknown command line option '--quiet'.\n" + TRY_HELP},
        {{"/H"}, "\nKivo Engine: Unknown command line option '/H'.\n" + TRY_HELP},
        {{"/K=1,2,16"}, "\nKivo Engine: Invalid value in /K option.\n"},
        {{"/K=90,38,8"}, "\nKivo Engine: Invalid value in /K option.\n"},
        {{"/K=59,60,0"}, "\nKivo Engine: Invalid value in /K option.\n"},
        {{"/K=65571"}, "\nKivo Engine: Invalid value in /K option.\n"},  // 35 after a 16-bit wrap
        {{"/M=missing"}, "Can't find requested hypertext database (/M).\n"},
        {{"/M="}, "Can't find requested hypertext database (/M).\n"},
        {{std::string(34, 't')}, "\nKivo Engine: Topic word too long (at most 33 characters).\n"},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9"},
         "\nKivo Engine: Too many words on the command line (at most 8).\n"},
        {{"/P/Q/E/P/Q/E/P/Q/E"}, "\nKivo Engine: Too many words on the command line (at most 8).\n"},
        {{"/M=" + std::string(MAX_PATH_LENGTH + 1, 'm')}, "\nKivo Engine: Path after /M= too long.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        errors.clear();
        EXPECT_EQ(read(c.arguments), 1);
        EXPECT_EQ(errors, c.output);
        EXPECT_EQ(console, "");
    }
}

TEST_F(StartupFixture, LongestAcceptedCommandLine) {
    // Long words are fine; the count of words is what is limited.
    EXPECT_EQ(read({std::string(30, 'a'), std::string(30, 'b'), std::string(33, 'c')}), -1) << errors;
    EXPECT_EQ(startup.command_line.topic_word, std::string(33, 'C'));
    EXPECT_EQ(read({"1", "2", "3", "4", "5", "6", "/P/Q"}), -1) << errors;  // eight words
    EXPECT_EQ(startup.command_line.topic_word, "6");
}

TEST_F(StartupFixture, ManualOptionAddsRowsInOrderKeepingThePathsCase) {
    testkit::TempDir dir;
    dir.write("Sub/First.kv", small_manual("First manual"));
    dir.write("Sub/Second.KV", small_manual("Second manual"));
    // "sub/first" finds Sub/First.kv, but the manual row stores the file's own spelling and
    // extension.
    ASSERT_EQ(read({"/M=" + dir.path() + "sub/first"}), -1) << errors;
    ASSERT_EQ(read({"/m=" + dir.path() + "Sub/Second.KV"}), -1) << errors;
    ASSERT_EQ(database.manuals.count, 2);
    EXPECT_EQ(database.manuals[0].title, "First manual");
    EXPECT_EQ(database.manuals[0].path, dir.path() + "Sub/First.kv");
    EXPECT_EQ(database.manuals[1].title, "Second manual");
    EXPECT_EQ(database.manuals[1].path, dir.path() + "Sub/Second.KV");

    // A path of many folders, longer than a DOS command line, is a path like any other.
    std::string deep = "Deep/" + std::string(40, 'd') + "/" + std::string(40, 'e') + "/";
    dir.write(deep + "Third.kv", small_manual("Third manual"));
    // The directory plus the deep folders exceed 84 characters.
    ASSERT_GT(dir.path().size() + deep.size(), 84u);
    ASSERT_EQ(read({"/M=" + dir.path() + deep + "Third"}), -1) << errors;
    EXPECT_EQ(database.manuals[2].title, "Third manual");

    // A damaged file says so; a missing one that it is not found.
    dir.write("bad.kv", std::string("not a manual"));
    struct Case {
        std::string path;
        std::string_view message;
    };
    const Case cases[] = {
        {dir.path() + "bad.kv", FILE_ERROR_MESSAGE},
        {dir.path() + "bad", FILE_ERROR_MESSAGE},
        {dir.path() + "missing.kv", "Can't find requested hypertext database (/M).\r\n"},
    };
    for (const Case& c : cases) {
        errors.clear();
        // Messages are compared after console_text, the form the error stream receives.
        EXPECT_EQ(read({"/M=" + c.path}), 1);
        EXPECT_EQ(errors, console_text(c.message)) << c.path;
    }
}

// restore_terminal runs before the error text is written.
TEST_F(StartupFixture, FatalExitPutsTheTerminalBackBeforeTheMessage) {
    std::vector<std::string> events;
    startup.restore_terminal = [&] { events.push_back("restore"); };
    services.dos.error_sink = [&](std::string_view text) { events.push_back(std::string(text)); };
    EXPECT_EQ(read({"/Z"}), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"restore", "\nKivo Engine: Unknown command line option '/Z'.\nTry 'kivo --help' for the options and keys.\n"}));
}

// run_command_line returns 0 after run_program, and 1 for refused options without running it.
// end_program(0) and fatal_exit inside run_program give 0 and 1.
TEST_F(StartupFixture, RunGoesOnWithTheProgramOnlyAfterGoodOptions) {
    int runs = 0;
    startup.run_program = [&] { ++runs; };
    EXPECT_EQ(run_command_line(startup, {"/Q"}), 0);
    EXPECT_EQ(run_command_line(startup, {"/Q5"}), 1);
    EXPECT_EQ(runs, 1);
    startup.run_program = [&] { Startup::end_program(0); };
    EXPECT_EQ(run_command_line(startup, {}), 0);
    startup.run_program = [&] { startup.fatal_exit("gone\r\n"); };
    EXPECT_EQ(run_command_line(startup, {}), 1);
    EXPECT_EQ(errors, "\nKivo Engine: Unknown command line option '/Q5'.\nTry 'kivo --help' for the options and keys.\n"
                      "gone\n");
}

// The arena is sized for the largest sum of a manual's two sizes: 3000 + 1500 = 4500 beats 2000 +
// 1000.
TEST_F(StartupFixture, ResidentArenaFollowsTheLargestManual) {
    ASSERT_EQ(database.add_manual("Small", "small.kv", 2000, 1000), 1);
    ASSERT_EQ(database.add_manual("Medium", "medium.kv", 3000, 1500), 1);
    uint16_t next = memory.large_arena.next;
    try {
        startup.size_arena_for_residence();
    } catch (const ProgramExit&) {
        FAIL() << errors;
    }
    EXPECT_EQ(memory.large_arena.end, next + 4500 + Memory::RESIDENT_EXTRA);
    EXPECT_EQ(memory.large_arena.left, 4500 + Memory::RESIDENT_EXTRA);

    // 65,000 + 1,000 would wrap to 464 bytes in 16 bits.
    ASSERT_EQ(database.add_manual("Huge", "huge.kv", 1000, 65000), 1);
    EXPECT_THROW(startup.size_arena_for_residence(), ProgramExit);
    EXPECT_EQ(errors, "\nNot enough memory.\n");
    EXPECT_EQ(memory.large_arena.end, next + 4500 + Memory::RESIDENT_EXTRA);
}

// Without KIVO_RESIDENT the check returns 0. With a live server answering keys 59, 60, 4 it
// returns 1 and fills installed. With a name nobody answers, it returns 0 and leaves installed
// unchanged.
TEST_F(StartupFixture, TheResidentCopyOfTheSessionAnswersTheInstallationCheck) {
    std::optional<std::string> resident;
    services.dos.environment_source = [&](std::string_view name) {
        return name == RESIDENT_SOCKET_VARIABLE ? resident : std::nullopt;
    };
    HotKeys installed{1, 2, 3};
    EXPECT_EQ(startup.resident_copy_present(installed), 0);  // no KIVO_RESIDENT

    testkit::TempDir dir;
    std::string error;
    std::string socket_dir = private_socket_directory(
        [&](std::string_view) -> std::optional<std::string> { return dir.path(); }, error);
    std::unique_ptr<RequestServer> server = RequestServer::open(socket_dir, error);
    ASSERT_TRUE(server) << error;
    resident = server->path();
    // The check waits for an answer, so it runs on another thread while this one serves requests,
    // polling every 10 ms until it returns.
    auto present = std::async(std::launch::async, [&] { return startup.resident_copy_present(installed); });
    while (present.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        server->serve([](std::span<const uint8_t> payload) -> std::optional<std::vector<uint8_t>> {
            return encode_answer(answer_multiplex(decode_request(payload)->registers, 59, 60, 4).registers);
        });
    }
    EXPECT_EQ(present.get(), 1);
    EXPECT_EQ(installed, (HotKeys{59, 60, 4}));

    server.reset();  // a stale name: nobody answers
    installed = HotKeys{1, 2, 3};
    EXPECT_EQ(startup.resident_copy_present(installed), 0);
    EXPECT_EQ(installed, (HotKeys{1, 2, 3}));
}

}  // namespace
}  // namespace kivo

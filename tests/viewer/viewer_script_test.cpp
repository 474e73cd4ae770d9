// Whole runs of the program from a script, as the whole-viewer fuzz target
// makes them: a few journeys over a fixture manual, and every input the
// fuzzer once found a fault with, replayed.
#include "testkit/viewer_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "database/writer.h"
#include "services/keyboard.h"
#include "testkit/fixture_manual.h"
#include "testkit/temp_dir.h"
#include "viewer_session.h"

namespace kivo {
namespace {

using testkit::script_key;

std::vector<uint8_t> keys(std::initializer_list<int16_t> codes) {
    std::vector<uint8_t> out;
    for (int16_t c : codes) out.push_back(script_key(c));
    return out;
}

TEST(ViewerScript, JourneysOverAFixtureManualEndAsTheKeysSay) {
    std::vector<uint8_t> manual = write_manual(test::scenario_manual()).bytes;
    struct Case {
        uint8_t settings;
        std::vector<uint8_t> script;
        int exit_code;
    };
    std::vector<uint8_t> clicks = keys({'x'});
    for (uint8_t b : {0x81, 4, 7, 0x80, 4, 7, 0x82, 4, 7, 0x80, 4, 7}) clicks.push_back(b);
    clicks.push_back(script_key(KEY_F9));
    const Case cases[] = {
        {0, keys({'x', KEY_F9}), 0},
        {0, keys({'x', KEY_F1, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_F10}), 0},
        {1, keys({KEY_F4, KEY_SHIFT_F4, KEY_F5, KEY_F8, KEY_ENTER, KEY_F7, KEY_END, KEY_ENTER, KEY_F9}), 0},
        {1, keys({KEY_F6, KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_F10}), 0},
        {0x80 | 1, {0xC0, 0x05, script_key(KEY_PGDN), 0xE9, script_key(KEY_CTRL_END), 0xF0}, 0},  // ends with Ctrl-C
        {7, {}, 1},  // /E with a topic that is not there
        {0, clicks, 0},
        {1, {}, 0},  // the script ends: so does the input, and the program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.script));
        testkit::TempDir dir;
        EXPECT_EQ(testkit::run_viewer_script(testkit::viewer_script_input(c.settings, c.script, manual), dir.path()),
                  c.exit_code);
    }
}

TEST(ViewerScript, EveryFindingOfTheFuzzerRunsToAnEnd) {
    std::filesystem::path folder = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/viewer/fuzz-findings";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md") continue;
        SCOPED_TRACE(entry.path().filename().string());
        testkit::TempDir dir;
        int code = testkit::run_viewer_script(testkit::read_file_bytes(entry.path().string()), dir.path());
        EXPECT_TRUE(code == 0 || code == 1 || code == -1) << code;
        ++replayed;
    }
    RecordProperty("replayed", replayed);
}

}  // namespace
}  // namespace kivo

// A small manual opened in a viewer on the scripted terminal, with the mouse
// reporting, for the menu engine and logo screen tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/writer.h"
#include "menus/menu_engine.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "base/arena.h"
#include "testkit/temp_dir.h"
#include "viewer/viewer.h"

namespace kivo::menus_test {

// Keeps every frame shown with the time it was shown.
class RecordingTerminal : public ScriptedTerminal {
public:
    using ScriptedTerminal::ScriptedTerminal;
    void present(const Frame& frame) override {
        ScriptedTerminal::present(frame);
        times.push_back(now_ms());
        pointer_chars.push_back(frame.pointer_char);
        frames.push_back(last_cells);
    }
    std::vector<uint64_t> times;
    std::vector<uint8_t> pointer_chars;
    std::vector<std::vector<Cell>> frames;
};

// Colours the tests tell apart.
constexpr uint8_t TEXT = 0x17;
constexpr uint8_t INVERSE = 0x71;
constexpr uint8_t HYPERLINK = 0x1F;
constexpr uint8_t CURSOR = 0x4E;

// Topic 0 is a 25-line logo page with one link; topic 2 (the main menu) has
// links on lines 1, 1 and 3; topic 3 is 40 lines long with a link on line 0
// and one on line 30.
ManualSpec fixture_manual(uint8_t display_flags = 0, uint8_t option_flags = 0);

// The manual open in a viewer, with a menu engine.
struct Page {
    explicit Page(int rows = 25, bool mouse = true) : terminal(rows, 80, true, mouse) {}
    ~Page() { database.close_manual(); }

    // Writes and opens the manual, starts the mouse, and shows topic `topic`
    // in the full window.
    void open(const ManualSpec& spec, int topic = 2);
    // Puts the viewer's window in `mode` and draws the frame and page anew.
    void show_window(uint16_t mode);

    // The attribute of a cell as it is now.
    uint8_t attr(int row, int column) const { return services.screen.cell(row, column).attr; }

    testkit::TempDir dir;
    RecordingTerminal terminal;
    Services services{&terminal};
    Memory memory;
    Database database{services, memory};
    Viewer viewer{services, database};
    std::unique_ptr<MenuEngine> engine;
};

struct PageFixture : ::testing::Test, Page {};

}  // namespace kivo::menus_test

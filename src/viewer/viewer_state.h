// The viewer's shared state: command codes, the window geometry and the
// go-back history. One instance of each lives as long as the program (a
// resident copy keeps them from one pop-up to the next).
#pragma once
#include <array>
#include <cstdint>

#include "services/rect.h"

namespace kivo {

// Command codes travel in the same 16-bit value as topic numbers.
enum Command : int16_t {
    CMD_EXIT = -1,
    CMD_BACK = -2,
    LINK_PREVIOUS_PAGE = -3,
    LINK_NEXT_PAGE = -4,
    CMD_INSTRUCTIONS = -5,
    CMD_EXIT_KEEP_PAGE = -6,
    CMD_MANUAL_MENU = -7,
    CMD_OPTION_MENU = -8,
};

constexpr int16_t INDEX_TOPIC = 1;
constexpr int16_t MAIN_MENU_TOPIC = 2;
// A result of the viewer loop only: a topic could not be loaded.
constexpr int16_t VIEWER_FAILED = 2;

enum WindowMode : uint16_t {
    FULL_SCREEN = 0,
    UPPER_HALF = 1,
    LOWER_HALF = 2,
};


struct WindowGeometry {
    uint16_t window_mode = FULL_SCREEN;
    uint16_t window_top_row = 0;
    uint16_t window_bottom_row = 24;
    uint16_t first_text_row = 3;
    uint16_t visible_lines = 21;
    uint16_t top_line = 0;
    Rect page_window_rect{1, 3, 78, 23};
};

struct HistoryEntry {
    int16_t topic = 0;
    uint16_t link_offset = 0;  // the current link's index in the topic's link table, or NO_LINK
    uint16_t saved_top_line = 0;
    Rect zoom_rect{NO_RECT, WIPE_NONE, 0, 0};
};
constexpr uint16_t NO_LINK = 0xFFFF;
constexpr int HISTORY_SIZE = 8;

// The go-back stack. Slot 0 normally holds the exit entry and slot 1 the main
// menu; a full stack drops slot 2. An entry that pop_history removes stays in
// its slot (removed()) until the next push overwrites it.
struct History {
    std::array<HistoryEntry, HISTORY_SIZE> history{};
    uint16_t history_depth = 0;
    bool going_back = false;

    // Records a page: its topic, its current link's index (NO_LINK for none),
    // its top line and the box to zoom from (none: a plain clear).
    void push_history(int16_t topic, uint16_t link_offset, uint16_t top_line, const Rect* box) {
        if (history_depth >= HISTORY_SIZE) {
            for (int i = 3; i < HISTORY_SIZE; ++i) history[i - 1] = history[i];
            history_depth = HISTORY_SIZE - 1;
        }
        HistoryEntry& e = history[history_depth];
        e.topic = topic;
        e.link_offset = link_offset;
        e.saved_top_line = top_line;
        if (box) {
            e.zoom_rect = *box;
        } else {
            e.zoom_rect.left = NO_RECT;
            e.zoom_rect.top = WIPE_NONE;
        }
        ++history_depth;
    }
    void pop_history() {
        if (history_depth > 0) --history_depth;
    }
    // The entry just removed (the bottom entry when the stack is empty).
    const HistoryEntry& removed() const { return history[history_depth < HISTORY_SIZE ? history_depth : 0]; }
    // The newest entry in use; none at depth 0.
    const HistoryEntry* newest() const { return history_depth ? &history[history_depth - 1] : nullptr; }
};

}  // namespace kivo

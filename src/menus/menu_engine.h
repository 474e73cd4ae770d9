// The menu selection engine: turns the keyboard and the mouse into one stream
// of key codes. Clicks on screen regions (tables of MenuItem rectangles) give
// the key codes the regions stand for; a menu's highlight follows the pointer;
// a held button shows what it is about to do through the pointer's character;
// held clicks on the page's scroll regions repeat with acceleration; over the
// page the link under the pointer becomes the current link.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "services/keyboard.h"
#include "viewer/links.h"

namespace kivo {

class Database;
class Services;
class Viewer;
class PageDisplay;

// Item flags.
enum MenuItemFlags : uint16_t {
    MENU_TRACK = 1,     // fires only when let go on the item
    MENU_DISABLED = 2,  // ignored by the highlight and by clicks
    MENU_REPEAT = 4,    // a held left button repeats the key, with acceleration
};

// menu_select's results besides key codes: a click that fired no item,
// inside or outside the menu's box.
constexpr int16_t CLICK_IN_MENU = -1;
constexpr int16_t CLICK_OUTSIDE_MENU = -2;

// Row values that follow the page window in click tests: 255 is its bottom
// frame row, 0 to 2 count from its top frame row.
constexpr uint8_t WINDOW_BOTTOM_ROW = 255;
constexpr uint8_t LAST_WINDOW_RELATIVE_ROW = 2;

// One screen rectangle (corners included) and the key codes clicks on it give.
// In a table, element 0 is the header: the menu's box, with the number of
// items in `flags`; items are numbered from 1.
struct MenuItem {
    uint8_t col1 = 0;
    uint8_t row1 = 0;
    uint8_t col2 = 0;
    uint8_t row2 = 0;
    uint16_t flags = 0;
    int16_t left_key = 0;
    int16_t right_key = 0;
};

// The viewer frame's regions, by item number.
enum FrameItem {
    FRAME_LINK = 1,
    FRAME_SCROLL_UP = 2,
    FRAME_SCROLL_DOWN = 3,
    FRAME_LEFT_EDGE = 4,
    FRAME_RIGHT_EDGE = 5,
    FRAME_TITLE = 6,
    FRAME_HELP = 7,
    FRAME_EXIT = 8,
    FRAME_GO_BACK = 9,
};
constexpr int FRAME_ITEM_COUNT = 9;

// 1 when the cell lies on the item (rows as stored), else 0.
int point_in_item(const MenuItem& item, int column, int row);

class MenuEngine {
public:
    // Works on the viewer's window and links, and becomes the viewer's
    // command reader for as long as it exists.
    MenuEngine(Services& services, Database& database, Viewer& viewer);
    ~MenuEngine();
    MenuEngine(const MenuEngine&) = delete;
    MenuEngine& operator=(const MenuEngine&) = delete;

    // The viewer frame's mouse regions; item 1 follows the current link, item
    // 6 the manual title's width.
    std::array<MenuItem, FRAME_ITEM_COUNT + 1> frame_items;
    // Auto-repeat of a held click on a scroll region.
    uint16_t repeat_count = 0;
    TickCount next_repeat_time;

    // Follows a press of `buttons` until they change: 1 when it ends on the
    // item (always for an item without MENU_TRACK), else 0.
    int track_press(const MenuItem& item, int buttons);
    // The key code of a click of `buttons` at the cell, or 0. `fired`, when
    // given, receives the number of the item that fired (0 for none).
    int16_t find_clicked_item(std::span<const MenuItem> table, int buttons, int column, int row,
                              int* fired = nullptr);
    // Moves the highlight from item `current` to the item under the pointer.
    void follow_pointer(std::span<const MenuItem> table, int& current, uint8_t highlight, uint8_t normal);
    // One key code from a menu: a key, a click on an item (which becomes the
    // current item), CLICK_IN_MENU or CLICK_OUTSIDE_MENU.
    int16_t menu_select(std::span<const MenuItem> table, int& current, uint8_t highlight, uint8_t normal);

    // One key code for the page: a key, or a click on a frame region.
    int16_t read_command(Link& current);
    // After pointer movement: the pointer's arrow over the edges, or the link
    // under it made current and the link region moved onto the current link.
    void update_page_pointer(Link& current);
    // Makes the link under the cell the current link, repainting both.
    void hover_link(int column, int row, Link& current);

private:
    // The left-button repeat rule of a MENU_REPEAT item: its key, or 0 while
    // the next repeat is not due.
    int16_t repeat_key(int16_t key);
    // Puts the link region on the current link, or out of reach without one in view.
    void set_link_region(Link current);
    // Paints every cell of the item in `attribute`.
    void paint_item(const MenuItem& item, uint8_t attribute);
    // Refreshes the screen and waits for the next input event, at most
    // `timeout_ms` (-1: no limit).
    void wait_for_input(int timeout_ms);

    Services& services_;
    Database& database_;
    PageDisplay& display_;
    LinkCursor& links_;
    Viewer& viewer_;
    std::function<int16_t(Link&)> previous_reader_;
    // A held press whose item already gave its key (an item neither tracked
    // nor repeating): nothing more until the buttons are let go.
    bool press_used_ = false;
    // The last click test found a repeat that is not due yet.
    bool repeat_waiting_ = false;
};

}  // namespace kivo

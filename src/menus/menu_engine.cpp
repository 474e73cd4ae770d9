// The menu selection engine over the keyboard and the mouse state.
#include "menus/menu_engine.h"

#include <algorithm>

#include "database/database.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// Values of mouse_buttons: one bit per button, with both held giving 3.
constexpr int BUTTON_LEFT = 1;
constexpr int BUTTON_RIGHT = 2;
constexpr int BUTTONS_BOTH = 3;

// Pointer characters: what a held button is about to do, and the arrows
// over the page's edges.
constexpr uint8_t POINTER_PLAIN = 0;
constexpr uint8_t POINTER_BOTH = '?';
constexpr uint8_t POINTER_SELECT = 0xFB;  // √
constexpr uint8_t POINTER_BACK = 0x7F;    // ⌂
constexpr uint8_t POINTER_UP = 0x18;
constexpr uint8_t POINTER_DOWN = 0x19;
constexpr uint8_t POINTER_RIGHT = 0x1A;
constexpr uint8_t POINTER_LEFT = 0x1B;

// Auto-repeat: the pause before repeating, the key count from which Up and
// Down become PgUp and PgDn, and the pause between pages.
constexpr uint32_t REPEAT_FIRST_TICKS = 6;
// With these values the first repeat comes 6 ticks after the press. Later repeats come as soon as
// polled. From the 45th, Up and Down become PgUp and PgDn, one every 2 ticks.
constexpr uint16_t REPEAT_PAGING_COUNT = 45;
constexpr uint32_t REPEAT_PAGE_TICKS = 2;
// How often a held repeat press looks at the clock while it waits.
constexpr int REPEAT_POLL_MS = 5;

// The whole screen: only its tracking is used, for the right and both buttons.
constexpr MenuItem FEEDBACK_ITEM{0, 0, 79, 24, MENU_TRACK, KEY_F1, KEY_F1};

// Left column of the title region; its right column follows the title's length.
constexpr uint8_t TITLE_LEFT = 2;

// Rows 0 to 2 and 255 here are placed against the window by find_clicked_item at each test. Rows 0
// land on the window's top frame row, row 2 two rows below it, and 255 on its bottom frame row.
std::array<MenuItem, FRAME_ITEM_COUNT + 1> initial_frame_items() {
    constexpr uint8_t B = WINDOW_BOTTOM_ROW;
    return {{
        {0, 0, 79, 24, FRAME_ITEM_COUNT, 0, 0},
        // No link is current yet: the link region cannot be clicked.
        {0, 0, 0, 0, MENU_TRACK | MENU_DISABLED, KEY_ENTER, KEY_ESC},
        {0, 2, 79, 2, MENU_REPEAT, KEY_UP, KEY_ESC},
        {0, B, 79, B, MENU_REPEAT, KEY_DOWN, KEY_ESC},
        {0, 2, 0, B, 0, '-', KEY_ESC},
        {79, 2, 79, B, 0, '+', KEY_ESC},
        {TITLE_LEFT, 0, 30, 0, MENU_TRACK, KEY_F6, KEY_ESC},
        {50, 0, 57, 0, MENU_TRACK, KEY_F1, KEY_ESC},
        {58, 0, 66, 0, MENU_TRACK, KEY_F10, KEY_ESC},
        {67, 0, 77, 0, MENU_TRACK, KEY_ESC, KEY_ESC},
    }};
}

// The number of items of a table, kept within the table.
int item_count(std::span<const MenuItem> table) {
    // The header's count is trusted only as far as the table reaches: a 4-element table whose
    // header says 9 has 3 items.
    if (table.empty()) return 0;
    return std::min<int>(table[0].flags, static_cast<int>(table.size()) - 1);
}

}  // namespace

// Corners count as inside: an item from column 20 to 59 contains column 59.
int point_in_item(const MenuItem& item, int column, int row) {
    return item.col1 <= column && column <= item.col2 && item.row1 <= row && row <= item.row2 ? 1 : 0;
}

MenuEngine::MenuEngine(Services& services, Database& database, Viewer& viewer)
    : frame_items(initial_frame_items()),
      services_(services),
      database_(database),
      display_(viewer.display),
      links_(viewer.links),
      viewer_(viewer) {
    // The title region ends one column past the title: a 20-character title gives col2 = 2 + 20 +
    // 1 = 23, capped at 255.
    database_.on_title_length = [this](size_t length) {
        frame_items[FRAME_TITLE].col2 = static_cast<uint8_t>(std::min<size_t>(TITLE_LEFT + length + 1, 255));
    };
    // Applied now for a manual already current, besides through the hook.
    if (database_.header.current_manual >= 0) database_.on_title_length(database_.header.title_text().size());
    // The previous reader is kept so the destructor can put it back. Both lambdas capture this, so
    // they must not outlive the object.
    previous_reader_ = viewer_.read_command;
    viewer_.read_command = [this](Link& current) { return read_command(current); };
}

MenuEngine::~MenuEngine() {
    // Removes both hooks that point into this object.
    database_.on_title_length = nullptr;
    viewer_.read_command = previous_reader_;
}

void MenuEngine::wait_for_input(int timeout_ms) {
    services_.refresh();
    services_.pump(timeout_ms);
}

int MenuEngine::track_press(const MenuItem& item, int buttons) {
    // Without MENU_TRACK the item fires on the press itself, with no wait for release.
    if (!(item.flags & MENU_TRACK)) return 1;
    Mouse& mouse = services_.mouse;
    int inside = 0;
    // Runs until the button state changes, usually on release. At that point, inside tells whether
    // the press ended on the item.
    while (mouse.mouse_buttons == buttons) {
        bool on = point_in_item(item, mouse.mouse_column, mouse.mouse_row) != 0;
        if (on && !inside) {
            inside = 1;
            // The pointer shows what letting go will do: help for both buttons, select for the
            // left, back for the right.
            mouse.set_pointer_char(buttons == BUTTONS_BOTH ? POINTER_BOTH
                                   : buttons == BUTTON_LEFT ? POINTER_SELECT
                                                            : POINTER_BACK);
        } else if (!on && inside) {
            inside = 0;
            mouse.set_pointer_char(POINTER_PLAIN);
        }
        // A key or the end of input while the button is held means its
        // release report was lost: the press ends there and fires nothing.
        if (services_.keyboard.keyboard_buffer_nonempty() || services_.input_closed()) {
            mouse.mouse_buttons = 0;
            inside = 0;
            break;
        }
        // Blocks until the next input event, so the loop wakes only when the mouse or keyboard
        // changes.
        wait_for_input(-1);
    }
    // The plain pointer is put back on every way out.
    mouse.set_pointer_char(POINTER_PLAIN);
    return inside;
}

int16_t MenuEngine::repeat_key(int16_t key) {
    TickCount now;
    services_.keyboard.read_tick_count(now);
    // Stores a 32-bit tick deadline as two 16-bit halves: next = 0x00010005 gives high 1 and low
    // 5.
    auto repeat_after = [&](uint32_t ticks) {
        uint32_t next = now.value() + ticks;
        next_repeat_time.low = static_cast<uint16_t>(next);
        next_repeat_time.high = static_cast<uint16_t>(next >> 16);
    };
    // A count of 0 marks a fresh press: the key fires at once and the first repeat waits
    // REPEAT_FIRST_TICKS.
    if (repeat_count == 0) {
        repeat_after(REPEAT_FIRST_TICKS);
        repeat_count = 1;
        return key;
    }
    // Not due yet: 0, with repeat_waiting_ set so read_command looks at the clock again after
    // REPEAT_POLL_MS instead of waiting for an event.
    if (now.value() < next_repeat_time.value()) {
        repeat_waiting_ = true;
        return 0;
    }
    // The deadline is not moved on this path. After the first pause, each poll repeats the key
    // until the count reaches REPEAT_PAGING_COUNT.
    ++repeat_count;
    if (repeat_count < REPEAT_PAGING_COUNT) return key;
    // The count stays pinned at 45 from then on, and each page waits REPEAT_PAGE_TICKS.
    repeat_count = REPEAT_PAGING_COUNT;
    if (key == KEY_DOWN) key = KEY_PGDN;
    if (key == KEY_UP) key = KEY_PGUP;
    repeat_after(REPEAT_PAGE_TICKS);
    return key;
}

int16_t MenuEngine::find_clicked_item(std::span<const MenuItem> table, int buttons, int column, int row, int* fired) {
    const WindowGeometry& g = display_.geometry;
    // Cleared on every test, so a stale not-due repeat cannot shorten a later wait.
    repeat_waiting_ = false;
    if (fired) *fired = 0;
    int n = item_count(table);
    for (int i = 1; i <= n; ++i) {
        // A copy, so the row placement below never changes the table itself.
        MenuItem item = table[static_cast<size_t>(i)];
        if (item.flags & MENU_DISABLED) continue;
        for (uint8_t* r : {&item.row1, &item.row2}) {
            // The bottom row is placed first, then rows 0 to 2 are offset by the window's top:
            // with window_top_row 1, row 2 becomes 3.
            if (*r == WINDOW_BOTTOM_ROW) *r = static_cast<uint8_t>(g.window_bottom_row);
            if (*r <= LAST_WINDOW_RELATIVE_ROW) *r = static_cast<uint8_t>(*r + g.window_top_row);
        }
        // The first enabled item under the cell that also ends its press on the item fires. A
        // tracked item released elsewhere is passed over and the search goes on.
        if (!point_in_item(item, column, row) || !track_press(item, buttons)) continue;
        if (fired) *fired = i;
        // An item that fires on the press without repeating marks the press used, so a held button
        // does not fire it again on the next call.
        if (!(item.flags & (MENU_TRACK | MENU_REPEAT))) press_used_ = true;
        // Both buttons give help on any item; the right button gives the item's right key.
        if (buttons == BUTTONS_BOTH) return KEY_F1;
        if (buttons == BUTTON_RIGHT) return item.right_key;
        if (item.flags & MENU_REPEAT) return repeat_key(item.left_key);
        return item.left_key;
    }
    return 0;
}

void MenuEngine::paint_item(const MenuItem& item, uint8_t attribute) {
    for (int row = item.row1; row <= item.row2; ++row)
        services_.screen.paint_attributes(row, item.col1, item.col2 - item.col1 + 1, attribute);
}

void MenuEngine::follow_pointer(std::span<const MenuItem> table, int& current, uint8_t highlight, uint8_t normal) {
    Mouse& mouse = services_.mouse;
    // Acts only on pointer movement. It takes the event, so one movement is handled once even when
    // nothing changes.
    if (mouse.mouse_event == 0) return;
    mouse.mouse_event = 0;
    int n = item_count(table);
    // A current item out of the table's range, such as -1, is left alone.
    if (current < 0 || current > n) return;
    int column = mouse.mouse_column, row = mouse.mouse_row;
    // Nothing changes while the pointer stays on the current item.
    if (point_in_item(table[static_cast<size_t>(current)], column, row)) return;
    for (int i = 1; i <= n; ++i) {
        const MenuItem& item = table[static_cast<size_t>(i)];
        if ((item.flags & MENU_DISABLED) || !point_in_item(item, column, row)) continue;
        // The old item is painted normal before the new one is highlighted, and only when the
        // pointer is over an enabled item.
        paint_item(table[static_cast<size_t>(current)], normal);
        paint_item(item, highlight);
        current = i;
        return;
    }
}

int16_t MenuEngine::menu_select(std::span<const MenuItem> table, int& current, uint8_t highlight, uint8_t normal) {
    Keyboard& keyboard = services_.keyboard;
    Mouse& mouse = services_.mouse;
    // Without a mouse a menu is keys only.
    if (!mouse.mouse_present) return keyboard.read_key();
    for (;;) {
        follow_pointer(table, current, highlight, normal);
        // Waiting keys, or input that has ended, come before any mouse state.
        if (keyboard.keyboard_buffer_nonempty() || services_.input_closed()) return keyboard.read_key();
        int buttons = mouse.mouse_buttons;
        // Releasing the buttons ends a used press; until then a used press is ignored.
        if (buttons == 0) press_used_ = false;
        if (buttons == 0 || press_used_) {
            wait_for_input(-1);
            continue;
        }
        if (buttons == BUTTON_RIGHT) {
            // The right button over a menu always gives Esc. Tracking over the whole screen only
            // shows the back pointer until the button is let go.
            track_press(FEEDBACK_ITEM, buttons);
            return KEY_ESC;
        }
        int fired = 0;
        int16_t r = find_clicked_item(table, buttons, mouse.mouse_column, mouse.mouse_row, &fired);
        if (r != 0) {
            // The item clicked is the one the menu acts on.
            if (fired != current && current >= 0 && current <= item_count(table)) {
                paint_item(table[static_cast<size_t>(current)], normal);
                paint_item(table[static_cast<size_t>(fired)], highlight);
                current = fired;
            }
            return r;
        }
        // A click that fired nothing: where the button is released decides between inside and
        // outside the header's box.
        mouse.wait_buttons_released();
        return point_in_item(table[0], mouse.mouse_column, mouse.mouse_row) ? CLICK_IN_MENU : CLICK_OUTSIDE_MENU;
    }
}

int16_t MenuEngine::read_command(Link& current) {
    Keyboard& keyboard = services_.keyboard;
    Mouse& mouse = services_.mouse;
    if (!mouse.mouse_present) return keyboard.read_key();
    // The wheel counts only while the page waits here; notches left over are
    // taken by the next call.
    struct WheelWanted {
        // Sets wheel_wanted for this call only; the destructor clears it on every return path.
        Mouse& mouse;
        explicit WheelWanted(Mouse& m) : mouse(m) { mouse.wheel_wanted = true; }
        ~WheelWanted() { mouse.wheel_wanted = false; }
    } wheel_wanted(mouse);
    for (;;) {
        update_page_pointer(current);
        if (keyboard.keyboard_buffer_nonempty() || services_.input_closed()) return keyboard.read_key();
        // Negative steps are upward scrolls.
        if (int step = mouse.take_wheel_step()) return step < 0 ? KEY_WHEEL_UP : KEY_WHEEL_DOWN;
        int buttons = mouse.mouse_buttons;
        if (buttons == 0) {
            // A release ends any repeat, so the next held click starts again with the first pause.
            repeat_count = 0;
            press_used_ = false;
        }
        if (buttons == 0 || press_used_) {
            wait_for_input(-1);
            continue;
        }
        if (buttons == BUTTONS_BOTH || buttons == BUTTON_RIGHT) {
            // Both buttons give help and the right one goes back. The release is waited for so the
            // next call does not read the same press.
            int16_t result = buttons == BUTTONS_BOTH ? KEY_F1 : KEY_ESC;
            track_press(FEEDBACK_ITEM, buttons);
            mouse.wait_buttons_released();
            return result;
        }
        // The keys may have moved the cursor since the pointer last moved.
        set_link_region(current);
        int16_t r = find_clicked_item(frame_items, buttons, mouse.mouse_column, mouse.mouse_row);
        if (r != 0) return r;
        // A repeat not due yet looks at the clock again soon; a click on no
        // region waits for the next event.
        if (mouse.mouse_buttons == buttons) wait_for_input(repeat_waiting_ ? REPEAT_POLL_MS : -1);
    }
}

void MenuEngine::update_page_pointer(Link& current) {
    Mouse& mouse = services_.mouse;
    if (mouse.mouse_event == 0) return;
    const WindowGeometry& g = display_.geometry;
    int column = mouse.mouse_column, row = mouse.mouse_row;
    uint8_t arrow = POINTER_PLAIN;
    // Text rows run from the first text row to one above the bottom frame row. Only there do the
    // edge columns show side arrows.
    bool text_row = row >= g.first_text_row && row <= g.window_bottom_row - 1;
    if (text_row && column == 0) arrow = POINTER_LEFT;
    if (text_row && column == SCREEN_COLUMNS - 1) arrow = POINTER_RIGHT;
    int count = database_.topic.line_count;
    // Scroll arrows appear only when the topic is longer than the window and there is more to see
    // that way. With 100 lines, 20 visible and top_line 80 there is no down arrow, since 80 + 20
    // is not below 100.
    if (count > g.visible_lines) {
        if (row == g.window_top_row + 2 && g.top_line > 0) arrow = POINTER_UP;
        if (row == g.window_bottom_row && g.top_line + g.visible_lines < count) arrow = POINTER_DOWN;
    }
    if (arrow != POINTER_PLAIN) {
        mouse.set_pointer_char(arrow);
    } else {
        mouse.set_pointer_char(POINTER_PLAIN);
        // Over no arrow, the link under the pointer becomes current and the link region follows
        // it.
        hover_link(column, row, current);
        set_link_region(current);
    }
    // Cleared last, so the event is used up whichever branch ran.
    mouse.mouse_event = 0;
}

void MenuEngine::set_link_region(Link current) {
    MenuItem& item = frame_items[FRAME_LINK];
    // Disabled items are skipped by clicks, so a link out of view cannot be clicked.
    if (!links_.link_in_view(current)) {
        // Without a current link in view there is nothing to click on.
        item.flags = MENU_TRACK | MENU_DISABLED;
        return;
    }
    item.col1 = current->column;
    // col2 is inclusive, so the region runs to the cell after the link: column 10 and length 5
    // cover 10 to 15, the same span hover_link tests.
    item.col2 = static_cast<uint8_t>(std::min(current->column + current->length, 255));
    item.row1 = item.row2 = static_cast<uint8_t>(links_.screen_row(current));
    // Plain MENU_TRACK replaces the disabled flag set when no link was in view.
    item.flags = MENU_TRACK;
}

void MenuEngine::hover_link(int column, int row, Link& current) {
    const CurrentColours& colours = services_.colours;
    Link last = links_.last_link_in_view();
    // Walks the links in view from first to last; reaching the last one ends the walk.
    for (Link link = links_.first_link_in_view(); link; link = link == last ? nullptr : links_.next_link(link)) {
        if (links_.screen_row(link) != row || column < link->column || column > link->column + link->length) continue;
        // The old current link goes back to the link colour before the new one takes the cursor
        // colour. Only the first link under the cell is taken.
        if (current) links_.paint_link(current, colours.hyperlink);
        links_.paint_link(link, colours.cursor);
        current = link;
        return;
    }
}

}  // namespace kivo

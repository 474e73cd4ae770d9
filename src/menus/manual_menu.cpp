// The manual selection menu and switching manuals.
#include "menus/manual_menu.h"

#include <algorithm>
#include <array>
#include <vector>

#include "database/database.h"
#include "menus/built_in_text.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// Screen cells of the box: its left column and top row. Item k (counted from 1) sits on row k + 5,
// so item 1 is on FIRST_ITEM_ROW.
constexpr int BOX_COLUMN = 18;
constexpr int BOX_TOP = 3;
constexpr int FIRST_ITEM_ROW = 6;
// The box is never shorter than this many item rows, so a short list still gets a box of this
// height.
constexpr int MIN_BOX_ROWS = 7;
constexpr int TITLE_COLUMN_IN_BOX = 21;
constexpr int ITEM_COLUMN = 20;
constexpr int ITEM_WIDTH = 40;
constexpr int NOTICE_COLUMN = 24;
constexpr int NOTICE_TOP = 8;

// Indexes into BOX_LINES. The empty row is drawn once for each item row.
enum BoxLine { BOX_TOP_LINE, BOX_TITLE, BOX_SEPARATOR, BOX_EMPTY_ROW, BOX_BOTTOM };
constexpr std::array<std::string_view, 5> BOX_LINES = {
    "┌────────────────────────────────────────┐",
    "│          Manual Selection Menu         │",
    "├────────────────────────────────────────┤",
    "│                                        │",
    "└────────────────────────────────────────┘",
};
constexpr std::array<std::string_view, 5> NOTICE_LINES = {
    "┌─────────────────────────────┐",
    "│ Only one hypertext database │",
    "│          was found.         │",
    "│  Press any key to continue. │",
    "└─────────────────────────────┘",
};

// Converted once, on the first call, and reused by every later opening of the menu.
const std::vector<BuiltInText>& box_lines() {
    static const std::vector<BuiltInText> lines = built_in_texts(BOX_LINES);
    return lines;
}

const std::vector<BuiltInText>& notice_lines() {
    static const std::vector<BuiltInText> lines = built_in_texts(NOTICE_LINES);
    return lines;
}

}  // namespace

ManualMenu::ManualMenu(Services& services, Database& database, MenuEngine& engine, Viewer& viewer, MessageBoxes& boxes)
    : services_(services), database_(database), engine_(engine), viewer_(viewer), boxes_(boxes) {}

int ManualMenu::manual_menu() {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    // Clamped so the table below, sized for MAX_MANUALS items plus the header, cannot be overrun;
    // a negative count becomes 0.
    const int count = std::clamp(database_.manuals.count, 0, MAX_MANUALS);

    std::array<MenuItem, MAX_MANUALS + 1> table{};
    // Header: the box rectangle, with the item count in flags. Each item is one row from column 20
    // to 59. Once let go on it, a left click gives Enter and a right click gives Esc.
    table[0] = MenuItem{BOX_COLUMN, BOX_TOP, 62, static_cast<uint8_t>(count + 6), static_cast<uint16_t>(count), 0, 0};
    for (int i = 1; i <= count; ++i) {
        auto row = static_cast<uint8_t>(i + 5);
        table[i] = MenuItem{ITEM_COLUMN, row, 59, row, MENU_TRACK, KEY_ENTER, KEY_ESC};
    }

    const auto& box = box_lines();
    uint8_t attribute = colours.inverse;
    box[BOX_TOP_LINE].draw(screen, BOX_TOP, BOX_COLUMN, attribute, 1);
    box[BOX_TITLE].draw(screen, BOX_TOP + 1, BOX_COLUMN, attribute, 1);
    box[BOX_SEPARATOR].draw(screen, BOX_TOP + 2, BOX_COLUMN, attribute, 1);
    // Example: three manuals give rows = 7, empty rows 6 to 12 and the bottom line on row 13. Ten
    // manuals give empty rows 6 to 15 and the bottom line on row 16.
    int rows = std::max(count, MIN_BOX_ROWS);
    for (int row = FIRST_ITEM_ROW; row <= rows + 5; ++row) box[BOX_EMPTY_ROW].draw(screen, row, BOX_COLUMN, attribute, 1);
    for (int k = 0; k < count; ++k)
        screen.write_string(database_.manuals[k].title, FIRST_ITEM_ROW + k, TITLE_COLUMN_IN_BOX, attribute);
    box[BOX_BOTTOM].draw(screen, rows + 6, BOX_COLUMN, attribute, 1);

    // With no manual or only one there is nothing to switch to. The notice is drawn over the box,
    // and after a key or click the frame is redrawn and 0 keeps the page.
    if (count <= 1) {
        const auto& notice = notice_lines();
        for (size_t i = 0; i < notice.size(); ++i)
            notice[i].draw(screen, NOTICE_TOP + static_cast<int>(i), NOTICE_COLUMN, colours.text, 1);
        services_.mouse.wait_key_or_click();
        viewer_.display.draw_frame();
        return 0;
    }

    // Opens on the last choice, pulled into range: a stored 5 with three manuals opens on 3.
    int current = std::clamp<int>(last_manual_choice, 1, count);
    for (;;) {
        // menu_select takes current by reference and may move it on hover or click. So the row
        // painted back to normal after the call is the one current then, not always the one
        // highlighted here.
        screen.paint_attributes(current + 5, ITEM_COLUMN, ITEM_WIDTH, colours.hyperlink);
        int16_t key = engine_.menu_select(std::span<const MenuItem>(table.data(), static_cast<size_t>(count) + 1),
                                          current, colours.hyperlink, colours.inverse);
        screen.paint_attributes(current + 5, ITEM_COLUMN, ITEM_WIDTH, colours.inverse);
        switch (key) {
        case KEY_DOWN:
        case '2':
        case KEY_SPACE:
            // Wraps round: with four manuals, 4 goes to 1 and 2 goes to 3.
            current = current % count + 1;
            break;
        case KEY_UP:
        case '8':
            current = current == 1 ? count : current - 1;
            break;
        case KEY_HOME:
        case '7':
            current = 1;
            break;
        case KEY_END:
        case '1':
            current = count;
            break;
        case KEY_ENTER:
            // Stored before switching; switch_manual stores the same value again when it succeeds.
            last_manual_choice = static_cast<uint16_t>(current);
            // Menu rows are 1-based and the manual table is 0-based. The switch's result is the
            // menu's result.
            return switch_manual(current - 1);
        case KEY_ESC:
        case KEY_F9:
        case KEY_F10:
        // These leave the menu with the page kept. A click inside the box that hit no item
        // (CLICK_IN_MENU) falls to the default and beeps.
        case CLICK_OUTSIDE_MENU:
            viewer_.display.draw_frame();
            return 0;
        default:
            services_.keyboard.beep();
            break;
        }
    }
}

int16_t ManualMenu::lookup_in_other_manuals(std::string word, bool without_main_menu) {
    const int current = database_.header.current_manual;
    const int count = database_.manuals.count;
    if (count < 2 || current < 0) return 0;
    // A copy of the history. It is put back only if the search fails and the first manual is made
    // current again.
    const History history = viewer_.history;
    for (int row = 0; row < count; ++row) {
        // The current manual is skipped. A manual that cannot be made current is passed over;
        // switch_manual has then reopened the manual that was open before it.
        if (row == current || switch_manual(row) != 1) continue;
        // switch_manual pushed the exit entry and then the main menu. The pop drops the main-menu
        // entry, so going back from the found topic leaves.
        if (without_main_menu) viewer_.pop_history();
        int16_t found = viewer_.lookup_topic(word);
        // Stops at the first manual that knows the word, which stays current with its fresh
        // history.
        if (found != 0) return found;
    }
    // Only a successful switch back restores the saved history.
    if (switch_manual(current) == 1) viewer_.history = history;
    return 0;
}

int ManualMenu::switch_manual(int n) {
    Dos& dos = services_.dos;
    const int previous = database_.header.current_manual;
    const int previous_handle = database_.current_handle;
    bool reload_main_menu = false;

    // A negative handle means the manual could not be opened. The beep and the return to the
    // previous manual follow.
    int handle = database_.open_manual(n);
    if (handle >= 0) {
        if (database_.load_topic(MAIN_MENU_TOPIC) == 1) {
            // The previous manual's file is closed only once the new one has loaded its main menu,
            // and not when open_manual handed back the same handle.
            if (previous_handle >= 0 && previous_handle != handle) (void)dos.close_file(previous_handle);
            History& history = viewer_.history;
            // Fresh history: the exit entry at the bottom, then the main menu. Both take the
            // topic's first link as cursor, or none when the topic has no links.
            history.history_depth = 0;
            history.going_back = false;
            Link first = database_.topic.links.empty() ? nullptr : &database_.topic.links.front();
            viewer_.push_history(CMD_EXIT, first, 0, nullptr);
            viewer_.push_history(MAIN_MENU_TOPIC, first, 0, nullptr);
            viewer_.display.draw_frame();
            // Stored 1-based, to match the menu rows.
            last_manual_choice = static_cast<uint16_t>(n + 1);
            return 1;
        }
        (void)dos.close_file(handle);
        // The new file opened but its main menu did not load. So after reopening the previous
        // manual, its main menu topic is loaded again as well.
        reload_main_menu = true;
    }
    services_.keyboard.beep();

    // Back to the previous manual, through a handle of its own.
    if (previous_handle >= 0) (void)dos.close_file(previous_handle);
    // The previous handle was closed just above, so it is forgotten before reopening.
    database_.current_handle = -1;
    // A previous value below 0 means no manual was current, so there is nothing to reopen.
    bool reopened = previous >= 0 && database_.open_manual(previous) >= 0;
    if (reopened && reload_main_menu) reopened = database_.load_topic(MAIN_MENU_TOPIC) == 1;
    if (!reopened) {
        // No manual is open now: every load fails at once instead of reading
        // through an index that belongs to no open file.
        database_.close_manual();
        database_.current_handle = -1;
        boxes_.show_file_error_box();
    }
    viewer_.display.draw_frame();
    return 0;
}

}  // namespace kivo

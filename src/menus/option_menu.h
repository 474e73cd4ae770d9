// The Option Menu (F7): the colour selection screen with its example of the
// viewer window, four options (video snow, composite monitor, paging zoom,
// printer filter), and the choice to drop the changes, use them for this
// session or save them into the manual.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "database/format.h"
#include "menus/menu_engine.h"

namespace kivo {

class Services;
class Database;
class PageDisplay;

// One row of the option or colour screen and its working value.
struct SettingEntry {
    std::string_view label;
    uint16_t row = 0;
    uint16_t column = 0;
    uint16_t value = 0;      // a colour number, or 0/1 for an option
    uint16_t max_value = 0;  // the largest colour number (7 or 15); 0 in option rows
    uint8_t blink_allowed = 0;
    uint8_t blink = 0;  // 80h when the attribute blinks
};

// Colour rows, numbered from 1 as on the screen.
enum ColourRow {
    ROW_BACKGROUND = 1,
    ROW_BORDER,
    ROW_TEXT,
    ROW_HYPERLINK,
    ROW_HILITE1,
    ROW_HILITE2,
    ROW_CURSOR_BACKGROUND,
    ROW_CURSOR_FOREGROUND,
};
constexpr int COLOUR_ROWS = 8;

// Option Menu items, numbered from 1.
enum OptionItem {
    ITEM_SELECT_COLOURS = 1,
    ITEM_SNOW,
    ITEM_COMPOSITE,
    ITEM_NO_ZOOM,
    ITEM_PRINTER_FILTER,
    ITEM_DONT_SAVE,
    ITEM_THIS_SESSION,
    ITEM_SAVE,
};
constexpr int OPTION_ITEMS = 8;

// What option_menu chose.
enum OptionChoice { OPTIONS_CANCEL = 0, OPTIONS_SELECT_COLOURS = 1, OPTIONS_THIS_SESSION = 2, OPTIONS_SAVE = 3 };

constexpr int COLOUR_ITEMS = 32;

class OptionMenu {
public:
    OptionMenu(Services& services, Database& database, MenuEngine& engine, PageDisplay& display);
    OptionMenu(const OptionMenu&) = delete;
    OptionMenu& operator=(const OptionMenu&) = delete;

    // Working values; element 0 unused.
    std::array<SettingEntry, COLOUR_ROWS + 1> colour_entries;
    std::array<SettingEntry, OPTION_ITEMS + 1> option_entries;
    std::array<MenuItem, OPTION_ITEMS + 1> option_items;
    std::array<MenuItem, COLOUR_ITEMS + 1> colour_items;

    // F7: the menus, then the colours and options applied (and saved) as
    // chosen, and the frame drawn anew. Returns 0.
    int run_option_menu();
    // The Option Menu: an OptionChoice.
    int option_menu();
    // The colour screen: 1 to keep the working colours (Enter), 0 to cancel.
    int colour_screen();
    // Recolours the example window from the working values; `row` is the
    // 0-based number of the current colour row.
    void draw_colour_example(int row);
    // The working values from the current colours.
    void load_working_values();

private:
    // The seven attributes the working values give.
    ColourSet compose() const;
    void apply_working_values();
    // Writes "[no]  " or "[yes] " for option item i.
    void show_option_value(int item);
    // The black and white preset of F1.
    void black_and_white();
    void paint_item(const MenuItem& item, uint8_t attribute);
    // The screen row of a colour screen row: its rows and items are laid out
    // for 25 rows and move up by `shift_` on a shorter screen.
    int at(int row) const { return row - shift_; }

    int shift_ = 0;
    Services& services_;
    Database& database_;
    MenuEngine& engine_;
    PageDisplay& display_;
};

}  // namespace kivo

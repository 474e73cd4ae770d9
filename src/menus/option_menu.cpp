// The Option Menu, the colour selection screen and applying the choice.
#include "menus/option_menu.h"

#include "menus/built_in_text.h"
#include "menus/setup_file.h"
#include "services/services.h"
#include "viewer/page_display.h"

namespace kivo {

namespace {

// Attribute bytes here put the background in the high nibble and the foreground in the low nibble,
// as attribute() builds them, so 0x70 is background 7 with foreground 0.
constexpr uint8_t MENU_ATTRIBUTE = 0x70;
constexpr uint8_t MENU_HIGHLIGHT = 0x0F;
constexpr uint8_t SCREEN_ATTRIBUTE = 0x07;
constexpr uint8_t BRIGHT = 0x0F;
constexpr uint8_t INVISIBLE = 0x00;
// The blink bit: attribute() masks it off with 0x7F, and compose ORs it back only for rows whose
// blink field holds it.
constexpr uint8_t BLINK = 0x80;

// These are the first keys of the row items and the mark items; colour_screen's switch reads them
// beside real key codes, so they must differ from every other key it handles.
constexpr int16_t KEY_CLICK_ROW = 1;   // a click on an attribute row
constexpr int16_t KEY_CLICK_MARK = 2;  // a click on a colour's mark

constexpr int OPTION_BOX_COLUMN = 23;
constexpr int OPTION_BOX_TOP = 3;
constexpr int OPTION_LABEL_COLUMN = 26;
constexpr int OPTION_VALUE_COLUMN = 46;
// Both values are six cells wide, so writing one over the other leaves no stray character.
constexpr std::string_view VALUE_NO = "[no]  ";
constexpr std::string_view VALUE_YES = "[yes] ";

constexpr int COLOUR_SCREEN_COLUMN = 2;
constexpr int COLOUR_SCREEN_TOP = 3;
constexpr int COLOUR_LABEL_COLUMN = 12;
constexpr int ROW_AREA_COLUMN = 11;
constexpr int ROW_AREA_WIDTH = 19;
constexpr int CHOSEN_LABEL_ROW = 8;
constexpr int CHOSEN_LABEL_COLUMN = 46;
constexpr int SWATCH_ROW = 5;
constexpr int MARK_ROW = 6;
constexpr int BLINK_BUTTON_ROW = 23;
constexpr int BLINK_BUTTON_COLUMN = 54;
constexpr int BLINK_BUTTON_WIDTH = 16;
// Items 17..32 are the sixteen marks, item 17+k standing for colour k; items 25..32 are colours
// 8..15, which only rows with max_value 15 may use.
constexpr int ITEM_BLINK_BUTTON = 16;
constexpr int FIRST_MARK_ITEM = 17;
constexpr int FIRST_BRIGHT_MARK_ITEM = 25;
// Items 9..24 (the arrows, the four buttons and the dark marks) are painted on every draw; the
// bright marks are painted per row.
constexpr int FIRST_PAINTED_ITEM = 9;
constexpr int LAST_ALWAYS_PAINTED_ITEM = 24;

constexpr std::string_view SWATCH = "\xDE\xDB\xDD";
constexpr std::string_view MARK_EMPTY = "[ ]";
// Three cells like MARK_EMPTY, so the chosen mark and the empty one overwrite each other exactly
// at column (k+2)*4.
constexpr std::string_view MARK_CHOSEN = "[\x07]";

// Drawn one line per row from OPTION_BOX_TOP at OPTION_BOX_COLUMN; the item rows 6..16 fall on its
// blank lines.
constexpr std::array<std::string_view, 15> OPTION_BOX = {
    "┌────────────────────────────┐", "│         Option Menu        │", "├────────────────────────────┤",
    "│                            │", "│                            │", "│                            │",
    "│                            │", "│                            │", "│                            │",
    "│                            │", "│                            │", "│                            │",
    "│                            │", "│                            │", "└────────────────────────────┘",
};

// Drawn from COLOUR_SCREEN_TOP, so its 22 lines end on row 24; the rows of draw_colour_example and
// the items are given in this same 25-row layout.
constexpr std::array<std::string_view, 22> COLOUR_SCREEN = {
    "┌────────────────────────────────────────────────────────────────────────┐",
    "│                                                                        │",
    "│                                                                        │",
    "│                                                                        │",
    "│                                                                        │",
    "│   Use [←] and [→] to select a color for:                               │",
    "│   Use [↓] and [↑] to select a part of the example screen, below.       │",
    "│      ┌───────────────────┐                                             │",
    "│      │                   │       ╒═ Manual ID ═══════════▌F10▐Exit ═╕  │",
    "│      │                   │       │               Title              │  │",
    "│      │                   │       ╞══════════════════════════════════╡  │",
    "│      │                   │       │   text Hilite 1  Hilite 2  text  │  │",
    "│      │                   │       │text text text text hyperlink text│  │",
    "│      │                   │       │   text text text text text text  │  │",
    "│      │                   │       │                                  │  │",
    "│      │                   │       │              hyperlink           │  │",
    "│      │                   │       │               cursor             │  │",
    "│      │                   │       │              hyperlink           │  │",
    "│      └───────────────────┘       ╘═ More ↓ ═════════════════════════╛  │",
    "│                                                                        │",
    "│ [Enter=continue] [Esc=cancel] [F1=black & white] [F2=toggle blink]     │",
    "└────────────────────────────────────────────────────────────────────────┘",
};

// The function-local static converts the lines once, on the first call, and hands back the same
// vector afterwards.
const std::vector<BuiltInText>& option_box() {
    static const std::vector<BuiltInText> lines = built_in_texts(OPTION_BOX);
    return lines;
}

const std::vector<BuiltInText>& colour_screen_lines() {
    static const std::vector<BuiltInText> lines = built_in_texts(COLOUR_SCREEN);
    return lines;
}

// Narrows each coordinate to uint8_t; every coordinate passed in this file is below 256.
MenuItem item(int col1, int row1, int col2, int row2, uint16_t flags, int16_t left_key, int16_t right_key) {
    return MenuItem{static_cast<uint8_t>(col1), static_cast<uint8_t>(row1), static_cast<uint8_t>(col2),
                    static_cast<uint8_t>(row2), flags, left_key, right_key};
}

// The next item after `current` in 1..count, wrapping; `step` is +1 or -1.
int wrap(int current, int step, int count) { return (current - 1 + step + count) % count + 1; }

// The 0x7F mask drops the blink bit and the bright-background bit: attribute(1, 14) is 0x1E, while
// attribute(9, 0) is 0x90 & 0x7F = 0x10, so background 9 shows as 1.
uint8_t attribute(int background, int foreground) { return static_cast<uint8_t>(((background * 16) | foreground) & 0x7F); }

}  // namespace

OptionMenu::OptionMenu(Services& services, Database& database, MenuEngine& engine, PageDisplay& display)
    : services_(services), database_(database), engine_(engine), display_(display) {
    // Element 0 stays empty so the ColourRow values index directly; the fields are label, row,
    // column, value, max_value, blink_allowed and blink, so only the background, border and cursor
    // background rows are limited to 7, and only four rows may blink.
    colour_entries = {{
        {},
        {"   background    ", 11, COLOUR_LABEL_COLUMN, 0, 7, 0, 0},
        {"overscan (border)", 12, COLOUR_LABEL_COLUMN, 0, 7, 0, 0},
        {"  text & frame   ", 13, COLOUR_LABEL_COLUMN, 0, 15, 0, 0},
        {"    hyperlink    ", 15, COLOUR_LABEL_COLUMN, 0, 15, 1, 0},
        {" hilite color #1 ", 16, COLOUR_LABEL_COLUMN, 0, 15, 1, 0},
        {" hilite color #2 ", 17, COLOUR_LABEL_COLUMN, 0, 15, 1, 0},
        {"cursor background", 19, COLOUR_LABEL_COLUMN, 0, 7, 0, 0},
        {"cursor foreground", 20, COLOUR_LABEL_COLUMN, 0, 15, 1, 0},
    }};
    // Each label carries its own "[no]": in " control video snow [no]  " the bracket is the 21st
    // character, so at column 26 it lands on OPTION_VALUE_COLUMN 46, where show_option_value
    // rewrites it.
    option_entries = {{
        {},
        {"      select colors       ", 6, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {" control video snow [no]  ", 8, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {"  composite monitor [no]  ", 9, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {"disable paging zoom [no]  ", 10, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {" use printer filter [no]  ", 12, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {"    don't save setup      ", 14, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {"use setup for this session", 15, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
        {"       save setup         ", 16, OPTION_LABEL_COLUMN, 0, 0, 0, 0},
    }};

    // Element 0 holds the rectangle of the whole box and, in its flags field, the number of items
    // after it.
    option_items[0] = item(23, 3, 55, 18, OPTION_ITEMS, 0, 0);
    for (int i = 1; i <= OPTION_ITEMS; ++i) {
        int row = option_entries[i].row;
        // Each item spans columns 25..52, one column wider than the label on each side, matching
        // the highlight that option_menu paints.
        option_items[i] = item(25, row, 52, row, MENU_TRACK, KEY_ENTER, KEY_ESC);
    }

    colour_items[0] = item(2, 3, 77, 25, COLOUR_ITEMS, 0, 0);
    for (int r = 1; r <= COLOUR_ROWS; ++r) {
        int row = colour_entries[r].row;
        // Rows 1..8 cover columns 11..29, the same band as ROW_AREA_COLUMN and ROW_AREA_WIDTH.
        colour_items[r] = item(11, row, 29, row, MENU_TRACK, KEY_CLICK_ROW, KEY_ESC);
    }
    // Items 9..12 sit on the two help lines and carry the arrow key they show as their first key,
    // so selecting one acts like pressing that arrow.
    colour_items[9] = item(11, 8, 13, 8, MENU_TRACK, KEY_LEFT, KEY_ESC);
    colour_items[10] = item(19, 8, 21, 8, MENU_TRACK, KEY_RIGHT, KEY_ESC);
    colour_items[11] = item(11, 9, 13, 9, MENU_TRACK, KEY_DOWN, KEY_ESC);
    colour_items[12] = item(19, 9, 21, 9, MENU_TRACK, KEY_UP, KEY_ESC);
    colour_items[13] = item(5, 23, 20, 23, MENU_TRACK, KEY_ENTER, KEY_ESC);
    colour_items[14] = item(22, 23, 33, 23, MENU_TRACK, KEY_ESC, KEY_ESC);
    colour_items[15] = item(35, 23, 52, 23, MENU_TRACK, KEY_F1, KEY_ESC);
    // The blink button starts disabled; colour_screen enables it for each row whose blink_allowed
    // is set.
    colour_items[ITEM_BLINK_BUTTON] = item(54, 23, 70, 23, MENU_TRACK | MENU_DISABLED, KEY_F2, KEY_ESC);
    // Mark k covers columns 8+4k..10+4k: for k=3 that is 20..22, where colour_screen draws the
    // mark at (3+2)*4 = 20.
    for (int k = 0; k < 16; ++k)
        colour_items[FIRST_MARK_ITEM + k] = item(8 + 4 * k, MARK_ROW, 10 + 4 * k, MARK_ROW, MENU_TRACK, KEY_CLICK_MARK, KEY_ESC);
}

void OptionMenu::load_working_values() {
    const CurrentColours& c = services_.colours;
    auto& e = colour_entries;
    // Backgrounds keep only three bits: text 0x9E gives background 1 and text colour 14, losing
    // the blink bit and the bright-background bit.
    e[ROW_BACKGROUND].value = (c.text >> 4) & 7;
    e[ROW_BORDER].value = (c.border >> 4) & 7;
    e[ROW_TEXT].value = c.text & 0x0F;
    e[ROW_HYPERLINK].value = c.hyperlink & 0x0F;
    e[ROW_HILITE1].value = c.hilite1 & 0x0F;
    e[ROW_HILITE2].value = c.hilite2 & 0x0F;
    e[ROW_CURSOR_BACKGROUND].value = (c.cursor >> 4) & 7;
    e[ROW_CURSOR_FOREGROUND].value = c.cursor & 0x0F;
    // The blink fields keep the 0x80 bit itself rather than 1, so compose can OR them straight
    // back into an attribute.
    e[ROW_HYPERLINK].blink = c.hyperlink & BLINK;
    e[ROW_HILITE1].blink = c.hilite1 & BLINK;
    e[ROW_HILITE2].blink = c.hilite2 & BLINK;
    e[ROW_CURSOR_FOREGROUND].blink = c.cursor & BLINK;
    // apply_working_values rebuilds option_flags as snow + 2×composite + 4×zoom, so the round trip
    // holds while these three masks are 1, 2 and 4.
    option_entries[ITEM_SNOW].value = c.option_flags & OPTION_SNOW_CONTROL ? 1 : 0;
    option_entries[ITEM_COMPOSITE].value = c.option_flags & OPTION_COMPOSITE_MONITOR ? 1 : 0;
    option_entries[ITEM_NO_ZOOM].value = c.option_flags & OPTION_NO_PAGING_ZOOM ? 1 : 0;
    option_entries[ITEM_PRINTER_FILTER].value = c.printer_filter & 1;
}

// Worked example: background 1 and text 14 give text 0x1E and inverse attribute(14, 1) = 0xE1 &
// 0x7F = 0x61; a hyperlink of 12 with blink set gives 0x1C | 0x80 = 0x9C; border 3 gives 0x30.
ColourSet OptionMenu::compose() const {
    auto v = [this](int r) { return static_cast<int>(colour_entries[r].value); };
    auto b = [this](int r) { return colour_entries[r].blink; };
    int bg = v(ROW_BACKGROUND);
    ColourSet a;
    a.text = attribute(bg, v(ROW_TEXT));
    // A bright text colour gives its dark counterpart as the background.
    a.inverse = attribute(v(ROW_TEXT), bg);
    a.hyperlink = attribute(bg, v(ROW_HYPERLINK)) | b(ROW_HYPERLINK);
    a.cursor = attribute(v(ROW_CURSOR_BACKGROUND), v(ROW_CURSOR_FOREGROUND)) | b(ROW_CURSOR_FOREGROUND);
    a.hilite1 = attribute(bg, v(ROW_HILITE1)) | b(ROW_HILITE1);
    a.hilite2 = attribute(bg, v(ROW_HILITE2)) | b(ROW_HILITE2);
    a.border = static_cast<uint8_t>((v(ROW_BORDER) & 7) * 16);
    return a;
}

void OptionMenu::apply_working_values() {
    CurrentColours& c = services_.colours;
    compose().apply_to(c);
    // Replaces the whole flags byte, so any bit other than these three is cleared.
    c.option_flags = static_cast<uint8_t>(option_entries[ITEM_SNOW].value + 2 * option_entries[ITEM_COMPOSITE].value +
                                          4 * option_entries[ITEM_NO_ZOOM].value);
    // The snow setting goes to the screen at once rather than waiting for the next redraw.
    services_.screen.set_snow_control(c.option_flags & OPTION_SNOW_CONTROL);
    c.printer_filter = option_entries[ITEM_PRINTER_FILTER].value & 1;
}

// Working values are loaded once, so colours changed on the colour screen are kept when the Option
// Menu returns and the colour screen is opened again. Esc on the colour screen cancels everything,
// including toggled options. A failed save only beeps; the values stay applied for the session.
int OptionMenu::run_option_menu() {
    load_working_values();
    int choice = option_menu();
    while (choice == OPTIONS_SELECT_COLOURS) {
        if (colour_screen() == 0) {
            choice = OPTIONS_CANCEL;
            break;
        }
        choice = option_menu();
    }
    if (choice != OPTIONS_CANCEL) {
        apply_working_values();
        if (choice == OPTIONS_SAVE && save_setup(services_, database_) == -1) services_.keyboard.beep();
    }
    // Runs on every path, cancel included, to cover the boxes drawn over the viewer.
    display_.draw_frame();
    return 0;
}

void OptionMenu::show_option_value(int i) {
    const SettingEntry& e = option_entries[i];
    services_.screen.write_string(e.value ? VALUE_YES : VALUE_NO, e.row, OPTION_VALUE_COLUMN, MENU_ATTRIBUTE);
}

// The box is drawn in full on each call because the colour screen has overwritten it, and the
// highlight always starts on "select colors".
int OptionMenu::option_menu() {
    Screen& screen = services_.screen;
    const auto& box = option_box();
    for (size_t i = 0; i < box.size(); ++i)
        box[i].draw(screen, OPTION_BOX_TOP + static_cast<int>(i), OPTION_BOX_COLUMN, MENU_ATTRIBUTE, 1);
    for (int i = 1; i <= OPTION_ITEMS; ++i) {
        const SettingEntry& e = option_entries[i];
        screen.write_string(e.label, e.row, e.column, MENU_ATTRIBUTE);
        if (i >= ITEM_SNOW && i <= ITEM_PRINTER_FILTER) show_option_value(i);
    }

    int current = ITEM_SELECT_COLOURS;
    for (;;) {
        // Covers the label plus one column on each side: a 26-character label at column 26 paints
        // columns 25..52, the item's rectangle.
        auto paint_current = [&](uint8_t attribute) {
            const SettingEntry& e = option_entries[current];
            screen.paint_attributes(e.row, e.column - 1, static_cast<int>(e.label.size()) + 2, attribute);
        };
        paint_current(MENU_HIGHLIGHT);
        // menu_select may move current, which is why the highlight is removed afterwards from
        // whichever row current now names, and why toggles is worked out only after the call.
        int16_t key = engine_.menu_select(option_items, current, MENU_HIGHLIGHT, MENU_ATTRIBUTE);
        paint_current(MENU_ATTRIBUTE);
        bool toggles = current >= ITEM_SNOW && current <= ITEM_PRINTER_FILTER;
        switch (key) {
        case KEY_DOWN:
        case '2':
            // The digits are the keypad's arrow positions. wrap(8, 1, 8) is (8-1+1+8)%8+1 = 1, and
            // wrap(1, -1, 8) is (0-1+8)%8+1 = 8.
            current = wrap(current, 1, OPTION_ITEMS);
            break;
        case KEY_UP:
        case '8':
            current = wrap(current, -1, OPTION_ITEMS);
            break;
        case KEY_HOME:
        case '7':
            current = ITEM_SELECT_COLOURS;
            break;
        case KEY_END:
        case '1':
            current = ITEM_SAVE;
            break;
        case KEY_ENTER:
            if (current == ITEM_SELECT_COLOURS) return OPTIONS_SELECT_COLOURS;
            if (current == ITEM_DONT_SAVE) return OPTIONS_CANCEL;
            if (current == ITEM_THIS_SESSION) return OPTIONS_THIS_SESSION;
            if (current == ITEM_SAVE) return OPTIONS_SAVE;
            // Enter on one of the four options falls through and flips it like Space.
            [[fallthrough]];
        case KEY_SPACE:
            // Only the four options have a value to flip; the actions refuse it.
            if (!toggles) {
                services_.keyboard.beep();
                break;
            }
            // Flips between 0 and 1: (1+1)&1 is 0.
            option_entries[current].value = (option_entries[current].value + 1) & 1;
            show_option_value(current);
            break;
        case KEY_ESC:
        case KEY_F9:
        case KEY_F10:
        case CLICK_OUTSIDE_MENU:
            return OPTIONS_CANCEL;
        default:
            services_.keyboard.beep();
            break;
        }
    }
}

// Items keep their layout rows, so each row goes through at() before painting.
void OptionMenu::paint_item(const MenuItem& it, uint8_t attribute) {
    for (int row = it.row1; row <= it.row2; ++row)
        services_.screen.paint_attributes(at(row), it.col1, it.col2 - it.col1 + 1, attribute);
}

// Sets only the working values; nothing reaches the screen colours until run_option_menu applies
// them.
void OptionMenu::black_and_white() {
    auto& e = colour_entries;
    e[ROW_BACKGROUND].value = 0;
    e[ROW_BORDER].value = 0;
    e[ROW_TEXT].value = 7;
    e[ROW_HYPERLINK].value = 15;
    e[ROW_HILITE1].value = 7;
    e[ROW_HILITE2].value = 15;
    e[ROW_CURSOR_BACKGROUND].value = 7;
    e[ROW_CURSOR_FOREGROUND].value = 0;
    e[ROW_CURSOR_FOREGROUND].blink = 0;
    e[ROW_HILITE1].blink = 0;
    e[ROW_HILITE2].blink = 0;
}

int OptionMenu::colour_screen() {
    Screen& screen = services_.screen;
    const auto& lines = colour_screen_lines();
    // The screen reaches row 24: on a 24-row screen it stands one row higher.
    shift_ = screen.rows_to_fit(COLOUR_SCREEN_TOP + static_cast<int>(lines.size()) - 1);
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i].draw(screen, at(COLOUR_SCREEN_TOP + static_cast<int>(i)), COLOUR_SCREEN_COLUMN, SCREEN_ATTRIBUTE,
                      1);
    for (int r = 1; r <= COLOUR_ROWS; ++r)
        screen.write_string(colour_entries[r].label, at(colour_entries[r].row), COLOUR_LABEL_COLUMN, BRIGHT);
    // Swatch k is written in attribute k, its colour on black; the marks are written in attribute
    // 0, so they stay hidden until paint_item below, or the per-row loop, repaints them.
    for (int k = 0; k < 16; ++k) {
        screen.write_string(SWATCH, at(SWATCH_ROW), (k + 2) * 4, static_cast<uint8_t>(k));
        screen.write_string(MARK_EMPTY, at(MARK_ROW), (k + 2) * 4, INVISIBLE);
    }
    for (int i = FIRST_PAINTED_ITEM; i <= LAST_ALWAYS_PAINTED_ITEM; ++i) paint_item(colour_items[i], BRIGHT);

    // r is the current colour row and v the colour its chosen mark shows; v only reaches the entry
    // when a key stores it.
    int r = ROW_BACKGROUND;
    int v = colour_entries[r].value;
    for (;;) {
        SettingEntry& row = colour_entries[r];
        draw_colour_example(r - 1);
        screen.write_string(row.label, at(CHOSEN_LABEL_ROW), CHOSEN_LABEL_COLUMN, BRIGHT);
        screen.paint_attributes(at(row.row), ROW_AREA_COLUMN, ROW_AREA_WIDTH, MENU_ATTRIBUTE);
        // The mark for colour v sits at column (v+2)*4, so v=5 puts it at column 28.
        screen.write_string(MARK_CHOSEN, at(MARK_ROW), (v + 2) * 4, BRIGHT);
        // Rows limited to 7 disable and hide marks 8..15, so neither the keyboard nor the mouse
        // can give them a bright colour.
        bool dark_only = row.max_value == 7;
        for (int i = FIRST_BRIGHT_MARK_ITEM; i <= COLOUR_ITEMS; ++i) {
            colour_items[i].flags = dark_only ? (MENU_TRACK | MENU_DISABLED) : MENU_TRACK;
            paint_item(colour_items[i], dark_only ? INVISIBLE : BRIGHT);
        }
        MenuItem& blink_button = colour_items[ITEM_BLINK_BUTTON];
        blink_button.flags = row.blink_allowed ? MENU_TRACK : (MENU_TRACK | MENU_DISABLED);
        screen.paint_attributes(at(BLINK_BUTTON_ROW), BLINK_BUTTON_COLUMN, BLINK_BUTTON_WIDTH,
                                row.blink_allowed ? BRIGHT : INVISIBLE);

        int current = r;
        // A shifted copy goes to menu_select so colour_items keeps its layout rows for at(); the
        // copy must be taken after the flag changes above so it carries them.
        std::array<MenuItem, COLOUR_ITEMS + 1> shown = colour_items;
        for (MenuItem& it : shown) {
            it.row1 = static_cast<uint8_t>(at(it.row1));
            it.row2 = static_cast<uint8_t>(at(it.row2));
        }
        int16_t key = engine_.menu_select(shown, current, MENU_ATTRIBUTE, BRIGHT);
        // The old mark is cleared before a key or click can change v.
        screen.write_string(MARK_EMPTY, at(MARK_ROW), (v + 2) * 4, BRIGHT);
        // A click on a row item or a mark item comes back in current: mark item 20 gives v = 20-17
        // = 3.
        if (current >= 1 && current <= COLOUR_ROWS) r = current;
        if (current >= FIRST_MARK_ITEM && current <= COLOUR_ITEMS) v = current - FIRST_MARK_ITEM;
        screen.paint_attributes(at(colour_entries[r].row), ROW_AREA_COLUMN, ROW_AREA_WIDTH, BRIGHT);

        SettingEntry& now = colour_entries[r];
        switch (key) {
        case KEY_DOWN:
        case '2':
        case KEY_SPACE:
            r = wrap(r, 1, COLOUR_ROWS);
            v = colour_entries[r].value;
            break;
        case KEY_UP:
        case '8':
            r = wrap(r, -1, COLOUR_ROWS);
            v = colour_entries[r].value;
            break;
        case KEY_HOME:
        case '7':
            r = ROW_BACKGROUND;
            v = colour_entries[r].value;
            break;
        case KEY_END:
        case '1':
            r = ROW_CURSOR_FOREGROUND;
            v = colour_entries[r].value;
            break;
        case KEY_RIGHT:
        case '6':
            // Wraps within the row's range: v=15 with max 15 becomes 0, and v=0 with Left becomes
            // max_value.
            v = v + 1 > now.max_value ? 0 : v + 1;
            now.value = static_cast<uint16_t>(v);
            break;
        case KEY_LEFT:
        case '4':
            v = v - 1 < 0 ? now.max_value : v - 1;
            now.value = static_cast<uint16_t>(v);
            break;
        // r was already switched to the clicked row above, so v takes that row's stored value.
        case KEY_CLICK_ROW:
            v = now.value;
            break;
        // v was already set from the clicked mark; only now is it stored in the row.
        case KEY_CLICK_MARK:
            now.value = static_cast<uint16_t>(v);
            break;
        case KEY_F1:
            black_and_white();
            v = now.value;
            break;
        case KEY_F2:
            // XOR with 0x80 turns the blink bit on or off.
            if (now.blink_allowed)
                now.blink ^= BLINK;
            else
                services_.keyboard.beep();
            break;
        case KEY_ENTER:
            // Returns without applying anything; run_option_menu applies the working values.
            return 1;
        case KEY_ESC:
        case KEY_F9:
        case KEY_F10:
        case CLICK_OUTSIDE_MENU:
            return 0;
        default:
            services_.keyboard.beep();
            break;
        }
    }
}

// Calls compose each time, so the example shows the working values before they are applied.
void OptionMenu::draw_colour_example(int row) {
    Screen& screen = services_.screen;
    ColourSet a = compose();
    struct Area {
        int row, first, last;
        uint8_t attribute;
    };
    // Each area is painted after the body loop below and so overrides it; the first hyperlink area
    // is painted with the blink bit masked off.
    const Area areas[] = {
        {10, 37, 74, a.border},
        {22, 37, 74, a.border},
        {12, 54, 58, static_cast<uint8_t>(a.hyperlink & 0x7F)},
        {14, 47, 54, a.hilite1},
        {14, 57, 64, a.hilite2},
        {15, 58, 68, a.hyperlink},
        {18, 52, 62, a.hyperlink},
        {20, 52, 62, a.hyperlink},
        {19, 53, 60, a.cursor},
    };
    // For rows 11..21 the sides at columns 37 and 74 take the border attribute, and the 36 columns
    // between them take the text attribute.
    for (int r = 11; r <= 21; ++r) {
        screen.paint_attributes(at(r), 37, 1, a.border);
        screen.paint_attributes(at(r), 74, 1, a.border);
        screen.paint_attributes(at(r), 38, 36, a.text);
    }
    screen.paint_attributes(at(11), 40, 11, a.inverse);
    screen.paint_attributes(at(11), 62, 5, a.inverse);
    screen.paint_attributes(at(21), 40, 8, a.inverse);
    for (const Area& area : areas)
        screen.paint_attributes(at(area.row), area.first, area.last - area.first + 1, area.attribute);
    // row+1 turns the 0-based row back into a ColourRow index; a row outside 0..7 shows no blink
    // button.
    bool blink = row >= 0 && row < COLOUR_ROWS && colour_entries[row + 1].blink_allowed;
    screen.paint_attributes(at(BLINK_BUTTON_ROW), BLINK_BUTTON_COLUMN, 17, blink ? BRIGHT : INVISIBLE);
}

}  // namespace kivo

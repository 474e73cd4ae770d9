// The search box over the bottom frame row.
#include "menus/search_box.h"

#include <array>
#include <string>

#include "menus/menu_engine.h"
#include "services/services.h"
#include "viewer/page_display.h"
#include "viewer/search.h"

namespace kivo {

namespace {

// The row, from column 0: the place (14 columns), the field, a blank and the
// three buttons, whose key labels are drawn like those of the frame's key bar.
constexpr std::string_view PLACE_MANUAL = " This manual: ";
// Both places are 14 characters, equal to FIELD_COLUMN, so the text always starts at column 14.
constexpr std::string_view PLACE_ALL = " All manuals: ";
constexpr int FIELD_COLUMN = 14;
// The field covers columns 14..46; BUTTONS follows at column 47, starting with a blank, so the
// first button begins at 48.
constexpr int FIELD_WIDTH = 33;
constexpr std::string_view BUTTONS =
    " \xDD"
    "Enter\xDE"
    "Find\xDD"
    "Tab\xDE"
    "Scope\xDD"
    "Esc\xDE"
    "Cancel";
// Columns left..right form the clickable item; the first label_cells cells of it are painted in
// the text colours.
struct Button {
    uint8_t left, right;
    int label_cells;
    int16_t key;
};
constexpr std::array<Button, 3> BUTTON_ITEMS{{{48, 58, 7, KEY_ENTER}, {59, 68, 5, KEY_TAB}, {69, 79, 5, KEY_ESC}}};

// Accepts single-byte printable codes; key codes above 0xFF and DEL are not typed text.
bool typed_character(int16_t key) { return key >= ' ' && key <= 0xFF && key != 0x7F; }

}  // namespace

SearchBox::SearchBox(Services& services, MenuEngine& engine, PageDisplay& display)
    : services_(services), engine_(engine), display_(display) {}

bool SearchBox::read(SearchRequest& request) {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    const int row = display_.geometry.window_bottom_row;
    // The row and the cursor are restored from this save on every way out of the loop.
    ScreenSave saved;
    screen.save_screen(saved);

    std::array<MenuItem, BUTTON_ITEMS.size() + 1> table{};
    auto r = static_cast<uint8_t>(row);
    // Element 0 is the header: the whole row, with the number of buttons in its flags field.
    table[0] = MenuItem{0, r, SCREEN_COLUMNS - 1, r, static_cast<uint16_t>(BUTTON_ITEMS.size()), 0, 0};
    for (size_t i = 0; i < BUTTON_ITEMS.size(); ++i)
        table[i + 1] = MenuItem{BUTTON_ITEMS[i].left, r, BUTTON_ITEMS[i].right, r, MENU_TRACK, BUTTON_ITEMS[i].key, KEY_ESC};

    // Edits copies; the request is written only on Enter with a text, so Esc leaves it as it was.
    std::string text = request.text;
    bool all_manuals = request.all_manuals;
    size_t caret = text.size();
    bool offered = !text.empty();  // the offered text goes as a whole at the first edit
    auto take_offer = [&] {
        if (!offered) return;
        offered = false;
        text.clear();
        caret = 0;
    };
    bool entered = false;
    for (bool open = true; open;) {
        std::string line(all_manuals ? PLACE_ALL : PLACE_MANUAL);
        line += text;
        // Pads or cuts the place plus text to 47 columns: a 5-character text is followed by 28
        // blanks, and text beyond 33 characters is not shown.
        line.resize(FIELD_COLUMN + FIELD_WIDTH, ' ');
        line += BUTTONS;
        screen.write_string(line, row, 0, colours.inverse);
        screen.paint_attributes(row, FIELD_COLUMN, FIELD_WIDTH, colours.text);
        // The offered text shows in the cursor colour until it is taken or kept.
        if (offered) screen.paint_attributes(row, FIELD_COLUMN, static_cast<int>(text.size()), colours.cursor);
        for (const Button& b : BUTTON_ITEMS) screen.paint_attributes(row, b.left, b.label_cells, colours.text);
        screen.set_cursor(row, FIELD_COLUMN + static_cast<int>(caret));
        screen.show_cursor();

        int current = 0;  // the box's header: no item takes a highlight
        // The current item is not read back; the key alone decides what happens.
        int16_t key = engine_.menu_select(table, current, colours.inverse, colours.inverse);
        switch (key) {
            case KEY_ENTER:
                if (text.empty()) {
                    services_.keyboard.beep();
                    break;
                }
                request = SearchRequest{text, all_manuals};
                entered = true;
                open = false;
                break;
            case KEY_ESC:
            case CLICK_OUTSIDE_MENU:
                open = false;
                break;
            case KEY_TAB:
            case KEY_CTRL_F:
            case KEY_ALT_F:
                all_manuals = !all_manuals;
                break;
            // Moving the caret keeps the offered text and makes it editable instead of replaced.
            case KEY_LEFT:
                offered = false;
                if (caret > 0) --caret;
                break;
            case KEY_RIGHT:
                offered = false;
                if (caret < text.size()) ++caret;
                break;
            case KEY_HOME:
                offered = false;
                caret = 0;
                break;
            case KEY_END:
                offered = false;
                caret = text.size();
                break;
            case KEY_BACKSPACE:
                // On offered text, Backspace and Del remove all of it at once.
                if (offered) {
                    take_offer();
                } else if (caret > 0) {
                    text.erase(--caret, 1);
                }
                break;
            case KEY_DEL:
                if (offered) {
                    take_offer();
                } else if (caret < text.size()) {
                    text.erase(caret, 1);
                }
                break;
            case CLICK_IN_MENU: {
                // A click in the field puts the cursor there.
                int column = services_.mouse.mouse_column - FIELD_COLUMN;
                // Mouse column 20 gives field column 6, and the caret goes to min(6, text length).
                if (column >= 0 && column < FIELD_WIDTH) {
                    offered = false;
                    caret = std::min(static_cast<size_t>(column), text.size());
                }
                break;
            }
            default:
                if (!typed_character(key)) {
                    services_.keyboard.beep();
                    break;
                }
                // The offer is taken before the length check, so the first character typed over
                // offered text starts from an empty field.
                take_offer();
                if (text.size() >= MAX_SEARCH_LENGTH) {
                    services_.keyboard.beep();
                    break;
                }
                text.insert(caret++, 1, static_cast<char>(key));
                break;
        }
    }
    // Only the box's own row is restored, since nothing else was drawn.
    screen.restore_rows(saved, row, row);
    screen.restore_cursor(saved);
    return entered;
}

}  // namespace kivo

// The instruction pages, the function menu and the about box.
#include "viewer/instructions.h"

#include <vector>

#include "database/database.h"
#include "menus/built_in_text.h"
#include "services/services.h"
#include "viewer/printing.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// The instruction box's first line goes on row 2 at column 3, drawn with a margin of 1; its 22
// lines fill rows 2 to 23, the rows the menu entries below span.
constexpr int PAGE_TOP = 2;
constexpr int PAGE_COLUMN = 3;
constexpr int PAGE_MARGIN = 1;

// The about box is drawn at column 13 with a margin of 2, and its text at column 17: a blank row
// at ABOUT_TOP (row 4), the top border on row 5, and the text from row 6.
constexpr int ABOUT_COLUMN = 13;
constexpr int ABOUT_MARGIN = 2;
constexpr int ABOUT_TEXT_COLUMN = 17;
constexpr int ABOUT_TEXT_WIDTH = static_cast<int>(ABOUT_HEADER_WIDTH) + 1;  // centre_text cuts a text this long
constexpr int ABOUT_TOP = 4;
constexpr int ABOUT_FIRST_TEXT_ROW = 6;
// When there is no header text, the title sits on the middle one of the three empty rows 6 to 8.
constexpr int ABOUT_TITLE_ROW = 7;

// Every line is 72 characters: the box with its frame, and its shadow below.
constexpr std::array<std::array<std::string_view, INSTRUCTION_LINES>, INSTRUCTION_PAGES> PAGE_TEXT = {{
    {{
        "┌─── FUNCTION MENU ────────────────────────────────────────────────────┐",
        "│                              ┌───╖ ┌───╖                             │",
        "│ Displays these instructions. │F1 ║ │F2 ║ Selects the Main Menu.      │",
        "│                              ╘═══╝ ╘═══╝                             │",
        "│                              ┌───╖ ┌───╖                             │",
        "│ Turns to next sequential pg. │F3 ║ │F4 ║ Prints the current topic on │",
        "│ [+] and [-] also turn pages. ╘═══╝ ╘═══╝ your printer (see F7, too)  │",
        "│                              ┌───╖ ┌───╖                             │",
        "│          Toggles window size │F5 ║ │F6 ║ Manual Menu: displays menu  │",
        "│                and position. ╘═══╝ ╘═══╝ of available online manuals.│",
        "│                              ┌───╖ ┌───╖                             │",
        "│         Option Menu: selects │F7 ║ │F8 ║ Program version and         │",
        "│          colors and options. ╘═══╝ ╘═══╝ author credits.             │",
        "│                              ┌───╖ ┌───╖                             │",
        "│ Exits and clears the screen. │F9 ║ │F10║ Exits, leaving the current  │",
        "│                              ╘═══╝ ╘═══╝ topic page on the screen.   │",
        "│                                                                      │",
        "│                      Try a function key now...                       │",
        "│            or press any other key for more instructions.             │",
        "│                                                                      │",
        "└──────────────────────────────────────────────────────────────────────┘",
        " ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
    }},
    {{
        "┌─── CURSOR KEYS ──────────────────────────────────────────────────────┐",
        "│                                                                      │",
        "│  Pages with hyperlinks show them in bold.  The menu cursor, in       │",
        "│  reverse video, sits on one of them; the arrow keys move it.         │",
        "│                                                                      │",
        "│              ┌───┐                                                   │",
        "│              │ ↑ │             Enter selects the hyperlink.          │",
        "│         ┌───┐└───┘┌───┐        Esc or Backspace goes back.           │",
        "│         │ ← │     │ → │        Home: first hyperlink in view.        │",
        "│         └───┘┌───┐└───┘        End: last hyperlink in view.          │",
        "│              │ ↓ │             Up and down arrows scroll             │",
        "│              └───┘             long pages line by line.              │",
        "│                                                                      │",
        "│  PgUp and PgDn turn long pages screen by screen.                     │",
        "│  ^Home for top of page.                                              │",
        "│  ^End for bottom of page.                                            │",
        "│                                                                      │",
        "│                           Press any key...                           │",
        "│                                                                      │",
        "│                                                                      │",
        "└──────────────────────────────────────────────────────────────────────┘",
        " ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
    }},
    {{
        "┌─── MOUSE ────────────────────────────────────────────────────────────┐",
        "│  LEFT button SELECTS               RIGHT button BACKS UP             │",
        "│  BOTH together bring up the FUNCTION MENU                            │",
        "│                                                                      │",
        "│ select database   Help     Exit     GoBack                           │",
        "│     ↓              ↓        ↓         ↓                              │",
        "│ ╒═ Manual ════▌F1▐Help▌F10▐Exit▌Esc▐GoBack═╕                         │",
        "│ │               Topic title                │                         │",
        "│ ╞══════════════════════════════════════════╡ ← scroll up             │",
        "│ │                                          │   (click for 1 line;    │",
        "│ │ click the left side                      │   hold button down      │",
        "│ │ for the previous page,                   │   to accelerate)        │",
        "│ │              the right side for the next │                         │",
        "│ │                 page, as [-] and [+] do. │                         │",
        "│ ╘═ More ↓ ═════════════════════════════════╛ ← scroll down           │",
        "│ ↑                                          ↑                         │",
        "│ previous page                      next page                         │",
        "│                                                                      │",
        "│        Press any key (or click LEFT) for more instructions...        │",
        "│                                                                      │",
        "└──────────────────────────────────────────────────────────────────────┘",
        " ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
    }},
    {{
        "┌─── RAM-RESIDENT POPUP ───────────────────────────────────────────────┐",
        "│                     RAM-Resident Popup Hypertext                     │",
        "│                                                                      │",
        "│  Start this program with /X to keep it in memory while a command     │",
        "│  shell runs, or with /P to keep it in memory for good.  Then:        │",
        "│                                                                      │",
        "│    Alt-H will pop up the page where you left off                     │",
        "│    (or the 'Main Menu' page on the first pop up).                    │",
        "│                                                                      │",
        "│    Alt-L will popup and attempt to lookup a topic                    │",
        "│    that matches the word at your cursor position.                    │",
        "│                                                                      │",
        "│  Choose different triggers by using /K when you start this program.  │",
        "│                                                                      │",
        "│  While popped up, F9, F10, and Esc on the main menu leave the        │",
        "│  viewer and give the interrupted program its screen back.            │",
        "│                                                                      │",
        "│                 End of instructions.  Press any key.                 │",
        "│                                                                      │",
        "│                                                                      │",
        "└──────────────────────────────────────────────────────────────────────┘",
        " ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
    }},
}};

// These index ABOUT_TEXT. ABOUT_CREDITS up to ABOUT_BOTTOM covers the four credit rows and the
// bottom border, and the blank after them is ABOUT_BOTTOM + 1.
enum AboutLine { ABOUT_BLANK, ABOUT_TOP_BORDER, ABOUT_EMPTY_ROW, ABOUT_SEPARATOR, ABOUT_CREDITS, ABOUT_BOTTOM = 8 };
constexpr std::array<std::string_view, 10> ABOUT_TEXT = {
    "                                                  ",
    "╔════════════════════════════════════════════════╗",
    "║                                                ║",
    "╟────────────────────────────────────────────────╢",
    "║           Kivo Hypertext Viewer 4.13           ║",
    "║         Written by the Kivo developers         ║",
    "║            Licence: none is stated             ║",
    "║     Home: the Kivo repository (README.md)      ║",
    "╚════════════════════════════════════════════════╝",
    "                                                  ",
};

// Each page is turned into BuiltInText lines once, on the first call, and the same vectors are
// handed out after that.
const std::vector<std::vector<BuiltInText>>& pages() {
    static const std::vector<std::vector<BuiltInText>> built = [] {
        std::vector<std::vector<BuiltInText>> all;
        for (const auto& page : PAGE_TEXT) all.push_back(built_in_texts(page));
        return all;
    }();
    return built;
}

// Built once on the first call, like pages().
const std::vector<BuiltInText>& about_lines() {
    static const std::vector<BuiltInText> lines = built_in_texts(ABOUT_TEXT);
    return lines;
}

// A key box runs 5 columns by 3 rows from (col, row) and carries `key` and KEY_ESC.
constexpr MenuItem key_box(int col, int row, int16_t key) {
    return MenuItem{static_cast<uint8_t>(col), static_cast<uint8_t>(row), static_cast<uint8_t>(col + 4),
                    static_cast<uint8_t>(row + 2), MENU_TRACK, key, KEY_ESC};
}

}  // namespace

// The first entry spans the whole box and holds 10, the count of key boxes after it. The boxes sit
// where the page draws its F-key boxes: odd keys at column 35, even keys at column 41, a pair
// every three rows from row 3.
const std::array<MenuItem, 11> FUNCTION_MENU_ITEMS = {{
    {3, 2, 76, 23, 10, 0, 0},
    key_box(35, 3, KEY_F1),
    key_box(41, 3, KEY_F2),
    key_box(35, 6, KEY_F3),
    key_box(41, 6, KEY_F4),
    key_box(35, 9, KEY_F5),
    key_box(41, 9, KEY_F6),
    key_box(35, 12, KEY_F7),
    key_box(41, 12, KEY_F8),
    key_box(35, 15, KEY_F9),
    key_box(41, 15, KEY_F10),
}};

// One entry over the whole box, carrying Enter; its leading entry holds 1, the count after it. The
// loop below steps on for any answer except Esc, Backspace or a click outside.
const std::array<MenuItem, 2> PAGE_CONTINUE_ITEM = {{
    {3, 2, 76, 23, 1, 0, 0},
    {3, 2, 76, 23, MENU_TRACK, KEY_ENTER, KEY_ESC},
}};

Instructions::Instructions(Services& services, Database& database, MenuEngine& engine, Viewer& viewer)
    : services_(services), database_(database), engine_(engine), viewer_(viewer) {}

// Page numbers out of range draw nothing. The mouse pointer is hidden while the lines are written
// and shown again after, and the attribute is the cursor colour with bit 7 cleared.
void Instructions::draw_instruction_page(int n) {
    if (n < 0 || n >= INSTRUCTION_PAGES) return;
    services_.mouse.hide_mouse();
    uint8_t attribute = services_.colours.cursor & 0x7F;
    const auto& lines = pages()[static_cast<size_t>(n)];
    for (int i = 0; i < INSTRUCTION_LINES; ++i)
        lines[static_cast<size_t>(i)].draw(services_.screen, PAGE_TOP + i, PAGE_COLUMN, attribute, PAGE_MARGIN);
    services_.mouse.show_mouse();
}

// Pushes a topic or command, with no other data, onto the viewer's history; each caller then
// leaves the instructions, so the viewer acts on the value next.
void Instructions::record(int16_t value) { viewer_.push_history(value, nullptr, 0, nullptr); }

int Instructions::show_instructions() {
    PageDisplay& display = viewer_.display;
    uint8_t c = services_.colours.cursor;
    // f takes bits 0 to 2 and b bits 4 to 6, so the intensity and blink bits drop out. Example:
    // cursor 0x1E gives f 6 and b 1, a highlight of 0x61 and a normal of 0x1E; 0x77 or 0x7F gives
    // 0x0F.
    int f = c & 0x07, b = (c & 0x70) >> 4;
    // The cursor's colours swapped, or bright white when they are the same.
    uint8_t highlight = b == f ? 0x0F : static_cast<uint8_t>((f << 4) | b);
    uint8_t normal = c & 0x7F;
    // Item 1 is the first entry after the leading one: the F1 box on page 0, and the whole box on
    // later pages.
    int item = 1;

    // p is 0 for the function menu page. A key that is no function key moves to page 1, and each
    // later page advances p before waiting, so the loop runs out after the last page.
    for (int p = 0; p < INSTRUCTION_PAGES;) {
        draw_instruction_page(p);
        // Pages after the first advance p before the wait. Esc, Backspace or a click outside stops
        // early; any other answer draws the next page.
        if (p > 0) {
            item = 1;
            ++p;
            int16_t key = engine_.menu_select(PAGE_CONTINUE_ITEM, item, normal, normal);
            if (key == KEY_ESC || key == KEY_BACKSPACE || key == CLICK_OUTSIDE_MENU) break;
            continue;
        }
        int16_t key = engine_.menu_select(FUNCTION_MENU_ITEMS, item, highlight, normal);
        // done stays true for the keys that leave the instructions; a case that clears it makes
        // the next pass redraw page 0.
        bool done = true;
        switch (key) {
        case KEY_F2:
            record(MAIN_MENU_TOPIC);
            break;
        case KEY_F4:
        case KEY_SHIFT_F4:
            // The topic page is put back on screen before printing, so it is the page that shows
            // while it prints; F4 and Shift-F4 differ only in lines per page.
            display.draw_frame();
            display.draw_page();
            print_with_banner(services_, database_, display.geometry,
                              key == KEY_F4 ? LINES_PER_PAGE_F4 : LINES_PER_PAGE_SHIFT_F4);
            display.draw_more_indicators();
            done = false;
            break;
        case KEY_F5:
            display.cycle_window_mode();
            done = false;
            break;
        case KEY_F6:
            record(CMD_MANUAL_MENU);
            break;
        case KEY_F7:
            record(CMD_OPTION_MENU);
            break;
        case KEY_F8:
            // The about box is drawn over the restored page and waits for a key or click; after
            // it, the loop redraws page 0.
            display.draw_frame();
            display.draw_page();
            show_about_box();
            done = false;
            break;
        case KEY_F9:
            record(CMD_EXIT);
            break;
        case KEY_F10:
            // The page, not the instructions, stays on the screen at the end.
            record(CMD_EXIT_KEEP_PAGE);
            display.draw_frame();
            display.draw_page();
            // Returns at once, so the draw_frame after the loop does not run for F10.
            return 0;
        case KEY_ESC:
        case KEY_BACKSPACE:
        case CLICK_OUTSIDE_MENU:
            break;
        default:
            // Any other key leaves the function menu for page 1 of the instructions.
            p = 1;
            done = false;
            break;
        }
        if (done) break;
    }
    // Reached on every way out except F10.
    display.draw_frame();
    return 0;
}

// Writes the box from ABOUT_TOP down. With header text, the title and each header line get a
// centred row of their own, so the box grows to fit. Without it, three empty rows hold the title
// on the middle one. The separator, credits, bottom border and blank then follow on the next rows.
void Instructions::show_about_box() {
    Screen& screen = services_.screen;
    uint8_t a = services_.colours.cursor & 0x7F;
    const auto& lines = about_lines();
    auto draw = [&](int line, int row) { lines[static_cast<size_t>(line)].draw(screen, row, ABOUT_COLUMN, a, ABOUT_MARGIN); };
    std::array<char, ABOUT_LINE_CAPACITY> buffer{};

    draw(ABOUT_BLANK, ABOUT_TOP);
    draw(ABOUT_TOP_BORDER, ABOUT_TOP + 1);
    int r = ABOUT_FIRST_TEXT_ROW;
    if (about_text_line(buffer, 1)) {
        for (int n = 0; n <= ABOUT_HEADER_LINES; ++n) {
            draw(ABOUT_EMPTY_ROW, r);
            // A missing line leaves r where it is, so the next pass draws over the same empty row
            // and no gap is left.
            if (!about_text_line(buffer, n)) continue;
            centre_text(buffer, ABOUT_TEXT_WIDTH);
            screen.write_string(buffer.data(), r, ABOUT_TEXT_COLUMN, a);
            ++r;
        }
    } else {
        // Rows 6 to 8 are cleared and r ends at 9, so the separator goes on row 9, the credits on
        // rows 10 to 13, the border on row 14 and the blank on row 15.
        for (; r < ABOUT_FIRST_TEXT_ROW + 3; ++r) draw(ABOUT_EMPTY_ROW, r);
        about_text_line(buffer, 0);
        centre_text(buffer, ABOUT_TEXT_WIDTH);
        screen.write_string(buffer.data(), ABOUT_TITLE_ROW, ABOUT_TEXT_COLUMN, a);
    }
    draw(ABOUT_SEPARATOR, r++);
    // Six lines: the four credit rows, the bottom border and the blank at index 9.
    for (int i = ABOUT_CREDITS; i <= ABOUT_BOTTOM + 1; ++i) draw(i, r++);
    services_.mouse.wait_key_or_click();
}

int Instructions::about_text_line(std::span<char, ABOUT_LINE_CAPACITY> buffer, int n) const {
    buffer[0] = '\0';
    if (n == 0) {
        std::string_view title = database_.header.title_text().substr(0, buffer.size() - 1);
        title.copy(buffer.data(), title.size());
        buffer[title.size()] = '\0';
        return 1;
    }
    // Header lines exist only while DISPLAY_ABOUT_HEADER_TEXT is set.
    if (!(services_.colours.display_flags & DISPLAY_ABOUT_HEADER_TEXT)) return 0;
    std::string_view text = database_.header_text();
    size_t pos = 0;
    // Each pass reads the next line, up to a newline or ABOUT_HEADER_LINE_LIMIT characters, until
    // line n is reached. Example: "Intro\r\nSecond" with n 2: pass 1 copies "Intro\r", drops the
    // \r and steps over the newline, and pass 2 copies "Second" and returns 1. A trailing newline
    // adds no empty line, since the loop stops once pos reaches the end.
    for (int i = 1; i <= ABOUT_HEADER_LINES && pos < text.size(); ++i) {
        size_t copied = 0;
        while (pos < text.size() && text[pos] != '\n' && copied < ABOUT_HEADER_LINE_LIMIT)
            buffer[copied++] = text[pos++];
        if (copied > 0 && buffer[copied - 1] == '\r') --copied;
        buffer[copied] = '\0';
        if (i == n) return 1;
        if (pos < text.size() && text[pos] == '\n') ++pos;  // a line cut at 70 characters goes on as the next
    }
    // Line n lies past the end of the header text or past ABOUT_HEADER_LINES.
    buffer[0] = '\0';
    return 0;
}

}  // namespace kivo

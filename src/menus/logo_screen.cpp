// The logo screen and its marquee.
#include "menus/logo_screen.h"

#include <array>
#include <string>
#include <string_view>

#include "database/database.h"
#include "services/services.h"
#include "viewer/page_display.h"

namespace kivo {

namespace {

constexpr int BANNER_ROW = 21;
constexpr int BANNER_COLUMN = 14;
constexpr std::string_view BANNER_LINES[] = {
    "           Kivo Hypertext Viewer, Version 4.13         ",
    "           Copyright (c) 2026 the Kivo developers      ",
};
// Each 55-cell banner starting at column 14 ends at column 68, the marquee's right edge.
static_assert(BANNER_LINES[0].size() == 55 && BANNER_LINES[1].size() == 55);

// rows_to_fit moves the status line up a row on a 24-row screen.
constexpr int STATUS_ROW = 24;  // the last row of 25; of 24 it is row 23
constexpr int STATUS_COLUMN = 24;
constexpr std::string_view READING_TEXT = "Reading data file. Please wait ...";
constexpr std::string_view WAITING_TEXT = "  Press any key to continue ...   ";

// The marquee box: rows 17 to 20, columns 13 to 68.
constexpr int MARQUEE_TOP = 17;
constexpr int MARQUEE_BOTTOM = 20;
constexpr int MARQUEE_LEFT = 13;
constexpr int MARQUEE_RIGHT = 68;

// The dash row: two blanks, then eight times four ═ and two blanks.
std::string dash_row() {
    std::string d = "  ";
    // Each group is six cells, so the row is 2 + 8 × 6 = 50 cells wide.
    for (int i = 0; i < 8; ++i) d += "\xCD\xCD\xCD\xCD  ";
    return d;
}

struct MarqueeFrame {
    std::string top;
    std::string bottom;
    // The side cells are either the vertical bar or a blank; alternating them between frames makes
    // the sides appear to move too.
    std::array<uint8_t, 4> sides;  // row 18 left, right; row 19 left, right
};

std::array<MarqueeFrame, 3> marquee_frames() {
    const std::string d = dash_row();
    constexpr uint8_t V = 0xBA, B = ' ';
    // Every top and bottom string is 56 cells, filling columns 13 to 68 exactly.
    std::string plain = d + "\xCD\xCD\xCD\xCD  ";
    return {{
        {plain, plain, {V, V, V, V}},
        {"\xC9\xCD" + d + "\xCD\xCD\xCD\xBB", "\xC8\xCD\xCD\xCD" + d + "\xCD\xBC", {V, V, B, B}},
        {"\xC9\xCD\xCD\xCD" + d + "\xCD\xBB", "\xC8\xCD" + d + "\xCD\xCD\xCD\xBC", {B, V, V, B}},
    }};
}

}  // namespace

LogoScreen::LogoScreen(Services& services, Database& database, PageDisplay& display)
    : services_(services), database_(database), display_(display) {}

void LogoScreen::draw_marquee_frame(int frame, uint8_t attribute) {
    // The frames are built once, on the first call.
    static const std::array<MarqueeFrame, 3> frames = marquee_frames();
    const MarqueeFrame& f = frames[static_cast<size_t>(frame)];
    Screen& screen = services_.screen;
    screen.write_string(f.top, MARQUEE_TOP, MARQUEE_LEFT, attribute);
    screen.write_cell(f.sides[0], MARQUEE_TOP + 1, MARQUEE_LEFT, attribute);
    screen.write_cell(f.sides[1], MARQUEE_TOP + 1, MARQUEE_RIGHT, attribute);
    screen.write_cell(f.sides[2], MARQUEE_TOP + 2, MARQUEE_LEFT, attribute);
    screen.write_cell(f.sides[3], MARQUEE_TOP + 2, MARQUEE_RIGHT, attribute);
    screen.write_string(f.bottom, MARQUEE_BOTTOM, MARQUEE_LEFT, attribute);
}

void LogoScreen::frame_pause(uint16_t ms, bool& pressed) {
    Keyboard& keyboard = services_.keyboard;
    Terminal* terminal = services_.terminal;
    // A waiting key skips the pause entirely, so the marquee loop can notice it without delay.
    if (keyboard.keyboard_buffer_nonempty()) return;
    services_.refresh();
    if (!terminal) {
        services_.pump(0);  // without a terminal this ends input at once
        return;
    }
    const uint64_t deadline = terminal->now_ms() + ms;
    // The pause ends at the deadline or when input closes; pump receives the time left, so it can
    // block for the rest of the pause.
    for (uint64_t now = terminal->now_ms(); now < deadline && !services_.input_closed(); now = terminal->now_ms()) {
        services_.pump(static_cast<int>(deadline - now));
        // The button state is sampled after every pump, so a click pressed and released within one
        // pause is still noted.
        if (services_.mouse.mouse_button_down()) pressed = true;
        if (keyboard.keyboard_buffer_nonempty()) return;
    }
}

void LogoScreen::show_logo(int reading) {
    Screen& screen = services_.screen;
    Keyboard& keyboard = services_.keyboard;
    Mouse& mouse = services_.mouse;
    const CurrentColours& colours = services_.colours;

    if (database_.load_topic(0)) {
        const TopicRecord& topic = database_.topic;
        auto body = topic.body();
        size_t pos = 0;
        std::array<char, LINE_BUFFER> line{};
        // Drawing stops at the first of three limits: the topic's line count, the screen height,
        // or the end of the body bytes.
        for (int i = 0; i < topic.line_count && i < screen.screen_rows() && pos < body.size(); ++i) {
            pos += decode_line(body.subspan(pos), database_.dictionary(), line);
            // Cutting the decoded line at SCREEN_COLUMNS keeps write_string from wrapping a long
            // line onto the next row.
            line[SCREEN_COLUMNS] = '\0';  // a line never runs on into the next row
            screen.write_string(line.data(), i, 0, colours.text);
        }
    } else {
        // No logo page to show: a blank page under the banners.
        screen.blank_rect(0, 0, SCREEN_COLUMNS - 1, screen.screen_rows() - 1, colours.text);
    }
    if (!(colours.display_flags & DISPLAY_LOGO_NO_BANNER))
        for (int i = 0; i < 2; ++i) screen.write_string(BANNER_LINES[i], BANNER_ROW + i, BANNER_COLUMN, colours.text);

    uint16_t& first_text_row = display_.geometry.first_text_row;
    const uint16_t saved_first_text_row = first_text_row;
    // The logo page is drawn from row 0 with no frame, so links are marked with the text starting
    // at row 0; the page display's own first text row is put back straight afterwards.
    first_text_row = 0;
    display_.mark_links();
    first_text_row = saved_first_text_row;

    const int status_row = STATUS_ROW - screen.rows_to_fit(STATUS_ROW);
    // The reading form returns before any waiting or animation.
    if (reading) {
        screen.write_string(READING_TEXT, status_row, STATUS_COLUMN, colours.hyperlink);
        return;
    }
    screen.write_string(WAITING_TEXT, status_row, STATUS_COLUMN, colours.hyperlink);
    if (colours.display_flags & DISPLAY_LOGO_NO_ANIMATION) {
        mouse.wait_key_or_click();
        return;
    }

    const uint16_t pause = (colours.option_flags & OPTION_SNOW_CONTROL) ? MARQUEE_FRAME_MS_SNOW : MARQUEE_FRAME_MS;
    bool pressed = false;
    do {
        for (int frame = 0; frame < 3; ++frame) {
            draw_marquee_frame(frame, colours.hyperlink);
            frame_pause(pause, pressed);
        }
        // A cycle always draws all three frames before the loop tests for a key, a click or closed
        // input; a button still held down also counts as a click.
        pressed = pressed || mouse.mouse_button_down();
    } while (!keyboard.keyboard_buffer_nonempty() && !pressed && !services_.input_closed());

    // Take the key, or wait for the button to be let go (it may be already).
    if (keyboard.keyboard_buffer_nonempty())
        keyboard.read_key();
    else
        mouse.wait_buttons_released();
}

}  // namespace kivo

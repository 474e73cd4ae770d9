// A small screen program that exercises the terminal end to end: a double
// box with arrows and other CP437 glyphs, the 16 x 8 colours, blinking text,
// a log of the keys read with their shift bits, and the mouse state. It runs
// the same over the real terminal (bench/terminal_demo) and the scripted one,
// so that the two screens can be compared cell by cell.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "services/services.h"

namespace kivo::scene {

constexpr uint8_t FRAME = 0x1F;
constexpr uint8_t TITLE = 0x1E;
constexpr uint8_t TEXT = 0x17;
constexpr uint8_t CLICKED = 0x4E;
constexpr int LOG_ROW = 16;
constexpr int LOG_LINES = 5;

// Glyphs a terminal shows for control bytes and the upper half of CP437.
inline const std::string GLYPHS_LOW = "\x18\x19\x1a\x1b\x1e\x1f\x10\x11\x01\x03\x04\x05\x06\x07\x0e\x0f\x12\x13\x14\x15\x17\x1d\x7f";
inline const std::string GLYPHS_HIGH = "\xb0\xb1\xb2\xdb\xdc\xdd\xde\xdf \xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7 \xf1\xf2\xf3\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe \x80\x81\x82\x9c\x9d\xa8\xad";
// Bytes that would be commands if they reached the terminal: a title change,
// a bell, a cursor move.
inline const std::string HOSTILE = "\x1b]0;owned\x07\x1b[2J\x1b[H\x0d\x0a\x08\x09";

inline void draw_frame(Screen& s) {
    s.write_cell(0xC9, 0, 0, FRAME);
    s.write_cell(0xBB, 0, 79, FRAME);
    s.write_cell(0xC8, 24, 0, FRAME);
    s.write_cell(0xBC, 24, 79, FRAME);
    for (int c = 1; c < 79; ++c) {
        s.write_cell(0xCD, 0, c, FRAME);
        s.write_cell(0xCD, 24, c, FRAME);
    }
    for (int r = 1; r < 24; ++r) {
        s.write_cell(0xBA, r, 0, FRAME);
        s.write_cell(0xBA, r, 79, FRAME);
    }
    s.write_string(" Terminal check \x10 keys, mouse, colours \x11 ", 0, 18, TITLE);
}

inline void draw_scene(Services& services) {
    Screen& s = services.screen;
    s.init_video();
    s.clear_screen(TEXT);
    s.hide_cursor();
    draw_frame(s);
    s.write_string(GLYPHS_LOW, 2, 2, TEXT);
    s.write_string(GLYPHS_HIGH, 2, 30, TEXT);
    for (size_t i = 0; i < HOSTILE.size(); ++i) s.write_cell(static_cast<uint8_t>(HOSTILE[i]), 3, 2 + static_cast<int>(i), TEXT);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg) {
            auto attr = static_cast<uint8_t>(bg << 4 | fg);
            s.write_cell(static_cast<uint8_t>("0123456789ABCDEF"[fg]), 5 + bg, 2 + fg * 2, attr);
            s.write_cell(0xFE, 5 + bg, 3 + fg * 2, attr);
        }
    s.write_string("Blinking", 5, 40, 0x8E);
    s.write_string("on red", 6, 40, 0xCF);
    s.paint_attributes(7, 40, 6, 0x70);
    s.write_string("inverse", 7, 40, 0x70);
    s.write_string("Keys:", LOG_ROW - 1, 2, TEXT);
}

// The log of keys: the newest last, each as code/shift bits.
inline void draw_log(Screen& s, const std::deque<std::string>& log) {
    s.blank_rect(2, LOG_ROW, 77, LOG_ROW + LOG_LINES - 1, TEXT);
    std::string line;
    int row = LOG_ROW;
    for (const std::string& entry : log) {
        if (line.size() + entry.size() + 1 > 75) {
            s.write_string(line, row++, 2, TEXT);
            line.clear();
        }
        line += entry + " ";
    }
    if (!line.empty() && row < LOG_ROW + LOG_LINES) s.write_string(line, row, 2, TEXT);
}

inline void draw_mouse(Services& services, int events) {
    const Mouse& m = services.mouse;
    char text[80];
    std::snprintf(text, sizeof text, "Mouse: column %2d row %2d buttons %d   events %3d ", m.mouse_column, m.mouse_row,
                  m.mouse_buttons, events);
    services.screen.write_string(text, 22, 2, TEXT);
}

// Runs until 'q' or the end of input. 'p' toggles an arrow pointer, '!'
// crashes on purpose (to see the terminal restored), a left click marks the
// cell under the pointer.
inline int run_scene(Services& services) {
    draw_scene(services);
    Mouse& mouse = services.mouse;
    mouse.reset_mouse();
    if (mouse.mouse_present) {
        mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
        mouse.show_mouse();
        mouse.set_mouse_position(0, 0);
    }
    std::deque<std::string> log;
    int events = 0;
    draw_mouse(services, events);
    // One input event at a time, so that every mouse report is seen even
    // when several come before the next key.
    for (;;) {
        services.refresh();
        services.pump(-1);
        if (mouse.mouse_event) {
            mouse.mouse_event = 0;
            if (mouse.mouse_buttons & 1) services.screen.write_cell('+', mouse.mouse_row, mouse.mouse_column, CLICKED);
            draw_mouse(services, ++events);
        }
        while (services.keyboard.keyboard_buffer_nonempty()) {
            int16_t key = services.keyboard.read_key();
            if (key == 'q') return 0;
            if (key == '!') std::abort();
            if (key == 'p') mouse.set_pointer_char(mouse.pointer_char ? 0 : 0x18);
            char entry[16];
            std::snprintf(entry, sizeof entry, "%d/%X", key, services.keyboard.shift_flags);
            log.push_back(entry);
            while (log.size() > 24) log.pop_front();
            draw_log(services.screen, log);
            draw_mouse(services, ++events);
        }
        if (services.input_closed()) return 0;
    }
}

}  // namespace kivo::scene

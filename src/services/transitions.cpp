// Zoom and wipe transitions over the page's text area.
#include "services/transitions.h"

#include <algorithm>

#include "services/services.h"

namespace kivo {

void clamp_rect(Rect& p, const Rect& b) {
    if (p.top < b.top) p.top = b.top;
    if (p.bottom > b.bottom) p.bottom = b.bottom;
    if (p.left < b.left) p.left = b.left;
    if (p.right > b.right) p.right = b.right;
    if (p.top > b.bottom) p.top = b.top;
    if (p.bottom < b.top) p.bottom = b.bottom;
    if (p.left > b.right) p.left = b.left;
    if (p.right < b.left) p.right = b.right;
}

// The minor-axis offset after t of M major steps over a minor distance m:
// a binary long division of 32*t*m/M in 16-bit fixed point, rounded.
static int minor_offset(int t, int major, int minor) {
    int16_t a = static_cast<int16_t>(32 * t);
    int16_t r = static_cast<int16_t>(16 * major);
    int16_t u = static_cast<int16_t>(16 * minor);
    int16_t v = 0;
    while (r > 1) {
        if (a >= r) {
            v = static_cast<int16_t>(v + u);
            a = static_cast<int16_t>(a - r);
        }
        r = static_cast<int16_t>(r / 2);
        u = static_cast<int16_t>(u / 2);
    }
    return (v + 16) / 32;
}

void step_corner(Corner& p, Corner s, Corner t) {
    int dx = std::abs(t.x - s.x);
    int dy = std::abs(t.y - s.y);
    int step_x = t.x < s.x ? -1 : 1;
    int step_y = t.y < s.y ? -1 : 1;
    if (dy > dx) {
        p.y = static_cast<uint8_t>(p.y + step_y);
        int f = minor_offset(std::abs(p.y - s.y), dy, dx);
        p.x = static_cast<uint8_t>(s.x + f * step_x);
    } else {
        p.x = static_cast<uint8_t>(p.x + step_x);
        int f = minor_offset(std::abs(p.x - s.x), dx, dy);
        p.y = static_cast<uint8_t>(s.y + f * step_y);
    }
}

Rect page_window_rect(const Services& services) {
    const PageWindow& w = services.screen.page_window;
    return Rect{1, static_cast<uint8_t>(w.first_text_row), 78, static_cast<uint8_t>(w.bottom_frame_row - 1)};
}

void draw_outline(Services& services, const Rect& r, Cell value) {
    Screen& screen = services.screen;
    services.mouse.hide_mouse();
    for (int c = r.left; c <= r.right; ++c) screen.write_cell(value.ch, r.top, c, value.attr);
    if (r.bottom != r.top) {
        for (int row = r.top + 1; row < r.bottom; ++row) {
            screen.write_cell(value.ch, row, r.left, value.attr);
            screen.write_cell(value.ch, row, r.right, value.attr);
        }
        for (int c = r.left; c <= r.right; ++c) screen.write_cell(value.ch, r.bottom, c, value.attr);
    }
    services.mouse.show_mouse();
}

void draw_column(Services& services, int column, int top, int bottom, Cell value) {
    for (int row = top; row <= bottom; ++row) services.screen.write_cell(value.ch, row, column, value.attr);
}

void clear_rect(Services& services, const Rect& r, uint8_t attribute) {
    Rect c = r;
    clamp_rect(c, page_window_rect(services));
    services.screen.blank_rect(c.left, c.top, c.right, c.bottom, attribute);
}

// True when every cell of `r` already holds `value`: an animation that blanks
// it would show nothing but still take its pauses (a pop-up's first page
// comes onto a text area the frame has just blanked).
static bool rect_holds(const Services& services, const Rect& r, Cell value) {
    for (int row = r.top; row <= r.bottom; ++row)
        for (int column = r.left; column <= r.right; ++column)
            if (!(services.screen.cell(row, column) == value)) return false;
    return true;
}

void zoom_transition(Services& services, const Rect& from, const Rect& to) {
    const Rect window = page_window_rect(services);
    const Cell blank{' ', services.colours.text};
    Rect c = from;
    clamp_rect(c, window);
    Rect g = to;
    clamp_rect(g, window);
    const Rect start = c;
    // Everything the animation sweeps (which contains the start rectangle).
    const Rect swept{std::min(start.left, g.left), std::min(start.top, g.top), std::max(start.right, g.right),
                     std::max(start.bottom, g.bottom)};
    if (rect_holds(services, swept, blank)) return;
    draw_outline(services, c, blank);
    // Every path is at most 255 steps long; the bound only guards the loop.
    for (int frame = 0; frame < 256 && !same_rect(c, g); ++frame) {
        Corner tl = top_left(c), br = bottom_right(c);
        if (!(tl == top_left(g))) step_corner(tl, top_left(start), top_left(g));
        if (!(br == bottom_right(g))) step_corner(br, bottom_right(start), bottom_right(g));
        c = Rect{tl.x, tl.y, br.x, br.y};
        draw_outline(services, c, blank);
        services.keyboard.delay_ms(1);
    }
    // On tall screens a corner can jump two cells in one step and leave cells
    // between two outlines untouched; blanking everything the animation swept
    // leaves no old text behind.
    clear_rect(services, swept, services.colours.text);
}

void wipe_transition(Services& services, uint8_t direction, uint8_t attribute) {
    if (direction == 0) {
        services.screen.clear_page_window();
        return;
    }
    const Rect window = page_window_rect(services);
    const Cell blank{' ', attribute};
    if (rect_holds(services, window, blank)) return;
    services.mouse.hide_mouse();
    const int count = window.right - window.left + 1;
    for (int i = 0; i < count; ++i) {
        int column = direction == 1 ? window.left + i : window.right - i;
        draw_column(services, column, window.top, window.bottom, blank);
        services.keyboard.delay_ms(1);
    }
    services.mouse.show_mouse();
}

}  // namespace kivo

// The page-change animations: a blank rectangle that grows from a link's box
// to the page's text area (or shrinks back onto it), and a column-by-column
// wipe of the text area. Each frame is a refresh point paced by a 1 ms pause
// that a waiting key cuts short.
#pragma once
#include <cstdint>

#include "services/rect.h"
#include "services/terminal.h"

namespace kivo {

class Services;

// A rectangle corner: column then row.
struct Corner {
    uint8_t x = 0;
    uint8_t y = 0;
    bool operator==(const Corner&) const = default;
};

inline Corner top_left(const Rect& r) { return Corner{r.left, r.top}; }
inline Corner bottom_right(const Rect& r) { return Corner{r.right, r.bottom}; }
inline bool same_rect(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Pulls `p` inside `bounds`; a side lying wholly outside is stretched over the
// bounds' whole extent in that direction.
void clamp_rect(Rect& p, const Rect& bounds);
// Moves `p` one cell along the longer axis of the line from `start` to
// `target`, the other coordinate following by fixed-point interpolation.
void step_corner(Corner& p, Corner start, Corner target);

// The page's text area the transitions work in (columns 1-78, from the first
// text row to the row above the bottom frame line).
Rect page_window_rect(const Services& services);

void draw_outline(Services& services, const Rect& r, Cell value);
// Stores the cell down one column; the caller hides the mouse pointer.
void draw_column(Services& services, int column, int top, int bottom, Cell value);
// Blanks `r`, clamped to the text area, with `attribute`.
void clear_rect(Services& services, const Rect& r, uint8_t attribute);

// Grows or shrinks a blank rectangle from `from` to `to`; afterwards the
// whole area the animation swept, and `from`, are blank in the text attribute.
void zoom_transition(Services& services, const Rect& from, const Rect& to);
// Direction 0 blanks the text area at once; 1 wipes it left to right; any
// other value right to left.
void wipe_transition(Services& services, uint8_t direction, uint8_t attribute);

}  // namespace kivo

// The viewer's window on the text screen: where it sits (full screen or one
// half, cycled with F5), the frame with the manual title and the key bar, the
// topic title, the page lines from `top_line`, the colouring of links and
// highlights in view, the " More " marks and scrolling by one line.
#pragma once
#include <cstdint>

#include "viewer/viewer_state.h"

namespace kivo {

class Services;
class Database;
struct ScreenSave;

// The key bar on the top frame line and where its three labels lie.
constexpr int KEY_BAR_COLUMN = 50;
constexpr int TITLE_COLUMN = 2;
constexpr int UPPER_MORE_COLUMN = 70;
constexpr int LOWER_MORE_COLUMN = 2;

class PageDisplay {
public:
    PageDisplay(Services& services, Database& database);
    PageDisplay(const PageDisplay&) = delete;
    PageDisplay& operator=(const PageDisplay&) = delete;

    WindowGeometry geometry;
    // The screen as it was when the viewer started; the half windows show the
    // rest of it, and its fill attribute is the border around a half window.
    const ScreenSave* screen_save = nullptr;

    // Computes the geometry for a mode (anything but 0..2 is the full screen);
    // draws nothing.
    void set_window_mode(uint16_t mode);
    // F5: the next mode, then frame and page drawn anew.
    void cycle_window_mode();
    // The window laid out again for the screen's height, frame and page drawn.
    void relayout();
    // The whole window but the page text and the topic title; blanks the text area.
    void draw_frame();
    // The topic title and the page lines in view, then mark_links. Expects a
    // blank text area. Returns 1.
    int draw_page();
    // Paints links and highlights of the lines in view.
    void mark_links();
    // Draws or erases the two " More " marks.
    void draw_more_indicators();
    // +1 brings the line above the window into view, -1 the line below it;
    // nothing at the limits.
    void scroll_one_line(int direction);
    // Brings `top_line` back inside the rule: 0 <= top_line, and the window
    // full when the topic is long enough.
    void clamp_top_line();
    void clear_page_window();

    // The current topic's body line count, and whether it exceeds the window.
    uint16_t line_count() const;
    bool scrollable() const;

private:
    // Writes body line n (cut to 78 characters) on screen row `row`.
    void draw_body_line(int n, int row);

    Services& services_;
    Database& database_;
};

}  // namespace kivo

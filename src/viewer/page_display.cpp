// Page display: window placement, frame, page lines, link colouring, the
// " More " marks and one-line scrolling.
#include "viewer/page_display.h"

#include <array>
#include <string>

#include "database/database.h"
#include "services/services.h"

namespace kivo {

namespace {

constexpr uint8_t BOX_VERTICAL = 0xB3;
constexpr uint8_t DOUBLE_HORIZONTAL = 0xCD;
// The columns between the two bars; a frame line is 1 + 78 + 1 = 80 characters.
constexpr int TEXT_WIDTH = 78;
// The width of " More x ", so a rule of this many double lines erases a mark exactly.
constexpr int MORE_WIDTH = 8;
// "▌F1▐Help▌F10▐Exit▌Esc▐GoBack" and its three labels (column, cells).
constexpr std::string_view KEY_BAR =
    "\xDD"
    "F1\xDE"
    "Help\xDD"
    "F10\xDE"
    "Exit\xDD"
    "Esc\xDE"
    "GoBack";
// Traced against KEY_BAR written at column 50: cells 50–53 hold the first key name with its two
// marks, 58–62 the second and 67–71 the third. These spans are painted inverse, and the words
// Help, Exit and GoBack keep the text colour.
constexpr std::array<std::pair<int, int>, 3> KEY_LABELS{{{50, 4}, {58, 5}, {67, 5}}};

// One frame line: a left character, 78 of a fill character, a right character.
std::string frame_line(uint8_t left, uint8_t fill, uint8_t right) {
    std::string line(1, static_cast<char>(left));
    line.append(TEXT_WIDTH, static_cast<char>(fill));
    line.push_back(static_cast<char>(right));
    return line;
}

// " More x " with an arrow in place of the x.
std::string more_mark(uint8_t arrow) {
    std::string mark = " More   ";
    // " More " fills cells 0 to 5, the arrow goes in cell 6 and cell 7 stays blank.
    mark[6] = static_cast<char>(arrow);
    return mark;
}

}  // namespace

PageDisplay::PageDisplay(Services& services, Database& database) : services_(services), database_(database) {}

uint16_t PageDisplay::line_count() const {
    int n = database_.topic.line_count;
    // A negative line count in the record counts as an empty topic.
    return static_cast<uint16_t>(n < 0 ? 0 : n);
}

bool PageDisplay::scrollable() const {
    return line_count() > geometry.visible_lines;
}

void PageDisplay::set_window_mode(uint16_t mode) {
    int rows = services_.screen.screen_rows();
    int half = rows / 2;
    WindowGeometry& g = geometry;
    // Any mode above LOWER_HALF falls back to the full screen.
    g.window_mode = mode <= LOWER_HALF ? mode : static_cast<uint16_t>(FULL_SCREEN);
    switch (g.window_mode) {
        case UPPER_HALF:
            // On a screen shorter than the layout's 25 rows the two halves
            // share the rows evenly (12 and 12 on 24 rows) instead of
            // overlapping on the middle row.
            g.window_top_row = 0;
            // For example, on 25 rows half is 12: the upper half uses rows 0–12 and the lower half
            // rows 13–24. On 24 rows the upper half uses 0–11 and the lower half 12–23.
            g.window_bottom_row = static_cast<uint16_t>(rows < LAYOUT_ROWS ? half - 1 : half);
            break;
        case LOWER_HALF:
            g.window_top_row = static_cast<uint16_t>(rows - half);
            g.window_bottom_row = static_cast<uint16_t>(rows - 1);
            break;
        default:
            g.window_top_row = 0;
            g.window_bottom_row = static_cast<uint16_t>(rows - 1);
            break;
    }
    // The window spends four rows on the frame: the top frame line, the topic title line, the
    // separator line and the bottom frame line. On 25 full-screen rows this gives 24 − 0 − 3 = 21
    // text lines on rows 3–23.
    g.visible_lines = static_cast<uint16_t>(g.window_bottom_row - g.window_top_row - 3);
    g.first_text_row = static_cast<uint16_t>(g.window_top_row + 3);
    g.page_window_rect =
        Rect{1, static_cast<uint8_t>(g.first_text_row), 78, static_cast<uint8_t>(g.window_bottom_row - 1)};
    services_.screen.page_window = PageWindow{g.first_text_row, g.window_bottom_row};
    // The database keeps a copy of the window height, which Search::load_page uses to set
    // `scrollable` on the page it builds.
    database_.visible_lines = g.visible_lines;
    // The pointer may move over the whole screen, even when only half of it is the window.
    services_.mouse.set_mouse_limits(0, SCREEN_COLUMNS - 1, 0, rows - 1);
}

void PageDisplay::cycle_window_mode() {
    // The modes go round in the order 0, 1, 2. Coming back to the full screen starts the page at
    // its top.
    geometry.window_mode = static_cast<uint16_t>((geometry.window_mode + 1) % 3);
    if (geometry.window_mode == FULL_SCREEN) geometry.top_line = 0;
    relayout();
}

void PageDisplay::relayout() {
    // The geometry is computed first, so that scrollable() and clamp_top_line() work with the new
    // number of visible lines.
    set_window_mode(geometry.window_mode);
    database_.topic.scrollable = scrollable();
    clamp_top_line();
    draw_frame();
    draw_page();
}

void PageDisplay::clamp_top_line() {
    uint16_t count = line_count();
    uint16_t& top = geometry.top_line;
    // A remembered value above the line count is brought back too.
    if (top > count || count - top < geometry.visible_lines)
        top = count > geometry.visible_lines ? static_cast<uint16_t>(count - geometry.visible_lines) : 0;
}

void PageDisplay::clear_page_window() {
    services_.screen.clear_page_window();
}

void PageDisplay::draw_frame() {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    const WindowGeometry& g = geometry;
    // The pointer stays hidden while the whole window is drawn.
    services_.mouse.hide_mouse();
    int rows = screen.screen_rows();
    if (screen_save) {
        // A half window leaves the rest of the screen as saved: the rows below the upper half or
        // the rows above the lower half are restored.
        if (g.window_mode == UPPER_HALF) screen.restore_rows(*screen_save, g.window_bottom_row + 1, rows - 1);
        if (g.window_mode == LOWER_HALF) screen.restore_rows(*screen_save, 0, g.window_top_row - 1);
    }
    // Around a half window the border takes the saved screen's fill attribute; the full screen
    // uses the border colour.
    uint8_t fill = screen_save ? static_cast<uint8_t>(screen_save->fill_attribute) : colours.border;
    screen.set_border(g.window_mode == FULL_SCREEN ? colours.border : fill);
    // Blanking the text area here meets draw_page's requirement of a blank text area.
    clear_page_window();

    uint8_t text = colours.text;
    screen.write_string(frame_line(0xD5, DOUBLE_HORIZONTAL, 0xB8), g.window_top_row, 0, text);
    screen.write_string(frame_line(BOX_VERTICAL, ' ', BOX_VERTICAL), g.window_top_row + 1, 0, text);
    screen.write_string(frame_line(0xC6, DOUBLE_HORIZONTAL, 0xB5), g.window_top_row + 2, 0, text);
    screen.write_string(frame_line(0xD4, DOUBLE_HORIZONTAL, 0xBE), g.window_bottom_row, 0, text);
    // The side bars go on the text rows only; the header rows get theirs from the three frame
    // lines above.
    for (int row = g.first_text_row; row < g.window_bottom_row; ++row) {
        screen.write_cell(BOX_VERTICAL, row, 0, text);
        screen.write_cell(BOX_VERTICAL, row, SCREEN_COLUMNS - 1, text);
    }
    // The key bar is written after the top frame line, so it lies over the double line.
    screen.write_string(KEY_BAR, g.window_top_row, KEY_BAR_COLUMN, text);
    for (auto [column, cells] : KEY_LABELS)
        screen.paint_attributes(g.window_top_row, column, cells, colours.inverse);

    // The title is plain text, never line-encoded: written as it stands.
    std::string title = " ";
    title.append(database_.header.title_text());
    title.push_back(' ');
    // The title is written last on the top frame line, in inverse.
    screen.write_string(title, g.window_top_row, TITLE_COLUMN, colours.inverse);
    services_.mouse.show_mouse();
}

void PageDisplay::draw_body_line(int n, int row) {
    const TopicRecord& topic = database_.topic;
    // Without such a line in the body the row is left as it is.
    auto pos = topic.find_line(n);
    if (!pos) return;
    std::array<char, LINE_BUFFER> line{};
    decode_line(topic.body().subspan(*pos), database_.dictionary(), line);
    // The text is cut at 78 characters so it stays within columns 1 to 78, between the bars.
    line[TEXT_WIDTH] = '\0';
    services_.screen.write_string(line.data(), row, 1, services_.colours.text);
}

int PageDisplay::draw_page() {
    Screen& screen = services_.screen;
    const WindowGeometry& g = geometry;
    const TopicRecord& topic = database_.topic;
    services_.mouse.hide_mouse();
    // The topic title uses the hyperlink attribute with its top bit cleared.
    screen.write_string(topic.title_text(), g.window_top_row + 1, 1, services_.colours.hyperlink & 0x7F);

    auto body = topic.body();
    // find_line is called once, for the top line. After that, decode_line's returned byte count
    // moves `pos` from line to line.
    auto pos = topic.find_line(g.top_line);
    std::array<char, LINE_BUFFER> line{};
    // The loop stops at the window's height, at the topic's line count, or when the top line was
    // not found.
    for (int i = 0; pos && i < g.visible_lines && g.top_line + i < line_count(); ++i) {
        if (*pos >= body.size()) break;  // the body ended before its line count
        *pos += decode_line(body.subspan(*pos), database_.dictionary(), line);
        line[TEXT_WIDTH] = '\0';
        screen.write_string(line.data(), g.first_text_row + i, 1, services_.colours.text);
    }
    mark_links();
    services_.mouse.show_mouse();
    return 1;
}

void PageDisplay::mark_links() {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    const WindowGeometry& g = geometry;
    const TopicRecord& topic = database_.topic;
    services_.mouse.hide_mouse();
    // A layout whose text starts at row 0 has no bars: links are painted one cell wider than their
    // text and highlights are not shifted.
    bool framed = g.first_text_row != 0;
    int link_extra = framed ? 2 : 1;
    // In a framed window the highlight columns move one cell right, while link spans start at
    // their own column and take two extra cells.
    int highlight_shift = framed ? 1 : 0;
    if (framed) {
        // A link at either edge colours the frame bar beside it; scrolling and
        // paging move the text but not the bars, so they are put back first.
        for (int row = g.first_text_row; row < g.window_bottom_row; ++row) {
            screen.paint_attributes(row, 0, 1, colours.text);
            screen.paint_attributes(row, SCREEN_COLUMNS - 1, 1, colours.text);
        }
    }
    // Every entry is looked at, so a table out of line order still colours
    // everything in view.
    for (const LinkEntry& link : topic.links) {
        // This is the row within the window; lines above or below it are skipped.
        int r = link.line - g.top_line;
        if (r >= 0 && r < g.visible_lines)
            screen.paint_attributes(g.first_text_row + r, link.column, link.length + link_extra,
                                    colours.hyperlink);
    }
    for (const HighlightEntry& h : topic.highlights) {
        int r = h.line - g.top_line;
        // The topic's has_highlights flag gates every entry, and zero-length entries paint
        // nothing.
        if (topic.has_highlights && r >= 0 && r < g.visible_lines && h.length != 0)
            screen.paint_attributes(g.first_text_row + r, h.column + highlight_shift, h.length,
                                    h.colour2 ? colours.hilite2 : colours.hilite1);
    }
    services_.mouse.show_mouse();
}

void PageDisplay::draw_more_indicators() {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    const WindowGeometry& g = geometry;
    std::string rule(MORE_WIDTH, static_cast<char>(DOUBLE_HORIZONTAL));
    // The up arrow shows when lines lie above the window. Otherwise the double line is put back in
    // the text colour.
    if (g.top_line > 0)
        screen.write_string(more_mark(0x18), g.window_top_row + 2, UPPER_MORE_COLUMN, colours.inverse);
    else
        screen.write_string(rule, g.window_top_row + 2, UPPER_MORE_COLUMN, colours.text);
    // The down arrow shows when lines lie below. For example, top 9 with 21 visible out of 30
    // gives 30, not below 30, so the rule is drawn.
    if (g.visible_lines + g.top_line < line_count())
        screen.write_string(more_mark(0x19), g.window_bottom_row, LOWER_MORE_COLUMN, colours.inverse);
    else
        screen.write_string(rule, g.window_bottom_row, LOWER_MORE_COLUMN, colours.text);
}

void PageDisplay::scroll_one_line(int direction) {
    WindowGeometry& g = geometry;
    if (!scrollable()) return;
    // +1 uncovers the line above and -1 the line below; at the matching end of the page nothing
    // happens.
    if (direction == 1 && g.top_line == 0) return;
    if (direction == -1 && g.visible_lines + g.top_line >= line_count()) return;
    // The top line moves against the direction: +1 makes top_line one smaller.
    g.top_line = static_cast<uint16_t>(g.top_line - direction);
    // The screen shifts the rows it already holds, so only the one uncovered row is decoded: the
    // first text row for +1, the row above the bottom frame for -1.
    services_.screen.scroll_page_window(direction);
    if (direction == 1)
        draw_body_line(g.top_line, g.first_text_row);
    else
        draw_body_line(g.top_line + g.visible_lines - 1, g.window_bottom_row - 1);
    // The attributes moved with the text, and the bars may carry a link's colour, so links and
    // highlights are painted again.
    mark_links();
}

}  // namespace kivo

// The links of the page on the screen as the link cursor sees them: which
// are in view, the next and previous in table order, the links that Up and
// Down choose (nearest to the desired column, or the same column with column
// navigation), and painting one link in an attribute.
#pragma once
#include <cstdint>

namespace kivo {

class Services;
class Database;
class PageDisplay;
struct LinkEntry;

// A reference to one link of the loaded topic; nullptr is "no link".
using Link = const LinkEntry*;

class LinkCursor {
public:
    LinkCursor(Services& services, Database& database, PageDisplay& display);
    LinkCursor(const LinkCursor&) = delete;
    LinkCursor& operator=(const LinkCursor&) = delete;

    // The column that Up and Down aim for.
    uint16_t desired_column = 0;

    // Paints the link's text with one cell on either side (the cells that
    // mark_links colours); a link out of view is left alone.
    void paint_link(Link link, uint8_t attribute);
    // top_line <= line < top_line + visible_lines; never for no link.
    bool link_in_view(Link link) const;
    Link first_link_in_view() const;
    Link last_link_in_view() const;
    // The next (previous) link in table order; the last (first) link is its
    // own next (previous). None for none or a topic without links.
    Link next_link(Link link) const;
    Link previous_link(Link link) const;
    // The links that Up and Down move to.
    Link link_above(Link link) const;
    Link link_below(Link link) const;

    // The link's row on the screen (it may lie outside the window).
    int screen_row(Link link) const;
    // Position in the link table, or -1 for none; and back.
    int link_index(Link link) const;
    Link link_at(int index) const;
    int link_count() const;

private:
    Link link_above(Link link, bool column_navigation) const;
    Link link_below(Link link, bool column_navigation) const;

    Services& services_;
    Database& database_;
    PageDisplay& display_;
};

}  // namespace kivo

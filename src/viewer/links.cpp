// The link cursor's view of the loaded topic's link table.
#include "viewer/links.h"

#include <cstdlib>

#include "database/database.h"
#include "services/services.h"
#include "viewer/page_display.h"

namespace kivo {

namespace {

// A starting distance that the first link of a line always beats, as long as columns lie less than
// 1000 apart; the `< distance` tests below then keep the nearest link.
constexpr int FAR_AWAY = 1000;

}  // namespace

LinkCursor::LinkCursor(Services& services, Database& database, PageDisplay& display)
    : services_(services), database_(database), display_(display) {}

int LinkCursor::link_count() const {
    // A Link is a pointer into this vector, so the count and every index below refer to the topic
    // loaded now.
    return static_cast<int>(database_.topic.links.size());
}

int LinkCursor::link_index(Link link) const {
    const auto& links = database_.topic.links;
    // Only a pointer into the loaded topic's table has an index. Null, an empty table or any other
    // pointer gives -1, and the callers below turn -1 into "no link".
    if (!link || links.empty() || link < links.data() || link >= links.data() + links.size()) return -1;
    return static_cast<int>(link - links.data());
}

Link LinkCursor::link_at(int index) const {
    // An index outside the table gives no link rather than a bad pointer.
    if (index < 0 || index >= link_count()) return nullptr;
    return &database_.topic.links[static_cast<size_t>(index)];
}

int LinkCursor::screen_row(Link link) const {
    const WindowGeometry& g = display_.geometry;
    return g.first_text_row + link->line - g.top_line;
}

void LinkCursor::paint_link(Link link, uint8_t attribute) {
    if (!link_in_view(link)) return;
    // The width is length + 2, the same extra that mark_links adds in a framed window, so the
    // whole coloured span is repainted.
    services_.screen.paint_attributes(screen_row(link), link->column, link->length + 2, attribute);
}

bool LinkCursor::link_in_view(Link link) const {
    // This check comes first, so null or foreign pointers are never dereferenced below.
    if (link_index(link) < 0) return false;
    const WindowGeometry& g = display_.geometry;
    return g.top_line <= link->line && link->line < g.top_line + g.visible_lines;
}

Link LinkCursor::first_link_in_view() const {
    // The table is scanned from its start, so the result is the first link in view in table order.
    for (int i = 0; i < link_count(); ++i)
        if (link_in_view(link_at(i))) return link_at(i);
    return nullptr;
}

Link LinkCursor::last_link_in_view() const {
    for (int i = link_count() - 1; i >= 0; --i)
        if (link_in_view(link_at(i))) return link_at(i);
    return nullptr;
}

Link LinkCursor::next_link(Link link) const {
    int i = link_index(link);
    if (i < 0) return nullptr;
    // At the last index, i stays where it is, so the link is returned unchanged.
    return link_at(i + 1 < link_count() ? i + 1 : i);
}

Link LinkCursor::previous_link(Link link) const {
    int i = link_index(link);
    if (i < 0) return nullptr;
    return link_at(i > 0 ? i - 1 : i);
}

Link LinkCursor::link_above(Link link) const {
    return link_above(link, database_.topic.column_navigation);
}

Link LinkCursor::link_below(Link link) const {
    return link_below(link, database_.topic.column_navigation);
}

// Up: the nearest line above with links, and on it the link nearest to the
// desired column (a tie to the right). With column navigation, lines further
// up that are in view are searched for a link in exactly that column first.
Link LinkCursor::link_above(Link link, bool column_navigation) const {
    int i = link_index(link);
    if (i < 0) return nullptr;
    // The first link of the table has nothing above it and stays where it is.
    if (i == 0) return link;
    const auto& links = database_.topic.links;
    // A link on the table's first line has no line above it, so Up acts as previous_link. This
    // relies on the table being in line order.
    if (links[static_cast<size_t>(i)].line == links[0].line) return previous_link(link);
    // The loop steps back over every link on the current line. The test above guarantees that
    // links[0] lies on another line, so `at` stays at 0 or above.
    int at = i;
    while (at >= 0 && links[static_cast<size_t>(at)].line == links[static_cast<size_t>(i)].line) --at;
    // `at` is now the last link of the line above that holds links.
    for (;;) {
        uint16_t line = links[static_cast<size_t>(at)].line;
        int kept = -1;
        int distance = FAR_AWAY;
        // The scan goes right to left and replaces `kept` only on a strictly smaller distance, so
        // a tie keeps the link on the right. For example, with desired_column 10 and links at 6
        // and 14, the link at 14 is seen first (d 4); 6 (d 4) does not replace it.
        for (; at >= 0 && links[static_cast<size_t>(at)].line == line; --at) {
            int d = std::abs(links[static_cast<size_t>(at)].column - desired_column);
            if (d < distance) {
                distance = d;
                kept = at;
            }
        }
        // Without column navigation, the nearest link on the line directly above is the answer.
        // With it, only an exact column match ends the search here.
        if (distance == 0 || !column_navigation) return link_at(kept);
        // The search goes up a further line only while one exists, its last link is in view and
        // that link is not the table's first.
        if (at < 0 || !link_in_view(link_at(at)) || at == 0) break;
    }
    // No exact column match was found in view, so the plain nearest link on the line directly
    // above is used.
    return link_above(link, false);
}

// Down: the mirror of link_above (a tie goes to the left).
Link LinkCursor::link_below(Link link, bool column_navigation) const {
    int i = link_index(link);
    if (i < 0) return nullptr;
    int last = link_count() - 1;
    // The last link has nothing below it and stays where it is.
    if (i >= last) return link;
    const auto& links = database_.topic.links;
    // A link on the table's last line has no line below it, so Down acts as next_link.
    if (links[static_cast<size_t>(i)].line == links[static_cast<size_t>(last)].line) return next_link(link);
    int at = i;
    while (at <= last && links[static_cast<size_t>(at)].line == links[static_cast<size_t>(i)].line) ++at;
    for (;;) {
        uint16_t line = links[static_cast<size_t>(at)].line;
        int kept = -1;
        int distance = FAR_AWAY;
        // The scan goes left to right with a strict `<`, so a tie keeps the link on the left.
        for (; at <= last && links[static_cast<size_t>(at)].line == line; ++at) {
            int d = std::abs(links[static_cast<size_t>(at)].column - desired_column);
            if (d < distance) {
                distance = d;
                kept = at;
            }
        }
        if (distance == 0 || !column_navigation) return link_at(kept);
        // The search goes down a line only while one exists in view and the link reached is not
        // the table's last.
        if (at > last || !link_in_view(link_at(at)) || at == last) break;
    }
    // The fallback is the nearest link on the line directly below, regardless of column.
    return link_below(link, false);
}

}  // namespace kivo

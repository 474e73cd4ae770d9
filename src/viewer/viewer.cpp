// The viewer loop, the history with links, and the key commands of a page.
#include "viewer/viewer.h"

#include <algorithm>

#include "database/database.h"
#include "services/services.h"
#include "services/transitions.h"
#include "viewer/printing.h"

namespace kivo {

namespace {
// Lines one notch of the mouse wheel scrolls the page by.
constexpr int WHEEL_LINES = 3;

// The letters pagers use for moving through a text, as the keys they stand
// for here: j and k a line, f and b a window, g and G the top and bottom.
constexpr int16_t CTRL_D = 0x04;
constexpr int16_t CTRL_U = 0x15;

int16_t pager_key(int16_t key) {
    switch (key) {
        case 'j': return KEY_DOWN;
        case 'k': return KEY_UP;
        case 'f': return KEY_PGDN;
        case 'b': return KEY_PGUP;
        case 'g':
        case '<': return KEY_CTRL_HOME;
        case 'G':
        case '>': return KEY_CTRL_END;
        case CTRL_D: return 'd';
        case CTRL_U: return 'u';
        default: return key;
    }
}
}  // namespace

Viewer::Viewer(Services& services, Database& database)
    : display(services, database),
      links(services, database, display),
      search(services, database, *this),
      services_(services),
      database_(database) {
    read_command = [this](Link&) { return services_.keyboard.read_key(); };
}

void Viewer::terminal_resized() {
    resize_pending_ = true;
    if (reading_page_) services_.keyboard.push_key(KEY_RESIZE, 0);
}

void Viewer::push_history(int16_t topic, Link link, uint16_t top_line, const Rect* box) {
    int index = links.link_index(link);
    history.push_history(topic, index < 0 ? NO_LINK : static_cast<uint16_t>(index), top_line, box);
}

bool Viewer::valid_target(int16_t target) const {
    if (target >= 0) return target < database_.header.topic_count;
    return target >= CMD_OPTION_MENU;
}

// The value b carries either a topic number or a command code, and the command checks run in a
// fixed order so that a topic or command produced by one block can still be handled by a later
// block in the same pass. For example, CMD_BACK can lead through go_back to CMD_INSTRUCTIONS.
int16_t Viewer::run_viewer(int16_t b) {
    WindowGeometry& g = display.geometry;
    display.draw_frame();
    for (;;) {
        // Commands first; a value one step produces is examined by the next.
        if (b == CMD_BACK) {
            pop_history();  // the entry recorded when the link was followed
            // The second pop, inside go_back, removes the entry of the page that led to the one
            // holding the back link. So a back link returns one page further than its own page.
            b = go_back();
        }
        if (b == CMD_INSTRUCTIONS) {
            // F1 recorded the page before returning CMD_INSTRUCTIONS, so go_back below normally
            // removes that entry. If the instructions pushed an entry of their own, that entry is
            // the one removed and shown.
            if (show_instructions) show_instructions();
            // Back to the page, or on to the choice the function menu left.
            b = go_back();
        }
        // Both exit codes can also arrive from go_back, when the removed entry recorded an exit.
        if (b == CMD_EXIT || b == CMD_EXIT_KEEP_PAGE) return b;
        if (b == CMD_MANUAL_MENU) {
            // When the menu reports another manual, that manual's main menu is loaded as a fresh
            // page and the F6 entry stays on the stack. Otherwise go_back removes the F6 entry and
            // returns to the page.
            if (manual_menu && manual_menu() == 1) {
                history.going_back = false;
                b = MAIN_MENU_TOPIC;
            } else {
                b = go_back();
            }
        }
        if (b == CMD_OPTION_MENU) {
            if (run_option_menu) run_option_menu();
            b = go_back();
            // A border without a background: the user's screen comes back grey on black.
            if ((services_.colours.border & 0x70) == 0 && database_.screen_save)
                database_.screen_save->fill_attribute = 0x07;
        }

        // A failed load ends the loop at once. VIEWER_FAILED has the same value as MAIN_MENU_TOPIC
        // and is told apart only because it is a result of this function.
        if (!(b == SEARCH_RESULTS_PAGE ? search.load_page(b) : database_.load_topic(b))) return VIEWER_FAILED;

        // Used as is when no history entry supplies a box: no zoom and no wipe direction.
        Rect box{NO_RECT, WIPE_NONE, 0, 0};
        if (history.going_back) {
            const HistoryEntry& e = history.removed();
            // The scroll position is taken from the entry that go_back just removed, and then
            // clamped to the current window before the page is drawn.
            g.top_line = e.saved_top_line;
            display.clamp_top_line();
            box = e.zoom_rect;
            // A wipe is reversed on the way back. An entry recorded without a box (left NO_RECT,
            // top WIPE_NONE) is not equal to WIPE_RIGHT_TO_LEFT, so going back to it wipes right
            // to left.
            if (box.left == NO_RECT)
                box.top = box.top == WIPE_RIGHT_TO_LEFT ? WIPE_LEFT_TO_RIGHT : WIPE_RIGHT_TO_LEFT;
        } else {
            g.top_line = 0;
            search.place_page(b);
            // The newest entry is the one pushed for this move, for example the box follow_link
            // built around the link, so the page zooms out of the link just followed.
            if (const HistoryEntry* e = history.newest()) box = e->zoom_rect;
        }
        clear_for_page(box);
        display.draw_page();
        b = handle_page_commands(b);
    }
}

// going_back tells run_viewer and handle_page_commands to restore the scroll and the cursor from
// removed(). That entry stays readable until the next push. On an empty stack nothing is popped
// and slot 0 is returned.
int16_t Viewer::go_back() {
    pop_history();
    history.going_back = true;
    return history.removed().topic;
}

// The option flag turns off both zooms and wipes. A NO_RECT box wipes in the direction stored in
// its top field. Otherwise the zoom grows from the box to the page going forward, and shrinks from
// the page to the box going back.
void Viewer::clear_for_page(const Rect& box) {
    const Rect& page = display.geometry.page_window_rect;
    if (services_.colours.option_flags & OPTION_NO_PAGING_ZOOM) {
        display.clear_page_window();
    } else if (box.left == NO_RECT) {
        wipe_transition(services_, box.top, services_.colours.text);
    } else if (history.going_back) {
        zoom_transition(services_, page, box);
    } else {
        zoom_transition(services_, box, page);
    }
}

int16_t Viewer::handle_page_commands(int16_t topic) {
    WindowGeometry& g = display.geometry;
    const CurrentColours& colours = services_.colours;
    Link current = nullptr;
    // going_back is cleared here, after run_viewer has used it, so the next page is treated as new
    // unless go_back sets it again. The restored link is dropped if the restored scroll position
    // no longer shows it.
    if (history.going_back) {
        history.going_back = false;
        const HistoryEntry& e = history.removed();
        current = e.link_offset == NO_LINK ? nullptr : links.link_at(e.link_offset);
        if (!links.link_in_view(current)) current = nullptr;
    } else {
        current = links.first_link_in_view();
    }
    // The starting column for Up and Down moves. It is 0 when the page opens without a cursor.
    links.desired_column = current ? current->column : 0;
    search.enter_page(topic, current);

    for (;;) {
        if (resize_pending_) {
            resize_pending_ = false;
            // After the new layout the current link may lie outside the window. Dropping it lets
            // the line below choose the first visible link.
            display.relayout();
            if (!links.link_in_view(current)) current = nullptr;
        }
        display.draw_more_indicators();
        if (!current) current = links.first_link_in_view();
        if (current) links.paint_link(current, colours.cursor);
        search.paint_marks();
        Link before = current;
        // Only while this flag is set does terminal_resized push KEY_RESIZE to wake the read. A
        // menu reading keys leaves the flag clear.
        reading_page_ = true;
        int16_t key = pager_key(read_command(current));
        reading_page_ = false;
        // Input has ended for good: nobody is left to read the page.
        if (services_.input_closed()) return CMD_EXIT;
        // read_command may have moved the cursor under the pointer. A value that is not in the
        // link table is discarded. Both links are painted plain here, and the cursor colour
        // returns at the top of the next pass.
        if (links.link_index(current) < 0) current = nullptr;
        if (current != before) links.paint_link(before, colours.hyperlink);
        if (current) links.paint_link(current, colours.hyperlink);
        // Search sees each key first. A key it claims never reaches the switch, whether or not it
        // gives a next topic.
        if (SearchKeyOutcome found = search.page_key(key, topic, current); found.handled) {
            if (found.next) return *found.next;
            continue;
        }

        switch (key) {
            case KEY_ENTER:
                if (auto t = follow_link(topic, current)) return *t;
                break;
            case KEY_ESC:
            case KEY_BACKSPACE:
                // On the main menu, Esc leaves only a resident run; otherwise the key is ignored.
                // Elsewhere nothing is pushed for this page, and go_back returns to the page that
                // led here.
                if (topic == MAIN_MENU_TOPIC) {
                    if (resident) return CMD_EXIT;
                    break;
                }
                return go_back();
            case KEY_F2:
                // This page is recorded so that Esc from the main menu returns to it with its
                // cursor and scroll.
                push_history(topic, current, g.top_line, nullptr);
                return MAIN_MENU_TOPIC;
            case KEY_F3:
            case '+':
            case '=':
                return next_page(topic, current);
            case '-':
                return previous_page(topic, current);
            case KEY_RESIZE:  // laid out again at the top of the loop
                break;
            case KEY_WHEEL_UP:
            case KEY_WHEEL_DOWN:
                // Each notch scrolls three single lines. Up uses +1, the same direction KEY_UP
                // uses in move_cursor.
                for (int i = 0; i < WHEEL_LINES; ++i) display.scroll_one_line(key == KEY_WHEEL_UP ? +1 : -1);
                if (!links.link_in_view(current)) current = nullptr;
                break;
            case KEY_F5:
                // The number of visible lines changes with the mode, so the cursor restarts at the
                // first link now in view.
                display.cycle_window_mode();
                current = links.first_link_in_view();
                break;
            case KEY_F9:
            case 'q':
            case 'Q':
                // The page is recorded before leaving, so the newest entry holds the page, link
                // and scroll at exit.
                push_history(topic, current, g.top_line, nullptr);
                return CMD_EXIT;
            case KEY_F10:
                push_history(topic, current, g.top_line, nullptr);
                return CMD_EXIT_KEEP_PAGE;
            case 'h':
            case '?':
                // h and ? become F1 so that the screen choice below picks show_instructions.
                key = KEY_F1;
                [[fallthrough]];
            case KEY_F1:
            case KEY_F6:
            case KEY_F7: {
                const auto& screen = key == KEY_F1   ? show_instructions
                                     : key == KEY_F6 ? manual_menu
                                                     : run_option_menu;
                // A key whose screen is not set beeps and the page stays. Otherwise run_viewer
                // opens the screen from the command code and, through go_back, removes the entry
                // pushed here.
                if (!screen) {
                    services_.keyboard.beep();
                    break;
                }
                push_history(topic, current, g.top_line, nullptr);
                return key == KEY_F1 ? CMD_INSTRUCTIONS : key == KEY_F6 ? CMD_MANUAL_MENU : CMD_OPTION_MENU;
            }
            case KEY_F4:
            case KEY_SHIFT_F4:
                print_with_banner(services_, database_, g,
                                  key == KEY_F4 ? LINES_PER_PAGE_F4 : LINES_PER_PAGE_SHIFT_F4);
                break;
            case KEY_F8:
                if (!show_about_box) {
                    services_.keyboard.beep();
                    break;
                }
                show_about_box();
                // After the about box, the frame and the page are drawn again in full.
                display.draw_frame();
                display.draw_page();
                break;
            default:
                // Every other key is a cursor key, and move_cursor beeps for keys it does not
                // know.
                current = move_cursor(key, current);
                break;
        }
    }
}

// Enter: the topic or command to go on with, or nothing when the page stays.
std::optional<int16_t> Viewer::follow_link(int16_t topic, Link link) {
    if (!link) return std::nullopt;
    int16_t t = link->target;
    // A link to its own page does nothing and records nothing.
    if (t == topic) return std::nullopt;
    if (!valid_target(t)) {
        // A damaged or hostile manual: refused, the page stays.
        services_.keyboard.beep();
        return std::nullopt;
    }
    // Page links are handed to next_page and previous_page, which push their own wipe entries.
    if (t == LINK_PREVIOUS_PAGE) return previous_page(topic, link);
    if (t == LINK_NEXT_PAGE) return next_page(topic, link);
    const WindowGeometry& g = display.geometry;
    int s = g.first_text_row + link->line - g.top_line;
    Rect box{link->column, static_cast<uint8_t>(s - 1), static_cast<uint8_t>(link->column + link->length + 1),
             static_cast<uint8_t>(s + 1)};
    push_history(topic, link, g.top_line, &box);
    return t;
}

int16_t Viewer::next_page(int16_t topic, Link link) {
    int count = database_.header.topic_count;
    // Past the last topic nothing is recorded and the last topic is loaded again as a new page.
    // With 50 topics, topic 49 gives 49, while topic 12 pushes a right-to-left wipe and gives 13.
    if (static_cast<uint16_t>(topic + 1) >= count) return static_cast<int16_t>(count - 1);
    Rect wipe{NO_RECT, WIPE_RIGHT_TO_LEFT, 0, 0};
    push_history(topic, link, display.geometry.top_line, &wipe);
    return static_cast<int16_t>(topic + 1);
}

int16_t Viewer::previous_page(int16_t topic, Link link) {
    // The index is the lowest page '-' reaches. Topic 2 gives the index with nothing recorded, and
    // topic 3 records a left-to-right wipe and gives 2.
    if (topic - 1 <= INDEX_TOPIC) return INDEX_TOPIC;
    Rect wipe{NO_RECT, WIPE_LEFT_TO_RIGHT, 0, 0};
    push_history(topic, link, display.geometry.top_line, &wipe);
    return static_cast<int16_t>(topic - 1);
}

void Viewer::redraw_from(uint16_t top_line) {
    display.geometry.top_line = top_line;
    display.clear_page_window();
    display.draw_page();
}

Link Viewer::move_cursor(int16_t key, Link link) {
    WindowGeometry& g = display.geometry;
    uint16_t count = display.line_count();
    Link first = links.link_at(0);
    Link last = links.link_at(links.link_count() - 1);
    // Keys that set nothing keep the current link.
    Link found = link;
    // Home, End and the paging keys aim Up and Down at the new link's column.
    auto aim = [&](Link l) {
        found = l;
        if (l) links.desired_column = l->column;
    };
    switch (key) {
        case KEY_RIGHT:
        case KEY_SPACE:
        case '6':
            // scroll_one_line(-1) moves toward the end of the page and +1 toward its start. With
            // no link, or from the last link, Right only scrolls. Otherwise it scrolls only if the
            // next link is hidden, and takes the link's column once the link is visible.
            found = links.next_link(link);
            if (!link || link == last) {
                display.scroll_one_line(-1);
            } else {
                if (!links.link_in_view(found)) display.scroll_one_line(-1);
                if (links.link_in_view(found)) links.desired_column = found->column;
            }
            break;
        case KEY_LEFT:
        case '4':
            found = links.previous_link(link);
            if (!link || link == first) {
                display.scroll_one_line(+1);
            } else {
                if (!links.link_in_view(found)) display.scroll_one_line(+1);
                if (links.link_in_view(found)) links.desired_column = found->column;
            }
            break;
        case KEY_DOWN:
        case '2':
            // Up and Down leave desired_column alone, so a run of vertical moves keeps aiming at
            // the column set by the last horizontal move.
            found = links.link_below(link);
            if (!link || link == last || !links.link_in_view(found)) display.scroll_one_line(-1);
            break;
        case KEY_UP:
        case '8':
            found = links.link_above(link);
            if (!link || link == first || !links.link_in_view(found)) display.scroll_one_line(+1);
            break;
        case KEY_HOME:
        case '7':
            aim(links.first_link_in_view());
            break;
        case KEY_END:
        case '1':
            aim(links.last_link_in_view());
            break;
        case KEY_PGDN:
        case '3':
        case 'd':  // half a window, as in pagers
            if (display.scrollable() && g.top_line + g.visible_lines < count) {
                int step = key == 'd' ? std::max(g.visible_lines / 2, 1) : g.visible_lines;
                // With 21 visible lines, 100 lines in all and top 70, PgDn gives min(91, 79) = 79.
                // The key d steps max(10, 1) = 10 lines.
                redraw_from(static_cast<uint16_t>(std::min(g.top_line + step, count - g.visible_lines)));
            }
            aim(links.last_link_in_view());
            break;
        case KEY_PGUP:
        case '9':
        case 'u': {
            int step = key == 'u' ? std::max(g.visible_lines / 2, 1) : g.visible_lines;
            // With top 5 and a 21-line step, PgUp gives max(-16, 0) = 0.
            if (display.scrollable() && g.top_line != 0) redraw_from(static_cast<uint16_t>(std::max(g.top_line - step, 0)));
            aim(links.first_link_in_view());
            break;
        }
        case KEY_CTRL_HOME:
            if (display.scrollable()) redraw_from(0);
            aim(links.first_link_in_view());
            break;
        case KEY_CTRL_END:
            // The last full window: the page's final line lands on the bottom row.
            if (display.scrollable()) redraw_from(static_cast<uint16_t>(count - g.visible_lines));
            aim(links.last_link_in_view());
            break;
        default:
            services_.keyboard.beep();
            break;
    }
    // A target that is still hidden falls back to the old link if that link is visible, or to
    // none. The caller then takes the first visible link.
    if (!links.link_in_view(found)) found = links.link_in_view(link) ? link : nullptr;
    // Topics with column navigation take the column of every link reached, vertical moves
    // included.
    if (database_.topic.column_navigation && found) links.desired_column = found->column;
    return found;
}

}  // namespace kivo

// The search keys of the page, the marks over the matches in view, stepping
// through the manual, and the results page of a search of every manual.
#include "viewer/search.h"

#include <algorithm>
#include <array>
#include <climits>

#include "database/database.h"
#include "database/line_encoder.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// Lines kept above a match that the page scrolls to.
constexpr int CONTEXT_LINES = 2;
// The search of every manual shows its progress and looks for a key after
// this many topics.
constexpr int PROGRESS_EVERY = 64;
// A results line: at most 76 characters (its link, painted with one cell on
// either side, then fills the text area). The manual and topic titles with
// their separators take what the line with the match leaves, at least 40
// characters; the line keeps at least 36, room for any match after "...".
constexpr size_t RESULT_WIDTH = 76;
// MIN_TITLES is the least room the titles get, however long the line is.
constexpr size_t MIN_TITLES = 40;
// RESULT_MANUAL_TITLE caps the manual title, and MIN_TOPIC_TITLE is the room the topic title
// always keeps beside it.
constexpr size_t RESULT_MANUAL_TITLE = 24;
constexpr size_t MIN_TOPIC_TITLE = 10;
// Results lines start at body line 2, below the summary and a blank line,
// one column in from the frame.
constexpr int FIRST_RESULT_LINE = 2;
// The column where each result's link starts. Its painted span runs from here to column + length +
// 1.
constexpr uint8_t RESULT_COLUMN = 1;

// The text cut to n characters, its end replaced by "..." when it was longer.
std::string cut(std::string_view text, size_t n) {
    // This needs n of at least 3: for example, "abcdef" cut to 5 gives "ab...".
    if (text.size() <= n) return std::string(text);
    return std::string(text.substr(0, n - 3)) + "...";
}

}  // namespace

Search::Search(Services& services, Database& database, Viewer& viewer)
    : services_(services), database_(database), viewer_(viewer) {}

// ---- hooks of the viewer loop --------------------------------------------

bool Search::load_page(int16_t page) {
    // Returning false leaves other pages to the caller. The results page is built only when there
    // are results or a stopped search to report.
    if (page != SEARCH_RESULTS_PAGE || (results_.empty() && !stopped_)) return false;
    // The count includes the lines found beyond the listed maximum.
    int found = static_cast<int>(results_.size()) + unlisted_;
    std::vector<std::string> lines;
    if (stopped_)
        lines.push_back(" Stopped by a key after " + std::to_string(stopped_after_) + " topics: " +
                        std::to_string(found) + (found == 1 ? " line" : " lines") + " found so far.");
    else
        lines.push_back(" " + std::to_string(found) + (found == 1 ? " line" : " lines") + " found.");
    lines.emplace_back();
    for (const SearchResult& r : results_) lines.push_back(" " + r.text);
    if (unlisted_ > 0) {
        lines.emplace_back();
        lines.push_back(" ... and " + std::to_string(unlisted_) + " more " + (unlisted_ == 1 ? "line." : "lines."));
    }

    // The page is a topic record built in memory. Its lines are encoded with an empty dictionary
    // into results_body_, which is cleared and filled again each time.
    TopicRecord record;
    record.topic = SEARCH_RESULTS_PAGE;
    results_body_.clear();
    static const WordDictionary no_words;
    for (const std::string& line : lines) encode_line_into(results_body_, line, no_words);
    record.record = results_body_;
    record.line_count = static_cast<int>(lines.size());
    // The links are made one per listed result and in the same order, so link index i stands for
    // results_[i]. follow_result depends on this.
    for (size_t i = 0; i < results_.size(); ++i) {
        LinkEntry link;
        link.column = RESULT_COLUMN;
        link.line = static_cast<uint16_t>(FIRST_RESULT_LINE + i);
        link.length = static_cast<uint8_t>(results_[i].text.size());
        // The target is the results page itself; Enter on it is handled by follow_result.
        link.target = SEARCH_RESULTS_PAGE;
        record.links.push_back(link);
    }
    // The title is cut with "..." to TITLE_WIDTH, then centred.
    std::string title = cut("Search results for \"" + last_request.text + "\"", TITLE_WIDTH);
    std::copy(title.begin(), title.end(), record.title.begin());
    centre_text(record.title, TITLE_WIDTH);
    // The window height that set_window_mode copied into the database decides whether this page
    // scrolls.
    record.scrollable = record.line_count > database_.visible_lines;
    database_.topic = std::move(record);
    return true;
}

void Search::place_page(int16_t topic) {
    // Nothing happens unless the waiting match belongs to this topic in the manual loaded now.
    if (!pending_ || pending_->topic != topic || pending_->manual != database_.header.current_manual) return;
    WindowGeometry& g = viewer_.display.geometry;
    g.top_line = static_cast<uint16_t>(std::max(pending_->line - CONTEXT_LINES, 0));
    viewer_.display.clamp_top_line();
}

void Search::enter_page(int16_t topic, Link& current) {
    // The waiting match becomes the current one and is marked, once its page is on the screen.
    if (pending_ && pending_->topic == topic && pending_->manual == database_.header.current_manual) {
        current_match_ = pending_;
        mark_window(&*current_match_, current);
    } else if (mark_results_ && topic == SEARCH_RESULTS_PAGE) {
        mark_window(nullptr, current);
    }
    // Both are one-shot: any later page load starts without them.
    pending_.reset();
    mark_results_ = false;
}

void Search::paint_marks() {
    const CurrentColours& colours = services_.colours;
    // The current match is painted in the cursor colour, the others in the second highlight
    // colour.
    for (const Mark& m : marks_)
        services_.screen.paint_attributes(m.row, m.column, static_cast<int>(text_.size()),
                                          m.current ? colours.cursor : colours.hilite2);
}

SearchKeyOutcome Search::page_key(int16_t key, int16_t topic, Link& current) {
    // Every key first removes the marks, so the marks last until the next key.
    clear_marks();
    bool results_page = topic == SEARCH_RESULTS_PAGE;
    switch (key) {
        case '/':
        case KEY_CTRL_F:
            return open_box(false, topic, current);
        case KEY_ALT_F:
            return open_box(true, topic, current);
        case 'n':
        case 'N': {
            // With no search text yet, n and N only beep.
            if (text_.empty()) {
                services_.keyboard.beep();
                return {true, std::nullopt};
            }
            int direction = key == 'n' ? 1 : -1;
            const WindowGeometry& g = viewer_.display.geometry;
            const Match* m = current_match_ ? &*current_match_ : nullptr;
            bool in_view = m && m->manual == database_.header.current_manual && m->topic == topic &&
                           m->line >= g.top_line && m->line < g.top_line + g.visible_lines;
            // From the current match while it is in view, else from the window's edge.
            Position from = in_view         ? Position{m->line, m->column}
                            : direction > 0 ? Position{g.top_line, -1}
                                            : Position{g.top_line + g.visible_lines, -1};
            return find(direction, from, topic, current);
        }
        case KEY_ENTER:
            // Enter on any other page falls through to the empty outcome below.
            if (results_page) return follow_result(topic, current);
            break;
        case '+':
        case '=':
        case '-':
        case KEY_F3:
            // The results page has no place in the manual's order.
            if (results_page) {
                services_.keyboard.beep();
                return {true, std::nullopt};
            }
            break;
        default:
            break;
    }
    // An empty outcome means the search did not take the key and the viewer loop acts on it.
    return {};
}

// ---- the page and the manual ---------------------------------------------

SearchKeyOutcome Search::open_box(bool all_manuals, int16_t topic, Link& current) {
    // Without a read_request callback, search keys only beep.
    if (!read_request) {
        services_.keyboard.beep();
        return {true, std::nullopt};
    }
    // The box opens filled with the last request, and the key decides whether every manual is
    // searched.
    SearchRequest request = last_request;
    request.all_manuals = all_manuals;
    // Cancelling the box or entering an empty text changes nothing, yet the key counts as taken.
    if (!read_request(request) || request.text.empty()) return {true, std::nullopt};
    last_request = request;
    // A new text drops the current match.
    text_ = SearchText(request.text);
    current_match_.reset();
    if (request.all_manuals) return search_all_manuals(topic, current);
    // Column -1 lets a match at column 0 of the window's top line count.
    return find(1, Position{viewer_.display.geometry.top_line, -1}, topic, current);
}

SearchKeyOutcome Search::find(int direction, Position from, int16_t topic, Link& current) {
    // The search runs in this order: the rest of this page, the other topics of the manual, then
    // this page again from its other end, and finally a beep.
    if (auto m = find_on_page(direction, from)) {
        show_here(*m, current);
        return {true, std::nullopt};
    }
    // A negative topic number is searched on its own page only.
    if (topic >= 0) {
        if (auto m = find_in_other_topics(direction, topic)) {
            // Recorded as "+" and "-" record the page, with their wipes.
            Rect wipe{NO_RECT, direction > 0 ? WIPE_RIGHT_TO_LEFT : WIPE_LEFT_TO_RIGHT, 0, 0};
            // The page is pushed before the jump, so that Esc comes back here.
            viewer_.push_history(topic, current, viewer_.display.geometry.top_line, &wipe);
            // The match waits until the topic is loaded; place_page and enter_page take it up.
            pending_ = m;
            return {true, m->topic};
        }
    }
    // Forward from line -1 accepts every line. Backward from INT_MAX accepts every line up to the
    // end of the page.
    Position other_end = direction > 0 ? Position{-1, -1} : Position{INT_MAX, 0};
    if (auto m = find_on_page(direction, other_end)) {
        show_here(*m, current);
        return {true, std::nullopt};
    }
    services_.keyboard.beep();
    return {true, std::nullopt};
}

std::optional<Match> Search::find_on_page(int direction, Position from) const {
    const TopicRecord& page = database_.topic;
    std::optional<Match> found;
    std::vector<uint8_t> columns;
    auto match_at = [&](int line, int column) {
        return Match{database_.header.current_manual, static_cast<int16_t>(page.topic), static_cast<uint16_t>(line),
                     static_cast<uint8_t>(column), static_cast<uint8_t>(text_.size())};
    };
    int first = direction > 0 ? std::max(from.line, 0) : 0;
    for_each_shown_line(page.body(), page.line_count, database_.dictionary(), first,
                        [&](int n, std::string_view line, std::span<const uint8_t>) {
                            // Backward search stops once it is past the from line.
                            if (direction < 0 && n > from.line) return false;
                            text_.find_all(line, columns);
                            for (uint8_t c : columns) {
                                // Forward, a later line accepts any column, and the from line only
                                // columns to its right. The first such match ends the search.
                                if (direction > 0 && (n > from.line || c > from.column)) {
                                    found = match_at(n, c);
                                    return false;
                                }
                                // Backward, each qualifying match overwrites `found`, so the last
                                // one visited before the from point is kept.
                                if (direction < 0 && (n < from.line || c < from.column)) found = match_at(n, c);
                            }
                            return true;
                        });
    return found;
}

std::optional<Match> Search::find_in_other_topics(int direction, int16_t topic) {
    const ManualText* manual = current_manual_text();
    if (!manual) return std::nullopt;
    // Topics 1 to N-1 in a ring (the logo page is never searched), starting
    // next to `topic` and leaving it out.
    int ring = manual->topic_count() - 1;
    std::vector<uint8_t> columns;
    for (int k = 1; k <= ring; ++k) {
        // C++ % keeps the sign of a negative operand, hence the second modulo. For example, with
        // 10 topics (ring 9), from topic 1 going backward k = 1 gives ((0 − 1) % 9 + 9) % 9 + 1 =
        // 9, and going forward from topic 3 gives 4.
        int t = ((topic - 1 + direction * k) % ring + ring) % ring + 1;
        // At k = ring the walk comes back to the starting topic, which is skipped.
        if (t == topic) continue;
        auto text = manual->topic(t);
        // A topic that cannot be read is passed over.
        if (!text) continue;
        std::optional<Match> found;
        for_each_shown_line(text->body, text->line_count, manual->dictionary(), 0, [&](int n, std::string_view line, std::span<const uint8_t>) {
            text_.find_all(line, columns);
            if (columns.empty()) return true;
            // Forward takes a line's first column, backward its last.
            uint8_t c = direction > 0 ? columns.front() : columns.back();
            found = Match{manual_text_row_, static_cast<int16_t>(t), static_cast<uint16_t>(n), c,
                          static_cast<uint8_t>(text_.size())};
            // Forward stops at the first line with a match. Backward keeps reading, so it ends
            // with the topic's last match.
            return direction < 0;  // forward: the first is enough; backward: the last
        });
        // The nearest topic in ring order with a match wins.
        if (found) return found;
    }
    return std::nullopt;
}

const ManualText* Search::current_manual_text() {
    int row = database_.header.current_manual;
    if (row < 0) return nullptr;
    if (manual_text_row_ != row) {
        // The cached row is cleared before reading, so a failed read leaves no manual claimed as
        // cached.
        manual_text_row_ = -1;
        if (!manual_text_.read(services_.dos, database_.manuals[row].path)) return nullptr;
        manual_text_row_ = row;
    }
    return &manual_text_;
}

void Search::show_here(const Match& match, Link& current) {
    PageDisplay& display = viewer_.display;
    WindowGeometry& g = display.geometry;
    current_match_ = match;
    // The page is redrawn only when the match lies outside the window; otherwise only the marks
    // change.
    if (match.line < g.top_line || match.line >= g.top_line + g.visible_lines) {
        g.top_line = static_cast<uint16_t>(std::max(match.line - CONTEXT_LINES, 0));
        display.clamp_top_line();
        // The text area is blanked, as draw_page requires.
        display.clear_page_window();
        display.draw_page();
    }
    mark_window(&*current_match_, current);
}

void Search::mark_window(const Match* current_match, Link& current) {
    const WindowGeometry& g = viewer_.display.geometry;
    const TopicRecord& page = database_.topic;
    marks_.clear();
    std::vector<uint8_t> columns;
    for_each_shown_line(page.body(), page.line_count, database_.dictionary(), g.top_line,
                        [&](int n, std::string_view line, std::span<const uint8_t>) {
                            // The walk stops after the window's last line.
                            if (n >= g.top_line + g.visible_lines) return false;
                            text_.find_all(line, columns);
                            for (uint8_t c : columns) {
                                bool is_current = current_match && current_match->line == n && current_match->column == c;
                                // The mark goes at column c + 1, because the page text starts at
                                // screen column 1.
                                marks_.push_back(Mark{g.first_text_row + n - g.top_line, c + 1, is_current});
                            }
                            return true;
                        });
    if (current_match) {
        for (const LinkEntry& link : page.links) {
            // The test is for overlapping ranges. For example, a link at column 10 of length 5
            // (10–14) and a match at 13 of length 4 (13–16) give 13 < 15 and 10 < 17, so the link
            // holds the match.
            bool holds = link.line == current_match->line && current_match->column < link.column + link.length &&
                         link.column < current_match->column + current_match->length;
            if (holds) {
                current = &link;
                // Up and Down then aim from the link holding the match.
                viewer_.links.desired_column = link.column;
                break;
            }
        }
    }
    // A link out of view, or none at all, leaves no current link.
    if (!viewer_.links.link_in_view(current)) current = nullptr;
}

void Search::clear_marks() {
    // With no marks, there is nothing to repaint and no call to mark_links.
    if (marks_.empty()) return;
    for (const Mark& m : marks_)
        services_.screen.paint_attributes(m.row, m.column, static_cast<int>(text_.size()), services_.colours.text);
    marks_.clear();
    viewer_.display.mark_links();
}

// ---- every manual ----------------------------------------------------------

SearchKeyOutcome Search::search_all_manuals(int16_t topic, Link& current) {
    Screen& screen = services_.screen;
    const WindowGeometry& g = viewer_.display.geometry;
    ScreenSave saved;
    // The whole screen is saved, but only the bottom frame row is restored afterwards, since the
    // progress line is written there.
    screen.save_screen(saved);
    // The results so far stay until this search has something to show.
    std::vector<SearchResult> previous = std::move(results_);
    int previous_unlisted = unlisted_;
    results_.clear();
    unlisted_ = 0;
    bool stopped = false;
    int done = 0;
    ManualText manual;
    for (int row = 0; row < database_.manuals.count && !stopped; ++row) {
        // A manual that cannot be read is skipped.
        if (!manual.read(services_.dos, database_.manuals[row].path)) continue;
        // Topic 0 is left out here as well, as in the ring search.
        for (int t = 1; t < manual.topic_count() && !stopped; ++t) {
            if (auto text = manual.topic(t))
                for_each_shown_line(text->body, text->line_count, manual.dictionary(), 0,
                                    [&](int n, std::string_view line, std::span<const uint8_t> encoded) {
                                        // find gives one column per line, so each line adds at
                                        // most one result.
                                        int c = text_.find(line);
                                        if (c >= 0) add_result(manual, row, static_cast<int16_t>(t), n, encoded, c);
                                        return true;
                                    });
            // Keys are checked only every 64 topics. The key is read and dropped, so it is not
            // acted on as a command.
            if (++done % PROGRESS_EVERY == 0) {
                show_progress(done, g.window_bottom_row);
                if (services_.keyboard.key_available()) {
                    services_.keyboard.read_key();
                    stopped = true;
                }
            }
        }
    }
    screen.restore_rows(saved, g.window_bottom_row, g.window_bottom_row);
    // A search that found nothing and was not stopped restores the old results and beeps. A
    // stopped search still shows its page, even when empty.
    if (results_.empty() && !stopped) {
        results_ = std::move(previous);
        unlisted_ = previous_unlisted;
        services_.keyboard.beep();
        return {true, std::nullopt};
    }
    stopped_ = stopped;
    // The count is the number of topics visited, whether or not they could be read.
    stopped_after_ = done;
    mark_results_ = true;
    // A new search from the results page takes its place in the history.
    if (topic != SEARCH_RESULTS_PAGE) viewer_.push_history(topic, current, g.top_line, nullptr);
    return {true, SEARCH_RESULTS_PAGE};
}

void Search::add_result(const ManualText& manual, int row, int16_t topic, int line,
                        std::span<const uint8_t> encoded, int column) {
    // Results beyond the maximum are only counted.
    if (results_.size() >= MAX_SEARCH_RESULTS) {
        ++unlisted_;
        return;
    }
    std::array<char, LINE_BUFFER> decoded{};
    decode_line(encoded, manual.dictionary(), decoded);
    // The line is cut to SHOWN_COLUMNS before it is placed on the results line.
    decoded[SHOWN_COLUMNS] = '\0';
    std::string_view text(decoded.data());
    SearchResult result;
    result.match = Match{row, topic, static_cast<uint16_t>(line), static_cast<uint8_t>(column),
                         static_cast<uint8_t>(text_.size())};
    // The line without its indent; cut at its start when the match would
    // fall off the results line.
    size_t indent = std::min(text.find_first_not_of(' '), static_cast<size_t>(column));
    text.remove_prefix(indent);
    // This is where the match ends within the line without its indent.
    size_t match_end = static_cast<size_t>(column) - indent + text_.size();
    // The titles get the room that the line leaves, but never less than 40. For example, a
    // 50-character line gives 76 − 50 = 26, raised to 40; a 20-character line gives 56.
    size_t titles = std::max(RESULT_WIDTH - std::min(text.size(), RESULT_WIDTH), MIN_TITLES);
    // The 6 is the two " - " separators. The manual title gets at most min(24, titles − 16)
    // characters, which is 24 when titles is 40.
    std::string manual_title = cut(manual.title(), std::min(RESULT_MANUAL_TITLE, titles - 6 - MIN_TOPIC_TITLE));
    // The topic title gets whatever the manual title leaves of `titles`.
    std::string prefix = manual_title + " - " + cut(manual.topic_title(topic), titles - 6 - manual_title.size()) + " - ";
    // `room` is what the line text may take after the two titles and their separators.
    size_t room = RESULT_WIDTH - prefix.size();
    std::string shown;
    // When the text fits, or the match ends within `room`, the head of the line is shown.
    // Otherwise "..." precedes the room − 3 characters that end where the match ends. For example,
    // room 36 and match_end 50 give "..." followed by text[17..50).
    if (text.size() <= room || match_end <= room)
        shown = std::string(text.substr(0, room));
    else
        shown = "..." + std::string(text.substr(match_end - (room - 3), room - 3));
    // The final cut to 76 characters bounds the line whatever the parts came to.
    result.text = cut(prefix + shown, RESULT_WIDTH);
    results_.push_back(std::move(result));
}

void Search::show_progress(int topics_done, int row) {
    int found = static_cast<int>(results_.size()) + unlisted_;
    std::string line = " Searching every manual: " + std::to_string(topics_done) + " topics, " +
                       std::to_string(found) + (found == 1 ? " line" : " lines") + " found. Any key stops.";
    // The line is padded to the full screen width, so no part of an earlier progress line remains.
    line.resize(SCREEN_COLUMNS, ' ');
    services_.screen.write_string(line, row, 0, services_.colours.inverse);
}

SearchKeyOutcome Search::follow_result(int16_t topic, Link& current) {
    LinkCursor& links = viewer_.links;
    int index = links.link_index(current);
    // The current link's index equals the result's index, because load_page built the links in
    // result order.
    if (index < 0 || static_cast<size_t>(index) >= results_.size()) return {true, std::nullopt};
    const Match match = results_[static_cast<size_t>(index)].match;
    PageDisplay& display = viewer_.display;
    const WindowGeometry& g = display.geometry;
    // The box around the painted link, as following a link records it.
    int s = g.first_text_row + current->line - g.top_line;
    Rect box{current->column, static_cast<uint8_t>(s - 1), static_cast<uint8_t>(current->column + current->length + 1),
             static_cast<uint8_t>(s + 1)};
    uint16_t top = g.top_line;
    if (match.manual != database_.header.current_manual) {
        // Only a return of 1 from switch_manual counts as a switch.
        if (!switch_manual || switch_manual(match.manual) != 1) {
            // The manual stays as it was (its frame drawn anew): the results come back.
            load_page(topic);
            display.clamp_top_line();
            display.draw_page();
            current = links.link_at(index);
            return {true, std::nullopt};
        }
    }
    // After a switch the history holds the new manual's bottom entries; the
    // results go on top, so that Esc comes back to them.
    viewer_.history.push_history(SEARCH_RESULTS_PAGE, static_cast<uint16_t>(index), top, &box);
    // The match waits for the topic to load, where place_page scrolls to it and enter_page marks
    // it.
    pending_ = match;
    return {true, match.topic};
}

}  // namespace kivo

// Finding text from the page. `/` and Ctrl-F ask for a text in the search
// box, Alt-F for a text to find in every manual found; n and N step to the
// next and previous match, through the page and on through the manual's
// topics. The matches in view are painted until the next key, the current
// one in the cursor colour; a link that holds it becomes the current link.
// A search of every manual ends on a results page, a topic built in memory
// whose links open each match.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/links.h"
#include "viewer/text_search.h"

namespace kivo {

class Services;
class Database;
class Viewer;

// The results of the last search of every manual: a page that is not a topic
// of the manual, carried like one by the viewer loop and the history.
constexpr int16_t SEARCH_RESULTS_PAGE = -9;
// The results page lists at most this many lines with a match.
constexpr size_t MAX_SEARCH_RESULTS = 200;
// Ctrl-F, and the key code of Alt-F (the negated scan code of F).
constexpr int16_t KEY_CTRL_F = 6;
constexpr int16_t KEY_ALT_F = -33;

// What the search box edits: the text and where to look for it.
struct SearchRequest {
    std::string text;
    bool all_manuals = false;
};

// Where a match lies: a topic of a manual table row, a body line, its columns.
struct Match {
    int manual = -1;
    int16_t topic = 0;
    uint16_t line = 0;
    uint8_t column = 0;
    uint8_t length = 0;
};

// One line of the results page and the match it leads to.
struct SearchResult {
    Match match;
    std::string text;
};

// What the search made of a key: not one of its keys, or handled, with the
// page staying (no next) or left for the next topic or command.
struct SearchKeyOutcome {
    bool handled = false;
    std::optional<int16_t> next;
};

class Search {
public:
    Search(Services& services, Database& database, Viewer& viewer);
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // Set by the menus: the search box (edits the request; true for Enter)
    // and the switch to another manual table row (1 when it is current, the
    // history then reset). Without the box the search keys beep.
    std::function<bool(SearchRequest&)> read_request;
    std::function<int(int row)> switch_manual;

    // The text offered again by the box.
    SearchRequest last_request;
    // The last search of every manual: the lines listed, the lines with a
    // match beyond those, and whether a key stopped it.
    const std::vector<SearchResult>& results() const { return results_; }
    int unlisted_results() const { return unlisted_; }
    bool stopped() const { return stopped_; }

    // The viewer loop's hooks, in the order a page meets them.
    // Puts the results page into the current topic: true when there is one.
    bool load_page(int16_t page);
    // A page shown going forward: its top line brings the match it was
    // opened for into view.
    void place_page(int16_t topic);
    // The page waits for its first key: the match it was opened for is
    // marked and the link holding it made current.
    void enter_page(int16_t topic, Link& current);
    // Before every wait for a key: paints the marks of the matches in view.
    void paint_marks();
    // Every key of the page comes here first; the marks go at once.
    SearchKeyOutcome page_key(int16_t key, int16_t topic, Link& current);

private:
    struct Position {
        int line;
        int column;
    };
    struct Mark {
        int row;
        int column;
        bool current;
    };

    SearchKeyOutcome open_box(bool all_manuals, int16_t topic, Link& current);
    // The next (direction +1) or previous (-1) match from `from`: on the
    // page, then in the manual's other topics, then on the page from its
    // other end. One beep when there is none.
    SearchKeyOutcome find(int direction, Position from, int16_t topic, Link& current);
    std::optional<Match> find_on_page(int direction, Position from) const;
    std::optional<Match> find_in_other_topics(int direction, int16_t topic);
    // Scrolls the page to a match on it and marks the matches in view.
    void show_here(const Match& match, Link& current);
    // Marks every match in view; the current one, when given, in the cursor
    // colour, and a link holding it becomes the current link.
    void mark_window(const Match* current_match, Link& current);
    void clear_marks();
    // The current manual read whole, for the topics not loaded; null when
    // it cannot be read.
    const ManualText* current_manual_text();

    SearchKeyOutcome search_all_manuals(int16_t topic, Link& current);
    // Lists line `line` of a topic (its encoded form) with its first match at `column`.
    void add_result(const ManualText& manual, int row, int16_t topic, int line, std::span<const uint8_t> encoded,
                    int column);
    void show_progress(int topics_done, int row);
    SearchKeyOutcome follow_result(int16_t topic, Link& current);

    Services& services_;
    Database& database_;
    Viewer& viewer_;
    SearchText text_;
    std::vector<Mark> marks_;
    std::optional<Match> current_match_;
    std::optional<Match> pending_;  // the match the next page is opened for
    ManualText manual_text_;
    int manual_text_row_ = -1;
    std::vector<SearchResult> results_;
    int unlisted_ = 0;
    bool stopped_ = false;
    int stopped_after_ = 0;
    bool mark_results_ = false;
    std::vector<uint8_t> results_body_;
};

}  // namespace kivo

// The viewer: the page loop with its go-back history, the key commands of one
// page (link cursor, paging, window size, going back and forward) and the
// look-up of a topic by a word through the index page.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "viewer/links.h"
#include "viewer/page_display.h"
#include "viewer/search.h"
#include "viewer/viewer_state.h"

namespace kivo {

class Services;
class Database;

class Viewer {
public:
    Viewer(Services& services, Database& database);
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    PageDisplay display;
    LinkCursor links;
    History history;
    // Finding text: its keys, the marks over the matches and the results page.
    Search search;
    // Set for a resident run: Esc on the main menu then leaves the viewer.
    bool resident = false;
    // Reads the next key code, moving the current link when the pointer
    // passes over a link; a plain key read until the menu engine takes it.
    std::function<int16_t(Link& current)> read_command;
    // The screens of the function keys, set by their owners; a key whose
    // screen is not set beeps. The instructions may leave a choice in the
    // history; the manual menu gives 1 when another manual is current.
    std::function<int()> show_instructions;
    std::function<int()> manual_menu;
    std::function<int()> run_option_menu;
    std::function<void()> show_about_box;

    // Shows topic `start` (or acts on a command code) and goes on with the
    // pages and commands the user chooses: CMD_EXIT, CMD_EXIT_KEEP_PAGE or
    // VIEWER_FAILED.
    int16_t run_viewer(int16_t start);
    // The key commands of the page on the screen: the next topic or a command.
    int16_t handle_page_commands(int16_t topic);
    // The terminal changed size: the page is laid out again as soon as the
    // page (not a menu over it) waits for the next key.
    void terminal_resized();
    // The cursor move for a key from `link`: the new current link or none.
    Link move_cursor(int16_t key, Link link);

    // The history with links of the loaded topic.
    void push_history(int16_t topic, Link link, uint16_t top_line, const Rect* box);
    void pop_history() { history.pop_history(); }

    // The topic the index page names by `word` (upper-cased in place): a
    // topic 1..N-1, CMD_EXIT or CMD_BACK, recording the index page in the
    // history; 0 when the word is empty or nothing valid matches.
    int16_t lookup_topic(std::string& word);

private:
    // Removes the newest history entry and returns the page it recorded,
    // to be shown with its cursor and scroll position.
    int16_t go_back();
    // The transition that clears the text area before a page is drawn.
    void clear_for_page(const Rect& box);
    std::optional<int16_t> follow_link(int16_t topic, Link link);
    int16_t next_page(int16_t topic, Link link);
    int16_t previous_page(int16_t topic, Link link);
    // Paging keys: a new top line, the text area cleared and the page drawn.
    void redraw_from(uint16_t top_line);
    // True for a link target the viewer can act on.
    bool valid_target(int16_t target) const;

    Services& services_;
    Database& database_;
    bool reading_page_ = false;
    bool resize_pending_ = false;
};

}  // namespace kivo

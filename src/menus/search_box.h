// The search box: one line over the window's bottom frame row, in the menu
// colours, with a text field (a blinking cursor and the usual editing keys),
// where the search looks (this manual or every manual found) and three
// buttons the mouse can click: Enter, Tab (the other place) and Esc.
#pragma once

namespace kivo {

class Services;
class MenuEngine;
class PageDisplay;
struct SearchRequest;

class SearchBox {
public:
    SearchBox(Services& services, MenuEngine& engine, PageDisplay& display);
    SearchBox(const SearchBox&) = delete;
    SearchBox& operator=(const SearchBox&) = delete;

    // Edits the request, its text offered again (the first character typed
    // replaces it): true for Enter with a text, false for Esc or a click
    // outside the box. The row and the cursor come back as they were.
    bool read(SearchRequest& request);

private:
    Services& services_;
    MenuEngine& engine_;
    PageDisplay& display_;
};

}  // namespace kivo

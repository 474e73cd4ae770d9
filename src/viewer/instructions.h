// The built-in instructions (F1): four pages in a box over the viewer, the
// first of them the function menu whose key boxes act on their keys; and the
// about box (F8) with the manual's title or header text and our credits.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "menus/menu_engine.h"

namespace kivo {

class Services;
class Database;
class Viewer;

constexpr int INSTRUCTION_PAGES = 4;
constexpr int INSTRUCTION_LINES = 22;
constexpr int ABOUT_LINE_CAPACITY = 71;  // a header text line and its NUL

// The function menu's ten key boxes (F1 to F10) on page 1.
extern const std::array<MenuItem, 11> FUNCTION_MENU_ITEMS;
// Pages 2 to 4: one item over the whole box, answering Enter.
extern const std::array<MenuItem, 2> PAGE_CONTINUE_ITEM;

class Instructions {
public:
    Instructions(Services& services, Database& database, MenuEngine& engine, Viewer& viewer);
    Instructions(const Instructions&) = delete;
    Instructions& operator=(const Instructions&) = delete;

    // The instruction pages from page 1; a choice in the function menu is
    // left as a history entry (a command code or the main menu topic) for
    // the viewer loop. Ends with the frame drawn; returns 0.
    int show_instructions();
    // Page n (0 to 3) at rows 2 to 23, columns 3 to 76.
    void draw_instruction_page(int n);
    // The about box over the page until a key or a click; the caller redraws
    // the frame and the page.
    void show_about_box();
    // Line n (0: the manual title; 1 to 5: lines of the header text when the
    // manual asks for them) into `buffer`, NUL-terminated: 1, or 0 when
    // there is no such line.
    int about_text_line(std::span<char, ABOUT_LINE_CAPACITY> buffer, int n) const;

private:
    // Leaves `value` for the viewer loop as a history entry.
    void record(int16_t value);

    Services& services_;
    Database& database_;
    MenuEngine& engine_;
    Viewer& viewer_;
};

}  // namespace kivo

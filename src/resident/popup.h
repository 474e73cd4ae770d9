// The pop-up: the body of every pop-up of the resident viewer. It takes the
// interrupted program's screen as the viewer's background, opens the current
// manual, chooses the first page from the request that caused the pop-up,
// runs the ordinary viewer and finally puts everything back.
#pragma once
#include <cstdint>
#include <functional>

#include "resident/kernel.h"
#include "services/screen.h"

namespace kivo {

class Services;
class Database;
class Memory;
class Viewer;
class MessageBoxes;
class ManualMenu;

// Everything a pop-up works with; all of it lives as long as the program.
struct PopupParts {
    Services& services;
    Database& database;
    Memory& memory;
    Viewer& viewer;
    MessageBoxes& boxes;
    ResidentKernel& kernel;
    ChildHost& host;
    ManualMenu& manual_menu;  // a request block may switch manuals through it
};

class Popup {
public:
    explicit Popup(const PopupParts& parts);
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;

    // The body of a pop-up; always ends through leave_popup.
    [[noreturn]] void run_popup();

    // Restores the screen and the mouse, gives back the pop-up's buffers and
    // leaves the pop-up.
    [[noreturn]] void close_popup();
    // The "Problem accessing file." box, then the manual file closed and the
    // pop-up closed.
    [[noreturn]] void show_file_error();

    PopupParts parts;
    // The interrupted program's screen as the pop-up found it.
    ScreenSave screen_copy;

private:
    // Ctrl-C ignored while the pop-up runs, and the child's end closing it;
    // the previous handlers come back in restore_popup_environment.
    void enter_popup_environment();
    void restore_popup_environment();
    // The history as a first pop-up needs it; false when the main menu page
    // cannot be loaded.
    bool prepare_history();

    uint16_t screen_block_ = 0;
    std::function<void()> saved_break_handler_;
    std::function<void()> saved_child_handler_;
    bool environment_entered_ = false;
};

}  // namespace kivo

// The body of a pop-up and its two endings.
#include "resident/popup.h"

#include <string>

#include "base/arena.h"
#include "database/database.h"
#include "menus/manual_menu.h"
#include "menus/message_boxes.h"
#include "resident/request_dispatch.h"
#include "resident/word_lookup.h"
#include "services/services.h"
#include "viewer/viewer.h"

namespace kivo {

Popup::Popup(const PopupParts& parts_in) : parts(parts_in) {}

void Popup::enter_popup_environment() {
    Services& services = parts.services;
    saved_break_handler_ = services.break_handler;
    services.break_handler = [] {};  // Ctrl-C and Ctrl-Break do nothing in a pop-up
    // The program under the pop-up ended: there is nothing to come back to,
    // the pop-up closes at once.
    saved_child_handler_ = services.child_handler;
    services.child_handler = [this] {
        if (!parts.host.child_ended()) return;
        parts.database.close_manual();
        close_popup();
    };
    environment_entered_ = true;
}

void Popup::restore_popup_environment() {
    if (!environment_entered_) return;
    parts.services.break_handler = saved_break_handler_;
    parts.services.child_handler = saved_child_handler_;
    environment_entered_ = false;
}

bool Popup::prepare_history() {
    Viewer& viewer = parts.viewer;
    History& history = viewer.history;
    if (history.history_depth >= 2) return true;
    if (!parts.database.load_topic(MAIN_MENU_TOPIC)) return false;
    history.history_depth = 0;
    Link first = viewer.links.link_at(0);
    viewer.push_history(CMD_EXIT, first, 0, nullptr);
    viewer.push_history(MAIN_MENU_TOPIC, first, 0, nullptr);
    return true;
}

void Popup::run_popup() {
    Services& services = parts.services;
    Screen& screen = services.screen;
    Terminal* terminal = services.terminal;
    Viewer& viewer = parts.viewer;
    Mouse& mouse = services.mouse;
    // A pop-up that failed after a go-back leaves nothing for this one.
    viewer.history.going_back = false;
    if (parts.host.child_ended()) leave_popup();  // nothing left to come back to

    // The viewer needs 80 x 24 cells: on a smaller terminal one beep, nothing else.
    auto [rows, columns] = parts.host.terminal_size();
    if (terminal == nullptr || rows < MIN_TERMINAL_ROWS || columns < MIN_TERMINAL_COLUMNS) {
        if (terminal) terminal->beep();
        leave_popup();
    }
    screen.resize(rows);
    screen_block_ = parts.memory.allocate(static_cast<uint32_t>(screen.screen_rows()) * 160 + 10);
    if (screen_block_ == 0) {  // no room for the screen copy: as for a wrong size
        terminal->beep();
        leave_popup();
    }
    parts.host.begin_popup();
    enter_popup_environment();

    // The interrupted screen becomes the viewer's background.
    ScreenSave child;
    parts.host.child_screen(child, screen.screen_rows());
    screen.restore_rows(child, 0, screen.screen_rows() - 1);
    screen.restore_cursor(child);
    screen.save_screen(screen_copy);
    if ((services.colours.border & 0x70) == 0) screen_copy.fill_attribute = 0x07;
    viewer.display.screen_save = &screen_copy;  // what a half window leaves visible
    parts.database.screen_save = &screen_copy;
    // On a larger terminal the child's screen stays visible around the viewer's.
    Backdrop backdrop;
    parts.host.child_backdrop(backdrop);
    terminal->set_backdrop(std::move(backdrop));
    services.refresh();  // kept by the lent terminal, shown as it is taken back
    terminal->resume();

    viewer.display.set_window_mode(viewer.display.geometry.window_mode);
    screen.hide_cursor();
    if (mouse.mouse_present) {
        mouse.take_over_mouse();
        mouse.set_mouse_position(0, 0);
        mouse.show_mouse();
        viewer.display.set_window_mode(viewer.display.geometry.window_mode);
    }

    Database& database = parts.database;
    if (database.open_manual(database.header.current_manual) < 0) show_file_error();
    if (!prepare_history()) show_file_error();

    const PopupRequest& request = parts.kernel.popup_request();
    uint16_t code = request.code;
    int16_t t = dispatch_request(code, request.arg, request.data, viewer, database, parts.manual_menu);
    const HotKeys& keys = parts.kernel.hot_keys();
    if (code == (keys.lookup_scan & 0xFF) || code == REQUEST_WORD_AT_CURSOR) {
        std::string word;
        CursorRow row;  // the child's whole row: a cursor right of column 79 finds its word too
        parts.host.child_cursor_row(row.characters, row.column);
        t = look_up_word_at_cursor(viewer, row, word);
        if (t == 0) t = parts.manual_menu.lookup_in_other_manuals(word);
        if (t == 0) {
            viewer.display.draw_frame();
            parts.boxes.show_unable_to_locate(word);
            t = MAIN_MENU_TOPIC;
            viewer.history.going_back = false;
        }
    }
    if (code == (keys.popup_scan & 0xFF) || code == REQUEST_RESUME) {
        viewer.pop_history();
        t = viewer.history.removed().topic;
        viewer.history.going_back = true;
    }
    if (viewer.run_viewer(t) == VIEWER_FAILED) show_file_error();
    database.close_manual();
    close_popup();
}

void Popup::close_popup() {
    Services& services = parts.services;
    services.screen.restore_screen(screen_copy);
    services.mouse.hide_mouse();
    services.mouse.give_back_mouse();
    if (screen_block_ != 0) parts.memory.release(screen_block_);  // the manual's buffers go with it
    screen_block_ = 0;
    restore_popup_environment();
    if (services.terminal) {
        services.terminal->set_backdrop({});
        services.terminal->suspend();
    }
    leave_popup();
}

void Popup::show_file_error() {
    parts.boxes.show_file_error_box();
    parts.database.close_manual();
    close_popup();
}

}  // namespace kivo

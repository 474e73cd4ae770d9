// The manual selection menu (F6): the manuals found at start-up in a box
// over the page; choosing one opens it, shows its main menu and starts a
// fresh go-back history. With one manual only, a short notice.
#pragma once
#include <cstdint>
#include <string>

namespace kivo {

class Services;
class Database;
class MenuEngine;
class MessageBoxes;
class Viewer;

class ManualMenu {
public:
    ManualMenu(Services& services, Database& database, MenuEngine& engine, Viewer& viewer, MessageBoxes& boxes);
    ManualMenu(const ManualMenu&) = delete;
    ManualMenu& operator=(const ManualMenu&) = delete;

    // The item the menu opens on (1 = the first row of the manual table); set
    // when the user chooses an item, by a switch of manuals on request, and by
    // every switch that succeeds.
    uint16_t last_manual_choice = 1;

    // 1 when another manual has been made current (history reset, frame
    // drawn), 0 when the page where F6 was pressed is to come back.
    int manual_menu();
    // Makes manual table row n the current manual with its main menu topic
    // loaded: 1, or 0 with the previous manual open again. The frame is drawn
    // either way. When the previous manual cannot be opened again either, no
    // manual is open (every load fails at once) and a box says so.
    int switch_manual(int n);
    // Looks `word` up in the index pages of the manuals other than the
    // current one, in the order they were found (imported man pages, for one,
    // are seldom the current manual). The manual that knows it stays current,
    // with a fresh history (its main menu left out when `without_main_menu`:
    // a start where going back leaves); the topic is returned. When none
    // knows it, the manual current before is current again with the history
    // it had, and 0 is returned.
    int16_t lookup_in_other_manuals(std::string word, bool without_main_menu = false);

private:
    Services& services_;
    Database& database_;
    MenuEngine& engine_;
    Viewer& viewer_;
    MessageBoxes& boxes_;
};

}  // namespace kivo

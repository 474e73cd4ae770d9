// Acting on a request at the start of a pop-up.
#include "resident/request_dispatch.h"

#include <array>
#include <string>

#include "database/database.h"
#include "database/discovery.h"
#include "menus/manual_menu.h"
#include "resident/request_message.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// The text at `offset` of the request data, cut at `max` characters.
std::string request_text(std::span<const uint8_t> data, size_t offset, size_t max) {
    std::array<char, MAX_BLOCK_MANUAL_TITLE + 1> buffer{};
    copy_far_text(data, offset, std::span(buffer.data(), max + 1), max);
    return std::string(buffer.data());
}

// True when a block's far pointer at `field` is not null.
bool pointer_set(std::span<const uint8_t> data, size_t field) {
    return peek_word(data, field) != 0 || peek_word(data, field + 2) != 0;
}

// A topic number the viewer may be started with.
int16_t shown_topic(uint16_t number, const Database& database) {
    auto topic = static_cast<int16_t>(number);
    return topic >= 1 && topic < database.header.topic_count ? topic : 0;
}

// A name the current manual does not know is looked for in the others too,
// unless the request named the manual.
int16_t topic_by_name(Viewer& viewer, ManualMenu& manual_menu, std::string name, bool other_manuals) {
    int16_t found = viewer.lookup_topic(name);
    if (found == 0 && other_manuals) found = manual_menu.lookup_in_other_manuals(name);
    return found;
}

int16_t dispatch_block(std::span<const uint8_t> data, Viewer& viewer, Database& database, ManualMenu& manual_menu) {
    uint16_t mode = peek_word(data, BLOCK_WINDOW_MODE);
    if (mode <= 2) viewer.display.set_window_mode(mode);
    const bool manual_named = pointer_set(data, BLOCK_MANUAL_TITLE);
    if (manual_named) {
        std::string title = request_text(data, peek_word(data, BLOCK_MANUAL_TITLE), MAX_BLOCK_MANUAL_TITLE);
        select_manual_by_title(database.manuals, title, [&manual_menu](int row) {
            manual_menu.last_manual_choice = static_cast<uint16_t>(row + 1);
            return manual_menu.switch_manual(row);
        });
    }
    if (pointer_set(data, BLOCK_TOPIC_NAME))
        return topic_by_name(viewer, manual_menu,
                             request_text(data, peek_word(data, BLOCK_TOPIC_NAME), MAX_BLOCK_TOPIC_NAME),
                             !manual_named);
    return shown_topic(peek_word(data, BLOCK_TOPIC_NUMBER), database);
}

}  // namespace

int16_t dispatch_request(uint16_t code, uint16_t arg, std::span<const uint8_t> data, Viewer& viewer,
                         Database& database, ManualMenu& manual_menu) {
    int16_t t = MAIN_MENU_TOPIC;
    if (code == REQUEST_TOPIC_NUMBER) t = shown_topic(arg, database);
    if (code == REQUEST_TOPIC_NAME)
        t = topic_by_name(viewer, manual_menu, request_text(data, 0, MAX_REQUEST_TOPIC_NAME), true);
    if (code == REQUEST_BLOCK) t = dispatch_block(data, viewer, database, manual_menu);
    if (t == 0) {
        viewer.display.draw_frame();
        t = MAIN_MENU_TOPIC;
        viewer.history.going_back = false;
    }
    return t;
}

}  // namespace kivo

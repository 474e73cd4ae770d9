// Requests: the first topic of a pop-up, and the word at the cursor.
#include "resident/requests.h"

#include "resident/popup.h"
#include "viewer/viewer_state.h"

namespace kivo {

int16_t dispatch_request(Popup& popup) {
    (void)popup;
    return MAIN_MENU_TOPIC;
}

int16_t look_up_word_at_cursor(Popup& popup, std::string& word) {
    (void)popup;
    word.clear();
    return 0;
}

}  // namespace kivo

// What a pop-up shows first for the request that caused it, and the word
// under the interrupted program's cursor.
#pragma once
#include <cstdint>
#include <string>

namespace kivo {

class Popup;

// The topic to start with (2, the main menu page, unless a request names
// another); may set the window mode, change the current manual and draw the
// empty viewer frame.
int16_t dispatch_request(Popup& popup);

// The topic named by the word under the interrupted program's cursor in the
// pop-up's screen copy, or 0 (the word is left in the command line's topic
// word for the "Unable to locate" box).
int16_t look_up_word_at_cursor(Popup& popup, std::string& word);

}  // namespace kivo

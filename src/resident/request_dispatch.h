// What a request asks the pop-up to show first: the topic by name or by
// number, or what a request block says (window size, manual and topic).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo {

class Viewer;
class Database;
class ManualMenu;

// The longest topic name taken from a request (01h) and from a request block,
// and the longest manual title.
constexpr size_t MAX_REQUEST_TOPIC_NAME = 31;
constexpr size_t MAX_BLOCK_TOPIC_NAME = 32;
constexpr size_t MAX_BLOCK_MANUAL_TITLE = 64;

// The topic the pop-up starts with for request `code` with its argument word
// (the topic number of F1h) and the data that came with it (the name of F0h,
// the block of F2h): the topic found or given, else the main menu page over
// an empty frame with no going back. Topic numbers outside 1..N-1 count as 0.
// A block may set the window mode and make the manual with its title (in any
// letter case) current, which the manual menu then opens on. Every other code
// gives the main menu page and leaves the look-up and the resume to the pop-up.
int16_t dispatch_request(uint16_t code, uint16_t arg, std::span<const uint8_t> data, Viewer& viewer,
                         Database& database, ManualMenu& manual_menu);

}  // namespace kivo

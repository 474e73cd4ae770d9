// What caused a pop-up: a hot key's scan code, or a request that another
// program made through the request channel, with its two argument words.
#pragma once
#include <cstdint>

namespace kivo {

// Request codes; a code below REQUEST_TOPIC_NAME is a hot key's scan code.
enum RequestCode : uint16_t {
    REQUEST_NONE = 0,
    REQUEST_TOPIC_NAME = 0xF0,      // the topic whose name `arg` refers to
    REQUEST_TOPIC_NUMBER = 0xF1,    // topic number `arg`
    REQUEST_BLOCK = 0xF2,           // as the request block `arg` refers to says
    REQUEST_WORD_AT_CURSOR = 0xF3,  // the word under the interrupted program's cursor
    REQUEST_RESUME = 0xF4,          // the page where the user left off
};

struct PopupRequest {
    uint16_t code = REQUEST_NONE;
    uint16_t arg = 0;          // a topic number, or where the caller's data is
    uint16_t arg_segment = 0;  // the second half of the reference to the caller's data

    bool operator==(const PopupRequest&) const = default;
};

// True for the codes other programs ask with (as opposed to hot keys).
constexpr bool is_program_request(uint16_t code) {
    return code >= REQUEST_TOPIC_NAME && code <= REQUEST_RESUME;
}

}  // namespace kivo

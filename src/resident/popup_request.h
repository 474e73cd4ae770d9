// What caused a pop-up: a hot key's scan code, or a request that another
// program made through the request channel, with its two argument words.
#pragma once
#include <cstdint>
#include <vector>

#include "resident/request_message.h"

namespace kivo {

// The request codes (REQUEST_TOPIC_NAME and on) are in request_message.h; a
// code below them is a hot key's scan code, 0 is none.
constexpr uint16_t REQUEST_NONE = 0;

struct PopupRequest {
    uint16_t code = REQUEST_NONE;
    uint16_t arg = 0;          // a topic number
    uint16_t arg_segment = 0;  // kept for the caller's data reference; not used on this host
    // The data that came with the request (a topic name, a request block and
    // its texts), copied when the request was made.
    std::vector<uint8_t> data;

    bool operator==(const PopupRequest&) const = default;
};

// True for the codes other programs ask with (as opposed to hot keys).
constexpr bool is_program_request(uint16_t code) {
    return code >= REQUEST_TOPIC_NAME && code <= REQUEST_RESUME;
}

}  // namespace kivo

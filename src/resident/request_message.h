// The messages of the request interface: a request is the image of the four
// registers AX, BX, CX and DX (little-endian words), followed, for the calls
// that pass DS:DX, by the data it points to, copied at request time: the
// NUL-terminated topic name for AL = 01h; for AL = 03h the request block,
// whose two text pointers give the position of their text inside this data.
// The answer is the four registers again. Both travel as request-socket
// frames; a payload that does not decode is malformed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The four registers a request passes and an answer returns.
struct RegisterPack {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;

    friend bool operator==(const RegisterPack&, const RegisterPack&) = default;
};

// The multiplex number in AH that the resident copy answers to.
constexpr uint8_t MULTIPLEX_ID = 0xEE;
// The calls in AL.
enum MultiplexCall : uint8_t {
    CALL_INSTALLATION_CHECK = 0x00,
    CALL_TOPIC_NAME = 0x01,
    CALL_TOPIC_NUMBER = 0x02,
    CALL_REQUEST_BLOCK = 0x03,
    CALL_WORD_AT_CURSOR = 0x04,
    CALL_RESUME = 0x05,
};
// AX of the installation check's answer.
constexpr uint16_t INSTALLED_ANSWER = 0x00FF;

// The request block's layout: two far pointers (offset, then segment; both 0
// is null), the topic number and the window mode.
constexpr size_t BLOCK_MANUAL_TITLE = 0;
constexpr size_t BLOCK_TOPIC_NAME = 4;
constexpr size_t BLOCK_TOPIC_NUMBER = 8;
constexpr size_t BLOCK_WINDOW_MODE = 10;
constexpr size_t REQUEST_BLOCK_SIZE = 12;

constexpr size_t REGISTER_BYTES = 8;

// A request as it arrived: the registers and the data DS:DX points to (empty
// for the calls without data).
struct MultiplexRequest {
    RegisterPack registers;
    std::vector<uint8_t> data;
};

// The payload of a request frame, and back; none when it is malformed: fewer
// than four registers, data after a call that takes none, a topic name
// without its NUL, a block that is cut or whose text pointer points outside
// the data or at a text without its NUL.
std::vector<uint8_t> encode_request(const MultiplexRequest& request);
std::optional<MultiplexRequest> decode_request(std::span<const uint8_t> payload);

// The payload of an answer frame, and back (none unless exactly four registers).
std::vector<uint8_t> encode_answer(const RegisterPack& registers);
std::optional<RegisterPack> decode_answer(std::span<const uint8_t> payload);

// Requests as a client builds them.
MultiplexRequest topic_name_request(std::string_view name);
MultiplexRequest topic_number_request(uint16_t number);
// A null title keeps the current manual; a null topic name means `topic_number`.
MultiplexRequest block_request(const std::optional<std::string>& manual_title,
                               const std::optional<std::string>& topic_name, uint16_t topic_number,
                               uint16_t window_mode);
MultiplexRequest plain_request(uint8_t call);

// The pop-up request codes that the calls 01h to 05h record.
enum RequestCode : uint16_t {
    REQUEST_TOPIC_NAME = 0xF0,
    REQUEST_TOPIC_NUMBER = 0xF1,
    REQUEST_BLOCK = 0xF2,
    REQUEST_WORD_AT_CURSOR = 0xF3,
    REQUEST_RESUME = 0xF4,
};

// How the resident copy answers a call: the registers that go back and the
// pop-up request to record (0: none). AL = 00h answers 00FFh and the hot
// keys; 01h to 05h answer 0 and record F0h to F4h; 06h to FFh answer 1; a
// call for another multiplex number comes back unchanged, as there is no
// earlier handler to pass it to. Registers not named come back unchanged.
struct MultiplexAnswer {
    RegisterPack registers;
    uint16_t request_code = 0;
};
MultiplexAnswer answer_multiplex(const RegisterPack& call, uint16_t popup_scan, uint16_t lookup_scan,
                                 uint16_t shift_mask);

}  // namespace kivo

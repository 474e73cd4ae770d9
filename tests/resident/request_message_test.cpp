// The request interface's messages: the byte layout, what counts as
// malformed, and the answer to every call.
#include <gtest/gtest.h>

#include <vector>

#include "resident/request_message.h"

namespace kivo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RequestMessage, LayoutIsRegistersThenTheData) {
    // The registers come first as four 16-bit little-endian words with ax first, so 0xEE02 is sent
    // as 02 EE. A number request carries its number in the fourth register and has no data after
    // the registers.
    EXPECT_EQ(encode_request(topic_number_request(0x1234)), (Bytes{0x02, 0xEE, 0, 0, 0, 0, 0x34, 0x12}));
    // A name request leaves the other three registers at zero and sends the name after them, ended
    // by its NUL.
    EXPECT_EQ(encode_request(topic_name_request("ls")), (Bytes{0x01, 0xEE, 0, 0, 0, 0, 0, 0, 'l', 's', 0}));
    // The block: title at 12, topic name after it, number 7, window mode 1.
    EXPECT_EQ(encode_request(block_request("T", "ab", 7, 1)),
              (Bytes{0x03, 0xEE, 0, 0, 0, 0, 0, 0,                   // registers
                     12, 0, 0, 0, 14, 0, 0, 0, 7, 0, 1, 0,          // the block
                     'T', 0, 'a', 'b', 0}));                         // its texts
    // With neither text, both 4-byte pointers are zero and the data is only the 12-byte block.
    // Here the number is 2 and the window mode is 0.
    EXPECT_EQ(encode_request(block_request(std::nullopt, std::nullopt, 2, 0)),
              (Bytes{0x03, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(encode_answer(RegisterPack{0x00FF, 0x23, 0x26, 8}), (Bytes{0xFF, 0, 0x23, 0, 0x26, 0, 8, 0}));
}

TEST(RequestMessage, EncodedRequestsDecodeToThemselves) {
    // The list covers the name, number and block calls, calls with no data, an unknown call (0xFF)
    // and a multiplex number other than 0xEE. Each must come back unchanged.
    for (const MultiplexRequest& request :
         {topic_name_request("printf"), topic_number_request(9), block_request("Title", std::nullopt, 3, 2),
          block_request(std::nullopt, "name", 0, 0), plain_request(CALL_INSTALLATION_CHECK),
          plain_request(CALL_WORD_AT_CURSOR), plain_request(0xFF), MultiplexRequest{{0x1234, 1, 2, 3}, {}}}) {
        // decode_request returns an empty result when the payload is refused, so the ASSERT below
        // stops before it is dereferenced.
        auto decoded = decode_request(encode_request(request));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->registers, request.registers);
        EXPECT_EQ(decoded->data, request.data);
    }
}

TEST(RequestMessage, MalformedPayloadsDoNotDecode) {
    const Bytes block_head = {0x03, 0xEE, 0, 0, 0, 0, 0, 0};
    // Puts the register bytes of a block call in front of the given data, so each block case lists
    // only its block and texts.
    auto block = [&](Bytes data) {
        Bytes payload = block_head;
        payload.insert(payload.end(), data.begin(), data.end());
        return payload;
    };
    // Pointers count from the start of the data. A pointer must be zero or land at byte 12 or
    // later, just past the block, and inside the data. A text must end with its NUL. Only name and
    // block calls of multiplex 0xEE may carry data.
    struct Case {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"empty", {}},
        {"three registers", {0, 0xEE, 0, 0, 0, 0}},
        {"data after a number request", {0x02, 0xEE, 0, 0, 0, 0, 5, 0, 'x'}},
        {"data after another multiplex number", {0x01, 0x12, 0, 0, 0, 0, 0, 0, 'x', 0}},
        {"topic name without its NUL", {0x01, 0xEE, 0, 0, 0, 0, 0, 0, 'l', 's'}},
        {"topic name missing", {0x01, 0xEE, 0, 0, 0, 0, 0, 0}},
        {"block cut short", block({0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 1})},
        {"title pointer inside the block", block({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0})},
        {"title pointer past the data", block({40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0})},
        {"topic text without its NUL", block({0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'})},
        {"segment alone makes a pointer", block({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode_request(c.payload)) << c.name;
    EXPECT_FALSE(decode_answer(Bytes(7)));
    EXPECT_FALSE(decode_answer(Bytes(9)));
}

TEST(MultiplexAnswer, EveryCallAnswersAsTabled) {
    // These three values are handed to answer_multiplex and come back in the installation-check
    // answer, so the test can tell they pass through unchanged.
    const uint16_t popup = 0x23, lookup = 0x26, mask = 8;
    struct Case {
        RegisterPack call;
        RegisterPack answer;
        uint16_t request;
    } cases[] = {
        {{0xEE00, 1, 2, 3}, {0x00FF, popup, lookup, mask}, 0},
        {{0xEE01, 1, 2, 3}, {0, 1, 2, 3}, REQUEST_TOPIC_NAME},
        {{0xEE02, 1, 2, 3}, {0, 1, 2, 3}, REQUEST_TOPIC_NUMBER},
        {{0xEE03, 1, 2, 3}, {0, 1, 2, 3}, REQUEST_BLOCK},
        {{0xEE04, 1, 2, 3}, {0, 1, 2, 3}, REQUEST_WORD_AT_CURSOR},
        {{0xEE05, 1, 2, 3}, {0, 1, 2, 3}, REQUEST_RESUME},
        {{0xEE06, 1, 2, 3}, {1, 1, 2, 3}, 0},
        {{0xEEFF, 1, 2, 3}, {1, 1, 2, 3}, 0},
        {{0xED00, 1, 2, 3}, {0xED00, 1, 2, 3}, 0},
        {{0x1205, 4, 5, 6}, {0x1205, 4, 5, 6}, 0},
    };
    for (const Case& c : cases) {
        // For 0xEE00 the answer is 0x00FF plus the three values. Calls 0xEE01 to 0xEE05 clear ax,
        // keep the other registers and name a request. 0xEE06 and above set ax to 1. Any ax
        // outside 0xEE is returned untouched.
        MultiplexAnswer answer = answer_multiplex(c.call, popup, lookup, mask);
        // std::hex prints the failing ax in hex, which matches how the call numbers are written.
        EXPECT_EQ(answer.registers, c.answer) << std::hex << c.call.ax;
        EXPECT_EQ(answer.request_code, c.request) << std::hex << c.call.ax;
    }
}

}  // namespace
}  // namespace kivo

// Encoding and decoding the request interface's messages, and the answers.
#include "resident/request_message.h"

#include <algorithm>

namespace kivo {

namespace {

uint16_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    // Little-endian, with the low byte first; the caller keeps offset + 1 inside the span.
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void put_word(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void append_word(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// True when a NUL follows `offset` inside `data`.
bool text_ends_inside(std::span<const uint8_t> data, size_t offset) {
    // An offset at or past the end fails at once; otherwise the search runs from the offset, so
    // "ab" followed by a NUL at offset 0 passes while "ab" alone does not.
    return offset < data.size() && std::find(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end(), 0) != data.end();
}

// A far pointer of the block: null, or the position of a whole text in the data.
bool valid_text_pointer(std::span<const uint8_t> data, size_t field) {
    uint16_t offset = word_at(data, field);
    uint16_t segment = word_at(data, field + 2);
    // A non-null pointer's segment is not checked; only its offset counts.
    if (offset == 0 && segment == 0) return true;
    // Texts must begin at or after byte 12, so they cannot overlap the block's own fields: offset
    // 12 with a NUL later in the data passes, and offset 8 fails.
    return offset >= REQUEST_BLOCK_SIZE && text_ends_inside(data, offset);
}

uint8_t call_of(const RegisterPack& registers) { return static_cast<uint8_t>(registers.ax & 0xFF); }
uint8_t multiplex_of(const RegisterPack& registers) { return static_cast<uint8_t>(registers.ax >> 8); }

// True for the calls whose DS:DX data travels with the request.
bool call_has_data(const RegisterPack& registers) {
    return multiplex_of(registers) == MULTIPLEX_ID &&
           (call_of(registers) == CALL_TOPIC_NAME || call_of(registers) == CALL_REQUEST_BLOCK);
}

// Call 03h gives AX = EE03h, with BX, CX and DX zero.
RegisterPack call_registers(uint8_t call) { return RegisterPack{static_cast<uint16_t>(MULTIPLEX_ID << 8 | call)}; }

}  // namespace

std::vector<uint8_t> encode_request(const MultiplexRequest& request) {
    std::vector<uint8_t> payload = encode_answer(request.registers);
    payload.insert(payload.end(), request.data.begin(), request.data.end());
    return payload;
}

std::optional<MultiplexRequest> decode_request(std::span<const uint8_t> payload) {
    if (payload.size() < REGISTER_BYTES) return std::nullopt;
    MultiplexRequest request;
    // The first eight bytes always decode, so the dereference never finds an empty optional.
    request.registers = *decode_answer(payload.first(REGISTER_BYTES));
    std::span<const uint8_t> data = payload.subspan(REGISTER_BYTES);
    // Calls for another multiplex number also land here and must carry no data.
    if (!call_has_data(request.registers)) {
        if (!data.empty()) return std::nullopt;
        return request;
    }
    if (call_of(request.registers) == CALL_TOPIC_NAME) {
        if (!text_ends_inside(data, 0)) return std::nullopt;
    } else if (data.size() < REQUEST_BLOCK_SIZE || !valid_text_pointer(data, BLOCK_MANUAL_TITLE) ||
               !valid_text_pointer(data, BLOCK_TOPIC_NAME)) {
        return std::nullopt;
    }
    // The whole data is kept, including any bytes after the texts.
    request.data.assign(data.begin(), data.end());
    return request;
}

std::vector<uint8_t> encode_answer(const RegisterPack& registers) {
    std::vector<uint8_t> payload;
    // AX, BX, CX and DX go in that order, two bytes each, so the payload is always REGISTER_BYTES
    // long.
    for (uint16_t word : {registers.ax, registers.bx, registers.cx, registers.dx}) append_word(payload, word);
    return payload;
}

std::optional<RegisterPack> decode_answer(std::span<const uint8_t> payload) {
    if (payload.size() != REGISTER_BYTES) return std::nullopt;
    return RegisterPack{word_at(payload, 0), word_at(payload, 2), word_at(payload, 4), word_at(payload, 6)};
}

MultiplexRequest topic_name_request(std::string_view name) {
    MultiplexRequest request{call_registers(CALL_TOPIC_NAME), std::vector<uint8_t>(name.begin(), name.end())};
    request.data.push_back(0);
    return request;
}

MultiplexRequest topic_number_request(uint16_t number) {
    MultiplexRequest request{call_registers(CALL_TOPIC_NUMBER), {}};
    request.registers.dx = number;
    return request;
}

MultiplexRequest block_request(const std::optional<std::string>& manual_title,
                               const std::optional<std::string>& topic_name, uint16_t topic_number,
                               uint16_t window_mode) {
    MultiplexRequest request{call_registers(CALL_REQUEST_BLOCK), std::vector<uint8_t>(REQUEST_BLOCK_SIZE, 0)};
    std::vector<uint8_t>& data = request.data;
    auto add_text = [&data](size_t field, const std::optional<std::string>& text) {
        if (!text) return;
        // A text's pointer is its position in the data: with title "Ab", the title pointer is 12,
        // its bytes fill 12 to 14, and a topic name would then start at 15. The segment stays 0,
        // which still reads as non-null because the offset is not 0.
        put_word(data, field, static_cast<uint16_t>(data.size()));
        data.insert(data.end(), text->begin(), text->end());
        data.push_back(0);
    };
    add_text(BLOCK_MANUAL_TITLE, manual_title);
    add_text(BLOCK_TOPIC_NAME, topic_name);
    // Both words are written even when a topic name is given.
    put_word(data, BLOCK_TOPIC_NUMBER, topic_number);
    put_word(data, BLOCK_WINDOW_MODE, window_mode);
    return request;
}

MultiplexRequest plain_request(uint8_t call) { return MultiplexRequest{call_registers(call), {}}; }

MultiplexAnswer answer_multiplex(const RegisterPack& call, uint16_t popup_scan, uint16_t lookup_scan,
                                 uint16_t shift_mask) {
    // The answer starts as a copy of the call, so registers not set below come back as they went
    // in.
    MultiplexAnswer answer{call, 0};
    if (multiplex_of(call) != MULTIPLEX_ID) return answer;
    uint8_t al = call_of(call);
    if (al == CALL_INSTALLATION_CHECK) {
        // The installation check replaces all four registers and records no request.
        answer.registers = RegisterPack{INSTALLED_ANSWER, popup_scan, lookup_scan, shift_mask};
    } else if (al <= CALL_RESUME) {
        answer.registers.ax = 0;
        // Calls 01h to 05h map onto F0h to F4h in order, so call 02h records F1h; BX, CX and DX
        // keep the caller's values.
        answer.request_code = static_cast<uint16_t>(REQUEST_TOPIC_NAME + al - CALL_TOPIC_NAME);
    } else {
        answer.registers.ax = 1;
    }
    return answer;
}

}  // namespace kivo

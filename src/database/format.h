// The byte layout of a manual file: format bytes, limits, topic kinds, the
// tokens of the line encoding and the 20-byte setup block with its two colour
// sets. Shared by the loader and the writer so both read the same definition.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "services/colours.h"

namespace kivo {

// Format byte (after the 1Ah that ends the header text).
constexpr uint8_t FORMAT_NARROW_A = 251;
constexpr uint8_t FORMAT_WIDE = 252;
constexpr uint8_t FORMAT_NARROW_B = 253;
constexpr uint8_t HEADER_TEXT_END = 0x1A;

// Limits of the format.
constexpr size_t MAX_HEADER_TEXT = 512;        // the 1Ah lies at offset 0..512
constexpr size_t VALIDATION_BYTES = 8096;      // a header must fit in these
constexpr size_t MAX_TITLE_LENGTH = 47;        // manual title, characters
constexpr size_t MANUAL_TITLE_BUFFER = 48;     // title plus its NUL
constexpr int MAX_WORDS = 254;                 // dictionary words 1..254
constexpr int MIN_TOPICS = 3;                  // topics 0, 1 and 2 have fixed roles
constexpr int MAX_MANUALS = 16;                // rows of the manual table
constexpr uint32_t MAX_RECORD_SIZE = 0xFFFF;   // every record is below 65,536 bytes
constexpr uint16_t BUFFER_SLACK = 10;          // header and topic buffers are size + 10
constexpr int MAX_LINK_LINE = 1023;            // 10-bit link line numbers
constexpr int MAX_LINK_LENGTH = 63;            // 6-bit link lengths

// Decoded line limits and the topic title field.
constexpr size_t MAX_LINE_LENGTH = 99;         // body lines
constexpr size_t MAX_TITLE_LINE_LENGTH = 81;   // title lines and index page lines
constexpr int TITLE_WIDTH = 78;                // topic titles are centred to this
constexpr size_t TOPIC_TITLE_BUFFER = 82;
constexpr size_t LINE_BUFFER = 100;            // one decoded line and its NUL

// First byte of a topic record.
constexpr uint8_t TOPIC_PLAIN = 0xFF;
constexpr uint8_t TOPIC_HIGHLIGHTED = 0xFE;
// Before the title line: 0xFF and one ignored byte mark column navigation.
constexpr uint8_t NAVIGATION_MARKER = 0xFF;

// Record entry sizes.
constexpr int NARROW_LINK_SIZE = 4;
constexpr int WIDE_LINK_SIZE = 5;
constexpr int HIGHLIGHT_SIZE = 4;
constexpr int INDEX_ENTRY_SIZE = 4;

// Tokens of the line encoding.
enum LineToken : uint8_t {
    TOKEN_END = 0x00,
    TOKEN_RUN = 0x01,            // 01 n c: n copies of c
    TOKEN_WORD = 0x02,           // 02 k: word k
    TOKEN_WORD_SPACE = 0x03,     // 03 k: word k and a space
    TOKEN_CAPITAL = 0x04,        // 04 k: word k, first character code - 32
    TOKEN_CAPITAL_SPACE = 0x05,  // 05 k: as 04, and a space
    TOKEN_LITERAL = 0xFF,        // FF c: the character c itself
};

// A narrow link byte: 255..252 are the commands -1..-4, the rest topic numbers.
constexpr int16_t narrow_link_target(uint8_t b) {
    return b >= 252 ? static_cast<int16_t>(static_cast<int>(b) - 256) : static_cast<int16_t>(b);
}

// Seven text attributes and a spare byte, in file order.
struct ColourSet {
    uint8_t text = 0x07;
    uint8_t inverse = 0x70;
    uint8_t hyperlink = 0x0F;
    uint8_t cursor = 0x70;
    uint8_t border = 0x07;
    uint8_t hilite1 = 0x07;
    uint8_t hilite2 = 0x07;
    uint8_t spare = 0;

    static constexpr size_t SIZE = 8;
    // Makes the seven attributes the current ones; the option bytes stay.
    void apply_to(CurrentColours& c) const {
        c.text = text;
        c.inverse = inverse;
        c.hyperlink = hyperlink;
        c.cursor = cursor;
        c.border = border;
        c.hilite1 = hilite1;
        c.hilite2 = hilite2;
    }
    static ColourSet from_bytes(std::span<const uint8_t, SIZE> b);
    std::array<uint8_t, SIZE> to_bytes() const;
    bool operator==(const ColourSet&) const = default;
};

// Display flag: the about box shows the header text, its first
// ABOUT_HEADER_LINES lines (a line of more than 70 characters goes on as the
// next one), each of them whole when it has at most ABOUT_HEADER_WIDTH
// characters and cut short with "..." otherwise.
constexpr uint8_t DISPLAY_ABOUT_HEADER_TEXT = 4;
constexpr int ABOUT_HEADER_LINES = 5;
constexpr size_t ABOUT_HEADER_LINE_LIMIT = 70;
constexpr size_t ABOUT_HEADER_WIDTH = 46;

// The setup block stored in every manual and rewritten by "save setup".
struct SetupBlock {
    ColourSet mono;    // bytes 0-7: monochrome adapter
    ColourSet colour;  // bytes 8-15: every other adapter
    uint8_t option_flags = 0;    // bit 0 snow, bit 1 composite, bit 2 no paging zoom
    uint8_t printer_filter = 0;  // bit 0: print through the filter
    uint8_t display_flags = 0;   // logo screen and about box options
    uint8_t reserved = 0;        // kept as read

    static constexpr size_t SIZE = 20;
    static SetupBlock from_bytes(std::span<const uint8_t, SIZE> b);
    std::array<uint8_t, SIZE> to_bytes() const;
    bool operator==(const SetupBlock&) const = default;
};

}  // namespace kivo

// Code page 437: the character set of manuals and of the screen's cells.
// Every byte has a printable glyph here, control bytes included, so text from a
// manual can never reach the terminal as a control code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The Unicode character shown for a CP437 byte (0x00 shows as a space).
char32_t cp437_to_unicode(uint8_t byte);

// The CP437 byte for a Unicode character, when it has one.
std::optional<uint8_t> unicode_to_cp437(char32_t ch);

// UTF-8 text of CP437 bytes; every byte becomes its glyph.
std::string cp437_to_utf8(std::string_view text);

// Appends the UTF-8 form of one character.
void append_utf8(std::string& out, char32_t ch);

// The length of the UTF-8 character a lead byte starts; 0 for a byte that
// cannot start one of two bytes or more (ASCII included).
constexpr size_t utf8_lead_length(uint8_t lead) {
    return lead >= 0xC2 && lead <= 0xF4 ? (lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2) : 0;
}

}  // namespace kivo

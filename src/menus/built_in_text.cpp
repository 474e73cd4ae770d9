// Built-in screen texts: UTF-8 to CP437, encoded once, drawn as encoded lines.
#include "menus/built_in_text.h"

#include "database/line_decoding.h"
#include "database/line_encoder.h"
#include "services/cp437.h"

namespace kivo {

namespace {

// The next code point of `s` from `pos`, moving `pos` on; U+FFFD for a bad sequence.
char32_t next_code_point(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t lead = byte(pos++);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || pos + static_cast<size_t>(extra) > s.size()) return 0xFFFD;
    // The lead byte's mask keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes. For
    // example, C3h A9h gives 03h, then (3 << 6) | 29h = E9h.
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        // On a bad continuation byte `pos` stays on it, so the next call reads it as a new lead
        // byte; a stray continuation byte used as a lead gives extra = -1 and U+FFFD.
        if ((byte(pos) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(pos++) & 0x3F);
    }
    return cp;
}

}  // namespace

std::string to_cp437(std::string_view utf8) {
    std::string out;
    for (size_t pos = 0; pos < utf8.size();) {
        auto b = unicode_to_cp437(next_code_point(utf8, pos));
        // Every code point becomes exactly one byte, so the CP437 text has one byte per character
        // shown.
        out += static_cast<char>(b.value_or('?'));
    }
    return out;
}

// An empty word dictionary means the encoding holds no word references, which is why draw decodes
// it with an empty Dictionary.
BuiltInText::BuiltInText(std::string_view utf8) : text_(to_cp437(utf8)), encoded_(encode_line(text_, WordDictionary{})) {}

void BuiltInText::draw(Screen& screen, int row, int column, uint8_t attribute, int margin) const {
    static const Dictionary no_words;
    draw_encoded_line(screen, encoded_, no_words, row, column, attribute, margin);
}

// Reserving first means the vector never reallocates while the texts are built.
std::vector<BuiltInText> built_in_texts(std::span<const std::string_view> lines) {
    std::vector<BuiltInText> texts;
    texts.reserve(lines.size());
    for (std::string_view line : lines) texts.emplace_back(line);
    return texts;
}

}  // namespace kivo

// Byte order of the colour sets and the setup block.
#include "database/format.h"

namespace kivo {

ColourSet ColourSet::from_bytes(std::span<const uint8_t, SIZE> b) {
    // The eight bytes map onto the fields in declaration order, which is the file order.
    return ColourSet{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
}

std::array<uint8_t, ColourSet::SIZE> ColourSet::to_bytes() const {
    return {text, inverse, hyperlink, cursor, border, hilite1, hilite2, spare};
}

SetupBlock SetupBlock::from_bytes(std::span<const uint8_t, SIZE> b) {
    SetupBlock s;
    // Bytes 0-7 hold the monochrome set, 8-15 the colour set and 16-19 one option byte each.
    s.mono = ColourSet::from_bytes(b.subspan<0, ColourSet::SIZE>());
    s.colour = ColourSet::from_bytes(b.subspan<ColourSet::SIZE, ColourSet::SIZE>());
    s.option_flags = b[16];
    s.printer_filter = b[17];
    s.display_flags = b[18];
    s.reserved = b[19];
    return s;
}

std::array<uint8_t, SetupBlock::SIZE> SetupBlock::to_bytes() const {
    std::array<uint8_t, SIZE> out{};
    auto m = mono.to_bytes();
    auto c = colour.to_bytes();
    // One loop fills both sets: index i of the monochrome set goes to byte i, and the same index
    // of the colour set goes to byte 8 + i.
    for (size_t i = 0; i < ColourSet::SIZE; ++i) {
        out[i] = m[i];
        out[ColourSet::SIZE + i] = c[i];
    }
    out[16] = option_flags;
    out[17] = printer_filter;
    out[18] = display_flags;
    out[19] = reserved;
    return out;
}

}  // namespace kivo

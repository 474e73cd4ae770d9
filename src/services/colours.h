// The current colours: the seven attributes every drawing routine uses and the
// four option bytes, filled from the open manual and edited by the option menu.
#pragma once
#include <cstdint>

namespace kivo {

// Bits of the option flags byte.
enum OptionFlags : uint8_t {
    OPTION_SNOW_CONTROL = 1,
    OPTION_COMPOSITE_MONITOR = 2,
    OPTION_NO_PAGING_ZOOM = 4,
};

struct CurrentColours {
    uint8_t text = 0x07;
    uint8_t inverse = 0x70;
    uint8_t hyperlink = 0x0F;
    uint8_t cursor = 0x70;
    uint8_t border = 0x07;
    uint8_t hilite1 = 0x07;
    uint8_t hilite2 = 0x07;
    uint8_t option_flags = 0;
    uint8_t printer_filter = 0;
    uint8_t display_flags = 0;
    uint8_t reserved = 0;
};

}  // namespace kivo

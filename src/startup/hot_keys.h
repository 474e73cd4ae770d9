// The resident copy's two hot keys and the names that messages give them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// The shift-mask bit of Alt; the mask holds the exact shift state a hot key
// needs (bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt).
constexpr uint16_t SHIFT_MASK_ALT = 8;

constexpr uint16_t DEFAULT_POPUP_SCAN = 35;   // H
constexpr uint16_t DEFAULT_LOOKUP_SCAN = 38;  // L
// A scan code of 99 names no key.
constexpr uint16_t NO_KEY_SCAN = 99;

// Only the low byte of each word is compared by the keyboard watcher.
struct HotKeys {
    uint16_t popup_scan = DEFAULT_POPUP_SCAN;
    uint16_t lookup_scan = DEFAULT_LOOKUP_SCAN;
    uint16_t shift_mask = SHIFT_MASK_ALT;

    friend bool operator==(const HotKeys&, const HotKeys&) = default;
};

// Writes the name of the key with scan code `code` (99 names "(none)");
// -1 and an empty text for a code without a name, else 0.
int key_name(uint16_t code, std::string& out);
// Writes the names of the shift keys in `mask`, e.g. "Ctrl-Alt-"; -1 and an
// empty text when the mask is 16 or more or names no shift key, else 0.
int shift_prefix(uint16_t mask, std::string& out);
// Writes e.g. "Alt-H or Alt-L"; -1 when a part has no name, else 0.
int describe_hot_keys(const HotKeys& keys, std::string& out);

// Reads the value of a /K option word ("/K=ll,hh,ss", already upper-cased)
// into `keys`: ll always, hh and ss only when given; 0 or over 99 for a key
// means its default. False when a number does not fit in 16 bits.
bool read_hot_key_option(std::string_view word, HotKeys& keys);

}  // namespace kivo

// Naming the hot keys and reading the /K option.
#include "startup/hot_keys.h"

#include <array>

namespace kivo {

namespace {

// The key names by keyboard scan code, 0 to 88.
constexpr std::string_view KEY_NAMES =
    "(none) Esc 1 2 3 4 5 6 7 8 9 0 - + Backspace Tab Q W E R T Y U I O P [ ] Enter Ctrl A S D F G H J "
    "K L : \" ~ LeftShift | Z X C V B N M < > ? RightShift PrtSc Alt spacebar CapsLock F1 F2 F3 F4 F5 F6 "
    "F7 F8 F9 F10 NumLock ScrollLock Home upAro PgUp grey- leftAro npad5 rightAro grey+ End downAro "
    "PgDn Ins Del SysReq none none F11 F12 ";
// This must equal the index of the last name in KEY_NAMES, where every name is followed by one
// space.
constexpr uint16_t LAST_NAMED_SCAN = 88;

// The order follows the mask bits 0 to 3.
constexpr std::array<std::string_view, 4> SHIFT_NAMES = {"Shift(Rt)-", "Shift(Lft)-", "Ctrl-", "Alt-"};

// Reads decimal digits at `pos` into `value` (from 0); false on 16-bit overflow.
bool read_decimal(std::string_view text, size_t& pos, uint16_t& value) {
    // The 32-bit sum catches overflow before narrowing: "65536" fails at its last digit. With no
    // digits, `value` becomes 0, `pos` stays put, and the call succeeds.
    uint32_t number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
        if (number > 0xFFFF) return false;
        ++pos;
    }
    value = static_cast<uint16_t>(number);
    return true;
}

}  // namespace

int key_name(uint16_t code, std::string& out) {
    out.clear();
    if (code == NO_KEY_SCAN) code = 0;
    if (code > LAST_NAMED_SCAN) return -1;
    size_t start = 0;
    // Skips `code` spaces; for code 2 the start lands on "1". The trailing space in KEY_NAMES also
    // ends the last name.
    for (uint16_t i = 0; i < code; ++i) start = KEY_NAMES.find(' ', start) + 1;
    out = KEY_NAMES.substr(start, KEY_NAMES.find(' ', start) - start);
    return 0;
}

int shift_prefix(uint16_t mask, std::string& out) {
    out.clear();
    if (mask >= 16 || mask == 0) return -1;
    for (size_t bit = 0; bit < SHIFT_NAMES.size(); ++bit) {
        // Names are appended in bit order, so mask 12 gives "Ctrl-Alt-".
        if (mask & (1u << bit)) out += SHIFT_NAMES[bit];
    }
    return 0;
}

int describe_hot_keys(const HotKeys& keys, std::string& out) {
    std::string shift, popup, lookup;
    int result = 0;
    // A failed part does not stop the build; the text is still assembled, with that part empty.
    if (shift_prefix(keys.shift_mask, shift) < 0) result = -1;
    if (key_name(keys.popup_scan, popup) < 0) result = -1;
    if (key_name(keys.lookup_scan, lookup) < 0) result = -1;
    out = shift + popup + " or " + shift + lookup;
    return result;
}

bool read_hot_key_option(std::string_view word, HotKeys& keys) {
    // The character after the K ('=' as a rule) is stepped over, whatever it is.
    size_t pos = word.size() > 2 ? 3 : word.size();
    uint16_t popup = 0;
    // Omitted parts keep the current lookup key and shift mask. The pop-up key starts from 0, so
    // it defaults when no digits are given.
    uint16_t lookup = keys.lookup_scan;
    uint16_t shift = keys.shift_mask;
    if (!read_decimal(word, pos, popup)) return false;
    if (pos < word.size() && word[pos] == ',') {
        ++pos;
        if (!read_decimal(word, pos, lookup)) return false;
    }
    if (pos < word.size() && word[pos] == ',') {
        ++pos;
        if (!read_decimal(word, pos, shift)) return false;
    }
    // 99 itself is kept, as the no-key code. For example, "/K=0,120,4" gives 35, 38 and 4;
    // anything after the last number is not looked at.
    if (popup == 0 || popup > NO_KEY_SCAN) popup = DEFAULT_POPUP_SCAN;
    if (lookup == 0 || lookup > NO_KEY_SCAN) lookup = DEFAULT_LOOKUP_SCAN;
    keys = HotKeys{popup, lookup, shift};
    return true;
}

}  // namespace kivo

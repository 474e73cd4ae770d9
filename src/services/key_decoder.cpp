// Decoding of terminal input into PC key codes, mouse reports and breaks.
#include "services/key_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>

#include "services/cp437.h"

namespace kivo {
namespace {

constexpr char ESC = 0x1B;

// BIOS scan codes of a key without a character: alone, with Shift, with Ctrl
// and with Alt (Alt wins over Ctrl, Ctrl over Shift, as on the PC).
struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};

enum Special : uint8_t {
    UP, DOWN, RIGHT, LEFT, HOME, END, PGUP, PGDN, INS, DEL, CENTRE,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, SHIFT_TAB,
    NONE,
};

constexpr std::array<ScanCodes, NONE> SPECIAL_SCAN_CODES = {{
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x4C, 0x4C, 0x8F, 0x4C},  // keypad 5
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
    {0x0F, 0x0F, 0x94, 0xA5},  // Shift-Tab (Ctrl-Tab, Alt-Tab)
}};

// Keys named by the last byte of "ESC [ 1 ; m X" and "ESC O X".
Special special_by_letter(char final) {
    switch (final) {
    case 'A': return UP;
    case 'B': return DOWN;
    case 'C': return RIGHT;
    case 'D': return LEFT;
    case 'H': return HOME;
    case 'F': return END;
    case 'E': return CENTRE;
    case 'P': return F1;
    case 'Q': return F2;
    case 'R': return F3;
    case 'S': return F4;
    case 'Z': return SHIFT_TAB;
    default: return NONE;
    }
}

// Keys named by the number of "ESC [ n ; m ~".
Special special_by_number(int n) {
    switch (n) {
    case 1: case 7: return HOME;
    case 2: return INS;
    case 3: return DEL;
    case 4: case 8: return END;
    case 5: return PGUP;
    case 6: return PGDN;
    case 11: return F1;
    case 12: return F2;
    case 13: return F3;
    case 14: return F4;
    case 15: return F5;
    case 17: return F6;
    case 18: return F7;
    case 19: return F8;
    case 20: return F9;
    case 21: return F10;
    case 23: return F11;
    case 24: return F12;
    default: return NONE;
    }
}

// rxvt's last bytes after "ESC [ n" and the modifiers they stand for.
struct ModifierFinal {
    char final;
    uint8_t shift;
};
constexpr ModifierFinal MODIFIER_FINALS[] = {
    {'~', 0},
    {'$', SHIFT_LEFT},
    {'^', SHIFT_CTRL},
    {'@', SHIFT_CTRL | SHIFT_LEFT},
};

// The numbers of Shift-F1 to Shift-F10 in "ESC [ n ~" for the families that
// go on numbering past F10 (rxvt, the Linux console).
constexpr int SHIFTED_FUNCTION_KEY_NUMBERS[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};

// Shift bits from xterm's modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8).
uint8_t shift_bits_from_modifier(int modifier) {
    if (modifier < 2) return 0;
    int bits = modifier - 1;
    uint8_t shift = 0;
    if (bits & 1) shift |= SHIFT_LEFT;
    if (bits & (2 | 8)) shift |= SHIFT_ALT;
    if (bits & 4) shift |= SHIFT_CTRL;
    return shift;
}

InputEvent key_event(int16_t code, uint8_t shift) {
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.key = code;
    e.shift = shift;
    return e;
}

InputEvent special_event(Special key, uint8_t shift) {
    const ScanCodes& s = SPECIAL_SCAN_CODES[key];
    uint8_t scan = (shift & SHIFT_ALT) ? s.alt : (shift & SHIFT_CTRL) ? s.ctrl : (shift & SHIFT_LEFT) ? s.shift : s.plain;
    if (key == SHIFT_TAB) shift |= SHIFT_LEFT;
    return key_event(static_cast<int16_t>(-scan), shift);
}

// The US layout's shifted punctuation and the key each one is on.
constexpr std::string_view SHIFTED = "!@#$%^&*()_+{}:\"~|<>?";
constexpr std::string_view UNSHIFTED = "1234567890-=[];'`\\,./";

// Shift bits of a typed character: Shift for capitals and shifted
// punctuation, Ctrl for control characters.
uint8_t shift_of_character(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return SHIFT_LEFT;
    if (c < 0x80 && SHIFTED.find(static_cast<char>(c)) != std::string_view::npos) return SHIFT_LEFT;
    if (c < 0x20 && c != 8 && c != 9 && c != 13 && c != ESC) return SHIFT_CTRL;
    return 0;
}

// The scan code Alt gives with a character's key (0: Alt has no code there).
uint8_t alt_scan_code(char c) {
    static constexpr std::string_view ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t ROW_START[] = {0x10, 0x1E, 0x2C};
    static constexpr std::string_view DIGITS = "1234567890";
    static constexpr std::string_view PUNCTUATION = "-=[];'`\\,./";
    static constexpr uint8_t PUNCTUATION_SCAN[] = {0x82, 0x83, 0x1A, 0x1B, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (size_t at = SHIFTED.find(c); at != std::string_view::npos) c = UNSHIFTED[at];
    for (int r = 0; r < 3; ++r)
        if (size_t at = ROWS[r].find(c); at != std::string_view::npos) return static_cast<uint8_t>(ROW_START[r] + at);
    if (size_t at = DIGITS.find(c); at != std::string_view::npos) return static_cast<uint8_t>(0x78 + at);
    if (size_t at = PUNCTUATION.find(c); at != std::string_view::npos) return PUNCTUATION_SCAN[at];
    if (c == 0x7F || c == 8) return 0x0E;  // Alt-Backspace
    if (c == 13) return 0x1C;              // Alt-Enter
    if (c == 9) return 0xA5;               // Alt-Tab
    return 0;
}

// One typed character (not Esc) as a key, or Ctrl-C as a break.
InputEvent character_event(uint8_t c) {
    if (c == 3) {
        InputEvent e;
        e.kind = InputEvent::Kind::Break;
        return e;
    }
    if (c == 0) return key_event(-3, SHIFT_CTRL);  // Ctrl-@ / Ctrl-Space
    if (c == 0x7F) return key_event(8, 0);         // Backspace sent as DEL
    return key_event(c, shift_of_character(c));
}

// Keypad keys in application mode: "ESC O j" ... "ESC O y".
char keypad_character(char final) {
    static constexpr std::string_view KEYPAD = "*+,-./0123456789";
    if (final >= 'j' && final <= 'y') return KEYPAD[final - 'j'];
    if (final == 'X') return '=';
    if (final == 'M') return 13;
    return 0;
}

// Numeric parameters of a control sequence, separated by ';'; of a parameter
// with ':'-separated parts (CSI-u's alternate keys and event kinds) only the
// first part counts. Missing ones are 0.
std::vector<int> parameters(std::string_view text) {
    std::vector<int> out{0};
    bool first_part = true;
    for (char c : text) {
        if (c == ';') {
            out.push_back(0);
            first_part = true;
        } else if (c == ':') {
            first_part = false;
        } else if (c >= '0' && c <= '9' && first_part) {
            out.back() = std::min(out.back() * 10 + (c - '0'), 99999);
        }
    }
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A key in the CSI-u form ("ESC [ code ; modifier u", and xterm's
// "ESC [ 27 ; modifier ; code ~"): the character's Unicode code and the
// modifiers, as the PC keyboard would give them. Nothing for a key the PC has
// no code for.
std::optional<InputEvent> modified_character(int code, int modifier) {
    uint8_t shift = shift_bits_from_modifier(modifier);
    switch (code) {
    case 27:
        return key_event(27, 0);
    case 13:
        if (shift & SHIFT_ALT) return key_event(-0x1C, SHIFT_ALT);
        return key_event(13, shift);
    case 9: {
        const ScanCodes& tab = SPECIAL_SCAN_CODES[SHIFT_TAB];
        if (shift & SHIFT_ALT) return key_event(static_cast<int16_t>(-tab.alt), SHIFT_ALT);
        if (shift & SHIFT_CTRL) return key_event(static_cast<int16_t>(-tab.ctrl), shift);
        if (shift & SHIFT_LEFT) return key_event(static_cast<int16_t>(-tab.shift), SHIFT_LEFT);
        return key_event(9, 0);
    }
    case 8:
    case 127:
        if (shift & SHIFT_ALT) return key_event(-0x0E, SHIFT_ALT);
        return key_event(8, shift);
    default:
        break;
    }
    if (code < 0x20 || code == 0x7F || code > 0x10FFFF) return std::nullopt;
    if (code >= 0x80) {  // a character of another script: as typed, when CP437 has it
        auto c = unicode_to_cp437(static_cast<char32_t>(code));
        if (!c || *c < 0x20 || (shift & (SHIFT_CTRL | SHIFT_ALT))) return std::nullopt;
        return key_event(*c, 0);
    }
    char c = static_cast<char>(code);
    if (shift & SHIFT_ALT) {
        if (c == ' ') return key_event(' ', SHIFT_ALT);
        uint8_t scan = alt_scan_code(c);
        if (scan == 0) return std::nullopt;
        return key_event(static_cast<int16_t>(-scan), static_cast<uint8_t>(SHIFT_ALT | (shift & SHIFT_LEFT)));
    }
    if (shift & SHIFT_CTRL) {
        if (c == ' ' || c == '@' || c == '2') return key_event(-3, SHIFT_CTRL);  // Ctrl-Space, Ctrl-@, Ctrl-2
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < '@' || c > '_') return std::nullopt;
        if (c == 'C') return character_event(3);  // a break, as its byte is
        return key_event(static_cast<int16_t>(c - '@'), static_cast<uint8_t>(shift & (SHIFT_CTRL | SHIFT_LEFT)));
    }
    if (shift & SHIFT_LEFT) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (size_t at = UNSHIFTED.find(c); at != std::string_view::npos) c = SHIFTED[at];
    }
    return character_event(static_cast<uint8_t>(c));
}

constexpr size_t LONGEST_SEQUENCE = 64;

}  // namespace

KeyFamily key_family_of(std::string_view term) {
    if (term.starts_with("rxvt")) return KeyFamily::Rxvt;
    if (term == "linux" || term.starts_with("linux-")) return KeyFamily::LinuxConsole;
    return KeyFamily::Xterm;
}

void KeyDecoder::add_sequence(std::string sequence, int16_t code, uint8_t shift) {
    if (sequence.size() < 2 || sequence[0] != ESC) return;
    learned_.push_back(Learned{std::move(sequence), code, shift});
}

void KeyDecoder::feed(std::string_view bytes, std::vector<InputEvent>& out) {
    buffer_.append(bytes);
    size_t pos = 0;
    while (pos < buffer_.size()) {
        size_t used = 0;
        if (decode_one(std::string_view(buffer_).substr(pos), used, out) == Step::Unfinished) break;
        pos += used;
    }
    buffer_.erase(0, pos);
}

void KeyDecoder::flush(std::vector<InputEvent>& out) {
    if (buffer_.size() == 1 && buffer_[0] == ESC) {
        out.push_back(key_event(27, 0));
    } else if (buffer_.size() == 2 && buffer_[0] == ESC && (buffer_[1] == '[' || buffer_[1] == 'O')) {
        out.push_back(key_event(static_cast<int16_t>(-alt_scan_code(buffer_[1])),
                                static_cast<uint8_t>(SHIFT_ALT | shift_of_character(buffer_[1]))));
    }
    buffer_.clear();
}

KeyDecoder::Step KeyDecoder::decode_one(std::string_view bytes, size_t& used, std::vector<InputEvent>& out) {
    auto c = static_cast<uint8_t>(bytes[0]);
    if (c == ESC) return decode_escape(bytes, used, out);
    used = 1;
    if (c < 0x80) {
        out.push_back(character_event(c));
        return Step::Done;
    }
    size_t length = utf8_lead_length(c);
    if (length == 0) return Step::Done;  // not UTF-8: dropped
    if (bytes.size() < length) return Step::Unfinished;
    char32_t ch = c & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        auto b = static_cast<uint8_t>(bytes[i]);
        if ((b & 0xC0) != 0x80) return Step::Done;  // broken sequence: the lead byte is dropped
        ch = (ch << 6) | (b & 0x3F);
    }
    used = length;
    auto cp437 = unicode_to_cp437(ch);
    if (cp437 && *cp437 >= 0x20) out.push_back(key_event(*cp437, *cp437 < 0x80 ? shift_of_character(*cp437) : 0));
    return Step::Done;
}

KeyDecoder::Step KeyDecoder::decode_escape(std::string_view bytes, size_t& used, std::vector<InputEvent>& out) {
    const Learned* hit = nullptr;
    for (const Learned& l : learned_) {
        if (bytes.size() < l.sequence.size()) {
            if (l.sequence.compare(0, bytes.size(), bytes) == 0) return Step::Unfinished;
        } else if (bytes.compare(0, l.sequence.size(), l.sequence) == 0 &&
                   (!hit || l.sequence.size() > hit->sequence.size())) {
            hit = &l;
        }
    }
    if (hit) {
        used = hit->sequence.size();
        out.push_back(key_event(hit->code, hit->shift));
        return Step::Done;
    }
    if (bytes.size() < 2) return Step::Unfinished;
    char next = bytes[1];
    if (next == '[') return decode_csi(bytes, used, out);
    if (next == 'O') return decode_ss3(bytes, used, out);
    used = 1;
    if (next == ESC || static_cast<uint8_t>(next) >= 0x80) {  // Esc, then whatever follows
        out.push_back(key_event(27, 0));
        return Step::Done;
    }
    if (next == ' ') {
        used = 2;
        out.push_back(key_event(' ', SHIFT_ALT));
        return Step::Done;
    }
    uint8_t scan = alt_scan_code(next);
    if (scan == 0) {  // no Alt form: Esc, then the character
        out.push_back(key_event(27, 0));
        return Step::Done;
    }
    used = 2;
    uint8_t shift = SHIFT_ALT | (shift_of_character(static_cast<uint8_t>(next)) & SHIFT_LEFT);
    out.push_back(key_event(static_cast<int16_t>(-scan), shift));
    return Step::Done;
}

KeyDecoder::Step KeyDecoder::decode_csi(std::string_view bytes, size_t& used, std::vector<InputEvent>& out) {
    if (bytes.size() < 3) return Step::Unfinished;
    if (bytes[2] == 'M') {  // old X10 mouse report: three bytes follow
        if (bytes.size() < 6) return Step::Unfinished;
        used = 6;
        int b = static_cast<uint8_t>(bytes[3]) - 32;
        int column = static_cast<uint8_t>(bytes[4]) - 33;
        int row = static_cast<uint8_t>(bytes[5]) - 33;
        // A release names no button: every button is up.
        mouse_report((b & 3) == 3 ? 3 | 32 : b, column, row, true, out);
        return Step::Done;
    }
    if (bytes[2] == '[') {  // the Linux console's F1 to F5
        if (bytes.size() < 4) return Step::Unfinished;
        used = 4;
        if (bytes[3] >= 'A' && bytes[3] <= 'E') out.push_back(special_event(static_cast<Special>(F1 + bytes[3] - 'A'), 0));
        return Step::Done;
    }
    size_t i = 2;
    char marker = 0;
    if (std::strchr("<=>?", bytes[i])) marker = bytes[i++];
    size_t start = i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) {
        // rxvt ends "ESC [ n $" (Shift) with the byte that elsewhere leads a final one.
        if (bytes[i] == '$' && !marker && all_digits(bytes.substr(start, i - start))) break;
        ++i;
    }
    if (i == bytes.size()) {
        if (i >= LONGEST_SEQUENCE) {  // runaway: dropped
            used = i;
            return Step::Done;
        }
        return Step::Unfinished;
    }
    char final = bytes[i];
    used = i + 1;
    if (final != '$' && (final < 0x40 || final > 0x7E)) {  // broken: drop what came so far
        used = i;
        return Step::Done;
    }
    std::vector<int> p = parameters(bytes.substr(start, i - start));
    if (marker == '<') {
        if ((final == 'M' || final == 'm') && p.size() >= 3) mouse_report(p[0], p[1] - 1, p[2] - 1, final == 'M', out);
        return Step::Done;
    }
    if (marker) return Step::Done;
    int modifier = p.size() > 1 ? p[1] : 0;
    if (final == 'u' || (final == '~' && p[0] == 27 && p.size() >= 3)) {  // CSI-u, xterm's modifyOtherKeys
        if (auto e = final == 'u' ? modified_character(p[0], modifier) : modified_character(p[2], modifier))
            out.push_back(*e);
        return Step::Done;
    }
    if (final >= 'a' && final <= 'd') {  // rxvt's Shift with the arrows
        out.push_back(special_event(special_by_letter(static_cast<char>(final - 'a' + 'A')), SHIFT_LEFT));
        return Step::Done;
    }
    if (std::any_of(std::begin(MODIFIER_FINALS), std::end(MODIFIER_FINALS),
                    [final](const ModifierFinal& m) { return m.final == final; })) {
        numbered_key(p[0], final, modifier, out);
        return Step::Done;
    }
    Special key = special_by_letter(final);
    if (key != NONE) out.push_back(special_event(key, shift_bits_from_modifier(modifier)));
    return Step::Done;
}

void KeyDecoder::numbered_key(int n, char final, int modifier, std::vector<InputEvent>& out) const {
    uint8_t shift = shift_bits_from_modifier(modifier);
    for (const ModifierFinal& m : MODIFIER_FINALS)
        if (m.final == final) shift |= m.shift;
    Special key = special_by_number(n);
    // Shift-F1 to Shift-F10, also with Ctrl ('^'); with '$' and '@' the
    // numbers stay F11 and F12 (Shift-F11, Ctrl-Shift-F11).
    if (family_ != KeyFamily::Xterm && (final == '~' || final == '^')) {
        const int* at = std::find(std::begin(SHIFTED_FUNCTION_KEY_NUMBERS), std::end(SHIFTED_FUNCTION_KEY_NUMBERS), n);
        if (at != std::end(SHIFTED_FUNCTION_KEY_NUMBERS)) {
            key = static_cast<Special>(F1 + (at - std::begin(SHIFTED_FUNCTION_KEY_NUMBERS)));
            shift |= SHIFT_LEFT;
        }
    }
    if (key != NONE) out.push_back(special_event(key, shift));
}

KeyDecoder::Step KeyDecoder::decode_ss3(std::string_view bytes, size_t& used, std::vector<InputEvent>& out) {
    size_t i = 2;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
    if (i == bytes.size()) return Step::Unfinished;
    used = i + 1;
    char final = bytes[i];
    if (final < 0x40 || final > 0x7E) {  // broken: dropped, and what follows is read on its own
        used = i;
        return Step::Done;
    }
    int modifier = i > 2 ? parameters(bytes.substr(2, i - 2))[0] : 0;
    if (char c = keypad_character(final)) {
        out.push_back(key_event(c, 0));
        return Step::Done;
    }
    if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl with the arrows
        out.push_back(special_event(special_by_letter(static_cast<char>(final - 'a' + 'A')), SHIFT_CTRL));
        return Step::Done;
    }
    Special key = special_by_letter(final);
    if (key != NONE) out.push_back(special_event(key, shift_bits_from_modifier(modifier)));
    return Step::Done;
}

// One mouse report in the SGR form's terms: `code` bits 0-1 the button (3:
// none), bit 5 motion, bit 6 wheel (button 0 up, 1 down, 2 and 3 sideways,
// which nothing uses). A motion report with no button held clears the
// buttons, which also mends a release the terminal dropped.
void KeyDecoder::mouse_report(int code, int column, int row, bool press, std::vector<InputEvent>& out) {
    int8_t wheel = 0;
    if (code & 64) {
        if ((code & 3) >= 2 || !press) return;
        wheel = (code & 1) ? 1 : -1;
    }
    if (!wheel) {  // a turn of the wheel leaves the buttons held as they are
        int button = code & 3;
        uint8_t bit = button == 0 ? 1 : button == 2 ? 2 : 0;
        if (code & 32) {
            if (button == 3) buttons_ = 0;
            buttons_ |= bit;
        } else if (press) {
            buttons_ |= bit;
        } else {
            buttons_ &= static_cast<uint8_t>(~bit);
        }
    }
    InputEvent e;
    e.kind = InputEvent::Kind::Mouse;
    e.column = std::max(column, 0);
    e.row = std::max(row, 0);
    e.buttons = buttons_;
    e.wheel = wheel;
    out.push_back(e);
}

}  // namespace kivo

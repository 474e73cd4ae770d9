// The child's output followed as a terminal's parser would.
#include "services/output_tracker.h"

#include <algorithm>

#include "services/cp437.h"

namespace kivo {

namespace {

constexpr int MOUSE_MODES[] = {9, 1000, 1002, 1003, 1005, 1006, 1015};

}  // namespace

std::string ChildModes::sequence(int rows) const {
    std::string s;
    auto dec = [&](int mode, bool on) { s += "\033[?" + std::to_string(mode) + (on ? "h" : "l"); };
    int bottom = bottom_margin > 0 ? bottom_margin : rows - 1;
    s += "\033[" + std::to_string(top_margin + 1) + ";" + std::to_string(bottom + 1) + "r";
    dec(6, origin);
    dec(7, auto_wrap);
    s += insert ? "\033[4h" : "\033[4l";
    dec(1, cursor_keys);
    s += keypad ? "\033=" : "\033>";
    for (int i = 6; i >= 0; --i)  // all off, then what is on, encodings first
        dec(MOUSE_MODES[i], false);
    for (int i = 6; i >= 0; --i)
        if (mouse & (1 << i)) dec(MOUSE_MODES[i], true);
    dec(2004, bracketed_paste);
    dec(1004, focus_reports);
    s += std::string("\033(") + g0 + "\033)" + g1 + (shifted_out ? "\016" : "\017");
    if (cursor_style >= 0) s += "\033[" + std::to_string(cursor_style) + " q";
    return s;
}

// Where the escape sequence at bytes[i] (in the ground state) ends, when it is
// whole in `bytes` and changes no mode: a CSI of parameters only whose final
// byte sets no mode, or an OSC ended by BEL or ST. 0 for anything else.
size_t OutputTracker::plain_sequence_end(std::string_view bytes, size_t i) {
    const size_t n = bytes.size();
    if (bytes[i] != 0x1B || i + 1 >= n) return 0;
    if (bytes[i + 1] == '[') {
        size_t j = i + 2;
        while (j < n && static_cast<uint8_t>(bytes[j]) >= 0x30 && static_cast<uint8_t>(bytes[j]) <= 0x3F) ++j;
        if (j == n) return 0;
        uint8_t final = static_cast<uint8_t>(bytes[j]);
        return final >= 0x40 && final <= 0x7E && final != 'h' && final != 'l' && final != 'r' ? j + 1 : 0;
    }
    if (bytes[i + 1] == ']') {
        size_t j = i + 2;
        while (j < n && static_cast<uint8_t>(bytes[j]) >= 0x20) ++j;
        if (j < n && bytes[j] == 0x07) return j + 1;
        return j + 1 < n && bytes[j] == 0x1B && bytes[j + 1] == '\\' ? j + 2 : 0;
    }
    return 0;
}

namespace {

// Where the next ESC, SO or SI at or after bytes[i] is (the end when none
// is). Everything before it is text, UTF-8 or a control that changes no mode;
// `after_control` moves past the last such control.
size_t next_mode_byte(std::string_view bytes, size_t i, size_t& after_control) {
    const char* data = bytes.data();
    const size_t n = bytes.size();
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(0x1B);
    const __m128i shift_mask = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i shift = _mm_set1_epi8(0x0E);  // SO and SI differ in the lowest bit
    const __m128i below_zero = _mm_set1_epi8(-1);
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        auto stops = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, escape), _mm_cmpeq_epi8(_mm_and_si128(v, shift_mask), shift))));
        // Bytes 00h-1Fh: as signed bytes, those from 80h are below zero.
        auto controls = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below_zero), _mm_cmplt_epi8(v, space))));
        if (stops != 0) controls &= (stops & (0u - stops)) - 1;  // those before the first stop
        if (controls != 0) after_control = i + static_cast<size_t>(32 - std::countl_zero(controls));
        if (stops != 0) return i + static_cast<size_t>(std::countr_zero(stops));
        i += 16;
    }
#endif
    for (; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(data[i]);
        if (b == 0x1B || b == 0x0E || b == 0x0F) return i;
        if (b < 0x20) after_control = i + 1;
    }
    return n;
}

}  // namespace

size_t OutputTracker::feed(std::string_view bytes, size_t* after_control) {
    size_t boundary = 0;
    size_t control = 0;
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (state_ == State::Ground) {
            // Up to the next byte that may change a mode, only the characters
            // at the end matter: one cut short leaves the boundary before it,
            // and before any broken ones that run up to it.
            size_t j = next_mode_byte(bytes, i, control);
            if (j > i) {
                size_t whole = j;
                for (;;) {
                    size_t k = whole;  // after up to three continuation bytes, the lead
                    while (k > i && k + 3 > whole && (static_cast<uint8_t>(bytes[k - 1]) & 0xC0) == 0x80) --k;
                    size_t length = k > i ? utf8_lead_length(static_cast<uint8_t>(bytes[k - 1])) : 0;
                    if (length == 0 || length <= whole - (k - 1)) break;
                    if (whole == j) {
                        state_ = State::Utf8;
                        utf8_left_ = static_cast<int>(length - (j - (k - 1)));
                    }
                    whole = k - 1;
                }
                boundary = std::max(boundary, whole);
                i = j;
                continue;
            }
            if (size_t end = plain_sequence_end(bytes, i)) {
                boundary = control = i = end;
                continue;
            }
        }
        State before = state_;
        uint8_t b = static_cast<uint8_t>(bytes[i++]);
        step(b);
        if (state_ != State::Ground) continue;
        boundary = i;
        if (b < 0x20 || (before != State::Ground && before != State::Utf8)) control = i;
    }
    if (after_control) *after_control = control;
    return boundary;
}

void OutputTracker::step(uint8_t b) {
    // CAN and SUB end any sequence; ESC starts a new one (or ends a string).
    if (b == 0x18 || b == 0x1A) {
        state_ = State::Ground;
        return;
    }
    switch (state_) {
    case State::Utf8:
        if ((b & 0xC0) == 0x80) {
            if (--utf8_left_ == 0) state_ = State::Ground;
            return;
        }
        state_ = State::Ground;  // a broken character ends; the byte counts afresh
        step(b);
        return;
    case State::String:
        if (b == 0x1B) state_ = State::StringEscape;
        else if (b == 0x07) state_ = State::Ground;  // BEL ends an OSC
        return;
    case State::StringEscape:
        state_ = b == '\\' ? State::Ground : (b == 0x1B ? State::StringEscape : State::String);
        return;
    default:
        break;
    }
    if (b == 0x1B) {
        state_ = State::Escape;
        intermediate_ = 0;
        return;
    }
    if (b < 0x20) {  // a control inside a sequence acts and the sequence goes on
        if (b == 0x0E) modes_.shifted_out = true;
        if (b == 0x0F) modes_.shifted_out = false;
        return;
    }
    switch (state_) {
    case State::Ground:
        if (size_t length = utf8_lead_length(b)) {
            utf8_left_ = static_cast<int>(length - 1);
            state_ = State::Utf8;
        }
        return;
    case State::Escape:
    case State::EscapeIntermediate:
        if (b >= 0x20 && b <= 0x2F) {
            intermediate_ = static_cast<char>(b);
            state_ = State::EscapeIntermediate;
            return;
        }
        if (state_ == State::Escape && b == '[') {
            state_ = State::Csi;
            marker_ = 0;
            param_count_ = 0;
            params_[0] = 0;
            return;
        }
        if (state_ == State::Escape && (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X')) {
            state_ = State::String;
            return;
        }
        escape_final(b);
        state_ = State::Ground;
        return;
    case State::Csi:
        if (b >= '0' && b <= '9') {
            if (param_count_ == 0) param_count_ = 1;
            int& p = params_[param_count_ - 1];
            if (p < 100000) p = p * 10 + (b - '0');
        } else if (b == ';' || b == ':') {
            if (param_count_ == 0) param_count_ = 1;
            if (param_count_ < MAX_PARAMS) params_[param_count_++] = 0;
        } else if (b >= 0x3C && b <= 0x3F) {
            marker_ = static_cast<char>(b);
        } else if (b >= 0x20 && b <= 0x2F) {
            intermediate_ = static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            csi_final(b);
            state_ = State::Ground;
        } else {
            state_ = State::Ground;  // DEL or a byte no sequence holds
        }
        return;
    default:
        return;
    }
}

void OutputTracker::escape_final(uint8_t b) {
    if (intermediate_ == '(' || intermediate_ == ')') {
        char& set = intermediate_ == '(' ? modes_.g0 : modes_.g1;
        set = static_cast<char>(b);
        return;
    }
    if (intermediate_ != 0) return;
    if (b == '=') modes_.keypad = true;
    if (b == '>') modes_.keypad = false;
    if (b == 'c') modes_ = ChildModes{};  // full reset
}

void OutputTracker::csi_final(uint8_t b) {
    if (b == 'p' && intermediate_ == '!') {  // soft reset
        ChildModes soft;
        soft.mouse = modes_.mouse;
        soft.bracketed_paste = modes_.bracketed_paste;
        soft.focus_reports = modes_.focus_reports;
        soft.cursor_style = modes_.cursor_style;
        modes_ = soft;
        return;
    }
    if (b == 'q' && intermediate_ == ' ' && marker_ == 0) {  // DECSCUSR
        int style = param_count_ > 0 ? params_[0] : 0;
        if (style <= 6) modes_.cursor_style = static_cast<int8_t>(style);
        return;
    }
    if (intermediate_ != 0) return;
    if ((b == 'h' || b == 'l') && (marker_ == 0 || marker_ == '?')) {
        for (int i = 0; i < param_count_; ++i) set_mode(params_[i], marker_ == '?', b == 'h');
        return;
    }
    if (b == 'r' && marker_ == 0) {
        int top = param_count_ >= 1 && params_[0] > 0 ? params_[0] - 1 : 0;
        int bottom = param_count_ >= 2 && params_[1] > 0 ? params_[1] - 1 : 0;
        if (bottom != 0 && bottom <= top) return;  // refused by the terminal too
        modes_.top_margin = top;
        modes_.bottom_margin = bottom;
    }
}

void OutputTracker::set_mode(int mode, bool dec, bool on) {
    if (!dec) {
        if (mode == 4) modes_.insert = on;
        return;
    }
    switch (mode) {
    case 1: modes_.cursor_keys = on; return;
    case 6: modes_.origin = on; return;
    case 7: modes_.auto_wrap = on; return;
    case 66: modes_.keypad = on; return;
    case 1004: modes_.focus_reports = on; return;
    case 2004: modes_.bracketed_paste = on; return;
    default: break;
    }
    for (int i = 0; i < 7; ++i) {
        if (MOUSE_MODES[i] != mode) continue;
        uint8_t bit = static_cast<uint8_t>(1 << i);
        // One reporting mode at a time: setting one replaces the other, and
        // resetting any of them ends reporting. The encodings are independent.
        uint8_t clear = i < 4 ? static_cast<uint8_t>(0x0F) : bit;
        modes_.mouse = static_cast<uint8_t>((modes_.mouse & ~clear) | (on ? bit : 0));
    }
}

}  // namespace kivo

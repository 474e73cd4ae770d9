// Follows a child program's output byte by byte, as a terminal's parser would:
// whether the output stands between two whole pieces (ground state) or inside
// an escape sequence, a control string or a multi-byte UTF-8 character; and
// the terminal modes the child set that a full-screen program of our own would
// change: cursor keys, keypad, mouse reporting and its encodings, bracketed
// paste, focus reports, origin mode, auto-wrap, insert mode, the scrolling
// margins and the character sets. The screen model knows the rest.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo {

// Where the run of printable ASCII (20h-7Eh) that starts at `from` ends. The
// screen model looks for it in every run of text, most of them short: inline,
// and the first other byte found by its bit, not by a second look byte by byte.
inline size_t printable_ascii_end(std::string_view bytes, size_t from) {
    const char* data = bytes.data();
    const size_t n = bytes.size();
    size_t i = from;
#if defined(__SSE2__)
    // Sixteen at a time; as signed bytes, those from 80h are below 20h.
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i above = _mm_set1_epi8(0x7F);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned printable = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above))));
        if (printable != 0xFFFF) return i + static_cast<size_t>(std::countr_one(printable));
        i += 16;
    }
#endif
    // Eight at a time: a byte below 20h borrows in the subtraction, one of 7Fh
    // or above sets the top bit itself or in the addition. A borrow or carry
    // reaches only bytes after the first such byte, so the lowest flag is it.
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t TOPS = 0x8080808080808080ull;
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        uint64_t flags = (w | (w - 0x20 * ONES) | (w + ONES)) & TOPS;
        if (flags != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<size_t>(std::countr_zero(flags)) / 8;
            break;
        }
        i += 8;
    }
    while (i < n && static_cast<uint8_t>(data[i]) >= 0x20 && static_cast<uint8_t>(data[i]) < 0x7F) ++i;
    return i;
}

// The modes the child set, as they stand.
struct ChildModes {
    bool cursor_keys = false;      // DECCKM (?1)
    bool origin = false;           // DECOM (?6)
    bool auto_wrap = true;         // DECAWM (?7)
    bool insert = false;           // IRM (4)
    bool keypad = false;           // DECKPAM (ESC =)
    bool bracketed_paste = false;  // ?2004
    bool focus_reports = false;    // ?1004
    // Mouse reporting: ?9, ?1000, ?1002, ?1003 and the encodings ?1005,
    // ?1006, ?1015, one bit each in that order.
    uint8_t mouse = 0;
    int top_margin = 0;      // 0-based; bottom_margin 0 means the last row
    int bottom_margin = 0;
    char g0 = 'B';  // character set designations ('B' ASCII, '0' line drawing)
    char g1 = 'B';
    bool shifted_out = false;  // SO: G1 in use
    // The cursor's shape and blinking as DECSCUSR's parameter (0-6); -1 when
    // the child never set it (the terminal's own is left alone).
    int8_t cursor_style = -1;
    bool operator==(const ChildModes&) const = default;

    // The bytes that set a terminal to these modes, whatever it had before.
    // `rows` is the screen's height, for the margins.
    std::string sequence(int rows) const;
};

class OutputTracker {
public:
    // Follows `bytes`; returns how many of them end at the last ground
    // boundary (0 when none does). `after_control`, when given, receives how
    // many end right after the last control character or sequence (0: none),
    // the only places where a run of text may be cut for the screen model.
    size_t feed(std::string_view bytes, size_t* after_control = nullptr);
    bool in_ground() const { return state_ == State::Ground; }
    const ChildModes& modes() const { return modes_; }
    // Forgets a half-read sequence (the terminal was reset under it).
    void reset() { state_ = State::Ground; }

private:
    enum class State : uint8_t { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape, Utf8 };
    static size_t plain_sequence_end(std::string_view bytes, size_t i);
    void step(uint8_t byte);
    void escape_final(uint8_t byte);
    void csi_final(uint8_t byte);
    void set_mode(int mode, bool dec, bool on);

    State state_ = State::Ground;
    int utf8_left_ = 0;
    // The sequence being read: intermediates and private marker, parameters.
    char intermediate_ = 0;
    char marker_ = 0;
    static constexpr int MAX_PARAMS = 16;
    int params_[MAX_PARAMS] = {};
    int param_count_ = 0;
    ChildModes modes_;
};

}  // namespace kivo

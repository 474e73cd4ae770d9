// Follows a child program's output byte by byte, as a terminal's parser would:
// whether the output stands between two whole pieces (ground state) or inside
// an escape sequence, a control string or a multi-byte UTF-8 character; and
// the terminal modes the child set that a full-screen program of our own would
// change: cursor keys, keypad, mouse reporting and its encodings, bracketed
// paste, focus reports, origin mode, auto-wrap, insert mode, the scrolling
// margins and the character sets. The screen model knows the rest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// Where the run of printable ASCII (20h-7Eh) that starts at `from` ends.
size_t printable_ascii_end(std::string_view bytes, size_t from);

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
    static size_t plain_piece_end(std::string_view bytes, size_t i);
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

// Turns the bytes a terminal sends into the events of the keyboard and mouse:
// PC key codes with their shift bits, SGR (and old X10) mouse reports, and
// Ctrl-C as a break. It knows the xterm family's escape sequences by rule,
// with rxvt's modifier forms, the CSI-u form of modified keys and the shifted
// function keys of the terminals that number them on from F11, and can learn
// a terminal's own sequences from its description. A sequence it cannot
// decode is dropped whole. Time does not pass in here: the caller decides
// when an unfinished sequence has waited long enough.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/terminal.h"

namespace kivo {

// How a kind of terminal numbers its function keys.
enum class KeyFamily {
    Xterm,         // "ESC [ 23~" and "ESC [ 24~" are F11 and F12; modifiers as a parameter
    Rxvt,          // "ESC [ 23~" to "ESC [ 34~" are Shift-F1 to Shift-F10
    LinuxConsole,  // the same shifted function keys as rxvt
};

// The family of a terminal type ($TERM): rxvt's and the Linux console's own,
// the xterm family for everything else.
KeyFamily key_family_of(std::string_view term);

class KeyDecoder {
public:
    explicit KeyDecoder(KeyFamily family = KeyFamily::Xterm) : family_(family) {}

    // A sequence this terminal sends for a key, learned from its description.
    // It wins over the built-in rules.
    void add_sequence(std::string sequence, int16_t code, uint8_t shift);
    // Decodes every complete key or report in `bytes` (after what an earlier
    // call left unfinished) and appends the events to `out`.
    void feed(std::string_view bytes, std::vector<InputEvent>& out);
    // True while the bytes so far end in an unfinished sequence.
    bool pending() const { return !buffer_.empty(); }
    // Nothing more came: an unfinished sequence is taken as typed (a lone Esc,
    // Alt with '[' or 'O'); a longer fragment is dropped.
    void flush(std::vector<InputEvent>& out);

private:
    enum class Step { Done, Unfinished };
    Step decode_one(std::string_view bytes, size_t& used, std::vector<InputEvent>& out);
    Step decode_escape(std::string_view bytes, size_t& used, std::vector<InputEvent>& out);
    Step decode_csi(std::string_view bytes, size_t& used, std::vector<InputEvent>& out);
    Step decode_ss3(std::string_view bytes, size_t& used, std::vector<InputEvent>& out);
    void mouse_report(int code, int column, int row, bool press, std::vector<InputEvent>& out);
    // "ESC [ n final" for the keys named by a number (final '~', or rxvt's
    // '$', '^' and '@'), with xterm's modifier parameter.
    void numbered_key(int n, char final, int modifier, std::vector<InputEvent>& out) const;

    KeyFamily family_;
    struct Learned {
        std::string sequence;
        int16_t code;
        uint8_t shift;
    };
    std::vector<Learned> learned_;
    std::string buffer_;
    uint8_t buttons_ = 0;  // held according to the reports so far
};

}  // namespace kivo

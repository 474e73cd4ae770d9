// Turns the bytes a terminal sends into the events of the keyboard and mouse:
// PC key codes with their shift bits, SGR (and old X10) mouse reports, and
// Ctrl-C as a break. It knows the xterm family's escape sequences by rule and
// can learn a terminal's own ones from its description. Time does not pass in
// here: the caller decides when an unfinished sequence has waited long enough.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/terminal.h"

namespace kivo {

class KeyDecoder {
public:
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

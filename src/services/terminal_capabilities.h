// What the terminal's description (terminfo) says about it: colours, mouse,
// the strings that undo a full-screen program, and the sequences its keys send.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

struct KeySequence {
    std::string sequence;
    int16_t code;   // PC key code
    uint8_t shift;  // shift bits
};

struct TerminalCapabilities {
    bool known = false;  // false: TERM unset or not described
    int colours = 0;
    int pairs = 0;
    bool mouse = false;                 // the terminal reports the mouse
    std::string leave_alternate_screen;  // rmcup
    std::string show_cursor;             // cnorm
    std::string reset_attributes;        // sgr0
    std::vector<KeySequence> keys;
};

// Reads the description of $TERM for the terminal on `fd`, writing nothing.
TerminalCapabilities read_capabilities(int fd);

}  // namespace kivo

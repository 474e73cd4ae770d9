// What the terminal's description (terminfo) says about it: colours, mouse,
// the strings that draw and undo a full-screen program, and the sequences its
// keys send.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "services/key_decoder.h"
#include "services/terminal_renderer.h"

namespace kivo {

struct KeySequence {
    std::string sequence;
    int16_t code;   // PC key code
    uint8_t shift;  // shift bits
};

struct TerminalCapabilities {
    // false: TERM unset or not described, or a terminal that cannot put the
    // cursor on a given cell (no page can be drawn there)
    bool known = false;
    int colours = 0;
    int pairs = 0;
    bool mouse = false;                 // the terminal reports the mouse
    TerminalStrings strings;             // what drawing (and undoing it) uses
    KeyFamily key_family = KeyFamily::Xterm;
    // The keys' sequences, apart from those the family's own rules read
    // otherwise (rxvt's F11 and F12 are also its Shift-F1 and Shift-F2).
    std::vector<KeySequence> keys;
};

// Reads the description of $TERM for the terminal on `fd`, writing nothing.
// The description is read once: everything the program needs is copied out.
TerminalCapabilities read_capabilities(int fd);

}  // namespace kivo

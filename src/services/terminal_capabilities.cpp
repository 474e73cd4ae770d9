// Reading the terminal's description. Kept apart because <term.h> defines
// macros for every capability name.
#include "services/terminal_capabilities.h"

#include <term.h>

namespace kivo {
namespace {

// Key capabilities and the PC key each one is: negated BIOS scan codes.
struct KeyCapability {
    const char* name;
    int16_t code;
};

constexpr KeyCapability KEY_CAPABILITIES[] = {
    {"kf1", -0x3B}, {"kf2", -0x3C}, {"kf3", -0x3D}, {"kf4", -0x3E}, {"kf5", -0x3F},  {"kf6", -0x40},
    {"kf7", -0x41}, {"kf8", -0x42}, {"kf9", -0x43}, {"kf10", -0x44}, {"kf11", -0x85}, {"kf12", -0x86},
    {"khome", -0x47}, {"kcuu1", -0x48}, {"kpp", -0x49}, {"kcub1", -0x4B}, {"kb2", -0x4C}, {"kcuf1", -0x4D},
    {"kend", -0x4F}, {"kcud1", -0x50}, {"knp", -0x51}, {"kich1", -0x52}, {"kdch1", -0x53},
};

std::string string_capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

}  // namespace

TerminalCapabilities read_capabilities(int fd) {
    TerminalCapabilities caps;
    int status = 0;
    if (setupterm(nullptr, fd, &status) != 0) return caps;  // 0 is OK
    TERMINAL* description = cur_term;
    caps.known = true;
    caps.colours = tigetnum("colors");
    caps.pairs = tigetnum("pairs");
    caps.mouse = !string_capability("kmous").empty();
    caps.leave_alternate_screen = string_capability("rmcup");
    caps.show_cursor = string_capability("cnorm");
    caps.reset_attributes = string_capability("sgr0");
    for (const KeyCapability& k : KEY_CAPABILITIES) {
        std::string sequence = string_capability(k.name);
        if (!sequence.empty()) caps.keys.push_back(KeySequence{sequence, k.code, 0});
    }
    del_curterm(description);
    return caps;
}

}  // namespace kivo

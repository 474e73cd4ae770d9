// Reading the terminal's description. Kept apart because <term.h> defines
// macros for every capability name.
#include "services/terminal_capabilities.h"

#include <term.h>

#include <cstdlib>
#include <utility>

namespace kivo {
namespace {

// F11 and F12 have named codes so that the key loop below can recognise them and skip them for
// every family but Xterm.
constexpr int16_t KEY_F11_CODE = -0x85;
constexpr int16_t KEY_F12_CODE = -0x86;

// Key capabilities and the PC key each one is: negated BIOS scan codes.
struct KeyCapability {
    const char* name;
    int16_t code;
};

constexpr KeyCapability KEY_CAPABILITIES[] = {
    {"kf1", -0x3B}, {"kf2", -0x3C}, {"kf3", -0x3D}, {"kf4", -0x3E}, {"kf5", -0x3F},  {"kf6", -0x40},
    {"kf7", -0x41}, {"kf8", -0x42}, {"kf9", -0x43}, {"kf10", -0x44}, {"kf11", KEY_F11_CODE}, {"kf12", KEY_F12_CODE},
    {"khome", -0x47}, {"kcuu1", -0x48}, {"kpp", -0x49}, {"kcub1", -0x4B}, {"kb2", -0x4C}, {"kcuf1", -0x4D},
    {"kend", -0x4F}, {"kcud1", -0x50}, {"knp", -0x51}, {"kich1", -0x52}, {"kdch1", -0x53},
};

// The strings drawing uses, by their terminfo names.
constexpr std::pair<const char*, std::string TerminalStrings::*> DRAWING_STRINGS[] = {
    {"smcup", &TerminalStrings::smcup},
    {"clear", &TerminalStrings::clear},
    {"cup", &TerminalStrings::cup},
    {"hpa", &TerminalStrings::hpa},
    {"vpa", &TerminalStrings::vpa},
    {"cuf", &TerminalStrings::cuf},
    {"cub", &TerminalStrings::cub},
    {"cr", &TerminalStrings::cr},
    {"cud1", &TerminalStrings::cud1},
    {"csr", &TerminalStrings::csr},
    {"ind", &TerminalStrings::ind},
    {"ri", &TerminalStrings::ri},
    {"il1", &TerminalStrings::il1},
    {"dl1", &TerminalStrings::dl1},
    {"el", &TerminalStrings::el},
    {"ech", &TerminalStrings::ech},
    {"rep", &TerminalStrings::rep},
    {"bold", &TerminalStrings::bold},
    {"blink", &TerminalStrings::blink},
    {"rev", &TerminalStrings::rev},
    {"smul", &TerminalStrings::smul},
    {"setaf", &TerminalStrings::setaf},
    {"setab", &TerminalStrings::setab},
    {"civis", &TerminalStrings::civis},
    {"rmcup", &TerminalStrings::rmcup},
    {"sgr0", &TerminalStrings::sgr0},
    {"cnorm", &TerminalStrings::cnorm},
};

// Both failure results of tigetstr become an empty string: null when the capability is absent, and
// (char*)-1 when the name is not a string capability. Callers therefore only test for empty.
std::string string_capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

}  // namespace

// If setupterm fails, the default caps come back with known false and no keys or strings.
TerminalCapabilities read_capabilities(int fd) {
    TerminalCapabilities caps;
    int status = 0;
    if (setupterm(nullptr, fd, &status) != 0) return caps;  // 0 is OK
    // The description setupterm made current is kept so that it can be freed once everything is
    // copied out.
    TERMINAL* description = cur_term;
    // A terminal without cursor addressing counts as unknown, since no page can be drawn on it.
    caps.known = !string_capability("cup").empty();
    // tigetnum gives a negative number when the capability is absent, so colours and pairs may be
    // negative.
    caps.colours = tigetnum("colors");
    caps.pairs = tigetnum("pairs");
    caps.mouse = !string_capability("kmous").empty();
    TerminalStrings& t = caps.strings;
    // Each table entry pairs a terminfo name with a pointer to a member, so this one loop fills
    // every drawing string, leaving absent ones empty.
    for (auto [name, member] : DRAWING_STRINGS) t.*member = string_capability(name);
    // tigetflag returns -1 for a name that is not a flag, so only a value above zero means set.
    t.am = tigetflag("am") > 0;
    t.xenl = tigetflag("xenl") > 0;
    t.bce = tigetflag("bce") > 0;
    const char* term = std::getenv("TERM");  // the type setupterm read
    caps.key_family = key_family_of(term ? term : "");
    for (const KeyCapability& k : KEY_CAPABILITIES) {
        // Other families read these two keys by their own rules.
        if (caps.key_family != KeyFamily::Xterm && (k.code == KEY_F11_CODE || k.code == KEY_F12_CODE)) continue;
        std::string sequence = string_capability(k.name);
        if (!sequence.empty()) caps.keys.push_back(KeySequence{sequence, k.code, 0});
    }
    // Every string was copied into caps, so freeing the description leaves nothing pointing into
    // it.
    del_curterm(description);
    return caps;
}

// An empty capability returns empty without reaching tiparm. A null result from tiparm also gives
// an empty string.
std::string format_capability(const std::string& capability, int first, int second) {
    if (capability.empty()) return {};
    const char* s = tiparm(capability.c_str(), first, second);
    return s ? std::string(s) : std::string();
}

}  // namespace kivo

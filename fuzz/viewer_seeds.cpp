// Writes the whole-viewer fuzz target's seeds: every manual named on the
// command line with each of a few short key scripts.
//   viewer_seeds <folder> <manual.KV>...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "services/keyboard.h"
#include "testkit/viewer_script.h"

namespace {

using kivo::testkit::script_key;

// Each seed becomes one file: `settings` and `script` go to viewer_script_input together with the
// manual's bytes.
struct Seed {
    uint8_t settings;
    std::vector<uint8_t> script;
};

std::vector<Seed> seeds() {
    using namespace kivo;
    // Turns each key code into its script byte with script_key; the mouse script below also
    // appends bytes that do not go through it.
    auto keys = [](std::initializer_list<int16_t> codes) {
        std::vector<uint8_t> out;
        for (int16_t c : codes) out.push_back(script_key(c));
        return out;
    };
    std::vector<uint8_t> mouse = keys({'x'});
    for (uint8_t b : {0x81, 4, 7, 0x80, 4, 7, 0x82, 4, 7, 0x80, 4, 7, 0x83, 40, 10, 0x80, 40, 10}) mouse.push_back(b);
    mouse.push_back(script_key(KEY_F10));
    // Eleven seeds, the first with an empty script, so each manual given yields eleven files.
    return {
        {0, {}},
        {0, keys({'x', KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_F2, KEY_F3, '+', '-', KEY_F9})},
        {0, keys({'x', KEY_F1, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_F10})},
        {1, keys({KEY_F4, KEY_SHIFT_F4, KEY_F5, KEY_F5, KEY_F5, KEY_F8, KEY_ENTER, KEY_F1, KEY_F4, KEY_F10})},
        {1, keys({KEY_F7, KEY_ENTER, KEY_RIGHT, KEY_DOWN, KEY_F2, KEY_ENTER, KEY_END, KEY_ENTER, KEY_F9})},
        {1, keys({KEY_F6, KEY_DOWN, KEY_ENTER, KEY_F6, KEY_UP, KEY_ENTER, KEY_F9})},
        {2, keys({KEY_PGDN, KEY_PGUP, KEY_CTRL_END, KEY_CTRL_HOME, KEY_RIGHT, KEY_LEFT, KEY_F10})},
        {4, keys({KEY_ESC, KEY_ESC, KEY_ENTER, KEY_BACKSPACE, KEY_F9})},
        {0x41, {0xC0, 0x10, script_key(KEY_DOWN), 0xE5, script_key(KEY_ENTER), 0xF0}},
        {0x80 | 3, keys({KEY_F5, KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_F10})},
        {0, mouse},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: viewer_seeds <folder> <manual.KV>...\n";
        return 1;
    }
    int written = 0;
    // `written` runs on across manuals, so the names stay distinct: two manuals give seed-1 to
    // seed-22 in argv[1], which must already exist.
    for (int m = 2; m < argc; ++m) {
        std::ifstream in(argv[m], std::ios::binary);
        std::vector<uint8_t> manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty or unreadable manual ends the program with 1; seeds written for earlier manuals
        // stay in the folder.
        if (manual.empty()) {
            std::cerr << "cannot read " << argv[m] << "\n";
            return 1;
        }
        // The seed list is built again for each manual; the input is only the seed's settings and
        // script plus that manual's bytes.
        for (const Seed& seed : seeds()) {
            auto input = kivo::testkit::viewer_script_input(seed.settings, seed.script, manual);
            std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(++written), std::ios::binary);
            out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        }
    }
    std::cout << written << " seeds\n";
    return 0;
}

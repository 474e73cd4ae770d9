/*
 * Runs the whole program from one byte buffer. The buffer holds a settings byte, a little-endian
 * script length, the script, then a manual image. The manual is written as A.KV and B.KV. A
 * ScriptTerminal turns the script into key, mouse, resize, wait and break events as input is asked
 * for, and run_command_line runs one of the fixed command lines picked by the settings byte.
 * viewer_script_input and script_key build such buffers.
 */
#include "testkit/viewer_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "base/arena.h"
#include "database/database.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "startup/run_program.h"
#include "startup/startup.h"

namespace kivo::testkit {
namespace {

// The keys a script byte below 40h stands for.
constexpr std::array<int16_t, 44> SCRIPT_KEYS = {
    KEY_F1,   KEY_F2,        KEY_F3,        KEY_F4,       KEY_F5,        KEY_F6,    KEY_F7,   KEY_F8,
    KEY_F9,   KEY_F10,       KEY_SHIFT_F4,  KEY_UP,       KEY_DOWN,      KEY_LEFT,  KEY_RIGHT, KEY_HOME,
    KEY_END,  KEY_PGUP,      KEY_PGDN,      KEY_CTRL_HOME, KEY_CTRL_END, KEY_ENTER, KEY_ESC,  KEY_BACKSPACE,
    KEY_SPACE, KEY_TAB,      '+',           '-',          '=',           '1',       '2',      '3',
    '4',      '6',           '7',           '8',          '9',           'y',       'n',      KEY_F11,
    KEY_F12,  KEY_CTRL_PGUP, KEY_CTRL_PGDN, KEY_INS,
};

// The settings byte is taken modulo VIEWER_SCRIPT_COMMAND_LINES, so any value selects an entry of
// this table.
const std::vector<std::string> COMMAND_LINES[VIEWER_SCRIPT_COMMAND_LINES] = {
    {}, {"/Q"}, {"/Q1"}, {"/Q2"}, {"/Q", "index"}, {"main", "/E"}, {"/M=B.KV", "/Q"}, {"/Q", "/E", "zz"},
};

// The scripted terminal, reading its events from the script as they are asked
// for; once the script has ended, input has ended.
class ScriptTerminal : public ScriptedTerminal {
public:
    ScriptTerminal(int rows, bool colour, bool mouse, std::span<const uint8_t> script)
        : ScriptedTerminal(rows, 80, colour, mouse), script_(script) {}

    std::optional<InputEvent> next_event(int timeout_ms) override {
        // The next script event is queued only while script_done holds. If it still holds after
        // that, a Closed event is returned instead of waiting on the terminal.
        if (script_done()) queue_next();
        if (script_done()) {
            InputEvent closed;
            closed.kind = InputEvent::Kind::Closed;
            return closed;
        }
        return ScriptedTerminal::next_event(timeout_ms);
    }

private:
    // Gives 0 past the end, so a mouse or resize record cut off by the script's end reads zeros.
    uint8_t take() { return pos_ < script_.size() ? script_[pos_++] : 0; }
    // Puts the script's next event into the terminal's queue.
    void queue_next() {
        // Wait bytes add to this delay, which goes to the next real event of this call.
        int after = 0;
        while (pos_ < script_.size()) {
            uint8_t b = take();
            // The byte indexes SCRIPT_KEYS modulo its 44 entries, so 2Ch to 3Fh wrap around; for
            // example, 2Ch gives KEY_F1.
            if (b < 0x40) {
                key(SCRIPT_KEYS[b % SCRIPT_KEYS.size()], 0, after);
            } else if (b < 0x80) {
                // Bytes 40h to 7Fh are sent as that character key.
                key(b, 0, after);
            } else if (b < 0xC0) {
                // Column 0 to 83 and row 0 to 51 come from the next two bytes; the byte's low two
                // bits are passed as the third argument.
                int column = take() % 84, row = take() % 52;
                mouse(column, row, b & 3, after);
            } else if (b < 0xE0) {
                uint8_t size = take();
                // Rows are 20 to 59 and columns 76, 78, 80 or 82. For example, size C5h gives 197
                // % 40 = 37, so 57 rows, and 197 >> 6 = 3, so 82 columns.
                resize(20 + size % 40, 76 + (size >> 6) * 2);
            } else if (b < 0xF0) {
                // Bytes E0h to EFh add up to 1500 each and skip the return, so the wait joins the
                // following event. A script ending in wait bytes queues nothing.
                after += (b & 0x0F) * 100;
                continue;
            } else {
                InputEvent brk;
                brk.kind = InputEvent::Kind::Break;
                event(brk, after);
            }
            // Exactly one event is queued per call.
            return;
        }
    }

    std::span<const uint8_t> script_;
    size_t pos_ = 0;
};

// Any open or write failure aborts rather than running with a missing or short manual. The loop
// continues after partial writes.
void write_file(const std::string& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

int run_viewer_script(std::span<const uint8_t> input, const std::string& folder) {
    // With fewer than three bytes there is no full header.
    if (input.size() < 3) return -1;
    uint8_t settings = input[0];
    // The length is clamped to the bytes present. For example, if the header says 500 but only 100
    // bytes follow, the script is 100 bytes and the manual is empty.
    size_t script_length = std::min<size_t>(input[1] | (input[2] << 8), input.size() - 3);
    std::span<const uint8_t> script = input.subspan(3, script_length);
    std::span<const uint8_t> manual = input.subspan(3 + script_length);
    // The same image goes under both names, so a command line naming B.KV opens the same content.
    for (const char* name : {"A.KV", "B.KV"}) write_file(folder + name, manual);

    static constexpr int ROWS[4] = {25, 25, 43, 50};
    // The top two bits pick the rows (two values give 25); bit 3 turns colour off and bit 4 turns
    // the mouse off.
    ScriptTerminal terminal(ROWS[settings >> 6], !(settings & 8), !(settings & 16), script);
    Services services(&terminal);
    // std::less<> lets find take the string_view directly without building a string.
    const std::map<std::string, std::string, std::less<>> environment = {
        {"KIVOPATH", folder}, {"KIVOPRINTER", "file:/dev/null"}, {"PATH", folder + "none"}};
    services.dos.environment_source = [&environment](std::string_view name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };
    services.dos.console_sink = [](std::string_view) {};
    Memory memory;
    Database database(services, memory);
    Startup startup(services, memory, database);
    startup.restore_terminal = [&terminal] { terminal.close_screen(); };
    startup.run_program = [&startup] { run_program(startup); };
    int code = run_command_line(startup, COMMAND_LINES[settings % VIEWER_SCRIPT_COMMAND_LINES]);
    database.close_manual();
    return code;
}

std::vector<uint8_t> viewer_script_input(uint8_t settings, std::span<const uint8_t> script,
                                         std::span<const uint8_t> manual) {
    // The length goes low byte first; for example, a 300-byte script gives 2Ch, 01h.
    std::vector<uint8_t> input{settings, static_cast<uint8_t>(script.size() & 0xFF),
                               static_cast<uint8_t>(script.size() >> 8)};
    input.insert(input.end(), script.begin(), script.end());
    input.insert(input.end(), manual.begin(), manual.end());
    return input;
}

// Codes in SCRIPT_KEYS map back to their index below 40h, so '1' gives its table index, not 31h.
// Any other code is cast to a byte to be read back as a character.
uint8_t script_key(int16_t code) {
    auto at = std::find(SCRIPT_KEYS.begin(), SCRIPT_KEYS.end(), code);
    if (at != SCRIPT_KEYS.end()) return static_cast<uint8_t>(at - SCRIPT_KEYS.begin());
    return static_cast<uint8_t>(code);  // a character
}

}  // namespace kivo::testkit

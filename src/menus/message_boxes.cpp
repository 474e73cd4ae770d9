// The fixed message boxes, drawn from built-in encoded lines.
#include "menus/message_boxes.h"

#include <array>
#include <string>

#include "database/line_decoding.h"
#include "services/services.h"
#include "base/arena.h"

namespace kivo {

namespace {

// Encoded lines: "\x01" n c is a run of n copies of c; everything else is
// itself. ╔ C9, ═ CD, ╗ BB, ║ BA, ╚ C8, ╝ BC; ┌ DA, ─ C4, ┐ BF, │ B3, └ C0, ┘ D9.
constexpr std::array<std::string_view, 8> CRITICAL_BOX{
    "\x01\x24 ",
    "\xC9\xCD Error \x01\x1A\xCD\xBB",
    "\xBA ** Error with disk or printer ** \xBA",
    "\xBA Fix the problem and Retry    [R] \xBA",
    "\xBA OR Cancel the operation      [C] \xBA",
    "\xBA Retry or Cancel?  (Press R or C) \xBA",
    "\xC8\x01\x22\xCD\xBC",
    "\x01\x24 ",
};
// The critical box covers rows 8 to 15 and columns 20 to 59: eight lines of 40 cells, all saved
// before drawing.
constexpr int CRITICAL_TOP = 8;
constexpr int CRITICAL_LEFT = 20;
constexpr int CRITICAL_WIDTH = 40;
constexpr uint8_t CRITICAL_ATTRIBUTE = 0x0F;
constexpr uint8_t BLINKING_KEY_ATTRIBUTE = 0x8F;

constexpr std::array<std::string_view, 8> FILE_ERROR_BOX{
    "\x01\x32 ",
    "\xC9\xCD Error \x01\x28\xCD\xBB",
    "\xBA\x01\x0B Problem accessing file.\x01\x0E \xBA",
    "\xBA Hypertext manual files must remain in the same \xBA",
    "\xBA    drive and directory as when you started.    \xBA",
    "\xBA\x01\x05 Press any key, then fix the problem...\x01\x05 \xBA",
    "\xC8\x01\x30\xCD\xBC",
    "\x01\x32 ",
};
constexpr int FILE_ERROR_TOP = 9;
constexpr int FILE_ERROR_LEFT = 13;
constexpr uint8_t FILE_ERROR_ATTRIBUTE = 0x70;

constexpr std::array<std::string_view, 7> UNABLE_BOX{
    "\x01\x20 ",
    "\xDA\xC4 Error \x01\x16\xC4\xBF",
    "\xB3\x01\x07 Unable to locate\x01\x07 \xB3",
    "\xB3\x01\x1E \xB3",
    "\xB3 Press any key to continue... \xB3",
    "\xC0\x01\x1E\xC4\xD9",
    "\x01\x20 ",
};
constexpr int UNABLE_TOP = 9;
constexpr int UNABLE_LEFT = 22;
// The word is cut to 26 characters, so with its two quotes it fits the 30-column field.
constexpr size_t UNABLE_WORD_LIMIT = 26;
constexpr int UNABLE_WORD_WIDTH = 30;

constexpr int BOX_MARGIN = 2;

// A byte view over the same characters, with no copy; the constexpr lines it views last for the
// whole run.
std::span<const uint8_t> bytes_of(std::string_view line) {
    return {reinterpret_cast<const uint8_t*>(line.data()), line.size()};
}

}  // namespace

MessageBoxes::MessageBoxes(Services& services, Memory& memory) : services_(services), memory_(memory) {}

void MessageBoxes::draw_box(std::span<const std::string_view> lines, int row, int column, uint8_t attribute) {
    // An empty dictionary, built once and shared by every draw.
    static const Dictionary no_words;
    // Each line goes one screen row below the one before.
    for (std::string_view line : lines)
        draw_encoded_line(services_.screen, bytes_of(line), no_words, row++, column, attribute, BOX_MARGIN);
}

int MessageBoxes::critical_error_box(uint16_t, uint16_t) {
    Screen& screen = services_.screen;
    Keyboard& keyboard = services_.keyboard;
    keyboard.beep();
    // Eight lines of 40 cells at two bytes each: 640 bytes.
    const uint32_t size = CRITICAL_BOX.size() * CRITICAL_WIDTH * 2;
    uint16_t block = memory_.allocate(size);
    // Without memory to save the cells, the box is not drawn. A second beep and 0 follow, which
    // the installed handler turns into Fail.
    if (block == 0) {
        keyboard.beep();
        return 0;
    }
    // Row k of the area under the box goes to bytes 80k..80k+79: character, attribute.
    uint8_t* saved = memory_.data(block);
    for (int k = 0; k < static_cast<int>(CRITICAL_BOX.size()); ++k)
        for (int c = 0; c < CRITICAL_WIDTH; ++c) {
            const Cell& cell = screen.cell(CRITICAL_TOP + k, CRITICAL_LEFT + c);
            saved[(k * CRITICAL_WIDTH + c) * 2] = cell.ch;
            saved[(k * CRITICAL_WIDTH + c) * 2 + 1] = cell.attr;
        }
    draw_box(CRITICAL_BOX, CRITICAL_TOP, CRITICAL_LEFT, CRITICAL_ATTRIBUTE);
    // Row 13 is CRITICAL_TOP + 5, the box's sixth line; two single cells on it take the key
    // attribute.
    screen.paint_attributes(13, 49, 1, BLINKING_KEY_ATTRIBUTE);
    screen.paint_attributes(13, 54, 1, BLINKING_KEY_ATTRIBUTE);

    int answer = 0;
    for (;;) {
        // With input gone for good no answer can come: cancel.
        if (services_.input_closed() && !keyboard.key_available()) break;
        int16_t key = keyboard.read_key();
        // OR-ing 0x20 folds ASCII upper case onto lower case, so R and r both give 'r'. Codes
        // outside 0 to 255 fold to 0 and only beep.
        int folded = key >= 0 && key <= 0xFF ? (key | 0x20) : 0;
        if (folded == 'r' || folded == 'c') {
            answer = folded == 'r' ? 1 : 0;
            break;
        }
        keyboard.beep();
    }

    // Puts the saved cells back at the same places they were read from, so the screen shows what
    // was under the box.
    for (int k = 0; k < static_cast<int>(CRITICAL_BOX.size()); ++k)
        for (int c = 0; c < CRITICAL_WIDTH; ++c)
            screen.write_cell(saved[(k * CRITICAL_WIDTH + c) * 2], CRITICAL_TOP + k, CRITICAL_LEFT + c,
                              saved[(k * CRITICAL_WIDTH + c) * 2 + 1]);
    // Released only after the restore, which still reads the block.
    memory_.release(block);
    return answer;
}

void MessageBoxes::install_critical_error_box() {
    // An answer of 1 (R) means Retry. An answer of 0 (C, input ended, or no memory) means Fail.
    services_.dos.install_critical_error_handler([this](uint16_t code) {
        return critical_error_box(code, 0) ? CriticalAction::Retry : CriticalAction::Fail;
    });
}

void MessageBoxes::show_unable_to_locate(std::string_view word) {
    const uint8_t attribute = services_.colours.cursor;
    draw_box(UNABLE_BOX, UNABLE_TOP, UNABLE_LEFT, attribute);
    std::array<char, UNABLE_WORD_WIDTH + 1> text{};
    // Example: the word print becomes 7 characters with its quotes. The array starts zeroed, so
    // the cells after the copy hold zero bytes when centre_text works on the 30-column field.
    std::string quoted = "'" + std::string(word.substr(0, UNABLE_WORD_LIMIT)) + "'";
    quoted.copy(text.data(), text.size() - 1);
    centre_text(text, UNABLE_WORD_WIDTH);
    services_.screen.write_string(std::string_view(text.data(), UNABLE_WORD_WIDTH), UNABLE_TOP + 3,
                                  UNABLE_LEFT + 3, attribute);
    // Any key closes the box.
    services_.keyboard.read_key();
    // Every row the box covered is redrawn with the box's first line in the text colour.
    for (int row = UNABLE_TOP; row < UNABLE_TOP + static_cast<int>(UNABLE_BOX.size()); ++row)
        draw_box(std::span(UNABLE_BOX).first(1), row, UNABLE_LEFT, services_.colours.text);
}

void MessageBoxes::show_file_error_box() {
    draw_box(FILE_ERROR_BOX, FILE_ERROR_TOP, FILE_ERROR_LEFT, FILE_ERROR_ATTRIBUTE);
    // Waits for one key. The box stays on screen until the caller redraws, as switch_manual does
    // with the frame.
    services_.keyboard.read_key();
}

}  // namespace kivo

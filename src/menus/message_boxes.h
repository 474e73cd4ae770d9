// The fixed message boxes: Retry/Cancel for device errors, "Unable to locate"
// for a topic word that matches nothing, and "Problem accessing file." for a
// manual that can no longer be read.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kivo {

class Memory;
class Services;

class MessageBoxes {
public:
    MessageBoxes(Services& services, Memory& memory);

    // Shows the Retry/Cancel box over the screen, waits for R or C and puts the
    // screen back exactly: 1 retry, 0 cancel. Makes no file-layer call, so it
    // can answer from inside a failing one. The two values are not used.
    int critical_error_box(uint16_t code, uint16_t device);
    // Makes critical_error_box the service layer's answer to device errors.
    void install_critical_error_box();

    // Shows the box with `word` (cut at 26 characters) between apostrophes,
    // waits for a key, then blanks the box's band in the text attribute.
    void show_unable_to_locate(std::string_view word);

    // Shows the "Problem accessing file." box and waits for a key.
    void show_file_error_box();

private:
    void draw_box(std::span<const std::string_view> lines, int row, int column, uint8_t attribute);

    Services& services_;
    Memory& memory_;
};

}  // namespace kivo

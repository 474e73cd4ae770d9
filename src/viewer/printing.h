// Printing the current topic: the printer page layout with its continuation
// headings, the optional filter that turns graphic characters into ASCII,
// and the " Printing " banner on the bottom frame line.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/viewer_state.h"

namespace kivo {

class Services;
class Database;
class PrinterJob;

// Body lines per printer page for F4 and Shift-F4.
constexpr uint16_t LINES_PER_PAGE_F4 = 55;
constexpr uint16_t LINES_PER_PAGE_SHIFT_F4 = 77;

// A character the filter replaces, and its plain ASCII partner.
struct FilterPair {
    uint8_t character;
    char replacement;
};
// Searched in this order.
extern const std::array<FilterPair, 26> PRINTER_FILTER_TABLE;
// Sent as a blank when the filter is off.
extern const std::array<uint8_t, 12> UNFILTERED_CONTROL_BYTES;

// The fixed texts between the lines. Printed lines end as this host's text
// lines do, in LF alone, and carry no blanks at their ends.
inline constexpr std::string_view PRINT_OPENING = "\n\n\n";
inline constexpr std::string_view PRINT_SEPARATOR = "\n\n";
inline constexpr std::string_view PRINT_PAGE_BREAK = "\f\n\n\n";
inline constexpr std::string_view PRINT_LINE_END = "\n";
inline constexpr std::string_view PRINT_CLOSING = "\f";
inline constexpr std::string_view PRINT_CONTINUED = "  ...continued";
// Characters of the title that start a continuation heading.
constexpr size_t CONTINUATION_TITLE_LENGTH = 65;

// The bytes the printer gets for a CP437 text. With `filter` 1 and a filter
// byte of 1, only printable ASCII and DEL; with a filter byte of 0 the control
// bytes above become blanks and every other character its UTF-8 glyph; with
// `filter` 0 (or any other filter byte) the text as it is, bytes from 80h on
// as their UTF-8 glyphs.
std::string printer_bytes(std::string_view text, int filter, uint8_t filter_byte);

// Sends a text, without the blanks that end it when it goes through the
// filter (a title or a line): 0 when all of it went out, the error code of a
// failed write, -1 when the device took nothing.
int print_text(PrinterJob& job, std::string_view text, int filter, uint8_t filter_byte);

// print_topic's result when Esc gave the print up.
constexpr int PRINT_CANCELLED = -1;

// Prints every line of the current topic with `lines_per_page` body lines per
// printer page, as one job: 1 when the whole topic (closing form feed and the
// end of the job included) went out, 0 when the printer is not ready or any
// part of it could not be sent, PRINT_CANCELLED when Esc was typed while the
// printer kept the job waiting. Input is read while it waits, so a hang-up
// or a termination request ends the program then and there.
int print_topic(Services& services, const Database& database, uint16_t lines_per_page);

// 1: " Printing " blinking on the bottom frame line, shown at once; 0: the
// frame line drawn back over it.
void show_printing_banner(Services& services, const WindowGeometry& geometry, int on);

// The whole print command: the banner, the print, a beep when it failed (not
// when it was cancelled), the banner removed. Returns print_topic's result.
int print_with_banner(Services& services, const Database& database, const WindowGeometry& geometry,
                      uint16_t lines_per_page);

}  // namespace kivo

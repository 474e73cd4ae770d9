// Printing the current topic through the printer device.
#include "viewer/printing.h"

#include <algorithm>

#include "database/database.h"
#include "services/cp437.h"
#include "services/printer.h"
#include "services/services.h"

namespace kivo {

// find_if goes through the table in order, so the first pair with the character gives its
// replacement.
const std::array<FilterPair, 26> PRINTER_FILTER_TABLE = {{
    {0x07, 'o'}, {0x10, '>'}, {0x11, '<'}, {0x18, '^'}, {0x19, 'v'}, {0x1A, '>'}, {0x1B, '<'},
    {0x1E, '^'}, {0x1F, 'v'}, {0xB3, '|'}, {0xBA, '|'}, {0xC9, '/'}, {0xBC, '/'}, {0xDA, '/'},
    {0xD9, '/'}, {0xBB, '\\'}, {0xC8, '\\'}, {0xBF, '\\'}, {0xC0, '\\'}, {0xAE, '<'}, {0xAF, '>'},
    {0xC4, '-'}, {0xCD, '='}, {0xFE, 'o'}, {0xF9, '.'}, {0xFA, '.'},
}};

const std::array<uint8_t, 12> UNFILTERED_CONTROL_BYTES = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                                          0x0C, 0x0D, 0x0E, 0x0F, 0x1A, 0x1B};

namespace {

// The frame line drawn back over the banner: 13 x CDh.
constexpr std::array<uint8_t, 4> BANNER_ERASE_LINE = {0x01, 13, 0xCD, 0x00};
constexpr std::string_view BANNER_TEXT = " Printing ";
constexpr uint8_t BANNER_ATTRIBUTE = 0x8F;
// This is the same column as the lower " More " mark on the bottom frame line.
constexpr int BANNER_COLUMN = 2;
// How long the printer may keep a part of the job waiting before it counts
// as not ready.
constexpr int PRINTER_STALL_LIMIT_MS = 30000;

// Asked while the printer keeps the job waiting: the input is read (a
// hang-up or termination request ends the program through its handlers),
// and Esc gives the print up; other keys stay waiting for the page.
bool printing_cancelled(Services& services) {
    // Pending input is drained without waiting before Esc is looked for.
    while (services.pump(0)) {
    }
    return services.input_closed() || services.keyboard.take_key(KEY_ESC);
}

}  // namespace

std::string printer_bytes(std::string_view text, int filter, uint8_t filter_byte) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        // With the filter on, a table character is replaced first. Anything still outside 20h–7Fh
        // then prints as '*'. For example, C4h becomes '-', and 01h becomes '*'.
        if (filter == 1 && filter_byte == 1) {
            auto pair = std::find_if(PRINTER_FILTER_TABLE.begin(), PRINTER_FILTER_TABLE.end(),
                                     [c](const FilterPair& p) { return p.character == c; });
            if (pair != PRINTER_FILTER_TABLE.end()) c = static_cast<uint8_t>(pair->replacement);
            out += c < 0x20 || c >= 0x80 ? '*' : static_cast<char>(c);
        } else if (filter == 1 && filter_byte == 0) {
            // With a filter byte of 0, only the listed control bytes become blanks. Every other
            // byte, other control bytes included, goes through cp437_to_unicode.
            bool control = std::find(UNFILTERED_CONTROL_BYTES.begin(), UNFILTERED_CONTROL_BYTES.end(), c) !=
                           UNFILTERED_CONTROL_BYTES.end();
            if (control)
                out += ' ';
            else
                append_utf8(out, cp437_to_unicode(c));
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            append_utf8(out, cp437_to_unicode(c));
        }
    }
    return out;
}

int print_text(PrinterJob& job, std::string_view text, int filter, uint8_t filter_byte) {
    std::string bytes = printer_bytes(text, filter, filter_byte);
    // An all-blank text gives npos, and npos + 1 wraps to 0, so the whole text is erased and
    // nothing is sent.
    if (filter == 1) bytes.erase(bytes.find_last_not_of(' ') + 1);
    // An empty text counts as sent.
    if (bytes.empty()) return 0;
    DosResult r = job.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // When the write fails with an ax of 0, -1 stands in for the code.
    if (r.failed) return r.ax != 0 ? r.ax : -1;
    // A write that took only part of the bytes counts as a failure.
    return r.value == bytes.size() ? 0 : -1;
}

int print_topic(Services& services, const Database& database, uint16_t lines_per_page) {
    // The job consults printing_cancelled while the printer keeps it waiting.
    PrinterJob job(services.dos, PRINTER_STALL_LIMIT_MS, [&services] { return printing_cancelled(services); });
    // A lines_per_page of 0 would divide by zero in the page-break test below, so it prints
    // nothing and returns 0.
    if (!job.ready() || lines_per_page == 0) return 0;
    const uint8_t filter_byte = services.colours.printer_filter;
    auto send = [&](std::string_view text, int filter) { return print_text(job, text, filter, filter_byte) == 0; };

    const TopicRecord& topic = database.topic;
    std::string_view title = topic.title_text();
    // A failed step returns PRINT_CANCELLED after Esc, otherwise 0.
    auto failed = [&job] { return job.cancelled() ? PRINT_CANCELLED : 0; };
    // The title goes through the filter; the fixed spacing texts are sent as they are.
    if (!send(PRINT_OPENING, 0) || !send(title, 1) || !send(PRINT_SEPARATOR, 0)) return failed();

    // A continuation heading is at most 65 characters of the title followed by "  ...continued".
    std::string heading(title.substr(0, CONTINUATION_TITLE_LENGTH));
    heading += PRINT_CONTINUED;
    std::span<const uint8_t> body = topic.body();
    // A topic whose first line is not found starts at the body's end, so each line decodes from an
    // empty span.
    size_t pos = topic.find_line(0).value_or(body.size());
    std::array<char, LINE_BUFFER> line{};
    for (int i = 0; i < topic.line_count; ++i) {
        if (i > 0 && i % lines_per_page == 0) {
            if (!send(PRINT_PAGE_BREAK, 0) || !send(heading, 1) || !send(PRINT_SEPARATOR, 0)) return failed();
        }
        // A line longer than 99 characters is outside the format; it prints cut there.
        pos += decode_line(body.subspan(std::min(pos, body.size())), database.dictionary(), line);
        if (!send(line.data(), 1) || !send(PRINT_LINE_END, 0)) return failed();
    }
    // A failure to end the job counts like any failed write.
    if (!send(PRINT_CLOSING, 0) || job.finish().failed) return failed();
    return 1;
}

void show_printing_banner(Services& services, const WindowGeometry& geometry, int on) {
    services.mouse.hide_mouse();
    int row = geometry.window_bottom_row;
    if (on == 1) {
        services.screen.write_string(BANNER_TEXT, row, BANNER_COLUMN, BANNER_ATTRIBUTE);
    } else {
        static const Dictionary no_words;
        draw_encoded_line(services.screen, BANNER_ERASE_LINE, no_words, row, BANNER_COLUMN, services.colours.text, 0);
    }
    services.mouse.show_mouse();
    services.refresh();  // the banner is on the terminal before the first byte goes out
}

int print_with_banner(Services& services, const Database& database, const WindowGeometry& geometry,
                      uint16_t lines_per_page) {
    show_printing_banner(services, geometry, 1);
    int r = print_topic(services, database, lines_per_page);
    // Only a result of 0 beeps; a cancelled print is silent.
    if (r == 0) services.keyboard.beep();
    // The banner is removed in every case, cancelled or not.
    show_printing_banner(services, geometry, 0);
    return r;
}

}  // namespace kivo

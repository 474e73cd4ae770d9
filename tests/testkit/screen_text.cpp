/*
 * Turns a Screen into text that tests can compare. row_text maps each code page 437 glyph of a row
 * to UTF-8. screen_text joins trimmed rows with '\n', and attribute_map writes one legend letter
 * per cell. lines_wider_than works on printed UTF-8 text and counts the characters of each line.
 */
#include "testkit/screen_text.h"

#include <algorithm>

#include "services/cp437.h"

namespace kivo::testkit {

std::string row_text(const Screen& screen, int row) {
    std::string out;
    for (int c = 0; c < SCREEN_COLUMNS; ++c) append_utf8(out, cp437_to_unicode(screen.cell(row, c).ch));
    return out;
}

std::string screen_text(const Screen& screen, int first, int last) {
    std::string out;
    for (int r = first; r <= last; ++r) {
        std::string line = row_text(screen, r);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (r != first) out += '\n';
        out += line;
    }
    return out;
}

std::string attribute_map(const Screen& screen, int first, int last, const std::map<uint8_t, char>& legend) {
    std::string out;
    for (int r = first; r <= last; ++r) {
        if (r != first) out += '\n';
        for (int c = 0; c < SCREEN_COLUMNS; ++c) {
            auto it = legend.find(screen.cell(r, c).attr);
            out += it == legend.end() ? '?' : it->second;
        }
    }
    return out;
}

std::vector<std::string> lines_wider_than(std::string_view text, size_t columns) {
    std::vector<std::string> wide;
    for (size_t start = 0; start < text.size();) {
        // find gives npos when the last line has no '\n'; min clamps that to the size. For
        // "ab\ncd" the lines span 0..2 and 3..5, and start then passes the end.
        size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        // Every character but the continuation bytes of UTF-8 takes a column.
        size_t characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        if (characters > columns) wide.emplace_back(line);
        start = end + 1;
    }
    return wide;
}

}  // namespace kivo::testkit

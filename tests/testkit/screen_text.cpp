#include "testkit/screen_text.h"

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

}  // namespace kivo::testkit

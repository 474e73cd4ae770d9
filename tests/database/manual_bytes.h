// A byte-level builder of manual files for loader tests: every field is set
// by hand, so damaged files are as easy to make as sound ones.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/format.h"

namespace kivo::test {

using Bytes = std::vector<uint8_t>;

// A text of plain characters as an encoded line (00h appended).
Bytes plain(std::string_view text);

struct RawLink {
    uint8_t column = 0;
    uint16_t line = 0;
    uint8_t length = 0;
    uint16_t target = 0;  // stored as is: one byte narrow, two bytes wide
};

struct RawHighlight {
    uint8_t column = 0;
    uint16_t line = 0;
    uint8_t length_and_colour = 0;
};

struct RawTopic {
    uint8_t kind = TOPIC_PLAIN;
    std::vector<RawLink> links;
    std::vector<RawHighlight> highlights;  // written when kind is 0xFE
    std::optional<uint16_t> line_count;    // default: lines.size()
    std::optional<uint8_t> navigation;     // the byte after the marker
    Bytes title = plain("A topic");
    std::vector<Bytes> lines;

    Bytes bytes(bool wide) const;
};

struct RawManual {
    std::string header_text = "Made for tests\r\nSecond line\r\n";
    bool terminator = true;  // write the 1Ah after the header text
    uint8_t format = FORMAT_NARROW_A;
    std::string title = "Test Manual";
    SetupBlock setup;
    std::vector<std::string> words;
    std::optional<uint16_t> topic_count;  // default: topics.size()
    std::vector<RawTopic> topics;

    bool wide() const { return format == FORMAT_WIDE; }
    // The file; index entries point at the records laid out one after another.
    Bytes bytes() const;
    // H: the offset of the first record.
    size_t header_size() const;
};

// Three small topics: a logo, an index with links and a main menu.
RawManual sample_manual(uint8_t format = FORMAT_NARROW_A);

}  // namespace kivo::test

// The manual writer: lays out a whole manual file (header, setup block,
// dictionary, topic index and topic records) from a plain description of it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/format.h"

namespace kivo {

// One link of a topic: a stretch of a body line that leads to a topic or a command.
struct LinkSpec {
    uint16_t line = 0;    // body line, 0..1023
    uint8_t column = 0;   // first character, from 0
    uint8_t length = 0;   // characters, 0..63
    int16_t target = 0;   // topic number, or a command -1..-4
    bool operator==(const LinkSpec&) const = default;
};

// One highlighted stretch of a body line.
struct HighlightSpec {
    uint16_t line = 0;
    uint8_t column = 0;
    uint8_t length = 0;    // characters, 0..127
    bool colour2 = false;  // highlight colour 2 instead of 1
    bool operator==(const HighlightSpec&) const = default;
};

// Marks the title line in TopicSpec::verbatim.
constexpr int TITLE_LINE = -1;

// One topic page. Text is decoded CP437, one byte per character.
struct TopicSpec {
    std::string title;
    std::vector<std::string> lines;
    std::vector<LinkSpec> links;            // stored in this order
    std::vector<HighlightSpec> highlights;  // stored in this order
    bool highlight_table = false;           // write a highlight table even when it is empty
    bool navigation = false;                // write the navigation marker
    uint8_t navigation_byte = 0;            // the byte after the marker's FFh
    // Exact encoded bytes (00h included) to store instead of encoding the text of
    // a body line or, under TITLE_LINE, of the title.
    std::map<int, std::vector<uint8_t>> verbatim;
};

struct ManualSpec {
    std::string header_text;  // up to 512 bytes, no 1Ah
    std::string title;        // up to 47 characters
    SetupBlock setup;
    uint8_t format_byte = FORMAT_NARROW_A;  // FORMAT_NARROW_A/B or FORMAT_WIDE
    std::vector<std::string> dictionary;    // word k is dictionary[k - 1]
    std::vector<TopicSpec> topics;          // topic 0 logo, 1 index, 2 main menu
};

// Where a write failed: the topic and line (TITLE_LINE for the title) when it
// concerns one, else -1 and NO_PLACE.
constexpr int NO_PLACE = -2;
struct WriteError {
    std::string message;
    int topic = -1;
    int line = NO_PLACE;
};

struct WriteResult {
    std::vector<uint8_t> bytes;
    std::optional<WriteError> error;
    bool ok() const { return !error.has_value(); }
};

// Lines a caller has already encoded with the manual's dictionary: appends the
// encoding of line `line` of topic `topic` (TITLE_LINE for its title), which
// must decode to that line's text, to `out` and answers true, or answers false
// to have the line encoded here.
using EncodedLines = std::function<bool(int topic, int line, std::vector<uint8_t>& out)>;

// Body lines a caller keeps outside the ManualSpec (whose topics' `lines` are
// then not read): how many topic `topic` has, and the text of each.
struct BodyLines {
    std::function<size_t(int topic)> count;
    std::function<std::string_view(int topic, int line)> text;
};

// Writes the manual in memory; refuses, with the reason, anything a reader
// would reject or misread. The same ManualSpec always gives the same bytes.
// `encoded_bytes`, when known, is what the lines `encoded` gives take in all:
// the file is then laid out in one allocation of its size.
WriteResult write_manual(const ManualSpec& spec, const EncodedLines& encoded = {}, size_t encoded_bytes = 0,
                         const BodyLines& body = {});

// Where a manual goes as it is laid out, a topic record at a time: its bytes
// in order, then its header once more over its start (of the same size, the
// topic index filled in), as where each record starts is known only once the
// records before it are written.
class ManualOutput {
public:
    virtual ~ManualOutput() = default;
    virtual void append(std::span<const uint8_t> bytes) = 0;
    virtual void rewrite_start(std::span<const uint8_t> header) = 0;
};

// The same, into `output`, without holding the manual whole: answers the
// error that stopped it, after which `output` holds only part of a manual.
std::optional<WriteError> write_manual(const ManualSpec& spec, ManualOutput& output, const EncodedLines& encoded = {},
                                       const BodyLines& body = {});

// The size of the header (the offset of topic 0's record) the ManualSpec would give.
size_t written_header_size(const ManualSpec& spec);

}  // namespace kivo

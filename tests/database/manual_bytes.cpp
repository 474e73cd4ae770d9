// Byte-level manual builder for the loader tests.
#include "manual_bytes.h"

namespace kivo::test {

namespace {

// Writes the value little-endian, low byte first, so 0x1234 becomes 34 12.
void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Two little-endian halves with the low half first, so 0x00012345 becomes 45 23 01 00.
void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// A count field is two bytes in the wide form and one byte otherwise. The narrow form keeps only
// the low byte, so 0x1FF is written as FF.
void put_count(Bytes& out, uint16_t v, bool wide) {
    if (wide) {
        put16(out, v);
    } else {
        out.push_back(static_cast<uint8_t>(v));
    }
}

}  // namespace

// The characters are copied byte for byte, with no tokens, and then the 00h terminator is added.
Bytes plain(std::string_view text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The record is laid out as kind, link count, links, an optional highlight table, line count,
// optional navigation, title, then lines. Title and lines are copied as given, so they must
// already carry their own terminators.
Bytes RawTopic::bytes(bool wide) const {
    Bytes out{kind};
    put_count(out, static_cast<uint16_t>(links.size()), wide);
    for (const RawLink& l : links) {
        out.push_back(l.column);
        out.push_back(static_cast<uint8_t>(l.line & 0xFF));
        out.push_back(static_cast<uint8_t>((l.length & 0x3F) | ((l.line >> 8) << 6)));
        put_count(out, l.target, wide);
    }
    // Highlights are written only for the highlighted kind, so any highlights set on another kind
    // are dropped. Their count is a single byte even in the wide form.
    if (kind == TOPIC_HIGHLIGHTED) {
        out.push_back(static_cast<uint8_t>(highlights.size()));
        for (const RawHighlight& h : highlights) {
            out.push_back(h.column);
            put16(out, h.line);
            out.push_back(h.length_and_colour);
        }
    }
    // The override lets a test write a line count that disagrees with the lines actually present.
    put_count(out, line_count.value_or(static_cast<uint16_t>(lines.size())), wide);
    if (navigation) {
        out.push_back(NAVIGATION_MARKER);
        out.push_back(*navigation);
    }
    out.insert(out.end(), title.begin(), title.end());
    for (const Bytes& line : lines) out.insert(out.end(), line.begin(), line.end());
    return out;
}

// This must count exactly the bytes that bytes() writes before the first record: header text,
// optional 1Ah, format byte, title plus 00h, setup block, word count, each word plus 00h, topic
// count, and one index entry per counted topic.
size_t RawManual::header_size() const {
    size_t size = header_text.size() + (terminator ? 1 : 0) + 1 + title.size() + 1 + SetupBlock::SIZE + 1;
    for (const std::string& w : words) size += w.size() + 1;
    size_t n = topic_count.value_or(static_cast<uint16_t>(topics.size()));
    return size + (wide() ? 2 : 1) + INDEX_ENTRY_SIZE * n;
}

Bytes RawManual::bytes() const {
    Bytes out(header_text.begin(), header_text.end());
    if (terminator) out.push_back(HEADER_TEXT_END);
    out.push_back(format);
    out.insert(out.end(), title.begin(), title.end());
    out.push_back(0);
    auto setup_bytes = setup.to_bytes();
    out.insert(out.end(), setup_bytes.begin(), setup_bytes.end());
    out.push_back(static_cast<uint8_t>(words.size()));
    for (const std::string& w : words) {
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(0);
    }
    put_count(out, topic_count.value_or(static_cast<uint16_t>(topics.size())), wide());
    // The first record starts right after the index, so this offset is only correct while
    // header_size() mirrors the layout above.
    uint32_t offset = static_cast<uint32_t>(header_size());
    std::vector<Bytes> records;
    for (const RawTopic& t : topics) records.push_back(t.bytes(wide()));
    size_t n = topic_count.value_or(static_cast<uint16_t>(topics.size()));
    // The index has topic_count entries. Entries past the last record all repeat the offset just
    // beyond it. Records past topic_count are still appended but are not indexed.
    for (size_t i = 0; i < n; ++i) {
        put32(out, offset);
        if (i < records.size()) offset += static_cast<uint32_t>(records[i].size());
    }
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

RawManual sample_manual(uint8_t format) {
    RawManual m;
    m.format = format;
    m.words = {"index", "topic"};
    m.setup.colour = ColourSet{0x17, 0x71, 0x1E, 0x4F, 0x10, 0x1C, 0x1A, 0};
    m.setup.mono = ColourSet{0x07, 0x70, 0x0F, 0x70, 0x00, 0x0F, 0x01, 0};
    m.setup.option_flags = 1;  // snow control
    m.setup.printer_filter = 1;
    m.setup.display_flags = 4;
    m.setup.reserved = 0x5A;
    RawTopic logo;
    logo.title = plain("Logo");
    logo.lines = {plain("Welcome")};
    RawTopic index;
    index.title = {TOKEN_CAPITAL, 1, 0};  // "Index"
    index.lines = {plain("Alpha Beta"), plain("Gamma")};
    // The exit target fills the link's target field: 0xFFFF in the two-byte wide form, 0xFF in the
    // one-byte narrow form.
    uint16_t exit_code = format == FORMAT_WIDE ? 0xFFFF : 0xFF;
    index.links = {{0, 0, 5, 2}, {6, 0, 4, exit_code}, {0, 1, 5, 0}};
    RawTopic menu;
    menu.title = plain("Main menu");
    menu.lines = {plain("One"), plain("Two"), plain("Three")};
    m.topics = {logo, index, menu};
    return m;
}

}  // namespace kivo::test

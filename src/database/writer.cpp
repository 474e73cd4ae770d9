// Lays out manual files byte for byte as the loader reads them.
#include "database/writer.h"

#include "database/line_decoding.h"
#include "database/line_encoder.h"

namespace kivo {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A count field: one byte in the narrow form, two in the wide form.
void put_count(std::vector<uint8_t>& out, size_t n, bool wide) {
    if (wide)
        put16(out, static_cast<uint32_t>(n));
    else
        out.push_back(static_cast<uint8_t>(n));
}

struct Failure {
    WriteError error;
};

[[noreturn]] void fail(std::string message, int topic = -1, int line = NO_PLACE) {
    throw Failure{{std::move(message), topic, line}};
}

bool is_wide(const ManualSpec& spec) { return spec.format_byte == FORMAT_WIDE; }

void check_manual_fields(const ManualSpec& spec) {
    if (spec.header_text.size() > MAX_HEADER_TEXT)
        fail("header text is " + std::to_string(spec.header_text.size()) + " bytes; at most " +
             std::to_string(MAX_HEADER_TEXT) + " fit");
    if (spec.header_text.find(static_cast<char>(HEADER_TEXT_END)) != std::string::npos)
        fail("header text contains the byte 1Ah, which ends the header text");
    if (spec.format_byte != FORMAT_NARROW_A && spec.format_byte != FORMAT_NARROW_B && spec.format_byte != FORMAT_WIDE)
        fail("format byte " + std::to_string(spec.format_byte) + " is not 251, 252 or 253");
    if (spec.title.size() > MAX_TITLE_LENGTH)
        fail("manual title is " + std::to_string(spec.title.size()) + " characters; at most " +
             std::to_string(MAX_TITLE_LENGTH) + " fit");
    if (spec.title.find('\0') != std::string::npos) fail("manual title contains a NUL byte");
    if (spec.dictionary.size() > static_cast<size_t>(MAX_WORDS))
        fail("dictionary has " + std::to_string(spec.dictionary.size()) + " words; at most " +
             std::to_string(MAX_WORDS) + " fit");
    for (size_t k = 0; k < spec.dictionary.size(); ++k) {
        const std::string& w = spec.dictionary[k];
        if (w.empty()) fail("dictionary word " + std::to_string(k + 1) + " is empty");
        if (w.find('\0') != std::string::npos) fail("dictionary word " + std::to_string(k + 1) + " contains a NUL byte");
    }
    if (spec.topics.size() < static_cast<size_t>(MIN_TOPICS))
        fail("a manual needs at least 3 topics (logo, index and main menu); this one has " +
             std::to_string(spec.topics.size()));
    const size_t max_topics = is_wide(spec) ? 0xFFFF : 0xFF;
    if (spec.topics.size() > max_topics)
        fail(std::to_string(spec.topics.size()) + " topics do not fit the " + (is_wide(spec) ? "wide" : "narrow") +
             " form (at most " + std::to_string(max_topics) + ")");
}

// The decoding dictionary over the spec's words (views into them).
Dictionary decoding_dictionary(const std::vector<std::string>& words) {
    Dictionary dictionary;
    for (const std::string& w : words) dictionary.add(w);
    return dictionary;
}

// True when `bytes` is exactly one encoded line: whole tokens ending with its 00h.
bool is_one_line(const std::vector<uint8_t>& bytes, const Dictionary& dictionary) {
    // A non-zero byte after the data shows whether the walk stopped at a 00h of
    // the line's own or ran on to the end.
    std::vector<uint8_t> probe(bytes);
    probe.push_back('A');
    return !bytes.empty() && measure_line(probe, dictionary).consumed == bytes.size();
}

struct Dictionaries {
    WordDictionary encoding;
    Dictionary decoding;
};

// Encodes one line (or checks its verbatim bytes) and appends it to the record.
void put_line(std::vector<uint8_t>& out, const TopicSpec& topic, int topic_number, int line, std::string_view text,
              const Dictionaries& dictionaries, size_t max_length) {
    const auto kept = topic.verbatim.find(line);
    const auto start = out.size();
    if (kept == topic.verbatim.end()) {
        encode_line_into(out, text, dictionaries.encoding, line == TITLE_LINE ? LineRole::title : LineRole::body);
    } else {
        const std::vector<uint8_t>& bytes = kept->second;
        if (!is_one_line(bytes, dictionaries.decoding))
            fail("stored line bytes must be whole tokens ending with one 00h", topic_number, line);
        if (line == TITLE_LINE && bytes[0] == TOKEN_LITERAL)
            fail("a title line may not begin with FFh (it would read as the navigation marker)", topic_number, line);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    const size_t length = measure_line(std::span<const uint8_t>(out).subspan(start), dictionaries.decoding).length;
    if (length > max_length)
        fail((line == TITLE_LINE ? "title line is " : "line is ") + std::to_string(length) + " characters; at most " +
                 std::to_string(max_length) + " fit",
             topic_number, line);
}

std::vector<uint8_t> topic_record(const ManualSpec& spec, const TopicSpec& topic, int number,
                                  const Dictionaries& dictionary) {
    const bool wide = is_wide(spec);
    const size_t max_count = wide ? 0xFFFF : 0xFF;
    const char* form = wide ? "wide" : "narrow";
    std::vector<uint8_t> out;
    const bool highlighted = topic.highlight_table || !topic.highlights.empty();
    out.push_back(highlighted ? TOPIC_HIGHLIGHTED : TOPIC_PLAIN);

    if (topic.links.size() > max_count)
        fail(std::to_string(topic.links.size()) + " links do not fit the " + form + " form (at most " +
                 std::to_string(max_count) + " per topic)",
             number);
    put_count(out, topic.links.size(), wide);
    for (const LinkSpec& link : topic.links) {
        if (link.line > MAX_LINK_LINE)
            fail("link on line " + std::to_string(link.line) + "; links fit on lines 0 to 1023", number, link.line);
        if (link.length > MAX_LINK_LENGTH)
            fail("link text is " + std::to_string(link.length) + " characters; at most 63 fit", number, link.line);
        out.push_back(link.column);
        out.push_back(static_cast<uint8_t>(link.line & 0xFF));
        out.push_back(static_cast<uint8_t>(link.length | ((link.line >> 8) << 6)));
        if (wide) {
            put16(out, static_cast<uint16_t>(link.target));
        } else {
            if (link.target > 251 || link.target < -4)
                fail("link target " + std::to_string(link.target) +
                         " does not fit the narrow form (topics 0 to 251 and the four commands)",
                     number, link.line);
            out.push_back(static_cast<uint8_t>(link.target < 0 ? 256 + link.target : link.target));
        }
    }

    if (highlighted) {
        if (topic.highlights.size() > 0xFF)
            fail(std::to_string(topic.highlights.size()) + " highlights in one topic; at most 255 fit", number);
        out.push_back(static_cast<uint8_t>(topic.highlights.size()));
        for (const HighlightSpec& h : topic.highlights) {
            if (h.length > 127)
                fail("highlight is " + std::to_string(h.length) + " characters; at most 127 fit", number, h.line);
            out.push_back(h.column);
            put16(out, h.line);
            out.push_back(static_cast<uint8_t>(h.length | (h.colour2 ? 0x80 : 0)));
        }
    }

    if (topic.lines.size() > max_count)
        fail(std::to_string(topic.lines.size()) + " lines do not fit the " + form + " form (at most " +
                 std::to_string(max_count) + " per topic)",
             number);
    put_count(out, topic.lines.size(), wide);
    if (topic.navigation) {
        out.push_back(NAVIGATION_MARKER);
        out.push_back(topic.navigation_byte);
    }
    put_line(out, topic, number, TITLE_LINE, topic.title, dictionary, MAX_TITLE_LINE_LENGTH);
    const size_t max_line = number == 1 ? MAX_TITLE_LINE_LENGTH : MAX_LINE_LENGTH;
    for (size_t i = 0; i < topic.lines.size(); ++i)
        put_line(out, topic, number, static_cast<int>(i), topic.lines[i], dictionary, max_line);
    for (const auto& [line, bytes] : topic.verbatim)
        if (line != TITLE_LINE && (line < 0 || static_cast<size_t>(line) >= topic.lines.size()))
            fail("stored bytes given for line " + std::to_string(line) + ", which the topic does not have", number);

    if (out.size() > MAX_RECORD_SIZE)
        fail("topic record is " + std::to_string(out.size()) + " bytes; records must stay below 65,536", number);
    return out;
}

}  // namespace

size_t written_header_size(const ManualSpec& spec) {
    size_t size = spec.header_text.size() + 2 + spec.title.size() + 1 + SetupBlock::SIZE + 1;
    for (const std::string& w : spec.dictionary) size += w.size() + 1;
    size += is_wide(spec) ? 2 : 1;
    return size + INDEX_ENTRY_SIZE * spec.topics.size();
}

WriteResult write_manual(const ManualSpec& spec) {
    WriteResult result;
    try {
        check_manual_fields(spec);
        const size_t header = written_header_size(spec);
        if (header + 1 > VALIDATION_BYTES)
            fail("header is " + std::to_string(header) + " bytes; readers check only the first " +
                 std::to_string(VALIDATION_BYTES) + ", which must also hold the first byte of topic 0");

        std::vector<uint8_t>& out = result.bytes;
        out.insert(out.end(), spec.header_text.begin(), spec.header_text.end());
        out.push_back(HEADER_TEXT_END);
        out.push_back(spec.format_byte);
        out.insert(out.end(), spec.title.begin(), spec.title.end());
        out.push_back(0);
        const auto setup = spec.setup.to_bytes();
        out.insert(out.end(), setup.begin(), setup.end());
        out.push_back(static_cast<uint8_t>(spec.dictionary.size()));
        for (const std::string& w : spec.dictionary) {
            out.insert(out.end(), w.begin(), w.end());
            out.push_back(0);
        }
        put_count(out, spec.topics.size(), is_wide(spec));
        const size_t index_at = out.size();
        out.resize(header);

        const Dictionaries dictionary{WordDictionary(spec.dictionary), decoding_dictionary(spec.dictionary)};
        for (size_t t = 0; t < spec.topics.size(); ++t) {
            if (out.size() > 0xFFFFFFFFu) fail("the file would pass 4 GB, beyond 32-bit offsets", static_cast<int>(t));
            const auto offset = static_cast<uint32_t>(out.size());
            std::vector<uint8_t> entry;
            put32(entry, offset);
            std::copy(entry.begin(), entry.end(), out.begin() + static_cast<std::ptrdiff_t>(index_at + 4 * t));
            const auto record = topic_record(spec, spec.topics[t], static_cast<int>(t), dictionary);
            out.insert(out.end(), record.begin(), record.end());
        }
    } catch (Failure& f) {
        result.bytes.clear();
        result.error = std::move(f.error);
    }
    return result;
}

}  // namespace kivo

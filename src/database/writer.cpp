// Lays out manual files byte for byte as the loader reads them.
#include "database/writer.h"

#include <algorithm>

#include "database/line_decoding.h"
#include "database/line_encoder.h"

namespace kivo {
namespace {

// Appends `v`'s low 16 bits in little-endian order, low byte first; any higher bits are dropped,
// so callers keep counts within 0xFFFF beforehand.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Overwrites four bytes at `at` with `v` in little-endian order, so `out` must already hold at
// least at + 4 bytes; the zeroed index that put_header reserves satisfies this.
void put32_at(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A count field: one byte in the narrow form, two in the wide form.
void put_count(std::vector<uint8_t>& out, size_t n, bool wide) {
    // The caller has already checked `n` against max_count(), so the one-byte cast never loses
    // bits.
    if (wide)
        put16(out, static_cast<uint32_t>(n));
    else
        out.push_back(static_cast<uint8_t>(n));
}

std::string str(size_t n) { return std::to_string(n); }

// One write of a manual: the manual as described, its dictionary both for
// encoding lines and for measuring the encoded ones, and the first error met.
class Layout {
public:
    // encoding_ and decoding_ are both built from the same word list, so a line encoded here
    // decodes with the same dictionary in is_one_line and put_line; decoding_ holds views into
    // spec.dictionary, which must therefore outlive the Layout.
    Layout(const ManualSpec& spec, const EncodedLines& encoded, const BodyLines& body)
        : spec_(spec), encoded_(encoded), body_(body), wide_(spec.format_byte == FORMAT_WIDE),
          encoding_(spec.dictionary) {
        for (const std::string& w : spec.dictionary) decoding_.add(w);
    }

    // The bytes of the topic records other than the lines given encoded: at
    // most that (the counts are given their wide size).
    size_t records_bytes() const {
        // Per topic this adds the flag byte, a two-byte link count, 5 bytes a link, a one-byte
        // highlight count, 4 bytes a highlight, a two-byte line count and two navigation bytes,
        // and then the size of any verbatim lines; the encoded title and body lines come on top of
        // this in the caller's `encoded_bytes`.
        size_t size = 0;
        for (const TopicSpec& topic : spec_.topics) {
            size += 1 + 2 + 5 * topic.links.size() + 1 + 4 * topic.highlights.size() + 2 + 2;
            for (const auto& [line, bytes] : topic.verbatim) size += bytes.size();
        }
        return size;
    }

    // The header first, each topic record once it is whole, and at the end
    // the header again with the records' places in its index.
    std::optional<WriteError> run(ManualOutput& output) {
        // A failed check writes nothing to `output`.
        if (check_manual()) {
            std::vector<uint8_t> header;
            put_header(header);
            output.append(header);
            // `written` is the file offset of the next record; it starts at the header size, which
            // is where topic 0's record begins.
            size_t written = header.size();
            std::vector<uint8_t> record;
            for (size_t t = 0; t < spec_.topics.size(); ++t) {
                // The offset is tested before it is stored, so the last record may itself end past
                // 4 GB; only a record that would start beyond 32 bits stops the write.
                if (written > 0xFFFFFFFFu) {
                    fail("the file would pass 4 GB, beyond 32-bit offsets", static_cast<int>(t));
                    break;
                }
                // Entry t is filled in only in the local copy of the header; the copy already
                // appended to `output` keeps its zeroed index until rewrite_start.
                put32_at(header, index_at_ + INDEX_ENTRY_SIZE * t, static_cast<uint32_t>(written));
                record.clear();
                if (!put_topic(record, static_cast<int>(t))) break;
                output.append(record);
                written += record.size();
            }
            // After an error the start is never rewritten, so a partial output keeps a zeroed
            // index.
            if (!error_) output.rewrite_start(header);
        }
        return std::move(error_);
    }

private:
    // Returns false so that a check can report and stop in one statement, as in "return
    // fail(...)"; a later failure would overwrite an earlier error, but every caller stops at the
    // first.
    bool fail(std::string message, int topic = -1, int line = NO_PLACE) {
        error_ = WriteError{std::move(message), topic, line};
        return false;
    }

    const char* form() const { return wide_ ? "wide" : "narrow"; }
    size_t max_count() const { return wide_ ? 0xFFFF : 0xFF; }

    bool check_manual() {
        const ManualSpec& s = spec_;
        if (s.header_text.size() > MAX_HEADER_TEXT)
            return fail("header text is " + str(s.header_text.size()) + " bytes; at most " + str(MAX_HEADER_TEXT) +
                        " fit");
        if (s.header_text.find(static_cast<char>(HEADER_TEXT_END)) != std::string::npos)
            return fail("header text contains the byte 1Ah, which ends the header text");
        // Only a wide format byte gives two-byte counts and targets; both narrow values are laid
        // out alike.
        if (s.format_byte != FORMAT_NARROW_A && s.format_byte != FORMAT_NARROW_B && s.format_byte != FORMAT_WIDE)
            return fail("format byte " + str(s.format_byte) + " is not 251, 252 or 253");
        if (s.title.size() > MAX_TITLE_LENGTH)
            return fail("manual title is " + str(s.title.size()) + " characters; at most " + str(MAX_TITLE_LENGTH) +
                        " fit");
        if (s.title.find('\0') != std::string::npos) return fail("manual title contains a NUL byte");
        if (s.dictionary.size() > static_cast<size_t>(MAX_WORDS))
            return fail("dictionary has " + str(s.dictionary.size()) + " words; at most " + str(MAX_WORDS) + " fit");
        for (size_t k = 0; k < s.dictionary.size(); ++k) {
            if (s.dictionary[k].empty()) return fail("dictionary word " + str(k + 1) + " is empty");
            if (s.dictionary[k].find('\0') != std::string::npos)
                return fail("dictionary word " + str(k + 1) + " contains a NUL byte");
        }
        if (s.topics.size() < static_cast<size_t>(MIN_TOPICS))
            return fail("a manual needs at least 3 topics (logo, index and main menu); this one has " +
                        str(s.topics.size()));
        if (s.topics.size() > max_count())
            return fail(str(s.topics.size()) + " topics do not fit the " + form() + " form (at most " +
                        str(max_count()) + ")");
        // The header is measured from the spec, so this check runs before any byte is produced.
        const size_t header = written_header_size(s);
        // For example, with VALIDATION_BYTES at 512, a header of 511 bytes passes, because 511 + 1
        // = 512, while 512 fails.
        if (header + 1 > VALIDATION_BYTES)
            return fail("header is " + str(header) + " bytes; readers check only the first " + str(VALIDATION_BYTES) +
                        ", which must also hold the first byte of topic 0");
        return true;
    }

    // Header text, format byte, title, setup block, dictionary, topic count and
    // room for the index, which put_topic fills in.
    void put_header(std::vector<uint8_t>& out) {
        const ManualSpec& s = spec_;
        out.insert(out.end(), s.header_text.begin(), s.header_text.end());
        out.push_back(HEADER_TEXT_END);
        out.push_back(s.format_byte);
        out.insert(out.end(), s.title.begin(), s.title.end());
        out.push_back(0);
        const auto setup = s.setup.to_bytes();
        out.insert(out.end(), setup.begin(), setup.end());
        // One byte is enough here because check_manual has already bounded the word count by
        // MAX_WORDS.
        out.push_back(static_cast<uint8_t>(s.dictionary.size()));
        for (const std::string& w : s.dictionary) {
            out.insert(out.end(), w.begin(), w.end());
            out.push_back(0);
        }
        put_count(out, s.topics.size(), wide_);
        // The topic index starts at the current end of the header; run() computes each entry's
        // place from this offset.
        index_at_ = out.size();
        // Grows the header to its full size with zero bytes, one INDEX_ENTRY_SIZE slot a topic; it
        // matches written_header_size by construction.
        out.resize(written_header_size(s));
    }

    // Lays out topic `number`'s record in `out`.
    bool put_topic(std::vector<uint8_t>& out, int number) {
        const TopicSpec& topic = spec_.topics[static_cast<size_t>(number)];
        // An empty table is written when highlight_table is set, so the flag byte, not the entry
        // count, tells a reader whether the table is present.
        const bool highlighted = topic.highlight_table || !topic.highlights.empty();
        out.push_back(highlighted ? TOPIC_HIGHLIGHTED : TOPIC_PLAIN);
        if (!put_links(out, topic, number)) return false;
        if (highlighted && !put_highlights(out, topic, number)) return false;

        // When the caller supplies `body_.count`, it fully replaces topic.lines, and `body_.text`
        // must then answer every line below that count.
        const size_t lines = body_.count ? body_.count(number) : topic.lines.size();
        if (lines > max_count())
            return fail(str(lines) + " lines do not fit the " + form() + " form (at most " + str(max_count()) +
                            " per topic)",
                        number);
        put_count(out, lines, wide_);
        if (topic.navigation) {
            out.push_back(NAVIGATION_MARKER);
            out.push_back(topic.navigation_byte);
        }
        if (!put_line(out, topic, number, TITLE_LINE, topic.title, MAX_TITLE_LINE_LENGTH)) return false;
        // Topic 1 is the index page; its body lines get the title-line limit rather than
        // MAX_LINE_LENGTH.
        const size_t max_line = number == 1 ? MAX_TITLE_LINE_LENGTH : MAX_LINE_LENGTH;  // the index page
        for (size_t i = 0; i < lines; ++i) {
            const int line = static_cast<int>(i);
            if (!put_line(out, topic, number, line, body_.count ? body_.text(number, line) : topic.lines[i], max_line))
                return false;
        }
        // These checks run after every line has been written, so a verbatim entry naming a line
        // the topic lacks, which no put_line call ever looked up, still fails the topic.
        for (const auto& [line, bytes] : topic.verbatim)
            if (line != TITLE_LINE && (line < 0 || static_cast<size_t>(line) >= lines))
                return fail("stored bytes given for line " + std::to_string(line) + ", which the topic does not have",
                            number);
        // The limit applies to the whole record, including its link and highlight tables.
        if (out.size() > MAX_RECORD_SIZE)
            return fail("topic record is " + str(out.size()) + " bytes; records must stay below 65,536",
                        number);
        return true;
    }

    bool put_links(std::vector<uint8_t>& out, const TopicSpec& topic, int number) {
        if (topic.links.size() > max_count())
            return fail(str(topic.links.size()) + " links do not fit the " + form() + " form (at most " +
                            str(max_count()) + " per topic)",
                        number);
        put_count(out, topic.links.size(), wide_);
        for (const LinkSpec& link : topic.links) {
            if (link.line > MAX_LINK_LINE)
                return fail("link on line " + str(link.line) + "; links fit on lines 0 to 1023", number, link.line);
            if (link.length > MAX_LINK_LENGTH)
                return fail("link text is " + str(link.length) + " characters; at most 63 fit", number, link.line);
            // In the narrow form a target needs one byte: topics take 0 to 251, and the commands
            // -1 to -4 are stored as 255 down to 252 by the 256 + target step below.
            if (!wide_ && (link.target > 251 || link.target < -4))
                return fail("link target " + std::to_string(link.target) +
                                " does not fit the narrow form (topics 0 to 251 and the four commands)",
                            number, link.line);
            out.push_back(link.column);
            out.push_back(static_cast<uint8_t>(link.line & 0xFF));
            out.push_back(static_cast<uint8_t>(link.length | ((link.line >> 8) << 6)));
            if (wide_)
                put16(out, static_cast<uint16_t>(link.target));
            else
                out.push_back(static_cast<uint8_t>(link.target < 0 ? 256 + link.target : link.target));
        }
        return true;
    }

    bool put_highlights(std::vector<uint8_t>& out, const TopicSpec& topic, int number) {
        // This count is always one byte, in the wide form as well.
        if (topic.highlights.size() > 0xFF)
            return fail(str(topic.highlights.size()) + " highlights in one topic; at most 255 fit", number);
        out.push_back(static_cast<uint8_t>(topic.highlights.size()));
        for (const HighlightSpec& h : topic.highlights) {
            if (h.length > 127)
                return fail("highlight is " + str(h.length) + " characters; at most 127 fit", number, h.line);
            out.push_back(h.column);
            put16(out, h.line);
            // Bit 7 carries the colour choice, which is why the length is limited to 127.
            out.push_back(static_cast<uint8_t>(h.length | (h.colour2 ? 0x80 : 0)));
        }
        return true;
    }

    // True when `bytes` is exactly one encoded line: whole tokens ending with its 00h.
    bool is_one_line(const std::vector<uint8_t>& bytes) const {
        // A non-zero byte after the data shows whether the walk stopped at a 00h
        // of the line's own or ran on to the end.
        std::vector<uint8_t> probe(bytes);
        // Without the extra byte, bytes that lack a final 00h could let the walk stop at the end
        // of the buffer with `consumed` equal to the size and pass as one line.
        probe.push_back('A');
        // If the bytes hold more than one line, the walk stops at the first 00h and `consumed`
        // falls short of the size; empty bytes are refused before any measuring.
        return !bytes.empty() && measure_line(probe, decoding_).consumed == bytes.size();
    }

    // Encodes one line (or checks its stored bytes) and appends it to the record.
    bool put_line(std::vector<uint8_t>& out, const TopicSpec& topic, int number, int line, std::string_view text,
                  size_t max_length) {
        // Stored bytes for a line override both the caller's encoder and the built-in one.
        const auto kept = topic.verbatim.find(line);
        // An encoded text decodes to that text: its length needs no measuring.
        size_t length = text.size();
        if (kept == topic.verbatim.end()) {
            // The caller's encoder is asked first; when it answers false it must not have appended
            // anything, since the line is then encoded here into the same `out`.
            if (!encoded_ || !encoded_(number, line, out))
                encode_line_into(out, text, encoding_, line == TITLE_LINE ? LineRole::title : LineRole::body);
        } else {
            const std::vector<uint8_t>& bytes = kept->second;
            if (!is_one_line(bytes))
                return fail("stored line bytes must be whole tokens ending with one 00h", number, line);
            // The title follows the optional navigation marker, whose first byte is FFh, so a
            // title starting with that byte would be taken for the marker.
            if (line == TITLE_LINE && bytes[0] == TOKEN_LITERAL)
                return fail("a title line may not begin with FFh (it would read as the navigation marker)", number,
                            line);
            // Stored bytes may use dictionary words, so their shown length comes from decoding
            // them, not from their byte count.
            length = measure_line(bytes, decoding_).length;
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        // Stored bytes are checked and appended before the length check, so on failure `out`
        // already holds them; this does not matter, since a failed record is never appended to the
        // output.
        if (length > max_length)
            return fail((line == TITLE_LINE ? "title line is " : "line is ") + str(length) + " characters; at most " +
                            str(max_length) + " fit",
                        number, line);
        return true;
    }

    const ManualSpec& spec_;
    const EncodedLines& encoded_;
    const BodyLines& body_;
    const bool wide_;
    const WordDictionary encoding_;
    Dictionary decoding_;  // views into spec_.dictionary
    size_t index_at_ = 0;
    std::optional<WriteError> error_;
};

}  // namespace

size_t written_header_size(const ManualSpec& spec) {
    // The 2 counts the 1Ah that ends the header text and the format byte; the two 1s count the
    // title's NUL and the dictionary's count byte. The topic count then takes 2 bytes in the wide
    // form and 1 in the narrow form.
    size_t size = spec.header_text.size() + 2 + spec.title.size() + 1 + SetupBlock::SIZE + 1;
    for (const std::string& w : spec.dictionary) size += w.size() + 1;
    size += spec.format_byte == FORMAT_WIDE ? 2 : 1;
    return size + INDEX_ENTRY_SIZE * spec.topics.size();
}

WriteResult write_manual(const ManualSpec& spec, const EncodedLines& encoded, size_t encoded_bytes,
                         const BodyLines& body) {
    // The manual in one vector: the header is written again over its start.
    class InMemory : public ManualOutput {
    public:
        explicit InMemory(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
        void append(std::span<const uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
        void rewrite_start(std::span<const uint8_t> header) override {
            // This copies over existing bytes only; it is valid because append has already written
            // a header of the same size at the start of the vector.
            std::copy(header.begin(), header.end(), bytes_.begin());
        }

    private:
        std::vector<uint8_t>& bytes_;
    };
    WriteResult result;
    Layout layout(spec, encoded, body);
    // The vector is reserved only when the caller gives the encoded size; otherwise it grows as
    // records are appended.
    if (encoded_bytes > 0) result.bytes.reserve(written_header_size(spec) + encoded_bytes + layout.records_bytes());
    InMemory output(result.bytes);
    result.error = layout.run(output);
    // On failure the caller gets no bytes at all, never a partial manual.
    if (result.error) result.bytes.clear();
    return result;
}

std::optional<WriteError> write_manual(const ManualSpec& spec, ManualOutput& output, const EncodedLines& encoded,
                                       const BodyLines& body) {
    return Layout(spec, encoded, body).run(output);
}

}  // namespace kivo

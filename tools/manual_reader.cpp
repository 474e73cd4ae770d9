// Walks a manual file field by field with every offset checked, decodes each
// line in full and notes what the viewer would refuse or trip over.
#include "manual_reader.h"

#include <algorithm>
#include <set>

#include "database/byte_reader.h"
#include "database/line_decoding.h"

namespace kivo::tools {
namespace {

// Only the low 8 bits are shown: 254 gives "FEh" and 5 gives "05h".
std::string hex(unsigned v) {
    static const char DIGITS[] = "0123456789ABCDEF";
    return std::string{DIGITS[(v >> 4) & 15], DIGITS[v & 15]} + "h";
}

// Bytes a token takes, by its first byte.
size_t token_size(uint8_t first) {
    // A run token takes 3 bytes; word, capital-word, spacing and literal tokens take 2; every
    // other token takes 1. A wrong size here would make bad_word_number step into the middle of a
    // token.
    if (first == TOKEN_RUN) return 3;
    if ((first >= TOKEN_WORD && first <= TOKEN_CAPITAL_SPACE) || first == TOKEN_LITERAL) return 2;
    return 1;
}

// The first word number of a stored line outside 1..W, or 0.
int bad_word_number(std::span<const uint8_t> line, int word_count) {
    // The loop stops before the last byte, which a stored line spends on its end token, so i + 1
    // is always in range. Word number 0 is returned as 256 so that the answer stays nonzero; the
    // caller prints it as 0. For example, with 10 words, a word token followed by 12 returns 12.
    for (size_t i = 0; i + 1 < line.size(); i += token_size(line[i])) {
        const uint8_t t = line[i];
        if (t >= TOKEN_WORD && t <= TOKEN_CAPITAL_SPACE && (line[i + 1] == 0 || line[i + 1] > word_count))
            return line[i + 1] == 0 ? 256 : line[i + 1];
    }
    return 0;
}

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The order of steps matters. Without a valid header nothing else can be located. Reachability
    // is judged only after every topic has been read, since check_tables fills linked_ topic by
    // topic.
    ReadResult run() {
        ReadResult result;
        if (!read_header(result.error)) return result;
        for (size_t t = 0; t < offsets_.size(); ++t) read_topic(static_cast<int>(t));
        check_reachable();
        check_about_header();
        result.manual = std::move(manual_);
        return result;
    }

private:
    bool read_header(std::string& error) {
        ManualSpec& spec = manual_.spec;
        // Offsets in the index are 32 bits wide, so any file longer than that could not be
        // addressed by them.
        if (bytes_.size() > 0xFFFFFFFFu) return fail(error, "the file is larger than 32-bit offsets reach");
        const size_t limit = std::min(bytes_.size(), MAX_HEADER_TEXT + 1);
        size_t k = static_cast<size_t>(std::find(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(limit),
                                                 HEADER_TEXT_END) - bytes_.begin());
        // With no end byte in range, the header text is cut at MAX_HEADER_TEXT. The format byte is
        // then still read one byte later, as if an end byte stood at k.
        if (k == limit) {
            k = MAX_HEADER_TEXT;
            note_unkept(-1, "no 1Ah ends the header text in the first 513 bytes; the text is taken as the first 512 bytes");
        }
        // The min covers files shorter than k.
        spec.header_text.assign(reinterpret_cast<const char*>(bytes_.data()), std::min(k, bytes_.size()));
        ByteReader r(bytes_, k + 1);
        const uint8_t format = r.u8();
        if (!r.ok()) return fail(error, "the file ends before its format byte");
        if (format != FORMAT_NARROW_A && format != FORMAT_WIDE && format != FORMAT_NARROW_B)
            return fail(error, "the format byte at offset " + std::to_string(k + 1) + " is " + std::to_string(format) +
                                   ", not 251, 252 or 253: this is not a manual");
        spec.format_byte = format;
        wide_ = format == FORMAT_WIDE;
        const std::string_view title = r.text();
        if (!r.ok()) return fail(error, "the manual title has no end (NUL)");
        if (title.size() > MAX_TITLE_LENGTH)
            return fail(error, "the manual title is " + std::to_string(title.size()) + " characters; at most 47 fit");
        spec.title = title;
        if (r.left() < SetupBlock::SIZE) return fail(error, "the file ends inside the setup block");
        spec.setup = SetupBlock::from_bytes(r.bytes().subspan(r.pos()).first<SetupBlock::SIZE>());
        r.skip(SetupBlock::SIZE);
        const int words = r.u8();
        if (!r.ok()) return fail(error, "the file ends before the dictionary");
        if (words > MAX_WORDS) return fail(error, "the dictionary has 255 words; at most 254 fit");
        for (int i = 1; i <= words; ++i) {
            const std::string_view w = r.text();
            if (!r.ok()) return fail(error, "dictionary word " + std::to_string(i) + " has no end (NUL)");
            if (w.empty()) return fail(error, "dictionary word " + std::to_string(i) + " is empty");
            spec.dictionary.emplace_back(w);
        }
        for (const std::string& w : spec.dictionary) dictionary_.add(w);
        // The wide form stores the topic count, and the link count of each topic, in 16 bits; the
        // narrow form stores them in 8 bits.
        const int topics = wide_ ? r.u16() : r.u8();
        if (!r.ok()) return fail(error, "the file ends before the topic count");
        if (topics < MIN_TOPICS)
            return fail(error, std::to_string(topics) + " topics; a manual has at least 3 (logo, index, main menu)");
        // One check after the loop (r.ok at 400) covers every index read. h is taken before that
        // check, so it is the position after all the reads either way.
        for (int t = 0; t < topics; ++t) offsets_.push_back(r.u32());
        const size_t h = r.pos();
        manual_.header_size = h;
        if (!r.ok()) return fail(error, "the file ends inside the topic index");
        // The h + 1 counts the first byte of topic 0's record, which readers check along with the
        // header.
        if (h + 1 > VALIDATION_BYTES)
            return fail(error, "the header takes " + std::to_string(h + 1) +
                                   " bytes through topic 0's first byte; readers check only the first 8096");
        if (h >= bytes_.size()) return fail(error, "the file ends after the topic index: no topic records");
        // The record that starts right after the index must begin with one of the two record
        // kinds. This is checked at h, not at offsets_[0].
        if (bytes_[h] != TOPIC_PLAIN && bytes_[h] != TOPIC_HIGHLIGHTED)
            return fail(error, "the byte after the topic index is " + hex(bytes_[h]) + ", not FFh or FEh");
        const auto file_length = static_cast<uint32_t>(bytes_.size());
        // Offsets must lie between the end of the index and the end of the file and must never
        // decrease. Equal offsets are allowed; they give an empty record, which read_topic reports
        // as damaged.
        for (size_t t = 0; t < offsets_.size(); ++t) {
            const uint32_t e = offsets_[t];
            if (e < h || e > file_length || (t > 0 && e < offsets_[t - 1]))
                return fail(error, "the index entry of topic " + std::to_string(t) + " (offset " + std::to_string(e) +
                                       ") is out of order or outside the file");
        }
        for (size_t t = 0; t < offsets_.size(); ++t) {
            const uint32_t e = offsets_[t];
            // The subtraction cannot wrap, because the loop above has already put the offsets in
            // order. Each record runs to the next offset, and the last one runs to the end of the
            // file.
            const uint32_t end = t + 1 < offsets_.size() ? offsets_[t + 1] : file_length;
            if (end - e > MAX_RECORD_SIZE)
                return fail(error, "topic " + std::to_string(t) + "'s record is " + std::to_string(end - e) +
                                       " bytes; records must stay below 65,536");
        }
        // Bytes between the index and topic 0 are not part of any field, so a rebuild drops them.
        if (offsets_[0] > h)
            note_unkept(-1, std::to_string(offsets_[0] - h) + " bytes between the topic index and topic 0 belong to no topic");
        return true;
    }

    void read_topic(int t) {
        const uint32_t start = offsets_[static_cast<size_t>(t)];
        const uint32_t end = static_cast<size_t>(t) + 1 < offsets_.size() ? offsets_[static_cast<size_t>(t) + 1]
                                                                         : static_cast<uint32_t>(bytes_.size());
        const std::span<const uint8_t> record = bytes_.subspan(start, end - start);
        manual_.spec.topics.emplace_back();
        // Both entries are pushed before any check, so the spec topics and raw topics stay indexed
        // by t even for damaged topics.
        manual_.topics.push_back({start, end - start, {}, {}});
        TopicSpec& topic = manual_.spec.topics.back();
        ReadTopic& raw = manual_.topics.back();
        auto damaged = [&](int line, const std::string& message) {
            note(Severity::error, t, line, message + "; the viewer cannot show this topic", true);
        };

        ByteReader r(record);
        const uint8_t kind = r.u8();
        // An empty record fails the read of its first byte, so the message says so rather than
        // showing a kind byte.
        if (kind != TOPIC_PLAIN && kind != TOPIC_HIGHLIGHTED)
            return damaged(NO_PLACE, record.empty() ? "the record is empty"
                                                    : "the record starts with " + hex(kind) + ", not FFh or FEh");
        const int links = wide_ ? r.u16() : r.u8();
        const size_t link_size = wide_ ? WIDE_LINK_SIZE : NARROW_LINK_SIZE;
        // The whole table's size is checked first, so the reads in the loop cannot run past the
        // record.
        if (!r.ok() || r.left() < static_cast<size_t>(links) * link_size)
            return damaged(NO_PLACE, "the record ends inside its link table");
        for (int i = 0; i < links; ++i) {
            LinkSpec link;
            link.column = r.u8();
            const uint8_t low = r.u8();
            const uint8_t packed = r.u8();
            link.line = static_cast<uint16_t>(low | ((packed >> 6) << 8));
            link.length = packed & 0x3F;
            link.target = wide_ ? static_cast<int16_t>(r.u16()) : narrow_link_target(r.u8());
            topic.links.push_back(link);
        }
        if (kind == TOPIC_HIGHLIGHTED) {
            topic.highlight_table = true;
            const int count = r.u8();
            if (!r.ok() || r.left() < static_cast<size_t>(count) * HIGHLIGHT_SIZE)
                return damaged(NO_PLACE, "the record ends inside its highlight table");
            for (int i = 0; i < count; ++i) {
                HighlightSpec h;
                h.column = r.u8();
                h.line = r.u16();
                const uint8_t packed = r.u8();
                // The low 7 bits hold the length and the top bit selects the second colour. For
                // example, 85h gives length 5 in colour 2.
                h.length = packed & 0x7F;
                h.colour2 = (packed & 0x80) != 0;
                topic.highlights.push_back(h);
            }
        }
        const int lines = wide_ ? r.u16() : r.u8();
        // The navigation marker and its byte are optional and sit between the line count and the
        // title line. The single ok check below covers the line count read as well.
        if (r.left() > 0 && r.peek() == NAVIGATION_MARKER) {
            topic.navigation = true;
            r.skip(1);
            topic.navigation_byte = r.u8();
        }
        if (!r.ok()) return damaged(NO_PLACE, "the record ends before its title line");

        size_t pos = r.pos();
        auto read_line = [&](int line, size_t limit, std::string& text, std::vector<uint8_t>& stored) {
            const std::span<const uint8_t> rest = record.subspan(pos);
            const LineSize size = measure_line(rest, dictionary_);
            // The line must end in an end token inside the record. A walk that consumed nothing,
            // or stopped on another byte, means the record was cut.
            if (size.consumed == 0 || rest[size.consumed - 1] != TOKEN_END) {
                damaged(line, "the line has no end (00h) inside the record");
                return false;
            }
            if (size.length > limit) {
                damaged(line, "the line decodes to " + std::to_string(size.length) + " characters; at most " +
                                  std::to_string(limit) + " fit");
                return false;
            }
            // The buffer holds one byte more than the decoded length; text then takes exactly
            // length characters from it.
            std::vector<char> buffer(size.length + 1);
            decode_line(rest, dictionary_, buffer);
            text.assign(buffer.data(), size.length);
            stored.assign(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(size.consumed));
            // An out-of-range word number is an error but not damage. The line is still read and
            // stored, and reading goes on.
            if (int k = bad_word_number(stored, static_cast<int>(dictionary_.count())))
                note(Severity::error, t, line,
                     "the line uses word " + (k > 255 ? std::string("0") : std::to_string(k)) + ", but the dictionary has " +
                         std::to_string(dictionary_.count()) + " words: nothing is shown for it");
            pos += size.consumed;
            return true;
        };
        // The title is read before the body lines. If it fails, the topic is left with no body
        // lines at all.
        if (!read_line(TITLE_LINE, MAX_TITLE_LINE_LENGTH, topic.title, raw.title_bytes)) return;
        // Lines are sized ahead so each one is filled in place. After damage, the lines not yet
        // read stay empty.
        topic.lines.resize(static_cast<size_t>(lines));
        raw.line_bytes.resize(static_cast<size_t>(lines));
        for (int i = 0; i < lines; ++i) {
            if (pos >= record.size())
                return damaged(i, "the record holds only " + std::to_string(i) + " of its " + std::to_string(lines) +
                                      " lines");
            if (!read_line(i, MAX_LINE_LENGTH, topic.lines[static_cast<size_t>(i)], raw.line_bytes[static_cast<size_t>(i)]))
                return;
        }
        // Bytes after the last line belong to no line, so a rebuild drops them.
        if (pos < record.size())
            note_unkept(t, std::to_string(record.size() - pos) + " bytes after the last line belong to no line");
        // Only topics read in full get their tables checked. Links in damaged topics therefore
        // make no target reachable.
        check_tables(t, topic);
    }

    // Faults in a topic's links, highlights and lines that the viewer shows wrongly.
    void check_tables(int t, const TopicSpec& topic) {
        const int topics = static_cast<int>(offsets_.size());
        const auto lines = topic.lines.size();
        for (size_t i = 0; i < topic.links.size(); ++i) {
            const LinkSpec& l = topic.links[i];
            // Targets from -4 to -1 pass, and so does any topic number below the topic count.
            // Anything else is an error.
            if (l.target >= topics || l.target < -4)
                note(Severity::error, t, l.line, "link " + std::to_string(i) + " leads to topic " +
                                                     std::to_string(l.target) + ", which the manual does not have");
            if (l.line >= lines)
                note(Severity::error, t, NO_PLACE, "link " + std::to_string(i) + " is on line " +
                                                       std::to_string(l.line) + ", but the topic has " +
                                                       std::to_string(lines) + " lines");
            else if (l.column + l.length > topic.lines[l.line].size())
                note(Severity::warning, t, l.line, "link " + std::to_string(i) + " runs past the end of its line");
            if (i > 0) {
                const LinkSpec& p = topic.links[i - 1];
                // Links are compared with the one stored just before them. Equal line and column
                // are accepted.
                if (l.line < p.line || (l.line == p.line && l.column < p.column))
                    note(Severity::error, t, l.line, "link " + std::to_string(i) +
                                                         " comes before the one stored ahead of it (links must be "
                                                         "stored by line, then column)");
            }
            // Only real topic numbers are recorded. A topic that links to itself counts as
            // reached.
            if (l.target >= 0 && l.target < topics) linked_.insert(l.target);
        }
        for (size_t i = 0; i < topic.highlights.size(); ++i) {
            const HighlightSpec& h = topic.highlights[i];
            // Highlights are checked for order by line only, unlike links, and a highlight past
            // the last line is only a warning.
            if (i > 0 && h.line < topic.highlights[i - 1].line)
                note(Severity::error, t, h.line, "highlight " + std::to_string(i) +
                                                     " is on an earlier line than the one stored ahead of it");
            if (h.line >= lines)
                note(Severity::warning, t, NO_PLACE, "highlight " + std::to_string(i) + " is on line " +
                                                         std::to_string(h.line) + ", beyond the topic's " +
                                                         std::to_string(lines) + " lines");
        }
        for (size_t i = 0; i < lines; ++i) {
            const size_t len = topic.lines[i].size();
            // Lines of topic 1 above MAX_TITLE_LINE_LENGTH are errors. Any other line above 78
            // characters, in topic 1 too, is only a warning.
            if (t == 1 && len > MAX_TITLE_LINE_LENGTH)
                note(Severity::error, t, static_cast<int>(i),
                     "index line of " + std::to_string(len) + " characters; name look-up reads at most 81");
            else if (len > 78)
                note(Severity::warning, t, static_cast<int>(i),
                     "line of " + std::to_string(len) + " characters; a page shows the first 78");
        }
    }

    void check_reachable() {
        // Topics 0 to 2 (logo, index and main menu) are never reported as unreachable.
        for (int t = 3; t < static_cast<int>(offsets_.size()); ++t)
            if (!linked_.contains(t)) note(Severity::warning, t, NO_PLACE, "no link leads to this topic");
    }

    // The header lines the about box shows, when the manual asks for them:
    // each must fit the box whole, and only the first five are shown.
    void check_about_header() {
        if (!(manual_.spec.setup.display_flags & DISPLAY_ABOUT_HEADER_TEXT)) return;
        const std::string_view text = manual_.spec.header_text;
        int number = 0;
        for (size_t pos = 0; pos < text.size();) {
            // Lines end at '\n' with an optional '\r' before it, so "A\r\nB" gives "A" and "B". A
            // final newline starts no extra line.
            const size_t end = std::min(text.find('\n', pos), text.size());
            std::string_view line = text.substr(pos, end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // The sixth line stops the loop, so that line's own width is never checked.
            if (++number > ABOUT_HEADER_LINES) {
                note(Severity::warning, -1, NO_PLACE,
                     "the header text has more than " + std::to_string(ABOUT_HEADER_LINES) +
                         " lines; the about box shows the first " + std::to_string(ABOUT_HEADER_LINES));
                return;
            }
            if (line.size() > ABOUT_HEADER_WIDTH)
                note(Severity::warning, -1, NO_PLACE,
                     "header line " + std::to_string(number) + " is " + std::to_string(line.size()) +
                         " characters; the about box shows at most " + std::to_string(ABOUT_HEADER_WIDTH) +
                         " of a line whole");
            // When no newline is left, end equals text.size(), so pos moves past the end and the
            // loop stops.
            pos = end + 1;
        }
    }

    bool fail(std::string& error, std::string message) {
        error = std::move(message);
        return false;
    }

    void note(Severity s, int topic, int line, std::string message, bool damaged = false) {
        // Ordinary findings never concern unkept bytes; note_unkept sets that flag afterwards on
        // the finding just added.
        manual_.findings.push_back({s, topic, line, std::move(message), damaged, false});
    }
    // Bytes of the file that lie outside every field: a rebuild cannot keep them.
    void note_unkept(int topic, std::string message) {
        note(Severity::warning, topic, NO_PLACE, std::move(message));
        manual_.findings.back().unkept_bytes = true;
    }

    // A view of the caller's bytes. They must outlive the Reader, and every span made from them
    // points into them.
    std::span<const uint8_t> bytes_;
    ReadManual manual_;
    Dictionary dictionary_;
    bool wide_ = false;
    // Read from the index; entry t is where topic t's record starts.
    std::vector<uint32_t> offsets_;
    std::set<int> linked_;
};

}  // namespace

// The Reader runs once on a temporary. Its manual is moved into the result.
ReadResult read_manual(std::span<const uint8_t> bytes) { return Reader(bytes).run(); }

std::string finding_place(const Finding& f) {
    std::string s;
    if (f.topic >= 0) s = "topic " + std::to_string(f.topic);
    if (f.line == TITLE_LINE) s += ", title";
    else if (f.line >= 0) s += ", line " + std::to_string(f.line);
    return s.empty() ? s : s + ": ";
}

}  // namespace kivo::tools

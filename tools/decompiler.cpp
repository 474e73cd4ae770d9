// Writes a manual as source: settings, labels made from titles, inline links
// and highlights where the source can express them exactly, positional
// @link/@highlight lines where it cannot, and @encoded lines for exact bytes.
#include "decompiler.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "compiler.h"
#include "database/line_encoder.h"
#include "services/cp437.h"
#include "source_model.h"

namespace kivo::tools {
namespace {

// Gives two upper-case hex digits, high nibble first; 0xAF gives "AF".
std::string hex_byte(uint8_t b) {
    static const char DIGITS[] = "0123456789ABCDEF";
    return {DIGITS[b >> 4], DIGITS[b & 15]};
}

// Joins the digits with no separator, so {0x01, 0xFF} gives "01FF".
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += hex_byte(b);
    return s;
}

// One CP437 character as source text. NUL and FFh would read back as blanks;
// `hex_too` names one more byte to write in hex.
void put_char(std::string& out, uint8_t c, std::string_view specials, int hex_too = -1) {
    // The default `hex_too` of -1 never equals a byte, so no extra byte goes to hex unless a
    // caller names one.
    if (c == 0 || c == 0xFF || c == hex_too) {
        out += "\\x" + hex_byte(c);
    } else if (c < 0x80 && specials.find(static_cast<char>(c)) != std::string_view::npos) {
        out += '\\';
        out += static_cast<char>(c);
    } else {
        // Every other byte is mapped through CP437 and written as UTF-8.
        append_utf8(out, cp437_to_unicode(c));
    }
}

// Text after a directive: leading and trailing blanks are protected.
std::string plain(std::string_view text, int hex_too = -1) {
    std::string out;
    // Only the backslash is special here. Empty text gives an empty string with no "\&" markers.
    if (!text.empty() && text.front() == ' ') out += "\\&";
    for (char c : text) put_char(out, static_cast<uint8_t>(c), "\\", hex_too);
    if (!text.empty() && text.back() == ' ') out += "\\&";
    return out;
}

// Indexed by the 4-bit colour number of an attribute byte.
constexpr std::array<const char*, 16> COLOUR_NAMES = {
    "black",    "blue",       "green",       "cyan",       "red",       "magenta",       "brown",  "light-grey",
    "dark-grey", "light-blue", "light-green", "light-cyan", "light-red", "light-magenta", "yellow", "white"};

// The low nibble is the foreground, bits 4 to 6 the background and bit 7 blink; 0x9E gives "blink
// yellow on blue".
std::string attribute_text(uint8_t a) {
    std::string s = (a & 0x80) ? "blink " : "";
    return s + COLOUR_NAMES[a & 15] + " on " + COLOUR_NAMES[(a >> 4) & 7];
}

// Any bit above the low three makes the whole value go out as hex. Otherwise the set bits are
// named in bit order, so 5 with {snow, composite, no-zoom} gives "snow no-zoom".
std::string flags_text(uint8_t value, const std::array<const char*, 3>& names) {
    if (value == 0) return "none";
    if (value & ~7) return hex_byte(value);
    std::string s;
    for (int bit = 0; bit < 3; ++bit)
        if (value & (1 << bit)) s += (s.empty() ? "" : " ") + std::string(names[static_cast<size_t>(bit)]);
    return s;
}

// Longest base taken from a title; a numeric suffix added for uniqueness may pass it.
constexpr size_t LABEL_LENGTH = 24;

// Labels for the topics: the three fixed roles by name, the others from their titles.
std::vector<std::string> make_labels(const ManualSpec& spec) {
    // The labels come out in topic order and no two are the same. `used` also holds the three
    // fixed names, so a title that makes "index" gets "index-2".
    std::vector<std::string> labels;
    std::set<std::string> used;
    for (size_t t = 0; t < spec.topics.size(); ++t) {
        std::string base;
        if (t < 3) {
            base = t == 0 ? "logo" : t == 1 ? "index" : "menu";
        } else {
            // Capitals are lowered and lower-case letters and digits kept. Each run of other
            // characters becomes one hyphen, never a leading one, so "Getting Started!" gives
            // "getting-started-" before the trim below.
            for (char c : spec.topics[t].title) {
                const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                if (c >= 'A' && c <= 'Z') base += static_cast<char>(c + 32);
                else if (alnum) base += c;
                else if (!base.empty() && base.back() != '-') base += '-';
            }
            // find_last_of with LABEL_LENGTH looks at positions 0 to 24. With no hyphen there, or
            // only one at 0, the base is cut hard at 24 characters.
            if (base.size() > LABEL_LENGTH) {  // cut at a word's end where there is one
                const size_t cut = base.find_last_of('-', LABEL_LENGTH);
                base.resize(cut == std::string::npos || cut == 0 ? LABEL_LENGTH : cut);
            }
            while (!base.empty() && base.back() == '-') base.pop_back();
            // A title with no letters or digits, or an empty one, falls back to "topic".
            if (base.empty()) base = "topic";
        }
        std::string label = base;
        // Suffixes count from 2: a second "topic" becomes "topic-2", a third "topic-3".
        for (int n = 2; used.contains(label); ++n) label = base + "-" + std::to_string(n);
        used.insert(label);
        labels.push_back(label);
    }
    return labels;
}

// A link or a highlight on one line, as a stretch of its text.
struct Mark {
    // `start` is inclusive and `end` exclusive, in characters of the line; start == end is an
    // empty mark.
    size_t start, end;
    bool link;
    // `link` chooses which table `index` points into.
    size_t index;  // in the topic's link or highlight table
};

class Writer {
public:
    // The initialisers rely on the members' declaration order: spec_ is bound before labels_ and
    // dictionary_ are made from it.
    Writer(const ReadManual& manual, const DumpOptions& options)
        : m_(manual), spec_(manual.spec), options_(options), labels_(make_labels(spec_)),
          dictionary_(spec_.dictionary) {}

    std::string run() {
        // The first pass writes every topic inline, except where @encoded lines force positional
        // tables.
        std::vector<bool> positional(spec_.topics.size(), false);
        std::string source = all(positional);
        // Check the inline markup by reading it back; topics that do not come
        // back exactly are written with positional tables instead.
        Diagnostics quiet;
        const ManualSource parsed = parse_source(source, quiet);
        bool changed = false;
        for (size_t t = 0; t < spec_.topics.size(); ++t) {
            // A topic that the parse did not give back at all counts as a mismatch.
            if (t < parsed.topics.size() && same_tables(parsed, parsed.topics[t], spec_.topics[t])) continue;
            positional[t] = true;
            changed = true;
        }
        // The second pass rewrites only the flagged topics' tables. run does not read that pass
        // back; dump_manual's rebuild checks the result.
        return changed ? all(positional) : source;
    }

private:
    std::string all(const std::vector<bool>& positional) {
        std::string out = settings();
        // settings() ends with a newline, so the extra "\n" leaves a blank line before each topic.
        for (size_t t = 0; t < spec_.topics.size(); ++t) out += "\n" + topic(t, positional[t]);
        return out;
    }

    std::string settings() {
        const SetupBlock& s = spec_.setup;
        std::string out = "@# Manual source written by kivoc dump.\n";
        out += "@manual " + plain(spec_.title) + "\n";
        size_t at = 0;
        // The header text is split at each '\n', one @header line per piece. The `<=` keeps a last
        // empty piece, so "A\n" gives "@header A" and a bare "@header". An empty header writes
        // nothing. '\r' goes out as hex.
        while (!spec_.header_text.empty() && at <= spec_.header_text.size()) {
            size_t nl = spec_.header_text.find('\n', at);
            if (nl == std::string::npos) nl = spec_.header_text.size();
            const std::string line = plain(std::string_view(spec_.header_text).substr(at, nl - at), '\r');
            out += line.empty() ? "@header\n" : "@header " + line + "\n";
            at = nl + 1;
        }
        // The KEYS order must match the order of `values` below.
        static const char* KEYS[] = {"text", "inverse", "link", "cursor", "border", "hilite1", "hilite2"};
        for (int set = 0; set < 2; ++set) {
            const ColourSet& c = set == 0 ? s.colour : s.mono;
            const std::array<uint8_t, 7> values = {c.text, c.inverse, c.hyperlink, c.cursor, c.border, c.hilite1,
                                                   c.hilite2};
            for (size_t k = 0; k < values.size(); ++k)
                out += std::string(set == 0 ? "@colour " : "@mono ") + KEYS[k] + " " + attribute_text(values[k]) + "\n";
            // The spare byte is written only when it is nonzero.
            if (c.spare) out += std::string(set == 0 ? "@colour" : "@mono") + " spare " + hex_byte(c.spare) + "\n";
        }
        out += "@options " + flags_text(s.option_flags, {"snow", "composite", "no-zoom"}) + "\n";
        out += "@printer-filter " +
               (s.printer_filter == 0 ? std::string("off") : s.printer_filter == 1 ? "on" : hex_byte(s.printer_filter)) +
               "\n";
        out += "@display " + flags_text(s.display_flags, {"logo-wait", "no-banner", "about-header"}) + "\n";
        if (s.reserved) out += "@reserved " + hex_byte(s.reserved) + "\n";
        // Every format byte other than FORMAT_WIDE is written as narrow. FORMAT_NARROW_B gets an
        // extra @format-byte line.
        out += spec_.format_byte == FORMAT_WIDE ? "@form wide\n" : "@form narrow\n";
        if (spec_.format_byte == FORMAT_NARROW_B) out += "@format-byte 253\n";
        out += "@logo " + labels_[0] + "\n@index " + labels_[1] + "\n@menu " + labels_[2] + "\n";
        if (options_.keep_dictionary) {
            // Without any @word line the builder would choose words of its own.
            if (spec_.dictionary.empty()) out += "@words none\n";
            for (const std::string& w : spec_.dictionary) out += "@word " + plain(w) + "\n";
        }
        return out;
    }

    // A topic index gives that topic's label, a command gives "!" and its name, and anything else
    // gives "#" and the number, so -5 with no command name gives "#-5".
    std::string target(int16_t t) const {
        if (t >= 0 && static_cast<size_t>(t) < labels_.size()) return labels_[static_cast<size_t>(t)];
        if (auto name = command_name(t); !name.empty()) return "!" + std::string(name);
        return "#" + std::to_string(t);
    }

    // Lines stored in bytes our encoder would not produce with this dictionary.
    bool keeps_bytes(const std::vector<uint8_t>& stored, std::string_view text, LineRole role) const {
        // Without keep_dictionary this is always false. With it, the text is encoded again and
        // compared with the stored bytes.
        return options_.keep_dictionary && encode_line(text, dictionary_, role) != stored;
    }

    std::string topic(size_t t, bool positional) {
        const TopicSpec& tp = spec_.topics[t];
        const ReadTopic& raw = m_.topics[t];
        std::string out = "@topic " + labels_[t];
        if (!tp.title.empty()) out += " " + plain(tp.title);
        out += "\n";
        if (tp.navigation) out += "@navigation " + hex_byte(tp.navigation_byte) + "\n";
        // The directive keeps a highlight table that is present but empty.
        if (tp.highlight_table && tp.highlights.empty()) out += "@highlight-table\n";
        if (keeps_bytes(raw.title_bytes, tp.title, LineRole::title))
            out += "@encoded-title " + hex_bytes(raw.title_bytes) + "\n";

        // The code assumes raw.line_bytes has an entry for each of tp.lines.
        std::vector<bool> encoded(tp.lines.size());
        for (size_t i = 0; i < tp.lines.size(); ++i)
            encoded[i] = keeps_bytes(raw.line_bytes[i], tp.lines[i], LineRole::body);
        auto on_encoded = [&](uint16_t line) { return line < encoded.size() && encoded[line]; };
        // An @encoded line carries no text for inline markup. So one link on such a line sends the
        // whole link table to @link lines, and the same holds for highlights.
        const bool link_lines = positional || std::any_of(tp.links.begin(), tp.links.end(),
                                                          [&](const LinkSpec& l) { return on_encoded(l.line); });
        const bool highlight_lines =
            positional ||
            std::any_of(tp.highlights.begin(), tp.highlights.end(), [&](const HighlightSpec& h) { return on_encoded(h.line); });
        if (link_lines)
            for (const LinkSpec& l : tp.links)
                out += "@link " + std::to_string(l.line) + " " + std::to_string(l.column) + " " +
                       std::to_string(l.length) + " " + target(l.target) + "\n";
        if (highlight_lines)
            for (const HighlightSpec& h : tp.highlights)
                out += "@highlight " + std::to_string(h.line) + " " + std::to_string(h.column) + " " +
                       std::to_string(h.length) + (h.colour2 ? " 2\n" : " 1\n");

        for (size_t i = 0; i < tp.lines.size(); ++i) {
            if (encoded[i]) {
                out += "@encoded " + hex_bytes(raw.line_bytes[i]) + "\n";
                continue;
            }
            std::vector<Mark> marks;
            // The `!link_lines` test stops inline links when the table was written positionally.
            for (size_t k = 0; k < tp.links.size() && !link_lines; ++k)
                if (const LinkSpec& l = tp.links[k]; l.line == i)
                    marks.push_back({l.column, size_t{l.column} + l.length, true, k});
            for (size_t k = 0; k < tp.highlights.size() && !highlight_lines; ++k)
                if (const HighlightSpec& h = tp.highlights[k]; h.line == i)
                    marks.push_back({h.column, size_t{h.column} + h.length, false, k});
            std::string line = body_line(tp, tp.lines[i], marks);
            const bool edge = i == 0 || i + 1 == tp.lines.size();
            if (line.empty() && edge) line = "\\&";  // kept: blank lines at a topic's ends are dropped
            out += line + "\n";
        }
        return out;
    }

    // One body line with its links and highlights written inline. Marks that
    // cross or reach past the text are left for the read-back check to catch.
    std::string body_line(const TopicSpec& tp, const std::string& text, std::vector<Mark> marks) const {
        std::string out;
        std::vector<const Mark*> open;
        auto close = [&](const Mark& m) {
            if (m.link) out += "](" + target(tp.links[m.index].target) + ")";
            else out += tp.highlights[m.index].colour2 ? "}}" : "}";
        };
        auto begin = [&](const Mark& m) {
            if (m.link) out += "[";
            else out += tp.highlights[m.index].colour2 ? "{{" : "{";
        };
        // At the same start, non-empty marks come before empty ones and longer before shorter, so
        // an outer mark opens first. For [2,8), [2,5) and [2,2) the order is "[", "[", then "[]".
        std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
            if (a.start != b.start) return a.start < b.start;
            const bool az = a.start == a.end, bz = b.start == b.end;
            if (az != bz) return bz;  // longer marks open first, empty ones last
            return a.end > b.end;
        });
        size_t next = 0;
        // `p` runs up to text.size() so that marks ending at the end of the line are closed.
        for (size_t p = 0; p <= text.size(); ++p) {
            // `open` works as a stack and closes the innermost mark first.
            while (!open.empty() && open.back()->end <= p) {
                close(*open.back());
                open.pop_back();
            }
            for (; next < marks.size() && marks[next].start == p; ++next) {
                begin(marks[next]);
                // An empty mark is opened and closed at once.
                if (marks[next].end == p) close(marks[next]);
                else open.push_back(&marks[next]);
            }
            // The first character also escapes '@', so the line is not read as a directive.
            if (p < text.size()) put_char(out, static_cast<uint8_t>(text[p]), out.empty() ? "\\[]{}@" : "\\[]{}");
        }
        // Marks that start past the text are written as empty pairs at the end, then the marks
        // still open are closed.
        for (; next < marks.size(); ++next) begin(marks[next]), close(marks[next]);
        while (!open.empty()) close(*open.back()), open.pop_back();
        if (!text.empty() && text.back() == ' ') out += "\\&";
        return out;
    }

    // Highlights are compared as whole tables. Links are compared field by field, with the target
    // compared as the text that target() would write. Lines the parse marks verbatim are not
    // compared.
    bool same_tables(const ManualSource& source, const SourceTopic& parsed, const TopicSpec& original) const {
        if (parsed.spec.highlights != original.highlights || parsed.links.size() != original.links.size() ||
            parsed.body_lines != original.lines.size())
            return false;
        for (size_t i = 0; i < parsed.links.size(); ++i) {
            const LinkSpec& a = parsed.links[i].link;
            const LinkSpec& b = original.links[i];
            if (a.line != b.line || a.column != b.column || a.length != b.length ||
                parsed.links[i].target != target(b.target))
                return false;
        }
        for (size_t i = 0; i < original.lines.size(); ++i)
            if (!parsed.spec.verbatim.contains(static_cast<int>(i)) && source.line(source.body(parsed)[i]) != original.lines[i])
                return false;
        return true;
    }

    // Holds references, so the ReadManual must outlive the Writer.
    const ReadManual& m_;
    const ManualSpec& spec_;
    DumpOptions options_;
    std::vector<std::string> labels_;
    WordDictionary dictionary_;
};

// The first place where two manuals differ in what a reader sees.
std::string content_difference(const ManualSpec& a, const ManualSpec& b) {
    if (a.title != b.title) return "the manual title";
    if (a.header_text != b.header_text) return "the header text";
    if (a.setup != b.setup) return "the setup block";
    if ((a.format_byte == FORMAT_WIDE) != (b.format_byte == FORMAT_WIDE)) return "the form";
    if (a.topics.size() != b.topics.size()) return "the number of topics";
    for (size_t t = 0; t < a.topics.size(); ++t) {
        const TopicSpec& x = a.topics[t];
        const TopicSpec& y = b.topics[t];
        if (x.title != y.title || x.lines != y.lines || x.links != y.links || x.highlights != y.highlights ||
            x.highlight_table != y.highlight_table || x.navigation != y.navigation ||
            x.navigation_byte != y.navigation_byte)
            return "topic " + std::to_string(t);
    }
    return {};
}

}  // namespace

std::string dump_source(const ReadManual& manual, const DumpOptions& options) { return Writer(manual, options).run(); }

// Succeeds only if the written source compiles. `notes` then records what a build of it would not
// give back.
DumpResult dump_manual(std::span<const uint8_t> bytes, const DumpOptions& options) {
    DumpResult result;
    ReadResult read = read_manual(bytes);
    // An unreadable file gives the reader's error and no source.
    if (!read.manual) {
        result.error = read.error;
        return result;
    }
    // The first damaged finding stops the dump with its place and message.
    for (const Finding& f : read.manual->findings)
        if (f.damaged) {
            result.error = finding_place(f) + f.message;
            return result;
        }
    result.source = dump_source(*read.manual, options);

    Diagnostics rebuild;
    // The source is rebuilt in memory with the default Keep::spec.
    const CompileResult built = compile_manual(result.source, rebuild);
    if (!built.ok) {
        // Only the first error is reported, with its line in the written source.
        for (const Diagnostic& d : rebuild.items())
            if (d.severity == Severity::error) {
                result.error = "the manual cannot be written as valid source: line " + std::to_string(d.pos.line) +
                               " of the source: " + d.message;
                return result;
            }
    }
    // The dump succeeds even when notes follow.
    result.ok = true;
    if (options.keep_dictionary) {
        if (built.bytes != std::vector<uint8_t>(bytes.begin(), bytes.end())) {
            // The offset is the first differing byte. If one file is a prefix of the other it is
            // the shorter length: for a 100-byte identical prefix of a 104-byte original, "from
            // byte 100 on (100 bytes against 104)".
            const auto diff = std::mismatch(built.bytes.begin(), built.bytes.end(), bytes.begin(), bytes.end());
            result.notes.push_back("building this source gives a file that differs from the original from byte " +
                                   std::to_string(diff.first - built.bytes.begin()) + " on (" +
                                   std::to_string(built.bytes.size()) + " bytes against " +
                                   std::to_string(bytes.size()) + ")");
        }
    } else if (ReadResult again = read_manual(built.bytes); again.manual) {
        const std::string where = content_difference(read.manual->spec, again.manual->spec);
        if (!where.empty()) result.notes.push_back("building this source changes " + where);
    }
    // Findings about bytes the reader did not keep are added only when there are already other
    // notes.
    if (!result.notes.empty())
        for (const Finding& f : read.manual->findings)
            if (f.unkept_bytes) result.notes.push_back(finding_place(f) + f.message);
    return result;
}

}  // namespace kivo::tools

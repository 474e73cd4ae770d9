// Imported manuals as kivoc source: positioned links and highlights, the
// index page, code page 437 look-alikes, and the compile.
#include "import_source.h"

#include <algorithm>
#include <map>

#include "compiler.h"
#include "services/cp437.h"

namespace kivo::tools {
namespace {

// Blank columns at the start of every index line; column positions are counted from just after
// them.
constexpr size_t INDEX_INDENT = 2;
// An entry in column layout takes whole multiples of this width, so every name starts on a column
// boundary.
constexpr size_t INDEX_COLUMN = 26;  // column width when the index is laid out in columns
constexpr size_t INDEX_LINE = 78;
// Longest run one @highlight mark covers; longer highlights are written as several consecutive
// marks.
constexpr size_t MAX_HIGHLIGHT = 127;

// Characters common in formatted text that code page 437 lacks, and what stands in for them.
const std::map<char32_t, char32_t> LOOK_ALIKES = {
    {U'\u2010', U'-'}, {U'\u2011', U'-'}, {U'\u2012', U'-'}, {U'\u2013', U'-'}, {U'\u2014', U'-'},
    {U'\u2015', U'-'}, {U'\u2212', U'-'}, {U'\u2018', U'\''}, {U'\u2019', U'\''}, {U'\u201A', U','},
    {U'\u201B', U'\''}, {U'\u201C', U'"'}, {U'\u201D', U'"'}, {U'\u201E', U'"'}, {U'\u2032', U'\''},
    {U'\u2033', U'"'}, {U'\u27E8', U'<'}, {U'\u27E9', U'>'}, {U'\u2039', U'<'}, {U'\u203A', U'>'},
    {U'\u2026', U'.'}, {U'\u00A9', U'c'}, {U'\u00AE', U'r'}, {U'\u2122', U't'}, {U'\u00D7', U'x'},
    {U'\u2002', U' '}, {U'\u2003', U' '}, {U'\u2009', U' '}, {U'\u200A', U' '}, {U'\u202F', U' '},
    {U'\u2022', U'\u2219'}, {U'\u25CF', U'\u2219'}, {U'\u25E6', U'\u00B0'}, {U'\u2192', U'\u2192'},
    {U'\u21D2', U'\u2192'}, {U'\u2264', U'\u2264'}, {U'\u2260', U'#'}, {U'\u00B4', U'\''}, {U'\u02DC', U'~'},
    {U'\u02C6', U'^'}, {U'\u00A8', U'"'}, {U'\u00AF', U'-'}, {U'\u00B8', U','}, {U'\u00A6', U'|'},
};

void escape_into(std::string& out, std::u32string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\\' || c == U'[' || c == U']' || c == U'{' || c == U'}' || (i == 0 && c == U'@')) out += '\\';
        append_utf8(out, c);
    }
}

// Drops trailing blanks and then fits the marks to the shorter text. Marks that start at or past
// the new end, or that are empty, are removed, and longer ones are shortened. Example: "ab  "
// becomes "ab", and a link at column 1 of length 3 gets length 1.
void trim_right(ImportedLine& line) {
    size_t end = line.text.find_last_not_of(U' ');
    end = end == std::u32string::npos ? 0 : end + 1;
    line.text.resize(end);
    auto clip = [end](auto& marks) {
        std::erase_if(marks, [end](const auto& m) { return m.column >= end || m.length == 0; });
        // Safe subtraction: the erase above leaves only marks whose column is below end.
        for (auto& m : marks) m.length = std::min(m.length, end - m.column);
    };
    clip(line.links);
    clip(line.highlights);
}

}  // namespace

// Printable ASCII is returned unchanged; C0 controls, DEL, C1 controls and no-break space become
// blanks. Anything else is first swapped for its look-alike, if any, and then kept only if
// unicode_to_cp437 gives it a form.
char32_t printable_char(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return ch;
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) return U' ';
    if (ch == 0xA0) return U' ';
    auto it = LOOK_ALIKES.find(ch);
    if (it != LOOK_ALIKES.end()) ch = it->second;
    return unicode_to_cp437(ch) ? ch : U'?';
}

std::u32string printable_text(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3,
        // 11110xxx 4. A continuation byte or 0xF8 and above gives 0, which is malformed.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        // A sequence is rejected if it runs past the end of the input or if any following byte is
        // not of the form 10xxxxxx.
        bool ok = n != 0 && i + n <= utf8.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out += U'?';
            // Only one byte is skipped, so each remaining byte of a broken sequence is judged
            // again. Example: "\xC3(" gives "?(".
            ++i;
            continue;
        }
        i += n;
        if (c == U'\t') {
            // Tab stops count from the start of this string. At length 3 five blanks are added; at
            // length 8 a full eight are added.
            out.append(8 - out.size() % 8, U' ');
        } else if ((c >= 0x300 && c < 0x370) || c == 0x200B || c == 0x200D || c == 0xFEFF) {
            // combining marks and zero-width characters take no column
        } else {
            out += printable_char(c);
        }
    }
    return out;
}

std::string utf8_text(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// When text is longer than width, width must be at least 3. Example: "abcdef" at width 5 becomes
// "ab...".
std::u32string cut_text(std::u32string text, size_t width) {
    if (text.size() > width) text = text.substr(0, width - 3) + U"...";
    return text;
}

bool is_heading(const ImportedLine& line) { return !line.text.empty() && line.text.front() != U' '; }

std::u32string trimmed(std::u32string_view s) {
    const size_t a = s.find_first_not_of(U' ');
    // An all-blank or empty input gives an empty string.
    if (a == std::u32string::npos) return {};
    return std::u32string(s.substr(a, s.find_last_not_of(U' ') - a + 1));
}

namespace {

// An estimate of a topic's size. Each line costs its characters plus a newline, plus 5 bytes per
// link and 4 per highlight. Marks add the larger of a line's link and highlight counts.
struct Budget {
    size_t bytes = 0, lines = 0, marks = 0;
    void add(const ImportedLine& l) {
        bytes += l.text.size() + 1 + 5 * l.links.size() + 4 * l.highlights.size();
        lines += 1;
        marks += std::max(l.links.size(), l.highlights.size());
    }
    void add(const Budget& b) {
        bytes += b.bytes;
        lines += b.lines;
        marks += b.marks;
    }
    // The margins of 3 lines and 2 marks cover the blank and navigation lines, with up to two
    // links, that add_part_links appends.
    bool fits() const {
        // Room is kept for the title and the links to the other parts.
        return bytes + 200 <= IMPORT_TOPIC_BYTES && lines + 3 <= IMPORT_TOPIC_LINES && marks + 2 <= IMPORT_TOPIC_MARKS;
    }
};

Budget budget_of(const std::vector<ImportedLine>& lines, size_t first, size_t end) {
    Budget b;
    for (size_t i = first; i < end; ++i) b.add(lines[i]);
    return b;
}

// Pieces that a part never cuts: the sections (level 0), or, where a section
// alone is too large, its paragraphs (level 1), or its lines (level 2).
void add_pieces(const std::vector<ImportedLine>& lines, size_t first, size_t end, int level,
                std::vector<LineRange>& pieces) {
    // A range is kept whole if it fits, is a single line, or has reached level 3, which ends the
    // recursion.
    if (level == 3 || end - first <= 1 || budget_of(lines, first, end).fits()) {
        pieces.push_back({first, end});
        return;
    }
    auto starts = [&](size_t i) {
        if (level == 0) return is_heading(lines[i]);
        // A paragraph starts at a non-blank line that follows a blank one. i is at least first +
        // 1, so i - 1 is in range.
        if (level == 1) return lines[i - 1].text.empty() && !lines[i].text.empty();
        return true;
    };
    size_t start = first;
    // Running i up to end flushes the last piece, which ends at end instead of at a start line.
    for (size_t i = first + 1; i <= end; ++i) {
        if (i < end && !starts(i)) continue;
        // A piece that could not be cut at this level is cut at the next one.
        add_pieces(lines, start, i, start == first && i == end ? level + 1 : std::min(level + 1, 2), pieces);
        start = i;
    }
}

}  // namespace

// The pieces are packed greedily into parts, with consecutive pieces joined while their combined
// budget fits. A single piece that is still too large, such as one huge line, becomes a part of
// its own. Empty input gives one empty range.
std::vector<LineRange> split_lines(const std::vector<ImportedLine>& lines) {
    std::vector<LineRange> pieces;
    if (!lines.empty()) add_pieces(lines, 0, lines.size(), 0, pieces);
    std::vector<LineRange> parts;
    Budget current;
    for (const LineRange& piece : pieces) {
        Budget with = current;
        with.add(budget_of(lines, piece.first, piece.end));
        if (!parts.empty() && with.fits()) {
            parts.back().end = piece.end;
            current = with;
        } else {
            parts.push_back(piece);
            current = budget_of(lines, piece.first, piece.end);
        }
    }
    if (parts.empty()) parts.push_back({0, 0});
    return parts;
}

void add_part_links(ImportedTopic& part, const std::string& previous, const std::string& next,
                    std::u32string next_name) {
    // The navigation line starts with two blanks; any longer text means an entry is already there,
    // so later entries get four blanks before them.
    ImportedLine nav{U"  ", {}, {}};
    auto add = [&](const std::u32string& text, const std::string& to) {
        if (nav.text.size() > 2) nav.text += U"    ";
        // Link lengths are capped at 63 characters even when the text is longer.
        nav.links.push_back({nav.text.size(), std::min<size_t>(text.size(), 63), to});
        nav.text += text;
    };
    if (!previous.empty()) add(U"Previous part", previous);
    if (!next.empty()) add(cut_text(U"Next part" + (next_name.empty() ? U"" : U": " + next_name), 60), next);
    // A blank line and the navigation line are appended even when both labels are empty.
    part.lines.push_back({});
    part.lines.push_back(std::move(nav));
}

std::vector<ImportedLine> index_lines(std::vector<IndexEntry> entries) {
    // Only ASCII letters are upper-cased for the key. The stable sort keeps entries with equal
    // keys in their given order.
    auto key = [](const IndexEntry& e) {
        std::u32string k = e.name;
        for (char32_t& c : k)
            if (c >= U'a' && c <= U'z') c -= 32;
        return k;
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const IndexEntry& a, const IndexEntry& b) { return key(a) < key(b); });
    const bool columns = entries.size() > IMPORT_TOPIC_LINES;
    std::vector<ImportedLine> lines;
    for (const IndexEntry& e : entries) {
        // In columns, a name's width is its length rounded up to the next multiple of 26, so a
        // name of exactly 26 characters takes 52.
        const size_t width = columns ? (e.name.size() / INDEX_COLUMN + 1) * INDEX_COLUMN : INDEX_LINE;
        if (lines.empty() || !columns || lines.back().text.size() + width > INDEX_LINE)
            lines.push_back({std::u32string(INDEX_INDENT, U' '), {}, {}});
        ImportedLine& line = lines.back();
        // The text is padded to the next column boundary after the indent. Example: "  foo" (5)
        // becomes 28 characters; a 30-character name (width 52) then gives 80 > 78, so it goes on
        // a new line.
        if (line.text.size() > INDEX_INDENT)
            line.text.resize((line.text.size() - INDEX_INDENT + INDEX_COLUMN - 1) / INDEX_COLUMN * INDEX_COLUMN +
                                 INDEX_INDENT,
                             U' ');
        line.links.push_back({line.text.size(), e.name.size(), e.target});
        line.text += e.name;
    }
    return lines;
}

ImportedLine link_line(std::u32string text, size_t column, size_t length, std::string target) {
    ImportedLine line{std::move(text), {}, {}};
    line.links.push_back({column, length, std::move(target)});
    return line;
}

// Writes the manual title, header lines and fixed colours. The first three topics are then named
// as logo, index and menu. Each topic's lines follow, then all its @link and @highlight marks.
std::string source_text(const ImportedManual& manual) {
    std::string out = "@manual ";
    escape_into(out, printable_text(manual.title));
    out += '\n';
    for (const std::string& h : manual.header) {
        out += "@header ";
        escape_into(out, printable_text(h));
        out += '\n';
    }
    out +=
        "@colour text light-grey on black\n@colour inverse black on light-grey\n@colour link light-cyan on black\n"
        "@colour cursor black on cyan\n@colour border black on black\n@colour hilite1 white on black\n"
        "@colour hilite2 light-green on black\n@mono hilite1 white on black\n@mono hilite2 white on black\n"
        "@display about-header\n";
    const char* roles[] = {"@logo ", "@index ", "@menu "};
    for (size_t i = 0; i < 3 && i < manual.topics.size(); ++i) out += roles[i] + manual.topics[i].label + '\n';
    for (const ImportedTopic& topic : manual.topics) {
        out += "\n@topic " + topic.label + ' ';
        escape_into(out, topic.title);
        out += '\n';
        // The lines are copied so trimming leaves the manual unchanged.
        std::vector<ImportedLine> lines = topic.lines;
        for (ImportedLine& l : lines) trim_right(l);
        // Blank lines at either end would be dropped by the compiler and shift every position.
        while (!lines.empty() && lines.back().text.empty()) lines.pop_back();
        size_t first = 0;
        while (first < lines.size() && lines[first].text.empty()) ++first;
        std::string marks_text;
        for (size_t n = first; n < lines.size(); ++n) {
            const ImportedLine& l = lines[n];
            if (l.text.empty()) out += "\\&";
            if (!l.text.empty() && l.text.front() == U' ') out += "\\&";
            escape_into(out, l.text);
            out += '\n';
            // Mark line numbers count from the first kept line, matching what remains after
            // leading blank lines are skipped.
            const std::string at = std::to_string(n - first) + ' ';
            std::vector<ImportedLink> links = l.links;
            std::sort(links.begin(), links.end(), [](auto& a, auto& b) { return a.column < b.column; });
            for (const ImportedLink& k : links)
                marks_text += "@link " + at + std::to_string(k.column) + ' ' + std::to_string(k.length) + ' ' +
                              k.target + '\n';
            std::vector<ImportedHighlight> highlights = l.highlights;
            std::sort(highlights.begin(), highlights.end(), [](auto& a, auto& b) { return a.column < b.column; });
            for (const ImportedHighlight& h : highlights)
                for (size_t c = h.column; c < h.column + h.length; c += MAX_HIGHLIGHT)
                    marks_text += "@highlight " + at + std::to_string(c) + ' ' +
                                  std::to_string(std::min(MAX_HIGHLIGHT, h.column + h.length - c)) +
                                  (h.colour2 ? " 2\n" : " 1\n");
        }
        out += marks_text;
    }
    return out;
}

ImportBuild build_imported(const ImportedManual& manual) {
    ImportBuild build;
    Diagnostics diagnostics("import");
    CompileResult result = compile_manual(source_text(manual), diagnostics);
    // Only error diagnostics are kept; warnings are dropped.
    for (const Diagnostic& d : diagnostics.items())
        if (d.severity == Severity::error) build.errors.push_back(d.message);
    if (result.ok) build.bytes = std::move(result.bytes);
    else if (build.errors.empty()) build.errors.push_back("the manual did not compile");
    return build;
}

}  // namespace kivo::tools

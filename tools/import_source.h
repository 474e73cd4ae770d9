// Manuals made from other documents (man pages, Markdown): a plain model of
// topics with positioned links and highlights, turned into kivoc source text
// and compiled by the ordinary compiler, so imported manuals obey every limit
// the compiler checks. Also the pieces both importers share: characters
// without a code page 437 form, the index page, the size a topic will take.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::tools {

struct ImportedLink {
    size_t column = 0;  // in characters
    size_t length = 0;
    std::string target;  // a topic label or a command ("!next")
};

struct ImportedHighlight {
    size_t column = 0;
    size_t length = 0;
    bool colour2 = false;
};

// One page line; every character of `text` has a code page 437 form.
struct ImportedLine {
    std::u32string text;
    std::vector<ImportedLink> links;
    std::vector<ImportedHighlight> highlights;
};

struct ImportedTopic {
    std::string label;  // letters, digits, '_', '-', '.'
    std::u32string title;
    std::vector<ImportedLine> lines;
};

struct ImportedManual {
    std::string title;                // at most 47 characters
    std::vector<std::string> header;  // header text lines
    // Topics 0 (logo), 1 (index) and 2 (main menu) first, the others in paging order.
    std::vector<ImportedTopic> topics;
};

// One name of the index page and the topic it leads to.
struct IndexEntry {
    std::u32string name;  // at most 63 characters
    std::string target;
};

// Limits the importers keep so that every topic loads into the viewer's memory
// beside the largest header and a saved screen, and every link is reachable.
constexpr size_t IMPORT_TOPIC_BYTES = 20000;  // estimated record size of one topic
constexpr size_t IMPORT_TOPIC_LINES = 1000;   // links fit on lines 0 to 1023
constexpr size_t IMPORT_TOPIC_MARKS = 250;    // highlights (one count byte) and links per topic
constexpr size_t IMPORT_MANUAL_TOPICS = 1500; // 4 header bytes each; the rest is the dictionary's
constexpr size_t IMPORT_TITLE = 77;           // longer titles are shown cut
constexpr size_t IMPORT_MANUAL_TITLE = 46;    // a longer manual title covers the key bar

// A character with a code page 437 form: itself, a look-alike, or '?'.
char32_t printable_char(char32_t ch);
// UTF-8 to characters, each made printable (tabs become blanks to the next
// multiple of eight, other control characters blanks, malformed bytes '?').
std::u32string printable_text(std::string_view utf8);
std::string utf8_text(std::u32string_view text);
// `text` cut to `width` characters, the last three being "..." when cut.
std::u32string cut_text(std::u32string text, size_t width);

// A line that starts at the left edge: a section heading of a formatted page.
bool is_heading(const ImportedLine& line);

// Body lines [first, end) of a topic too large for one record.
struct LineRange {
    size_t first = 0, end = 0;
};
// Splits `lines` into parts that each fit a topic (with room for the links
// between parts): at headings where it can, else at blank lines, else anywhere.
std::vector<LineRange> split_lines(const std::vector<ImportedLine>& lines);
// Ends a part with the links to the previous and the next part (labels empty
// where there is none); `next_name` tells what the next part begins with.
void add_part_links(ImportedTopic& part, const std::string& previous, const std::string& next,
                    std::u32string next_name);
std::u32string trimmed(std::u32string_view text);

// The index page: every entry sorted without regard to case, one a line, or in
// columns when there are too many lines for links. Returns the body lines.
std::vector<ImportedLine> index_lines(std::vector<IndexEntry> entries);

// Adds a link over the whole of `line` past `column` (the usual menu line).
ImportedLine link_line(std::u32string text, size_t column, size_t length, std::string target);

// The manual as kivoc source text.
std::string source_text(const ImportedManual& manual);

// Compiles the manual; on failure `errors` holds the compiler's messages.
struct ImportBuild {
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};
ImportBuild build_imported(const ImportedManual& manual);

}  // namespace kivo::tools

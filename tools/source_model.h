// A manual as read from its source file, before labels are resolved and the
// fixed topics are put in place: the settings, the topics in file order and
// where in the source each piece came from.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "database/writer.h"
#include "diagnostics.h"

namespace kivo::tools {

// How the compiler picks the narrow or the wide form.
enum class FormChoice { automatic, narrow, wide };

// A link as written: its target is a label or a command until it is resolved.
struct SourceLink {
    LinkSpec link;
    std::string target;  // "label", "!exit", "!back", "!previous", "!next" or "#number"
    SourcePos pos;       // where the link (or its @link line) starts
    SourcePos target_pos;
};

// One body line: a stretch of ManualSource::text or, with IN_SOURCE in its
// offset, of ManualSource::source.
struct TextSpan {
    static constexpr uint32_t IN_SOURCE = uint32_t{1} << 31;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Where each body line of a topic came from, in 4 bytes a line: nearly all
// start in column 1, and the columns of the others are kept apart.
class LinePositions {
public:
    size_t size() const { return lines_.size(); }
    void reserve(size_t n) { lines_.reserve(n); }
    void push_back(SourcePos pos) { insert(size(), 1, pos); }
    // Puts `count` lines from `pos` before line `at`.
    void insert(size_t at, size_t count, SourcePos pos) {
        const auto later = std::lower_bound(columns_.begin(), columns_.end(), Column{static_cast<uint32_t>(at), 0});
        for (auto c = later; c != columns_.end(); ++c) c->line += static_cast<uint32_t>(count);
        std::vector<Column> added;
        if (pos.col != 1)
            for (size_t i = 0; i < count; ++i) added.push_back({static_cast<uint32_t>(at + i), pos.col});
        columns_.insert(later, added.begin(), added.end());
        lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(at), count, pos.line);
    }
    SourcePos operator[](size_t i) const {
        const auto c = std::lower_bound(columns_.begin(), columns_.end(), Column{static_cast<uint32_t>(i), 0});
        return {lines_[i], c != columns_.end() && c->line == i ? c->col : 1};
    }

private:
    struct Column {
        uint32_t line;  // the body line
        int col;
        bool operator<(const Column& other) const { return line < other.line; }
    };
    std::vector<int> lines_;       // per body line: its line in the source
    std::vector<Column> columns_;  // the body lines that do not start in column 1, in order
};

struct SourceTopic {
    std::string label;
    SourcePos pos;  // the @topic line
    TopicSpec spec;   // title, highlights, marker, stored lines; the lines are `body`, links come from `links`
    std::vector<TextSpan> body;
    SourcePos title_pos;
    LinePositions line_pos;
    std::vector<SourcePos> highlight_pos;
    std::vector<SourceLink> links;
    bool positional_links = false;       // links given by @link lines
    bool positional_highlights = false;  // highlights given by @highlight lines
    std::vector<std::pair<std::string, SourcePos>> aliases;
    std::optional<size_t> index_entries_at;  // body line where generated index lines go
    SourcePos index_entries_pos;
};

struct ManualSource {
    std::string file;
    ManualSpec settings;  // header text, title, setup, format byte, given dictionary; no topics
    SourcePos title_pos;
    SourcePos header_pos;
    bool title_given = false;
    FormChoice form = FormChoice::automatic;
    SourcePos form_pos;
    bool format_byte_given = false;
    bool dictionary_given = false;  // @word lines: keep exactly these words
    SourcePos dictionary_pos;
    std::string logo_label, index_label, menu_label;
    SourcePos logo_pos, index_pos, menu_pos;
    std::vector<SourceTopic> topics;  // in file order
    std::string_view source;          // the text read, which holds most body lines
    std::string text;                 // the other body lines, one after another, without line ends

    std::string_view line(TextSpan span) const {
        if (span.offset & TextSpan::IN_SOURCE)
            return source.substr(span.offset & ~TextSpan::IN_SOURCE, span.length);
        return std::string_view(text).substr(span.offset, span.length);
    }
    // Appends a body line to `text`.
    TextSpan add_line(std::string_view line) {
        const TextSpan span{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(line.size())};
        text += line;
        return span;
    }
};

// The colours of a manual whose source names none: the highlights stand out
// from the text in both sets, and on a monochrome screen links are
// underlined (light blue, which a monochrome adapter shows underlined) so
// that they differ from the bold highlights.
SetupBlock default_source_setup();

// Reads a source text (UTF-8). Problems go to `diagnostics`; the result holds
// whatever could be read, and views into `text`, which must outlive it.
ManualSource parse_source(std::string_view text, Diagnostics& diagnostics);

// The same, writing the text of body lines with escapes over their bytes in
// `text` instead of holding a copy.
ManualSource parse_source_in_place(std::string& text, Diagnostics& diagnostics);

// Link commands by name, as written after "!".
std::optional<int16_t> command_by_name(std::string_view name);
std::string_view command_name(int16_t command);

}  // namespace kivo::tools

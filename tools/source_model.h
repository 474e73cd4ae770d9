// A manual as read from its source file, before labels are resolved and the
// fixed topics are put in place: the settings, the topics in file order and
// where in the source each piece came from.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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

// Where each body line of a topic came from, kept as runs: most body lines
// follow the one before them in the source, in the same column, so a topic
// takes a run or a few whatever its length.
class LinePositions {
public:
    size_t size() const { return size_; }
    void push_back(SourcePos pos) {
        if (!runs_.empty()) {
            Run& last = runs_.back();
            const size_t length = size_ - last.start;
            if (length == 1 && last.step == 0 && pos.col == last.col && pos.line == last.line + 1) last.step = 1;
            if (pos.col == last.col && pos.line == last.line + static_cast<int>(length) * last.step) {
                ++size_;
                return;
            }
        }
        runs_.push_back({static_cast<uint32_t>(size_), pos.line, pos.col, 0});
        ++size_;
    }
    // Puts `count` lines from `pos` before line `at`.
    void insert(size_t at, size_t count, SourcePos pos) {
        if (count == 0) return;
        auto later = std::lower_bound(runs_.begin(), runs_.end(), at,
                                      [](const Run& r, size_t line) { return r.start < line; });
        const bool inside = later != runs_.begin() && at < size_ && (later == runs_.end() || later->start != at);
        if (inside) {  // the run that holds line `at` goes on after the new lines
            const Run& split = *std::prev(later);
            const int offset = static_cast<int>(at - split.start) * split.step;
            later = runs_.insert(later, {static_cast<uint32_t>(at), split.line + offset, split.col, split.step});
        }
        for (auto r = later; r != runs_.end(); ++r) r->start += static_cast<uint32_t>(count);
        runs_.insert(later, {static_cast<uint32_t>(at), pos.line, pos.col, 0});
        size_ += count;
    }
    SourcePos operator[](size_t i) const {
        const Run& r = *std::prev(std::upper_bound(runs_.begin(), runs_.end(), i,
                                                   [](size_t line, const Run& run) { return line < run.start; }));
        return {r.line + static_cast<int>(i - r.start) * r.step, r.col};
    }

private:
    // Body lines from `start` up to the next run's start: the first at `line`
    // and `col`, each one after it `step` (0 or 1) source lines on.
    struct Run {
        uint32_t start;
        int line;
        int col;
        int step;
    };
    std::vector<Run> runs_;
    size_t size_ = 0;
};

struct SourceTopic {
    std::string label;
    SourcePos pos;  // the @topic line
    TopicSpec spec;   // title, highlights, marker, stored lines; the lines are in ManualSource::lines, links come from `links`
    // Where the topic's lines are in ManualSource::lines: a place for its
    // title at `first_line`, then its `body_lines` body lines.
    size_t first_line = 0;
    size_t body_lines = 0;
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
    // Every topic's lines in one list (a large manual has a great many, and
    // one list holds them without a vector per topic): per topic a place for
    // its title (empty until the compiler fills it), then its body lines.
    std::vector<TextSpan> lines;
    std::string_view source;          // the text read, which holds most body lines
    std::string text;                 // the other body lines, one after another, without line ends

    // The body lines of `topic`.
    std::span<TextSpan> body(const SourceTopic& topic) {
        return std::span(lines).subspan(topic.first_line + 1, topic.body_lines);
    }
    std::span<const TextSpan> body(const SourceTopic& topic) const {
        return std::span(lines).subspan(topic.first_line + 1, topic.body_lines);
    }

    // Read for every line by every pass over the lines, so made without the
    // range checks of substr: the parser makes spans inside what they name.
    std::string_view line(TextSpan span) const {
        const char* const base = span.offset & TextSpan::IN_SOURCE ? source.data() : text.data();
        return {base + (span.offset & ~TextSpan::IN_SOURCE), span.length};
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

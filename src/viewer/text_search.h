// Finding text in manuals: a search text folded once for comparisons without
// regard to case, the matches in one decoded line, the lines of a topic's
// body as the page shows them, and a whole manual file read into memory so
// that every topic can be searched without touching the open manual.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/line_decoding.h"

namespace kivo {

class Dos;

// What the page shows of a decoded line: its first 78 characters, up to a
// NUL character. Matches are looked for there only.
constexpr size_t SHOWN_COLUMNS = 78;
// The longest text one can search for: it has to fit on a shown line.
constexpr size_t MAX_SEARCH_LENGTH = 32;

// Every byte folded as the program folds text: a to z become A to Z.
inline constexpr std::array<char, 256> FOLDED = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return table;
}();

// A text to find, folded once; it is looked for in folded lines.
class SearchText {
public:
    SearchText() = default;
    explicit SearchText(std::string_view text);

    bool empty() const { return folded_.empty(); }
    size_t size() const { return folded_.size(); }
    // The first match starting at or after column `from` of a folded line, or -1.
    int find(std::string_view line, size_t from = 0) const;
    // Every match of a folded line, left to right, none overlapping the one before.
    void find_all(std::string_view line, std::vector<uint8_t>& columns) const;

private:
    std::string folded_;
};

// Calls f(line number, folded text as shown, encoded line) for the lines of
// a topic body from line `first` to the end or `line_count`. The text is what
// the page shows (at most 78 characters, up to a NUL character), folded.
// Stops early when f returns false.
template <typename F>
void for_each_shown_line(std::span<const uint8_t> body, int line_count, const Dictionary& dictionary, int first,
                         F&& f) {
    first = first < 0 ? 0 : first;
    auto start = find_line(body, line_count, first);
    if (!start) return;
    size_t pos = *start;
    std::array<char, SHOWN_COLUMNS> line;
    for (int n = first; n < line_count && pos < body.size(); ++n) {
        size_t length = 0;
        bool shown = true;
        auto rest = body.subspan(pos);
        size_t consumed = walk_line(rest, dictionary, [&](uint8_t c) {
            if (!shown) return;
            if (c == 0 || length == SHOWN_COLUMNS) {
                shown = false;
                return;
            }
            line[length++] = FOLDED[c];
        });
        if (!f(n, std::string_view(line.data(), length), rest.first(consumed))) return;
        pos += consumed;
    }
}

// One topic of a manual read into memory: its encoded title line and body.
struct TopicText {
    std::span<const uint8_t> title;  // the encoded title line
    std::span<const uint8_t> body;   // from body line 0 to the end of the record
    int line_count = 0;
};

// A manual file read whole, for searching every topic. The dictionary's
// words point into the bytes held here, so the object stays where it is made.
class ManualText {
public:
    ManualText() = default;
    ManualText(const ManualText&) = delete;
    ManualText& operator=(const ManualText&) = delete;

    // Reads the file at `path` through the service layer and walks its
    // header: false (and empty) when it cannot be read or is not a manual.
    bool read(Dos& dos, std::string_view path);
    // The same from bytes already in memory.
    bool parse(std::vector<uint8_t> bytes);

    int topic_count() const { return topic_count_; }
    std::string_view title() const { return title_; }
    const Dictionary& dictionary() const { return dictionary_; }
    // Topic t; nothing for a number out of range or a damaged record.
    std::optional<TopicText> topic(int t) const;
    // The decoded title of topic t without the blanks around it.
    std::string topic_title(int t) const;

private:
    void clear();

    std::vector<uint8_t> bytes_;
    Dictionary dictionary_;
    std::string_view title_;
    bool wide_ = false;
    int topic_count_ = 0;
    size_t index_offset_ = 0;
};

}  // namespace kivo

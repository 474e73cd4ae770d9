// Taking a word from the interrupted program's screen.
#include "resident/word_lookup.h"

#include <string_view>

#include "services/screen.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// The punctuation that ends a word besides controls, blank and codes from 80h.
constexpr std::string_view WORD_DELIMITERS = "|+=-*&^%$#@!,/:;<>{}[]()~`\\\"'";

}  // namespace

bool is_word_delimiter(uint8_t c) {
    return c <= 0x20 || c >= 0x80 || WORD_DELIMITERS.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string word_at_cursor(const CursorRow& row) {
    const std::vector<uint8_t>& line = row.characters;
    const int width = static_cast<int>(line.size());
    int p = row.column;
    if (p < 0 || p >= width) return {};
    if (is_word_delimiter(line[p]) && p > 0) --p;
    while (p >= 0 && is_word_delimiter(line[p])) --p;
    while (p >= 0 && !is_word_delimiter(line[p])) --p;
    ++p;
    std::string word;
    while (p < width && !is_word_delimiter(line[p]) && word.size() < MAX_LOOKUP_WORD)
        word.push_back(static_cast<char>(line[p++]));
    return word;
}

int16_t look_up_word_at_cursor(Viewer& viewer, const CursorRow& row, std::string& word) {
    word = word_at_cursor(row);
    std::string topic_word = word;
    return viewer.lookup_topic(topic_word);
}

}  // namespace kivo

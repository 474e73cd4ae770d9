// The word under the interrupted program's cursor: the rule that ends a word,
// the word taken from the cursor's row, and its look-up in the index page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kivo {

class Viewer;

// The longest word taken from the screen.
constexpr size_t MAX_LOOKUP_WORD = 31;

// True for a character (CP437) that ends a word: controls and the blank,
// codes from 80h on, and the 29 punctuation marks that are not part of names.
bool is_word_delimiter(uint8_t c);

// The interrupted program's row at its cursor, as CP437 characters, and the
// cursor's column in it. The row is as wide as that program's screen.
struct CursorRow {
    std::vector<uint8_t> characters;
    int column = 0;
};

// The word under the cursor, or when the cursor stands on a delimiter, the
// nearest word to its left (a cursor just behind a word still finds it); at
// most MAX_LOOKUP_WORD characters. Empty when there is none, and when the
// column lies outside the row.
std::string word_at_cursor(const CursorRow& row);

// Looks the cursor's word up in the index page: the topic found (recording
// the index page in the history), or 0. `word` receives the word taken.
int16_t look_up_word_at_cursor(Viewer& viewer, const CursorRow& row, std::string& word);

}  // namespace kivo

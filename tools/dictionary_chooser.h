// Choosing a manual's dictionary: the words whose tokens save the most bytes
// over all of its lines, within the word limit and the room left in the header.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "database/line_encoder.h"

namespace kivo::tools {

// One text line of a manual with its role (title lines may not start with FFh).
struct TextLine {
    std::string_view text;
    LineRole role = LineRole::body;
};

// At most `max_words` words taking at most `byte_budget` bytes in the header
// (each word costs its length plus its NUL). Deterministic.
std::vector<std::string> choose_dictionary(const std::vector<TextLine>& lines, size_t byte_budget,
                                           size_t max_words = 254);

// The plain choice for comparison: the most frequent words of three or more
// characters, as written, until the limits are reached.
std::vector<std::string> frequency_dictionary(const std::vector<TextLine>& lines, size_t byte_budget,
                                              size_t max_words = 254);

// Bytes all lines take when encoded with `words`.
size_t encoded_size(const std::vector<TextLine>& lines, const std::vector<std::string>& words);

}  // namespace kivo::tools

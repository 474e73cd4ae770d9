// Encoding of decoded text lines into the compact token form stored in manuals:
// runs, dictionary words in their four forms and escaped literal bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The words of a manual's dictionary (word k is words()[k - 1]) with a look-up
// of the words that begin with a given byte.
class WordDictionary {
public:
    WordDictionary() = default;
    explicit WordDictionary(std::vector<std::string> words);

    const std::vector<std::string>& words() const { return words_; }
    size_t size() const { return words_.size(); }
    // Indexes (0-based) of the words whose first byte is b, in dictionary order.
    const std::vector<int>& starting_with(uint8_t b) const { return by_first_[b]; }

private:
    std::vector<std::string> words_;
    std::array<std::vector<int>, 256> by_first_{};
};

// A title line may not begin with the literal escape, which would read as the
// navigation marker; body lines have no such rule.
enum class LineRole { body, title };

// How much one dictionary word was used: tokens and the characters they stand for.
struct WordUse {
    uint32_t tokens = 0;
    uint32_t characters = 0;
};

// Appends the shortest token form of one CP437 text line, its 00h included.
// Equal choices are settled in a fixed order, so the output is deterministic.
// When word_uses is given (one entry per word), the word tokens used are counted.
void encode_line_into(std::vector<uint8_t>& out, std::string_view text, const WordDictionary& dictionary,
                      LineRole role = LineRole::body, std::vector<WordUse>* word_uses = nullptr);

std::vector<uint8_t> encode_line(std::string_view text, const WordDictionary& dictionary,
                                 LineRole role = LineRole::body);

// The number of bytes encode_line would produce.
size_t encoded_line_size(std::string_view text, const WordDictionary& dictionary, LineRole role = LineRole::body);

}  // namespace kivo

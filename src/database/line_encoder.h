// Encoding of decoded text lines into the compact token form stored in manuals:
// runs, dictionary words in their four forms and escaped literal bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The words of a manual's dictionary (word k is words()[k - 1]) in a trie, so
// that the words standing at a place in a text are found in one walk. The
// step from a word's first byte to its second, which nearly every walk takes,
// is read from a table per first byte; the deeper edges live in one small hash
// table, each step one probe or two.
class WordDictionary {
public:
    WordDictionary() { first_.fill(-1); }
    explicit WordDictionary(std::vector<std::string> words);

    const std::vector<std::string>& words() const { return words_; }
    size_t size() const { return words_.size(); }

    // Calls found(index, length) for every word (0-based index) that stands at
    // text[at..] with its first byte read as `first`, shortest first. A word
    // given twice is found once, under its first index.
    template <typename F>
    void for_each_match(std::string_view text, size_t at, uint8_t first, F&& found) const {
        int node = first_[first];
        if (node < 0) return;
        if (word_at_[static_cast<size_t>(node)] >= 0) found(word_at_[static_cast<size_t>(node)], 1);
        if (at + 1 >= text.size()) return;
        node = second_[static_cast<size_t>(row_[first]) * 256 + static_cast<uint8_t>(text[at + 1])];
        for (size_t length = 2; node >= 0; ++length) {
            if (word_at_[static_cast<size_t>(node)] >= 0) found(word_at_[static_cast<size_t>(node)], length);
            if (at + length >= text.size()) return;
            node = child(node, static_cast<uint8_t>(text[at + length]));
        }
    }

private:
    static uint32_t edge_key(int node, uint8_t byte) { return static_cast<uint32_t>(node) << 8 | byte; }
    size_t slot_of(uint32_t key) const { return (key * 2654435761u) >> edge_shift_; }
    // A bit per edge, found by the edge's hash: clear for most steps that
    // lead nowhere, which are then answered without a probe of the table.
    static size_t bit_of(uint32_t key) { return (key * 2654435761u) >> (32 - EDGE_BITS_LOG2); }
    bool may_have_edge(uint32_t key) const {
        const size_t bit = bit_of(key);
        return (edge_bits_[bit / 64] >> (bit % 64)) & 1;
    }
    // The node one byte further, or -1.
    int child(int node, uint8_t byte) const {
        const uint32_t key = edge_key(node, byte) + 1;  // 0 marks a free slot
        if (!may_have_edge(key)) return -1;
        for (size_t i = slot_of(key);; i = (i + 1) & (edges_.size() - 1)) {
            const Edge& e = edges_[i];
            if (e.key == key) return e.node;
            if (e.key == 0) return -1;
        }
    }
    int add_child(int node, uint8_t byte);

    struct Edge {
        uint32_t key = 0;  // parent node << 8 | byte, plus one
        int node = -1;
    };
    std::vector<std::string> words_;
    std::vector<int> word_at_;      // per node: the word ending there, or -1
    std::array<int, 256> first_{};  // node of each first byte, or -1
    std::array<uint8_t, 256> row_{};  // per first byte with a node: its row of second_
    std::vector<int> second_;         // row r, byte b: the node one byte on from row r's first byte, or -1
    std::vector<Edge> edges_;       // a power of two in size, at most half full
    static constexpr unsigned EDGE_BITS_LOG2 = 16;  // 8 KB, which the first-level cache holds
    std::array<uint64_t, (size_t{1} << EDGE_BITS_LOG2) / 64> edge_bits_{};
    unsigned edge_shift_ = 32;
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
// Equal choices are settled in a fixed order that does not depend on the
// order of the dictionary's words (a plain character; the words as stored,
// shorter first, each before its form with a space; the capitalised forms
// likewise; the shorter run), so the output is deterministic and the same for
// any order of the same words.
// When word_uses is given (one entry per word), the word tokens used are counted.
void encode_line_into(std::vector<uint8_t>& out, std::string_view text, const WordDictionary& dictionary,
                      LineRole role = LineRole::body, std::vector<WordUse>* word_uses = nullptr);

std::vector<uint8_t> encode_line(std::string_view text, const WordDictionary& dictionary,
                                 LineRole role = LineRole::body);

// The number of bytes encode_line would produce.
size_t encoded_line_size(std::string_view text, const WordDictionary& dictionary, LineRole role = LineRole::body);

}  // namespace kivo

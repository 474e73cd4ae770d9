// Reading the line encoding: decoding one line with a manual's dictionary,
// stepping over lines, centring a text in a field, and drawing an encoded line
// with blank margins. Every routine is bounded by the end of its input and the
// capacity of its output, so a damaged line can never overrun either.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "database/format.h"

namespace kivo {

class Screen;

// A manual's words by number: word 1..count(). The words are views into a
// buffer the owner keeps alive (the header buffer of the open manual).
class Dictionary {
public:
    // Adds the next word; false when the dictionary is full.
    bool add(std::string_view word);
    void clear() { count_ = 0; }
    int count() const { return count_; }
    // Word k, or an empty view for a number outside 1..count().
    std::string_view word(int k) const;

private:
    std::array<std::string_view, MAX_WORDS + 1> words_{};  // slot 0 never used
    int count_ = 0;
};

// Sizes of one encoded line: bytes it takes (its 00h included) and characters
// it decodes to (a literal NUL character counted like any other).
struct LineSize {
    size_t consumed = 0;
    size_t length = 0;
};

// Bytes a token takes, by its first byte.
inline size_t token_size(uint8_t first) {
    switch (first) {
    case TOKEN_END: return 1;
    case TOKEN_RUN: return 3;
    case TOKEN_WORD:
    case TOKEN_WORD_SPACE:
    case TOKEN_CAPITAL:
    case TOKEN_CAPITAL_SPACE:
    case TOKEN_LITERAL: return 2;
    default: return 1;
    }
}

// Walks the tokens of one line and hands each decoded character to `emit`;
// returns the bytes consumed. A token cut off by the end of the data ends the
// line and produces nothing.
template <typename Emit>
size_t walk_line(std::span<const uint8_t> in, const Dictionary& dictionary, Emit&& emit) {
    size_t pos = 0;
    while (pos < in.size()) {
        uint8_t t = in[pos];
        if (t > TOKEN_CAPITAL_SPACE && t != TOKEN_LITERAL) {  // the common case: a character for itself
            emit(t);
            ++pos;
            continue;
        }
        size_t size = token_size(t);
        if (pos + size > in.size()) return in.size();
        switch (t) {
        case TOKEN_END: return pos + 1;
        case TOKEN_RUN:
            for (int i = 0; i < in[pos + 1]; ++i) emit(in[pos + 2]);
            break;
        case TOKEN_WORD:
        case TOKEN_WORD_SPACE:
        case TOKEN_CAPITAL:
        case TOKEN_CAPITAL_SPACE: {
            std::string_view w = dictionary.word(in[pos + 1]);
            if (w.empty()) break;  // unknown word numbers produce nothing
            bool capital = t == TOKEN_CAPITAL || t == TOKEN_CAPITAL_SPACE;
            for (size_t i = 0; i < w.size(); ++i) {
                auto c = static_cast<uint8_t>(w[i]);
                emit(i == 0 && capital ? static_cast<uint8_t>(c - 32) : c);
            }
            if (t == TOKEN_WORD_SPACE || t == TOKEN_CAPITAL_SPACE) emit(' ');
            break;
        }
        default: emit(in[pos + 1]); break;  // TOKEN_LITERAL
        }
        pos += size;
    }
    return pos;
}

// Decodes the line at the start of `encoded` into `out`, NUL-terminated and
// cut to out.size() - 1 characters. Returns the encoded bytes consumed; a line
// without its 00h ends at the end of `encoded`.
size_t decode_line(std::span<const uint8_t> encoded, const Dictionary& dictionary, std::span<char> out);

// Measures the line at the start of `encoded` without writing it anywhere.
LineSize measure_line(std::span<const uint8_t> encoded, const Dictionary& dictionary);

// Offset in `data` just after the line that starts at `pos` (at most data.size()).
size_t next_line(std::span<const uint8_t> data, size_t pos);

// Offset of body line n in `body` (line 0 at offset 0) of a topic with
// `line_count` lines; n may equal line_count. Nothing for n < 0 or n > line_count.
std::optional<size_t> find_line(std::span<const uint8_t> body, int line_count, int n);

// Rewrites the NUL-terminated text in `text` as exactly `width` characters:
// centred between blanks, or cut to width - 3 characters and "..." when it is
// not shorter than width. The width is limited to 127 and to text.size() - 1.
void centre_text(std::span<char> text, int width);

// Decodes `line` and writes it with `margin` blanks on each side at
// (row, column) in one attribute. The whole row text is kept below 100
// characters: the margin is limited to 49 and the decoded text cut to fit.
void draw_encoded_line(Screen& screen, std::span<const uint8_t> line, const Dictionary& dictionary, int row,
                       int column, uint8_t attribute, int margin);

}  // namespace kivo

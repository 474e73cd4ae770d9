// Decoding, stepping over and drawing lines of the line encoding.
#include "database/line_decoding.h"

#include <algorithm>
#include <array>

#include "services/screen.h"

namespace kivo {

bool Dictionary::add(std::string_view word) {
    // The count is raised before the store, so word k sits at index k and slot 0 stays empty. Once
    // 254 words are held, further adds fail.
    if (count_ >= MAX_WORDS) return false;
    words_[static_cast<size_t>(++count_)] = word;
    return true;
}

std::string_view Dictionary::word(int k) const {
    // Word 0 and numbers above the count give an empty view, which walk_line turns into no output.
    if (k < 1 || k > count_) return {};
    return words_[static_cast<size_t>(k)];
}


size_t decode_line(std::span<const uint8_t> encoded, const Dictionary& dictionary, std::span<char> out) {
    size_t length = 0;
    // One place is kept for the NUL; an empty out receives nothing, yet the line is still walked.
    size_t room = out.empty() ? 0 : out.size() - 1;
    size_t consumed = walk_line(encoded, dictionary, [&](uint8_t c) {
        // Characters past the room are dropped, but the walk goes on, so the count returned still
        // covers the whole encoded line.
        if (length < room) out[length++] = static_cast<char>(c);
    });
    if (!out.empty()) out[length] = '\0';
    return consumed;
}

LineSize measure_line(std::span<const uint8_t> encoded, const Dictionary& dictionary) {
    LineSize size;
    size.consumed = walk_line(encoded, dictionary, [&](uint8_t) { ++size.length; });
    return size;
}

size_t next_line(std::span<const uint8_t> data, size_t pos) {
    while (pos < data.size()) {
        uint8_t t = data[pos];
        // token_size skips operand bytes, so a 00h operand of a word or run token is never
        // mistaken for the line end.
        pos += token_size(t);
        if (t == TOKEN_END) break;
    }
    // A token cut off at the end can push pos past the data; the result is clamped to the size.
    return std::min(pos, data.size());
}

std::optional<size_t> find_line(std::span<const uint8_t> body, int line_count, int n) {
    // n equal to line_count gives the offset just past the last line.
    if (n < 0 || n > line_count) return std::nullopt;
    size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = next_line(body, pos);
    return pos;
}

void centre_text(std::span<char> text, int width) {
    if (text.empty()) return;
    size_t w = static_cast<size_t>(std::clamp(width, 0, 127));
    w = std::min(w, text.size() - 1);
    // A text without a NUL counts as text.size() long, which is over w, so it is cut.
    size_t len = std::find(text.begin(), text.end(), '\0') - text.begin();
    if (len >= w) {
        // With w 10, "Hello world" keeps 7 characters and becomes "Hello w..."; a width below 3
        // gives only dots.
        size_t keep = w >= 3 ? w - 3 : 0;
        std::fill(text.begin() + static_cast<ptrdiff_t>(keep), text.begin() + static_cast<ptrdiff_t>(w), '.');
        text[w] = '\0';
        return;
    }
    std::array<char, 128> work{};
    // For w 10 and a text of 4, three blanks go before and three after; an odd spare blank goes
    // after.
    size_t before = (w - len) / 2;
    std::fill_n(work.begin(), before, ' ');
    std::copy_n(text.begin(), len, work.begin() + static_cast<ptrdiff_t>(before));
    std::fill(work.begin() + static_cast<ptrdiff_t>(before + len), work.begin() + static_cast<ptrdiff_t>(w), ' ');
    std::copy_n(work.begin(), w, text.begin());
    text[w] = '\0';
}

void draw_encoded_line(Screen& screen, std::span<const uint8_t> line, const Dictionary& dictionary, int row,
                       int column, uint8_t attribute, int margin) {
    std::array<char, LINE_BUFFER> work{};
    // The margin is at most 49, so m + 99 - 2m + m stays within the 100-character buffer.
    size_t m = static_cast<size_t>(std::clamp(margin, 0, static_cast<int>(LINE_BUFFER - 1) / 2));
    std::fill_n(work.begin(), m, ' ');
    // Leave room for the closing margin and the NUL.
    std::span<char> text(work.data() + m, LINE_BUFFER - 2 * m);
    decode_line(line, dictionary, text);
    size_t len = std::find(text.begin(), text.end(), '\0') - text.begin();
    std::fill_n(work.begin() + static_cast<ptrdiff_t>(m + len), m, ' ');
    work[m + len + m] = '\0';
    screen.write_string(std::string_view(work.data(), m + len + m), row, column, attribute);
}

}  // namespace kivo

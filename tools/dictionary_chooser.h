// Choosing a manual's dictionary: the words whose tokens save the most bytes
// over all of its lines, within the word limit and the room left in the header.
#pragma once
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/line_encoder.h"
#include "source_model.h"

namespace kivo::tools {

// One text line of a manual with its role (title lines may not start with FFh).
// Kept in 12 bytes, as a large manual has a great many: the role is the top
// bit of the size (a line is at most a few hundred characters).
class [[gnu::packed]] TextLine {
public:
    TextLine(std::string_view text, LineRole role = LineRole::body)
        : data_(text.data()), size_(static_cast<uint32_t>(text.size()) | (role == LineRole::title ? TITLE_BIT : 0)) {}
    std::string_view text() const { return {data_, size_ & ~TITLE_BIT}; }
    LineRole role() const { return size_ & TITLE_BIT ? LineRole::title : LineRole::body; }

private:
    static constexpr uint32_t TITLE_BIT = uint32_t{1} << 31;
    const char* data_;
    uint32_t size_;
};
static_assert(sizeof(TextLine) == 12);

// The lines the chooser reads: a list of TextLines, or a manual's lines read
// where the parsed source keeps them (its spans, with a bit per line for the
// titles: line i is bit i % 64 of title_bits[i / 64]), so that a large manual
// needs no second list of its lines. The passes over the lines read each line
// here, so the bits are plain words rather than a vector<bool>.
class LineList {
public:
    LineList(const std::vector<TextLine>& lines) : lines_(&lines) {}
    LineList(const ManualSource& source, const std::vector<TextSpan>& spans, const std::vector<uint64_t>& title_bits)
        : source_(&source), spans_(&spans), title_bits_(&title_bits) {}

    size_t size() const { return lines_ ? lines_->size() : spans_->size(); }
    TextLine operator[](size_t i) const {
        if (lines_) return (*lines_)[i];
        const bool title = ((*title_bits_)[i / 64] >> (i % 64)) & 1;
        return {source_->line((*spans_)[i]), title ? LineRole::title : LineRole::body};
    }

private:
    const std::vector<TextLine>* lines_ = nullptr;
    const ManualSource* source_ = nullptr;
    const std::vector<TextSpan>* spans_ = nullptr;
    const std::vector<uint64_t>* title_bits_ = nullptr;
};

// Lines in their encoded form, kept in the pieces they were encoded in (one
// per core for a large text; joining them would hold the bytes twice for a
// while): piece p holds lines first[p] up to first[p + 1], line i starting at
// starts[i] in its piece (its end is found by reading its tokens up to its
// 00h). Equal lines of a piece are held once, at the place of the first.
struct EncodedText {
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<size_t> first{0};
    std::vector<uint32_t> starts;
    size_t total = 0;  // the bytes of all lines, each repeat counted

    std::span<const uint8_t> line(size_t i) const;
    // Gives back the pieces that hold only lines before line i, for a reader
    // that takes the lines in order and reads none of those again.
    void release_before(size_t i) {
        for (size_t p = 0; p + 1 < first.size() && first[p + 1] <= i; ++p) std::vector<uint8_t>().swap(pieces[p]);
    }
    // The bytes held.
    size_t size() const {
        size_t total = 0;
        for (const std::vector<uint8_t>& piece : pieces) total += piece.size();
        return total;
    }
};

// Encodes every line with `dictionary`, counting the uses of its words when
// `uses` is given (one entry per word). Large inputs are encoded on every
// core; the result does not depend on how the work was shared.
EncodedText encode_lines(const LineList& lines, const WordDictionary& dictionary,
                         std::vector<WordUse>* uses = nullptr);

// At most `max_words` words taking at most `byte_budget` bytes in the header
// (each word costs its length plus its NUL). Deterministic. With `encoded`,
// also the lines encoded with the words in the order returned.
std::vector<std::string> choose_dictionary(const LineList& lines, size_t byte_budget,
                                           size_t max_words = 254, EncodedText* encoded = nullptr);

// The plain choice for comparison: the most frequent words of three or more
// characters, as written, until the limits are reached.
std::vector<std::string> frequency_dictionary(const LineList& lines, size_t byte_budget,
                                              size_t max_words = 254);

// Bytes all lines take when encoded with `words`.
size_t encoded_size(const LineList& lines, const std::vector<std::string>& words);

}  // namespace kivo::tools

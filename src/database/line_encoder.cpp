// Shortest-form encoding of text lines (a dynamic programme over the tokens).
#include "database/line_encoder.h"

#include <bit>
#include <limits>

#include "database/format.h"

namespace kivo {

WordDictionary::WordDictionary(std::vector<std::string> words) : words_(std::move(words)) {
    first_.fill(-1);
    size_t bytes = 0;
    for (const std::string& w : words_) bytes += w.size();
    size_t slots = 16;
    while (slots < 2 * bytes) slots *= 2;
    edges_.assign(slots, Edge{});
    edge_shift_ = 32 - static_cast<unsigned>(std::countr_zero(slots));
    for (size_t k = 0; k < words_.size(); ++k) {
        const std::string& w = words_[k];
        if (w.empty()) continue;
        int& start = first_[static_cast<uint8_t>(w[0])];
        if (start < 0) {
            start = static_cast<int>(word_at_.size());
            word_at_.push_back(-1);
        }
        int node = start;
        for (size_t i = 1; i < w.size(); ++i) node = add_child(node, static_cast<uint8_t>(w[i]));
        if (word_at_[static_cast<size_t>(node)] < 0) word_at_[static_cast<size_t>(node)] = static_cast<int>(k);
    }
    for (size_t b = 0; b < first_.size(); ++b) {
        if (first_[b] < 0) continue;
        row_[b] = static_cast<uint8_t>(second_.size() / 256);
        for (size_t next = 0; next < 256; ++next) second_.push_back(child(first_[b], static_cast<uint8_t>(next)));
    }
}

int WordDictionary::add_child(int node, uint8_t byte) {
    const uint32_t key = edge_key(node, byte) + 1;
    for (size_t i = slot_of(key);; i = (i + 1) & (edges_.size() - 1)) {
        Edge& e = edges_[i];
        if (e.key == key) return e.node;
        if (e.key == 0) {
            e = {key, static_cast<int>(word_at_.size())};
            const size_t bit = bit_of(key);
            edge_bits_[bit / 64] |= uint64_t{1} << (bit % 64);
            word_at_.push_back(-1);
            return e.node;
        }
    }
}

namespace {

// Bytes 01h-05h and FFh are token bytes and 00h ends the line: these need the escape.
bool needs_escape(uint8_t c) { return c <= TOKEN_CAPITAL_SPACE || c == TOKEN_LITERAL; }

enum class Step : uint8_t { literal, run, word, word_space, capital, capital_space };

struct Choice {
    Step step = Step::literal;
    uint16_t word = 0;    // 0-based word index for the word steps
    uint16_t length = 1;  // characters covered

    // The planner compares choices held in one integer, which stays in a
    // register (a struct built on the stack a field at a time and then read
    // whole makes the processor wait for the stores at every character).
    static constexpr uint64_t pack(Step step, uint16_t word, uint16_t length) {
        return static_cast<uint64_t>(step) | static_cast<uint64_t>(word) << 16 | static_cast<uint64_t>(length) << 32;
    }
    static constexpr Choice unpack(uint64_t packed) {
        return {static_cast<Step>(packed & 0xFF), static_cast<uint16_t>(packed >> 16),
                static_cast<uint16_t>(packed >> 32)};
    }
};

// Fills best[i] (bytes to encode text[i..] with its 00h) and the choice made at
// each i, packed (stored as the integer it is compared in, with no unpacking
// in the loop). The callers keep the two buffers from line to line.
void plan(std::string_view text, const WordDictionary& dictionary, LineRole role, std::vector<uint32_t>& best,
          std::vector<uint64_t>& choice) {
    const size_t n = text.size();
    if (best.size() < n + 1) {
        best.resize(n + 1);
        choice.resize(n + 1);
    }
    best[n] = 1;
    // Where a run token from i best ends: of the places after i up to the end
    // of the run of equal bytes (at most 255 on), the one with the cheapest
    // rest, the nearest of equals.
    size_t run_end = 0;
    uint32_t next = 1;  // best[i + 1], kept from the step before rather than read back
    for (size_t i = n; i-- > 0;) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (i + 1 < n && text[i + 1] == text[i]) {
            if (next <= best[run_end]) run_end = i + 1;
            if (run_end - i > 255) {  // past the longest run a token holds
                run_end = i + 1;
                for (size_t p = i + 2; p <= i + 255; ++p)
                    if (best[p] < best[run_end]) run_end = p;
            }
        } else {
            run_end = i + 1;
        }
        uint32_t cost = std::numeric_limits<uint32_t>::max();
        uint64_t pick = Choice::pack(Step::literal, 0, 1);
        auto consider = [&](uint32_t c2, uint64_t ch) {
            if (c2 < cost) {
                cost = c2;
                pick = ch;
            }
        };
        const bool escaped = needs_escape(c);
        if (!(escaped && role == LineRole::title && i == 0))
            consider((escaped ? 2 : 1) + next, Choice::pack(Step::literal, 0, 1));
        // Words as stored, and capitalised: those show the stored first byte
        // minus 32, so a word whose first byte is below 32 never serves them.
        // Of two words, the shorter is considered first.
        auto try_word = [&](int k, size_t length, bool capital) {
            const size_t end = i + length;
            const auto word = static_cast<uint16_t>(k);
            consider(2 + best[end],
                     Choice::pack(capital ? Step::capital : Step::word, word, static_cast<uint16_t>(length)));
            if (end < n && text[end] == ' ')
                consider(2 + best[end + 1], Choice::pack(capital ? Step::capital_space : Step::word_space, word,
                                                         static_cast<uint16_t>(length + 1)));
        };
        dictionary.for_each_match(text, i, c, [&](int k, size_t length) { try_word(k, length, false); });
        if (c <= 0xFF - 32)
            dictionary.for_each_match(text, i, static_cast<uint8_t>(c + 32),
                                      [&](int k, size_t length) { try_word(k, length, true); });
        consider(3 + best[run_end], Choice::pack(Step::run, 0, static_cast<uint16_t>(run_end - i)));
        best[i] = cost;
        next = cost;
        choice[i] = pick;
    }
}

}  // namespace

void encode_line_into(std::vector<uint8_t>& out, std::string_view text, const WordDictionary& dictionary,
                      LineRole role, std::vector<WordUse>* word_uses) {
    thread_local std::vector<uint32_t> best;
    thread_local std::vector<uint64_t> choice;
    plan(text, dictionary, role, best, choice);
    // The plan gives the line's bytes: they are made room for at once and
    // written in place.
    const size_t start = out.size();
    out.resize(start + best[0]);
    uint8_t* p = out.data() + start;
    for (size_t i = 0; i < text.size();) {
        const Choice ch = Choice::unpack(choice[i]);
        const auto c = static_cast<uint8_t>(text[i]);
        switch (ch.step) {
        case Step::literal:
            if (needs_escape(c)) *p++ = TOKEN_LITERAL;
            *p++ = c;
            break;
        case Step::run:
            *p++ = TOKEN_RUN;
            *p++ = static_cast<uint8_t>(ch.length);
            *p++ = c;
            break;
        default: {
            static constexpr uint8_t TOKENS[] = {TOKEN_WORD, TOKEN_WORD_SPACE, TOKEN_CAPITAL, TOKEN_CAPITAL_SPACE};
            *p++ = TOKENS[static_cast<int>(ch.step) - static_cast<int>(Step::word)];
            *p++ = static_cast<uint8_t>(ch.word + 1);
            if (word_uses) {
                WordUse& use = (*word_uses)[static_cast<size_t>(ch.word)];
                ++use.tokens;
                use.characters += static_cast<uint32_t>(ch.length);
            }
        }
        }
        i += static_cast<size_t>(ch.length);
    }
    *p = TOKEN_END;
}

std::vector<uint8_t> encode_line(std::string_view text, const WordDictionary& dictionary, LineRole role) {
    std::vector<uint8_t> out;
    encode_line_into(out, text, dictionary, role);
    return out;
}

size_t encoded_line_size(std::string_view text, const WordDictionary& dictionary, LineRole role) {
    thread_local std::vector<uint32_t> best;
    thread_local std::vector<uint64_t> choice;
    plan(text, dictionary, role, best, choice);
    return best[0];
}

}  // namespace kivo

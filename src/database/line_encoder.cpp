// Shortest-form encoding of text lines (a dynamic programme over the tokens).
#include "database/line_encoder.h"

#include <limits>

#include "database/format.h"

namespace kivo {

WordDictionary::WordDictionary(std::vector<std::string> words) : words_(std::move(words)) {
    for (size_t k = 0; k < words_.size(); ++k)
        if (!words_[k].empty()) by_first_[static_cast<uint8_t>(words_[k][0])].push_back(static_cast<int>(k));
}

namespace {

// Bytes 01h-05h and FFh are token bytes and 00h ends the line: these need the escape.
bool needs_escape(uint8_t c) { return c <= TOKEN_CAPITAL_SPACE || c == TOKEN_LITERAL; }

enum class Step : uint8_t { literal, run, word, word_space, capital, capital_space };

struct Choice {
    Step step = Step::literal;
    int word = 0;    // 0-based word index for the word steps
    int length = 1;  // characters covered
};

// True when `word` stands at text[at..], its first character aside.
bool matches_rest(std::string_view text, size_t at, const std::string& word) {
    return text.size() - at >= word.size() && text.substr(at + 1, word.size() - 1) == std::string_view(word).substr(1);
}

// Fills best[i] (bytes to encode text[i..] with its 00h) and the choice made at each i.
void plan(std::string_view text, const WordDictionary& dictionary, LineRole role, std::vector<size_t>& best,
          std::vector<Choice>& choice) {
    const size_t n = text.size();
    best.assign(n + 1, 0);
    choice.assign(n + 1, Choice{});
    best[n] = 1;
    size_t run_here = 0;  // length of the run of equal bytes starting at i
    for (size_t i = n; i-- > 0;) {
        const auto c = static_cast<uint8_t>(text[i]);
        run_here = (i + 1 < n && text[i + 1] == text[i]) ? run_here + 1 : 1;
        size_t cost = std::numeric_limits<size_t>::max();
        Choice pick;
        auto consider = [&](size_t c2, Choice ch) {
            if (c2 < cost) {
                cost = c2;
                pick = ch;
            }
        };
        const bool escaped = needs_escape(c);
        if (!(escaped && role == LineRole::title && i == 0)) consider((escaped ? 2 : 1) + best[i + 1], {});
        auto try_words = [&](uint8_t first, bool capital) {
            for (int k : dictionary.starting_with(first)) {
                const std::string& w = dictionary.words()[static_cast<size_t>(k)];
                if (!matches_rest(text, i, w)) continue;
                const size_t end = i + w.size();
                consider(2 + best[end], {capital ? Step::capital : Step::word, k, static_cast<int>(w.size())});
                if (end < n && text[end] == ' ')
                    consider(2 + best[end + 1], {capital ? Step::capital_space : Step::word_space, k,
                                                 static_cast<int>(w.size() + 1)});
            }
        };
        try_words(c, false);
        // The capitalised forms show the stored first byte minus 32, so a word
        // whose first byte is below 32 never serves them.
        if (c <= 0xFF - 32) try_words(static_cast<uint8_t>(c + 32), true);
        const size_t longest = run_here < 255 ? run_here : 255;
        for (size_t len = 1; len <= longest; ++len) consider(3 + best[i + len], {Step::run, 0, static_cast<int>(len)});
        best[i] = cost;
        choice[i] = pick;
    }
}

}  // namespace

void encode_line_into(std::vector<uint8_t>& out, std::string_view text, const WordDictionary& dictionary,
                      LineRole role, std::vector<WordUse>* word_uses) {
    std::vector<size_t> best;
    std::vector<Choice> choice;
    plan(text, dictionary, role, best, choice);
    for (size_t i = 0; i < text.size();) {
        const Choice& ch = choice[i];
        const auto c = static_cast<uint8_t>(text[i]);
        switch (ch.step) {
        case Step::literal:
            if (needs_escape(c)) out.push_back(TOKEN_LITERAL);
            out.push_back(c);
            break;
        case Step::run:
            out.insert(out.end(), {TOKEN_RUN, static_cast<uint8_t>(ch.length), c});
            break;
        default: {
            static constexpr uint8_t TOKENS[] = {TOKEN_WORD, TOKEN_WORD_SPACE, TOKEN_CAPITAL, TOKEN_CAPITAL_SPACE};
            out.push_back(TOKENS[static_cast<int>(ch.step) - static_cast<int>(Step::word)]);
            out.push_back(static_cast<uint8_t>(ch.word + 1));
            if (word_uses) {
                WordUse& use = (*word_uses)[static_cast<size_t>(ch.word)];
                ++use.tokens;
                use.characters += static_cast<uint32_t>(ch.length);
            }
        }
        }
        i += static_cast<size_t>(ch.length);
    }
    out.push_back(TOKEN_END);
}

std::vector<uint8_t> encode_line(std::string_view text, const WordDictionary& dictionary, LineRole role) {
    std::vector<uint8_t> out;
    encode_line_into(out, text, dictionary, role);
    return out;
}

size_t encoded_line_size(std::string_view text, const WordDictionary& dictionary, LineRole role) {
    std::vector<size_t> best;
    std::vector<Choice> choice;
    plan(text, dictionary, role, best, choice);
    return best[0];
}

}  // namespace kivo

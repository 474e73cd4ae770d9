// The line encoder: token forms, escapes, the title rule, shortest output,
// and agreement with the decoder over many generated lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "database/line_decoding.h"
#include "database/line_encoder.h"

namespace kivo {
namespace {

using Bytes = std::vector<uint8_t>;

std::string decoded(const Bytes& line, const std::vector<std::string>& words) {
    Dictionary dictionary;
    for (const std::string& w : words) dictionary.add(w);
    const LineSize size = measure_line(line, dictionary);
    std::vector<char> out(size.length + 1);
    EXPECT_EQ(decode_line(line, dictionary, out), line.size());
    return std::string(out.data(), size.length);
}

TEST(LineEncoder, ChoosesTheTokenFormsAndEscapes) {
    const std::vector<std::string> words = {"index", "topic", "abc", "cdefgh"};
    const WordDictionary dictionary(words);
    struct Case {
        std::string text;
        LineRole role;
        Bytes expected;
    };
    const Case cases[] = {
        {"", LineRole::body, {0x00}},
        {"index", LineRole::body, {0x02, 1, 0x00}},
        {"index topic", LineRole::body, {0x03, 1, 0x02, 2, 0x00}},
        {"Index", LineRole::body, {0x04, 1, 0x00}},
        {"Index Topic", LineRole::body, {0x05, 1, 0x04, 2, 0x00}},
        {"--------", LineRole::body, {0x01, 8, '-', 0x00}},
        {"---", LineRole::body, {'-', '-', '-', 0x00}},                 // a run of 3 gains nothing
        {"\x01\x05\xFF", LineRole::body, {0xFF, 1, 0xFF, 5, 0xFF, 0xFF, 0x00}},
        {std::string("a\0b", 3), LineRole::body, {'a', 0xFF, 0x00, 'b', 0x00}},
        {"\x01\x01", LineRole::body, {0x01, 2, 0x01, 0x00}},            // escaped pair: a run is shorter
        {"\x03x", LineRole::title, {0x01, 1, 0x03, 'x', 0x00}},         // no title starts with FFh
        {"\xFF", LineRole::title, {0x01, 1, 0xFF, 0x00}},
        {"\x03x", LineRole::body, {0xFF, 0x03, 'x', 0x00}},
        {"abcdefgh", LineRole::body, {'a', 'b', 0x02, 4, 0x00}},        // not the greedy "abc" + 5 letters
        {"\xB0\xB1\xDB", LineRole::body, {0xB0, 0xB1, 0xDB, 0x00}},
        {"INDEX", LineRole::body, {'I', 'N', 'D', 'E', 'X', 0x00}},    // only the first letter is capitalised
    };
    for (const Case& c : cases) {
        const Bytes got = encode_line(c.text, dictionary, c.role);
        EXPECT_EQ(got, c.expected) << "text \"" << c.text << "\"";
        EXPECT_EQ(encoded_line_size(c.text, dictionary, c.role), got.size());
        EXPECT_EQ(decoded(got, words), c.text);
    }
}

TEST(LineEncoder, CountsTheWordsItUses) {
    const WordDictionary dictionary({"manual", "page"});
    std::vector<WordUse> uses(2);
    Bytes out;
    encode_line_into(out, "Manual page manual", dictionary, LineRole::body, &uses);
    EXPECT_EQ(uses[0].tokens, 2u);
    EXPECT_EQ(uses[0].characters, 13u);  // "Manual " and "manual"
    EXPECT_EQ(uses[1].tokens, 1u);
    EXPECT_EQ(uses[1].characters, 5u);
}

// Random lines over a small alphabet rich in words, runs and token bytes:
// whatever the encoder writes must decode to the text, and titles never
// start with the literal escape.
// The dictionary finds every word standing at a place, read with the first
// byte given (the text's, or another for the capitalised forms), shortest
// first and a word given twice under its first index: as a plain search of
// the words finds them, over words that share their first bytes, one-byte
// words and words at the end of the text.
TEST(WordDictionary, FindsEveryWordStandingAtAPlace) {
    std::mt19937 rng(9);
    const std::vector<std::string> words = {"a",  "ab", "abc", "abd", "b",    "ba", "bab", "ab",  "\xFF\x01",
                                            "z",  "zz", "zzz", "Ab", std::string("\x00" "a", 2), "cb", "c",   "acb", "bca"};
    const WordDictionary dictionary(words);
    const std::string alphabet("abcz\x00\x01\xFF" "A", 8);
    for (int n = 0; n < 2000; ++n) {
        std::string text;
        const size_t length = rng() % 12 + 1;
        while (text.size() < length) text += alphabet[rng() % alphabet.size()];
        for (size_t at = 0; at < text.size(); ++at) {
            const auto here = static_cast<uint8_t>(text[at]);
            for (const int first : {int{here}, here + 32, int{'a'}}) {
                if (first > 0xFF) continue;
                std::vector<std::pair<int, size_t>> found, expected;
                dictionary.for_each_match(text, at, static_cast<uint8_t>(first),
                                          [&](int k, size_t size) { found.emplace_back(k, size); });
                for (size_t k = 0; k < words.size(); ++k) {
                    const std::string& w = words[k];
                    const bool first_of_its_kind = std::find(words.begin(), words.end(), w) == words.begin() + k;
                    if (first_of_its_kind && static_cast<uint8_t>(w[0]) == first && at + w.size() <= text.size() &&
                        text.compare(at + 1, w.size() - 1, w, 1) == 0)
                        expected.emplace_back(static_cast<int>(k), w.size());
                }
                std::stable_sort(expected.begin(), expected.end(),
                                 [](const auto& x, const auto& y) { return x.second < y.second; });
                ASSERT_EQ(found, expected) << "text " << n << " at " << at << " read from " << first;
            }
        }
    }
}

TEST(LineEncoder, AgreesWithTheDecoderOnGeneratedLines) {
    std::mt19937 rng(7);
    const std::vector<std::string> words = {"the", "manual", "a", "ab", "b ", "\x01x", "zz", "\xFF", "Q"};
    const WordDictionary dictionary(words);
    const std::string alphabet = std::string("theman ulQqzab-", 15) + std::string("\x00\x01\x02\x05\xFF\xFE\x06", 7);
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const int length = static_cast<int>(rng() % 120);
        while (static_cast<int>(text.size()) < length) {
            if (rng() % 5 == 0) text += words[rng() % words.size()];
            else if (rng() % 9 == 0) text.append(rng() % 300, alphabet[rng() % alphabet.size()]);
            else text += alphabet[rng() % alphabet.size()];
        }
        for (LineRole role : {LineRole::body, LineRole::title}) {
            const Bytes line = encode_line(text, dictionary, role);
            ASSERT_EQ(decoded(line, words), text) << "line " << n;
            ASSERT_EQ(line.back(), 0x00);
            if (role == LineRole::title) {
                ASSERT_NE(line.front(), 0xFF) << "line " << n;
            }
        }
    }
}

}  // namespace
}  // namespace kivo

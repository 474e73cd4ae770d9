// Dictionary choice: estimate each word's saving from its uses, take the best,
// then encode for real and replace words that the encoder found no use for.
#include "dictionary_chooser.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <unordered_map>

#include "database/format.h"

namespace kivo::tools {
namespace {

bool word_char(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0x80 && c <= 0xA5);
}

// Calls f(word, followed_by_space) for every maximal run of word characters.
template <typename F>
void for_each_word(const std::vector<TextLine>& lines, F&& f) {
    for (const TextLine& line : lines) {
        const std::string_view t = line.text;
        for (size_t i = 0; i < t.size();) {
            if (!word_char(static_cast<uint8_t>(t[i]))) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < t.size() && word_char(static_cast<uint8_t>(t[j]))) ++j;
            f(t.substr(i, j - i), j < t.size() && t[j] == ' ');
            i = j;
        }
    }
}

struct Scored {
    std::string word;
    int64_t net = 0;
};

// Highest net saving first; equal savings in byte order, for a stable result.
void sort_scored(std::vector<Scored>& v) {
    std::sort(v.begin(), v.end(), [](const Scored& a, const Scored& b) {
        return a.net != b.net ? a.net > b.net : a.word < b.word;
    });
}

int64_t word_cost(const std::string& w) { return static_cast<int64_t>(w.size()) + 1; }

// Below this much text one core encodes it all: threads would cost more than they save.
constexpr size_t PARALLEL_BYTES = 1 << 20;

// Rewrites the word numbers of encoded lines: word k becomes new_number[k - 1].
void renumber_words(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& new_number) {
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = bytes[i];
        if (b >= TOKEN_WORD && b <= TOKEN_CAPITAL_SPACE) bytes[i + 1] = new_number[bytes[i + 1] - 1u];
        i += b == TOKEN_RUN ? 3 : (b >= TOKEN_WORD && b <= TOKEN_CAPITAL_SPACE) || b == TOKEN_LITERAL ? 2 : 1;
    }
}

}  // namespace

EncodedText encode_lines(const std::vector<TextLine>& lines, const WordDictionary& dictionary,
                         std::vector<WordUse>* uses) {
    size_t total = 0;
    for (const TextLine& line : lines) total += line.text.size();
    const size_t cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const size_t parts = total < PARALLEL_BYTES ? 1 : cores;
    // Contiguous stretches of lines of about equal size, one per part.
    std::vector<size_t> first(parts + 1, lines.size());
    first[0] = 0;
    for (size_t i = 0, part = 1, seen = 0; i < lines.size() && part < parts; ++i) {
        seen += lines[i].text.size();
        if (seen >= total * part / parts) first[part++] = i + 1;
    }
    std::vector<EncodedText> pieces(parts);
    std::vector<std::vector<WordUse>> counts(parts, std::vector<WordUse>(uses ? uses->size() : 0));
    auto work = [&](size_t part) {
        EncodedText& piece = pieces[part];
        piece.bytes.reserve((lines.empty() ? 0 : total / parts) + (first[part + 1] - first[part]));
        for (size_t i = first[part]; i < first[part + 1]; ++i) {
            encode_line_into(piece.bytes, lines[i].text, dictionary, lines[i].role, uses ? &counts[part] : nullptr);
            piece.offsets.push_back(piece.bytes.size());
        }
    };
    std::vector<std::thread> threads;
    for (size_t part = 1; part < parts; ++part) threads.emplace_back(work, part);
    work(0);
    for (std::thread& t : threads) t.join();
    EncodedText all = std::move(pieces[0]);
    for (size_t part = 1; part < parts; ++part) {
        const size_t base = all.bytes.size();
        all.bytes.insert(all.bytes.end(), pieces[part].bytes.begin(), pieces[part].bytes.end());
        for (size_t k = 1; k < pieces[part].offsets.size(); ++k) all.offsets.push_back(base + pieces[part].offsets[k]);
    }
    if (uses)
        for (const std::vector<WordUse>& c : counts)
            for (size_t k = 0; k < c.size(); ++k) {
                (*uses)[k].tokens += c[k].tokens;
                (*uses)[k].characters += c[k].characters;
            }
    return all;
}

size_t encoded_size(const std::vector<TextLine>& lines, const std::vector<std::string>& words) {
    const WordDictionary dictionary(words);
    size_t total = 0;
    for (const TextLine& line : lines) total += encoded_line_size(line.text, dictionary, line.role);
    return total;
}

std::vector<std::string> choose_dictionary(const std::vector<TextLine>& lines, size_t byte_budget, size_t max_words,
                                           EncodedText* encoded) {
    // Estimated saving per stored form. A word stored with a lower-case first
    // letter serves its capitalised form too, so both count for it.
    std::unordered_map<std::string, int64_t> gains;
    for_each_word(lines, [&](std::string_view w, bool space) {
        if (w.size() < 2) return;
        std::string key(w);
        if (key[0] >= 'A' && key[0] <= 'Z') key[0] = static_cast<char>(key[0] + 32);
        gains[key] += static_cast<int64_t>(w.size()) - 2 + (space ? 1 : 0);
    });
    std::vector<Scored> candidates;
    for (auto& [w, gain] : gains)
        if (gain > word_cost(w)) candidates.push_back({w, gain - word_cost(w)});
    // Most saving per header byte first: the header's room is what runs out.
    std::sort(candidates.begin(), candidates.end(), [](const Scored& a, const Scored& b) {
        const int64_t left = a.net * word_cost(b.word), right = b.net * word_cost(a.word);
        return left != right ? left > right : a.word < b.word;
    });

    std::vector<Scored> chosen;
    size_t next = 0;
    size_t used_bytes = 0;
    std::vector<std::string> measured;  // the words of the last encoding, in its order
    EncodedText text;
    for (int round = 0; round < 8; ++round) {
        while (chosen.size() < max_words && next < candidates.size()) {
            const Scored& c = candidates[next++];
            if (used_bytes + c.word.size() + 1 > byte_budget) continue;
            chosen.push_back(c);
            used_bytes += c.word.size() + 1;
        }
        // Measure what each word really saves in the shortest encoding.
        measured.clear();
        for (const Scored& s : chosen) measured.push_back(s.word);
        std::vector<WordUse> uses(measured.size());
        text = encode_lines(lines, WordDictionary(measured), &uses);
        std::vector<Scored> kept;
        for (size_t k = 0; k < chosen.size(); ++k) {
            const int64_t net = static_cast<int64_t>(uses[k].characters) - 2 * static_cast<int64_t>(uses[k].tokens) -
                                word_cost(chosen[k].word);
            if (net > 0) kept.push_back({chosen[k].word, net});
            else used_bytes -= chosen[k].word.size() + 1;
        }
        const bool settled = kept.size() == chosen.size();
        chosen = std::move(kept);
        if (settled && (chosen.size() == max_words || next == candidates.size())) break;
    }
    sort_scored(chosen);
    std::vector<std::string> out;
    for (Scored& s : chosen) out.push_back(std::move(s.word));
    if (!encoded) return out;
    // Equal choices do not depend on the order of the words, so when the last
    // encoding used the same words only their numbers change.
    std::vector<std::string> sorted_measured = measured, sorted_out = out;
    std::sort(sorted_measured.begin(), sorted_measured.end());
    std::sort(sorted_out.begin(), sorted_out.end());
    if (sorted_measured != sorted_out) {
        *encoded = encode_lines(lines, WordDictionary(out));
        return out;
    }
    std::unordered_map<std::string_view, uint8_t> number;
    for (size_t k = 0; k < out.size(); ++k) number[out[k]] = static_cast<uint8_t>(k + 1);
    std::vector<uint8_t> new_number;
    for (const std::string& w : measured) new_number.push_back(number[w]);
    renumber_words(text.bytes, new_number);
    *encoded = std::move(text);
    return out;
}

std::vector<std::string> frequency_dictionary(const std::vector<TextLine>& lines, size_t byte_budget,
                                              size_t max_words) {
    std::unordered_map<std::string, int64_t> counts;
    for_each_word(lines, [&](std::string_view w, bool) {
        if (w.size() >= 3) ++counts[std::string(w)];
    });
    std::vector<Scored> ranked;
    for (auto& [w, n] : counts) ranked.push_back({w, n});
    sort_scored(ranked);
    std::vector<std::string> out;
    size_t used = 0;
    for (const Scored& s : ranked) {
        if (out.size() == max_words) break;
        if (used + s.word.size() + 1 > byte_budget) continue;
        used += s.word.size() + 1;
        out.push_back(s.word);
    }
    return out;
}

}  // namespace kivo::tools

// Dictionary choice: estimate each word's saving from its uses, take the best,
// then encode for real and replace words that the encoder found no use for.
#include "dictionary_chooser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>

#include "database/format.h"

namespace kivo::tools {
namespace {

// Letters, digits and the CP437 accented letters, read from a table: the
// counting asks this of every character.
constexpr std::array<bool, 256> WORD_CHARS = [] {
    std::array<bool, 256> is{};
    for (int c = 0; c < 256; ++c)
        is[static_cast<size_t>(c)] =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0x80 && c <= 0xA5);
    return is;
}();

bool word_char(uint8_t c) { return WORD_CHARS[c]; }

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

uint64_t read_8(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

uint64_t read_4(const char* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
}

uint64_t mix(uint64_t x) {
    x *= 0x9E3779B97F4A7C15u;
    return x ^ x >> 32;
}

// The hash of a text with its first letter read in lower case. Whole lines
// are hashed too, so the bytes after the first are read eight at a time (a
// short rest in two overlapping loads or three bytes), with no loop per byte.
uint32_t hash_word(std::string_view w) {
    if (w.empty()) return 0;
    const char* const p = w.data() + 1;
    const size_t n = w.size() - 1;
    uint64_t h = fold(static_cast<uint8_t>(w[0])) | static_cast<uint64_t>(n) << 8;
    uint64_t rest = 0;
    if (n > 8) {
        for (size_t i = 0; i + 8 < n; i += 8) h = mix(h ^ read_8(p + i));
        rest = read_8(p + n - 8);
    } else if (n >= 4) {
        rest = read_4(p) | read_4(p + n - 4) << 32;
    } else if (n > 0) {
        rest = static_cast<uint64_t>(static_cast<uint8_t>(p[0])) << 16 |
               static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8 | static_cast<uint8_t>(p[n - 1]);
    }
    return static_cast<uint32_t>((mix(h) ^ rest) * 0xD6E8FEB86659FD93u >> 32);
}

// Blank words shorter than this save nothing over plain blanks.
constexpr size_t MIN_BLANK_WORD = 3;
// Shorter whole lines are left to their words.
constexpr size_t MIN_LINE_WORD = 12;

// Calls word(w, followed_by_space) for every maximal run of word characters
// and blanks(run) for every run of at least MIN_BLANK_WORD blanks, in one pass.
template <typename W, typename B>
void for_each_word(std::string_view t, W&& word, B&& blanks) {
    for (size_t i = 0; i < t.size();) {
        const auto c = static_cast<uint8_t>(t[i]);
        size_t j = i + 1;
        if (word_char(c)) {
            while (j < t.size() && word_char(static_cast<uint8_t>(t[j]))) ++j;
            word(t.substr(i, j - i), j < t.size() && t[j] == ' ');
        } else if (c == ' ') {
            while (j < t.size() && t[j] == ' ') ++j;
            if (j - i >= MIN_BLANK_WORD) blanks(t.substr(i, j - i));
        }
        i = j;
    }
}

// Bytes of the token that starts with `b`, read from a table: the passes over
// encoded lines ask this of nearly every byte.
constexpr std::array<uint8_t, 256> TOKEN_SIZES = [] {
    std::array<uint8_t, 256> size{};
    for (int b = 0; b < 256; ++b)
        size[static_cast<size_t>(b)] =
            b == TOKEN_RUN ? 3 : (b >= TOKEN_WORD && b <= TOKEN_CAPITAL_SPACE) || b == TOKEN_LITERAL ? 2 : 1;
    return size;
}();

size_t token_size(uint8_t b) { return TOKEN_SIZES[b]; }

struct Scored {
    std::string word;
    int64_t net = 0;
};

// Highest net saving first; equal savings in byte order, for a stable result.
bool more_saving(const Scored& a, const Scored& b) { return a.net != b.net ? a.net > b.net : a.word < b.word; }

void sort_scored(std::vector<Scored>& v) { std::sort(v.begin(), v.end(), more_saving); }

int64_t word_cost(size_t length) { return static_cast<int64_t>(length) + 1; }

// A word found in the lines, with its estimated saving: `text` is where the
// lines have it, the word is that with its first letter in lower case (so
// that the many words never chosen take no string of their own).
struct Candidate {
    std::string_view text;
    int64_t net = 0;

    std::string word() const {
        std::string w(text);
        w[0] = static_cast<char>(fold(static_cast<uint8_t>(w[0])));
        return w;
    }
    // In the byte order of the words.
    bool before(const Candidate& other) const {
        const uint8_t a = fold(static_cast<uint8_t>(text[0])), b = fold(static_cast<uint8_t>(other.text[0]));
        return a != b ? a < b : text.substr(1) < other.text.substr(1);
    }
};

// Below this much text one core does the work: threads would cost more than they save.
constexpr size_t PARALLEL_BYTES = 1 << 20;

// The estimated gains of the words of a text, keyed by views into it with
// the first letter read in lower case (one entry for "Word" and "word").
// Open addressing in slots of 16 bytes; no string is made per word.
class GainTable {
public:
    void add(std::string_view word, int64_t gain) { add(word, hash_word(word), gain); }
    // The same for a word whose hash is known.
    void add(std::string_view word, uint32_t h, int64_t gain) {
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();  // at most three quarters full
        Slot& slot = find(word, h);
        if (!slot.text) {
            slot.text = word.data();
            slot.length = static_cast<uint32_t>(word.size());
            ++used_;
        }
        // A word gains at most the bytes of the lines it is in, twice (as a
        // word and as a whole line); beyond 4 GB of text it is held there.
        slot.gain =
            static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, slot.gain + static_cast<uint64_t>(gain)));
    }

    size_t size() const { return used_; }

    // Calls f(word as first met, gain) for every word of this table and of
    // `other`, with its gains in the two summed (the two are not merged into
    // one table, which would take the room of both again).
    template <typename F>
    void for_each_summed(const GainTable& other, F&& f) const {
        for (const Slot& slot : slots_)
            if (slot.text) {
                const Slot* same = other.lookup(slot);
                f(slot.word(), int64_t{slot.gain} + (same ? same->gain : 0));
            }
        for (const Slot& slot : other.slots_)
            if (slot.text && !lookup(slot)) f(slot.word(), int64_t{slot.gain});
    }

private:
    struct Slot {
        const char* text = nullptr;
        uint32_t length = 0;
        uint32_t gain = 0;
        std::string_view word() const { return {text, length}; }
    };
    static bool same(const Slot& slot, std::string_view w) {
        return slot.length == w.size() && fold(static_cast<uint8_t>(slot.text[0])) == fold(static_cast<uint8_t>(w[0])) &&
               std::memcmp(slot.text + 1, w.data() + 1, w.size() - 1) == 0;
    }
    // The slot of another table's slot's word here, or null.
    const Slot* lookup(const Slot& from) const {
        if (slots_.empty()) return nullptr;
        const std::string_view w = from.word();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash_word(w) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.text) return nullptr;
            if (same(slot, w)) return &slot;
        }
    }
    Slot& find(std::string_view w, uint32_t h) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.text || same(slot, w)) return slot;
        }
    }
    void grow() {
        std::vector<Slot> old(std::max<size_t>(1024, slots_.size() * 2));
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.text) find(slot.word(), hash_word(slot.word())) = slot;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// The word a whole line makes: the line after its indentation, when that is
// long enough and holds no NUL (a word holds none); empty otherwise.
std::string_view line_word(std::string_view t) {
    const size_t start = t.find_first_not_of(' ');
    if (start == std::string_view::npos || t.size() - start < MIN_LINE_WORD ||
        t.find('\0') != std::string_view::npos)
        return {};
    return t.substr(start);
}

// Equal lines (same text, same role) taken once: sources repeat many lines
// (blank ones, rules, markup), and each is counted and encoded once. One
// number per line says it: a repeat holds the line it repeats (the first
// equal to it), a first holds FIRST and how many lines it stands for.
class Repeats {
public:
    // Equal lines have the same length, whose last bit parts the lines in two
    // sets (without reading their text); on a large text the two are gone
    // through at once, each with a table of its own, and a line's first is
    // the same either way.
    explicit Repeats(const LineList& lines) : of_(lines.size()) {
        size_t bytes = 0;
        std::array<size_t, 2> in_set{};
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string_view t = lines[i].text();
            bytes += t.size();
            ++in_set[set_of(t)];
        }
        if (bytes < PARALLEL_BYTES) {
            find_firsts(lines, std::nullopt, lines.size());
            return;
        }
        std::jthread other([&] { find_firsts(lines, 1, in_set[1]); });
        find_firsts(lines, 0, in_set[0]);
    }

    // How many lines line i stands for: 0 for a repeat.
    uint32_t count(size_t i) const { return of_[i] & FIRST ? of_[i] & ~FIRST : 0; }

    // Per line, the first line equal to it (itself for a first), made in the
    // room of the counts, which are then gone.
    std::vector<uint32_t> firsts() && {
        for (size_t i = 0; i < of_.size(); ++i)
            if (of_[i] & FIRST) of_[i] = static_cast<uint32_t>(i);
        return std::move(of_);
    }

private:
    static size_t set_of(std::string_view t) { return t.size() & 1; }

    // Fills of_ for the `count` lines of `set` (or for all lines).
    void find_firsts(const LineList& lines, std::optional<size_t> set, size_t count) {
        // Line + 1, 0 for a free slot; at most two thirds full.
        std::vector<uint32_t> slots(std::bit_ceil(std::max<size_t>(16, count + count / 2 + 1)));
        const size_t mask = slots.size() - 1;
        for (size_t i = 0; i < lines.size(); ++i) {
            const TextLine line = lines[i];
            if (set && set_of(line.text()) != *set) continue;
            for (size_t at = hash_word(line.text()) & mask;; at = (at + 1) & mask) {
                if (slots[at] == 0) {
                    slots[at] = static_cast<uint32_t>(i + 1);
                    of_[i] = FIRST | 1;
                    break;
                }
                const TextLine other = lines[slots[at] - 1];
                if (other.role() == line.role() && other.text() == line.text()) {
                    of_[i] = slots[at] - 1;
                    ++of_[of_[i]];
                    break;
                }
            }
        }
    }

    static constexpr uint32_t FIRST = uint32_t{1} << 31;  // lines are numbered in 31 bits
    std::vector<uint32_t> of_;
};

// Which whole-line words may come twice or more. One that holds a character
// of no word can equal neither a word nor a run of blanks, only the same
// line word again; coming once, it saves less than it costs (its length less
// two, against its length and a NUL), so it need not be counted at all. The
// line words are counted by their hash up to two: a count below two is exact,
// as words that share a hash only add to it.
// A large text is counted in two halves at once, the counts then summed.
class RepeatedLineWords {
public:
    RepeatedLineWords(const LineList& lines, const Repeats& repeats, bool in_halves)
        : seen_(std::bit_ceil(std::max<size_t>(16, 2 * lines.size()))) {
        auto count = [&](std::vector<uint8_t>& seen, size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) {
                if (repeats.count(i) == 0) continue;
                const std::string_view whole = line_word(lines[i].text());
                if (whole.empty()) continue;
                uint8_t& n = seen[hash_word(whole) & (seen.size() - 1)];
                n = static_cast<uint8_t>(std::min<uint32_t>(2, n + repeats.count(i)));
            }
        };
        if (!in_halves) {
            count(seen_, 0, lines.size());
            return;
        }
        std::vector<uint8_t> second(seen_.size());
        {
            std::jthread other([&] { count(second, lines.size() / 2, lines.size()); });
            count(seen_, 0, lines.size() / 2);
        }
        for (size_t k = 0; k < seen_.size(); ++k) seen_[k] = static_cast<uint8_t>(std::min(2, seen_[k] + second[k]));
    }

    // Whether the line word `whole`, of hash `h`, needs counting.
    bool may_repeat(std::string_view whole, uint32_t h) const {
        const auto in_word = [](char c) { return word_char(static_cast<uint8_t>(c)); };
        return seen_[h & (seen_.size() - 1)] >= 2 || std::all_of(whole.begin(), whole.end(), in_word);
    }

private:
    std::vector<uint8_t> seen_;
};

// Most bytes of encoded text are characters: from `p`, passes over those
// eight at a time, up to the first token byte (00h-05h, FFh) or to the last
// eight bytes before `end`, which are left to the caller.
template <typename Byte>
Byte* skip_characters(Byte* p, const uint8_t* end) {
    constexpr uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
    while (end - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        // The lowest byte marked is the first below 06h or equal to FFh.
        const uint64_t marks = ((x - 6 * ONES) & ~x & HIGHS) | ((~x - ONES) & x & HIGHS);
        if (marks) return p + std::countr_zero(marks) / 8;
        p += 8;
    }
    return p;
}

// Bytes of the encoded line that starts at `bytes`, its 00h included, in
// encoded text that ends at `end`.
size_t encoded_length(const uint8_t* bytes, const uint8_t* end) {
    for (const uint8_t* p = skip_characters(bytes, end);; p = skip_characters(p, end)) {
        const uint8_t b = *p;
        if (b == TOKEN_END) return static_cast<size_t>(p - bytes) + 1;
        p += token_size(b);
    }
}

// Adds the word tokens of the encoded line that starts at `bytes` to `uses`,
// as encoding it did, and gives its bytes, its 00h included.
size_t count_words(const uint8_t* bytes, const WordDictionary& dictionary, std::vector<WordUse>& uses) {
    for (size_t i = 0;;) {
        const uint8_t b = bytes[i];
        if (b == TOKEN_END) return i + 1;
        if (b >= TOKEN_WORD && b <= TOKEN_CAPITAL_SPACE) {
            const size_t k = bytes[i + 1] - 1u;
            ++uses[k].tokens;
            uses[k].characters += static_cast<uint32_t>(dictionary.words()[k].size()) +
                                  (b == TOKEN_WORD_SPACE || b == TOKEN_CAPITAL_SPACE ? 1 : 0);
        }
        i += token_size(b);
    }
}

// Contiguous stretches of lines of about equal size, one per core for a large
// text (and more when the encoding of one could pass 4 GB, which its 32-bit
// line starts would not reach): part p is lines first[p] up to first[p + 1].
std::vector<size_t> split_lines(const LineList& lines) {
    size_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i) total += lines[i].text().size();
    const size_t cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // A character takes at most two bytes, a line one more.
    const size_t most_encoded = 2 * total + lines.size();
    const size_t parts = std::max(total < PARALLEL_BYTES ? 1 : cores, most_encoded / (UINT32_MAX / 2) + 1);
    std::vector<size_t> first(parts + 1, lines.size());
    first[0] = 0;
    for (size_t i = 0, part = 1, seen = 0; i < lines.size() && part < parts; ++i) {
        seen += lines[i].text().size();
        if (seen >= total * part / parts) first[part++] = i + 1;
    }
    return first;
}

// Runs work(part) for every part of `first`, each on a thread of its own.
template <typename F>
void run_parts(const std::vector<size_t>& first, F&& work) {
    std::vector<std::jthread> threads;
    for (size_t part = 1; part + 1 < first.size(); ++part) threads.emplace_back(work, part);
    work(size_t{0});
}

// Rewrites the word numbers of encoded lines: word k becomes new_number[k].
void renumber_words(std::span<uint8_t> bytes, const std::array<uint8_t, 256>& new_number) {
    const uint8_t* const end = bytes.data() + bytes.size();
    for (uint8_t* p = skip_characters(bytes.data(), end); p < end; p = skip_characters(p, end)) {
        const uint8_t b = *p;
        if (b >= TOKEN_WORD && b <= TOKEN_CAPITAL_SPACE) p[1] = new_number[p[1]];
        p += token_size(b);
    }
}

}  // namespace

namespace {

// Encodes the lines given, per line, the first line equal to it (as
// Repeats::firsts gives them): the encoding keeps where each line starts in the
// room of those, each line's first read before its place is written there.
EncodedText encode_lines(const LineList& lines, std::vector<uint32_t> firsts, const WordDictionary& dictionary,
                         std::vector<WordUse>* uses) {
    const std::vector<size_t> first = split_lines(lines);
    const size_t parts = first.size() - 1;
    EncodedText all;
    all.pieces.resize(parts);
    all.first = first;
    all.starts = std::move(firsts);
    std::vector<std::vector<WordUse>> counts(parts, std::vector<WordUse>(uses ? uses->size() : 0));
    std::vector<size_t> totals(parts);
    auto work = [&](size_t part) {
        std::vector<uint8_t>& bytes = all.pieces[part];
        const size_t start = first[part], end = first[part + 1];
        // Room for every line's encoding (a character takes at most two bytes,
        // a line one more), so that the piece never moves; room that is never
        // written takes no memory.
        size_t room = end - start;
        for (size_t i = start; i < end; ++i) room += 2 * lines[i].text().size();
        bytes.reserve(room);
        // A repeat takes the bytes of where this part has its first (whose
        // place is written by then), and its words are counted from those;
        // the first of a line met in an earlier part is encoded here once more.
        std::unordered_map<uint32_t, size_t> taken_here;
        for (size_t i = start; i < end; ++i) {
            const size_t original = all.starts[i];  // line i's first, until its own place goes there
            size_t from = i;
            if (original >= start)
                from = original;
            else
                from = taken_here.try_emplace(static_cast<uint32_t>(original), i).first->second;
            if (from == i) {
                all.starts[i] = static_cast<uint32_t>(bytes.size());
                encode_line_into(bytes, lines[i].text(), dictionary, lines[i].role(),
                                 uses ? &counts[part] : nullptr);
                totals[part] += bytes.size() - all.starts[i];
            } else {
                all.starts[i] = all.starts[from];
                const uint8_t* const line = bytes.data() + all.starts[i];
                totals[part] += uses ? count_words(line, dictionary, counts[part])
                                     : encoded_length(line, bytes.data() + bytes.size());
            }
        }
    };
    run_parts(first, work);
    for (const size_t t : totals) all.total += t;
    if (uses)
        for (const std::vector<WordUse>& c : counts)
            for (size_t k = 0; k < c.size(); ++k) {
                (*uses)[k].tokens += c[k].tokens;
                (*uses)[k].characters += c[k].characters;
            }
    return all;
}

}  // namespace

std::span<const uint8_t> EncodedText::line(size_t i) const {
    const size_t p = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), i) - first.begin()) - 1;
    const uint8_t* const bytes = pieces[p].data() + starts[i];
    return {bytes, encoded_length(bytes, pieces[p].data() + pieces[p].size())};
}

EncodedText encode_lines(const LineList& lines, const WordDictionary& dictionary,
                         std::vector<WordUse>* uses) {
    return encode_lines(lines, Repeats(lines).firsts(), dictionary, uses);
}

size_t encoded_size(const LineList& lines, const std::vector<std::string>& words) {
    const WordDictionary dictionary(words);
    size_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i) total += encoded_line_size(lines[i].text(), dictionary, lines[i].role());
    return total;
}

namespace {

// Every word whose estimated saving beats its cost in the header, in the order
// to take them. A word stored with a lower-case first letter serves its
// capitalised form too, so both count for it. A large text is counted in two
// halves at once; the sums are the same.
std::vector<Candidate> candidate_words(const LineList& lines, const Repeats& repeats,
                                       size_t byte_budget, size_t max_words) {
    // The halves are of about equal work: the bytes of the lines counted (a
    // repeat is counted with its first).
    size_t total = 0, counted = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        total += lines[i].text().size();
        if (repeats.count(i) > 0) counted += lines[i].text().size();
    }
    size_t half = lines.size();
    if (total >= PARALLEL_BYTES)
        for (size_t i = 0, seen = 0; i < lines.size() && half == lines.size(); ++i) {
            if (repeats.count(i) > 0) seen += lines[i].text().size();
            if (seen >= counted / 2) half = i + 1;
        }
    std::optional<RepeatedLineWords> repeated(std::in_place, lines, repeats, half < lines.size());
    auto count = [&](GainTable& table, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const int64_t times = repeats.count(i);
            if (times == 0) continue;
            const std::string_view t = lines[i].text();
            // Runs of blanks (indentation above all) take a run token of three
            // bytes; a word of blanks takes two, and one blank more as its spaced form.
            for_each_word(
                t,
                [&](std::string_view w, bool space) {
                    if (w.size() >= 2) table.add(w, times * (static_cast<int64_t>(w.size()) - 2 + (space ? 1 : 0)));
                },
                [&](std::string_view run) {
                    table.add(run, times);
                    if (run.size() > MIN_BLANK_WORD) table.add(run.substr(1), times);
                });
            // A line that comes back word for word (a passage every page of a
            // set repeats) is one word after its indentation.
            const std::string_view whole = line_word(t);
            if (whole.empty()) continue;
            const uint32_t h = hash_word(whole);
            if (repeated->may_repeat(whole, h))
                table.add(whole, h, times * (static_cast<int64_t>(whole.size()) - 2));
        }
    };
    std::vector<Candidate> candidates;
    {
        GainTable gains, second_half;
        if (half < lines.size()) {
            std::jthread second([&] { count(second_half, half, lines.size()); });
            count(gains, 0, half);
        } else {
            count(gains, 0, lines.size());
        }
        repeated.reset();
        // Words that pay for their room in the header, ranked by what they
        // save once that room is paid for. (Room for all the words found:
        // what is never written takes no memory.)
        candidates.reserve(gains.size() + second_half.size());
        gains.for_each_summed(second_half, [&](std::string_view w, int64_t gain) {
            if (gain > word_cost(w.size())) candidates.push_back({w, gain - word_cost(w.size())});
        });
    }
    // Either the header's room or the number of words runs out first: the
    // words are taken by saving per header byte or by saving alone, whichever
    // order promises more within both limits.
    std::vector<uint32_t> by_byte(candidates.size());
    std::iota(by_byte.begin(), by_byte.end(), 0u);
    std::vector<uint32_t> by_net = by_byte;
    auto sort_by_net = [&] {
        std::sort(by_net.begin(), by_net.end(), [&](uint32_t i, uint32_t j) {
            const Candidate &a = candidates[i], &b = candidates[j];
            return a.net != b.net ? a.net > b.net : a.before(b);
        });
    };
    auto sort_by_byte = [&] {
        std::sort(by_byte.begin(), by_byte.end(), [&](uint32_t i, uint32_t j) {
            const Candidate &a = candidates[i], &b = candidates[j];
            const int64_t left = a.net * word_cost(b.text.size()), right = b.net * word_cost(a.text.size());
            return left != right ? left > right : a.before(b);
        });
    };
    if (half < lines.size()) {  // a large text: the two orders are sorted at once
        std::jthread other(sort_by_net);
        sort_by_byte();
    } else {
        sort_by_net();
        sort_by_byte();
    }
    auto promised = [&](const std::vector<uint32_t>& order) {
        int64_t total = 0;
        size_t words = 0, bytes = 0;
        for (size_t i = 0; i < order.size() && words < max_words; ++i) {
            const Candidate& c = candidates[order[i]];
            if (bytes + c.text.size() + 1 > byte_budget) continue;
            bytes += c.text.size() + 1;
            total += c.net;
            ++words;
        }
        return total;
    };
    // The candidates are put in that order where they are (a copy would hold
    // them twice), a cycle of the order at a time: each place takes the one
    // the order names for it and is then marked done.
    std::vector<uint32_t>& order = promised(by_net) > promised(by_byte) ? by_net : by_byte;
    for (uint32_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        const Candidate first = candidates[start];
        uint32_t at = start;
        while (order[at] != start) {
            const uint32_t from = order[at];
            candidates[at] = candidates[from];
            order[at] = at;
            at = from;
        }
        candidates[at] = first;
        order[at] = at;
    }
    return candidates;
}

}  // namespace

std::vector<std::string> choose_dictionary(const LineList& lines, size_t byte_budget, size_t max_words,
                                           EncodedText* encoded) {
    Repeats repeats(lines);
    std::vector<Candidate> candidates = candidate_words(lines, repeats, byte_budget, max_words);
    // The encodings need only where each line's first is; an encoding takes
    // those over, and a later one finds them again.
    std::vector<uint32_t> firsts = std::move(repeats).firsts();

    std::vector<Scored> chosen;
    size_t next = 0;
    size_t used_bytes = 0;
    std::vector<std::string> measured;  // the words of the last encoding, in its order
    EncodedText text;
    for (int round = 0; round < 8; ++round) {
        while (chosen.size() < max_words && next < candidates.size()) {
            const Candidate& c = candidates[next++];
            if (used_bytes + c.text.size() + 1 > byte_budget) continue;
            chosen.push_back({c.word(), c.net});
            used_bytes += c.text.size() + 1;
        }
        // Every candidate has had its turn (as when the header's room runs out
        // first): the list is given back before the encoding needs the room.
        if (next == candidates.size()) {
            std::vector<Candidate>().swap(candidates);
            next = 0;
        }
        // Measure what each word really saves in the shortest encoding.
        measured.clear();
        for (const Scored& s : chosen) measured.push_back(s.word);
        std::vector<WordUse> uses(measured.size());
        text = EncodedText{};  // the last round's encoding goes before this one is made
        if (round > 0) firsts = Repeats(lines).firsts();
        text = encode_lines(lines, std::move(firsts), WordDictionary(measured), &uses);
        std::vector<Scored> kept;
        for (size_t k = 0; k < chosen.size(); ++k) {
            const int64_t net = static_cast<int64_t>(uses[k].characters) -
                                2 * static_cast<int64_t>(uses[k].tokens) - word_cost(chosen[k].word.size());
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
        text = EncodedText{};
        *encoded = encode_lines(lines, Repeats(lines).firsts(), WordDictionary(out), nullptr);
        return out;
    }
    std::unordered_map<std::string_view, uint8_t> number;
    for (size_t k = 0; k < out.size(); ++k) number[out[k]] = static_cast<uint8_t>(k + 1);
    std::array<uint8_t, 256> new_number{};
    for (size_t k = 0; k < measured.size(); ++k) new_number[k + 1] = number[measured[k]];
    run_parts(text.first, [&](size_t part) { renumber_words(text.pieces[part], new_number); });
    *encoded = std::move(text);
    return out;
}

std::vector<std::string> frequency_dictionary(const LineList& lines, size_t byte_budget,
                                              size_t max_words) {
    std::unordered_map<std::string, int64_t> counts;
    for (size_t i = 0; i < lines.size(); ++i)
        for_each_word(
            lines[i].text(), [&](std::string_view w, bool) {
                if (w.size() >= 3) ++counts[std::string(w)];
            },
            [](std::string_view) {});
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

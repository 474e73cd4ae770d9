// Manual compiler figures: compile speed, encoded size against plain text, and
// the dictionary's saving against a plain most-frequent-words choice, for the
// bundled manual and for the largest manuals the header limit allows.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler.h"
#include "dictionary_chooser.h"

using namespace kivo;
using namespace kivo::tools;

namespace {

// Pseudo-English: a fixed vocabulary drawn with falling frequencies, so that
// common words repeat as they do in prose.
class TextMaker {
public:
    // The vocabulary starts with the 28 common words, then adds random lowercase words of 3 to 11
    // letters until there are 3000; generated_source always seeds with 42, so every run makes the
    // same text.
    explicit TextMaker(unsigned seed) : rng_(seed) {
        static const char* COMMON[] = {"the", "of", "and", "to", "a", "in", "is", "it", "that", "for", "on",
                                       "with", "as", "you", "this", "be", "are", "or", "by", "from", "page",
                                       "manual", "topic", "link", "window", "key", "press", "screen"};
        for (const char* w : COMMON) words_.emplace_back(w);
        std::uniform_int_distribution<int> len(3, 11), letter(0, 25);
        while (words_.size() < 3000) {
            std::string w;
            for (int i = len(rng_); i > 0; --i) w += static_cast<char>('a' + letter(rng_));
            words_.push_back(w);
        }
    }

    std::string word() {
        // Rank r drawn with probability about 1/r.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
        // exp(u * ln N) spreads evenly over the logarithm of [1, N], so low ranks come up far more
        // often. For example, with N = 3000 and u = 0.5, exp(4.0) is about 54.8, which truncates
        // to 54, so r = 53. The std::min on the next line keeps r inside the vector if rounding
        // lifts the value to N.
        auto r = static_cast<size_t>(std::exp(u * std::log(static_cast<double>(words_.size())))) - 1;
        std::string w = words_[std::min(r, words_.size() - 1)];
        // About one word in nine gets a capital first letter; subtracting 32 turns an ASCII
        // lowercase letter into its capital, and every stored word is lowercase.
        if (rng_() % 9 == 0) w[0] = static_cast<char>(w[0] - 32);
        return w;
    }

    std::string line(size_t width) {
        std::string s;
        while (true) {
            std::string w = word();
            // The +2 leaves room for the joining space and the closing full stop. The first word
            // that would not fit ends the line and is dropped.
            if (s.size() + w.size() + 2 > width) break;
            s += (s.empty() ? "" : " ") + w;
            if (rng_() % 12 == 0) s += ",";
        }
        return s + ".";
    }

    std::mt19937& rng() { return rng_; }

private:
    std::mt19937 rng_;
    std::vector<std::string> words_;
};

// A source of `topics` topics of prose, each linked from the one before.
std::string generated_source(int topics) {
    TextMaker text(42);
    // The three topics named here are the first three generated below: t0, t1 and t2.
    std::string s = "@manual Generated\n@logo t0\n@index t1\n@menu t2\n@form wide\n";
    for (int t = 0; t < topics; ++t) {
        // Each topic has a title line of width 40 and 18 body lines of width 76, then a rule and a
        // link line. The link target is taken modulo `topics`, so the last topic links back to t0
        // and every target exists.
        s += "@topic t" + std::to_string(t) + " " + text.line(40) + "\n";
        for (int i = 0; i < 18; ++i) s += " " + text.line(76) + "\n";
        s += " ----------------------------------------\n";
        s += " {" + text.word() + "} [Next page](t" + std::to_string((t + 1) % topics) + ")\n";
    }
    return s;
}

struct Figures {
    size_t source_bytes = 0;
    size_t plain_bytes = 0;  // every title and line as text with a line end
    size_t file_bytes = 0;
    size_t topics = 0;
    size_t words = 0;
    double seconds = 0;
};

// Compiles `repeats` times and exits on the first failure after printing its diagnostics. The time
// is the mean per compile, and the sizes come from the last result, whose spec is moved into
// *spec_out.
Figures compile_and_time(const std::string& source, int repeats, ManualSpec* spec_out) {
    Figures f;
    f.source_bytes = source.size();
    CompileResult result;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        Diagnostics diag;
        result = compile_manual(source, diag);
        if (!result.ok) {
            diag.print(std::cerr);
            std::exit(1);
        }
    }
    // `repeats` must be above zero, since the total time is divided by it.
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    f.file_bytes = result.bytes.size();
    f.topics = result.spec.topics.size();
    f.words = result.spec.dictionary.size();
    for (const TopicSpec& t : result.spec.topics) {
        f.plain_bytes += t.title.size() + 1;
        for (const std::string& l : t.lines) f.plain_bytes += l.size() + 1;
    }
    *spec_out = std::move(result.spec);
    return f;
}

size_t dictionary_bytes(const std::vector<std::string>& words) {
    size_t n = 0;
    for (const std::string& w : words) n += w.size() + 1;
    return n;
}

// Encoded text plus the dictionary it needs, for one choice of words.
void compare_dictionaries(const ManualSpec& spec) {
    std::vector<TextLine> lines;
    for (const TopicSpec& t : spec.topics) {
        lines.push_back({t.title, LineRole::title});
        for (const std::string& l : t.lines) lines.push_back({l, LineRole::body});
    }
    // The frequency chooser gets the same byte budget that the compiled dictionary takes, so both
    // choices compete for equal header room.
    const size_t budget = dictionary_bytes(spec.dictionary);
    // The encoded size with an empty dictionary is the baseline that both savings are measured
    // against.
    const size_t none = encoded_size(lines, {});
    const auto chosen = spec.dictionary;
    const auto frequent = frequency_dictionary(lines, budget);
    const size_t with_chosen = encoded_size(lines, chosen) + dictionary_bytes(chosen);
    const size_t with_frequent = encoded_size(lines, frequent) + dictionary_bytes(frequent);
    std::printf("    lines without dictionary   %9zu bytes (runs and escapes only)\n", none);
    std::printf("    with the chosen words      %9zu bytes (%zu words, %zu header bytes): saves %.1f%%\n", with_chosen,
                chosen.size(), dictionary_bytes(chosen), 100.0 * (double(none) - double(with_chosen)) / double(none));
    std::printf("    with the most frequent     %9zu bytes (%zu words, %zu header bytes): saves %.1f%%\n",
                with_frequent, frequent.size(), dictionary_bytes(frequent),
                100.0 * (double(none) - double(with_frequent)) / double(none));
    // The difference is taken as signed, so it prints negative when the frequent words do better.
    std::printf("    chosen words beat frequent ones by %zd bytes (%.1f%% of the frequent result)\n",
                static_cast<ssize_t>(with_frequent) - static_cast<ssize_t>(with_chosen),
                100.0 * (double(with_frequent) - double(with_chosen)) / double(with_frequent));
}

void report(const char* name, const std::string& source, int repeats) {
    ManualSpec spec;
    const Figures f = compile_and_time(source, repeats, &spec);
    std::printf("%s\n", name);
    std::printf("    %zu topics, source %zu bytes, plain text %zu bytes, manual file %zu bytes\n", f.topics,
                f.source_bytes, f.plain_bytes, f.file_bytes);
    // The rate is source bytes / 1e6 / seconds: for example, 2,000,000 bytes in 0.5 s gives 4.00
    // MB/s.
    std::printf("    compile time %.3f s: %.2f MB/s of source\n", f.seconds, double(f.source_bytes) / 1e6 / f.seconds);
    std::printf("    encoded size: %.1f%% of the plain text\n", 100.0 * double(f.file_bytes) / double(f.plain_bytes));
    compare_dictionaries(spec);
}

// Topics that fit the header with `dictionary_room` bytes left for words.
int topics_for(size_t dictionary_room) {
    // These are the header bytes besides index entries and dictionary words: 2 + 9 for "Generated"
    // + 1 + SetupBlock::SIZE + 1 + 2.
    const size_t fixed = 2 + std::string("Generated").size() + 1 + SetupBlock::SIZE + 1 + 2;  // through N
    // Integer division rounds down, so the topic count never takes more than the room that is
    // left.
    return static_cast<int>((VALIDATION_BYTES - 1 - fixed - dictionary_room) / INDEX_ENTRY_SIZE);
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument, the manual is found relative to this source file, at ../manuals/kivo.kvs
    // from the bench directory.
    const std::filesystem::path manual =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path(__FILE__).parent_path().parent_path() / "manuals" / "kivo.kvs";
    std::ifstream in(manual, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // An empty file counts as unreadable too.
    if (!in || text.str().empty()) {
        std::fprintf(stderr, "cannot read %s\n", manual.string().c_str());
        return 1;
    }
    // The bundled manual is averaged over 20 compiles; the generated manuals below are compiled
    // once each.
    report(("The bundled manual (" + manual.filename().string() + ")").c_str(), text.str(), 20);
    const int most = topics_for(0);
    report(("The largest manual: " + std::to_string(most) + " topics, no room left for words").c_str(),
           generated_source(most), 1);
    const int balanced = topics_for(1800);
    report(("A large manual: " + std::to_string(balanced) + " topics, 1,800 header bytes left for words").c_str(),
           generated_source(balanced), 1);
    return 0;
}

// The manual writer: the exact layout of both forms and the refusals of
// everything a reader would reject or misread.
#include <gtest/gtest.h>

#include "database/writer.h"

namespace kivo {
namespace {

using Bytes = std::vector<uint8_t>;

// A minimal valid manual: three topics (the fewest the writer takes), a one-word dictionary, an
// index link to topic 2, and a topic 2 with a command link (-1), a link back to topic 0, a
// highlight of length 100 running past "Word y", and a navigation byte; format picks the layout.
ManualSpec three_topics(uint8_t format = FORMAT_NARROW_A) {
    ManualSpec spec;
    spec.header_text = "H";
    spec.title = "T";
    spec.format_byte = format;
    spec.dictionary = {"word"};
    spec.topics.resize(3);
    spec.topics[0].title = "L";
    spec.topics[1].title = "I";
    spec.topics[1].lines = {"word"};
    spec.topics[1].links = {{0, 0, 4, 2}};
    spec.topics[2].title = "M";
    spec.topics[2].lines = {"x", "Word y"};
    spec.topics[2].links = {{1, 0, 4, -1}, {1, 5, 1, 0}};
    spec.topics[2].highlights = {{0, 0, 1, true}, {1, 5, 100, false}};
    spec.topics[2].navigation = true;
    spec.topics[2].navigation_byte = 0x42;
    return spec;
}

void append(Bytes& b, std::initializer_list<uint8_t> more) { b.insert(b.end(), more); }

TEST(Writer, LaysOutTheNarrowForm) {
    const WriteResult r = write_manual(three_topics());
    ASSERT_TRUE(r.ok()) << r.error->message;
    // Header text, the 1Ah that ends it, the format byte, then the title with its NUL.
    Bytes expected = {'H', 0x1A, 0xFB, 'T', 0};
    const auto setup = SetupBlock{}.to_bytes();
    expected.insert(expected.end(), setup.begin(), setup.end());
    // Word count, the word with its NUL, then the narrow form's one-byte topic count.
    append(expected, {1, 'w', 'o', 'r', 'd', 0, 3});
    // The 12-byte index holds three 4-byte little-endian offsets: 32 bytes come before it, so h =
    // 44 is where topic 0 starts, topic 1 follows 5 bytes later and topic 2 12 bytes after that.
    const size_t h = expected.size() + 12;
    append(expected, {static_cast<uint8_t>(h), 0, 0, 0, static_cast<uint8_t>(h + 5), 0, 0, 0,
                      static_cast<uint8_t>(h + 17), 0, 0, 0});
    // Each record has a kind byte, the link count and links, the line count, the title and the
    // lines, each text ending in NUL; topic 2, with kind FEh, also has highlights and a navigation
    // marker.
    append(expected, {0xFF, 0, 0, 'L', 0});                                   // topic 0: no links, no lines
    append(expected, {0xFF, 1, 0, 0, 4, 2, 1, 'I', 0, 0x02, 1, 0});           // topic 1
    // Narrow links are column, line, length, target, with -1 stored as FFh; a highlight's last
    // byte holds its length with the flag in the top bit (1 | 80h = 81h), hence the limit of 127;
    // "Word y" is stored as 05h, 1 (word 1 capitalised, with its space) and then 'y'.
    append(expected, {0xFE, 2, 0, 1, 4, 0xFF, 5, 1, 1, 0x00,                 // topic 2: links
                      2, 0, 0, 0, 0x81, 5, 1, 0, 100,                         // highlights
                      2, 0xFF, 0x42, 'M', 0, 'x', 0, 0x05, 1, 'y', 0});       // lines, marker, text
    EXPECT_EQ(r.bytes, expected);
    // written_header_size gives the offset of topic 0 without writing anything.
    EXPECT_EQ(written_header_size(three_topics()), h);
}

TEST(Writer, LaysOutTheWideForm) {
    ManualSpec spec = three_topics(FORMAT_WIDE);
    spec.topics[1].links[0].target = 300;
    spec.topics[1].links[0].line = 0x2FF;  // line bits 8-9 go to the length byte
    const WriteResult r = write_manual(spec);
    ASSERT_TRUE(r.ok()) << r.error->message;
    const size_t h = written_header_size(spec);
    // The wide topic count takes two bytes, so h is 45, one more than the narrow 44.
    EXPECT_EQ(h, 5 + 20 + 1 + 5 + 2 + 12u);
    EXPECT_EQ(r.bytes[2], FORMAT_WIDE);
    // The two-byte topic count sits just before the 12-byte index, low byte first.
    EXPECT_EQ(r.bytes[h - 14], 3);  // topic count, two bytes
    EXPECT_EQ(r.bytes[h - 13], 0);
    // Topic 0: kind, two-byte link count, two-byte line count, title.
    const Bytes topic0(r.bytes.begin() + static_cast<ptrdiff_t>(h), r.bytes.begin() + static_cast<ptrdiff_t>(h + 7));
    EXPECT_EQ(topic0, (Bytes{0xFF, 0, 0, 0, 0, 'L', 0}));
    // Topic 1 starts at h + 7, and its kind byte and two-byte link count put the link at h + 10:
    // column, line low byte FFh, length 4 with line bits 8–9 (2) in its top two bits (4 | 80h),
    // then target 300 as 2Ch, 01h; six length bits and ten line bits give the limits of 63 and
    // 1023.
    const Bytes link(r.bytes.begin() + static_cast<ptrdiff_t>(h + 10), r.bytes.begin() + static_cast<ptrdiff_t>(h + 15));
    EXPECT_EQ(link, (Bytes{0, 0xFF, 4 | (2 << 6), 0x2C, 0x01}));
    ManualSpec commands = three_topics(FORMAT_WIDE);
    const Bytes wide = write_manual(commands).bytes;
    // In the wide form the command target -1 becomes two FFh bytes.
    const Bytes exit_target = {wide[wide.size() - 28], wide[wide.size() - 27]};
    EXPECT_EQ(exit_target, (Bytes{0xFF, 0xFF}));
}

TEST(Writer, IsDeterministicAndKeepsStoredLines) {
    ManualSpec spec = three_topics();
    // Two writes of the same spec give identical bytes.
    EXPECT_EQ(write_manual(spec).bytes, write_manual(spec).bytes);
    spec.topics[2].verbatim[1] = {'W', 'o', 'r', 'd', ' ', 'y', 0};  // not the shortest form, kept as given
    // The title is stored as a run of one 'M' instead of plain 'M', 0.
    spec.topics[2].verbatim[TITLE_LINE] = {0x01, 1, 'M', 0};
    const Bytes b = write_manual(spec).bytes;
    const Bytes tail(b.end() - 13, b.end());
    EXPECT_EQ(tail, (Bytes{0x01, 1, 'M', 0, 'x', 0, 'W', 'o', 'r', 'd', ' ', 'y', 0}));
}

// A manual laid out into an output as it goes: the same bytes as in memory,
// appended a record at a time after a header of the final size, whose index
// is filled in when it is written again at the end.
TEST(Writer, LaysOutIntoAnOutputTheBytesItLaysOutInMemory) {
    // The recorder fails an append that comes after the rewrite, so the writer must append every
    // record before it fills in the header's index.
    struct Recorder : ManualOutput {
        Bytes bytes;
        size_t appends = 0, rewrites = 0;
        void append(std::span<const uint8_t> more) override {
            EXPECT_EQ(rewrites, 0u);
            bytes.insert(bytes.end(), more.begin(), more.end());
            ++appends;
        }
        void rewrite_start(std::span<const uint8_t> header) override {
            // The rewritten header may not reach past the bytes appended so far.
            ASSERT_LE(header.size(), bytes.size());
            std::copy(header.begin(), header.end(), bytes.begin());
            ++rewrites;
        }
    };
    for (const uint8_t format : {FORMAT_NARROW_A, FORMAT_WIDE}) {
        const ManualSpec spec = three_topics(format);
        Recorder out;
        EXPECT_FALSE(write_manual(spec, out).has_value());
        EXPECT_EQ(out.bytes, write_manual(spec).bytes);
        // One append for the header, then one for each topic record.
        EXPECT_EQ(out.appends, 1 + spec.topics.size());
        EXPECT_EQ(out.rewrites, 1u);
    }
    ManualSpec bad = three_topics();
    // A 100-character line makes the writer fail at topic 2.
    bad.topics[2].lines.push_back(std::string(100, 'x'));
    Recorder out;
    const std::optional<WriteError> error = write_manual(bad, out);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->topic, 2);
    EXPECT_EQ(out.rewrites, 0u);  // a manual that failed never gets its index
}

TEST(Writer, RefusesWhatReadersWouldReject) {
    struct Case {
        const char* what;
        void (*change)(ManualSpec&);
        const char* message;
        int topic;
        int line;
    };
    // Each case makes one change to the minimal manual; with 2020 wide topics, for one, the index
    // alone takes 8080 bytes and the whole header 8113, past the 8096 readers check.
    const Case cases[] = {
        {"long header text", [](ManualSpec& s) { s.header_text.assign(513, 'h'); }, "header text is 513 bytes", -1, NO_PLACE},
        {"1Ah in header text", [](ManualSpec& s) { s.header_text = "a\x1A"; }, "contains the byte 1Ah", -1, NO_PLACE},
        {"format byte", [](ManualSpec& s) { s.format_byte = 250; }, "format byte 250", -1, NO_PLACE},
        {"long title", [](ManualSpec& s) { s.title.assign(48, 't'); }, "manual title is 48 characters", -1, NO_PLACE},
        {"255 words", [](ManualSpec& s) { s.dictionary.assign(255, "w"); }, "dictionary has 255 words", -1, NO_PLACE},
        {"empty word", [](ManualSpec& s) { s.dictionary.push_back(""); }, "word 2 is empty", -1, NO_PLACE},
        {"two topics", [](ManualSpec& s) { s.topics.resize(2); }, "at least 3 topics", -1, NO_PLACE},
        {"256 narrow topics", [](ManualSpec& s) { s.topics.resize(256); }, "256 topics do not fit the narrow form", -1,
         NO_PLACE},
        {"header over 8096", [](ManualSpec& s) { s.format_byte = FORMAT_WIDE; s.topics.resize(2020); },
         "readers check only the first 8096", -1, NO_PLACE},
        {"link line", [](ManualSpec& s) { s.topics[1].links[0].line = 1024; }, "links fit on lines 0 to 1023", 1, 1024},
        {"link length", [](ManualSpec& s) { s.topics[1].links[0].length = 64; }, "at most 63 fit", 1, 0},
        {"narrow target", [](ManualSpec& s) { s.topics[1].links[0].target = 252; }, "does not fit the narrow form", 1, 0},
        {"command -5", [](ManualSpec& s) { s.topics[1].links[0].target = -5; }, "does not fit the narrow form", 1, 0},
        {"highlight length", [](ManualSpec& s) { s.topics[2].highlights[0].length = 128; }, "at most 127 fit", 2, 0},
        {"256 narrow lines", [](ManualSpec& s) { s.topics[0].lines.assign(256, ""); }, "256 lines do not fit", 0, NO_PLACE},
        {"long line", [](ManualSpec& s) { s.topics[2].lines[1].assign(100, 'x'); }, "line is 100 characters", 2, 1},
        {"long title line", [](ManualSpec& s) { s.topics[0].title.assign(82, 'x'); }, "title line is 82", 0, TITLE_LINE},
        {"long index line", [](ManualSpec& s) { s.topics[1].lines[0].assign(82, 'x'); }, "line is 82 characters", 1, 0},
        {"big record",
         [](ManualSpec& s) {
             // 700 lines of 99 characters, each with its terminating 0, make a topic record of
             // over 70,000 bytes.
             s.format_byte = FORMAT_WIDE;
             s.topics[0].lines.assign(700, std::string(99, 'x'));  // distinct bytes: no run shortens them
             for (std::string& l : s.topics[0].lines)
                 for (size_t i = 0; i < l.size(); i += 2) l[i] = 'y';
         },
         "records must stay below 65,536", 0, NO_PLACE},
        {"stored line without end", [](ManualSpec& s) { s.topics[2].verbatim[0] = {'x'}; }, "whole tokens", 2, 0},
        {"stored line cut in a token", [](ManualSpec& s) { s.topics[2].verbatim[0] = {'x', 0x01, 5}; }, "whole tokens", 2,
         0},
        {"stored title with FFh", [](ManualSpec& s) { s.topics[0].verbatim[TITLE_LINE] = {0xFF, 'x', 0}; },
         "may not begin with FFh", 0, TITLE_LINE},
        {"stored line the topic lacks", [](ManualSpec& s) { s.topics[0].verbatim[3] = {0}; }, "does not have", 0,
         NO_PLACE},
    };
    // Each case starts from a fresh three_topics, so only its own change can cause the refusal;
    // topic -1 marks a manual-wide error, NO_PLACE no particular line.
    for (const Case& c : cases) {
        ManualSpec spec = three_topics();
        c.change(spec);
        const WriteResult r = write_manual(spec);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_TRUE(r.bytes.empty()) << c.what;
        EXPECT_NE(r.error->message.find(c.message), std::string::npos) << c.what << ": " << r.error->message;
        EXPECT_EQ(r.error->topic, c.topic) << c.what;
        EXPECT_EQ(r.error->line, c.line) << c.what;
    }
}

}  // namespace
}  // namespace kivo

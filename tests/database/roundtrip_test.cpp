// The writer and the loader agree: manuals written from a description read back
// as the same title, colours, words, topics, links, highlights and lines.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "database/database.h"
#include "database/writer.h"
#include "services/services.h"
#include "base/arena.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

// Text that exercises every token: dictionary words in their four forms,
// runs, the bytes that need the literal escape, and box-drawing characters.
std::string varied_line(std::mt19937& rng, const std::vector<std::string>& words, size_t max_length) {
    static const std::string pieces[] = {"\x01\x02\x03", "\x04\x05", "\xFF", "\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
                                         "        ", "\xB3 x \xB3", "!", "\x06\x1A"};
    std::string s;
    while (s.size() < max_length) {
        std::string add;
        // Four equally likely choices: a lowercase word, a capitalised word, a fixed piece, or a
        // space.
        switch (rng() % 4) {
        case 0: add = words[rng() % words.size()]; break;
        case 1: {
            add = words[rng() % words.size()];
            // Subtracting 32 upper-cases a lowercase ASCII first letter, so "index" becomes
            // "Index". This relies on every dictionary word starting with a lowercase letter.
            add[0] = static_cast<char>(add[0] - 32);
            break;
        }
        case 2: add = pieces[rng() % std::size(pieces)]; break;
        default: add = " "; break;
        }
        // Generation stops at the first addition that would overflow. The line never exceeds
        // max_length and may be shorter; a max_length of 0 gives an empty string.
        if (s.size() + add.size() > max_length) break;
        s += add;
    }
    return s;
}

ManualSpec varied_manual(uint8_t format, int topic_count, unsigned seed) {
    std::mt19937 rng(seed);
    ManualSpec spec;
    spec.format_byte = format;
    spec.header_text = "Round trip\r\nline two\n";
    spec.title = "Round Trip " + std::to_string(format);
    spec.setup.mono = ColourSet{0x07, 0x70, 0x0F, 0x70, 0x00, 0x0F, 0x01, 0};
    spec.setup.colour = ColourSet{0x1F, 0x71, 0x1E, 0x4F, 0x30, 0x1C, 0x1A, 0};
    spec.setup.option_flags = 4;
    spec.setup.reserved = 0xA5;
    spec.dictionary = {"index", "topic", "manual", "page", "link", "hypertext", "the"};
    bool wide = format == FORMAT_WIDE;
    for (int t = 0; t < topic_count; ++t) {
        TopicSpec topic;
        topic.title = varied_line(rng, spec.dictionary, 40);
        // A title never starts with byte 0xFF here; such a first byte is replaced with 'T'.
        if (!topic.title.empty() && topic.title[0] == '\xFF') topic.title[0] = 'T';
        // Between 0 and 29 lines, so a topic can have no lines and then no links either.
        int lines = static_cast<int>(rng() % 30);
        size_t longest = t == 1 ? MAX_TITLE_LINE_LENGTH : MAX_LINE_LENGTH;  // index lines are shorter
        for (int i = 0; i < lines; ++i) topic.lines.push_back(varied_line(rng, spec.dictionary, rng() % (longest + 1)));
        for (int i = 0; i < lines; i += 1 + static_cast<int>(rng() % 4)) {
            // In the wide form targets are real topic numbers. In the narrow form they fall in
            // 0..251 and fit one byte. In about one case in five, the target is replaced by a
            // negative value from -1 to -4.
            int16_t target = static_cast<int16_t>(rng() % static_cast<unsigned>(wide ? topic_count : 252));
            if (rng() % 5 == 0) target = static_cast<int16_t>(-1 - static_cast<int>(rng() % 4));
            topic.links.push_back(LinkSpec{static_cast<uint16_t>(i), static_cast<uint8_t>(rng() % 60),
                                           static_cast<uint8_t>(rng() % 64), target});
        }
        // Topics 1, 4, 7 and so on get a highlight table, which is empty when the topic has no
        // lines. Every third line gets one highlight.
        if (t % 3 == 1) {
            topic.highlight_table = true;
            for (int i = 0; i < lines; i += 3)
                topic.highlights.push_back(HighlightSpec{static_cast<uint16_t>(i), static_cast<uint8_t>(rng() % 70),
                                                         static_cast<uint8_t>(rng() % 128), rng() % 2 == 0});
        }
        topic.navigation = t % 4 == 2;
        topic.navigation_byte = static_cast<uint8_t>(rng());
        spec.topics.push_back(topic);
    }
    // A page as long as the form allows, with a link on its last line.
    TopicSpec long_page;
    long_page.title = "Long";
    // The long page's last line is the highest line a link can name in each form: MAX_LINK_LINE
    // when wide, 254 when narrow. Its link uses length 63, the largest value the 6 length bits
    // hold.
    int last = wide ? MAX_LINK_LINE : 254;
    for (int i = 0; i <= last; ++i) long_page.lines.push_back("line " + std::to_string(i));
    long_page.links.push_back(LinkSpec{static_cast<uint16_t>(last), 0, 63, -2});
    spec.topics.push_back(long_page);
    return spec;
}

// Each parameter pair is a format byte and the number of varied topics; the long page is added on
// top of these.
struct RoundTrip : ::testing::TestWithParam<std::tuple<uint8_t, int>> {};

TEST_P(RoundTrip, LoaderReadsWhatTheWriterWrote) {
    auto [format, topic_count] = GetParam();
    // The seed depends only on the format, so each case writes the same manual on every run.
    ManualSpec spec = varied_manual(format, topic_count, 1234u + format);
    WriteResult written = write_manual(spec);
    ASSERT_TRUE(written.ok()) << written.error->message;
    testkit::TempDir dir;
    std::string path = dir.write("ROUND.KV", written.bytes);

    Services services(nullptr);
    Memory memory;
    Database db(services, memory);
    ProbeResult probe;
    ASSERT_EQ(db.probe_database(path, probe), 1);
    // The loader's probe must find the records where the writer's own size computation puts them.
    EXPECT_EQ(probe.header_size, written_header_size(spec));
    ASSERT_EQ(db.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size), 1);
    ASSERT_GE(db.open_manual(0), 0);
    EXPECT_EQ(db.header.title_text(), spec.title);
    EXPECT_EQ(db.header_text(), spec.header_text);
    EXPECT_EQ(db.header.setup, spec.setup);
    // The setup block stored at the offset the loader reports must be byte-for-byte the serialised
    // setup, not just equal after parsing.
    auto stored_setup = std::span(written.bytes).subspan(db.header.setup_block_offset, SetupBlock::SIZE);
    EXPECT_TRUE(std::ranges::equal(stored_setup, spec.setup.to_bytes()));
    EXPECT_EQ(db.header.wide_counts, format == FORMAT_WIDE);
    ASSERT_EQ(db.dictionary().count(), static_cast<int>(spec.dictionary.size()));
    for (size_t k = 0; k < spec.dictionary.size(); ++k)
        EXPECT_EQ(db.dictionary().word(static_cast<int>(k) + 1), spec.dictionary[k]);
    ASSERT_EQ(db.header.topic_count, static_cast<int>(spec.topics.size()));

    size_t largest = 0;
    for (int t = 0; t < db.header.topic_count; ++t) {
        const TopicSpec& want = spec.topics[static_cast<size_t>(t)];
        ASSERT_EQ(db.load_topic(t), 1) << "topic " << t;
        const TopicRecord& got = db.topic;
        // Track the largest record loaded; after the loop it must match the size the probe
        // reported.
        largest = std::max(largest, got.record.size());
        // The record is the file's bytes from the topic's offset.
        EXPECT_TRUE(std::ranges::equal(got.record, std::span(written.bytes).subspan(db.header.topic_offset(t),
                                                                                    got.record.size())));
        // The expected title is the spec title centred in TITLE_WIDTH inside a zeroed buffer,
        // matching what the loader shows.
        std::array<char, TOPIC_TITLE_BUFFER> title{};
        std::copy(want.title.begin(), want.title.end(), title.begin());
        centre_text(title, TITLE_WIDTH);
        EXPECT_EQ(got.title_text(), std::string_view(title.data())) << "topic " << t;
        EXPECT_EQ(got.column_navigation, want.navigation);
        EXPECT_EQ(got.has_highlights, want.highlight_table);
        ASSERT_EQ(got.line_count, static_cast<int>(want.lines.size()));
        // pos advances by the bytes each decode consumes. After the last line it must equal
        // find_line(line_count), the end of the body.
        size_t pos = 0;
        for (const std::string& line : want.lines) {
            char text[LINE_BUFFER];
            pos += decode_line(got.body().subspan(pos), db.dictionary(), text);
            EXPECT_EQ(std::string(text), line) << "topic " << t;
        }
        EXPECT_EQ(got.find_line(got.line_count), pos);
        ASSERT_EQ(got.links.size(), want.links.size());
        for (size_t i = 0; i < want.links.size(); ++i) {
            const LinkEntry& l = got.links[i];
            EXPECT_EQ((LinkSpec{l.line, l.column, l.length, l.target}), want.links[i]) << "topic " << t << " link " << i;
            // Link entries are contiguous: entry i sits i × link_entry_size bytes after the first.
            EXPECT_EQ(l.offset, got.links[0].offset + i * db.header.link_entry_size);
        }
        ASSERT_EQ(got.highlights.size(), want.highlights.size());
        for (size_t i = 0; i < want.highlights.size(); ++i) {
            const HighlightEntry& h = got.highlights[i];
            EXPECT_EQ((HighlightSpec{h.line, h.column, h.length, h.colour2}), want.highlights[i]);
        }
    }
    EXPECT_EQ(probe.largest_topic, largest);
    db.close_manual();
}

// With the long page added, the cases hold 21, 255, 21 and 601 topics. The 255 case reaches the
// largest topic count used for the narrow form, and the 601 case a count beyond one byte.
INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         ::testing::Values(std::make_tuple(FORMAT_NARROW_A, 20), std::make_tuple(FORMAT_NARROW_B, 254),
                                           std::make_tuple(FORMAT_WIDE, 20), std::make_tuple(FORMAT_WIDE, 600)));

}  // namespace
}  // namespace kivo

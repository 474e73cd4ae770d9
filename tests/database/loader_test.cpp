// Probing, opening and loading manual files, sound and damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/database.h"
#include "manual_bytes.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "base/arena.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using test::Bytes;
using test::plain;
using test::RawManual;
using test::RawTopic;
using test::sample_manual;

// Each test gets a fresh temporary directory, a 25-by-80 scripted terminal, its own memory arenas
// and a database. Console output collects in console so tests can compare exact messages. The
// destructor closes any manual a test left open.
struct LoaderFixture : ::testing::Test {
    testkit::TempDir dir;
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
    Memory memory;
    Database db{services, memory};
    std::string console;

    LoaderFixture() {
        services.dos.console_sink = [this](std::string_view s) { console += s; };
    }
    ~LoaderFixture() override { db.close_manual(); }

    std::string write(const std::string& name, const Bytes& bytes) { return dir.write(name, bytes); }
    // Probes the file and adds it as the next row; the row, or -1 when the probe fails.
    int add(std::string path) {
        ProbeResult probe;
        if (!db.probe_database(path, probe)) return -1;
        EXPECT_EQ(db.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size), 1);
        // add_manual appends, so the new row is the last one.
        return db.manuals.count - 1;
    }
    // -100 marks a failed probe with a value no open result in these tests takes, so the caller's
    // EXPECT_GE fails visibly.
    int open(const Bytes& bytes, const std::string& name = "M.KV") {
        int row = add(write(name, bytes));
        EXPECT_GE(row, 0);
        return row < 0 ? -100 : db.open_manual(row);
    }
};

TEST_F(LoaderFixture, ProbeMeasuresSoundFilesOfBothForms) {
    for (uint8_t format : {FORMAT_NARROW_A, FORMAT_WIDE, FORMAT_NARROW_B}) {
        RawManual m = sample_manual(format);
        // Ninety extra characters make topic 1 the biggest record, so largest_topic must equal its
        // byte size in the format's encoding.
        m.topics[1].lines.push_back(plain(std::string(90, 'x')));  // index is now the largest record
        Bytes bytes = m.bytes();
        std::string path = write("P" + std::to_string(format) + ".KV", bytes);
        ProbeResult probe;
        ASSERT_EQ(db.probe_database(path, probe), 1) << int(format);
        EXPECT_EQ(probe.title_text(), "Test Manual");
        EXPECT_EQ(probe.header_size, m.header_size());
        EXPECT_EQ(probe.largest_topic, m.topics[1].bytes(m.wide()).size());
    }
    // The last topic's size counts up to the end of the file.
    RawManual m = sample_manual();
    // No later index entry ends the last record, so it runs to the end of the file, and seven
    // trailing bytes add seven to its size.
    m.topics[2].lines.push_back(plain(std::string(95, 'y')));
    Bytes bytes = m.bytes();
    bytes.insert(bytes.end(), 7, 0);  // trailing bytes belong to the last record
    std::string path = write("LAST.KV", bytes);
    ProbeResult probe;
    ASSERT_EQ(db.probe_database(path, probe), 1);
    EXPECT_EQ(probe.largest_topic, m.topics[2].bytes(false).size() + 7);
    // Probing borrows a work buffer from the large arena and must return the arena to STACK_TOP
    // even on success.
    EXPECT_EQ(memory.large_arena.next, Memory::STACK_TOP);  // the work buffer was given back
}

// A path without an extension gets .KV, and each component is matched without regard to case.
// SUB/GUIDE therefore opens sub/Guide.kv, and the caller's string is rewritten to that spelling.
// On failure the string keeps the added extension.
TEST_F(LoaderFixture, ProbeAppendsKvAndFindsNamesWhateverTheirCase) {
    write("sub/Guide.kv", sample_manual().bytes());
    std::string path = dir.path() + "SUB/GUIDE";
    ProbeResult probe;
    ASSERT_EQ(db.probe_database(path, probe), 1);
    EXPECT_EQ(path, dir.path() + "sub/Guide.kv");  // the form that opened
    std::string missing = dir.path() + "NONE";
    EXPECT_EQ(db.probe_database(missing, probe), 0);
    EXPECT_EQ(missing, dir.path() + "NONE.KV");
}

TEST_F(LoaderFixture, HeaderEdgesOfTheFormat) {
    // A file starting with 1Ah has an empty header text.
    RawManual m = sample_manual();
    // With the header text empty, the file starts with the 1Ah.
    m.header_text = "";
    EXPECT_GE(open(m.bytes(), "EMPTY.KV"), 0);
    EXPECT_EQ(db.header_text(), "");
    db.close_manual();

    // Without 1Ah in the first 513 bytes, the byte at 513 is the format byte.
    m.header_text = std::string(513, 'h');
    // With 513 bytes of text and no 1Ah, the format byte sits at offset 513, and the stored header
    // text keeps only its first 512 characters.
    m.terminator = false;
    EXPECT_GE(open(m.bytes(), "NOEND.KV"), 0);
    EXPECT_EQ(db.header_text().size(), 512u);
    db.close_manual();
    // The 1Ah at offset 512 is still found.
    m.header_text = std::string(512, 'h');
    // Offset 512 is the last place the search for 1Ah looks, and the file still opens.
    m.terminator = true;
    EXPECT_GE(open(m.bytes(), "AT512.KV"), 0);
    db.close_manual();
    // A title of exactly 47 characters and 254 words are within the limits.
    m = sample_manual(FORMAT_WIDE);
    m.title = std::string(47, 't');
    // The sample already holds two words, so this adds w3 to w254 and word numbers match the
    // names. 254 words open, while 255 is refused below.
    for (int i = 3; i <= MAX_WORDS; ++i) m.words.push_back("w" + std::to_string(i));
    EXPECT_GE(open(m.bytes(), "LIMITS.KV"), 0);
    EXPECT_EQ(db.header.title_text(), m.title);
    EXPECT_EQ(db.dictionary().count(), MAX_WORDS);
    EXPECT_EQ(db.dictionary().word(MAX_WORDS), "w254");
}

// Damaged files: each case spoils one field of a sound file.
struct Damage {
    const char* name;
    std::function<Bytes()> make;
};

// Each case builds a fresh file from the sound sample, so the damages never add up. The probe must
// return 0 for every one, print nothing and leave the arena as it found it.
TEST_F(LoaderFixture, DamagedHeadersAreNotManuals) {
    auto with = [](std::function<void(RawManual&)> change) {
        return [change] {
            RawManual m = sample_manual();
            change(m);
            return m.bytes();
        };
    };
    // The byte cases are placed relative to h, the header size. Topic records begin at h, and the
    // index lies in the bytes just before it.
    size_t h = sample_manual().header_size();
    const Damage cases[] = {
        {"format byte 250", with([](RawManual& m) { m.format = 250; })},
        {"format byte 254", with([](RawManual& m) { m.format = 254; })},
        {"no 1Ah in 513 bytes, text byte as format",
         with([](RawManual& m) {
             // Without any 1Ah, byte 513 is an 'h', which the probe rejects as a format byte.
             m.header_text = std::string(600, 'h');
             m.terminator = false;
         })},
        {"bad first topic byte", with([](RawManual& m) { m.topics[0].kind = 0x41; })},
        {"title of 48 characters", with([](RawManual& m) { m.title = std::string(48, 't'); })},
        {"255 words",
         with([](RawManual& m) {
             m.words.clear();
             for (int i = 0; i < 255; ++i) m.words.push_back("w");
         })},
        {"two topics", with([](RawManual& m) { m.topics.pop_back(); })},
        {"header beyond the validation bytes",
         with([](RawManual& m) {
             m.format = FORMAT_WIDE;
             m.topic_count = 2100;
         })},
        {"topic count beyond the file", [h] { Bytes b = sample_manual().bytes(); b[h - 13] = 200; return b; }},
        {"empty file", [] { return Bytes{}; }},
        {"header text only", [] { return Bytes{'a', 'b', 0x1A}; }},
        {"title without NUL", [] { return Bytes{0x1A, FORMAT_NARROW_A, 'a', 'b'}; }},
        {"cut inside the setup block", [] { return Bytes{0x1A, FORMAT_NARROW_A, 'a', 0, 7, 7}; }},
        {"cut inside the index", [h] { Bytes b = sample_manual().bytes(); b.resize(h - 2); return b; }},
        {"cut at the first record", [h] { Bytes b = sample_manual().bytes(); b.resize(h); return b; }},
        {"index entry before H",
         [h] { Bytes b = sample_manual().bytes(); b[h - 8] = 3; b[h - 7] = 0; return b; }},
        {"index entry past the end", [h] { Bytes b = sample_manual().bytes(); b[h - 2] = 0x7F; return b; }},
        {"index out of order",
         [h] {
             Bytes b = sample_manual().bytes();
             // Swapping the low two bytes of the second and third index entries makes the offsets
             // fall instead of rise.
             std::swap(b[h - 8], b[h - 4]);
             std::swap(b[h - 7], b[h - 3]);
             return b;
         }},
        {"record of 65,536 bytes",
         with([](RawManual& m) {
             m.format = FORMAT_WIDE;
             for (int i = 0; i < 700; ++i) m.topics[2].lines.push_back(plain(std::string(98, 'x')));
         })},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.make();
        std::string path = write("BAD.KV", bytes);
        ProbeResult probe;
        EXPECT_EQ(db.probe_database(path, probe), 0) << c.name;
    }
    EXPECT_EQ(memory.large_arena.next, Memory::STACK_TOP);
    EXPECT_EQ(console, "");  // probing reports nothing
}

// Opening copies the setup block's colours and options into services.colours and sets the video
// mode and snow control from the option flags. It also reports the title length, 11 for Test
// Manual, through on_title_length.
TEST_F(LoaderFixture, OpenAppliesTheColourSetAndOptions) {
    size_t title_length = 0;
    db.on_title_length = [&](size_t n) { title_length = n; };
    ScreenSave save;
    save.fill_attribute = 0x1F;
    db.screen_save = &save;
    RawManual m = sample_manual();
    m.setup.option_flags = OPTION_SNOW_CONTROL | OPTION_COMPOSITE_MONITOR;
    int handle = open(m.bytes());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(db.current_handle, handle);
    const CurrentColours& c = services.colours;
    EXPECT_EQ((std::array<uint8_t, 7>{c.text, c.inverse, c.hyperlink, c.cursor, c.border, c.hilite1, c.hilite2}),
              (std::array<uint8_t, 7>{0x17, 0x71, 0x1E, 0x4F, 0x10, 0x1C, 0x1A}));
    EXPECT_EQ((std::array<uint8_t, 4>{c.option_flags, c.printer_filter, c.display_flags, c.reserved}),
              (std::array<uint8_t, 4>{3, 1, 4, 0x5A}));
    // The composite monitor option on a colour terminal selects mode 2, while the monochrome test
    // below gets 3.
    EXPECT_EQ(services.screen.get_video_mode(), 2);
    EXPECT_EQ(services.screen.snow_control, 1);
    EXPECT_EQ(save.fill_attribute, 0x1F);  // the border has a background
    EXPECT_EQ(title_length, 11u);
    EXPECT_EQ(db.header.setup, m.setup);
    EXPECT_EQ(db.header.title_text(), "Test Manual");
    // The setup block follows the header text, the 1Ah, the format byte and the title with its
    // NUL, hence the + 2 and + 1.
    EXPECT_EQ(db.header.setup_block_offset, m.header_text.size() + 2 + m.title.size() + 1);
    EXPECT_EQ(db.header_text(), m.header_text);
    EXPECT_EQ(db.header.topic_count, 3);
    EXPECT_EQ(db.dictionary().word(1), "index");
    EXPECT_FALSE(db.header.wide_counts);
    // Narrow files do not use wide counts and have 4-byte link entries, while wide files use
    // 5-byte entries, as the load test shows.
    EXPECT_EQ(db.header.link_entry_size, 4);
}

// The false makes the terminal monochrome. This test has its own Services and Database sharing the
// fixture's memory. The text colour becomes 07h rather than the 17h a colour terminal gets, and
// the fill attribute is set because the border has no background.
TEST_F(LoaderFixture, OpenOnAMonochromeTerminalTakesTheMonochromeSet) {
    ScriptedTerminal mono_terminal{25, 80, false};
    Services mono{&mono_terminal};
    Database mono_db{mono, memory};
    ScreenSave save;
    mono_db.screen_save = &save;
    RawManual m = sample_manual();
    m.setup.option_flags = OPTION_COMPOSITE_MONITOR;
    std::string path = write("MONO.KV", m.bytes());
    ProbeResult probe;
    ASSERT_EQ(mono_db.probe_database(path, probe), 1);
    mono_db.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size);
    ASSERT_GE(mono_db.open_manual(0), 0);
    EXPECT_EQ(mono.colours.text, 0x07);
    EXPECT_EQ(mono.colours.hilite2, 0x01);
    EXPECT_EQ(mono.screen.get_video_mode(), 3);  // the composite option is for colour adapters
    EXPECT_EQ(save.fill_attribute, 0x07);         // border without background
    mono_db.close_manual();
}

TEST_F(LoaderFixture, OpenFailures) {
    // A file that vanished since it was found: -1, nothing printed.
    std::string path = write("GONE.KV", sample_manual().bytes());
    int row = add(path);
    std::filesystem::remove(path);
    // The probe passed while the file existed, so only the open sees it missing, and it fails
    // without printing.
    EXPECT_EQ(db.open_manual(row), OPEN_FAILED);
    // Rows outside 0 to count - 1 fail the same way.
    EXPECT_EQ(db.open_manual(-1), OPEN_FAILED);
    EXPECT_EQ(db.open_manual(db.manuals.count), OPEN_FAILED);
    EXPECT_EQ(console, "");

    // A bad format byte blanks the screen in the text attribute and prints the message.
    path = write("FMT.KV", sample_manual().bytes());
    row = add(path);
    Bytes bad = sample_manual().bytes();
    // Offset header_text.size() + 1 is the format byte right after the 1Ah. The file is rewritten
    // after add, so the probe passed with the sound copy.
    bad[sample_manual().header_text.size() + 1] = 250;
    write("FMT.KV", bad);
    // Blanking uses services.colours.text, so the 1Eh set here must appear in the blanked cell at
    // 5, 5.
    services.colours.text = 0x1E;
    services.screen.write_string("junk", 5, 5, 0x70);
    EXPECT_EQ(db.open_manual(row), OPEN_FAILED);
    EXPECT_EQ(console, "\nKivo Engine: Data file format or other file error.\n");
    EXPECT_EQ(services.screen.cell(5, 5).ch, ' ');
    EXPECT_EQ(services.screen.cell(5, 5).attr, 0x1E);

    // A bad first topic byte prints the message without blanking.
    console.clear();
    path = write("KIND.KV", sample_manual().bytes());
    row = add(path);
    bad = sample_manual().bytes();
    // Offset header_size is the first record's kind byte. This failure prints the message but
    // leaves the junk text on screen.
    bad[sample_manual().header_size()] = 0x00;
    write("KIND.KV", bad);
    services.screen.write_string("junk", 5, 5, 0x70);
    EXPECT_EQ(db.open_manual(row), OPEN_FAILED);
    EXPECT_EQ(console, "\nKivo Engine: Data file format or other file error.\n");
    EXPECT_EQ(services.screen.cell(5, 5).ch, 'j');

    // Rebuilt since it was found: another header size, or a larger topic.
    path = write("REBUILT.KV", sample_manual().bytes());
    row = add(path);
    RawManual m = sample_manual();
    // An extra word changes the header size recorded at add time, and a longer topic 2 exceeds the
    // recorded largest_topic. Open refuses both.
    m.words.push_back("more");
    write("REBUILT.KV", m.bytes());
    EXPECT_EQ(db.open_manual(row), OPEN_FAILED);
    m = sample_manual();
    m.topics[2].lines.push_back(plain(std::string(90, 'g')));
    write("REBUILT.KV", m.bytes());
    EXPECT_EQ(db.open_manual(row), OPEN_FAILED);
    // Every failure closed the file: the next open gets the lowest free handle again.
    path = write("OK.KV", sample_manual().bytes());
    // Closing gives the handle back, so reopening the same row yields the same handle.
    row = add(path);
    int first = db.open_manual(row);
    ASSERT_GE(first, 0);
    db.close_manual();
    EXPECT_EQ(db.open_manual(row), first);
}

TEST_F(LoaderFixture, OpenWithoutMemoryReturnsMinusTwoAndClosesTheFile) {
    RawManual m = sample_manual();
    for (int i = 0; i < 250; ++i) m.topics[2].lines.push_back(plain(std::string(98, 'x')));
    int row = add(write("BIG.KV", m.bytes()));
    ASSERT_GE(row, 0);
    // The hog leaves 20,000 bytes, less than the largest_topic + 10 the open needs. The open fails
    // with OPEN_NO_MEMORY and also gives back the header buffer it took.
    uint16_t hog = memory.allocate(memory.large_arena.left - 20000);  // less than largest_topic + 10 left
    ASSERT_NE(hog, 0);
    uint16_t mark = memory.large_arena.next;
    int probe_handle = db.open_manual(row);
    EXPECT_EQ(probe_handle, OPEN_NO_MEMORY);
    EXPECT_EQ(memory.large_arena.next, mark);  // the header buffer went back too
    memory.release(hog);
    int handle = db.open_manual(row);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(db.load_topic(2), 1);
    // That is the sample's three lines plus the 250 added.
    EXPECT_EQ(db.topic.line_count, 253);
}

TEST_F(LoaderFixture, LoadTopicParsesNarrowAndWideRecords) {
    for (uint8_t format : {FORMAT_NARROW_A, FORMAT_WIDE}) {
        bool wide = format == FORMAT_WIDE;
        RawManual m = sample_manual(format);
        RawTopic t;
        t.kind = TOPIC_HIGHLIGHTED;
        // Narrow records put the first link at record offset 2 with 4-byte entries, and wide ones
        // at 3 with 5-byte entries, so entry i sits at first + i * size. The fourth stored value
        // of the top entries reads as negative: 254, 253 and 252 narrow, or FFFEh, FFFDh and FFFCh
        // wide, become -2, -3 and -4. 251 and 700 stay as they are.
        t.links = {{3, 0, 5, 2},
                   {1, 1023, 63, static_cast<uint16_t>(wide ? 0xFFFE : 254)},
                   {0, 300, 1, static_cast<uint16_t>(wide ? 0xFFFD : 253)},
                   {0, 301, 2, static_cast<uint16_t>(wide ? 0xFFFC : 252)},
                   {9, 302, 3, static_cast<uint16_t>(wide ? 700 : 251)}};
        // The third highlight byte keeps its low seven bits as the value and its top bit as the
        // flag, so 85h gives 5 and true, and 7Fh gives 127 and false.
        t.highlights = {{4, 2, 0x85}, {0, 700, 0x7F}};
        t.navigation = 0xFF;
        t.title = {TOKEN_CAPITAL_SPACE, 2, 'o', 'n', 'e', 0};  // "Topic one"
        for (int i = 0; i < 25; ++i) t.lines.push_back(plain("line " + std::to_string(i)));
        m.topics.push_back(t);
        std::string name = wide ? "W.KV" : "N.KV";
        ASSERT_GE(open(m.bytes(), name), 0);
        // 21 visible rows against 25 lines makes the topic scrollable.
        db.visible_lines = 21;
        ASSERT_EQ(db.load_topic(3), 1);
        const TopicRecord& r = db.topic;
        EXPECT_EQ(r.topic, 3);
        EXPECT_TRUE(r.has_highlights);
        int link_size = wide ? 5 : 4;
        size_t first = wide ? 3 : 2;
        const std::vector<LinkEntry> links = {
            {3, 0, 5, 2, static_cast<uint16_t>(first)},
            {1, 1023, 63, -2, static_cast<uint16_t>(first + link_size)},
            {0, 300, 1, -3, static_cast<uint16_t>(first + 2 * link_size)},
            {0, 301, 2, -4, static_cast<uint16_t>(first + 3 * link_size)},
            {9, 302, 3, static_cast<int16_t>(wide ? 700 : 251), static_cast<uint16_t>(first + 4 * link_size)}};
        EXPECT_EQ(r.links, links) << name;
        EXPECT_EQ(r.highlights, (std::vector<HighlightEntry>{{4, 2, 5, true}, {0, 700, 127, false}})) << name;
        EXPECT_EQ(r.line_count, 25);
        EXPECT_TRUE(r.column_navigation);
        EXPECT_TRUE(r.scrollable);
        // Nine characters centred in 78 columns leave 69 spaces, 34 before and 35 after. The title
        // decodes from a capital-and-space token for word 2, followed by one.
        std::string title = std::string(34, ' ') + "Topic one" + std::string(35, ' ');
        EXPECT_EQ(r.title_text(), title);
        auto pos = r.find_line(24);
        ASSERT_TRUE(pos);
        char line[LINE_BUFFER];
        decode_line(r.body().subspan(*pos), db.dictionary(), line);
        EXPECT_EQ(std::string(line), "line 24");
        // find_line accepts numbers up to the line count, 25, which gives the end offset. 26 is
        // past it.
        EXPECT_EQ(r.find_line(26), std::nullopt);
        db.close_manual();
    }
}

TEST_F(LoaderFixture, NavigationMarkerAndScrolling) {
    RawManual m = sample_manual();
    // Only the marker's presence counts: a second byte of 00h, 41h or FFh turns column navigation
    // on alike.
    for (uint8_t after : {uint8_t{0x00}, uint8_t{0x41}, uint8_t{0xFF}}) {
        RawTopic t;
        t.navigation = after;
        t.title = plain("Nav");
        t.lines = {plain("a"), plain("b")};
        m.topics.push_back(t);
    }
    RawTopic plain_topic;  // no marker: the title may start with anything but FFh
    // A run of three '=' centres like Nav at columns 37 to 39, with padding after.
    plain_topic.title = {0x01, 0x03, '=', 0};
    m.topics.push_back(plain_topic);
    ASSERT_GE(open(m.bytes()), 0);
    for (int t = 3; t <= 5; ++t) {
        ASSERT_EQ(db.load_topic(t), 1) << t;
        EXPECT_TRUE(db.topic.column_navigation);
        EXPECT_EQ(db.topic.title_text().substr(37, 3), "Nav");
    }
    ASSERT_EQ(db.load_topic(6), 1);
    EXPECT_FALSE(db.topic.column_navigation);
    EXPECT_EQ(db.topic.title_text().substr(37, 4), "=== ");

    // scrollable compares B with the window's text rows at load time.
    db.visible_lines = 3;
    // Topic 2 has three lines, so three visible rows hold them all and two do not.
    ASSERT_EQ(db.load_topic(2), 1);
    EXPECT_FALSE(db.topic.scrollable);
    db.visible_lines = 2;
    ASSERT_EQ(db.load_topic(2), 1);
    EXPECT_TRUE(db.topic.scrollable);
}

TEST_F(LoaderFixture, TopicNumbersOutsideTheIndexFail) {
    ASSERT_GE(open(sample_manual().bytes()), 0);
    // The index holds topics 0 to 2. Loading topic 2 before each bad number shows that a failed
    // load clears a loaded topic, its links and record included.
    for (int t : {-1, -4, 3, 255, 32767}) {
        ASSERT_EQ(db.load_topic(2), 1);
        EXPECT_EQ(db.load_topic(t), 0) << t;
        EXPECT_FALSE(db.topic.loaded());
        EXPECT_TRUE(db.topic.links.empty());
        EXPECT_TRUE(db.topic.record.empty());
    }
    db.close_manual();
    EXPECT_EQ(db.load_topic(2), 0);  // no open manual
}

TEST_F(LoaderFixture, BadKindByteReportsAndWaitsForAKey) {
    RawManual m = sample_manual();
    RawTopic t;
    t.kind = 0x80;
    m.topics.push_back(t);
    ASSERT_GE(open(m.bytes()), 0);
    // Two keys are queued, and the error report consumes one, so y must still be waiting.
    terminal.key('x').key('y');
    EXPECT_EQ(db.load_topic(3), 0);
    EXPECT_EQ(console, "\nKivo Engine: Data file format or other file error.\n");
    EXPECT_EQ(services.keyboard.read_key(), 'y');  // exactly one key was taken
    EXPECT_FALSE(db.topic.loaded());
}

TEST_F(LoaderFixture, DamagedRecordsFailAndLeaveAnEmptyTopic) {
    // Each case appends a damaged topic 3 and trims cut bytes from the end of the file, which is
    // that record's end. The min keeps the trim within the record, so empty record removes it
    // whole.
    auto topic_with = [](std::function<void(RawTopic&)> change) {
        RawTopic t;
        t.lines = {plain("one"), plain("two")};
        change(t);
        return t;
    };
    struct Case {
        const char* name;
        RawTopic topic;
        size_t cut = 0;  // bytes removed from the record's end
    };
    const Case cases[] = {
        {"links beyond the record",
         topic_with([](RawTopic& t) {
             t.links = {{0, 0, 1, 2}};
             t.title.clear();
             t.lines.clear();
             t.line_count = 0;
         }),
         5},
        {"highlight table beyond the record",
         topic_with([](RawTopic& t) {
             t.kind = TOPIC_HIGHLIGHTED;
             t.highlights = {{0, 0, 1}, {0, 1, 1}};
             t.title.clear();
             t.lines.clear();
             t.line_count = 0;
         }),
         6},
        {"more lines than stored", topic_with([](RawTopic& t) { t.line_count = 3; })},
        {"last line without 00h", topic_with([](RawTopic&) {}), 1},
        {"marker without its second byte",
         topic_with([](RawTopic& t) {
             t.navigation = 0;
             t.title.clear();
             t.lines.clear();
             t.line_count = 0;
         }),
         1},
        {"title of 82 characters", topic_with([](RawTopic& t) { t.title = {0x01, 82, 'T', 0}; })},
        {"body line of 100 characters", topic_with([](RawTopic& t) { t.lines[1] = {0x01, 100, 'b', 0}; })},
        {"empty record", topic_with([](RawTopic&) {}), 1000},
    };
    for (const auto& c : cases) {
        RawManual m = sample_manual();
        m.topics.push_back(c.topic);
        Bytes bytes = m.bytes();
        bytes.resize(bytes.size() - std::min(c.cut, c.topic.bytes(false).size()));
        // A key is queued for each case, ready for the wait that follows an error report.
        terminal.key(' ');
        // The row count in the name gives each case its own file while rows keep being added.
        ASSERT_GE(open(bytes, std::string("D") + std::to_string(db.manuals.count) + ".KV"), 0) << c.name;
        // Topic 2 is loaded first, so the failing load must clear a topic that was loaded.
        ASSERT_EQ(db.load_topic(2), 1);
        EXPECT_EQ(db.load_topic(3), 0) << c.name;
        EXPECT_FALSE(db.topic.loaded()) << c.name;
        db.close_manual();
    }
    // Limits that still load: 81-character title, 99-character line.
    RawManual m = sample_manual();
    // 81 and 99 are the longest title and body line that still load, while 82 and 100 fail above.
    m.topics.push_back(topic_with([](RawTopic& t) {
        t.title = {0x01, 81, 'T', 0};
        t.lines[1] = {0x01, 99, 'b', 0};
    }));
    ASSERT_GE(open(m.bytes(), "EDGE.KV"), 0);
    ASSERT_EQ(db.load_topic(3), 1);
    // The 81-character title comes back cut to 75 characters and three dots.
    EXPECT_EQ(db.topic.title_text(), std::string(75, 'T') + "...");
}

TEST_F(LoaderFixture, ShortReadNeverShowsThePreviousTopic) {
    RawManual m = sample_manual();
    std::string path = write("SHRINK.KV", m.bytes());
    int row = add(path);
    ASSERT_GE(db.open_manual(row), 0);
    ASSERT_EQ(db.load_topic(2), 1);
    ASSERT_EQ(db.load_topic(1), 1);
    // Cutting the file after open leaves topic 2 short. The short read must fail with no topic
    // loaded rather than leave topic 1's contents, and topic 1 still loads with its three links
    // afterwards.
    std::filesystem::resize_file(path, m.bytes().size() - 3);  // topic 2 loses its end
    EXPECT_EQ(db.load_topic(2), 0);
    EXPECT_FALSE(db.topic.loaded());
    EXPECT_EQ(db.load_topic(1), 1);
    EXPECT_EQ(db.topic.links.size(), 3u);
}

// add_manual keeps its own copies of title and path, so changing the caller's string later has no
// effect. The seventeenth add returns 0 and leaves count at 16.
TEST_F(LoaderFixture, AddManualKeepsCopiesAndStopsAtSixteen) {
    std::string title = "Title";
    std::string path = "/some/path.KV";
    for (int i = 0; i < MAX_MANUALS; ++i) EXPECT_EQ(db.add_manual(title, path, 100, 200), 1);
    title = "changed";
    EXPECT_EQ(db.manuals[0].title, "Title");
    EXPECT_EQ(db.manuals[15].path, "/some/path.KV");
    EXPECT_EQ(db.manuals[15].largest_topic, 100);
    EXPECT_EQ(db.manuals[15].header_size, 200);
    EXPECT_EQ(db.add_manual("x", "y", 1, 1), 0);
    EXPECT_EQ(db.manuals.count, MAX_MANUALS);
}

TEST_F(LoaderFixture, AddManualFailsWhenMemoryIsShort) {
    // With only 12 bytes left in the large arena, the add fails as a whole and count stays 0,
    // while empty strings still fit.
    ASSERT_NE(memory.allocate(memory.large_arena.left - 12), 0);
    EXPECT_EQ(db.add_manual("Title", "a path that is too long", 1, 1), 0);  // title fits, path does not
    EXPECT_EQ(db.manuals.count, 0);
    EXPECT_EQ(db.add_manual("", "", 1, 1), 1);
}

}  // namespace
}  // namespace kivo

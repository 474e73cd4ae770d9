// build -> dump -> build: files come back byte for byte; damaged files get a
// clear error and never a crash; check reports what the viewer trips over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "compiler.h"
#include "database/database.h"
#include "decompiler.h"
#include "kivoc_cli.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "base/arena.h"
#include "testkit/temp_dir.h"

namespace kivo::tools {
namespace {

using Bytes = std::vector<uint8_t>;

// Text with every kind of character the source has to escape or convert.
std::string awkward_line(std::mt19937& rng, const std::vector<std::string>& words, size_t max_length) {
    // Each piece stresses a different rule of the source or the line encoding: link markup and a
    // stray "](", braces, a backslash, an '@', two token bytes, the escape byte FFh, a NUL, a run
    // of five equal bytes, four spaces, control bytes, and text such as "#1" and "!exit".
    static const std::string PIECES[] = {"[x](y)", "{", "}", "\\", "@", "\x01\x02", "\xFF", std::string(1, '\0'),
                                         "\xC4\xC4\xC4\xC4\xC4", "    ", "\xB3", "\x1A\x0D\x09", "#1", "!exit", "]("};
    std::string s;
    // One time in three a piece is chosen and otherwise a dictionary word, so lines are dense in
    // words the encoder can replace with tokens.
    while (s.size() < max_length) {
        std::string add = rng() % 3 == 0 ? PIECES[rng() % std::size(PIECES)] : words[rng() % words.size()];
        // Lowering the first byte by 32 turns a lowercase word into its capitalised form ("index"
        // becomes "Index"), which the encoder stores with its own token; on other pieces it just
        // gives another byte, wrapping below zero (a NUL becomes E0h).
        if (rng() % 4 == 0) add[0] = static_cast<char>(add[0] - 32);
        if (rng() % 3 == 0) add += ' ';
        // The loop stops at the first piece that would overflow instead of trying a shorter one,
        // so lines often end short of max_length, and a max_length of 0 gives an empty line.
        if (s.size() + add.size() > max_length) break;
        s += add;
    }
    return s;
}

// A manual with a hand-chosen dictionary and tables that inline markup can
// and cannot express: crossing and nested marks, links past their line or
// on lines the topic lacks, out-of-order tables, commands and broken targets.
ManualSpec varied_manual(uint8_t format, unsigned seed) {
    // Seeding from the argument builds the same manual for each (format, seed) pair on every run,
    // so a failure message naming them is enough to reproduce it.
    std::mt19937 rng(seed);
    ManualSpec spec;
    spec.format_byte = format;
    // Leading spaces, a CR LF, a lone LF and a trailing newline in the header, and spaces around
    // the title, must all come back exactly through the dump.
    spec.header_text = " Varied\r\nsecond line \n";
    spec.title = " Varied manual ";
    // Every setup field, reserved byte included, gets a distinct nonzero value, so a field the
    // dump drops or moves breaks the byte-for-byte comparison.
    spec.setup.colour = ColourSet{0x1F, 0x71, 0x9E, 0x4F, 0x30, 0x1C, 0x1A, 0x33};
    spec.setup.option_flags = 0x0C;
    spec.setup.printer_filter = 3;
    spec.setup.display_flags = 2;
    spec.setup.reserved = 0xA5;
    // The words include markup characters ("x]"), a token byte ("\x01z"), a trailing space, a
    // one-letter word and a capitalised one, so a kept dictionary must also pass through the
    // source syntax.
    spec.dictionary = {"index", "topic", "manual", "a", "page ", "x]", "\x01z", "Up"};
    const int topics = 6 + static_cast<int>(rng() % 5);
    for (int t = 0; t < topics; ++t) {
        TopicSpec topic;
        topic.title = awkward_line(rng, spec.dictionary, 40);
        const int lines = static_cast<int>(rng() % 12);
        for (int i = 0; i < lines; ++i) topic.lines.push_back(awkward_line(rng, spec.dictionary, rng() % 80));
        // An empty first line and a last line of only spaces must survive; the dump ends such
        // lines with \& as DumpWritesReadableSource shows.
        if (lines > 0 && rng() % 2) topic.lines.front().clear();
        if (lines > 1 && rng() % 2) topic.lines.back() = "  ";
        const int links = static_cast<int>(rng() % 6);
        for (int i = 0; i < links; ++i) {
            LinkSpec l;
            // Lines go up to lines + 1 and columns and lengths ignore the text, so links may sit
            // past the topic's last line or run past the end of their own; the writer accepts both
            // and the dump must carry them unchanged.
            l.line = static_cast<uint16_t>(rng() % (lines + 2));
            l.column = static_cast<uint8_t>(rng() % 30);
            l.length = static_cast<uint8_t>(rng() % 12);
            // Targets mix real topics (with 6 to 10 topics, topics - 1 is the last), negative
            // command values, and 200, a topic none of these manuals has.
            const int16_t targets[] = {0, 1, 2, static_cast<int16_t>(topics - 1), -1, -2, -3, -4, 200};
            l.target = targets[rng() % std::size(targets)];
            topic.links.push_back(l);
        }
        // Half the topics keep their links in generation order, so unsorted link tables must round
        // trip as well.
        if (rng() % 2)
            std::sort(topic.links.begin(), topic.links.end(), [](const LinkSpec& a, const LinkSpec& b) {
                return a.line != b.line ? a.line < b.line : a.column < b.column;
            });
        const int highlights = static_cast<int>(rng() % 4);
        for (int i = 0; i < highlights; ++i)
            topic.highlights.push_back({static_cast<uint16_t>(rng() % (lines + 1)), static_cast<uint8_t>(rng() % 20),
                                        static_cast<uint8_t>(rng() % 15), rng() % 2 == 0});
        topic.highlight_table = rng() % 3 == 0;
        topic.navigation = rng() % 3 == 0;
        topic.navigation_byte = static_cast<uint8_t>(rng());
        spec.topics.push_back(std::move(topic));
    }
    return spec;
}

// A line stored the long way, as another writer might: plain characters
// where a word would do, a run of one, an escaped ordinary character.
void store_unusual_encodings(ManualSpec& spec) {
    // Topic 2 always exists, since varied_manual makes at least six topics.
    TopicSpec& t = spec.topics[2];
    t.lines.push_back("index");
    // The verbatim map, keyed by line number, gives the stored bytes for a line; here "index" is
    // spelled letter by letter although the dictionary's first word covers it.
    t.verbatim[static_cast<int>(t.lines.size() - 1)] = {'i', 'n', 'd', 'e', 'x', 0};
    t.lines.push_back("aaa");
    // Three 'a's stored three ways: a run of one, an escaped ordinary 'a', and word token 4, which
    // is "a" when the words are numbered from 1 as in the encoder test.
    t.verbatim[static_cast<int>(t.lines.size() - 1)] = {0x01, 1, 'a', 0xFF, 'a', 0x02, 4, 0};
    // A link at column 0, two characters long, on that line, leading to topic 0.
    t.links.push_back({static_cast<uint16_t>(t.lines.size() - 1), 0, 2, 0});
    // The title gets stored bytes too: a run of one 'T', then a capitalised word token.
    t.verbatim[TITLE_LINE] = {0x01, 1, 'T', 0x04, 2, 0};
}

// Diagnostics go into the failure message along with the source, and the bytes are returned even
// after a failed compile, so the caller's comparison still reports the difference.
Bytes rebuild(const std::string& source) {
    Diagnostics diag("dump");
    CompileResult r = compile_manual(source, diag);
    std::ostringstream s;
    diag.print(s);
    EXPECT_TRUE(r.ok) << s.str() << "\n" << source;
    return r.bytes;
}

TEST(RoundTrip, WriterMadeFilesComeBackByteForByte) {
    int checked = 0;
    // Three formats by 40 seeds; the counter at the end confirms that every combination ran.
    for (uint8_t format : {FORMAT_NARROW_A, FORMAT_NARROW_B, FORMAT_WIDE}) {
        for (unsigned seed = 1; seed <= 40; ++seed) {
            ManualSpec spec = varied_manual(format, seed);
            // Every fourth seed adds the hand-stored lines and every fifth drops the dictionary;
            // seeds 20 and 40 do both.
            if (seed % 4 == 0) store_unusual_encodings(spec);
            if (seed % 5 == 0) spec.dictionary.clear();  // a writer that uses no words
            const WriteResult written = write_manual(spec);
            ASSERT_TRUE(written.ok()) << written.error->message;
            // keep_dictionary writes the stored word list into the source so the rebuild chooses
            // the same tokens; the fresh dump below lets the compiler pick words anew, so it is
            // checked for notes but not compared after a rebuild.
            const DumpResult kept = dump_manual(written.bytes, {.keep_dictionary = true});
            ASSERT_TRUE(kept.ok) << kept.error;
            // "@words none" must appear exactly when the manual has no dictionary.
            EXPECT_EQ(kept.source.find("@words none\n") != std::string::npos, spec.dictionary.empty());
            EXPECT_TRUE(kept.notes.empty()) << kept.notes.front();
            ASSERT_EQ(rebuild(kept.source), written.bytes) << "format " << int(format) << " seed " << seed << "\n"
                                                           << kept.source;
            const DumpResult fresh = dump_manual(written.bytes, {});
            ASSERT_TRUE(fresh.ok) << fresh.error;
            EXPECT_TRUE(fresh.notes.empty()) << fresh.notes.front() << "\n" << fresh.source;
            ++checked;
        }
    }
    // 3 formats × 40 seeds = 120 manuals.
    EXPECT_EQ(checked, 120);
}

// The file's bytes are copied into the string one for one.
std::string read_text(const std::string& path) {
    const Bytes b = testkit::read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

const std::string MANUALS = std::string(KIVO_SOURCE_DIR) + "/manuals/";

TEST(RoundTrip, BundledManualsBuildCleanlyAndComeBackByteForByte) {
    for (const char* name : {"kivo.kvs", "pcchars.kvs"}) {
        Diagnostics diag(name);
        const CompileResult built = compile_manual(read_text(MANUALS + name), diag);
        std::ostringstream messages;
        diag.print(messages);
        ASSERT_TRUE(built.ok) << messages.str();
        // Even a warning fails the test: the bundled sources must compile with no diagnostic at
        // all.
        EXPECT_TRUE(diag.items().empty()) << messages.str();  // not even a warning

        const DumpResult kept = dump_manual(built.bytes, {.keep_dictionary = true});
        ASSERT_TRUE(kept.ok) << kept.error;
        EXPECT_EQ(rebuild(kept.source), built.bytes) << name;
        const DumpResult fresh = dump_manual(built.bytes, {});
        ASSERT_TRUE(fresh.ok) << fresh.error;
        EXPECT_TRUE(fresh.notes.empty()) << name;
        // The fresh dump carries no word list, so equal bytes show the compiler picks the same
        // words from the dumped text as it did from the bundled source.
        EXPECT_EQ(rebuild(fresh.source), built.bytes) << name;  // the same text chooses the same words

        const ReadResult read = read_manual(built.bytes);
        ASSERT_TRUE(read.manual);
        // The reader's findings list what it objects to in a manual; the bundled manuals must have
        // none.
        EXPECT_TRUE(read.manual->findings.empty()) << name << ": " << read.manual->findings.front().message;
    }
}

// The viewer's own loader opens the bundled manuals and reads every page.
TEST(RoundTrip, TheViewerLoadsEveryPageOfTheBundledManuals) {
    testkit::TempDir dir;
    // The database runs over a scripted terminal of 25 rows and 80 columns.
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
    Memory memory;
    Database db{services, memory};
    for (const char* name : {"kivo.kvs", "pcchars.kvs"}) {
        Diagnostics diag(name);
        const CompileResult built = compile_manual(read_text(MANUALS + name), diag);
        ASSERT_TRUE(built.ok);
        std::string path = dir.write(std::string(name) + ".KV", built.bytes);
        ProbeResult probe;
        // probe_database returns 1 when it accepts the file and fills in the title, largest topic
        // and header size that add_manual needs next.
        ASSERT_EQ(db.probe_database(path, probe), 1) << name;
        EXPECT_EQ(probe.title_text(), built.spec.title);
        ASSERT_EQ(db.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size), 1);
        // The manual just added is the last in the list, at count - 1; open_manual returns a
        // negative value when it fails.
        ASSERT_GE(db.open_manual(db.manuals.count - 1), 0) << name;
        for (int t = 0; t < static_cast<int>(built.spec.topics.size()); ++t) {
            // Comparing line and link counts with the spec for every topic shows the viewer reads
            // each record the compiler wrote.
            ASSERT_EQ(db.load_topic(t), 1) << name << " topic " << t;
            EXPECT_EQ(db.topic.line_count, static_cast<int>(built.spec.topics[static_cast<size_t>(t)].lines.size()));
            EXPECT_EQ(db.topic.links.size(), built.spec.topics[static_cast<size_t>(t)].links.size());
        }
        // Each manual is closed before the next one is added and opened.
        db.close_manual();
    }
}

// The name look-up takes the first index link whose text starts with the word.
int16_t look_up(const ManualSpec& spec, std::string word) {
    // Both the word and the line text are upper-cased, so "print" and "Print" match alike.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const TopicSpec& index = spec.topics[1];
    for (const LinkSpec& l : index.links) {
        // The text runs from the link's column to the end of the line, not just over the link's
        // length, so a word longer than the link can still match.
        std::string text = index.lines[l.line].substr(l.column);
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (text.starts_with(word)) return l.target;
    }
    // With no match the result is topic 0, the logo page, whose title then fails the caller's
    // comparison.
    return 0;
}

TEST(RoundTrip, TheViewersManualNamesEveryTopicInItsIndex) {
    Diagnostics diag("kivo.kvs");
    const CompileResult built = compile_manual(read_text(MANUALS + "kivo.kvs"), diag);
    ASSERT_TRUE(built.ok);
    const ManualSpec& spec = built.spec;
    std::set<int16_t> named;
    // Collects every topic some index link leads to; topics 0 and 1, the logo and the index
    // itself, need no entry.
    for (const LinkSpec& l : spec.topics[1].links) named.insert(l.target);
    for (int16_t t = 2; t < static_cast<int16_t>(spec.topics.size()); ++t)
        EXPECT_TRUE(named.contains(t)) << "topic " << spec.topics[t].title << " is not in the index";
    // "kivo KIVO", as the usage text suggests, opens the command-line page.
    EXPECT_EQ(spec.topics[static_cast<size_t>(look_up(spec, "KIVO"))].title, "Kivo command line");
    EXPECT_EQ(spec.topics[static_cast<size_t>(look_up(spec, "print"))].title, "Printing");
    EXPECT_EQ(spec.topics[static_cast<size_t>(look_up(spec, "kivopath"))].title, "Finding manuals");
    // The words a new user tries first.
    const std::pair<std::string, std::string> tries[] = {
        {"help", "Instructions and about box"}, {"index", "Index of topics"}, {"keys", "Keys on a page"},
        {"search", "Finding text"},             {"quit", "Function keys"},    {"exit", "Function keys"},
    };
    for (const auto& [word, title] : tries)
        EXPECT_EQ(spec.topics[static_cast<size_t>(look_up(spec, word))].title, title) << "kivo " << word;
    // The kivoc page shows its sample source as it is written.
    for (const TopicSpec& t : spec.topics) {
        if (t.title != "Writing manuals with kivoc") continue;
        // The sample line must appear as written, braces included, and no highlight may lie on
        // that line.
        const auto line = std::find(t.lines.begin(), t.lines.end(), "     {Important:} text in braces is highlighted.");
        ASSERT_NE(line, t.lines.end());
        for (const HighlightSpec& h : t.highlights) EXPECT_NE(h.line, line - t.lines.begin());
    }
    // The index may hold up to 200 lines; every other page at most 21.
    for (const TopicSpec& t : spec.topics) EXPECT_LE(t.lines.size(), t.title == "Index of topics" ? 200u : 21u) << t.title;
    EXPECT_LE(spec.topics[0].lines.size(), 17u);  // the logo page leaves rows 17 to 24 to the viewer
}

// The cursor paints one cell on either side of a link: those cells are
// blanks, never punctuation nor the frame; and pages keep a margin from the
// frame (the logo page is drawn without one).
TEST(RoundTrip, BundledPagesLeaveRoomForTheCursorAndTheFrame) {
    for (const char* name : {"kivo.kvs", "pcchars.kvs"}) {
        Diagnostics diag(name);
        const CompileResult built = compile_manual(read_text(MANUALS + name), diag);
        ASSERT_TRUE(built.ok);
        for (size_t t = 1; t < built.spec.topics.size(); ++t) {
            const TopicSpec& topic = built.spec.topics[t];
            // Every line outside the logo page is empty or starts with a blank, the margin from
            // the frame.
            for (size_t i = 0; i < topic.lines.size(); ++i)
                EXPECT_TRUE(topic.lines[i].empty() || topic.lines[i][0] == ' ')
                    << name << ": " << topic.title << ", line " << i << ": " << topic.lines[i];
            for (const LinkSpec& l : topic.links) {
                const std::string& line = topic.lines[l.line];
                const size_t after = size_t{l.column} + l.length;
                // Column 0 would leave no cell before the link; a link that reaches the end of its
                // line needs no blank after it.
                EXPECT_TRUE(l.column > 0 && line[l.column - 1] == ' ' && (after >= line.size() || line[after] == ' '))
                    << name << ": " << topic.title << ": " << line;
            }
        }
    }
}

TEST(RoundTrip, DumpWritesReadableSource) {
    ManualSpec spec;
    spec.title = "Small";
    spec.dictionary = {"page"};
    spec.topics.resize(4);
    spec.topics[0].title = "Logo";
    spec.topics[1].title = "Index";
    spec.topics[2].title = "Main menu";
    spec.topics[2].lines = {"", "Go to the next page or leave.", "@home [x] {y}  "};
    // As {line, column, length, target}: "the next page" (columns 6 to 18) leads to topic 3, and
    // "leave" (columns 23 to 27) leads to -1, which the dump writes as !exit.
    spec.topics[2].links = {{1, 6, 13, 3}, {1, 23, 5, -1}};
    // A highlight over "Go to", columns 0 to 4, which the dump writes in double braces.
    spec.topics[2].highlights = {{1, 0, 5, true}};
    spec.topics[3].title = "The next page";
    const DumpResult r = dump_manual(write_manual(spec).bytes, {});
    ASSERT_TRUE(r.ok) << r.error;
    // A topic's name comes from its title ("the-next-page"); an empty line and trailing spaces end
    // with \&, and @, brackets and braces in text get a backslash.
    EXPECT_NE(r.source.find("@topic menu Main menu\n"
                            "\\&\n"
                            "{{Go to}} [the next page](the-next-page) or [leave](!exit).\n"
                            "\\@home \\[x\\] \\{y\\}  \\&\n"),
              std::string::npos)
        << r.source;
    EXPECT_NE(r.source.find("@topic the-next-page The next page\n"), std::string::npos);
    EXPECT_EQ(r.source.find("@word"), std::string::npos);  // the dictionary is chosen anew
    // {true} sets the first option, keep_dictionary, so the word list appears as @word lines.
    EXPECT_NE(dump_manual(write_manual(spec).bytes, {true}).source.find("@word page\n"), std::string::npos);
}

// Sorting visits fixtures in a fixed order; the error_code overload yields an empty list for a
// missing directory instead of throwing, so the tests below skip.
std::vector<std::filesystem::path> files_in(const std::string& dir, const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

const std::string DATABASE_FIXTURES = std::string(KIVO_SOURCE_DIR) + "/tests/database/fixtures";

TEST(RoundTrip, DamagedFixturesGiveAClearErrorAndExitCode1) {
    // Both kinds of damaged fixture must be refused by dump and by check alike.
    auto damaged = files_in(DATABASE_FIXTURES, "probe-fails-");
    const auto load = files_in(DATABASE_FIXTURES, "load-fails-");
    damaged.insert(damaged.end(), load.begin(), load.end());
    if (damaged.empty()) GTEST_SKIP() << "no damaged fixtures in " << DATABASE_FIXTURES;
    for (const auto& path : damaged) {
        for (const char* command : {"dump", "check"}) {
            std::ostringstream out, err;
            EXPECT_EQ(run_kivoc({command, path.string()}, out, err), EXIT_INPUT_ERROR) << path;
            // The message names the file, in "path: error: " form.
            EXPECT_NE(err.str().find(path.string() + ": error: "), std::string::npos) << err.str();
            if (std::string(command) == "dump") {
                // A failed dump writes no partial source to standard output.
                EXPECT_TRUE(out.str().empty()) << path;
            }
        }
    }
}

TEST(RoundTrip, FilesWrittenElsewhereComeBackByteForByte) {
    // With the kept dictionary, each sound fixture must rebuild to exactly its original bytes.
    const auto sound = files_in(DATABASE_FIXTURES, "sound-");
    if (sound.empty()) GTEST_SKIP() << "no sound fixtures in " << DATABASE_FIXTURES;
    for (const auto& path : sound) {
        const Bytes original = testkit::read_file_bytes(path.string());
        const DumpResult kept = dump_manual(original, {.keep_dictionary = true});
        ASSERT_TRUE(kept.ok) << path << ": " << kept.error;
        EXPECT_EQ(rebuild(kept.source), original) << path;
    }
}

// Every prefix of a manual and many one-byte changes: an error or a dump,
// never a crash or a read outside the file.
TEST(RoundTrip, CutAndCorruptedFilesNeverCrash) {
    ManualSpec spec = varied_manual(FORMAT_WIDE, 3);
    // Cutting topics to three lines keeps the file under 1000 bytes, since every prefix and every
    // byte position is tried below.
    for (TopicSpec& t : spec.topics) t.lines.resize(std::min<size_t>(t.lines.size(), 3));  // a small file
    const Bytes good = write_manual(spec).bytes;
    ASSERT_LT(good.size(), 1000u);
    for (size_t n = 0; n < good.size(); ++n) {
        // Every strict prefix, from empty to one byte short, must be refused with a message.
        const DumpResult r = dump_manual(std::span(good).first(n), {});
        EXPECT_FALSE(r.ok) << "cut at " << n;
        EXPECT_FALSE(r.error.empty()) << "cut at " << n;
    }
    std::mt19937 rng(5);
    int refused = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        // Each byte is set once to FFh and once to a random value; a change may still leave a
        // valid file, so only refusals are checked for a message.
        for (uint8_t value : {uint8_t(0xFF), static_cast<uint8_t>(rng())}) {
            Bytes bad = good;
            bad[i] = value;
            const DumpResult r = dump_manual(bad, {.keep_dictionary = true});
            if (!r.ok) {
                ++refused;
                EXPECT_FALSE(r.error.empty());
            }
        }
    }
    // At least one change must be refused, or the loop would show nothing about detection.
    EXPECT_GT(refused, 0);
}

TEST(RoundTrip, CheckReportsWhatTheViewerTripsOver) {
    ManualSpec spec;
    spec.title = "Faults";
    spec.dictionary = {"word"};
    spec.topics.resize(4);
    // 81 'i's, the most the writer allows on an index line; the stored run is raised to 82 below.
    spec.topics[1].lines = {std::string(81, 'i')};
    spec.topics[2].lines = {"one", "two"};
    spec.topics[2].links = {{1, 0, 3, 3}, {0, 0, 3, 9}, {5, 0, 1, 2}, {0, 2, 9, 2}};
    spec.topics[2].highlights = {{1, 0, 1, false}, {0, 0, 1, false}};
    spec.topics[2].verbatim[0] = {0x02, 7, 'o', 'n', 'e', 0};
    Bytes bytes = write_manual(spec).bytes;
    // One more 'i' than the writer allows on an index line.
    const Bytes run = {0x01, 81, 'i', 0x00};
    // Finds the run token 01h, 81, 'i' so that its count byte at[1] can be raised past the
    // writer's limit.
    auto at = std::search(bytes.begin(), bytes.end(), run.begin(), run.end());
    ASSERT_NE(at, bytes.end());
    at[1] = 82;
    testkit::TempDir dir;
    const std::string path = dir.write("F.KV", bytes);
    std::ostringstream out, err;
    EXPECT_EQ(run_kivoc({"check", path}, out, err), EXIT_INPUT_ERROR);
    const std::string expected[] = {
        "error: topic 1, line 0: index line of 82 characters; name look-up reads at most 81",
        "error: topic 2, line 0: the line uses word 7, but the dictionary has 1 words",
        "error: topic 2, line 0: link 1 leads to topic 9, which the manual does not have",
        "error: topic 2, line 0: link 1 comes before the one stored ahead of it",
        "error: topic 2: link 2 is on line 5, but the topic has 2 lines",
        "warning: topic 2, line 0: link 3 runs past the end of its line",
        "error: topic 2, line 0: highlight 1 is on an earlier line",
    };
    // Each expected message is searched for on its own, so stderr may hold others as well.
    for (const std::string& e : expected) EXPECT_NE(err.str().find(e), std::string::npos) << e << "\n" << err.str();
    EXPECT_NE(out.str().find("4 topics, narrow form, 1 dictionary words: 7 errors"), std::string::npos) << out.str();

    // With the faults removed the same manual must pass: exit code EXIT_DONE, "no errors" and
    // nothing on stderr.
    spec.topics[1].lines.clear();
    spec.topics[2].links = {{0, 0, 3, 3}};
    spec.topics[2].highlights.clear();
    spec.topics[2].verbatim.clear();
    const std::string sound = dir.write("S.KV", write_manual(spec).bytes);
    std::ostringstream out2, err2;
    EXPECT_EQ(run_kivoc({"check", sound}, out2, err2), EXIT_DONE) << err2.str();
    EXPECT_NE(out2.str().find("no errors"), std::string::npos);
    EXPECT_EQ(err2.str(), "");
}

TEST(RoundTrip, CheckWarnsOfHeaderLinesTheAboutBoxCannotShowWhole) {
    struct Case {
        uint8_t display_flags;
        std::string header;
        std::vector<std::string> warnings;
    };
    // 46 characters is the widest header line the about box shows whole; 47 must warn.
    const std::string fits(46, 'f');
    const Case cases[] = {
        {DISPLAY_ABOUT_HEADER_TEXT, fits + "\r\n" + fits + "\n", {}},
        {DISPLAY_ABOUT_HEADER_TEXT, "Title\n" + std::string(47, 'x') + "\r\nlast",
         {"header line 2 is 47 characters; the about box shows at most 46 of a line whole"}},
        {DISPLAY_ABOUT_HEADER_TEXT, "1\n2\n3\n4\n5\n6", {"the header text has more than 5 lines"}},
        {0, std::string(60, 'x') + "\n1\n2\n3\n4\n5", {}},  // the about box shows no header text
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        ManualSpec spec;
        spec.title = "Header";
        spec.header_text = c.header;
        spec.setup.display_flags = c.display_flags;
        spec.topics.resize(3);
        // The same file name is overwritten for each case.
        const std::string path = dir.write("H.KV", write_manual(spec).bytes);
        std::ostringstream out, err;
        EXPECT_EQ(run_kivoc({"check", path}, out, err), EXIT_DONE) << err.str();
        size_t lines = 0;
        // Each diagnostic takes one line of stderr, so counting newlines counts the warnings, and
        // no other message may appear.
        for (char ch : err.str()) lines += ch == '\n';
        EXPECT_EQ(lines, c.warnings.size()) << c.header << "\n" << err.str();
        for (const std::string& w : c.warnings)
            EXPECT_NE(err.str().find(": warning: " + w), std::string::npos) << w << "\n" << err.str();
    }
}

}  // namespace
}  // namespace kivo::tools

// kivoc import-man: reading the formatter's overstrikes, and hand-written man
// pages formatted by the system's man, compiled, and read back through the
// viewer's loader and name look-up.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <sstream>

#include "imported_manual.h"
#include "import_man.h"
#include "kivoc_cli.h"
#include "testkit/temp_dir.h"
#include "viewer/viewer.h"

namespace kivo::tools {
namespace {

TEST(ManOverstrikes, BoldBecomesHighlightOneAndUnderlineHighlightTwo) {
    struct Case {
        std::string formatted;
        std::u32string text;
        std::vector<ImportedHighlight> highlights;
    };
    const Case cases[] = {
        {"plain", U"plain", {}},
        {"b\bbo\bol\bld\bd x", U"bold x", {{0, 4, false}}},
        {"_\bi_\bt x", U"it x", {{0, 2, true}}},
        // Blanks between two bold words join them; blanks before a word are never highlighted.
        {"  a\ba b\bb   c\bc d", U"  a b   c d", {{2, 7, false}}},
        {"x\bx_\by", U"xy", {{0, 1, false}, {1, 1, true}}},
        // An underscore struck over itself belongs to the stretch around it.
        {"_\b_", U"_", {{0, 1, false}}},
        {"_\bA_\b__\bB", U"A_B", {{0, 3, true}}},
        {"_\b__\bA x\bx_\b_", U"_A x_", {{0, 2, true}, {3, 2, false}}},
        // Characters without a code page 437 form get look-alikes; terminal sequences go.
        {"a\xE2\x80\x90" "b \xE2\x80\x99q\xE2\x80\x99", U"a-b 'q'", {}},
        {"\x1B[1mX\x1B[0m", U"X", {}},
        {"a\tb", U"a       b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formatted);
        const auto lines = read_overstrikes(c.formatted);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.text);
        ASSERT_EQ(lines[0].highlights.size(), c.highlights.size());
        for (size_t i = 0; i < c.highlights.size(); ++i) {
            EXPECT_EQ(lines[0].highlights[i].column, c.highlights[i].column);
            EXPECT_EQ(lines[0].highlights[i].length, c.highlights[i].length);
            EXPECT_EQ(lines[0].highlights[i].colour2, c.highlights[i].colour2);
        }
    }
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pages are formatted straight through the formatter where man would do
// nothing more; the text must be man's to the byte. Pages that man treats
// specially go through man.
TEST(ManFormatting, TheFormatterRunDirectlyGivesWhatManGives) {
    testkit::TempDir dir;
    const std::string table = file_text(test::IMPORT_FIXTURES + "table.1");
    const std::string packed = dir.path() + "table.1.gz";
    gzFile gz = gzopen(packed.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, table.data(), static_cast<unsigned>(table.size()));
    gzclose(gz);
    struct Case {
        std::string path;
        bool direct;
    };
    const Case cases[] = {
        {test::IMPORT_FIXTURES + "sample.1", true},
        {test::IMPORT_FIXTURES + "table.1", true},  // a table (tbl) and letters past ASCII
        {packed, true},
        {test::IMPORT_FIXTURES + "latin1.1", false},  // not UTF-8: man finds its encoding
        {dir.write("alias.1", ".so man1/table.1\n"), false},
        {dir.write("formula.1", "'\\\" te\n" + table), false},
        {dir.write("table.1.bz2", table), false},
        {dir.path() + "missing.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ManPage page{"p", "1", c.path, {}, {}, {}, {}};
        const std::optional<std::string> direct = direct_formatted_text(page);
        ASSERT_EQ(direct.has_value(), c.direct);
        if (!direct) continue;
        EXPECT_EQ(*direct, man_formatted_text(page));
        EXPECT_EQ(page.skipped, "");
    }
    // Plain pages share one run of the formatter, each coming out as on its
    // own, even after a page left in bold and without filling; a page that
    // defines or sets anything (sample.1 counts in a register) or has a table
    // is not in it.
    const std::string left_bold = dir.write("bold.1", ".TH BOLD 1\n.SH NAME\nbold \\- ends in \\fBbold\n.nf\n");
    const std::string after = dir.write("after.1", "'\\\" t\n" + file_text(test::IMPORT_FIXTURES + "other.1"));
    std::vector<ManPage> pages;
    for (const std::string& path : {left_bold, test::IMPORT_FIXTURES + "other.1", test::IMPORT_FIXTURES + "sample.1", packed,
                                    test::IMPORT_FIXTURES + "latin1.1", after})
        pages.push_back({"p", "1", path, {}, {}, {}, {}});
    std::vector<const ManPage*> batch;
    for (const ManPage& p : pages) batch.push_back(&p);
    const std::vector<std::optional<std::string>> texts = batch_formatted_texts(batch);
    ASSERT_EQ(texts.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].path);
        ASSERT_EQ(texts[i].has_value(), i != 2 && i != 3 && i != 4);
        if (texts[i]) {
            EXPECT_EQ(*texts[i], direct_formatted_text(pages[i]));
        }
    }

    ManPage latin{"latin", "1", test::IMPORT_FIXTURES + "latin1.1", {}, {}, {}, {}};
    EXPECT_EQ(formatted_text(latin), man_formatted_text(latin));
    EXPECT_NE(formatted_text(latin).find("ISO-8859-1"), std::string::npos);
}

struct Imported {
    int status = -1;
    std::string out, err;
};

Imported import_man(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Imported r;
    r.status = run_kivoc(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(ManImport, HandWrittenPagesBecomeTopicsWithLinksHighlightsAndIndex) {
    testkit::ManualSession s;
    const std::string out_dir = s.dir.path() + "out";
    const Imported r = import_man({"import-man", "-o", out_dir, "-j", "2", test::IMPORT_FIXTURES + "sample.1",
                                   test::IMPORT_FIXTURES + "other.1", test::IMPORT_FIXTURES + "wide.1", test::IMPORT_FIXTURES + "missing.1"});
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_NE(r.err.find("4 pages found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 of 4 pages formatted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped 2 pages"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wide(1): too wide: a line of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing(1): does not format"), std::string::npos) << r.err;

    const std::string path = out_dir + "/MAN.KV";
    EXPECT_EQ(import_man({"check", path}).status, EXIT_DONE);
    // A second run gives the same bytes.
    const auto bytes = testkit::read_file_bytes(path);
    ASSERT_EQ(import_man({"import-man", "-o", out_dir, test::IMPORT_FIXTURES + "sample.1", test::IMPORT_FIXTURES + "other.1"}).status, EXIT_DONE);
    EXPECT_EQ(testkit::read_file_bytes(path), bytes);
    const auto topics = test::load_manual(s, path);
    ASSERT_FALSE(topics.empty());

    const int sample = test::topic_titled(topics, "sample(1) - a hand-written page for the importer");
    const int other = test::topic_titled(topics, "other(1) - the companion page");
    const int part2 = test::topic_titled(topics, "sample(1), part 2 of ");
    ASSERT_GE(sample, 3);
    ASSERT_GE(other, 3);
    ASSERT_GE(part2, 3) << "the long section is split";
    EXPECT_EQ(part2, sample + 1) << "parts follow each other";

    // Bold and italic text of the SYNOPSIS.
    const test::LoadedTopic& first = topics[static_cast<size_t>(sample)];
    bool bold = false, italic = false;
    for (const HighlightEntry& h : first.highlights) {
        bold |= first.text_of(h) == "sample" && !h.colour2;
        italic |= first.text_of(h) == "OPTION" && h.colour2;
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
    EXPECT_LE(first.highlights.size(), 255u);

    // The parts are joined both ways.
    EXPECT_EQ(first.target("Next part: ENTRIES (continued)"), part2);
    EXPECT_EQ(topics[static_cast<size_t>(part2)].target("Previous part"), sample);

    // References: to a page of the set a link (in the text and in SEE ALSO), to another none.
    EXPECT_EQ(first.target("other(1)"), other);
    const test::LoadedTopic& last = topics.back();  // sample's last part
    ASSERT_TRUE(last.title.starts_with("sample(1), part"));
    EXPECT_EQ(last.target("other(1)"), other);
    EXPECT_EQ(last.link("outside(7)"), nullptr);
    EXPECT_EQ(topics[static_cast<size_t>(other)].target("sample(1)"), sample);

    // The index names every page; the main menu leads to the section's list with descriptions.
    const test::LoadedTopic& index = topics[1];
    ASSERT_EQ(index.links.size(), 2u);
    EXPECT_EQ(index.text_of(index.links[0]), "other(1)");
    EXPECT_EQ(index.links[0].target, other);
    EXPECT_EQ(index.text_of(index.links[1]), "sample(1)");
    EXPECT_EQ(index.links[1].target, sample);
    const LinkEntry* section = topics[2].link("Section 1: User commands");
    ASSERT_NE(section, nullptr);
    const test::LoadedTopic& list = topics[static_cast<size_t>(section->target)];
    ASSERT_EQ(list.links.size(), 2u);
    EXPECT_EQ(list.links[1].target, sample);
    EXPECT_NE(list.lines[1].find("a hand-written page for the importer"), std::string::npos);

    // The viewer's look-up finds a page by its name in any case, with or without its section.
    Viewer viewer{s.services, s.database};
    const std::pair<std::string, int> words[] = {{"sample", sample}, {"SAMPLE", sample}, {"sample(1)", sample},
                                                 {"Other", other}, {"sample(2)", 0}};
    for (const auto& [word, topic] : words) {
        std::string w = word;
        EXPECT_EQ(viewer.lookup_topic(w), topic) << word;
    }
}

TEST(ManImport, WrongCommandLinesAreRefused) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"import-man"}, {"import-man", "--section"}, {"import-man", "-j", "0", "ls"},
             {"import-man", "--bogus", "ls"}, {"import-man", "-o", "a", "-o", "b", "ls"}}) {
        const Imported r = import_man(args);
        EXPECT_EQ(r.status, EXIT_USAGE) << r.err;
        EXPECT_NE(r.err.find("kivoc import-man: "), std::string::npos);
    }
    EXPECT_EQ(import_man({"import-man", "--help"}).status, EXIT_DONE);
}

}  // namespace
}  // namespace kivo::tools

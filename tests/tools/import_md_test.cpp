// kivoc import-md: two Markdown documents that link to each other, compiled
// and read back through the viewer's loader and name look-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "imported_manual.h"
#include "import_md.h"
#include "kivoc_cli.h"
#include "viewer/viewer.h"

namespace kivo::tools {
namespace {

bool has_line(const test::LoadedTopic& t, const std::string& text) {
    return std::find(t.lines.begin(), t.lines.end(), text) != t.lines.end();
}

TEST(MarkdownImport, DocumentsBecomeTopicsWithLinksHighlightsTablesAndIndex) {
    testkit::ManualSession s;
    const std::string path = s.dir.path() + "GUIDE.KV";
    std::ostringstream out, err;
    ASSERT_EQ(run_kivoc({"import-md", test::IMPORT_FIXTURES + "guide.md", test::IMPORT_FIXTURES + "api.md", "-o", path}, out, err), EXIT_DONE)
        << err.str();
    EXPECT_NE(err.str().find("guide.md: no heading for the link to 'guide.md#no-such-heading'"), std::string::npos)
        << err.str();
    const auto topics = test::load_manual(s, path);
    ASSERT_EQ(topics.size(), 7u);
    EXPECT_EQ(std::string(s.database.manuals[0].title), "User guide");

    // Topics in document order after the logo, the index and the main menu.
    const int guide = 3, tables = 4, api = 5, setup = 6;
    EXPECT_EQ(topics[3].title, "User guide");
    EXPECT_EQ(topics[4].title, "Tables and code");
    EXPECT_EQ(topics[5].title, "API reference");
    EXPECT_EQ(topics[6].title, "Setup");

    // Links to another document, to a heading of the same one and to a heading of another.
    const test::LoadedTopic& g = topics[3];
    EXPECT_EQ(g.target("API reference"), api);
    EXPECT_EQ(g.target("the tables"), tables);
    EXPECT_EQ(g.target("a link to setup"), setup);
    EXPECT_EQ(topics[5].target("guide"), guide);

    // Emphasis and code as highlights.
    std::map<std::string, bool> highlighted;  // text -> colour 2
    for (const HighlightEntry& h : g.highlights) highlighted[g.text_of(h)] = h.colour2;
    EXPECT_EQ(highlighted.at("emphasis"), true);
    EXPECT_EQ(highlighted.at("strong words"), false);
    EXPECT_EQ(highlighted.at("inline code"), false);

    // Lists and quotes keep their markers and indent, the quote wraps within 78 columns.
    EXPECT_TRUE(has_line(g, "∙ first item"));
    EXPECT_TRUE(has_line(g, "  1. nested one"));
    int quote_lines = 0;
    for (const std::string& l : g.lines) {
        if (l.starts_with("│ ")) ++quote_lines;
        EXPECT_LE(l.size(), 78u + 2 * 2);  // box characters take three bytes in UTF-8
    }
    EXPECT_EQ(quote_lines, 2);

    // The table in box characters with its header highlighted, the code block indented,
    // an address elsewhere kept as text.
    const test::LoadedTopic& t = topics[4];
    EXPECT_EQ(std::vector<std::string>(t.lines.begin(), t.lines.begin() + 6),
              (std::vector<std::string>{"┌───────┬─────────────────────────┐", "│ Name  │ Meaning                 │",
                                        "├───────┼─────────────────────────┤", "│ kivo  │ the viewer              │",
                                        "│ kivoc │ the compiler & importer │", "└───────┴─────────────────────────┘"}));
    EXPECT_TRUE(has_line(t, "    kivoc build guide.kvs"));
    EXPECT_TRUE(has_line(t, "See the project site <https://example.org/kivo> and nowhere."));
    bool header_highlighted = false;
    for (const HighlightEntry& h : t.highlights) header_highlighted |= t.text_of(h) == "Name";
    EXPECT_TRUE(header_highlighted);
    EXPECT_EQ(t.link("nowhere"), nullptr);

    // The main menu lists the documents and their topics; the index every heading.
    EXPECT_EQ(topics[2].target("User guide"), guide);
    EXPECT_EQ(topics[2].target("Setup"), setup);
    const test::LoadedTopic& index = topics[1];
    std::vector<std::string> names;
    for (const LinkEntry& l : index.links) names.push_back(index.text_of(l));
    EXPECT_EQ(names, (std::vector<std::string>{"API reference", "Building", "Setup", "Tables and code", "User guide"}));
    Viewer viewer{s.services, s.database};
    std::string word = "build";
    EXPECT_EQ(viewer.lookup_topic(word), setup);
}

TEST(MarkdownImport, WrongCommandLinesAndMissingFilesAreRefused) {
    std::ostringstream out, err;
    EXPECT_EQ(run_kivoc({"import-md", test::IMPORT_FIXTURES + "guide.md"}, out, err), EXIT_USAGE);
    EXPECT_EQ(run_kivoc({"import-md", "-o", "X.KV"}, out, err), EXIT_USAGE);
    EXPECT_EQ(run_kivoc({"import-md", "--bogus", "a.md", "-o", "X.KV"}, out, err), EXIT_USAGE);
    testkit::TempDir dir;
    EXPECT_EQ(run_kivoc({"import-md", dir.path() + "missing.md", "-o", dir.path() + "X.KV"}, out, err),
              EXIT_INPUT_ERROR);
    EXPECT_NE(err.str().find("missing.md: error: cannot open"), std::string::npos);
    // A binary file (a compiled manual) is no Markdown: nothing is written.
    const std::string binary = dir.write("MANUAL.KV", std::string("KV\0\x01\x02 text", 10));
    EXPECT_EQ(run_kivoc({"import-md", binary, "-o", dir.path() + "X.KV"}, out, err), EXIT_INPUT_ERROR);
    EXPECT_NE(err.str().find("MANUAL.KV: error: not a text file"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "X.KV"));
}

}  // namespace
}  // namespace kivo::tools

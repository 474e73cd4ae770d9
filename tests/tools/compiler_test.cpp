// The manual compiler: what the source format means, the generated index,
// the choice of form and every limit message at its place in the source.
#include <gtest/gtest.h>

#include <random>

#include "compiler.h"
#include "dictionary_chooser.h"
#include "manual_reader.h"
#include "source_model.h"

namespace kivo::tools {
namespace {

struct Built {
    CompileResult result;
    Diagnostics diag{"m.kvs"};
};

Built build(const std::string& source) {
    Built b;
    b.result = compile_manual(source, b.diag);
    return b;
}

std::string messages(const Diagnostics& d) {
    std::ostringstream s;
    d.print(s);
    return s.str();
}

// Settings and the three fixed topics on lines 1-7; a test's text follows on line 8.
const std::string BASE =
    "@manual Test\n"
    "@logo logo\n"
    "@index index\n"
    "@menu menu\n"
    "@topic logo Logo\n"
    "@topic index Index\n"
    "@topic menu Menu\n";

TEST(Compiler, ReadsTheSourceFormat) {
    const Built b = build(
        "@# settings may come in any order\n"
        "@manual  Demo \\& \n"
        "@header First line\n"
        "@header\n"
        "@header \\&  indented\n"
        "@colour text yellow on blue\n"
        "@colour link blink white on red\n"
        "@colour border 0x30\n"
        "@mono hilite2 1F\n"
        "@options snow no-zoom\n"
        "@printer-filter on\n"
        "@display about-header logo-wait\n"
        "@reserved 5A\n"
        "@format-byte 253\n"
        "@menu main\n"
        "@index names\n"
        "@logo hello\n"
        "@topic main Main menu\n"
        "@navigation 7E\n"
        "\n"
        "See [the names](names), [leave](!exit), [back](!back), [<](!previous) [>](!next).\n"
        "A {yellow} and a {{green [link](hello)}} and [a {mark} inside](main).\n"
        "Escapes: \\\\ \\[ \\] \\{ \\} \\@ \\x41\\&B [Esc] (x) ]\n"
        "\\@ at the start\n"
        "Tab:\tX ╔═╗ é ░ →\n"
        "\n"
        "\\&\n"
        "\n"
        "@topic names Names\n"
        "@highlight-table\n"
        "@topic hello  Hello \\& \n");
    ASSERT_TRUE(b.result.ok) << messages(b.diag);
    const ManualSpec& s = b.result.spec;
    EXPECT_EQ(s.title, "Demo ");
    EXPECT_EQ(s.header_text, "First line\n\n  indented");
    EXPECT_EQ(s.setup.colour.text, 0x1E);
    EXPECT_EQ(s.setup.colour.hyperlink, 0xCF);
    EXPECT_EQ(s.setup.colour.border, 0x30);
    EXPECT_EQ(s.setup.mono.hilite2, 0x1F);
    EXPECT_EQ(s.setup.colour.inverse, 0x70);  // untouched attributes keep their defaults
    EXPECT_EQ(s.setup.option_flags, 0x05);
    EXPECT_EQ(s.setup.printer_filter, 1);
    EXPECT_EQ(s.setup.display_flags, 0x05);
    EXPECT_EQ(s.setup.reserved, 0x5A);
    EXPECT_EQ(s.format_byte, FORMAT_NARROW_B);

    ASSERT_EQ(s.topics.size(), 3u);  // logo, index, menu whatever the file order
    EXPECT_EQ(s.topics[0].title, "Hello ");
    EXPECT_EQ(s.topics[1].title, "Names");
    EXPECT_TRUE(s.topics[1].highlight_table);
    const TopicSpec& menu = s.topics[2];
    EXPECT_TRUE(menu.navigation);
    EXPECT_EQ(menu.navigation_byte, 0x7E);
    const std::vector<std::string> lines = {
        "See the names, leave, back, < >.",
        "A yellow and a green link and a mark inside.",
        "Escapes: \\ [ ] { } @ AB [Esc] (x) ]",
        "@ at the start",
        "Tab:    X \xC9\xCD\xBB \x82 \xB0 \x1A",
        "",
        "",
    };
    EXPECT_EQ(menu.lines, lines);
    const std::vector<LinkSpec> links = {{0, 4, 9, 1},  {0, 15, 5, -1}, {0, 22, 4, -2}, {0, 28, 1, -3},
                                         {0, 30, 1, -4}, {1, 21, 4, 0},  {1, 30, 13, 2}};
    EXPECT_EQ(menu.links, links);
    const std::vector<HighlightSpec> highlights = {{1, 2, 6, false}, {1, 15, 10, true}, {1, 32, 4, false}};
    EXPECT_EQ(menu.highlights, highlights);
}

// Plain lines are read by a shorter way than lines with markup or other
// characters; both must give the same text, and blanks at the end must go
// the same way whatever else the line holds.
TEST(Compiler, PlainAndMarkedLinesGiveTheSameText) {
    struct Case {
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        {"plain words (and) ] brackets", "plain words (and) ] brackets"},
        {"ends with blanks   ", "ends with blanks"},
        {"an escaped blank\\   ", "an escaped blank "},
        {"two backslashes\\\\   ", "two backslashes\\"},
        {"marks\\&\\] \\[ \\{\\} \\\\ \\@", "marks] [ {} \\ @"},
        {"\\x41 hex", "A hex"},
        {"tab\t and blanks \t ", "tab      and blanks"},
        {"\xc3\xa9t\xc3\xa9  ", "\x82t\x82"},
        {"{mark}ed  ", "marked"},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        const Built b = build(BASE + "@topic t Title\nfirst\n" + c.line + "\nlast\n");
        ASSERT_TRUE(b.result.ok) << c.line << "\n" << messages(b.diag);
        const std::vector<std::string> expected = {"first", c.text, "last"};
        EXPECT_EQ(b.result.spec.topics[3].lines, expected) << c.line;
    }
}

TEST(Compiler, DefaultColoursShowHighlightsAndUnderlineMonochromeLinks) {
    const Built b = build(BASE + "@colour hilite2 white\n");
    ASSERT_TRUE(b.result.ok) << messages(b.diag);
    const SetupBlock& s = b.result.spec.setup;
    // Each highlight differs from the text; on a monochrome screen the link is
    // underlined (foreground 1 on black) and differs from the highlights.
    for (const ColourSet* set : {&s.colour, &s.mono}) {
        EXPECT_NE(set->hilite1, set->text);
        EXPECT_NE(set->hilite2, set->text);
        EXPECT_NE(set->hilite1, set->hyperlink);
    }
    EXPECT_EQ(s.colour.hilite1, 0x0E);
    EXPECT_EQ(s.colour.hilite2, 0x0F);  // named in the source
    EXPECT_EQ(s.mono.hyperlink & 0x77, 0x01);
    EXPECT_NE(s.mono.hilite1 & 0x77, 0x01);
}

TEST(Compiler, GeneratesTheIndexPage) {
    const Built g = build(
        "@manual Test\n@logo logo\n@index index\n@menu menu\n@topic logo Logo\n"
        "@topic index Index\n"
        "Topics:\n"
        "@index-entries\n"
        "See also [the menu](menu).\n"
        "@topic menu Menu\n"
        "[Zeta](zeta) [alpha](alpha-page) [p](printer)\n"
        "@topic zeta Zeta\n"
        "@alias printing\n"
        "@topic alpha-page alpha\n"
        "@alias Zeta\n"
        "@topic printer Printer setup\n");
    ASSERT_TRUE(g.result.ok) << messages(g.diag);
    const TopicSpec& index = g.result.spec.topics[1];
    const std::vector<std::string> lines = {"Topics:",          "  alpha",     "  Menu", "  Printer setup",
                                            "  printing",       "  Zeta",      "  Zeta", "See also the menu."};
    EXPECT_EQ(index.lines, lines);
    const std::vector<LinkSpec> links = {{1, 2, 5, 4}, {2, 2, 4, 2}, {3, 2, 13, 5}, {4, 2, 8, 3},
                                         {5, 2, 4, 3}, {6, 2, 4, 4}, {7, 9, 8, 2}};
    EXPECT_EQ(index.links, links);
}

// `kivoc build` keeps only the bytes: the same bytes as a full compile, from
// lines read every way (plain, marked, with tabs and UTF-8, stored bytes,
// generated index lines), whatever the size.
TEST(Compiler, KeepingOnlyTheBytesGivesTheSameBytes) {
    std::string source =
        "@manual Test\n@logo logo\n@index index\n@menu menu\n@topic logo Logo\n\n  Logo\n\n"
        "@topic index Index\nTopics:\n@index-entries\nSee also [the menu](menu).\n"
        "@topic menu Menu\n[Zeta](zeta) {alpha} \\[p\\] \\x41\n\ttabbed\t\n\xc3\xa9t\xc3\xa9\n@encoded 41 00\n"
        "@topic zeta Zeta\n@alias printing\n";
    // Over a megabyte, so that the work is shared out.
    for (int i = 0; i < 40000; ++i) {
        if (i % 200 == 0) source += "@topic p" + std::to_string(i) + " Page " + std::to_string(i) + "\n";
        source += "line " + std::to_string(i % 700) + " of the page\\[s\\] and its words\n";
    }
    Diagnostics all_diag, bytes_diag;
    const CompileResult all = compile_manual(source, all_diag);
    const CompileResult bytes =
        compile_manual(std::string(source), bytes_diag, Keep::bytes);  // read in place
    ASSERT_TRUE(all.ok) << messages(all_diag);
    ASSERT_TRUE(bytes.ok) << messages(bytes_diag);
    EXPECT_EQ(bytes.bytes, all.bytes);
    EXPECT_EQ(messages(bytes_diag), messages(all_diag));
    ASSERT_EQ(all.spec.topics[2].lines.size(), 4u);
    EXPECT_EQ(all.spec.topics[2].lines[0], "Zeta alpha [p] A");
    for (const TopicSpec& t : bytes.spec.topics) EXPECT_TRUE(t.lines.empty());
}

// The logo, the index and the main menu come first in the manual wherever
// the source has them: a large source with them last gives the manual of the
// same source with them first, and every line reads back as written.
TEST(Compiler, PutsTheFixedTopicsFirstWhereverTheSourceHasThem) {
    std::string pages;  // over a megabyte, so that the work is shared out
    for (int i = 0; i < 40000; ++i) {
        if (i % 200 == 0) pages += "@topic p" + std::to_string(i) + " Page " + std::to_string(i) + "\n";
        pages += "line " + std::to_string(i % 700) + " of page " + std::to_string(i / 200) + " and its words\n";
    }
    const std::string fixed =
        "@topic logo Logo\n\n  The logo\n\n"
        "@topic index Index\nTopics:\n@index-entries\nSee also [the menu](menu).\n"
        "@topic menu Menu\n[First](p0) and [last](p39800)\n";
    const std::string settings = "@manual Test\n@logo logo\n@index index\n@menu menu\n";
    Diagnostics first_diag, last_diag;
    const CompileResult first = compile_manual(settings + fixed + pages, first_diag);
    const CompileResult last = compile_manual(std::string(settings + pages + fixed), last_diag, Keep::bytes);
    ASSERT_TRUE(first.ok) << messages(first_diag);
    ASSERT_TRUE(last.ok) << messages(last_diag);
    EXPECT_EQ(last.bytes, first.bytes);
    const ReadResult read = read_manual(last.bytes);
    ASSERT_TRUE(read.manual) << read.error;
    ASSERT_EQ(read.manual->spec.topics.size(), first.spec.topics.size());
    for (size_t t = 0; t < first.spec.topics.size(); ++t) {
        EXPECT_EQ(read.manual->spec.topics[t].title, first.spec.topics[t].title) << t;
        EXPECT_EQ(read.manual->spec.topics[t].lines, first.spec.topics[t].lines) << t;
    }
    EXPECT_EQ(first.spec.topics[0].lines, (std::vector<std::string>{"  The logo"}));
    EXPECT_EQ(first.spec.topics[2].lines, (std::vector<std::string>{"First and last"}));
}

// A large source is read in two halves at once, each line with escapes
// written over with its text: what comes of it is what a reading from the
// top gives, messages in order at their lines, and settings in the second
// half still count.
TEST(Compiler, ReadsALargeSourceAsFromTheTop) {
    struct Case {
        const char* late_setting;  // put in the last topic's middle
        const char* title;
    };
    const Case cases[] = {{"", "Test"}, {"@manual Later\n", "Later"}, {"@# a comment\n", "Test"}};
    for (const Case& c : cases) {
        std::string source = "@manual Test\n@logo logo\n@index index\n@menu menu\n";
        int line = 4;
        std::vector<int> faulty;  // lines of the links left open
        auto add = [&](const std::string& text) {
            source += text;
            line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        };
        const int topics = 400;
        for (int t = 0; t < topics; ++t) {
            const std::string label = t == 0 ? "logo" : t == 1 ? "index" : t == 2 ? "menu" : "p" + std::to_string(t);
            add("@topic " + label + " Page " + std::to_string(t) + "\n");
            for (int i = 0; i < 150; ++i) {
                if (i == 75 && t % 100 == 50) {
                    add("a [link](left open\n");
                    faulty.push_back(line);
                }
                if (i == 75 && t == topics - 1) add(c.late_setting);
                add("line " + std::to_string(i) + " of page " + std::to_string(t) + "\\.\n");
            }
        }
        ASSERT_GT(source.size(), 1u << 20);
        Built b;
        b.result = compile_manual(std::string(source), b.diag);
        ASSERT_TRUE(b.result.ok) << c.late_setting;
        EXPECT_EQ(b.result.spec.title, c.title);
        std::vector<int> reported;
        for (const Diagnostic& d : b.diag.items())
            if (d.message.find("not closed") != std::string::npos) reported.push_back(d.pos.line);
        EXPECT_EQ(reported, faulty) << c.late_setting;
        ASSERT_EQ(b.result.spec.topics.size(), static_cast<size_t>(topics));
        EXPECT_EQ(b.result.spec.topics[topics - 1].lines.back(),
                  "line 149 of page " + std::to_string(topics - 1) + ".");
        EXPECT_EQ(b.result.spec.topics[2].lines.front(), "line 0 of page 2.");
    }
}

TEST(Compiler, BlankLinesNextToTheIndexEntriesStay) {
    struct Case {
        std::string index_body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"@index-entries\n\n[Menu](menu)\n", {"  Menu", "", "Menu"}},
        {"Topics:\n\n@index-entries\n", {"Topics:", "", "  Menu"}},
        {"\n\n@index-entries\n\n\n", {"  Menu"}},  // the page's own ends still lose theirs
        {"\nText\n\n", {"Text"}},
    };
    for (const Case& c : cases) {
        const Built b = build("@manual T\n@logo logo\n@index index\n@menu menu\n@topic logo Logo\n"
                              "@topic index Index\n" +
                              c.index_body + "@topic menu Menu\n[Index](index)\n");
        ASSERT_TRUE(b.result.ok) << messages(b.diag);
        EXPECT_EQ(b.result.spec.topics[1].lines, c.lines) << c.index_body;
    }
}

TEST(Compiler, SwitchesToTheWideFormOnlyWhenNeeded) {
    std::string many = BASE + "[last](t260)\n";
    for (int i = 3; i <= 260; ++i) many += "@topic t" + std::to_string(i) + " T\n[next](t" + std::to_string(i + 1 > 260 ? 3 : i + 1) + ")\n";
    const Built wide = build(many);
    ASSERT_TRUE(wide.result.ok) << messages(wide.diag);
    EXPECT_EQ(wide.result.spec.format_byte, FORMAT_WIDE);
    EXPECT_EQ(wide.result.spec.topics[2].links[0].target, 260);

    const Built narrow = build(BASE + "[a](t3)\n@topic t3 T\n[b](menu)\n");
    ASSERT_TRUE(narrow.result.ok) << messages(narrow.diag);
    EXPECT_EQ(narrow.result.spec.format_byte, FORMAT_NARROW_A);

    const Built forced = build(BASE + "@form wide\n[a](t3)\n@topic t3 T\n[b](menu)\n");
    EXPECT_EQ(forced.result.spec.format_byte, FORMAT_WIDE);
    EXPECT_EQ(build(BASE + "[a](t3)\n@topic t3 T\n[b](menu)\n").result.bytes, narrow.result.bytes);  // deterministic
}

// Text made of symbols without repeats: neither the dictionary nor runs shorten it.
std::string incompressible_line(std::mt19937& rng) {
    static const std::string SYMBOLS = "!#$%&'()*+,-./:;<=>?^_|~";
    std::string s;
    while (s.size() < 99) {
        char c = SYMBOLS[rng() % SYMBOLS.size()];
        if (s.empty() || s.back() != c) s += c;
    }
    return s;
}

TEST(Compiler, ReportsEveryLimitAtItsPlace) {
    std::mt19937 rng(1);
    std::string long_topic = "@form wide\n";
    for (int i = 0; i < 700; ++i) long_topic += incompressible_line(rng) + "\n";
    std::string many_topics = "@form wide\n";
    for (int i = 0; i < 2100; ++i) many_topics += "@topic t" + std::to_string(i) + " T\n";
    std::string many_lines = "@form narrow\n";
    for (int i = 0; i < 256; ++i) many_lines += "x\n";
    std::string many_links = "@form narrow\n";
    for (int i = 0; i < 256; ++i) many_links += "[x](menu)\n";
    std::string many_narrow_topics = "@form narrow\n";
    for (int i = 0; i < 253; ++i) many_narrow_topics += "@topic t" + std::to_string(i) + " T\n";
    std::string far_link;
    for (int i = 0; i < 1024; ++i) far_link += "x\n";
    far_link += "[a](menu)\n";

    struct Case {
        std::string text;  // appended to BASE, in the main menu topic
        std::string message;
        int line, col;
        Severity severity = Severity::error;
    };
    const Case cases[] = {
        {"Link [" + std::string(64, 'x') + "](menu)", "link text is 64 characters; at most 63 fit", 8, 6},
        {std::string(256, ' ') + "[a](menu)", "links and highlights must start by column 255", 8, 257},
        {far_link, "links fit on lines 0 to 1023", 1032, 1},
        {"@link 1024 0 1 menu", "line 1024; links fit on lines 0 to 1023", 8, 7},
        {"@link 0 256 1 menu", "column 256; links must start by column 255", 8, 7},
        {"{" + std::string(128, 'x') + "}", "highlight is 128 characters; at most 127 fit", 8, 1},
        {"@highlight 0 0 128 1", "highlight is 128 characters; at most 127 fit", 8, 12},
        {"@form narrow\n[a](#300)", "the narrow form links to 252 topics at most (0 to 251); use @form wide", 9, 5},
        {many_lines, "has 256 lines: the narrow form counts at most 255 per topic", 7, 8},
        {many_links, "has 256 links: the narrow form counts at most 255 per topic", 7, 8},
        {many_narrow_topics, "256 topics: the narrow form counts at most 255; use @form wide", 0, 0},
        {many_topics, "readers check only the first 8096", 0, 0},
        {long_topic, "records must stay below 65,536", 7, 8},
        {std::string(100, 'x'), "line is 100 characters; at most 99 fit", 8, 1},
        {std::string(79, 'x'), "line is 79 characters; a page shows the first 78", 8, 1, Severity::warning},
        {"@topic t3 " + std::string(82, 'x') + "\n[t](t3)", "title is 82 characters; at most 81 fit", 8, 11},
        {"@topic t3 " + std::string(78, 'x') + "\n[t](t3)", "from 78 on it is shown cut", 8, 11, Severity::warning},
        {"@manual " + std::string(48, 'T'), "manual title is 48 characters; at most 47 fit", 8, 9},
        {"@manual " + std::string(47, 'T'), "covers the start of the key bar", 8, 9, Severity::warning},
        {"[a](nowhere)", "link to unknown label 'nowhere'", 8, 5},
        {"[a](!quit)", "unknown command '!quit'", 8, 5},
        {"[a](#x1)", "'#x1' is not a topic number", 8, 5},
        {"@topic menu Again", "label 'menu' is already used by the topic at line 7", 8, 8},
        {"@topic lonely Lonely", "no link leads to topic 'lonely'", 8, 8, Severity::warning},
        {"x\xE2\x9C\x93y", "character U+2713 has no code page 437 form", 8, 2},
        {"ab\xC3(", "invalid UTF-8 byte sequence", 8, 3},
        {"a \\q", "unknown escape \\q", 8, 3},
        {"a \\x4", "\\x needs two hex digits", 8, 3},
        {"a \\", "a backslash ends the line", 8, 3},
        {"a {abc", "highlight is not closed", 8, 3},
        {"a } b", "'}' closes no highlight", 8, 3},
        {"{a {b} c}", "highlights cannot nest", 8, 4},
        {"{{a}", "a {{ highlight closes with }}", 8, 4},
        {"{a [b} c](menu)", "a link inside a highlight must end before the highlight does", 8, 6},
        {"[a {b](menu) c}", "a highlight opened inside a link must close inside it", 8, 4},
        {"[a](menu)\n@link 0 0 1 menu", "either inline links or @link lines", 9, 1},
        {"@header " + std::string(513, 'h'), "header text is 513 bytes; at most 512 fit", 8, 1},
        {"@header a\xE2\x86\x92" "b", "contains the character 1Ah", 8, 1},
        {"@frobnicate", "unknown directive @frobnicate", 8, 1},
        {"@colour text purple", "unknown colour 'purple'", 8, 9},
        {"@colour text white on yellow", "background colours are the first eight", 8, 9},
        {"@options turbo", "unknown setting 'turbo'", 8, 10},
        {"@link 1 2 menu", "expected LINE COLUMN LENGTH TARGET", 8, 7},
        {"@encoded 0G", "expected the line's bytes in hex", 8, 10},
        {"@encoded 41", "stored line bytes must be whole tokens ending with one 00h", 8, 1},
        {"@index-entries", "@index-entries belongs in the index topic", 8, 1},
        {"@word", "a dictionary word cannot be empty", 8, 6},
        {"@words all", "@words: expected none", 8, 8},
        {"@words none\n@word a", "@word cannot follow @words none", 9, 7},
        {"@word a\n@words none", "@words none cannot follow @word lines", 9, 8},
        {"See [Go](menu", "link is not closed", 8, 5, Severity::warning},
        {"[a](menu) [b](menu", "link is not closed", 8, 11, Severity::warning},
    };
    for (const Case& c : cases) {
        const Built b = build(BASE + c.text + "\n");
        const Diagnostic* d = b.diag.find(c.message);
        ASSERT_NE(d, nullptr) << "expected \"" << c.message << "\", got:\n" << messages(b.diag);
        EXPECT_EQ(d->pos.line, c.line) << c.message;
        EXPECT_EQ(d->pos.col, c.col) << c.message;
        EXPECT_EQ(d->severity, c.severity) << c.message;
        EXPECT_EQ(b.result.ok, c.severity == Severity::warning) << c.message << "\n" << messages(b.diag);
        if (!b.result.ok) {
            EXPECT_TRUE(b.result.bytes.empty());
        }
    }
}

// The places of body lines keep their columns when lines are put before,
// among and after them.
TEST(LinePositions, KeepTheirColumnsThroughInsertions) {
    LinePositions places;
    places.push_back({10, 1});
    places.push_back({11, 4});
    places.push_back({12, 1});
    places.insert(1, 2, {5, 3});
    places.insert(0, 1, {2, 1});
    places.push_back({13, 7});
    const std::vector<std::pair<int, int>> expected = {{2, 1}, {10, 1}, {5, 3}, {5, 3}, {11, 4}, {12, 1}, {13, 7}};
    ASSERT_EQ(places.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(places[i].line, expected[i].first) << i;
        EXPECT_EQ(places[i].col, expected[i].second) << i;
    }
}

// Kept as runs, the places are those of a plain list: lines that follow on
// in the source or do not, in one column or in several, with lines put in at
// the start, inside runs, at their edges and at the end.
TEST(LinePositions, AreThePlacesOfAPlainList) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        LinePositions places;
        std::vector<SourcePos> plain;
        int line = 1;
        for (int step = 0; step < 30; ++step) {
            const SourcePos pos{line, rng() % 4 ? 1 : static_cast<int>(rng() % 3 + 2)};
            line += static_cast<int>(rng() % 5 ? 1 : rng() % 3);
            if (rng() % 6) {
                places.push_back(pos);
                plain.push_back(pos);
            } else {
                const size_t at = rng() % (plain.size() + 1), count = rng() % 3;
                places.insert(at, count, pos);
                plain.insert(plain.begin() + static_cast<ptrdiff_t>(at), count, pos);
            }
        }
        ASSERT_EQ(places.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(places[i].line, plain[i].line) << "round " << round << ", line " << i;
            ASSERT_EQ(places[i].col, plain[i].col) << "round " << round << ", line " << i;
        }
    }
}

TEST(Compiler, ReportsMissingRolesAndStrayText) {
    struct Case {
        std::string source, message;
    };
    const Case cases[] = {
        {"@manual T\n@logo a\n@index b\n@topic a A\n@topic b B\n", "no topic is named for @menu"},
        {"@manual T\n@logo a\n@index a\n@menu b\n@topic a A\n@topic b B\n", "must be three different topics"},
        {"@manual T\n@logo a\n@index b\n@menu c\n@topic a A\n@topic b B\n", "@menu names 'c', which no topic has"},
        {"@logo a\n@index b\n@menu c\n@topic a A\n@topic b B\n@topic c C\n", "the manual has no title"},
        {"@manual T\nstray text\n", "text before the first topic"},
        {"@manual T\n@logo a\n@index b\n@menu c\n@topic a A\n@topic b B\n" + std::string(82, 'i') + "\n@topic c C\n",
         "index line is 82 characters; at most 81 fit"},
        {"@manual T\n@alias x\n", "@alias belongs inside a topic"},
    };
    for (const Case& c : cases) {
        const Built b = build(c.source);
        EXPECT_FALSE(b.result.ok) << c.source;
        EXPECT_NE(b.diag.find(c.message), nullptr) << "expected \"" << c.message << "\", got:\n" << messages(b.diag);
    }
}

TEST(DictionaryChooser, KeepsToItsLimitsAndChoosesOnlyWordsThatPay) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Manual pages of the manual viewer show topics and links. ";
    const std::vector<TextLine> lines = {{text}, {"Manual"}, {"rare words appear once"}};
    const auto all = choose_dictionary(lines, 8000);
    EXPECT_LT(encoded_size(lines, all), encoded_size(lines, {}) * 6 / 10);
    EXPECT_NE(std::find(all.begin(), all.end(), "manual"), all.end());  // serves "Manual" too
    EXPECT_EQ(std::find(all.begin(), all.end(), "rare"), all.end());    // one use does not pay for itself
    const auto few = choose_dictionary(lines, 8000, 2);
    EXPECT_EQ(few.size(), 2u);
    const auto small = choose_dictionary(lines, 12);
    size_t bytes = 0;
    for (const std::string& w : small) bytes += w.size() + 1;
    EXPECT_LE(bytes, 12u);
    EXPECT_FALSE(small.empty());
    EXPECT_EQ(choose_dictionary(lines, 8000), all);
}

// Indentation and lines that come back word for word are words too; when
// the number of words is what runs out, the words saving most are taken,
// when the header's room runs out, those saving most per byte.
TEST(DictionaryChooser, TakesIndentationAndRepeatedLinesAndTheBestWordsForTheLimit) {
    const std::string passage = "These flags are available to every command of the set.";
    std::vector<TextLine> lines;
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) texts.push_back("       xyz xyz " + std::to_string(i));
    for (int i = 0; i < 10; ++i) texts.push_back("   " + passage);
    for (const std::string& t : texts) lines.push_back({t});
    std::string stored = passage;
    stored[0] = 't';  // kept with a small first letter: the capitalised form serves it
    const auto all = choose_dictionary(lines, 8000);
    // Seven blanks: six and the spaced form, or seven.
    EXPECT_TRUE(std::find(all.begin(), all.end(), "      ") != all.end() ||
                std::find(all.begin(), all.end(), "       ") != all.end());
    EXPECT_LT(encoded_size(lines, all), encoded_size(lines, {}) / 2);
    EXPECT_NE(std::find(all.begin(), all.end(), stored), all.end());
    EXPECT_EQ(choose_dictionary(lines, 8000, 1), std::vector<std::string>{stored});
    EXPECT_EQ(choose_dictionary(lines, 10, 1), std::vector<std::string>{"xyz"});
}

// A word is ranked by what it saves once its room in the header is paid: a
// long word used twice saves less than a short one used often, though each
// of its uses saves more.
TEST(DictionaryChooser, RanksWordsByTheirSavingLessTheirRoom) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) texts.push_back("abcdefghij " + std::to_string(i));
    for (int i = 0; i < 6; ++i) texts.push_back("vwxyz " + std::to_string(i));
    const std::vector<TextLine> lines(texts.begin(), texts.end());  // views into `texts`
    const std::vector<std::string> chosen = choose_dictionary(lines, 8000, 1);
    ASSERT_EQ(chosen, std::vector<std::string>{"vwxyz"});
    // With its room in the header counted, it is the better of the two.
    EXPECT_LT(encoded_size(lines, chosen) + 6, encoded_size(lines, {"abcdefghij"}) + 11);
}

// The chooser's encoding of `lines` and encode_lines with its words give each
// line as encoding it alone does, and the word counts add up the same.
void expect_encoded_line_by_line(const std::vector<TextLine>& lines) {
    EncodedText encoded;
    const std::vector<std::string> words = choose_dictionary(lines, 4000, 254, &encoded);
    ASSERT_FALSE(words.empty());
    const WordDictionary dictionary(words);
    std::vector<WordUse> uses(words.size()), expected_uses(words.size());
    const EncodedText again = encode_lines(lines, dictionary, &uses);
    ASSERT_EQ(encoded.starts.size(), lines.size());
    std::vector<uint8_t> one;
    for (size_t i = 0; i < lines.size(); ++i) {
        one.clear();
        encode_line_into(one, lines[i].text(), dictionary, lines[i].role(), &expected_uses);
        const auto got = encoded.line(i);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), one.begin(), one.end())) << "line " << i;
        const auto got_again = again.line(i);
        ASSERT_TRUE(std::equal(got_again.begin(), got_again.end(), one.begin(), one.end())) << "line " << i;
    }
    for (size_t k = 0; k < words.size(); ++k) {
        EXPECT_EQ(uses[k].tokens, expected_uses[k].tokens) << words[k];
        EXPECT_EQ(uses[k].characters, expected_uses[k].characters) << words[k];
    }
}

// Large inputs are encoded in parts on every core, and the chooser hands its
// last encoding on renumbered: both must equal encoding each line on its own
// with the words in their final order, the word counts included.
TEST(DictionaryChooser, EncodesLargeInputsLikeOneLineAtATime) {
    std::mt19937 rng(11);
    const char* const vocabulary[] = {"manual", "Manual", "page", "topic", "index", "the", "of", "----", "\x01", "a"};
    std::vector<std::string> texts;
    size_t total = 0;
    while (total < (3u << 20) / 2) {  // over the size that is shared out
        std::string t;
        while (t.size() < 70) t += std::string(vocabulary[rng() % 10]) + (rng() % 4 ? " " : "");
        total += t.size();
        texts.push_back(std::move(t));
    }
    std::vector<TextLine> lines;
    for (size_t i = 0; i < texts.size(); ++i) lines.push_back({texts[i], i % 50 ? LineRole::body : LineRole::title});
    expect_encoded_line_by_line(lines);
}

// Sources repeat lines; a repeat may be encoded once and copied. Lines drawn
// from a few texts (two that a title must escape, an empty one), in both
// roles, spread over the parts shared out: every line and every word count
// is as if each line were encoded alone.
TEST(DictionaryChooser, RepeatedLinesEncodeAsIfAlone) {
    const std::string texts[] = {"",         "\xFF starts with the literal escape byte", "\xFF" "ab", "\x01" "a token",
                                 "   ----   ", "manual page manual page", "the index of the manual",
                                 "Manual Page manual"};
    std::mt19937 rng(5);
    std::vector<TextLine> lines;
    size_t total = 0;
    while (total < (3u << 20) / 2) {
        const std::string& t = texts[rng() % std::size(texts)];
        lines.push_back({t, rng() % 3 ? LineRole::body : LineRole::title});
        total += t.size();
    }
    expect_encoded_line_by_line(lines);
}

// A line whose encoding takes 255 bytes or more, alone and repeated, in both
// roles: its end is found by reading its tokens, to the same bytes. (Too
// long for the header, the line is no word of its own.)
TEST(DictionaryChooser, LongLinesEncodeAsIfAlone) {
    std::string long_text;
    for (int i = 0; i < 320; ++i) long_text += "manual \x01page ";  // the escaped byte keeps it long
    const std::vector<TextLine> lines = {{long_text}, {"manual page"}, {long_text}, {long_text, LineRole::title}};
    expect_encoded_line_by_line(lines);
}

// A whole line comes back as one word even when each of its lines differs
// in indentation, the case of its first letter or its role; a line that
// comes once is left to its words.
TEST(DictionaryChooser, CountsALineWordOverItsIndentationCaseAndRole) {
    const std::vector<TextLine> lines = {{"  Every command takes these flags.", LineRole::body},
                                         {"    every command takes these flags.", LineRole::title},
                                         {"Every command takes these flags.", LineRole::body},
                                         {"  Only one line says this and nothing else.", LineRole::body}};
    const std::vector<std::string> words = choose_dictionary(lines, 4000);
    EXPECT_NE(std::find(words.begin(), words.end(), "every command takes these flags."), words.end());
    EXPECT_EQ(std::find(words.begin(), words.end(), "only one line says this and nothing else."),
              words.end());
}

// A word that pays only through the lines repeating it is chosen: every
// repeat counts.
TEST(DictionaryChooser, CountsEveryRepeatOfALine) {
    const std::vector<TextLine> lines(50, TextLine{"xylophone.", LineRole::body});
    const std::vector<std::string> words = choose_dictionary(lines, 4000);
    EXPECT_NE(std::find(words.begin(), words.end(), "xylophone"), words.end());
}

}  // namespace
}  // namespace kivo::tools

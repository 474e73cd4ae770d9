// Printing a topic: the printer page layout, the filter, the banner and the
// failures that make a print report 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "services/printer.h"
#include "testkit/manual_session.h"
#include "testkit/screen_text.h"
#include "viewer/printing.h"

namespace kivo {
namespace {

using testkit::ManualSession;

std::string numbered_line(int i) { return "line " + std::to_string(i); }

struct PrintingFixture : ::testing::Test {
    ManualSession s;
    std::string out = s.dir.path() + "printer.out";
    WindowGeometry geometry;  // full screen: bottom frame row 24

    PrintingFixture() { s.env["KIVOPRINTER"] = "file:" + out; }

    // Opens a manual whose main menu has `lines` and the given title.
    void open_topic(std::vector<std::string> lines, std::string title = "Main Menu") {
        ManualSpec spec = testkit::small_manual("Printing", std::move(lines));
        spec.topics[2].title = std::move(title);
        s.add_manual(spec, "PRINT.KV");
        ASSERT_TRUE(s.open(0));
    }
    std::string printed() {
        auto bytes = testkit::read_file_bytes(out);
        return std::string(bytes.begin(), bytes.end());
    }
};

// The layout written out by hand from its description: three blank lines, the
// title and a blank line at the top of every printer page (a heading on the
// later ones), a form feed between pages and at the end. Lines end in LF, as
// this host's text does, without the blanks that end them.
std::string expected_layout(const std::string& title, int lines, int per_page) {
    std::string heading = title.substr(0, 65) + "  ...continued";
    std::string text = "\n\n\n" + title.substr(0, title.find_last_not_of(' ') + 1) + "\n\n";
    for (int i = 0; i < lines; ++i) {
        if (i > 0 && i % per_page == 0) text += "\f\n\n\n" + heading + "\n\n";
        text += numbered_line(i) + "\n";
    }
    return text + "\f";
}

TEST_F(PrintingFixture, PagesOfFiftyFiveAndSeventySevenLinesWithContinuationHeadings) {
    // A title long enough that the heading takes only its first 65 characters.
    std::string title(70, 'T');
    std::string centred = "    " + title + "    ";  // centred in 78 columns
    struct Case {
        int lines;
        uint16_t per_page;
        int form_feeds;
    };
    const std::vector<Case> cases = {
        {0, LINES_PER_PAGE_F4, 1},   {55, LINES_PER_PAGE_F4, 1},        {56, LINES_PER_PAGE_F4, 2},
        {111, LINES_PER_PAGE_F4, 3}, {100, LINES_PER_PAGE_SHIFT_F4, 2}, {77, LINES_PER_PAGE_SHIFT_F4, 1},
    };
    for (const auto& c : cases) {
        ManualSession fresh;
        std::string path = fresh.dir.path() + "printer.out";
        fresh.env["KIVOPRINTER"] = "file:" + path;
        std::vector<std::string> lines;
        for (int i = 0; i < c.lines; ++i) lines.push_back(numbered_line(i));
        ManualSpec spec = testkit::small_manual("Printing", lines);
        spec.topics[2].title = title;
        fresh.add_manual(spec, "PRINT.KV");
        ASSERT_TRUE(fresh.open(0));

        EXPECT_EQ(print_topic(fresh.services, fresh.database, c.per_page), 1);
        auto bytes = testkit::read_file_bytes(path);
        std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text, expected_layout(centred, c.lines, c.per_page)) << c.lines << "/" << c.per_page;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), c.form_feeds);
    }
    // A printer page of 55 body lines holds 60 lines; one of 77 holds 82.
    std::string layout = expected_layout(centred, 200, 55);
    EXPECT_EQ(std::count(layout.begin(), layout.begin() + static_cast<long>(layout.find('\f')), '\n'), 60);
    layout = expected_layout(centred, 200, 77);
    EXPECT_EQ(std::count(layout.begin(), layout.begin() + static_cast<long>(layout.find('\f')), '\n'), 82);
}

TEST(PrinterBytes, FilterOnGivesAsciiFilterOffGivesGlyphs) {
    struct Case {
        std::string text;
        int filter;
        uint8_t filter_byte;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        // Filter on: the table, then '*' for anything outside 20h..7Fh.
        {"\xBA\xC9\xCD\xBB\xB3\xC4\xC8\xBC", 1, 1, "|/=\\|-\\/"},
        {"\xDA\xBF\xC0\xD9\x07\xFE\xF9\xFA", 1, 1, "/\\\\/oo.."},
        {"\x10\x11\x18\x19\x1A\x1B\x1E\x1F\xAE\xAF", 1, 1, "><^v><^v<>"},
        {"\xB1\tA~\x7F\x82", 1, 1, "**A~\x7F*"},
        // Filter off: twelve control bytes become blanks, the rest their glyphs.
        {"a\tb\rc\nd\fe\x1B" "f\x1Ag\x07h\x08i\x0Bj\x0Ek\x0F", 1, 0, "a b c d e f g h i j k "},
        {"\xB1\xC9\xCD\xBB\x10\x01", 1, 0, "\u2592\u2554\u2550\u2557\u25BA\u263A"},
        {"\xBA", 1, 2, "\u2551"},  // any other filter byte: unchanged
        {"\t\xBA", 1, 2, "\t\u2551"},
        // Without the filter switch the fixed texts go out as they are.
        {"\f \r\n", 0, 1, "\f \r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printer_bytes(c.text, c.filter, c.filter_byte), c.bytes)
            << c.text << " filter " << c.filter << "/" << int(c.filter_byte);
}

TEST_F(PrintingFixture, TheManualsFilterByteChoosesAsciiOrUtf8) {
    open_topic({"\xC9\xCD\xBB x\ty \xB1"}, "\xCD Title \xCD");
    s.services.colours.printer_filter = 1;
    EXPECT_EQ(print_topic(s.services, s.database, LINES_PER_PAGE_F4), 1);
    std::string on = printed();
    EXPECT_NE(on.find("/=\\ x*y *\n"), std::string::npos);
    EXPECT_NE(on.find("= Title =\n"), std::string::npos);  // the title goes through the filter too

    ::unlink(out.c_str());
    s.services.colours.printer_filter = 0;
    EXPECT_EQ(print_topic(s.services, s.database, LINES_PER_PAGE_F4), 1);
    std::string off = printed();
    EXPECT_NE(off.find("\u2554\u2550\u2557 x y \u2592\n"), std::string::npos);
    EXPECT_NE(off.find("\u2550 Title \u2550"), std::string::npos);
    // Printing leaves the title on the screen and for later headings as it was.
    EXPECT_NE(s.database.topic.title_text().find("\xCD Title \xCD"), std::string::npos);
}

TEST_F(PrintingFixture, BannerBlinksOnTheBottomFrameAndIsDrawnBackOver) {
    open_topic({"a"});
    s.services.screen.write_string(" More ", 24, 2, s.services.colours.inverse);
    int presents = s.terminal.presents;
    show_printing_banner(s.services, geometry, 1);
    EXPECT_GT(s.terminal.presents, presents);  // on the terminal before any byte is sent
    EXPECT_EQ(testkit::row_text(s.services.screen, 24).substr(2, 10), " Printing ");
    EXPECT_EQ(s.services.screen.cell(24, 2).attr, 0x8F);
    EXPECT_EQ(s.services.screen.cell(24, 11).attr, 0x8F);

    show_printing_banner(s.services, geometry, 0);
    for (int col = 2; col < 15; ++col) {  // also over the " More " mark
        EXPECT_EQ(s.services.screen.cell(24, col).ch, 0xCD) << col;
        EXPECT_EQ(s.services.screen.cell(24, col).attr, s.services.colours.text) << col;
    }

    WindowGeometry upper;
    upper.window_bottom_row = 12;
    show_printing_banner(s.services, upper, 1);
    EXPECT_EQ(testkit::row_text(s.services.screen, 12).substr(2, 10), " Printing ");
}

TEST_F(PrintingFixture, EveryFailureBeepsOnceAndReportsZero) {
    open_topic({"one", "two"});
    std::vector<uint16_t> asked;
    s.services.dos.install_critical_error_handler([&](uint16_t code) {
        asked.push_back(code);
        return CriticalAction::Fail;
    });
    struct Case {
        std::string printer;
        size_t questions;  // how often the Retry/Cancel box asked
    };
    const std::vector<Case> cases = {
        {"no-such-printer-command", 0},          // not ready: nothing is sent
        {"file:" + s.dir.path() + "no/dir/x", 0},  // the file cannot be opened
        {"false", 1},                              // the command fails
    };
    for (const auto& c : cases) {
        s.env["KIVOPRINTER"] = c.printer;
        asked.clear();
        int beeps = s.terminal.beeps;
        EXPECT_EQ(print_with_banner(s.services, s.database, geometry, LINES_PER_PAGE_F4), 0) << c.printer;
        EXPECT_EQ(s.terminal.beeps - beeps, 1) << c.printer;
        EXPECT_EQ(asked.size(), c.questions) << c.printer;
        EXPECT_EQ(s.services.screen.cell(24, 3).ch, 0xCD) << "banner removed";
    }
    s.env["KIVOPRINTER"] = "file:" + out;
    int beeps = s.terminal.beeps;
    EXPECT_EQ(print_with_banner(s.services, s.database, geometry, LINES_PER_PAGE_F4), 1);
    EXPECT_EQ(s.terminal.beeps, beeps);
}

TEST_F(PrintingFixture, EscTypedWhileThePrinterWaitsGivesThePrintUpWithoutABeep) {
    open_topic({"one", "two"});
    s.env["KIVOPRINTER"] = "sleep 60";  // takes the job into its pipe and never ends
    s.terminal.key('x').key(KEY_ESC).key('y');
    int beeps = s.terminal.beeps;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(print_with_banner(s.services, s.database, geometry, LINES_PER_PAGE_F4), PRINT_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(s.terminal.beeps, beeps);
    EXPECT_EQ(s.services.screen.cell(24, 3).ch, 0xCD) << "banner removed";
    // Esc was the print's; the keys around it are still there for the page.
    EXPECT_EQ(s.services.keyboard.read_key(), 'x');
    EXPECT_EQ(s.services.keyboard.read_key(), 'y');
}

TEST_F(PrintingFixture, CommandThatStopsReadingEndsThePrint) {
    // 200 KB of output, far more than a pipe holds, from a small record.
    ManualSpec spec = testkit::small_manual("Printing", std::vector<std::string>(2000, std::string(99, 'x')));
    spec.format_byte = FORMAT_WIDE;
    s.add_manual(spec, "BIG.KV");
    ASSERT_TRUE(s.open(0));
    s.env["KIVOPRINTER"] = "head -c 20";
    EXPECT_EQ(print_topic(s.services, s.database, LINES_PER_PAGE_F4), 0);
    EXPECT_EQ(s.services.dos.critical_error_code, CRITICAL_WRITE_FAULT);
}

}  // namespace
}  // namespace kivo

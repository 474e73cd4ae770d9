// Decoding, stepping over, centring and drawing encoded lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/line_decoding.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "testkit/screen_text.h"

namespace kivo {
namespace {

using Bytes = std::vector<uint8_t>;

// Words are numbered from 1 in the order they are added, so in the cases below the byte after a
// word token names a word by that number; 0 or a number past the count decodes to nothing.
Dictionary words(std::initializer_list<std::string_view> list) {
    Dictionary d;
    for (auto w : list) d.add(w);
    return d;
}

// consumed counts every byte stepped over, the closing 00h included, and all three functions that
// walk a line must report the same count.
struct DecodeCase {
    const char* name;
    Bytes encoded;
    std::string decoded;
    size_t consumed;
};

// Bytes 00h to 05h and FFh are tokens. 00h ends the line. 01h n c repeats c n times. 02h and 03h
// insert word n, and 03h adds a space. 04h and 05h do the same with the word's first byte lowered
// by 32, so 10h wraps to F0h. FFh c emits c as is. For example 'a' 01h 04h '-' 'b' 00h gives
// a----b and consumes 6 bytes. A repeated or literal byte is never read as a token.
TEST(DecodeLine, TokensDecodeAsTheTableSays) {
    static const std::string all_plain = [] {
        std::string s;
        for (int c = 0x06; c <= 0xFE; ++c) s += static_cast<char>(c);
        return s;
    }();
    Bytes plain_bytes(all_plain.begin(), all_plain.end());
    plain_bytes.push_back(0);
    Dictionary dict = words({"index", "topic", "\x10x"});
    const DecodeCase cases[] = {
        {"empty line", {0x00}, "", 1},
        {"run of zero", {0x01, 0x00, 'A', 0x00}, "", 4},
        {"run", {'a', 0x01, 0x04, '-', 'b', 0x00}, "a----b", 6},
        {"run of a control byte", {0x01, 0x06, 0x02, 0x00}, "\x02\x02\x02\x02\x02\x02", 4},
        {"word", {0x02, 0x01, 0x00}, "index", 3},
        {"word and space", {0x03, 0x02, 'x', 0x00}, "topic x", 4},
        {"capital word", {0x04, 0x01, 0x00}, "Index", 3},
        {"capital word and space", {0x05, 0x01, 0x00}, "Index ", 3},
        {"capital subtracts 32 from any first byte", {0x04, 0x03, 0x00}, "\xF0x", 3},
        {"literal FF", {0xFF, 0xFF, 0x00}, "\xFF", 3},
        {"literal 01", {0xFF, 0x01, 0x00}, "\x01", 3},
        {"literal NUL ends the text but not the line", {'a', 0xFF, 0x00, 'b', 0x00}, "a", 5},
        {"plain characters", plain_bytes, all_plain, plain_bytes.size()},
        {"only the first line", {'a', 0x00, 'b', 0x00}, "a", 2},
    };
    // Each case goes through decode_line, measure_line and next_line, so a change to one of them
    // must keep the step count of the other two.
    for (const auto& c : cases) {
        char out[300];
        EXPECT_EQ(decode_line(c.encoded, dict, out), c.consumed) << c.name;
        EXPECT_EQ(std::string(out), c.decoded) << c.name;
        LineSize size = measure_line(c.encoded, dict);
        EXPECT_EQ(size.consumed, c.consumed) << c.name;
        EXPECT_EQ(next_line(c.encoded, 0), c.consumed) << c.name;
    }
}

// Damaged input is never read past its end. A missing 00h ends the line at the end of the data,
// and a token cut short consumes whatever is left: 'a' 01h 05h consumes 3 bytes and emits only a.
TEST(DecodeLine, DamagedLinesStayInsideTheirBuffers) {
    Dictionary dict = words({"word"});
    const DecodeCase cases[] = {
        {"word number 0", {0x02, 0x00, 'x', 0x00}, "x", 4},
        {"word number beyond the dictionary", {0x05, 0x02, 'x', 0x00}, "x", 4},
        {"no 00h: ends at the end of the data", {'a', 'b'}, "ab", 2},
        {"run cut off", {'a', 0x01, 0x05}, "a", 3},
        {"word token cut off", {'a', 0x02}, "a", 2},
        {"literal cut off", {0xFF}, "", 1},
        {"nothing at all", {}, "", 0},
    };
    for (const auto& c : cases) {
        char out[LINE_BUFFER];
        EXPECT_EQ(decode_line(c.encoded, dict, out), c.consumed) << c.name;
        EXPECT_EQ(std::string(out), c.decoded) << c.name;
        EXPECT_EQ(next_line(c.encoded, 0), c.consumed) << c.name;
    }
}

// The span's size is the capacity, so eight bytes hold seven characters and a NUL, and bytes 8 to
// 15 keep their '#'. The return value still covers all nine encoded bytes, so a caller walking the
// body stays on line boundaries. measure_line reports the full 255 + 10 + 255 = 520 characters.
TEST(DecodeLine, OutputIsCutAtItsCapacityWhileTheWholeLineIsConsumed) {
    Dictionary dict = words({"abcdefghij"});
    Bytes line = {0x01, 0xFF, 'x', 0x02, 0x01, 0x01, 0xFF, 'y', 0x00};  // 255 + 10 + 255 characters
    std::vector<char> out(16, '#');
    std::vector<char> guard(out);
    EXPECT_EQ(decode_line(line, dict, std::span<char>(out.data(), 8)), line.size());
    EXPECT_EQ(std::string(out.data()), "xxxxxxx");
    EXPECT_TRUE(std::equal(out.begin() + 8, out.end(), guard.begin() + 8));  // nothing past the capacity
    EXPECT_EQ(measure_line(line, dict).length, 520u);
    EXPECT_EQ(decode_line(line, dict, std::span<char>()), line.size());  // no room at all
}

TEST(FindLine, WalksBodyLinesAndAcceptsTheLineCount) {
    // Three lines; the run token with a 00h character is stepped over whole.
    Bytes body = {'a', 0x00, 0x01, 0x06, 0x00, 0x02, 0x03, 0x00, 0xFF, 0x00, 'c', 0x00};
    EXPECT_EQ(find_line(body, 3, 0), 0u);
    EXPECT_EQ(find_line(body, 3, 1), 2u);
    EXPECT_EQ(find_line(body, 3, 2), 8u);
    EXPECT_EQ(find_line(body, 3, 3), body.size());
    EXPECT_EQ(find_line(body, 3, 4), std::nullopt);
    EXPECT_EQ(find_line(body, 3, -1), std::nullopt);
    // A line count larger than the data holds stops at the end of the data.
    EXPECT_EQ(find_line(body, 9, 9), body.size());
    EXPECT_EQ(next_line(body, body.size()), body.size());
}

// Padding puts the smaller half on the left, so abc in 8 gets two spaces before and three after.
// Text as long as the width or longer keeps width - 3 characters plus three dots, and widths below
// 3 give only dots.
TEST(CentreText, CentresOrCutsToExactlyTheWidth) {
    struct Case {
        std::string text;
        int width;
        std::string result;
    };
    const Case cases[] = {
        {"abc", 8, "  abc   "},
        {"abcd", 8, "  abcd  "},
        {"", 4, "    "},
        {"abcdefgh", 8, "abcde..."},
        {"abcdefghij", 8, "abcde..."},
        {"abcdef", 2, ".."},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(130, '\0');
        std::copy(c.text.begin(), c.text.end(), buffer.begin());
        centre_text(std::span<char>(buffer.data(), static_cast<size_t>(c.width) + 1), c.width);
        EXPECT_EQ(std::string(buffer.data()), c.result) << c.text << " in " << c.width;
    }
    std::string title(78, 'T');
    std::vector<char> buffer(title.begin(), title.end());
    buffer.resize(TOPIC_TITLE_BUFFER, '\0');
    centre_text(buffer, TITLE_WIDTH);
    EXPECT_EQ(std::string(buffer.data()), std::string(75, 'T') + "...");
}

// The width is limited to the span size minus one and to 127. Six bytes allow five characters, so
// ab gets one space before and two after.
TEST(CentreText, WidthIsLimitedToTheStorage) {
    char small[6] = "ab";
    centre_text(small, 78);  // storage for 5 characters only
    EXPECT_EQ(std::string(small), " ab  ");
    std::vector<char> big(300, 'x');
    big[200] = '\0';
    centre_text(big, 300);  // width limited to 127
    EXPECT_EQ(std::string(big.data()), std::string(124, 'x') + "...");
}

// Blank margin cells go on both sides in the line's attribute. The seven characters of >word <
// with margins of 3 cover columns 10 to 22. A bare 00h line with margins of 40 covers the whole
// 80-column row.
TEST(DrawEncodedLine, WritesMarginsAndKeepsBelowTheWorkBuffer) {
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
    Dictionary dict = words({"word"});
    Bytes line = {'>', 0x03, 0x01, '<', 0x00};
    draw_encoded_line(services.screen, line, dict, 2, 10, 0x1E, 3);
    EXPECT_EQ(testkit::row_text(services.screen, 2).substr(10, 13), "   >word <   ");
    EXPECT_EQ(services.screen.cell(2, 10).attr, 0x1E);
    EXPECT_EQ(services.screen.cell(2, 22).attr, 0x1E);
    EXPECT_NE(services.screen.cell(2, 23).attr, 0x1E);

    draw_encoded_line(services.screen, Bytes{0x00}, dict, 4, 0, 0x47, 40);  // blanks a whole row
    for (int col = 0; col < 80; ++col) EXPECT_EQ(services.screen.cell(4, col).attr, 0x47) << col;

    Bytes long_line = {0x01, 0xC8, 'z', 0x00};  // 200 characters
    // The text is cut to 99 cells minus both margins, 79 here. Cells past column 79 run on into
    // row 7, which is why rows 6 and 7 are joined before checking.
    draw_encoded_line(services.screen, long_line, dict, 6, 0, 0x70, 10);
    std::string row = testkit::row_text(services.screen, 6) + testkit::row_text(services.screen, 7);
    EXPECT_EQ(row.substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(row.substr(10, 79), std::string(79, 'z'));  // 99 - 2 x 10 characters of text
    EXPECT_EQ(row.substr(89, 10), std::string(10, ' '));
}

}  // namespace
}  // namespace kivo

// Reads the manual source format: @ directives, topics, body lines with inline
// links and highlights, escapes, and UTF-8 text converted to code page 437.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "services/cp437.h"
#include "source_model.h"

namespace kivo::tools {
namespace {

// A decoded code point and the 1-based column it started at. Columns count decoded characters and
// rejected bytes, not bytes, so a two-byte character still takes one column.
struct SrcChar {
    char32_t ch;
    int col;
};
using SrcLine = std::vector<SrcChar>;

// Tabs pad the output text with spaces up to the next multiple of this. The count is in output
// bytes already built, not in source columns.
constexpr int TAB_STOP = 8;

// Formats a code point for messages with at least four hex digits: 0xE9 gives "U+00E9" and 0x1F600
// gives "U+1F600".
std::string hex_code(char32_t ch) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
    return buf;
}

// Decodes one UTF-8 line into characters with their 1-based columns.
SrcLine decode_utf8(std::string_view line, int line_no, Diagnostics& diag) {
    // Bad input is reported and skipped, never copied, so the result holds only well-formed scalar
    // values.
    SrcLine out;
    int col = 1;
    // `col` advances once per iteration. `i` moves past a whole sequence on success but only one
    // byte on error, so each rejected byte costs one column and decoding resumes at the next byte.
    for (size_t i = 0; i < line.size(); ++col) {
        const auto b = static_cast<uint8_t>(line[i]);
        // The number of continuation bytes the lead byte announces: 0 for ASCII, 1 for 110xxxxx, 2
        // for 1110xxxx, 3 for 11110xxx. A stray continuation byte or 0xF8 and above gives -1.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // Keeps the lead byte's payload bits, so 0xC3 with one continuation keeps 0x03. With extra
        // -1 the value never reaches the output because ok is false.
        char32_t ch = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must fit in the line. A lead byte near the end with its continuation
        // bytes cut off fails here, before anything past the line is read.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < line.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<uint8_t>(line[i + static_cast<size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            // Each continuation byte adds six bits. For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
            ch = (ch << 6) | (c & 0x3F);
        }
        // The smallest value each sequence length may encode. Anything below it is an overlong
        // form: C0 80 decodes to 0 with one continuation byte, which is below 0x80, so it is
        // rejected.
        static constexpr char32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
        // Values past U+10FFFF and the UTF-16 surrogate range D800 to DFFF are refused too, since
        // UTF-8 may not carry them.
        if (!ok || ch < SMALLEST[std::max(extra, 0)] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
            diag.error({line_no, col}, "invalid UTF-8 byte sequence");
            // Only the lead byte is consumed. Each continuation byte of a broken sequence then
            // fails as a stray byte and gets its own error.
            ++i;
            continue;
        }
        out.push_back({ch, col});
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// Drops trailing blanks, keeping one when a backslash escapes it.
void strip_trailing_blanks(SrcLine& line) {
    size_t end = line.size();
    while (end > 0 && is_blank(line[end - 1].ch)) --end;
    size_t slashes = 0;
    while (slashes < end && line[end - 1 - slashes].ch == '\\') ++slashes;
    // The `end < line.size()` test makes sure a blank was actually stripped before one is
    // restored.
    if (slashes % 2 == 1 && end < line.size()) ++end;
    line.resize(end);
}

// Used for directive names, labels and link targets, where only ASCII matters. Other characters
// become '?'. `to` is clamped to the line, so SIZE_MAX or npos both mean the rest of the line.
std::string to_ascii(const SrcLine& line, size_t from = 0, size_t to = SIZE_MAX) {
    std::string s;
    for (size_t i = from; i < std::min(to, line.size()); ++i)
        s += line[i].ch < 0x80 ? static_cast<char>(line[i].ch) : '?';
    return s;
}

// Returns -1 for a non-hex character, so a caller can test two digits with one comparison each.
int hex_digit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The characters a backslash turns into themselves: space and all ASCII punctuation. Letters and
// digits are excluded, so `\x` and `\&` are the only escapes that start with anything else.
bool is_ascii_punct(char32_t c) {
    return c == ' ' || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Converts source text to CP437 with escapes and tab stops; markup characters
// are handled by the caller. One object per line of output text.
class TextBuilder {
public:
    // One builder per output line. Callers read or move `text` directly when the line is done.
    TextBuilder(int line_no, Diagnostics& diag) : line_no_(line_no), diag_(diag) {}

    // Handles the escape at line[i] (a backslash); returns the index after it.
    size_t escape(const SrcLine& line, size_t i) {
        // Every escape error points at the backslash's column.
        const int col = line[i].col;
        if (i + 1 >= line.size()) {
            diag_.error({line_no_, col}, "a backslash ends the line; write \\\\ for a backslash or \\& to end a line");
            // Returning past the backslash ends the caller's loop, since this was the last
            // character.
            return i + 1;
        }
        const char32_t c = line[i + 1].ch;
        if (c == 'x') {
            // A missing digit counts as invalid. For `\x4F`, hi is 4 and lo is 15, so the byte
            // 0x4F is pushed. The byte goes in raw, without code page conversion, so `\x` can
            // write any byte including controls.
            const int hi = i + 2 < line.size() ? hex_digit(line[i + 2].ch) : -1;
            const int lo = i + 3 < line.size() ? hex_digit(line[i + 3].ch) : -1;
            if (hi < 0 || lo < 0) {
                diag_.error({line_no_, col}, "\\x needs two hex digits (\\x00 to \\xFF)");
                // On a bad `\x` only the backslash and the x are consumed; the characters after
                // them are read as ordinary text.
                return i + 2;
            }
            text.push_back(static_cast<char>(hi * 16 + lo));
            return i + 4;
        }
        // Only blanks after the last character are stripped, so a `\&` at the end of a line keeps
        // the blanks written before it.
        if (c == '&') return i + 2;  // a mark that produces nothing
        // Unknown escapes are reported and both characters are skipped. A non-ASCII character is
        // named by its code point in the message.
        if (!is_ascii_punct(c)) {
            diag_.error({line_no_, col}, "unknown escape \\" + (c < 0x80 ? std::string(1, static_cast<char>(c))
                                                                            : hex_code(c)));
            return i + 2;
        }
        // Escaped punctuation goes out as its ASCII byte, which is the same byte in code page 437.
        text.push_back(static_cast<char>(c));
        return i + 2;
    }

    // Appends one source character as CP437.
    void character(const SrcChar& sc) {
        // A tab always writes at least one space. At text size 5 it writes three spaces to reach
        // 8; at size 8 it writes eight spaces to reach 16.
        if (sc.ch == '\t') {
            do text.push_back(' ');
            while (text.size() % TAB_STOP != 0);
            return;
        }
        // NUL is refused before lookup. Any other character goes through unicode_to_cp437, and an
        // empty result is reported as having no code page form.
        const auto b = sc.ch == 0 ? std::nullopt : unicode_to_cp437(sc.ch);
        if (!b) {
            diag_.error({line_no_, sc.col}, "character " + hex_code(sc.ch) + " has no code page 437 form");
            // The character is dropped, so the output columns after it shift left by one.
            return;
        }
        text.push_back(static_cast<char>(*b));
    }

    // The code page 437 bytes built so far. Its size is the current output column used for tab
    // stops, link columns and highlight columns.
    std::string text;

private:
    int line_no_;
    Diagnostics& diag_;
};

// Plain text (titles, names, words): escapes apply, markup characters are literal.
std::string plain_text(const SrcLine& line, size_t from, int line_no, Diagnostics& diag) {
    // Unlike InlineParser, this passes '[', '{' and '}' to character(), so they appear literally
    // in titles, headers, aliases and words.
    TextBuilder tb(line_no, diag);
    for (size_t i = from; i < line.size();) {
        if (line[i].ch == '\\') {
            i = tb.escape(line, i);
        } else {
            tb.character(line[i]);
            ++i;
        }
    }
    return tb.text;
}

// One body line with its inline links and highlights (columns in its text).
struct BodyLine {
    // The text read character by character. It stays empty when `stored` is set by the fast path
    // or when `verbatim` is set.
    std::string text;
    std::optional<TextSpan> stored;  // the text, when it went straight to ManualSource::text
    std::vector<SourceLink> links;
    std::vector<HighlightSpec> highlights;
    // The source position of each highlight's opening brace, in the same order as `highlights`.
    std::vector<SourcePos> highlight_pos;
    // The position of the line's first character, or column 1 when the line is empty.
    SourcePos pos;
    // True when nothing is left after trailing blanks are stripped. finish_topic trims such lines
    // from the ends of a topic.
    bool blank = false;
    // Set only by @encoded: the line's exact bytes, which finish_topic files under the line's
    // number in the topic's verbatim map.
    std::optional<std::vector<uint8_t>> verbatim;
};

// Parses the markup of one body line: [text](target) links, {text} and
// {{text}} highlights, escapes.
class InlineParser {
public:
    // Holds a reference to `line`, which must outlive the parser. parse() moves the results out,
    // so each parser serves one call.
    InlineParser(const SrcLine& line, int line_no, Diagnostics& diag)
        : line_(line), line_no_(line_no), diag_(diag), tb_(line_no, diag) {}

    BodyLine parse() {
        BodyLine out;
        out.pos = {line_no_, line_.empty() ? 1 : line_[0].col};
        out.blank = line_.empty();
        size_t i = 0;
        while (i < line_.size()) i = step(i);
        // An unclosed highlight is only reported; nothing is recorded for it because highlights_
        // grows only when a highlight closes.
        if (open_highlight_) diag_.error(open_highlight_pos_, "highlight is not closed");
        out.text = std::move(tb_.text);
        out.links = std::move(links_);
        out.highlights = std::move(highlights_);
        out.highlight_pos = std::move(highlight_pos_);
        return out;
    }

private:
    // The index of the next unescaped `c` at or after i, or npos.
    size_t find_unescaped(size_t i, char32_t c) const {
        // A backslash skips the character after it, so an escaped target never matches. In
        // "a\]b]", searching for ']' from index 0 finds index 4.
        for (; i < line_.size(); ++i) {
            if (line_[i].ch == '\\') {
                ++i;
                continue;
            }
            if (line_[i].ch == c) return i;
        }
        return std::string::npos;
    }

    // Records the current output column, capped to fit a byte. At output size 300 an error is
    // reported and 255 is recorded.
    uint8_t column_here(SourcePos pos) {
        if (tb_.text.size() > 255) diag_.error(pos, "starts at column " + std::to_string(tb_.text.size()) +
                                                        "; links and highlights must start by column 255");
        return static_cast<uint8_t>(std::min<size_t>(tb_.text.size(), 255));
    }

    size_t step(size_t i) {
        const char32_t c = line_[i].ch;
        const SourcePos pos{line_no_, line_[i].col};
        if (c == '\\') return tb_.escape(line_, i);
        // A '[' opens a link only when no link is open and a full "[text](target)" shape lies
        // ahead on this line. While a link is open, another '[' is plain text.
        if (c == '[' && !link_close_) {
            const size_t close = find_unescaped(i + 1, ']');
            // The "](" must be adjacent: "[a] (b)" is not a link. With no "](" at all the '['
            // becomes plain text without a warning.
            if (close != std::string::npos && close + 1 < line_.size() && line_[close + 1].ch == '(') {
                const size_t end = find_unescaped(close + 2, ')');
                if (end != std::string::npos) {
                    // The '[' writes nothing. Remembering the index of the ']' lets step() spot
                    // the link's end, while the text in between goes through the usual escape,
                    // highlight and character paths.
                    link_close_ = close;
                    link_start_ = tb_.text.size();
                    link_pos_ = pos;
                    link_column_ = column_here(pos);
                    // Records whether the link sits inside a highlight that is already open. This
                    // decides the nesting checks at '}' and at the end of the link.
                    highlight_around_link_ = open_highlight_;
                    return i + 1;
                }
                diag_.warning(pos, "link is not closed: no ')' after '](' on this line; it stays plain text "
                                   "(write \\[ for the character)");
            }
        }
        // The ']' that ends the open link: close_link() consumes the target as well.
        if (link_close_ && i == *link_close_) return close_link(i);
        if (c == '{') {
            // "{{" chooses the second highlight colour, and both braces are consumed.
            const bool colour2 = i + 1 < line_.size() && line_[i + 1].ch == '{';
            if (open_highlight_) {
                // A nested opening is reported and skipped along with its second brace. The outer
                // highlight stays open.
                diag_.error(pos, "highlights cannot nest; write \\{ for the character");
                return i + (colour2 ? 2 : 1);
            }
            open_highlight_ = true;
            highlight_colour2_ = colour2;
            highlight_start_ = tb_.text.size();
            open_highlight_pos_ = pos;
            // Like a link, a highlight's braces write nothing. It covers whatever output is
            // written before its close.
            highlight_column_ = column_here(pos);
            return i + (colour2 ? 2 : 1);
        }
        if (c == '}') {
            if (!open_highlight_) {
                diag_.error(pos, "'}' closes no highlight; write \\} for the character");
                return i + 1;
            }
            // If a link started inside this highlight, a '}' inside that link would end the
            // highlight first. The brace is refused and dropped, and the highlight stays open.
            if (link_close_ && highlight_around_link_) {
                diag_.error(pos, "a link inside a highlight must end before the highlight does");
                return i + 1;
            }
            const bool double_close = i + 1 < line_.size() && line_[i + 1].ch == '}';
            // A "{{" highlight needs "}}"; a single '}' is skipped and the highlight stays open. A
            // "{" highlight closed by "}}" closes at the first brace, and the second then errors
            // as closing no highlight.
            if (highlight_colour2_ && !double_close) {
                diag_.error(pos, "a {{ highlight closes with }}");
                return i + 1;
            }
            // Length in output bytes: "{ab\x41}" gives 3.
            const size_t length = tb_.text.size() - highlight_start_;
            if (length > 127)
                diag_.error(open_highlight_pos_,
                            "highlight is " + std::to_string(length) + " characters; at most 127 fit");
            // The line field stays 0 until finish_topic knows the line's number within its topic.
            // The length is capped at 127 after the error.
            highlights_.push_back({0, highlight_column_, static_cast<uint8_t>(std::min<size_t>(length, 127)),
                                   highlight_colour2_});
            highlight_pos_.push_back(open_highlight_pos_);
            open_highlight_ = false;
            return i + (highlight_colour2_ ? 2 : 1);
        }
        tb_.character(line_[i]);
        return i + 1;
    }

    // `i` is at the ']'; the target starts at i + 2, just after "](".
    size_t close_link(size_t i) {
        // A highlight opened after the link began must close before the link does. Otherwise it is
        // reported and dropped without a record.
        if (open_highlight_ && !highlight_around_link_) {
            diag_.error(open_highlight_pos_, "a highlight opened inside a link must close inside it");
            open_highlight_ = false;
        }
        // The ')' is known to exist because step() found it before opening the link.
        const size_t end = find_unescaped(i + 2, ')');
        SourceLink link;
        link.pos = link_pos_;
        link.target_pos = {line_no_, line_[i + 2 < line_.size() ? i + 2 : i].col};
        // The target is copied raw: escapes are not applied and non-ASCII becomes '?'. A skipped
        // escape stays in it, so "[go](a\)b)" has the target "a\)b".
        link.target = to_ascii(line_, i + 2, end);
        // After "Go " the link "[Next](next)" gets column 3 and length 4.
        const size_t length = tb_.text.size() - link_start_;
        if (length > MAX_LINK_LENGTH)
            diag_.error(link_pos_, "link text is " + std::to_string(length) + " characters; at most 63 fit");
        link.link.column = link_column_;
        link.link.length = static_cast<uint8_t>(std::min<size_t>(length, MAX_LINK_LENGTH));
        links_.push_back(std::move(link));
        link_close_.reset();
        // Resumes after the ')': the target writes nothing to the output.
        return end + 1;
    }

    const SrcLine& line_;
    int line_no_;
    Diagnostics& diag_;
    TextBuilder tb_;
    std::vector<SourceLink> links_;
    std::vector<HighlightSpec> highlights_;
    std::vector<SourcePos> highlight_pos_;

    std::optional<size_t> link_close_;  // index of the `]` that ends the open link
    // The output size when the link opened; the link's length is what is written after that point.
    size_t link_start_ = 0;
    uint8_t link_column_ = 0;
    SourcePos link_pos_;
    bool highlight_around_link_ = false;  // a highlight was open when the link began

    bool open_highlight_ = false;
    bool highlight_colour2_ = false;
    // The output size at the opening brace, from which the highlight's length is measured.
    size_t highlight_start_ = 0;
    uint8_t highlight_column_ = 0;
    SourcePos open_highlight_pos_;
};

// Splits a directive argument into words at blanks.
std::vector<std::string> words_of(std::string_view s) {
    // "a  b\t c" gives {"a", "b", "c"}. Empty or all-blank input gives no words.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Folds ASCII letters only; other bytes are unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The whole string must parse in the given base, with no leftover characters. Empty input, "1x",
// "+1" and values too large for long give nullopt, while a leading '-' is accepted, so callers
// check for negatives.
std::optional<long> parse_number(std::string_view s, int base = 10) {
    long v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A byte value written in hex: "1F", "0x1F" or "1Fh".
std::optional<uint8_t> parse_hex_byte(std::string s) {
    // "0x1F" and "1Fh" both reduce to "1f", which is 31. A bare "0x" or "h" is too short for its
    // prefix or suffix to be removed, so it reaches parse_number as written and fails there.
    s = lower(s);
    if (s.size() > 2 && s.starts_with("0x")) s = s.substr(2);
    else if (s.size() > 1 && s.ends_with('h')) s.pop_back();
    if (s.empty() || s.size() > 2) return std::nullopt;
    auto v = parse_number(s, 16);
    if (!v) return std::nullopt;
    return static_cast<uint8_t>(*v);
}

std::optional<int> colour_by_name(const std::string& name) {
    // A colour's index in this table is its colour number, 0 to 15.
    static const std::array<const char*, 16> NAMES = {
        "black",     "blue",       "green",       "cyan",      "red",      "magenta",       "brown",  "lightgrey",
        "darkgrey",  "lightblue",  "lightgreen",  "lightcyan", "lightred", "lightmagenta",  "yellow", "white"};
    std::string key;
    // Case is folded and '-' and '_' are removed, so "Light-Blue" and "light_blue" both become
    // "lightblue", which is 9.
    for (char c : lower(name))
        if (c != '-' && c != '_') key += c;
    // Either spelling of grey is accepted. A plain "grey" or "gray" means light grey, 7.
    if (key == "lightgray" || key == "grey" || key == "gray") key = "lightgrey";
    if (key == "darkgray") key = "darkgrey";
    for (size_t i = 0; i < NAMES.size(); ++i)
        if (key == NAMES[i]) return static_cast<int>(i);
    return std::nullopt;
}

// An attribute: a hex byte, or "[blink] [FOREGROUND] [on BACKGROUND]".
std::optional<uint8_t> parse_attribute(const std::vector<std::string>& w, std::string& problem) {
    // A single word is tried as a hex byte first, so "1E" is a whole attribute. None of the colour
    // names is valid hex.
    if (w.size() == 1)
        if (auto b = parse_hex_byte(w[0])) return b;
    int value = 0;
    size_t i = 0;
    bool any = false;
    if (i < w.size() && lower(w[i]) == "blink") {
        value |= 0x80;
        ++i;
        any = true;
    }
    // At most one word before "on" is read as the foreground. "blink yellow on blue" gives 0x80 |
    // 14 | (1 << 4) = 0x9E.
    if (i < w.size() && lower(w[i]) != "on") {
        auto fg = colour_by_name(w[i]);
        if (!fg) {
            problem = "unknown colour '" + w[i] + "'";
            return std::nullopt;
        }
        value |= *fg;
        ++i;
        any = true;
    }
    if (i < w.size() && lower(w[i]) == "on") {
        if (i + 1 >= w.size()) {
            problem = "'on' needs a background colour";
            return std::nullopt;
        }
        auto bg = colour_by_name(w[i + 1]);
        // Backgrounds are limited to 0 to 7, filling bits 4 to 6, because bit 7 is the blink bit.
        if (!bg || *bg > 7) {
            problem = bg ? "background colours are the first eight (black to light-grey)"
                         : "unknown colour '" + w[i + 1] + "'";
            return std::nullopt;
        }
        value |= *bg << 4;
        i += 2;
        any = true;
    }
    // At least one part must be present and no words may be left over. "red blue" leaves "blue"
    // and fails; an empty list fails too.
    if (!any || i != w.size()) {
        problem = "expected a hex byte or [blink] [colour] [on colour]";
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

// Returns null for an unknown key. The key "link" selects the hyperlink field.
uint8_t* colour_field(ColourSet& set, const std::string& key) {
    const std::string k = lower(key);
    if (k == "text") return &set.text;
    if (k == "inverse") return &set.inverse;
    if (k == "link") return &set.hyperlink;
    if (k == "cursor") return &set.cursor;
    if (k == "border") return &set.border;
    if (k == "hilite1") return &set.hilite1;
    if (k == "hilite2") return &set.hilite2;
    if (k == "spare") return &set.spare;
    return nullptr;
}

struct FlagName {
    const char* name;
    uint8_t bit;
};
// Each name's bit is ORed into the byte. "off" carries 0, so it sets nothing.
constexpr FlagName OPTION_NAMES[] = {{"snow", 1}, {"composite", 2}, {"no-zoom", 4}};
constexpr FlagName DISPLAY_NAMES[] = {{"logo-wait", 1}, {"no-banner", 2}, {"about-header", 4}};
constexpr FlagName PRINTER_NAMES[] = {{"on", 1}, {"off", 0}};

// A flags byte: names from the table, "none", or one hex byte.
template <size_t N>
std::optional<uint8_t> parse_flags(const std::vector<std::string>& w, const FlagName (&names)[N], std::string& problem) {
    // A single word is tried as a hex byte before the name table.
    if (w.size() == 1)
        if (auto b = parse_hex_byte(w[0])) return b;
    uint8_t value = 0;
    for (const std::string& word : w) {
        const std::string k = lower(word);
        // "none" adds nothing, so "none" alone, like an empty list, gives 0.
        if (k == "none") continue;
        const FlagName* found = nullptr;
        for (const FlagName& f : names)
            if (k == f.name) found = &f;
        if (!found) {
            problem = "unknown setting '" + word + "'";
            return std::nullopt;
        }
        value |= found->bit;
    }
    return value;
}

// Labels are non-empty runs of ASCII letters, digits, '_', '-' and '.'.
bool valid_label(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// Each word is a run of hex pairs, so "0A1B2C" and "0A 1B 2C" both give three bytes. A word of odd
// length fails the whole list. An empty list gives an empty vector, which callers reject.
std::optional<std::vector<uint8_t>> parse_hex_bytes(const std::vector<std::string>& w) {
    std::vector<uint8_t> out;
    for (const std::string& s : w) {
        if (s.size() % 2 != 0) return std::nullopt;
        for (size_t i = 0; i < s.size(); i += 2) {
            auto b = parse_number(std::string_view(s).substr(i, 2), 16);
            if (!b) return std::nullopt;
            out.push_back(static_cast<uint8_t>(*b));
        }
    }
    return out;
}

// The bytes a plain body line stops at: controls and tabs, bytes beyond
// ASCII, the markup characters and the escape.
constexpr std::array<bool, 256> PLAIN_SPECIAL = [] {
    // Marks bytes below space (tab included) and above '~' (DEL and every non-ASCII byte), plus
    // '[', '{', '}' and the backslash. ']', '(' and ')' are not listed because they mean nothing
    // without a '['.
    std::array<bool, 256> special{};
    for (size_t c = 0; c < 256; ++c) special[c] = c < ' ' || c > '~';
    for (const char c : {'[', '{', '}', '\\'}) special[static_cast<uint8_t>(c)] = true;
    return special;
}();

// Body lines are kept with 31-bit offsets (into the source or their own
// text); the generated index lines come on top of the source's own.
constexpr size_t MAX_SOURCE_BYTES = size_t{1} << 31;

// Directives that concern only the topic they stand in.
bool topic_directive_name(std::string_view name) {
    // The same names that directive() reports as belonging inside a topic. has_settings() uses
    // this list to decide whether the second half of a source can be read apart.
    for (const char* n : {"alias", "navigation", "highlight-table", "link", "highlight", "encoded", "encoded-title",
                          "index-entries"})
        if (name == n) return true;
    return false;
}

// Reads one text from start to end. run() moves the result out, so each parser is run once.
class SourceParser {
public:
    // Reads `text`, a part of `whole` whose first line is line `first_line` + 1
    // of the file. With `writable` (the bytes of `whole`), a line whose only
    // markup is escapes is written over with its text, which is never longer.
    SourceParser(std::string_view whole, std::string_view text, Diagnostics& diag, char* writable = nullptr,
                 int first_line = 0)
        : text_(text), diag_(diag), writable_(writable), first_line_(first_line) {
        // Spans marked IN_SOURCE are measured from the start of `whole` even when only a later
        // part is read. This is why parse_halves can keep them unchanged when it merges.
        source_.source = whole;
        // Settings start from the defaults, and directives overwrite single fields of them.
        source_.settings.setup = default_source_setup();
    }

    ManualSource run() {
        // A UTF-8 byte order mark at the start is skipped.
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
        if (text_.size() > MAX_SOURCE_BYTES) {
            diag_.error({}, "the source is " + std::to_string(text_.size()) + " bytes; at most " +
                                std::to_string(MAX_SOURCE_BYTES) + " are read");
            return std::move(source_);
        }
        int line_no = first_line_;
        size_t at = 0;
        // The `<=` lets a last line with no line feed be read. A text ending in a line feed leaves
        // an empty piece at the end, which is skipped below, so no extra blank line appears.
        while (at <= text_.size()) {
            size_t nl = text_.find('\n', at);
            if (nl == std::string_view::npos) nl = text_.size();
            std::string_view raw = text_.substr(at, nl - at);
            // A CR before the LF is removed, so CRLF files read the same as LF files.
            if (raw.ends_with('\r')) raw.remove_suffix(1);
            ++line_no;
            if (!(nl == text_.size() && raw.empty())) line(raw, line_no);
            at = nl + 1;
        }
        // A topic is finished when the next @topic starts, so the last one must be finished here.
        finish_topic();
        return std::move(source_);
    }

private:
    void line(std::string_view raw, int line_no) {
        // The fast path is tried only inside a topic. It refuses '@' lines itself, so directives
        // always take the long way.
        if (topic_ && plain_body_line(raw, line_no)) return;
        SrcLine chars = decode_utf8(raw, line_no, diag_);
        strip_trailing_blanks(chars);
        // The '@' must be the first character: an indented "@topic" is ordinary body text.
        if (!chars.empty() && chars[0].ch == '@') {
            directive(chars, line_no);
            return;
        }
        if (!topic_) {
            // Each non-empty line before the first topic is reported; blank lines there are
            // allowed.
            if (!chars.empty())
                diag_.error({line_no, chars[0].col}, "text before the first topic; start a topic with @topic");
            return;
        }
        // The parsed line waits in pending_ until finish_topic trims and numbers the topic's
        // lines.
        pending_.push_back(InlineParser(chars, line_no, diag_).parse());
    }

    // Most body lines are printable ASCII whose only markup is escaped
    // punctuation: those are read straight from the bytes, to the same text
    // the character-by-character reading gives, and kept in the source where
    // they stand when that holds their text. Anything else (tabs, other
    // bytes, links, highlights, \x and faulty escapes, directives) returns
    // false and goes the long way, which also reports the problems.
    bool plain_body_line(std::string_view raw, int line_no) {
        // Only spaces are stripped here. A trailing tab stays in range and, being special, sends
        // the line the long way.
        size_t end = raw.size();
        while (end > 0 && raw[end - 1] == ' ') --end;
        size_t slashes = 0;
        while (slashes < end && raw[end - 1 - slashes] == '\\') ++slashes;
        // As in strip_trailing_blanks, an odd run of backslashes before the stripped spaces keeps
        // one space as the escaped character.
        if (slashes % 2 == 1 && end < raw.size()) ++end;
        if (end > 0 && raw[0] == '@') return false;
        bool escaped = false;
        for (size_t i = 0; i < end; ++i) {
            // Printable ASCII bytes other than markup read as themselves, being the same bytes in
            // code page 437.
            if (!PLAIN_SPECIAL[static_cast<uint8_t>(raw[i])]) continue;
            // An escape, or something only the long way reads.
            const char next = i + 1 < end ? raw[i + 1] : '\0';
            // Only a backslash followed by punctuation passes, and that includes `\&`. A backslash
            // at the end of the range sees '\0', and a following non-ASCII byte converts to a
            // value outside ASCII; both fail.
            if (raw[i] != '\\' || next == 'x' || !is_ascii_punct(static_cast<char32_t>(next))) return false;
            escaped = true;
            // Skipping the escaped character keeps `\\` or `\[` from being read as the start of
            // markup.
            ++i;
        }
        // The line's offset from the start of the whole source, since raw points into text_, which
        // lies inside it.
        const auto at = static_cast<uint32_t>(raw.data() - source_.source.data());
        // With no escapes the span points straight at the line's bytes, trailing spaces excluded.
        TextSpan span{TextSpan::IN_SOURCE | at, static_cast<uint32_t>(end)};
        if (escaped) {
            // Each escape gives one character or none, so the text can take
            // the place of the line's bytes, written from its start.
            std::string& text = source_.text;
            // With a writable buffer, the unescaped text goes over the line's own bytes and the
            // span keeps pointing there. When parse_halves runs two parsers at once, each writes
            // only inside its own lines.
            char* const over = writable_ ? writable_ + at : nullptr;
            size_t length = 0;
            auto put = [&](char c) {
                if (over) over[length] = c;
                else text.push_back(c);
                ++length;
            };
            // Without a buffer, the whole offset, IN_SOURCE flag included, is replaced by the
            // text's position in source_.text.
            if (!over) span.offset = static_cast<uint32_t>(text.size());
            for (size_t i = 0; i < end; ++i) {
                // `a\[b\&c` puts 'a', '[', 'b', 'c': four bytes from seven. The check above
                // guarantees every backslash here has a character after it.
                if (raw[i] != '\\') put(raw[i]);
                else if (raw[++i] != '&') put(raw[i]);
            }
            span.length = static_cast<uint32_t>(length);
        }
        // Fast-path lines have no links or highlights, so only position, blankness and the span
        // are set.
        BodyLine& body = pending_.emplace_back();
        body.pos = {line_no, 1};
        body.blank = end == 0;
        body.stored = span;
        return true;
    }

    void directive(const SrcLine& chars, int line_no) {
        // The name runs from after the '@' to the first blank.
        size_t i = 1;
        while (i < chars.size() && !is_blank(chars[i].ch)) ++i;
        const std::string name = to_ascii(chars, 1, i);
        // Any name starting with '#', such as "@#note", is a comment, checked before the argument
        // is looked at.
        if (name.starts_with("#")) return;  // a comment
        while (i < chars.size() && is_blank(chars[i].ch)) ++i;
        const size_t arg_at = i;
        const std::string arg = to_ascii(chars, arg_at);
        const SourcePos pos{line_no, 1};
        // With no argument, the position is one column past the last character. chars is never
        // empty here because it starts with '@'.
        const SourcePos arg_pos{line_no, arg_at < chars.size() ? chars[arg_at].col : chars.back().col + 1};
        const std::vector<std::string> w = words_of(arg);
        std::string problem;
        // Errors point at the argument and are prefixed with the directive's name. bad() returns
        // void, so `return bad(...)` also ends the directive.
        auto bad = [&](const std::string& msg) { diag_.error(arg_pos, "@" + name + ": " + msg); };

        // Handled before the others because start_topic must first finish the current topic.
        if (name == "topic") return start_topic(chars, arg_at, line_no, arg_pos);
        if (name == "manual") {
            source_.settings.title = plain_text(chars, arg_at, line_no, diag_);
            source_.title_pos = arg_pos;
            source_.title_given = true;
        } else if (name == "header") {
            // Several @header lines join with line feeds: "A" then "B" gives "A\nB". header_pos is
            // the first line's position.
            if (header_lines_++ > 0) source_.settings.header_text += '\n';
            else source_.header_pos = pos;
            source_.settings.header_text += plain_text(chars, arg_at, line_no, diag_);
        } else if (name == "colour" || name == "color" || name == "mono") {
            ColourSet& set = name == "mono" ? source_.settings.setup.mono : source_.settings.setup.colour;
            uint8_t* field = w.empty() ? nullptr : colour_field(set, w[0]);
            if (!field)
                return bad("expected text, inverse, link, cursor, border, hilite1, hilite2 or spare, then a colour");
            auto value = parse_attribute(std::vector<std::string>(w.begin() + 1, w.end()), problem);
            if (!value) return bad(problem);
            *field = *value;
        } else if (name == "options") {
            auto v = parse_flags(w, OPTION_NAMES, problem);
            if (!v) return bad(problem + " (snow, composite, no-zoom, none or a hex byte)");
            source_.settings.setup.option_flags = *v;
        } else if (name == "display") {
            auto v = parse_flags(w, DISPLAY_NAMES, problem);
            if (!v) return bad(problem + " (logo-wait, no-banner, about-header, none or a hex byte)");
            source_.settings.setup.display_flags = *v;
        } else if (name == "printer-filter") {
            // Exactly one word: on gives 1, off gives 0, or one hex byte.
            auto v = w.size() == 1 ? parse_flags(w, PRINTER_NAMES, problem) : std::nullopt;
            if (!v) return bad("expected on, off or a hex byte");
            source_.settings.setup.printer_filter = *v;
        } else if (name == "reserved") {
            auto v = w.size() == 1 ? parse_hex_byte(w[0]) : std::nullopt;
            if (!v) return bad("expected one hex byte");
            source_.settings.setup.reserved = *v;
        } else if (name == "form") {
            const std::string k = w.size() == 1 ? lower(w[0]) : "";
            if (k == "auto") source_.form = FormChoice::automatic;
            else if (k == "narrow") source_.form = FormChoice::narrow;
            else if (k == "wide") source_.form = FormChoice::wide;
            else return bad("expected auto, narrow or wide");
            source_.form_pos = arg_pos;
        } else if (name == "format-byte") {
            // A decimal number, accepted only when it equals one of the two narrow form constants.
            auto v = w.size() == 1 ? parse_number(w[0]) : std::nullopt;
            if (!v || (*v != FORMAT_NARROW_A && *v != FORMAT_NARROW_B))
                return bad("expected 251 or 253 (the two bytes of the narrow form)");
            source_.settings.format_byte = static_cast<uint8_t>(*v);
            source_.format_byte_given = true;
        } else if (name == "word" || name == "words") {
            // @words none: a dictionary given as empty, so that none is chosen.
            std::string word;
            if (name == "words") {
                if (w.size() != 1 || lower(w[0]) != "none")
                    return bad("expected none (an empty dictionary; give words with @word)");
                // @word never leaves the dictionary empty, because empty words are refused. So a
                // given but empty dictionary can only come from "@words none", and each directive
                // refuses to follow the other.
                if (!source_.settings.dictionary.empty()) return bad("@words none cannot follow @word lines");
            } else {
                word = plain_text(chars, arg_at, line_no, diag_);
                if (word.empty()) return bad("a dictionary word cannot be empty");
                if (source_.dictionary_given && source_.settings.dictionary.empty())
                    return bad("@word cannot follow @words none");
            }
            // The dictionary's position is that of the first @word or @words line.
            if (!source_.dictionary_given) source_.dictionary_pos = pos;
            source_.dictionary_given = true;
            if (!word.empty()) source_.settings.dictionary.push_back(std::move(word));
        } else if (name == "logo" || name == "index" || name == "menu") {
            if (w.size() != 1 || !valid_label(w[0])) return bad("expected the label of a topic");
            std::string& label = name == "logo" ? source_.logo_label
                                 : name == "index" ? source_.index_label
                                                   : source_.menu_label;
            SourcePos& where = name == "logo" ? source_.logo_pos : name == "index" ? source_.index_pos : source_.menu_pos;
            // Valid labels are never empty, so a non-empty one means an earlier directive already
            // set it.
            if (!label.empty()) return bad("given twice");
            label = w[0];
            where = arg_pos;
        } else if (!topic_) {
            if (name == "alias" || name == "navigation" || name == "highlight-table" || name == "link" ||
                name == "highlight" || name == "encoded" || name == "encoded-title" || name == "index-entries")
                diag_.error(pos, "@" + name + " belongs inside a topic");
            else
                diag_.error(pos, "unknown directive @" + name);
        } else {
            topic_directive(name, chars, arg_at, w, pos, arg_pos, line_no);
        }
    }

    void topic_directive(const std::string& name, const SrcLine& chars, size_t arg_at,
                         const std::vector<std::string>& w, SourcePos pos, SourcePos arg_pos, int line_no) {
        // directive() calls this only while topic_ holds a topic.
        SourceTopic& t = *topic_;
        auto bad = [&](const std::string& msg) { diag_.error(arg_pos, "@" + name + ": " + msg); };
        if (name == "alias") {
            std::string alias = plain_text(chars, arg_at, line_no, diag_);
            if (alias.empty()) return bad("expected a name");
            t.aliases.emplace_back(std::move(alias), arg_pos);
        } else if (name == "navigation") {
            // No words gives byte 0, one word must be a hex byte, and more words fail.
            auto v = w.empty() ? std::optional<uint8_t>(0) : w.size() == 1 ? parse_hex_byte(w[0]) : std::nullopt;
            if (!v) return bad("expected nothing or one hex byte");
            t.spec.navigation = true;
            t.spec.navigation_byte = *v;
        } else if (name == "highlight-table") {
            t.spec.highlight_table = true;
        } else if (name == "link") {
            auto line = w.size() == 4 ? parse_number(w[0]) : std::nullopt;
            auto col = w.size() == 4 ? parse_number(w[1]) : std::nullopt;
            auto len = w.size() == 4 ? parse_number(w[2]) : std::nullopt;
            // Negatives are refused here because parse_number accepts a leading '-'.
            if (!line || !col || !len || *line < 0 || *col < 0 || *len < 0)
                return bad("expected LINE COLUMN LENGTH TARGET");
            if (*line > MAX_LINK_LINE)
                return bad("line " + std::to_string(*line) + "; links fit on lines 0 to 1023");
            if (*col > 255) return bad("column " + std::to_string(*col) + "; links must start by column 255");
            if (*len > MAX_LINK_LENGTH) return bad("link text is " + std::to_string(*len) + " characters; at most 63 fit");
            SourceLink link;
            link.link = {static_cast<uint16_t>(*line), static_cast<uint8_t>(*col), static_cast<uint8_t>(*len), 0};
            link.target = w[3];
            link.pos = pos;
            link.target_pos = arg_pos;
            t.links.push_back(std::move(link));
            // Marks the topic as using @link lines. finish_topic then reports any inline links and
            // keeps only these.
            t.positional_links = true;
        } else if (name == "highlight") {
            auto line = w.size() == 4 ? parse_number(w[0]) : std::nullopt;
            auto col = w.size() == 4 ? parse_number(w[1]) : std::nullopt;
            auto len = w.size() == 4 ? parse_number(w[2]) : std::nullopt;
            // The colour word must be exactly "1" or "2", and "2" selects the second colour.
            if (!line || !col || !len || *line < 0 || *col < 0 || *len < 0 || (w[3] != "1" && w[3] != "2"))
                return bad("expected LINE COLUMN LENGTH and colour 1 or 2");
            if (*line > 0xFFFF) return bad("line " + std::to_string(*line) + " is beyond 65535");
            if (*col > 255) return bad("column " + std::to_string(*col) + "; highlights must start by column 255");
            if (*len > 127) return bad("highlight is " + std::to_string(*len) + " characters; at most 127 fit");
            t.spec.highlights.push_back(
                {static_cast<uint16_t>(*line), static_cast<uint8_t>(*col), static_cast<uint8_t>(*len), w[3] == "2"});
            t.highlight_pos.push_back(pos);
            t.positional_highlights = true;
        } else if (name == "encoded" || name == "encoded-title") {
            // @encoded-title replaces the title line's bytes. @encoded adds a body line with
            // exactly these bytes, which is never blank and is numbered with the others in
            // finish_topic.
            auto bytes = parse_hex_bytes(w);
            if (!bytes || bytes->empty()) return bad("expected the line's bytes in hex");
            if (name == "encoded-title") {
                t.spec.verbatim[TITLE_LINE] = std::move(*bytes);
            } else {
                BodyLine line;
                line.pos = pos;
                line.verbatim = std::move(*bytes);
                pending_.push_back(std::move(line));
            }
        } else if (name == "index-entries") {
            // Records how many body lines came before, so the generated index lines go before the
            // next body line. After three body lines the value is 3.
            if (t.index_entries_at) return bad("given twice in one topic");
            t.index_entries_at = pending_.size();
            t.index_entries_pos = pos;
        } else {
            diag_.error(pos, "unknown directive @" + name);
        }
    }

    void start_topic(const SrcLine& chars, size_t arg_at, int line_no, SourcePos arg_pos) {
        finish_topic();
        // The first word is the label; the rest of the line, with escapes applied, is the title.
        size_t i = arg_at;
        while (i < chars.size() && !is_blank(chars[i].ch)) ++i;
        SourceTopic t;
        t.label = to_ascii(chars, arg_at, i);
        t.pos = arg_pos;
        // A bad label is reported but the topic still starts, so its body is still read and
        // checked.
        if (!valid_label(t.label))
            diag_.error(arg_pos, "@topic needs a label (letters, digits, '_', '-', '.') and then the title");
        while (i < chars.size() && is_blank(chars[i].ch)) ++i;
        // With no title, the title position falls back to the argument's position.
        t.title_pos = {line_no, i < chars.size() ? chars[i].col : arg_pos.col};
        t.spec.title = plain_text(chars, i, line_no, diag_);
        topic_ = std::move(t);
        pending_.clear();
    }

    // Drops the topic's leading and trailing blank lines and numbers the rest.
    void finish_topic() {
        if (!topic_) return;
        SourceTopic& t = *topic_;
        // The kept lines are the half-open range [first, last).
        size_t first = 0, last = pending_.size();
        // Blank lines next to the generated index lines are inside the page,
        // not at its ends.
        const size_t entries_at = t.index_entries_at.value_or(last);
        const size_t entries_end = t.index_entries_at.value_or(0);
        while (first < last && first < entries_at && pending_[first].blank) ++first;
        while (last > first && last > entries_end && pending_[last - 1].blank) --last;
        // The marker is rebased to the kept range: marker 1 with first 1 becomes 0.
        if (t.index_entries_at) t.index_entries_at = std::clamp(*t.index_entries_at, first, last) - first;
        const bool inline_links = std::any_of(pending_.begin() + static_cast<ptrdiff_t>(first),
                                              pending_.begin() + static_cast<ptrdiff_t>(last),
                                              [](const BodyLine& l) { return !l.links.empty(); });
        const bool inline_highlights = std::any_of(pending_.begin() + static_cast<ptrdiff_t>(first),
                                                   pending_.begin() + static_cast<ptrdiff_t>(last),
                                                   [](const BodyLine& l) { return !l.highlights.empty(); });
        // When a topic has both kinds, this reports it and the loop below keeps only the @link
        // lines; highlights work the same way.
        if (inline_links && t.positional_links)
            diag_.error(t.links.front().pos, "a topic takes either inline links or @link lines, not both");
        if (inline_highlights && t.positional_highlights)
            diag_.error(t.highlight_pos.front(), "a topic takes either inline highlights or @highlight lines, not both");
        // first_line is the index of the title's place in source_.lines, and the body lines follow
        // it.
        t.first_line = source_.lines.size();
        t.body_lines = last - first;
        source_.lines.push_back({});  // the title's place
        for (size_t k = first; k < last; ++k) {
            BodyLine& l = pending_[k];
            // Counts from 0 at the first kept body line, capped at 65535 to fit 16 bits.
            const auto number = static_cast<uint16_t>(std::min<size_t>(k - first, 0xFFFF));
            if (l.verbatim) t.spec.verbatim[static_cast<int>(k - first)] = std::move(*l.verbatim);
            for (SourceLink& link : l.links) {
                link.link.line = number;
                // A link past the allowed line is reported, but its capped number is still stored.
                if (k - first > static_cast<size_t>(MAX_LINK_LINE))
                    diag_.error(link.pos, "link on line " + std::to_string(k - first) +
                                              " of its topic; links fit on lines 0 to 1023");
                // Inline links join the topic only when it has no @link lines.
                if (!t.positional_links) t.links.push_back(std::move(link));
            }
            // The loop condition skips inline highlights entirely when @highlight lines exist.
            for (size_t h = 0; h < l.highlights.size() && !t.positional_highlights; ++h) {
                l.highlights[h].line = number;
                t.spec.highlights.push_back(l.highlights[h]);
                t.highlight_pos.push_back(l.highlight_pos[h]);
            }
            // Fast-path lines already hold a span; all others are stored through add_line.
            source_.lines.push_back(l.stored ? *l.stored : source_.add_line(l.text));
            // line_pos runs parallel to the topic's body lines.
            t.line_pos.push_back(l.pos);
        }
        source_.topics.push_back(std::move(t));
        topic_.reset();
        pending_.clear();
    }

    // The part of the source this parser reads, with any byte order mark removed by run().
    std::string_view text_;
    Diagnostics& diag_;
    ManualSource source_;
    // Empty before the first @topic and after finish_topic, until the next @topic.
    std::optional<SourceTopic> topic_;
    // The current topic's body lines in source order, before trimming.
    std::vector<BodyLine> pending_;
    // Counts @header lines so that line feeds go only between them.
    int header_lines_ = 0;
    // Null unless the caller allows escaped lines to be rewritten in place.
    char* const writable_;
    // The number of lines before text_ in the file, added to every reported line number.
    const int first_line_;
};

// Below this size a source is read on one core.
constexpr size_t PARALLEL_PARSE_BYTES = 1 << 20;

// Whether a directive other than @topic, those of a topic and comments
// stands in `text`: those change what every topic shares. A name that is not
// plain ASCII counts as one (reading it may make it a topic's).
bool has_settings(std::string_view text) {
    // Looks only at '@' at the very start of a line, at offset 0 or right after a line feed,
    // matching how line() recognises directives.
    for (size_t at = text.starts_with('@') ? 0 : text.find("\n@"); at != std::string_view::npos;
         at = text.find("\n@", at + 1)) {
        const size_t from = text[at] == '@' ? at + 1 : at + 2;
        // The name ends at a blank or a line end: "@colour text red" gives "colour", which is a
        // setting, while "@link 1 2 3 x" gives a topic directive.
        const size_t end = std::min(text.find_first_of(" \t\r\n", from), text.size());
        const std::string_view name = text.substr(from, end - from);
        if (!name.starts_with('#') && name != "topic" && !topic_directive_name(name)) return true;
    }
    return false;
}

// Where the second half of a large source starts: the first @topic line from
// its middle on, or 0.
size_t second_half(std::string_view text) {
    // Searching from the middle, a candidate "\n" at or after size / 2 is accepted only if
    // "@topic" is followed by a blank, CR, LF or the end of text, so "@topics" does not count. A
    // return of 0 means no split; a topic at offset 0 is never found this way.
    for (size_t at = text.find("\n@topic", text.size() / 2); at != std::string_view::npos;
         at = text.find("\n@topic", at + 1)) {
        const size_t end = at + 7;
        if (end == text.size() || text[end] == ' ' || text[end] == '\t' || text[end] == '\r' || text[end] == '\n')
            return at + 1;
    }
    return 0;
}

// The line feeds in `text`, eight bytes at a time: the second half's thread
// counts the first half's lines before it starts, so this is on its way.
size_t count_line_feeds(std::string_view text) {
    // XOR with FEEDS turns each line feed into a zero byte. (x & LOWS) + LOWS sets a byte's top
    // bit when its low seven bits are non-zero; the largest sum, 0x7F + 0x7F, cannot carry into
    // the next byte. ORing x adds bytes whose own top bit was set.
    constexpr uint64_t ONES = 0x0101010101010101, LOWS = 0x7F * ONES, FEEDS = '\n' * ONES;
    size_t feeds = 0, i = 0;
    // Written as size - i >= 8 so the test cannot overflow. The last 0 to 7 bytes are counted by
    // std::count.
    for (; text.size() - i >= 8; i += 8) {
        uint64_t x;
        // memcpy allows an unaligned read. Byte order does not matter because only a count is
        // taken.
        std::memcpy(&x, text.data() + i, 8);
        x ^= FEEDS;  // a line feed is now a zero byte, the only one whose top bit stays clear here
        const uint64_t ones = (~(((x & LOWS) + LOWS) | x) & ~LOWS) >> 7;  // 1 in each line feed's byte
        // Multiplying by ONES sums the eight bytes into the top byte. The sum is at most 8, so it
        // never overflows: two line feeds in a word add 2.
        feeds += (ones * ONES) >> 56;                                       // their sum, in the top byte
    }
    return feeds + static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n'));
}

// A large source is read in two halves at once, split where a topic starts:
// a topic needs nothing from the one before. A second half with settings in
// it (they change what all topics share) is read with the first.
std::optional<ManualSource> parse_halves(std::string_view text, char* writable, Diagnostics& diagnostics) {
    // A split happens only for sources from 1 MiB up to MAX_SOURCE_BYTES that have a topic
    // starting in their second half. Otherwise the caller reads the source whole.
    const size_t split = text.size() >= PARALLEL_PARSE_BYTES && text.size() <= MAX_SOURCE_BYTES ? second_half(text) : 0;
    if (split == 0) return std::nullopt;
    const std::string_view head = text.substr(0, split), tail = text.substr(split);
    // The merge below takes only text, lines, topics and diagnostics from the tail. Settings or
    // labels read there would be lost, so such a source is read whole.
    if (has_settings(tail)) return std::nullopt;
    // Each thread gets its own Diagnostics, so neither writes to a shared object.
    Diagnostics head_diag(diagnostics.file()), tail_diag(diagnostics.file());
    ManualSource rest;
    ManualSource source;
    {
        // The second half's line numbers start after the first half's lines,
        // which its own thread counts.
        std::jthread thread([&] {
            // head ends just after a line feed, so its line feed count is exactly the number of
            // lines before the tail.
            const auto head_lines = static_cast<int>(count_line_feeds(head));
            // Passing the whole text keeps both parsers' IN_SOURCE offsets measured from the same
            // start.
            rest = SourceParser(text, tail, tail_diag, writable, head_lines).run();
        });
        source = SourceParser(text, head, head_diag, writable).run();
    }
    // The tail's own spans were offsets into rest.text and are shifted by the head's text size. A
    // tail span at 5 after 100 head bytes becomes 105; IN_SOURCE spans need no shift.
    const auto base = static_cast<uint32_t>(source.text.size());
    source.text += rest.text;
    const size_t lines_before = source.lines.size();
    source.lines.reserve(lines_before + rest.lines.size());
    for (TextSpan line : rest.lines) {
        if (!(line.offset & TextSpan::IN_SOURCE)) line.offset += base;
        source.lines.push_back(line);
    }
    // Swapping with an empty vector releases the tail's line storage at once.
    std::vector<TextSpan>().swap(rest.lines);
    for (SourceTopic& t : rest.topics) {
        // The tail's first_line values index rest.lines, so each is shifted by the number of head
        // lines.
        t.first_line += lines_before;
        source.topics.push_back(std::move(t));
    }
    // The head's diagnostics come before the tail's, so messages follow file order.
    for (const Diagnostics* d : {&head_diag, &tail_diag})
        for (const Diagnostic& item : d->items()) diagnostics.add(item.severity, item.pos, item.message);
    return source;
}

ManualSource parse(std::string_view text, char* writable, Diagnostics& diagnostics) {
    std::optional<ManualSource> halves = parse_halves(text, writable, diagnostics);
    ManualSource source = halves ? std::move(*halves) : SourceParser(text, text, diagnostics, writable).run();
    // Set on both paths, whole or split.
    source.file = diagnostics.file();
    return source;
}

}  // namespace

SetupBlock default_source_setup() {
    // Fields not set here keep SetupBlock's own defaults, and source directives overwrite single
    // fields later.
    SetupBlock setup;
    setup.colour.hilite1 = 0x0E;  // yellow on black
    setup.colour.hilite2 = 0x0B;  // light cyan on black
    setup.mono.hyperlink = 0x09;  // bright underlined
    setup.mono.hilite1 = 0x0F;    // bright
    setup.mono.hilite2 = 0x0F;
    return setup;
}

ManualSource parse_source(std::string_view text, Diagnostics& diagnostics) {
    return parse(text, nullptr, diagnostics);
}

// Escaped body lines are rewritten inside `text` itself instead of being copied into the result's
// own text, so the string's contents change.
ManualSource parse_source_in_place(std::string& text, Diagnostics& diagnostics) {
    return parse(text, text.data(), diagnostics);
}

// The four built-in commands are named by the negative values -1 to -4. Any other name gives
// nullopt.
std::optional<int16_t> command_by_name(std::string_view name) {
    if (name == "exit") return -1;
    if (name == "back") return -2;
    if (name == "previous") return -3;
    if (name == "next") return -4;
    return std::nullopt;
}

// The inverse of command_by_name; any other value gives an empty view.
std::string_view command_name(int16_t command) {
    switch (command) {
    case -1: return "exit";
    case -2: return "back";
    case -3: return "previous";
    case -4: return "next";
    default: return {};
    }
}

}  // namespace kivo::tools

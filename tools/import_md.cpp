// Markdown into a manual: md4c's events laid out as page lines with their
// highlights and links, topics at the headings of level 1 and 2.
#include "import_md.h"

#include <md4c.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "kivoc_cli.h"

namespace kivo::tools {
namespace {

namespace fs = std::filesystem;

// Page lines are laid out to this many columns: paragraphs wrap to it less the quote and item
// prefixes, rules span it, and tables shrink their columns to fit it.
constexpr size_t WIDTH = 78;
// emit cuts any line's text to this many characters, whatever the layout produced.
constexpr size_t MAX_LINE = 99;
// A link's length on a line is capped at this, and the index and menu entries are cut to it.
constexpr size_t MAX_LINK_TEXT = 63;
// finish_table shrinks a column only while it is wider than this, so a table too wide for its room
// stays too wide rather than losing its narrow columns.
constexpr size_t MIN_COLUMN = 3;
// Marks a hard line break inside pending inline text; flush_pending ends a line there, while table
// cells and headings turn it into a space.
constexpr char32_t BREAK = U'\n';

constexpr const char* USAGE =
    "Usage: kivoc import-md FILE.md... -o MANUAL.KV [--title TEXT]\n"
    "\n"
    "Compiles Markdown documents into one Kivo manual. Each heading of level 1\n"
    "or 2 starts a topic; links between the documents and to their headings\n"
    "become links, a link elsewhere stays as text with its address. The main\n"
    "menu lists the documents, the index every heading.\n"
    "\n"
    "  -o MANUAL.KV   the manual to write\n"
    "  --title TEXT   the manual's title (default: the first document's first\n"
    "                 heading)\n";

// One character of inline text with what it carries.
struct Styled {
    // Already passed through printable_text, or one of the fixed characters the reader adds.
    char32_t ch;
    uint8_t style;  // 0 plain, 1 highlight 1, 2 highlight 2
    int link;       // index into the block's link targets, or -1
};

// One open block that indents its lines. A list adds no prefix of its own and only numbers its
// items. An item shows `first` (its marker) on its first line and `rest` (spaces of the same
// width) after, and a quote shows the same bar on every line.
struct Container {
    enum Kind { quote, list, item } kind;
    bool ordered = false;
    // Starts at the ordered list's start number and goes up by one for each item entered.
    unsigned number = 1;     // the next item's number
    std::u32string first;    // an item's marker line prefix
    std::u32string rest;     // the prefix of its further lines
    // Set by take_prefix once the item's marker has been written, so later lines of the item get
    // `rest`.
    bool marker_used = false;
};

struct MdTopic {
    std::string label;
    std::u32string title;
    std::vector<ImportedLine> lines;  // link targets are "document#anchor" keys until resolved
};

// Lowercases ASCII letters, keeps digits, '-', '_' and all non-ASCII characters, turns spaces into
// '-' and drops the rest, so "Build & Run!" gives "build--run". Heading anchors and link fragments
// go through it alike, so both sides match.
std::u32string lower_slug(std::u32string_view text) {
    std::u32string slug;
    for (char32_t c : text) {
        if (c >= U'A' && c <= U'Z') slug += c + 32;
        else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'_') slug += c;
        else if (c == U' ') slug += U'-';
        else if (c > 0x7F) slug += c;
    }
    return slug;
}

std::u32string decode_entity(std::string_view entity) {
    static const std::map<std::string, char32_t, std::less<>> names = {
        {"&amp;", U'&'}, {"&lt;", U'<'}, {"&gt;", U'>'}, {"&quot;", U'"'}, {"&apos;", U'\''}, {"&nbsp;", U' '},
        {"&copy;", U'c'}, {"&mdash;", U'-'}, {"&ndash;", U'-'}, {"&hellip;", U'.'}};
    auto it = names.find(entity);
    if (it != names.end()) return std::u32string(1, it->second);
    if (entity.size() > 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
        char* end = nullptr;
        const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // The digits must be read to their end and give a code point from 1 to below 0x110000;
        // otherwise the entity falls through and is shown as written.
        if (end && *end == '\0' && v > 0 && v < 0x110000) return std::u32string(1, printable_char(static_cast<char32_t>(v)));
    }
    return printable_text(entity);
}

// Reads one document into topics.
class DocumentReader {
public:
    // `anchors` is shared by the readers of every document and maps "document#slug" keys to topic
    // labels; `keys` lists the normalized paths of all documents, so links to a document outside
    // the set stay external.
    DocumentReader(const std::string& key, const std::u32string& fallback_title, size_t number,
                   std::map<std::string, std::string>& anchors, const std::vector<std::string>& keys)
        : key_(key), fallback_title_(fallback_title), number_(number), anchors_(anchors), keys_(keys) {}

    // Hands md4c four static lambdas that turn the user pointer back into this reader, so each
    // block, span and text event reaches the members below in document order.
    std::vector<MdTopic> read(const std::string& text) {
        MD_PARSER parser{};
        parser.abi_version = 0;
        parser.flags = MD_DIALECT_GITHUB;
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<DocumentReader*>(u)->enter_block(t, d); };
        parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<DocumentReader*>(u)->leave_block(t, d); };
        parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<DocumentReader*>(u)->enter_span(t, d); };
        parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<DocumentReader*>(u)->leave_span(t, d); };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
            return static_cast<DocumentReader*>(u)->text(t, std::string_view(s, n));
        };
        md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, this);
        // The topics are moved out, leaving topics_ moved-from.
        return std::move(topics_);
    }

private:
    // ---- blocks

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        // Every block that starts new text first lays out the inline text gathered so far, while
        // the container prefixes are still those it was gathered under.
        switch (type) {
        case MD_BLOCK_QUOTE:
            flush_pending();
            separate();
            containers_.push_back({Container::quote, false, 1, U"\u2502 ", U"\u2502 ", false});
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            flush_pending();
            // A list nested in an item follows the item's text directly; a list at any other place
            // gets a blank line before it.
            if (!inside(Container::item)) separate();
            containers_.push_back({Container::list, type == MD_BLOCK_OL,
                                   type == MD_BLOCK_OL ? static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start : 1u, {}, {},
                                   false});
            break;
        case MD_BLOCK_LI: {
            flush_pending();
            Container& list = containers_.back();
            // The item's marker comes from the enclosing list, which md4c keeps on top of the
            // stack: an ordered list starting at 3 gives "3. " then "4. ", and an unordered one a
            // bullet. The continuation prefix is blanks of the marker's width.
            std::u32string marker = list.ordered ? printable_text(std::to_string(list.number++) + ". ") : U"\u2219 ";
            containers_.push_back({Container::item, false, 1, marker, std::u32string(marker.size(), U' '), false});
            break;
        }
        case MD_BLOCK_H:
            flush_pending();
            heading_ = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
            break;
        case MD_BLOCK_CODE:
            flush_pending();
            separate();
            code_ = true;
            code_text_.clear();
            break;
        case MD_BLOCK_P:
            flush_pending();
            // The first paragraph of an item whose marker is not written yet gets no blank line,
            // so its text starts on the marker line; later paragraphs are separated.
            if (!(inside(Container::item) && containers_.back().kind == Container::item && !containers_.back().marker_used))
                separate();
            break;
        case MD_BLOCK_HR:
            flush_pending();
            separate();
            // The rule fills what the quote and item prefixes leave of WIDTH.
            emit({std::u32string(WIDTH - prefix_width(), U'\u2500'), {}, {}});
            break;
        case MD_BLOCK_TABLE:
            flush_pending();
            separate();
            rows_.clear();
            header_rows_ = 0;
            break;
        case MD_BLOCK_TR:
            // Each row collects its cells as trimmed plain strings; finish_table lays them all out
            // once the table ends.
            rows_.emplace_back();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            // A cell gathers its own text from empty; leave_block turns it into the cell's string.
            pending_.clear();
            break;
        default:
            break;
        }
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type, void*) {
        switch (type) {
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
        case MD_BLOCK_LI:
            flush_pending();
            // The container is popped only after its last text is flushed, so that text still gets
            // the container's prefix.
            containers_.pop_back();
            break;
        case MD_BLOCK_H:
            finish_heading();
            break;
        case MD_BLOCK_CODE:
            finish_code();
            break;
        case MD_BLOCK_P:
            flush_pending();
            break;
        case MD_BLOCK_THEAD:
            // Every row seen before the head ends is a header row; finish_table highlights them
            // and rules a line under the last.
            header_rows_ = rows_.size();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            std::u32string cell;
            // Cells keep only their characters: styles and links are dropped, and hard breaks
            // become spaces.
            for (const Styled& s : pending_) cell += s.ch == BREAK ? U' ' : s.ch;
            rows_.back().push_back(trimmed(cell));
            pending_.clear();
            targets_.clear();
            break;
        }
        case MD_BLOCK_TABLE:
            finish_table();
            break;
        default:
            break;
        }
        return 0;
    }

    // ---- spans and text

    int enter_span(MD_SPANTYPE type, void* detail) {
        switch (type) {
        // Counters rather than flags, so nested spans of one kind end at the right place.
        case MD_SPAN_STRONG: ++strong_; break;
        case MD_SPAN_EM: ++em_; break;
        case MD_SPAN_CODE: ++code_span_; break;
        case MD_SPAN_A: {
            const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
            const std::string href(a->href.text, a->href.size);
            std::string target = internal_target(href);
            // The stack entry keeps the link's index in targets_ (or -1 for one elsewhere) and the
            // raw href, which leave_span shows after the text of a link elsewhere.
            link_stack_.push_back({target.empty() ? -1 : static_cast<int>(targets_.size()), href});
            if (!target.empty()) targets_.push_back(target);
            break;
        }
        default:
            break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type, void*) {
        switch (type) {
        case MD_SPAN_STRONG: --strong_; break;
        case MD_SPAN_EM: --em_; break;
        case MD_SPAN_CODE: --code_span_; break;
        case MD_SPAN_A: {
            // A copy, taken before the pop that would free the entry.
            const auto [link, href] = link_stack_.back();
            link_stack_.pop_back();
            if (link < 0) {  // a link elsewhere: its text, then its address
                std::u32string shown;
                for (const Styled& s : pending_) shown += s.ch;
                const std::u32string address = printable_text(href);
                // The address is not repeated when the text already ends with it, as when the text
                // of the link is the address itself.
                if (!shown.ends_with(address)) add_text(U" <" + address + U">", 0, -1);
            }
            break;
        }
        default:
            break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, std::string_view s) {
        if (code_) {
            // Inside a code block the raw text is kept unstyled for finish_code, which lays it out
            // line by line.
            code_text_.append(s);
            return 0;
        }
        switch (type) {
        case MD_TEXT_BR: add_text(std::u32string(1, BREAK), 0, -1); break;
        case MD_TEXT_SOFTBR: add_text(U" ", current_style(), current_link()); break;
        case MD_TEXT_ENTITY: add_text(decode_entity(s), current_style(), current_link()); break;
        case MD_TEXT_NULLCHAR: add_text(U"?", current_style(), current_link()); break;
        default: add_text(printable_text(s), current_style(), current_link()); break;
        }
        return 0;
    }

    // Bold and code spans give highlight 1 and take precedence; emphasis alone gives highlight 2.
    uint8_t current_style() const { return strong_ || code_span_ ? 1 : em_ ? 2 : 0; }
    // The innermost link that points inside the set wins; links elsewhere are skipped, so their
    // text is plain.
    int current_link() const {
        for (auto it = link_stack_.rbegin(); it != link_stack_.rend(); ++it)
            if (it->first >= 0) return it->first;
        return -1;
    }
    void add_text(const std::u32string& text, uint8_t style, int link) {
        for (char32_t c : text) pending_.push_back({c, style, link});
    }

    // "document#anchor" for a link inside the set, or empty for one elsewhere.
    std::string internal_target(const std::string& href) const {
        // Anything with a scheme or a mailto address is a link elsewhere.
        if (href.find("://") != std::string::npos || href.starts_with("mailto:")) return {};
        const size_t hash = href.find('#');
        const std::string path = href.substr(0, hash), anchor = hash == std::string::npos ? "" : href.substr(hash + 1);
        std::string document = key_;
        if (!path.empty()) {
            // The path is taken relative to this document's folder and normalized, so "b.md#Setup"
            // in "docs/a.md" gives "docs/b.md#setup"; a bare "#Setup" stays in this document. A
            // target with no fragment ends in "#", the key start_topic gives the document's first
            // topic.
            document = (fs::path(key_).parent_path() / path).lexically_normal().string();
            if (std::find(keys_.begin(), keys_.end(), document) == keys_.end()) return {};
        }
        return document + "#" + utf8_text(lower_slug(printable_text(anchor)));
    }

    // ---- laying out

    bool inside(Container::Kind kind) const {
        return std::any_of(containers_.begin(), containers_.end(), [&](const Container& c) { return c.kind == kind; });
    }

    size_t prefix_width() const {
        size_t n = 0;
        // An item counts its marker's width, which is also that of its continuation prefix.
        for (const Container& c : containers_) n += c.kind == Container::list ? 0 : c.first.size();
        return n;
    }

    // Unlike take_prefix_peek, this marks every open item's marker as used, so it must be called
    // exactly once for each line written.
    std::u32string take_prefix() {
        std::u32string p;
        for (Container& c : containers_) {
            if (c.kind == Container::list) continue;
            p += c.marker_used ? c.rest : c.first;
            if (c.kind == Container::item) c.marker_used = true;
        }
        return p;
    }

    MdTopic& topic() {
        // Text before any level 1 or 2 heading starts a topic titled after the file, so every line
        // has a topic.
        if (topics_.empty()) start_topic(fallback_title_);
        return topics_.back();
    }

    void start_topic(const std::u32string& title) {
        MdTopic t;
        // Labels count this document's topics from 1, so the document number keeps them unique
        // across the set.
        t.label = "d" + std::to_string(number_) + "-" + std::to_string(topics_.size() + 1);
        t.title = cut_text(title.empty() ? fallback_title_ : title, IMPORT_TITLE);
        // emplace never overwrites, so the bare "document#" key keeps pointing to the document's
        // first topic.
        anchors_.emplace(key_ + "#", t.label);
        topics_.push_back(std::move(t));
    }

    void emit(ImportedLine line) {
        // Highlights and links are left as they are; only the text is cut.
        if (line.text.size() > MAX_LINE) line.text.resize(MAX_LINE);
        topic().lines.push_back(std::move(line));
    }

    // A blank line between blocks (none at a topic's start, never two).
    void separate() {
        // A blank line is skipped at a topic's start, after a blank line, and after a line that is
        // nothing but the current prefix, which is how a blank line inside a quote looks.
        MdTopic& t = topic();
        if (t.lines.empty() || trimmed(t.lines.back().text).empty() ||
            t.lines.back().text == trimmed(take_prefix_peek()))
            return;
        // Inside a quote the blank line still carries its bar, without the trailing space.
        emit({trimmed_right(take_prefix_peek()), {}, {}});
    }

    // The prefix for a line that is not an item's first: quotes give their bar, items their
    // blanks, and no marker is consumed.
    std::u32string take_prefix_peek() const {
        std::u32string p;
        for (const Container& c : containers_)
            if (c.kind == Container::quote) p += c.first;
            else if (c.kind == Container::item) p += c.rest;
        return p;
    }

    static std::u32string trimmed_right(std::u32string s) {
        while (!s.empty() && s.back() == U' ') s.pop_back();
        return s;
    }

    // Wraps the pending inline text into lines at the width left by the prefixes.
    void flush_pending(int style_all = 0) {
        // Moved out and cleared first, so text added while laying out starts a fresh run.
        std::vector<Styled> chars = std::move(pending_);
        pending_.clear();
        while (!chars.empty() && (chars.front().ch == U' ' || chars.front().ch == BREAK)) chars.erase(chars.begin());
        while (!chars.empty() && (chars.back().ch == U' ' || chars.back().ch == BREAK)) chars.pop_back();
        // Nothing to show: the link targets gathered for this text are dropped with it.
        if (chars.empty()) {
            targets_.clear();
            return;
        }
        size_t start = 0;
        while (start < chars.size()) {
            const std::u32string prefix = take_prefix();
            // The room is WIDTH less the prefix but never under 10 columns: with a 4-character
            // prefix a line holds 74 characters.
            const size_t room = WIDTH > prefix.size() + 10 ? WIDTH - prefix.size() : 10;
            size_t end = start, last_space = std::string::npos;
            while (end < chars.size() && chars[end].ch != BREAK && end - start < room) {
                if (chars[end].ch == U' ') last_space = end;
                ++end;
            }
            // A line that would end inside a word goes back to its last space; a word longer than
            // the room, with no space before it, is cut at the room.
            if (end < chars.size() && chars[end].ch != BREAK && chars[end].ch != U' ' && last_space != std::string::npos)
                end = last_space;
            emit(styled_line(prefix, chars, start, end, style_all));
            start = end;
            while (start < chars.size() && (chars[start].ch == U' ' || chars[start].ch == BREAK)) ++start;
        }
        targets_.clear();
    }

    // Highlight and link offsets count from the start of the line, so the prefix width is added to
    // each character's position.
    ImportedLine styled_line(const std::u32string& prefix, const std::vector<Styled>& chars, size_t from, size_t to,
                             int style_all) {
        ImportedLine line{prefix, {}, {}};
        const size_t base = prefix.size();
        for (size_t i = from; i < to; ++i) line.text += chars[i].ch;
        for (size_t i = from; i < to;) {
            const uint8_t style = style_all ? static_cast<uint8_t>(style_all) : chars[i].style;
            size_t j = i + 1;
            while (j < to && (style_all ? true : chars[j].style == style)) ++j;
            if (style) line.highlights.push_back({base + i - from, j - i, style == 2});
            i = j;
        }
        for (size_t i = from; i < to;) {
            const int link = chars[i].link;
            size_t j = i + 1;
            while (j < to && chars[j].link == link) ++j;
            // A run of one link index becomes one link, its length capped at MAX_LINK_TEXT, its
            // target the "document#anchor" key that markdown_manual resolves later.
            if (link >= 0) line.links.push_back({base + i - from, std::min(j - i, MAX_LINK_TEXT), targets_[static_cast<size_t>(link)]});
            i = j;
        }
        return line;
    }

    void finish_heading() {
        std::u32string text;
        for (const Styled& s : pending_) text += s.ch == BREAK ? U' ' : s.ch;
        text = trimmed(text);
        std::u32string slug = lower_slug(text);
        // A repeated slug gets the count of earlier ones: the second "Usage" heading is "usage-1",
        // the third "usage-2".
        const int seen = slugs_[slug]++;
        if (seen > 0) slug += printable_text("-" + std::to_string(seen));
        // Levels 1 and 2 outside any quote or list start a topic whose title is the heading; their
        // inline text and links are dropped, since the title holds the text.
        if (heading_ <= 2 && containers_.empty()) {
            pending_.clear();
            targets_.clear();
            start_topic(text);
        } else {
            separate();
            // A lower heading stays in the current topic as a line in highlight 1 and goes to the
            // index through sub_headings_.
            flush_pending(1);
            sub_headings_.push_back({text, topic().label});
        }
        // After start_topic the anchor points to the new topic, otherwise to the one the heading
        // is shown in.
        anchors_.emplace(key_ + "#" + utf8_text(slug), topic().label);
        heading_ = 0;
    }

    void finish_code() {
        code_ = false;
        std::string_view code = code_text_;
        while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
        size_t pos = 0;
        // The `<=` writes the text after the last newline too; an empty block still gives one
        // empty line.
        while (pos <= code.size()) {
            size_t end = code.find('\n', pos);
            if (end == std::string_view::npos) end = code.size();
            // Each line gets the open prefixes, then four spaces of indent.
            emit({take_prefix() + U"    " + printable_text(code.substr(pos, end - pos)), {}, {}});
            pos = end + 1;
        }
    }

    void finish_table() {
        size_t columns = 0;
        for (const auto& r : rows_) columns = std::max(columns, r.size());
        if (columns == 0) return;
        std::vector<size_t> widths(columns, 1);
        for (const auto& r : rows_)
            for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());
        // The prefix is counted at most as WIDTH - 20, so the table always has at least 20 columns
        // of room.
        const size_t room = WIDTH - std::min(WIDTH - 20, prefix_width());
        auto total = [&] {
            // Each cell takes its width plus three (a space on each side and its right border),
            // plus one for the left border.
            size_t t = 1;
            for (size_t w : widths) t += w + 3;
            return t;
        };
        // The widest column, the first of equal ones, loses one at a time: columns of 40 and 50
        // end at 35 and 36, a total of exactly 78.
        while (total() > room) {
            auto widest = std::max_element(widths.begin(), widths.end());
            if (*widest <= MIN_COLUMN) break;
            --*widest;
        }
        // Draws one border across all columns with the given corner and junction characters.
        auto rule = [&](char32_t left, char32_t mid, char32_t right) {
            std::u32string s(1, left);
            for (size_t c = 0; c < columns; ++c) {
                s += std::u32string(widths[c] + 2, U'\u2500');
                s += c + 1 < columns ? mid : right;
            }
            emit({take_prefix() + s, {}, {}});
        };
        rule(U'\u250C', U'\u252C', U'\u2510');
        for (size_t r = 0; r < rows_.size(); ++r) {
            // Each cell wrapped in its column; the row is as tall as its tallest cell.
            std::vector<std::vector<std::u32string>> cells(columns);
            size_t height = 1;
            for (size_t c = 0; c < columns; ++c) {
                // A row with fewer cells than the table gets empty ones.
                cells[c] = wrap_cell(c < rows_[r].size() ? rows_[r][c] : U"", widths[c]);
                height = std::max(height, cells[c].size());
            }
            for (size_t h = 0; h < height; ++h) {
                ImportedLine line{take_prefix() + U"\u2502", {}, {}};
                for (size_t c = 0; c < columns; ++c) {
                    std::u32string text = h < cells[c].size() ? cells[c][h] : U"";
                    // Only header rows are highlighted, from just after the space that opens the
                    // cell.
                    if (r < header_rows_ && !text.empty()) line.highlights.push_back({line.text.size() + 1, text.size(), false});
                    text.resize(widths[c], U' ');
                    line.text += U" " + text + U" \u2502";
                }
                emit(std::move(line));
            }
            // The rule under the header is drawn only when body rows follow it.
            if (r + 1 == header_rows_ && r + 1 < rows_.size()) rule(U'\u251C', U'\u253C', U'\u2524');
        }
        rule(U'\u2514', U'\u2534', U'\u2518');
        rows_.clear();
    }

    // Wraps at the last space within `width`; text with no such space is cut at `width`. Empty
    // text still gives one empty line, so every row is at least one line tall.
    static std::vector<std::u32string> wrap_cell(const std::u32string& text, size_t width) {
        std::vector<std::u32string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = std::min(text.size(), pos + width);
            if (end < text.size()) {
                const size_t space = text.rfind(U' ', end);
                if (space != std::u32string::npos && space > pos) end = space;
            }
            lines.push_back(trimmed(text.substr(pos, end - pos)));
            pos = end;
            while (pos < text.size() && text[pos] == U' ') ++pos;
        }
        if (lines.empty()) lines.push_back({});
        return lines;
    }

public:
    // Public so markdown_manual can put these headings in the index once the document is read.
    std::vector<std::pair<std::u32string, std::string>> sub_headings_;  // headings of level 3 on, and their topic

private:
    std::string key_;
    std::u32string fallback_title_;
    size_t number_;
    // Shared across all readers, so a link can name a heading in any document of the set.
    std::map<std::string, std::string>& anchors_;
    const std::vector<std::string>& keys_;
    std::vector<MdTopic> topics_;
    std::vector<Container> containers_;
    std::vector<Styled> pending_;
    // Targets of the internal links in the pending text; indices in Styled::link point here, and
    // the list is cleared whenever the text is laid out.
    std::vector<std::string> targets_;
    // Open links, innermost last: targets_ index or -1, and the raw href.
    std::vector<std::pair<int, std::string>> link_stack_;
    // How many times each slug has appeared in this document, for numbering repeats.
    std::map<std::u32string, int> slugs_;
    int strong_ = 0, em_ = 0, code_span_ = 0;
    // The level of the heading being read, or 0 outside one.
    unsigned heading_ = 0;
    bool code_ = false;
    std::string code_text_;
    std::vector<std::vector<std::u32string>> rows_;
    size_t header_rows_ = 0;
};

}  // namespace

// Reads every document before resolving any link, so anchors holds the headings of the whole set
// and a link can point to a later document. Link keys are then swapped for topic labels, long
// topics are split into parts, and the manual gets its logo, index, menu and pages in that order.
ImportedManual markdown_manual(const std::vector<MarkdownDocument>& documents, const std::string& title,
                               std::vector<std::string>& warnings) {
    std::vector<std::string> keys;
    // Normalized like the targets internal_target builds, so both compare equal.
    for (const MarkdownDocument& d : documents) keys.push_back(fs::path(d.path).lexically_normal().string());
    std::map<std::string, std::string> anchors;
    std::vector<std::vector<MdTopic>> read;
    std::vector<IndexEntry> entries;
    for (size_t i = 0; i < documents.size(); ++i) {
        DocumentReader reader(keys[i], printable_text(fs::path(documents[i].path).stem().string()), i + 1, anchors, keys);
        read.push_back(reader.read(documents[i].text));
        for (const auto& [heading, label] : reader.sub_headings_)
            if (!heading.empty()) entries.push_back({cut_text(heading, MAX_LINK_TEXT), label});
    }

    // The title: as given, else the first document's first heading, else its file name.
    std::u32string name = printable_text(title);
    // Without a given title, the first document that yields a topic gives its first topic's title.
    for (size_t i = 0; i < read.size() && name.empty(); ++i)
        if (!read[i].empty()) name = read[i].front().title;
    if (name.empty() && !documents.empty()) name = printable_text(fs::path(documents[0].path).stem().string());
    name = cut_text(name, IMPORT_MANUAL_TITLE);
    ImportedManual m;
    m.title = utf8_text(name);
    m.header = {m.title, "Compiled from Markdown by kivoc import-md."};
    // The logo is a blank line, then the name indented by two.
    ImportedTopic logo{"logo", name, {{}, {U"  " + name, {}, {}}}};
    ImportedTopic menu{"menu", name, {}};
    std::vector<ImportedTopic> pages;
    for (size_t i = 0; i < read.size(); ++i) {
        if (read[i].empty()) continue;
        // A blank line separates the menu entries of consecutive documents.
        if (!menu.lines.empty()) menu.lines.push_back({});
        for (size_t k = 0; k < read[i].size(); ++k) {
            MdTopic& t = read[i][k];
            const std::u32string item = cut_text(t.title, std::min(WIDTH - 6, MAX_LINK_TEXT));
            // A document's first topic is indented by two in the menu, its further topics by four.
            const size_t indent = k == 0 ? 2 : 4;
            menu.lines.push_back(link_line(std::u32string(indent, U' ') + item, indent, item.size(), t.label));
            entries.push_back({cut_text(t.title, MAX_LINK_TEXT), t.label});
            for (ImportedLine& line : t.lines) {
                // A link whose key matches no heading is removed with a warning; the others now
                // target the label of the topic that holds the heading.
                std::erase_if(line.links, [&](ImportedLink& link) {
                    auto it = anchors.find(link.target);
                    if (it == anchors.end()) {
                        warnings.push_back(documents[i].path + ": no heading for the link to '" +
                                           fs::path(link.target).filename().string() + "'");
                        return true;
                    }
                    link.target = it->second;
                    return false;
                });
            }
            ImportedTopic topic{t.label, t.title, std::move(t.lines)};
            // A long topic is spread over parts: the first keeps the label, later ones take "-2",
            // "-3" and so on, with " (part N)" added to the title.
            const std::vector<LineRange> parts = split_lines(topic.lines);
            for (size_t p = 0; p < parts.size(); ++p) {
                ImportedTopic part{p == 0 ? topic.label : topic.label + "-" + std::to_string(p + 1),
                                   p == 0 ? topic.title
                                          : cut_text(topic.title + printable_text(" (part " + std::to_string(p + 1) + ")"),
                                                     IMPORT_TITLE),
                                   {topic.lines.begin() + static_cast<ptrdiff_t>(parts[p].first),
                                    topic.lines.begin() + static_cast<ptrdiff_t>(parts[p].end)}};
                // Each part links back to the part before it (the first part's label for part 2)
                // and on to the next; the first has no previous, the last no next.
                if (parts.size() > 1)
                    add_part_links(part, p == 0 ? "" : p == 1 ? topic.label : topic.label + "-" + std::to_string(p),
                                   p + 1 < parts.size() ? topic.label + "-" + std::to_string(p + 2) : "", {});
                pages.push_back(std::move(part));
            }
        }
    }
    menu.lines.push_back({});
    menu.lines.push_back(link_line(U"  Index of all headings", 2, 22, "index"));
    ImportedTopic index{"index", U"Index", index_lines(std::move(entries))};
    m.topics = {std::move(logo), std::move(index), std::move(menu)};
    for (ImportedTopic& p : pages) m.topics.push_back(std::move(p));
    return m;
}

int run_import_md(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    std::string output, title;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            out << USAGE;
            return EXIT_DONE;
        } else if (a == "-o" || a == "--title") {
            std::string& into = a == "-o" ? output : title;
            if (i + 1 >= args.size() || !into.empty()) return usage_error(err, a + " needs one value, given once");
            into = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error(err, "unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage_error(err, "import-md needs Markdown files");
    if (output.empty()) return usage_error(err, "import-md needs -o MANUAL.KV");
    std::vector<MarkdownDocument> documents;
    for (const std::string& f : files) {
        auto text = read_file(f, err);
        if (!text) return EXIT_INPUT_ERROR;
        // A compiled manual or other binary file given by mistake: refused,
        // rather than made into pages of noise.
        if (text->find('\0') != std::string::npos) {
            err << f << ": error: not a text file (it holds NUL bytes); nothing written\n";
            return EXIT_INPUT_ERROR;
        }
        documents.push_back({f, std::move(*text)});
    }
    std::vector<std::string> warnings;
    const ImportedManual manual = markdown_manual(documents, title, warnings);
    for (const std::string& w : warnings) err << "kivoc: warning: " << w << '\n';
    // Warnings are reported even when the build then fails; a failed build writes nothing.
    const ImportBuild built = build_imported(manual);
    if (!built.ok()) {
        for (const std::string& e : built.errors) err << output << ": error: " << e << '\n';
        return EXIT_INPUT_ERROR;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(built.bytes.data()), built.bytes.size());
    // The message after writing counts the topics of the manual, parts, logo, index and menu
    // included.
    if (!write_file(output, bytes, "", err)) return EXIT_INPUT_ERROR;
    err << "kivoc: wrote " << output << " (" << manual.topics.size() << " topics, " << built.bytes.size() << " bytes)\n";
    return EXIT_DONE;
}

}  // namespace kivo::tools

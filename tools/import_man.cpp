// Man pages into manuals: finding the pages, formatting them as man does,
// reading the overstrikes, splitting long pages and large sets, and the
// menu, section and index pages.
#include "import_man.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <zlib.h>

#include "database/discovery.h"
#include "kivoc_cli.h"
#include "services/child_output.h"

namespace kivo::tools {
namespace {

namespace fs = std::filesystem;

// Checked by read_formatted_page against each kept line's length in characters; a page with any
// longer line is skipped whole with the measured width in its reason.
constexpr size_t MAX_PAGE_LINE = 99;   // the longest page line the format stores
// The longest link text: a reference longer than this gets no link, an index name longer than this
// is left out, and a list name or menu item is cut so that its link fits.
constexpr size_t MAX_LINK_TEXT = 63;
constexpr size_t LIST_NAME_WIDTH = 24; // the name column of a section's page list
// List lines are cut to this width, and menu items to two less, since each menu item gets two
// leading spaces.
constexpr size_t PAGE_WIDTH = 78;
constexpr size_t LIST_PAGES = 200;  // pages on one list page: about 80 bytes each

constexpr const char* USAGE =
    "Usage: kivoc import-man [-o DIR] [--section N]... [-j JOBS] [PAGE...]\n"
    "\n"
    "Compiles man pages into Kivo manuals: the named pages (names, or paths of\n"
    "page files), or every page of the named sections. The system's formatter\n"
    "(groff, as man runs it) lays each page out at 78 columns; bold text becomes\n"
    "highlight 1, underlined text highlight 2, and every reference name(section)\n"
    "to a page of the same manual becomes a link. The index page lists every\n"
    "page by name, so 'kivo ls' finds the page of ls.\n"
    "\n"
    "  -o DIR         where the manuals go (default: $XDG_DATA_HOME/kivo, that is\n"
    "                 ~/.local/share/kivo, which the viewer searches)\n"
    "  --section N    every page of section N (may be given more than once)\n"
    "  -j JOBS        pages formatted at once (default: the number of processors)\n"
    "\n"
    "The manuals are MAN<section>.KV (MAN.KV for named pages); a set too large\n"
    "for one manual goes on in MAN<section>-2.KV and so on.\n";

// Keyed by a section's first character (see section_of), so "3pm" pages share the heading of
// section 3; any other section gets a bare "Section N" heading.
const std::map<std::string, std::string> SECTION_NAMES = {
    {"1", "User commands"},       {"2", "System calls"},     {"3", "Library functions"},
    {"4", "Special files"},       {"5", "File formats"},     {"6", "Games"},
    {"7", "Overviews and conventions"}, {"8", "System administration"}, {"9", "Kernel routines"},
};

std::u32string u32(std::string_view ascii) { return printable_text(ascii); }

// ASCII letters only; every other byte, UTF-8 included, is left as it is. merge_copies sorts pages
// by this key so that case does not split a name's neighbours.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// "ls" and "1" give "ls(1)": the same form as the references found in page text and the aliases,
// so all three can serve as keys of one label map.
std::string page_key(const std::string& name, const std::string& section) { return name + "(" + section + ")"; }

// ---- reading the formatter's output

struct Cell {
    // One screen column of a formatted line, after any overstrikes on it have been resolved.
    char32_t ch = U' ';
    uint8_t style = 0;  // 0 plain, 1 bold, 2 underlined, 3 either ("_\b_")
};

constexpr uint8_t EITHER_STYLE = 3;

// Reads one line of overstruck output, where "x\bx" is a bold x and "_\bx" an underlined x, into
// one cell per column. A backspace makes the next character fall on the last cell, not a new one.
std::vector<Cell> overstruck_cells(std::string_view line) {
    std::vector<Cell> cells;
    bool over = false;
    for (size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        // Only a CSI sequence ("ESC [" ... final byte 0x40-0x7E) is scanned to its end; any other
        // escape drops just the ESC and the byte after it.
        if (b == 0x1B) {  // a stray terminal sequence: skipped whole
            size_t end = i + 1;
            if (end < line.size() && line[end] == '[') {
                ++end;
                while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
            }
            // The +1 steps past the final byte, or past the byte after a lone ESC.
            i = end + 1;
            continue;
        }
        if (b == '\b') {
            // A backspace at the start of a line has no cell to strike over, so it is ignored.
            over = !cells.empty();
            ++i;
            continue;
        }
        if (b == '\t') {
            // Moves to the next multiple of 8 with blank cells: 5 cells become 8, and 8 become 16.
            cells.resize((cells.size() / 8 + 1) * 8);
            over = false;
            ++i;
            continue;
        }
        // The sequence length comes from the UTF-8 lead byte: 110xxxxx gives 2, 1110xxxx 3,
        // 11110xxx 4. A stray continuation byte or any other byte is taken alone.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // A sequence cut short by the end of the line is taken with the bytes that remain.
        n = std::min(n, line.size() - i);
        const std::u32string chars = printable_text(line.substr(i, n));
        i += n;
        // When printable_text yields no character, these bytes leave no cell, and an overstrike
        // still pending falls on the next character.
        if (chars.empty()) continue;
        const char32_t ch = chars[0];
        if (!over) {
            cells.push_back({ch, 0});
            continue;
        }
        over = false;
        Cell& last = cells.back();
        // "_\bx": underscore first, character second, is an underline. A cell that is already bold
        // keeps its style and only takes the character.
        if (last.ch == U'_' && ch != U'_') {
            last.ch = ch;
            if (last.style == 0) last.style = 2;
        } else if (last.ch == ch) {
            // An underscore struck over itself is bold and underlined alike.
            last.style = ch == U'_' && last.style != 1 ? EITHER_STYLE : 1;
        } else if (ch == U'_') {
            // "x\b_": the underscore written second also underlines x, again unless the cell is
            // already styled.
            if (last.style == 0) last.style = 2;
        } else {
            // Two different characters, neither an underscore: the later one is kept, and the
            // style is left alone.
            last.ch = ch;
        }
    }
    // An ambiguous underscore takes the style of the stretch it stands in:
    // the one before it, else the one right after it, else bold.
    for (size_t i = 0; i < cells.size(); ++i) {
        // Runs left to right, so an earlier ambiguous cell is already settled when its right-hand
        // neighbour looks back at it.
        if (cells[i].style != EITHER_STYLE) continue;
        // Example: a bold "foo" then "_\b_" takes bold from the 'o'. At the start of a stretch,
        // the forward scan finds the first settled style before the next plain cell.
        uint8_t style = i > 0 && cells[i - 1].style != 0 ? cells[i - 1].style : 0;
        for (size_t j = i + 1; style == 0 && j < cells.size() && cells[j].style != 0; ++j)
            if (cells[j].style != EITHER_STYLE) style = cells[j].style;
        cells[i].style = style == 0 ? 1 : style;
    }
    return cells;
}

// Where a reference name(section) starts and ends in a line, with its parts.
struct Reference {
    // Column and length count characters of the line's text; name and section are UTF-8 and become
    // a "name(section)" key.
    size_t column = 0, length = 0;
    std::string name, section;
};

// The characters that may stand in a referenced page name, such as "systemd-run" or "Tcl_Eval" or
// "ld.so".
bool name_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' ||
           c == U'-' || c == U'.' || c == U':' || c == U'+';
}

// Each '(' is tried in turn. Example: in "see ls(1)." the name walks back from the '(' to column
// 4, and the result is column 4, length 5, name "ls", section "1".
std::vector<Reference> references(const std::u32string& text) {
    std::vector<Reference> found;
    for (size_t open = text.find(U'('); open != std::u32string::npos; open = text.find(U'(', open + 1)) {
        size_t close = open + 1;
        // A section must begin with a digit 1-9, so "(0)" and "(see)" are not references.
        if (close >= text.size() || text[close] < U'1' || text[close] > U'9') continue;
        // Digits and lowercase letters after it make up sections such as "3pm" or "1x".
        while (close < text.size() && ((text[close] >= U'0' && text[close] <= U'9') ||
                                       (text[close] >= U'a' && text[close] <= U'z')))
            ++close;
        // Without a closing ')' right after the section, as in "(1 of 2)", there is no reference.
        if (close >= text.size() || text[close] != U')') continue;
        size_t start = open;
        while (start > 0 && name_char(text[start - 1])) --start;
        // Leading '-', '.', ':' and '+' are dropped, so "--ls(1)" links only "ls(1)".
        while (start < open && !((text[start] >= U'a' && text[start] <= U'z') ||
                                 (text[start] >= U'A' && text[start] <= U'Z') ||
                                 (text[start] >= U'0' && text[start] <= U'9') || text[start] == U'_'))
            ++start;
        // Nothing is found when no name is left before the '(', or when the whole "name(section)"
        // would be longer than MAX_LINK_TEXT.
        if (start == open || close + 1 - start > MAX_LINK_TEXT) continue;
        found.push_back({start, close + 1 - start, utf8_text(text.substr(start, open - start)),
                         utf8_text(text.substr(open + 1, close - open - 1))});
    }
    return found;
}

// ---- laying out the manuals

struct PageLayout {
    // Points into the ManPage vector passed to man_manuals, which must outlive the layout.
    const ManPage* page = nullptr;
    // Later parts append "-2", "-3" and so on to this label (see part_label).
    std::string label;  // the first part's
    // From split_lines: each range is one part of the page's lines, and each part becomes one
    // topic.
    std::vector<LineRange> parts;
};

// Label "p3": part 0 is "p3" and part 2 is "p3-3", so the first part keeps the page's own label
// and links to a page land on its start.
std::string part_label(const std::string& label, size_t part) {
    return part == 0 ? label : label + "-" + std::to_string(part + 1);
}

// For example "ls(1) - list directory contents", cut to IMPORT_TITLE; a page with no description
// gets just "ls(1)".
std::u32string page_title(const ManPage& page) {
    std::u32string t = u32(page_key(page.name, page.section));
    if (!page.description.empty()) t += U" - " + page.description;
    return cut_text(t, IMPORT_TITLE);
}

// The name column of a list line: the link text, cut to what a link holds.
std::u32string list_name(const ManPage& page) { return cut_text(u32(page_key(page.name, page.section)), MAX_LINK_TEXT); }

// The page's key and its aliases go into a set, so duplicates give one entry each and come out
// sorted. Names longer than MAX_LINK_TEXT are dropped, since an index entry is a link.
std::vector<IndexEntry> index_entries(const PageLayout& p) {
    std::vector<IndexEntry> entries;
    std::set<std::string> names = {page_key(p.page->name, p.page->section)};
    names.insert(p.page->aliases.begin(), p.page->aliases.end());
    for (const std::string& n : names)
        if (n.size() <= MAX_LINK_TEXT) entries.push_back({u32(n), p.label});
    return entries;
}

// An estimate of what the page adds to the index topic: each entry's name length in characters
// plus 9. man_manuals sums it to decide when a manual is full.
size_t entry_bytes(const PageLayout& p) {
    size_t n = 0;
    for (const IndexEntry& e : index_entries(p)) n += e.name.size() + 9;
    return n;
}

// "3pm" gives "3" and an empty section gives "".
std::string section_of(const ManPage& page) {
    return page.section.empty() ? std::string() : page.section.substr(0, 1);
}

// "1" gives "Section 1: User commands"; an unlisted section such as "n" gives "Section n".
std::string section_heading(const std::string& section) {
    auto it = SECTION_NAMES.find(section);
    return "Section " + section + (it == SECTION_NAMES.end() ? std::string() : ": " + it->second);
}

// The section a part starts in: its heading, "(continued)" when the part starts inside it.
std::u32string part_heading(const ManPage& page, const LineRange& part) {
    for (size_t i = part.first + 1; i-- > 0;)
        if (is_heading(page.lines[i])) return trimmed(page.lines[i].text) + (i == part.first ? U"" : U" (continued)");
    return {};
}

// The lines of one part: the page's lines with a link for every reference to a
// page of this manual, and links to the neighbouring parts at the end.
ImportedTopic part_topic(const PageLayout& p, size_t k, const std::unordered_map<std::string, std::string>& labels) {
    // Builds topic k of page p: the first part is titled like the page, later parts "ls(1), part 2
    // of 3: OPTIONS".
    const ManPage& page = *p.page;
    const LineRange& part = p.parts[k];
    ImportedTopic t;
    t.label = part_label(p.label, k);
    if (k == 0) {
        t.title = page_title(page);
    } else {
        const std::u32string heading = part_heading(page, part);
        t.title = u32(page_key(page.name, page.section) + ", part " + std::to_string(k + 1) + " of " +
                      std::to_string(p.parts.size()));
        if (!heading.empty()) t.title += U": " + heading;
        t.title = cut_text(t.title, IMPORT_TITLE);
    }
    // A link to the page's own key is dropped, so a page never links to itself.
    const std::string self = page_key(page.name, page.section);
    for (size_t i = part.first; i < part.end; ++i) {
        ImportedLine line = page.lines[i];
        // References name pages by "name(section)"; those of this manual become links to them.
        std::erase_if(line.links, [&](ImportedLink& link) {
            // Links whose target is not in this manual's label map are removed, which includes
            // pages placed in another manual of the set; the rest now target the page's label.
            auto it = labels.find(link.target);
            if (it == labels.end() || link.target == self) return true;
            link.target = it->second;
            return false;
        });
        t.lines.push_back(std::move(line));
    }
    // Only split pages get part links: the previous part's label (empty on the first part), the
    // next part's label (empty on the last), and the next part's heading.
    if (p.parts.size() > 1)
        add_part_links(t, k > 0 ? part_label(p.label, k - 1) : std::string(),
                       k + 1 < p.parts.size() ? part_label(p.label, k + 1) : std::string(),
                       k + 1 < p.parts.size() ? part_heading(page, p.parts[k + 1]) : std::u32string());
    return t;
}

// Builds one manual from a group of pages: topics "logo", "index" and "menu", then the section
// lists, then every part of every page in the group's order. set_title goes into the header.
ImportedManual lay_out_manual(const std::vector<PageLayout>& pages, const std::string& title,
                              const std::string& set_title) {
    ImportedManual m;
    m.title = title;
    m.header = {set_title, "Imported from the system's man pages by kivoc import-man."};
    std::unordered_map<std::string, std::string> labels;
    for (const PageLayout& p : pages) {
        // emplace keeps the first label for a key, so when two pages or aliases share a name, the
        // earlier page in the group wins.
        labels.emplace(page_key(p.page->name, p.page->section), p.label);
        for (const std::string& a : p.page->aliases) labels.emplace(a, p.label);
    }
    // References without the section's suffix ("ls(1)" for a page of section "1x") still find their page.
    for (const PageLayout& p : pages) labels.emplace(page_key(p.page->name, section_of(*p.page)), p.label);

    // The opening topic: the manual's title and the number of pages in this manual, not in the
    // whole set.
    ImportedTopic logo{"logo", u32(title), {}};
    logo.lines = {{}, {U"  " + u32(title), {}, {}}, {},
                  {u32("  " + std::to_string(pages.size()) + " man pages, formatted by the system's man and"), {}, {}},
                  {U"  compiled by kivoc import-man.", {}, {}}};
    // Every page's names and aliases are gathered first, then handed to index_lines to build the
    // index topic's lines.
    ImportedTopic index{"index", U"Index", {}};
    std::vector<IndexEntry> entries;
    for (const PageLayout& p : pages) {
        auto e = index_entries(p);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    index.lines = index_lines(std::move(entries));
    // The menu starts with two lines of help and a blank line; one link per section list follows.
    ImportedTopic menu{"menu", u32(title), {}};
    menu.lines = {{U"  Man pages by section. Look a page up by its name from the command line", {}, {}},
                  {U"  (kivo ls) or through the index.", {}, {}},
                  {}};

    // One list page per section, more when a section's list is long.
    std::vector<ImportedTopic> lists;
    // std::map orders the sections by their string ("1" before "3" before "8"); within a section
    // the pages keep the group's order.
    std::map<std::string, std::vector<const PageLayout*>> by_section;
    for (const PageLayout& p : pages) by_section[section_of(*p.page)].push_back(&p);
    for (const auto& [section, members] : by_section) {
        const size_t per_list = LIST_PAGES;
        // Ceiling division: 450 pages give 3 lists, holding pages 0-199, 200-399 and 400-449.
        const size_t count = (members.size() + per_list - 1) / per_list;
        for (size_t k = 0; k < count; ++k) {
            const size_t from = k * per_list, to = std::min(members.size(), from + per_list);
            std::u32string heading = u32(section_heading(section));
            if (count > 1) {
                // A section with several lists names each one's range, as in "Section 1: User
                // commands (a2p(1) to cut(1))", so the menu tells them apart.
                heading += U" (" + list_name(*members[from]->page) + U" to " + list_name(*members[to - 1]->page) + U")";
            }
            // Labels "s1-1", "s1-2" and so on; "s3-1" also holds the "3pm" pages, because lists
            // are grouped by section_of.
            ImportedTopic list{"s" + section + "-" + std::to_string(k + 1), cut_text(heading, IMPORT_TITLE), {}};
            for (size_t i = from; i < to; ++i) {
                const ManPage& page = *members[i]->page;
                std::u32string name = list_name(page);
                std::u32string text = U"  " + name;
                // Pads the name column to LIST_NAME_WIDTH + 2 = 26 characters, always keeping at
                // least two blanks: "  ls(1)" (7) becomes 26, and a 30-character name plus its two
                // leading spaces (32) becomes 34.
                text.resize(std::max(text.size() + 2, LIST_NAME_WIDTH + 2), U' ');
                text = cut_text(text + page.description, PAGE_WIDTH);
                // The link covers just the name, from column 2 for name.size() characters; the
                // description after it stays plain.
                list.lines.push_back(link_line(text, 2, name.size(), members[i]->label));
            }
            std::u32string item = cut_text(heading, PAGE_WIDTH - 2);
            // The menu link covers the item from column 2, at most MAX_LINK_TEXT characters of it.
            menu.lines.push_back(link_line(U"  " + item, 2, std::min<size_t>(item.size(), MAX_LINK_TEXT), list.label));
            lists.push_back(std::move(list));
        }
    }
    menu.lines.push_back({});
    menu.lines.push_back(link_line(U"  Index of all names", 2, 19, "index"));

    // This order puts "logo", "index" and "menu" first, ahead of the lists and pages.
    m.topics = {std::move(logo), std::move(index), std::move(menu)};
    for (ImportedTopic& l : lists) m.topics.push_back(std::move(l));
    // Each part resolves its links through labels, so a reference reaches a page only when both
    // are in this manual.
    for (const PageLayout& p : pages)
        for (size_t k = 0; k < p.parts.size(); ++k) m.topics.push_back(part_topic(p, k, labels));
    return m;
}

// A manual's title within a set of `count`: which part of the set it holds.
std::string part_title(const std::string& set_title, size_t n, size_t count, const ManPage& first,
                       const ManPage& last) {
    // A set that fits one manual keeps its own title, cut to IMPORT_MANUAL_TITLE.
    if (count == 1) return set_title.substr(0, IMPORT_MANUAL_TITLE);
    std::string head = set_title + " " + std::to_string(n + 1) + "/" + std::to_string(count) + ": ";
    // The short head "Man 2/3: " is used when the set's title leaves fewer than 8 characters for
    // page names.
    if (head.size() + 8 > IMPORT_MANUAL_TITLE) head = "Man " + std::to_string(n + 1) + "/" + std::to_string(count) + ": ";
    // The room left after the head and " - " is split evenly between the first and last page
    // names, as in "Man pages, section 1 2/3: gawk - nroff".
    const size_t room = (IMPORT_MANUAL_TITLE - head.size() - 3) / 2;
    return head + first.name.substr(0, room) + " - " + last.name.substr(0, room);
}

}  // namespace

// Splits the formatter's output at newlines, turning each line into its text plus highlight
// ranges. A trailing newline adds no empty line, and empty input gives no lines.
std::vector<ImportedLine> read_overstrikes(std::string_view formatted) {
    std::vector<ImportedLine> lines;
    size_t pos = 0;
    while (pos < formatted.size()) {
        size_t end = formatted.find('\n', pos);
        if (end == std::string_view::npos) end = formatted.size();
        const std::vector<Cell> cells = overstruck_cells(formatted.substr(pos, end - pos));
        pos = end + 1;
        ImportedLine line;
        for (const Cell& c : cells) line.text += c.ch;
        // Walks the line's runs of styled cells. Each run becomes one highlight; the third field
        // is true for underlined (style 2) and false for bold.
        for (size_t i = 0; i < cells.size();) {
            const uint8_t style = cells[i].style;
            if (style == 0) {
                ++i;
                continue;
            }
            size_t j = i;
            // Plain blanks between two stretches of one style join them: a
            // highlight entry costs more than colouring the blanks, which shows nothing.
            for (;;) {
                while (j < cells.size() && cells[j].style == style) ++j;
                size_t k = j;
                while (k < cells.size() && cells[k].ch == U' ' && cells[k].style == 0) ++k;
                // Plain blanks are joined only when the same style follows them. Bold "ls", a
                // blank and bold "-l" become one highlight of 5 cells, but blanks up to the line's
                // end or before a different style are not.
                if (k == j || k == cells.size() || cells[k].style != style) break;
                j = k;
            }
            line.highlights.push_back({i, j - i, style == 2});
            i = j;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Turns formatted text into the page's lines: it drops the running header and footer, rejects
// empty and too-wide pages through page.skipped, adds a link for each reference, and takes the
// description from the NAME section.
void read_formatted_page(ManPage& page, std::string_view formatted) {
    std::vector<ImportedLine> lines = read_overstrikes(formatted);
    auto blank = [](const ImportedLine& l) { return l.text.find_first_not_of(U' ') == std::u32string::npos; };
    // The running header ("LS(1)  User Commands  LS(1)") and footer lines.
    size_t first = 0, end = lines.size();
    while (first < end && blank(lines[first])) ++first;
    while (end > first && blank(lines[end - 1])) --end;
    // After the outer blank lines are trimmed, the first line is dropped when it ends in ')', as a
    // header like "LS(1) ... LS(1)" does, and the last when its trimmed text does, as the footer
    // does.
    if (end > first && lines[first].text.back() == U')') ++first;
    if (end > first && trimmed(lines[end - 1].text).back() == U')') --end;
    while (first < end && blank(lines[first])) ++first;
    while (end > first && blank(lines[end - 1])) --end;
    if (first >= end) {
        page.skipped = "the formatter gave no text";
        return;
    }
    for (size_t i = first; i < end; ++i) {
        // This check comes before page.lines is filled, so a skipped page is left with no lines.
        if (lines[i].text.size() > MAX_PAGE_LINE) {
            page.skipped = "too wide: a line of " + std::to_string(lines[i].text.size()) + " characters (at most " +
                           std::to_string(MAX_PAGE_LINE) + ")";
            return;
        }
    }
    page.lines.assign(std::make_move_iterator(lines.begin() + static_cast<ptrdiff_t>(first)),
                      std::make_move_iterator(lines.begin() + static_cast<ptrdiff_t>(end)));
    // Each reference becomes a link targeting its "name(section)" key; part_topic later keeps only
    // the links that resolve to a page of the same manual.
    for (ImportedLine& line : page.lines)
        for (const Reference& r : references(line.text))
            line.links.push_back({r.column, r.length, page_key(r.name, r.section)});
    // The description: the NAME section's text after "name - ".
    for (size_t i = 0; i < page.lines.size(); ++i) {
        // Only a line that reads "NAME" and that is_heading accepts starts the description.
        if (trimmed(page.lines[i].text) != U"NAME" || !is_heading(page.lines[i])) continue;
        std::u32string text;
        // Gathers the lines under NAME up to the next heading, joined with single spaces. A blank
        // line ends the gathering once some text has been found; blank lines before any text are
        // passed over.
        for (size_t k = i + 1; k < page.lines.size() && !is_heading(page.lines[k]); ++k) {
            std::u32string part = trimmed(page.lines[k].text);
            if (part.empty()) {
                if (!text.empty()) break;
                continue;
            }
            if (!text.empty()) text += U' ';
            text += part;
        }
        // "ls - list directory contents" gives "list directory contents". Without " - ", the whole
        // gathered text is used.
        const size_t dash = text.find(U" - ");
        page.description = dash == std::u32string::npos ? text : trimmed(text.substr(dash + 3));
        break;
    }
}

// Lays out the set's pages in order and splits them into as many manuals as the limits need. Each
// manual gets its own title but shares the set title; page labels "p1", "p2" and so on number
// pages across the whole set.
std::vector<ImportedManual> man_manuals(const std::vector<ManPage>& pages, const std::string& title) {
    std::vector<PageLayout> layouts;
    for (size_t i = 0; i < pages.size(); ++i)
        layouts.push_back({&pages[i], "p" + std::to_string(i + 1), split_lines(pages[i].lines)});
    // Pages go into one manual until its topics, its index or its section lists run out of room.
    std::vector<std::pair<size_t, size_t>> groups;
    // topics and index hold the current group's page topics and estimated index size; start is the
    // group's first page.
    size_t topics = 0, index = 0, start = 0;
    for (size_t i = 0; i < layouts.size(); ++i) {
        const size_t t = layouts[i].parts.size(), e = entry_bytes(layouts[i]);
        // Section lists: one per IMPORT_TOPIC_MARKS pages at most, and one more for each further section.
        const size_t list_topics = (i - start + 1) / LIST_PAGES + 10;
        // The 3 counts logo, index and menu. i > start means a group always takes at least one
        // page, even a page that exceeds the limits alone.
        if (i > start && (topics + t + 3 + list_topics > IMPORT_MANUAL_TOPICS || index + e + 200 > IMPORT_TOPIC_BYTES)) {
            groups.push_back({start, i});
            start = i;
            topics = index = 0;
        }
        topics += t;
        index += e;
    }
    // Closes the last group; an empty page list gives no groups and so no manuals.
    if (start < layouts.size()) groups.push_back({start, layouts.size()});
    std::vector<ImportedManual> manuals;
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto [from, to] = groups[g];
        std::vector<PageLayout> group(layouts.begin() + static_cast<ptrdiff_t>(from),
                                      layouts.begin() + static_cast<ptrdiff_t>(to));
        // A group's title names the set, its number and its first and last pages (see part_title).
        manuals.push_back(lay_out_manual(group, part_title(title, g, groups.size(), pages[from], pages[to - 1]), title));
    }
    return manuals;
}

// ---- the command

namespace {

// Filled by run_import_man's argument loop: names are page names or paths; sections narrow the
// search for names, or give every page of each section when no names are given.
struct ManOptions {
    std::string out_dir;
    std::vector<std::string> sections;
    std::vector<std::string> names;
    // 0 means -j was not given; run_import_man then uses the processor count.
    unsigned jobs = 0;
};

// The environment for running man on a page: 78 columns, overstrikes kept for output that is not a
// terminal, grotty's overstrike form instead of SGR escapes (GROFF_NO_SGR), cat as the pager, a
// UTF-8 locale, and empty MANROFFOPT and MANOPT so the user's options do not reach the formatter.
const std::vector<std::string> FORMAT_ENVIRONMENT = {
    "MANWIDTH=78", "MAN_KEEP_FORMATTING=1", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8", "GROFF_NO_SGR=1",
    "MANROFFOPT=", "MANOPT="};

// The endings of packed page files.
constexpr std::string_view PACKED_SUFFIXES[] = {".gz", ".bz2", ".xz", ".lzma", ".Z", ".zst"};

// "ls.1.gz" -> name "ls", section "1".
bool split_file_name(std::string file, std::string& name, std::string& section) {
    // Strips at most one packed suffix, and only when something is left before it.
    for (const std::string_view zs : PACKED_SUFFIXES) {
        if (file.size() > zs.size() && file.ends_with(zs)) {
            file.resize(file.size() - zs.size());
            break;
        }
    }
    // The last dot divides name from section, so "ld.so.8" gives "ld.so" and "8". A file with no
    // dot, a dot at the start (".1") or a dot at the end is refused.
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= file.size()) return false;
    name = file.substr(0, dot);
    section = file.substr(dot + 1);
    // Name and section are written even when this returns false, so callers must not trust them
    // after a refusal.
    return section[0] >= '0' && section[0] <= '9';
}

std::vector<std::string> man_directories() {
    // Asks the manpath command for the search path; LC_ALL=C keeps its output untranslated.
    ChildOutput run = run_for_output({"manpath"}, {"LC_ALL=C"});
    std::vector<std::string> dirs;
    std::string text = run.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    size_t pos = 0;
    // Splits the colon-separated path and skips empty pieces, so "a::b" gives "a" and "b". Empty
    // output gives no directories.
    while (pos <= text.size() && !text.empty()) {
        size_t end = text.find(':', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) dirs.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return dirs;
}

}  // namespace

// Finds every page of the given sections in each manpath directory's man<section> folder.
// Directories are searched in manpath order, and the first file seen for each "name(section)" key
// wins.
std::vector<ManPage> section_pages(const std::vector<std::string>& sections) {
    std::vector<ManPage> pages;
    std::map<std::string, size_t> by_key;   // "name(section)" -> page
    std::map<std::string, size_t> by_file;  // canonical file -> page
    std::vector<std::pair<std::string, std::string>> links;  // alias key, canonical file
    for (const std::string& dir : man_directories()) {
        for (const std::string& section : sections) {
            std::error_code ec;
            std::vector<fs::directory_entry> entries;
            // The error_code form leaves entries empty when a directory such as "man9" does not
            // exist.
            for (const auto& e : fs::directory_iterator(fs::path(dir) / ("man" + section), ec)) entries.push_back(e);
            // Sorting by path makes the page order, and which of two equal keys counts first, the
            // same on every run.
            std::sort(entries.begin(), entries.end());
            for (const auto& e : entries) {
                std::string name, sect;
                // A folder may hold subsections: "man3" holds "foo.3pm", which passes because
                // "3pm" starts with "3". A file of another section is skipped.
                if (!split_file_name(e.path().filename().string(), name, sect) || !sect.starts_with(section)) continue;
                const std::string key = page_key(name, sect);
                // A key already taken, even by a symlink not yet resolved, means a later
                // directory's copy is ignored.
                if (by_key.contains(key)) continue;
                // Resolves symlinks so that a page and every link to it share one canonical path.
                const std::string canonical = fs::weakly_canonical(e.path(), ec).string();
                // A dangling link, or one to a directory, gives no page.
                if (!fs::is_regular_file(canonical, ec)) continue;
                // Symlinks wait until every regular file is known, since their target may come
                // later in the scan.
                if (e.is_symlink(ec)) {
                    links.push_back({key, canonical});
                    // SIZE_MAX is only a placeholder that takes the key; the link's page index is
                    // never read from by_key.
                    by_key.emplace(key, SIZE_MAX);
                    continue;
                }
                by_key[key] = pages.size();
                by_file.emplace(canonical, pages.size());
                pages.push_back({name, sect, e.path().string(), {}, {}, {}, {}});
            }
        }
    }
    // A link to a page of the set is an alias; a link to a file elsewhere is a page of its own.
    for (const auto& [key, canonical] : links) {
        // A link to a file already in the set adds an alias, such as "[(1)" on the page for
        // "test(1)".
        auto it = by_file.find(canonical);
        if (it != by_file.end()) {
            pages[it->second].aliases.push_back(key);
            continue;
        }
        std::string name, sect;
        // The key "ls(1)" is split back at its last '(' into name "ls" and section "1". by_file
        // records the file, so a second link to the same outside file becomes an alias of this
        // page.
        const size_t open = key.rfind('(');
        name = key.substr(0, open);
        sect = key.substr(open + 1, key.size() - open - 2);
        by_file.emplace(canonical, pages.size());
        pages.push_back({name, sect, canonical, {}, {}, {}, {}});
    }
    return pages;
}

namespace {

// A named page: a path to a page file, or a name man finds (in the given sections).
std::optional<ManPage> named_page(const std::string& name, const std::vector<std::string>& sections, std::string& why) {
    ManPage page;
    // An argument with a '/' is a file path and is not checked here; a bad file shows up later as
    // a page that does not format.
    if (name.find('/') != std::string::npos) {
        page.path = name;
        // "/tmp/foo.8" gives foo and 8; a file name without a section, such as "/tmp/foo", is
        // taken as section 1 and named after the file.
        if (!split_file_name(fs::path(name).filename().string(), page.name, page.section)) {
            page.name = fs::path(name).filename().string();
            page.section = "1";
        }
        return page;
    }
    // "man -w" prints the page's file instead of showing it. Sections go through -S as one
    // colon-joined list, such as "1:8".
    std::vector<std::string> argv = {"man", "-w"};
    if (!sections.empty()) {
        std::string list;
        for (const std::string& s : sections) list += (list.empty() ? "" : ":") + s;
        argv.insert(argv.end(), {"-S", list});
    }
    argv.push_back(name);
    ChildOutput run = run_for_output(argv, {"LC_ALL=C"});
    // Only the first line of man's output is used: its first match.
    std::string path = run.out.substr(0, run.out.find('\n'));
    if (run.status != 0 || path.empty()) {
        why = "no such page";
        return std::nullopt;
    }
    page.path = path;
    if (!split_file_name(fs::path(path).filename().string(), page.name, page.section)) page.section = "1";
    // The page keeps the name as given, while its section comes from the file man found, or "1"
    // when the file name has none.
    page.name = name;
    return page;
}

}  // namespace

std::string man_formatted_text(ManPage& page) {
    ChildOutput run = run_for_output({"man", "--no-justification", "--no-hyphenation", "-l", page.path}, FORMAT_ENVIRONMENT);
    if (run.status != 0) {
        // On failure, the first line of man's error output goes into the skip reason, and an empty
        // text is returned.
        std::string why = run.err.substr(0, run.err.find('\n'));
        page.skipped = "does not format" + (why.empty() ? std::string() : " (" + why + ")");
        return {};
    }
    return std::move(run.out);
}

namespace {

// What man puts before a page for --no-hyphenation and --no-justification, and
// the line its encoding converter (preconv) starts with.
constexpr std::string_view ROFF_PROLOGUE = ".lf 1 -\n.nh\n.de hy\n..\n.lf 1\n.na\n.de ad\n..\n.lf 1\n";
// The formatter and its postprocessor as man runs them at 78 columns (76-character lines).
const std::vector<std::string> TROFF = {"troff", "-mtty-char", "-mandoc", "-rLL=76n", "-rLT=76n", "-Tutf8"};
// The same UTF-8 locale and overstrike output as FORMAT_ENVIRONMENT, for running the formatter
// directly.
const std::vector<std::string> ROFF_ENVIRONMENT = {"LC_ALL=C.UTF-8", "GROFF_NO_SGR=1"};

// The page file's bytes, unpacked: plain files and gzip only, else nothing.
std::optional<std::string> page_source(const std::string& path) {
    // Only gzip is unpacked here; for the other packed suffixes this returns nothing, and the
    // caller falls back to man.
    const bool gzipped = path.ends_with(".gz");
    for (const std::string_view packed : PACKED_SUFFIXES)
        if (!gzipped && path.ends_with(packed)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read that stopped before the end of the file counts as a failure.
    if (!in.good() && !in.eof()) return std::nullopt;
    if (!gzipped) return raw;
    z_stream z{};
    // 16 + MAX_WBITS tells zlib to expect a gzip header and trailer rather than a raw zlib stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string text;
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    int result = Z_OK;
    // Each round grows the buffer by three times the packed size or 64 KiB, whichever is larger,
    // inflates into the new space, then trims what was not written. The loop ends at the stream's
    // end or on any error.
    while (result == Z_OK) {
        const size_t done = text.size();
        // A 20 KB file gives 64 KiB per round, and a 100 KB file 300 KB per round.
        text.resize(done + std::max<size_t>(raw.size() * 3, 65536));
        z.next_out = reinterpret_cast<Bytef*>(text.data() + done);
        z.avail_out = static_cast<uInt>(text.size() - done);
        result = inflate(&z, Z_NO_FLUSH);
        text.resize(text.size() - z.avail_out);
    }
    inflateEnd(&z);
    // Success needs the stream's end with no input left over, so trailing data after the gzip
    // member counts as a failure.
    if (result != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
    return text;
}

// The formatter's input for a page source as man builds it: its prologue,
// then the source with every character past ASCII written \[uXXXX]. Nothing
// when man would do more than that: a page that is not UTF-8, one that
// includes another (.so), one that asks for preprocessors besides tbl.
std::optional<std::string> roff_input(std::string_view source, bool& tables) {
    // tables is reset first, so a refused page never reports tables.
    tables = false;
    std::string input(ROFF_PROLOGUE);
    input.reserve(source.size() + source.size() / 8 + input.size());
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (size_t i = 0; i < source.size();) {
        const auto b = static_cast<unsigned char>(source[i]);
        if (b < 0x80) {
            // A NUL byte makes the page unusable for direct formatting.
            if (b == 0) return std::nullopt;
            input += source[i++];
            continue;
        }
        // The lead byte gives the length; a continuation or invalid lead byte (n == 0), or a
        // sequence cut off by the end of the source, refuses the page.
        const size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > source.size()) return std::nullopt;
        char32_t c = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(source[i + k]);
            if ((cont & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cont & 0x3F);
        }
        // Refuses overlong forms (such as 0xC0 0x80 for NUL), code points past U+10FFFF, and
        // surrogates.
        if (c < (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        i += n;
        input += "\\[u";
        std::string digits;
        // Uppercase hex with at least four digits: U+00E9 gives "\[u00E9]" and U+1F600 gives
        // "\[u1F600]".
        for (char32_t v = c; v > 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), HEX[v & 15]);
        input += digits + "]";
    }
    // Requests are looked at line by line: ".so" (also "'so", ". so"), ".TS".
    for (size_t pos = 0; pos < source.size();) {
        size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) end = source.size();
        const std::string_view line = source.substr(pos, end - pos);
        // Only the first line can carry the preprocessor comment, such as "'\" t".
        if (pos == 0 && line.starts_with("'\\\"")) {
            // "'\" t": the preprocessors the page asks for; only tbl is run here.
            const size_t letters = line.find_first_not_of(' ', 3);
            if (letters != std::string_view::npos) {
                const std::string_view wanted = line.substr(letters, line.find(' ', letters) - letters);
                // Every letter must be 't': "'\" t" asks only for tbl, but "'\" te" also wants eqn
                // and is refused.
                if (wanted.find_first_not_of('t') != std::string_view::npos) return std::nullopt;
                tables = true;
            }
        }
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
            const size_t name = line.find_first_not_of(" \t", 1);
            const std::string_view request = name == std::string_view::npos ? std::string_view() : line.substr(name);
            // ".so", "'so" or ". so" with nothing or a blank after it includes another file, so
            // the page is refused; ".sort" is not matched.
            if (request.starts_with("so") && (request.size() == 2 || request[2] == ' ' || request[2] == '\t'))
                return std::nullopt;
            // Any ".TS" sends the input through tbl as well.
            if (request.starts_with("TS")) tables = true;
        }
        pos = end + 1;
    }
    return input;
}

// Runs of empty lines as one, as man gives them.
std::string squeezed(std::string text) {
    // Copies in place: to is the write position, which never passes the read position i.
    size_t to = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A newline is dropped when the output already ends in two, so "a\n\n\n\nb" becomes
        // "a\n\nb".
        if (text[i] == '\n' && to >= 2 && text[to - 1] == '\n' && text[to - 2] == '\n') continue;
        // At the start, a run of newlines is kept as one: "\n\n\nX" becomes "\nX".
        if (text[i] == '\n' && to == 1 && text[0] == '\n') continue;
        text[to++] = text[i];
    }
    text.resize(to);
    return text;
}

}  // namespace

// Formats a page without man: the unpacked source and prologue go through [tbl |] troff | grotty.
// It returns nothing on any failure, unusual input or empty output, so the caller can fall back to
// man.
std::optional<std::string> direct_formatted_text(const ManPage& page) {
    const std::optional<std::string> source = page_source(page.path);
    bool tables = false;
    const std::optional<std::string> input = source ? roff_input(*source, tables) : std::nullopt;
    if (!input) return std::nullopt;
    std::vector<std::vector<std::string>> commands;
    // tbl comes first in the pipeline, only when roff_input saw a table or a "'\" t" line.
    if (tables) commands.push_back({"tbl"});
    commands.push_back(TROFF);
    commands.push_back({"grotty"});
    ChildOutput run = run_pipeline(commands, ROFF_ENVIRONMENT, *input);
    if (run.status != 0 || run.out.empty()) return std::nullopt;
    return squeezed(std::move(run.out));
}

// The direct pipeline is tried first; only when it gives nothing does man run, and man's failure
// is the only path that sets page.skipped here.
std::string formatted_text(ManPage& page) {
    std::optional<std::string> text = direct_formatted_text(page);
    return text ? std::move(*text) : man_formatted_text(page);
}

namespace {

// The man macros and requests a page may use to be formatted in one run with
// others: the page header (.TH) sets up again everything they change.
const std::set<std::string_view> PLAIN_REQUESTS = {
    "", "TH", "SH", "SS", "PP", "LP", "P",  "IP", "TP", "HP", "RS", "RE", "B",  "I",
    "BI", "BR", "IB", "IR", "RB", "RI", "SM", "SB", "sp", "br", "nf", "fi",
};

// Whether the page uses nothing that could change how a page after it is laid
// out: no definitions, no register, environment or device settings, no
// tables (tbl's layouts reach the tables after them), only the usual macros,
// and one page header.
bool plain_page(std::string_view source) {
    // These escapes can reach state or the device beyond the page, so any of them makes the page
    // unfit for a shared run.
    for (const std::string_view escape : {"\\R", "\\X", "\\!", "\\?", "\\O", "\\V"})
        if (source.find(escape) != std::string_view::npos) return false;
    size_t headers = 0;
    for (size_t pos = 0; pos < source.size();) {
        size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) end = source.size();
        const std::string_view line = source.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
        const size_t name = line.find_first_not_of(" \t", 1);
        if (name == std::string_view::npos) continue;
        // The request name runs from the first non-blank character after the control character to
        // the next blank: ".IP \(bu 4" gives "IP".
        const std::string_view request = line.substr(name, line.find_first_of(" \t", name) - name);
        // A line like ".\" text" is a comment, not a request, so it is allowed.
        if (request.starts_with("\\\"")) continue;  // a comment
        if (!PLAIN_REQUESTS.contains(request)) return false;
        // A page with no .TH, or with a second .TH, is refused: without exactly one header, the
        // page boundaries in a batch cannot be told apart.
        headers += request == "TH";
    }
    // A page with no request lines at all also fails here, since it has no header.
    return headers == 1;
}

// Ends one page of a run of several: its footer as at the end of a run, a
// line that tells where the next page starts, and the state the formatter
// starts a run in (spacing allowed, the next header taken as the first).
constexpr std::string_view PAGE_BREAK_MARK = "kivoc-page-break-5f1c";
const std::string PAGE_END =
    ".br\n.sp 3\n.an-p-footer\n.tl '\\fR" + std::string(PAGE_BREAK_MARK) + "\\fP'''\n.rs\n.nr an-first 1\n";

}  // namespace

// Formats the plain pages among the given ones in a single troff run, returning one text per page
// in the same order. A page is left empty when it is not plain, cannot be read, or the batch as a
// whole fails; callers then format it alone.
std::vector<std::optional<std::string>> batch_formatted_texts(const std::vector<const ManPage*>& pages) {
    std::vector<std::optional<std::string>> texts(pages.size());
    std::vector<size_t> members;
    std::string input;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::optional<std::string> source = page_source(pages[i]->path);
        bool tables = false;
        const std::optional<std::string> page_input =
            source && plain_page(*source) ? roff_input(*source, tables) : std::nullopt;
        // Pages that cannot join the batch leave no trace in the input, and members keeps the
        // positions of those that did.
        if (!page_input) continue;
        // PAGE_END goes only between pages, so n members give n - 1 marks.
        if (!members.empty()) input += PAGE_END;
        input += *page_input;
        members.push_back(i);
    }
    if (members.empty()) return texts;
    const ChildOutput run = run_pipeline({TROFF, {"grotty"}}, ROFF_ENVIRONMENT, input);
    // When troff fails, no page of the batch gets a text.
    if (run.status != 0) return texts;
    // A page's text runs to the marking line.
    std::vector<std::string> parts;
    std::string_view out = run.out;
    // The text before the line holding the mark is one page's; the marked line itself is dropped,
    // and the search goes on after it. Three members give two marks and so three parts.
    for (size_t mark = out.find(PAGE_BREAK_MARK); mark != std::string_view::npos; mark = out.find(PAGE_BREAK_MARK)) {
        const size_t line_start = out.rfind('\n', mark);
        parts.emplace_back(out.substr(0, line_start == std::string_view::npos ? 0 : line_start + 1));
        const size_t line_end = out.find('\n', mark);
        out.remove_prefix(line_end == std::string_view::npos ? out.size() : line_end + 1);
    }
    parts.emplace_back(out);
    // If the marks do not split the output into exactly one part per member, no part can be
    // matched to its page, and every page is left to be formatted alone.
    if (parts.size() != members.size()) return texts;
    for (size_t k = 0; k < members.size(); ++k)
        if (!parts[k].empty()) texts[members[k]] = squeezed(std::move(parts[k]));
    return texts;
}

// Formats one page on its own, direct or through man, and reads the result unless formatting has
// already set page.skipped.
void format_page(ManPage& page) {
    const std::string text = formatted_text(page);
    if (page.skipped.empty()) read_formatted_page(page, text);
}

namespace {

// The number of pages each worker claims at once and hands to batch_formatted_texts.
constexpr size_t BATCH_PAGES = 32;

// Formats every page on `jobs` threads, reporting progress on `err`.
void format_pages(std::vector<ManPage>& pages, unsigned jobs, std::ostream& err) {
    // Workers claim batches by adding BATCH_PAGES to next, so each page is in exactly one batch
    // and each ManPage is written by one thread only.
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    size_t done = 0;
    // Plain pages are formatted a batch at a time: the formatter's start-up,
    // most of the time a small page takes, is paid once per batch.
    auto work = [&] {
        // next can pass pages.size() as workers keep claiming; a claim that starts past the end
        // stops the worker.
        for (size_t first = next.fetch_add(BATCH_PAGES); first < pages.size(); first = next.fetch_add(BATCH_PAGES)) {
            const size_t end = std::min(pages.size(), first + BATCH_PAGES);
            std::vector<const ManPage*> batch;
            for (size_t i = first; i < end; ++i) batch.push_back(&pages[i]);
            const std::vector<std::optional<std::string>> texts = batch_formatted_texts(batch);
            for (size_t i = first; i < end; ++i) {
                // A page the batch could not format is formatted alone; either way, done counts it
                // once.
                if (texts[i - first]) read_formatted_page(pages[i], *texts[i - first]);
                else format_page(pages[i]);
                std::lock_guard lock(mutex);
                ++done;
                changed.notify_one();
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < std::max(1u, jobs); ++j) threads.emplace_back(work);
    // About 20 progress reports: 1000 pages give a step of 50, and fewer than 20 pages a step of
    // 1.
    const size_t step = std::max<size_t>(1, pages.size() / 20);
    size_t reported = 0;
    {
        std::unique_lock lock(mutex);
        while (reported < pages.size()) {
            // Capping at pages.size() lets the last wait end when every page is done, even when
            // the step does not divide the count.
            changed.wait(lock, [&] { return done >= std::min(pages.size(), reported + step); });
            reported = done;
            err << "kivoc: " << done << " of " << pages.size() << " pages formatted\n" << std::flush;
        }
    }
    for (std::thread& t : threads) t.join();
}

// Pages that format exactly like an earlier one (".so" pages) become its aliases.
std::vector<ManPage> merge_copies(std::vector<ManPage>& pages) {
    // Pages that were skipped stay behind in pages; kept pages are moved out of it, so callers
    // must read anything they need from pages first.
    std::vector<ManPage> kept;
    std::unordered_map<std::u32string, size_t> by_text;
    for (ManPage& p : pages) {
        if (!p.skipped.empty()) continue;
        std::u32string text;
        // Two pages count as copies when their line texts match exactly; highlights and links are
        // not compared.
        for (const ImportedLine& l : p.lines) text += l.text + U'\n';
        auto [it, fresh] = by_text.emplace(std::move(text), kept.size());
        // A copy becomes an alias of the first page with the same text, which also takes the
        // copy's own aliases.
        if (!fresh) {
            ManPage& original = kept[it->second];
            original.aliases.push_back(page_key(p.name, p.section));
            original.aliases.insert(original.aliases.end(), p.aliases.begin(), p.aliases.end());
            continue;
        }
        kept.push_back(std::move(p));
    }
    // Sorted by the uppercased name, then by the exact name, then by section, so "ls(1)" and
    // "LS(1)" sit together and the order is fixed.
    std::sort(kept.begin(), kept.end(), [](const ManPage& a, const ManPage& b) {
        const std::string ka = upper(a.name), kb = upper(b.name);
        return ka != kb ? ka < kb : a.name != b.name ? a.name < b.name : a.section < b.section;
    });
    return kept;
}

// Prints the message and a pointer to --help, and returns the usage exit status.
int import_usage(std::ostream& err, const std::string& message) {
    err << "kivoc import-man: " << message << "\nTry 'kivoc import-man --help'.\n";
    return EXIT_USAGE;
}

}  // namespace

// Parses the arguments, finds the pages (named, or whole sections), formats them on several
// threads, merges copies, and writes the manuals. Skipped pages are reported at the end; a skipped
// page alone does not change the exit status.
int run_import_man(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ManOptions o;
    bool out_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            out << USAGE;
            return EXIT_DONE;
        } else if (a == "-o") {
            // -o may be given once only; a second one is an error rather than a silent override.
            if (out_given) return import_usage(err, "-o given twice");
            if (!value(o.out_dir)) return import_usage(err, "-o needs a folder");
            out_given = true;
        } else if (a == "--section" || a == "-s") {
            std::string s;
            // A section with '/' or '.' is refused because it is joined into the folder name "man"
            // + section.
            if (!value(s) || s.empty() || s.find_first_of("/.") != std::string::npos)
                return import_usage(err, "--section needs a section name such as 1");
            o.sections.push_back(s);
        } else if (a == "-j") {
            std::string n;
            // At most three digits and not zero, so stoi sees 1 to 999 and cannot overflow.
            if (!value(n) || n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(n) == 0)
                return import_usage(err, "-j needs a number of jobs");
            o.jobs = static_cast<unsigned>(std::stoi(n));
        } else if (a.size() > 1 && a[0] == '-') {
            return import_usage(err, "unknown option '" + a + "'");
        } else {
            o.names.push_back(a);
        }
    }
    // At least one page name or one --section is needed.
    if (o.sections.empty() && o.names.empty()) return import_usage(err, "name pages or give --section");
    if (!out_given) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        // The default folder comes from XDG_DATA_HOME or HOME; an empty result means neither was
        // set.
        o.out_dir = user_manual_dir(xdg ? std::optional<std::string>(xdg) : std::nullopt,
                                    home ? std::optional<std::string>(home) : std::nullopt);
        if (o.out_dir.empty()) return import_usage(err, "neither XDG_DATA_HOME nor HOME is set; give -o");
    }
    // hardware_concurrency may report 0, hence the floor of one job.
    if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());

    std::vector<ManPage> pages;
    std::vector<std::string> skipped;
    // Sections give whole sets only when no names are given; with names, they only narrow man's
    // search for them.
    if (o.names.empty()) {
        pages = section_pages(o.sections);
    } else {
        // Two names that lead to the same file give one page.
        std::set<std::string> seen;
        for (const std::string& name : o.names) {
            std::string why;
            auto page = named_page(name, o.sections, why);
            if (!page) skipped.push_back(name + ": " + why);
            else if (seen.insert(page->path).second) pages.push_back(std::move(*page));
        }
    }
    // The skip reasons are printed here only when nothing is left to format; otherwise they are
    // printed with the others at the end.
    if (pages.empty()) {
        for (const std::string& s : skipped) err << "kivoc: skipped " << s << '\n';
        err << "kivoc: no man pages found\n";
        return EXIT_INPUT_ERROR;
    }
    err << "kivoc: " << pages.size() << " pages found\n";
    format_pages(pages, o.jobs, err);
    // Must run before merge_copies, which moves the kept pages out of pages.
    for (const ManPage& p : pages)
        if (!p.skipped.empty()) skipped.push_back(page_key(p.name, p.section) + ": " + p.skipped);
    std::vector<ManPage> kept = merge_copies(pages);

    // "--section 1 --section 8" gives the file base "MAN18" and the title "Man pages, sections 1
    // 8"; named pages give "MAN" and "Man pages".
    std::string base = "MAN", title = "Man pages";
    if (o.names.empty()) {
        for (const std::string& s : o.sections) base += s;
        // One section reads ", section 1". Several read ", sections" followed by each one with a
        // leading blank.
        title += o.sections.size() == 1 ? ", section " : ", sections";
        for (size_t i = 0; i < o.sections.size(); ++i) title += (o.sections.size() > 1 ? " " : "") + o.sections[i];
    }
    int status = EXIT_DONE;
    if (!kept.empty()) {
        std::error_code ec;
        // An error here is not checked; a folder that cannot be made shows up as failed writes
        // below.
        fs::create_directories(o.out_dir, ec);
        const std::vector<ImportedManual> manuals = man_manuals(kept, title);
        for (size_t n = 0; n < manuals.size(); ++n) {
            // The first manual is MAN1.KV, the second MAN1-2.KV, and so on.
            const std::string file = base + (n == 0 ? "" : "-" + std::to_string(n + 1)) + ".KV";
            const std::string path = (fs::path(o.out_dir) / file).string();
            const ImportBuild built = build_imported(manuals[n]);
            // Only the first build error is printed; the other manuals are still written, and the
            // exit status records the failure.
            if (!built.ok()) {
                err << path << ": error: " << built.errors.front() << '\n';
                status = EXIT_INPUT_ERROR;
                continue;
            }
            const std::string_view bytes(reinterpret_cast<const char*>(built.bytes.data()), built.bytes.size());
            if (!write_file(path, bytes, "", err)) {
                status = EXIT_INPUT_ERROR;
                continue;
            }
            err << "kivoc: wrote " << path << " (" << manuals[n].title << ", " << manuals[n].topics.size()
                << " topics, " << built.bytes.size() << " bytes)\n";
        }
        // Parts of an earlier, larger run of the same set would shadow nothing but confuse the manual list.
        for (size_t n = manuals.size(); ; ++n) {
            // Starts right after the last written number: two manuals remove MAN1-3.KV, then
            // MAN1-4.KV, and so on, stopping at the first file that is not there.
            const fs::path stale = fs::path(o.out_dir) / (base + "-" + std::to_string(n + 1) + ".KV");
            if (!fs::remove(stale, ec)) break;
        }
    } else {
        // Every page was skipped, so nothing is written and old files are left alone.
        status = EXIT_INPUT_ERROR;
    }
    // Each skipped page is listed with its reason, whether it was a name man could not find or a
    // page that did not format.
    if (!skipped.empty()) {
        err << "kivoc: skipped " << skipped.size() << " page" << (skipped.size() > 1 ? "s" : "") << ":\n";
        for (const std::string& s : skipped) err << "  " << s << '\n';
    }
    return status;
}

}  // namespace kivo::tools

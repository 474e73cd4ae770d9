// kivoc import-man: the system's man pages, laid out by the system's own
// formatter (groff as man runs it, at 78 columns, bold and underline kept as
// overstrikes), made into manuals: one topic per page (long pages in parts),
// a page per section listing its pages, an index of every page name, and links
// for every reference name(section) to a page of the same manual.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "import_source.h"

namespace kivo::tools {

// One page of the set: where it comes from and, once formatted, its text.
struct ManPage {
    std::string name;                  // "ls"
    std::string section;               // the file's section suffix: "1", "1ssl"
    std::string path;                  // the source file
    std::vector<std::string> aliases;  // further names of the same page ("name(section)")
    // The formatted page without its running header and footer; every reference
    // name(section) is a link whose target is that "name(section)".
    std::vector<ImportedLine> lines;
    std::u32string description;        // from the NAME section
    std::string skipped;               // why the page is left out, when it is
};

// The formatter's output (UTF-8 with overstrikes: "c\bc" bold, "_\bc"
// underlined) as lines: bold becomes highlight 1, underlined highlight 2.
std::vector<ImportedLine> read_overstrikes(std::string_view formatted);

// Fills the page's lines and description from the formatter's output, or says
// why it is skipped (empty, a line wider than a page line can be).
void read_formatted_page(ManPage& page, std::string_view formatted);

// Lays out the manuals for formatted pages (sorted, none skipped). `title`
// names the set ("Man pages, section 1"); a set too large for one manual is
// spread over several whose titles tell which part each holds.
std::vector<ImportedManual> man_manuals(const std::vector<ManPage>& pages, const std::string& title);

// Every page of the sections in the folders `manpath` names, sorted by name;
// names that are links to a page of the set are its aliases.
std::vector<ManPage> section_pages(const std::vector<std::string>& sections);
// The page as man lays it out (UTF-8 with overstrikes), or nothing with
// `page.skipped` saying why it does not format.
std::string man_formatted_text(ManPage& page);
// The same text from the formatter run straight on the page, as man runs it,
// at a fraction of the processes; nothing for a page man treats specially
// (packed other than by gzip, not UTF-8, including another file, asking for
// preprocessors besides tbl) or one that does not format.
std::optional<std::string> direct_formatted_text(const ManPage& page);
// The direct text where there is one, else man's.
std::string formatted_text(ManPage& page);
// The direct texts of several pages from one run of the formatter, which
// spares its start-up for every page but the first. Only pages that use
// nothing but the usual man macros are in the run (nothing a page defines or
// sets can reach the next one); the others, and all of them when the run
// fails, have no text here.
std::vector<std::optional<std::string>> batch_formatted_texts(const std::vector<const ManPage*>& pages);
// Formats the page and reads it (read_formatted_page), or says why it is skipped.
void format_page(ManPage& page);

// The command: kivoc import-man [-o DIR] [--section N]... [-j JOBS] [PAGE...]
int run_import_man(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kivo::tools

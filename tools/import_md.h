// kivoc import-md: Markdown documents (CommonMark with tables, read by md4c)
// made into one manual. Each heading of level 1 or 2 starts a topic; links
// between the documents and to headings become links; emphasis and code
// become highlights; lists, quotes and code blocks are laid out at 78 columns
// and tables drawn with box characters. The main menu lists the documents,
// the index every heading.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "import_source.h"

namespace kivo::tools {

// One document: its path (as given) and its Markdown text.
struct MarkdownDocument {
    std::string path;
    std::string text;
};

// The manual for the documents, titled `title` (when empty: the first
// heading). Links that lead nowhere are kept as text and reported in `warnings`.
ImportedManual markdown_manual(const std::vector<MarkdownDocument>& documents, const std::string& title,
                               std::vector<std::string>& warnings);

// The command: kivoc import-md FILE.md... -o MANUAL.KV [--title TEXT]
int run_import_md(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kivo::tools

// Building blocks for fixture manuals: pages of text, distinct colours, and
// writing a manual into a test's folder.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "database/writer.h"
#include "testkit/temp_dir.h"

namespace kivo::testkit {

// A page with a title and the given body lines, without links.
TopicSpec text_topic(std::string title, std::vector<std::string> lines = {});
// Body lines "Line 0" to "Line n-1".
std::vector<std::string> numbered_lines(int n);
// Seven distinct attributes (text 17h, inverse 71h, hyperlink 1Eh, cursor
// 4Fh, border 10h, hilite 1 1Ah, hilite 2 1Ch), so that an attribute map
// tells every element apart.
ColourSet fixture_colours();

// Writes the manual into `dir` under `name` and returns its path; a writer
// error fails the test.
std::string fixture_manual(const TempDir& dir, const ManualSpec& spec, std::string_view name = "FIXTURE.KV");

}  // namespace kivo::testkit

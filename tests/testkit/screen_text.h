// Screens as golden text for compact expectations: the characters of a row
// range as UTF-8 lines, and an attribute map with one letter per cell.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/screen.h"

namespace kivo::testkit {

// Rows first..last, each line its 80 glyphs with trailing blanks removed,
// joined with '\n'.
std::string screen_text(const Screen& screen, int first, int last);
// One row's 80 glyphs, blanks kept.
std::string row_text(const Screen& screen, int row);
// Rows first..last with one character per cell taken from `legend` by the
// cell's attribute ('?' for an attribute not in it).
std::string attribute_map(const Screen& screen, int first, int last, const std::map<uint8_t, char>& legend);
// The lines of a text printed to a terminal (UTF-8) that take more than
// `columns` characters, which a terminal that wide would wrap.
std::vector<std::string> lines_wider_than(std::string_view text, size_t columns);

}  // namespace kivo::testkit

// Finding the manuals on the system: the current directory, then KIVOPATH
// (or, when it is unset, the user's data folder and the installed manual
// folders), then PATH when nothing was found, and choosing a manual by its title for the request interface.
// Also the helpers that read bytes and texts out of a block of memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/install_dirs.h"

namespace kivo {

class Database;
class Dos;
struct ManualTable;

// Runs the search and fills the manual table; returns its row count.
// When KIVOPATH is unset, the user's data folder and then `unset_kivopath_dirs`
// are searched in its place.
int find_manuals(Database& database, const std::vector<std::string>& unset_kivopath_dirs = installed_manual_dirs());
// The user's own manual folder, ending with '/': $XDG_DATA_HOME/kivo/, or
// $HOME/.local/share/kivo/ when XDG_DATA_HOME is unset or empty (an unset HOME:
// empty, no folder). kivoc import-man writes there by default.
std::string user_manual_dir(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home);

// Adds the valid manuals of one directory whose title is not yet in the table.
void search_directory(Database& database, std::string_view directory);

// 1 with the variable's value (cut to `max` characters) in `value`, else 0.
int get_environment(Dos& dos, std::string_view name, std::string& value, size_t max = std::string::npos);

// The manual whose title equals `title` without regard to case (whole titles):
// the result of switch_manual with its row, or 0 when no row has that title.
// The switch is the manual menu's, which also records row + 1 as its last choice.
int select_manual_by_title(const ManualTable& manuals, std::string_view title,
                           const std::function<int(int row)>& switch_manual);

// The byte, or the little-endian word, at `offset` of `memory`; 0 past its end.
uint8_t peek_byte(std::span<const uint8_t> memory, size_t offset);
uint16_t peek_word(std::span<const uint8_t> memory, size_t offset);
// Copies the NUL-terminated text at `offset` into `buffer`, at most n
// characters, and always stores a NUL at position n (n is limited to
// buffer.size() - 1). Returns 0 when the text's NUL was copied, else n.
size_t copy_far_text(std::span<const uint8_t> memory, size_t offset, std::span<char> buffer, size_t n);

}  // namespace kivo

// Discovery of manuals and the memory-reading helpers.
#include "database/discovery.h"

#include <algorithm>

#include "database/database.h"
#include "services/services.h"
#include "base/upcase.h"

namespace kivo {

namespace {

// A directory text ending with '/' (an empty one becomes the root).
std::string as_directory(std::string_view element) {
    // Any text not already ending in '/' gets one, so "docs" becomes "docs/" and "docs/" stays as
    // it is.
    std::string dir(element);
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// Searches every element of a list of directories separated by any of `separators`.
// A trailing separator gives no further element.
void search_list(Database& database, std::string_view list, std::string_view separators) {
    size_t pos = 0;
    // An empty element between two separators still yields a directory, the root: "a:;b" with ":;"
    // searches "a/", "/" and "b/". A trailing separator leaves pos equal to the size, so the loop
    // ends.
    while (pos < list.size()) {
        size_t end = list.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = list.size();
        search_directory(database, as_directory(list.substr(pos, end - pos)));
        pos = end + 1;
    }
}

}  // namespace

int find_manuals(Database& database, const std::vector<std::string>& unset_kivopath_dirs) {
    Dos& dos = database.services().dos;
    // The current directory goes first, and search_directory skips titles already in the table, so
    // its copy of a title wins over every later one.
    search_directory(database, dos.current_directory());
    std::string value;
    // A KIVOPATH that is set but empty still takes this branch; its list has no elements, so
    // nothing is searched and the user folder and installed folders are passed over.
    if (get_environment(dos, "KIVOPATH", value)) {
        search_list(database, value, ":;");
    } else {
        const std::string own = user_manual_dir(dos.get_environment("XDG_DATA_HOME"), dos.get_environment("HOME"));
        if (!own.empty()) search_directory(database, own);
        for (const std::string& dir : unset_kivopath_dirs) search_directory(database, dir);
    }
    // PATH is searched only when every earlier step found no manual at all.
    if (database.manuals.count == 0 && get_environment(dos, "PATH", value)) search_list(database, value, ":");
    return database.manuals.count;
}

std::string user_manual_dir(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home) {
    // With XDG_DATA_HOME "/data" the result is "/data/kivo/"; with it unset or empty and HOME
    // "/home/u" it is "/home/u/.local/share/kivo/".
    if (xdg_data_home && !xdg_data_home->empty()) return as_directory(*xdg_data_home) + "kivo/";
    if (home && !home->empty()) return as_directory(*home) + ".local/share/kivo/";
    return {};
}

void search_directory(Database& database, std::string_view directory) {
    ManualTable& table = database.manuals;
    // A full table makes every further search return at once.
    if (table.count >= MAX_MANUALS) return;
    while (!directory.empty() && directory.front() >= 0x01 && directory.front() <= 0x20) directory.remove_prefix(1);
    std::string dir(directory);
    for (const std::string& name : database.services().dos.find_files(dir, ".KV")) {
        std::string path = dir + name;
        ProbeResult probe;
        // Files that fail the probe are skipped, not counted.
        if (!database.probe_database(path, probe)) continue;
        std::string_view title = probe.title_text();
        // Titles are compared exactly, case included, against the filled rows only.
        bool known = std::any_of(table.rows.begin(), table.rows.begin() + table.count,
                                 [&](const ManualEntry& row) { return row.title == title; });
        if (known) continue;
        // A refused add abandons the rest of this directory.
        if (!database.add_manual(title, path, probe.largest_topic, probe.header_size)) return;
    }
}

int get_environment(Dos& dos, std::string_view name, std::string& value, size_t max) {
    auto found = dos.get_environment(name);
    if (!found) return 0;
    // substr stops at the end of the value, so the default max keeps it whole; an empty value
    // still returns 1.
    value = found->substr(0, max);
    return 1;
}

int select_manual_by_title(const ManualTable& manuals, std::string_view title,
                           const std::function<int(int row)>& switch_manual) {
    // Both sides are upcased, so "intro" matches a row titled "Intro". The first matching row
    // wins, and without a switch function a match returns 0, the same as no match.
    std::string wanted = upcased(title);
    for (int row = 0; row < manuals.count; ++row) {
        if (upcased(manuals[row].title) == wanted) return switch_manual ? switch_manual(row) : 0;
    }
    return 0;
}

uint8_t peek_byte(std::span<const uint8_t> memory, size_t offset) {
    return offset < memory.size() ? memory[offset] : 0;
}

uint16_t peek_word(std::span<const uint8_t> memory, size_t offset) {
    // Bytes 34h then 12h give 1234h; when only the low byte lies inside the memory, the high byte
    // reads as 0.
    return static_cast<uint16_t>(peek_byte(memory, offset) | (peek_byte(memory, offset + 1) << 8));
}

size_t copy_far_text(std::span<const uint8_t> memory, size_t offset, std::span<char> buffer, size_t n) {
    // An empty buffer gets no writes, and the requested count comes back unchanged.
    if (buffer.empty()) return n;
    // With a buffer of 10 and n of 20, at most 9 characters are copied and the NUL goes at index
    // 9.
    n = std::min(n, buffer.size() - 1);
    for (size_t i = 0; i < n; ++i) {
        if (offset + i >= memory.size()) {  // the memory ends before the text does
            buffer[i] = '\0';
            // Running out of memory ends the text at i yet still returns n, as a text cut at n
            // characters does; only a copied NUL gives 0.
            buffer[n] = '\0';
            return n;
        }
        char c = static_cast<char>(memory[offset + i]);
        buffer[i] = c;
        if (c == '\0') {
            buffer[n] = '\0';
            return 0;
        }
    }
    buffer[n] = '\0';
    return n;
}

}  // namespace kivo

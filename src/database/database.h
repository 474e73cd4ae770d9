// The open manual: the table of manuals found, the loaded header (title,
// colours, dictionary, topic index) and the current topic, with the three
// operations that read manual files: probe, open and load a topic. All file
// access goes through the service layer; all buffers come from the arenas.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/format.h"
#include "database/line_decoding.h"

namespace kivo {

class Services;
class Memory;
struct ScreenSave;

// Printed for a damaged manual (bad format byte, bad topic kind byte).
inline constexpr std::string_view FILE_ERROR_MESSAGE = "\r\nKivo Engine: Data file format or other file error.\r\n";

// Results of open_manual besides a handle.
constexpr int OPEN_FAILED = -1;
constexpr int OPEN_NO_MEMORY = -2;

// One manual found at start-up. The texts are copies kept in the arenas.
struct ManualEntry {
    std::string_view title;
    std::string_view path;
    uint16_t header_size = 0;    // offset of the first topic record
    uint16_t largest_topic = 0;  // size of the largest topic record
};

// The manuals found, in the order they were added (row 0 is opened at start).
struct ManualTable {
    std::array<ManualEntry, MAX_MANUALS> rows{};
    int count = 0;
    const ManualEntry& operator[](int row) const { return rows[static_cast<size_t>(row)]; }
};

// What probe_database learns about a valid file.
struct ProbeResult {
    std::array<char, MANUAL_TITLE_BUFFER> title{};  // NUL-terminated
    uint16_t header_size = 0;
    uint16_t largest_topic = 0;
    // The file was found and opened: a failed probe then means it is not a
    // sound manual, rather than missing.
    bool file_found = false;
    std::string_view title_text() const { return title.data(); }
};

// The current manual, filled by open_manual.
struct DatabaseHeader {
    int current_manual = -1;  // ManualTable row
    bool wide_counts = false;
    int link_entry_size = NARROW_LINK_SIZE;
    std::array<char, MANUAL_TITLE_BUFFER> title{};  // NUL-terminated
    SetupBlock setup;                               // both colour sets and the option bytes as read
    uint32_t setup_block_offset = 0;                // S: where "save setup" writes the block back
    // The file read, its links followed once when it was opened: the very
    // file "save setup" writes, whatever its path names later.
    std::string file_path;
    Dictionary dictionary;
    int topic_count = 0;                            // N
    uint16_t header_size = 0;                       // H
    uint16_t largest_topic = 0;
    uint32_t file_length = 0;
    std::span<const uint8_t> bytes;                 // the header buffer as read (H + 9 bytes at most)
    std::string_view header_text;                   // the free text before the 1Ah
    std::span<const uint8_t> topic_index;           // 4 x N bytes in `bytes`

    std::string_view title_text() const { return title.data(); }
    // File offset of topic t's record; t must be below topic_count.
    uint32_t topic_offset(int t) const;
};

// A hyperlink of the current topic.
struct LinkEntry {
    uint8_t column = 0;    // first character in the decoded line
    uint16_t line = 0;     // body line, 0..1023
    uint8_t length = 0;    // characters, 0..63
    int16_t target = 0;    // topic number, or a command code below 0
    uint16_t offset = 0;   // where the entry lies in the topic record
    bool operator==(const LinkEntry&) const = default;
};

// A highlighted passage of the current topic.
struct HighlightEntry {
    uint8_t column = 0;
    uint16_t line = 0;
    uint8_t length = 0;    // characters, 0..127
    bool colour2 = false;  // highlight colour 2, else colour 1
    bool operator==(const HighlightEntry&) const = default;
};

// The current topic, filled by load_topic; empty (topic -1) after a failed load.
struct TopicRecord {
    int topic = -1;
    bool has_highlights = false;  // kind byte 0xFE
    std::vector<LinkEntry> links;
    std::vector<HighlightEntry> highlights;
    int line_count = 0;           // B
    bool column_navigation = false;
    std::array<char, TOPIC_TITLE_BUFFER> title{};  // decoded, centred to 78 characters
    bool scrollable = false;      // B exceeds the window's text rows at load time
    std::span<const uint8_t> record;  // the record's bytes in the topic buffer
    size_t body_offset = 0;       // where body line 0 starts in `record`

    bool loaded() const { return topic >= 0; }
    std::string_view title_text() const { return title.data(); }
    // The encoded body, from line 0 to the end of the record.
    std::span<const uint8_t> body() const { return record.subspan(body_offset); }
    // Offset of body line n in body(); nothing when n is outside 0..line_count.
    std::optional<size_t> find_line(int n) const { return kivo::find_line(body(), line_count, n); }
    void clear();
};

// How a header walk ended.
enum class WalkResult { Valid, BadFormat, BadFirstTopic, Invalid };

// Where the parts of a header lie, as found by walk_header.
struct HeaderLayout {
    WalkResult result = WalkResult::Invalid;
    size_t text_length = 0;  // k
    bool wide = false;
    std::string_view title;
    size_t setup_offset = 0;  // S
    size_t words_offset = 0;
    int word_count = 0;
    int topic_count = 0;
    size_t index_offset = 0;
    size_t header_size = 0;   // H
};

// Walks the header at the start of `bytes` (file offset 0) through the first
// topic's kind byte, never past the bytes given.
HeaderLayout walk_header(std::span<const uint8_t> bytes);

// Where the parts of a topic record lie, up to its title line.
struct TopicLayout {
    bool has_highlights = false;
    int link_count = 0;
    size_t links_offset = 0;
    int highlight_count = 0;
    size_t highlights_offset = 0;
    int line_count = 0;
    bool column_navigation = false;
    size_t title_offset = 0;
};

// Walks a topic record from its kind byte to its title line; nothing when the
// kind byte is wrong or a table runs past the record. The lines themselves
// are not looked at.
std::optional<TopicLayout> walk_topic(std::span<const uint8_t> record, bool wide);

// The manual subsystem's one owner: the manual table, the open manual and its
// current topic, and the file handle they are read through.
class Database {
public:
    Database(Services& services, Memory& memory);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    ManualTable manuals;
    DatabaseHeader header;
    TopicRecord topic;
    // Handle of the open manual (set by a successful open_manual), or -1.
    // Whoever ends the manual's use closes it (close_manual, or the service
    // layer's close_file for a handle kept aside).
    int current_handle = -1;

    // Set by the caller: the screen copy whose fill attribute open_manual sets
    // to 7 when the manual's border has no background.
    ScreenSave* screen_save = nullptr;
    // Called by open_manual with the manual title's length, for the frame's
    // mouse area over the title.
    std::function<void(size_t)> on_title_length;
    // The page window's text rows, set by the viewer; load_topic compares B with it.
    int visible_lines = 21;

    // Checks the file at `path` and measures it: 1 valid, 0 not. When `path`
    // does not open as given, ".KV" is appended to it and tried once more; the
    // form that opened stays in `path`. The file is closed again in every case.
    int probe_database(std::string& path, ProbeResult& result);
    // Opens manual `row` of the table, loads its header and applies its colours:
    // the handle (0 or more), OPEN_FAILED or OPEN_NO_MEMORY.
    int open_manual(int row);
    // Reads and parses topic t of the open manual: 1, or 0 with `topic` empty.
    int load_topic(int t);
    // Appends a row with copies of the texts: 1, or 0 when the table is full or
    // memory is short.
    int add_manual(std::string_view title, std::string_view path, uint16_t largest_topic, uint16_t header_size);
    // Closes the current handle, if any.
    void close_manual();

    const Dictionary& dictionary() const { return header.dictionary; }
    std::string_view header_text() const { return header.header_text; }
    // Draws an encoded line of the current manual (see kivo::draw_encoded_line).
    void draw_encoded_line(std::span<const uint8_t> line, int row, int column, uint8_t attribute, int margin);

    Services& services() { return services_; }
    Memory& memory() { return memory_; }

private:
    void release_buffers();
    void apply_colours();
    void report_file_error();

    Services& services_;
    Memory& memory_;
    uint16_t header_block_ = 0;  // arena blocks of the open manual
    uint16_t topic_block_ = 0;
};

}  // namespace kivo

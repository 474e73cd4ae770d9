// Reading manual files: the header walk shared by probe and open, the topic
// loader and the manual table.
#include "database/database.h"

#include <algorithm>
#include <cstring>

#include "database/byte_reader.h"
#include "services/services.h"
#include "base/arena.h"

namespace kivo {

namespace {

// The size of the largest topic record, or nothing when an index entry lies
// outside [H, file length], the entries are out of order, or a record is too big.
std::optional<uint16_t> measure_topics(std::span<const uint8_t> index, size_t header_size, uint32_t file_length) {
    // Entries are read as 32-bit offsets; a record's size is the gap to the next entry, and the
    // last record runs to the file's end. Example: entries 100, 150, 400 with length 1000 give
    // sizes 50, 250 and 600, so 600.
    ByteReader r(index);
    uint32_t largest = 0;
    uint32_t previous = 0;
    size_t n = index.size() / INDEX_ENTRY_SIZE;
    for (size_t i = 0; i < n; ++i) {
        uint32_t e = r.u32();
        // Equal neighbouring offsets pass, giving a record of size 0.
        if (e < header_size || e > file_length || (i > 0 && e < previous)) return std::nullopt;
        if (i > 0) largest = std::max(largest, e - previous);
        previous = e;
    }
    if (n > 0) largest = std::max(largest, file_length - previous);
    // The result sizes the topic buffer in open_manual, so it must fit the 16-bit field as well as
    // the record limit.
    if (largest > MAX_RECORD_SIZE) return std::nullopt;
    return static_cast<uint16_t>(largest);
}

// The file's length through the service layer; the pointer is left at 0.
std::optional<uint32_t> file_length(Dos& dos, int handle) {
    // Seeking to the end reports the length; the second seek rewinds so the following reads start
    // at offset 0.
    DosResult end = dos.seek_file(handle, 0, SeekFrom::End);
    if (end.failed) return std::nullopt;
    if (dos.seek_file(handle, 0, SeekFrom::Start).failed) return std::nullopt;
    return end.value;
}

// Reads up to `count` bytes; the number read, or nothing on failure.
std::optional<uint32_t> read_some(Dos& dos, int handle, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    // Loops because one read may return fewer bytes than asked; a read of 0 means end of file, so
    // the count can be short without failing.
    while (done < count) {
        DosResult r = dos.read_file(handle, buffer + done, count - done);
        if (r.failed) return std::nullopt;
        if (r.value == 0) break;
        done += r.value;
    }
    return done;
}

// Copies a title of at most 47 characters into a 48-byte buffer.
void store_title(std::array<char, MANUAL_TITLE_BUFFER>& buffer, std::string_view title) {
    // Clearing first leaves the rest of the buffer NUL so title_text ends at the copied text; a
    // longer title is cut to fit.
    buffer.fill('\0');
    std::copy_n(title.begin(), std::min(title.size(), buffer.size() - 1), buffer.begin());
}

}  // namespace

HeaderLayout walk_header(std::span<const uint8_t> bytes) {
    HeaderLayout h;
    // The 1Ah that ends the free text is looked for only in the first limit bytes.
    size_t limit = std::min(bytes.size(), MAX_HEADER_TEXT + 1);
    auto end = std::find(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(limit), HEADER_TEXT_END);
    h.text_length = static_cast<size_t>(end - bytes.begin());
    if (h.text_length == limit) h.text_length = MAX_HEADER_TEXT;  // no 1Ah in time: as if at 512
    // Starts one past the 1Ah; the format byte follows it. Any early return keeps result Invalid,
    // meaning the bytes ended too soon or a count is out of range.
    ByteReader r(bytes, h.text_length + 1);
    uint8_t format = r.u8();
    if (!r.ok()) return h;
    if (format != FORMAT_NARROW_A && format != FORMAT_WIDE && format != FORMAT_NARROW_B) {
        h.result = WalkResult::BadFormat;
        return h;
    }
    // The format decides whether the topic count, and in topic records the link and line counts,
    // are 16-bit or 8-bit.
    h.wide = format == FORMAT_WIDE;
    h.title = r.text();
    if (!r.ok() || h.title.size() > MAX_TITLE_LENGTH) return h;
    // Only positions of the setup block and word list are kept; open_manual rereads them from
    // these offsets.
    h.setup_offset = r.pos();
    r.skip(SetupBlock::SIZE);
    h.word_count = r.u8();
    if (!r.ok() || h.word_count > MAX_WORDS) return h;
    h.words_offset = r.pos();
    // Each word is a NUL-terminated text, skipped here only to find what follows.
    for (int i = 0; i < h.word_count; ++i) r.text();
    h.topic_count = h.wide ? r.u16() : r.u8();
    if (!r.ok() || h.topic_count < MIN_TOPICS) return h;
    h.index_offset = r.pos();
    r.skip(static_cast<size_t>(h.topic_count) * INDEX_ENTRY_SIZE);
    // The position after the topic index is H, the file offset of the first topic record; its kind
    // byte must also lie in the bytes given.
    h.header_size = r.pos();
    uint8_t kind = r.u8();
    if (!r.ok()) return h;
    h.result = (kind == TOPIC_PLAIN || kind == TOPIC_HIGHLIGHTED) ? WalkResult::Valid : WalkResult::BadFirstTopic;
    return h;
}

std::optional<TopicLayout> walk_topic(std::span<const uint8_t> record, bool wide) {
    ByteReader r(record);
    uint8_t kind = r.u8();
    if (kind != TOPIC_PLAIN && kind != TOPIC_HIGHLIGHTED) return std::nullopt;
    TopicLayout t;
    t.has_highlights = kind == TOPIC_HIGHLIGHTED;
    // Link and line counts follow the header's width; the highlight count is always one byte.
    t.link_count = wide ? r.u16() : r.u8();
    t.links_offset = r.pos();
    r.skip(static_cast<size_t>(t.link_count) * (wide ? WIDE_LINK_SIZE : NARROW_LINK_SIZE));
    if (t.has_highlights) {
        t.highlight_count = r.u8();
        t.highlights_offset = r.pos();
        r.skip(static_cast<size_t>(t.highlight_count) * HIGHLIGHT_SIZE);
    }
    t.line_count = wide ? r.u16() : r.u8();
    // An optional two-byte navigation marker sits between the line count and the title; peek fails
    // the reader when the record ends here, so such a record is rejected.
    if (r.peek() == NAVIGATION_MARKER) {
        t.column_navigation = true;
        r.skip(2);
    }
    // Reader failures are sticky, so this single check covers every read and skip above.
    if (!r.ok()) return std::nullopt;
    t.title_offset = r.pos();
    return t;
}

uint32_t DatabaseHeader::topic_offset(int t) const {
    // An index beyond topic_index makes the reader fail and yields 0 rather than reading outside
    // it.
    ByteReader r(topic_index, static_cast<size_t>(t) * INDEX_ENTRY_SIZE);
    return r.u32();
}

// Resets every field, including topic to -1, so loaded() turns false.
void TopicRecord::clear() { *this = TopicRecord{}; }

Database::Database(Services& services, Memory& memory) : services_(services), memory_(memory) {}

int Database::probe_database(std::string& path, ProbeResult& result) {
    Dos& dos = services_.dos;
    // The buffer is taken before the file is opened; without it the probe returns 0 with
    // file_found still false.
    uint16_t block = memory_.allocate(VALIDATION_BYTES);
    if (block == 0) return 0;
    DosResult opened = dos.open_file(path, OpenMode::Read);
    if (opened.failed) {
        path += ".KV";
        opened = dos.open_file(path, OpenMode::Read);
        if (opened.failed) {
            memory_.release(block);
            return 0;
        }
    }
    int handle = opened.ax;
    result.file_found = true;
    bool valid = false;
    // Only the first VALIDATION_BYTES are read, so a header that does not fit in them ends the
    // walk short of Valid.
    if (auto length = file_length(dos, handle)) {
        uint8_t* buffer = memory_.data(block);
        if (auto n = read_some(dos, handle, buffer, VALIDATION_BYTES)) {
            std::span<const uint8_t> bytes(buffer, *n);
            HeaderLayout h = walk_header(bytes);
            if (h.result == WalkResult::Valid) {
                // A Valid walk got past the index, so this subspan lies inside the bytes read.
                auto index = bytes.subspan(h.index_offset, static_cast<size_t>(h.topic_count) * INDEX_ENTRY_SIZE);
                if (auto largest = measure_topics(index, h.header_size, *length)) {
                    store_title(result.title, h.title);
                    result.header_size = static_cast<uint16_t>(h.header_size);
                    result.largest_topic = *largest;
                    valid = true;
                }
            }
        }
    }
    (void)dos.close_file(handle);
    // The file and buffer are released on every path after a successful open; only the title and
    // sizes survive in result.
    memory_.release(block);
    return valid ? 1 : 0;
}

// Views into the arena blocks are cleared before the blocks go, and the dictionary is emptied so
// the next open does not add to old words.
void Database::release_buffers() {
    topic.clear();
    header.dictionary.clear();
    header.bytes = {};
    header.header_text = {};
    header.topic_index = {};
    header.topic_count = 0;
    memory_.release(topic_block_);
    memory_.release(header_block_);
    topic_block_ = 0;
    header_block_ = 0;
}

void Database::report_file_error() { services_.dos.print_error(FILE_ERROR_MESSAGE); }

// On every failure after the open, fail closes the new handle; current_handle is assigned only at
// the end.
int Database::open_manual(int row) {
    if (row < 0 || row >= manuals.count) return OPEN_FAILED;
    Dos& dos = services_.dos;
    const ManualEntry& entry = manuals[row];
    std::string path(entry.path);
    DosResult opened = dos.open_file(path, OpenMode::Read);
    if (opened.failed) return OPEN_FAILED;
    int handle = opened.ax;
    auto fail = [&](int code) {
        (void)dos.close_file(handle);
        return code;
    };

    // From here the previous manual's header and topic buffers are gone, even if this open fails.
    release_buffers();
    // Both sizes come from the probe's figures; the header read below takes one byte less than the
    // block holds.
    uint32_t header_bytes = uint32_t{entry.header_size} + BUFFER_SLACK;
    header_block_ = memory_.allocate(header_bytes);
    topic_block_ = header_block_ ? memory_.allocate(uint32_t{entry.largest_topic} + BUFFER_SLACK) : 0;
    if (header_block_ == 0 || topic_block_ == 0) {
        release_buffers();
        return fail(OPEN_NO_MEMORY);
    }

    auto length = file_length(dos, handle);
    if (!length) return fail(OPEN_FAILED);
    uint8_t* buffer = memory_.data(header_block_);
    auto n = read_some(dos, handle, buffer, header_bytes - 1);
    if (!n) return fail(OPEN_FAILED);
    std::span<const uint8_t> bytes(buffer, *n);
    HeaderLayout h = walk_header(bytes);
    // Only a bad format byte clears the screen before the message.
    if (h.result == WalkResult::BadFormat) {
        services_.screen.clear_screen(services_.colours.text);
        report_file_error();
        return fail(OPEN_FAILED);
    }
    // The header must measure as it did at probe time, since the buffers were sized from the
    // probe.
    if (h.result != WalkResult::Valid || h.header_size != entry.header_size) {
        report_file_error();
        return fail(OPEN_FAILED);
    }
    auto index = bytes.subspan(h.index_offset, static_cast<size_t>(h.topic_count) * INDEX_ENTRY_SIZE);
    auto largest = measure_topics(index, h.header_size, *length);
    // A record larger than the probed size would overflow the topic buffer when load_topic reads
    // it.
    if (!largest || *largest > entry.largest_topic) {  // the file changed since it was found
        report_file_error();
        return fail(OPEN_FAILED);
    }

    header.current_manual = row;
    // When real_path yields nothing, the path as opened is kept.
    header.file_path = Dos::real_path(path);
    if (header.file_path.empty()) header.file_path = path;
    header.wide_counts = h.wide;
    header.link_entry_size = h.wide ? WIDE_LINK_SIZE : NARROW_LINK_SIZE;
    store_title(header.title, h.title);
    header.setup_block_offset = static_cast<uint32_t>(h.setup_offset);
    // A Valid walk skipped exactly SetupBlock::SIZE bytes at this offset, so the fixed-size view
    // is inside what was read.
    header.setup = SetupBlock::from_bytes(bytes.subspan(h.setup_offset).first<SetupBlock::SIZE>());
    ByteReader words(bytes, h.words_offset);
    for (int i = 0; i < h.word_count; ++i) header.dictionary.add(words.text());
    header.topic_count = h.topic_count;
    header.header_size = entry.header_size;
    header.largest_topic = entry.largest_topic;
    header.file_length = *length;
    header.bytes = bytes;
    // min keeps the view inside the bytes read, since text_length can lie past them when no 1Ah
    // was found.
    header.header_text = std::string_view(reinterpret_cast<const char*>(buffer), std::min(h.text_length, bytes.size()));
    header.topic_index = index;

    apply_colours();
    if (on_title_length) on_title_length(header.title_text().size());
    current_handle = handle;
    return handle;
}

void Database::apply_colours() {
    Screen& screen = services_.screen;
    const SetupBlock& setup = header.setup;
    screen.init_video();
    ColourSet set = setup.mono;
    // On a monochrome adapter the mono colour set is used and neither the video mode nor snow
    // control is touched.
    if (screen.video_segment != MONO_SEGMENT) {
        if (setup.option_flags & OPTION_COMPOSITE_MONITOR) screen.set_video_mode(2);
        screen.set_snow_control(setup.option_flags & OPTION_SNOW_CONTROL);
        set = setup.colour;
    }
    CurrentColours& c = services_.colours;
    set.apply_to(c);
    c.option_flags = setup.option_flags;
    c.printer_filter = setup.printer_filter;
    c.display_flags = setup.display_flags;
    c.reserved = setup.reserved;
    // Bits 4 to 6 of a text attribute are its background; with none, the saved screen is filled
    // with light grey on black.
    if ((set.border & 0x70) == 0 && screen_save) screen_save->fill_attribute = 0x07;
}

int Database::load_topic(int t) {
    // Cleared first so every failure below leaves topic empty.
    topic.clear();
    if (current_handle < 0 || topic_block_ == 0 || t < 0 || t >= header.topic_count) return 0;
    Dos& dos = services_.dos;
    uint32_t start = header.topic_offset(t);
    // The record's end is the next entry's offset or the file length, as in measure_topics; e.g.
    // offsets 100 and 150 give 50 bytes.
    uint32_t end = t + 1 < header.topic_count ? header.topic_offset(t + 1) : header.file_length;
    uint32_t size = end - start;  // checked at open: start <= end, size <= largest_topic
    if (dos.seek_file(current_handle, start, SeekFrom::Start).failed) return 0;
    uint8_t* buffer = memory_.data(topic_block_);
    auto n = read_some(dos, current_handle, buffer, size);
    if (!n || *n != size) return 0;  // a short read never passes for the record
    std::span<const uint8_t> record(buffer, size);

    uint8_t kind = record.empty() ? 0 : record[0];
    if (kind != TOPIC_PLAIN && kind != TOPIC_HIGHLIGHTED) {
        // A wrong kind byte is reported and waits for a key; later parsing failures return 0
        // without a message.
        report_file_error();
        services_.keyboard.read_key();
        return 0;
    }
    auto layout = walk_topic(record, header.wide_counts);
    if (!layout) return 0;
    TopicRecord parsed;
    parsed.has_highlights = layout->has_highlights;
    ByteReader r(record, layout->links_offset);
    parsed.links.reserve(static_cast<size_t>(layout->link_count));
    for (int i = 0; i < layout->link_count; ++i) {
        LinkEntry link;
        link.offset = static_cast<uint16_t>(r.pos());
        link.column = r.u8();
        uint8_t line_low = r.u8();
        uint8_t packed = r.u8();
        link.line = static_cast<uint16_t>(line_low | ((packed >> 6) << 8));
        link.length = packed & 0x3F;
        // A wide target is read as signed, so values above 7FFFh become negative codes.
        link.target = header.wide_counts ? static_cast<int16_t>(r.u16()) : narrow_link_target(r.u8());
        parsed.links.push_back(link);
    }
    // Without highlights both the count and the offset stay 0, so this loop does not run.
    r = ByteReader(record, layout->highlights_offset);
    parsed.highlights.reserve(static_cast<size_t>(layout->highlight_count));
    for (int i = 0; i < layout->highlight_count; ++i) {
        HighlightEntry hl;
        hl.column = r.u8();
        hl.line = r.u16();
        uint8_t packed = r.u8();
        // The low seven bits are the length and the top bit picks colour 2; e.g. 85h gives length
        // 5 in colour 2.
        hl.length = packed & 0x7F;
        hl.colour2 = (packed & 0x80) != 0;
        parsed.highlights.push_back(hl);
    }
    parsed.line_count = layout->line_count;
    parsed.column_navigation = layout->column_navigation;

    // The title and every body line must end inside the record and keep to
    // the decoded length limits.
    auto fits = [&](size_t pos, size_t limit) -> std::optional<size_t> {
        LineSize s = measure_line(record.subspan(pos), header.dictionary);
        // A line must consume at least one byte, end in TOKEN_END inside the record and decode
        // within limit; this keeps a line from running off the record.
        if (s.length > limit || s.consumed == 0 || record[pos + s.consumed - 1] != TOKEN_END) return std::nullopt;
        return pos + s.consumed;
    };
    size_t title_pos = layout->title_offset;
    auto body = fits(title_pos, MAX_TITLE_LINE_LENGTH);
    if (!body) return 0;
    size_t pos = *body;
    // Body lines lie back to back after the title; each one starts where the previous ended.
    for (int i = 0; i < parsed.line_count; ++i) {
        auto next = fits(pos, MAX_LINE_LENGTH);
        if (!next) return 0;
        pos = *next;
    }
    // The title is decoded only after every line has passed.
    decode_line(record.subspan(title_pos), header.dictionary, parsed.title);
    centre_text(parsed.title, TITLE_WIDTH);
    parsed.body_offset = *body;
    // Judged against visible_lines at load time only; a later change to visible_lines does not
    // update it.
    parsed.scrollable = parsed.line_count > visible_lines;
    // record points into the topic buffer, valid until the next load or release_buffers.
    parsed.record = record;
    parsed.topic = t;
    // topic is replaced only here, after all checks pass.
    topic = std::move(parsed);
    return 1;
}

int Database::add_manual(std::string_view title, std::string_view path, uint16_t largest_topic,
                         uint16_t header_size) {
    if (manuals.count >= MAX_MANUALS) return 0;
    auto copy = [&](std::string_view text) -> std::optional<std::string_view> {
        // Each text gets its own arena block with a NUL after it; the views point into those
        // blocks.
        uint16_t block = memory_.allocate(static_cast<uint32_t>(text.size()) + 1);
        if (block == 0) return std::nullopt;
        char* p = reinterpret_cast<char*>(memory_.data(block));
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        return std::string_view(p, text.size());
    };
    auto title_copy = copy(title);
    if (!title_copy) return 0;
    auto path_copy = copy(path);
    if (!path_copy) return 0;
    // The row is filled before count grows, so a failed copy leaves the table unchanged.
    ManualEntry& row = manuals.rows[static_cast<size_t>(manuals.count)];
    row = ManualEntry{*title_copy, *path_copy, header_size, largest_topic};
    ++manuals.count;
    return 1;
}

void Database::close_manual() {
    // Resetting to -1 makes a second call do nothing; the buffers stay allocated.
    if (current_handle < 0) return;
    (void)services_.dos.close_file(current_handle);
    current_handle = -1;
}

void Database::draw_encoded_line(std::span<const uint8_t> line, int row, int column, uint8_t attribute, int margin) {
    // Passes the open manual's dictionary so dictionary tokens in the line can be expanded.
    kivo::draw_encoded_line(services_.screen, line, header.dictionary, row, column, attribute, margin);
}

}  // namespace kivo

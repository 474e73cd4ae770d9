// Matching a folded search text in decoded lines, and manuals read whole.
#include "viewer/text_search.h"

#include <algorithm>
#include <array>

#include "database/byte_reader.h"
#include "database/database.h"
#include "services/dos.h"

namespace kivo {

namespace {

// Larger files are not read into memory for a search: no real manual comes near.
constexpr uint32_t MAX_SEARCHED_FILE = 64u << 20;
// Files are read in pieces of at most 1 MiB, the last piece taking what remains: a 2.5 MiB file
// takes three reads.
constexpr uint32_t READ_CHUNK = 1u << 20;

}  // namespace

SearchText::SearchText(std::string_view text) {
    folded_.reserve(text.size());
    for (char c : text) folded_.push_back(FOLDED[static_cast<uint8_t>(c)]);
}

int SearchText::find(std::string_view line, size_t from) const {
    // An empty text matches nothing; otherwise find_all would find it again and again at the same
    // column and never stop.
    if (folded_.empty()) return -1;
    size_t at = line.find(folded_, from);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

void SearchText::find_all(std::string_view line, std::vector<uint8_t>& columns) const {
    columns.clear();
    // Each search restarts just past the previous match, so in "AAAA" the text "AA" is found at
    // columns 0 and 2 only.
    for (int at = find(line); at >= 0; at = find(line, static_cast<size_t>(at) + size()))
        columns.push_back(static_cast<uint8_t>(at));
}

bool ManualText::read(Dos& dos, std::string_view path) {
    clear();
    std::string name(path);
    DosResult opened = dos.open_file(name, OpenMode::Read);
    if (opened.failed) return false;
    int handle = opened.ax;
    std::vector<uint8_t> bytes;
    DosResult end = dos.seek_file(handle, 0, SeekFrom::End);
    // The size comes from seeking to the end, and the file is rewound before reading; a failed
    // seek or a file over 64 MiB reads nothing.
    bool ok = !end.failed && end.value <= MAX_SEARCHED_FILE && !dos.seek_file(handle, 0, SeekFrom::Start).failed;
    if (ok) {
        bytes.resize(end.value);
        uint32_t done = 0;
        while (ok && done < end.value) {
            DosResult r = dos.read_file(handle, bytes.data() + done, std::min(READ_CHUNK, end.value - done));
            // A read of zero bytes counts as a failure, so a file shorter than its reported size
            // ends the loop instead of spinning.
            ok = !r.failed && r.value > 0;
            done += ok ? r.value : 0;
        }
    }
    (void)dos.close_file(handle);
    // The handle is closed whatever happened, and the bytes are parsed only after a complete read.
    return ok && parse(std::move(bytes));
}

void ManualText::clear() {
    bytes_.clear();
    dictionary_.clear();
    title_ = {};
    topic_count_ = 0;
}

bool ManualText::parse(std::vector<uint8_t> bytes) {
    clear();
    HeaderLayout h = walk_header(bytes);
    if (h.result != WalkResult::Valid) return false;
    // The buffer is kept only once the header is valid, so a failed parse leaves the object empty.
    bytes_ = std::move(bytes);
    ByteReader words(bytes_, h.words_offset);
    // Words are read in order from words_offset inside bytes_, which is why the buffer is moved in
    // first.
    for (int i = 0; i < h.word_count; ++i) dictionary_.add(words.text());
    // The title is the title.size() bytes that end one byte before setup_offset, viewed in place
    // in bytes_.
    title_ = std::string_view(reinterpret_cast<const char*>(bytes_.data()) + (h.setup_offset - h.title.size() - 1),
                              h.title.size());
    wide_ = h.wide;
    topic_count_ = h.topic_count;
    index_offset_ = h.index_offset;
    return true;
}

std::optional<TopicText> ManualText::topic(int t) const {
    if (t < 0 || t >= topic_count_) return std::nullopt;
    ByteReader index(bytes_, index_offset_ + static_cast<size_t>(t) * INDEX_ENTRY_SIZE);
    uint32_t start = index.u32();
    // A topic ends where the next index entry starts, and the last topic runs to the end of the
    // file.
    uint32_t end = t + 1 < topic_count_ ? index.u32() : static_cast<uint32_t>(bytes_.size());
    if (!index.ok() || start > end || end > bytes_.size() || end - start > MAX_RECORD_SIZE) return std::nullopt;
    std::span<const uint8_t> record(bytes_.data() + start, end - start);
    auto layout = walk_topic(record, wide_);
    if (!layout) return std::nullopt;
    TopicText text;
    size_t body = next_line(record, layout->title_offset);
    text.title = record.subspan(layout->title_offset, body - layout->title_offset);
    text.body = record.subspan(body);
    text.line_count = layout->line_count;
    return text;
}

std::string ManualText::topic_title(int t) const {
    auto text = topic(t);
    if (!text) return {};
    // The zero-filled buffer is read up to its first NUL; an all-blank title gives an empty
    // string, otherwise "  Index " becomes "Index".
    std::array<char, LINE_BUFFER> line{};
    decode_line(text->title, dictionary_, line);
    std::string_view title(line.data());
    size_t first = title.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(title.substr(first, title.find_last_not_of(' ') - first + 1));
}

}  // namespace kivo

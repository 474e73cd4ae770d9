// Finding a topic by a word: the first link of the index page whose text
// begins with the word names the topic.
#include <algorithm>
#include <array>
#include <string_view>

#include "database/database.h"
#include "base/upcase.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

// True when `word` (upper case) begins the link's text in the decoded line.
// The comparison ends at the link's last character: a word longer than the
// link never matches the text that follows it.
bool word_begins_link(std::string_view word, const char* line, size_t line_length, const LinkEntry& link) {
    if (word.size() > link.length || link.column + word.size() > line_length) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = line[link.column + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

int16_t Viewer::lookup_topic(std::string& word) {
    if (word.empty()) return 0;
    upcase(word);
    if (!database_.load_topic(INDEX_TOPIC)) return 0;
    const TopicRecord& index = database_.topic;
    auto body = index.body();

    std::array<char, LINE_BUFFER> line{};
    size_t line_length = 0;
    int kept_line = -1;   // the body line decoded in `line`
    size_t kept_pos = 0;  // where that line starts in the body
    for (const LinkEntry& link : index.links) {
        int16_t t = link.target;
        bool result = (t >= 1 && t < database_.header.topic_count) || t == CMD_EXIT || t == CMD_BACK;
        if (!result || link.line >= index.line_count) continue;
        if (link.line != kept_line) {
            // Links come in line order, so the walk normally only steps forward.
            if (link.line < kept_line || kept_line < 0) {
                kept_pos = *index.find_line(link.line);
            } else {
                for (int n = kept_line; n < link.line; ++n) kept_pos = next_line(body, kept_pos);
            }
            kept_line = link.line;
            decode_line(body.subspan(kept_pos), database_.dictionary(), line);
            line_length = std::string_view(line.data()).size();
        }
        if (!word_begins_link(word, line.data(), line_length, link)) continue;

        uint16_t top = 0;
        if (index.line_count > display.geometry.visible_lines)
            top = static_cast<uint16_t>(
                std::min<int>(link.line, index.line_count - display.geometry.visible_lines));
        push_history(INDEX_TOPIC, &link, top, nullptr);
        return t;
    }
    return 0;
}

}  // namespace kivo

// Reading an imported manual back through the viewer's own loader: every
// topic's title, decoded lines, links and highlights, for the import tests.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "database/line_decoding.h"
#include "services/cp437.h"
#include "testkit/manual_session.h"

namespace kivo::tools::test {

// The import tests' man pages and Markdown files.
inline const std::string IMPORT_FIXTURES = std::string(KIVO_SOURCE_DIR) + "/tests/tools/fixtures/";

struct LoadedTopic {
    std::string title;               // without the centring blanks
    std::vector<std::string> lines;  // UTF-8
    std::vector<LinkEntry> links;
    std::vector<HighlightEntry> highlights;

    // The text a link or highlight covers.
    template <typename Mark>
    std::string text_of(const Mark& m) const {
        const std::u32string line = [&] {
            std::u32string u;
            const std::string& s = lines.at(m.line);
            for (size_t i = 0; i < s.size();) {
                const auto b = static_cast<unsigned char>(s[i]);
                const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
                char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
                for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                u += c;
                i += n;
            }
            return u;
        }();
        std::string out;
        for (size_t i = m.column; i < m.column + m.length && i < line.size(); ++i) append_utf8(out, line[i]);
        return out;
    }

    // The first link whose text is `text`, or null.
    const LinkEntry* link(const std::string& text) const {
        for (const LinkEntry& l : links)
            if (text_of(l) == text) return &l;
        return nullptr;
    }
    // That link's target, or NO_LINK.
    static constexpr int NO_LINK = -999;
    int target(const std::string& text) const {
        const LinkEntry* l = link(text);
        return l ? l->target : NO_LINK;
    }
};

// Opens the manual at `path` in the session (as its next row) and loads every topic.
inline std::vector<LoadedTopic> load_manual(testkit::ManualSession& s, std::string path) {
    ProbeResult probe;
    std::vector<LoadedTopic> topics;
    if (s.database.probe_database(path, probe) != 1) return topics;
    s.database.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size);
    if (s.database.open_manual(s.database.manuals.count - 1) < 0) return topics;
    for (int t = 0; t < s.database.header.topic_count; ++t) {
        if (s.database.load_topic(t) != 1) return {};
        const TopicRecord& r = s.database.topic;
        LoadedTopic topic;
        std::string title(r.title_text());
        title.erase(0, title.find_first_not_of(' '));
        title.erase(title.find_last_not_of(' ') + 1);
        topic.title = cp437_to_utf8(title);
        for (int n = 0; n < r.line_count; ++n) {
            std::array<char, 128> line{};
            decode_line(r.body().subspan(*r.find_line(n)), s.database.dictionary(), line);
            topic.lines.push_back(cp437_to_utf8(line.data()));
        }
        topic.links = r.links;
        topic.highlights = r.highlights;
        topics.push_back(std::move(topic));
    }
    return topics;
}

// The number of the first topic whose title starts with `prefix`, or -1.
inline int topic_titled(const std::vector<LoadedTopic>& topics, const std::string& prefix) {
    for (size_t i = 0; i < topics.size(); ++i)
        if (topics[i].title.starts_with(prefix)) return static_cast<int>(i);
    return -1;
}

}  // namespace kivo::tools::test

/*
 * Builds page and colour descriptions for fixture manuals, and writes an encoded manual into a
 * test's folder. fixture_manual encodes with write_manual and passes the bytes to TempDir::write.
 * When the writer reports an error, it records a non-fatal test failure and returns an empty path
 * instead of throwing.
 */
#include "testkit/fixture_manual.h"

#include <gtest/gtest.h>

namespace kivo::testkit {

TopicSpec text_topic(std::string title, std::vector<std::string> lines) {
    TopicSpec topic;
    topic.title = std::move(title);
    topic.lines = std::move(lines);
    return topic;
}

std::vector<std::string> numbered_lines(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back("Line " + std::to_string(i));
    return lines;
}

ColourSet fixture_colours() {
    ColourSet set;
    set.text = 0x17;
    set.inverse = 0x71;
    set.hyperlink = 0x1E;
    set.cursor = 0x4F;
    set.border = 0x10;
    set.hilite1 = 0x1A;
    set.hilite2 = 0x1C;
    return set;
}

std::string fixture_manual(const TempDir& dir, const ManualSpec& spec, std::string_view name) {
    WriteResult written = write_manual(spec);
    if (!written.ok()) {
        ADD_FAILURE() << "fixture manual not written: " << written.error->message << " (topic "
                      << written.error->topic << ", line " << written.error->line << ")";
        // ADD_FAILURE lets the test go on, so the caller gets an empty path rather than an
        // exception.
        return {};
    }
    return dir.write(name, written.bytes);
}

}  // namespace kivo::testkit

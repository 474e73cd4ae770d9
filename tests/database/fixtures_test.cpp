// The stored sample files: sound manuals load whole, damaged ones are refused
// at the stage their name gives, and inputs that once broke the loader under
// fuzzing go through every stage without harm.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/database.h"
#include "services/services.h"
#include "base/arena.h"

namespace kivo {
namespace {

const std::filesystem::path FIXTURES = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/database/fixtures";

struct Outcome {
    bool probed = false;
    bool opened = false;
    int topics = 0;  // topics in the index
    int loaded = 0;  // topics that loaded
};

// Probes, opens and loads every topic of one file, decoding every line.
Outcome run_file(const std::filesystem::path& file) {
    Services services(nullptr);
    services.dos.console_sink = [](std::string_view) {};
    Memory memory;
    Database db(services, memory);
    Outcome out;
    std::string path = file.string();
    ProbeResult probe;
    out.probed = db.probe_database(path, probe) == 1;
    if (!out.probed) return out;
    db.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size);
    out.opened = db.open_manual(0) >= 0;
    if (!out.opened) return out;
    out.topics = db.header.topic_count;
    for (int t = 0; t < out.topics; ++t) {
        if (!db.load_topic(t)) continue;
        ++out.loaded;
        size_t pos = 0;
        for (int i = 0; i < db.topic.line_count; ++i) {
            char line[LINE_BUFFER];
            pos += decode_line(db.topic.body().subspan(pos), db.dictionary(), line);
        }
        EXPECT_EQ(db.topic.find_line(db.topic.line_count), pos) << file;
    }
    db.close_manual();
    return out;
}

TEST(Fixtures, EachFileMeetsTheFateItsNameGives) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FIXTURES)) {
        std::string name = entry.path().filename().string();
        Outcome out = run_file(entry.path());
        ++seen;
        if (name.starts_with("sound-")) {
            EXPECT_TRUE(out.opened) << name;
            EXPECT_EQ(out.loaded, out.topics) << name;
        } else if (name.starts_with("probe-fails-")) {
            EXPECT_FALSE(out.probed) << name;
        } else if (name.starts_with("load-fails-")) {
            // The damage is in the last topic; the others load.
            EXPECT_TRUE(out.opened) << name;
            EXPECT_EQ(out.loaded, out.topics - 1) << name;
        }
        // fuzz-*: reaching this line without a fault is the test.
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace kivo

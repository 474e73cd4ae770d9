// libFuzzer target: arbitrary bytes as a manual file, put through probe,
// open, every topic load and the decoding and drawing of every line.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/database.h"
#include "services/services.h"
#include "base/arena.h"

namespace {

// One in-memory file reused for every input, reachable by path.
struct MemoryFile {
    int fd = ::memfd_create("manual", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void store(const uint8_t* data, size_t size) {
        if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};

// Loads every topic (and a few numbers outside the index) and walks its lines.
void exercise_topics(kivo::Database& db) {
    std::array<char, kivo::LINE_BUFFER> line{};
    int count = std::min(db.header.topic_count, 400);
    for (int t : {-1, count, 32767}) db.load_topic(t);
    for (int t = 0; t < count; ++t) {
        if (!db.load_topic(t)) continue;
        const kivo::TopicRecord& topic = db.topic;
        auto body = topic.body();
        size_t pos = 0;
        for (int i = 0; i < topic.line_count; ++i) {
            auto at = topic.find_line(i);
            if (!at || *at != pos) std::abort();  // stepping and finding must agree
            pos += kivo::decode_line(body.subspan(pos), db.dictionary(), line);
            db.draw_encoded_line(body.subspan(*at), i % 25, 0, 0x07, i % 60);
        }
        if (topic.find_line(topic.line_count + 1)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    file.store(data, size);

    kivo::Services services(nullptr);
    services.dos.console_sink = [](std::string_view) {};
    kivo::Memory memory;
    kivo::Database db(services, memory);

    std::string path = file.path;
    kivo::ProbeResult probe;
    if (db.probe_database(path, probe)) {
        db.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size);
    }
    // Also open with sizes taken from the input, as a table row gone stale would give.
    uint16_t header_size = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
    uint16_t largest = size >= 4 ? static_cast<uint16_t>(data[2] | (data[3] << 8)) : 0;
    db.add_manual("stale", file.path, largest, header_size);

    for (int row = 0; row < db.manuals.count; ++row) {
        if (db.open_manual(row) < 0) continue;
        exercise_topics(db);
        db.close_manual();
    }

    // The raw bytes as encoded lines, with and without a dictionary.
    std::array<char, kivo::LINE_BUFFER> line{};
    std::span<const uint8_t> bytes(data, size);
    kivo::Dictionary empty;
    for (size_t pos = 0; pos < bytes.size();) {
        size_t used = kivo::decode_line(bytes.subspan(pos), db.dictionary(), line);
        kivo::decode_line(bytes.subspan(pos), empty, std::span<char>(line.data(), 7));
        if (used == 0 || used != kivo::next_line(bytes, pos) - pos) std::abort();
        pos += used;
    }
    std::array<char, 130> field{};
    std::copy_n(reinterpret_cast<const char*>(data), std::min(size, field.size() - 1), field.begin());
    kivo::centre_text(field, size > 0 ? data[0] : 78);
    return 0;
}

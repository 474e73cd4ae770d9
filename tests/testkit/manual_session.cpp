/*
 * Wraps an 80-column scripted terminal, the services, memory and a database into one test session.
 * The constructor routes environment lookups to the env map and console output into the console
 * string. add_manual writes a manual into the temporary folder, probes it and registers it as a
 * table row. open closes any current manual before opening a row and loading a topic. shown reads
 * the terminal's last frame back as UTF-8 text.
 */
#include "testkit/manual_session.h"

#include <gtest/gtest.h>

#include "services/cp437.h"

namespace kivo::testkit {

ManualSpec small_manual(const std::string& title, std::vector<std::string> lines) {
    ManualSpec spec;
    spec.title = title;
    for (const char* name : {"Logo", "Index", "Main Menu"}) {
        TopicSpec topic;
        topic.title = name;
        topic.lines = {name};
        spec.topics.push_back(topic);
    }
    // Index 2 is "Main Menu", the last topic pushed, so only its placeholder line is replaced by
    // the caller's lines.
    spec.topics[2].lines = std::move(lines);
    return spec;
}

ManualSession::ManualSession(int rows, bool colour)
    : terminal(rows, 80, colour), services(&terminal), database(services, memory) {
    env["PATH"] = "/usr/bin:/bin";
    // Both lambdas capture this, so a test can change env or read console after construction and
    // the program sees or records it.
    services.dos.environment_source = [this](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    services.dos.console_sink = [this](std::string_view s) { console += s; };
}

ManualSession::~ManualSession() { database.close_manual(); }

std::string ManualSession::add_manual(const ManualSpec& spec, const std::string& name) {
    WriteResult written = write_manual(spec);
    EXPECT_TRUE(written.ok()) << (written.error ? written.error->message : "");
    return add_manual(written.bytes, name);
}

std::string ManualSession::add_manual(const std::vector<uint8_t>& bytes, const std::string& name) {
    std::string path = dir.write(name, bytes);
    ProbeResult probe;
    std::string probed = path;
    // The probe works on a copy of the path, and that copy is what gets registered. Both database
    // calls report success as 1.
    EXPECT_EQ(database.probe_database(probed, probe), 1) << path;
    EXPECT_EQ(database.add_manual(probe.title_text(), probed, probe.largest_topic, probe.header_size), 1);
    return path;
}

bool ManualSession::open(int row, int topic) {
    database.close_manual();
    if (database.open_manual(row) < 0) return false;
    return database.load_topic(topic) == 1;
}

void ManualSession::start_mouse() {
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    services.mouse.show_mouse();
}

std::string ManualSession::shown(int first, int last) const {
    std::string text;
    for (int r = first; r <= last; ++r) {
        std::string line;
        for (int c = 0; c < SCREEN_COLUMNS; ++c)
            line += static_cast<char>(terminal.last_cells[static_cast<size_t>(r * SCREEN_COLUMNS + c)].ch);
        // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += cp437_to_utf8(line) + (r < last ? "\n" : "");
    }
    return text;
}

}  // namespace kivo::testkit

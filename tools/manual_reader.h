// Reading a whole manual file for the tools: every topic decoded in full, the
// stored bytes of each line kept, damage told apart from lesser faults.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/writer.h"
#include "diagnostics.h"

namespace kivo::tools {

// A fault found in a readable file: where (topic, line; -1 when it concerns
// no topic, TITLE_LINE for a title), how bad, whether the viewer cannot load
// the topic at all, and whether it concerns bytes that no source can keep.
struct Finding {
    Severity severity = Severity::error;
    int topic = -1;
    int line = NO_PLACE;
    std::string message;
    bool damaged = false;
    bool unkept_bytes = false;
};

struct ReadTopic {
    uint32_t offset = 0;
    uint32_t size = 0;
    std::vector<uint8_t> title_bytes;               // the stored title line
    std::vector<std::vector<uint8_t>> line_bytes;   // each stored body line
};

struct ReadManual {
    ManualSpec spec;  // decoded in full: every line's text, every link and highlight as stored
    std::vector<ReadTopic> topics;
    std::vector<Finding> findings;
    size_t header_size = 0;
};

struct ReadResult {
    std::optional<ReadManual> manual;
    std::string error;  // why the file is not a readable manual
};

// Reads the bytes of a manual file. A file the viewer would refuse to open
// (or whose records cannot be walked) gives an error; anything less is a finding.
ReadResult read_manual(std::span<const uint8_t> bytes);

// "topic 5, line 3: " style prefix for a finding.
std::string finding_place(const Finding& f);

}  // namespace kivo::tools

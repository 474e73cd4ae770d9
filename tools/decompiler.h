// The decompiler: turns a manual file back into source text that compiles to
// the same manual, and checks that it does.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "manual_reader.h"

namespace kivo::tools {

struct DumpOptions {
    // Keep the file's dictionary and the exact bytes of every line, so that
    // building the source gives the file back byte for byte.
    bool keep_dictionary = false;
};

// Source text for a manual read with read_manual.
std::string dump_source(const ReadManual& manual, const DumpOptions& options);

struct DumpResult {
    bool ok = false;
    std::string source;
    std::string error;               // why there is no usable source
    std::vector<std::string> notes;  // what a build of the source would not give back
};

// Reads, decompiles and rebuilds in memory: `notes` says where the rebuilt
// manual would differ (in bytes with keep_dictionary, else in content).
DumpResult dump_manual(std::span<const uint8_t> bytes, const DumpOptions& options);

}  // namespace kivo::tools

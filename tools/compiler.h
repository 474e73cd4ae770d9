// The manual compiler: from source text to the bytes of a manual file, with
// every limit of the format checked and reported at its place in the source.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/writer.h"
#include "diagnostics.h"

namespace kivo::tools {

struct CompileResult {
    bool ok = false;
    ManualSpec spec;  // the manual as laid out (dictionary chosen, labels resolved)
    std::vector<uint8_t> bytes;
};

// What a compile gives back besides the bytes: the whole ManualSpec, or the
// ManualSpec without its topics' body lines (a large manual is then built
// without a string per line).
enum class Keep { spec, bytes };

// Compiles `source` (UTF-8). Errors and warnings go to `diagnostics`; `ok` is
// false when there was an error, and then `bytes` is empty.
CompileResult compile_manual(std::string_view source, Diagnostics& diagnostics, Keep keep = Keep::spec);

// The same for a source that is no longer needed: its body lines are read
// where they stand, without a copy (those with escapes written over with
// their text).
CompileResult compile_manual(std::string&& source, Diagnostics& diagnostics, Keep keep = Keep::spec);

// The same, laying the manual out into `output` as it goes instead of holding
// it whole. False when there was an error; `output` may then hold part of a
// manual.
bool compile_manual(std::string&& source, Diagnostics& diagnostics, ManualOutput& output);

}  // namespace kivo::tools

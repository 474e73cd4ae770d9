// Rewriting a few bytes of an open file in place without ever damaging
// another file: the path must still name the very file that is open (same
// device and inode, a regular file, no symbolic link followed) with the
// expected bytes before the patch, and a short write puts the old bytes back.
// Only the file's own writability counts: nothing is created or renamed, so
// its folder may be read-only.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "services/dos.h"

namespace kivo {

enum class PatchResult {
    Done,         // written and flushed to the disk
    ReadOnly,     // the file is read-only: nothing was opened for writing
    NotSameFile,  // the path names another file now, or its leading bytes differ
    Failed,       // a read, write or flush failed; the old bytes were put back
};

// Writes `bytes` at `offset` of the file at `path`, which `open_handle` (kept
// open and untouched) has open for reading, when the file still begins with
// the bytes `leading`. The write goes through a descriptor of its own
// and is flushed; a device error asks the critical-error handler of `dos`.
PatchResult patch_file(Dos& dos, int open_handle, const std::string& path, std::span<const uint8_t> leading,
                       uint32_t offset, std::span<const uint8_t> bytes);

}  // namespace kivo

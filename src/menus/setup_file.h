// "Save setup": the current colours and options written back into the open
// manual's 20-byte setup block, in place, and only into that very manual.
#pragma once
#include "database/format.h"
#include "services/colours.h"

namespace kivo {

class Services;
class Database;

// The block to store: both colour sets as read from the file, the set of the
// adapter in use (`mono` or colour) replaced by the current seven attributes
// and a 0, then the current option bytes.
SetupBlock setup_image(const SetupBlock& as_read, const CurrentColours& colours, bool mono);

// Writes the block at the manual's setup_block_offset when the file it was
// read from (its path with the links followed at open) is still the manual
// that was opened: 0 when it is on the disk, -1 when nothing could be written
// (the file is left as it was). The open handle is kept throughout.
int save_setup(Services& services, Database& database);

}  // namespace kivo

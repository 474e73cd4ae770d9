// Writing the setup block back into the open manual.
#include "menus/setup_file.h"

#include <string>

#include "database/database.h"
#include "services/file_patch.h"
#include "services/services.h"

namespace kivo {

SetupBlock setup_image(const SetupBlock& as_read, const CurrentColours& colours, bool mono) {
    SetupBlock block = as_read;
    ColourSet& set = mono ? block.mono : block.colour;
    set = ColourSet{colours.text,   colours.inverse, colours.hyperlink, colours.cursor,
                    colours.border, colours.hilite1, colours.hilite2,   0};
    block.option_flags = colours.option_flags;
    block.printer_filter = colours.printer_filter;
    block.display_flags = colours.display_flags;
    block.reserved = colours.reserved;
    return block;
}

int save_setup(Services& services, Database& database) {
    const DatabaseHeader& header = database.header;
    if (header.current_manual < 0 || header.current_manual >= database.manuals.count || database.current_handle < 0)
        return -1;
    uint32_t offset = header.setup_block_offset;
    if (offset == 0 || offset > header.bytes.size()) return -1;
    SetupBlock block = setup_image(header.setup, services.colours, services.screen.video_segment == MONO_SEGMENT);
    auto bytes = block.to_bytes();
    // Everything before the block (header text, format byte, title) must be as it was read.
    PatchResult r = patch_file(services.dos, database.current_handle, header.file_path, header.bytes.first(offset),
                               offset, bytes);
    if (r != PatchResult::Done) return -1;
    database.header.setup = block;  // the file holds it now
    return 0;
}

}  // namespace kivo

// The program's 64 KB data area and the two mark-and-release arenas every
// buffer is taken from. Offsets are 16-bit; offset 0 is the null block.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kivo {

struct Arena {
    uint16_t next = 0;  // first free byte
    uint16_t left = 0;  // free bytes
    uint16_t end = 0;   // where the arena ends
};

class Memory {
public:
    static constexpr uint32_t DATA_AREA_SIZE = 0x10000;
    static constexpr uint16_t MEMORY_TOP = 0xFFFF;
    // The start-up texts live here; the region becomes the small arena when
    // the program goes resident.
    static constexpr uint16_t SMALL_ARENA_START = 0x0100;
    static constexpr uint16_t SMALL_ARENA_SIZE = 2192;
    // The program's own data and its 1,534-byte stack lie below this offset;
    // everything above it is the large arena.
    static constexpr uint16_t STACK_TOP = 0x3000;
    // Room kept above the largest manual's buffers when going resident.
    static constexpr uint16_t RESIDENT_EXTRA = 9024;

    Memory();

    Arena small_arena;
    Arena large_arena;

    // An n-byte block, or 0 when neither arena has more than n bytes free.
    uint16_t allocate(uint32_t n);
    // Gives back the block at p and everything taken after it from the same
    // arena; 0, blocks above the arena's next free byte, blocks below the
    // large arena's start and blocks of a small arena not yet open are ignored.
    void release(uint16_t p);
    // Re-forms the small arena over the start-up texts' region.
    void open_small_arena();
    // Sets the large arena's end for a resident copy that needs `need` bytes
    // per pop-up; false (nothing changed) when that does not fit in the data area.
    bool size_arena_for_residence(uint32_t need);

    uint8_t* data(uint16_t offset) { return bytes_.get() + offset; }
    const uint8_t* data(uint16_t offset) const { return bytes_.get() + offset; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> bytes_;
    bool small_open_ = false;
};

}  // namespace kivo

// The data area and its two arenas.
#include "base/arena.h"

#include <cstdlib>
#include <new>

namespace kivo {

// calloc gives fresh zero pages that are not touched (and take no memory)
// until a part of the area is used.
Memory::Memory() : bytes_(static_cast<uint8_t*>(std::calloc(DATA_AREA_SIZE, 1))) {
    if (!bytes_) throw std::bad_alloc();
    // The large arena spans STACK_TOP to MEMORY_TOP, so left starts at 0xFFFF - 0x3000 = 53,247
    // bytes.
    large_arena.next = STACK_TOP;
    large_arena.end = MEMORY_TOP;
    large_arena.left = static_cast<uint16_t>(large_arena.end - large_arena.next);
    small_arena.next = SMALL_ARENA_START;
    small_arena.end = static_cast<uint16_t>(SMALL_ARENA_START + SMALL_ARENA_SIZE);
    // With left 0, allocate never picks the small arena until open_small_arena sets it up.
    small_arena.left = 0;
}

uint16_t Memory::allocate(uint32_t n) {
    Arena* arena = nullptr;
    // The small arena is tried first, and the test is strict: with 100 bytes left a 100-byte
    // request falls through to the large arena.
    if (n < small_arena.left) {
        arena = &small_arena;
    } else if (n < large_arena.left) {
        arena = &large_arena;
    } else {
        return 0;
    }
    uint16_t block = arena->next;
    // Blocks are taken by bumping next, which is why release can only rewind to a mark.
    arena->next = static_cast<uint16_t>(arena->next + n);
    arena->left = static_cast<uint16_t>(arena->left - n);
    return block;
}

void Memory::release(uint16_t p) {
    if (p == 0) return;
    if (p >= SMALL_ARENA_START && p < SMALL_ARENA_START + SMALL_ARENA_SIZE) {
        if (!small_open_ || p > small_arena.next) return;
        small_arena.next = p;
        small_arena.left = static_cast<uint16_t>(SMALL_ARENA_START + SMALL_ARENA_SIZE - p);
        return;
    }
    if (p < STACK_TOP || p > large_arena.next) return;
    large_arena.next = p;
    large_arena.left = static_cast<uint16_t>(large_arena.end - p);
}

void Memory::open_small_arena() {
    small_open_ = true;
    small_arena.next = SMALL_ARENA_START;
    small_arena.left = SMALL_ARENA_SIZE;
}

bool Memory::size_arena_for_residence(uint32_t need) {
    // Checking need first keeps the sum below from wrapping; with next at 0x3000 and need 20,000,
    // end is 12,288 + 20,000 + 9,024 = 41,312, which fits.
    if (need > MEMORY_TOP) return false;
    uint32_t end = static_cast<uint32_t>(large_arena.next) + need + RESIDENT_EXTRA;
    if (end > MEMORY_TOP) return false;
    large_arena.end = static_cast<uint16_t>(end);
    large_arena.left = static_cast<uint16_t>(need + RESIDENT_EXTRA);
    return true;
}

}  // namespace kivo

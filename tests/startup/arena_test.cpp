// The data area's two mark-and-release arenas.
#include "base/arena.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// A fresh Memory's large arena spans STACK_TOP..MEMORY_TOP. The small arena has no room until it
// is opened.
TEST(Arena, StartsWithTheLargeArenaAboveTheStackAndTheSmallOneClosed) {
    Memory memory;
    EXPECT_EQ(memory.large_arena.next, Memory::STACK_TOP);
    EXPECT_EQ(memory.large_arena.end, Memory::MEMORY_TOP);
    EXPECT_EQ(memory.large_arena.left, Memory::MEMORY_TOP - Memory::STACK_TOP);
    EXPECT_EQ(memory.small_arena.left, 0);
}

// A request must leave at least one byte free. A failed allocate returns 0 and leaves left as it
// was.
TEST(Arena, RequestEqualToTheFreeSpaceFails) {
    Memory memory;
    uint16_t left = memory.large_arena.left;
    EXPECT_EQ(memory.allocate(left), 0);
    EXPECT_EQ(memory.allocate(left + 1u), 0);
    EXPECT_EQ(memory.allocate(0x10000), 0);
    EXPECT_EQ(memory.large_arena.left, left);
    // left - 1 succeeds, starts at STACK_TOP and leaves exactly 1 byte.
    uint16_t block = memory.allocate(left - 1u);
    EXPECT_EQ(block, Memory::STACK_TOP);
    EXPECT_EQ(memory.large_arena.left, 1);
    EXPECT_EQ(memory.allocate(1), 0);
    // A zero-byte request with one byte left succeeds and returns the next free offset.
    EXPECT_EQ(memory.allocate(0), Memory::MEMORY_TOP - 1);
}

// Release is mark-and-release: next falls back to the block, freeing it and every later block.
TEST(Arena, ReleaseGivesBackTheBlockAndEverythingAfterIt) {
    Memory memory;
    const Arena fresh = memory.large_arena;
    uint16_t a = memory.allocate(100);
    uint16_t b = memory.allocate(200);
    uint16_t c = memory.allocate(300);
    EXPECT_EQ(b, a + 100);
    EXPECT_EQ(c, b + 200);
    memory.release(b);
    EXPECT_EQ(memory.large_arena.next, b);
    // Only a's 100 bytes remain allocated.
    EXPECT_EQ(memory.large_arena.left, fresh.left - 100);
    // Offsets at or above next, and 0, change nothing.
    memory.release(c);  // above the next free byte: already given back
    EXPECT_EQ(memory.large_arena.next, b);
    memory.release(0);
    EXPECT_EQ(memory.large_arena.next, b);
    memory.release(a);  // the first block frees the whole arena
    EXPECT_EQ(memory.large_arena.next, fresh.next);
    EXPECT_EQ(memory.large_arena.left, fresh.left);
    EXPECT_EQ(memory.allocate(50), a);
}

// Offsets below the large arena, or in the small arena's range while it is closed, leave both
// arenas unchanged.
TEST(Arena, ReleaseIgnoresOffsetsThatAreNoBlock) {
    Memory memory;
    uint16_t a = memory.allocate(100);
    const Arena large = memory.large_arena;
    const Arena small = memory.small_arena;
    // Below the large arena (the program's own data and stack), and inside the
    // start-up texts while the small arena is not open.
    for (uint16_t p : {uint16_t(Memory::STACK_TOP - 1), uint16_t(Memory::SMALL_ARENA_START),
                       uint16_t(Memory::SMALL_ARENA_START + 10)}) {
        memory.release(p);
        EXPECT_EQ(memory.large_arena.next, large.next) << p;
        EXPECT_EQ(memory.large_arena.left, large.left) << p;
        EXPECT_EQ(memory.small_arena.next, small.next) << p;
        EXPECT_EQ(memory.small_arena.left, small.left) << p;
    }
    EXPECT_EQ(memory.allocate(10), a + 100);
}

// A request smaller than the small arena's free space is served there; an equal or larger one goes
// to the large arena.
TEST(Arena, SmallArenaOnceOpenServesSmallerRequestsFirst) {
    Memory memory;
    memory.open_small_arena();
    EXPECT_EQ(memory.small_arena.left, Memory::SMALL_ARENA_SIZE);
    uint16_t small = memory.allocate(1000);
    EXPECT_EQ(small, Memory::SMALL_ARENA_START);
    uint16_t large = memory.allocate(Memory::SMALL_ARENA_SIZE - 1000);  // not below what is left
    EXPECT_EQ(large, Memory::STACK_TOP);
    uint16_t small2 = memory.allocate(Memory::SMALL_ARENA_SIZE - 1001);
    EXPECT_EQ(small2, Memory::SMALL_ARENA_START + 1000);
    EXPECT_EQ(memory.small_arena.left, 1);

    // Releasing inside the small arena resets only that arena; the large block stays allocated.
    memory.release(small);  // only the small arena is given back
    EXPECT_EQ(memory.small_arena.next, Memory::SMALL_ARENA_START);
    EXPECT_EQ(memory.small_arena.left, Memory::SMALL_ARENA_SIZE);
    EXPECT_EQ(memory.large_arena.next, large + Memory::SMALL_ARENA_SIZE - 1000);
}

// size_arena_for_residence(n) sets end to next + n + RESIDENT_EXTRA, keeping earlier blocks.
TEST(Arena, ResidentSizeLimitsTheLargeArena) {
    Memory memory;
    uint16_t start = memory.allocate(500);
    EXPECT_TRUE(memory.size_arena_for_residence(4000));
    EXPECT_EQ(memory.large_arena.end, start + 500 + 4000 + Memory::RESIDENT_EXTRA);
    EXPECT_EQ(memory.large_arena.left, 4000 + Memory::RESIDENT_EXTRA);
    // A request equal to the free space still fails here.
    EXPECT_EQ(memory.allocate(4000 + Memory::RESIDENT_EXTRA), 0);
    memory.release(start);
    EXPECT_EQ(memory.large_arena.left, 500 + 4000 + Memory::RESIDENT_EXTRA);

    const Arena before = memory.large_arena;
    uint32_t room = Memory::MEMORY_TOP - memory.large_arena.next - Memory::RESIDENT_EXTRA;
    // Sizes reaching past MEMORY_TOP, or beyond 16 bits, return false and keep end and left.
    EXPECT_FALSE(memory.size_arena_for_residence(room + 1));
    EXPECT_FALSE(memory.size_arena_for_residence(0x10000 + 464));  // no 16-bit wrap
    EXPECT_EQ(memory.large_arena.end, before.end);
    EXPECT_EQ(memory.large_arena.left, before.left);
    EXPECT_TRUE(memory.size_arena_for_residence(room));
    EXPECT_EQ(memory.large_arena.end, Memory::MEMORY_TOP);
}

}  // namespace
}  // namespace kivo

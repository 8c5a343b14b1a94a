/*
 * Checks two allocators by what they hand out: one cuts chunks into blocks of equal size, the
 * other gives out 32-bit handles made of a slot index and a generation. Tests take entries,
 * release some and compare what comes back next, because reuse order and handle values are fixed
 * rules here. Instances are local to a test, except the registered pool, which lives on in the
 * engine's pool list. Where a refusal is expected, a LogCapture is set up first so that the
 * message can be checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Allocator/HandleAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;

TEST(FixedBlockAllocator, SizesChunksAndReuse)
{
    // Both requested sizes are raised, 4 to 8 and 100 to 4096, which gives 4096 / 8 = 512 blocks
    // per chunk.
    FixedBlockAllocator pool(false, "tiny", 4, 100, kMemUtility);
    EXPECT_EQ(8u, pool.GetBlockSize());
    EXPECT_EQ(4096u, pool.GetChunkSize());
    EXPECT_EQ(512u, pool.GetBlocksPerChunk());

    std::vector<char*> blocks;
    // One more than a chunk holds, so the last call has to open the second chunk.
    for (int i = 0; i < 513; ++i)
        blocks.push_back(static_cast<char*>(pool.Allocate()));
    EXPECT_EQ(2u, pool.GetChunkCount());
    EXPECT_EQ(blocks[0] + 8, blocks[1]) << "blocks come in address order";
    EXPECT_EQ(blocks[0] + 511 * 8, blocks[511]);
    EXPECT_EQ(std::set<char*>(blocks.begin(), blocks.end()).size(), blocks.size());

    pool.Deallocate(blocks[7]);
    pool.Deallocate(blocks[3]);
    // Null must not join the free list: released last, it would be the next block returned.
    pool.Deallocate(nullptr);
    EXPECT_EQ(blocks[3], pool.Allocate(8)) << "the last freed block is reused first";
    EXPECT_EQ(blocks[7], pool.Allocate(1));
    EXPECT_EQ(2u, pool.GetChunkCount());
}

// Small blocks hold one link, larger ones are popped in pairs: both keep the
// address order of fresh chunks and reuse the last freed block first.
TEST(FixedBlockAllocator, LastFreedFirstAtEveryBlockSize)
{
    for (uint32_t blockSize : {8u, 16u, 64u, 100u})
    {
        SCOPED_TRACE(blockSize);
        FixedBlockAllocator pool(false, "p", blockSize, 4096, kMemUtility);
        const uint32_t perChunk = pool.GetBlocksPerChunk();
        std::vector<char*> fresh;
        // Takes the whole first chunk. The indices used below reach 9, so a chunk must hold at
        // least ten blocks.
        for (uint32_t i = 0; i < perChunk; ++i)
            fresh.push_back(static_cast<char*>(pool.Allocate()));
        for (uint32_t i = 1; i < perChunk; ++i)
            ASSERT_EQ(fresh[0] + i * blockSize, fresh[i]);
        EXPECT_EQ(1u, pool.GetChunkCount());

        // Freed in a scattered order, in runs of odd and even length, with
        // allocations in between.
        const int order[] = {5, 0, 9, 2, 7};
        for (int i : order)
            pool.Deallocate(fresh[i]);
        // Taking 7 off the top and then freeing 3 and 7 leaves 7, 3, 2, 9, 0, 5 from the top down,
        // the order expected below.
        EXPECT_EQ(fresh[7], pool.Allocate());
        pool.Deallocate(fresh[3]);
        pool.Deallocate(fresh[7]);
        for (int i : {7, 3, 2, 9, 0, 5})
            EXPECT_EQ(fresh[i], pool.Allocate());
        EXPECT_EQ(1u, pool.GetChunkCount()) << "every freed block was reused before a new chunk";
        char* next = static_cast<char*>(pool.Allocate());
        EXPECT_EQ(2u, pool.GetChunkCount());
        EXPECT_EQ(next + blockSize, pool.Allocate()) << "a new chunk hands out its blocks in address order";
    }
}

TEST(FixedBlockAllocator, OversizedRequestIsRefused)
{
    LogCapture capture;
    FixedBlockAllocator pool(false, "p", 24, 4096, kMemUtility);
    // One byte too many is refused before any chunk is taken, so the chunk count stays 0.
    EXPECT_EQ(nullptr, pool.Allocate(25));
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ(kConsoleChannelError, capture.Entries()[0].channel);
    EXPECT_EQ(0u, capture.Entries()[0].text.find("requested larger amount than block size! requested: 25, blocksize: 24\n"));
    EXPECT_EQ(0u, pool.GetChunkCount());
}

TEST(FixedBlockAllocator, ChunksComeFromItsLabel)
{
    BaseAllocator* gfx = GetMemoryManager().GetAllocator(kMemTexture);
    const int before = gfx->GetNumberOfAllocations();
    {
        FixedBlockAllocator pool(false, "p", 64, 8192, kMemTexture, 64);
        void* b = pool.Allocate();
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 64);
        // The chunk and the chunk list's storage.
        EXPECT_EQ(before + 2, gfx->GetNumberOfAllocations());
    }
    EXPECT_EQ(before, gfx->GetNumberOfAllocations()) << "the destructor frees every chunk";
}

TEST(FixedBlockAllocator, RegisteredPoolsLiveUntilShutdown)
{
    const size_t before = GetRegisteredPoolCount();
    FixedBlockAllocator* pool = ORVEX_NEW(FixedBlockAllocator, kMemPoolAlloc)(false, "registered", 32, 4096, kMemPoolAlloc);
    // From here the pool list owns the pool; deleting it in the test would have it destroyed
    // twice.
    RegisterPool(pool);
    EXPECT_EQ(before + 1, GetRegisteredPoolCount());
    EXPECT_NE(nullptr, pool->Allocate());
    // The pool list's cleanup at engine shutdown destroys the pool; a leak
    // would fail this test process.
}

TEST(HandleAllocator, GenerationsTellStaleHandles)
{
    HandleAllocator handles;
    const uint32_t first = handles.Allocate();
    // The top 8 bits are the generation and the low 24 the index: generation 1, slot 1. Slot 0 is
    // not handed out, so 0 can stand for no handle.
    EXPECT_EQ(0x01000001u, first);
    EXPECT_TRUE(handles.IsValid(first));
    handles.Free(first);
    EXPECT_FALSE(handles.IsValid(first));
    const uint32_t reused = handles.Allocate();
    // The same slot comes back with its generation raised to 2, which is what makes the old value
    // stale.
    EXPECT_EQ(0x02000001u, reused);
    EXPECT_FALSE(handles.IsValid(first));
    EXPECT_FALSE(handles.IsValid(0));
    EXPECT_FALSE(handles.IsValid(0x00FFFFFF));
    EXPECT_FALSE(handles.IsValid(0x01000050)) << "beyond the slots";

    const uint32_t second = handles.Allocate();
    EXPECT_EQ(0x01000002u, second);
    // A bare index without generation, drawn from the same slots as the handles: 1 and 2 are live,
    // so 3 is next.
    EXPECT_EQ(3u, handles.AllocateIndex());
    handles.FreeIndex(3);
    EXPECT_EQ(3u, handles.AllocateIndex());
}

TEST(HandleAllocator, FreeingAStaleHandleIsIgnored)
{
    HandleAllocator handles;
    const uint32_t a = handles.Allocate();
    const uint32_t b = handles.Allocate();
    handles.Free(a);
    // If the second release counted, slot 1 would be listed as free twice and c and d would share
    // it.
    handles.Free(a);  // twice
    handles.Free(0);
    handles.Free(0x05000002);  // b's slot with another generation
    EXPECT_TRUE(handles.IsValid(b));
    const uint32_t c = handles.Allocate();
    const uint32_t d = handles.Allocate();
    EXPECT_NE(c & 0xFFFFFF, d & 0xFFFFFF) << "no slot was handed out twice";
    EXPECT_NE(b & 0xFFFFFF, d & 0xFFFFFF);
    EXPECT_TRUE(handles.IsValid(b));
}

TEST(HandleAllocator, GenerationsWrapAfter256Uses)
{
    HandleAllocator handles;
    uint32_t h = 0;
    for (int i = 0; i < 256; ++i)
    {
        // The only free slot is used each time: generation 1 on the first use, 255 on the 255th,
        // then 0, then 1 again, so handle values repeat after 256 uses.
        h = handles.Allocate();
        handles.Free(h);
    }
    EXPECT_EQ(0x00000001u, h) << "the 256th use has generation 0";
    EXPECT_EQ(0x01000001u, handles.Allocate());
}

TEST(HandleAllocator, FreeAllAndClear)
{
    HandleAllocator handles(kMemUtility);
    std::vector<uint32_t> live;
    for (int i = 0; i < 10; ++i)
        live.push_back(handles.Allocate());
    // Already free when FreeAll runs; listing its slot a second time would leave fewer than ten
    // distinct indices below.
    handles.Free(live[4]);
    handles.FreeAll();
    for (uint32_t h : live)
        EXPECT_FALSE(handles.IsValid(h));
    std::set<uint32_t> indices;
    for (int i = 0; i < 10; ++i)
        indices.insert(handles.AllocateIndex());
    EXPECT_EQ(10u, indices.size());
    EXPECT_EQ(0u, indices.count(0));
    // Ten slots in use plus the reserved slot 0.
    EXPECT_EQ(11u, handles.GetSlotCount()) << "every slot was reused";

    handles.Clear();
    EXPECT_EQ(0u, handles.GetSlotCount());
    // Generations restart too, so this value equals live[0] from before: no handle may be kept
    // across a Clear.
    EXPECT_EQ(0x01000001u, handles.Allocate()) << "after Clear the allocator starts afresh";
}

TEST(HandleAllocator, NeverHandsOutIndex2To24)
{
    LogCapture capture;
    HandleAllocator handles;
    uint32_t last = 0;
    // Starts at 1 because slot 0 counts towards the 16777216 slots, which leaves 16777215 to hand
    // out.
    for (uint32_t i = 1; i < HandleAllocator::kMaxSlots; ++i)
        last = handles.Allocate();
    EXPECT_EQ(0x01FFFFFFu, last);
    // A full table returns 0 and logs once for each failed call, hence two messages after two
    // calls.
    EXPECT_EQ(0u, handles.Allocate());
    EXPECT_EQ(0u, handles.Allocate());
    EXPECT_EQ(2u, capture.CountContaining("HandleAllocator: all 16777216 handle slots are in use"));
    handles.Free(last);
    EXPECT_EQ(0x02FFFFFFu, handles.Allocate()) << "a freed slot is still reused";
    EXPECT_EQ(0u, handles.Allocate());
}

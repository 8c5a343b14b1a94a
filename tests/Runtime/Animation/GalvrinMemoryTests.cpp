#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/OffsetPtr.h"

namespace galvrin_memory_tests
{
using galvrin::memory::ChainedAllocator;
using galvrin::memory::GalvrinAllocator;
using galvrin::memory::InPlaceAllocator;

std::vector<uint64_t> Capacities(const ChainedAllocator& allocator)
{
    std::vector<uint64_t> capacities;
    for (const ChainedAllocator::Block* block = allocator.GetFirstBlock(); block != nullptr; block = block->next)
        capacities.push_back(block->capacity);
    return capacities;
}

TEST(ChainedAllocator, BlocksOpenByTheFitRule)
{
    ChainedAllocator allocator(4096);
    void* first = allocator.Allocate(100, 16);
    ASSERT_EQ(std::vector<uint64_t>{4096}, Capacities(allocator));
    EXPECT_EQ(allocator.GetFirstBlock()->dataStart, first);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 16);
    // 4000 + 15 bytes from position 100 pass the block's end.
    void* second = allocator.Allocate(4000, 16);
    EXPECT_EQ((std::vector<uint64_t>{4096, 4096}), Capacities(allocator));
    EXPECT_EQ(allocator.GetCurrentBlock()->dataStart, second);
    // A request larger than the block size gets a block of its own size.
    allocator.Allocate(5000, 16);
    EXPECT_EQ((std::vector<uint64_t>{4096, 4096, 5015}), Capacities(allocator));
    // The fit test always reserves alignment - 1, even at an aligned
    // position: 4080 bytes at position 16 would end exactly at the block's
    // end, but 4080 + 15 do not fit the 4080 left.
    ChainedAllocator exact(4096);
    exact.Allocate(4081, 16);
    EXPECT_EQ((std::vector<uint64_t>{4096}), Capacities(exact));
    ChainedAllocator over(4096);
    over.Allocate(16, 16);
    over.Allocate(4080, 16);
    EXPECT_EQ((std::vector<uint64_t>{4096, 4096}), Capacities(over));
}

TEST(ChainedAllocator, AddBlockAndReleaseAll)
{
    struct Case
    {
        bool chainFirst;
        uint64_t n;
        std::vector<uint64_t> capacities;
    };
    const Case cases[] = {
        {false, 0, {}},
        {false, 300, {300}},
        {true, 0, {4096}},
        {true, 300, {4096, 4096}},
        {true, 5000, {4096, 5000}},
    };
    for (const Case& c : cases)
    {
        ChainedAllocator allocator(4096);
        if (c.chainFirst)
            allocator.Allocate(8, 8);
        allocator.AddBlock(c.n);
        EXPECT_EQ(c.capacities, Capacities(allocator)) << c.chainFirst << " " << c.n;
        // The block added is where allocations come from next.
        if (c.n != 0)
        {
            EXPECT_EQ(allocator.GetCurrentBlock()->dataStart, allocator.Allocate(16, 16)) << c.n;
        }
    }

    ChainedAllocator allocator(4096);
    allocator.ReleaseAll();
    EXPECT_EQ(nullptr, allocator.GetFirstBlock());
    allocator.AddBlock(300);
    allocator.Allocate(200, 8);
    allocator.Allocate(200, 8);
    allocator.ReleaseAll();
    EXPECT_EQ(nullptr, allocator.GetFirstBlock());
    EXPECT_EQ(nullptr, allocator.GetPosition());
    // The next allocation starts a new chain with a first block of the block size.
    allocator.Allocate(8, 8);
    EXPECT_EQ(std::vector<uint64_t>{4096}, Capacities(allocator));
}

TEST(GalvrinMemory, SizesThatWrapAnswerNull)
{
    ChainedAllocator chained(4096);
    chained.Allocate(16, 16);
    const uint8_t* position = chained.GetPosition();
    alignas(16) uint8_t buffer[64];
    InPlaceAllocator inPlace(buffer, sizeof(buffer));
    GalvrinAllocator labelled(kMemAnimation);
    galvrin::memory::Allocator* allocators[] = {&chained, &inPlace, &labelled};
    for (galvrin::memory::Allocator* allocator : allocators)
    {
        EXPECT_EQ(nullptr, allocator->Allocate(UINT64_MAX, 16));
        EXPECT_EQ(nullptr, allocator->Allocate(UINT64_MAX - 8, 16));
        EXPECT_EQ(nullptr, allocator->Allocate(16, 3));  // not a power of two
    }
    EXPECT_EQ(nullptr, galvrin::memory::NewArray<uint64_t>(chained, UINT64_MAX / 4));
    // Nothing changed by the refusals.
    EXPECT_EQ(std::vector<uint64_t>{4096}, Capacities(chained));
    EXPECT_EQ(position, chained.GetPosition());
    EXPECT_EQ(0u, inPlace.GetUsedBytes());
}

TEST(InPlaceAllocator, FailsInsteadOfGrowing)
{
    alignas(16) uint8_t buffer[64];
    InPlaceAllocator allocator(buffer, sizeof(buffer));
    EXPECT_EQ(buffer, allocator.Allocate(40, 16));
    EXPECT_EQ(nullptr, allocator.Allocate(40, 16));
    EXPECT_EQ(buffer + 40, allocator.Allocate(8, 8));
    EXPECT_EQ(48u, allocator.GetUsedBytes());
}

TEST(GalvrinAllocator, AlignedBlocksUnderItsLabel)
{
    GalvrinAllocator allocator(kMemAnimation);
    void* block = allocator.Allocate(100, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 64);
    std::memset(block, 0xAB, 100);
    allocator.Deallocate(block);
}

// A record of a blob: a value and a pointer to another record after it.
struct Linked
{
    int32_t value;
    OffsetPtr<Linked> next;
};

TEST(OffsetPtr, ResolvesThroughTheOffsetAlone)
{
    alignas(16) uint8_t blob[64] = {};
    Linked* head = new (blob) Linked{1, {}};
    Linked* tail = new (blob + 32) Linked{2, {}};
    head->next.Set(tail);
    // The distance from the pointer's own address.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(tail) - reinterpret_cast<uint8_t*>(&head->next), head->next.GetOffset());
    EXPECT_TRUE(tail->next.IsNull());

    // Resolving writes nothing, so jobs on several threads may resolve one blob.
    uint8_t before[sizeof(blob)];
    std::memcpy(before, blob, sizeof(blob));
    const Linked* resolved = head->next.Get();
    EXPECT_EQ(2, resolved->value);
    EXPECT_EQ(0, std::memcmp(before, blob, sizeof(blob)));

    // A byte copy resolves into the copy.
    alignas(16) uint8_t copy[sizeof(blob)];
    std::memcpy(copy, blob, sizeof(blob));
    const Linked* copiedHead = reinterpret_cast<const Linked*>(copy);
    EXPECT_EQ(reinterpret_cast<const Linked*>(copy + 32), copiedHead->next.Get());
    EXPECT_EQ(2, copiedHead->next->value);

    // A C++ copy keeps the target.
    OffsetPtr<Linked> other(head->next);
    EXPECT_EQ(tail, other.Get());
    other.Reset();
    EXPECT_EQ(0, other.GetOffset());
}
}

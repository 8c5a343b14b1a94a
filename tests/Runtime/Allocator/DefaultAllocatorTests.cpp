#include <gtest/gtest.h>

#include <string>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/AddressBitmap.h"
#include "Platform/MallocSize.h"
#include "Runtime/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/OrvexDefaultAllocatorImpl.h"
#include "tests/support/LogCapture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using orvex::platform::AddressBitmap;
using orvex::test::LogCapture;

namespace
{
typedef OrvexDefaultAllocator<LowLevelAllocator> DefaultAllocator;

uint64_t HeaderOf(const void* user)
{
    uint64_t h;
    std::memcpy(&h, static_cast<const char*>(user) - 8, 8);
    return h;
}

// Hands out every block in a 4 GiB region of its own, so that a test can use
// more regions than an allocator's region table holds.
struct RegionHoppingAllocator
{
    static std::map<void*, size_t>& Mappings()
    {
        static std::map<void*, size_t> mappings;
        return mappings;
    }
    static int& NextRegion()
    {
        static int next = 0;
        return next;
    }
    static void* Malloc(size_t size)
    {
        const size_t length = (size + 4095) & ~size_t(4095);
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            void* hint = reinterpret_cast<void*>(uintptr_t(0x300000000000) + (uintptr_t(NextRegion()++) << 32));
            void* p = mmap(hint, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p != MAP_FAILED)
            {
                Mappings()[p] = length;
                return p;
            }
        }
        return nullptr;
    }
    static void* Realloc(void*, size_t) { return nullptr; }
    static void Free(void* p, size_t = 0)
    {
        auto it = Mappings().find(p);
        if (it == Mappings().end())
            return;
        munmap(p, it->second);
        Mappings().erase(it);
    }
    static void* Calloc(size_t count, size_t size) { return std::calloc(count, size); }
};

// Hands out heap blocks that start the set number of bytes past the 16-byte
// grain, exactly as long as asked (so that the sanitizer sees any overrun),
// and remembers the sizes it was asked for.
struct OffGrainAllocator
{
    static inline uintptr_t offset = 0;
    static inline std::vector<size_t> requests;
    static void* Malloc(size_t size)
    {
        requests.push_back(size);
        char* p = static_cast<char*>(std::malloc(size + offset));
        return p != nullptr ? p + offset : nullptr;
    }
    static void* Realloc(void*, size_t) { return nullptr; }
    static void Free(void* p, size_t = 0) { std::free(static_cast<char*>(p) - offset); }
    static void* Calloc(size_t count, size_t size) { return std::calloc(count, size); }
};
}

TEST(OrvexDefaultAllocator, HeaderAndStatistics)
{
    DefaultAllocator a("TEST");
    void* p = a.Allocate(10, 16);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
    EXPECT_TRUE(HeaderOf(p) == 20 || HeaderOf(p) == 21) << HeaderOf(p);
    EXPECT_EQ(10u, a.GetPtrSize(p));
    EXPECT_EQ(10u, a.GetAllocatedMemorySize());
    EXPECT_EQ(33u, a.GetReservedMemorySize());
    EXPECT_EQ(1, a.GetNumberOfAllocations());
    // 23 per block, the region table, and one table of each level plus a leaf.
    const size_t tables = 2 * AddressBitmap::kUpperTableBytes + AddressBitmap::kThirdTableBytes + AddressBitmap::kLeafBytes;
    const size_t regionTable = a.GetBookKeepingMemorySize() - 23 - tables;
    EXPECT_EQ(AddressBitmap::kDefaultRegionCapacity * 16u, regionTable);

    void* q = a.Allocate(100, 16);
    EXPECT_EQ(110u, a.GetAllocatedMemorySize());
    a.Deallocate(p);
    EXPECT_EQ(100u, a.GetAllocatedMemorySize());
    EXPECT_EQ(110u, a.GetPeakAllocatedMemorySize()) << "the peak stays";
    EXPECT_EQ(1, a.GetNumberOfAllocations());
    a.Deallocate(q);
    a.Deallocate(nullptr);
    EXPECT_EQ(0u, a.GetAllocatedMemorySize());
    EXPECT_EQ(0u, a.GetReservedMemorySize());
}

TEST(OrvexDefaultAllocator, AlignmentGapIsMarked)
{
    DefaultAllocator a("TEST");
    std::vector<void*> blocks;
    bool sawGap = false;
    for (int i = 0; i < 16; ++i)
    {
        unsigned char* p = static_cast<unsigned char*>(a.Allocate(24 + i, 64));
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
        const uint64_t header = HeaderOf(p);
        EXPECT_EQ(uint64_t(24 + i), header >> 1);
        if (header & 1)
        {
            sawGap = true;
            uint32_t gap;
            std::memcpy(&gap, p - 12, 4);
            ASSERT_GE(gap, 4u);
            ASSERT_LT(gap, 64u);
            const unsigned char* raw = p - gap - 8;
            for (uint32_t k = 0; k + 4 < gap; ++k)
                EXPECT_EQ(0xAA, raw[k]) << "gap byte " << k;
        }
        blocks.push_back(p);
    }
    EXPECT_TRUE(sawGap);
    for (void* p : blocks)
        a.Deallocate(p);
}

TEST(OrvexDefaultAllocator, AHeapBlockOffTheGrainStillHoldsHeaderAndGap)
{
    // A block asks the heap for the header and a gap of 8 only; one starting
    // where its gap would be longer is asked for again with the full slack.
    const struct
    {
        uintptr_t offset;
        std::vector<size_t> requests;
    } cases[] = {
        {0, {56}},
        {8, {56}},
        {1, {56}},
        {4, {56}},
        {9, {56, 63}},
        {15, {56, 63}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        OffGrainAllocator::offset = c.offset;
        OffGrainAllocator::requests.clear();
        OrvexDefaultAllocator<OffGrainAllocator> a("TEST");
        unsigned char* p = static_cast<unsigned char*>(a.Allocate(40, 16));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.requests, OffGrainAllocator::requests);
        EXPECT_TRUE(a.IsOnBlockGrain(p));
        std::memset(p, 0x5C, 40);
        EXPECT_TRUE(a.Contains(p));
        EXPECT_EQ(40u, a.GetPtrSize(p));
        EXPECT_EQ(40u + 23, a.GetReservedMemorySize());
        EXPECT_TRUE(a.TryDeallocate(p));
        EXPECT_EQ(0u, a.GetAllocatedMemorySize());
        EXPECT_EQ(0u, a.GetReservedMemorySize());
    }
}

// One bit of the address bitmaps stands for 16 bytes: an address 8 bytes into
// a block shares its bit, and must still count as inside the block, never as
// a block to query or free.
TEST(AllocatorOwnership, AnAddressInsideABlockIsNoneOfTheAllocatorsBlocks)
{
    DefaultAllocator defaultAllocator("TEST");
    IphoneNewLabelAllocator newDelete("TEST_NEW");
    BaseAllocator* allocators[] = {&defaultAllocator, &newDelete};
    for (BaseAllocator* a : allocators)
        for (uint32_t align : {1u, 8u, 16u, 32u})
        {
            SCOPED_TRACE(std::string(a->GetName()) + " align " + std::to_string(align));
            char* p = static_cast<char*>(a->Allocate(40, align));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16) << "blocks start on the bitmap's grain";
            for (size_t offset : {4u, 8u, 12u})
            {
                EXPECT_FALSE(a->Contains(p + offset)) << offset;
                EXPECT_FALSE(a->TryDeallocate(p + offset)) << offset;
            }
            EXPECT_EQ(0u, orvex::platform::MallocSize(p + 8));
            EXPECT_TRUE(a->Contains(p));
            EXPECT_TRUE(a->TryDeallocate(p));
        }
}

TEST(OrvexDefaultAllocator, ContainsOnlyItsOwnBlocks)
{
    DefaultAllocator a("TEST"), b("OTHER");
    void* mine = a.Allocate(32, 16);
    void* theirs = b.Allocate(32, 16);
    void* plain = std::malloc(32);
    EXPECT_TRUE(a.Contains(mine));
    EXPECT_FALSE(a.Contains(theirs));
    EXPECT_FALSE(a.Contains(plain));
    EXPECT_FALSE(a.Contains(static_cast<char*>(mine) + 16)) << "the next 16 bytes have their own bit";
    const size_t bookkeeping = a.GetBookKeepingMemorySize();
    EXPECT_FALSE(a.Contains(reinterpret_cast<void*>(uintptr_t(0x7e1234560000))));
    EXPECT_EQ(bookkeeping, a.GetBookKeepingMemorySize()) << "a look-up creates no table";
    EXPECT_TRUE(a.TryDeallocate(mine));
    EXPECT_FALSE(a.TryDeallocate(theirs));
    EXPECT_FALSE(a.Contains(mine));
    b.Deallocate(theirs);
    std::free(plain);
}

// Through the allocator's own release and through the entry points' (whose
// fast part leaves a leaf's last bit to the locked part).
TEST(OrvexDefaultAllocator, FreeingTheLastBlockOfALeafReleasesIt)
{
    for (const bool fast : {false, true})
    {
        DefaultAllocator a("TEST");
        void* p = a.Allocate(2000, 16);  // alone in its 512-byte stretch
        const size_t before = a.GetBookKeepingMemorySize();
        if (fast)
            EXPECT_TRUE(a.TryDeallocateDirect(p));
        else
            a.Deallocate(p);
        EXPECT_EQ(before - 23 - AddressBitmap::kLeafBytes, a.GetBookKeepingMemorySize()) << fast;
        EXPECT_FALSE(a.Contains(p)) << fast;
    }
}

TEST(OrvexDefaultAllocator, ReallocateKeepsContentAcrossGapChanges)
{
    DefaultAllocator a("TEST");
    unsigned char* p = static_cast<unsigned char*>(a.Allocate(40, 64));
    for (int i = 0; i < 40; ++i)
        p[i] = static_cast<unsigned char>(i + 1);
    size_t size = 40;
    for (int step = 0; step < 24; ++step)
    {
        const size_t next = step % 3 == 2 ? size / 2 + 8 : size * 2 + 24;
        p = static_cast<unsigned char*>(a.Reallocate(p, next, 64));
        ASSERT_NE(nullptr, p);
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64);
        EXPECT_EQ(next, a.GetPtrSize(p));
        const size_t kept = size < next ? size : next;
        for (size_t i = 0; i < kept && i < 40; ++i)
            ASSERT_EQ(static_cast<unsigned char>(i + 1), p[i]) << "step " << step << " byte " << i;
        size = next;
        EXPECT_TRUE(a.Contains(p));
        EXPECT_EQ(1, a.GetNumberOfAllocations());
        EXPECT_EQ(size, a.GetAllocatedMemorySize());
    }
    a.Deallocate(p);
}

TEST(OrvexDefaultAllocator, RegionsBeyondTheTableStayCorrect)
{
    LogCapture capture;
    OrvexDefaultAllocator<RegionHoppingAllocator> a("HOPPING", 2);
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i)
    {
        void* p = a.Allocate(100 + i, 16);
        if (p == nullptr)
            GTEST_SKIP() << "no address space at the test's hints";
        blocks.push_back(p);
    }
    for (size_t i = 1; i < blocks.size(); ++i)
        ASSERT_NE(reinterpret_cast<uintptr_t>(blocks[i]) >> 32, reinterpret_cast<uintptr_t>(blocks[i - 1]) >> 32);

    EXPECT_EQ(3u, a.GetOverflowBlockCount()) << "two regions fit the table";
    EXPECT_EQ(5, a.GetNumberOfAllocations()) << "blocks of the overflow record count too";
    EXPECT_EQ(size_t(100 + 101 + 102 + 103 + 104 + 5 * 23), a.GetReservedMemorySize());
    EXPECT_EQ(1u, capture.CountContaining("Using memoryadresses from more that 16GB of memory")) << "logged once";
    for (void* p : blocks)
        EXPECT_TRUE(a.Contains(p));
    EXPECT_FALSE(a.Contains(static_cast<char*>(blocks[4]) + 16));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(size_t(100 + i), a.GetPtrSize(blocks[i]));
    for (void* p : blocks)
        EXPECT_TRUE(a.TryDeallocate(p));
    EXPECT_EQ(0u, a.GetOverflowBlockCount());
    EXPECT_TRUE(RegionHoppingAllocator::Mappings().empty()) << "every raw block went back";
    EXPECT_EQ(0, a.GetNumberOfAllocations());
}

TEST(AddressBitmap, SetClearTestAndOverflow)
{
    AddressBitmap bitmap(1);
    const uintptr_t a = 0x123456780ull, b = 0x523456780ull;
    EXPECT_EQ(AddressBitmap::kSetInRegion, bitmap.Set(reinterpret_cast<void*>(a)));
    EXPECT_EQ(AddressBitmap::kSetInOverflow, bitmap.Set(reinterpret_cast<void*>(b)));
    EXPECT_TRUE(bitmap.Test(reinterpret_cast<void*>(a)));
    EXPECT_TRUE(bitmap.Test(reinterpret_cast<void*>(b)));
    EXPECT_FALSE(bitmap.Test(reinterpret_cast<void*>(a + 16)));
    EXPECT_FALSE(bitmap.Test(reinterpret_cast<void*>(b + 16)));
    EXPECT_TRUE(bitmap.Clear(reinterpret_cast<void*>(b)));
    EXPECT_FALSE(bitmap.Clear(reinterpret_cast<void*>(b)));
    EXPECT_FALSE(bitmap.Test(reinterpret_cast<void*>(b)));
    EXPECT_TRUE(bitmap.Clear(reinterpret_cast<void*>(a)));
    bitmap.ReleaseAll();
    EXPECT_EQ(0u, bitmap.GetBookkeepingBytes());
}

// Addresses in neighbouring 256 KiB stretches, and in stretches that share a
// slot of the recent-table cache (4 and 8 stretches apart), in turns: every
// answer stays that of its own stretch.
TEST(AddressBitmap, AlternatingStretchesKeepTheirOwnBits)
{
    AddressBitmap bitmap;
    const uintptr_t base = 0x7f1234500000ull;
    const uintptr_t stretch = 256 * 1024;
    const int stretches[] = {0, 1, 4, 2, 8, 3, 5};
    std::vector<uintptr_t> set;
    for (int round = 0; round < 3; ++round)
        for (int s : stretches)
        {
            const uintptr_t a = base + s * stretch + round * 4096 + 48;
            ASSERT_EQ(AddressBitmap::kSetInRegion, bitmap.Set(reinterpret_cast<void*>(a)));
            set.push_back(a);
        }
    for (uintptr_t a : set)
    {
        EXPECT_TRUE(bitmap.Test(reinterpret_cast<void*>(a)));
        EXPECT_FALSE(bitmap.Test(reinterpret_cast<void*>(a + 16)));
        EXPECT_FALSE(bitmap.Test(reinterpret_cast<void*>(a + 9 * stretch))) << "a stretch never used";
    }
    // Clearing every other one, in turns across the stretches.
    for (size_t i = 0; i < set.size(); i += 2)
        EXPECT_TRUE(bitmap.Clear(reinterpret_cast<void*>(set[i])));
    for (size_t i = 0; i < set.size(); ++i)
    {
        EXPECT_EQ(i % 2 == 1, bitmap.Test(reinterpret_cast<void*>(set[i])));
        EXPECT_EQ(i % 2 == 1, bitmap.Clear(reinterpret_cast<void*>(set[i])));
    }
    bitmap.ReleaseAll();
}

// The forms of a caller that is the only thread go through the caches: they
// must agree with the tables, decline what only the tables can decide (a
// missing leaf, a leaf's last bit) and never use a leaf once it is released,
// also when another leaf shares its cache slot (128 KiB apart).
TEST(AddressBitmap, CachedFormsAgreeWithTheTables)
{
    AddressBitmap bitmap;
    auto at = [](uintptr_t a) { return reinterpret_cast<void*>(a); };
    const uintptr_t a = 0x7f1234500000ull + 48, c = a + 16, sharer = a + 128 * 1024;
    EXPECT_FALSE(bitmap.SetInCachedLeaf(at(a))) << "no leaf yet";
    EXPECT_FALSE(bitmap.Test(at(a)));
    ASSERT_EQ(AddressBitmap::kSetInRegion, bitmap.Set(at(a)));
    EXPECT_TRUE(bitmap.SetInCachedLeaf(at(c)));
    EXPECT_TRUE(bitmap.Test(at(c)));
    EXPECT_EQ(1, bitmap.ClearInCachedLeaf(at(a)));
    EXPECT_EQ(0, bitmap.ClearInCachedLeaf(at(a))) << "already clear";
    EXPECT_EQ(-1, bitmap.ClearInCachedLeaf(at(c))) << "the leaf's last bit";
    EXPECT_TRUE(bitmap.Test(at(c)));
    const size_t withLeaf = bitmap.GetBookkeepingBytes();
    EXPECT_TRUE(bitmap.Clear(at(c)));
    EXPECT_EQ(withLeaf - AddressBitmap::kLeafBytes, bitmap.GetBookkeepingBytes());
    EXPECT_FALSE(bitmap.SetInCachedLeaf(at(a))) << "the released leaf is not used";
    EXPECT_EQ(-1, bitmap.ClearInCachedLeaf(at(a)));
    ASSERT_EQ(AddressBitmap::kSetInRegion, bitmap.Set(at(a)));
    EXPECT_EQ(withLeaf, bitmap.GetBookkeepingBytes()) << "a leaf again, reused or new";
    EXPECT_FALSE(bitmap.Test(at(c))) << "a reused leaf starts clear";
    ASSERT_EQ(AddressBitmap::kSetInRegion, bitmap.Set(at(sharer)));
    EXPECT_TRUE(bitmap.SetInCachedLeaf(at(c))) << "found again past the slot's other leaf";
    EXPECT_TRUE(bitmap.Test(at(a)));
    EXPECT_TRUE(bitmap.Test(at(c)));
    EXPECT_TRUE(bitmap.Test(at(sharer)));
    EXPECT_FALSE(bitmap.Test(at(sharer + 16)));
    EXPECT_EQ(1, bitmap.ClearInCachedLeaf(at(a)));
    EXPECT_FALSE(bitmap.Test(at(a)));
    EXPECT_TRUE(bitmap.Test(at(c)));
    // Leaves far apart (beyond both caches' reach, 64 MiB and more) are found
    // from the region's root.
    for (uintptr_t far = 1; far <= 4; ++far)
        ASSERT_EQ(AddressBitmap::kSetInRegion, bitmap.Set(at(a + far * 64 * 1024 * 1024)));
    for (uintptr_t far = 1; far <= 4; ++far)
    {
        EXPECT_TRUE(bitmap.SetInCachedLeaf(at(a + far * 64 * 1024 * 1024 + 16)));
        EXPECT_EQ(1, bitmap.ClearInCachedLeaf(at(a + far * 64 * 1024 * 1024)));
        EXPECT_FALSE(bitmap.Test(at(a + far * 64 * 1024 * 1024)));
    }
    bitmap.ReleaseAll();
    EXPECT_EQ(0u, bitmap.GetBookkeepingBytes());
    EXPECT_FALSE(bitmap.SetInCachedLeaf(at(c))) << "nothing is cached after the release";
}

TEST(IphoneNewLabelAllocator, HeapBlocksAndTheirSizes)
{
    IphoneNewLabelAllocator a("TEST_NEW");
    void* small = a.Allocate(24, 8);
    void* aligned = a.Allocate(24, 64);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned) % 64);
    for (void* p : {small, aligned})
    {
        EXPECT_TRUE(a.Contains(p));
        EXPECT_GE(a.GetPtrSize(p), 24u);
        EXPECT_FALSE(a.Contains(static_cast<char*>(p) + 1)) << "an address inside a block";
        EXPECT_FALSE(a.Contains(static_cast<char*>(p) + 16));
    }
    void* plain = std::malloc(24);
    EXPECT_FALSE(a.Contains(plain));
    EXPECT_EQ(0u, orvex::platform::MallocSize(plain));
    EXPECT_FALSE(a.TryDeallocate(plain));
    std::free(plain);

    std::memset(aligned, 3, 24);
    void* moved = a.Reallocate(aligned, 5000, 32);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(moved) % 32);
    EXPECT_EQ(3, static_cast<unsigned char*>(moved)[23]);
    EXPECT_FALSE(a.Contains(aligned));
    void* grown = a.Reallocate(small, 100000, 8);
    EXPECT_TRUE(a.Contains(grown));
    EXPECT_TRUE(a.TryDeallocate(grown));
    a.Deallocate(moved);
    EXPECT_FALSE(a.Contains(moved));
    EXPECT_EQ(0u, a.GetAllocatedMemorySize()) << "keeps no statistics";
}

// The default allocator's small blocks go back to the calling thread's cache
// and come out of it again: a few a class, never anything the statistics,
// the headers or the bitmap would show. Run on a thread of its own, so that
// the cache starts empty and its end can be seen.
TEST(SmallBlockCache, KeepsAFewBlocksAClassAndShowsNothingOfThem)
{
    typedef orvex::allocation::SmallBlockCache Cache;
    const size_t releasedBefore = LowLevelAllocator::GetReleasedCachedBlocks();
    std::thread([] {
        DefaultAllocator a("TEST");
        ASSERT_EQ(0u, LowLevelAllocator::GetThreadCachedBlocks());
        // Sizes 25 to 40 share a class (raw blocks of 56 bytes): the
        // smallest size's blocks serve the largest, a resized one too.
        std::vector<void*> first;
        first.push_back(a.Reallocate(a.Allocate(1, 16), 25, 16));
        for (int i = 1; i < 20; ++i)
            first.push_back(a.Allocate(25, 16));
        for (void* p : first)
            EXPECT_TRUE(a.TryDeallocate(p));
        EXPECT_EQ(size_t(Cache::kBlocksPerClass), LowLevelAllocator::GetThreadCachedBlocks());
        EXPECT_EQ(Cache::kBlocksPerClass * 56u, LowLevelAllocator::GetThreadCachedBytes());
        EXPECT_EQ(0, a.GetNumberOfAllocations());
        EXPECT_EQ(0u, a.GetAllocatedMemorySize());
        for (void* p : first)
            EXPECT_FALSE(a.Contains(p));

        // The blocks kept (the first eight released) come back, the last
        // kept first, for any size of their class, each with its own header,
        // bit and statistics.
        std::vector<void*> again;
        for (size_t size = 33; size <= 40; ++size)
        {
            void* p = a.Allocate(size, 16);
            again.push_back(p);
            EXPECT_EQ(size, a.GetPtrSize(p));
            EXPECT_EQ(size * 2 + 1, HeaderOf(p));
            EXPECT_TRUE(a.Contains(p));
            std::memset(p, 0x3C, size);
        }
        EXPECT_EQ(std::vector<void*>(first.rbegin() + (first.size() - Cache::kBlocksPerClass), first.rend()), again);
        EXPECT_EQ(0u, LowLevelAllocator::GetThreadCachedBlocks());
        EXPECT_EQ(int(Cache::kBlocksPerClass), a.GetNumberOfAllocations());
        EXPECT_EQ(size_t(33 + 34 + 35 + 36 + 37 + 38 + 39 + 40), a.GetAllocatedMemorySize());
        EXPECT_EQ(a.GetAllocatedMemorySize() + 23 * Cache::kBlocksPerClass, a.GetReservedMemorySize());
        for (void* p : again)
            a.Deallocate(p);

        // A block of another alignment with the gap of 8 is kept too; sizes
        // above the largest class never are. Filling every class stays
        // within the bound.
        std::vector<void*> aligned;
        for (int i = 0; i < 4; ++i)
            aligned.push_back(a.Allocate(100, 32));
        LowLevelAllocator::ReleaseThreadCache();
        for (void* p : aligned)
        {
            const bool gapOf8 = allocutil::HeaderBlockHasGap(p, 8);
            const size_t before = LowLevelAllocator::GetThreadCachedBlocks();
            a.Deallocate(p);
            EXPECT_EQ(before + (gapOf8 ? 1 : 0), LowLevelAllocator::GetThreadCachedBlocks());
        }
        LowLevelAllocator::ReleaseThreadCache();
        a.Deallocate(a.Allocate(Cache::kLargestCachedRawSize - 15, 16));
        EXPECT_EQ(0u, LowLevelAllocator::GetThreadCachedBlocks()) << "too large for any class";
        std::vector<void*> all;
        for (size_t size = 1; size <= Cache::kLargestCachedRawSize - 16; ++size)
            for (int i = 0; i < 9; ++i)
                all.push_back(a.Allocate(size, 16));
        for (void* p : all)
            a.Deallocate(p);
        EXPECT_EQ(size_t((Cache::kClassCount - 1) * Cache::kBlocksPerClass), LowLevelAllocator::GetThreadCachedBlocks());
        EXPECT_EQ(size_t(Cache::kBytesPerThread), LowLevelAllocator::GetThreadCachedBytes());
        EXPECT_EQ(0, a.GetNumberOfAllocations());
    }).join();
    // The thread's end gave back what it held.
    EXPECT_GE(LowLevelAllocator::GetReleasedCachedBlocks(),
              releasedBefore + (Cache::kClassCount - 1) * Cache::kBlocksPerClass);
}

// Blocks carved from a batch are blocks of the allocator like any other: each
// with its own header, bit and statistics, freed and resized on its own; a
// chunk goes back once the batch moved on from it and its last block is freed.
TEST(BlockBatch, CarvedBlocksAreFreedOnTheirOwnAndChunksWithTheirLast)
{
    using namespace orvex::allocation;
    DefaultAllocator a("TEST");
    const size_t chunksBefore = GetLiveBatchChunkCount();
    BlockBatch batch{};
    EXPECT_EQ(nullptr, a.AllocateInBatch(batch, 0));
    EXPECT_EQ(nullptr, a.AllocateInBatch(batch, kLargestBatchBlock + 1));
    EXPECT_EQ(0, a.GetNumberOfAllocations());
    EXPECT_EQ(chunksBefore, GetLiveBatchChunkCount()) << "nothing carved, no chunk taken";

    std::vector<char*> blocks;
    std::vector<size_t> sizes;
    size_t total = 0;
    int following = 0;  // blocks right after the one before
    for (int i = 0; i < 300; ++i)
    {
        const size_t size = 1 + static_cast<size_t>(i * 37) % 120;
        char* p = static_cast<char*>(a.AllocateInBatch(batch, size));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
        EXPECT_EQ(size * 2, HeaderOf(p) & ((uint64_t(1) << 53) - 1)) << "the size, and no gap";
        EXPECT_TRUE(IsBatchHeader(HeaderOf(p)));
        EXPECT_EQ(size, a.GetPtrSize(p));
        EXPECT_TRUE(a.Contains(p));
        std::memset(p, i & 0xFF, size);
        // Only the 8-byte header lies between one block and the next.
        if (!blocks.empty() && p == blocks.back() + ((8 + sizes.back() + 15) & ~size_t(15)))
            ++following;
        blocks.push_back(p);
        sizes.push_back(size);
        total += size;
    }
    EXPECT_EQ(300, a.GetNumberOfAllocations());
    EXPECT_EQ(total, a.GetAllocatedMemorySize());
    EXPECT_EQ(total + 23 * 300, a.GetReservedMemorySize());
    const size_t chunks = GetLiveBatchChunkCount() - chunksBefore;
    EXPECT_GE(chunks, 2u) << "more than one chunk";
    EXPECT_EQ(299 - static_cast<int>(chunks - 1), following) << "carved one after another in each chunk";

    // One block alone: its statistics and bit go, its neighbours keep their bytes.
    a.Deallocate(blocks[150]);
    EXPECT_FALSE(a.Contains(blocks[150]));
    EXPECT_EQ(299, a.GetNumberOfAllocations());
    EXPECT_EQ(total - sizes[150], a.GetAllocatedMemorySize());
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(blocks[150])) << "a freed carved block is out of bounds";
#endif
    for (int i : {149, 151})
        for (size_t k = 0; k < sizes[i]; ++k)
            ASSERT_EQ(static_cast<char>(i & 0xFF), blocks[i][k]);
    // Resized, a carved block moves to a block of its own with its bytes.
    char* moved = static_cast<char*>(a.Reallocate(blocks[10], 2000, 16));
    ASSERT_NE(nullptr, moved);
    EXPECT_FALSE(IsBatchHeader(HeaderOf(moved)));
    for (size_t k = 0; k < sizes[10]; ++k)
        ASSERT_EQ(char(10), moved[k]);
    EXPECT_FALSE(a.Contains(blocks[10]));
    EXPECT_EQ(299, a.GetNumberOfAllocations());
    a.Deallocate(moved);

    // Closed, the batch's chunks go with their last blocks, in any order.
    a.CloseBatch(batch);
    for (size_t i = blocks.size(); i-- > 0;)
    {
        if (i != 150 && i != 10)
        {
            EXPECT_TRUE(a.TryDeallocate(blocks[i]));
        }
    }
    EXPECT_EQ(0, a.GetNumberOfAllocations());
    EXPECT_EQ(0u, a.GetAllocatedMemorySize());
    EXPECT_EQ(chunksBefore, GetLiveBatchChunkCount());

    // A chunk whose blocks are all freed before the close goes at the close.
    void* p = a.AllocateInBatch(batch, 40);
    void* q = a.AllocateInBatch(batch, 40);
    a.Deallocate(p);
    a.Deallocate(q);
    EXPECT_EQ(chunksBefore + 1, GetLiveBatchChunkCount()) << "kept while the batch may still carve from it";
    a.CloseBatch(batch);
    EXPECT_EQ(chunksBefore, GetLiveBatchChunkCount());
    a.CloseBatch(batch);  // closing an empty batch does nothing
}

// The batch's thread carves while another frees the blocks: every chunk goes
// back exactly once, after the last of its blocks (ThreadSanitizer checks the
// chunk's count).
TEST(BlockBatch, BlocksFreedOnAnotherThreadWhileTheBatchCarves)
{
    using namespace orvex::allocation;
    DefaultAllocator a("TEST");
    const size_t chunksBefore = GetLiveBatchChunkCount();
    std::mutex lock;
    std::vector<void*> handed;
    std::atomic<bool> done{false};
    std::thread freer([&] {
        for (;;)
        {
            std::vector<void*> take;
            {
                std::lock_guard<std::mutex> hold(lock);
                take.swap(handed);
            }
            for (void* p : take)
                EXPECT_TRUE(a.TryDeallocate(p));
            if (take.empty() && done.load())
            {
                std::lock_guard<std::mutex> hold(lock);
                if (handed.empty())
                    return;
            }
        }
    });
    std::thread carver([&] {
        BlockBatch batch{};
        for (int i = 0; i < 4000; ++i)
        {
            void* p = a.AllocateInBatch(batch, 24 + i % 64);
            ASSERT_NE(nullptr, p);
            std::memset(p, 0x5A, 24);
            std::lock_guard<std::mutex> hold(lock);
            handed.push_back(p);
        }
        a.CloseBatch(batch);
        done = true;
    });
    carver.join();
    freer.join();
    EXPECT_EQ(0, a.GetNumberOfAllocations());
    EXPECT_EQ(chunksBefore, GetLiveBatchChunkCount());
}

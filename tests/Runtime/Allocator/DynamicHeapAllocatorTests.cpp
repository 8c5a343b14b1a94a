/*
 * Exercises a pooled heap over LowLevelAllocator and, separately, the TLSF functions on buffers
 * taken from vectors. The heap tests mainly allocate, compare the counters for pools, large blocks
 * and bytes, then release and expect the counters back where they began. The TLSF tests build an
 * instance inside a buffer the test owns, which must outlive it, and use CheckIntegrity and
 * WalkPool to see how blocks split and merge. Heaps and instances are local to their test, so no
 * allocator state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/TLSF.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;

#if defined(__SANITIZE_ADDRESS__)
// What clang emits after every global new[] of a type with a destructor.
extern "C" void __asan_poison_cxx_array_cookie(uintptr_t cookie);
#endif

namespace
{
typedef DynamicHeapAllocator<LowLevelAllocator> Heap;
constexpr size_t kMiB = 1024 * 1024;
}

// The expected values fit a step of 1/32 of the power of two at or below the size: 300 lies in
// 256..511, step 8, and gives 304; 1000 lies in 512..1023, step 16, and gives 1008; 5000 lies in
// 4096..8191, step 128, and gives 5120. Small sizes follow the alignment instead, so 33 stays 33
// at alignment 1 but becomes 48 at 16.
TEST(DynamicHeapAllocator, RequestSizeClasses)
{
    struct Case
    {
        size_t size;
        uint32_t align;
        size_t rounded;
    } const cases[] = {
        {33, 1, 33}, {32, 1, 32}, {300, 1, 304}, {1000, 1, 1008}, {5000, 1, 5120}, {33, 16, 48}, {1, 16, 16},
        {64, 16, 64}, {65, 16, 80},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rounded, Heap::RoundedRequestSize(c.size, c.align)) << c.size << " align " << c.align;
}

TEST(DynamicHeapAllocator, PoolsComeAndGo)
{
    Heap heap(kMiB, 0, true, "TEST_HEAP");
    // Pools are made on demand, so a new heap has reserved nothing yet.
    EXPECT_EQ(0, heap.GetPoolCount());
    void* a = heap.Allocate(1000, 16);
    void* b = heap.Allocate(5000, 16);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, heap.GetPoolCount());
    EXPECT_EQ(kMiB, heap.GetReservedMemorySize());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 16);
    // 1000 is rounded up to 1008 before the block is taken, and the block may be larger still.
    EXPECT_GE(heap.GetPtrSize(a), 1008u);
    // The allocated total counts whole block sizes, not the sizes asked for, so it is compared
    // with GetPtrSize rather than with 6000.
    EXPECT_EQ(heap.GetPtrSize(a) + heap.GetPtrSize(b), heap.GetAllocatedMemorySize());
    EXPECT_EQ(2, heap.GetNumberOfAllocations());

    const char* start = nullptr;
    size_t size = 0;
    ASSERT_TRUE(heap.GetPoolRange(0, start, size));
    EXPECT_TRUE(heap.Contains(a));
    // The range is half open: its last byte belongs to the heap, the address after it does not.
    EXPECT_TRUE(heap.Contains(start + size - 1));
    EXPECT_FALSE(heap.Contains(start + size)) << "just past the pool's end";

    // With b still live the pool has to stay, which shows that a release alone does not drop it.
    heap.Deallocate(a);
    EXPECT_EQ(1, heap.GetPoolCount());
    heap.Deallocate(b);
    EXPECT_EQ(0, heap.GetPoolCount()) << "the last block's release frees the pool";
    EXPECT_EQ(0u, heap.GetReservedMemorySize());
    EXPECT_EQ(0u, heap.GetAllocatedMemorySize());
}

TEST(DynamicHeapAllocator, LargeRequestsGetBlocksOfTheirOwn)
{
    Heap heap(kMiB, 0, true, "TEST_HEAP");
    void* small = heap.Allocate(100, 16);
    // Fill the first pool so that it cannot serve what comes next.
    std::vector<void*> fill;
    // Each 200,000 is below a quarter of the pool size (262,144), so it is served from the pool.
    // Four of them take 800,000 of 1,048,576 bytes and leave less than 250,000, too little for the
    // 300,000 that follows.
    for (int i = 0; i < 4; ++i)
        fill.push_back(heap.Allocate(200000, 16));
    ASSERT_EQ(1, heap.GetPoolCount());
    ASSERT_EQ(0, heap.GetLargeBlockCount());

    const size_t reserved = heap.GetReservedMemorySize();
    void* big = heap.Allocate(300000, 16);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(1, heap.GetPoolCount()) << "over a quarter of the pool size never makes a pool";
    EXPECT_EQ(1, heap.GetLargeBlockCount());
    // A large block adds exactly its own size to the reserved total, with no rounding for 300,000.
    EXPECT_EQ(reserved + 300000, heap.GetReservedMemorySize());
    EXPECT_EQ(300000u, heap.GetPtrSize(big));
    EXPECT_TRUE(heap.Contains(big));
    std::memset(big, 1, 300000);
    big = heap.Reallocate(big, 400000, 16);
    ASSERT_NE(nullptr, big);
    // Byte 299,999 is the last one of the old block, so finding it shows that the whole content
    // came along to the new size.
    EXPECT_EQ(1, static_cast<unsigned char*>(big)[299999]);
    heap.Deallocate(big);
    EXPECT_EQ(0, heap.GetLargeBlockCount());
    EXPECT_EQ(reserved, heap.GetReservedMemorySize());
    for (void* p : fill)
        heap.Deallocate(p);
    // This block was the first one in the pool and is the last to go, so the pool count can reach
    // zero only after it.
    heap.Deallocate(small);
    EXPECT_EQ(0, heap.GetPoolCount());
}

TEST(DynamicHeapAllocator, SplitSizeSeparatesPoolLists)
{
    // The second argument is the split size: 100 falls below 512 and 1000 above it, so they get
    // separate pools although one pool of 64 KiB could hold both.
    Heap heap(64 * 1024, 512, false, "TEST_SPLIT");
    void* small = heap.Allocate(100, 16);
    void* large = heap.Allocate(1000, 16);
    EXPECT_EQ(2, heap.GetPoolCount()) << "one pool per list";
    // An address in none of the pools is refused with false and leaves the counters as they are.
    EXPECT_FALSE(heap.TryDeallocate(reinterpret_cast<void*>(uintptr_t(0x1000))));
    heap.Deallocate(small);
    heap.Deallocate(large);
    EXPECT_EQ(0, heap.GetPoolCount());
}

TEST(DynamicHeapAllocator, RandomWorkKeepsBlocksIntact)
{
    Heap heap(256 * 1024, 0, true, "TEST_RANDOM");
    // The fixed seed makes the same build repeat the same sequence of requests, so a failing step
    // can be reproduced.
    std::mt19937 random(12345);
    struct Live
    {
        unsigned char* p;
        size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    for (int step = 0; step < 4000; ++step)
    {
        // Values 0 to 4 allocate, 5 to 7 free and 8 to 9 reallocate, so the number of live blocks
        // tends to grow over the run.
        const unsigned action = random() % 10;
        if (action < 5 || live.empty())
        {
            // About one size in four is drawn from up to 80,000 bytes. A quarter of this pool size
            // is 65,536, so some requests take the large block path and the rest come from pools.
            const size_t size = 1 + random() % (random() % 4 == 0 ? 80000 : 600);
            // Gives the powers of two from 1 to 64.
            const uint32_t align = 1u << (random() % 7);
            unsigned char* p = static_cast<unsigned char*>(heap.Allocate(size, align));
            ASSERT_NE(nullptr, p);
            ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % align);
            const unsigned char fill = static_cast<unsigned char>(random());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        }
        else
        {
            const size_t index = random() % live.size();
            Live& l = live[index];
            // Samples every 97th byte, and the last byte separately, since the stride usually
            // misses it. A block overwritten by a neighbour shows up as a foreign value.
            for (size_t i = 0; i < l.size; i += 97)
            {
                ASSERT_EQ(l.fill, l.p[i]);
            }
            ASSERT_EQ(l.fill, l.p[l.size - 1]);
            if (action < 8)
            {
                // l refers into the vector, so the block is released before erase makes the
                // reference invalid.
                heap.Deallocate(l.p);
                live.erase(live.begin() + static_cast<ptrdiff_t>(index));
            }
            else
            {
                const size_t size = 1 + random() % 3000;
                unsigned char* p = static_cast<unsigned char*>(heap.Reallocate(l.p, size, 16));
                ASSERT_NE(nullptr, p);
                ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
                // Only the smaller of the old and new sizes is preserved; bytes beyond it have no
                // defined value after growing.
                for (size_t i = 0; i < (size < l.size ? size : l.size); i += 31)
                {
                    ASSERT_EQ(l.fill, p[i]);
                }
                // Refilling the whole new size lets the later check rely on the last byte even
                // when the block has grown.
                std::memset(p, l.fill, size);
                l.p = p;
                l.size = size;
            }
        }
        if (step % 500 == 0)
        {
            ASSERT_TRUE(heap.CheckIntegrity());
        }
    }
    ASSERT_TRUE(heap.CheckIntegrity());
    for (const Live& l : live)
        heap.Deallocate(l.p);
    EXPECT_EQ(0, heap.GetPoolCount());
    EXPECT_EQ(0, heap.GetLargeBlockCount());
    EXPECT_EQ(0u, heap.GetAllocatedMemorySize());
}

TEST(TLSF, PoolLimitsAndWalk)
{
    LogCapture capture;
    // Words of 8 bytes give the buffer at least 8-byte alignment.
    std::vector<uint64_t> memory(tlsf::kMinimumPoolSize / 8);
    EXPECT_EQ(nullptr, tlsf::Create(memory.data(), tlsf::kMinimumPoolSize - 8));
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ("tlsf_create: Pool size must be at least 6576 bytes.\n", capture.Entries()[0].text);

    tlsf::Instance t = tlsf::Create(memory.data(), tlsf::kMinimumPoolSize);
    ASSERT_NE(nullptr, t);
    void* only = tlsf::Malloc(t, 1);
    ASSERT_NE(nullptr, only);
    EXPECT_EQ(24u, tlsf::BlockSize(only)) << "the smallest block";
    EXPECT_EQ(nullptr, tlsf::Malloc(t, 8)) << "a minimal pool holds one block";
    tlsf::Free(t, only);

    std::vector<uint64_t> bigger(64 * 1024 / 8);
    t = tlsf::Create(bigger.data(), 64 * 1024);
    void* a = tlsf::Malloc(t, 100);
    EXPECT_EQ(104u, tlsf::BlockSize(a));
    // Growing in place when the neighbour is free keeps the address.
    void* c = tlsf::Malloc(t, 64);
    tlsf::Free(t, c);
    void* a2 = tlsf::Realloc(t, a, 150, 8);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(152u, tlsf::BlockSize(a2));
    // Memalign takes the alignment before the size, while Realloc takes the size first and the
    // alignment last.
    void* b = tlsf::Memalign(t, 256, 100);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 256);
    // A resize asking for an alignment the block lacks moves it.
    void* a3 = tlsf::Realloc(t, a2, 150, 512);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a3) % 512);
    // Realloc has given up the old block, so the later Free must use the new address.
    a2 = a3;
    EXPECT_TRUE(tlsf::CheckIntegrity(t));

    capture.Clear();
    // Without a callback the walk writes its findings to the log, one entry or more for the two
    // used blocks and the free space.
    tlsf::WalkPool(t, nullptr, nullptr);
    ASSERT_GE(capture.Count(), 3u);
    EXPECT_EQ(2u, capture.CountContaining(" used size: "));
    EXPECT_EQ('\t', capture.Entries()[0].text[0]);
    tlsf::Free(t, a2);
    tlsf::Free(t, b);
    EXPECT_TRUE(tlsf::CheckIntegrity(t));
    int blocks = 0;
    // One integer holds both counts: a used block adds 100 and a free one adds 1. A result of 101
    // would mean that one used block was left beside one free block.
    tlsf::WalkPool(t, [](void*, size_t, bool used, void* n) { *static_cast<int*>(n) += used ? 100 : 1; }, &blocks);
    EXPECT_EQ(1, blocks) << "everything merged back into one free block";
}

TEST(DynamicHeapAllocator, FailedLargeBlockIsReported)
{
    LogCapture capture;
    Heap heap(kMiB, 0, true, "TEST_HEAP");
    // The size is far over a quarter of the pool size, so the request goes the large block way.
    // The failure must return null, report once and leave no entry in the block count.
    EXPECT_EQ(nullptr, heap.Allocate(SIZE_MAX / 2, 16));
    EXPECT_EQ(1u, capture.CountContaining("DynamicHeapAllocator out of memory - Could not get memory for large allocation"));
    EXPECT_EQ(0, heap.GetLargeBlockCount());
}

// Over 16-aligned memory every block is 16-aligned, so an alignment of 16
// takes the plain path and leaves no gap blocks; over memory that is only
// 8-aligned the aligned path still serves it.
TEST(TLSF, SixteenByteAlignmentWithoutGaps)
{
    // The two extra words leave room for a full 64 KiB even when the pool starts one word in.
    std::vector<uint64_t> memory(64 * 1024 / 8 + 2);
    ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(memory.data()) % 16);
    // The offset counts 8-byte words, so 1 puts the pool 8 bytes off the 16-byte grain.
    for (const size_t offset : {size_t(0), size_t(1)})
    {
        tlsf::Instance t = tlsf::Create(memory.data() + offset, 64 * 1024);
        ASSERT_NE(nullptr, t);
        std::mt19937 random(7);
        std::vector<void*> live;
        for (int step = 0; step < 3000; ++step)
        {
            if (live.empty() || random() % 3 != 0)
            {
                const size_t size = 1 + random() % 300;
                // Malloc is used just at offset 0, where plain blocks also land on 16 bytes. At
                // offset 1 each request has to go through Memalign, or the alignment check below
                // could fail.
                void* p = (offset == 0 && step % 2 == 0) ? tlsf::Malloc(t, size) : tlsf::Memalign(t, 16, size);
                // Two steps in three allocate, so the pool can fill up; a refused request is part
                // of the run and not a failure.
                if (p == nullptr)
                    continue;
                ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16) << "offset " << offset << " size " << size;
                ASSERT_GE(tlsf::BlockSize(p), size);
                ASSERT_EQ(0u, tlsf::BlockSize(p) % 8);
                live.push_back(p);
            }
            else
            {
                const size_t index = random() % live.size();
                tlsf::Free(t, live[index]);
                live.erase(live.begin() + static_cast<ptrdiff_t>(index));
            }
        }
        ASSERT_TRUE(tlsf::CheckIntegrity(t));
        // Emptying the pool first lets the block counts below depend on the next twenty requests
        // alone.
        for (void* p : live)
            tlsf::Free(t, p);

        // Fresh blocks one after another: no free block between them on grain.
        for (int i = 0; i < 20; ++i)
            ASSERT_NE(nullptr, tlsf::Memalign(t, 16, 16 + 16 * size_t(i)));
        // The callback captures nothing, so its counters travel through the void pointer.
        struct Walk
        {
            int used = 0, free = 0;
        } walk;
        tlsf::WalkPool(
            t, [](void*, size_t, bool used, void* w) { ++(used ? static_cast<Walk*>(w)->used : static_cast<Walk*>(w)->free); },
            &walk);
        EXPECT_EQ(20, walk.used);
        if (offset == 0)
            EXPECT_EQ(1, walk.free) << "only the rest of the pool";
        else
            EXPECT_GT(walk.free, 1) << "gaps off the grain";
        ASSERT_TRUE(tlsf::CheckIntegrity(t));
    }
}

// Arrays from the global new[] (the fallback heap serves them before the
// manager starts) carry a cookie in their block's first 8 bytes, which clang's
// AddressSanitizer poisons and never lifts: freeing such a block, whichever
// neighbours it merges with, must not trip over it, and the memory must be
// clean for the next user.
TEST(TLSF, FreedBlocksWithPoisonedArrayCookies)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "poisons memory through the address sanitizer";
#else
    std::vector<uint64_t> memory(kMiB / 8);
    tlsf::Instance t = tlsf::Create(memory.data(), kMiB);
    ASSERT_NE(nullptr, t);
    // 16,384 three-word vectors and their count; then two small arrays.
    void* blocks[] = {tlsf::Malloc(t, 16384 * 24 + 8), tlsf::Malloc(t, 200), tlsf::Malloc(t, 40)};
    void* guard = tlsf::Malloc(t, 8);  // keeps the last array off the pool's free tail
    for (void* p : blocks)
    {
        ASSERT_NE(nullptr, p);
        __asan_poison_cxx_array_cookie(reinterpret_cast<uintptr_t>(p));
    }
    // Neither neighbour free, then the previous one, then the next one, then
    // (the guard) both.
    for (int i : {1, 2, 0})
        tlsf::Free(t, blocks[i]);
    tlsf::Free(t, guard);
    EXPECT_TRUE(tlsf::CheckIntegrity(t));

    void* again = tlsf::Malloc(t, 64);
    ASSERT_EQ(blocks[0], again) << "the first block's place comes back";
    // The 64 bytes cover the place of the former cookie, so a poison mark left there would stop
    // the test here.
    std::memset(again, 0x5a, 64);
    tlsf::Free(t, again);
#endif
}

/*
 * Exercises the memory for short-lived data: a stack that sends what does not fit to the job
 * allocator, the per-thread wrapper around such stacks, and linear blocks shared between threads.
 * The stack tests compare addresses and call FrameMaintenance by hand to see the block grow. The
 * linear tests read the header in front of a pointer to learn which block it came from, or that it
 * overflowed. Where a worker takes part, atomics hold it at a known point while the test reads the
 * counters, and it is joined before the locals it uses go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;

namespace
{
constexpr size_t kTempKiB = 1024;
constexpr size_t kTempMiB = 1024 * 1024;

// The stack's overflow lands under this label, so Contains on this allocator tells whether a
// pointer left the stack's own block.
BaseAllocator* JobAllocator()
{
    return GetMemoryManager().GetAllocator(kMemTempJobAlloc);
}
}

TEST(StackAllocator, LayoutAndOutOfOrderFrees)
{
    StackAllocator stack(64 * kTempKiB, "TEST_STACK");
    const char* start = stack.GetBlock();
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(64 * kTempKiB, stack.GetReservedMemorySize());
    void* a = stack.Allocate(100, 16);
    void* b = stack.Allocate(100, 16);
    // A 16-byte header precedes each allocation. The first one ends at 16 + 100 = 116; another
    // header brings that to 132, which alignment rounds up to 144.
    EXPECT_EQ(start + 16, a);
    EXPECT_EQ(start + 144, b);
    EXPECT_EQ(100u, stack.GetPtrSize(a));
    EXPECT_EQ(200u, stack.GetAllocatedMemorySize());
    // Two headers of 16 bytes. The 12 bytes of padding between the allocations appear in neither
    // figure.
    EXPECT_EQ(32u, stack.GetBookKeepingMemorySize());
    EXPECT_TRUE(stack.Contains(a));

    void* wide = stack.Allocate(8, 64);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wide) % 64);
    EXPECT_TRUE(stack.TryDeallocate(wide));
    EXPECT_EQ(b, stack.GetTop());

    // A release below the top takes its bytes out of the sum at once, 200 to 100, but the space
    // returns only when b above it is popped.
    EXPECT_TRUE(stack.TryDeallocate(a));
    EXPECT_EQ(b, stack.GetTop()) << "freeing below the top leaves it";
    EXPECT_EQ(100u, stack.GetAllocatedMemorySize());
    EXPECT_TRUE(stack.TryDeallocate(b));
    EXPECT_EQ(nullptr, stack.GetTop()) << "the top's release pops the freed one below too";
    EXPECT_EQ(0u, stack.GetAllocatedMemorySize());
    // The address still lies within the block, so Contains has to go by what is in use and not by
    // the address range alone.
    EXPECT_FALSE(stack.Contains(a));
    EXPECT_EQ(start + 16, stack.Allocate(100, 16)) << "the space is back";
}

TEST(StackAllocator, ReallocateInPlaceOrMove)
{
    StackAllocator stack(64 * kTempKiB, "TEST_STACK");
    char* a = static_cast<char*>(stack.Allocate(100, 16));
    // Fills the original 100 bytes so that moved[99], the last of them, shows that the move copied
    // the contents.
    std::memset(a, 9, 100);
    EXPECT_EQ(a, stack.Reallocate(a, 1000, 16)) << "the top grows in place";
    EXPECT_EQ(1000u, stack.GetPtrSize(a));
    char* b = static_cast<char*>(stack.Allocate(10, 16));
    EXPECT_EQ(a, stack.Reallocate(a, 500, 16)) << "shrinking below the top stays";
    // With b on top there is no room to grow in place, so the data moves.
    char* moved = static_cast<char*>(stack.Reallocate(a, 2000, 16));
    EXPECT_NE(a, moved);
    EXPECT_EQ(9, moved[99]);
    // The old place of a is not released here. The move must have done that, or the stack would
    // not be empty after these two calls.
    stack.TryDeallocate(moved);
    stack.TryDeallocate(b);
    EXPECT_TRUE(stack.IsEmpty());
}

TEST(StackAllocator, OverflowGoesToTheJobAllocatorAndGrowsTheBlock)
{
    StackAllocator stack(64 * kTempKiB, "TEST_STACK");
    void* big = stack.Allocate(100 * kTempKiB, 16);
    ASSERT_NE(nullptr, big);
    // The memory belongs to the job allocator, yet the stack also answers for it: Contains,
    // GetPtrSize and TryDeallocate have to work on overflow as on its own block.
    EXPECT_TRUE(JobAllocator()->Contains(big));
    EXPECT_TRUE(stack.Contains(big));
    EXPECT_EQ(100 * kTempKiB, stack.GetPtrSize(big));
    EXPECT_EQ(100 * kTempKiB, stack.GetOverflowBytesInUse());
    stack.FrameMaintenance(false);
    EXPECT_EQ(64 * kTempKiB, stack.GetBlockSize()) << "no growth while overflow is in use";
    EXPECT_TRUE(stack.TryDeallocate(big));
    EXPECT_EQ(0u, stack.GetOverflowBytesInUse());
    // Now that the overflow is back, the block can grow. 65,536 + 102,400 is 167,936; 131,072 is
    // too small, so 262,144 is chosen, and the recorded peak starts again from 0.
    stack.FrameMaintenance(false);
    EXPECT_EQ(262144u, stack.GetBlockSize()) << "the first power of two not below 65,536 + 102,400";
    EXPECT_EQ(0u, stack.GetOverflowPeak());
    EXPECT_EQ(262144u, stack.GetReservedMemorySize());

    // Beyond 1 MiB the block grows in 1 MiB steps: 1 MiB + 0.5 MiB gives 2 MiB.
    StackAllocator large(kTempMiB, "TEST_STACK");
    // Takes 525,312 of 1,048,576 bytes and leaves 523,264, which is less than the 524,288 asked
    // for next, so the second request overflows.
    void* half = large.Allocate(kTempMiB / 2 + kTempKiB, 16);
    void* more = large.Allocate(kTempMiB / 2, 16);
    ASSERT_NE(nullptr, more);
    EXPECT_FALSE(JobAllocator()->Contains(half));
    EXPECT_TRUE(JobAllocator()->Contains(more));
    large.TryDeallocate(more);
    large.TryDeallocate(half);
    large.FrameMaintenance(false);
    EXPECT_EQ(2 * kTempMiB, large.GetBlockSize());
}

TEST(StackAllocator, DeclinesPointersItDoesNotOwn)
{
    StackAllocator stack(4 * kTempKiB, "TEST_STACK");
    void* foreign = AllocateWithLabel(64, 16, kMemDefault, 0, "", __LINE__);
    EXPECT_FALSE(stack.Contains(foreign));
    EXPECT_FALSE(stack.TryDeallocate(foreign));
    // Null here means declined: the foreign memory stays allocated, and the call below still has
    // to free it under its own label.
    EXPECT_EQ(nullptr, stack.Reallocate(foreign, 128, 16));
    FreeWithLabel(foreign, kMemDefault);
}

TEST(StackAllocator, RequestsOf2GiBOrMoreOverflow)
{
    // The size word has 31 bits: a block big enough to hold such a request
    // must still send it elsewhere.
    const size_t huge = size_t(1) << 31;
    StackAllocator stack(huge + 64 * kTempKiB, "TEST_HUGE_STACK");
    // GTEST_SKIP returns from the test, so the lines after it can rely on a block being there.
    if (stack.GetBlock() == nullptr)
        GTEST_SKIP() << "no address space for the block";
    char* p = static_cast<char*>(stack.Allocate(huge + 16, 16));
    if (p == nullptr)
        GTEST_SKIP() << "no address space for the overflow";
    EXPECT_TRUE(p < stack.GetBlock() || p >= stack.GetBlock() + stack.GetBlockSize());
    EXPECT_EQ(huge + 16, stack.GetPtrSize(p));
    // IsEmpty speaks of the block alone: the overflow allocation is still live at this point.
    EXPECT_TRUE(stack.IsEmpty());
    stack.TryDeallocate(p);
    EXPECT_EQ(0u, stack.GetOverflowBytesInUse());
}

TEST(TLSAllocator, SecondInstanceIsReported)
{
    LogCapture capture;
    {
        // The scope closes before the count, so the single expected message covers both
        // construction and destruction.
        TLSAllocator<StackAllocator> second("SECOND");
    }
    EXPECT_EQ(1u, capture.CountContaining("Only one instance of the TLS allocator is allowed because of TLS implementation"));
}

TEST(TLSAllocator, SumsTheThreadsStacks)
{
    BaseAllocator* temp = GetMemoryManager().GetTempAllocator();
    const size_t before = temp->GetReservedMemorySize();
    EXPECT_GE(before, kTempMiB);
    std::atomic<bool> started{false}, release{false};
    struct Sync
    {
        std::atomic<bool>* started;
        std::atomic<bool>* release;
    } sync{&started, &release};
    Thread t;
    // The worker signals that it runs and then waits, so its stack exists while the test reads the
    // total. Both flags live in this function's frame, so the thread must be joined before it
    // returns.
    t.Run(
        [](void* d) -> void* {
            Sync* s = static_cast<Sync*>(d);
            s->started->store(true);
            while (!s->release->load())
                Thread::Sleep(0.001);
            return nullptr;
        },
        &sync);
    while (!started.load())
        Thread::Sleep(0.001);
    // The new thread adds exactly 64 KiB. The comparison holds only while no other thread gains or
    // loses a stack between the readings.
    EXPECT_EQ(before + 64 * kTempKiB, temp->GetReservedMemorySize());
    release.store(true);
    t.WaitForExit();
    EXPECT_EQ(before, temp->GetReservedMemorySize()) << "the thread's stack went with it";
}

TEST(ThreadsafeLinearAllocator, HeaderLayoutAndOverflow)
{
    ThreadsafeLinearAllocator linear(4096, 2, "TEST_LINEAR");
    EXPECT_EQ(1, linear.GetBlockCount()) << "the first block exists at once";
    EXPECT_EQ(4096u, linear.GetReservedMemorySize());
    char* p = static_cast<char*>(linear.Allocate(100, 16));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
    uint64_t size;
    uint32_t word, marker;
    // The 16 bytes before the pointer hold the size in 8 bytes, a packed word in 4 and a marker in
    // 4. In the word, bit 0 means overflow, bits 1 to 8 give the block index and the rest the
    // offset from the block's start.
    std::memcpy(&size, p - 16, 8);
    std::memcpy(&word, p - 8, 4);
    std::memcpy(&marker, p - 4, 4);
    EXPECT_EQ(100u, size);
    EXPECT_EQ(0u, word & 1);
    EXPECT_EQ(0u, (word >> 1) & 0xFF);
    EXPECT_EQ(p, linear.GetBlockMemory(0) + (word >> 9));
    EXPECT_EQ(uint32_t(ThreadsafeLinearAllocator::kLiveMarker), marker);
    EXPECT_EQ(100u, linear.GetPtrSize(p));
    EXPECT_TRUE(linear.Contains(p));
    EXPECT_EQ(p, linear.Reallocate(p, 50, 16)) << "smaller stays";
    linear.Deallocate(p);
    // Releasing rewrites the marker in place, which lets a later release of the same pointer be
    // told from the first.
    std::memcpy(&marker, p - 4, 4);
    EXPECT_EQ(uint32_t(ThreadsafeLinearAllocator::kFreedMarker), marker);

    // A request of block size - align - 15 or more goes straight to TempOverflow.
    char* o = static_cast<char*>(linear.Allocate(4096 - 16 - 15, 16));
    ASSERT_NE(nullptr, o);
    std::memcpy(&word, o - 8, 4);
    // The request was 4065 bytes, the smallest that overflows by this rule: with 16 for alignment
    // and 15 more it would take all 4096.
    EXPECT_EQ(1u, word & 1);
    EXPECT_EQ(1, linear.GetLiveOverflowCount());
    EXPECT_TRUE(linear.Contains(o)) << "overflow blocks are known";
    // Overflow is recognised by its exact pointer, so an address inside the allocation is not a
    // match.
    EXPECT_FALSE(linear.Contains(o + 16));
    linear.Deallocate(o);
    EXPECT_EQ(0, linear.GetLiveOverflowCount());
    EXPECT_FALSE(linear.Contains(o));
}

TEST(ThreadsafeLinearAllocator, BlocksAreRecycledWhenEmpty)
{
    ThreadsafeLinearAllocator linear(4096, 3, "TEST_LINEAR");
    std::vector<void*> perBlock[3];
    std::vector<void*> overflow;
    // Each request uses 300 + 31 = 331 bytes, so a block takes 12 (3972 bytes) and three blocks
    // take 36. The other 24 overflow.
    for (int i = 0; i < 60; ++i)
    {
        void* p = linear.Allocate(300, 16);
        uint32_t word;
        std::memcpy(&word, static_cast<char*>(p) - 8, 4);
        // Sorts the pointers by origin, so that one block can be emptied later while the others
        // stay full.
        if (word & 1)
            overflow.push_back(p);
        else
            perBlock[(word >> 1) & 0xFF].push_back(p);
    }
    EXPECT_EQ(3, linear.GetBlockCount());
    EXPECT_EQ(-1, linear.GetCurrentBlock()) << "every block holds live allocations";
    EXPECT_FALSE(overflow.empty());
    for (auto& list : perBlock)
        EXPECT_FALSE(list.empty());

    // With no current block left, the release of the last allocation in block 1 must make it
    // current again, with its used bytes back at 0.
    for (void* p : perBlock[1])
        linear.Deallocate(p);
    EXPECT_EQ(1, linear.GetCurrentBlock()) << "the emptied block becomes current";
    EXPECT_EQ(0u, linear.GetBlockUsedBytes(1));
    void* again = linear.Allocate(300, 16);
    uint32_t word;
    std::memcpy(&word, static_cast<char*>(again) - 8, 4);
    EXPECT_EQ(1u, (word >> 1) & 0xFF);
    linear.Deallocate(again);
    for (int b : {0, 2})
        for (void* p : perBlock[b])
            linear.Deallocate(p);
    for (void* p : overflow)
        linear.Deallocate(p);
    EXPECT_EQ(0u, linear.GetAllocatedMemorySize());
}

TEST(ThreadsafeLinearAllocator, ABlockIsFreeOnceEveryAllocationFromItIs)
{
    ThreadsafeLinearAllocator linear(64 * 1024, 4, "TEST_LINEAR");
    // Made and freed on a worker that lives on: nothing stays counted.
    Thread worker;
    std::atomic<int> stage{0};
    struct Job
    {
        ThreadsafeLinearAllocator* linear;
        std::atomic<int>* stage;
        char* kept;
    } job{&linear, &stage, nullptr};
    // Stage 1 says the allocations are made, stage 2 lets the worker end. Since kept is written
    // before the store of 1, the test thread sees it once it has read that 1.
    worker.Run([](void* d) -> void* {
        Job* j = static_cast<Job*>(d);
        void* a = j->linear->Allocate(100, 16);
        j->kept = static_cast<char*>(j->linear->Allocate(300, 16));
        j->linear->Deallocate(a);
        j->stage->store(1);
        while (j->stage->load() != 2)
            Thread::Sleep(0.001);
        return nullptr;
    }, &job);
    while (stage.load() != 1)
        Thread::Sleep(0.001);
    EXPECT_EQ(1u, linear.GetBlockLiveAllocations(0)) << "only what is still allocated";
    // The 131 bytes of a still count although it was released: used bytes fall back only when the
    // whole block is empty. The 31 on top of each size are 16 for alignment and 15 more.
    EXPECT_EQ(100u + 31u + 300u + 31u, linear.GetBlockUsedBytes(0)) << "each request takes only its own bytes";
    // Freed here, made there: the block is free, and the statistics say so.
    linear.Deallocate(job.kept);
    EXPECT_EQ(0u, linear.GetBlockLiveAllocations(0));
    EXPECT_EQ(0u, linear.GetAllocatedMemorySize());
    stage.store(2);
    worker.WaitForExit();

    // Once the current block is full, an emptied one is taken again from its start.
    std::vector<void*> first;
    // At 1000 + 31 bytes each, a block has room for 63. The request that makes the allocator leave
    // block 0 is also kept in first, so the loop below releases it too.
    while (linear.GetCurrentBlock() == 0)
        first.push_back(linear.Allocate(1000, 16));
    const int next = linear.GetCurrentBlock();
    for (void* p : first)
        linear.Deallocate(p);
    std::vector<void*> second;
    // Fills the second block until the allocator leaves it. Up to four blocks are allowed, but the
    // emptied block 0 has to be taken before a new one is made.
    while (linear.GetCurrentBlock() == next)
        second.push_back(linear.Allocate(1000, 16));
    EXPECT_EQ(0, linear.GetCurrentBlock());
    EXPECT_EQ(2, linear.GetBlockCount()) << "no third block while the first is free";
    for (void* p : second)
        linear.Deallocate(p);
    EXPECT_EQ(0u, linear.GetAllocatedMemorySize());
}

TEST(ThreadsafeLinearAllocator, PointersThatAreNoLiveAllocationAreLeftAlone)
{
    ThreadsafeLinearAllocator linear(4096, 2, "TEST_LINEAR");
    char* p = static_cast<char*>(linear.Allocate(100, 16));
    char* q = static_cast<char*>(linear.Allocate(100, 16));
    // More than a whole block, so this one goes to overflow at once.
    char* o = static_cast<char*>(linear.Allocate(8000, 16));
    ASSERT_EQ(1, linear.GetLiveOverflowCount());
    // The address is aligned as a real allocation would be, so alignment alone cannot rule it out.
    EXPECT_FALSE(linear.TryDeallocate(p + 16)) << "inside an allocation";
    EXPECT_FALSE(linear.TryDeallocate(o + 16));
    linear.Deallocate(p);
    // If this counted, the live count would reach 0 while q is in use, and the block could be
    // handed out again under it.
    linear.Deallocate(p);  // a second release of the same block
    EXPECT_FALSE(linear.TryDeallocate(p));
    EXPECT_EQ(1u, linear.GetBlockLiveAllocations(0)) << "q is still counted";
    linear.Deallocate(o);
    // The overflow count has to stay at 0 here and not drop to -1.
    linear.Deallocate(o);
    EXPECT_EQ(0, linear.GetLiveOverflowCount());
    EXPECT_TRUE(linear.TryDeallocate(q));
    EXPECT_EQ(0u, linear.GetBlockLiveAllocations(0));
    EXPECT_EQ(0u, linear.GetAllocatedMemorySize());
}

TEST(ThreadsafeLinearAllocator, ThreadsShareTheBlocks)
{
    ThreadsafeLinearAllocator linear(64 * 1024, 8, "TEST_LINEAR");
    struct Work
    {
        ThreadsafeLinearAllocator* linear;
        unsigned seed;
        bool ok = true;
    };
    // The seed is also the fill byte, different for each thread, so bytes written by another
    // thread show up in the check.
    Work work[4] = {{&linear, 1}, {&linear, 2}, {&linear, 3}, {&linear, 4}};
    Thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i].Run(
            [](void* d) -> void* {
                Work* w = static_cast<Work*>(d);
                std::mt19937 random(w->seed);
                std::vector<std::pair<unsigned char*, size_t>> live;
                for (int step = 0; step < 5000; ++step)
                {
                    // Up to 40 allocations stay live. Below that, about two steps in three
                    // allocate, and an empty list forces it, which also keeps the modulo by
                    // live.size() from dividing by zero.
                    if (live.size() < 40 && (random() % 3 != 0 || live.empty()))
                    {
                        const size_t size = 1 + random() % 3000;
                        unsigned char* p = static_cast<unsigned char*>(w->linear->Allocate(size, 16));
                        if (p == nullptr)
                        {
                            w->ok = false;
                            break;
                        }
                        std::memset(p, static_cast<int>(w->seed), size);
                        live.push_back({p, size});
                    }
                    else
                    {
                        const size_t i = random() % live.size();
                        // Samples every 61st byte to keep the check cheap: a 3000-byte allocation
                        // is read at 50 places, from offset 0 to 2989.
                        for (size_t k = 0; k < live[i].second; k += 61)
                            if (live[i].first[k] != w->seed)
                                w->ok = false;
                        w->linear->Deallocate(live[i].first);
                        live.erase(live.begin() + static_cast<ptrdiff_t>(i));
                    }
                }
                // Also reached after a failed allocation, so the final count of zero bytes holds
                // for whatever was still live.
                for (auto& l : live)
                    w->linear->Deallocate(l.first);
                return nullptr;
            },
            &work[i]);
    // The ok flags are plain bools written by the workers; they may be read only after the threads
    // are joined.
    for (Thread& t : threads)
        t.WaitForExit();
    for (const Work& w : work)
        EXPECT_TRUE(w.ok) << "thread " << w.seed;
    EXPECT_EQ(0u, linear.GetAllocatedMemorySize());
    EXPECT_EQ(0, linear.GetLiveOverflowCount());
}

// The statistics of a thread's temporary stack are read from another thread
// (the memory overview) while the thread allocates. The thread keeps
// allocating until a hundred reads were made: on a loaded machine it could
// otherwise finish before the reader was first scheduled.
TEST(TLSAllocator, StatisticsAreReadWhileThreadsAllocate)
{
    BaseAllocator* temp = GetMemoryManager().GetTempAllocator();
    ASSERT_NE(nullptr, temp);
    struct Shared
    {
        std::atomic<bool> done{false};
        std::atomic<size_t> reads{0};
    } shared;
    Thread worker;
    worker.Run(
        [](void* d) -> void* {
            Shared& s = *static_cast<Shared*>(d);
            // Both conditions must be met to stop: 20000 rounds done and 100 reads published by
            // the other thread.
            for (int i = 0; i < 20000 || s.reads.load() < 100; ++i)
            {
                void* p = AllocateWithLabel(64 + i % 512, 16, kMemTempAlloc, 0, "", __LINE__);
                FreeWithLabel(p, kMemTempAlloc);
            }
            s.done.store(true);
            return nullptr;
        },
        &shared);
    size_t reads = 0;
    while (!shared.done.load())
    {
        // Adds 1 only for a figure below 2^40 bytes. A size that had wrapped below zero would be a
        // huge size_t and would not count.
        reads += temp->GetAllocatedMemorySize() < (size_t(1) << 40);
        // Publishing the count is what lets the worker finish; without this store it would go on
        // allocating and done would never be set.
        shared.reads.store(reads);
    }
    worker.WaitForExit(false);
    EXPECT_GE(reads, 100u);
}

/*
 * Checks the process-wide memory manager from the outside: which allocator serves a label, what
 * the global new and delete do, how blocks move or are freed across labels and threads, and what a
 * failed allocation reports. Requests go in through AllocateWithLabel, ReallocateWithLabel and
 * FreeWithLabel, and the tests confirm the route by asking which allocator contains the returned
 * address. The manager outlives each test, so tests compare counters with values taken at their
 * start and must give back their blocks, custom labels and print hooks. Several tests use
 * LogCapture to check that a fault was reported, or that nothing was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/MallocSize.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;

namespace
{
MemoryManager& MM()
{
    return GetMemoryManager();
}

// Looks the owner up by address, independent of the label used. The text "none" stands for a block
// that no allocator claims, so a failed comparison stays readable.
const char* OwnerName(const void* p)
{
    BaseAllocator* owner = MM().GetAllocatorContainingPtr(p);
    return owner ? owner->GetName() : "none";
}

bool IsAligned(const void* p, size_t align)
{
    return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// Never has memory: a custom label over it runs out at once.
class FailingAllocator : public BaseAllocator
{
public:
    FailingAllocator() : BaseAllocator("FAILING") {}
    void* Allocate(size_t, uint32_t) override
    {
        // Counts Allocate calls alone, which lets a test tell how often a failed request was
        // tried.
        ++attempts;
        return nullptr;
    }
    void* Reallocate(void*, size_t, uint32_t) override { return nullptr; }
    void Deallocate(void*) override {}
    // Claiming no address keeps this allocator out of every owner search.
    bool Contains(const void*) override { return false; }
    size_t GetPtrSize(const void*) override { return 0; }
    int attempts = 0;
};

// Registers a custom label for the test's duration.
struct CustomLabel
{
    // Declare the label after its allocator: locals are destroyed in reverse order, so the table
    // entry goes before the allocator it points to.
    explicit CustomLabel(BaseAllocator* a) : label(MM().AddCustomAllocator(a)) {}
    ~CustomLabel() { MM().RemoveCustomAllocator(label); }
    MemLabelId label;
};
}

TEST(MemoryManager, BuiltAndRoutedByLabel)
{
    ASSERT_TRUE(MM().IsActive());
    ASSERT_TRUE(MM().AreAllocatorsSetUp());
    const char* registered[] = {"ALLOC_DEFAULT", "ALLOC_TEMP_JOB", "IOS new_delete",
                                "ALLOC_GAMEOBJECT", "ALLOC_GFX", "ALLOC_PROFILER"};
    // ALLOC_TEMP_THREAD is a valid route below but is not among the registered allocators, which
    // is why there are six here.
    ASSERT_EQ(6, MM().GetRegisteredAllocatorCount());
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(registered[i], MM().GetRegisteredAllocator(i)->GetName());
    EXPECT_LT(MemoryManager::GetStaticArenaUsed(), size_t(MemoryManager::kStaticArenaSize));

    struct Route
    {
        MemLabelId label;
        const char* allocator;
    } const routes[] = {
        {kMemDefault, "ALLOC_DEFAULT"},      {kMemNewDelete, "IOS new_delete"},  {kMemBaseObject, "ALLOC_GAMEOBJECT"},
        {kMemDynamicGeometry, "ALLOC_GFX"},  {kMemVertexData, "ALLOC_GFX"},      {kMemImmediateGeometry, "ALLOC_GFX"},
        {kMemGeometry, "ALLOC_GFX"},         {kMemBatchedGeometry, "ALLOC_GFX"}, {kMemTexture, "ALLOC_GFX"},
        {kMemProfiler, "ALLOC_PROFILER"},    {kMemMemoryProfiler, "ALLOC_PROFILER"},
        {kMemMemoryProfilerString, "ALLOC_PROFILER"}, {kMemTempAlloc, "ALLOC_TEMP_THREAD"},
        {kMemTempJobAlloc, "ALLOC_TEMP_JOB"}, {kMemTempOverflow, "ALLOC_DEFAULT"}, {kMemParticles, "ALLOC_DEFAULT"},
        {kMemSketchUp, "ALLOC_DEFAULT"},
    };
    for (const Route& r : routes)
    {
        SCOPED_TRACE(GetMemoryLabelName(r.label));
        // The route is checked twice: first in the label table, then through the owner of a block
        // that was really allocated.
        EXPECT_STREQ(r.allocator, MM().GetAllocator(r.label)->GetName());
        void* p = AllocateWithLabel(40, 16, r.label, 0, "", __LINE__);
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(r.allocator, OwnerName(p));
        FreeWithLabel(p, r.label);
    }
    // A label value without an allocator gives null instead of reading past the table.
    EXPECT_EQ(nullptr, MM().GetAllocator(static_cast<MemLabelId>(200)));
}

TEST(MemoryManager, LabelNamesAndFlags)
{
    EXPECT_STREQ("Default", GetMemoryLabelName(kMemDefault));
    EXPECT_STREQ("DynamicArray", GetMemoryLabelName(kMemDynamicArray));
    EXPECT_STREQ("TempAlloc", GetMemoryLabelName(kMemTempAlloc));
    EXPECT_STREQ("SketchUp", GetMemoryLabelName(kMemSketchUp));
    // Names past the built-in labels share one text, and nothing in this test has registered
    // either value.
    EXPECT_STREQ("Custom", GetMemoryLabelName(static_cast<MemLabelId>(110)));
    EXPECT_STREQ("Custom", GetMemoryLabelName(static_cast<MemLabelId>(400)));
    for (int label = 0; label < kMemLabelCount; ++label)
    {
        const bool temporary = label == kMemTempAlloc || label == kMemTempJobAlloc || label == kMemTempOverflow;
        // The flag belongs to the label, not to its allocator: kMemTempOverflow is served by
        // ALLOC_DEFAULT and still counts as temporary.
        EXPECT_EQ(temporary ? uint32_t(kMemLabelFlagTemporary) : 0u, MM().GetLabelFlags(static_cast<MemLabelId>(label)))
            << GetMemoryLabelName(static_cast<MemLabelId>(label));
    }
}

TEST(MemoryManager, AlignmentAndZeroSizes)
{
    struct Case
    {
        // Alignments below 16, including 0, are raised to 16; larger ones are kept.
        uint32_t asked, atLeast;
    } const cases[] = {{0, 16}, {1, 16}, {4, 16}, {8, 16}, {16, 16}, {32, 32}, {64, 64}, {4096, 4096}};
    for (MemLabelId label : {kMemDefault, kMemNewDelete, kMemTempAlloc, kMemTempJobAlloc})
        for (const Case& c : cases)
        {
            void* p = AllocateWithLabel(24, c.asked, label, 0, "", __LINE__);
            ASSERT_NE(nullptr, p);
            EXPECT_TRUE(IsAligned(p, c.atLeast)) << GetMemoryLabelName(label) << " align " << c.asked;
            // Freeing before the next request keeps the temporary stack from piling up blocks
            // across the cases.
            FreeWithLabel(p, label);
        }

    void* one = AllocateWithLabel(0, 16, kMemDefault, 0, "", __LINE__);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1u, MM().GetAllocator(kMemDefault)->GetPtrSize(one)) << "a size of 0 allocates 1 byte";
    FreeWithLabel(one, kMemDefault);

    int* a = static_cast<int*>(::operator new(0));
    int* b = static_cast<int*>(::operator new(0));
    // C++ requires distinct pointers for two live allocations, even of size 0.
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsAligned(a, 16));
    EXPECT_STREQ("IOS new_delete", OwnerName(a));
    EXPECT_GE(orvex::platform::MallocSize(a), 4u);
    *a = 1;  // 4 usable bytes
    ::operator delete(a);
    ::operator delete(b);
}

TEST(MemoryManager, GlobalNewDeleteForms)
{
    // An alignment of 64 is above what plain operator new promises, so the compiler calls the
    // forms that take an alignment.
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    Wide* w = new Wide;
    EXPECT_TRUE(IsAligned(w, 64));
    EXPECT_STREQ("IOS new_delete", OwnerName(w));
    delete w;
    Wide* ws = new Wide[3];
    EXPECT_TRUE(IsAligned(ws, 64));
    delete[] ws;
    int* n = new (std::nothrow) int(5);
    ASSERT_NE(nullptr, n);
    delete n;
    // Fifty characters exceed the small buffer inside a string, so each string owns a heap block
    // besides the vector's own array.
    std::vector<std::string> strings(100, std::string(50, 'x'));  // sized deletes
    strings.clear();
    strings.shrink_to_fit();
}

TEST(MemoryManager, ReallocateEdgesAndMoves)
{
    // Reallocating null acts as a plain allocation.
    void* p = ReallocateWithLabel(nullptr, 32, 16, kMemDefault, 0, "", __LINE__);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("ALLOC_DEFAULT", OwnerName(p));
    std::memset(p, 0x5A, 32);
    p = ReallocateWithLabel(p, 4000, 16, kMemDefault, 0, "", __LINE__);
    ASSERT_NE(nullptr, p);
    // Byte 31 is the last one written before growing, so it shows that the old content was carried
    // over in full.
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(p)[31]);

    // Resizing under another label moves the block to that label's allocator.
    void* moved = ReallocateWithLabel(p, 64, 16, kMemTexture, 0, "", __LINE__);
    ASSERT_NE(nullptr, moved);
    EXPECT_STREQ("ALLOC_GFX", OwnerName(moved));
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(moved)[0]);
    // The move shrinks the block from 4000 to 64 bytes, which still covers the 32 marked ones, so
    // both ends of the mark must survive.
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(moved)[31]);

    EXPECT_EQ(nullptr, ReallocateWithLabel(moved, 0, 16, kMemTexture, 0, "", __LINE__));
    // The pointer serves here as an address to look up; its memory is gone and must not be read.
    EXPECT_EQ(nullptr, MM().GetAllocatorContainingPtr(moved)) << "size 0 frees the block";
}

TEST(MemoryManager, ReallocateOfABlockNobodyOwnsFails)
{
    LogCapture capture;
    unsigned char* foreign = static_cast<unsigned char*>(std::malloc(64));
    std::memset(foreign, 7, 64);
    // The block comes from std::malloc, so no allocator contains it. The call has to return null
    // without copying or freeing, which leaves the caller as the owner.
    EXPECT_EQ(nullptr, ReallocateWithLabel(foreign, 128, 16, kMemDefault, 0, "", __LINE__));
    EXPECT_EQ(7, foreign[63]) << "the block is left alone";
    std::free(foreign);
}

TEST(MemoryManager, FreeUnderTheWrongLabelFindsTheOwner)
{
    BaseAllocator* gfx = MM().GetAllocator(kMemTexture);
    const int before = gfx->GetNumberOfAllocations();
    void* p = AllocateWithLabel(100, 16, kMemTexture, 0, "", __LINE__);
    EXPECT_EQ(before + 1, gfx->GetNumberOfAllocations());
    // The label names a different allocator than the one that gave the block. The count of the
    // graphics allocator falling back shows that the owner was found by address.
    FreeWithLabel(p, kMemBaseObject);
    EXPECT_EQ(before, gfx->GetNumberOfAllocations());

    // A block of the temporary stack freed under Default.
    void* t = AllocateWithLabel(100, 16, kMemTempAlloc, 0, "", __LINE__);
    EXPECT_STREQ("ALLOC_TEMP_THREAD", OwnerName(t));
    FreeWithLabel(t, kMemDefault);
    EXPECT_EQ(nullptr, MM().GetAllocatorContainingPtr(t));
}

// Threads that allocate and free under one default allocator at once meet
// its lock taken: whichever way each call then goes, every block stays its
// own and the statistics come back to where they were.
TEST(MemoryManager, DefaultLabelBlocksOfSeveralThreadsKeepExactStatistics)
{
    BaseAllocator* gfx = MM().GetAllocator(kMemGeometry);
    const int countBefore = gfx->GetNumberOfAllocations();
    const size_t bytesBefore = gfx->GetAllocatedMemorySize();
    LogCapture log;
    // Each thread writes just its own element, so the counters need no lock.
    std::vector<int> damaged(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &damaged] {
            uint8_t* live[32] = {};
            size_t sizes[32] = {};
            uint32_t state = 12345u + static_cast<uint32_t>(t);
            for (int i = 0; i < 20000; ++i)
            {
                state = state * 1664525u + 1013904223u;
                // The top five bits of the 32-bit state select one of the 32 slots.
                const int slot = static_cast<int>(state >> 27);
                if (live[slot] != nullptr)
                {
                    // The expected byte is the slot number plus the thread number, so a block
                    // shared between slots or threads would show up as damage.
                    for (size_t k = 0; k < sizes[slot]; ++k)
                        damaged[t] += live[slot][k] != static_cast<uint8_t>(slot + t);
                    FreeWithLabel(live[slot], kMemGeometry);
                }
                // Gives sizes from 16 to 215 bytes.
                sizes[slot] = 16 + (state >> 8) % 200;
                live[slot] = static_cast<uint8_t*>(AllocateWithLabel(sizes[slot], 16, kMemGeometry, 0, "", __LINE__));
                std::memset(live[slot], slot + t, sizes[slot]);
            }
            for (uint8_t* p : live)
                FreeWithLabel(p, kMemGeometry);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(4, 0), damaged);
    // Read after the joins, when no thread is changing the statistics any more.
    EXPECT_EQ(countBefore, gfx->GetNumberOfAllocations());
    EXPECT_EQ(bytesBefore, gfx->GetAllocatedMemorySize());
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

// The small blocks each thread's cache keeps go back to the heap when the
// manager asks: the asking thread's at once, another thread's at its next
// release into its cache; a thread's own cleanup gives back its own.
TEST(MemoryManager, CachedSmallBlocksGoBackWhenAsked)
{
    const struct
    {
        const char* name;
        // ThreadCleanup acts for the calling thread, so in that case the worker has to ask for
        // itself; the other two requests come from the main thread.
        bool workerAsks;
        void (*ask)();
    } cases[] = {
        {"frame maintenance", false, [] { MM().FrameMaintenance(false); }},
        {"low memory", false, [] { MM().ReleaseCachedMemory(); }},
        {"thread cleanup", true, [] { MM().ThreadCleanup(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.workerAsks)
        {
            // Empties what earlier tests left in this thread's cache, so the count below starts
            // from zero.
            LowLevelAllocator::ReleaseThreadCache();
            // The sizes are 40, 56 and 72. Repeating one size could be served from the cache
            // again, leaving fewer than three blocks there.
            for (int i = 0; i < 3; ++i)
                FreeWithLabel(AllocateWithLabel(40 + 16 * i, 16, kMemDefault, 0, "", __LINE__), kMemDefault);
            EXPECT_EQ(3u, LowLevelAllocator::GetThreadCachedBlocks());
            c.ask();
            EXPECT_EQ(0u, LowLevelAllocator::GetThreadCachedBlocks());
        }
        // The worker sets 1 once its cache is filled and measured, and the main thread sets 2
        // after asking. The request therefore falls between the worker's fourth and fifth release.
        std::atomic<int> phase{0};
        size_t cachedBefore = 0, cachedAfter = 0, releasedBefore = 0, releasedAfter = 0;
        std::thread worker([&] {
            if (c.workerAsks)
                MM().ThreadInitialize();
            // All five blocks are live together, so four releases put four different blocks into
            // the cache.
            void* blocks[5];
            for (void*& p : blocks)
                p = AllocateWithLabel(100, 16, kMemBaseObject, 0, "", __LINE__);
            for (int i = 0; i < 4; ++i)
                FreeWithLabel(blocks[i], kMemBaseObject);
            // The cache count is per thread and has to be read on the worker; the main thread
            // reads these variables after the join.
            cachedBefore = LowLevelAllocator::GetThreadCachedBlocks();
            releasedBefore = LowLevelAllocator::GetReleasedCachedBlocks();
            if (c.workerAsks)
                c.ask();
            phase = 1;
            while (phase.load() != 2)
                std::this_thread::yield();
            // For a request from the main thread, this release is the moment when the worker gives
            // back the four older blocks. The released block itself then enters the cache, which
            // leaves one.
            FreeWithLabel(blocks[4], kMemBaseObject);
            cachedAfter = LowLevelAllocator::GetThreadCachedBlocks();
            releasedAfter = LowLevelAllocator::GetReleasedCachedBlocks();
        });
        while (phase.load() != 1)
            std::this_thread::yield();
        if (!c.workerAsks)
            c.ask();
        phase = 2;
        worker.join();
        EXPECT_EQ(4u, cachedBefore);
        EXPECT_EQ(1u, cachedAfter) << "only the block released after the request";
        // At least four blocks must have gone back; a higher number is accepted.
        EXPECT_GE(releasedAfter, releasedBefore + 4);
    }
}

// Blocks handed to other threads and freed there go to the freeing thread's
// cache and serve its requests, while the manager asks for the caches'
// blocks back meanwhile: every block stays its own, the statistics come back
// to where they were.
TEST(MemoryManager, SmallBlocksFreedOnOtherThreadsWhileTheManagerAsksForThemBack)
{
    BaseAllocator* objects = MM().GetAllocator(kMemBaseObject);
    const int countBefore = objects->GetNumberOfAllocations();
    const size_t bytesBefore = objects->GetAllocatedMemorySize();
    LogCapture log;
    constexpr int kThreads = 4, kRounds = 3000;
    struct Handoff
    {
        std::mutex lock;
        std::vector<std::pair<uint8_t*, size_t>> blocks;
    };
    // Built at its full length because a mutex cannot be moved, so the vector could not grow
    // later.
    std::vector<Handoff> inboxes(kThreads);
    std::vector<int> damaged(kThreads, 0);
    // Counts the threads that may still hand blocks out. It also tells the main thread when to
    // stop asking.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            uint32_t state = 777u + static_cast<uint32_t>(t);
            // Takes the whole inbox in one swap under the lock, then checks and frees without it,
            // so senders do not wait for that work.
            auto freeInbox = [&] {
                std::vector<std::pair<uint8_t*, size_t>> mine;
                {
                    std::lock_guard<std::mutex> hold(inboxes[t].lock);
                    mine.swap(inboxes[t].blocks);
                }
                for (const auto& [p, size] : mine)
                {
                    for (size_t k = 0; k < size; ++k)
                        damaged[t] += p[k] != static_cast<uint8_t>(size);
                    FreeWithLabel(p, kMemBaseObject);
                }
            };
            for (int i = 0; i < kRounds; ++i)
            {
                state = state * 1664525u + 1013904223u;
                const size_t size = 1 + (state >> 8) % 300;
                uint8_t* p = static_cast<uint8_t*>(AllocateWithLabel(size, 16, kMemBaseObject, 0, "", __LINE__));
                std::memset(p, static_cast<int>(size & 255), size);
                // Adds 1 to 3 to the own index, so a thread never picks its own inbox. With t = 3
                // and top bits 5, the sum is 3 + 1 + 2 = 6, which gives inbox 2.
                Handoff& next = inboxes[(t + 1 + (state >> 28) % (kThreads - 1)) % kThreads];
                {
                    std::lock_guard<std::mutex> hold(next.lock);
                    // The block must be filled before this point, as the receiver may free it as
                    // soon as the lock is released.
                    next.blocks.emplace_back(p, size);
                }
                if (i % 8 == 0)
                    freeInbox();
            }
            running.fetch_sub(1);
            // Nobody may drain for the last time while another thread can still send, or a late
            // block would stay in an inbox and upset the final counts.
            while (running.load() != 0)
                std::this_thread::yield();
            freeInbox();
        });
    // The two kinds of request alternate for as long as a worker is still handing out blocks, so
    // they overlap with allocation and release.
    for (int i = 0; running.load() != 0; ++i)
    {
        if (i % 2 == 0)
            MM().FrameMaintenance(false);
        else
            MM().ReleaseCachedMemory();
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), damaged);
    EXPECT_EQ(countBefore, objects->GetNumberOfAllocations());
    EXPECT_EQ(bytesBefore, objects->GetAllocatedMemorySize());
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST(MemoryManager, TempAllocUsesTheThreadsOwnStack)
{
    // static_cast does no check at run time, so this has to match the type the manager really uses
    // for the temporary allocator.
    auto* temp = static_cast<TLSAllocator<StackAllocator>*>(MM().GetTempAllocator());
    StackAllocator* mainStack = temp->GetCurrentAllocator();
    ASSERT_NE(nullptr, mainStack);
    EXPECT_EQ(1024u * 1024u, mainStack->GetBlockSize());

    void* p = AllocateWithLabel(200, 16, kMemTempAlloc, 0, "", __LINE__);
    // The newest block being the top of the stack shows that this thread's own stack served the
    // request.
    EXPECT_EQ(p, mainStack->GetTop());
    FreeWithLabel(p, kMemTempAlloc);

    // A thread that never got a stack is served by Default.
    const char* owner = nullptr;
    // A std::thread does not go through the engine's Thread class, and nothing here calls
    // ThreadInitialize for it.
    std::thread plain([&] {
        void* q = AllocateWithLabel(200, 16, kMemTempAlloc, 0, "", __LINE__);
        owner = OwnerName(q);
        FreeWithLabel(q, kMemTempAlloc);
    });
    plain.join();
    EXPECT_STREQ("ALLOC_DEFAULT", owner);

    // An engine thread gets a 64 KiB stack for its lifetime.
    struct Probe
    {
        size_t blockSize = 0;
        bool onOwnStack = false;
        bool resized = false;
    } probe;
    Thread engineThread;
    engineThread.Run(
        [](void* data) -> void* {
            Probe* pr = static_cast<Probe*>(data);
            auto* tls = static_cast<TLSAllocator<StackAllocator>*>(GetMemoryManager().GetTempAllocator());
            StackAllocator* stack = tls->GetCurrentAllocator();
            pr->blockSize = stack->GetBlockSize();
            void* q = AllocateWithLabel(100, 16, kMemTempAlloc, 0, "", __LINE__);
            pr->onOwnStack = q == stack->GetTop();
            FreeWithLabel(q, kMemTempAlloc);
            // The resize comes after q is freed, since a stack with live blocks refuses it. The
            // same stack object then reports the new size.
            pr->resized = GetMemoryManager().SetTempAllocatorSize(256 * 1024) && stack->GetBlockSize() == 256 * 1024;
            return nullptr;
        },
        &probe);
    // The probe lives on this stack frame and is written by the thread, so the wait must come
    // before the first read and before the test returns.
    engineThread.WaitForExit();
    EXPECT_EQ(64u * 1024u, probe.blockSize);
    EXPECT_TRUE(probe.onOwnStack);
    EXPECT_TRUE(probe.resized);
}

TEST(MemoryManager, SetTempAllocatorSizeRefusesAStackInUse)
{
    LogCapture capture;
    void* p = AllocateWithLabel(16, 16, kMemTempAlloc, 0, "", __LINE__);
    // One live block of 16 bytes is enough for a refusal, which returns false and logs once.
    EXPECT_FALSE(MM().SetTempAllocatorSize(512 * 1024));
    EXPECT_EQ(1u, capture.CountContaining("SetTempAllocatorSize"));
    FreeWithLabel(p, kMemTempAlloc);
}

TEST(MemoryManager, OutOfMemoryReport)
{
    FailingAllocator failing;
    CustomLabel custom(&failing);
    ASSERT_GE(custom.label, kMemFirstCustomLabel);

    {
        LogCapture capture;
        // The capture ends with its scope, so the next one starts empty and counts just the second
        // failure.
        EXPECT_EQ(nullptr, AllocateWithLabel(1000, 4, custom.label, kAllocateOptionReturnNullIfOutOfMemory, "", 1));
        EXPECT_EQ(0u, capture.Count()) << "the may-fail option reports nothing";
    }

    LogCapture capture;
    EXPECT_EQ(nullptr, AllocateWithLabel(1000, 4, custom.label, 0, "", 77));
    // A report makes two entries: the plain console print first, then the error log.
    ASSERT_EQ(2u, capture.Count());
    const LogCapture::Entry printed = capture.Entries()[0];
    EXPECT_EQ(kConsoleChannelPlain, printed.channel);
    const std::string expectedStart =
        "Could not allocate memory: System out of memory!\n"
        "Trying to allocate: 1000B with 16 alignment. MemoryLabel: Custom\n"
        "Allocation happend at: Line:77 in \n"
        "Memory overview\n\n"
        "[ ALLOC_DEFAULT ] used: ";
    // Only the start is compared, because the usage figures that follow depend on what the process
    // has allocated so far.
    EXPECT_EQ(expectedStart, printed.text.substr(0, expectedStart.size()));
    size_t at = 0;
    for (const char* name : {"ALLOC_DEFAULT", "ALLOC_TEMP_JOB", "IOS new_delete", "ALLOC_GAMEOBJECT", "ALLOC_GFX",
                             "ALLOC_PROFILER"})
    {
        // Each search starts behind the previous hit, so the names must appear in the order of
        // registration.
        const size_t found = printed.text.find(std::string("[ ") + name + " ] used: ", at);
        ASSERT_NE(std::string::npos, found) << name << " in order";
        at = found + 1;
    }
    EXPECT_EQ(std::string::npos, printed.text.find("ALLOC_TEMP_THREAD")) << "only registered allocators";
    // Allocators behind custom labels are left out of the overview too, even the one that failed.
    EXPECT_EQ(std::string::npos, printed.text.find("FAILING"));

    // The same text is logged as a fatal error.
    const LogCapture::Entry logged = capture.Entries()[1];
    EXPECT_EQ(kConsoleChannelError, logged.channel);
    EXPECT_EQ(printed.text + "\n \n(Filename:  Line: 0)\n\n", logged.text);

    // The report's label is the one asked for.
    capture.Clear();
    OutOfMemoryError(5, 16, kMemTexture, 3, "file.cpp");
    EXPECT_TRUE(capture.Contains("Trying to allocate: 5B with 16 alignment. MemoryLabel: Texture\n"
                                 "Allocation happend at: Line:3 in file.cpp\n"));
}

namespace
{
// The print hook is a plain function without user data, so it shares the label and its results
// with the test through globals.
MemLabelId g_FailingLabel;
int g_ReportsSeen = 0;
// Starts as a value that is not null, so finding null later proves that the nested allocation ran
// and failed.
void* g_AllocatedInsideReport = reinterpret_cast<void*>(1);

int AllocatingPrintHook(int channel, const char* format, va_list args)
{
    char text[256];
    // Cutting the report at 255 characters is enough, since only its beginning is compared.
    vsnprintf(text, sizeof(text), format, args);
    if (channel == kConsoleChannelPlain && std::strstr(text, "Could not allocate memory") == text)
    {
        ++g_ReportsSeen;
        // An allocation that fails while the report is being written.
        g_AllocatedInsideReport = AllocateWithLabel(16, 16, g_FailingLabel, 0, "", __LINE__);
    }
    return 0;
}
}

TEST(MemoryManager, FailureInsideTheReportDoesNotReportAgain)
{
    FailingAllocator failing;
    CustomLabel custom(&failing);
    g_FailingLabel = custom.label;
    g_ReportsSeen = 0;
    g_AllocatedInsideReport = reinterpret_cast<void*>(1);
    SetConsolePrintHook(&AllocatingPrintHook);
    EXPECT_EQ(nullptr, AllocateWithLabel(64, 16, custom.label, 0, "", __LINE__));
    // The hook has to go before the capture below, or it would keep allocating inside later
    // reports.
    SetConsolePrintHook(nullptr);
    EXPECT_EQ(1, g_ReportsSeen);
    EXPECT_EQ(nullptr, g_AllocatedInsideReport);
    // One attempt belongs to the outer request and one to the nested one: the second failure still
    // reaches the allocator and just its report is held back.
    EXPECT_EQ(2, failing.attempts);

    // After the report, a failure reports again (printed, then logged).
    LogCapture capture;
    EXPECT_EQ(nullptr, AllocateWithLabel(64, 16, custom.label, 0, "", __LINE__));
    EXPECT_EQ(2u, capture.CountContaining("Could not allocate memory"));
}

TEST(MemoryManager, CustomLabelTable)
{
    FailingAllocator a, b;
    const MemLabelId first = MM().AddCustomAllocator(&a);
    const MemLabelId second = MM().AddCustomAllocator(&b);
    EXPECT_EQ(kMemFirstCustomLabel, first);
    EXPECT_EQ(kMemFirstCustomLabel + 1, second);
    EXPECT_EQ(&a, MM().GetAllocator(first));
    MM().RemoveCustomAllocator(first);
    EXPECT_EQ(nullptr, MM().GetAllocator(first));
    // Reuse takes the entry released last, ahead of entries that were not used yet.
    EXPECT_EQ(first, MM().AddCustomAllocator(&b)) << "a released entry is reused first";
    MM().RemoveCustomAllocator(first);
    MM().RemoveCustomAllocator(first);  // twice: ignored
    MM().RemoveCustomAllocator(second);

    std::vector<MemLabelId> labels;
    // Fills the table until it refuses, which checks both its capacity and the value returned when
    // it is full.
    for (;;)
    {
        const MemLabelId l = MM().AddCustomAllocator(&a);
        if (l == kMemInvalidCustomLabel)
            break;
        labels.push_back(l);
    }
    EXPECT_EQ(size_t(kMemCustomLabelCount), labels.size());
    EXPECT_EQ(kMemFirstCustomLabel + kMemCustomLabelCount - 1, labels.back());
    // Released from the highest down, the free entries are in order again,
    // as the process starts with them.
    std::sort(labels.begin(), labels.end());
    // The lowest label is released last and so is handed out first again, which the checks at the
    // start of this test depend on if it runs once more.
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        MM().RemoveCustomAllocator(*it);

    // A custom label's blocks are found by the owner search.
    auto* stackAllocator = new StackAllocator(4096, "CUSTOM_STACK");
    CustomLabel custom(stackAllocator);
    void* p = AllocateWithLabel(32, 16, custom.label, 0, "", __LINE__);
    EXPECT_STREQ("CUSTOM_STACK", OwnerName(p));
    // The label says Default, yet the block must return to the custom stack, which is why IsEmpty
    // is checked next.
    FreeWithLabel(p, kMemDefault);
    EXPECT_TRUE(stackAllocator->IsEmpty());
    // The entry is removed before the allocator is deleted, so the owner search cannot reach a
    // dead object.
    MM().RemoveCustomAllocator(custom.label);
    // Keeps the guard's destructor from releasing the same entry a second time.
    custom.label = kMemInvalidCustomLabel;
    delete stackAllocator;
}

// Compares the number of live Default blocks around both calls, so a hook that kept or freed a
// block there would be noticed.
TEST(MemoryManager, UnloadHooksDoNothing)
{
    const int before = MM().GetAllocator(kMemDefault)->GetNumberOfAllocations();
    MM().BeginUnusedAssetsMarking();
    MM().EndUnusedAssetsMarking();
    EXPECT_EQ(before, MM().GetAllocator(kMemDefault)->GetNumberOfAllocations());
}

// The memory manager before its standard allocators exist and after they are
// torn down. Each test runs in a process of its own with GoogleTest's main;
// the manager cannot be rebuilt, so each test takes it through its life cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/LogCapture.h"

namespace
{
MemoryManager& MM()
{
    return GetMemoryManager();
}

const char* OwnerName(const void* p)
{
    BaseAllocator* owner = MM().GetAllocatorContainingPtr(p);
    return owner ? owner->GetName() : "none";
}
}

TEST(LifeCycle, UnbuiltServesEveryLabelFromTheFallback)
{
    ASSERT_FALSE(MM().IsActive());
    ASSERT_FALSE(MM().AreAllocatorsSetUp());
    EXPECT_EQ(0, MM().GetRegisteredAllocatorCount());
    EXPECT_EQ(nullptr, MM().GetTempAllocator());
    EXPECT_STREQ("ALLOC_FALLBACK", MM().GetFallbackAllocator()->GetName());
    for (MemLabelId label : {kMemDefault, kMemNewDelete, kMemTempAlloc, kMemTempJobAlloc, kMemTexture})
    {
        EXPECT_STREQ("ALLOC_FALLBACK", MM().GetAllocator(label)->GetName());
        void* p = AllocateWithLabel(100, 16, label, 0, "", __LINE__);
        EXPECT_STREQ("ALLOC_FALLBACK", OwnerName(p)) << GetMemoryLabelName(label);
        FreeWithLabel(p, label);
    }
    int* object = new int(3);
    EXPECT_STREQ("ALLOC_FALLBACK", OwnerName(object));
    delete object;

    // Out of memory here gives null and no report.
    orvex::test::LogCapture capture;
    EXPECT_EQ(nullptr, AllocateWithLabel(SIZE_MAX / 2, 16, kMemDefault, 0, "", __LINE__));
    EXPECT_EQ(0u, capture.CountContaining("Could not allocate memory"));

    TempString overview;
    PrintMemoryOverview(overview);
    EXPECT_EQ("Memory overview\n\n", std::string(overview.c_str()));
}

// The global operators' every form on the fallback: each block aligned as
// asked, of at least its size, its own (no overlap), and counted in the
// fallback's statistics until it is freed.
TEST(LifeCycle, GlobalNewOnTheFallbackIsAlignedAndCounted)
{
    ASSERT_FALSE(MM().IsActive());
    BaseAllocator* fallback = MM().GetFallbackAllocator();
    struct Block
    {
        unsigned char* p;
        size_t size;
        int form;
    };
    std::vector<Block> blocks;
    blocks.reserve(1000);
    const size_t allocatedBefore = fallback->GetAllocatedMemorySize();
    const int countBefore = fallback->GetNumberOfAllocations();
    constexpr size_t kAlignOfForm[] = {16, 16, 32, 64};
    size_t counted = 0;
    for (size_t size = 0; size < 700; size += size < 80 ? 1 : 13)
        for (int form = 0; form < 4; ++form)
        {
            void* p = form == 0   ? ::operator new(size)
                      : form == 1 ? ::operator new[](size)
                      : form == 2 ? ::operator new(size, std::align_val_t(32))
                                  : ::operator new[](size, std::align_val_t(64));
            ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % kAlignOfForm[form]) << "size " << size << " form " << form;
            ASSERT_STREQ("ALLOC_FALLBACK", OwnerName(p));
            ASSERT_GE(fallback->GetPtrSize(p), size);
            counted += fallback->GetPtrSize(p);
            std::memset(p, static_cast<int>(blocks.size() & 0xFF), size);
            blocks.push_back({static_cast<unsigned char*>(p), size, form});
        }
    EXPECT_EQ(allocatedBefore + counted, fallback->GetAllocatedMemorySize());
    EXPECT_EQ(countBefore + static_cast<int>(blocks.size()), fallback->GetNumberOfAllocations());
    EXPECT_TRUE(fallback->CheckIntegrity());
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const Block& b = blocks[i];
        for (size_t k = 0; k < b.size; ++k)
            ASSERT_EQ(static_cast<unsigned char>(i & 0xFF), b.p[k]) << "block " << i << " byte " << k;
        switch (b.form)
        {
        case 0: ::operator delete(b.p); break;
        case 1: ::operator delete[](b.p); break;
        case 2: ::operator delete(b.p, std::align_val_t(32)); break;
        default: ::operator delete[](b.p, std::align_val_t(64)); break;
        }
    }
    EXPECT_EQ(allocatedBefore, fallback->GetAllocatedMemorySize());
    EXPECT_EQ(countBefore, fallback->GetNumberOfAllocations());
}

TEST(LifeCycle, FallbackBlocksAreFreedThroughTheirOwnerLater)
{
    BaseAllocator* fallback = MM().GetFallbackAllocator();
    void* early = AllocateWithLabel(64, 16, kMemDefault, 0, "", __LINE__);
    std::memset(early, 4, 64);
    std::string* earlyString = new std::string(100, 'e');
    const int fallbackBlocks = fallback->GetNumberOfAllocations();

    InitializeMainThreadAllocators();
    ASSERT_TRUE(MM().IsActive());
    EXPECT_STREQ("ALLOC_DEFAULT", MM().GetAllocator(kMemDefault)->GetName());

    // The label's allocator declines, the owner search finds the fallback.
    FreeWithLabel(early, kMemDefault);
    delete earlyString;
    EXPECT_EQ(fallbackBlocks - 3, fallback->GetNumberOfAllocations());

    // A fallback block resized under a label moves into that label's allocator.
    void* moving = fallback->Allocate(32, 16);
    std::memset(moving, 6, 32);
    void* moved = ReallocateWithLabel(moving, 64, 16, kMemDefault, 0, "", __LINE__);
    EXPECT_STREQ("ALLOC_DEFAULT", OwnerName(moved));
    EXPECT_EQ(6, static_cast<unsigned char*>(moved)[31]);
    FreeWithLabel(moved, kMemDefault);

    CleanupThreadAllocators();
}

TEST(LifeCycle, TornDownManagerServesTheFallbackAndReleasesOldBlocks)
{
    InitializeMainThreadAllocators();
    void* kept = AllocateWithLabel(200, 16, kMemDefault, 0, "", __LINE__);
    void* keptObject = AllocateWithLabel(200, 16, kMemBaseObject, 0, "", __LINE__);
    void* resized = AllocateWithLabel(40, 16, kMemTexture, 0, "", __LINE__);
    std::memset(resized, 8, 40);
    std::vector<int>* keptNew = new std::vector<int>(1000, 1);
    void* job = AllocateWithLabel(100, 16, kMemTempJobAlloc, 0, "", __LINE__);
    FreeWithLabel(job, kMemTempJobAlloc);
    FreeWithLabel(AllocateWithLabel(100, 16, kMemDefault, 0, "", __LINE__), kMemDefault);
    EXPECT_NE(0u, LowLevelAllocator::GetThreadCachedBlocks());

    CleanupThreadAllocators();
    EXPECT_EQ(0u, LowLevelAllocator::GetThreadCachedBlocks()) << "teardown gives the cached blocks back";
    EXPECT_FALSE(MM().IsActive());
    EXPECT_TRUE(MM().AreAllocatorsSetUp());
    EXPECT_EQ(0, MM().GetRegisteredAllocatorCount());
    EXPECT_EQ(nullptr, MM().GetTempAllocator());
    EXPECT_STREQ("ALLOC_FALLBACK", MM().GetAllocator(kMemDefault)->GetName());

    void* late = AllocateWithLabel(100, 16, kMemTempAlloc, 0, "", __LINE__);
    EXPECT_STREQ("ALLOC_FALLBACK", OwnerName(late));
    FreeWithLabel(late, kMemTempAlloc);

    // Blocks of the torn-down allocators are still released (a leak would
    // fail this process), and a resize moves them to the fallback.
    void* moved = ReallocateWithLabel(resized, 80, 16, kMemTexture, 0, "", __LINE__);
    EXPECT_STREQ("ALLOC_FALLBACK", OwnerName(moved));
    EXPECT_EQ(8, static_cast<unsigned char*>(moved)[39]);
    FreeWithLabel(moved, kMemTexture);
    FreeWithLabel(kept, kMemDefault);
    FreeWithLabel(keptObject, kMemBaseObject);
    EXPECT_EQ(1000u, keptNew->size());
    delete keptNew;

    // Unknown pointers are left alone while torn down.
    int onStack = 0;
    FreeWithLabel(&onStack, kMemDefault);
}

TEST(LifeCycle, OnlyTheMainThreadBuildsTheAllocators)
{
    Thread worker;
    worker.Run([](void*) -> void* {
        GetMemoryManager().ThreadInitialize(0);
        GetMemoryManager().ThreadCleanup();
        return nullptr;
    }, nullptr);
    worker.WaitForExit();
    EXPECT_FALSE(MM().AreAllocatorsSetUp());

    InitializeMainThreadAllocators();
    EXPECT_TRUE(MM().IsActive());
    // Running the main thread's step again changes nothing.
    InitializeMainThreadAllocators();
    EXPECT_EQ(6, MM().GetRegisteredAllocatorCount());
    CleanupThreadAllocators();
    EXPECT_FALSE(MM().IsActive());
    // And tearing down twice neither.
    CleanupThreadAllocators();
    EXPECT_FALSE(MM().IsActive());
}

#pragma once
#include <stdlib.h>

#include <cstddef>

#include "Platform/MallocSize.h"
#include "Runtime/Allocator/BaseAllocator.h"

// The thin allocator behind the global operator new: the system heap itself,
// with the heap's block-size query telling its blocks apart. No statistics.
class IphoneNewLabelAllocator final : public BaseAllocator
{
public:
    explicit IphoneNewLabelAllocator(const char* name) : BaseAllocator(name), m_RegionOverflowLogged(false) {}

    // malloc's blocks already have the heap's own alignment, which is at least
    // the registry's granularity (a block that were not would be refused).
    static constexpr uint32_t kHeapAlignment = alignof(std::max_align_t);
    static_assert(kHeapAlignment >= orvex::platform::heaptracking::kTrackedBlockAlignment,
                  "blocks of the heap must start on the registry's granularity");

    void* Allocate(size_t size, uint32_t align) override
    {
        void* block = nullptr;
        if (align > kHeapAlignment)
        {
            if (posix_memalign(&block, align, size) != 0)
                return nullptr;
        }
        else
            block = malloc(size);
        if (block != nullptr &&
            orvex::platform::TrackHeapBlock(block) != orvex::platform::AddressBitmap::kSetInRegion)
            return TrackedSlowly(block, orvex::platform::TrackHeapBlock(block));
        return block;
    }
    bool TryDeallocate(void* ptr) override
    {
        if (ptr == nullptr)
            return true;
        // The ownership test and the release in one look-up.
        if (!orvex::platform::UntrackHeapBlock(ptr))
            return false;
        free(ptr);
        return true;
    }
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;

private:
    void* Track(void* block);
    // After TrackHeapBlock placed a block in the overflow record or failed.
    void* TrackedSlowly(void* block, orvex::platform::AddressBitmap::SetResult result);
    bool m_RegionOverflowLogged;
};

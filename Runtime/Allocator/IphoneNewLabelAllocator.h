#pragma once
#include "Runtime/Allocator/BaseAllocator.h"

// The thin allocator behind the global operator new: the system heap itself,
// with the heap's block-size query telling its blocks apart. No statistics.
class IphoneNewLabelAllocator : public BaseAllocator
{
public:
    explicit IphoneNewLabelAllocator(const char* name) : BaseAllocator(name), m_RegionOverflowLogged(false) {}

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;

private:
    void* Track(void* block);
    bool m_RegionOverflowLogged;
};

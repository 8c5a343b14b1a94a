#pragma once
#include "Runtime/Allocator/BaseAllocator.h"

// One thread's temporary stack over a single system block, used without locks
// by its own thread. Allocations are freed in any order; space comes back when
// everything above it is gone. What does not fit overflows into the allocator
// of label TempJobAlloc, and after such overflow the block grows (in
// FrameMaintenance, once the stack is empty) so the same demand fits next time.
class StackAllocator final : public BaseAllocator
{
public:
    StackAllocator(size_t blockSize, const char* name);
    ~StackAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override { TryDeallocate(ptr); }
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    void FrameMaintenance(bool cleanup) override;
    // 16 header bytes per live allocation.
    size_t GetBookKeepingMemorySize() const override { return static_cast<size_t>(m_NumAllocations) * 16; }

    // The in-block part of Allocate (no overflow): null when it does not fit.
    void* AllocateInBlock(size_t size, uint32_t align)
    {
        // Members are read into locals first: the header stores below may
        // alias anything, and would make the compiler read them again.
        char* const previousTop = m_Top;
        const uintptr_t mask = static_cast<uintptr_t>(align) - 1;
        // The header area (16 bytes rounded up to the alignment) is a multiple
        // of the alignment, so the space needed after U is the size rounded
        // up. A missing block has a free start and end of 0: nothing fits.
        const uintptr_t header = align > 16 ? align : 16;
        const uintptr_t u = ((reinterpret_cast<uintptr_t>(m_FreeStart) + mask) & ~mask) + header;
        const uintptr_t end = reinterpret_cast<uintptr_t>(m_Block) + m_BlockSize;
        if (size >= kMaxStackRequest || u > end || end - u < ((size + mask) & ~mask))
            return nullptr;
        char* user = reinterpret_cast<char*>(u);
        m_Top = user;
        m_FreeStart = user + size;
        CountIn(size);
        std::memcpy(user - 16, &previousTop, sizeof(previousTop));
        allocutil::Store32(user - 8, static_cast<uint32_t>(size) << 1);
        return user;
    }
    // Releases ptr when it is the top allocation (the last-in first-out case).
    bool DeallocateIfTop(void* ptr)
    {
        if (ptr != m_Top || ptr == nullptr)
            return false;
        CountOut(SizeOf(ptr));
        char* top = PreviousOf(ptr);
        char* freeStart = m_Block;
        while (top != nullptr)
        {
            const uint32_t word = allocutil::Load32(top - 8);
            if ((word & 1) == 0)
            {
                freeStart = top + (word >> 1);
                break;
            }
            top = PreviousOf(top);
        }
        m_Top = top;
        m_FreeStart = freeStart;
        return true;
    }

    // Replaces the (empty) block by one of the given size; false when the
    // stack holds allocations.
    bool SetBlockSize(size_t size);

    const char* GetBlock() const { return m_Block; }
    size_t GetBlockSize() const { return m_BlockSize; }
    const void* GetTop() const { return m_Top; }
    bool IsEmpty() const { return m_Top == nullptr; }
    size_t GetOverflowBytesInUse() const { return m_OverflowInUse; }
    size_t GetOverflowPeak() const { return m_OverflowPeak; }

    // Requests of this size or more never go on the stack (the size word has 31 bits).
    static constexpr size_t kMaxStackRequest = size_t(1) << 31;

private:
    void CountIn(size_t size)
    {
        m_AllocatedBytes += size;
        ++m_NumAllocations;
        UpdatePeak();
    }
    void CountOut(size_t size)
    {
        m_AllocatedBytes -= size;
        --m_NumAllocations;
    }
    bool InBlock(const void* ptr) const
    {
        const char* p = static_cast<const char*>(ptr);
        return p >= m_Block && p < m_Block + m_BlockSize;
    }
    static size_t SizeOf(const void* user) { return allocutil::Load32(static_cast<const char*>(user) - 8) >> 1; }
    static bool IsFreed(const void* user) { return allocutil::Load32(static_cast<const char*>(user) - 8) & 1; }
    static char* PreviousOf(const void* user)
    {
        char* previous;
        std::memcpy(&previous, static_cast<const char*>(user) - 16, sizeof(previous));
        return previous;
    }
    char* FreeStart() const { return m_Top ? m_Top + SizeOf(m_Top) : m_Block; }
    void* AllocateOverflow(size_t size, uint32_t align);

    char* m_Block;
    size_t m_BlockSize;
    char* m_Top;
    char* m_FreeStart;  // the end of the top allocation, or the block start
    size_t m_OverflowInUse;
    size_t m_OverflowPeak;
};

/*
 * Bumps a pointer through one malloc block and links each allocation to the previous one by a
 * header just below the user memory. Allocate falls back to the job allocator when the request
 * does not fit, and Reallocate and TryDeallocate tell the two apart by address. The recorded
 * overflow peak later lets FrameMaintenance size a larger block.
 */
#include "Runtime/Allocator/StackAllocator.h"

#include <cstdlib>

#include "Runtime/Allocator/MemoryManager.h"

using namespace allocutil;

namespace
{
BaseAllocator* JobAllocator()
{
    return GetMemoryManager().GetAllocator(kMemTempJobAlloc);
}
}

// A failed malloc gives a size of 0, so requests then go to the job allocator. m_Block must stay
// declared ahead of m_BlockSize and m_FreeStart, which read it.
StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : BaseAllocator(name)
    , m_Block(static_cast<char*>(std::malloc(blockSize)))
    , m_BlockSize(m_Block ? blockSize : 0)
    , m_Top(nullptr)
    , m_FreeStart(m_Block)
    , m_OverflowInUse(0)
    , m_OverflowPeak(0)
{
    m_ReservedBytes = m_BlockSize;
}

StackAllocator::~StackAllocator()
{
    std::free(m_Block);
}

void* StackAllocator::AllocateOverflow(size_t size, uint32_t align)
{
    BaseAllocator* job = JobAllocator();
    if (job == nullptr)
        return nullptr;
    void* p = job->Allocate(size, ManagerAlignment(align));
    if (p != nullptr)
    {
        // Counts the size the job allocator reports, not the request, so that TryDeallocate later
        // subtracts the same amount.
        m_OverflowInUse += job->GetPtrSize(p);
        if (m_OverflowInUse > m_OverflowPeak)
            m_OverflowPeak = m_OverflowInUse;
    }
    return p;
}

void* StackAllocator::Allocate(size_t size, uint32_t align)
{
    if (align == 0)
        align = 1;
    if (void* p = AllocateInBlock(size, align))
        return p;
    return AllocateOverflow(size, align);
}

bool StackAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr || DeallocateIfTop(ptr))
        return true;
    if (!InBlock(ptr))
    {
        // Overflow memory lives in the job allocator; anything else is not ours.
        BaseAllocator* job = JobAllocator();
        if (job == nullptr || !job->Contains(ptr))
            return false;
        m_OverflowInUse -= job->GetPtrSize(ptr);
        job->Deallocate(ptr);
        return true;
    }
    char* user = static_cast<char*>(ptr);
    const uint32_t word = Load32(user - 8);
    // The low bit marks a freed entry: 100 bytes are stored as 200 and become 201. A second free
    // finds the bit set and leaves the counters alone.
    if ((word & 1) == 0)
    {
        CountOut(word >> 1);
        Store32(user - 8, word | 1);
    }
    return true;
}

void* StackAllocator::Reallocate(void* ptr, size_t size, uint32_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (align == 0)
        align = 1;
    if (!InBlock(ptr))
    {
        BaseAllocator* job = JobAllocator();
        if (job == nullptr || !job->Contains(ptr))
            return nullptr;
        const size_t before = job->GetPtrSize(ptr);
        void* p = job->Reallocate(ptr, size, ManagerAlignment(align));
        if (p != nullptr)
        {
            m_OverflowInUse = m_OverflowInUse - before + job->GetPtrSize(p);
            if (m_OverflowInUse > m_OverflowPeak)
                m_OverflowPeak = m_OverflowInUse;
        }
        return p;
    }
    char* user = static_cast<char*>(ptr);
    const size_t oldSize = SizeOf(user);
    const size_t freeAfterTop = static_cast<size_t>(m_Block + m_BlockSize - FreeStart());
    // The top may grow or shrink in place, lower entries only shrink. With a 100-byte top and 50
    // bytes free behind it, 149 stays and 150 moves.
    if ((user == m_Top || oldSize >= size) && reinterpret_cast<uintptr_t>(user) % align == 0 &&
        size < oldSize + freeAfterTop && size < kMaxStackRequest)
    {
        const uint32_t word = Load32(user - 8);
        Store32(user - 8, (static_cast<uint32_t>(size) << 1) | (word & 1));
        if (user == m_Top)
            m_FreeStart = user + size;
        if ((word & 1) == 0)
        {
            m_AllocatedBytes = m_AllocatedBytes - oldSize + size;
            UpdatePeak();
        }
        return user;
    }
    // The old memory is released only after the copy, so a failed allocation leaves ptr valid.
    void* fresh = Allocate(size, align);
    if (fresh == nullptr)
        return nullptr;
    std::memcpy(fresh, user, oldSize < size ? oldSize : size);
    TryDeallocate(user);
    return fresh;
}

bool StackAllocator::Contains(const void* ptr)
{
    if (ptr == nullptr)
        return false;
    // A zero-size allocation can sit exactly at the block's end, outside InBlock's range, so the
    // top is compared first.
    if (ptr == m_Top || (m_Top != nullptr && InBlock(ptr)))
        return true;
    if (InBlock(ptr))
        return false;
    BaseAllocator* job = JobAllocator();
    return job != nullptr && job->Contains(ptr);
}

size_t StackAllocator::GetPtrSize(const void* ptr)
{
    if (InBlock(ptr))
        return SizeOf(ptr);
    BaseAllocator* job = JobAllocator();
    return job ? job->GetPtrSize(ptr) : 0;
}

void StackAllocator::FrameMaintenance(bool)
{
    if (m_Top != nullptr || m_OverflowInUse != 0 || m_OverflowPeak == 0)
        return;
    const size_t need = m_BlockSize + m_OverflowPeak;
    const size_t oneMiB = 1024 * 1024;
    // A 256 KiB block with a 100 KiB peak needs 356 KiB and gets 512 KiB; a need of 2.5 MiB gets 3
    // MiB.
    size_t size = 1;
    while (size < need)
        size = size <= oneMiB ? size * 2 : size + oneMiB;
    if (SetBlockSize(size))
    {
        m_OverflowInUse = 0;
        m_OverflowPeak = 0;
    }
}

bool StackAllocator::SetBlockSize(size_t size)
{
    if (m_Top != nullptr)
        return false;
    // Allocating before freeing keeps the old block usable on failure; FrameMaintenance then keeps
    // its peak and tries again when next called.
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr)
        return false;
    std::free(m_Block);
    m_Block = block;
    m_FreeStart = block;
    m_BlockSize = size;
    m_ReservedBytes = size;
    return true;
}

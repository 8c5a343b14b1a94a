/*
 * Serves requests from TLSF pools and gives a request that no pool takes a system block of its
 * own. Small and large requests use separate rings of pools. Freeing looks first for the pool
 * whose address range holds the pointer, then for a large block with that exact user address; a
 * pool goes back to LL when its last block is freed. Allocating, resizing and freeing hold the
 * recursive mutex throughout if locking is on. Linking and unlinking take it even with locking
 * off, because other threads' queries walk the lists.
 */
#include "Runtime/Allocator/DynamicHeapAllocator.h"

#include <initializer_list>

#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/TLSF.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Thread.h"

using namespace allocutil;

namespace
{
// Holds the mutex for the whole operation when the allocator locks.
class OptionalLock
{
public:
    OptionalLock(RecursiveMutex& mutex, bool take) : m_Mutex(take ? &mutex : nullptr)
    {
        if (m_Mutex)
            m_Mutex->Lock();
    }
    ~OptionalLock()
    {
        if (m_Mutex)
            m_Mutex->Unlock();
    }

private:
    // Null when no lock was asked for, so the destructor releases exactly what the constructor
    // took.
    RecursiveMutex* m_Mutex;
};

// v must not be 0, for which __builtin_clzll is undefined. 1000 has 54 leading zeros and gives 9.
inline int FloorLog2(size_t v)
{
    return 63 - __builtin_clzll(static_cast<unsigned long long>(v));
}
}

template<class LL>
DynamicHeapAllocator<LL>::DynamicHeapAllocator(size_t poolSize, size_t splitSize, bool useLocking, const char* name)
    : BaseAllocator(name)
    , m_UseLocking(useLocking)
    , m_PoolSize(poolSize < tlsf::kMinimumPoolSize ? tlsf::kMinimumPoolSize : poolSize)
    , m_SplitSize(splitSize)
    , m_LargeBlocks(nullptr)
{
    // Each list head is a sentinel in a ring and an empty list points at itself, so Unlink and
    // PushFront need no null checks.
    m_SmallPools.prev = m_SmallPools.next = &m_SmallPools;
    m_LargePools.prev = m_LargePools.next = &m_LargePools;
}

template<class LL>
DynamicHeapAllocator<LL>::~DynamicHeapAllocator()
{
    MutexLock lock(m_Mutex);
    // Memory goes back to LL whether or not its blocks are still in use, so no pointer from this
    // allocator may be used afterwards.
    for (Pool* list : {&m_SmallPools, &m_LargePools})
    {
        while (list->next != list)
        {
            Pool* p = list->next;
            Unlink(p);
            LL::Free(p->memory, p->size);
            LL::Free(p, sizeof(Pool));
        }
    }
    while (m_LargeBlocks != nullptr)
    {
        LargeBlock* b = m_LargeBlocks;
        m_LargeBlocks = b->next;
        LL::Free(b->raw, b->rawSize);
        LL::Free(b, sizeof(LargeBlock));
    }
}

template<class LL>
void DynamicHeapAllocator<LL>::Unlink(Pool* p)
{
    p->prev->next = p->next;
    p->next->prev = p->prev;
    p->prev = p->next = p;
}

template<class LL>
void DynamicHeapAllocator<LL>::PushFront(Pool* list, Pool* p)
{
    p->next = list->next;
    p->prev = list;
    list->next->prev = p;
    list->next = p;
}

template<class LL>
size_t DynamicHeapAllocator<LL>::RoundedRequestSize(size_t size, uint32_t align)
{
    // Rounds up to the alignment, then to one of 32 steps per power of two, so that requests of
    // nearly equal size ask for the same size. For 5000 bytes at alignment 8, FloorLog2 is 12, the
    // step 128 and the result 5120. Below 32 the shift would be negative, hence the test.
    size_t r = AlignUpSize(size, align == 0 ? 1 : align);
    if (r > 32)
        r = AlignUpSize(r, size_t(1) << (FloorLog2(r) - 5));
    return r;
}

template<class LL>
bool DynamicHeapAllocator<LL>::NeedsLockForQuery() const
{
    // With locking off, the main thread queries without the mutex; any other thread must take it,
    // since the lists may change meanwhile.
    return m_UseLocking || !Thread::CurrentThreadIsMainThread();
}

template<class LL>
void* DynamicHeapAllocator<LL>::TryPool(Pool* pool, size_t rounded, uint32_t align)
{
    void* p = align > 8 ? tlsf::Memalign(pool->tlsf, align, rounded) : tlsf::Malloc(pool->tlsf, rounded);
    if (p == nullptr)
        return nullptr;
    ++pool->liveBlocks;
    // Counts the size TLSF gave the block, not the request. DeallocateLocked subtracts the same
    // measure, which keeps the total balanced.
    m_AllocatedBytes += tlsf::BlockSize(p);
    UpdatePeak();
    ++m_NumAllocations;
    return p;
}

template<class LL>
typename DynamicHeapAllocator<LL>::Pool* DynamicHeapAllocator<LL>::NewPool(Pool* list, size_t request)
{
    size_t size = m_PoolSize;
    void* memory = LL::Malloc(size);
    // A smaller pool still beats a system block of its own, down to just
    // above twice the request.
    while (memory == nullptr && size / 2 > 2 * request && size / 2 >= tlsf::kMinimumPoolSize)
    {
        // With 16 MB pools and a request of 1 MB, this tries 8 MB and 4 MB at most; 2 MB is not
        // above twice the request.
        size /= 2;
        memory = LL::Malloc(size);
    }
    if (memory == nullptr)
        return nullptr;
    Pool* pool = static_cast<Pool*>(LL::Malloc(sizeof(Pool)));
    void* instance = pool ? tlsf::Create(memory, size) : nullptr;
    // Nothing is linked or counted yet, so giving back both pieces undoes everything.
    if (instance == nullptr)
    {
        LL::Free(pool, sizeof(Pool));
        LL::Free(memory, size);
        return nullptr;
    }
    pool->tlsf = instance;
    pool->memory = memory;
    pool->size = size;
    pool->liveBlocks = 0;
    m_ReservedBytes += size;
    // The mutex is recursive, so taking it again under the caller's OptionalLock does not
    // deadlock.
    MutexLock lock(m_Mutex);
    PushFront(list, pool);
    return pool;
}

template<class LL>
void* DynamicHeapAllocator<LL>::Allocate(size_t size, uint32_t align)
{
    OptionalLock lock(m_Mutex, m_UseLocking);
    return AllocateLocked(size, align);
}

template<class LL>
void* DynamicHeapAllocator<LL>::AllocateLocked(size_t size, uint32_t align)
{
    // HeaderBlockGap masks with align - 1, which for 0 would be all ones.
    if (align == 0)
        align = 1;
    const size_t rounded = RoundedRequestSize(size, align);
    Pool* list = rounded < m_SplitSize ? &m_SmallPools : &m_LargePools;

    // With 1 MB pools, a 300 KB request tries the front pool and then gets a system block, while
    // 200 KB searches the whole list and may open a new pool.
    if (size < m_PoolSize && list->next != list)
        if (void* p = TryPool(list->next, rounded, align))
            return p;

    // The walk runs from the tail, so the front pool, which has just failed, comes last.
    if (size < m_PoolSize / 4)
    {
        // The most recently successful pool goes to the front.
        for (Pool* pool = list->prev; pool != list; pool = pool->prev)
        {
            if (void* p = TryPool(pool, rounded, align))
            {
                MutexLock listLock(m_Mutex);
                Unlink(pool);
                PushFront(list, pool);
                return p;
            }
        }
        if (Pool* pool = NewPool(list, size))
            if (void* p = TryPool(pool, rounded, align))
                return p;
    }

    // A system block of its own.
    LargeBlock* record = static_cast<LargeBlock*>(LL::Malloc(sizeof(LargeBlock)));
    if (record == nullptr)
        return nullptr;
    bool overflow = false;
    // Leaves room for the header and the widest gap: 1000 bytes at alignment 16 need 1000 + 15 + 8
    // = 1023.
    const size_t rawSize = HeaderBlockRawSize(size, align, overflow);
    void* raw = overflow ? nullptr : LL::Malloc(rawSize);
    if (raw == nullptr)
    {
        PrintConsole("DynamicHeapAllocator out of memory - Could not get memory for large allocation");
        LL::Free(record, sizeof(LargeBlock));
        return nullptr;
    }
    record->raw = raw;
    // The header repeats the size just before the user address, so Reallocate and GetPtrSize can
    // read it without finding the record.
    record->user = WriteHeaderBlock(raw, size, align);
    record->rawSize = rawSize;
    record->size = size;
    m_ReservedBytes += size;
    {
        MutexLock listLock(m_Mutex);
        record->next = m_LargeBlocks;
        m_LargeBlocks = record;
    }
    m_AllocatedBytes += size;
    // Gap and header count as book-keeping, not as reserved bytes; DeallocateLocked must take off
    // the same three amounts.
    m_BookKeepingBytes += rawSize - size;
    UpdatePeak();
    ++m_NumAllocations;
    return record->user;
}

template<class LL>
typename DynamicHeapAllocator<LL>::Pool* DynamicHeapAllocator<LL>::FindPool(const void* ptr)
{
    // Any address inside a pool's memory matches, not just the start of a block.
    const char* p = static_cast<const char*>(ptr);
    for (Pool* list : {&m_SmallPools, &m_LargePools})
        for (Pool* pool = list->next; pool != list; pool = pool->next)
        {
            const char* start = static_cast<const char*>(pool->memory);
            if (p >= start && p < start + pool->size)
                return pool;
        }
    return nullptr;
}

template<class LL>
typename DynamicHeapAllocator<LL>::LargeBlock* DynamicHeapAllocator<LL>::FindLargeBlock(const void* ptr,
                                                                                       LargeBlock** previous)
{
    LargeBlock* prev = nullptr;
    // The list is singly linked, so the walk remembers the record before the match; the caller
    // gets null when the match is the first.
    for (LargeBlock* b = m_LargeBlocks; b != nullptr; prev = b, b = b->next)
        if (b->user == ptr)
        {
            if (previous)
                *previous = prev;
            return b;
        }
    return nullptr;
}

template<class LL>
void DynamicHeapAllocator<LL>::ReleasePool(Pool* pool)
{
    {
        MutexLock lock(m_Mutex);
        Unlink(pool);
    }
    m_ReservedBytes -= pool->size;
    LL::Free(pool->memory, pool->size);
    LL::Free(pool, sizeof(Pool));
}

template<class LL>
bool DynamicHeapAllocator<LL>::DeallocateLocked(void* ptr)
{
    if (Pool* pool = FindPool(ptr))
    {
        // The size has to be read before tlsf::Free gives the block up.
        m_AllocatedBytes -= tlsf::BlockSize(ptr);
        --m_NumAllocations;
        --pool->liveBlocks;
        tlsf::Free(pool->tlsf, ptr);
        // ReleasePool frees the pool record too, so pool must not be touched afterwards.
        if (pool->liveBlocks == 0)
            ReleasePool(pool);
        return true;
    }
    LargeBlock* previous = nullptr;
    LargeBlock* block;
    {
        // One hold covers search and unlinking, so previous is still the neighbour when the link
        // changes.
        MutexLock lock(m_Mutex);
        block = FindLargeBlock(ptr, &previous);
        if (block == nullptr)
            return false;
        (previous ? previous->next : m_LargeBlocks) = block->next;
    }
    m_AllocatedBytes -= block->size;
    m_ReservedBytes -= block->size;
    m_BookKeepingBytes -= block->rawSize - block->size;
    --m_NumAllocations;
    LL::Free(block->raw, block->rawSize);
    LL::Free(block, sizeof(LargeBlock));
    return true;
}

template<class LL>
bool DynamicHeapAllocator<LL>::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    OptionalLock lock(m_Mutex, m_UseLocking);
    return DeallocateLocked(ptr);
}

template<class LL>
void DynamicHeapAllocator<LL>::Deallocate(void* ptr)
{
    // A pointer found in no pool and no large block changes nothing.
    TryDeallocate(ptr);
}

template<class LL>
void* DynamicHeapAllocator<LL>::Reallocate(void* ptr, size_t size, uint32_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (size == 0)
    {
        Deallocate(ptr);
        return nullptr;
    }
    if (align == 0)
        align = 1;
    OptionalLock lock(m_Mutex, m_UseLocking);
    size_t oldSize;
    if (Pool* pool = FindPool(ptr))
    {
        const size_t before = tlsf::BlockSize(ptr);
        // The block stays in the same pool, so the byte count changes but the number of
        // allocations does not.
        if (void* p = tlsf::Realloc(pool->tlsf, ptr, AlignUpSize(size, align), align))
        {
            m_AllocatedBytes = m_AllocatedBytes - before + tlsf::BlockSize(p);
            UpdatePeak();
            return p;
        }
        oldSize = before;
    }
    else
        oldSize = HeaderBlockSize(ptr);

    // A large block, or a pool block its pool could not resize, moves to new memory. The old block
    // is freed last, so when this allocation fails it stays valid and the caller still owns it.
    void* fresh = AllocateLocked(size, align);
    if (fresh == nullptr)
        return nullptr;
    std::memcpy(fresh, ptr, size < oldSize ? size : oldSize);
    DeallocateLocked(ptr);
    return fresh;
}

template<class LL>
bool DynamicHeapAllocator<LL>::Contains(const void* ptr)
{
    if (ptr == nullptr)
        return false;
    OptionalLock lock(m_Mutex, NeedsLockForQuery());
    return FindPool(ptr) != nullptr || FindLargeBlock(ptr, nullptr) != nullptr;
}

template<class LL>
size_t DynamicHeapAllocator<LL>::GetPtrSize(const void* ptr)
{
    OptionalLock lock(m_Mutex, NeedsLockForQuery());
    if (FindPool(ptr) != nullptr)
        return tlsf::BlockSize(ptr);
    // A pointer outside the pools is taken for a large block without a search, so ptr must belong
    // to this allocator.
    return HeaderBlockSize(ptr);
}

template<class LL>
bool DynamicHeapAllocator<LL>::CheckIntegrity()
{
    MutexLock lock(m_Mutex);
    bool ok = true;
    for (Pool* list : {&m_SmallPools, &m_LargePools})
        for (Pool* pool = list->next; pool != list; pool = pool->next)
        {
            // The check stands before ok, so the remaining pools are still checked after one
            // fails.
            ok = tlsf::CheckIntegrity(pool->tlsf) && ok;
            tlsf::WalkPool(
                pool->tlsf, [](void*, size_t, bool, void*) {}, nullptr);
        }
    return ok;
}

template<class LL>
int DynamicHeapAllocator<LL>::GetPoolCount()
{
    MutexLock lock(m_Mutex);
    int count = 0;
    for (Pool* list : {&m_SmallPools, &m_LargePools})
        for (Pool* pool = list->next; pool != list; pool = pool->next)
            ++count;
    return count;
}

template<class LL>
int DynamicHeapAllocator<LL>::GetLargeBlockCount()
{
    MutexLock lock(m_Mutex);
    int count = 0;
    for (LargeBlock* b = m_LargeBlocks; b != nullptr; b = b->next)
        ++count;
    return count;
}

template<class LL>
bool DynamicHeapAllocator<LL>::GetPoolRange(int index, const char*& start, size_t& size)
{
    MutexLock lock(m_Mutex);
    // Small pools are numbered before large ones: with two small and one large, index 2 is the
    // large one. Numbers shift when pools are added, moved or released. Past the end, start and
    // size stay unset.
    for (Pool* list : {&m_SmallPools, &m_LargePools})
        for (Pool* pool = list->next; pool != list; pool = pool->next)
            if (index-- == 0)
            {
                start = static_cast<const char*>(pool->memory);
                size = pool->size;
                return true;
            }
    return false;
}

// The member definitions live in this source file, so another LL type needs its own instantiation
// here to link.
template class DynamicHeapAllocator<LowLevelAllocator>;

#pragma once
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// A pool allocator: large pools from the system, each managed by a TLSF
// instance, released as soon as their last block is freed; requests too large
// for the pools get system blocks of their own (with the default allocator's
// header). Requests below the split size go to the small-pool list.
template<class LLAllocator>
class DynamicHeapAllocator : public BaseAllocator
{
public:
    DynamicHeapAllocator(size_t poolSize, size_t splitSize, bool useLocking, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    bool CheckIntegrity() override;

    // The size class a request is rounded to before the TLSF sees it.
    static size_t RoundedRequestSize(size_t size, uint32_t align);

    int GetPoolCount();
    int GetLargeBlockCount();
    // The memory of the index-th pool (small pools first); false past the last.
    bool GetPoolRange(int index, const char*& start, size_t& size);

private:
    struct Pool
    {
        Pool* prev;
        Pool* next;
        void* tlsf;
        void* memory;
        uint64_t size;
        uint32_t liveBlocks;
    };
    struct LargeBlock
    {
        LargeBlock* next;
        void* raw;
        void* user;
        size_t rawSize;
        size_t size;
    };

    void* AllocateLocked(size_t size, uint32_t align);
    void* TryPool(Pool* pool, size_t rounded, uint32_t align);
    Pool* NewPool(Pool* list, size_t request);
    void ReleasePool(Pool* pool);
    Pool* FindPool(const void* ptr);
    LargeBlock* FindLargeBlock(const void* ptr, LargeBlock** previous);
    bool DeallocateLocked(void* ptr);
    bool NeedsLockForQuery() const;

    static void Unlink(Pool* p);
    static void PushFront(Pool* list, Pool* p);

    Pool m_SmallPools;  // sentinels of the two circular lists
    Pool m_LargePools;
    RecursiveMutex m_Mutex;
    bool m_UseLocking;
    size_t m_PoolSize;
    size_t m_SplitSize;
    LargeBlock* m_LargeBlocks;
};

struct LowLevelAllocator;
extern template class DynamicHeapAllocator<LowLevelAllocator>;

#pragma once
#include <atomic>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Short-lived memory shared by all threads: large blocks filled front to back
// by atomic bumps; a block is reused once every allocation from it is freed.
// When no block has room (and the maximum number exist), requests overflow
// into label TempOverflow.
class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    ThreadsafeLinearAllocator(uint32_t blockSize, uint32_t maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override
    {
        Deallocate(ptr);
        return true;
    }
    bool Contains(const void* ptr) override;
    size_t GetPtrSize(const void* ptr) override;
    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;

    int GetBlockCount() const { return m_NumBlocks.load(std::memory_order_acquire); }
    int GetCurrentBlock() const { return m_Current.load(std::memory_order_acquire); }
    uint32_t GetBlockUsedBytes(int block) const;
    uint32_t GetBlockLiveAllocations(int block) const;
    const char* GetBlockMemory(int block) const { return m_Blocks[block].memory; }
    int GetLiveOverflowCount() const { return m_OverflowCount.load(std::memory_order_acquire); }

    enum : uint32_t
    {
        kLiveMarker = 0xCACEF00Du,
        kFreedMarker = 0xCDCDCDCDu,
    };

private:
    // Used bytes (low 32 bits) and live allocations (high 32 bits) of a block
    // in one word, so that a block is recycled only when both are known at once.
    struct Block
    {
        char* memory;
        std::atomic<uint64_t> state;
    };
    static constexpr uint64_t kOneLive = uint64_t(1) << 32;

    bool SelectBlock(int excluding);
    bool TryRecycle(int block);
    void* Finish(char* start, size_t size, uint32_t align, uint32_t blockIndex, bool overflow);
    void RememberOverflow(void* user);
    bool ForgetOverflow(void* user);
    bool IsOverflow(const void* user) const;

    Block* m_Blocks;
    std::atomic<int32_t> m_Current;
    std::atomic<int32_t> m_NumBlocks;
    std::atomic<int32_t> m_OverflowCount;
    uint32_t m_BlockSize;
    uint32_t m_MaxBlocks;
    mutable RecursiveMutex m_Mutex;
    // The user addresses of live overflow allocations (sorted), so that
    // ownership questions about them are answered exactly.
    void** m_OverflowBlocks;
    size_t m_OverflowBlockCount;
    size_t m_OverflowBlockCapacity;
};

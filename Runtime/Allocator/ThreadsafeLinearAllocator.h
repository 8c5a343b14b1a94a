#pragma once
#include <atomic>

#include "Platform/ElidedLock.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Short-lived memory shared by all threads: large blocks filled front to back
// by atomic bumps; a block is reused once every allocation from it is freed.
// When no block has room (and the maximum number exist), requests overflow
// into label TempOverflow.
//
// A block's used bytes and live allocations share one atomic word, so an
// allocation costs one atomic add and a release one atomic subtraction, and a
// block is recycled only when both are seen at once: the release of its last
// allocation lets it start over from its first byte, current or not. Block
// selection takes the mutex.
class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    ThreadsafeLinearAllocator(uint32_t blockSize, uint32_t maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void* Reallocate(void* ptr, size_t size, uint32_t align) override;
    // A pointer that is not a live allocation of this allocator (freed twice,
    // or from elsewhere) is left alone.
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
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

    // The common cases of Allocate and Deallocate, inlined into the memory
    // manager's entry points: null / false when they take the general path.
    inline void* AllocateInCurrentBlock(size_t size, uint32_t align);
    inline bool DeallocateFromBlock(void* ptr);

private:
    struct Block
    {
        char* memory;
        std::atomic<uint64_t> state;  // used bytes (low 32 bits), live allocations (high 32)
    };
    static constexpr uint64_t kOneLive = uint64_t(1) << 32;

    char* ReserveInBlock(uint32_t bytes, int& blockIndex);
    void* AllocateOverflow(size_t size, size_t need, uint32_t align);
    void AfterLiveDrop(int block, uint32_t liveNow);
    bool SelectBlock(int excluding);
    bool TryRecycle(int block);
    // The block index of a live in-block allocation, or -1 (also for overflow
    // allocations and for pointers that are no live allocation). Nothing is
    // read before the address is known to lie in a block.
    inline int LiveBlockOf(const char* user) const;
    inline int ContainingBlock(const void* ptr) const;
    void* Finish(char* start, size_t size, uint32_t align, uint32_t blockIndex, bool overflow)
    {
        char* user =
            reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + align + 15) & ~uintptr_t(align - 1));
        const uint32_t distance = static_cast<uint32_t>(user - start);
        allocutil::Store64(user - 16, static_cast<uint64_t>(size));
        allocutil::Store32(user - 8, (distance << 9) | ((blockIndex & 0xFF) << 1) | (overflow ? 1u : 0u));
        allocutil::Store32(user - 4, kLiveMarker);
        return user;
    }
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

inline int ThreadsafeLinearAllocator::ContainingBlock(const void* ptr) const
{
    const char* p = static_cast<const char*>(ptr);
    // Most blocks freed come from the current block. Acquire: it pairs with
    // the release that publishes a new block after its memory is set.
    const int current = m_Current.load(std::memory_order_acquire);
    if (current >= 0 && p >= m_Blocks[current].memory && p < m_Blocks[current].memory + m_BlockSize)
        return current;
    const int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (p >= m_Blocks[i].memory && p < m_Blocks[i].memory + m_BlockSize)
            return i;
    return -1;
}

inline int ThreadsafeLinearAllocator::LiveBlockOf(const char* user) const
{
    const int b = ContainingBlock(user);
    if (b < 0 || user < m_Blocks[b].memory + 16)
        return -1;
    // The header must name this block and a start inside it, and the
    // allocation must be live.
    const uint32_t word = allocutil::Load32(user - 8);
    if ((word & 1) != 0 || static_cast<int>((word >> 1) & 0xFF) != b ||
        (word >> 9) > static_cast<uint32_t>(user - m_Blocks[b].memory) || allocutil::Load32(user - 4) != kLiveMarker)
        return -1;
    return b;
}

inline void* ThreadsafeLinearAllocator::AllocateInCurrentBlock(size_t size, uint32_t align)
{
    const size_t need = size + align + 15;
    const int b = m_Current.load(std::memory_order_acquire);
    if (b < 0 || need >= m_BlockSize)
        return nullptr;
    Block& block = m_Blocks[b];
    const uint64_t before = orvex::platform::ElidedFetchAdd<uint64_t>(block.state, kOneLive | need);
    const uint64_t used = static_cast<uint32_t>(before) + uint64_t(need);
    if (used > m_BlockSize)
    {
        // Full: the general path selects another block.
        orvex::platform::ElidedFetchAdd<uint64_t>(block.state, uint64_t(0) - kOneLive);
        return nullptr;
    }
    return Finish(block.memory + used - need, size, align, static_cast<uint32_t>(b), false);
}

inline bool ThreadsafeLinearAllocator::DeallocateFromBlock(void* ptr)
{
    char* user = static_cast<char*>(ptr);
    const int b = LiveBlockOf(user);
    if (b < 0)
        return false;
    allocutil::Store32(user - 4, kFreedMarker);
    std::atomic<uint64_t>& state = m_Blocks[b].state;
    const uint64_t after = orvex::platform::ElidedFetchAdd<uint64_t>(state, uint64_t(0) - kOneLive) - kOneLive;
    if ((after >> 32) != 0)
        return true;
    // The block's last allocation went: it starts over from its first byte,
    // unless an allocation reserved space in it meanwhile (the word changed).
    if (orvex::platform::IsSingleThreaded())
        state.store(0, std::memory_order_relaxed);
    else
    {
        uint64_t expected = after;
        state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    if (m_Current.load(std::memory_order_acquire) < 0)
        AfterLiveDrop(b, 0);
    return true;
}

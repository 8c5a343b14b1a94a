#pragma once
#include <atomic>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Short-lived memory shared by all threads: large blocks filled front to back
// by atomic bumps; a block is reused once every allocation from it is freed.
// When no block has room (and the maximum number exist), requests overflow
// into label TempOverflow.
//
// Small requests are served from a chunk of the current block that the
// calling thread reserves for itself with one atomic bump: allocating from it
// and freeing into it on the same thread take no atomic operation, and the
// chunk's count is settled into its block when the chunk is used up, and in
// ThreadCleanup or FrameMaintenance on that thread (the memory manager calls
// both for its registered allocators; a thread that used another instance
// calls its ThreadCleanup before it ends). A thread that ends without doing so
// settles its chunk as it exits.
class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    ThreadsafeLinearAllocator(uint32_t blockSize, uint32_t maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, uint32_t align) override;
    void ThreadCleanup() override { RetireCallingThreadChunk(); }
    void FrameMaintenance(bool) override { RetireCallingThreadChunk(); }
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
    // Bytes a thread reserves at a time, and the largest request (with its
    // header and alignment) served from such a chunk.
    uint32_t GetChunkSize() const { return m_ChunkSize; }
    uint32_t GetLargestChunkRequest() const { return m_ChunkSize / 4; }

    // Settles the calling thread's chunk of this allocator, if it has one.
    void RetireCallingThreadChunk();

    // A thread's reserved chunk: [start, end) of block `block`, and the number
    // of allocations from it not freed on this thread.
    struct ThreadChunk
    {
        ThreadsafeLinearAllocator* owner;
        uint64_t serial;
        int block;
        char* start;
        char* cursor;
        char* end;
        uint32_t made;
    };

    // The common cases of Allocate and Deallocate, inlined into the memory
    // manager's entry points: null / false when the calling thread's chunk
    // cannot serve the request.
    inline void* AllocateInThreadChunk(size_t size, uint32_t align);
    inline bool DeallocateInThreadChunk(void* ptr);

private:
    // Used bytes (low 32 bits) and live allocations (high 32 bits) of a block
    // in one word, so that a block is recycled only when both are known at once.
    struct Block
    {
        char* memory;
        std::atomic<uint64_t> state;
    };
    static constexpr uint64_t kOneLive = uint64_t(1) << 32;
    // Live count a reserved chunk holds on its block until it is settled.
    static constexpr uint32_t kChunkBias = 1u << 16;

    char* ReserveInBlock(uint32_t bytes, uint64_t liveDelta, int& blockIndex);
    void* AllocateOverflow(size_t size, size_t need, uint32_t align);
    void RetireChunk(ThreadChunk& chunk);
    void AfterLiveDrop(int block, uint32_t liveNow);

    bool SelectBlock(int excluding);
    bool TryRecycle(int block);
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
    uint32_t m_ChunkSize;
    uint64_t m_Serial;  // tells this instance from an earlier one at the same address
    mutable RecursiveMutex m_Mutex;
    // The user addresses of live overflow allocations (sorted), so that
    // ownership questions about them are answered exactly.
    void** m_OverflowBlocks;
    size_t m_OverflowBlockCount;
    size_t m_OverflowBlockCapacity;
};

namespace linearallocator
{
extern __thread ThreadsafeLinearAllocator::ThreadChunk t_Chunk;
}

inline void* ThreadsafeLinearAllocator::AllocateInThreadChunk(size_t size, uint32_t align)
{
    ThreadChunk& chunk = linearallocator::t_Chunk;
    const size_t need = size + align + 15;
    if (chunk.owner != this || need > GetLargestChunkRequest() || need > static_cast<size_t>(chunk.end - chunk.cursor) ||
        chunk.serial != m_Serial)
        return nullptr;
    char* start = chunk.cursor;
    chunk.cursor += need;
    ++chunk.made;
    return Finish(start, size, align, static_cast<uint32_t>(chunk.block), false);
}

inline bool ThreadsafeLinearAllocator::DeallocateInThreadChunk(void* ptr)
{
    ThreadChunk& chunk = linearallocator::t_Chunk;
    char* user = static_cast<char*>(ptr);
    if (chunk.owner != this || user < chunk.start || user >= chunk.end || chunk.serial != m_Serial)
        return false;
    allocutil::Store32(user - 4, kFreedMarker);
    if (--chunk.made == 0)
        chunk.cursor = chunk.start;
    return true;
}

#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

// Hands out blocks of one size from chunks taken under a memory label; freed
// blocks go on a free list (each free block's first 8 bytes link to the next).
// Chunks are only released when the pool is destroyed. Not locked.
class FixedBlockAllocator
{
public:
    // flag and name are accepted for the callers' sake and not stored. The
    // block size is at least 8; the chunk size is rounded up to 4,096 bytes.
    FixedBlockAllocator(bool flag, const char* name, uint32_t blockSize, uint32_t chunkSize, MemLabelId label,
                        uint32_t alignment = 16);
    ~FixedBlockAllocator();
    FixedBlockAllocator(const FixedBlockAllocator&) = delete;
    FixedBlockAllocator& operator=(const FixedBlockAllocator&) = delete;

    // A block, or null (logged) when size exceeds the block size or memory is out.
    void* Allocate()
    {
        if (void* block = m_FreeList)
        {
            m_FreeList = NextFree(block);
            return block;
        }
        return AllocateFromNewChunk(m_BlockSize);
    }
    void* Allocate(size_t size)
    {
        if (size <= m_BlockSize && m_FreeList != nullptr)
            return Allocate();
        return AllocateFromNewChunk(size);
    }
    void Deallocate(void* block)
    {
        if (block == nullptr)
            return;
        std::memcpy(block, &m_FreeList, sizeof(m_FreeList));
        m_FreeList = block;
    }

    uint32_t GetBlockSize() const { return m_BlockSize; }
    uint32_t GetChunkSize() const { return m_ChunkSize; }
    uint32_t GetBlocksPerChunk() const { return m_BlocksPerChunk; }
    size_t GetChunkCount() const { return m_Chunks.size(); }

private:
    static void* NextFree(const void* block)
    {
        void* next;
        std::memcpy(&next, block, sizeof(next));
        return next;
    }
    void* AllocateFromNewChunk(size_t size);

    uint32_t m_BlockSize;
    uint32_t m_ChunkSize;
    uint32_t m_BlocksPerChunk;
    dynamic_array<void*> m_Chunks;
    void* m_FreeList;
    MemLabelId m_Label;
    uint32_t m_Alignment;
};

// Adds a pool (allocated under label PoolAlloc) to the process-wide pool list,
// whose cleanup at engine shutdown destroys every pool on it.
void RegisterPool(FixedBlockAllocator* pool);
size_t GetRegisteredPoolCount();

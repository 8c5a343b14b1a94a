#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

// Hands out blocks of one size from chunks taken under a memory label and
// keeps freed blocks on a free list, the last freed block being reused first.
// Chunks are only released when the pool is destroyed. Not locked.
//
// A run of allocations pops the list in pairs, so that it follows one link
// per two blocks: the list is the head block (m_Head, when not null) and then
// a linked list of nodes, each a free block whose first 8 bytes point to the
// next node and whose next 8 bytes to its partner, the free block that comes
// after it (or null). Blocks under 16 bytes have room for the link alone and
// form nodes without partners.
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
        if (void* block = m_Head)
        {
            m_Head = nullptr;
            return block;
        }
        if (void* node = m_FreeList)
        {
            // One link followed hands out a pair of blocks.
            m_FreeList = Link(node, 0);
            if (m_Paired)
                m_Head = Link(node, 1);
            return node;
        }
        return AllocateFromNewChunk(m_BlockSize);
    }
    void* Allocate(size_t size)
    {
        if (size <= m_BlockSize)
            return Allocate();
        return AllocateFromNewChunk(size);
    }
    void Deallocate(void* block)
    {
        if (block == nullptr)
            return;
        if (m_Paired)
        {
            void* head = m_Head;
            if (head == nullptr)
            {
                m_Head = block;
                return;
            }
            SetLink(block, 1, head);
            m_Head = nullptr;
        }
        SetLink(block, 0, m_FreeList);
        m_FreeList = block;
    }
    uint32_t GetBlockSize() const { return m_BlockSize; }
    uint32_t GetChunkSize() const { return m_ChunkSize; }
    uint32_t GetBlocksPerChunk() const { return m_BlocksPerChunk; }
    size_t GetChunkCount() const { return m_Chunks.size(); }

private:
    static void* Link(const void* block, int index)
    {
        void* link;
        std::memcpy(&link, static_cast<const char*>(block) + index * sizeof(void*), sizeof(link));
        return link;
    }
    static void SetLink(void* block, int index, void* link)
    {
        std::memcpy(static_cast<char*>(block) + index * sizeof(void*), &link, sizeof(link));
    }
    void* AllocateFromNewChunk(size_t size);

    uint32_t m_BlockSize;
    uint32_t m_ChunkSize;
    uint32_t m_BlocksPerChunk;
    dynamic_array<void*> m_Chunks;
    void* m_Head;
    void* m_FreeList;  // the first node
    bool m_Paired;     // blocks have room for a partner link
    MemLabelId m_Label;
    uint32_t m_Alignment;
};

// Adds a pool (allocated under label PoolAlloc) to the process-wide pool list,
// whose cleanup at engine shutdown destroys every pool on it.
void RegisterPool(FixedBlockAllocator* pool);
size_t GetRegisteredPoolCount();

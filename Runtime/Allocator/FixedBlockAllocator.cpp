/*
 * Blocks are carved from whole chunks, and the free list is threaded through the unused blocks
 * themselves. The header's inline Allocate and Deallocate work on m_Head and m_FreeList; when both
 * are empty, control comes here for a new chunk, whose spare blocks refill the list. A second part
 * keeps the process-wide list of registered pools, created on first need and destroyed by the
 * registered cleanup.
 */
#include "Runtime/Allocator/FixedBlockAllocator.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/InitCleanup.h"

FixedBlockAllocator::FixedBlockAllocator(bool, const char*, uint32_t blockSize, uint32_t chunkSize, MemLabelId label,
                                         uint32_t alignment)
    : m_BlockSize(blockSize < 8 ? 8 : blockSize)
    , m_ChunkSize(0)
    , m_BlocksPerChunk(0)
    , m_Chunks(label)
    , m_Head(nullptr)
    , m_FreeList(nullptr)
    , m_Paired(m_BlockSize >= 2 * sizeof(void*))
    , m_Label(label)
    , m_Alignment(alignment == 0 ? 16 : alignment)
{
    // A chunk holds at least one block.
    const uint32_t wanted = chunkSize < m_BlockSize ? m_BlockSize : chunkSize;
    // Rounds up to whole 4,096-byte steps: 100 becomes 4,096 and 5,000 becomes 8,192. With 24-byte
    // blocks a 4,096-byte chunk then holds 170, the 16 bytes left over staying unused.
    m_ChunkSize = (wanted + 4095u) & ~4095u;
    m_BlocksPerChunk = m_ChunkSize / m_BlockSize;
}

FixedBlockAllocator::~FixedBlockAllocator()
{
    // Blocks still handed out go with their chunks, so none may be used after this.
    for (void* chunk : m_Chunks)
        FreeWithLabel(chunk, m_Label);
    m_Chunks.clear();
    m_Head = nullptr;
    m_FreeList = nullptr;
}

void* FixedBlockAllocator::AllocateFromNewChunk(size_t size)
{
    if (size > m_BlockSize)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0, "requested larger amount than block size! requested: %d, blocksize: %d",
                         static_cast<int>(size), static_cast<int>(m_BlockSize));
        return nullptr;
    }
    // Called with an empty free list (Allocate took any free block first).
    char* chunk = static_cast<char*>(AllocateWithLabel(m_ChunkSize, m_Alignment, m_Label, 0, "", __LINE__));
    if (chunk == nullptr)
    {
        LogMessage("out of memory!", 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    // Recorded because the destructor finds chunks through this array alone.
    m_Chunks.push_back(chunk);
    // The first block is handed out; the others become nodes in address order
    // (pairs of neighbours when blocks have room for partners), the last one
    // ending the (empty) list.
    const size_t step = m_Paired ? 2 : 1;
    // Rounds up so that an odd block out still gets a node: 256 paired blocks leave 255, giving
    // 128 nodes, the last (block 255) without a partner. A one-block chunk gives 0 nodes and the
    // list stays empty.
    const size_t nodes = (m_BlocksPerChunk - 1 + step - 1) / step;
    void* next = nullptr;
    // Runs from the last node to the first, so each link's target is already known.
    for (size_t k = nodes; k-- > 0;)
    {
        const size_t i = 1 + k * step;
        char* node = chunk + i * m_BlockSize;
        SetLink(node, 0, next);
        if (m_Paired)
            SetLink(node, 1, i + 1 < m_BlocksPerChunk ? node + m_BlockSize : nullptr);
        next = node;
    }
    m_FreeList = next;
    return chunk;
}

namespace
{
typedef dynamic_array<FixedBlockAllocator*> PoolList;
PoolList* g_PoolList = nullptr;

void CreatePoolList(void*)
{
    // Keeps a list that an early RegisterPool has already made.
    if (g_PoolList == nullptr)
        g_PoolList = ORVEX_NEW(PoolList, kMemPoolAlloc)(kMemPoolAlloc);
}

void DestroyPoolList(void*)
{
    if (g_PoolList == nullptr)
        return;
    for (FixedBlockAllocator* pool : *g_PoolList)
        ORVEX_DELETE(pool, kMemPoolAlloc);
    ORVEX_DELETE(g_PoolList, kMemPoolAlloc);
    // Lets a later RegisterPool start a new list.
    g_PoolList = nullptr;
}

InitCleanupRegistration g_PoolListRegistration(&CreatePoolList, &DestroyPoolList, 0);
}

void RegisterPool(FixedBlockAllocator* pool)
{
    if (pool == nullptr)
        return;
    CreatePoolList(nullptr);
    g_PoolList->push_back(pool);
}

size_t GetRegisteredPoolCount()
{
    return g_PoolList ? g_PoolList->size() : 0;
}

/*
 * Passes instance IDs from one writer thread to one reader thread without a lock, through a chain
 * of ring blocks. The writer moves to a new block when its own is full, and the reader frees a
 * block once it is drained and a successor is linked. The release and acquire pairs on written,
 * read and next make the stored bytes visible before the counters that announce them.
 */
#include "Runtime/Misc/LoadingIDQueue.h"

#include <cstring>
#include <new>
#include <thread>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
size_t NextPowerOfTwo(size_t value)
{
    // Starts at 4 so that one ID fits; 100 gives 128. Push and Pop rely on the power of two for
    // their index masks.
    size_t power = 4;
    while (power < value)
        power <<= 1;
    return power;
}
}

LoadingIDQueue::LoadingIDQueue(size_t initialBytes, bool mayGrow)
    : m_ReadBlock(nullptr), m_WriteBlock(nullptr), m_ByteCount(0), m_Capacity(0), m_MayGrow(mayGrow)
{
    m_ReadBlock = m_WriteBlock = NewBlock(NextPowerOfTwo(initialBytes));
}

LoadingIDQueue::~LoadingIDQueue()
{
    // Frees blocks with unread IDs as well, so neither side may still be using the queue.
    Block* block = m_ReadBlock;
    while (block != nullptr)
    {
        Block* next = block->next.load(std::memory_order_acquire);
        FreeBlock(block);
        block = next;
    }
}

LoadingIDQueue::Block* LoadingIDQueue::NewBlock(size_t size)
{
    void* memory = AllocateWithLabel(sizeof(Block), 16, kMemSerialization, kAllocateOptionNone, "", __LINE__);
    Block* block = new (memory) Block();
    block->data = static_cast<uint8_t*>(AllocateWithLabel(size, 16, kMemSerialization, kAllocateOptionNone, "", __LINE__));
    block->size = size;
    block->written.store(0, std::memory_order_relaxed);
    block->read.store(0, std::memory_order_relaxed);
    block->next.store(nullptr, std::memory_order_relaxed);
    m_Capacity.fetch_add(size, std::memory_order_acq_rel);
    return block;
}

void LoadingIDQueue::FreeBlock(Block* block)
{
    m_Capacity.fetch_sub(block->size, std::memory_order_acq_rel);
    FreeWithLabel(block->data, kMemSerialization);
    block->~Block();
    FreeWithLabel(block, kMemSerialization);
}

void LoadingIDQueue::Push(InstanceID instanceID)
{
    Block* block = m_WriteBlock;
    // Both counters only grow, and their difference is the bytes in use. In an 8-byte block with
    // 12 written and 4 read, 8 + 4 exceeds 8, so it is full.
    while (block->written.load(std::memory_order_relaxed) - block->read.load(std::memory_order_acquire) + 4 >
           block->size)
    {
        if (m_MayGrow)
        {
            // Sized by the whole chain: a full 256-byte block is followed by another 256, and if
            // both are still linked the next has 512.
            Block* grown = NewBlock(NextPowerOfTwo(GetCapacity()));
            // Everything written to the full block is visible before the link.
            block->next.store(grown, std::memory_order_release);
            m_WriteBlock = block = grown;
            break;
        }
        std::this_thread::yield();
    }
    const size_t position = block->written.load(std::memory_order_relaxed);
    // Position 260 in a 256-byte block maps to offset 4. Positions are multiples of 4, so an ID
    // never straddles the end.
    std::memcpy(block->data + (position & (block->size - 1)), &instanceID, 4);
    block->written.fetch_add(4, std::memory_order_release);
    m_ByteCount.fetch_add(4, std::memory_order_acq_rel);
}

bool LoadingIDQueue::Pop(InstanceID& instanceID)
{
    for (;;)
    {
        Block* block = m_ReadBlock;
        // The link is read before the count: a block is linked only after its
        // last item was written.
        Block* next = block->next.load(std::memory_order_acquire);
        const size_t read = block->read.load(std::memory_order_relaxed);
        if (block->written.load(std::memory_order_acquire) != read)
        {
            std::memcpy(&instanceID, block->data + (read & (block->size - 1)), 4);
            block->read.fetch_add(4, std::memory_order_release);
            m_ByteCount.fetch_sub(4, std::memory_order_acq_rel);
            return true;
        }
        if (next == nullptr)
            return false;
        // Drained, and the writer has moved on for good.
        m_ReadBlock = next;
        FreeBlock(block);
    }
}

size_t LoadingIDQueue::GetBlockCount() const
{
    size_t count = 0;
    // Belongs to the reader's side, because Pop frees the blocks this walks.
    for (Block* block = m_ReadBlock; block != nullptr; block = block->next.load(std::memory_order_acquire))
        ++count;
    return count;
}

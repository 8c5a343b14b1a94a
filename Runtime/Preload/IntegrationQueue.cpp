/*
 * Passes instance IDs from one writing thread to one reading thread through a chain of ring-buffer
 * blocks. The writer fills the newest block and links another when it is full; the reader drains
 * the oldest and frees it once a newer one follows. Each side keeps its own position and a cached
 * copy of the other's, and they meet in the blocks' atomic counts, stored with release and loaded
 * with acquire. With a limit set, m_Pushed and m_Popped track the bytes held and the writer waits
 * at the limit.
 */
#include "Runtime/Preload/IntegrationQueue.h"

#include "Runtime/Threads/SpinPause.h"

#include <algorithm>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
// At least 4 bytes, the room for one ID, and a power of two so that size - 1 serves as a mask: 100
// gives 128. Growth stops at 0x80000000, where another shift would overflow to 0.
uint32_t RoundUpToPowerOfTwo(uint32_t value)
{
    uint32_t power = 4;
    while (power < value && power < 0x80000000u)
        power <<= 1;
    return power;
}
}

IntegrationQueue::IntegrationQueue(MemLabelId label, uint32_t firstBlockSize, uint32_t limit)
    : m_Limit(limit), m_FirstBlockSize(RoundUpToPowerOfTwo(firstBlockSize)), m_Label(label), m_Capacity(0)
{
    SetWriteBlock(nullptr);
    SetReadBlock(nullptr);
    m_Pushed.store(0, std::memory_order_relaxed);
    m_Popped.store(0, std::memory_order_relaxed);
    StartFirstBlock();
}

IntegrationQueue::~IntegrationQueue()
{
    FreeBlocks();
}

IntegrationQueue::Block* IntegrationQueue::NewBlock(uint32_t size)
{
    void* memory = AllocateWithLabel(sizeof(Block), alignof(Block), m_Label, kAllocateOptionNone, "", __LINE__);
    Block* block = new (memory) Block();
    block->writeCount.store(0, std::memory_order_relaxed);
    block->readCount.store(0, std::memory_order_relaxed);
    block->data = static_cast<uint8_t*>(AllocateWithLabel(size, 16, m_Label, kAllocateOptionNone, "", __LINE__));
    block->size = size;
    block->label = m_Label;
    block->ownsData = true;
    block->next.store(nullptr, std::memory_order_relaxed);
    m_Capacity.fetch_add(size, std::memory_order_acq_rel);
    return block;
}

void IntegrationQueue::FreeBlock(Block* block)
{
    m_Capacity.fetch_sub(block->size, std::memory_order_acq_rel);
    if (block->ownsData)
        FreeWithLabel(block->data, block->label);
    // Copied out first, since the label lives in the block that is about to be destroyed.
    const MemLabelId label = block->label;
    block->~Block();
    FreeWithLabel(block, label);
}

void IntegrationQueue::SetWriteBlock(Block* block)
{
    m_WriteBlock = block;
    m_WriteData = block != nullptr ? block->data : nullptr;
    // Positions are running byte counts, masked only on access: in a 64-byte block, position 68 is
    // offset 4. Unsigned subtraction keeps their differences right even when a count wraps.
    m_WriteMask = block != nullptr ? block->size - 1 : 0;
    m_WriteFastSize = block != nullptr && m_Limit == kNoLimit ? block->size : 0;
    m_Written = 0;
    m_WriterSeenRead = 0;
}

void IntegrationQueue::SetReadBlock(Block* block)
{
    m_ReadBlock = block;
    m_ReadData = block != nullptr ? block->data : nullptr;
    m_ReadMask = block != nullptr ? block->size - 1 : 0;
    m_Read = 0;
    m_ReaderSeenWrite = 0;
}

void IntegrationQueue::StartFirstBlock()
{
    Block* block = NewBlock(m_FirstBlockSize);
    SetWriteBlock(block);
    SetReadBlock(block);
}

// Walks from the reader's block to the newest; PopSlow has already freed those before it. It
// resets the positions of both sides, so neither may be pushing or popping. The queue stays
// usable, as PushSlow starts a first block again.
void IntegrationQueue::FreeBlocks()
{
    Block* block = m_ReadBlock;
    while (block != nullptr)
    {
        Block* next = block->next.load(std::memory_order_acquire);
        FreeBlock(block);
        block = next;
    }
    SetWriteBlock(nullptr);
    SetReadBlock(nullptr);
    m_Pushed.store(0, std::memory_order_relaxed);
    m_Popped.store(0, std::memory_order_relaxed);
}

void IntegrationQueue::Grow()
{
    Block* full = m_WriteBlock;
    full->writeCount.store(m_Written, std::memory_order_release);
    // Sized from the capacity of the live blocks, so blocks get larger while the reader lags
    // behind: a capacity of 192 gives a block of 256.
    Block* grown = NewBlock(RoundUpToPowerOfTwo(GetCapacity()));
    // Everything written into the full block is visible before the link.
    full->next.store(grown, std::memory_order_release);
    // Once the link is visible the reader may drain and free the full block, so the writer must
    // not touch it again.
    SetWriteBlock(grown);
}

void IntegrationQueue::PushSlow(InstanceID instanceID)
{
    if (m_WriteBlock == nullptr)
        StartFirstBlock();
    const bool limited = m_Limit != kNoLimit;
    for (;;)
    {
        Block* block = m_WriteBlock;
        const uint32_t written = m_Written;
        m_WriterSeenRead = block->readCount.load(std::memory_order_acquire);
        // With 68 bytes written and 8 read, 60 of a 64-byte block are taken and exactly one more
        // ID fits.
        const bool roomInBlock = block->size - (written - m_WriterSeenRead) >= 4;
        // The min keeps the unsigned subtraction from wrapping if the used count exceeds the
        // limit.
        const bool underLimit = !limited || m_Limit - std::min(GetLimitedUsedBytes(), m_Limit) >= 4;
        if (roomInBlock && underLimit)
        {
            *reinterpret_cast<InstanceID*>(m_WriteData + (written & m_WriteMask)) = instanceID;
            m_Written = written + 4;
            // Stored after the ID is in place, so a reader that sees the new count also sees the
            // ID.
            block->writeCount.store(written + 4, std::memory_order_release);
            if (limited)
                m_Pushed.store(m_Pushed.load(std::memory_order_relaxed) + 4, std::memory_order_release);
            // Grows as soon as the block is full, except at the limit, where a new block would be
            // allocated before anything could be written to it.
            if (written + 4 - m_WriterSeenRead == block->size && (!limited || GetLimitedUsedBytes() != m_Limit))
                Grow();
            return;
        }
        if (underLimit)
        {
            // A block left full at the limit; the reader has made room since.
            Grow();
            continue;
        }
        // At the limit: the reader frees room.
        SpinYield();
    }
}

bool IntegrationQueue::PopSlow(InstanceID& instanceID)
{
    for (;;)
    {
        Block* block = m_ReadBlock;
        if (block == nullptr)
            return false;
        // The link before the count: a block is linked only after its last write.
        Block* next = block->next.load(std::memory_order_acquire);
        m_ReaderSeenWrite = block->writeCount.load(std::memory_order_acquire);
        block->readCount.store(m_Read, std::memory_order_release);
        if (m_Read != m_ReaderSeenWrite)
        {
            instanceID = *reinterpret_cast<const InstanceID*>(m_ReadData + (m_Read & m_ReadMask));
            m_Read += 4;
            // Comes after the copy, because the writer may overwrite the slot once it sees this
            // count.
            block->readCount.store(m_Read, std::memory_order_release);
            if (m_Limit != kNoLimit)
            {
                m_Popped.store(m_Popped.load(std::memory_order_relaxed) + 4, std::memory_order_release);
                // Every read of a limited queue comes here, to keep the count.
                m_ReaderSeenWrite = m_Read;
            }
            return true;
        }
        // Empty for now. The block is kept, since the writer is still filling it.
        if (next == nullptr)
            return false;
        // Drained, and the writer has moved on for good.
        SetReadBlock(next);
        FreeBlock(block);
    }
}

// Counts bytes, not IDs: 12 means three IDs are waiting. It follows m_ReadBlock and m_Read, which
// belong to the reader, so on another thread it could walk into a block that PopSlow is freeing.
uint32_t IntegrationQueue::GetUsedBytes() const
{
    uint32_t used = 0;
    for (Block* block = m_ReadBlock; block != nullptr; block = block->next.load(std::memory_order_acquire))
    {
        // The read block's own count is the reader's; the one it shows may lag.
        const uint32_t read = block == m_ReadBlock ? m_Read : block->readCount.load(std::memory_order_acquire);
        used += block->writeCount.load(std::memory_order_acquire) - read;
    }
    return used;
}

// Bound to the reader's side for the same reason. The result is at least 1 until FreeBlocks runs,
// as PopSlow does not free the last block.
size_t IntegrationQueue::GetBlockCount() const
{
    size_t count = 0;
    for (Block* block = m_ReadBlock; block != nullptr; block = block->next.load(std::memory_order_acquire))
        ++count;
    return count;
}

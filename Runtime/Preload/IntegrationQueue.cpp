#include "Runtime/Preload/IntegrationQueue.h"

#include <algorithm>
#include <new>
#include <thread>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
uint32_t RoundUpToPowerOfTwo(uint32_t value)
{
    uint32_t power = 4;
    while (power < value && power < 0x80000000u)
        power <<= 1;
    return power;
}
}

IntegrationQueue::IntegrationQueue(MemLabelId label, uint32_t firstBlockSize, uint32_t limit)
    : m_Limit(limit)
    , m_FirstBlockSize(RoundUpToPowerOfTwo(firstBlockSize))
    , m_Label(label)
    , m_Capacity(0)
    , m_WriteBlock(nullptr)
    , m_WriterSeenRead(0)
    , m_Pushed(0)
    , m_ReadBlock(nullptr)
    , m_ReaderSeenWrite(0)
    , m_Popped(0)
{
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
    const MemLabelId label = block->label;
    block->~Block();
    FreeWithLabel(block, label);
}

void IntegrationQueue::StartFirstBlock()
{
    m_ReadBlock = m_WriteBlock = NewBlock(m_FirstBlockSize);
    m_WriterSeenRead = 0;
    m_ReaderSeenWrite = 0;
}

void IntegrationQueue::FreeBlocks()
{
    Block* block = m_ReadBlock;
    while (block != nullptr)
    {
        Block* next = block->next.load(std::memory_order_acquire);
        FreeBlock(block);
        block = next;
    }
    m_ReadBlock = m_WriteBlock = nullptr;
    m_WriterSeenRead = m_ReaderSeenWrite = 0;
    m_Popped.store(m_Pushed.load(std::memory_order_relaxed), std::memory_order_release);
}

void IntegrationQueue::Grow()
{
    Block* full = m_WriteBlock;
    Block* grown = NewBlock(RoundUpToPowerOfTwo(GetCapacity()));
    // Everything written into the full block is visible before the link.
    full->next.store(grown, std::memory_order_release);
    m_WriteBlock = grown;
    m_WriterSeenRead = 0;
}

void IntegrationQueue::PushSlow(InstanceID instanceID)
{
    if (m_WriteBlock == nullptr)
        StartFirstBlock();
    for (;;)
    {
        Block* block = m_WriteBlock;
        const uint32_t written = block->writeCount.load(std::memory_order_relaxed);
        m_WriterSeenRead = block->readCount.load(std::memory_order_acquire);
        const bool roomInBlock = block->size - (written - m_WriterSeenRead) >= 4;
        const bool underLimit = m_Limit == kNoLimit || m_Limit - std::min(GetUsedBytes(), m_Limit) >= 4;
        if (roomInBlock && underLimit)
        {
            Store(*block, written, instanceID);
            if (written + 4 - m_WriterSeenRead == block->size && (m_Limit == kNoLimit || GetUsedBytes() != m_Limit))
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
        std::this_thread::yield();
    }
}

bool IntegrationQueue::PopSlow(InstanceID& instanceID)
{
    for (;;)
    {
        Block* block = m_ReadBlock;
        if (block == nullptr)
            return false;
        const uint32_t read = block->readCount.load(std::memory_order_relaxed);
        // The link before the count: a block is linked only after its last write.
        Block* next = block->next.load(std::memory_order_acquire);
        m_ReaderSeenWrite = block->writeCount.load(std::memory_order_acquire);
        if (read != m_ReaderSeenWrite)
        {
            Load(*block, read, instanceID);
            return true;
        }
        if (next == nullptr)
            return false;
        // Drained, and the writer has moved on for good.
        m_ReadBlock = next;
        m_ReaderSeenWrite = 0;
        FreeBlock(block);
    }
}

size_t IntegrationQueue::GetBlockCount() const
{
    size_t count = 0;
    for (Block* block = m_ReadBlock; block != nullptr; block = block->next.load(std::memory_order_acquire))
        ++count;
    return count;
}

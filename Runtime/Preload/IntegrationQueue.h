#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

typedef int32_t InstanceID;

// The queue through which a background load hands the instance IDs it read to
// the main thread, without locks: exactly one writer (the loading thread) and
// one reader (the main thread). Items are 4-byte IDs in a chain of ring blocks
// whose sizes are powers of two; positions are running byte counts taken
// modulo the block size. The moment the write block is full a block as large
// as the whole queue so far is linked after it, so the total doubles and a
// pushed ID is never dropped: a queue given a byte limit makes its writer wait
// for the reader instead of growing past it.
//
// Each side owns the counter it advances and keeps the last value it saw of
// the other side's, so the two share a cache line only when one side has
// caught up with the other.
class IntegrationQueue
{
public:
    enum : uint32_t
    {
        kNoLimit = 0xFFFFFFFFu,
        kFirstBlockSize = 4096,
    };

    explicit IntegrationQueue(MemLabelId label = kMemSerialization, uint32_t firstBlockSize = kFirstBlockSize,
                              uint32_t limit = kNoLimit);
    ~IntegrationQueue();
    IntegrationQueue(const IntegrationQueue&) = delete;
    IntegrationQueue& operator=(const IntegrationQueue&) = delete;

    // ---- writer side
    void Push(InstanceID instanceID)
    {
        Block* block = m_WriteBlock;
        if (block != nullptr && m_Limit == kNoLimit)
        {
            const uint32_t written = block->writeCount.load(std::memory_order_relaxed);
            // Not the item that fills the block: that one grows the chain.
            if (written + 4 - m_WriterSeenRead < block->size)
            {
                Store(*block, written, instanceID);
                return;
            }
        }
        PushSlow(instanceID);
    }

    // ---- reader side
    // False when nothing is readable now.
    bool Pop(InstanceID& instanceID)
    {
        Block* block = m_ReadBlock;
        if (block != nullptr)
        {
            const uint32_t read = block->readCount.load(std::memory_order_relaxed);
            if (read != m_ReaderSeenWrite)
            {
                Load(*block, read, instanceID);
                return true;
            }
        }
        return PopSlow(instanceID);
    }
    // Whether everything pushed so far has been read.
    bool IsEmpty() const { return GetUsedBytes() == 0; }

    // Bytes pushed and not yet read.
    uint32_t GetUsedBytes() const
    {
        return m_Pushed.load(std::memory_order_acquire) - m_Popped.load(std::memory_order_acquire);
    }
    // Bytes of all blocks of the chain.
    uint32_t GetCapacity() const { return m_Capacity.load(std::memory_order_acquire); }
    // Reader side, or while neither side runs.
    size_t GetBlockCount() const;
    MemLabelId GetMemoryLabel() const { return m_Label; }

    // Frees every block, read or not; only while neither side runs. A later
    // push starts a new first block.
    void FreeBlocks();

private:
    struct Block
    {
        alignas(64) std::atomic<uint32_t> writeCount;
        alignas(64) std::atomic<uint32_t> readCount;
        alignas(64) uint8_t* data;
        uint32_t size;
        MemLabelId label;
        bool ownsData;
        std::atomic<Block*> next;
    };

    void Store(Block& block, uint32_t written, InstanceID instanceID)
    {
        *reinterpret_cast<InstanceID*>(block.data + (written & (block.size - 1))) = instanceID;
        block.writeCount.store(written + 4, std::memory_order_release);
        m_Pushed.store(m_Pushed.load(std::memory_order_relaxed) + 4, std::memory_order_release);
    }
    void Load(Block& block, uint32_t read, InstanceID& instanceID)
    {
        instanceID = *reinterpret_cast<const InstanceID*>(block.data + (read & (block.size - 1)));
        block.readCount.store(read + 4, std::memory_order_release);
        m_Popped.store(m_Popped.load(std::memory_order_relaxed) + 4, std::memory_order_release);
    }
    void PushSlow(InstanceID instanceID);
    void Grow();
    bool PopSlow(InstanceID& instanceID);
    Block* NewBlock(uint32_t size);
    void FreeBlock(Block* block);
    void StartFirstBlock();

    uint32_t m_Limit;
    uint32_t m_FirstBlockSize;
    MemLabelId m_Label;
    std::atomic<uint32_t> m_Capacity;
    // The writer's.
    alignas(64) Block* m_WriteBlock;
    uint32_t m_WriterSeenRead;  // the write block's read count when last looked at
    std::atomic<uint32_t> m_Pushed;
    // The reader's.
    alignas(64) Block* m_ReadBlock;
    uint32_t m_ReaderSeenWrite;  // the read block's write count when last looked at
    std::atomic<uint32_t> m_Popped;
};

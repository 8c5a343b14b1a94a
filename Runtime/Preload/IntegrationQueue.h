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
// Each side owns the counter it advances, shows it to the other side a cache
// line at a time and keeps the last value it saw of the other side's, so the
// two pass a line between them once per 16 IDs rather than once per ID. The
// rest of a batch is shown when it ends: IDs are pushed only through a
// Writer, which shows everything it pushed when it goes, so no ID can stay
// unseen (and the queue read as empty while it still holds IDs).
class IntegrationQueue
{
public:
    // The writer side for one batch (or for as long as the writing thread
    // likes): pushes, and shows the reader every ID pushed when it ends.
    class Writer
    {
    public:
        explicit Writer(IntegrationQueue& queue) : m_Queue(queue) {}
        ~Writer() { m_Queue.Publish(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        void Push(InstanceID instanceID) { m_Queue.Push(instanceID); }
        // Shows every ID pushed so far at once (when the reader should see
        // one without delay).
        void Publish() { m_Queue.Publish(); }

    private:
        IntegrationQueue& m_Queue;
    };

    enum : uint32_t
    {
        kNoLimit = 0xFFFFFFFFu,
        kFirstBlockSize = 4096,
        // Bytes written, or read, between two showings of a side's count.
        kPublishBytes = 64,
    };

    explicit IntegrationQueue(MemLabelId label = kMemSerialization, uint32_t firstBlockSize = kFirstBlockSize,
                              uint32_t limit = kNoLimit);
    ~IntegrationQueue();
    IntegrationQueue(const IntegrationQueue&) = delete;
    IntegrationQueue& operator=(const IntegrationQueue&) = delete;

    // ---- reader side
    // False when nothing is readable now.
    bool Pop(InstanceID& instanceID)
    {
        const uint32_t read = m_Read;
        if (read != m_ReaderSeenWrite)
        {
            instanceID = *reinterpret_cast<const InstanceID*>(m_ReadData + (read & m_ReadMask));
            m_Read = read + 4;
            // The writer only needs it to tell a full block, so it is shown a
            // cache line at a time (and whenever the reader catches up).
            if (((read + 4) & (kPublishBytes - 1)) == 0)
                m_ReadBlock->readCount.store(read + 4, std::memory_order_release);
            return true;
        }
        return PopSlow(instanceID);
    }
    // Reader side, or while neither side runs: whether everything pushed so
    // far has been read.
    bool IsEmpty() const { return GetUsedBytes() == 0; }
    // Reader side, or while neither side runs: bytes pushed and not yet read.
    uint32_t GetUsedBytes() const;
    // Bytes of all blocks of the chain.
    uint32_t GetCapacity() const { return m_Capacity.load(std::memory_order_acquire); }
    // Reader side, or while neither side runs.
    size_t GetBlockCount() const;
    MemLabelId GetMemoryLabel() const { return m_Label; }

    // Frees every block, read or not; only while neither side runs. A later
    // push starts a new first block.
    void FreeBlocks();

private:
    // ---- writer side (through Writer)
    void Push(InstanceID instanceID)
    {
        const uint32_t written = m_Written;
        // Not the item that fills the block (that one grows the chain); a
        // queue with a limit always takes the slow path.
        if (written + 4 - m_WriterSeenRead < m_WriteFastSize)
        {
            *reinterpret_cast<InstanceID*>(m_WriteData + (written & m_WriteMask)) = instanceID;
            m_Written = written + 4;
            // Shown to the reader a cache line at a time, so that the two
            // sides do not pass the counter's line back and forth per ID.
            if (((written + 4) & (kPublishBytes - 1)) == 0)
                m_WriteBlock->writeCount.store(written + 4, std::memory_order_release);
            return;
        }
        PushSlow(instanceID);
    }
    // Shows the reader every ID pushed so far; until then up to 15 IDs may
    // wait unseen.
    void Publish()
    {
        if (m_WriteBlock != nullptr)
            m_WriteBlock->writeCount.store(m_Written, std::memory_order_release);
    }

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

    void PushSlow(InstanceID instanceID);
    bool PopSlow(InstanceID& instanceID);
    void Grow();
    Block* NewBlock(uint32_t size);
    void FreeBlock(Block* block);
    void StartFirstBlock();
    void SetWriteBlock(Block* block);
    void SetReadBlock(Block* block);
    // The limit's own count of queued bytes (only kept for a queue with a limit).
    uint32_t GetLimitedUsedBytes() const
    {
        return m_Pushed.load(std::memory_order_acquire) - m_Popped.load(std::memory_order_acquire);
    }

    uint32_t m_Limit;
    uint32_t m_FirstBlockSize;
    MemLabelId m_Label;
    std::atomic<uint32_t> m_Capacity;
    // The writer's: its block, that block's write count, and the read count
    // it saw last.
    alignas(64) Block* m_WriteBlock;
    uint8_t* m_WriteData;
    uint32_t m_WriteMask;
    uint32_t m_WriteFastSize;  // the block size, 0 while pushes take the slow path
    uint32_t m_Written;
    uint32_t m_WriterSeenRead;
    std::atomic<uint32_t> m_Pushed;
    // The reader's: its block, that block's read count, and the write count
    // it saw last.
    alignas(64) Block* m_ReadBlock;
    uint8_t* m_ReadData;
    uint32_t m_ReadMask;
    uint32_t m_Read;
    uint32_t m_ReaderSeenWrite;
    std::atomic<uint32_t> m_Popped;
};

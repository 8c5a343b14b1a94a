#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

typedef int32_t InstanceID;

// The queue through which a background load hands the instance IDs it read to
// the main thread: one writer (the loading operation) and one reader (the
// main thread). Items are 4-byte IDs in a chain of ring blocks of bytes; when
// the write block is full and the queue may grow, a block of the next power
// of two not below the queue's capacity is linked after it. A queue that may
// not grow makes the writer wait for the reader instead.
class LoadingIDQueue
{
public:
    explicit LoadingIDQueue(size_t initialBytes = 256, bool mayGrow = true);
    ~LoadingIDQueue();
    LoadingIDQueue(const LoadingIDQueue&) = delete;
    LoadingIDQueue& operator=(const LoadingIDQueue&) = delete;

    // Writer side.
    void Push(InstanceID instanceID);
    // Reader side: false when nothing is queued.
    bool Pop(InstanceID& instanceID);

    // Bytes pushed and not yet popped.
    size_t GetByteCount() const { return m_ByteCount.load(std::memory_order_acquire); }
    // Bytes of all blocks in the chain.
    size_t GetCapacity() const { return m_Capacity.load(std::memory_order_acquire); }
    size_t GetBlockCount() const;

private:
    struct Block
    {
        uint8_t* data;
        size_t size;  // a power of two, at least 4
        std::atomic<size_t> written;
        std::atomic<size_t> read;
        std::atomic<Block*> next;
    };
    Block* NewBlock(size_t size);
    void FreeBlock(Block* block);

    Block* m_ReadBlock;   // the reader's
    Block* m_WriteBlock;  // the writer's
    std::atomic<size_t> m_ByteCount;
    std::atomic<size_t> m_Capacity;
    bool m_MayGrow;
};

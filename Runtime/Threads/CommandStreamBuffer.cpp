#include "Runtime/Threads/CommandStreamBuffer.h"

#include <algorithm>

#include "Platform/PlatformTime.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/SpinPause.h"
#include "Runtime/Utilities/TickConversion.h"

namespace
{
const uint32_t kCommandStreamMarker = 1234;

inline uint32_t CommandStream_AlignUp(uint32_t value, uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Room between a published position and a side's base: the signed 32-bit
// difference plus the offset, clamped to [0, size]. Exact across the 4 GiB wrap.
inline uint32_t CommandStream_Limit(uint32_t published, uint32_t base, int64_t offset, uint32_t size)
{
    const int64_t room = static_cast<int64_t>(static_cast<int32_t>(published - base)) + offset;
    return static_cast<uint32_t>(std::clamp<int64_t>(room, 0, size));
}

}

CommandStreamBuffer::CommandStreamBuffer()
    : m_Mode(kModeReadOnly),
      m_Buffer(nullptr),
      m_Size(0),
      m_GrowIncrement(8192),
      m_SpinCount(10000),
      m_ReaderWaitCallback(nullptr),
      m_WriterWaitCallback(nullptr),
      m_WriterWaiting(0),
      m_ReaderWaiting(0),
      m_PublishedReadPosition(0),
      m_PublishedWritePosition(0),
      m_Reader{0, 0, 0},
      m_ReaderConsumed(0),
      m_ReaderWaitTime(0),
      m_Writer{0, 0, 0},
      m_WriterWaitTime(0)
{
}

CommandStreamBuffer::CommandStreamBuffer(Mode mode, uint32_t size) : CommandStreamBuffer()
{
    Create(mode, size);
}

CommandStreamBuffer::~CommandStreamBuffer()
{
    Destroy();
}

void CommandStreamBuffer::Create(Mode mode, uint32_t size)
{
    Destroy();
    if (mode == kModeThreaded)
        size = std::min(size, kMaximumRingSize);
    m_Mode = mode;
    if (size != 0)
        m_Buffer = static_cast<uint8_t*>(AllocateWithLabel(size, 64, kMemUtility, 0, "", __LINE__));
    m_Size = m_Buffer ? size : 0;
    m_Reader = {0, 0, 0};
    m_ReaderConsumed = 0;
    m_Writer = {0, m_Size, 0};
    m_PublishedReadPosition = 0;
    m_PublishedWritePosition = 0;
    if (mode == kModeThreaded)
    {
        m_WriterSemaphore.Reset();
        m_ReaderSemaphore.Reset();
    }
}

void CommandStreamBuffer::CreateReadOnly(const void* data, uint32_t size)
{
    Destroy();
    m_Mode = kModeReadOnly;
    m_Buffer = static_cast<uint8_t*>(const_cast<void*>(data));
    m_Size = data ? size : 0;
    m_PublishedWritePosition = m_Size;
    m_Reader = {0, m_Size, 0};
    m_ReaderConsumed = 0;
    m_Writer = {0, 0, 0};
}

void CommandStreamBuffer::Destroy()
{
    if (m_Buffer != nullptr && m_Mode != kModeReadOnly)
        FreeWithLabel(m_Buffer, kMemUtility);
    m_Mode = kModeReadOnly;
    m_Buffer = nullptr;
    m_Size = 0;
    m_GrowIncrement = 8192;
    m_SpinCount = 10000;
    m_WriterWaiting = 0;
    m_ReaderWaiting = 0;
    m_ReaderWaitTime = 0;
    m_WriterWaitTime = 0;
    m_PublishedReadPosition = 0;
    m_PublishedWritePosition = 0;
    m_Reader = {0, 0, 0};
    m_ReaderConsumed = 0;
    m_Writer = {0, 0, 0};
    m_ReaderWaitCallback = nullptr;
    m_WriterWaitCallback = nullptr;
}

void CommandStreamBuffer::Rewind()
{
    m_Reader = {0, 0, 0};
    m_ReaderConsumed = 0;
    m_Writer = {0, m_Size, 0};
}

void CommandStreamBuffer::StartStreamAt(uint32_t position)
{
    m_Reader = {0, 0, position};
    m_ReaderConsumed = position;
    m_Writer = {0, m_Size, position};
    __atomic_store_n(&m_PublishedReadPosition, position, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_PublishedWritePosition, position, __ATOMIC_SEQ_CST);
}

uint32_t CommandStreamBuffer::GetCurrentSize() const
{
    return m_Mode == kModeGrowable ? m_Writer.position : m_Size;
}

uint32_t CommandStreamBuffer::GetPublishedReadPosition() const
{
    return __atomic_load_n(&m_PublishedReadPosition, __ATOMIC_ACQUIRE);
}

uint32_t CommandStreamBuffer::GetPublishedWritePosition() const
{
    return __atomic_load_n(&m_PublishedWritePosition, __ATOMIC_ACQUIRE);
}

void CommandStreamBuffer::WakeIfWaiting(int32_t& flag, Semaphore& semaphore)
{
    if (__atomic_load_n(&flag, __ATOMIC_SEQ_CST) != 0 && __sync_bool_compare_and_swap(&flag, 1, 0))
        semaphore.Signal();
}

// Sleeps one round: flags the wait, cancels it when the other side moved in the
// meantime (so a wake-up cannot be lost), wakes the other side, then sleeps.
void CommandStreamBuffer::Wait(Semaphore& own, int32_t& ownFlag, const uint32_t& otherPublished, uint32_t seenOther,
                               int32_t& otherFlag, Semaphore& other, WaitCallback* callback)
{
    __atomic_add_fetch(&ownFlag, 1, __ATOMIC_SEQ_CST);
    __sync_synchronize();
    if (__atomic_load_n(&otherPublished, __ATOMIC_SEQ_CST) != seenOther && __sync_bool_compare_and_swap(&ownFlag, 1, 0))
        own.Signal();
    WakeIfWaiting(otherFlag, other);
    if (callback)
        callback(1);
    own.WaitForSignal();
    if (callback)
        callback(0);
}

// A side's whole wait, spinning and sleeping, from its first refused look
// (the monotonic ticks, the engine's one conversion).
void CommandStreamBuffer::AddWaitTime(uint64_t startTicks, double& waitTime)
{
    const uint64_t ticks = orvex::platform::GetMonotonicTicks() - startTicks;
    waitTime += static_cast<double>(TicksToNanoseconds(ticks)) * 1e-9;
}

bool CommandStreamBuffer::GetWriteSpace(uint32_t& start, uint32_t& end)
{
    if (m_Mode == kModeGrowable)
    {
        if (end < start)
            return false;
        const uint64_t grown = static_cast<uint64_t>(m_Size) + std::max<uint64_t>(m_GrowIncrement, end - start);
        const uint64_t newSize = std::max<uint64_t>(grown, end);
        if (newSize > UINT32_MAX)
            return false;
        void* buffer = ReallocateWithLabel(m_Buffer, newSize, 64, kMemUtility, 0, "", __LINE__);
        if (buffer == nullptr)
            return false;
        m_Buffer = static_cast<uint8_t*>(buffer);
        m_Size = static_cast<uint32_t>(newSize);
        m_Writer.limit = m_Size;
        return true;
    }
    if (m_Mode != kModeThreaded || m_Buffer == nullptr || end < start || end - start > m_Size)
        return false;
    // Everything written so far, counted before a wrap skips the tail.
    const uint32_t written = m_Writer.base + m_Writer.position;
    if (end > m_Size)
    {
        end -= start;
        start = 0;
        m_Writer.position = 0;
        m_Writer.base += m_Size;
    }
    uint64_t waitStart = 0;
    for (uint32_t spins = 0;;)
    {
        const uint32_t readPosition = __atomic_load_n(&m_PublishedReadPosition, __ATOMIC_ACQUIRE);
        m_Writer.limit = CommandStream_Limit(readPosition, m_Writer.base, m_Size, m_Size);
        // A reader that released everything written holds nothing: the whole
        // ring is free, the tail skipped by a wrap included (the reader wraps
        // at the same item).
        if (readPosition == written && GetPublishedWritePosition() == written)
            m_Writer.limit = m_Size;
        if (m_Writer.limit >= end)
        {
            if (waitStart != 0)
                AddWaitTime(waitStart, m_WriterWaitTime);
            return true;
        }
        if (waitStart == 0)
        {
            waitStart = orvex::platform::GetMonotonicTicks();
            // The reader may be waiting for these very bytes: it gets every
            // one reserved so far before this side waits for its room.
            if (GetPublishedWritePosition() != written)
            {
                PublishWritePosition(written);
                continue;
            }
        }
        if (spins < m_SpinCount)
        {
            ++spins;
            SpinPause();
            continue;
        }
        Wait(m_WriterSemaphore, m_WriterWaiting, m_PublishedReadPosition, readPosition, m_ReaderWaiting,
             m_ReaderSemaphore, m_WriterWaitCallback);
    }
}

bool CommandStreamBuffer::GetReadData(uint32_t& start, uint32_t& end)
{
    if (m_Buffer == nullptr || end < start || end - start > m_Size)
        return false;
    if (m_Mode != kModeThreaded)
    {
        // Nothing more will arrive: take what is there, never wait.
        if (end > m_Size)
            return false;
        m_Reader.limit = CommandStream_Limit(GetPublishedWritePosition(), m_Reader.base, 0, m_Size);
        return m_Reader.limit >= end;
    }
    if (end > m_Size)
    {
        end -= start;
        start = 0;
        m_Reader.position = 0;
        m_Reader.base += m_Size;
    }
    uint64_t waitStart = 0;
    for (uint32_t spins = 0;;)
    {
        const uint32_t writePosition = __atomic_load_n(&m_PublishedWritePosition, __ATOMIC_ACQUIRE);
        m_Reader.limit = CommandStream_Limit(writePosition, m_Reader.base, 0, m_Size);
        if (m_Reader.limit >= end)
        {
            if (waitStart != 0)
                AddWaitTime(waitStart, m_ReaderWaitTime);
            return true;
        }
        if (waitStart == 0)
        {
            waitStart = orvex::platform::GetMonotonicTicks();
            // The writer may be waiting for room: it gets back every byte
            // the reader no longer needs before this side waits for data.
            if (GetPublishedReadPosition() != m_ReaderConsumed)
                PublishReadPosition(m_ReaderConsumed);
        }
        if (spins < m_SpinCount)
        {
            ++spins;
            SpinPause();
            continue;
        }
        Wait(m_ReaderSemaphore, m_ReaderWaiting, m_PublishedWritePosition, writePosition, m_WriterWaiting,
             m_WriterSemaphore, m_ReaderWaitCallback);
    }
}

void CommandStreamBuffer::SubmitWrites()
{
    PublishWritePosition(m_Writer.base + m_Writer.position);
}

// A publish is one sequentially consistent store: it releases the bytes
// written (or frees the bytes read) before it, and it is ordered before the
// look at the other side's wait flag after it. A side that goes to sleep
// raises its flag and then looks at this position, all sequentially
// consistent, so of the two at least one sees the other: no wake-up is lost.
void CommandStreamBuffer::PublishWritePosition(uint32_t position)
{
    __atomic_store_n(&m_PublishedWritePosition, position, __ATOMIC_SEQ_CST);
    if (m_Mode == kModeThreaded)
        WakeIfWaiting(m_ReaderWaiting, m_ReaderSemaphore);
}

void CommandStreamBuffer::ReleaseReadData()
{
    m_ReaderConsumed = m_Reader.base + m_Reader.position;
    PublishReadPosition(m_ReaderConsumed);
}

void CommandStreamBuffer::PublishReadPosition(uint32_t position)
{
    __atomic_store_n(&m_PublishedReadPosition, position, __ATOMIC_SEQ_CST);
    if (m_Mode == kModeThreaded)
        WakeIfWaiting(m_WriterWaiting, m_WriterSemaphore);
}

// Both sides derive the same chunk size from the same arguments. In a ring a
// chunk never exceeds half of it, so a chunk with its padding always fits.
uint32_t CommandStreamBuffer::ChunkSizeFor(uint32_t chunkSize, uint32_t alignment) const
{
    if (m_Mode != kModeThreaded)
        return chunkSize == 0 ? UINT32_MAX : chunkSize;
    const uint32_t unit = std::max<uint32_t>(alignment >= 5 ? alignment : 4, 4);
    const uint32_t half = std::max<uint32_t>(GetStreamingChunkSize() / unit * unit, unit);
    return (chunkSize == 0 || chunkSize > half) ? half : chunkSize;
}

void CommandStreamBuffer::WriteData(const void* source, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    WriteValueType<uint32_t>(size);
    SubmitWrites();
    const uint32_t chunk = ChunkSizeFor(chunkSize, alignment);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (uint32_t remaining = size; remaining > 0 && from != nullptr;)
    {
        const uint32_t length = std::min(chunk, remaining);
        uint32_t start = alignment >= 5 ? CommandStream_AlignUp(m_Writer.position, alignment) : m_Writer.position;
        uint32_t end = start + CommandStream_AlignUp(length, alignment >= 5 ? alignment : 4);
        if ((end > m_Writer.limit || end < start) && !GetWriteSpace(start, end))
            break;
        std::memcpy(m_Buffer + start, from, length);
        m_Writer.position = end;
        WriteValueType<uint32_t>(kCommandStreamMarker);
        SubmitWrites();
        from += length;
        remaining -= length;
    }
    SubmitWrites();
}

void CommandStreamBuffer::ReadData(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    GetReadDataPointer(sizeof(uint32_t));  // the size word: the caller knows the size
    ReadChunks(static_cast<uint8_t*>(destination), size, alignment, chunkSize);
}

uint32_t CommandStreamBuffer::SkipData(uint32_t alignment, uint32_t chunkSize)
{
    const uint32_t size = ReadValueType<uint32_t>();
    ReadChunks(nullptr, size, alignment, chunkSize);
    return size;
}

void CommandStreamBuffer::ReadChunks(uint8_t* to, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    // Whatever this call has read is released before it waits again, so the
    // writer never waits for space held by a block that is already copied out.
    ReleaseReadData();
    const uint32_t chunk = ChunkSizeFor(chunkSize, alignment);
    for (uint32_t remaining = size; remaining > 0;)
    {
        const uint32_t length = std::min(chunk, remaining);
        uint32_t start = alignment >= 5 ? CommandStream_AlignUp(m_Reader.position, alignment) : m_Reader.position;
        uint32_t end = start + CommandStream_AlignUp(length, alignment >= 5 ? alignment : 4);
        if ((end > m_Reader.limit || end < start) && !GetReadData(start, end))
            break;
        if (to != nullptr)
        {
            std::memcpy(to, m_Buffer + start, length);
            to += length;
        }
        m_Reader.position = end;
        ReleaseReadData();
        GetReadDataPointer(sizeof(uint32_t));  // the marker, not checked
        ReleaseReadData();
        remaining -= length;
    }
    ReleaseReadData();
}

#pragma once
#include <cstdint>
#include <cstring>

#include "Platform/Semaphore.h"

// A byte stream with exactly one writer and one reader.
//  - threaded ring (mode 0): a ring buffer between two threads. Neither side
//    locks: each publishes its position in one sequentially consistent
//    store, spins a bounded number of times when it must wait, then sleeps on
//    its own semaphore until the other side wakes it. Both sides must ask for
//    the same sizes in the same order (or take as one run fields that fit
//    before the known limit, which cannot wrap), so that they wrap at the
//    same item.
//  - read-only view (mode 1): existing memory, all readable at once.
//  - growing buffer (mode 2): records on one thread for a later replay.
// Positions are 32-bit counts of bytes since the start of the stream; they wrap
// after 4 GiB, and every comparison between them is made on their difference.
//
// The ring's one rule, which keeps the two sides from waiting on each other:
//  - A side about to wait first hands over all it may: the writer publishes
//    every byte it has reserved (so a reservation is filled before the next
//    one is asked for), the reader hands back every byte before its last
//    consumed mark (MarkConsumed, ReleaseReadData). The reader marks where an
//    item it keeps in place starts: what it read before is copied out.
//  - An item the reader keeps in place, from its mark to its last byte with
//    the padding between its fields, takes at most GetInPlaceLimit() (half
//    the ring): larger data is streamed (WriteData, whose pieces the reader
//    releases one by one). Then whichever part of an item the writer waits
//    for, wrapped or not, fits in the room the reader handed back.
// A writer counts the whole ring as free once the reader has released all it
// submitted, so an item that wraps never waits for the skipped tail.
// Waits are timed with the monotonic ticks (TicksToNanoseconds).
//
// Memory order in the ring. Each side owns its state (position, the limit it
// may use without asking, its wait time) on a line the other never touches,
// and learns the other's progress only through the published positions:
//  - A publish (SubmitWrites, ReleaseReadData, the hand-over before a wait) is
//    one sequentially consistent store: it releases the bytes written before
//    it (or hands back the bytes read), and the acquire load that reads it
//    makes them visible.
//  - Each side caches the other's position as its limit and loads the
//    published one again only when an item passes that limit, so a side
//    that is not short of room or data costs the other no transfer.
//  - A side about to sleep raises its flag, then loads the other's position
//    again (both sequentially consistent) and cancels the sleep if it moved;
//    a publisher stores its position, then loads the other's flag. In the
//    single order of these four accesses one side sees the other's: a
//    publish the sleeper did not see wakes it, so no wake-up is lost.
//  - Flags and semaphores are written only around a sleep, on a line of
//    their own; the configuration line is written only while one thread
//    owns the stream.
class CommandStreamBuffer
{
public:
    enum Mode
    {
        kModeThreaded = 0,
        kModeReadOnly = 1,
        kModeGrowable = 2,
    };
    // Called with 1 right before a side sleeps and with 0 right after it wakes.
    typedef void WaitCallback(int sleeping);

    // The largest ring: positions of the two sides are compared as signed
    // 32-bit differences, which stay exact up to this size.
    static constexpr uint32_t kMaximumRingSize = 1u << 30;

    CommandStreamBuffer();
    CommandStreamBuffer(Mode mode, uint32_t size);
    ~CommandStreamBuffer();
    CommandStreamBuffer(const CommandStreamBuffer&) = delete;
    CommandStreamBuffer& operator=(const CommandStreamBuffer&) = delete;

    void Create(Mode mode, uint32_t size);
    // A read-only view over memory the stream does not own.
    void CreateReadOnly(const void* data, uint32_t size);
    // Frees the buffer (unless it is a view) and returns to the constructed state.
    void Destroy();
    // Both sides back to the start of the buffer (replaying a recorded buffer).
    void Rewind();

    Mode GetMode() const { return static_cast<Mode>(m_Mode); }
    // Bytes recorded in mode 2, the buffer size otherwise.
    uint32_t GetCurrentSize() const;
    void* GetBuffer() const { return m_Buffer; }
    uint32_t GetStreamingChunkSize() const { return m_Size / 2; }
    // The most bytes one item may keep in place (see the rule above): half
    // of a ring; no limit for a recording or a view of one, which never wait.
    uint32_t GetInPlaceLimit() const { return m_Mode == kModeThreaded ? m_Size / 2 : UINT32_MAX; }

    // ---- writer side
    // Reserves size bytes at the writer position; null when they can never fit
    // (an item larger than the ring, or a write into a read-only view).
    [[gnu::always_inline]] void* GetWriteDataPointer(uint32_t size)
    {
        uint32_t start = m_Writer.position;
        uint32_t end = start + size;
        if ((end > m_Writer.limit || end < start) && !GetWriteSpace(start, end))
            return nullptr;
        m_Writer.position = end;
        return m_Buffer + start;
    }
    // Writer side, never waits nor wraps: size bytes at the writer position
    // when they fit before the room already known to be free, else null. A
    // run of fields that fits so lands where reserving them one by one would
    // put them (none of them wraps), on the reader's side too.
    uint8_t* TryGetWriteRun(uint32_t size) { return TryTakeRun(m_Writer, size); }
    // The writer's offset in the buffer.
    uint32_t GetWriteOffset() const { return m_Writer.position; }
    template <class T>
    void WriteValueType(const T& value)
    {
        if (void* target = GetWriteDataPointer(sizeof(T)))
            std::memcpy(target, &value, sizeof(T));
    }
    // Bytes written since the stream began (positions of both sides are
    // counted so): the writer's count now.
    uint32_t GetWriteCount() const { return m_Writer.base + m_Writer.position; }
    // Publishes what was written and wakes the reader when it sleeps.
    void SubmitWrites();
    // Streams a block that may be larger than the ring, in chunks: its size
    // word, then each chunk followed by a marker.
    void WriteData(const void* source, uint32_t size, uint32_t alignment, uint32_t chunkSize);

    // ---- reader side
    // The next size bytes, waiting for them in mode 0; null when they are not
    // there in the other modes (never waits there).
    [[gnu::always_inline]] const void* GetReadDataPointer(uint32_t size)
    {
        uint32_t start = m_Reader.position;
        uint32_t end = start + size;
        if ((end > m_Reader.limit || end < start) && !GetReadData(start, end))
            return nullptr;
        m_Reader.position = end;
        return m_Buffer + start;
    }
    // The next value; a zero value when there is none (modes 1 and 2).
    template <class T>
    T ReadValueType()
    {
        T value{};
        if (const void* source = GetReadDataPointer(sizeof(T)))
            std::memcpy(&value, source, sizeof(T));
        return value;
    }
    // Publishes what was read and wakes the writer when it sleeps.
    void ReleaseReadData();
    // What was read so far is copied out: a read that must wait hands it
    // back first. A plain store, cheap enough for every item.
    void MarkConsumed() { m_ReaderConsumed = m_Reader.base + m_Reader.position; }
    // The reader's count of bytes taken, and whether the writer published
    // more than that (a read would not wait). A reader that publishes only
    // now and then must publish before a read that may wait: waiting never
    // publishes, and the writer may be waiting for that room.
    uint32_t GetReadCount() const { return m_Reader.base + m_Reader.position; }
    bool HasUnreadData() const { return GetPublishedWritePosition() != GetReadCount(); }
    // Reader side, never waits nor wraps: size bytes at the reader position
    // when they are known to be there already, else null. The twin of
    // TryGetWriteRun: a run of fields that fits so is where reading them one
    // by one would find them (none of them wraps).
    const uint8_t* TryGetReadRun(uint32_t size) { return TryTakeRun(m_Reader, size); }
    // The reader's offset in the buffer.
    uint32_t GetReadOffset() const { return m_Reader.position; }
    // Whether size bytes are known to be there already (no atomic read).
    bool HasKnownReadData(uint32_t size) const
    {
        const uint32_t end = m_Reader.position + size;
        return end <= m_Reader.limit && end >= m_Reader.position;
    }
    // Reads a block written by WriteData; a null destination skips it.
    void ReadData(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize);
    // Consumes a block written by WriteData whose size the reader cannot
    // trust, by the block's own size word; answers that size.
    uint32_t SkipData(uint32_t alignment, uint32_t chunkSize);

    // Makes [start, end) writable / readable, wrapping to offset 0 when it does
    // not fit before the end. False when the range can never be had.
    bool GetWriteSpace(uint32_t& start, uint32_t& end);
    bool GetReadData(uint32_t& start, uint32_t& end);

    void SetReaderWaitCallback(WaitCallback* callback) { m_ReaderWaitCallback = callback; }
    void SetWriterWaitCallback(WaitCallback* callback) { m_WriterWaitCallback = callback; }
    // Seconds each side waited so far (spinning and sleeping); each side
    // resets its own.
    double GetReaderWaitTime() const { return m_ReaderWaitTime; }
    double GetWriterWaitTime() const { return m_WriterWaitTime; }
    void ResetReaderWaitTime() { m_ReaderWaitTime = 0; }
    void ResetWriterWaitTime() { m_WriterWaitTime = 0; }
    uint32_t GetSpinCount() const { return m_SpinCount; }
    void SetSpinCount(uint32_t count) { m_SpinCount = count; }
    uint32_t GetGrowIncrement() const { return m_GrowIncrement; }
    uint32_t GetPublishedReadPosition() const;
    uint32_t GetPublishedWritePosition() const;

    // Right after Create only: counts the stream as if position bytes had
    // already passed through it, on both sides.
    void StartStreamAt(uint32_t position);

private:
    struct SideState
    {
        uint32_t position;  // within the buffer
        uint32_t limit;     // usable up to here without asking
        uint32_t base;      // bytes of the earlier passes through the buffer
    };
    // size bytes at the side's position when they fit before its known
    // limit (no wrap, no wait), else null.
    uint8_t* TryTakeRun(SideState& side, uint32_t size)
    {
        const uint32_t start = side.position;
        const uint32_t end = start + size;
        if (end > side.limit || end < start)
            return nullptr;
        side.position = end;
        return m_Buffer + start;
    }

    // Fields written by one side are kept off the lines the other side
    // reads on every item.
    static constexpr size_t kLineGap = 64;

    void PublishWritePosition(uint32_t position);
    void PublishReadPosition(uint32_t position);
    uint32_t ChunkSizeFor(uint32_t chunkSize, uint32_t alignment) const;
    void ReadChunks(uint8_t* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize);
    void Wait(Semaphore& own, int32_t& ownFlag, const uint32_t& otherPublished, uint32_t seenOther,
              int32_t& otherFlag, Semaphore& other, WaitCallback* callback);
    static void AddWaitTime(uint64_t startTicks, double& waitTime);
    static void WakeIfWaiting(int32_t& flag, Semaphore& semaphore);

    // Read by both sides; written only while one thread owns the stream
    // (creation, the setters).
    int32_t m_Mode;
    uint8_t* m_Buffer;
    uint32_t m_Size;
    uint32_t m_GrowIncrement;
    uint32_t m_SpinCount;
    WaitCallback* m_ReaderWaitCallback;
    WaitCallback* m_WriterWaitCallback;
    // Written only when a side goes to sleep or wakes the other; each
    // publish reads the other side's flag.
    alignas(kLineGap) Semaphore m_WriterSemaphore;
    Semaphore m_ReaderSemaphore;
    int32_t m_WriterWaiting;
    int32_t m_ReaderWaiting;
    // Each published position on a line of its own: a store by one side
    // costs the other a transfer only when it next looks.
    alignas(kLineGap) uint32_t m_PublishedReadPosition;
    alignas(kLineGap) uint32_t m_PublishedWritePosition;
    // Each side's own state, written on every item, with its wait time (a
    // side that waited writes it, which must not take a line the other side
    // reads).
    alignas(kLineGap) SideState m_Reader;
    uint32_t m_ReaderConsumed;  // count up to which the reader needs nothing
    double m_ReaderWaitTime;
    alignas(kLineGap) SideState m_Writer;
    double m_WriterWaitTime;
};

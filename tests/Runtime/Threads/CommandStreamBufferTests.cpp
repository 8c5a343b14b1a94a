#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Threads/CommandStreamBuffer.h"
#include "Runtime/Utilities/TickConversion.h"

namespace
{
std::atomic<int> g_WriterSleeps{0};
std::atomic<int> g_ReaderSleeps{0};
std::atomic<int> g_ReaderWakes{0};

void CountWriterWait(int sleeping)
{
    if (sleeping)
        ++g_WriterSleeps;
}

void CountReaderWait(int sleeping)
{
    if (sleeping)
        ++g_ReaderSleeps;
    else
        ++g_ReaderWakes;
}

// Deterministic item sizes and contents shared by the writer and the reader.
struct StreamPattern
{
    uint32_t state;
    explicit StreamPattern(uint32_t seed) : state(seed) {}
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

uint8_t PatternByte(uint32_t item, uint32_t index)
{
    return static_cast<uint8_t>(item * 31 + index * 7);
}
}

TEST(CommandStreamBuffer, ConstructedState)
{
    CommandStreamBuffer stream;
    EXPECT_EQ(CommandStreamBuffer::kModeReadOnly, stream.GetMode());
    EXPECT_EQ(nullptr, stream.GetBuffer());
    EXPECT_EQ(0u, stream.GetCurrentSize());
    EXPECT_EQ(8192u, stream.GetGrowIncrement());
    EXPECT_EQ(10000u, stream.GetSpinCount());

    stream.Create(CommandStreamBuffer::kModeThreaded, 4096);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(stream.GetBuffer()) % 64) << "the ring is 64-byte aligned";
    EXPECT_EQ(2048u, stream.GetStreamingChunkSize());
    stream.Destroy();
    EXPECT_EQ(nullptr, stream.GetBuffer());
    EXPECT_EQ(CommandStreamBuffer::kModeReadOnly, stream.GetMode());
}

TEST(CommandStreamBuffer, AnItemThatDoesNotFitWrapsToOffsetZeroOnBothSides)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 256);
    uint8_t* buffer = static_cast<uint8_t*>(stream.GetBuffer());

    EXPECT_EQ(buffer, stream.GetWriteDataPointer(200));
    stream.SubmitWrites();
    EXPECT_EQ(buffer, stream.GetReadDataPointer(200));
    stream.ReleaseReadData();

    // 200 + 100 passes the end: the item goes to offset 0, the 56-byte tail is skipped.
    EXPECT_EQ(buffer, stream.GetWriteDataPointer(100));
    stream.SubmitWrites();
    EXPECT_EQ(356u, stream.GetPublishedWritePosition()) << "the skipped tail counts toward the writer's base";
    EXPECT_EQ(buffer, stream.GetReadDataPointer(100));
    stream.ReleaseReadData();
    EXPECT_EQ(356u, stream.GetPublishedReadPosition());

    EXPECT_EQ(nullptr, stream.GetWriteDataPointer(257)) << "an item larger than the ring can never fit";
}

TEST(CommandStreamBuffer, ReadOnlyViewReadsEverythingAtOnce)
{
    uint32_t words[25];
    for (uint32_t i = 0; i < 25; ++i)
        words[i] = i * 3;
    CommandStreamBuffer view;
    view.CreateReadOnly(words, sizeof(words));
    for (uint32_t i = 0; i < 25; ++i)
        ASSERT_EQ(i * 3, view.ReadValueType<uint32_t>());
    EXPECT_EQ(nullptr, view.GetReadDataPointer(4)) << "past the end nothing is read, nothing waits";
    EXPECT_EQ(nullptr, view.GetWriteDataPointer(4)) << "a view is not written";
    EXPECT_EQ(0.0, view.GetReaderWaitTime());
    view.Destroy();  // the memory stays the caller's
    EXPECT_EQ(72u, words[24]);
}

TEST(CommandStreamBuffer, GrowingBufferRecordsAndReplays)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeGrowable, 0);
    stream.WriteValueType<uint32_t>(7);
    EXPECT_GE(stream.GetCurrentSize(), 4u);
    void* big = stream.GetWriteDataPointer(20000);
    ASSERT_NE(nullptr, big);
    std::memset(big, 0xAB, 20000);
    for (uint32_t i = 0; i < 3000; ++i)
        stream.WriteValueType<uint32_t>(i);
    EXPECT_EQ(4u + 20000u + 12000u, stream.GetCurrentSize());
    stream.SubmitWrites();

    stream.Rewind();
    EXPECT_EQ(7u, stream.ReadValueType<uint32_t>());
    const uint8_t* replayed = static_cast<const uint8_t*>(stream.GetReadDataPointer(20000));
    ASSERT_NE(nullptr, replayed);
    EXPECT_EQ(0xAB, replayed[0]);
    EXPECT_EQ(0xAB, replayed[19999]);
    for (uint32_t i = 0; i < 3000; ++i)
        ASSERT_EQ(i, stream.ReadValueType<uint32_t>());
    EXPECT_EQ(nullptr, stream.GetReadDataPointer(4)) << "a replay ends with the recording";
}

TEST(CommandStreamBuffer, WriteDataLayoutAndAlignment)
{
    std::vector<uint8_t> block(37);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i + 1);

    struct Case
    {
        uint32_t alignment;
        uint32_t chunkStart;
        uint32_t chunkEnd;
    };
    const Case cases[] = {{4, 4, 44}, {1, 4, 44}, {16, 16, 64}, {8, 8, 48}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.alignment);
        CommandStreamBuffer stream(CommandStreamBuffer::kModeGrowable, 0);
        stream.WriteData(block.data(), 37, c.alignment, 1000);
        const uint8_t* bytes = static_cast<const uint8_t*>(stream.GetBuffer());
        uint32_t word;
        std::memcpy(&word, bytes, 4);
        EXPECT_EQ(37u, word) << "the size word comes first";
        EXPECT_EQ(0, std::memcmp(bytes + c.chunkStart, block.data(), 37));
        std::memcpy(&word, bytes + c.chunkEnd, 4);
        EXPECT_EQ(1234u, word) << "the marker follows the padded chunk";
        EXPECT_EQ(c.chunkEnd + 4, stream.GetCurrentSize());

        stream.Rewind();
        std::vector<uint8_t> back(37);
        stream.ReadData(back.data(), 37, c.alignment, 1000);
        EXPECT_EQ(block, back);
    }
}

TEST(CommandStreamBuffer, ReaderSleepsOnAnEmptyRingUntilTheWriterSubmits)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 1024);
    stream.SetReaderWaitCallback(&CountReaderWait);
    g_ReaderSleeps = 0;
    g_ReaderWakes = 0;
    std::atomic<uint32_t> got{0};
    std::thread reader([&] {
        got = stream.ReadValueType<uint32_t>();
        stream.ReleaseReadData();
    });
    while (g_ReaderSleeps.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(0u, got.load()) << "the reader read before anything was submitted";
    stream.WriteValueType<uint32_t>(0xC0FFEEu);
    stream.SubmitWrites();
    reader.join();
    EXPECT_EQ(0xC0FFEEu, got.load());
    EXPECT_EQ(1, g_ReaderSleeps.load()) << "the reader sleeps after its spins, once";
    EXPECT_EQ(1, g_ReaderWakes.load());
    EXPECT_GT(stream.GetReaderWaitTime(), 0.01);
}

namespace
{
// Streams a deterministic sequence of items and large blocks through a small
// ring between two threads and checks every byte on the reader's side.
void RunRingTransfer(uint32_t ringSize, uint32_t startPosition, uint32_t items, uint32_t spinCount)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, ringSize);
    stream.SetSpinCount(spinCount);
    stream.StartStreamAt(startPosition);
    stream.SetWriterWaitCallback(&CountWriterWait);

    std::atomic<bool> mismatch{false};
    std::thread reader([&] {
        StreamPattern pattern(99);
        std::vector<uint8_t> block;
        for (uint32_t item = 0; item < items && !mismatch; ++item)
        {
            const uint32_t kind = pattern.Next();
            if (kind % 17 == 0)
            {
                const uint32_t size = ringSize + pattern.Next() % (3 * ringSize);
                block.assign(size, 0);
                stream.ReadData(block.data(), size, (kind & 1) ? 16 : 4, stream.GetStreamingChunkSize());
                for (uint32_t i = 0; i < size; ++i)
                    if (block[i] != PatternByte(item, i))
                    {
                        mismatch = true;
                        break;
                    }
                continue;
            }
            const uint32_t size = 4 + (kind % (ringSize / 4)) / 4 * 4;
            const uint8_t* bytes = static_cast<const uint8_t*>(stream.GetReadDataPointer(size));
            for (uint32_t i = 0; i < size; ++i)
                if (bytes[i] != PatternByte(item, i))
                {
                    mismatch = true;
                    break;
                }
            stream.ReleaseReadData();
        }
    });

    StreamPattern pattern(99);
    std::vector<uint8_t> block;
    for (uint32_t item = 0; item < items && !mismatch; ++item)
    {
        const uint32_t kind = pattern.Next();
        if (kind % 17 == 0)
        {
            const uint32_t size = ringSize + pattern.Next() % (3 * ringSize);
            block.resize(size);
            for (uint32_t i = 0; i < size; ++i)
                block[i] = PatternByte(item, i);
            stream.WriteData(block.data(), size, (kind & 1) ? 16 : 4, stream.GetStreamingChunkSize());
            continue;
        }
        const uint32_t size = 4 + (kind % (ringSize / 4)) / 4 * 4;
        uint8_t* bytes = static_cast<uint8_t*>(stream.GetWriteDataPointer(size));
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = PatternByte(item, i);
        stream.SubmitWrites();
    }
    reader.join();
    EXPECT_FALSE(mismatch.load()) << "the reader saw other bytes than the writer wrote";
    EXPECT_EQ(stream.GetPublishedWritePosition(), stream.GetPublishedReadPosition());
}
}

// A writer that waits for space first publishes every byte it reserved, so
// that a reader waiting for those bytes frees the room it waits for.
std::atomic<uint32_t> g_PublishedWhileWriterSleeps{0};
CommandStreamBuffer* g_WaitingStream = nullptr;
void RecordPublishedWhenSleeping(int sleeping)
{
    if (sleeping)
        g_PublishedWhileWriterSleeps = g_WaitingStream->GetPublishedWritePosition();
}

TEST(CommandStreamBuffer, AWaitingWriterFirstPublishesWhatItReserved)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 64);
    stream.SetSpinCount(0);
    g_WaitingStream = &stream;
    g_PublishedWhileWriterSleeps = 0;
    stream.SetWriterWaitCallback(&RecordPublishedWhenSleeping);
    std::thread writer([&] {
        std::memset(stream.GetWriteDataPointer(40), 1, 40);
        stream.SubmitWrites();
        // Reserved and filled, not submitted; the next one wraps and waits.
        std::memset(stream.GetWriteDataPointer(16), 2, 16);
        std::memset(stream.GetWriteDataPointer(16), 3, 16);
        stream.SubmitWrites();
    });
    while (g_PublishedWhileWriterSleeps.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(56u, g_PublishedWhileWriterSleeps.load());
    // Both items are readable while the writer still waits for room.
    EXPECT_EQ(1, static_cast<const uint8_t*>(stream.GetReadDataPointer(40))[39]);
    EXPECT_EQ(2, static_cast<const uint8_t*>(stream.GetReadDataPointer(16))[15]);
    stream.ReleaseReadData();
    writer.join();
    EXPECT_EQ(3, static_cast<const uint8_t*>(stream.GetReadDataPointer(16))[15]);
    stream.ReleaseReadData();
}

// A reader that waits for data first hands back what it marked consumed,
// while the item it still reads in place stays its own: the writer's next
// item wraps into the room of the first one.
TEST(CommandStreamBuffer, AWaitingReaderHandsBackWhatItMarkedConsumed)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 256);
    stream.SetSpinCount(0);
    std::thread reader([&] {
        uint8_t first = static_cast<const uint8_t*>(stream.GetReadDataPointer(100))[99];
        stream.MarkConsumed();  // copied out; never released here
        const uint8_t* held = static_cast<const uint8_t*>(stream.GetReadDataPointer(100));
        const uint8_t* third = static_cast<const uint8_t*>(stream.GetReadDataPointer(100));
        EXPECT_EQ(1, first);
        EXPECT_EQ(2, held[0]);
        EXPECT_EQ(2, held[99]) << "the item kept in place was overwritten";
        EXPECT_EQ(3, third[99]);
        stream.ReleaseReadData();
    });
    for (uint8_t value : {1, 2, 3})
    {
        std::memset(stream.GetWriteDataPointer(100), value, 100);
        stream.SubmitWrites();
    }
    reader.join();
    EXPECT_EQ(stream.GetPublishedWritePosition(), stream.GetPublishedReadPosition());
}

// A block whose size the reader cannot trust is consumed by its own size
// word; what follows it is read in its place.
TEST(CommandStreamBuffer, SkipDataConsumesABlockByItsSizeWord)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 1024);
    std::vector<uint8_t> block(3000, 9);
    std::thread writer([&] {
        stream.WriteData(block.data(), uint32_t(block.size()), 4, 4096);
        stream.WriteValueType<uint32_t>(0xBEEFu);
        stream.SubmitWrites();
    });
    EXPECT_EQ(3000u, stream.SkipData(4, 4096));
    EXPECT_EQ(0xBEEFu, stream.ReadValueType<uint32_t>());
    stream.ReleaseReadData();
    writer.join();
}

// Waits are timed with the monotonic ticks and the engine's conversion: with
// a timebase that makes every tick a thousand times longer, a short wait
// counts a thousand times longer.
TEST(CommandStreamBuffer, WaitsAreTimedWithTheTickConversion)
{
    SetTickTimebaseForTests(1000, 1);
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 1024);
    stream.SetSpinCount(0);
    g_ReaderSleeps = 0;
    stream.SetReaderWaitCallback(&CountReaderWait);
    std::thread reader([&] {
        stream.ReadValueType<uint32_t>();
        stream.ReleaseReadData();
    });
    // On a busy machine the reader may start late: it must be waiting first.
    while (g_ReaderSleeps.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.WriteValueType<uint32_t>(1);
    stream.SubmitWrites();
    reader.join();
    SetTickTimebaseForTests(1, 1);
    EXPECT_GT(stream.GetReaderWaitTime(), 5.0) << "20 ms counted as 20 s";
}

TEST(CommandStreamBuffer, RingTransfersBetweenTwoThreads)
{
    g_WriterSleeps = 0;
    RunRingTransfer(1024, 0, 20000, 10000);
    // Without spinning every wait sleeps: the wake-ups must not get lost.
    RunRingTransfer(512, 0, 20000, 0);
    EXPECT_GT(g_WriterSleeps.load(), 0) << "a full ring puts the writer to sleep";
}

TEST(CommandStreamBuffer, RingPositionsWrapPast4GiB)
{
    // Both sides start just below 2^32, so their 32-bit positions wrap early in
    // the run; with plain comparisons the writer would take a full ring for an
    // empty one (or the reader an empty one for a full one).
    RunRingTransfer(1024, 0xFFFFFFFFu - 3000u, 20000, 10000);
    RunRingTransfer(512, 0xFFFFFFFFu - 100u, 20000, 0);
    RunRingTransfer(4096, 0x80000000u - 1000u, 5000, 100);
}

/*
 * Checks the byte layout of the command stream by writing values through the format helpers, then
 * inspecting raw words or positions and reading everything back. Writer and reader share no
 * description of the layout, so both must apply the same alignment, padding and piece size in the
 * same order. Single-threaded cases use a growable stream. The ring case runs a real writer thread
 * against the test's own thread, where publishing and releasing bytes also matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/threaded/GfxCommands.h"

using namespace gfxcmd;

namespace
{
// The offset counts from the start of the buffer and leaves the read position alone, so layout
// checks can come before a normal read.
uint32_t WordAt(const CommandStreamBuffer& stream, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(stream.GetBuffer()) + offset, 4);
    return value;
}

TEST(ThreadedFormat, PointerAfterAnIdSkipsToTheNextEightAndTheReaderMirrorsIt)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeGrowable, 0);
    int cell = 0;
    Write<uint32_t>(stream, kSetDepthState);
    WriteAligned<void*>(stream, &cell);
    EXPECT_EQ(16u, WritePosition(stream));  // id, 4 unread bytes, the pointer at 8
    Write<uint32_t>(stream, kSetStencilState);
    AlignWrite(stream, 8);  // already aligned: no padding
    // The second id ends at 20, the value starts at 24 and ends at 32: aligning explicitly before
    // an aligned write adds no bytes.
    WriteAligned<int64_t>(stream, -5);
    EXPECT_EQ(32u, WritePosition(stream));
    stream.SubmitWrites();

    // The 32 bytes hold only values and padding, no type tags, so the reads must repeat the types
    // and order of the writes.
    EXPECT_EQ(kSetDepthState, Read<uint32_t>(stream));
    EXPECT_EQ(&cell, ReadAligned<void*>(stream));
    EXPECT_EQ(kSetStencilState, Read<uint32_t>(stream));
    EXPECT_EQ(-5, ReadAligned<int64_t>(stream));
}

TEST(ThreadedFormat, DataFormIsInlineUpToHalfTheRingAndStreamedBeyondExceptInRecordings)
{
    CommandStreamBuffer ring(CommandStreamBuffer::kModeThreaded, 1024);
    CommandStreamBuffer recording(CommandStreamBuffer::kModeGrowable, 0);
    struct Case
    {
        uint64_t size;
        bool byPointer, recording;
        DataForm form;
    } cases[] = {
        {512, false, false, kDataInline},   {513, false, false, kDataStreamed}, {513, false, true, kDataInline},
        {513, true, false, kDataByPointer}, {0, false, false, kDataInline},
    };
    // The limit for the 1024-byte ring is 512 inclusive, so 513 is the first size streamed.
    // Passing by pointer takes precedence over streaming at that size, and zero bytes stay inline.
    for (const Case& c : cases)
        EXPECT_EQ(c.form, ChooseDataForm(c.recording ? recording : ring, c.size, c.byPointer)) << c.size;
}

TEST(ThreadedFormat, StreamedTransferIsCutIntoPiecesOf4096WithMarkers)
{
    CommandStreamBuffer stream(CommandStreamBuffer::kModeGrowable, 0);
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    stream.WriteData(data.data(), 10000, 4, kStreamPieceSize);
    // The size word comes first, then 4096 + 4096 + 1808 bytes, each piece followed by a 4-byte
    // marker, the last one too. Markers therefore sit at 4100, 8200 and 10012, and the total is
    // 10016.
    EXPECT_EQ(10000u, WordAt(stream, 0));
    EXPECT_EQ(1234u, WordAt(stream, 4 + 4096));
    EXPECT_EQ(1234u, WordAt(stream, 4 + 4100 + 4096));
    EXPECT_EQ(1234u, WordAt(stream, 4 + 8200 + 1808));
    EXPECT_EQ(4u + 4100 + 4100 + 1812, stream.GetCurrentSize());

    std::vector<uint8_t> back(10000);
    stream.ReadData(back.data(), 10000, 4, kStreamPieceSize);
    EXPECT_EQ(data, back);
}

TEST(ThreadedFormat, NamesCarryTheirTerminatingZeroPaddedToFour)
{
    struct Case
    {
        const char* name;
        uint32_t nameBytes, slotBytes;
    } cases[] = {{"", 1, 4}, {"abc", 4, 4}, {"abcd", 5, 8}, {nullptr, 1, 4}};
    for (const Case& c : cases)
    {
        CommandStreamBuffer stream(CommandStreamBuffer::kModeGrowable, 0);
        WriteName(stream, kSetTextureName, 42, c.name);
        // The id takes 4 bytes and 4 more pad the record to offset 8, which is why the reader
        // aligns before fetching it.
        EXPECT_EQ(8u + sizeof(NameRecord) + c.slotBytes, stream.GetCurrentSize());
        stream.SubmitWrites();
        EXPECT_EQ(kSetTextureName, Read<uint32_t>(stream));
        AlignRead(stream, 8);
        NameRecord record;
        std::memcpy(&record, stream.GetReadDataPointer(sizeof(record)), sizeof(record));
        EXPECT_EQ(42u, record.object);
        EXPECT_EQ(c.nameBytes, record.nameBytes);
        // Reading the rounded size consumes the padding too: "abcd" has 5 bytes in a slot of 8.
        const char* text = static_cast<const char*>(stream.GetReadDataPointer(RoundUp4(record.nameBytes)));
        EXPECT_STREQ(c.name != nullptr ? c.name : "", text);
    }
}

// A writer thread and a reader thread over a ring small enough that matrices
// wrap at its end and the writer waits for room: every value arrives where
// the same sequence of reservations puts it.
TEST(ThreadedFormat, RingWrapsMatricesAndPointersAtTheSameItemOnBothSides)
{
    CommandStreamBuffer ring(CommandStreamBuffer::kModeThreaded, 256);
    constexpr int kCount = 2000;
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i)
        {
            Write<uint32_t>(ring, kSetWorldMatrix);
            float m[16];
            for (int k = 0; k < 16; ++k)
                m[k] = float(i * 16 + k);
            std::memcpy(ring.GetWriteDataPointer(64), m, 64);
            Write<uint32_t>(ring, kSetDepthState);
            WriteAligned<uintptr_t>(ring, uintptr_t(i) * 8);
            if (i % 3 == 0)
                ring.SubmitWrites();
        }
        // Round 1998 was the last one published in the loop, so without this the reader would wait
        // for round 1999.
        ring.SubmitWrites();
    });
    // Mismatches are counted and judged after the join, because returning early would destroy a
    // joinable thread and end the process.
    int bad = 0;
    for (int i = 0; i < kCount; ++i)
    {
        bad += Read<uint32_t>(ring) != kSetWorldMatrix;
        float m[16];
        std::memcpy(m, ring.GetReadDataPointer(64), 64);
        for (int k = 0; k < 16; ++k)
            bad += m[k] != float(i * 16 + k);
        bad += Read<uint32_t>(ring) != kSetDepthState;
        bad += ReadAligned<uintptr_t>(ring) != uintptr_t(i) * 8;
        // Gives the round's bytes back to the writer, so the matrix must be copied out before
        // this.
        ring.ReleaseReadData();
    }
    writer.join();
    EXPECT_EQ(0, bad);
}

// Used ids right beside the gaps are checked as well, such as 10127 and 10128 between 10126 and
// 10129, so a gap drawn too wide fails.
TEST(ThreadedFormat, UnusedIdsAreTheTablesGaps)
{
    for (uint32_t id : {10000u, 10002u, 10008u, 10104u, 10121u, 10126u, 10129u, 10137u, 10157u, 10158u, 10169u})
        EXPECT_TRUE(IsUnusedId(id)) << id;
    for (uint32_t id : {10001u, 10003u, 10120u, 10127u, 10128u, 10138u, 10156u, 10159u, 10168u})
        EXPECT_FALSE(IsUnusedId(id)) << id;
}
} // namespace

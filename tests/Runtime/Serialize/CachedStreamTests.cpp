#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/CacheWriter.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "tests/support/LogCapture.h"

namespace
{
const char* const kCorrupted =
    "The file 'MemoryStream' is corrupted! Remove it and launch orvex again!\n[Position out of bounds!]";

dynamic_array<uint8_t> Bytes(size_t count)
{
    dynamic_array<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

uint32_t Expected32(const dynamic_array<uint8_t>& bytes, size_t at)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(CachedWriter, AValueEndingAtTheBlockEndMovesTheWriterOn)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    CachedWriter writer;
    writer.InitWrite(cacher);
    for (int i = 0; i < 63; ++i)
        writer.WriteUInt32(static_cast<uint32_t>(i));
    EXPECT_EQ(252u, writer.GetPosition());
    writer.WriteUInt32(0xAABBCCDDu);  // bytes 252-255: through the slow path
    EXPECT_EQ(256u, writer.GetPosition());
    EXPECT_EQ(512u, out.size());  // the next block is already there
    // A value across the boundary of blocks 1 and 2.
    for (int i = 0; i < 63; ++i)
        writer.WriteUInt32(0);
    writer.WriteUInt8(1);
    writer.WriteUInt64(0x1122334455667788ull);
    ASSERT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(517u, out.size());
    EXPECT_EQ(0, cacher.GetLockCount());
    uint64_t across;
    std::memcpy(&across, out.data() + 509, 8);
    EXPECT_EQ(0x1122334455667788ull, across);
    EXPECT_EQ(0xAABBCCDDu, Expected32(out, 252));
}

TEST(CachedWriter, MemoryWriterEndsWithExactlyTheBytesWritten)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    CachedWriter writer;
    writer.InitWrite(cacher);
    const dynamic_array<uint8_t> source = Bytes(600);
    writer.WriteDirect(source.data(), source.size());
    ASSERT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(600u, out.size());
    EXPECT_EQ(600u, out.capacity());
    EXPECT_EQ(0, std::memcmp(source.data(), out.data(), 600));
    EXPECT_EQ(600u, cacher.GetFileLength());

    orvex::test::LogCapture log;
    EXPECT_EQ(nullptr, cacher.GetAddressOfMemory());
    EXPECT_TRUE(log.Contains("GetAddressOfMemory called on CacheWriterBase which does not support it"));
}

TEST(CachedWriter, AlignWritesZeroBytes)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    CachedWriter writer;
    writer.InitWrite(cacher);
    writer.WriteUInt8(9);
    writer.Align();
    writer.Align();
    writer.WriteUInt8(8);
    writer.CompleteWriting();
    EXPECT_EQ((std::vector<uint8_t>{9, 0, 0, 0, 8}), std::vector<uint8_t>(out.begin(), out.end()));
}

TEST(BlockMemoryCacheWriter, KeepsOneBlockMoreThanTheFullOnesAndReadsBack)
{
    BlockMemoryCacheWriter cacher(kMemTempAlloc);
    CachedWriter writer;
    writer.InitWrite(cacher);
    const dynamic_array<uint8_t> source = Bytes(512);
    writer.WriteDirect(source.data(), source.size());
    ASSERT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(512u, cacher.GetFileLength());
    EXPECT_EQ(3u, cacher.GetBlockCount());

    MemoryCacherReadBlocks blocks(cacher.GetBlocks(), cacher.GetFileLength(), 256);
    EXPECT_STREQ("none", blocks.GetPathName());
    CachedReader reader;
    reader.InitRead(blocks, 0, 512);
    std::vector<uint8_t> back(512);
    reader.ReadDirect(back.data(), 2);
    reader.ReadDirect(back.data() + 2, 510);  // one whole block straight from the store
    EXPECT_EQ(512u, reader.End());
    EXPECT_FALSE(reader.IsOutOfBounds());
    EXPECT_EQ(0, std::memcmp(source.data(), back.data(), 512));
}

TEST(CachedReader, FastPathToTheBlockEndAndValuesAcrossBlocks)
{
    const dynamic_array<uint8_t> bytes = Bytes(1000);
    dynamic_array<uint8_t> data(bytes);
    MemoryCacheReader cacher(data);
    CachedReader reader;
    reader.InitRead(cacher, 0, data.size());
    reader.Skip(252);
    EXPECT_EQ(Expected32(bytes, 252), reader.ReadUInt32());  // ends on the block's last byte
    EXPECT_EQ(256u, reader.GetPosition());
    reader.Skip(254);                                         // to 510
    EXPECT_EQ(Expected32(bytes, 510), reader.ReadUInt32());  // straddles blocks 1 and 2
    EXPECT_EQ(514u, reader.GetPosition());
    uint64_t at = reader.ReadUInt64At(250);                   // back into block 0, across into 1
    uint64_t expected;
    std::memcpy(&expected, bytes.data() + 250, 8);
    EXPECT_EQ(expected, at);
    EXPECT_EQ(258u, reader.GetPosition());
    reader.Align();
    EXPECT_EQ(260u, reader.GetPosition());
    std::vector<uint8_t> rest(740);
    reader.ReadDirect(rest.data(), rest.size());
    EXPECT_EQ(0, std::memcmp(bytes.data() + 260, rest.data(), rest.size()));
    EXPECT_EQ(1000u, reader.End());
    EXPECT_EQ(0, cacher.GetLockCount());
    EXPECT_EQ(data.data(), cacher.GetAddressOfMemory());
    EXPECT_EQ(data.data(), cacher.GetContiguousData());
}

// Runs of values read one after another meet a block boundary exactly: each
// size lands on the next block's first byte, and a boundary that is also the
// object's end, the data's end or the end of a short block is caught there.
TEST(CachedReader, RunsOfValuesStepAcrossBlockBoundaries)
{
    // Records the last block locked; with shortBlock its block 1 holds fewer
    // bytes than its length claims (a read that came back short).
    struct SteppingCacher : MemoryCacheReader
    {
        SteppingCacher(dynamic_array<uint8_t>& data, bool shortBlock) : MemoryCacheReader(data), shortBlock(shortBlock) {}
        void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override
        {
            MemoryCacheReader::LockCacheBlock(block, start, end);
            if (shortBlock && block == 1)
                *end = *start + 2;
            lastLocked = block;
        }
        bool shortBlock;
        int lastLocked = -1;
    };
    const dynamic_array<uint8_t> bytes = Bytes(1000);
    const struct
    {
        const char* what;
        size_t size;        // of each value
        size_t objectSize;  // from position 0
        size_t dataSize;
        bool shortBlock;
        size_t goodValues;  // read before the first that breaks a bound
        size_t messages;
        int lastLocked;  // no block past the last one the object may read
    } cases[] = {
        {"bytes", 1, 1000, 1000, false, 1000, 0, 3},
        {"16-bit values", 2, 1000, 1000, false, 500, 0, 3},
        {"32-bit values", 4, 1000, 1000, false, 250, 0, 3},
        {"64-bit values", 8, 1000, 1000, false, 125, 0, 3},
        {"object ending on a boundary", 4, 512, 1000, false, 128, 1, 1},
        {"data and object ending on a boundary", 8, 768, 768, false, 96, 2, 2},
        {"a short block after the boundary", 4, 1000, 1000, true, 64, 1, 1},
    };
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> data(bytes.data(), bytes.data() + c.dataSize);
        SteppingCacher cacher(data, c.shortBlock);
        orvex::test::LogCapture log;
        CachedReader reader;
        reader.InitRead(cacher, 0, c.objectSize);
        size_t at = 0;
        for (; at < c.goodValues * c.size; at += c.size)
        {
            uint64_t expected = 0;
            std::memcpy(&expected, bytes.data() + at, c.size);
            uint64_t got = 0;
            switch (c.size)
            {
            case 1: got = reader.ReadUInt8(); break;
            case 2: got = reader.ReadUInt16(); break;
            case 4: got = reader.ReadUInt32(); break;
            default: got = reader.ReadUInt64(); break;
            }
            ASSERT_EQ(expected, got) << c.what << " at " << at;
            ASSERT_EQ(0u, log.Count()) << c.what << " at " << at;
        }
        EXPECT_EQ(at, reader.GetPosition()) << c.what;
        if (c.messages != 0)
        {
            // The value at the boundary: the bytes the short block has, zeros for the rest.
            uint32_t expected = 0;
            if (c.shortBlock)
                std::memcpy(&expected, bytes.data() + at, 2);
            EXPECT_EQ(expected, c.size == 8 ? reader.ReadUInt64() : reader.ReadUInt32()) << c.what;
            EXPECT_TRUE(reader.IsOutOfBounds()) << c.what;
            EXPECT_EQ(0u, reader.ReadUInt32()) << c.what;
        }
        EXPECT_EQ(c.messages, log.CountContaining(kCorrupted)) << c.what;
        EXPECT_EQ(c.lastLocked, cacher.lastLocked) << c.what;
        reader.End();
        EXPECT_EQ(0, cacher.GetLockCount()) << c.what;
    }
}

TEST(CachedReader, ReadingPastTheObjectLogsOnceAndYieldsZeros)
{
    const dynamic_array<uint8_t> bytes = Bytes(600);
    dynamic_array<uint8_t> data(bytes);
    MemoryCacheReader cacher(data);
    orvex::test::LogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 100, 300);  // the object is bytes 100-399
    reader.Skip(296);
    EXPECT_EQ(Expected32(bytes, 396), reader.ReadUInt32());
    EXPECT_EQ(0u, log.Count());
    EXPECT_EQ(0u, reader.ReadUInt32());  // bytes 400-403 belong to whatever follows
    EXPECT_TRUE(reader.IsOutOfBounds());
    EXPECT_EQ(1u, log.CountContaining(kCorrupted));
    EXPECT_EQ(0u, reader.ReadUInt64At(120));  // from now on only zeros, no more messages
    uint8_t buffer[300];
    std::memset(buffer, 0xFF, sizeof(buffer));
    reader.ReadDirect(buffer, sizeof(buffer));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0, buffer[299]);
    EXPECT_EQ(1u, log.Count());
    EXPECT_EQ(0u, reader.GetRemainingBytes());
    reader.End();
    EXPECT_EQ(0, cacher.GetLockCount());
}

// The slow paths check each bound as they go; End checks where the reader
// stopped (inside the locked block's data it passes at once).
TEST(CachedReader, BoundsChecksOfTheSlowPathsAndOfTheEnd)
{
    const dynamic_array<uint8_t> bytes = Bytes(300);
    const size_t kAnyEnd = SIZE_MAX;
    const struct
    {
        const char* what;
        size_t start, size;
        void (*read)(CachedReader&);
        size_t messages;
        size_t end;
    } cases[] = {
        // Past the data and past the object: both bounds report.
        {"past the data", 0, 300, [](CachedReader& r) { r.Skip(298); r.ReadUInt32(); }, 2, kAnyEnd},
        {"before the object, in an earlier block", 260, 30, [](CachedReader& r) { r.ReadUInt32At(100); }, 1, kAnyEnd},
        {"a skip past the object", 0, 100, [](CachedReader& r) { r.Skip(101); }, 1, kAnyEnd},
        {"a bulk read past the object", 0, 200,
         [](CachedReader& r) { std::vector<uint8_t> b(300); r.ReadDirect(b.data(), b.size()); }, 1, kAnyEnd},
        {"ending on the object's end", 0, 100, [](CachedReader& r) { r.Skip(96); r.ReadUInt32(); }, 0, 100},
        {"ending on the object's end in the block", 8, 8, [](CachedReader& r) { r.ReadUInt64(); }, 0, 16},
        // Found by End alone.
        {"aligned past the object's end", 0, 5, [](CachedReader& r) { r.ReadUInt32(); r.ReadUInt8(); r.Align(); }, 1, 8},
        {"an empty object past the data", 512, 0, [](CachedReader&) {}, 1, 512},
    };
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> data(bytes);
        MemoryCacheReader cacher(data);
        orvex::test::LogCapture log;
        CachedReader reader;
        reader.InitRead(cacher, c.start, c.size);
        c.read(reader);
        const size_t end = reader.End();
        if (c.end != kAnyEnd)
        {
            EXPECT_EQ(c.end, end) << c.what;
        }
        EXPECT_EQ(c.messages, log.CountContaining(kCorrupted)) << c.what;
        EXPECT_EQ(c.messages != 0, reader.IsOutOfBounds()) << c.what;
        EXPECT_EQ(0, cacher.GetLockCount()) << c.what;
    }
}

// Objects read one after another through a kept block lock each block once;
// a reader never adds a lock beside the active readers' own, and a reader
// started on a kept block keeps that reader's bounds.
TEST(CachedReader, AKeptBlockServesTheNextReaderOfTheSameBlock)
{
    struct CountingCacher : MemoryCacheReader
    {
        using MemoryCacheReader::MemoryCacheReader;
        void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override
        {
            ++locks;
            MemoryCacheReader::LockCacheBlock(block, start, end);
        }
        int locks = 0;
    };
    const dynamic_array<uint8_t> bytes = Bytes(1000);
    dynamic_array<uint8_t> data(bytes);
    CountingCacher cacher(data);
    CachedReader::KeptBlock kept;
    auto readObject = [&](size_t start, size_t size) {
        CachedReader reader;
        reader.InitRead(cacher, start, size, kept);
        EXPECT_EQ(Expected32(bytes, start), reader.ReadUInt32()) << start;
        reader.Skip(size - 4);
        EXPECT_EQ(start + size, reader.End()) << start;
        EXPECT_FALSE(reader.IsOutOfBounds()) << start;
    };

    readObject(10, 20);
    readObject(40, 8);
    readObject(248, 16);  // starts in block 0, ends in block 1
    EXPECT_EQ(2, cacher.locks) << "block 0 once, then block 1";
    EXPECT_EQ(1, cacher.GetLockCount()) << "block 1 is kept";
    readObject(300, 12);  // in the kept block
    readObject(20, 4);    // back in block 0: the kept block goes first
    EXPECT_EQ(3, cacher.locks);
    EXPECT_EQ(1, cacher.GetLockCount());

    // A reader started while another is active locks its own block and does
    // not keep it; the first one keeps its block when it ends.
    {
        CachedReader outer;
        outer.InitRead(cacher, 30, 40, kept);  // takes the kept block over
        EXPECT_EQ(1, cacher.GetLockCount());
        CachedReader inner;
        inner.InitRead(cacher, 600, 8, kept);
        EXPECT_EQ(2, cacher.GetLockCount());
        EXPECT_EQ(Expected32(bytes, 600), inner.ReadUInt32());
        inner.End();
        EXPECT_EQ(1, cacher.GetLockCount());
        EXPECT_EQ(Expected32(bytes, 30), outer.ReadUInt32());
        outer.Skip(36);
        EXPECT_EQ(70u, outer.End());
        EXPECT_EQ(1, cacher.GetLockCount());
    }

    // A reader on the kept block ends at its own object's end.
    {
        orvex::test::LogCapture log;
        CachedReader reader;
        reader.InitRead(cacher, 100, 4, kept);
        EXPECT_EQ(Expected32(bytes, 100), reader.ReadUInt32());
        EXPECT_EQ(0u, reader.ReadUInt32());
        EXPECT_TRUE(reader.IsOutOfBounds());
        EXPECT_EQ(1u, log.CountContaining(kCorrupted));
        reader.End();
    }
    EXPECT_EQ(4, cacher.locks) << "only the inner reader locked another block";
    kept.Release();
    EXPECT_EQ(0, cacher.GetLockCount());
}

TEST(CachedReader, AlignmentPastTheLastByteLeavesNothingToCopy)
{
    dynamic_array<uint8_t> data = Bytes(254);
    MemoryCacheReader cacher(data);
    orvex::test::LogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 0, data.size());
    reader.Skip(253);
    reader.Align();  // 256: past the data's end
    uint8_t two[2] = {0xFF, 0xFF};
    reader.ReadDirect(two, 2);
    EXPECT_EQ(0, two[0]);
    EXPECT_EQ(0, two[1]);
    EXPECT_TRUE(reader.IsOutOfBounds());
    EXPECT_EQ(2u, log.CountContaining(kCorrupted));
    reader.End();
}

TEST(CachedReader, EmptyDataAndResourceImagesThatAreNotThere)
{
    dynamic_array<uint8_t> empty;
    MemoryCacheReader cacher(empty);
    CachedReader reader;
    reader.InitRead(cacher, 0, 0);
    EXPECT_EQ(0u, reader.GetRemainingBytes());
    orvex::test::LogCapture log;
    EXPECT_EQ(nullptr, reader.FetchResourceImageData(0, 4));
    EXPECT_TRUE(log.Contains("Resource image for 'MemoryStream' couldn't be loaded!"));
    EXPECT_EQ(0u, reader.End());
    EXPECT_FALSE(reader.IsOutOfBounds());
}
}

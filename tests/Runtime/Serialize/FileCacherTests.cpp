/*
 * Checks how serialized data is read through a file in fixed-size blocks, through a CachedReader
 * on top of those blocks, and from a resource image that supplies the contents of an array.
 * MakeFile writes bytes that follow from their offsets, so a test can work out what a block or a
 * direct read must hold. The cacher tests go from single blocks to a reader crossing many blocks,
 * and then to files that are too short, absent or not regular. In the image test the stream
 * carries a count and an offset, while the array's values come from the image.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/RegularFiles.h"
#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/FileCacherRead.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/ResourceImage.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

namespace
{
// The byte at offset i is (i * 13 + 5) & 0xFF. As 13 is odd, 256 consecutive offsets give 256
// different values and then the pattern repeats, so offsets 0 and 768 both hold 5.
std::string MakeFile(const char* name, size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    const std::string path = orvex::test::TestPath(name);
    EXPECT_TRUE(orvex::test::WriteTestFile(path, bytes));
    return path;
}

TEST(FileCacherRead, BlocksAreReadAheadAndTheLastOneIsShort)
{
    const std::string path = MakeFile("blocks.bin", 1000);
    // With blocks of 256 bytes, 1000 bytes make three full blocks (0 to 767) and a block 3 of 232
    // bytes.
    FileCacherRead cacher(path, 256);
    EXPECT_EQ(1000u, cacher.GetFileLength());
    EXPECT_EQ(256u, cacher.GetCacheSize());
    EXPECT_NE(nullptr, std::strstr(cacher.GetPathName(), "blocks.bin"));

    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    cacher.LockCacheBlock(0, &start, &end);
    EXPECT_EQ(256, end - start);
    EXPECT_EQ(5, start[0]);
    // The next block is on its way (or in) in the other buffer.
    EXPECT_EQ(1, cacher.GetBufferedBlock(0) == 1 ? 1 : cacher.GetBufferedBlock(1));
    cacher.UnlockCacheBlock(0);

    cacher.LockCacheBlock(3, &start, &end);
    EXPECT_EQ(1000 - 768, end - start);  // the file ends inside block 3
    EXPECT_EQ(static_cast<uint8_t>((768 * 13 + 5) & 0xFF), start[0]);
    cacher.UnlockCacheBlock(3);

    cacher.LockCacheBlock(4, &start, &end);  // past the end: nothing is read
    EXPECT_EQ(start, end);
    cacher.UnlockCacheBlock(4);

    // Capturing starts here so that the count of 0 covers just the quiet query; the second query
    // also answers null but leaves a message.
    orvex::test::LogCapture log;
    // Asked quietly: a file's blocks are not one piece of memory.
    EXPECT_EQ(nullptr, cacher.GetContiguousData());
    EXPECT_EQ(0u, log.Count());
    EXPECT_EQ(nullptr, cacher.GetAddressOfMemory());
    EXPECT_TRUE(log.Contains("GetAddressOfMemory called on CacheReaderBase which does not support it"));
}

TEST(FileCacherRead, ACachedReaderReadsTheWholeFile)
{
    // The three ways of reading split the file without a gap: 100 single bytes, 3000 bytes
    // directly, then 475 four-byte values from offset 3100, which end exactly at 5000.
    const size_t size = 5000;
    const std::string path = MakeFile("whole.bin", size);
    const std::string expected = orvex::test::ReadTestFile(path);
    FileCacherRead cacher(path, 512);
    CachedReader reader;
    reader.InitRead(cacher, 0, size);
    std::vector<uint8_t> got(size);
    for (size_t i = 0; i < 100; ++i)
        got[i] = reader.ReadUInt8();
    // With 512-byte blocks this range starts inside block 0 and stops 28 bytes into block 6 (6 *
    // 512 = 3072), so it has a partial block at both ends.
    reader.ReadDirect(got.data() + 100, 3000);  // whole blocks straight from the file
    for (size_t i = 3100; i < size; i += 4)
    {
        // Copying the value back with memcpy restores the bytes as they were in the file, so the
        // final comparison does not depend on the machine's byte order.
        const uint32_t v = reader.ReadUInt32();
        std::memcpy(got.data() + i, &v, 4);
    }
    EXPECT_EQ(size, reader.End());
    EXPECT_FALSE(reader.IsOutOfBounds());
    EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), size));
}

TEST(FileCacherRead, DirectReadsPastTheEndAreZeroFilledAndReported)
{
    const std::string path = MakeFile("short.bin", 300);
    FileCacherRead cacher(path, 256);
    orvex::test::LogCapture log;
    // The 0xFF fill tells bytes set to zero by the read from bytes it never touched.
    std::vector<uint8_t> buffer(100, 0xFF);
    // 100 bytes are asked for at offset 250 of 300: the first 50 exist and land in buffer[0] to
    // buffer[49], the other 50 become zeros, and the call answers false.
    EXPECT_FALSE(cacher.DirectRead(buffer.data(), 250, 100));
    EXPECT_EQ(1u, log.CountContaining("m_FileSize - position < size"));
    EXPECT_EQ(static_cast<uint8_t>((250 * 13 + 5) & 0xFF), buffer[0]);
    EXPECT_EQ(static_cast<uint8_t>((299 * 13 + 5) & 0xFF), buffer[49]);
    for (size_t i = 50; i < 100; ++i)
        ASSERT_EQ(0, buffer[i]) << i;
    // A read that stops exactly at the end of the file is complete and succeeds.
    std::vector<uint8_t> whole(300);
    EXPECT_TRUE(cacher.DirectRead(whole.data(), 0, whole.size()));
    EXPECT_EQ(static_cast<uint8_t>((299 * 13 + 5) & 0xFF), whole[299]);
}

TEST(FileCacherRead, AFileThatShrankMarksTheReaderCorrupted)
{
    // The reader believes the length it was given; the file has fewer bytes.
    const std::string path = MakeFile("gone.bin", 2048);
    // The cacher has to be built before the file is rewritten, because it takes the length of 2048
    // at this point.
    FileCacherRead cacher(path, 256);
    ASSERT_TRUE(orvex::test::WriteTestFile(path, std::string(10, 'x')));
    orvex::test::LogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 0, 2048);
    std::vector<uint8_t> bytes(2048, 0xFF);
    reader.ReadDirect(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.IsOutOfBounds());
    EXPECT_TRUE(log.Contains("is corrupted!"));
    EXPECT_EQ(0, bytes[2047]);
    reader.End();
}

TEST(FileCacherRead, AMissingFileHasNoBytes)
{
    FileCacherRead cacher(orvex::test::TestPath("missing.bin"), 256);
    EXPECT_EQ(0u, cacher.GetFileLength());
    orvex::test::LogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 0, 4);
    // Four bytes are wanted where there are none: the value is 0 and the reader is marked, so a
    // caller must ask IsOutOfBounds to tell this from a stored 0.
    EXPECT_EQ(0u, reader.ReadUInt32());
    EXPECT_TRUE(reader.IsOutOfBounds());
    reader.End();
}

// A FIFO (stat sizes it 0) is refused by name on the file road, not taken
// for an empty file the engine then calls damaged without saying why; the
// check does not wait for a writer.
TEST(FileCacherRead, AFifoIsRefusedByNameWithoutWaiting)
{
    const std::string path = orvex::test::TestPath("data.fifo");
    // A FIFO left by an earlier run would make mkfifo fail, since it does not replace an existing
    // path.
    std::remove(path.c_str());
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    FileCacherRead cacher(path, 256);
    EXPECT_EQ(0u, cacher.GetFileLength());
    const std::vector<std::string> refused = orvex::platform::RefusedFiles();
    EXPECT_NE(std::find(refused.begin(), refused.end(), path + ": not a regular file"), refused.end());
}

TEST(ResourceImage, ArraysTakeTheirBulkDataFromTheArmedImage)
{
    const std::string path = orvex::test::TestPath("data.resS");
    std::string content(64, '\0');
    const float values[3] = {1.5f, -2.0f, 8.25f};
    // The three floats take bytes 16 to 27 of the 64-byte image.
    std::memcpy(&content[16], values, sizeof(values));
    ASSERT_TRUE(orvex::test::WriteTestFile(path, content));
    ResourceImage image(path, false);
    ASSERT_EQ(64u, image.GetSize());
    // Constructed with true, the image has no data in memory but still knows its path.
    ResourceImage streamed(path, true);
    EXPECT_EQ(nullptr, streamed.GetData());
    EXPECT_EQ(path, streamed.GetPath());

    // In the stream: count 3 and offset 16, then an int that follows inline.
    dynamic_array<uint8_t> stream;
    const int32_t words[3] = {3, 16, 77};
    stream.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 12);
    MemoryCacheReader cacher(stream);
    StreamReadTransfer reader;
    reader.SetupRead(cacher, 0, stream.size());
    reader.GetCachedReader().activeResourceImage = &image;
    std::vector<float> read;
    int32_t after = 0;
    // The array takes 8 bytes from the stream, the count 3 and the offset 16, and its 12 bytes of
    // values from the image. The stream then stands at the 77, and EndRead gives 8 + 4 = 12.
    reader.Transfer(read, "m_Data");
    reader.Transfer(after, "after");
    EXPECT_EQ(nullptr, reader.GetCachedReader().activeResourceImage);  // it served one array
    EXPECT_EQ((std::vector<float>{1.5f, -2.0f, 8.25f}), read);
    EXPECT_EQ(77, after);
    EXPECT_EQ(12u, reader.EndRead());

    // A range outside the image: no data, and the reader reports damage.
    const int32_t outside[2] = {10, 40};
    // Ten floats at offset 40 would need bytes 40 to 79, past the 64 the image has.
    stream.assign(reinterpret_cast<const uint8_t*>(outside), reinterpret_cast<const uint8_t*>(outside) + 8);
    MemoryCacheReader outsideCacher(stream);
    StreamReadTransfer outsideReader;
    outsideReader.SetupRead(outsideCacher, 0, stream.size());
    outsideReader.GetCachedReader().activeResourceImage = &image;
    orvex::test::LogCapture log;
    // read still holds the three values from above, so finding it empty shows that the failed
    // transfer cleared it.
    outsideReader.Transfer(read, "m_Data");
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(outsideReader.GetCachedReader().IsOutOfBounds());
    outsideReader.EndRead();
}
}

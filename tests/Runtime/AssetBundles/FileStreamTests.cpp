/*
 * Builds web stream containers and bare directories in memory, feeds them to plain, compressed and
 * disk-cache file streams, and checks the entries, files, error texts and log lines that result. A
 * container usually goes from WriteWebStream through DataAreaOf, which cuts its header off, into
 * ProcessData in pieces; Finish ends the extraction, and then the error and the files are read. An
 * empty error text means success. Streams meet in process-wide state: the folders of the memory
 * file system, the shared LZMA dictionary and the current cache. The tests therefore rely on a
 * stream giving back its folder and dictionary.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <memory>

#include "Platform/Folders.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamHeader.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Utilities/CRC32.h"
#include "Runtime/Utilities/Word.h"
#include "tests/Runtime/AssetBundles/CacheLibrary.h"
#include "tests/support/HeapBlocks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"
#include "tools/WebStreamWriter/WebStreamWriter.h"

using namespace orvex::tools;

namespace
{
// The data area of a container: what the decompressor hands a stream.
std::vector<uint8_t> DataAreaOf(const WebStreamContainer& container)
{
    return std::vector<uint8_t>(container.bytes.begin() + container.headerSize, container.bytes.end());
}

// A plain stream has to be told the size of its data area, while a compressed one reads it from
// the LZMA header. A CRC of 0 leaves the check off.
std::unique_ptr<FileStream> MakeStream(bool compressed, const WebStreamContainer& container, uint32_t crc = 0)
{
    std::unique_ptr<FileStream> stream;
    if (compressed)
        stream = std::make_unique<CompressedFileStreamMemory>();
    else
    {
        auto plain = std::make_unique<UncompressedFileStream>();
        plain->SetExpectedSize(container.dataArea.size());
        stream = std::move(plain);
    }
    stream->SetExpectedCRC(crc);
    return stream;
}

// The last piece is cut to what is left: 10 bytes in pieces of 4 go as 4, 4 and 2. The piece must
// not be 0, or the offset would never advance. Errors are not looked at between pieces.
void Feed(FileStream& stream, const std::vector<uint8_t>& bytes, size_t piece)
{
    for (size_t offset = 0; offset < bytes.size(); offset += piece)
        stream.ProcessData(bytes.data() + offset, std::min(piece, bytes.size() - offset));
}

std::string Contents(const std::string& path)
{
    std::string text;
    ReadStringFromFile(&text, path);
    return text;
}

std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Encodes a directory by hand: the count, then for an entry its name, a zero byte, its start and
// its length, numbers with the high byte first. An entry f with start 14 and length 4 under count
// 1 gives 00 00 00 01, 66 00, 00 00 00 0E, 00 00 00 04, which is 14 bytes. The count is passed
// apart from the entries, so a test can make the two disagree.
std::vector<uint8_t> Directory(const std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>>& entries,
                               uint32_t count)
{
    std::vector<uint8_t> out;
    auto word = [&out](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    };
    word(count);
    for (const auto& entry : entries)
    {
        out.insert(out.end(), entry.first.begin(), entry.first.end());
        out.push_back(0);
        word(entry.second.first);
        word(entry.second.second);
    }
    return out;
}
}

TEST(FileStream, ReadDirectoryCountsNamesAndCuts)
{
    UncompressedFileStream stream;
    const std::vector<uint8_t> empty = Directory({}, 0);
    EXPECT_TRUE(stream.ReadDirectory(empty.data(), empty.size()));
    EXPECT_TRUE(stream.GetEntries().empty());

    const std::vector<uint8_t> three =
        Directory({{"a\\b//./c.bin", {40, 5}}, {"second", {45, 3}}, {"third", {48, 1}}}, 3);
    ASSERT_TRUE(stream.ReadDirectory(three.data(), three.size()));
    ASSERT_EQ(3u, stream.GetEntries().size());
    // Backslashes turn into slashes, and doubled slashes and dot parts drop out. The stored length
    // becomes an end: start 40 and length 5 give end 45.
    EXPECT_EQ("a/b/c.bin", stream.GetEntries()[0].name);
    EXPECT_EQ(40u, stream.GetEntries()[0].start);
    EXPECT_EQ(45u, stream.GetEntries()[0].end);
    EXPECT_TRUE(stream.GetEntries()[0].path.empty());

    // Cut inside the third name: the two whole entries stay.
    const size_t cut = three.size() - 10;
    // The directory is 54 bytes: 4 for the count, then 21, 15 and 14 for the entries. The cut
    // leaves 44, so the third entry has 4 letters of its name and no zero byte.
    EXPECT_FALSE(stream.ReadDirectory(three.data(), cut));
    EXPECT_EQ("Invalid Orvex Web File (Can't read Directory).", stream.GetError());
    EXPECT_EQ(2u, stream.GetEntries().size());
    // Cut short is not the same as invalid: more bytes could still complete this directory, so a
    // stream may go on collecting.
    EXPECT_FALSE(stream.IsDirectoryInvalid());
    EXPECT_FALSE(stream.ReadDirectory(three.data(), 3));
}

// Names from downloaded data never reach outside the extraction folder.
TEST(FileStream, ReadDirectoryRefusesNamesThatLeaveTheFolder)
{
    // A name is judged after its dot parts are resolved: ./__lock becomes __lock, which is a file
    // the stream itself puts in the folder, and a/b/../../.. climbs one level above the folder.
    const char* refused[] = {"", "/etc/passwd", "../x", "a/../../x", "__info", "__lock", "./__lock", "a/b/../../.."};
    for (const char* name : refused)
    {
        UncompressedFileStream stream;
        const std::vector<uint8_t> bytes = Directory({{"fine", {30, 1}}, {name, {31, 1}}}, 2);
        EXPECT_FALSE(stream.ReadDirectory(bytes.data(), bytes.size())) << name;
        EXPECT_TRUE(stream.IsDirectoryInvalid()) << name;
        EXPECT_EQ("Invalid Orvex Web File (Can't read Directory).", stream.GetError());
    }
    // An end that wraps below its start.
    UncompressedFileStream wrapped;
    // 0x20 + 0xFFFFFFF0 is 0x100000010, which in 32 bits leaves 0x10, below the start of 0x20.
    const std::vector<uint8_t> bytes = Directory({{"big", {0x20, 0xFFFFFFF0u}}}, 1);
    EXPECT_FALSE(wrapped.ReadDirectory(bytes.data(), bytes.size()));
    EXPECT_TRUE(wrapped.IsDirectoryInvalid());
    // Names that only look alike are fine.
    UncompressedFileStream fine;
    // The reserved names count only at the top of the folder, and two dots only as a part of their
    // own, so sub/__lock and ..name pass.
    const std::vector<uint8_t> good = Directory({{"sub/__lock", {40, 1}}, {"..name", {41, 1}}, {"a/./b", {42, 1}}}, 3);
    EXPECT_TRUE(fine.ReadDirectory(good.data(), good.size()));
    EXPECT_EQ("a/b", fine.GetEntries()[2].name);
}

// Both encodings in memory: a file spanning three windows, two files in one
// window, pieces of odd sizes; the CRC on, off and wrong.
TEST(FileStream, ExtractsIntoMemoryAcrossWindows)
{
    const std::vector<WebStreamFile> files = {
        {"CAB-big", MakePatternData(600 * 1024, 3)},
        {"small.a", MakePatternData(1000, 4)},
        {"small.b", MakePatternData(2000, 5)},
        {"sub/folder/nested.bin", MakePatternData(70000, 6, false)},
    };
    for (bool compressed : {true, false})
        for (uint32_t crcMode = 0; crcMode < 3; ++crcMode)
        {
            SCOPED_TRACE(testing::Message() << "compressed " << compressed << " crc mode " << crcMode);
            WebStreamWriterOptions options;
            options.compressed = compressed;
            const WebStreamContainer container = WriteWebStream(files, options);
            // Mode 0 asks for no check, mode 1 for the true CRC, and mode 2 flips the lowest bit
            // so that the check must fail.
            const uint32_t crc = crcMode == 0 ? 0 : crcMode == 1 ? container.crc : container.crc ^ 1;
            std::unique_ptr<FileStream> stream = MakeStream(compressed, container, crc);
            const std::vector<uint8_t> area = DataAreaOf(container);
            // Up to the middle of the big file: it is open, its path still empty.
            const size_t half = compressed ? area.size() / 3 : 300 * 1024;
            Feed(*stream, std::vector<uint8_t>(area.begin(), area.begin() + half), 7777);
            ASSERT_EQ("", stream->GetError());
            ASSERT_EQ(4u, stream->GetEntries().size());
            EXPECT_TRUE(stream->GetEntries()[0].path.empty());
            // The folder takes its name from the first entry. A pass can use CAB-big again because
            // the previous pass's stream was destroyed and its folder went with it.
            EXPECT_TRUE(BeginsWith(stream->GetFolder(), "mem:/CAB-big"));
            Feed(*stream, std::vector<uint8_t>(area.begin() + half, area.end()), 100000);
            // Sizes count decompressed bytes for both encodings, the directory included, so they
            // match the data area and not the bytes fed.
            EXPECT_EQ(container.dataArea.size(), stream->GetProcessedSize());
            EXPECT_EQ(container.dataArea.size(), stream->GetExpectedSize());
            stream->Finish();
            if (crcMode == 2)
            {
                char expected[160];
                std::snprintf(expected, sizeof(expected),
                              "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle",
                              crc, container.crc);
                EXPECT_EQ(expected, stream->GetError());
                continue;
            }
            EXPECT_EQ("", stream->GetError());
            for (size_t i = 0; i < files.size(); ++i)
            {
                const FileStreamEntry& entry = stream->GetEntries()[i];
                EXPECT_EQ(AppendPathName(stream->GetFolder(), files[i].name), entry.path);
                EXPECT_TRUE(Contents(entry.path) == AsText(files[i].data)) << entry.path;
            }
            EXPECT_TRUE(FileExists(AppendPathName(stream->GetFolder(), "__lock")));
        }
}

// A download may arrive a few bytes at a time: its directory is taken on from
// where the last piece left it (it was parsed again from its start at every
// piece, so a directory of 200 KB fed byte by byte cost some 10^10 steps).
TEST(FileStream, ADirectoryArrivingByteByByteIsReadOnce)
{
    std::vector<WebStreamFile> files;
    for (int i = 0; i < 400; ++i)
        files.push_back({"folder/" + std::string(480, char('a' + i % 26)) + std::to_string(i), {uint8_t(i)}});
    WebStreamWriterOptions options;
    options.compressed = false;
    const WebStreamContainer container = WriteWebStream(files, options);
    std::unique_ptr<FileStream> stream = MakeStream(false, container);
    const std::vector<uint8_t> area = DataAreaOf(container);
    // With one byte in a file, the data after the directory is as long as the number of files.
    const size_t directory = area.size() - files.size();
    Feed(*stream, std::vector<uint8_t>(area.begin(), area.begin() + directory), 1);
    ASSERT_EQ("", stream->GetError());
    ASSERT_EQ(files.size(), stream->GetEntries().size());
    Feed(*stream, std::vector<uint8_t>(area.begin() + directory, area.end()), 1);
    stream->Finish();
    EXPECT_EQ("", stream->GetError());
    // Steps of 57 check 8 files, from 0 to 399, so the first and the last are among them.
    for (size_t i = 0; i < files.size(); i += 57)
        EXPECT_EQ(AsText(files[i].data), Contents(stream->GetEntries()[i].path)) << i;
}

// An entry's size is the directory's word and its bytes may never come: an
// extraction into memory sizes its file for at most 64 MiB ahead (a 3 GB
// entry of a download that brought a few bytes was allocated whole), and the
// file grows as the bytes arrive.
TEST(FileStream, AHugeEntryIsNotAllocatedBeforeItsBytesCome)
{
    constexpr uint32_t kHuge = 3u << 30;
    const std::vector<uint8_t> head = Directory({{"huge.bin", {0, kHuge}}}, 1);
    // The start must lie past the directory, whose length does not depend on the numbers in it. So
    // it is encoded once with start 0 to measure it, 21 bytes, and again with start 21.
    std::vector<uint8_t> directory = Directory({{"huge.bin", {uint32_t(head.size()), kHuge}}}, 1);
    UncompressedFileStream stream;
    // The expected size has to hold the claimed 3 GB, otherwise the entry would be refused as
    // ending past the data area.
    stream.SetExpectedSize(uint64_t(directory.size()) + kHuge);
    const std::vector<uint8_t> bytes(100, 0x5A);
    const size_t largest = orvex::test::LargestHeapBlockDuring([&] {
        stream.ProcessData(directory.data(), directory.size());
        stream.ProcessData(bytes.data(), bytes.size());
    });
    EXPECT_EQ("", stream.GetError());
    ASSERT_EQ(1u, stream.GetEntries().size());
    // Where heap blocks cannot be observed the bound is skipped and the other checks still hold.
    // The limit is the 64 MiB step plus 1 MiB of room.
    if (orvex::test::CanSeeHeapBlocks())
    {
        EXPECT_LE(largest, size_t(65) << 20);
    }
    EXPECT_EQ(uint64_t(directory.size()) + bytes.size(), stream.GetProcessedSize());
}

TEST(FileStream, EmptyDirectoryMakesTheFolderButNoFiles)
{
    const WebStreamContainer container = WriteWebStream({}, WebStreamWriterOptions());
    auto stream = MakeStream(true, container, 0);
    Feed(*stream, DataAreaOf(container), 1000);
    stream->Finish();
    EXPECT_EQ("", stream->GetError());
    EXPECT_TRUE(IsDirectoryCreated(stream->GetFolder()));
    EXPECT_TRUE(FileExists(AppendPathName(stream->GetFolder(), "__lock")));

    // The CRC of no bytes is 0, so any CRC asked for fails.
    auto checked = MakeStream(true, container, 0x1234);
    Feed(*checked, DataAreaOf(container), 1000);
    checked->Finish();
    // The count word was read and the CRC is still that of no bytes, so the directory does not
    // enter it.
    EXPECT_EQ("CRC Mismatch. Provided 1234, calculated 0 from downloaded data. Will not load AssetBundle",
              checked->GetError());
}

TEST(FileStream, FolderClashTakesTheFirstNumberedFolderAndDestructionCleansUp)
{
    GetFileSystem().MountMemoryFileSystem();
    // The folder a stream would name after its first entry is taken beforehand, which sends the
    // stream to the numbered names.
    ASSERT_TRUE(CreateDirectoryRecursive("mem:/CAB-clash"));
    const std::vector<WebStreamFile> files = {{"CAB-clash", MakePatternData(5000, 7)}, {"tail", MakePatternData(5000, 8)}};
    const WebStreamContainer container = WriteWebStream(files, WebStreamWriterOptions());
    std::string folder;
    {
        auto stream = MakeStream(true, container);
        const std::vector<uint8_t> area = DataAreaOf(container);
        // Everything but the end: the first file is whole, the second not yet.
        stream->ProcessData(area.data(), area.size() - 10);
        folder = stream->GetFolder();
        EXPECT_EQ("mem:/OrvexWebStream-1", folder);
        EXPECT_TRUE(FileExists("mem:/OrvexWebStream-1/CAB-clash"));
    }
    // The stream never reached Finish, and its destructor still removes the folder with the
    // finished file in it, while the folder that was there first stays.
    EXPECT_FALSE(IsDirectoryCreated(folder));
    EXPECT_FALSE(FileExists("mem:/OrvexWebStream-1/CAB-clash"));
    EXPECT_TRUE(IsDirectoryCreated("mem:/CAB-clash"));
}

// Streams of one bundle fed on several threads at once each take a folder
// of their own (two that shared one failed to open their files).
TEST(FileStream, StreamsOfOneBundleOnSeveralThreadsTakeFoldersOfTheirOwn)
{
    GetFileSystem().MountMemoryFileSystem();
    const std::vector<WebStreamFile> files = {{"CAB-race", MakePatternData(3000, 5)}, {"tail", MakePatternData(3000, 6)}};
    const WebStreamContainer container = WriteWebStream(files, WebStreamWriterOptions());
    const std::vector<uint8_t> area = DataAreaOf(container);
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round)
    {
        std::vector<std::unique_ptr<FileStream>> streams;
        for (int k = 0; k < kThreads; ++k)
            streams.push_back(MakeStream(true, container));
        // Threads spin until four have counted themselves in, so the calls to ProcessData start
        // nearly together. Without this the first thread could be through before the last one is
        // created.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k)
            threads.emplace_back([&, k] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                {
                }
                streams[size_t(k)]->ProcessData(area.data(), area.size() - 10);
            });
        for (std::thread& thread : threads)
            thread.join();
        // The streams are still alive here. Had they been destroyed, a folder name could be given
        // out again and the set would prove nothing.
        std::set<std::string> folders;
        for (const std::unique_ptr<FileStream>& stream : streams)
        {
            EXPECT_EQ(stream->GetError(), "");
            folders.insert(stream->GetFolder());
        }
        ASSERT_EQ(folders.size(), size_t(kThreads)) << "round " << round;
    }
}

TEST(FileStream, CompressedStreamErrors)
{
    const std::vector<WebStreamFile> files = {{"f", MakePatternData(50000, 9)}};
    const WebStreamContainer container = WriteWebStream(files, WebStreamWriterOptions());
    const std::vector<uint8_t> area = DataAreaOf(container);
    {
        CompressedFileStreamMemory stream;
        // The first call must bring the whole 13-byte LZMA header, 5 bytes of properties and 8 of
        // length; it is not gathered over several calls.
        stream.ProcessData(area.data(), 12);
        EXPECT_EQ("Invalid Orvex Web File (LZMA header to short, got 12, needed 13).", stream.GetError());
    }
    {
        CompressedFileStreamMemory stream;
        std::vector<uint8_t> bad = area;
        // The first property byte packs three settings as (pb * 5 + lp) * 9 + lc and ends at 224,
        // so 225, e1 in the text, is the first value out of range. The other four bytes are the
        // writer's, so the expected text is composed from them.
        bad[0] = 225;
        stream.ProcessData(bad.data(), bad.size());
        char expected[128];
        std::snprintf(expected, sizeof(expected),
                      "Invalid Orvex Web File (Couldn't Decode LZMA Header, Error 8, props: e1%02x%02x%02x%02x)",
                      bad[1], bad[2], bad[3], bad[4]);
        EXPECT_EQ(expected, stream.GetError());
    }
    {
        // A dictionary that cannot be had is refused like bad properties.
        CompressedFileStreamMemory stream;
        std::vector<uint8_t> bad = area;
        // The four bytes after the first hold the dictionary size, low byte first; this asks for
        // one byte less than 4 GiB.
        bad[1] = bad[2] = bad[3] = bad[4] = 0xFF;
        stream.ProcessData(bad.data(), bad.size());
        EXPECT_EQ("Invalid Orvex Web File (Couldn't Decode LZMA Header, Error 5, props: 5dffffffff)", stream.GetError());
    }
    {
        CompressedFileStreamMemory stream;
        std::vector<uint8_t> bad = area;
        // Damage starts at byte 40, past the 13-byte header, so the header is accepted and the
        // fault shows while decoding.
        for (size_t i = 40; i < bad.size(); i += 97)
            bad[i] ^= 0x5A;
        stream.ProcessData(bad.data(), bad.size());
        EXPECT_EQ("Invalid Orvex Web File (Decompression Failure).", stream.GetError());
    }
}

TEST(FileStream, OnlyTheLowWordOfTheLZMALengthCounts)
{
    const std::vector<WebStreamFile> files = {{"f", MakePatternData(3000, 10)}};
    WebStreamWriterOptions options;
    // The header's length field has 8 bytes. With its upper half filled the full number would be
    // enormous, so the expected size can only match if that half is ignored.
    options.lzmaLengthHighBytes = 0x01020304;
    const WebStreamContainer container = WriteWebStream(files, options);
    CompressedFileStreamMemory stream;
    Feed(stream, DataAreaOf(container), 512);
    stream.Finish();
    EXPECT_EQ("", stream.GetError());
    EXPECT_EQ(container.dataArea.size(), stream.GetExpectedSize());
    EXPECT_TRUE(Contents(stream.GetEntries()[0].path) == AsText(files[0].data));
}

// Two streams decoding at once with 8 MiB dictionaries: the first has the
// shared buffer, the second its own; the buffer is kept for the next one.
TEST(FileStream, SharedDictionaryServesOneStreamAtATime)
{
    const std::vector<WebStreamFile> files = {{"f", MakePatternData(20000, 11)}};
    WebStreamWriterOptions options;
    options.dictionarySize = 0x800000;
    const WebStreamContainer container = WriteWebStream(files, options);
    const std::vector<uint8_t> area = DataAreaOf(container);
    {
        CompressedFileStreamMemory first;
        // 100 bytes take the first stream past its header and leave it in the middle of decoding,
        // holding the shared buffer.
        first.ProcessData(area.data(), 100);
        EXPECT_TRUE(IsSharedLZMADictionaryInUse());
        CompressedFileStreamMemory second;
        // The second stream runs to its end while the first is under way. On one common buffer it
        // would overwrite the history the first still copies from, and the first's later output
        // would be wrong.
        second.ProcessData(area.data(), area.size());
        EXPECT_EQ("", second.GetError());
        EXPECT_TRUE(IsSharedLZMADictionaryInUse());
        first.ProcessData(area.data() + 100, area.size() - 100);
        first.Finish();
        second.Finish();
        EXPECT_EQ("", first.GetError());
        // Given back although both streams are still alive, so the release does not wait for their
        // destructors.
        EXPECT_FALSE(IsSharedLZMADictionaryInUse());
    }
    EXPECT_TRUE(SharedLZMADictionaryExists());
    EXPECT_FALSE(IsSharedLZMADictionaryInUse());
}

TEST(FileStream, PlainStreamLogsDataBeyondItsSizeAndDropsIt)
{
    const std::vector<WebStreamFile> files = {{"f", MakePatternData(1000, 12)}};
    WebStreamWriterOptions options;
    options.compressed = false;
    const WebStreamContainer container = WriteWebStream(files, options);
    std::vector<uint8_t> area = DataAreaOf(container);
    const size_t expected = area.size();
    area.resize(expected + 4, 0xEE);
    UncompressedFileStream stream;
    stream.SetExpectedSize(expected);
    orvex::test::LogCapture log;
    // Four surplus bytes in the call that also completes the data pass without a log line; one
    // comes only when a call starts with the stream already past its size.
    stream.ProcessData(area.data(), area.size());
    EXPECT_EQ(0u, log.Count());
    stream.ProcessData(area.data(), 10);
    EXPECT_TRUE(log.Contains("Processing more than expected, " + std::to_string(area.size()) + " < " +
                             std::to_string(expected)));
    EXPECT_EQ("", stream.GetError());
    // Still expected + 4, the number the log line gave: the 10 bytes of the second call were
    // dropped and not counted.
    EXPECT_EQ(area.size(), stream.GetProcessedSize());
}

// A directory that could never fit in the data area, or a file ending past
// it, fails at once instead of waiting for data that will not come.
TEST(FileStream, DirectoriesThatCannotFitFailFinally)
{
    std::vector<uint8_t> area = Directory({{"f", {14, 4}}}, 1);
    area.insert(area.end(), {1, 2, 3, 4});
    {
        UncompressedFileStream stream;
        stream.SetExpectedSize(area.size());
        std::vector<uint8_t> bad = area;
        // The count becomes 0x7F000001, over two billion entries, which an area of 18 bytes can
        // never hold. Taken for a directory cut short, it would keep the stream waiting.
        bad[0] = 0x7F;
        stream.ProcessData(bad.data(), bad.size());
        EXPECT_EQ("Invalid Orvex Web File (Can't read Directory).", stream.GetError());
    }
    {
        UncompressedFileStream stream;
        stream.SetExpectedSize(area.size());
        std::vector<uint8_t> bad = area;
        // Byte 13 is the lowest of the length word, so the file would end at 14 + 40 = 54 in an
        // area of 18 bytes.
        bad[13] = 40;  // length 40: past the end
        stream.ProcessData(bad.data(), bad.size());
        EXPECT_EQ("Invalid Orvex Web File (Can't read Directory).", stream.GetError());
    }
    {
        // Nothing that could be a directory before the end: no success either.
        UncompressedFileStream stream;
        // Two bytes are less than the count word, so the stream reaches its size without a
        // directory.
        stream.SetExpectedSize(2);
        stream.ProcessData(area.data(), 2);
        stream.Finish();
        EXPECT_EQ("Invalid Orvex Web File (Can't read Directory).", stream.GetError());
    }
}

// A directory whose one name never ends is collected only up to a bound,
// then refused for good: the stream neither keeps everything that arrives
// nor decodes the rest of the call for nothing.
TEST(FileStream, ADirectoryLongerThanTheBoundIsRefused)
{
    // The count promises one entry, and the letters after it hold no zero byte, so the name does
    // not end within the 8 MiB.
    std::vector<uint8_t> area = Directory({}, 1);
    area.resize(8 << 20, 'a');
    for (const bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        std::unique_ptr<FileStream> stream;
        if (compressed)
            stream = std::make_unique<CompressedFileStreamMemory>();
        else
        {
            auto plain = std::make_unique<UncompressedFileStream>();
            plain->SetExpectedSize(area.size());
            stream = std::move(plain);
        }
        // A run of one letter packs so tightly that the compressed bytes fit in a single piece of
        // 128 KiB. The refusal must then stop the decoding inside that one call.
        const std::vector<uint8_t> bytes = compressed ? CompressLZMA(area, 1 << 20, 1) : area;
        // As the decompressor does: no more data once the stream has failed.
        for (size_t offset = 0; offset < bytes.size() && stream->GetError().empty(); offset += 1 << 17)
            stream->ProcessData(bytes.data() + offset, std::min<size_t>(1 << 17, bytes.size() - offset));
        EXPECT_EQ("Invalid Orvex Web File (Can't read Directory).", stream->GetError());
        EXPECT_LE(stream->GetProcessedSize(), uint64_t(2) << 20);
        EXPECT_TRUE(stream->GetEntries().empty());
        EXPECT_TRUE(stream->GetFolder().empty());
    }
}

TEST(FileStream, EmptyFilesAreCreated)
{
    // Empty files stand first and last: no byte of their own ever arrives to open them, and after
    // the last one no more data comes at all.
    const std::vector<WebStreamFile> files = {{"CAB-empty", {}}, {"data", MakePatternData(10, 13)}, {"last", {}}};
    for (bool compressed : {true, false})
    {
        WebStreamWriterOptions options;
        options.compressed = compressed;
        const WebStreamContainer container = WriteWebStream(files, options);
        auto stream = MakeStream(compressed, container);
        // 13 is the smallest first piece a compressed stream accepts; 3 splits the words of a
        // plain directory.
        Feed(*stream, DataAreaOf(container), compressed ? 13 : 3);
        stream->Finish();
        ASSERT_EQ("", stream->GetError());
        for (const FileStreamEntry& entry : stream->GetEntries())
            EXPECT_TRUE(FileExists(entry.path)) << entry.name;
    }
}

// Each fault of the disk-cache kinds ends the stream with its text; what
// another download stored in the cache stays as it was.
TEST(FileStream, DiskCacheFaultsHaveTheirTexts)
{
    orvex::test::ScopedCacheLibrary library;
    library.UseEmpty("LibraryFaults");
    BundleCacheManager& manager = GetBundleCacheManager();
    const std::string key = "http://127.0.0.1/faults.bundle";
    const std::string final = manager.GetCurrentCache()->GetPath(BundleCache::GetFolderName(key, 0, 0), false);
    const std::vector<WebStreamFile> files = {{"CAB-faults", MakePatternData(5000, 14)}, {"more", MakePatternData(3000, 15)}};
    const WebStreamContainer container = WriteWebStream(files, WebStreamWriterOptions());
    WebStreamWriterOptions plainOptions;
    plainOptions.compressed = false;
    // A file and a folder of one name: the second entry cannot be opened.
    const WebStreamContainer clash = WriteWebStream({{"a", MakePatternData(10, 16)}, {"a/b", MakePatternData(10, 17)}}, plainOptions);

    // Runs one download into the cache and answers its error text. The callback comes after the
    // data and before Finish, the moment at which a test can spoil the folder. It is skipped when
    // feeding has failed already.
    const auto extract = [&](const WebStreamContainer& source, const std::function<void(FileStream&)>& beforeFinish) {
        std::unique_ptr<FileStream> stream;
        if (&source == &container)
            stream = std::make_unique<CompressedFileStreamDiskCache>(key, 0, 0);
        else
        {
            auto plain = std::make_unique<UncompressedFileStreamDiskCache>(key, 0, 0);
            plain->SetExpectedSize(source.dataArea.size());
            stream = std::move(plain);
        }
        Feed(*stream, DataAreaOf(source), 4096);
        if (stream->GetError().empty())
        {
            beforeFinish(*stream);
            stream->Finish();
        }
        return stream->GetError();
    };
    const auto nothing = [](FileStream&) {};

    // 100 bytes cannot take the 8000 of the two files. The limit is lifted afterwards, or the
    // later cases would stop at this error too.
    manager.SetCurrentCache("Shared", 100);
    EXPECT_EQ("Not enough space in cache to write file.", extract(container, nothing));
    manager.SetCurrentCache("Shared", INT64_MAX);
    EXPECT_EQ("Couldn't open the cache file!", extract(clash, nothing));
    // The data is complete, but its folder is gone when Finish comes to write into it.
    EXPECT_EQ("Couldn't write cache header file.",
              extract(container, [](FileStream& stream) { DeleteFileOrDirectory(stream.GetFolder(), true); }));
    // The callback fills the final folder, as another download of the key would, and Finish has to
    // leave it alone. A failed ASSERT_TRUE leaves the callback only, not the test.
    EXPECT_EQ("Couldn't move cache data into place.", extract(container, [&](FileStream&) {
                  ASSERT_TRUE(orvex::test::WriteTestFile(final + "/other", "kept"));
              }));
    EXPECT_EQ("kept", orvex::test::ReadTestFile(final + "/other"));

    // With a file in the Library folder's place, no folder can be made below it. This case comes
    // last because it replaces the Library folder the earlier ones use.
    ASSERT_TRUE(library.UseFile("NotAFolder"));
    EXPECT_EQ("Couldn't create cache directory!", extract(container, nothing));
}

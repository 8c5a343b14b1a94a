/*
 * Drives a WebStreamDecompressor with containers that WriteWebStream builds in memory, so the
 * tests choose how many bytes arrive and when. FeedInPieces plays the download on the test's
 * thread while the stream's own thread unpacks the queued blocks, and WaitFor pumps
 * UpdateAllWebStreams until a condition holds. WaitForCompletion is called after the last bytes
 * and before the final state is read. The cached tests set up a scoped cache library before the
 * stream exists, so the stream is released first when the scope unwinds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Folders.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Threads/Thread.h"
#include "tests/Runtime/AssetBundles/CacheLibrary.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"
#include "tools/WebStreamWriter/WebStreamWriter.h"

using namespace orvex::tools;

namespace
{
// Holds one reference for the test's lifetime.
struct Held
{
    WebStreamDecompressor* stream;
    // A new stream is passed in straight from new, and this Retain is matched by the Release in
    // the destructor, so leaving the scope on an ASSERT also gives the stream up.
    explicit Held(WebStreamDecompressor* s) : stream(s) { stream->Retain(); }
    ~Held() { stream->Release(); }
    WebStreamDecompressor* operator->() const { return stream; }
};

// Feeds the half-open range from begin to end; a range of 10 bytes in pieces of 4 goes out as 4, 4
// and 2. The piece size must not be zero, or the loop would not advance, and an empty range makes
// no call, so it cannot deliver the final flag either.
void FeedInPieces(WebStreamDecompressor& stream, const std::vector<uint8_t>& bytes, size_t begin, size_t end,
                  size_t piece, bool finalAtEnd)
{
    for (size_t offset = begin; offset < end; offset += piece)
    {
        const size_t count = std::min(piece, end - offset);
        // Only the piece that reaches the end carries the final flag, and only if the caller asked
        // for it; a download can thus be left open and continued later from the same offset.
        stream.FeedData(bytes.data() + offset, count, finalAtEnd && offset + count == end);
    }
}

// Polls from the calling thread. The condition runs once per round and may have side effects,
// which FailedStreamNeverBlocksFeeding uses to keep feeding.
bool WaitFor(const std::function<bool()>& condition, double seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        // The condition is tested before the clock, so one that came true during the last sleep
        // still counts after the deadline.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        UpdateAllWebStreams();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The patterns depend on their seeds, so a second call gives the same bytes and can serve as the
// expected contents. The three files come to 1200000 bytes.
std::vector<WebStreamFile> ThreeLevels()
{
    return {{"CAB-level0", MakePatternData(300000, 21)},
            {"level1.resource", MakePatternData(400000, 22)},
            {"level2.resource", MakePatternData(500000, 23, false)}};
}

std::string ExtractedContents(const std::string& path)
{
    std::string text;
    ReadStringFromFile(&text, path);
    return text;
}

}

// A stream of three levels, ready after its first while the rest has not
// even been fed; with a CRC it waits until it is finished.
TEST(WebStreamDecompressor, ReadyAfterTheFirstLevelWhileDataStillArrives)
{
    for (bool compressed : {true, false})
        for (bool withCRC : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "compressed " << compressed << " crc " << withCRC);
            WebStreamWriterOptions options;
            options.compressed = compressed;
            // The counts are cumulative: 1, 2, 3 closes a level after each of the three files.
            options.levelFileCounts = {1, 2, 3};
            options.levelsBeforeStreaming = 1;
            const WebStreamContainer container = WriteWebStream(ThreeLevels(), options);
            // A CRC of 0 asks for no check, which is what lets the stream become ready before its
            // end.
            Held stream(new WebStreamDecompressor(nullptr, 0, 0, withCRC ? container.crc : 0));
            // Enough for the first level (plus slack for the LZMA coder's lag).
            const size_t part = compressed ? container.bytes.size() * 2 / 3 : container.headerSize + container.levelEnds[0] + 200000;
            // In the plain case the extra 200000 bytes end about halfway through the second file
            // of 400000, so the third level cannot be complete yet.
            FeedInPieces(*stream.stream, container.bytes, 0, part, 3000, false);
            if (!withCRC)
            {
                ASSERT_TRUE(WaitFor([&] { return stream->IsReady(); }));
                // How far the thread has got is a matter of timing, so a range is checked instead
                // of one number.
                EXPECT_GE(stream->GetLevelsComplete(), 1);
                EXPECT_LT(stream->GetLevelsComplete(), 3);
                EXPECT_FALSE(stream->IsFinished());
                const FileStreamEntry first = stream->GetStream()->GetEntries()[0];
                const std::vector<uint8_t> expected = ThreeLevels()[0].data;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes.
                EXPECT_TRUE(ExtractedContents(first.path) == std::string(expected.begin(), expected.end()));
            }
            else
            {
                // Staying unready is not an event to wait for; the pause gives the thread time to
                // unpack what it has, and the update then gives the stream its chance to turn
                // ready wrongly.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                UpdateAllWebStreams();
                EXPECT_FALSE(stream->IsReady());
            }
            // Goes on at the exact offset where the first part stopped, so no byte is sent twice
            // or left out.
            FeedInPieces(*stream.stream, container.bytes, part, container.bytes.size(), 3000, true);
            stream->WaitForCompletion();
            EXPECT_TRUE(stream->IsReady());
            EXPECT_FALSE(stream->HasFailed()) << stream->GetError();
            EXPECT_EQ(3, stream->GetLevelsComplete());
            EXPECT_FALSE(stream->IsListed());
            // Spare blocks are counted for the whole class, not for one stream, so the bound also
            // covers what earlier rounds left behind.
            EXPECT_LE(WebStreamDecompressor::GetSpareBlockCount(), 4);
        }
}

// A whole plain container in one final call is done on the calling thread,
// checked and finished once: a cached one is committed exactly once.
TEST(WebStreamDecompressor, PlainContainerInOneFinalCallFinishesOnce)
{
    orvex::test::ScopedCacheLibrary library;
    library.UseEmpty("LibrarySync");
    WebStreamWriterOptions options;
    options.compressed = false;
    const WebStreamContainer container = WriteWebStream(ThreeLevels(), options);
    orvex::test::LogCapture log;
    Held stream(new WebStreamDecompressor("http://127.0.0.1/content/sync.bundle", 0, 0, container.crc));
    stream->FeedData(container.bytes.data(), container.bytes.size(), true);
    // Asked before WaitForCompletion: the work must already be done when FeedData returns.
    EXPECT_TRUE(stream->IsFinished());
    EXPECT_FALSE(stream->HasFailed()) << stream->GetError();
    // The count covers the data area alone; the header's bytes are not part of it.
    EXPECT_EQ(container.dataArea.size(), stream->GetDataBytesProcessed());
    stream->WaitForCompletion();
    EXPECT_TRUE(stream->IsReady());
    // WaitForCompletion ran after the stream had finished, so a second commit there would show up
    // as a second log line.
    EXPECT_EQ(1u, log.CountContaining("cached to"));
    EXPECT_EQ(kFileStreamUncompressedDiskCache, stream->GetStream()->GetKind());
}

TEST(WebStreamDecompressor, DiskCacheStreamIsReadyOnlyOnceFinished)
{
    orvex::test::ScopedCacheLibrary library;
    library.UseEmpty("LibraryDisk");
    BundleCache* cache = GetBundleCacheManager().GetCurrentCache();
    ASSERT_TRUE(cache->WaitUntilReady(10));
    WebStreamWriterOptions options;
    options.levelFileCounts = {1, 2, 3};
    const WebStreamContainer container = WriteWebStream(ThreeLevels(), options);
    orvex::test::LogCapture log;
    Held stream(new WebStreamDecompressor("http://127.0.0.1/content/disk.bundle?v=1", 7, 9, 0));
    // Holds back the last 100 bytes and the final flag, so nearly all the data is there but the
    // stream cannot finish.
    FeedInPieces(*stream.stream, container.bytes, 0, container.bytes.size() - 100, 50000, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    UpdateAllWebStreams();
    // Levels of a disk-cached stream are not counted one by one as they arrive: the number goes
    // from 0 to 3 when the stream finishes.
    EXPECT_EQ(0, stream->GetLevelsComplete());
    EXPECT_FALSE(stream->IsReady());
    FeedInPieces(*stream.stream, container.bytes, container.bytes.size() - 100, container.bytes.size(), 50000, true);
    stream->WaitForCompletion();
    ASSERT_FALSE(stream->HasFailed()) << stream->GetError();
    EXPECT_EQ(3, stream->GetLevelsComplete());
    EXPECT_TRUE(stream->IsReady());
    EXPECT_TRUE(stream->UsesCache());
    // The folder name comes from the last part of the URL without its query, together with the
    // same 7 and 9 that the stream was given.
    const std::string folder = cache->GetPath(BundleCache::GetFolderName("disk.bundle", 7, 9), false);
    EXPECT_TRUE(log.Contains("http://127.0.0.1/content/disk.bundle?v=1 cached to " + folder));
    EXPECT_TRUE(FileExists(folder + "/__info"));
    // A committed entry keeps its info file but no lock file.
    EXPECT_FALSE(FileExists(folder + "/__lock"));
    // The entries must point into the committed folder and no longer into the temporary one.
    for (const FileStreamEntry& entry : stream->GetStream()->GetEntries())
        EXPECT_EQ(folder + "/" + entry.name, entry.path);
    const std::vector<BundleCacheEntry> index = cache->GetIndex();
    ASSERT_EQ(1u, index.size());
    EXPECT_EQ(folder, index[0].path);
    // A lower bound with 100 bytes of slack; the exact size of the entry is not fixed here.
    EXPECT_GT(index[0].size, container.dataArea.size() - 100);
    // The temporary folder is gone.
    std::set<std::string> temp;
    GetFolderContentsAtPath(GetCachePath("Temp", false), temp);
    EXPECT_TRUE(temp.empty());
}

// A cache that cannot be made in the first call: the download goes on in
// memory without an error.
TEST(WebStreamDecompressor, CacheFailureFallsBackToMemory)
{
    orvex::test::ScopedCacheLibrary library;
    ASSERT_TRUE(library.UseFile("NotAFolder"));
    const WebStreamContainer container = WriteWebStream(ThreeLevels(), WebStreamWriterOptions());
    Held stream(new WebStreamDecompressor("http://127.0.0.1/a.bundle", 0, 0, 0));
    FeedInPieces(*stream.stream, container.bytes, 0, container.bytes.size(), 65536, true);
    stream->WaitForCompletion();
    // The failed cache shows only in UsesCache and in the kind of the stream, not as an error of
    // the download.
    EXPECT_FALSE(stream->HasFailed()) << stream->GetError();
    EXPECT_FALSE(stream->UsesCache());
    EXPECT_EQ(kFileStreamCompressedMemory, stream->GetStream()->GetKind());
    EXPECT_TRUE(stream->IsReady());
}

// Each block ends a stream in a different way: a cut header, a cut body and a wrong checksum. A
// failed stream also reports itself ready, so code that waits for IsReady must then ask HasFailed.
TEST(WebStreamDecompressor, FailuresEndTheStreamWithTheirTexts)
{
    const WebStreamContainer container = WriteWebStream(ThreeLevels(), WebStreamWriterOptions());
    {
        Held stream(new WebStreamDecompressor(nullptr, 0, 0, 0));
        // Twenty bytes end one byte into the second version string (9 + 4 + 6 = 19). Without the
        // final flag such a short header would just wait for more.
        stream->FeedData(container.bytes.data(), 20, true);  // header cut short
        stream->WaitForCompletion();
        EXPECT_TRUE(stream->HasFailed());
        EXPECT_EQ("Invalid Orvex Web File (Can't parse header).", stream->GetError());
        EXPECT_TRUE(stream->IsReady());
    }
    {
        Held stream(new WebStreamDecompressor(nullptr, 0, 0, 0));
        // The final flag comes 5000 bytes early, so the header parses and the missing length is
        // what fails.
        FeedInPieces(*stream.stream, container.bytes, 0, container.bytes.size() - 5000, 40000, true);
        stream->WaitForCompletion();
        EXPECT_EQ("Bad file length.", stream->GetError());
        EXPECT_TRUE(stream->IsReady());
    }
    {
        WebStreamWriterOptions options;
        options.compressed = false;
        const WebStreamContainer plain = WriteWebStream(ThreeLevels(), options);
        // Flipping one bit gives a checksum that differs from the real one.
        Held stream(new WebStreamDecompressor(nullptr, 0, 0, plain.crc ^ 0x10));
        FeedInPieces(*stream.stream, plain.bytes, 0, plain.bytes.size(), 100000, true);
        stream->WaitForCompletion();
        // Only the start of the message is compared, so the values that follow it are left open.
        EXPECT_EQ(0u, stream->GetError().find("CRC Mismatch. Provided "));
    }
}

// A failed stream never holds the feeder up: the rest is dropped at once.
TEST(WebStreamDecompressor, FailedStreamNeverBlocksFeeding)
{
    std::vector<uint8_t> garbage = WriteWebStream(ThreeLevels(), WebStreamWriterOptions()).bytes;
    const uint32_t headerSize = WriteWebStream(ThreeLevels(), WebStreamWriterOptions()).headerSize;
    // The header and the 13 bytes after it stay intact, so the header still parses and the failure
    // comes from the data.
    for (size_t i = headerSize + 13; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 7);
    garbage.resize(4 << 20, 0x33);
    Held stream(new WebStreamDecompressor(nullptr, 0, 0, 0));
    // The failure is found on the stream's thread, so the first block's bytes are fed again and
    // again until it shows.
    ASSERT_TRUE(WaitFor([&] {
        stream->FeedData(garbage.data(), WebStreamDecompressor::kBlockSize, false);
        return stream->HasFailed();
    }));
    const auto start = std::chrono::steady_clock::now();
    // 4 MiB in pieces of 65536 makes 64 calls, and the two-second limit below fails if these calls
    // wait for blocks to come free.
    FeedInPieces(*stream.stream, garbage, 0, garbage.size(), 65536, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LE(stream->GetBlocksInUse(), WebStreamDecompressor::kMaximumBlocksInUse);
}

// Feeding far ahead of the thread never holds more than 9 blocks.
TEST(WebStreamDecompressor, AtMostNineBlocksAreHeld)
{
    const std::vector<WebStreamFile> files = {{"CAB-noise", MakePatternData(3 << 20, 31, false)}};
    const WebStreamContainer container = WriteWebStream(files, WebStreamWriterOptions());
    Held stream(new WebStreamDecompressor(nullptr, 0, 0, 0));
    std::atomic<bool> feeding{true};
    std::atomic<int> most{0};
    // The watcher samples from a second thread because the feeding thread is itself held up inside
    // FeedData at the limit. Nothing may leave the test before the join: destroying a joinable
    // std::thread ends the program.
    std::thread watcher([&] {
        while (feeding)
        {
            // Only this thread writes the maximum, so a separate load and store lose no update.
            most = std::max(most.load(), stream->GetBlocksInUse());
            std::this_thread::yield();
        }
    });
    FeedInPieces(*stream.stream, container.bytes, 0, container.bytes.size(), 1 << 20, true);
    stream->WaitForCompletion();
    // Must come before the join, as the watcher loops until it sees this flag cleared.
    feeding = false;
    watcher.join();
    EXPECT_FALSE(stream->HasFailed()) << stream->GetError();
    // The limit was reached (the feeder waited), never passed.
    EXPECT_EQ(WebStreamDecompressor::kMaximumBlocksInUse, most.load());
    EXPECT_EQ(0, stream->GetBlocksInUse());
}

// Releasing the last reference mid-download stops the thread, removes the
// extracted files and returns the queued blocks.
TEST(WebStreamDecompressor, ReleasingAnUnfinishedStreamCleansUp)
{
    const WebStreamContainer container = WriteWebStream(ThreeLevels(), WebStreamWriterOptions());
    // Held is not used because the moment of the last Release is what is tested.
    WebStreamDecompressor* stream = new WebStreamDecompressor(nullptr, 0, 0, 0);
    stream->Retain();
    // Half the bytes and no final flag: the stream cannot finish on its own before it is released.
    FeedInPieces(*stream, container.bytes, 0, container.bytes.size() / 2, 10000, false);
    // The stream and its folder are the decompression thread's: they are read
    // once its count of processed bytes shows its first block done.
    ASSERT_TRUE(WaitFor([&] { return stream->GetDataBytesProcessed() > 0; }));
    ASSERT_NE(nullptr, stream->GetStream());
    // The path is copied because the stream may not be touched after Release.
    const std::string folder = stream->GetStream()->GetFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(IsDirectoryCreated(folder));
    // Other streams might be listed too, so the test compares the count before and after instead
    // of expecting zero.
    const int listed = GetListedWebStreamCount();
    // The checks below follow directly, so the thread must have stopped and the files must be gone
    // by the time Release returns.
    stream->Release();
    EXPECT_EQ(listed - 1, GetListedWebStreamCount());
    EXPECT_FALSE(IsDirectoryCreated(folder));
    EXPECT_LE(WebStreamDecompressor::GetSpareBlockCount(), 4);
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/Crypto/Digest.h"
#include "Platform/Folders.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "tests/Runtime/AssetBundles/CacheLibrary.h"
#include "tests/support/HeapBlocks.h"
#include "tests/support/TestFolders.h"

namespace
{
const int64_t kNow = 1700000000;
}

struct CacheFixture : testing::Test
{
    orvex::test::ScopedCacheLibrary library{false};
    std::string cacheFolder;

    // An empty library folder each test: entries an earlier test made would
    // be indexed too.
    void SetUp() override
    {
        library.UseEmpty("CacheLibrary");
        SetBundleCacheTimeForTests(kNow);
        cacheFolder = GetCachePath("Shared", true);
        ASSERT_FALSE(cacheFolder.empty());
    }
    void TearDown() override { SetBundleCacheTimeForTests(0); }

    // An entry folder with a file of size bytes and an info file of time.
    std::string MakeEntry(const std::string& name, size_t size, int64_t time)
    {
        const std::string folder = AppendPathName(cacheFolder, name);
        EXPECT_TRUE(orvex::test::WriteTestFile(folder + "/data.bin", std::string(size, 'd')));
        SetBundleCacheTimeForTests(time);
        EXPECT_NE(0u, WriteEntryInfoFile(folder, {"data.bin"}));
        SetBundleCacheTimeForTests(kNow);
        return folder;
    }
};

TEST(BundleCache, FolderNamesFromAddressAndVersion)
{
    const std::string plain = BundleCache::GetFolderName("http://host/path/content.bundle", 0, 0);
    EXPECT_EQ(orvex::platform::SHA1HexDigest("content.bundle"), plain);
    EXPECT_EQ(40u, plain.size());
    EXPECT_EQ(plain, BundleCache::GetFolderName("http://other/x/content.bundle?token=1", 0, 0));
    EXPECT_EQ(orvex::platform::SHA1HexDigest("content.bundle0100000000000000ff00000000000000"),
              BundleCache::GetFolderName("http://host/content.bundle?a", 1, 255));
    EXPECT_NE(BundleCache::GetFolderName("content.bundle", 1, 0), BundleCache::GetFolderName("content.bundle", 2, 0));
}

TEST_F(CacheFixture, EntryInfoFilesRoundTripAndRefuseForeignOnes)
{
    const std::string folder = orvex::test::TestPath("entry");
    ASSERT_TRUE(CreateDirectoryRecursive(folder));
    const size_t written = WriteEntryInfoFile(folder, {"CAB-one", "sub/two"});
    EXPECT_EQ(std::string("-1\n1700000000\n2\nCAB-one\nsub/two\n").size(), written);
    int64_t time = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(ReadEntryInfoFile(folder, &time, &names));
    EXPECT_EQ(kNow, time);
    EXPECT_EQ((std::vector<std::string>{"CAB-one", "sub/two"}), names);

    ASSERT_TRUE(orvex::test::WriteTestFile(folder + "/__info", "0\n123\n1\nname\n"));
    EXPECT_FALSE(ReadEntryInfoFile(folder, &time, &names));
    // A count beyond the lines present sizes nothing by it.
    ASSERT_TRUE(orvex::test::WriteTestFile(folder + "/__info", "-1\n5\n2000000000\na\nb\n"));
    EXPECT_FALSE(ReadEntryInfoFile(folder, &time, &names));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
    ASSERT_TRUE(orvex::test::WriteTestFile(folder + "/__info", "-1\n5\n0\n\n"));
    EXPECT_TRUE(ReadEntryInfoFile(folder, &time, &names));
}

// Exactly 150 days old is kept; one second more is deleted when indexed.
// An info file is small: one whose length is past 16 MiB is not read (its
// length sized the read, so a sparse file of any size was allocated whole).
TEST_F(CacheFixture, AnOversizedInfoFileIsNotRead)
{
    const std::string folder = MakeEntry("large", 4, kNow);
    ASSERT_EQ(0, truncate((folder + "/__info").c_str(), 64 << 20));
    int64_t time = 0;
    std::vector<std::string> names;
    bool read = true;
    const size_t largest = orvex::test::LargestHeapBlockDuring([&] { read = ReadEntryInfoFile(folder, &time, &names); });
    EXPECT_FALSE(read);
    if (orvex::test::CanSeeHeapBlocks())
    {
        EXPECT_LT(largest, size_t(1) << 20);
    }
    int64_t expiry = 0;
    EXPECT_FALSE(ReadCacheInfo(folder, expiry, nullptr));
    EXPECT_TRUE(DeleteFileOrDirectory(folder, true));
}

// Links inside an entry are not followed when its size is counted or its
// files are checked for locks: two links back to the folder above made each
// walk visit the tree again at every level, doubling each time, and the
// index never got ready (nor did room making end).
TEST_F(CacheFixture, LinksInAnEntryAreNotFollowed)
{
    const std::string folder = MakeEntry("linked", 10, kNow);
    ASSERT_TRUE(orvex::test::WriteTestFile(folder + "/inner/more.bin", std::string(5, 'm')));
    for (const char* link : {"/up", "/again", "/inner/up", "/inner/again"})
        ASSERT_EQ(0, symlink("..", (folder + link).c_str()));
    ASSERT_EQ(0, symlink(".", (folder + "/inner/self").c_str()));
    BundleCache cache;
    cache.Init("Shared", true);
    ASSERT_TRUE(cache.WaitUntilReady(10));
    const std::vector<BundleCacheEntry> index = cache.GetIndex();
    ASSERT_EQ(1u, index.size());
    EXPECT_EQ(folder, index[0].path);
    const uint64_t info = GetFileLength(folder + "/__info");
    EXPECT_EQ(10 + 5 + info, index[0].size) << "each file once";
    // Making room looks for locked files below the entry the same way, then
    // deletes it without following a link.
    cache.SetSizeLimit(static_cast<int64_t>(index[0].size));
    EXPECT_TRUE(cache.MakeRoom(static_cast<int64_t>(index[0].size)));
    EXPECT_FALSE(IsDirectoryCreated(folder));
    EXPECT_TRUE(IsDirectoryCreated(cacheFolder));
}

TEST_F(CacheFixture, ExpiryAtOneHundredFiftyDays)
{
    const std::string kept = MakeEntry("kept", 10, kNow - BundleCache::kExpirationDelay);
    const std::string expired = MakeEntry("expired", 10, kNow - BundleCache::kExpirationDelay - 1);
    const std::string unknown = AppendPathName(cacheFolder, "noinfo@12");
    ASSERT_TRUE(orvex::test::WriteTestFile(unknown + "/x", "12345"));
    BundleCache cache;
    cache.Init("Shared", true);
    ASSERT_TRUE(cache.WaitUntilReady(10));
    EXPECT_TRUE(IsDirectoryCreated(kept));
    EXPECT_FALSE(IsDirectoryCreated(expired));
    const std::vector<BundleCacheEntry> index = cache.GetIndex();
    ASSERT_EQ(2u, index.size());
    EXPECT_EQ(unknown, index[0].path);  // time 0: oldest
    EXPECT_EQ(12, index[0].version);
    EXPECT_EQ(5u, index[0].size);
    EXPECT_EQ(kept, index[1].path);
    EXPECT_EQ(static_cast<uint64_t>(kNow - BundleCache::kExpirationDelay), index[1].time);
    // The index reading wrote the info file: expiry, 1, the oldest time.
    int64_t expiry = 0;
    uint64_t oldest = 99;
    ASSERT_TRUE(ReadCacheInfo(cacheFolder, expiry, &oldest));
    EXPECT_EQ(kNow + BundleCache::kExpirationDelay, expiry);
    EXPECT_EQ(0u, oldest);
    EXPECT_EQ(static_cast<int64_t>(5 + 10 + std::string("-1\n").size() + 11 + 2 + 9), cache.GetBytesUsed());
}

// Limit 100, entries of 60 and 50 bytes (oldest first): room for 30 evicts
// only the older one; a locked or in-use entry is skipped.
TEST_F(CacheFixture, EvictionTakesTheOldestUnlockedEntries)
{
    BundleCache cache;
    cache.Init("Shared", false);
    cache.SetSizeLimit(100);
    const std::string older = MakeEntry("older", 1, kNow - 100);
    const std::string newer = MakeEntry("newer", 1, kNow - 50);
    cache.AddToIndex(older, 60);
    cache.AddToIndex(newer, 50);
    EXPECT_TRUE(cache.MakeRoom(30));
    EXPECT_FALSE(IsDirectoryCreated(older));
    EXPECT_TRUE(IsDirectoryCreated(newer));
    EXPECT_EQ(50, cache.GetBytesUsed());

    // Held with a real lock: not evicted.
    const int descriptor = ::open((newer + "/data.bin").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(0, flock(descriptor, LOCK_EX));
    EXPECT_FALSE(cache.MakeRoom(80));
    EXPECT_TRUE(IsDirectoryCreated(newer));
    ::close(descriptor);
    cache.AddInUse(newer);
    EXPECT_FALSE(cache.MakeRoom(80));
    cache.ReleaseInUse(newer);
    EXPECT_TRUE(cache.MakeRoom(80));
    EXPECT_FALSE(IsDirectoryCreated(newer));
    EXPECT_EQ(0, cache.GetBytesUsed());
}

TEST_F(CacheFixture, TouchMovesAnEntryInTime)
{
    BundleCache cache;
    cache.Init("Shared", false);
    cache.AddToIndex(MakeEntry("a", 1, kNow - 10), 1);
    cache.AddToIndex(MakeEntry("b", 1, kNow - 5), 1);
    cache.Touch(AppendPathName(cacheFolder, "a"), kNow);
    const std::vector<BundleCacheEntry> index = cache.GetIndex();
    ASSERT_EQ(2u, index.size());
    EXPECT_EQ(AppendPathName(cacheFolder, "b"), index[0].path);
    EXPECT_EQ(static_cast<uint64_t>(kNow), index[1].time);
}

// The clean-up of "Temp" keeps folders a running download holds locked.
TEST_F(CacheFixture, TempCleanupKeepsLockedFolders)
{
    const std::string held = NewCacheTempFolder();
    const std::string left = NewCacheTempFolder();
    const std::string noLock = NewCacheTempFolder();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(32u, GetLastPathNameComponent(held).size());
    ASSERT_TRUE(orvex::test::WriteTestFile(held + "/__lock", ""));
    ASSERT_TRUE(orvex::test::WriteTestFile(left + "/__lock", ""));
    ASSERT_TRUE(orvex::test::WriteTestFile(noLock + "/file", "x"));
    const int descriptor = ::open((held + "/__lock").c_str(), O_WRONLY);
    ASSERT_EQ(0, flock(descriptor, LOCK_EX));
    CleanCacheTempFolder();
    EXPECT_TRUE(IsDirectoryCreated(held));
    EXPECT_FALSE(IsDirectoryCreated(left));
    EXPECT_FALSE(IsDirectoryCreated(noLock));
    ::close(descriptor);
}

TEST(BundleCache, NoLibraryFolderMeansNoCachePath)
{
    const std::string previous = GetLibraryPath();
    SetLibraryPath("");
    EXPECT_EQ("", GetCacheRoot());
    EXPECT_EQ("", GetCachePath("Shared", true));
    EXPECT_EQ("", NewCacheTempFolder());
    SetLibraryPath(previous.c_str());
}

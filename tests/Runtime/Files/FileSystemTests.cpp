#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/LocalFileSystem.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "tests/Runtime/Files/MemoryFilesReset.h"
#include "tests/support/TestFolders.h"
#include "tests/support/WaitUntil.h"

using orvex::test::ReadTestFile;
using orvex::test::TestPath;
using orvex::test::WriteTestFile;

namespace
{
const char* HandlerName(const char* path)
{
    FileEntry entry(path);
    return entry.GetFileSystemHandler() ? entry.GetFileSystemHandler()->Name() : "none";
}
}

TEST(FileSystem, RoutingByPath)
{
    orvex::test::MemoryFilesEmptiedAtEnd emptied;
    FileSystem& router = GetFileSystem();
    // Nothing mounted: every path is local, the memory and bundle prefixes included.
    for (const char* path : {"/tmp/x", "relative", "mem:/a", "archive:/CAB-1", ""})
        EXPECT_STREQ("Local", HandlerName(path)) << path;

    router.MountMemoryFileSystem();
    router.MountMemoryFileSystem();  // mounted once only
    EXPECT_STREQ("Memory", HandlerName("mem:/a"));
    EXPECT_STREQ("Memory", HandlerName("folder/mem:/a")) << "\"mem:\" anywhere in the path";
    EXPECT_STREQ("Local", HandlerName("/tmp/memo"));
    router.Unmount(&router.GetMemoryFileSystem());
    EXPECT_FALSE(router.IsMounted(&router.GetMemoryFileSystem()));
    EXPECT_STREQ("Local", HandlerName("mem:/a"));
}

TEST(FileSystem, EntryPathsAndNames)
{
    FileEntry entry("dir\\sub\\file.txt");
    EXPECT_STREQ("dir/sub/file.txt", entry.GetPath()) << "backslashes become slashes";
    EXPECT_STREQ("file.txt", entry.GetFileName());
    FileEntry plain("file");
    EXPECT_STREQ("file", plain.GetFileName());

    FileEntry copy(entry);
    EXPECT_STREQ(entry.GetPath(), copy.GetPath());
    EXPECT_EQ(entry.GetFileSystemHandler(), copy.GetFileSystemHandler());
    EXPECT_EQ(nullptr, copy.GetOpenFile());

    FileAccessor neverOpened;
    EXPECT_TRUE(neverOpened.Close());
}

TEST(FileSystem, OverlongPathsAreRefusedNotCut)
{
    // 1039 characters fit; one more must not be cut into a path that names
    // another (existing) file.
    const std::string folder = TestPath("");
    std::string fitting = folder + std::string(1039 - folder.size(), 'a');
    ASSERT_EQ(1039u, fitting.size());
    FileEntry fits(fitting);
    EXPECT_STREQ(fitting.c_str(), fits.GetPath());
    EXPECT_NE(nullptr, fits.GetFileSystemHandler());

    // A file whose path is exactly 1039 characters: a cut copy of a longer
    // path would name it.
    // Folders are added while a last component of at least one character
    // still fits after them, whatever the temporary folder's length.
    std::string victim = TestPath("v");
    while (victim.size() + 201 + 2 <= 1039)
        victim += "/" + std::string(200, 'd');
    victim += "/" + std::string(1039 - victim.size() - 1, 'f');
    ASSERT_EQ(1039u, victim.size());
    ASSERT_TRUE(WriteTestFile(victim, "keep me"));
    const std::string overlong = victim + ".bak";
    FileEntry refused(overlong);
    EXPECT_EQ(nullptr, refused.GetFileSystemHandler());
    EXPECT_EQ(ENAMETOOLONG, refused.GetError());
    EXPECT_FALSE(refused.Exists());

    FileAccessor accessor;
    EXPECT_FALSE(accessor.Open(overlong.c_str(), kFileWrite));
    EXPECT_EQ(ENAMETOOLONG, accessor.GetEntry().GetError());
    EXPECT_FALSE(WriteBytesToFile("gone", 4, overlong));
    EXPECT_EQ("keep me", ReadTestFile(victim));
}

TEST(FileSystem, MountingWhileOtherThreadsLookUp)
{
    orvex::test::MemoryFilesEmptiedAtEnd emptied;
    FileSystem& router = GetFileSystem();
    AssetBundleFileSystem& bundles = GetAssetBundleFileSystem();
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop)
            {
                FileEntry entry("archive:/CAB-x");
                FileEntry other("mem:/y");
                ++lookups;
            }
        });
    // The mounting starts once the readers run (bounded: a loaded machine may
    // start them late, and the rounds alone take a few milliseconds).
    orvex::test::WaitUntil([&] { return lookups.load() >= 3; });
    for (int round = 0; round < 2000; ++round)
    {
        bundles.AddRedirect("archive:/CAB-x", "/nowhere");
        router.MountMemoryFileSystem();
        bundles.RemoveRedirect("archive:/CAB-x");
        router.Unmount(&router.GetMemoryFileSystem());
    }
    // On a busy machine the readers may not have been scheduled yet.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lookups.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(lookups.load(), 0);
    EXPECT_FALSE(bundles.IsMounted());
}

TEST(FileSystem, CopyAndMoveTrees)
{
    orvex::test::MemoryFilesEmptiedAtEnd emptied;
    const std::string source = TestPath("tree");
    ASSERT_TRUE(WriteTestFile(source + "/a.txt", "A"));
    ASSERT_TRUE(WriteTestFile(source + "/sub/b.txt", "BB"));
    ASSERT_TRUE(WriteTestFile(TestPath("copy/stale.txt"), "old"));

    FileEntry from(source);
    FileEntry to(TestPath("copy"));
    ASSERT_TRUE(from.Copy(to));
    EXPECT_EQ("A", ReadTestFile(TestPath("copy/a.txt")));
    EXPECT_EQ("BB", ReadTestFile(TestPath("copy/sub/b.txt")));
    EXPECT_FALSE(FileExists(TestPath("copy/stale.txt"))) << "copying onto a tree deletes it first";

    // Into memory and back: two handlers, so the bytes go through accessors.
    GetFileSystem().MountMemoryFileSystem();
    FileEntry memory("mem:/tree");
    ASSERT_TRUE(from.Copy(memory));
    std::string text;
    EXPECT_TRUE(ReadStringFromFile(&text, "mem:/tree/sub/b.txt"));
    EXPECT_EQ("BB", text);
    FileEntry back(TestPath("moved"));
    ASSERT_TRUE(memory.Move(back));
    EXPECT_EQ("A", ReadTestFile(TestPath("moved/a.txt")));
    EXPECT_FALSE(FileEntry("mem:/tree").Exists()) << "a move between handlers deletes the source";

    FileEntry renamed(TestPath("renamed"));
    ASSERT_TRUE(to.Move(renamed));
    EXPECT_EQ("BB", ReadTestFile(TestPath("renamed/sub/b.txt")));
    EXPECT_FALSE(IsDirectoryCreated(TestPath("copy")));
}

TEST(FileSystem, CreateDirectoryRecursiveAndCurrentDirectory)
{
    FileSystem& router = GetFileSystem();
    EXPECT_TRUE(router.CreateDirectoryRecursive(TestPath("x/y/z").c_str()));
    EXPECT_TRUE(IsDirectoryCreated(TestPath("x/y/z")));

    EXPECT_EQ("", FileSystem::GetCurrentDirectory());
    EXPECT_EQ("", FileSystem::SetCurrentDirectory(TestPath("x").c_str()));
    EXPECT_TRUE(IsDirectoryCreated("y/z")) << "relative local paths start at the current directory";
    EXPECT_EQ(TestPath("x/y"), PathToAbsolutePath("y"));
    EXPECT_EQ(TestPath("x"), FileSystem::SetCurrentDirectory(std::string(1040, 'c').c_str()));
    EXPECT_EQ(TestPath("x"), FileSystem::GetCurrentDirectory()) << "an overlong directory is refused";
    ResetCurrentDirectory();
    EXPECT_EQ("", FileSystem::GetCurrentDirectory());
}

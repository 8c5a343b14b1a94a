#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "Runtime/AssetBundles/BundleArchive.h"
#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Threads/Thread.h"
#include "tests/Runtime/Files/MemoryFilesReset.h"
#include "tests/support/TestFolders.h"

using orvex::test::TestPath;
using orvex::test::WriteTestFile;

TEST(AssetBundleFileSystem, RedirectsToTheRealPath)
{
    orvex::test::MemoryFilesEmptiedAtEnd emptied;
    AssetBundleFileSystem& bundles = GetAssetBundleFileSystem();
    EXPECT_FALSE(bundles.IsMounted());
    ASSERT_TRUE(WriteTestFile(TestPath("first.bin"), "first"));
    ASSERT_TRUE(WriteTestFile(TestPath("second.bin"), "second"));

    EXPECT_TRUE(bundles.AddRedirect("archive:/CAB-1", TestPath("first.bin").c_str()));
    EXPECT_TRUE(bundles.IsMounted());
    EXPECT_TRUE(bundles.AddRedirect("archive:/CAB-1", TestPath("second.bin").c_str()));
    EXPECT_EQ(1u, bundles.GetRedirectCount());
    std::string text;
    EXPECT_TRUE(ReadStringFromFile(&text, "archive:/CAB-1"));
    EXPECT_EQ("second", text) << "a second redirect replaces the first";
    FileEntry entry("archive://CAB-1");
    EXPECT_STREQ(TestPath("second.bin").c_str(), entry.GetPath());
    EXPECT_STREQ("Local", entry.GetFileSystemHandler()->Name());
    EXPECT_FALSE(FileExists("archive:/cab-1")) << "names are compared exactly";

    // Without a redirect the local handler gets the path unchanged (and fails).
    FileEntry unknown("archive:/CAB-2");
    EXPECT_STREQ("archive:/CAB-2", unknown.GetPath());
    EXPECT_STREQ("Local", unknown.GetFileSystemHandler()->Name());
    EXPECT_FALSE(ReadStringFromFile(&text, "archive:/CAB-2"));

    // Into memory.
    GetFileSystem().MountMemoryFileSystem();
    ASSERT_TRUE(WriteBytesToFile("in memory", 9, "mem:/bundle/CAB-3"));
    bundles.AddRedirect("archive:/CAB-3", "mem:/bundle/CAB-3");
    EXPECT_TRUE(ReadStringFromFile(&text, "archive:/CAB-3"));
    EXPECT_EQ("in memory", text);
    EXPECT_STREQ("Memory", FileEntry("archive:/CAB-3").GetFileSystemHandler()->Name());

    EXPECT_FALSE(bundles.AddRedirect("archive:/", "/x")) << "an empty name cannot be stored";
    EXPECT_FALSE(bundles.AddRedirect("archive:/<>", "/x"));

    bundles.RemoveRedirect("archive:/CAB-1");
    EXPECT_TRUE(bundles.IsMounted());
    bundles.RemoveRedirect("archive:/CAB-3");
    EXPECT_FALSE(bundles.IsMounted()) << "the last redirect's removal unmounts";
    EXPECT_FALSE(GetFileSystem().IsMounted(&bundles));
    EXPECT_STREQ("archive:/CAB-1", FileEntry("archive:/CAB-1").GetPath());
    EXPECT_EQ("archive:/x", bundles.ToAbsolute("x"));
    EXPECT_STREQ("ArchiveRedirect", bundles.Name());
}

// A redirect to another archive name is followed on to its file; a loop of
// redirects (their targets come from downloads) fails to open instead of
// recursing without end.
TEST(AssetBundleFileSystem, RedirectChainsReachTheirFileAndLoopsFailToOpen)
{
    AssetBundleFileSystem& bundles = GetAssetBundleFileSystem();
    ASSERT_TRUE(WriteTestFile(TestPath("chained.bin"), "chained"));
    EXPECT_TRUE(bundles.AddRedirect("archive:/CAB-a", "archive:/CAB-b"));
    EXPECT_TRUE(bundles.AddRedirect("archive:/CAB-b", TestPath("chained.bin").c_str()));
    std::string text;
    EXPECT_TRUE(ReadStringFromFile(&text, "archive:/CAB-a"));
    EXPECT_EQ("chained", text);

    EXPECT_TRUE(bundles.AddRedirect("archive:/CAB-x", "archive:/CAB-y"));
    EXPECT_TRUE(bundles.AddRedirect("archive:/CAB-y", "archive:/CAB-x"));
    EXPECT_FALSE(ReadStringFromFile(&text, "archive:/CAB-x"));
    EXPECT_FALSE(FileExists("archive:/CAB-y"));
    for (const char* name : {"archive:/CAB-a", "archive:/CAB-b", "archive:/CAB-x", "archive:/CAB-y"})
        bundles.RemoveRedirect(name);
    EXPECT_FALSE(bundles.IsMounted());
}

TEST(AssetBundleFileSystem, ArchiveEnumerate)
{
    BundleArchive archive;
    archive.path = "/bundles/one";
    for (const char* name : {"CAB-a", "CAB-a.resS", "CAB-b", "assets/.hidden", "assets/tex", "zeta"})
        archive.files.push_back({name});

    auto names = [&](const char* prefix, uint32_t flags) {
        FileInfoList list;
        EXPECT_TRUE(ArchiveEnumerate(archive, prefix, &list, flags));
        std::set<std::string> out;
        for (const FileInfo& info : list)
        {
            EXPECT_EQ(0, info.isDirectory + info.isSymbolicLink + info.isHidden);
            EXPECT_EQ(0u, info.modificationTime.seconds);
            out.insert(info.path);
        }
        return out;
    };
    EXPECT_EQ((std::set<std::string>{"CAB-a", "CAB-a.resS"}), names("CAB-a", 0));
    EXPECT_EQ(6u, names("", 0).size());
    EXPECT_EQ((std::set<std::string>{"assets/tex"}), names("assets/", 32));
    EXPECT_EQ(std::set<std::string>{}, names("CAB", 8)) << "the visible-file bit leaves out every record";
    EXPECT_EQ(std::set<std::string>{}, names("nothing", 0));

    EXPECT_FALSE(ArchiveEnumerate(archive, "", nullptr, 0));
    FileInfoList list;
    EXPECT_TRUE(ArchiveEnumerate(BundleArchive(), "", &list, 0));
    EXPECT_TRUE(list.empty());
}

// Made on first use by whichever thread asks first: one instance for all.
TEST(AssetBundleFileSystem, FirstUseFromManyThreadsMakesOne)
{
    struct Asker
    {
        std::atomic<bool>* go;
        AssetBundleFileSystem* got = nullptr;
    };
    std::atomic<bool> go{false};
    Asker askers[4] = {{&go}, {&go}, {&go}, {&go}};
    Thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i].Run(
            [](void* data) -> void* {
                Asker& a = *static_cast<Asker*>(data);
                while (!a.go->load())
                {
                }
                a.got = &GetAssetBundleFileSystem();
                return nullptr;
            },
            &askers[i]);
    go.store(true);
    for (Thread& thread : threads)
        thread.WaitForExit(false);
    for (const Asker& asker : askers)
        EXPECT_EQ(&GetAssetBundleFileSystem(), asker.got);
}

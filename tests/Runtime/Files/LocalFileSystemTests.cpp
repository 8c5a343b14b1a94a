#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/LocalFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

using orvex::test::GetTestFolders;
using orvex::test::ReadTestFile;
using orvex::test::TestPath;
using orvex::test::WriteTestFile;

namespace
{
LocalFileSystemiPhone& Local()
{
    return GetFileSystem().GetLocalFileSystem();
}

std::set<std::string> Names(const FileInfoList& list)
{
    std::set<std::string> names;
    for (const FileInfo& info : list)
        names.insert(GetLastPathNameComponent(info.path) + (info.isDirectory ? "/" : ""));
    return names;
}
}

TEST(LocalFileSystem, OpenModes)
{
    struct Case
    {
        int mode;
        bool existing;
        bool opens;
        const char* contentAfterWrite;  // null: not written
    };
    const Case cases[] = {
        {kFileRead, false, false, nullptr},
        {kFileRead, true, true, nullptr},
        {kFileWrite, true, true, "new"},
        {kFileWrite, false, true, "new"},
        {kFileReadWrite, false, true, "new"},  // created when missing
        {kFileReadWrite, true, true, "newtent"},
        {kFileAppend, true, true, "contentnew"},
        {4, true, false, nullptr},
        {-1, true, false, nullptr},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.existing ? " existing" : " missing"));
        const std::string path = TestPath("open" + std::to_string(index++));
        if (c.existing)
        {
            ASSERT_TRUE(WriteTestFile(path, "content"));
        }
        FileAccessor file;
        ASSERT_EQ(c.opens, file.Open(path.c_str(), c.mode));
        if (!c.opens)
        {
            EXPECT_NE(0, file.GetEntry().GetError());
            if (c.mode < 0 || c.mode > 3)
            {
                EXPECT_EQ(EINVAL, file.GetEntry().GetError()) << "modes outside 0-3 are refused";
            }
            continue;
        }
        EXPECT_STREQ("Local", file.GetEntry().GetFileSystemHandler()->Name());
        if (c.contentAfterWrite)
        {
            uint64_t written = 0;
            EXPECT_TRUE(file.Write(3, "new", &written));
            EXPECT_EQ(3u, written);
        }
        EXPECT_TRUE(file.Close());
        if (c.contentAfterWrite)
        {
            EXPECT_EQ(c.contentAfterWrite, ReadTestFile(path));
        }
    }
}

TEST(LocalFileSystem, ReadsAtTheEndAndSizes)
{
    const std::string path = TestPath("data.bin");
    ASSERT_TRUE(WriteTestFile(path, "0123456789"));
    FileAccessor file;
    ASSERT_TRUE(file.Open(path.c_str(), kFileReadWrite));
    EXPECT_EQ(10u, file.Size());
    char buffer[16] = {};
    uint64_t count = 99;
    EXPECT_TRUE(file.ReadAt(4, 3, buffer, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ("456", std::string(buffer, 3));
    EXPECT_TRUE(file.Read(16, buffer, &count));
    EXPECT_EQ(3u, count) << "Read continues where ReadAt stopped";
    EXPECT_FALSE(file.Read(16, buffer, &count)) << "Read at the end reports false";
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(file.ReadAt(10, 4, buffer, &count)) << "ReadAt at the end reports true";
    EXPECT_EQ(0u, count);

    EXPECT_TRUE(file.Seek(-2, kSeekEnd));
    EXPECT_EQ(8, file.Position());
    EXPECT_TRUE(file.WriteAt(10, 5, "ABCDE", &count));
    EXPECT_EQ(15u, file.Size()) << "the size counts bytes still buffered in the stream";
    EXPECT_TRUE(Local().SetLength(file.GetEntry(), 12));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ("0123456789AB", ReadTestFile(path));
    EXPECT_EQ(12u, GetFileLength(path));
    EXPECT_EQ(0u, GetFileLength(TestPath("missing")));
}

// A positioned read goes to the file itself: it must see what the stream
// still buffers, and every later stream operation starts after the bytes it read.
TEST(LocalFileSystem, APositionedReadSeesBufferedWritesAndLeavesTheStreamAfterIt)
{
    const std::string path = TestPath("positioned.bin");
    ASSERT_TRUE(WriteTestFile(path, "0123456789"));
    FileAccessor file;
    ASSERT_TRUE(file.Open(path.c_str(), kFileReadWrite));
    uint64_t count = 0;
    ASSERT_TRUE(file.WriteAt(2, 3, "abc", &count));
    char buffer[16] = {};
    ASSERT_TRUE(file.ReadAt(1, 5, buffer, &count));
    EXPECT_EQ("1abc5", std::string(buffer, count)) << "the buffered write is read back";
    EXPECT_EQ(6, file.Position());
    EXPECT_TRUE(file.Seek(1, kSeekCurrent));
    EXPECT_EQ(7, file.Position());
    ASSERT_TRUE(file.Read(2, buffer, &count));
    EXPECT_EQ("78", std::string(buffer, count));

    ASSERT_TRUE(file.ReadAt(0, 2, buffer, &count));
    ASSERT_TRUE(file.Write(2, "XY", &count));
    ASSERT_TRUE(file.ReadAt(20, 4, buffer, &count)) << "past the end: nothing read, no error";
    EXPECT_EQ(0u, count);
    EXPECT_EQ(20, file.Position());
    EXPECT_TRUE(file.Seek(0, kSeekEnd));
    EXPECT_EQ(10, file.Position());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ("01XYc56789", ReadTestFile(path));

    FileAccessor writeOnly;
    ASSERT_TRUE(writeOnly.Open(path.c_str(), kFileWrite));
    EXPECT_FALSE(writeOnly.ReadAt(0, 4, buffer, &count)) << "a write-only file cannot be read";
    EXPECT_NE(0, writeOnly.GetEntry().GetError());
    EXPECT_TRUE(writeOnly.Close());
}

TEST(LocalFileSystem, EnumerationFilters)
{
    const std::string root = TestPath("list");
    for (const char* file : {"a.txt", ".hidden", "sub/b.txt", "sub/.inner", ".secret/c.txt"})
        ASSERT_TRUE(WriteTestFile(root + "/" + file, "x"));

    struct Case
    {
        uint32_t filter;
        bool recursive;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {0, false, {"a.txt", ".hidden", "sub/", ".secret/"}},
        {0, true, {"a.txt", ".hidden", "sub/", "b.txt", ".inner", ".secret/", "c.txt"}},
        {2 | 4, true, {"a.txt", "sub/", "b.txt"}},  // hidden folders are not descended into
        {8, true, {".hidden", "sub/", ".inner", ".secret/"}},
        {16, true, {"a.txt", ".hidden", ".secret/", "c.txt"}},
        {32, false, {"a.txt", "sub/"}},
    };
    for (const Case& c : cases)
    {
        FileInfoList list;
        ASSERT_TRUE(GetFileSystem().Enumerate(root.c_str(), list, c.recursive, c.filter));
        EXPECT_EQ(c.names, Names(list)) << "filter " << c.filter << (c.recursive ? " recursive" : "");
    }
    FileInfoList list;
    EXPECT_FALSE(GetFileSystem().Enumerate(TestPath("nothing").c_str(), list, false, 0));
    std::set<std::string> contents;
    EXPECT_TRUE(GetFolderContentsAtPath(TestPath("nothing"), contents));
    EXPECT_TRUE(contents.empty());
    EXPECT_TRUE(GetFolderContentsAtPath(root, contents));
    EXPECT_EQ(1u, contents.count(root + "/a.txt"));
}

TEST(LocalFileSystem, DeletesFilesTreesAndLinks)
{
    ASSERT_TRUE(WriteTestFile(TestPath("a/one"), "1"));
    ASSERT_TRUE(WriteTestFile(TestPath("a/deep/two"), "2"));
    ASSERT_TRUE(WriteTestFile(TestPath("ab/keep"), "sibling"));
    ASSERT_TRUE(WriteTestFile(TestPath("target/inside"), "behind the link"));
    ASSERT_EQ(0, symlink(TestPath("target").c_str(), TestPath("link").c_str()));

    EXPECT_FALSE(DeleteFileOrDirectory(TestPath("a"), false)) << "a full folder needs recursion";
    EXPECT_TRUE(IsDirectoryCreated(TestPath("a")));
    EXPECT_TRUE(DeleteFileOrDirectory(TestPath("a"), true));
    EXPECT_FALSE(IsDirectoryCreated(TestPath("a")));
    EXPECT_EQ("sibling", ReadTestFile(TestPath("ab/keep")));

    FileEntry link(TestPath("link"));
    EXPECT_TRUE(link.IsDirectory());
    EXPECT_TRUE(Local().IsSymbolicLink(link));
    FileEntry resolved;
    EXPECT_TRUE(Local().ResolveSymbolicLink(link, resolved));
    EXPECT_EQ(TestPath("target"), resolved.GetPath());
    EXPECT_TRUE(DeleteFileOrDirectory(TestPath("link"), true));
    EXPECT_FALSE(FileEntry(TestPath("link")).Exists());
    EXPECT_EQ("behind the link", ReadTestFile(TestPath("target/inside"))) << "only the link goes";

    EXPECT_FALSE(DeleteFileOrDirectory(TestPath("nothing"), true));
    EXPECT_TRUE(DeletePathRecursive(TestPath("target")));
    EXPECT_FALSE(IsDirectoryCreated(TestPath("target")));
}

TEST(LocalFileSystem, ParentsAndComponents)
{
    std::string parent;
    EXPECT_TRUE(Local().GetParent("a/b/", parent));
    EXPECT_EQ("a", parent);
    EXPECT_TRUE(Local().GetParent("a\\b\\c", parent));
    EXPECT_EQ("a/b", parent);
    EXPECT_FALSE(Local().GetParent("file", parent));
    EXPECT_EQ("c", Local().GetLastComponent("a\\b\\c"));
    EXPECT_EQ("c", Local().GetLastComponent("a/b/c"));
    EXPECT_TRUE(Local().IsAbsolute("/x"));
    EXPECT_FALSE(Local().IsAbsolute("x"));
}

TEST(LocalFileSystem, LocksAndBackupFlag)
{
    const std::string path = TestPath("locks/file");
    ASSERT_TRUE(WriteTestFile(path, "x"));
    EXPECT_FALSE(IsFileLocked(path));
    EXPECT_FALSE(IsFileLocked(TestPath("locks")));
    const int held = open(path.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    EXPECT_TRUE(IsFileLocked(path));
    EXPECT_TRUE(IsFileLocked(TestPath("locks"))) << "a folder is locked when a file inside is";
    close(held);
    EXPECT_FALSE(IsFileLocked(path));

    EXPECT_TRUE(SetFileFlags(path, 2, 2)) << "other bits change nothing";
    const bool marked = SetFileFlags(path, 1, 1);
    if (marked)
    {
        EXPECT_TRUE(SetFileFlags(path, 8, 0));
    }
    else
    {
        EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << "only a file system without user attributes may refuse";
    }
}

TEST(LocalFileSystem, ApplicationFolders)
{
    const std::string root = GetTestFolders().root;
    EXPECT_EQ(root, Local().GetApplicationContentsPath());
    EXPECT_EQ(root + "/Data", Local().GetDataFolder());
    EXPECT_EQ(root + "/Data/Managed", Local().GetManagedFolder());
    EXPECT_TRUE(IsDirectoryCreated(Local().GetManagedFolder()));
    EXPECT_EQ(root, Local().GetCachesFolder());
    EXPECT_EQ("", Local().GetLastErrorText());
    EXPECT_EQ(root, GetApplicationContentsPath());
    EXPECT_EQ(root + "/Data", GetDataFolder());

    {
        // A home of its own, where nothing made the folder before.
        static int homes = 0;
        const std::string home = root + "/home" + std::to_string(++homes);
        ASSERT_EQ(0, mkdir(home.c_str(), 0700));
        ASSERT_EQ(0, mkdir((home + "/.config").c_str(), 0700));
        setenv("HOME", home.c_str(), 1);
        orvex::test::LogCapture capture;
        EXPECT_EQ(home + "/.config/orvex3d", Local().GetUserConfigFolder());
        EXPECT_TRUE(capture.Contains("Creating user config folder: " + home + "/.config/orvex3d\n"));
        EXPECT_TRUE(IsDirectoryCreated(home + "/.config/orvex3d"));
        struct stat status;
        ASSERT_EQ(0, stat((home + "/.config/orvex3d").c_str(), &status));
        EXPECT_EQ(0700u, status.st_mode & 0777u);
        capture.Clear();
        Local().GetUserConfigFolderBase();
        EXPECT_EQ(0u, capture.Count()) << "an existing folder is not announced again";
    }
    setenv("HOME", "", 1);
    EXPECT_EQ("", Local().GetUserConfigFolder());
    unsetenv("HOME");
    EXPECT_EQ("", Local().GetUserConfigFolder()) << "an unset HOME counts as empty";
    setenv("HOME", root.c_str(), 1);
}

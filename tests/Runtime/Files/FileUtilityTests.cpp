#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Platform/Folders.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "tests/support/LogCapture.h"
#include "tests/Runtime/Files/MemoryFilesReset.h"
#include "tests/support/TestFolders.h"

using orvex::test::ReadTestFile;
using orvex::test::TestPath;
using orvex::test::WriteTestFile;

TEST(FileUtilities, FileObjectReadsWritesAndPositions)
{
    File file;
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open(TestPath("f.bin"), kFileWrite));
    EXPECT_TRUE(file.Write("abcdef", 6));
    EXPECT_EQ(6, file.GetPosition());
    EXPECT_TRUE(file.WriteAt(2, "XY", 2));
    EXPECT_EQ(4, file.GetPosition());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ("abXYef", ReadTestFile(TestPath("f.bin")));

    ASSERT_TRUE(file.Open(TestPath("f.bin"), kFileRead));
    char buffer[8];
    EXPECT_EQ(3u, file.ReadAt(3, buffer, 8));
    EXPECT_EQ(6, file.GetPosition());
    EXPECT_EQ(0u, file.Read(buffer, 8));
    EXPECT_FALSE(file.Write("z", 1)) << "a file opened for reading is not written";
    // Opening again closes what was open, without a report.
    orvex::test::LogCapture capture;
    ASSERT_TRUE(file.Open(TestPath("f.bin"), kFileRead));
    EXPECT_EQ(0, file.GetPosition());
    EXPECT_EQ(0u, capture.Count());
}

TEST(FileUtilities, OpenWithRetriesGivesUpAfterFiveAttempts)
{
    File file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.Open(TestPath("never/there"), kFileRead, File::kRetryOpen));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.75) << "four sleeps of 0.2 s between five attempts";
    EXPECT_LT(seconds, 3.0);
    EXPECT_FALSE(file.IsOpen());

    const auto once = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.Open(TestPath("never/there"), kFileRead));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - once).count(), 0.15);
}

TEST(FileUtilities, WholeFileHelpersOnDiskAndInMemory)
{
    orvex::test::MemoryFilesEmptiedAtEnd emptied;
    GetFileSystem().MountMemoryFileSystem();
    for (const std::string& path : {TestPath("whole.txt"), std::string("mem:/whole.txt")})
    {
        SCOPED_TRACE(path);
        EXPECT_TRUE(WriteBytesToFile("contents", 8, path));
        std::string text = "old";
        EXPECT_TRUE(ReadStringFromFile(&text, path));
        EXPECT_EQ("contents", text);
        char part[4] = {};
        EXPECT_TRUE(ReadFromFile(path, part, 2, 3));
        EXPECT_EQ("nte", std::string(part, 3));
        EXPECT_FALSE(ReadFromFile(path, part, 6, 3)) << "a short read fails";
        EXPECT_TRUE(WriteBytesToFile("", 0, path));
        EXPECT_TRUE(ReadStringFromFile(&text, path));
        EXPECT_EQ("", text) << "an empty file gives an empty string";
    }
    std::string text = "kept?";
    EXPECT_FALSE(ReadStringFromFile(&text, TestPath("absent")));
}

TEST(FileUtilities, DirectoriesFilesAndMoves)
{
    ASSERT_TRUE(WriteTestFile(TestPath("plain"), "file"));
    {
        orvex::test::LogCapture capture;
        EXPECT_FALSE(CreateDirectoryWithReport(TestPath("plain"))) << "a file is in the way";
        EXPECT_EQ(0u, capture.Count()) << "refused without trying";
        EXPECT_TRUE(CreateDirectoryWithReport(TestPath("made")));
        EXPECT_TRUE(CreateDirectoryWithReport(TestPath("made")));
        EXPECT_FALSE(CreateDirectoryWithReport(TestPath("no/parent")));
        EXPECT_TRUE(capture.Contains("CreateDirectory '" + TestPath("no/parent") + "' failed: \n"))
            << capture.AllText();
    }
    EXPECT_TRUE(CreateDirectoryRecursive(TestPath("r/s/t")));
    EXPECT_TRUE(IsDirectoryCreated(TestPath("r/s")));
    EXPECT_TRUE(IsDirectoryCreated(TestPath("r/s/t")));
    EXPECT_FALSE(CreateDirectoryRecursive(TestPath("plain/below")));
    EXPECT_TRUE(CreateDirectory(TestPath("made")));
    EXPECT_FALSE(CreateDirectory(TestPath("plain")));
    EXPECT_TRUE(CreateFile(TestPath("plain")));
    EXPECT_FALSE(CreateFile(TestPath("made")));
    EXPECT_TRUE(CreateFile(TestPath("made/empty")));
    EXPECT_TRUE(FileExists(TestPath("made/empty")));

    EXPECT_TRUE(MoveFileOrDirectory(TestPath("plain"), TestPath("made/moved")));
    EXPECT_EQ("file", ReadTestFile(TestPath("made/moved")));
    EXPECT_FALSE(MoveFileOrDirectory(TestPath("made/moved"), TestPath("missing/x"))) << "the target folder must exist";
    EXPECT_FALSE(MoveFileOrDirectory(TestPath("made/moved"), TestPath("r"))) << "onto an existing folder";
    ASSERT_TRUE(CreateDirectory(TestPath("case")));
    EXPECT_TRUE(MoveFileOrDirectory(TestPath("case"), TestPath("CASE"))) << "a change of case only";
    EXPECT_TRUE(IsDirectoryCreated(TestPath("CASE")));
    EXPECT_TRUE(IsAbsoluteFilePath(TestPath("x")));
    EXPECT_FALSE(IsAbsoluteFilePath("x"));
}

TEST(FileUtilities, CachesFolderIsCreatedWhenMissing)
{
    EXPECT_EQ(orvex::test::GetTestFolders().root, GetCachesFolder());
    SetCachesPath(TestPath("caches/nested").c_str());
    EXPECT_EQ(TestPath("caches/nested"), GetCachesFolder());
    EXPECT_TRUE(IsDirectoryCreated(TestPath("caches/nested")));
    SetCachesPath(TestPath("plain-file/below").c_str());
    ASSERT_TRUE(WriteTestFile(TestPath("plain-file"), "x"));
    EXPECT_EQ("", GetCachesFolder()) << "a folder that cannot be created gives an empty path";
    SetCachesPath("");
    EXPECT_EQ("", GetCachesFolder());
    SetCachesPath(orvex::test::GetTestFolders().root.c_str());  // the process's, as the test found it
}

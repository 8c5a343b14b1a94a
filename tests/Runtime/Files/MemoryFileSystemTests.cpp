#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/MemoryFile.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Threads/Thread.h"
#include "tests/Runtime/Files/MemoryFilesReset.h"

// Each test starts with the memory file system mounted and empty, and leaves
// it empty and unmounted, as the process starts.
class MemoryFiles : public ::testing::Test
{
protected:
    void SetUp() override { GetFileSystem().MountMemoryFileSystem(); }
    void TearDown() override { orvex::test::EmptyMemoryFileSystem(); }
    MemoryFileSystem& Memory() { return GetFileSystem().GetMemoryFileSystem(); }

    static void Put(const std::string& path, const std::string& text)
    {
        ASSERT_TRUE(WriteBytesToFile(text.data(), text.size(), path)) << path;
    }
    static std::string Get(const std::string& path)
    {
        std::string text;
        return ReadStringFromFile(&text, path) ? text : "<unreadable>";
    }
    std::set<std::string> List(const char* path, bool recursive, uint32_t filter = 0)
    {
        FileInfoList list;
        EXPECT_TRUE(GetFileSystem().Enumerate(path, list, recursive, filter)) << path;
        std::set<std::string> paths;
        for (const FileInfo& info : list)
            paths.insert(std::string(info.path) + (info.isDirectory ? "/" : ""));
        return paths;
    }
};

TEST_F(MemoryFiles, KeysIgnoreCaseAndStartAfterThePrefix)
{
    Put("mem:/Folder/File.TXT", "hello");
    EXPECT_EQ("hello", Get("mem:/folder/file.txt"));
    EXPECT_EQ("hello", Get("mem://FOLDER/file.txt"));
    EXPECT_EQ("hello", Get("some/dir/mem:/folder/File.txt")) << "the prefix after other text";
    EXPECT_EQ("folder/file.txt", Memory().KeyOf("x/mem:///Folder/FILE.txt"));
    EXPECT_TRUE(FileExists("mem:/FOLDER/FILE.TXT"));
    EXPECT_EQ(5u, GetFileLength("mem:/folder/file.txt"));
    EXPECT_TRUE(Memory().IsAbsolute("mem:/x"));
    EXPECT_FALSE(Memory().IsAbsolute("a/mem:/x"));
    EXPECT_EQ("mem:/x", Memory().ToAbsolute("x"));
}

TEST_F(MemoryFiles, OpenModesAndWriterExclusion)
{
    Put("mem:/f", "content");
    FileAccessor reader;
    ASSERT_TRUE(reader.Open("mem:/f", kFileRead));
    FileAccessor writer;
    ASSERT_TRUE(writer.Open("mem:/f", kFileAppend)) << "a writer may follow a reader";
    EXPECT_EQ(7, writer.Position()) << "append opens at the end";
    uint64_t count = 0;
    EXPECT_TRUE(writer.Write(4, "more", &count));
    EXPECT_EQ(4u, count);
    FileAccessor second;
    EXPECT_FALSE(second.Open("mem:/f", kFileWrite)) << "one writer at a time";
    EXPECT_EQ(-1, second.GetEntry().GetError());
    EXPECT_FALSE(second.Open("mem:/f", kFileRead)) << "no new reader while a writer holds the file";
    EXPECT_TRUE(FileEntry("mem:/f").IsLocked());
    uint64_t written = 0;
    EXPECT_FALSE(reader.Write(1, "x", &written)) << "a reader does not write";
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(reader.Close());
    EXPECT_FALSE(FileEntry("mem:/f").IsLocked());
    EXPECT_EQ("contentmore", Get("mem:/f"));

    FileAccessor truncating;
    ASSERT_TRUE(truncating.Open("mem:/f", kFileWrite));
    EXPECT_EQ(0u, truncating.Size()) << "mode 1 truncates";
    truncating.Close();
    FileAccessor missing;
    EXPECT_FALSE(missing.Open("mem:/none", kFileRead));
    EXPECT_FALSE(missing.Open("mem:/f", 7)) << "an unknown mode is refused";
    FileAccessor created;
    EXPECT_TRUE(created.Open("mem:/new", kFileReadWrite));
    created.Close();
    EXPECT_TRUE(FileExists("mem:/new"));
}

TEST_F(MemoryFiles, ReadsSeeksAndSizes)
{
    Put("mem:/s", "0123456789");
    FileAccessor file;
    ASSERT_TRUE(file.Open("mem:/s", kFileRead));
    char buffer[16];
    uint64_t count = 0;
    EXPECT_TRUE(file.Seek(0, kSeekEnd));
    EXPECT_EQ(10, file.Position());
    EXPECT_TRUE(file.Seek(3, kSeekEnd)) << "origin 3 counts back from the end";
    EXPECT_EQ(7, file.Position());
    EXPECT_TRUE(file.Read(16, buffer, &count));
    EXPECT_EQ("789", std::string(buffer, count));
    EXPECT_TRUE(file.Read(16, buffer, &count));
    EXPECT_EQ(0u, count) << "at the end nothing is read";
    EXPECT_FALSE(file.Seek(11, kSeekBegin)) << "no seeking past the end";
    EXPECT_TRUE(file.Seek(-2, kSeekCurrent));
    EXPECT_EQ(8, file.Position());
}

TEST_F(MemoryFiles, MultiBlockContentsAcrossBlocksAndSizes)
{
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    MultiBlocksMemoryFileData* data = MultiBlocksMemoryFileData::Create(kMemFile);
    EXPECT_EQ(10000u, data->Write(0, bytes.size(), bytes.data()));
    data->SetSize(5000);  // not a multiple of 4096
    std::vector<uint8_t> back(6000, 0xEE);
    EXPECT_EQ(5000u, data->Read(0, 6000, back.data()));
    EXPECT_EQ(0, std::memcmp(back.data(), bytes.data(), 5000)) << "the bytes below the new size stay";
    data->SetSize(9000);
    EXPECT_EQ(4000u, data->Read(5000, 6000, back.data()));
    EXPECT_EQ(std::vector<uint8_t>(4000, 0), std::vector<uint8_t>(back.begin(), back.begin() + 4000))
        << "bytes past the old end read as zeros";

    // A write far into a fresh block leaves the bytes before it zero.
    EXPECT_EQ(3u, data->Write(20010, 3, "abc"));
    EXPECT_EQ(20013u, data->GetSize());
    EXPECT_EQ(13u, data->Read(20000, 13, back.data()));
    EXPECT_EQ(0, std::memcmp(back.data(), "\0\0\0\0\0\0\0\0\0\0abc", 13));

    // Contents that were only sized, never written: readable zeros.
    MultiBlocksMemoryFileData* sized = MultiBlocksMemoryFileData::Create(kMemFile);
    sized->SetSize(100);
    const uint8_t* locked = static_cast<const uint8_t*>(sized->LockData());
    ASSERT_NE(nullptr, locked);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(0, locked[i]);
    sized->UnlockData(const_cast<uint8_t*>(locked));
    const uint8_t* whole = static_cast<const uint8_t*>(data->LockData());
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(bytes[4999], whole[4999]);
    data->UnlockData(const_cast<uint8_t*>(whole));
    sized->Release();
    data->Release();
}

TEST_F(MemoryFiles, SetFileDataOverCallerMemory)
{
    char block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Memory().SetFileData("mem:/block", block, 8, false);
    EXPECT_EQ("abcdefgh", Get("mem:/block"));
    FileAccessor file;
    ASSERT_TRUE(file.Open("mem:/block", kFileReadWrite));
    uint64_t count = 0;
    EXPECT_TRUE(file.WriteAt(6, 4, "WXYZ", &count));
    EXPECT_EQ(2u, count) << "writes into the caller's memory stop at its capacity";
    file.Close();
    EXPECT_EQ('W', block[6]);

    void* owned = AllocateWithLabel(5, 16, kMemFile);
    std::memcpy(owned, "owned", 5);
    Memory().SetFileData("mem:/owned", owned, 5, true);  // freed with the file's contents
    EXPECT_EQ("owned", Get("mem:/owned"));
    EXPECT_TRUE(GetFileSystem().Delete("mem:/owned", false));
}

TEST_F(MemoryFiles, DeleteAndEnumerate)
{
    Put("mem:/a/one", "1");
    Put("mem:/a/deep/two", "2");
    ASSERT_TRUE(GetFileSystem().CreateDirectoryRecursive("mem:/a/deep"));
    Put("mem:/a.txt", "sorts between a and a/...");
    Put("mem:/ab/keep", "sibling");
    ASSERT_TRUE(FileEntry("mem:/a").CreateAsDirectory());
    ASSERT_TRUE(FileEntry("mem:/.dot").CreateAsDirectory());

    // A path that holds the prefix after other text lists keys, not absolute paths.
    EXPECT_EQ((std::set<std::string>{"a/", "a.txt", ".dot/"}), List("x/mem:/", false))
        << "top-level entries only, never the root itself (\"ab\" has no node of its own)";
    EXPECT_EQ((std::set<std::string>{"mem:/a/one", "mem:/a/deep/"}), List("mem:/a", false));
    EXPECT_EQ((std::set<std::string>{"mem:/a/one", "mem:/a/deep/", "mem:/a/deep/two"}), List("mem:/a/", true));
    EXPECT_EQ((std::set<std::string>{"mem:/a/deep/"}), List("mem:/a", true, 8));
    EXPECT_EQ((std::set<std::string>{"mem:/a.txt"}), List("mem:", false, 16 | 32));
    EXPECT_EQ(7u, List("mem:", true).size());

    EXPECT_FALSE(GetFileSystem().Delete("mem:/a", false)) << "a full folder needs recursion";
    EXPECT_TRUE(FileExists("mem:/a/deep/two"));
    EXPECT_TRUE(GetFileSystem().Delete("mem:/a", true));
    EXPECT_FALSE(FileEntry("mem:/a/deep/two").Exists());
    EXPECT_FALSE(FileEntry("mem:/a").Exists());
    EXPECT_EQ("sibling", Get("mem:/ab/keep"));
    EXPECT_EQ("sorts between a and a/...", Get("mem:/a.txt"));
    EXPECT_FALSE(GetFileSystem().Delete("mem:/", true)) << "the root stays";
}

TEST_F(MemoryFiles, DeletedContentsLiveOnWhileOpenAndEmptyUnmounts)
{
    Put("mem:/only", "still here");
    FileAccessor open;
    ASSERT_TRUE(open.Open("mem:/only", kFileRead));
    EXPECT_TRUE(GetFileSystem().Delete("mem:/only", false));
    EXPECT_FALSE(GetFileSystem().IsMounted(&Memory())) << "the last delete unmounts the memory file system";
    char buffer[16];
    uint64_t count = 0;
    EXPECT_TRUE(open.Read(16, buffer, &count));
    EXPECT_EQ("still here", std::string(buffer, count));
    EXPECT_TRUE(open.Close());
}

// Whether the memory file system is mounted and holds nothing is decided
// under its lock, with the unmount: a mount asked for just before a delete
// empties it holds until the requesting thread makes something, so what it
// makes next lands in memory, and a folder made on another thread is never
// cut off.
TEST_F(MemoryFiles, AMountRequestOutlivesTheDeleteOfTheLastFile)
{
    Put("mem:/only", "x");
    GetFileSystem().MountMemoryFileSystem();  // another thread is about to make a folder
    EXPECT_TRUE(GetFileSystem().Delete("mem:/only", false));
    EXPECT_TRUE(GetFileSystem().IsMounted(&Memory()));
    EXPECT_TRUE(CreateDirectoryRecursive("mem:/made/here"));
    FileEntry made("mem:/made/here");
    EXPECT_EQ(&Memory(), made.GetFileSystemHandler());
    EXPECT_TRUE(made.IsDirectoryCreated());
    EXPECT_TRUE(GetFileSystem().Delete("mem:/made", true));
    EXPECT_FALSE(GetFileSystem().IsMounted(&Memory())) << "with the request used up, the last delete unmounts";

    struct Maker
    {
        int lost = 0;
    } maker;
    Thread other;
    other.Run(
        [](void* data) -> void* {
            Maker& m = *static_cast<Maker*>(data);
            for (int i = 0; i < 300; ++i)
            {
                GetFileSystem().MountMemoryFileSystem();
                const std::string folder = "mem:/loop/" + std::to_string(i);
                CreateDirectoryRecursive(folder.c_str());
                FileEntry entry(folder.c_str());
                m.lost += entry.GetFileSystemHandler() != &GetFileSystem().GetMemoryFileSystem() || !entry.IsDirectoryCreated();
                GetFileSystem().Delete(folder.c_str(), true);
            }
            return nullptr;
        },
        &maker);
    for (int i = 0; i < 300; ++i)
    {
        GetFileSystem().MountMemoryFileSystem();
        Put("mem:/other", "y");
        GetFileSystem().Delete("mem:/other", false);
    }
    other.WaitForExit(false);
    EXPECT_EQ(0, maker.lost);

    EXPECT_TRUE(GetFileSystem().Delete("mem:/loop", true));
    ASSERT_FALSE(GetFileSystem().IsMounted(&Memory()));

    // What this thread makes leaves the request of another thread pending,
    // until that thread makes something.
    struct Requester
    {
        std::atomic<int> step{0};
    } requesting;
    Thread requester;
    requester.Run(
        [](void* data) -> void* {
            std::atomic<int>& step = static_cast<Requester*>(data)->step;
            GetFileSystem().MountMemoryFileSystem();
            step.store(1);
            while (step.load() != 2)
                Thread::Sleep(0.0001);
            EXPECT_TRUE(CreateDirectoryRecursive("mem:/theirs"));
            EXPECT_TRUE(GetFileSystem().Delete("mem:/theirs", true));
            return nullptr;
        },
        &requesting);
    while (requesting.step.load() != 1)
        Thread::Sleep(0.0001);
    Put("mem:/mine", "z");
    EXPECT_TRUE(GetFileSystem().Delete("mem:/mine", false));
    EXPECT_TRUE(GetFileSystem().IsMounted(&Memory())) << "the other thread has made nothing yet";
    requesting.step.store(2);
    requester.WaitForExit(false);
    EXPECT_FALSE(GetFileSystem().IsMounted(&Memory())) << "its request used up, its last delete unmounts";
}

// Offsets are checked in 64 bits: a write whose end wraps or passes the
// largest memory file writes nothing and changes no size.
TEST(MemoryFileData, WritesThatDoNotFitAreRefused)
{
    MemoryFileData* kinds[] = {MultiBlocksMemoryFileData::Create(kMemFile),
                               SingleBlockMemoryFileData::Create(kMemFile, nullptr, 64, false)};
    struct Case
    {
        const char* what;
        uint64_t position;
        uint64_t length;
    };
    const Case cases[] = {
        {"an end that wraps", UINT64_MAX - 10, 100},
        {"a position far beyond", uint64_t(1) << 62, 1},
        {"an end one past the largest", MemoryFileData::kMaxSize - 1, 2},
    };
    const char bytes[100] = {};
    for (MemoryFileData* data : kinds)
    {
        ASSERT_EQ(5u, data->Write(0, 5, "hello"));
        for (const Case& c : cases)
        {
            EXPECT_EQ(0u, data->Write(c.position, c.length, bytes)) << c.what;
            EXPECT_EQ(5u, data->GetSize()) << c.what;
        }
        data->SetSize(UINT64_MAX);
        EXPECT_EQ(5u, data->GetSize());
        data->Release();
    }
}

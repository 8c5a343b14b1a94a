#pragma once
// The memory file system as the process starts: empty, unmounted, and no
// mount request of the calling thread pending. Tests that mount it hand it
// back so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/MemoryFileSystem.h"

namespace orvex::test
{
inline void EmptyMemoryFileSystem()
{
    FileSystem& router = GetFileSystem();
    // A file made uses up this thread's mount request, whether one was left
    // or not; then everything goes, the deepest first.
    router.MountMemoryFileSystem();
    EXPECT_TRUE(WriteBytesToFile("", 0, std::string("mem:/left")));
    FileInfoList list;
    EXPECT_TRUE(router.Enumerate("mem:", list, true, 0));
    std::vector<std::string> paths;
    for (const FileInfo& info : list)
        paths.push_back(info.path);
    std::sort(paths.rbegin(), paths.rend());
    for (const std::string& path : paths)
        router.Delete(path.c_str(), true);
    EXPECT_FALSE(router.IsMounted(&router.GetMemoryFileSystem()));
}

// Empties it when the test ends, however it ends.
struct MemoryFilesEmptiedAtEnd
{
    MemoryFilesEmptiedAtEnd() = default;
    MemoryFilesEmptiedAtEnd(const MemoryFilesEmptiedAtEnd&) = delete;
    MemoryFilesEmptiedAtEnd& operator=(const MemoryFilesEmptiedAtEnd&) = delete;
    ~MemoryFilesEmptiedAtEnd() { EmptyMemoryFileSystem(); }
};
}

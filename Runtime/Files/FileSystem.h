#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Files/FileSystemHandler.h"

class LocalFileSystemiPhone;
class MemoryFileSystem;
class RecursiveMutex;

// The router: picks a file-system handler by path. Mounted handlers are asked
// first, the most recently mounted first; the local file system takes the rest.
// Lookups may run on any thread while others mount and unmount: the mounted
// list is guarded by a lock.
class FileSystem
{
public:
    FileSystem();
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    LocalFileSystemiPhone& GetLocalFileSystem() { return *m_Local; }
    MemoryFileSystem& GetMemoryFileSystem() { return *m_Memory; }

    FileSystemHandler* FindHandler(const char* path);
    // Appends to the mounted list (no check for duplicates).
    void Mount(FileSystemHandler* handler);
    // Removes every occurrence.
    void Unmount(FileSystemHandler* handler);
    bool IsMounted(FileSystemHandler* handler);
    // Mounts the memory file system unless it is mounted; returns it. It
    // stays mounted at least until the next file or folder is made in it.
    MemoryFileSystem* MountMemoryFileSystem();

    std::string ToAbsolute(const char* path);
    bool IsAbsolute(const char* path);
    bool CreateDirectoryRecursive(const char* path);
    // The handler's delete; unmounts the memory file system when that leaves
    // it empty (decided under its lock, which comes before the mounted list's).
    bool Delete(FileEntry& entry, bool recursive);
    bool Delete(const char* path, bool recursive);
    bool Enumerate(const char* path, FileInfoList& list, bool recursive, uint32_t flags);

    // The process-wide current directory that makes relative local paths
    // absolute; empty at start. The setter returns the previous value and
    // refuses (changes nothing) a path longer than kMaxFilePathLength.
    static std::string GetCurrentDirectory();
    static std::string SetCurrentDirectory(const char* path);

    std::string GetApplicationContentsPath();
    std::string GetLastErrorText();

private:
    LocalFileSystemiPhone* m_Local;
    MemoryFileSystem* m_Memory;
    std::vector<FileSystemHandler*> m_Mounted;
    RecursiveMutex* m_MountedLock;
};

// The router, created by InitializeFileSystem at engine start-up before any
// file is touched and destroyed by CleanupFileSystem after everything else.
FileSystem& GetFileSystem();
// Null before InitializeFileSystem and after CleanupFileSystem.
FileSystem* GetFileSystemIfCreated();
void InitializeFileSystem();
// Resets the current directory to empty and destroys the router.
void CleanupFileSystem();

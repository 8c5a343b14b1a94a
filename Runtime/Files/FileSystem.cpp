/*
 * Picks a handler for a path and holds the process-wide router and current directory. Lookups go
 * through the mounted list under its lock and fall back to the local file system. FileEntry asks
 * FindHandler when it gets a path, so InitializeFileSystem has to run before entries are made. The
 * current directory has its own lock and works without a router.
 */
#include "Runtime/Files/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/LocalFileSystem.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
// No lock guards this pointer, so creating and destroying the router must not overlap with file
// use on other threads.
FileSystem* g_FileSystem = nullptr;

// The current directory and its lock (read by every thread that makes a local
// path absolute).
char g_CurrentDirectory[kMaxFilePathLength + 1] = "";
RecursiveMutex& CurrentDirectoryLock()
{
    // Built on first use, so the lock is ready even for a call made during static initialization.
    static RecursiveMutex lock;
    return lock;
}

}

// The memory file system is created here but not mounted: the mounted list starts empty.
FileSystem::FileSystem()
    : m_Local(ORVEX_NEW(LocalFileSystemiPhone, kMemFile)()),
      m_Memory(ORVEX_NEW(MemoryFileSystem, kMemFile)("mem:/")),
      m_MountedLock(ORVEX_NEW(RecursiveMutex, kMemFile)())
{
    m_Memory->SetRouter(this);
}

// Frees the two built-in handlers only; other mounted handlers stay with their owners. The lock
// goes last, so it still exists while the handlers are destroyed.
FileSystem::~FileSystem()
{
    ORVEX_DELETE(m_Memory, kMemFile);
    ORVEX_DELETE(m_Local, kMemFile);
    ORVEX_DELETE(m_MountedLock, kMemFile);
}

FileSystemHandler* FileSystem::FindHandler(const char* path)
{
    {
        MutexLock lock(*m_MountedLock);
        // Counts down without wrapping below zero: three handlers are asked as 2, 1, 0, and an
        // empty list skips the loop.
        for (size_t i = m_Mounted.size(); i-- > 0;)
            if (m_Mounted[i]->ClaimsPath(path))
                return m_Mounted[i];
    }
    // The result is never null. The pointer is used after the lock is released, so a handler must
    // outlive the entries bound to it.
    return m_Local;
}

void FileSystem::Mount(FileSystemHandler* handler)
{
    if (handler == nullptr)
        return;
    MutexLock lock(*m_MountedLock);
    m_Mounted.push_back(handler);
}

void FileSystem::Unmount(FileSystemHandler* handler)
{
    MutexLock lock(*m_MountedLock);
    // Entries already bound to the handler keep their pointer; only new lookups stop finding it.
    m_Mounted.erase(std::remove(m_Mounted.begin(), m_Mounted.end(), handler), m_Mounted.end());
}

bool FileSystem::IsMounted(FileSystemHandler* handler)
{
    MutexLock lock(*m_MountedLock);
    return std::find(m_Mounted.begin(), m_Mounted.end(), handler) != m_Mounted.end();
}

MemoryFileSystem* FileSystem::MountMemoryFileSystem()
{
    // Under the memory file system's lock: a delete on another thread cannot
    // unmount it between this request and what the caller makes next.
    m_Memory->KeepMounted();
    return m_Memory;
}

// A path that a mounted handler calls absolute comes back unchanged; the local file system
// completes the others.
std::string FileSystem::ToAbsolute(const char* path)
{
    {
        MutexLock lock(*m_MountedLock);
        for (size_t i = m_Mounted.size(); i-- > 0;)
            if (m_Mounted[i]->IsAbsolute(path))
                return path;
    }
    return m_Local->ToAbsolute(path);
}

bool FileSystem::IsAbsolute(const char* path)
{
    {
        MutexLock lock(*m_MountedLock);
        for (FileSystemHandler* handler : m_Mounted)
            if (handler->IsAbsolute(path))
                return true;
    }
    return m_Local->IsAbsolute(path);
}

bool FileSystem::CreateDirectoryRecursive(const char* path)
{
    std::vector<std::string> components;
    for (const char* p = path; *p;)
    {
        const char* slash = std::strchr(p, '/');
        const size_t length = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        // Empty parts are dropped, so "/a//b/" gives "a" and "b".
        if (length != 0)
            components.emplace_back(p, length);
        p += length;
        if (*p == '/')
            ++p;
    }
    if (IsAbsolute(path))
    {
        // One call is enough when the handler can create the whole path; otherwise the levels are
        // made one by one below.
        FileEntry whole(path);
        if (whole.CreateAsDirectory())
            return true;
        // Splitting lost the leading slash. With "/" back in front, "/a/b" is built as "/", "/a",
        // "/a/b"; without it the levels would be relative.
        if (path[0] == '/')
            components.insert(components.begin(), "/");
    }
    std::string prefix;
    for (const std::string& component : components)
    {
        if (!prefix.empty() && prefix.back() != '/')
            prefix += '/';
        prefix += component;
        FileEntry level(prefix);
        level.CreateAsDirectory();  // the level may exist already
    }
    return true;
}

bool FileSystem::Delete(FileEntry& entry, bool recursive)
{
    FileSystemHandler* handler = entry.GetFileSystemHandler();
    if (handler == nullptr)
        return false;
    // Deleting and unmounting are one call, so nothing can be made in the memory file system
    // between finding it empty and unmounting it.
    if (handler == m_Memory)
        return m_Memory->DeleteAndUnmountWhenEmpty(entry, recursive);
    return handler->Delete(entry, recursive);
}

bool FileSystem::Delete(const char* path, bool recursive)
{
    FileEntry entry(path);
    return Delete(entry, recursive);
}

bool FileSystem::Enumerate(const char* path, FileInfoList& list, bool recursive, uint32_t flags)
{
    FileEntry entry(path);
    FileSystemHandler* handler = entry.GetFileSystemHandler();
    return handler != nullptr && handler->Enumerate(entry, list, recursive, nullptr, flags);
}

std::string FileSystem::GetCurrentDirectory()
{
    // The text is copied into the returned string before the lock is released.
    MutexLock lock(CurrentDirectoryLock());
    return g_CurrentDirectory;
}

std::string FileSystem::SetCurrentDirectory(const char* path)
{
    MutexLock lock(CurrentDirectoryLock());
    std::string previous = g_CurrentDirectory;
    const size_t length = path ? std::strlen(path) : 0;
    // A refused path also returns the previous value, so the result does not show whether the
    // change was made.
    if (length <= kMaxFilePathLength)
        std::memcpy(g_CurrentDirectory, path ? path : "", length + 1);
    return previous;
}

std::string FileSystem::GetApplicationContentsPath()
{
    return m_Local->GetApplicationContentsPath();
}

std::string FileSystem::GetLastErrorText()
{
    return m_Local->GetLastErrorText();
}

// Does not check for null, so call it only while the router exists; other code uses
// GetFileSystemIfCreated.
FileSystem& GetFileSystem()
{
    return *g_FileSystem;
}

FileSystem* GetFileSystemIfCreated()
{
    return g_FileSystem;
}

void InitializeFileSystem()
{
    if (g_FileSystem == nullptr)
        g_FileSystem = ORVEX_NEW(FileSystem, kMemFile)();
}

void CleanupFileSystem()
{
    FileSystem::SetCurrentDirectory("");
    FileSystem* router = g_FileSystem;
    // Cleared before the delete, so code run by the destructors finds no router instead of one
    // half destroyed.
    g_FileSystem = nullptr;
    ORVEX_DELETE(router, kMemFile);
}

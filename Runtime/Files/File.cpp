/*
 * Implements a file handle made of one FileEntry and one FileAccessor, followed by free helpers
 * that take paths. Open allocates the pair and Close frees it, so outside those calls both
 * pointers are set or both are null. Reads and writes go to the accessor, while the handle works
 * out its own position from the byte counts that come back. The helpers build a short-lived entry
 * or handle, or ask the router, and without a router they find and open nothing.
 */
#include "Runtime/Files/File.h"

#include <new>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Thread.h"

namespace
{
}

File::File() : m_Entry(nullptr), m_Accessor(nullptr), m_Position(0)
{
}

File::~File()
{
    Close();
}

bool File::Open(const FileEntry& entry, int mode, int flags)
{
    // A handle that is still open drops its old file first. The accessor's destructor does the
    // closing, so a failed close does not stop the new open.
    if (IsOpen() || m_Entry || m_Accessor)
    {
        ORVEX_DELETE(m_Accessor, kMemResource);  // closes without a report
        ORVEX_DELETE(m_Entry, kMemResource);
        m_Accessor = nullptr;
        m_Entry = nullptr;
    }
    m_Position = 0;
    // The handle keeps its own copy of the entry, so the caller may pass a temporary, as the
    // string overload does.
    m_Entry = ORVEX_NEW(FileEntry, kMemResource)(entry);
    m_Accessor = ORVEX_NEW(FileAccessor, kMemResource)();
    // With kRetryOpen there is a sleep before attempts two to five, so a file that never opens
    // blocks the calling thread for at least 4 x 0.2 = 0.8 s.
    const int attempts = (flags & kRetryOpen) ? 5 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (attempt != 0)
            Thread::Sleep(0.2);
        // The accessor counts as open even after a failed attempt, so a retry closes the previous
        // attempt before it opens again.
        if (m_Accessor->Open(*m_Entry, mode, 0))
            return true;
    }
    Close();
    return false;
}

bool File::Open(const std::string& path, int mode, int flags)
{
    return Open(FileEntry(path), mode, flags);
}

bool File::Close()
{
    bool closed = true;
    // The path is logged before the entry that holds it is deleted. A handle that was not open
    // skips this and returns true.
    if (m_Accessor != nullptr && !m_Accessor->Close())
    {
        ORVEX_LOG_ERROR((std::string("Closing file ") + (m_Entry ? m_Entry->GetPath() : "")).c_str());
        closed = false;
    }
    ORVEX_DELETE(m_Accessor, kMemResource);
    ORVEX_DELETE(m_Entry, kMemResource);
    m_Accessor = nullptr;
    m_Entry = nullptr;
    return closed;
}

// The position ends after the bytes that arrived, not after those asked for: 20 bytes read of 50
// at position 100 leave it at 120.
uint64_t File::ReadAt(uint64_t position, void* buffer, uint64_t length)
{
    uint64_t count = 0;
    if (m_Accessor)
        m_Accessor->ReadAt(position, length, buffer, &count);
    m_Position = static_cast<int64_t>(position + count);
    return count;
}

uint64_t File::Read(void* buffer, uint64_t length)
{
    uint64_t count = 0;
    if (m_Accessor)
        m_Accessor->Read(length, buffer, &count);
    m_Position += static_cast<int64_t>(count);
    return count;
}

// A short write returns false but still moves the position by what was written.
bool File::WriteAt(uint64_t position, const void* buffer, uint64_t length)
{
    uint64_t written = 0;
    const bool ok = m_Accessor && m_Accessor->WriteAt(position, length, buffer, &written);
    m_Position = static_cast<int64_t>(position + written);
    return ok && written == length;
}

bool File::Write(const void* buffer, uint64_t length)
{
    uint64_t written = 0;
    const bool ok = m_Accessor && m_Accessor->Write(length, buffer, &written);
    m_Position += static_cast<int64_t>(written);
    return ok && written == length;
}

uint64_t File::GetFileLength()
{
    return m_Accessor ? m_Accessor->Size() : 0;
}

// The pointer leads into the entry, so it is valid only until the next Open or Close.
const char* File::GetPath() const
{
    return m_Entry ? m_Entry->GetPath() : "";
}

// ---- utilities --------------------------------------------------------------------

bool IsDirectoryCreated(const std::string& path)
{
    FileEntry entry(PathToAbsolutePath(path));
    return entry.IsDirectoryCreated();
}

bool FileExists(const std::string& path)
{
    FileEntry entry(PathToAbsolutePath(path));
    return entry.Exists() && !entry.IsDirectory();
}

bool IsAbsoluteFilePath(const std::string& path)
{
    FileSystem* router = GetFileSystemIfCreated();
    return router && router->IsAbsolute(path.c_str());
}

std::string PathToAbsolutePath(const std::string& path)
{
    FileSystem* router = GetFileSystemIfCreated();
    return router ? router->ToAbsolute(path.c_str()) : path;
}

bool GetFolderContentsAtPath(const std::string& path, std::set<std::string>& paths)
{
    FileInfoList listing;
    if (FileSystem* router = GetFileSystemIfCreated())
        router->Enumerate(path.c_str(), listing, false, 0);
    // Adds to the set without emptying it, so paths from an earlier call stay and a repeated path
    // is kept once.
    for (const FileInfo& info : listing)
        paths.insert(info.path);
    return true;
}

// A file that cannot be opened leaves *out as it was, while a short read empties it. An empty file
// succeeds without a read.
bool ReadStringFromFile(std::string* out, const std::string& path)
{
    if (out == nullptr)
        return false;
    const uint64_t size = GetFileLength(path);
    File file;
    if (!file.Open(path, kFileRead))
        return false;
    out->resize(static_cast<size_t>(size));
    const uint64_t got = size ? file.Read(&(*out)[0], size) : 0;
    file.Close();
    if (got != size)
    {
        out->clear();
        return false;
    }
    return true;
}

// With length 0 the file is opened and closed without a write, so data may be null. A failed close
// also makes the result false.
bool WriteBytesToFile(const void* data, uint64_t length, const std::string& path)
{
    File file;
    if (!file.Open(path, kFileWrite))
        return false;
    const bool written = length == 0 || file.Write(data, length);
    const bool closed = file.Close();
    return written && closed;
}

bool ReadFromFile(const std::string& path, void* buffer, uint64_t position, uint64_t length)
{
    File file;
    if (!file.Open(path, kFileRead))
        return false;
    const uint64_t got = file.ReadAt(position, buffer, length);
    file.Close();
    return got == length;
}

bool DeletePathRecursive(const std::string& path)
{
    FileSystem* router = GetFileSystemIfCreated();
    return router && router->Delete(path.c_str(), true);
}

// An existing directory counts as success and an existing file as failure; only a failed creation
// is printed.
bool CreateDirectoryWithReport(const std::string& path)
{
    if (FileExists(path))
        return false;
    if (IsDirectoryCreated(path))
        return true;
    const std::string absolute = PathToAbsolutePath(path);
    FileEntry entry(absolute);
    if (entry.CreateAsDirectory())
        return true;
    FileSystem* router = GetFileSystemIfCreated();
    // The temporary string from GetLastErrorText lives until this call ends, so its c_str() is
    // still valid while the message is printed.
    PrintConsole("CreateDirectory '%s' failed: %s\n", absolute.c_str(),
                 router ? router->GetLastErrorText().c_str() : "");
    return false;
}

uint64_t GetFileLength(const std::string& path)
{
    FileEntry entry(path);
    return entry.Size();
}

bool SetFileFlags(const std::string& path, uint32_t mask, uint32_t flags)
{
    FileEntry entry(path);
    return entry.SetFileFlags(mask, flags);
}

bool IsFileLocked(const std::string& path)
{
    FileEntry entry(path);
    return entry.IsLocked();
}

void SetCurrentDirectory(const std::string& path)
{
    FileSystem::SetCurrentDirectory(path.c_str());
}

void ResetCurrentDirectory()
{
    FileSystem::SetCurrentDirectory("");
}

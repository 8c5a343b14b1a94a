/*
 * Binds path text to the handler that serves it and carries out file operations through that
 * binding. SetPath stores the path, asks the router for a handler and lets that handler attach
 * itself to the entry. From then on FileEntry and FileAccessor forward to the two handler
 * pointers, and without a handler an operation fails or yields zero. Copy and Move use the
 * handler's own operation where both sides share the same handlers, and otherwise pass the bytes
 * through two accessors.
 */
#include "Runtime/Files/FileEntry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FilesInternal.h"

// ---- handler defaults ---------------------------------------------------------

FileAccessorHandler::~FileAccessorHandler() = default;

// The default transfers refuse and set the count to 0, so a caller that looks only at the count
// also sees that nothing moved. outCount may be null.
bool FileSystemHandler::ReadAt(FileEntry&, uint64_t, uint64_t, void*, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileSystemHandler::Read(FileEntry&, uint64_t, void*, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileSystemHandler::WriteAt(FileEntry&, uint64_t, uint64_t, const void*, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileSystemHandler::Write(FileEntry&, uint64_t, const void*, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    return false;
}

// Passes itself for both roles, so one object answers the path queries and the open-file calls.
void FileSystemHandler::Attach(FileEntry& entry)
{
    entry.SetHandlers(this, this);
}

std::string FileSystemHandler::GetLastComponent(const char* path)
{
    return GetLastPathComponentOfAnySeparator(path);
}

// A '/' wins over any '\': "a/b\c" gives "b\c", and the backslash is looked for only when there is
// no slash. A path ending in its separator gives an empty string.
std::string GetLastPathComponentOfAnySeparator(const char* path)
{
    if (path == nullptr)
        return std::string();
    if (const char* slash = std::strrchr(path, '/'))
        return slash + 1;
    if (const char* backslash = std::strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

bool IsFileInfoFilteredOut(const FileInfo& info, const char* name, uint32_t filter)
{
    if (filter == 0)
        return false;
    // An item has exactly one of four kinds, from directory or file and hidden or visible, and is
    // dropped when the filter holds that kind's bit. A hidden directory therefore passes a filter
    // that skips only hidden files.
    uint32_t kindBit;
    if (info.isDirectory)
        kindBit = info.isHidden ? kEnumerateSkipHiddenDirectories : kEnumerateSkipVisibleDirectories;
    else
        kindBit = info.isHidden ? kEnumerateSkipHiddenFiles : kEnumerateSkipVisibleFiles;
    if (filter & kindBit)
        return true;
    // The dot test applies to files and directories alike and looks at the name passed in, not at
    // info.
    return (filter & kEnumerateSkipDotNames) && name != nullptr && name[0] == '.';
}

// ---- FileEntry ----------------------------------------------------------------

FileEntry::FileEntry()
{
    m_Path[0] = '\0';
    Clear();
}

FileEntry::FileEntry(const char* path) : FileEntry()
{
    SetPath(path);
}

FileEntry::FileEntry(const std::string& path) : FileEntry()
{
    SetPath(path.c_str());
}

// Delegating to the default constructor first gives the assignment a null handler to see, so it
// does not call Release through an unset pointer.
FileEntry::FileEntry(const FileEntry& other) : FileEntry()
{
    *this = other;
}

FileEntry& FileEntry::operator=(const FileEntry& other)
{
    if (this == &other)
        return *this;
    // The old handler lets go while the entry still holds its old path and open file.
    if (m_FileSystem)
        m_FileSystem->Release(*this);
    std::memcpy(m_Path, other.m_Path, sizeof(m_Path));
    m_FileSystem = other.m_FileSystem;
    m_Accessor = other.m_Accessor;
    // The open file stays with the other entry; sharing it would let two entries close the same
    // file.
    m_OpenFile = nullptr;
    m_PendingPosition = -1;
    // A refused path is a property of the path, not of an open file: keep it.
    m_Error = m_FileSystem ? 0 : other.m_Error;
    // Lets the handler attach this copy as well, which matches the Release made later by the
    // destructor or the next assignment.
    if (m_FileSystem)
        m_FileSystem->Attach(*this);
    return *this;
}

FileEntry::~FileEntry()
{
    if (m_FileSystem)
        m_FileSystem->Release(*this);
}

// Leaves the path text alone, so callers set m_Path themselves.
void FileEntry::Clear()
{
    m_FileSystem = nullptr;
    m_Accessor = nullptr;
    m_OpenFile = nullptr;
    m_PendingPosition = -1;
    m_Error = 0;
}

// The error is stored after Clear, which would set it back to 0.
void FileEntry::RefusePath(int error)
{
    Clear();
    m_Path[0] = '\0';
    m_Error = error;
}

void FileEntry::SetPath(const char* path)
{
    Clear();
    if (path == nullptr)
        path = "";
    const size_t length = std::strlen(path);
    // A path of exactly kMaxFilePathLength characters fits, because m_Path has one more byte for
    // the terminator.
    if (length > kMaxFilePathLength)
    {
        // Cutting the path could make it name another file.
        RefusePath(ENAMETOOLONG);
        return;
    }
    std::memcpy(m_Path, path, length + 1);
    for (char* c = m_Path; *c; ++c)
        if (*c == '\\')
            *c = '/';
    // Without a router the entry keeps its path but stays unbound, and creating the router later
    // does not bind it.
    FileSystem* router = GetFileSystemIfCreated();
    if (router == nullptr)
        return;
    if (FileSystemHandler* handler = router->FindHandler(path))
        handler->Attach(*this);
}

// Keeps the current handlers on success and leaves backslashes as they are. Null counts as an
// empty path. The text must not lie inside this entry's own buffer, because memcpy does not allow
// overlap.
bool FileEntry::ReplacePath(const char* path)
{
    const size_t length = path ? std::strlen(path) : 0;
    if (length > kMaxFilePathLength)
    {
        RefusePath(ENAMETOOLONG);
        return false;
    }
    std::memcpy(m_Path, path ? path : "", length + 1);
    return true;
}

const char* FileEntry::GetFileName() const
{
    if (const char* slash = std::strrchr(m_Path, '/'))
        return slash + 1;
    // Needed for text set by ReplacePath, which, unlike SetPath, does not turn '\' into '/'.
    if (const char* backslash = std::strrchr(m_Path, '\\'))
        return backslash + 1;
    return m_Path;
}

bool FileEntry::IsDirectory()
{
    return m_FileSystem && m_FileSystem->IsDirectory(*this);
}

bool FileEntry::IsSymbolicLink()
{
    return m_FileSystem && m_FileSystem->IsSymbolicLink(*this);
}

bool FileEntry::Exists()
{
    return m_FileSystem && m_FileSystem->Exists(*this);
}

bool FileEntry::IsDirectoryCreated()
{
    return m_FileSystem && m_FileSystem->IsDirectory(*this) && m_FileSystem->Exists(*this);
}

bool FileEntry::IsLocked()
{
    return m_FileSystem && m_FileSystem->IsLocked(*this);
}

bool FileEntry::CreateAsFile()
{
    return m_FileSystem && m_FileSystem->CreateAsFile(*this);
}

bool FileEntry::CreateAsDirectory()
{
    return m_FileSystem && m_FileSystem->CreateAsDirectory(*this);
}

bool FileEntry::SetFileFlags(uint32_t mask, uint32_t flags)
{
    return m_FileSystem && m_FileSystem->SetFileFlags(*this, mask, flags);
}

// Asks the accessor handler without opening the file here. An unbound entry gives 0, the same as
// an empty file.
uint64_t FileEntry::Size()
{
    return m_Accessor ? m_Accessor->Size(*this) : 0;
}

// Moves the bytes of from into to through two accessors.
bool CopyFileThroughAccessors(FileEntry& from, FileEntry& to)
{
    FileAccessor source;
    FileAccessor destination;
    // The source is opened first, so a source that cannot be opened leaves the destination
    // unopened. On an early return the destructors close both accessors.
    if (!source.Open(from, kFileRead) || !destination.Open(to, kFileWrite))
        return false;
    const uint64_t size = source.Size();
    if (size != 0)
    {
        // The buffer holds at most 65536 bytes: a file of 100000 bytes is copied as 65536 and then
        // 34464.
        std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, 65536)));
        for (uint64_t written = 0; written < size;)
        {
            const uint64_t want = std::min<uint64_t>(buffer.size(), size - written);
            uint64_t got = 0;
            // A read of 0 bytes counts as failure; otherwise a source that became shorter would
            // keep the loop running forever.
            if (!source.Read(want, buffer.data(), &got) || got == 0)
                return false;
            uint64_t put = 0;
            if (!destination.Write(got, buffer.data(), &put) || put != got)
                return false;
            written += got;
        }
    }
    // The close decides the result, so an error reported only there still fails the copy.
    return destination.Close();
}

bool FileEntry::Copy(FileEntry& to)
{
    if (m_FileSystem == nullptr || to.m_FileSystem == nullptr)
        return false;
    // The target is deleted before anything is read, so it must not name the source. The result is
    // ignored because there may be nothing to delete.
    to.m_FileSystem->Delete(to, true);
    if (IsDirectory())
    {
        to.CreateAsDirectory();
        FileInfoList listing;
        // Lists one level only, since the recursive Copy below handles the levels under it.
        m_FileSystem->Enumerate(*this, listing, false, nullptr, 0);
        const std::string target = to.GetPath();
        for (const FileInfo& info : listing)
        {
            FileEntry from(info.path);
            // Copying "a" to "b" turns the child "a/x" into "b/x".
            FileEntry into(target + "/" + m_FileSystem->GetLastComponent(info.path));
            if (!from.Copy(into))
                return false;
        }
        return true;
    }
    // Both handlers must match before the file system may copy by itself, as one file system can
    // bind entries to different accessor handlers.
    if (m_FileSystem == to.m_FileSystem && m_Accessor == to.m_Accessor)
        return m_FileSystem->CopyFile(*this, to);
    return CopyFileThroughAccessors(*this, to);
}

bool FileEntry::Move(FileEntry& to)
{
    if (m_FileSystem == nullptr || to.m_FileSystem == nullptr)
        return false;
    // A rename that the handler refuses is not final: the move goes on as copy and delete.
    if (m_FileSystem == to.m_FileSystem && m_Accessor == to.m_Accessor && m_FileSystem->Move(*this, to))
        return true;
    if (!Copy(to))
        return false;
    // Reached only after a complete copy, so a failed copy leaves the source in place.
    m_FileSystem->Delete(*this, true);
    return true;
}

// ---- FileAccessor ---------------------------------------------------------------

FileAccessor::FileAccessor() : m_Open(false)
{
}

// The entry is destroyed after this body, so the handler still sees it bound during Close. The
// result of the close is lost; call Close to learn it.
FileAccessor::~FileAccessor()
{
    if (m_Open && m_Entry.GetAccessorHandler())
        m_Entry.GetAccessorHandler()->Close(m_Entry);
}

bool FileAccessor::Open(const FileEntry& entry, int mode, int flags)
{
    // Must come before the entry is replaced, because the assignment forgets the open file and it
    // could no longer be closed.
    if (m_Open)
        Close();
    m_Entry = entry;
    m_Open = true;
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    if (handler == nullptr)
    {
        // Keeps an earlier error such as ENAMETOOLONG; ENOENT is set only when there is none.
        if (m_Entry.GetError() == 0)
            m_Entry.SetError(ENOENT);
        return false;
    }
    return handler->Open(m_Entry, mode, flags);
}

bool FileAccessor::Open(const char* path, int mode, int flags)
{
    return Open(FileEntry(path), mode, flags);
}

bool FileAccessor::Read(uint64_t length, void* buffer, uint64_t* outCount)
{
    if (FileAccessorHandler* handler = m_Entry.GetAccessorHandler())
        return handler->Read(m_Entry, length, buffer, outCount);
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileAccessor::ReadAt(uint64_t position, uint64_t length, void* buffer, uint64_t* outCount)
{
    if (FileAccessorHandler* handler = m_Entry.GetAccessorHandler())
        return handler->ReadAt(m_Entry, position, length, buffer, outCount);
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileAccessor::Write(uint64_t length, const void* data, uint64_t* outCount)
{
    if (FileAccessorHandler* handler = m_Entry.GetAccessorHandler())
        return handler->Write(m_Entry, length, data, outCount);
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileAccessor::WriteAt(uint64_t position, uint64_t length, const void* data, uint64_t* outCount)
{
    if (FileAccessorHandler* handler = m_Entry.GetAccessorHandler())
        return handler->WriteAt(m_Entry, position, length, data, outCount);
    if (outCount)
        *outCount = 0;
    return false;
}

bool FileAccessor::Seek(int64_t offset, int origin)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler && handler->Seek(m_Entry, offset, origin);
}

int64_t FileAccessor::Position()
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler ? handler->Position(m_Entry) : 0;
}

uint64_t FileAccessor::Size()
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler ? handler->Size(m_Entry) : 0;
}

bool FileAccessor::Close()
{
    if (!m_Open)
        return true;
    // Cleared before the handler runs, so a failed close is not tried again by a second Close or
    // by the destructor.
    m_Open = false;
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler == nullptr || handler->Close(m_Entry);
}

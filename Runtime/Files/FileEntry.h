#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Files/FileSystemHandler.h"

// A path bound to the handler that serves it. Copying an entry copies the path
// and the binding, never the open state.
//
// Paths longer than kMaxFilePathLength are refused: the entry keeps no path and
// no handler, so every operation on it fails, and its error is ENAMETOOLONG.
class FileEntry
{
public:
    FileEntry();
    explicit FileEntry(const char* path);
    explicit FileEntry(const std::string& path);
    FileEntry(const FileEntry& other);
    FileEntry& operator=(const FileEntry& other);
    ~FileEntry();

    // Clears the entry, stores the path ('\' becomes '/') and lets the handler
    // that the router picks for it attach the entry.
    void SetPath(const char* path);
    const char* GetPath() const { return m_Path; }
    // The part after the last '/' (or '\'); the whole path when there is neither.
    const char* GetFileName() const;

    FileSystemHandler* GetFileSystemHandler() const { return m_FileSystem; }
    FileAccessorHandler* GetAccessorHandler() const { return m_Accessor; }
    // For handlers: binds the entry to them.
    void SetHandlers(FileSystemHandler* fileSystem, FileAccessorHandler* accessor)
    {
        m_FileSystem = fileSystem;
        m_Accessor = accessor;
    }
    // For redirecting handlers: replaces the path text without routing it.
    // False (and the entry unbound) when the path is too long.
    bool ReplacePath(const char* path);
    // Unbinds the entry because its path was refused.
    void RefusePath(int error);

    void* GetOpenFile() const { return m_OpenFile; }
    void SetOpenFile(void* file) { m_OpenFile = file; }
    int GetError() const { return m_Error; }
    void SetError(int error) { m_Error = error; }
    // For handlers whose positioned reads leave the open file where it was:
    // the position its next operation of its own starts from (-1 none).
    int64_t GetPendingPosition() const { return m_PendingPosition; }
    void SetPendingPosition(int64_t position) { m_PendingPosition = position; }

    bool IsDirectory();
    // The path names a symbolic link (not followed).
    bool IsSymbolicLink();
    bool Exists();
    // Exists and is a directory.
    bool IsDirectoryCreated();
    bool IsLocked();
    bool CreateAsFile();
    bool CreateAsDirectory();
    bool SetFileFlags(uint32_t mask, uint32_t flags);
    uint64_t Size();

    // Copies a file or a directory tree onto to, deleting what was there first.
    bool Copy(FileEntry& to);
    // Renames within one handler, or copies and deletes the source.
    bool Move(FileEntry& to);

private:
    void Clear();

    char m_Path[kMaxFilePathLength + 1];
    FileSystemHandler* m_FileSystem;
    FileAccessorHandler* m_Accessor;
    void* m_OpenFile;
    int64_t m_PendingPosition;
    int32_t m_Error;
};

// Opens, reads, writes and closes one file through the entry's accessor handler.
class FileAccessor
{
public:
    FileAccessor();
    // Closes the file when it is still open.
    virtual ~FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    // Copies the entry and opens it; the accessor counts as open even when the
    // handler fails, so a later Close is harmless.
    bool Open(const FileEntry& entry, int mode, int flags = 0);
    bool Open(const char* path, int mode, int flags = 0);

    bool Read(uint64_t length, void* buffer, uint64_t* outCount);
    bool ReadAt(uint64_t position, uint64_t length, void* buffer, uint64_t* outCount);
    bool Write(uint64_t length, const void* data, uint64_t* outCount);
    bool WriteAt(uint64_t position, uint64_t length, const void* data, uint64_t* outCount);
    bool Seek(int64_t offset, int origin);
    int64_t Position();
    uint64_t Size();
    // True when not open.
    bool Close();

    bool IsOpen() const { return m_Open; }
    FileEntry& GetEntry() { return m_Entry; }

private:
    FileEntry m_Entry;
    bool m_Open;
};

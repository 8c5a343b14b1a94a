#pragma once
#include <cstdint>
#include <string>
#include <vector>

class FileEntry;

// Time record of a file: two reserved 16-bit fields (0) and the modification
// time in whole seconds since 1970. All zero when a handler has no time.
struct FileTime
{
    uint16_t reserved0 = 0;
    uint16_t reserved1 = 0;
    uint32_t seconds = 0;
};

// Longest path an entry holds, without the terminating zero.
const size_t kMaxFilePathLength = 1039;

// One record of a directory listing.
struct FileInfo
{
    char path[kMaxFilePathLength + 1];
    FileTime modificationTime;
    uint8_t isDirectory;
    uint8_t isSymbolicLink;
    uint8_t isHidden;  // the name begins with '.'
};
typedef std::vector<FileInfo> FileInfoList;

// Enumeration filter: a record is left out when the bit for its kind is set.
enum FileEnumerationFilter
{
    kEnumerateAll = 0,
    kEnumerateSkipHiddenFiles = 2,
    kEnumerateSkipHiddenDirectories = 4,
    kEnumerateSkipVisibleFiles = 8,
    kEnumerateSkipVisibleDirectories = 16,
    kEnumerateSkipDotNames = 32,
};
// Whether a record with this name (its last component) is left out by filter.
bool IsFileInfoFilteredOut(const FileInfo& info, const char* name, uint32_t filter);

enum FileOpenMode
{
    kFileRead = 0,
    kFileWrite = 1,      // create or truncate
    kFileReadWrite = 2,  // create when missing
    kFileAppend = 3,
};

enum FileSeekOrigin
{
    kSeekBegin = 1,
    kSeekCurrent = 2,
    kSeekEnd = 3,
};

// Per-file operations, performed for an entry by the handler that the entry
// names as its accessor.
class FileAccessorHandler
{
public:
    virtual ~FileAccessorHandler();
    // Sets the entry's open file and stores this handler as both of its handlers.
    virtual bool Open(FileEntry& entry, int mode, int flags) = 0;
    virtual bool ReadAt(FileEntry& entry, uint64_t position, uint64_t length, void* buffer, uint64_t* outCount) = 0;
    virtual bool Read(FileEntry& entry, uint64_t length, void* buffer, uint64_t* outCount) = 0;
    virtual bool WriteAt(FileEntry& entry, uint64_t position, uint64_t length, const void* data,
                         uint64_t* outCount) = 0;
    virtual bool Write(FileEntry& entry, uint64_t length, const void* data, uint64_t* outCount) = 0;
    // True when nothing was open.
    virtual bool Close(FileEntry& entry) = 0;
    virtual bool Seek(FileEntry& entry, int64_t offset, int origin) = 0;
    virtual int64_t Position(FileEntry& entry) = 0;
    virtual bool SetLength(FileEntry& entry, uint64_t length) = 0;
    virtual uint64_t Size(FileEntry& entry) = 0;
};

// A file system that the router can pick by path. Every operation that a
// handler does not support answers false, 0 or an empty value.
class FileSystemHandler : public FileAccessorHandler
{
public:
    struct Pair
    {
        void* first = nullptr;
        void* second = nullptr;
    };

    bool Open(FileEntry&, int, int) override { return false; }
    bool ReadAt(FileEntry&, uint64_t, uint64_t, void*, uint64_t* outCount) override;
    bool Read(FileEntry&, uint64_t, void*, uint64_t* outCount) override;
    bool WriteAt(FileEntry&, uint64_t, uint64_t, const void*, uint64_t* outCount) override;
    bool Write(FileEntry&, uint64_t, const void*, uint64_t* outCount) override;
    bool Close(FileEntry&) override { return false; }
    bool Seek(FileEntry&, int64_t, int) override { return false; }
    int64_t Position(FileEntry&) override { return 0; }
    bool SetLength(FileEntry&, uint64_t) override { return false; }
    uint64_t Size(FileEntry&) override { return 0; }

    // Whether this handler serves the path (asked of mounted handlers).
    virtual bool ClaimsPath(const char* path) { return false; }
    virtual std::string ToAbsolute(const char* path) { return path; }
    virtual bool IsAbsolute(const char* path) { return false; }
    // Binds an entry whose path was just set (may rewrite the path and hand the
    // entry on to another handler).
    virtual void Attach(FileEntry& entry);
    // The entry is being destroyed or overwritten.
    virtual void Release(FileEntry& entry) {}
    virtual const char* Name() = 0;
    virtual bool GetParent(const char* path, std::string& out) { return false; }
    virtual std::string GetLastComponent(const char* path);
    virtual bool IsDirectory(FileEntry& entry) { return false; }
    // Reserved slots keep the table's full layout; nothing calls them.
    virtual bool Reserved21(FileEntry& entry) { return false; }
    virtual bool IsSymbolicLink(FileEntry& entry) { return false; }
    virtual FileTime GetModificationTime(FileEntry& entry) { return FileTime(); }
    // Whether another user holds the file (or a file inside the directory).
    virtual bool IsLocked(FileEntry& entry) { return false; }
    virtual bool Reserved25(FileEntry& entry) { return false; }
    virtual bool SetFileFlags(FileEntry& entry, uint32_t mask, uint32_t flags) { return false; }
    virtual bool CreateAsFile(FileEntry& entry) { return false; }
    virtual bool CreateAsDirectory(FileEntry& entry) { return false; }
    virtual bool Delete(FileEntry& entry, bool recursive) { return false; }
    virtual bool DeleteRecursive(FileEntry& entry) { return false; }
    virtual bool ResolveSymbolicLink(FileEntry& entry, FileEntry& out) { return false; }
    virtual bool Reserved32(FileEntry& entry) { return false; }
    virtual bool CopyFile(FileEntry& from, FileEntry& to) { return false; }
    virtual bool Move(FileEntry& from, FileEntry& to) { return false; }
    virtual Pair Reserved35(FileEntry& entry) { return Pair(); }
    virtual bool ExistsUnlessFlag(FileEntry& entry, uint32_t flag) { return false; }
    // Appends the directory's entries to list.
    virtual bool Enumerate(FileEntry& entry, FileInfoList& list, bool recursive, void* userData, uint32_t flags)
    {
        return false;
    }
    virtual bool Reserved38(FileEntry& entry) { return false; }
    virtual bool Exists(FileEntry& entry) { return false; }
};

// The part after the last '/', else after the last '\', else the whole path.
std::string GetLastPathComponentOfAnySeparator(const char* path);

#pragma once
#include <string>

#include "Runtime/Files/FileSystemHandler.h"

// Handler of every path that no mounted handler claims: the device's own files,
// through C streams and POSIX calls.
class LocalFileSystemHandler : public FileSystemHandler
{
public:
    virtual std::string GetApplicationContentsPath() = 0;
    virtual std::string GetDataFolderBase() = 0;
    virtual std::string GetManagedFolder() = 0;
    virtual std::string GetDataFolder() = 0;
    virtual std::string GetCachesFolder() = 0;
    virtual std::string GetUserConfigFolderBase() = 0;
    virtual std::string GetUserConfigFolder() = 0;
    virtual std::string GetLastErrorText() = 0;
    virtual bool ReservedLocal() { return false; }
};

class LocalFileSystemPosix : public LocalFileSystemHandler
{
public:
    // Modes 0-3 open with "rb", "wb", "r+b" (created when missing) and "ab";
    // any other mode is refused with EINVAL.
    bool Open(FileEntry& entry, int mode, int flags) override;
    // True when there is no error, also at the end of the file.
    bool ReadAt(FileEntry& entry, uint64_t position, uint64_t length, void* buffer, uint64_t* outCount) override;
    // True only when at least one byte came and there is no error.
    bool Read(FileEntry& entry, uint64_t length, void* buffer, uint64_t* outCount) override;
    bool WriteAt(FileEntry& entry, uint64_t position, uint64_t length, const void* data, uint64_t* outCount) override;
    bool Write(FileEntry& entry, uint64_t length, const void* data, uint64_t* outCount) override;
    bool Close(FileEntry& entry) override;
    bool Seek(FileEntry& entry, int64_t offset, int origin) override;
    int64_t Position(FileEntry& entry) override;
    bool SetLength(FileEntry& entry, uint64_t length) override;
    uint64_t Size(FileEntry& entry) override;

    bool ClaimsPath(const char* path) override { return true; }
    std::string ToAbsolute(const char* path) override;
    bool IsAbsolute(const char* path) override { return path != nullptr && path[0] == '/'; }
    const char* Name() override { return "Local"; }
    bool GetParent(const char* path, std::string& out) override;
    bool IsDirectory(FileEntry& entry) override;
    bool IsSymbolicLink(FileEntry& entry) override;
    FileTime GetModificationTime(FileEntry& entry) override;
    bool IsLocked(FileEntry& entry) override;
    // Mask bits 0 or 3: keep the file out of the device backup (flags bit 0 or 3) or not.
    bool SetFileFlags(FileEntry& entry, uint32_t mask, uint32_t flags) override;
    bool CreateAsFile(FileEntry& entry) override;
    bool CreateAsDirectory(FileEntry& entry) override;
    // A symbolic link (also one to a directory) is unlinked, never followed.
    bool Delete(FileEntry& entry, bool recursive) override;
    bool DeleteRecursive(FileEntry& entry) override;
    bool ResolveSymbolicLink(FileEntry& entry, FileEntry& out) override;
    bool Reserved32(FileEntry& entry) override { return true; }
    bool CopyFile(FileEntry& from, FileEntry& to) override;
    bool Move(FileEntry& from, FileEntry& to) override;
    bool ExistsUnlessFlag(FileEntry& entry, uint32_t flag) override;
    bool Enumerate(FileEntry& entry, FileInfoList& list, bool recursive, void* userData, uint32_t flags) override;
    bool Exists(FileEntry& entry) override;
};

class LocalFileSystemiPhone : public LocalFileSystemPosix
{
public:
    // The application bundle's folder.
    std::string GetApplicationContentsPath() override;
    std::string GetDataFolderBase() override;
    // The data folder + "/Managed".
    std::string GetManagedFolder() override;
    // The bundle folder + "/Data".
    std::string GetDataFolder() override;
    std::string GetCachesFolder() override;
    std::string GetUserConfigFolderBase() override;
    // HOME + "/.config/orvex3d", created (one level) when missing; empty when
    // HOME is empty or not set.
    std::string GetUserConfigFolder() override;
    // Always empty on this platform.
    std::string GetLastErrorText() override { return std::string(); }
};

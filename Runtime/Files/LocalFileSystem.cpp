/*
 * Serves the device's own files for the router: an entry carries the open C stream, a pending
 * position and the last error, and the methods here act on that state. Open stores the stream in
 * the entry, the read, write and seek calls use it, and Close takes it out again. Positioned reads
 * bypass the stream and leave a pending position behind, which sequential calls must apply or drop
 * before they touch the stream. The remaining operations work on the entry's path and need no open
 * stream. The last part builds the platform's folder paths on top of the POSIX handler.
 */
#include "Runtime/Files/LocalFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Folders.h"
#include "Platform/RegularFiles.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FilesInternal.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Null means that nothing is open; the methods that need a stream test for it first.
FILE* LocalStream(FileEntry& entry)
{
    return static_cast<FILE*>(entry.GetOpenFile());
}

// A positioned read leaves the stream where it was (one system call, no copy
// through the stream's buffer) and records where the stream would stand
// after it; the stream's own next operation moves there first.
bool TakePendingPosition(FileEntry& entry, FILE* stream)
{
    // A negative value means that no positioned read is outstanding and the stream already stands
    // where the entry says.
    const int64_t pending = entry.GetPendingPosition();
    if (pending < 0)
        return true;
    // Cleared before the seek, so a failing seek is reported once and not tried again by the next
    // call.
    entry.SetPendingPosition(-1);
    return fseeko(stream, static_cast<off_t>(pending), SEEK_SET) == 0;
}

// Follows links, so a link is judged by its target. The status is filled in only when the answer
// is true.
bool LocalStat(const char* path, struct stat& status)
{
    return path != nullptr && path[0] != '\0' && stat(path, &status) == 0;
}
}

bool LocalFileSystemPosix::Open(FileEntry& entry, int mode, int flags)
{
    // Indexed directly by FileOpenMode, so the order must match the enum; the range check below
    // keeps the index within 0 to 3.
    static const char* const kModes[] = {"rb", "wb", "r+b", "ab"};
    if (mode < kFileRead || mode > kFileAppend)
    {
        entry.SetError(EINVAL);
        return false;
    }
    // An entry holds one stream. Without this close, opening it again would lose the old stream
    // along with the bytes it still buffers.
    if (entry.GetOpenFile() != nullptr)
        Close(entry);
    const char* path = entry.GetPath();
    // Regular files only (a FIFO would hold the opener for good, a folder
    // fail at its first read), through the platform's guarded road.
    FILE* stream = path[0] ? orvex::platform::OpenRegularStream(path, kModes[mode]) : nullptr;
    // "r+b" does not create a file, so a missing one is opened a second time with "w+b". Only
    // ENOENT may lead here: "w+b" truncates, and after another error the file may well exist with
    // contents.
    if (stream == nullptr && mode == kFileReadWrite && errno == ENOENT)
        stream = orvex::platform::OpenRegularStream(path, "w+b");
    if (stream == nullptr)
    {
        // An empty path made no system call, so errno would be left over from something else;
        // ENOENT is stored instead.
        entry.SetError(path[0] ? errno : ENOENT);
        return false;
    }
    // Where an "ab" stream stands before its first write is up to the C library. The seek makes
    // Position report the file's length straight after opening.
    if (mode == kFileAppend)
        fseeko(stream, 0, SEEK_END);
    entry.SetOpenFile(stream);
    entry.SetPendingPosition(-1);
    entry.SetError(0);
    // Reached only on success; a failed open leaves the entry's handlers as they were.
    entry.SetHandlers(this, this);
    return true;
}

// Reads with pread, which does not move the descriptor's offset, so the stream's own idea of its
// place stays right. For a 120-byte file, position 100 and length 50, the first pread brings 20
// bytes and the next brings 0: the count is 20, the pending position 120 and the result true.
bool LocalFileSystemPosix::ReadAt(FileEntry& entry, uint64_t position, uint64_t length, void* buffer,
                                  uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    FILE* stream = LocalStream(entry);
    if (stream == nullptr || position > static_cast<uint64_t>(INT64_MAX))
        return false;
    // Bytes the stream still holds for the file reach it first; with nothing
    // buffered the flush makes no system call.
    if (std::fflush(stream) != 0)
    {
        entry.SetError(errno);
        return false;
    }
    const int descriptor = fileno(stream);
    char* const out = static_cast<char*>(buffer);
    uint64_t count = 0;
    int error = 0;
    // pread may deliver less than was asked before the end of the file, so only a return of 0
    // counts as the end.
    while (count < length)
    {
        // The read never reaches past the largest offset: a read ending there
        // comes back short, as the stream's did, instead of failing.
        const uint64_t room = static_cast<uint64_t>(INT64_MAX) - (position + count);
        // For a position 10 below INT64_MAX and a length of 100, room is 10 and at most 10 bytes
        // are asked for; once they have come, room is 0 and the loop ends. The ssize_t limit keeps
        // the count within what pread can return.
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(std::min<uint64_t>(length - count, room), std::numeric_limits<ssize_t>::max()));
        if (want == 0)
            break;
        const ssize_t got = pread(descriptor, out + count, want, static_cast<off_t>(position + count));
        if (got > 0)
            count += static_cast<uint64_t>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
        {
            error = errno;
            break;
        }
    }
    if (outCount)
        *outCount = count;
    // Set after an error too, so the entry stands behind the bytes that did arrive, and outCount
    // agrees with it.
    entry.SetPendingPosition(static_cast<int64_t>(position + count));
    entry.SetError(error);
    return error == 0;
}

bool LocalFileSystemPosix::Read(FileEntry& entry, uint64_t length, void* buffer, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    FILE* stream = LocalStream(entry);
    if (stream == nullptr || !TakePendingPosition(entry, stream))
        return false;
    // Clears the end-of-file mark, so a file that has grown can be read further, and old errors,
    // so ferror below speaks for this call alone.
    clearerr(stream);
    const size_t count = length ? std::fread(buffer, 1, static_cast<size_t>(length), stream) : 0;
    if (outCount)
        *outCount = count;
    // This is the stream's error flag, zero or not, and no errno value.
    entry.SetError(ferror(stream));
    // The end of the file therefore gives false with an error of 0, and so does a length of 0; the
    // stored error tells the end from a real failure.
    return count > 0 && entry.GetError() == 0;
}

bool LocalFileSystemPosix::WriteAt(FileEntry& entry, uint64_t position, uint64_t length, const void* data,
                                   uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    FILE* stream = LocalStream(entry);
    if (stream == nullptr)
        return false;
    // The absolute position replaces a pending one. If it stayed, Write would seek back to it and
    // put the bytes in the wrong place.
    entry.SetPendingPosition(-1);
    if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    return Write(entry, length, data, outCount);
}

bool LocalFileSystemPosix::Write(FileEntry& entry, uint64_t length, const void* data, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    FILE* stream = LocalStream(entry);
    if (stream == nullptr || !TakePendingPosition(entry, stream))
        return false;
    clearerr(stream);
    // fwrite may only fill the stream's buffer, so a full disk can first show up in a later flush
    // or in Close.
    const size_t count = length ? std::fwrite(data, 1, static_cast<size_t>(length), stream) : 0;
    if (outCount)
        *outCount = count;
    entry.SetError(ferror(stream));
    return entry.GetError() == 0;
}

bool LocalFileSystemPosix::Close(FileEntry& entry)
{
    FILE* stream = LocalStream(entry);
    if (stream == nullptr)
        return true;
    // The entry forgets the stream first, because fclose ends its life even when it fails; a
    // second Close then finds nothing open and answers true.
    entry.SetOpenFile(nullptr);
    entry.SetPendingPosition(-1);
    // fclose writes out what is still buffered, so a failure here can mean that bytes accepted by
    // Write did not reach the file.
    if (std::fclose(stream) != 0)
    {
        entry.SetError(errno);
        return false;
    }
    return true;
}

bool LocalFileSystemPosix::Seek(FileEntry& entry, int64_t offset, int origin)
{
    FILE* stream = LocalStream(entry);
    if (stream == nullptr)
        return false;
    // An origin that is neither current nor end counts as the beginning.
    const int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
    if (whence == SEEK_CUR)
    {
        // A relative move starts from where the stream really stands, so the pending position has
        // to be applied first. After a full ReadAt of 50 bytes at 100, Seek(10, kSeekCurrent) goes
        // to 150 and then to 160.
        if (!TakePendingPosition(entry, stream))
            return false;
    }
    else
        entry.SetPendingPosition(-1);
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

int64_t LocalFileSystemPosix::Position(FileEntry& entry)
{
    FILE* stream = LocalStream(entry);
    // Answers from the pending position without moving the stream; the seek is left to the next
    // operation that needs it.
    if (stream != nullptr && entry.GetPendingPosition() >= 0)
        return entry.GetPendingPosition();
    return stream ? static_cast<int64_t>(ftello(stream)) : 0;
}

// Works through the path, so no open stream is needed. An open one is flushed first, since bytes
// written out after the cut would lengthen the file again.
bool LocalFileSystemPosix::SetLength(FileEntry& entry, uint64_t length)
{
    if (FILE* stream = LocalStream(entry))
        std::fflush(stream);
    return truncate(entry.GetPath(), static_cast<off_t>(length)) == 0;
}

uint64_t LocalFileSystemPosix::Size(FileEntry& entry)
{
    struct stat status;
    // An open stream may still hold bytes that are not in the file yet.
    if (FILE* stream = LocalStream(entry))
    {
        std::fflush(stream);
        if (fstat(fileno(stream), &status) == 0)
            return static_cast<uint64_t>(status.st_size);
    }
    // Also used when fstat fails. A result of 0 does not tell a missing file from an empty one.
    return LocalStat(entry.GetPath(), status) ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string LocalFileSystemPosix::ToAbsolute(const char* path)
{
    if (IsAbsolute(path))
        return path;
    // A null path is not absolute, so it arrives here and is treated as empty.
    return AppendPathName(FileSystem::GetCurrentDirectory(), path ? path : "");
}

// Works on the text alone. "a\b/" becomes "a/b" and yields "a"; "/a" yields an empty parent with
// true; "a" and "/" have no slash left after trimming, so they return false and leave out
// untouched.
bool LocalFileSystemPosix::GetParent(const char* path, std::string& out)
{
    std::string text = path ? path : "";
    for (char& c : text)
        if (c == '\\')
            c = '/';
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return false;
    out = text.substr(0, slash);
    return true;
}

bool LocalFileSystemPosix::IsDirectory(FileEntry& entry)
{
    struct stat status;
    return LocalStat(entry.GetPath(), status) && S_ISDIR(status.st_mode);
}

// Uses lstat to look at the link itself; IsDirectory follows it, so both can be true for one path.
bool LocalFileSystemPosix::IsSymbolicLink(FileEntry& entry)
{
    struct stat status;
    return entry.GetPath()[0] && lstat(entry.GetPath(), &status) == 0 && S_ISLNK(status.st_mode);
}

FileTime LocalFileSystemPosix::GetModificationTime(FileEntry& entry)
{
    FileTime time;
    struct stat status;
    if (LocalStat(entry.GetPath(), status))
        time.seconds = static_cast<uint32_t>(status.st_mtime);
    return time;
}

// A file another holder has locked, or that cannot be opened.
static bool LocalFileIsLocked(const char* path)
{
    FILE* stream = orvex::platform::OpenRegularStream(path, "rb");
    if (stream == nullptr)
        return true;
    // LOCK_NB makes the probe return at once instead of waiting for the holder. A lock belongs to
    // the open file, so one held through another stream of this same process counts as well.
    const bool lockFailed = flock(fileno(stream), LOCK_EX | LOCK_NB) != 0;
    // The probe's own lock is dropped at once, as it would look like a foreign lock to others.
    if (!lockFailed)
        flock(fileno(stream), LOCK_UN);
    std::fclose(stream);
    return lockFailed;
}

bool LocalFileSystemPosix::IsLocked(FileEntry& entry)
{
    const char* path = entry.GetPath();
    struct stat status;
    // A missing path is not locked, while an existing file that cannot be opened counts as locked.
    if (!LocalStat(path, status))
        return false;
    if (S_ISDIR(status.st_mode))
    {
        // The files below, without following links (one back to a folder
        // above made the walk visit the tree again at every level) and
        // without recursing.
        std::vector<std::string> folders{path};
        while (!folders.empty())
        {
            // Built before pop_back destroys the string it is made from.
            FileEntry folder(folders.back());
            folders.pop_back();
            FileInfoList listing;
            Enumerate(folder, listing, false, nullptr, 0);
            for (const FileInfo& info : listing)
            {
                struct stat own;
                // The listing cannot tell links apart: Enumerate follows them and sets
                // isSymbolicLink to 0. Hence this separate lstat for each record.
                if (lstat(info.path, &own) != 0 || S_ISLNK(own.st_mode))
                    continue;
                if (S_ISDIR(own.st_mode))
                    folders.push_back(info.path);
                else if (LocalFileIsLocked(info.path))
                    return true;
            }
        }
        return false;
    }
    return LocalFileIsLocked(path);
}

bool LocalFileSystemPosix::SetFileFlags(FileEntry& entry, uint32_t mask, uint32_t flags)
{
    // Bits 0 and 3, 1 + 8. A mask of 6 shares neither and returns true without touching the file;
    // a mask of 8 passes on true with flags 8 and false with flags 0.
    const uint32_t kBackupBits = 9;
    if ((mask & kBackupBits) == 0)
        return true;
    return SetExcludedFromBackup(entry.GetPath(), (flags & kBackupBits) != 0);
}

bool LocalFileSystemPosix::CreateAsFile(FileEntry& entry)
{
    // Mode "w" also empties a file that already exists.
    FILE* stream = entry.GetPath()[0] ? std::fopen(entry.GetPath(), "w") : nullptr;
    if (stream == nullptr)
        return false;
    std::fclose(stream);
    return true;
}

bool LocalFileSystemPosix::CreateAsDirectory(FileEntry& entry)
{
    // Makes one level only and fails when the path already exists. The process's umask can take
    // bits away from 0755.
    return entry.GetPath()[0] && mkdir(entry.GetPath(), 0755) == 0;
}

bool LocalFileSystemPosix::Delete(FileEntry& entry, bool recursive)
{
    const char* path = entry.GetPath();
    if (path[0] == '\0')
        return false;
    // IsDirectory follows links, so a link to a folder needs the second test to reach unlink;
    // otherwise the contents of its target would be deleted.
    if (IsDirectory(entry) && !IsSymbolicLink(entry))
    {
        if (recursive)
        {
            FileInfoList listing;
            // Lists one level with no filter, so hidden entries are included, and the list is
            // complete before the first removal. The router's Delete then goes down into each
            // child folder.
            Enumerate(entry, listing, false, nullptr, 0);
            for (const FileInfo& info : listing)
                GetFileSystem().Delete(info.path, true);
        }
        // Failures of single children are not looked at above; they show here, because rmdir
        // refuses a folder that is not empty.
        return rmdir(path) == 0;
    }
    return unlink(path) == 0;
}

bool LocalFileSystemPosix::DeleteRecursive(FileEntry& entry)
{
    Delete(entry, true);
    return true;
}

bool LocalFileSystemPosix::ResolveSymbolicLink(FileEntry& entry, FileEntry& out)
{
    if (!IsSymbolicLink(entry))
    {
        out.SetPath(entry.GetPath());
        return true;
    }
    char target[1024];
    const ssize_t length = readlink(entry.GetPath(), target, sizeof(target));
    // readlink cuts a long target silently and adds no terminating zero. A result that fills all
    // 1024 bytes may have been cut and is refused, so at most 1023 remain and the zero fits.
    if (length < 0 || length >= static_cast<ssize_t>(sizeof(target)))
        return false;
    target[length] = '\0';
    // One step only: the target is passed on as the link stores it, without following further
    // links.
    out.SetPath(target);
    return true;
}

bool LocalFileSystemPosix::CopyFile(FileEntry& from, FileEntry& to)
{
    return CopyFileThroughAccessors(from, to);
}

bool LocalFileSystemPosix::Move(FileEntry& from, FileEntry& to)
{
    const std::string source = ToAbsolute(from.GetPath());
    const std::string destination = ToAbsolute(to.GetPath());
    // rename replaces an existing destination file and cannot move between file systems.
    return rename(source.c_str(), destination.c_str()) == 0;
}

bool LocalFileSystemPosix::ExistsUnlessFlag(FileEntry& entry, uint32_t flag)
{
    // With bit 0 set the answer is false and the disk is not asked.
    return (flag & 1) == 0 && Exists(entry);
}

bool LocalFileSystemPosix::Enumerate(FileEntry& entry, FileInfoList& list, bool recursive, void* userData,
                                     uint32_t flags)
{
    const char* path = entry.GetPath();
    DIR* directory = path[0] ? opendir(path) : nullptr;
    if (directory == nullptr)
        return false;
    std::string prefix = path;
    // Keeps "/" from turning into "//name"; back() is valid because an empty path has already
    // returned.
    if (prefix.back() != '/')
        prefix += '/';
    bool ok = true;
    while (dirent* item = readdir(directory))
    {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Starts zeroed, so a link whose target is missing is still listed, as a non-directory
        // with time 0.
        FileInfo info{};
        std::string full = prefix + name;
        if (full.size() > kMaxFilePathLength)
            continue;  // a cut path would name another file
        std::memcpy(info.path, full.c_str(), full.size() + 1);
        struct stat status;
        if (stat(info.path, &status) == 0)
        {
            info.isDirectory = S_ISDIR(status.st_mode) ? 1 : 0;
            info.modificationTime.seconds = static_cast<uint32_t>(status.st_mtime);
        }
        info.isSymbolicLink = 0;  // the status above follows links
        info.isHidden = name[0] == '.' ? 1 : 0;
        // Filtering comes before the descent, so a folder left out here is not searched either.
        if (IsFileInfoFilteredOut(info, name, flags))
            continue;
        list.push_back(info);
        // isDirectory follows links, so a recursive walk also enters linked folders.
        if (recursive && info.isDirectory)
        {
            FileEntry inner(info.path);
            if (!Enumerate(inner, list, true, userData, flags))
            {
                // One unreadable folder ends the whole walk with false, but the records gathered
                // so far stay in the list. Leaving by break still reaches closedir.
                ok = false;
                break;
            }
        }
    }
    closedir(directory);
    return ok;
}

bool LocalFileSystemPosix::Exists(FileEntry& entry)
{
    // access follows links, so a link whose target is missing does not exist by this test,
    // although IsSymbolicLink is true for it.
    return entry.GetPath()[0] && access(entry.GetPath(), F_OK) == 0;
}

// ---- folders of this platform ---------------------------------------------------

std::string LocalFileSystemiPhone::GetApplicationContentsPath()
{
    return GetBundlePath();
}

std::string LocalFileSystemiPhone::GetDataFolderBase()
{
    return GetBundlePath();
}

std::string LocalFileSystemiPhone::GetManagedFolder()
{
    return AppendPathName(GetDataFolder(), "Managed");
}

std::string LocalFileSystemiPhone::GetDataFolder()
{
    return AppendPathName(GetDataFolderBase(), "Data");
}

std::string LocalFileSystemiPhone::GetCachesFolder()
{
    return GetUserCachesFolder();
}

std::string LocalFileSystemiPhone::GetUserConfigFolderBase()
{
    return GetUserConfigFolder();
}

std::string LocalFileSystemiPhone::GetUserConfigFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return std::string();
    const std::string folder = AppendPathName(home, ".config/orvex3d");
    struct stat status;
    // Tests for a directory, so a plain file of that name does not pass as the folder.
    if (!(stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
    {
        PrintConsole("Creating user config folder: %s\n", folder.c_str());
        // Mode 0700 keeps the folder to its owner. The path is returned whether or not mkdir
        // succeeded.
        mkdir(folder.c_str(), 0700);
    }
    return folder;
}

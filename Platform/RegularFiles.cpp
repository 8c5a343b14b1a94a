/*
 * Opens files only once fstat on the open descriptor has shown them to be regular, and keeps a
 * process-wide record of refused paths. The descriptor and stream openers share one checked open,
 * and the whole-file reader builds on the descriptor opener, adding a size limit. Because the
 * descriptor is checked and not the path, the file tested is the file later used. Refusals found
 * here and those reported by callers go to one list and one set under the same lock.
 */
#include "Platform/RegularFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace orvex::platform
{
namespace
{
// The refusals, under their lock (taken alone).
std::mutex g_RefusalLock;
std::vector<std::string> g_Refusals;
std::set<std::string> g_RefusedPaths;

void Refuse(const char* path, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(g_RefusalLock);
    // The insert tells whether the path is new: a second refusal of it, even for another reason,
    // is neither kept nor printed.
    if (!g_RefusedPaths.insert(path).second)
        return;
    g_Refusals.push_back(std::string(path) + ": " + reason);
    std::fprintf(stderr, "refused %s: %s\n", path, reason.c_str());
}

// Opens non-blocking (a FIFO without a writer would hold the caller), checks
// the kind, then makes the descriptor blocking again.
int OpenChecked(const char* path, int flags, bool truncate)
{
    if (path == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return -1;
    struct stat status;
    const bool known = ::fstat(fd, &status) == 0;
    if (!known || !S_ISREG(status.st_mode))
    {
        // Taken before close and Refuse, as either may change errno.
        const int error = !known ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // A failed fstat says nothing about the kind, so only a known wrong kind is recorded.
        if (known)
            Refuse(path, S_ISDIR(status.st_mode) ? "a folder, not a file" : "not a regular file");
        errno = error;
        return -1;
    }
    const int current = ::fcntl(fd, F_GETFL);
    if (current == -1 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) == -1 || (truncate && ::ftruncate(fd, 0) != 0))
    {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
}

int OpenRegularFile(const char* path)
{
    return OpenChecked(path, O_RDONLY, false);
}

std::FILE* OpenRegularStream(const char* path, const char* mode)
{
    if (mode == nullptr)
    {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    bool truncate = false;
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0])
    {
        case 'r':
            flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
            // O_TRUNC is left out of the flags, since open would act on it before the kind is
            // checked; OpenChecked calls ftruncate afterwards.
            truncate = true;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    const int fd = OpenChecked(path, flags, truncate);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor; on failure it is still ours to close.
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr)
    {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

bool ReadRegularFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit)
{
    bytes.clear();
    const int fd = OpenRegularFile(path.c_str());
    if (fd < 0)
        return false;
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && status.st_size >= 0;
    if (ok && static_cast<uint64_t>(status.st_size) > limit)
    {
        Refuse(path.c_str(), "larger than " + std::to_string(limit) + " bytes");
        ok = false;
    }
    if (ok)
    {
        const size_t size = static_cast<size_t>(status.st_size);
        try
        {
            bytes.resize(size);
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }
        // The file may change under us: exactly the size it had is read,
        // and one more byte must not be there.
        size_t done = 0;
        while (ok && done < size)
        {
            const ssize_t got = ::read(fd, bytes.data() + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            // A read of 0 here means the file has shrunk below the size seen, which fails as an
            // error does.
            if (got <= 0)
                ok = false;
            else
                done += static_cast<size_t>(got);
        }
        uint8_t extra = 0;
        ssize_t more = 0;
        while (ok && (more = ::read(fd, &extra, 1)) < 0 && errno == EINTR)
        {
        }
        // Only end of file gives 0: a file of 100 bytes that has grown to 101 is turned down.
        ok = ok && more == 0;
    }
    ::close(fd);
    if (!ok)
        std::vector<uint8_t>().swap(bytes);
    return ok;
}

void RefuseFile(const std::string& path, const std::string& reason)
{
    Refuse(path.c_str(), reason);
}

std::vector<std::string> RefusedFiles()
{
    std::lock_guard<std::mutex> lock(g_RefusalLock);
    return g_Refusals;
}

std::string RefusalOf(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_RefusalLock);
    // The set answers for a path that was not refused without a scan of the list.
    if (g_RefusedPaths.count(path) == 0)
        return std::string();
    const std::string prefix = path + ": ";
    for (const std::string& refusal : g_Refusals)
        if (refusal.compare(0, prefix.size(), prefix) == 0)
            return refusal.substr(prefix.size());
    return std::string();
}
}

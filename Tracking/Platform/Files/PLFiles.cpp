// Folders, path resolution and stdio files of the platform layer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Folders.h"
#include "Platform/RegularFiles.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

struct PLFile
{
    int32_t locationIndex;
    std::FILE* stream;
};

namespace
{
struct KnownLocation
{
    int32_t code;
    int32_t second;
};
constexpr KnownLocation kLocations[] = {
    {kPLLocationResource, 0},
    {kPLLocationData, 0},
    {kPLLocationDataToo, 0},
    {kPLLocationMedia, 0},
};
constexpr int32_t kIgnoredBits = 0x40000000 | 0x800;
const char kMediaPrefix[] = "/sdcard/";
constexpr size_t kMediaPrefixLength = sizeof(kMediaPrefix) - 1;

int Fail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// Joins like the system's path joining: one separator between the parts,
// repeated separators folded, a trailing separator dropped.
std::string JoinPath(const std::string& base, const char* path)
{
    std::string joined = base;
    if (path != nullptr && path[0] != '\0')
    {
        if (!joined.empty())
            joined += '/';
        joined += path;
    }
    std::string folded;
    folded.reserve(joined.size());
    for (char c : joined)
    {
        if (c == '/' && !folded.empty() && folded.back() == '/')
            continue;
        folded += c;
    }
    if (folded.size() > 1 && folded.back() == '/')
        folded.pop_back();
    return folded;
}

// The resolved text of a located path into a kPLPathMax + 1 buffer.
bool ResolveInto(const PLLocatedPath* located, char (&buffer)[kPLPathMax + 1])
{
    uint32_t size = sizeof(buffer);
    return PLResolvePath(located, buffer, &size) == 0;
}
}

int32_t PLGetLocationFolder(int32_t kind, const char* path, char* buffer, uint32_t* size)
{
    if (path != nullptr && std::strncmp(path, kMediaPrefix, kMediaPrefixLength) == 0)
    {
        path += kMediaPrefixLength;
        kind = kPLFolderMedia;
    }
    std::string base;
    switch (kind)
    {
    case kPLFolderNone:
        if (path == nullptr)
        {
            PLSetLastError(kPLErrorFailed);
            return 0;
        }
        break;
    case kPLFolderResource:
        base = GetBundlePath();
        break;
    case kPLFolderData:
    case kPLFolderDataToo:
        base = GetCachesPath();
        if (!base.empty())
            base += "/VRIX";
        break;
    case kPLFolderMedia:
        base = GetCachesPath();
        if (!base.empty())
            base += "/VRIX/sdcard";
        break;
    default:
        PLSetLastError(kPLErrorFailed);
        return 0;
    }
    if (kind != kPLFolderNone && base.empty())
    {
        PLSetLastError(kPLErrorFailed);
        return 0;
    }
    const std::string resolved = kind == kPLFolderNone ? JoinPath(std::string(), path) : JoinPath(base, path);
    // Only ASCII paths are the kit's; a result that does not fit the kit's
    // 1,024-byte buffers is refused, never cut.
    if (resolved.size() > kPLPathMax)
    {
        PLSetLastError(kPLErrorFailed);
        return 0;
    }
    const uint32_t needed = static_cast<uint32_t>(resolved.size() + 1);
    if (buffer != nullptr)
    {
        if (size == nullptr || *size < needed)
        {
            PLSetLastError(kPLErrorInvalidArgument);
            return 0;
        }
        std::memcpy(buffer, resolved.c_str(), needed);
    }
    if (size != nullptr)
        *size = needed;
    return 1;
}

int32_t PLMatchLocation(const PLLocatedPath* located)
{
    if (located == nullptr || located->path == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (located->location == nullptr)
        return kPLFolderNone;
    const int32_t code = located->location->code;
    const int32_t caller = code & ~(kIgnoredBits | 1);
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof(kLocations) / sizeof(kLocations[0])); ++i)
    {
        if ((kLocations[i].code & ~kIgnoredBits) != caller)
            continue;
        if ((code & 1) != 0 && located->location->second != kLocations[i].second && located->location->second != -1)
            continue;
        return i;
    }
    return Fail(kPLErrorInvalidArgument);
}

int PLResolvePath(const PLLocatedPath* located, char* buffer, uint32_t* size)
{
    const int32_t kind = PLMatchLocation(located);
    if (kind == -1 && (located == nullptr || located->location != nullptr || located->path == nullptr))
        return -1;
    return PLGetLocationFolder(kind, located->path, buffer, size) == 1 ? 0 : -1;
}

int PLFileExists(const PLLocatedPath* located)
{
    char resolved[kPLPathMax + 1];
    if (!ResolveInto(located, resolved))
        return 0;
    struct stat status;
    return stat(resolved, &status) == 0 ? 1 : 0;
}

int PLFileRemove(const PLLocatedPath* located)
{
    char resolved[kPLPathMax + 1];
    if (!ResolveInto(located, resolved))
        return -1;
    return std::remove(resolved) == 0 ? 0 : Fail(kPLErrorFailed);
}

int PLFileRename(const PLLocatedPath* from, const PLLocatedPath* to)
{
    char source[kPLPathMax + 1], target[kPLPathMax + 1];
    if (!ResolveInto(from, source) || !ResolveInto(to, target))
        return -1;
    return std::rename(source, target) == 0 ? 0 : Fail(kPLErrorFailed);
}

int PLMakeDirectory(const PLLocatedPath* located)
{
    char resolved[kPLPathMax + 1];
    if (!ResolveInto(located, resolved))
        return -1;
    return mkdir(resolved, 0755) == 0 ? 0 : Fail(kPLErrorFailed);
}

int PLCreateDataFolders()
{
    const std::string caches = GetCachesPath();
    if (caches.empty())
        return -1;
    const std::string folders[] = {caches + "/VRIX", caches + "/VRIX/sdcard"};
    for (const std::string& folder : folders)
    {
        for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1))
        {
            const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
            if (slash == std::string::npos)
                break;
        }
    }
    return 0;
}

const char* PLFileModeForFlags(uint32_t flags)
{
    static const struct
    {
        uint32_t flags;
        const char* modes[3];  // plain, binary, text
    } kModes[] = {
        {0x01, {"r", "rb", "rt"}},   {0x1A, {"w", "wb", "wt"}},   {0x0C, {"a", "ab", "at"}},
        {0x03, {"r+", "r+b", "r+t"}}, {0x1B, {"w+", "w+b", "w+t"}}, {0x0D, {"a+", "a+b", "a+t"}},
    };
    const uint32_t mode = flags & ~(kPLFileBinary | kPLFileText);
    for (const auto& entry : kModes)
    {
        if (entry.flags == mode)
            return entry.modes[(flags & kPLFileBinary) != 0 ? 1 : (flags & kPLFileText) != 0 ? 2 : 0];
    }
    return nullptr;
}

PLFile* PLFileOpen(const PLLocatedPath* located, uint32_t flags)
{
    const int32_t index = PLMatchLocation(located);
    if (index == -1 && (located == nullptr || located->location != nullptr || located->path == nullptr))
        return nullptr;
    char resolved[kPLPathMax + 1];
    uint32_t size = sizeof(resolved);
    if (PLGetLocationFolder(index, located->path, resolved, &size) != 1)
        return nullptr;
    const char* mode = PLFileModeForFlags(flags);
    if (mode == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    // Text and binary streams are the same here: the C library gets the mode
    // without its "t".
    char streamMode[4] = {};
    for (size_t in = 0, out = 0; mode[in] != '\0'; ++in)
    {
        if (mode[in] != 't')
            streamMode[out++] = mode[in];
    }
    // Regular files only: a directory or FIFO would fail (or block) later.
    std::FILE* stream = orvex::platform::OpenRegularStream(resolved, streamMode);
    if (stream == nullptr)
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    return new PLFile{index, stream};
}

int32_t PLFileLocationIndex(const PLFile* file)
{
    return file != nullptr ? file->locationIndex : -1;
}

int PLFileClose(PLFile* file)
{
    if (file == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (std::fclose(file->stream) != 0)
    {
        // The stream is gone all the same: the handle cannot be used again.
        delete file;
        return Fail(kPLErrorFailed);
    }
    delete file;
    return 0;
}

int PLFileFlush(PLFile* file)
{
    if (file == nullptr)
        return Fail(kPLErrorInvalidArgument);
    return std::fflush(file->stream) == 0 ? 0 : Fail(kPLErrorFailed);
}

size_t PLFileRead(PLFile* file, void* buffer, size_t elementSize, size_t count)
{
    if (file == nullptr || buffer == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    const size_t read = std::fread(buffer, elementSize, count, file->stream);
    if (read < count)
        PLSetLastError(kPLErrorFailed);
    return read;
}

size_t PLFileWrite(PLFile* file, const void* data, size_t elementSize, size_t count)
{
    if (file == nullptr || data == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    const size_t written = std::fwrite(data, elementSize, count, file->stream);
    if (written < count)
        PLSetLastError(kPLErrorFailed);
    return written;
}

int PLFileVPrintf(PLFile* file, const char* format, va_list arguments)
{
    if (file == nullptr || format == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    const int written = std::vfprintf(file->stream, format, arguments);
    return written < 0 ? 0 : written;
}

int PLFilePrintf(PLFile* file, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = PLFileVPrintf(file, format, arguments);
    va_end(arguments);
    return written;
}

int PLFileIsEOF(PLFile* file)
{
    if (file == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    return std::feof(file->stream) != 0 ? 1 : 0;
}

int PLFileSeek(PLFile* file, int64_t offset, int32_t origin)
{
    if (file == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (origin < 0 || origin > 2)
        return Fail(kPLErrorOutOfRange);
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return fseeko(file->stream, static_cast<off_t>(offset), whence) == 0 ? 0 : Fail(kPLErrorFailed);
}

int PLFileTell(PLFile* file, uint64_t* position)
{
    if (file == nullptr || position == nullptr)
        return Fail(kPLErrorInvalidArgument);
    const off_t at = ftello(file->stream);
    if (at < 0)
        return Fail(kPLErrorFailed);
    *position = static_cast<uint64_t>(at);
    return 0;
}

void PLInstallFolderHooks()
{
    PLSetModuleHooks(PLModule::Folders, PLModuleHooks{&PLCreateDataFolders, nullptr, nullptr});
}

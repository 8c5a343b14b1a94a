// Info files of the download cache are read back from disk, where anything
// may be: the readers must take any text, and never keep more names than the
// file has lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "fuzz/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureFuzzEngine();
    GetFileSystem().MountMemoryFileSystem();
    CreateDirectoryRecursive("mem:/fuzzcache");
    WriteBytesToFile(data, size, "mem:/fuzzcache/__info");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t lines = SplitLines(text).size();

    int64_t time = 0;
    std::vector<std::string> names;
    ReadEntryInfoFile("mem:/fuzzcache", &time, &names);
    if (names.size() > lines)
        __builtin_trap();
    ReadEntryInfoFile("mem:/fuzzcache", &time, nullptr);
    ReadEntryInfoFile("mem:/fuzzcache", nullptr, nullptr);
    int64_t expiry = 0;
    uint64_t oldest = 0;
    ReadCacheInfo("mem:/fuzzcache", expiry, &oldest);
    return 0;
}

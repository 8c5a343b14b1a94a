// The download cache's folder as the disk holds it between runs, made from
// bytes, then indexed by the cache's index thread and used as downloads use
// the cache: room made with one entry in use, an entry touched, the info
// file written and read back. Input: records of [kind][name length][name]
// [content length, two bytes little-endian][content]; kind (low 3 bits)
// 0: an entry folder with the content as its "__info"; 1: a file of the
// content in the last folder made; 2: a folder inside the last one; 3: a
// link in the last folder to a folder above (the content's first byte picks
// which); 4: the content as the cache's own "__info"; 5: a plain file where
// an entry would be; 6: the last folder's "__info" made as large as the
// content's first four bytes say (sparse). Names keep letters, digits and
// "@._-". Whatever the tree, the index is ready in time, holds only the
// entries made, counts their files' bytes, and keeps an entry in use.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/FileUtilities.h"
#include "fuzz/FuzzEngine.h"

namespace
{
namespace fs = std::filesystem;
constexpr int64_t kNow = 1700000000;

struct CacheRoot
{
    CacheRoot() : library("/tmp/bundle_cache_index_" + std::to_string(getpid())) {}
    ~CacheRoot()
    {
        std::error_code ignored;
        fs::remove_all(library, ignored);
    }
    std::string library;
};

std::string SafeName(const uint8_t* bytes, size_t length)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789@._-";
    std::string name;
    for (size_t i = 0; i < length && name.size() < 40; ++i)
        name += kChars[bytes[i] % (sizeof(kChars) - 1)];
    if (name.empty() || name == "." || name == ".." || name == "__info" || name == "__lock")
        name = "e" + name;
    return name;
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureFuzzEngine();
    static const CacheRoot root;
    std::error_code ignored;
    fs::remove_all(root.library, ignored);
    SetLibraryPath(root.library.c_str());
    SetBundleCacheTimeForTests(kNow);
    const fs::path cache = GetCachePath("Shared", true);
    if (cache.empty())
        __builtin_trap();

    std::vector<fs::path> entries;
    fs::path last = cache;
    size_t at = 0;
    while (at + 4 <= size && entries.size() < 64)
    {
        const int kind = data[at] & 7;
        const size_t nameLength = std::min<size_t>(data[at + 1], size - at - 2);
        const std::string name = SafeName(data + at + 2, nameLength);
        at += 2 + nameLength;
        size_t contentLength = 0;
        if (at + 2 <= size)
        {
            contentLength = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
            at += 2;
        }
        const uint8_t* content = data + at;
        at += contentLength;
        switch (kind)
        {
        case 0:
            last = cache / name;
            if (fs::create_directory(last, ignored))
                entries.push_back(last);
            WriteFile(last / "__info", content, contentLength);
            break;
        case 1: WriteFile(last / name, content, contentLength); break;
        case 2:
            if (last != cache && fs::create_directory(last / name, ignored))
                last = last / name;
            break;
        case 3:
        {
            const fs::path targets[] = {".", "..", cache, fs::path(root.library)};
            if (last != cache)
                fs::create_directory_symlink(targets[(contentLength != 0 ? content[0] : 0) % 4], last / name, ignored);
            break;
        }
        case 4: WriteFile(cache / "__info", content, contentLength); break;
        case 5: WriteFile(cache / name, content, contentLength); break;
        case 6:
            if (last != cache && contentLength >= 4)
            {
                const uint64_t length = content[0] | (content[1] << 8) | (content[2] << 16) | (uint64_t(content[3]) << 24);
                if (::truncate((last / "__info").c_str(), static_cast<off_t>(length)) != 0)
                {
                    WriteFile(last / "__info", nullptr, 0);
                    ::truncate((last / "__info").c_str(), static_cast<off_t>(length));
                }
            }
            break;
        default: break;
        }
    }

    {
        BundleCache bundles;
        bundles.SetSizeLimit(4096);
        bundles.Init("Shared", true);
        if (!bundles.WaitUntilReady(30))
            __builtin_trap();
        const std::vector<BundleCacheEntry> index = bundles.GetIndex();
        if (index.size() > entries.size())
            __builtin_trap();
        uint64_t used = 0;
        for (const BundleCacheEntry& entry : index)
        {
            if (std::find(entries.begin(), entries.end(), fs::path(entry.path)) == entries.end())
                __builtin_trap();
            used += entry.size;
        }
        if (static_cast<uint64_t>(bundles.GetBytesUsed()) != used)
            __builtin_trap();
        if (!index.empty())
        {
            const std::string kept = index.front().path;
            bundles.AddInUse(kept);
            bundles.MakeRoom(static_cast<int64_t>(used));
            if (!IsDirectoryCreated(kept))
                __builtin_trap();
            bundles.ReleaseInUse(kept);
            bundles.Touch(index.back().path, kNow);
        }
        bundles.WriteCacheInfo(true);
        int64_t expiry = 0;
        uint64_t oldest = 0;
        if (!ReadCacheInfo(cache.string(), expiry, &oldest) || expiry != kNow + BundleCache::kExpirationDelay)
            __builtin_trap();
    }
    SetBundleCacheTimeForTests(0);
    return 0;
}

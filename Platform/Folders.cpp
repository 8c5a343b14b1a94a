#include "Platform/Folders.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/xattr.h>
#include <unistd.h>

const char* const kBackupExclusionAttributeName = "user.com.apple.MobileBackup";

namespace
{
// Fixed buffers, so that a pointer handed out earlier never dangles.
struct FolderSlot
{
    char path[PATH_MAX] = {};
    bool known = false;
};

std::mutex g_FolderMutex;
FolderSlot g_BundleSlot;
FolderSlot g_CachesSlot;
FolderSlot g_LibrarySlot;

void StoreFolder(FolderSlot& slot, const char* path)
{
    std::strncpy(slot.path, path ? path : "", sizeof(slot.path) - 1);
    slot.path[sizeof(slot.path) - 1] = '\0';
    slot.known = true;
}

void ReadDefaultBundlePath(FolderSlot& slot)
{
    if (const char* fromEnvironment = std::getenv("ORVEX_BUNDLE_PATH"); fromEnvironment && *fromEnvironment)
    {
        StoreFolder(slot, fromEnvironment);
        return;
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length <= 0)
    {
        StoreFolder(slot, "");
        return;
    }
    program[length] = '\0';
    if (char* lastSlash = std::strrchr(program, '/'))
        *(lastSlash == program ? lastSlash + 1 : lastSlash) = '\0';
    StoreFolder(slot, program);
}

void ReadDefaultCachesPath(FolderSlot& slot)
{
    if (const char* own = std::getenv("ORVEX_CACHES_PATH"); own && *own)
        return StoreFolder(slot, own);
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return StoreFolder(slot, xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
    {
        std::string joined = home;
        if (joined.back() != '/')
            joined += '/';
        joined += ".cache";
        return StoreFolder(slot, joined.c_str());
    }
    StoreFolder(slot, "");
}

void ReadDefaultLibraryPath(FolderSlot& slot)
{
    if (const char* own = std::getenv("ORVEX_LIBRARY_PATH"); own && *own)
        return StoreFolder(slot, own);
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return StoreFolder(slot, xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
    {
        std::string joined = home;
        if (joined.back() != '/')
            joined += '/';
        joined += ".local/share";
        return StoreFolder(slot, joined.c_str());
    }
    StoreFolder(slot, "");
}
}

const char* GetBundlePath()
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (!g_BundleSlot.known)
        ReadDefaultBundlePath(g_BundleSlot);
    return g_BundleSlot.path;
}

void SetBundlePath(const char* path)
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (path)
        StoreFolder(g_BundleSlot, path);
    else
        ReadDefaultBundlePath(g_BundleSlot);
}

const char* GetCachesPath()
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (!g_CachesSlot.known)
        ReadDefaultCachesPath(g_CachesSlot);
    return g_CachesSlot.path;
}

void SetCachesPath(const char* path)
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (path)
        StoreFolder(g_CachesSlot, path);
    else
        ReadDefaultCachesPath(g_CachesSlot);
}

const char* GetLibraryPath()
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (!g_LibrarySlot.known)
        ReadDefaultLibraryPath(g_LibrarySlot);
    return g_LibrarySlot.path;
}

void SetLibraryPath(const char* path)
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (path)
        StoreFolder(g_LibrarySlot, path);
    else
        ReadDefaultLibraryPath(g_LibrarySlot);
}

std::string GetUserCachesFolder()
{
    return GetCachesPath();
}

bool SetExcludedFromBackup(const char* path, bool exclude)
{
    if (path == nullptr || *path == '\0')
        return false;
    if (exclude)
    {
        const unsigned char one = 1;
        return setxattr(path, kBackupExclusionAttributeName, &one, 1, 0) == 0;
    }
    return removexattr(path, kBackupExclusionAttributeName) == 0;
}

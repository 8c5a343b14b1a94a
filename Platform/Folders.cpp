/*
 * Keeps four folder paths that are looked up on first use, and marks files to be kept out of the
 * backup. A getter locks the shared mutex, runs its slot's default reader if the slot has no text
 * yet, and returns the stored pointer; a setter stores the given path or, for null, runs that
 * reader again at once. Both ways end in StoreFolder, which relies on the mutex being held
 * already.
 */
#include "Platform/Folders.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/xattr.h>
#include <unistd.h>

const char* const kBackupExclusionAttributeName = "user.com.apple.MobileBackup";

namespace
{
// Each text a getter hands out is a copy of its own that never changes and
// is never freed: a setter on another thread makes a new one, so a caller
// never reads a text while it is rewritten, and no pointer dangles.
struct FolderSlot
{
    const char* path = "";
    // Set even when the stored text is empty, so a folder with no source is looked up once and not
    // at each get.
    bool known = false;
};

// Guards the four slots and g_FolderTexts. It is not recursive: a default reader that called a
// public getter would deadlock.
std::mutex g_FolderMutex;
FolderSlot g_BundleSlot;
FolderSlot g_CachesSlot;
FolderSlot g_LibrarySlot;
FolderSlot g_DocumentsSlot;
// Every text made, kept reachable (the folders are set a few times at most).
std::vector<std::unique_ptr<char[]>>* g_FolderTexts = nullptr;

void StoreFolder(FolderSlot& slot, const char* path)
{
    // Bounds the copy: with a PATH_MAX of 4096, a longer path is cut to its first 4095 bytes.
    const size_t length = strnlen(path ? path : "", PATH_MAX - 1);
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), path ? path : "", length);
    text[length] = '\0';
    if (g_FolderTexts == nullptr)
        g_FolderTexts = new std::vector<std::unique_ptr<char[]>>();
    // Taken before the move empties text; the characters stay where they are when the vector
    // grows.
    slot.path = text.get();
    g_FolderTexts->push_back(std::move(text));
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
    // readlink adds no terminator, so one byte is left for it.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length <= 0)
    {
        StoreFolder(slot, "");
        return;
    }
    program[length] = '\0';
    // "/opt/game/run" gives "/opt/game"; for "/run" the slash is kept, giving "/" and not an empty
    // path.
    if (char* lastSlash = std::strrchr(program, '/'))
        *(lastSlash == program ? lastSlash + 1 : lastSlash) = '\0';
    StoreFolder(slot, program);
}

// The first of: the engine's own variable, the XDG variable (when named),
// HOME joined with the suffix; empty without any of them.
void ReadDefaultUserFolder(FolderSlot& slot, const char* ownVariable, const char* xdgVariable, const char* homeSuffix)
{
    // A variable set to an empty text counts as unset, and the search goes on.
    if (const char* own = std::getenv(ownVariable); own && *own)
        return StoreFolder(slot, own);
    if (xdgVariable != nullptr)
        if (const char* xdg = std::getenv(xdgVariable); xdg && *xdg)
            return StoreFolder(slot, xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
    {
        std::string joined = home;
        // HOME is not empty here, so back() is valid; "/home/u" and "/home/u/" both give
        // "/home/u/.cache".
        if (joined.back() != '/')
            joined += '/';
        joined += homeSuffix;
        return StoreFolder(slot, joined.c_str());
    }
    StoreFolder(slot, "");
}

void ReadDefaultCachesPath(FolderSlot& slot)
{
    ReadDefaultUserFolder(slot, "ORVEX_CACHES_PATH", "XDG_CACHE_HOME", ".cache");
}

void ReadDefaultLibraryPath(FolderSlot& slot)
{
    ReadDefaultUserFolder(slot, "ORVEX_LIBRARY_PATH", "XDG_DATA_HOME", ".local/share");
}

void ReadDefaultDocumentsPath(FolderSlot& slot)
{
    ReadDefaultUserFolder(slot, "ORVEX_DOCUMENTS_PATH", nullptr, "Documents");
}
}

namespace
{
typedef void (*ReadDefaultFolder)(FolderSlot& slot);

const char* GetFolder(FolderSlot& slot, ReadDefaultFolder readDefault)
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    if (!slot.known)
        readDefault(slot);
    return slot.path;
}

void SetFolder(FolderSlot& slot, const char* path, ReadDefaultFolder readDefault)
{
    std::lock_guard<std::mutex> lock(g_FolderMutex);
    // path may come from a getter: its text is copied, and the old one is not freed.
    if (path)
        StoreFolder(slot, path);
    else
        readDefault(slot);
}
}

const char* GetBundlePath()
{
    return GetFolder(g_BundleSlot, &ReadDefaultBundlePath);
}

void SetBundlePath(const char* path)
{
    SetFolder(g_BundleSlot, path, &ReadDefaultBundlePath);
}

const char* GetCachesPath()
{
    return GetFolder(g_CachesSlot, &ReadDefaultCachesPath);
}

void SetCachesPath(const char* path)
{
    SetFolder(g_CachesSlot, path, &ReadDefaultCachesPath);
}

const char* GetLibraryPath()
{
    return GetFolder(g_LibrarySlot, &ReadDefaultLibraryPath);
}

void SetLibraryPath(const char* path)
{
    SetFolder(g_LibrarySlot, path, &ReadDefaultLibraryPath);
}

const char* GetDocumentsPath()
{
    return GetFolder(g_DocumentsSlot, &ReadDefaultDocumentsPath);
}

void SetDocumentsPath(const char* path)
{
    SetFolder(g_DocumentsSlot, path, &ReadDefaultDocumentsPath);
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
        // Flags 0 creates or replaces the attribute, so excluding a path again is no error.
        return setxattr(path, kBackupExclusionAttributeName, &one, 1, 0) == 0;
    }
    return removexattr(path, kBackupExclusionAttributeName) == 0;
}

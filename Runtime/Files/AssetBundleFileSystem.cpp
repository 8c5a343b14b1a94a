/*
 * Resolves archive names to real paths through a locked hash table, and lists the names stored in
 * a bundle. AddRedirect and RemoveRedirect change the table and, with it, whether the handler is
 * mounted in the router. Attach follows the table until a path leaves the archive prefix, then
 * passes the entry to another handler. The shared instance is made on demand and taken down by a
 * registered cleanup. ArchiveEnumerate stands apart: it reads only the archive it is given.
 */
#include "Runtime/Files/AssetBundleFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sparsehash/dense_hash_map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/AssetBundles/BundleArchive.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/LocalFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Threads/Mutex.h"

// Strings hashed by h = h * 33 ^ c from 5381.
struct ArchiveNameHash
{
    size_t operator()(const std::string& text) const
    {
        // Bytes are taken unsigned, so names beyond ASCII hash alike whether or not char is
        // signed. "a" gives 5381 * 33 = 177573, then ^ 97 = 177604.
        size_t h = 5381;
        for (unsigned char c : text)
            h = (h * 33) ^ c;
        return h;
    }
};

namespace
{
const char* const kArchiveEmptyKey = "";
// Redirects followed from one archive name to the next before giving up.
const int kLongestRedirectChain = 16;
const char* const kArchiveDeletedKey = "<>";

// Made on first use by whichever thread asks first (bundles open on the
// loading thread too): made and forgotten under this lock.
std::atomic<AssetBundleFileSystem*> g_AssetBundleFileSystem{nullptr};
// A function-local static is built on first call, so the lock is ready even for a caller running
// during static initialisation.
Mutex& AssetBundleFileSystemLock()
{
    static Mutex lock;
    return lock;
}

// Takes the pointer out first, then unmounts before deleting, so that the router keeps no pointer
// to a dead handler. References handed out earlier end here; a later GetAssetBundleFileSystem
// makes a new instance.
void DestroyAssetBundleFileSystem(void*)
{
    PlainMutexLock lock(AssetBundleFileSystemLock());
    AssetBundleFileSystem* instance = g_AssetBundleFileSystem.exchange(nullptr);
    if (instance == nullptr)
        return;
    if (FileSystem* router = GetFileSystemIfCreated())
        router->Unmount(instance);
    ORVEX_DELETE(instance, kMemFile);
}

InitCleanupRegistration g_AssetBundleFileSystemCleanup(nullptr, &DestroyAssetBundleFileSystem, 0, nullptr);
}

struct AssetBundleFileSystem::RedirectTable
{
    google::dense_hash_map<std::string, std::string, ArchiveNameHash> map;

    RedirectTable() : map(32)
    {
        // dense_hash_map needs its empty key before any insert and its deleted key before any
        // erase. Neither may be stored as a name, which is why the methods below turn both away.
        map.set_empty_key(kArchiveEmptyKey);
        map.set_deleted_key(kArchiveDeletedKey);
        // Shrinks below a fifth full, grows above half full.
        map.set_resizing_parameters(0.2f, 0.5f);
    }
};

AssetBundleFileSystem::AssetBundleFileSystem(const char* prefix)
    : m_Table(new RedirectTable), m_Lock(new RecursiveMutex), m_Prefix(prefix ? prefix : "archive:/"), m_Mounted(false)
{
}

// Does not unmount: whoever destroys a mounted instance has to do that first.
AssetBundleFileSystem::~AssetBundleFileSystem()
{
    delete m_Table;
    delete m_Lock;
}

// A null path yields an empty name, which every caller treats as not storable.
std::string AssetBundleFileSystem::NameOf(const char* path) const
{
    return SkipPathPrefix(path ? path : "", m_Prefix.c_str(), m_Prefix.size(), true);
}

bool AssetBundleFileSystem::AddRedirect(const char* path, const char* realPath)
{
    const std::string name = NameOf(path);
    if (name.empty() || name == kArchiveDeletedKey || realPath == nullptr)
        return false;  // the table's reserved keys
    MutexLock lock(*m_Lock);
    // Without a router the redirect is still stored and true returned; the next AddRedirect tries
    // to mount again.
    if (!m_Mounted)
    {
        if (FileSystem* router = GetFileSystemIfCreated())
        {
            router->Mount(this);
            m_Mounted = true;
        }
    }
    // A name added twice keeps the newer target.
    m_Table->map[name] = realPath;
    return true;
}

void AssetBundleFileSystem::RemoveRedirect(const char* path)
{
    const std::string name = NameOf(path);
    MutexLock lock(*m_Lock);
    if (!name.empty() && name != kArchiveDeletedKey)
        m_Table->map.erase(name);
    UnmountWhenIdle();
}

void AssetBundleFileSystem::RemoveArchive(BundleArchive*)
{
}

// RemoveRedirect calls this with m_Lock already held, so the mutex must stay recursive.
void AssetBundleFileSystem::UnmountWhenIdle()
{
    MutexLock lock(*m_Lock);
    if (!m_Mounted || !m_Table->map.empty())
        return;
    if (FileSystem* router = GetFileSystemIfCreated())
        router->Unmount(this);
    // Cleared even when the router is already gone, so a later AddRedirect mounts afresh.
    m_Mounted = false;
}

size_t AssetBundleFileSystem::GetRedirectCount()
{
    MutexLock lock(*m_Lock);
    return m_Table->map.size();
}

bool AssetBundleFileSystem::FindRedirect(const char* path, std::string& realPath)
{
    const std::string name = NameOf(path);
    if (name.empty() || name == kArchiveDeletedKey)
        return false;
    MutexLock lock(*m_Lock);
    auto it = m_Table->map.find(name);
    if (it == m_Table->map.end())
        return false;
    // Copied under the lock, since another thread may erase the entry right after. On false,
    // realPath is left as it was.
    realPath = it->second;
    return true;
}

bool AssetBundleFileSystem::IsAbsolute(const char* path)
{
    return path != nullptr && std::strncmp(path, m_Prefix.c_str(), m_Prefix.size()) == 0;
}

std::string AssetBundleFileSystem::ToAbsolute(const char* path)
{
    if (IsAbsolute(path))
        return path;
    return AppendPathName(m_Prefix, path ? path : "");
}

// Holds no lock between lookups; each FindRedirect takes its own. With a to archive:/b and b to
// mem:/x, the first lookup gives archive:/b, step 0 gives mem:/x, the loop ends and the handler of
// mem:/x gets the entry.
void AssetBundleFileSystem::Attach(FileEntry& entry)
{
    FileSystem* router = GetFileSystemIfCreated();
    if (router == nullptr)
        return;
    std::string realPath;
    if (!FindRedirect(entry.GetPath(), realPath))
    {
        router->GetLocalFileSystem().Attach(entry);
        return;
    }
    // A redirect may name another archive file: the chain is followed here,
    // a bounded number of steps, so that a loop in the table (its targets come
    // from downloaded bundles) leaves the file unopened instead of recursing
    // without end.
    for (int step = 0; IsAbsolute(realPath.c_str()); ++step)
    {
        std::string next;
        if (!FindRedirect(realPath.c_str(), next))
            break;  // an archive name of no redirect: the local handler, as above
        // Tested after a successful lookup: 16 further hops are followed, and a 17th leaves the
        // entry unattached.
        if (step == kLongestRedirectChain)
            return;
        realPath.swap(next);
    }
    if (!entry.ReplacePath(realPath.c_str()))
        return;  // a cut target would name another file
    // Still an archive path means the chain ended at a name without redirect. The router is not
    // asked, as this handler claims such paths itself.
    if (IsAbsolute(entry.GetPath()))
        router->GetLocalFileSystem().Attach(entry);
    else
        router->FindHandler(entry.GetPath())->Attach(entry);
}

AssetBundleFileSystem& GetAssetBundleFileSystem()
{
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the finished object. The second check, under the lock, keeps two first callers from making
    // two instances.
    if (AssetBundleFileSystem* made = g_AssetBundleFileSystem.load(std::memory_order_acquire))
        return *made;
    PlainMutexLock lock(AssetBundleFileSystemLock());
    if (g_AssetBundleFileSystem.load(std::memory_order_relaxed) == nullptr)
        g_AssetBundleFileSystem.store(ORVEX_NEW(AssetBundleFileSystem, kMemFile)("archive:/"), std::memory_order_release);
    return *g_AssetBundleFileSystem.load(std::memory_order_relaxed);
}

// Needs archive.files sorted by name in std::string order. For prefix "b/" over a/x, b/1, b/2, c
// the search lands on b/1 and the loop stops at c. Records are appended; what the list held stays.
bool ArchiveEnumerate(const BundleArchive& archive, const char* prefix, FileInfoList* list, uint32_t flags)
{
    if (list == nullptr)
        return false;
    const std::string start = prefix ? prefix : "";
    auto it = std::lower_bound(archive.files.begin(), archive.files.end(), start,
                               [](const BundleArchiveEntry& entry, const std::string& key) { return entry.name < key; });
    for (; it != archive.files.end(); ++it)
    {
        const std::string& name = it->name;
        if (name.compare(0, start.size(), start) != 0)
            break;  // sorted: no later name has the prefix
        // Skipped rather than cut, as a cut path would name another file. The copy below takes the
        // terminator too, so info.path has to hold kMaxFilePathLength + 1 bytes.
        if (name.size() > kMaxFilePathLength)
            continue;
        FileInfo info{};
        std::memcpy(info.path, name.c_str(), name.size() + 1);
        // The filter gets the last path part: b.txt for a/b.txt, the whole name when there is no
        // slash.
        const size_t slash = name.rfind('/');
        if (IsFileInfoFilteredOut(info, name.c_str() + (slash == std::string::npos ? 0 : slash + 1), flags))
            continue;
        list->push_back(info);
    }
    return true;
}

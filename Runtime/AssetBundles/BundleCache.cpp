/*
 * Stores bundles in folders on disk below a common root and keeps a cache within its size and age
 * limits. The manager is made on first use and opens the shared cache, whose Init starts a thread
 * that walks the folder, deletes expired entries and indexes the rest by time. MakeRoom later
 * evicts from the old end of that index. The index, the byte count and the paths in use are shared
 * under m_Mutex, while m_Ready tells that the index is complete; wait for it before relying on the
 * contents. Small text files named __info carry times and file names between runs.
 */
#include "Runtime/AssetBundles/BundleCache.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "Platform/Crypto/Digest.h"
#include "Platform/Folders.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kCacheRootName[] = "OrvexCache";
const char kTempFolderName[] = "Temp";
const char kInfoFileName[] = "__info";
const char kLockFileName[] = "__lock";
const char kSharedCacheName[] = "Shared";
// The largest int64_t: MakeRoom subtracts the bytes used from the limit, which can't overflow
// while that count is not negative.
const int64_t kUnlimitedCacheSize = 0x7FFFFFFFFFFFFFFFll;

// Zero means that no time is pinned and the system clock is used, so storing 0 also ends a pin.
std::atomic<int64_t> g_PinnedCacheTime{0};
BundleCacheManager* g_BundleCacheManager = nullptr;

void DestroyBundleCacheManager(void*)
{
    if (g_BundleCacheManager)
    {
        delete g_BundleCacheManager;
        g_BundleCacheManager = nullptr;
    }
}
InitCleanupRegistration g_BundleCacheManagerRegistration(nullptr, &DestroyBundleCacheManager, 0);

bool WriteWholeFile(const std::string& path, const std::string& text)
{
    File file;
    if (!file.Open(path, kFileWrite))
        return false;
    const bool written = file.Write(text.data(), text.size());
    file.Close();
    return written;
}

// Info files hold a few lines and a name per file of their entry: a larger
// one is not an info file (its length would size the read).
constexpr uint64_t kMaxInfoFileBytes = uint64_t(16) << 20;

bool ReadInfoText(const std::string& path, std::string& text)
{
    // Emptied first, so that a file refused for its length does not leave earlier text in the
    // caller's string.
    text.clear();
    return GetFileLength(path) <= kMaxInfoFileBytes && ReadStringFromFile(&text, path);
}

// Decimal of a line, as the C library reads it ("" and garbage give 0).
long long LineNumber(const std::string& line)
{
    return std::strtoll(line.c_str(), nullptr, 10);
}
}

int64_t GetBundleCacheTime()
{
    const int64_t pinned = g_PinnedCacheTime.load();
    return pinned != 0 ? pinned : static_cast<int64_t>(std::time(nullptr));
}

void SetBundleCacheTimeForTests(int64_t seconds)
{
    g_PinnedCacheTime.store(seconds);
}

// A final newline does not add an empty last line, but empty lines in between count: "a\n\nb\n"
// gives "a", "" and "b". The readers below test the number of lines, so they depend on this.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size())
    {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// ---- folders ---------------------------------------------------------------------

std::string GetCacheRoot()
{
    const std::string library = GetLibraryPath();
    if (library.empty())
        return std::string();
    return AppendPathName(library, kCacheRootName);
}

// Empty when there is no library folder, or when create is set and the folder can't be made. An
// empty name stands for the root itself. Without create the path is returned whether or not it
// exists.
std::string GetCachePath(const std::string& name, bool create)
{
    const std::string root = GetCacheRoot();
    if (root.empty())
        return std::string();
    const std::string path = name.empty() ? root : AppendPathName(root, name);
    if (create && !CreateDirectoryRecursive(path))
        return std::string();
    return path;
}

std::string NewCacheTempFolder()
{
    const std::string temp = GetCachePath(kTempFolderName, true);
    if (temp.empty())
        return std::string();
    // A fresh GUID gives each caller a folder of its own, so downloads running side by side do not
    // mix their files.
    const std::string folder = AppendPathName(temp, GUIDToString(GenerateGUID()));
    if (!CreateDirectoryRecursive(folder))
        return std::string();
    return folder;
}

uint64_t GetDirectorySize(const std::string& path)
{
    // Links are not followed (one back to a folder above would count the
    // tree again and again, each time deeper), and the walk keeps its own
    // list of folders rather than recursing.
    std::vector<std::string> folders{path};
    uint64_t total = 0;
    while (!folders.empty())
    {
        // The name is moved out before pop_back destroys the element it came from.
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        std::set<std::string> items;
        GetFolderContentsAtPath(folder, items);
        for (const std::string& item : items)
        {
            FileEntry entry(PathToAbsolutePath(item));
            if (entry.IsSymbolicLink())
                continue;
            if (entry.IsDirectoryCreated())
                folders.push_back(item);
            else
                total += GetFileLength(item);
        }
    }
    return total;
}

// ---- info files ---------------------------------------------------------------------

size_t WriteEntryInfoFile(const std::string& folder, const std::vector<std::string>& names, const std::string* current)
{
    // The layout is the mark -1, the time, the number of names, then one name per line. Files "a"
    // and "b" at time 1000 give "-1\n1000\n2\na\nb\n", and the function returns its length, 14; 0
    // means that the write failed.
    std::string text = "-1\n";
    text += Format("%d\n", static_cast<int32_t>(GetBundleCacheTime()));
    text += Format("%d\n", static_cast<int32_t>(names.size()));
    for (const std::string& name : names)
    {
        text += name;
        text += '\n';
    }
    const std::string path = AppendPathName(folder, kInfoFileName);
    // Rewriting the same bytes would cost a truncation and a write (and the
    // wait for the disk) for nothing.
    if ((current == nullptr || *current != text) && !WriteWholeFile(path, text))
        return 0;
    SetFileFlags(path, 3, 3);
    return text.size();
}

bool ReadEntryInfoFile(const std::string& folder, int64_t* time, std::vector<std::string>* names, std::string* bytes)
{
    std::string read;
    // With bytes given, the file is read straight into the caller's string, which can then be
    // passed to WriteEntryInfoFile as current to spare an unchanged rewrite.
    std::string& text = bytes != nullptr ? *bytes : read;
    text.clear();
    if (!ReadInfoText(AppendPathName(folder, kInfoFileName), text))
        return false;
    const std::vector<std::string> lines = SplitLines(text);
    // The negative first line tells an entry's file from the one of the cache folder, which has
    // the same name but begins with an expiry time.
    if (lines.size() < 2 || LineNumber(lines[0]) >= 0)
        return false;
    // Set as soon as the second line is there, so the caller may have a time even when the names
    // turn out incomplete and the result is false.
    if (time)
        *time = static_cast<int32_t>(LineNumber(lines[1]));
    if (names == nullptr)
        return lines.size() >= 3;
    if (lines.size() < 3)
        return false;
    const long long count = LineNumber(lines[2]);
    names->clear();
    if (count <= 0)
        return lines.size() >= 4;
    // Only as many names as there are lines: the count is not trusted to size anything.
    const size_t present = lines.size() - 3;
    // With a count of 5 but three name lines, present is 3, the three names are handed over and
    // the result is false, as 5 is more than 3. A count of 2 with the same lines gives two names
    // and true.
    const size_t wanted = static_cast<unsigned long long>(count) < present ? static_cast<size_t>(count) : present;
    names->assign(lines.begin() + 3, lines.begin() + 3 + static_cast<std::ptrdiff_t>(wanted));
    return static_cast<unsigned long long>(count) <= present;
}

bool ReadCacheInfo(const std::string& folder, int64_t& expiry, uint64_t* oldest)
{
    std::string text;
    if (!ReadInfoText(AppendPathName(folder, kInfoFileName), text))
        return false;
    const std::vector<std::string> lines = SplitLines(text);
    if (lines.empty())
        return false;
    // The lines are those WriteCacheInfo writes: expiry, a number above zero, oldest entry time. A
    // file with fewer lines still gives the expiry, and oldest then keeps the caller's value.
    expiry = static_cast<int32_t>(LineNumber(lines[0]));
    if (oldest && lines.size() >= 3 && LineNumber(lines[1]) > 0)
        *oldest = std::strtoull(lines[2].c_str(), nullptr, 10);
    return true;
}

bool MoveIntoCache(const std::string& from, const std::string& to)
{
    if (!MoveFileOrDirectory(from, to))
        return false;
    // Applied after the move, when the entry stands at its final path; a failed move leaves the
    // flags alone.
    SetFileFlags(to, 1, 0);
    return true;
}

void CleanCacheTempFolder()
{
    const std::string temp = GetCachePath(kTempFolderName, false);
    if (temp.empty() || !IsDirectoryCreated(temp))
        return;
    std::set<std::string> items;
    GetFolderContentsAtPath(temp, items);
    for (const std::string& item : items)
    {
        const std::string lock = AppendPathName(item, kLockFileName);
        // A folder whose lock file exists and is held is still being filled by someone and stays.
        // Folders left over without a held lock are deleted.
        if (!FileExists(lock) || !IsFileLocked(item))
            DeleteFileOrDirectory(item, true);
    }
}

// ---- the cache ------------------------------------------------------------------------

BundleCache::BundleCache()
{
    // Names the thread; it is started by Init.
    m_IndexThread.SetName("ReadCacheIndex");
}

BundleCache::~BundleCache()
{
    // Setting the ready flag makes the loop in ReadIndex stop at its next folder. The wait must
    // follow, because the thread uses this object's members until it ends.
    m_Ready = true;
    m_IndexThread.WaitForExit(true);
}

void BundleCache::Init(const std::string& name, bool readIndex)
{
    m_Name = name;
    // A default for a cache without a readable info file; the stored expiry replaces it when there
    // is one.
    m_ExpiryTime = GetBundleCacheTime() + m_ExpirationDelay;
    int64_t expiry = 0;
    if (ReadCacheInfo(GetCachePath(m_Name, false), expiry, nullptr))
        m_ExpiryTime = expiry;
    if (readIndex)
    {
        // An earlier index thread has to be finished before the index is cleared, or it would add
        // its remaining entries to the new one and count their bytes twice.
        m_IndexThread.WaitForExit(true);
        m_Ready = false;
        {
            MutexLock lock(m_Mutex);
            m_BytesUsed = 0;
            m_Index.clear();
        }
        // If the thread can't start, the cache is declared ready with an empty index, so that
        // nobody waits for a reader that does not exist.
        if (!m_IndexThread.Run(&BundleCache::ReadIndexThread, this))
            m_Ready = true;
    }
    else
        m_Ready = true;
}

void* BundleCache::ReadIndexThread(void* cache)
{
    static_cast<BundleCache*>(cache)->ReadIndex();
    return nullptr;
}

void BundleCache::ReadIndex()
{
    const std::string folder = GetCachePath(m_Name, false);
    std::set<std::string> items;
    if (!folder.empty())
        GetFolderContentsAtPath(folder, items);
    for (const std::string& item : items)
    {
        // The ready flag is false while this thread works, so finding it set means that the
        // destructor wants the walk to end.
        if (m_Ready || m_IndexThread.IsQuitSignaled())
            break;
        // Plain files such as the cache's own __info are not entries and are passed over.
        if (IsDirectoryCreated(item))
            AddToIndex(item, GetDirectorySize(item));
    }
    // WriteCacheInfo locks m_Mutex again on this thread, so this relies on a mutex that its holder
    // may lock more than once. The flag is set last, when the index is filled and the info file
    // has been dealt with.
    MutexLock lock(m_Mutex);
    WriteCacheInfo(false);
    m_Ready = true;
}

// Looks at the flag in short sleeps until it is set or the time has run out, and returns whether
// the index is ready. Once it is, the thread has little left to do and is waited for, so it is
// gone on a true result.
bool BundleCache::WaitUntilReady(double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!m_Ready && std::chrono::steady_clock::now() < deadline)
        Thread::Sleep(0.001);
    if (m_Ready)
        m_IndexThread.WaitForExit(false);
    return m_Ready;
}

std::string BundleCache::GetPath(const std::string& name, bool create)
{
    const std::string folder = GetCachePath(m_Name, create);
    if (folder.empty())
        return folder;
    return AppendPathName(folder, name);
}

// Derives an entry's folder name from the last part of its key, without the query, plus the hash:
// "dir/level.bundle?v=2" counts as "level.bundle". With both hash halves 0 the name alone decides.
// The result must stay the same for the same input, or entries already on disk are no longer
// found.
std::string BundleCache::GetFolderName(const std::string& cacheKey, uint64_t hashLow, uint64_t hashHigh)
{
    std::string text = GetLastPathNameComponent(cacheKey);
    const size_t query = text.find('?');
    if (query != std::string::npos)
        text.erase(query);
    if (hashLow != 0 || hashHigh != 0)
    {
        uint8_t bytes[16];
        // Each half is written lowest byte first, the low half in front, whatever the machine's
        // byte order: a hashLow of 0x0102 starts the hex text with "0201".
        for (int i = 0; i < 8; ++i)
        {
            bytes[i] = static_cast<uint8_t>(hashLow >> (8 * i));
            bytes[8 + i] = static_cast<uint8_t>(hashHigh >> (8 * i));
        }
        text += BytesToHexString(bytes, 16);
    }
    return orvex::platform::SHA1HexDigest(text);
}

void BundleCache::AddToIndex(const std::string& path, uint64_t size)
{
    int64_t time = 0;
    if (!ReadEntryInfoFile(path, &time, nullptr))
        time = 0;
    // With a delay of 100 and the clock at 1000, an entry of time 899 is deleted and one of 900
    // stays. An entry without a readable time has time 0; it is not deleted here, but sorts to the
    // old end of the index.
    if (time > 0 && time < GetBundleCacheTime() - m_ExpirationDelay)
    {
        DeleteFileOrDirectory(path, true);
        return;
    }
    BundleCacheEntry entry;
    entry.path = path;
    entry.size = size;
    entry.time = static_cast<uint64_t>(time > 0 ? time : 0);
    const std::string name = GetLastPathNameComponent(path);
    // A number after the last '@' is the version, so "name@3" gives 3; a name without one keeps
    // the entry's default version.
    const size_t at = name.rfind('@');
    if (at != std::string::npos)
        entry.version = static_cast<int32_t>(std::strtol(name.c_str() + at + 1, nullptr, 10));
    MutexLock lock(m_Mutex);
    m_BytesUsed += static_cast<int64_t>(size);
    m_Index.emplace(entry.time, entry);
}

// Evicts entries from the oldest on until bytes fit below the limit. With a limit of 100, 90 used
// and 30 wanted, deleting an oldest entry of 25 leaves 65 used and 35 free, and the loop stops.
// Locked entries and those in use are stepped over, so it may end with false after having deleted
// some. The room is not reserved: the byte count does not include the coming data.
bool BundleCache::MakeRoom(int64_t bytes)
{
    MutexLock lock(m_Mutex);
    for (auto it = m_Index.begin(); it != m_Index.end() && m_SizeLimit - m_BytesUsed < bytes;)
    {
        const BundleCacheEntry& entry = it->second;
        if (IsDirectoryCreated(entry.path) && !IsFileLocked(entry.path) && m_InUse.count(entry.path) == 0 &&
            DeleteFileOrDirectory(entry.path, true))
        {
            // Counted down and taken out of the index after the folder was really deleted, so both
            // go on describing what is on disk.
            m_BytesUsed -= static_cast<int64_t>(entry.size);
            it = m_Index.erase(it);
        }
        else
            ++it;
    }
    return m_SizeLimit - m_BytesUsed >= bytes;
}

void BundleCache::Touch(const std::string& path, uint64_t time)
{
    MutexLock lock(m_Mutex);
    for (auto it = m_Index.begin(); it != m_Index.end(); ++it)
        if (it->second.path == path)
        {
            // The time is the key of the index, so an entry can't be changed in place: it is
            // copied, erased and put back under the new time. The return is needed because the
            // erase made the iterator invalid. An unknown path changes nothing.
            BundleCacheEntry entry = it->second;
            m_Index.erase(it);
            entry.time = time;
            m_Index.emplace(time, entry);
            return;
        }
}

void BundleCache::AddInUse(const std::string& path)
{
    MutexLock lock(m_Mutex);
    // MakeRoom leaves these paths alone. It compares them as text, so the path has to be spelled
    // exactly like the one in the index, and it should be added before the entry's files are
    // opened.
    m_InUse.insert(path);
}

void BundleCache::ReleaseInUse(const std::string& path)
{
    MutexLock lock(m_Mutex);
    m_InUse.erase(path);
}

int64_t BundleCache::GetBytesUsed()
{
    MutexLock lock(m_Mutex);
    return m_BytesUsed;
}

// A copy in the order of the index, which stays valid when other threads change the cache.
std::vector<BundleCacheEntry> BundleCache::GetIndex()
{
    MutexLock lock(m_Mutex);
    std::vector<BundleCacheEntry> entries;
    for (const auto& item : m_Index)
        entries.push_back(item.second);
    return entries;
}

void BundleCache::WriteCacheInfo(bool updateExpiry)
{
    const std::string folder = GetCachePath(m_Name, false);
    // The folder is not created for the sake of its info file: a cache that was never written to
    // leaves nothing on disk.
    if (folder.empty() || !IsDirectoryCreated(folder))
        return;
    MutexLock lock(m_Mutex);
    if (updateExpiry)
        m_ExpiryTime = GetBundleCacheTime() + m_ExpirationDelay;
    // The index is ordered by time, so its first key is the oldest; an empty index writes 0. The 1
    // in the second line is what lets ReadCacheInfo accept the third.
    const unsigned long long oldest = m_Index.empty() ? 0ull : static_cast<unsigned long long>(m_Index.begin()->first);
    const std::string text = Format("%llu\n%d\n%llu\n", static_cast<unsigned long long>(m_ExpiryTime), 1, oldest);
    const std::string path = AppendPathName(folder, kInfoFileName);
    if (WriteWholeFile(path, text))
        SetFileFlags(path, 10, 10);
}

// ---- the manager ----------------------------------------------------------------------------

BundleCacheManager::~BundleCacheManager()
{
    Shutdown();
}

void BundleCacheManager::Shutdown()
{
    // Deleting the cache waits for its index thread. Deleting null does nothing, so this may run
    // before a cache exists and again from the destructor.
    delete m_CurrentCache;
    m_CurrentCache = nullptr;
}

void BundleCacheManager::Init()
{
    Shutdown();
    SetCurrentCache(kSharedCacheName, kUnlimitedCacheSize);
    CleanCacheTempFolder();
}

void BundleCacheManager::SetCurrentCache(const std::string& name, int64_t sizeLimit)
{
    // The old cache and its thread are gone before the new one starts, so two readers do not work
    // at once. Pointers to the previous cache are invalid from here on.
    Shutdown();
    m_CurrentCache = new BundleCache();
    // Set before Init, which starts the index thread.
    m_CurrentCache->SetSizeLimit(sizeLimit);
    m_CurrentCache->Init(name, true);
}

BundleCacheManager& GetBundleCacheManager()
{
    // Decompression threads may be the first to ask.
    static std::mutex creation;
    // Held through Init as well, so a second caller waits and does not get a manager that has no
    // cache yet. Nothing that Init runs on this thread may call this function, as a std::mutex
    // can't be locked twice by its holder.
    std::lock_guard<std::mutex> lock(creation);
    if (g_BundleCacheManager == nullptr)
    {
        g_BundleCacheManager = new BundleCacheManager();
        g_BundleCacheManager->Init();
    }
    return *g_BundleCacheManager;
}

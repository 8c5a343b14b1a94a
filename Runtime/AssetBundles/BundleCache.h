#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

// The download cache: extracted downloads kept on disk between runs under
// "OrvexCache" in the Library folder. Each running disk-cache download
// extracts into its own folder under "Temp"; a finished one moves into the
// current cache ("Shared") under a name made from its address and version.
// Entries unused for 150 days are deleted when the index is read; when a new
// download needs room, the oldest entries go first.

struct BundleCacheEntry
{
    std::string path;   // the entry folder
    uint64_t size = 0;  // bytes
    int32_t version = 0;  // the number after the last '@' of the folder name
    uint64_t time = 0;  // seconds since the epoch; 0 when unknown
};

class BundleCache
{
public:
    static constexpr int64_t kExpirationDelay = 12960000;  // 150 days

    BundleCache();
    ~BundleCache();
    BundleCache(const BundleCache&) = delete;
    BundleCache& operator=(const BundleCache&) = delete;

    // Takes the expiry from the info file, and with readIndex starts the
    // thread "ReadCacheIndex" that indexes the existing entries.
    void Init(const std::string& name, bool readIndex);

    // The cache folder joined with name; with create, the folders are made
    // (empty when that fails).
    std::string GetPath(const std::string& name, bool create);
    // The 40 hex digits of the SHA-1 of the address's last component (cut at
    // its first '?') followed by the version hash's 32 hex digits (none for a
    // zero hash).
    static std::string GetFolderName(const std::string& cacheKey, uint64_t hashLow, uint64_t hashHigh);

    // True when bytes fit under the size limit, after evicting the oldest
    // entries that are neither locked nor in use.
    bool MakeRoom(int64_t bytes);
    // Indexes a cached folder, or deletes it when it has expired.
    void AddToIndex(const std::string& path, uint64_t size);
    // Gives the indexed entry at path a new time.
    void Touch(const std::string& path, uint64_t time);
    void AddInUse(const std::string& path);
    void ReleaseInUse(const std::string& path);
    // Writes the cache info file (expiry, 1, oldest entry's time) when the
    // cache folder exists; with updateExpiry the expiry moves to now + delay.
    void WriteCacheInfo(bool updateExpiry);

    const std::string& GetName() const { return m_Name; }
    int64_t GetSizeLimit() const { return m_SizeLimit; }
    void SetSizeLimit(int64_t limit) { m_SizeLimit = limit; }
    int64_t GetBytesUsed();
    int64_t GetExpiryTime() const { return m_ExpiryTime; }
    bool IsReady() const { return m_Ready.load(); }
    // Waits (bounded) for the index thread to end; true when the index is ready.
    bool WaitUntilReady(double timeoutSeconds);
    // The indexed entries, oldest first.
    std::vector<BundleCacheEntry> GetIndex();

private:
    static void* ReadIndexThread(void* cache);
    void ReadIndex();

    std::string m_Name;
    int64_t m_ExpiryTime = 0;
    int64_t m_BytesUsed = 0;
    int64_t m_SizeLimit = 0;
    int64_t m_ExpirationDelay = kExpirationDelay;
    Thread m_IndexThread;
    RecursiveMutex m_Mutex;
    std::atomic<bool> m_Ready{false};  // set by the index thread, read by any
    std::multimap<uint64_t, BundleCacheEntry> m_Index;  // by time, equal times in insertion order
    std::set<std::string> m_InUse;
};

class BundleCacheManager
{
public:
    BundleCacheManager() = default;
    ~BundleCacheManager();
    BundleCacheManager(const BundleCacheManager&) = delete;
    BundleCacheManager& operator=(const BundleCacheManager&) = delete;

    // Current cache "Shared" without a size limit; removes the temporary
    // folders that no running download holds.
    void Init();
    void SetCurrentCache(const std::string& name, int64_t sizeLimit);
    BundleCache* GetCurrentCache() { return m_CurrentCache; }
    // Stops the index thread and drops the cache (shutdown, tests).
    void Shutdown();

private:
    BundleCache* m_CurrentCache = nullptr;
};

// The manager, made and initialised on first use; destroyed by the engine's
// cleanup pass.
BundleCacheManager& GetBundleCacheManager();

// "OrvexCache" in the Library folder; empty when there is no Library folder.
std::string GetCacheRoot();
// The root joined with name; with create the folders are made and an empty
// text means failure. An empty name without create is the root.
std::string GetCachePath(const std::string& name, bool create);
// A new folder under the root's "Temp", named by a new GUID; empty on failure.
std::string NewCacheTempFolder();
// Writes folder/"__info": "-1", now, the number of names, the names, each
// line ended by a line feed. Returns the bytes written, 0 on failure. With
// current (the file's bytes as last read) equal to that text, the file is
// left as it is.
size_t WriteEntryInfoFile(const std::string& folder, const std::vector<std::string>& names,
                          const std::string* current = nullptr);
// Reads folder/"__info"; time, names and the file's bytes are optional outputs.
bool ReadEntryInfoFile(const std::string& folder, int64_t* time, std::vector<std::string>* names,
                       std::string* bytes = nullptr);
// Renames the folder into place and clears its backup-exclusion mark.
bool MoveIntoCache(const std::string& from, const std::string& to);
// Deletes every item of root/"Temp" that has no "__lock" file or is not locked.
void CleanCacheTempFolder();
// Line 1 of a cache info file as the expiry; line 3 as the oldest time when
// line 2 is above 0. False when the file cannot be read.
bool ReadCacheInfo(const std::string& folder, int64_t& expiry, uint64_t* oldest);
// Sum of the lengths of every file below the folder (links not followed).
uint64_t GetDirectorySize(const std::string& path);
// Lines of a text split at line feeds; empty pieces kept, none after a final one.
std::vector<std::string> SplitLines(const std::string& text);

// The cache's clock: seconds since the epoch. Tests pin it (0 returns to the
// system clock).
int64_t GetBundleCacheTime();
void SetBundleCacheTimeForTests(int64_t seconds);

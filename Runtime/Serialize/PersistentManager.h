#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/dynamic_array.h"

class AfterLoadQueue;
class IntegrationQueue;
class ResourceImage;
class SerializedFile;
struct ExternalFileReference;
struct SerializedObjectEntry;

// Which object of which file: the manager's file index and the path ID.
struct SerializedObjectKey
{
    int32_t serializedFileIndex;
    int64_t pathID;

    friend bool operator<(const SerializedObjectKey& a, const SerializedObjectKey& b)
    {
        return a.serializedFileIndex != b.serializedFileIndex ? a.serializedFileIndex < b.serializedFileIndex
                                                              : a.pathID < b.pathID;
    }
    friend bool operator==(const SerializedObjectKey& a, const SerializedObjectKey& b)
    {
        return a.serializedFileIndex == b.serializedFileIndex && a.pathID == b.pathID;
    }
};

// Progress of a batch load: after each object done = min(done + 1, total),
// and *progress = done * weight / total (1 with a total of 0).
struct LoadProgress
{
    typedef void (*Callback)(Object* object, void* userData);

    float* progress = nullptr;
    float weight = 1.0f;
    float total = 0.0f;
    float done = 0.0f;
    Callback callback = nullptr;
    void* userData = nullptr;

    void Step();
    void ObjectRead(Object* object)
    {
        if (callback != nullptr)
            callback(object, userData);
    }
};

// The pair (file index, path ID) <-> instance ID of every stored object the
// manager has met. Stored objects get positive even IDs: each new one is the
// highest so far plus 2. A preallocated range gives the objects of one file
// base + 2 x path ID by arithmetic alone, without touching the maps.
class SerializedObjectRemapper
{
public:
    // The highest instance ID a stored object can have; a preallocated range
    // may reach no higher than kMaxPreallocatedInstanceID, so that one file's
    // path IDs can never use up the IDs of every later load.
    static constexpr InstanceID kMaxStoredInstanceID = 0x7FFFFFFE;
    static constexpr InstanceID kMaxPreallocatedInstanceID = 0x3FFFFFFE;

    bool FindKey(InstanceID instanceID, SerializedObjectKey& key) const;
    // 0 for file index -1, and when no ID is left.
    InstanceID GetOrCreateInstanceID(const SerializedObjectKey& key)
    {
        // Inside the preallocated range by arithmetic; a path ID of the file
        // that lies outside it (a reference to an object the load does not
        // list) goes through the maps instead of wrapping into other objects' IDs.
        // (No range: the last path ID is -1 and no file index matches -1.)
        if (key.serializedFileIndex == m_PreallocatedFileIndex && key.pathID >= 0 &&
            key.pathID <= m_PreallocatedLastPathID)
            return static_cast<InstanceID>(static_cast<int64_t>(m_PreallocatedBase) + 2 * key.pathID);
        return FindOrAddInstanceID(key);
    }
    // Every key of the file, and their IDs, go.
    void RemoveFile(int32_t fileIndex);
    void RemoveInstanceID(InstanceID instanceID);
    // The IDs of the file's keys whose objects are registered now.
    void CollectLoadedInstanceIDs(int32_t fileIndex, std::set<InstanceID>& out) const;

    InstanceID GetHighestInstanceID() const { return m_HighestInstanceID; }
    void SetHighestInstanceID(InstanceID id) { m_HighestInstanceID = id; }
    void SetPreallocatedRange(InstanceID base, InstanceID end, int32_t fileIndex);
    void ClearPreallocatedRange() { SetPreallocatedRange(0, 0, -1); }
    bool IsPreallocatedFile(int32_t fileIndex) const { return m_PreallocatedFileIndex != -1 && m_PreallocatedFileIndex == fileIndex; }
    size_t GetKeyCount() const { return m_KeyToID.size(); }

private:
    // The maps' ID of the key, made when new.
    InstanceID FindOrAddInstanceID(const SerializedObjectKey& key);

    std::map<SerializedObjectKey, InstanceID> m_KeyToID;
    std::map<InstanceID, SerializedObjectKey> m_IDToKey;
    InstanceID m_HighestInstanceID = 0;
    InstanceID m_PreallocatedBase = 0;
    InstanceID m_PreallocatedEnd = 0;
    int32_t m_PreallocatedFileIndex = -1;
    int64_t m_PreallocatedLastPathID = -1;  // (end - base) / 2 while a range is set
};

// The single owner of every serialized file the engine reads. It numbers each
// path it meets with a file index, opens files when an object in them is first
// needed, gives every stored object an instance ID and turns file-local
// references into instance IDs while a file is read. Reading objects may run
// on a loading thread; integrating them (registering and waking) runs on the
// main thread.
//
// The lock order of the object model and its persistence, for every thread:
//   1. the main lock (files, the file tables, the remapper);
//   2. the loading lock (the loading map);
//   3. the object lock of the instance-ID map (LockObjectRegistry, BaseObject).
// A thread holding one may take a later one, never an earlier one: holding
// the loading lock it lets go before it takes the main lock (LoadObject takes
// a ready object first), and holding the object lock it takes neither of the
// manager's locks (lookups that may also find a loading object take the
// loading lock first). The stream-name lock only guards the names of streams
// and is taken last, inside the main lock. All four are recursive.
class PersistentManager
{
public:
    struct StreamEntry
    {
        SerializedFile* file = nullptr;
        dynamic_array<int64_t>* destroyedPathIDs = nullptr;  // made on first use
        int32_t loadStatus = 0;
    };

    explicit PersistentManager(int cacheBlockCount);
    virtual ~PersistentManager();
    PersistentManager(const PersistentManager&) = delete;
    PersistentManager& operator=(const PersistentManager&) = delete;

    // ---- the file table
    virtual int FindOrAddFileReference(const ExternalFileReference& reference, bool create) = 0;
    // The file index of a path; -1 when unknown and create is false.
    virtual int FindOrAddPathName(const std::string& path, bool create) = 0;
    virtual std::string GetPathNameAt(int fileIndex) const = 0;
    virtual ExternalFileReference GetFileReferenceAt(int fileIndex) const;

    void Lock() { m_MainLock.Lock(); }
    void Unlock() { m_MainLock.Unlock(); }

    // The entry of a file index, opening its file first when it is closed and
    // exists. The caller holds the main lock.
    StreamEntry& GetOrOpenFile(int fileIndex);
    // The open file of a path (added to the table when new), or null.
    SerializedFile* GetFile(const std::string& path);
    bool IsFileOpen(const std::string& path);
    // An empty replacement removes the path's remap; a path (compared without
    // ASCII case) that has one keeps it. No lock: set before files open.
    void SetPathRemap(const std::string& path, const std::string& replacement);
    // The replacement, or else the path's absolute form.
    std::string RemapPath(const std::string& path) const;

    // Opens a file, or a stretch of a container, under a path name of its own.
    bool OpenStream(const std::string& pathName, const std::string& filePath, uint32_t options, size_t baseOffset,
                    int64_t length);
    void CloseStream(const std::string& pathName, bool freeDestroyedList);
    bool IsStreamRegistered(const std::string& pathName);
    // Closes every open file that is no stream and holds no destroyed object.
    void UnloadUnusedFiles();
    // What to show when loading the path failed; empty when it did not. Safe
    // from the loading thread (it takes the main lock).
    std::string GetLoadErrorText(const std::string& path);

    // ---- instance IDs
    bool InstanceIDToKey(InstanceID instanceID, SerializedObjectKey& key);
    InstanceID GetInstanceIDForPath(const std::string& path, int64_t pathID);
    int GetSerializedClassID(InstanceID instanceID);
    int GetSerializedClassIDForPath(const std::string& path, int64_t pathID);
    // The open file holding the path ID, or null (also for destroyed path IDs).
    // The caller holds the main lock.
    SerializedFile* FindFileHoldingObject(int fileIndex, int64_t pathID);
    void CollectPathIDsOfFile(const std::string& path, dynamic_array<int64_t>& out);
    void CollectObjectsOfFile(const std::string& path, dynamic_array<int64_t>& pathIDs, dynamic_array<int>& classIDs);
    void CollectLoadedInstanceIDsOfFile(const std::string& path, std::set<InstanceID>& out);
    bool ForgetFileInstanceIDs(const std::string& path);
    bool IsObjectAvailableOnDisk(InstanceID instanceID);
    // Unties an object from its file; with destroying set its path ID is never
    // loaded again. An object in memory that is not persistent is left alone.
    void DetachObjectFromFile(InstanceID instanceID, bool destroying);
    // File-local references of the file being read; no lock (they run inside
    // reads that hold it).
    InstanceID LocalIdentifierToInstanceID(const LocalIdentifierInFile& identifier)
    {
        return LocalIdentifierToInstanceID(m_ActiveReadFileIndex, identifier);
    }
    InstanceID LocalIdentifierToInstanceID(int fileIndex, const LocalIdentifierInFile& identifier)
    {
        if (identifier.pathID == 0)
            return 0;
        if (identifier.fileID == 0)
            return m_Remapper.GetOrCreateInstanceID(SerializedObjectKey{fileIndex, identifier.pathID});
        return ExternalIdentifierToInstanceID(fileIndex, identifier);
    }
    // (0, 0) for IDs without a key, and while no file is being written.
    LocalIdentifierInFile InstanceIDToLocalIdentifier(InstanceID instanceID);
    // Stored objects get IDs above 10000 and run-time objects below -10000.
    void ReserveInstanceIDRanges();
    SerializedObjectRemapper& GetRemapper() { return m_Remapper; }

    // ---- loading (PersistentManagerLoading.cpp)
    // The object of the ID, read from its file when needed (main lock).
    Object* LoadObject(InstanceID instanceID);
    // With the loading lock held: a ready entry's object, registered and woken;
    // releases the loading lock in every case.
    Object* TakeReadyObject(InstanceID instanceID);
    Object* ReadObjectFromFile(InstanceID instanceID);
    // The object that the ID stands for, produced unread when it is neither
    // registered nor loading.
    Object* PreallocateObject(InstanceID instanceID);
    Object* FindReadyLoadingObject(InstanceID instanceID);
    Object* FindLoadingObject(InstanceID instanceID);
    // Whether the ID's object is in the loading map and its read has not
    // ended (produced for a reference, or still being read).
    bool IsLoadingObjectUnread(InstanceID instanceID);
    // Reads the loading object again once the pending reads of its batch are
    // done: for an object whose read needed one of them to be read first (a
    // script behaviour whose fields its script's class decides). Once per
    // object and batch; nothing for an ID that is not loading by then.
    void ReadAgainAfterPendingReads(InstanceID instanceID);
    void LoadObjectsByID(const InstanceID* ids, int count, LoadProgress* progress);
    // True when the file cannot be found or opened. A count of -1 loads every
    // object of the file. With preallocate the objects get base + 2 x path ID
    // and are not persistent.
    bool LoadFileObjects(const std::string& path, const int64_t* pathIDs, InstanceID* outIDs, int count,
                         bool preallocate, LoadProgress* progress);
    // Hands the ID of every loading entry to a loading operation's queue.
    void QueueLoadingObjects(IntegrationQueue& queue);
    void TakeLoadedObjects(const InstanceID* ids, int count, AfterLoadQueue& queue);
    // Reads every pending entry and integrates the whole loading map.
    void IntegrateLoadedObjects();
    bool ReloadFromFile(Object& object);
    // Sets to 0 every ID that is loading or registered.
    void FilterUnloadedIDs(InstanceID* ids, int count);
    void ReadPendingEntries();
    // The repairs that make a batch safe to walk, among its own objects: the
    // links of every transform and the component class IDs of every game
    // object of the loading map (run when a batch has been read, on the
    // reading thread, before anything of it is integrated).
    void RepairLoadedHierarchies();

    void LockLoading() { m_LoadingLock.Lock(); }
    bool TryLockLoading() { return m_LoadingLock.TryLock(); }
    void UnlockLoading() { m_LoadingLock.Unlock(); }
    int GetActiveReadFileIndex() const { return m_ActiveReadFileIndex; }
    size_t GetLoadingEntryCount();

protected:
    // A new file index: its stream entry and its two local-file tables.
    void AddFileIndex();

private:
    // The entry of an instance ID (the map's key holds the ID). Packed to
    // 4-byte alignment, so that with its key it fills 16 bytes, not 24: a
    // batch's table is cleared for every batch and probed for every object.
    struct __attribute__((packed, aligned(4))) LoadingEntry
    {
        Object* object;
        uint8_t ready;
        uint8_t readRequested;
        uint8_t hierarchy;  // a transform or game object: its batch's repairs look at it
    };
    // Sorted (key, value) pairs: a local-file table.
    typedef std::vector<std::pair<int32_t, int32_t>> LocalFileTable;
    struct LoadingMap;

    // A reference into one of the file's external files.
    InstanceID ExternalIdentifierToInstanceID(int fileIndex, const LocalIdentifierInFile& identifier);
    void BuildLocalFileTables(int fileIndex);
    void ClearLocalFileTables(int fileIndex);
    void ReleaseEntry(StreamEntry& entry, bool freeDestroyedList);
    bool IsDestroyed(const StreamEntry& entry, int64_t pathID) const;
    static int32_t FindInTable(const LocalFileTable& table, int32_t key);
    static void SetInTable(LocalFileTable& table, int32_t key, int32_t value);

    // The object of the ID's entry, created (produced, not read) when missing.
    Object* GetOrCreateLoadingEntry(SerializedFile& file, int fileIndex, int64_t pathID, InstanceID instanceID,
                                    bool requestRead);
    // The same with the loading lock held, for the file's table entry of the
    // object (null when the file does not hold it: nothing is produced).
    Object* GetOrCreateLoadingEntryLocked(SerializedFile& file, const SerializedObjectEntry* stored,
                                          InstanceID instanceID, bool requestRead);
    Object* ProduceObject(SerializedFile& file, const SerializedObjectEntry* stored, InstanceID instanceID);
    void MarkLoaded(InstanceID instanceID);
    void MarkLoadedLocked(InstanceID instanceID);
    void ReadLoadingEntry(SerializedFile& file, int fileIndex, int64_t pathID, InstanceID instanceID,
                          bool persistent, LoadProgress* progress);
    // The reads ReadAgainAfterPendingReads asked for; false when none were.
    bool ReadObjectsAgain();
    // The open file holding the ID's object (its key in key), or null.
    SerializedFile* FindFileHoldingID(InstanceID instanceID, SerializedObjectKey& key);

    // Adding a file index never moves the entries already there.
    std::deque<StreamEntry> m_Streams;
    std::vector<LocalFileTable> m_GlobalToLocal;
    std::vector<LocalFileTable> m_LocalToGlobal;
    SerializedObjectRemapper m_Remapper;
    struct CaseInsensitiveLess
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, std::string, CaseInsensitiveLess> m_PathRemaps;
    std::set<std::string> m_StreamNames;
    int m_CacheBlockCount;
    int m_ActiveReadFileIndex;
    int m_ActiveWriteFileIndex;
    LoadingMap* m_Loading;
    RecursiveMutex m_MainLock;
    RecursiveMutex m_LoadingLock;
    RecursiveMutex m_StreamNameLock;
};

// The file table as path names: looked up without ASCII case, kept in the
// spelling in which each was first added.
class PathNamePersistentManager : public PersistentManager
{
public:
    explicit PathNamePersistentManager(int cacheBlockCount);
    ~PathNamePersistentManager() override;

    int FindOrAddFileReference(const ExternalFileReference& reference, bool create) override;
    int FindOrAddPathName(const std::string& path, bool create) override;
    std::string GetPathNameAt(int fileIndex) const override;

private:
    std::map<std::string, int> m_PathToIndex;
    std::vector<std::string> m_PathNames;
};

// The singleton: created with two cache blocks per file, which also registers
// the numeric conversions of the converting reader; destroyed with every file
// it holds, and then the asynchronous reader is cleaned up.
void InitPersistentManager();
namespace detail
{
extern PersistentManager* g_PersistentManager;
}
// Inline: every persistent reference a read meets asks for it.
inline PersistentManager* GetPersistentManagerPtr()
{
    return detail::g_PersistentManager;
}
PersistentManager& GetPersistentManager();
void CleanupPersistentManager();

#include "Runtime/Serialize/PersistentManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "Runtime/Allocator/BatchAllocation.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Preload/IntegrationQueue.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SerializedObjectRun.h"
#include "Runtime/Transform/Transform.h"

namespace
{
enum
{
    kLoadingMonoScriptClass = 115,
    kLoadingTransformClass = 4,
    kLoadingGameObjectClass = 1,
    kLoadingMapEmptyKey = -1,
    kLoadingMapDeletedKey = -2,
    // Objects of a batch read under one hold of the loading lock.
    kLoadingStretch = 64,
    // The library's default table size, at the start and after clearing.
    kLoadingMapStartBuckets = 32,
};

const char kRecursiveSerializationText[] =
    "Recursive Serialization is not supported. You can't dereference a PPtr while loading. (Constructors of C# "
    "classes may not load objects either eg. EditorGUIUtility.TextContent should be moved to OnEnable. See "
    "stacktrace.)";
}

// Instance ID -> entry of an object between reading and integrating. The map
// is changed only through Insert, FindOrMake, Erase, Clear and Reserve, which
// count the changes: an entry found while the count had a value stays where it was
// until the count moves on, so the entry of the last look-up answers a
// look-up of the same ID again without probing the table. They also keep
// count of the entries whose read nobody has asked for and of the transforms
// and game objects, so that the walks for pending reads and for a batch's
// repairs are only made when they have something to find.
struct PersistentManager::LoadingMap
{
    // The hash keeps runs of 16 neighbouring IDs (halved: IDs mostly come
    // in steps of 2) in 16 neighbouring buckets and scatters the runs. The
    // objects of a file get their IDs in file order, so a batch's look-ups
    // land a few cache lines apart instead of anywhere in a table larger than
    // the caches, while runs are short enough for a probe to leave one soon.
    struct IDHash
    {
        size_t operator()(InstanceID id) const
        {
            const uint32_t x = static_cast<uint32_t>(id) >> 1;
            const uint32_t run = static_cast<uint32_t>((uint64_t(x >> 4) * 0x9E3779B97F4A7C15ull) >> 32);
            return (size_t(run) << 4) | (x & 15);
        }
    };
    // Instance ID -> entry, open addressing over a power-of-two bucket array
    // with the triangular probe, an empty key and a deleted key (left by
    // erasing, reused by inserting), at most half full counting deleted
    // slots. Room for a batch is made ahead (Reserve), so an insertion's
    // growth test is one comparison in line and growing is out of line.
    //
    // A slot holds a key only while its mark (one byte beside the slots)
    // is the table's current mark; every other slot reads as holding the
    // empty key. Clearing moves to the next mark instead of rewriting the
    // slots (half a megabyte for a level's batch), and rewrites the marks
    // alone once every 255 clears.
    struct Map
    {
        struct value_type
        {
            InstanceID first;
            LoadingEntry second;
        };
        template<class Slot>
        struct Iterator
        {
            Slot* at;
            Slot* end;
            const uint8_t* markAt;
            uint8_t mark;
            void Skip()
            {
                while (at != end && (*markAt != mark || at->first == kLoadingMapDeletedKey))
                {
                    ++at;
                    ++markAt;
                }
            }
            Slot& operator*() const { return *at; }
            Slot* operator->() const { return at; }
            Iterator& operator++()
            {
                ++at;
                ++markAt;
                Skip();
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at != other.at; }
        };

        Map() { Allocate(kLoadingMapStartBuckets); }
        ~Map() { Free(); }
        Map(const Map&) = delete;
        Map& operator=(const Map&) = delete;

        size_t size() const { return m_Size; }
        bool empty() const { return m_Size == 0; }
        size_t bucket_count() const { return m_Mask + 1; }
        float max_load_factor() const { return 0.5f; }
        Iterator<value_type> begin() { return Make<value_type>(0); }
        Iterator<value_type> end() { return Make<value_type>(bucket_count()); }
        Iterator<const value_type> begin() const { return Make<const value_type>(0); }
        Iterator<const value_type> end() const { return Make<const value_type>(bucket_count()); }

        // The ID's slot, or null.
        value_type* find(InstanceID id) const
        {
            size_t bucket = IDHash()(id) & m_Mask;
            for (size_t probe = 1;; ++probe)
            {
                if (m_Marks[bucket] != m_Mark)
                    return nullptr;
                value_type& slot = m_Slots[bucket];
                if (slot.first == id)
                    return &slot;
                bucket = (bucket + probe) & m_Mask;
            }
        }
        // The ID's slot and whether it is new (then holding value).
        std::pair<value_type*, bool> insert(InstanceID id, const LoadingEntry& value)
        {
            if (__builtin_expect(m_Size + m_Deleted + 1 > bucket_count() / 2, 0))
                Rehash(BucketsFor(m_Size + 1));
            size_t bucket = IDHash()(id) & m_Mask;
            value_type* reusable = nullptr;
            for (size_t probe = 1;; ++probe)
            {
                value_type& slot = m_Slots[bucket];
                if (m_Marks[bucket] != m_Mark)
                {
                    value_type* at = &slot;
                    if (reusable != nullptr)
                    {
                        at = reusable;
                        --m_Deleted;
                    }
                    else
                        m_Marks[bucket] = m_Mark;
                    at->first = id;
                    at->second = value;
                    ++m_Size;
                    return std::make_pair(at, true);
                }
                if (slot.first == id)
                    return std::make_pair(&slot, false);
                if (slot.first == kLoadingMapDeletedKey && reusable == nullptr)
                    reusable = &slot;
                bucket = (bucket + probe) & m_Mask;
            }
        }
        void erase(value_type* slot)
        {
            slot->first = kLoadingMapDeletedKey;
            --m_Size;
            ++m_Deleted;
        }
        // Empty, back at the starting size.
        void clear()
        {
            if (bucket_count() != kLoadingMapStartBuckets)
            {
                Free();
                Allocate(kLoadingMapStartBuckets);
            }
            else
                clear_no_resize();
        }
        // Empty, at the same size: no slot carries the next mark yet.
        void clear_no_resize()
        {
            if (++m_Mark == 0)
            {
                std::memset(m_Marks, 0, bucket_count());
                m_Mark = 1;
            }
            m_Size = 0;
            m_Deleted = 0;
        }
        // Room for count entries in all.
        void resize(size_t count)
        {
            const size_t buckets = BucketsFor(count);
            if (buckets > bucket_count())
                Rehash(buckets);
        }

    private:
        template<class Slot>
        Iterator<Slot> Make(size_t from) const
        {
            Iterator<Slot> it{m_Slots + from, m_Slots + bucket_count(), m_Marks + from, m_Mark};
            it.Skip();
            return it;
        }
        // The smallest table (a power of two, at least the starting size)
        // that holds count entries at most half full.
        static size_t BucketsFor(size_t count)
        {
            size_t buckets = kLoadingMapStartBuckets;
            while (count > buckets / 2)
                buckets *= 2;
            return buckets;
        }
        void Allocate(size_t buckets)
        {
            m_Slots = ObjectModelAllocator<value_type>().allocate(buckets);
            m_Marks = ObjectModelAllocator<uint8_t>().allocate(buckets);
            std::memset(m_Marks, 0, buckets);
            m_Mark = 1;
            m_Mask = buckets - 1;
            m_Size = 0;
            m_Deleted = 0;
        }
        void Free()
        {
            ObjectModelAllocator<value_type>().deallocate(m_Slots, bucket_count());
            ObjectModelAllocator<uint8_t>().deallocate(m_Marks, bucket_count());
        }
        // Moves the entries into a table of buckets (at least the current
        // entries' size), leaving the deleted slots behind.
        __attribute__((noinline)) void Rehash(size_t buckets)
        {
            buckets = std::max(buckets, BucketsFor(m_Size));
            value_type* old = m_Slots;
            uint8_t* oldMarks = m_Marks;
            const uint8_t oldMark = m_Mark;
            const size_t oldCount = bucket_count();
            Allocate(buckets);
            for (size_t i = 0; i < oldCount; ++i)
                if (oldMarks[i] == oldMark && old[i].first != kLoadingMapDeletedKey)
                    insert(old[i].first, old[i].second);
            ObjectModelAllocator<value_type>().deallocate(old, oldCount);
            ObjectModelAllocator<uint8_t>().deallocate(oldMarks, oldCount);
        }

        value_type* m_Slots = nullptr;
        uint8_t* m_Marks = nullptr;
        size_t m_Mask = 0;
        size_t m_Size = 0;
        size_t m_Deleted = 0;
        uint8_t m_Mark = 1;
    };
    static_assert(sizeof(Map::value_type) == 16, "a loading entry and its key fill 16 bytes");
    Map map;
    uint64_t changes = 0;
    Map::value_type* recent = nullptr;
    uint64_t recentChanges = 0;
    size_t unrequested = 0;
    size_t hierarchies = 0;
    int lastClassID = -1;
    bool lastClassIsHierarchy = false;
    // Objects to read again once the pending reads are done, and those read
    // again in this batch (each only once).
    dynamic_array<InstanceID> readAgain = dynamic_array<InstanceID>(kMemSerialization);
    dynamic_array<InstanceID> readTwice = dynamic_array<InstanceID>(kMemSerialization);

    LoadingEntry* Find(InstanceID id)
    {
        if (recent != nullptr && recentChanges == changes && recent->first == id)
            return &recent->second;
        return Probe(id);
    }
    LoadingEntry* Insert(InstanceID id, const LoadingEntry& entry)
    {
        ++changes;
        const auto inserted = map.insert(id, entry);
        if (inserted.second)
            Count(inserted.first->second, 1);
        Remember(inserted.first);
        return &inserted.first->second;
    }
    // The ID's entry, and whether it is new, with one probe of the table. A
    // new entry has no object yet and counts for nothing (its read counts as
    // asked for) until Fill gives it its values or Erase takes it out again.
    std::pair<LoadingEntry*, bool> FindOrMake(InstanceID id)
    {
        // No look at the last entry first: a batch makes a new entry for
        // each object, which the probe finds as fast as an existing one.
        ++changes;
        const auto inserted = map.insert(id, LoadingEntry{nullptr, 0, 1, 0});
        Remember(inserted.first);
        return std::make_pair(&inserted.first->second, inserted.second);
    }
    void Fill(LoadingEntry& entry, const LoadingEntry& value)
    {
        Count(entry, -1);
        entry = value;
        Count(entry, 1);
    }
    // Fill for an entry as FindOrMake or Insert made it, which counts for nothing.
    void FillMade(LoadingEntry& entry, const LoadingEntry& value)
    {
        entry = value;
        Count(entry, 1);
    }
    void RequestRead(LoadingEntry& entry)
    {
        if (!entry.readRequested)
            --unrequested;
        entry.readRequested = 1;
    }
    void Erase(InstanceID id)
    {
        ++changes;
        Map::value_type* found = map.find(id);
        if (found == nullptr)
            return;
        Count(found->second, -1);
        map.erase(found);
    }
    // Whether objects of the class are transforms or game objects; a batch
    // is mostly runs of one class, so the last answer is kept.
    bool IsHierarchyClass(int classID)
    {
        if (classID != lastClassID)
        {
            lastClassID = classID;
            lastClassIsHierarchy =
                IsDerivedFrom(classID, kLoadingTransformClass) || IsDerivedFrom(classID, kLoadingGameObjectClass);
        }
        return lastClassIsHierarchy;
    }
    void Clear()
    {
        ++changes;
        map.clear();
        unrequested = 0;
        hierarchies = 0;
        readAgain.clear();
        readTwice.clear();
    }
    // Room for count more entries, made at once before a batch inserts them.
    // An emptied table that is the size the batch needs is cleared in place,
    // not shrunk and grown again: the same room without giving the memory
    // back and taking it anew for every batch.
    void Reserve(size_t count)
    {
        ++changes;
        const size_t buckets = map.bucket_count();
        const size_t room = static_cast<size_t>(static_cast<float>(buckets) * map.max_load_factor());
        if (map.empty() && count <= room && (buckets <= kLoadingMapStartBuckets || count > room / 2))
            map.clear_no_resize();
        else
            map.resize(map.size() + count);
    }

private:
    __attribute__((noinline)) LoadingEntry* Probe(InstanceID id)
    {
        Map::value_type* found = map.find(id);
        if (found == nullptr)
            return nullptr;
        Remember(found);
        return &found->second;
    }
    void Remember(Map::value_type* entry)
    {
        recent = entry;
        recentChanges = changes;
    }
    void Count(const LoadingEntry& entry, int step)
    {
        if (!entry.readRequested)
            unrequested += static_cast<size_t>(step);
        if (entry.hierarchy)
            hierarchies += static_cast<size_t>(step);
    }
};

PersistentManager::PersistentManager(int cacheBlockCount)
    : m_CacheBlockCount(cacheBlockCount)
    , m_ActiveReadFileIndex(-1)
    , m_ActiveWriteFileIndex(-1)
    , m_Loading(ORVEX_NEW(LoadingMap, kMemSerialization)())
{
    RegisterAllowedTypeConversions();
}

PersistentManager::~PersistentManager()
{
    MutexLock lock(m_MainLock);
    {
        // Objects read but never integrated belong to nobody else.
        MutexLock loading(m_LoadingLock);
        for (auto& entry : m_Loading->map)
            if (entry.second.object != nullptr)
                DeleteObjectMemory(entry.second.object);
        ORVEX_DELETE(m_Loading, kMemSerialization);
        m_Loading = nullptr;
    }
    for (StreamEntry& entry : m_Streams)
        ReleaseEntry(entry, true);
    m_Streams.clear();
    ClearAllowedTypeConversions();
}

size_t PersistentManager::GetLoadingEntryCount()
{
    MutexLock loading(m_LoadingLock);
    return m_Loading->map.size();
}

// ======================================================================
// Loading entries

Object* PersistentManager::ProduceObject(SerializedFile& file, const SerializedObjectEntry* stored,
                                         InstanceID instanceID)
{
    if (stored == nullptr)
        return nullptr;
    // GetObjectInfo's class ID and label; producing needs no script reference.
    const int classID = stored->classID;
    Object* object = Object::Produce(classID, instanceID, file.GetObjectMemoryLabel(), kCreateFromLoadingThread);
    if (object == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0, "Could not produce class with ID %d", classID);
        return nullptr;
    }
    return object;
}

Object* PersistentManager::GetOrCreateLoadingEntry(SerializedFile& file, int fileIndex, int64_t pathID,
                                                   InstanceID instanceID, bool requestRead)
{
    MutexLock loading(m_LoadingLock);
    return GetOrCreateLoadingEntryLocked(file, file.FindObject(pathID), instanceID, requestRead);
}

// Inline: the batch loop calls it for every object, and a call of its own
// saved and restored six registers an object.
inline __attribute__((always_inline)) Object* PersistentManager::GetOrCreateLoadingEntryLocked(
    SerializedFile& file, const SerializedObjectEntry* stored, InstanceID instanceID, bool requestRead)
{
    const std::pair<LoadingEntry*, bool> made = m_Loading->FindOrMake(instanceID);
    if (!made.second)
    {
        if (requestRead)
            m_Loading->RequestRead(*made.first);
        return made.first->object;
    }
    // Producing runs class code, which may reach the map: the entry is found
    // again when the map changed meanwhile.
    const uint64_t changes = m_Loading->changes;
    Object* object = ProduceObject(file, stored, instanceID);
    LoadingEntry* entry = m_Loading->changes == changes ? made.first : m_Loading->Find(instanceID);
    if (object == nullptr)
    {
        if (entry != nullptr && entry->object == nullptr)
            m_Loading->Erase(instanceID);
        return nullptr;
    }
    if (entry == nullptr)
        entry = m_Loading->Insert(instanceID, LoadingEntry{nullptr, 0, 1, 0});
    else if (entry->object != nullptr)
    {
        // Produced again from inside: the first one stays.
        DeleteObjectMemory(object);
        return entry->object;
    }
    const bool hierarchy = m_Loading->IsHierarchyClass(object->GetCachedClassID());
    m_Loading->FillMade(*entry, LoadingEntry{object, 0, requestRead ? uint8_t(1) : uint8_t(0), hierarchy ? uint8_t(1) : uint8_t(0)});
    return object;
}

void PersistentManager::MarkLoaded(InstanceID instanceID)
{
    MutexLock loading(m_LoadingLock);
    MarkLoadedLocked(instanceID);
}

// Inline: the batch loop calls it for every object.
inline __attribute__((always_inline)) void PersistentManager::MarkLoadedLocked(InstanceID instanceID)
{
    LoadingEntry* found = m_Loading->Find(instanceID);
    if (found == nullptr || found->object == nullptr)
        return;
    Object* object = found->object;
    const uint64_t changes = m_Loading->changes;
    object->OnAfterLoadThreaded();
    // The call may have changed the map: look again before marking (an
    // unchanged map still holds the entry where it was).
    if (m_Loading->changes != changes)
        found = m_Loading->Find(instanceID);
    if (found != nullptr)
        found->ready = 1;
}

void PersistentManager::ReadLoadingEntry(SerializedFile& file, int fileIndex, int64_t pathID, InstanceID instanceID,
                                         bool persistent, LoadProgress* progress)
{
    Object* object = GetOrCreateLoadingEntry(file, fileIndex, pathID, instanceID, true);
    if (object == nullptr)
        return;
    const int previous = m_ActiveReadFileIndex;
    m_ActiveReadFileIndex = fileIndex;
    file.ReadObjectData(pathID, 1, persistent, *object);
    m_ActiveReadFileIndex = previous;
    MarkLoaded(instanceID);
    if (progress != nullptr)
        progress->ObjectRead(object);
}

SerializedFile* PersistentManager::FindFileHoldingID(InstanceID instanceID, SerializedObjectKey& key)
{
    if (!m_Remapper.FindKey(instanceID, key))
        return nullptr;
    return FindFileHoldingObject(key.serializedFileIndex, key.pathID);
}

Object* PersistentManager::FindReadyLoadingObject(InstanceID instanceID)
{
    MutexLock loading(m_LoadingLock);
    const LoadingEntry* found = m_Loading->Find(instanceID);
    return found != nullptr && found->ready ? found->object : nullptr;
}

Object* PersistentManager::FindLoadingObject(InstanceID instanceID)
{
    MutexLock loading(m_LoadingLock);
    const LoadingEntry* found = m_Loading->Find(instanceID);
    return found != nullptr ? found->object : nullptr;
}

bool PersistentManager::IsLoadingObjectUnread(InstanceID instanceID)
{
    MutexLock loading(m_LoadingLock);
    const LoadingEntry* found = m_Loading->Find(instanceID);
    return found != nullptr && found->object != nullptr && !found->ready;
}

void PersistentManager::ReadAgainAfterPendingReads(InstanceID instanceID)
{
    MutexLock loading(m_LoadingLock);
    const dynamic_array<InstanceID>& done = m_Loading->readTwice;
    if (std::find(done.begin(), done.end(), instanceID) != done.end())
        return;
    dynamic_array<InstanceID>& queued = m_Loading->readAgain;
    if (std::find(queued.begin(), queued.end(), instanceID) == queued.end())
        queued.push_back(instanceID);
}

// ======================================================================
// Loading one object

Object* PersistentManager::LoadObject(InstanceID instanceID)
{
    LockLoading();
    if (Object* ready = TakeReadyObject(instanceID))
        return ready;
    MutexLock lock(m_MainLock);
    if (m_ActiveReadFileIndex != -1)
    {
        LogMessage(kRecursiveSerializationText, 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    Object* object = ReadObjectFromFile(instanceID);
    if (object != nullptr)
        IntegrateLoadedObjects();
    return object;
}

Object* PersistentManager::TakeReadyObject(InstanceID instanceID)
{
    const LoadingEntry* found = m_Loading->Find(instanceID);
    if (found == nullptr || !found->ready)
    {
        UnlockLoading();
        return nullptr;
    }
    Object* object = found->object;
    m_Loading->Erase(instanceID);
    Object::RegisterInstanceID(object);
    UnlockLoading();
    // Loaded data gets the repairs of scene objects before anything walks it.
    const InstanceID id = object->GetInstanceID();
    object->CheckConsistency();
    if (FindLoadedObject(id) != object)
        return nullptr;
    object->OnAfterLoad(3);
    return object;
}

Object* PersistentManager::ReadObjectFromFile(InstanceID instanceID)
{
    MutexLock lock(m_MainLock);
    {
        MutexLock loading(m_LoadingLock);
        const LoadingEntry* found = m_Loading->Find(instanceID);
        // Its read has begun already: this is how a reference cycle ends.
        if (found != nullptr && found->readRequested)
            return found->object;
    }
    SerializedObjectKey key;
    SerializedFile* file = FindFileHoldingID(instanceID, key);
    if (file == nullptr)
        return nullptr;
    Object* object = GetOrCreateLoadingEntry(*file, key.serializedFileIndex, key.pathID, instanceID, true);
    if (object == nullptr)
        return nullptr;
    const int previous = m_ActiveReadFileIndex;
    m_ActiveReadFileIndex = key.serializedFileIndex;
    file->ReadObjectData(key.pathID, 1, true, *object);
    m_ActiveReadFileIndex = previous;
    MarkLoaded(instanceID);
    return object;
}

Object* PersistentManager::PreallocateObject(InstanceID instanceID)
{
    MutexLock lock(m_MainLock);
    MutexLock loading(m_LoadingLock);
    LockObjectRegistry();
    Object* registered = FindLoadedObject(instanceID);
    UnlockObjectRegistry();
    if (registered != nullptr)
        return registered;
    if (const LoadingEntry* found = m_Loading->Find(instanceID))
        return found->object;
    SerializedObjectKey key;
    SerializedFile* file = FindFileHoldingID(instanceID, key);
    if (file == nullptr)
        return nullptr;
    return GetOrCreateLoadingEntry(*file, key.serializedFileIndex, key.pathID, instanceID, false);
}

// ======================================================================
// Batches

void PersistentManager::RepairLoadedHierarchies()
{
    MutexLock loading(m_LoadingLock);
    if (m_Loading->hierarchies == 0)
        return;
    struct Batch
    {
        static bool Holds(const Transform* transform, void* map)
        {
            const LoadingMap::Map& entries = *static_cast<const LoadingMap::Map*>(map);
            const LoadingMap::Map::value_type* found = entries.find(transform->GetInstanceID());
            return found != nullptr && found->second.object == transform;
        }
    };
    // A batch is mostly runs of one class: the class tests are made once per run.
    int lastClassID = -1;
    bool transform = false, gameObject = false;
    for (const auto& entry : m_Loading->map)
    {
        Object* object = entry.second.object;
        if (object == nullptr || !entry.second.ready)
            continue;
        const int classID = object->GetClassID();
        if (classID != lastClassID)
        {
            lastClassID = classID;
            transform = IsDerivedFrom(classID, kLoadingTransformClass);
            gameObject = !transform && IsDerivedFrom(classID, kLoadingGameObjectClass);
        }
        if (transform)
            static_cast<Transform*>(object)->RepairLinksOfLoadingBatch(&Batch::Holds, &m_Loading->map);
        else if (gameObject)
            static_cast<GameObject*>(object)->RepairEntryClassIDs();
    }
}

void PersistentManager::ReadPendingEntries()
{
    MutexLock lock(m_MainLock);
    // Nothing of the batch is integrated before its hierarchies are sound.
    struct RepairAtEnd
    {
        PersistentManager* manager;
        ~RepairAtEnd() { manager->RepairLoadedHierarchies(); }
    } repair{this};
    dynamic_array<InstanceID> pending(kMemTempAlloc);
    for (;;)
    {
        pending.clear_keep_capacity();
        {
            MutexLock loading(m_LoadingLock);
            if (m_Loading->unrequested != 0)
                for (const auto& entry : m_Loading->map)
                    if (!entry.second.readRequested)
                        pending.push_back(entry.first);
        }
        if (pending.empty())
        {
            // Everything the batch refers to is read: the objects that waited
            // for some of it are read again, which may refer to more.
            if (!ReadObjectsAgain())
                return;
            continue;
        }
        for (InstanceID id : pending)
            if (ReadObjectFromFile(id) == nullptr)
            {
                // Its file no longer gives it: integrated as it was produced,
                // and never asked for again in this loop.
                MutexLock loading(m_LoadingLock);
                LoadingEntry* found = m_Loading->Find(id);
                if (found != nullptr && !found->readRequested)
                {
                    m_Loading->RequestRead(*found);
                    found->ready = 1;
                }
            }
    }
}

bool PersistentManager::ReadObjectsAgain()
{
    dynamic_array<InstanceID> again(kMemTempAlloc);
    {
        MutexLock loading(m_LoadingLock);
        dynamic_array<InstanceID>& queued = m_Loading->readAgain;
        again.assign(queued.begin(), queued.end());
        for (InstanceID id : queued)
            m_Loading->readTwice.push_back(id);
        queued.clear_keep_capacity();
    }
    for (InstanceID id : again)
    {
        Object* object = nullptr;
        {
            MutexLock loading(m_LoadingLock);
            const LoadingEntry* found = m_Loading->Find(id);
            if (found == nullptr || found->object == nullptr || !found->ready)
                continue;
            object = found->object;
        }
        SerializedObjectKey key;
        SerializedFile* file = FindFileHoldingID(id, key);
        if (file == nullptr)
            continue;
        const int previous = m_ActiveReadFileIndex;
        m_ActiveReadFileIndex = key.serializedFileIndex;
        file->ReadObjectData(key.pathID, 1, object->IsPersistent(), *object);
        m_ActiveReadFileIndex = previous;
    }
    return !again.empty();
}

void PersistentManager::IntegrateLoadedObjects()
{
    MutexLock lock(m_MainLock);
    for (;;)
    {
        {
            MutexLock loading(m_LoadingLock);
            if (m_Loading->map.empty())
                return;
        }
        ReadPendingEntries();
        AfterLoadQueue queue(kMemTempAlloc);
        {
            MutexLock loading(m_LoadingLock);
            queue.Reserve(m_Loading->map.size());
            for (const auto& entry : m_Loading->map)
                if (entry.second.object != nullptr)
                    queue.Add(entry.second.object);
            m_Loading->Clear();
        }
        queue.RegisterObjects();
        // Loaded data gets the repairs of scene objects before anything walks it.
        queue.CallAllCheckConsistency();
        queue.CallAllOnAfterLoadSorted();
    }
}

void PersistentManager::FilterUnloadedIDs(InstanceID* ids, int count)
{
    if (count <= 0)
        return;
    {
        MutexLock loading(m_LoadingLock);
        dynamic_array<InstanceID> loadingIDs(kMemTempAlloc);
        loadingIDs.reserve(m_Loading->map.size());
        for (const auto& entry : m_Loading->map)
            loadingIDs.push_back(entry.first);
        std::sort(loadingIDs.begin(), loadingIDs.end());
        for (int i = 0; i < count; ++i)
            if (std::binary_search(loadingIDs.begin(), loadingIDs.end(), ids[i]))
                ids[i] = 0;
    }
    LockObjectRegistry();
    ClearLoadedInstanceIDs(ids, static_cast<size_t>(count));
    UnlockObjectRegistry();
}

void PersistentManager::LoadObjectsByID(const InstanceID* ids, int count, LoadProgress* progress)
{
    if (count <= 0 || ids == nullptr)
        return;
    MutexLock lock(m_MainLock);
    dynamic_array<InstanceID> filtered(kMemTempAlloc);
    filtered.assign(ids, ids + count);
    FilterUnloadedIDs(filtered.data(), count);
    for (int i = 0; i < count; ++i)
    {
        if (progress != nullptr)
            progress->Step();
        const InstanceID id = filtered[static_cast<size_t>(i)];
        if (id == 0)
            continue;
        SerializedObjectKey key;
        SerializedFile* file = FindFileHoldingID(id, key);
        if (file == nullptr)
            continue;
        ReadLoadingEntry(*file, key.serializedFileIndex, key.pathID, id, true, progress);
    }
    ReadPendingEntries();
}

bool PersistentManager::LoadFileObjects(const std::string& path, const int64_t* pathIDs, InstanceID* outIDs,
                                        int count, bool preallocate, LoadProgress* progress)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, true);
    if (index == -1)
        return true;
    SerializedFile* file = GetOrOpenFile(index).file;
    if (file == nullptr)
        return true;

    dynamic_array<int64_t> allPathIDs(kMemTempAlloc);
    dynamic_array<InstanceID> allIDs(kMemTempAlloc);
    if (count == -1)
    {
        CollectPathIDsOfFile(path, allPathIDs);
        count = static_cast<int>(allPathIDs.size());
        if (progress != nullptr)
            progress->total += static_cast<float>(count);
        allIDs.resize_initialized(allPathIDs.size(), 0);
        pathIDs = allPathIDs.data();
        outIDs = allIDs.data();
    }
    if (count <= 0 || pathIDs == nullptr || outIDs == nullptr)
        count = 0;

    // Base + 2 x path ID must stay a positive ID above every ID given so far
    // and inside the preallocation limit; path IDs that do not (bundles use
    // 64-bit ones, negative ones would fall below the base, and sparse ones
    // would use up the ID space) get IDs of the remapper instead.
    bool preallocated = false;
    if (preallocate)
    {
        // Smallest and largest without a branch an ID: one pass the compiler
        // can do several IDs at a time.
        int64_t largest = 0, smallest = 0;
        for (int i = 0; i < count; ++i)
        {
            largest = std::max(largest, pathIDs[i]);
            smallest = std::min(smallest, pathIDs[i]);
        }
        const bool fits = smallest >= 0;
        const int64_t base = static_cast<int64_t>(m_Remapper.GetHighestInstanceID()) + 2;
        const int64_t limit = SerializedObjectRemapper::kMaxPreallocatedInstanceID;
        if (fits && base <= limit && largest <= (limit - base) / 2)
        {
            const InstanceID end = static_cast<InstanceID>(base + 2 * largest);
            m_Remapper.SetPreallocatedRange(static_cast<InstanceID>(base), end, index);
            m_Remapper.SetHighestInstanceID(end);
            for (int i = 0; i < count; ++i)
                outIDs[i] = static_cast<InstanceID>(base + 2 * pathIDs[i]);
            preallocated = true;
        }
    }
    if (!preallocated)
    {
        bool exhausted = false;
        for (int i = 0; i < count; ++i)
        {
            outIDs[i] = m_Remapper.GetOrCreateInstanceID(SerializedObjectKey{index, pathIDs[i]});
            exhausted = exhausted || outIDs[i] == 0;
        }
        if (exhausted)
            LogMessageFormat(kLogModeError, "", __LINE__, 0,
                             "No instance IDs are left for the objects of '%s'; they are not loaded.", path.c_str());
        FilterUnloadedIDs(outIDs, count);
    }

    if (count > 0)
    {
        // The batch's entries find their room made at once.
        MutexLock loading(m_LoadingLock);
        m_Loading->Reserve(static_cast<size_t>(count));
    }
    const int previous = m_ActiveReadFileIndex;
    m_ActiveReadFileIndex = index;
    // The loading lock is held over a stretch of objects at a time, and the
    // entry steps of each object run in it without taking it again (reads
    // that reach it through references still do, recursively); between
    // stretches, and around a progress callback, the main thread gets its
    // turn to take ready objects.
    const bool callsBack = progress != nullptr && progress->callback != nullptr;
    int held = 0;
    // The batch's objects are read through one reader, which ends before the
    // pending reads below start theirs, and their memory is carved from one
    // batch of blocks (each object is still freed on its own).
    SerializedObjectRun run(*file, 1, !preallocate);
    BatchAllocationScope objects(kMemBaseObject);
    // A file holding scripts has them read first, so that the behaviours
    // naming them find their classes, and so their fields, while they are
    // read; then the rest in file order.
    const bool scriptsFirst = count > 0 && file->GetTypeRecords().count(kLoadingMonoScriptClass) != 0;
    for (int pass = scriptsFirst ? 0 : 1; pass < 2; ++pass)
    for (int i = 0; i < count; ++i)
    {
        // One look-up of the object in the file's table for producing and reading it.
        const SerializedObjectEntry* stored = outIDs[i] != 0 ? file->FindObject(pathIDs[i]) : nullptr;
        if (scriptsFirst && (stored != nullptr && stored->classID == kLoadingMonoScriptClass) != (pass == 0))
            continue;
        if (progress != nullptr)
            progress->Step();
        if (outIDs[i] == 0)
            continue;
        if (held == 0)
            m_LoadingLock.Lock();
        Object* object = GetOrCreateLoadingEntryLocked(*file, stored, outIDs[i], true);
        if (object != nullptr)
        {
            if (stored != nullptr)
                run.Read(*stored, *object);
            MarkLoadedLocked(outIDs[i]);
        }
        if (++held == kLoadingStretch || callsBack)
        {
            m_LoadingLock.Unlock();
            held = 0;
        }
        if (object != nullptr && progress != nullptr)
            progress->ObjectRead(object);
    }
    run.End();
    if (held != 0)
        m_LoadingLock.Unlock();
    m_ActiveReadFileIndex = previous;
    ReadPendingEntries();
    if (preallocated)
        m_Remapper.ClearPreallocatedRange();
    return false;
}

void PersistentManager::QueueLoadingObjects(IntegrationQueue& queue)
{
    MutexLock loading(m_LoadingLock);
    IntegrationQueue::Writer writer(queue);
    // The game objects last, as a batch integrated at once checks them: each
    // is repaired once its components have put themselves back in its list.
    for (const bool gameObjects : {false, true})
        for (const auto& entry : m_Loading->map)
        {
            const Object* object = entry.second.object;
            if ((object != nullptr && IsDerivedFrom(object->GetClassID(), kLoadingGameObjectClass)) == gameObjects)
                writer.Push(entry.first);
        }
}

void PersistentManager::TakeLoadedObjects(const InstanceID* ids, int count, AfterLoadQueue& queue)
{
    MutexLock loading(m_LoadingLock);
    if (count <= 0 || ids == nullptr)
        return;
    queue.Reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const LoadingEntry* found = m_Loading->Find(ids[i]);
        if (found == nullptr)
            continue;
        if (found->object != nullptr)
            queue.Add(found->object);
        m_Loading->Erase(ids[i]);
    }
}

bool PersistentManager::ReloadFromFile(Object& object)
{
    MutexLock lock(m_MainLock);
    SerializedObjectKey key;
    if (!m_Remapper.FindKey(object.GetInstanceID(), key))
    {
        LogMessage("Trying to reload asset from disk that is not stored on disk", 0, "", __LINE__, kLogModeError,
                   object.GetInstanceID());
        return false;
    }
    SerializedFile* file = FindFileHoldingObject(key.serializedFileIndex, key.pathID);
    if (file == nullptr)
    {
        LogMessage("Trying to reload asset but can't find object on disk", 0, "", __LINE__, kLogModeError,
                   object.GetInstanceID());
        return false;
    }
    const int previous = m_ActiveReadFileIndex;
    m_ActiveReadFileIndex = key.serializedFileIndex;
    file->ReadObjectData(key.pathID, 1, true, object);
    object.OnAfterLoadThreaded();
    m_ActiveReadFileIndex = previous;
    object.CheckConsistency();
    object.OnAfterLoad(3);
    IntegrateLoadedObjects();
    return true;
}

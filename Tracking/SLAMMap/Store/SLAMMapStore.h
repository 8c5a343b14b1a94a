#pragma once
// Owns the maps of one mapper and publishes read-only copies of each for the
// tracking side: every map has five snapshot slots; the back end writes the
// oldest unpinned one, readers pin the newest published one and let it go
// again, handing back points they want invalidated.
//
// Lock order (each taken only after those before it, never the reverse):
//   m_Lock (the entry list) -> an entry's slotLock -> its returnedLock.
// The store lock is held only to find an entry (and to take a reference to
// it), except by resetMap, acquireSnapshot and releaseSnapshot, which take
// the entry's slot lock inside it (the two pins then let the store lock go
// and count no reference); a copy into
// a snapshot never runs under any of them. m_RegistrationLock and
// m_ListenerLock are leaves, never held with another (addMapListener takes
// the listener lock, lets it go, then takes the store lock); a hub's own
// lock is a leaf taken under none of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapListenerHub.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
// One map of the store with its five snapshot slots.
class MapStoreEntry : public KitRefCounted
{
public:
    static constexpr int kSlots = 5;
    static constexpr int32_t kStateFree = 0;
    static constexpr int32_t kStateWriting = 1;
    static constexpr int32_t kStatePinned = 2;

    struct Slot
    {
        SmartPtr<SLAMMapSnapshot> snapshot;
        int32_t state = kStateFree;
        uint32_t readers = 0;
    };

    MapStoreEntry(SLAMMap* map, SLAMMapListenerHub* hub);
    // Destroys the live map (its listener hears of it) when still held.
    ~MapStoreEntry() override;

    Slot slots[kSlots];
    KitMutex slotLock;  // guards every slot's state and readers
    KitVector<MapPointHandle> returnedPoints;
    KitMutex returnedLock;  // guards returnedPoints; inside slotLock
    SLAMMap* map;           // null once the map is destroyed while pinned (under slotLock)
    const uint16_t id;
    SmartPtr<SLAMMapListenerHub> hub;
    // The live map's keyframe count as last published or reset, for readers
    // (the map itself is the back end's; its live generation is the one
    // field they read of it).
    std::atomic<uint64_t> keyframeCount{0};
    std::atomic<bool> active{false};
};

class MapFileFormat;
class MapCommandObserver;
class MapRevisionExport;
class MapStreamClient;

// Registered readers' names by client bit, sorted by bit (at most 32).
class ClientNameMap
{
public:
    // The name of the bit, an empty one inserted at its place when absent;
    // null when the map cannot grow.
    KitString* set(int32_t bit);
    const KitString* find(int32_t bit) const;
    void erase(int32_t bit);
    uint64_t size() const { return m_Entries.size(); }

private:
    struct Entry
    {
        int32_t bit;
        KitString name;
    };
    KitVector<Entry> m_Entries;
};

// The store as the map commands see it.
class ISLAMMapStore
{
public:
    virtual ~ISLAMMapStore() = default;
    virtual SLAMMap* findMap(MapHandle handle) = 0;
    virtual SLAMMap* findMapAgain(MapHandle handle) = 0;
    virtual bool saveMap(MapFileFormat* format, uint16_t id, const char* path, int32_t option) = 0;
    virtual bool loadMap(MapFileFormat* format, SLAMMap* map, const char* path, const char* name,
                         const CameraCalibration& camera) = 0;
    virtual bool resetMap(uint16_t id) = 0;
    virtual bool destroyMap(MapHandle handle) = 0;
    virtual bool activateMap(MapHandle handle) = 0;
    virtual bool deactivateMap(MapHandle handle) = 0;
};

class SLAMMapStore : public KitRefCounted, public ISLAMMapStore
{
public:
    // The map-store section of the configuration is copied (its defaults
    // without one); owner is handed to every new map, not retained; the
    // stream client (retained, or null) hears of every published map. With
    // the revision export set, the revision scene is opened.
    explicit SLAMMapStore(const SLAMConfiguration* configuration = nullptr, KitRefCounted* owner = nullptr,
                          MapStreamClient* streamClient = nullptr, MapCommandObserver* observer = nullptr);
    ~SLAMMapStore() override;
    SLAMMapStore(const SLAMMapStore&) = delete;
    SLAMMapStore& operator=(const SLAMMapStore&) = delete;

    // Nothing to set up: the back end calls it before its workers start.
    bool initialise() { return true; }
    // A new map with the next free process-wide id and generation 1, its hub
    // holding every registered map listener, published at once; null when
    // it cannot be had (no id free among the maps of every store).
    SLAMMap* createMap();
    // Lookups by handle compare id and the map's live generation (whatever
    // the publishing setting), by id the id alone.
    SLAMMap* findMap(MapHandle handle) override;
    SLAMMap* findMapAgain(MapHandle handle) override { return findMap(handle); }
    SLAMMap* findMapById(uint16_t id);
    // The mapper's and the commands' forwarders to the store's operations:
    // null or false for a null store. resetMap takes the handle's id alone;
    // the others compare id and generation.
    static SLAMMap* findMap(SLAMMapStore* store, MapHandle handle)
    {
        return store != nullptr ? store->findMap(handle) : nullptr;
    }
    static bool resetMap(SLAMMapStore* store, MapHandle handle)
    {
        return store != nullptr && store->resetMap(static_cast<uint16_t>(handle & 0xFFFFu));
    }
    static bool activateMap(SLAMMapStore* store, MapHandle handle)
    {
        return store != nullptr && store->activateMap(handle);
    }
    static bool deactivateMap(SLAMMapStore* store, MapHandle handle)
    {
        return store != nullptr && store->deactivateMap(handle);
    }
    static bool destroyMap(SLAMMapStore* store, MapHandle handle)
    {
        return store != nullptr && store->destroyMap(handle);
    }
    // The map's entry (its slots and returned points), or null.
    SmartPtr<MapStoreEntry> findEntry(uint16_t id);
    // Whether a map of the id is held, of any generation.
    bool holdsMapId(uint16_t id);
    bool isMapActive(MapHandle handle);
    bool activateMap(MapHandle handle) override { return setActive(handle, true); }
    bool deactivateMap(MapHandle handle) override { return setActive(handle, false); }
    void listMapHandles(KitVector<MapHandle>& out);
    // The handles of all maps, in the store's order. The maps' summary
    // counts are the back end's to refresh (under its map lock), not this
    // list's, which any thread may ask for.
    void listMaps(KitVector<MapHandle>& out) { listMapHandles(out); }
    // The camera model of the map of the handle's id; false when none.
    bool mapCalibration(MapHandle handle, CameraCalibration& out)
    {
        return copyCameraModel(static_cast<uint16_t>(handle & 0xFFFFu), out);
    }
    // The map's camera model (a whole copy); false when absent.
    bool copyCameraModel(uint16_t id, CameraCalibration& out);
    // The map's record with its counts refreshed; false when absent. The
    // back end's (the counts are read from the live tables).
    bool getMapInfo(uint16_t id, MapInfo& out);
    // The map's generation, and whether no snapshot slot holds keyframes of
    // another generation.
    bool getGenerationState(uint16_t id, uint16_t& generation, bool& consistent);
    // Empties the unpinned snapshots, clears the map (a new generation) and
    // publishes it.
    bool resetMap(uint16_t id) override;
    // The map's hub lets its listeners go, then the map leaves the store and
    // is destroyed; snapshots readers still pin stay readable until their
    // release.
    bool destroyMap(MapHandle handle) override;
    // The map of the live map's id leaves the store (destroyed as above).
    bool removeMap(SLAMMap* map);
    // Every map so.
    void removeAllMaps();

    // The format's save of the live map (outside the store lock); false for
    // no format or no map.
    bool saveMap(MapFileFormat* format, uint16_t id, const char* path, int32_t option) override;
    // Clears the map, lets the format read into it and publishes it, read
    // or not (readers then see the cleared map); after a read, with the
    // renumbering setting, the keyframes' group moves past every loaded one.
    bool loadMap(MapFileFormat* format, SLAMMap* map, const char* path, const char* name,
                 const CameraCalibration& camera) override;
    // Adds a keyframe of no map yet (id 0xFFFF) to a map without keyframes;
    // false otherwise.
    bool addFirstKeyframe(uint16_t id, const SmartPtr<Keyframe>& keyframe);
    SmartPtr<SLAMMapListenerHub> getMapListenerHub(uint16_t id);
    // Registers the listener (retained) with every map, present and
    // future; false for null or one already registered.
    bool addMapListener(MapChangeListener* listener);

    // Brings the unpinned slot holding the oldest (generation, revision),
    // the lower slot on a tie, up to the live map in place
    // (SLAMMapSnapshot::syncFrom, with the slot marked as being written),
    // after invalidating the points readers handed back; a slot that held a
    // revision newer than any exported adds it to the revision scene first,
    // and the stream client gets the map after. False when publishing is
    // off, the map is absent or all five slots are pinned (nothing written).
    bool publishSnapshot(uint16_t id);

    MapStoreSettings settings;

    // A reader's bit (1, 2, 4, ... 2^31), or -1 once all 32 are taken.
    int32_t registerClient(const char* name);
    // A reader that moves to another store gives its bit back: its name is
    // dropped (bits are never handed out again).
    void releaseClient(int32_t bit);
    std::string clientName(int32_t bit);
    // The newest published snapshot of the map (or the one of exactly the
    // wanted modification time, when above 0), pinned for the client; null
    // when the client is not one registered bit, already pins one of this
    // map, or nothing is published.
    const SLAMMapSnapshot* acquireSnapshot(MapHandle handle, int32_t clientBit, const int64_t* wantedTime);
    // Drops the client's pin; the handed-back points are invalidated in the
    // live map before its next publication. A snapshot older than the live
    // map's generation is emptied when its last reader lets it go.
    bool releaseSnapshot(int32_t clientBit, const SLAMMapSnapshot* snapshot,
                         const KitVector<MapPointHandle>* returnedPoints);

    // The maintenance tasks' listener objects, kept (retained) for the
    // store's life; adding one already there does nothing. False when the
    // list cannot grow.
    bool addListener(KitRefCounted* listener);
    void removeListener(KitRefCounted* listener);
    uint64_t listenerCount();

private:
    bool setActive(MapHandle handle, bool active);
    // Takes the entry out (kept as retired while a reader pins a snapshot)
    // and destroys its live map.
    bool removeEntry(const SmartPtr<MapStoreEntry>& entry);
    // The entry's map announced gone to its hub's listeners, then the hub
    // cleared. Under no store lock.
    void detachListeners(MapStoreEntry& entry);
    // Under m_Lock: the live entry of the id, or null. The lists hold it only
    // while m_Lock is held: keep a reference, or take its slotLock before
    // letting m_Lock go.
    MapStoreEntry* entryById(uint16_t id);
    // Under m_Lock: the live entry whose map has the handle, as entryById.
    MapStoreEntry* entryByHandle(MapHandle handle);
    // Under m_Lock: the entry (live, or destroyed while pinned) one of whose
    // slots is the snapshot, or null; held as entryById's.
    MapStoreEntry* entryHolding(const SLAMMapSnapshot* snapshot);

    KitMutex m_Lock;  // guards m_Entries and m_Retired
    KitVector<SmartPtr<MapStoreEntry>> m_Entries;
    // Entries whose map was destroyed while a reader pinned a snapshot.
    KitVector<SmartPtr<MapStoreEntry>> m_Retired;
    KitMutex m_RegistrationLock;  // guards m_NextClientBit and m_ClientNames; a leaf
    int64_t m_NextClientBit = 1;
    ClientNameMap m_ClientNames;
    KitMutex m_ListenerLock;  // guards m_Listeners and m_MapListeners; a leaf (released references are let go outside it)
    RetainedList<KitRefCounted> m_Listeners;
    RetainedList<MapChangeListener> m_MapListeners;
    KitRefCounted* m_Owner = nullptr;
    SmartPtr<MapStreamClient> m_StreamClient;
    SmartPtr<MapCommandObserver> m_Observer;  // kept for the store's life
    // The back end's alone (publishes run on its thread).
    std::unique_ptr<MapRevisionExport> m_RevisionExport;
};
}

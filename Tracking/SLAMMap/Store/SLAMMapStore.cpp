/*
 * Keeps the live maps, one entry each, and lends readers pinned copies of them from a few snapshot
 * slots. publishSnapshot writes a map into an unpinned slot, acquireSnapshot pins a published slot
 * under a client's bit, and releaseSnapshot drops that bit and may hand points back for the next
 * publish to invalidate. Removing a map destroys it at once, but its entry moves to a retired list
 * while a slot is pinned. Where both are held, m_Lock is taken before an entry's slotLock;
 * listeners and client names have locks of their own.
 */
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"

#include <atomic>
#include <mutex>

#include "Tracking/SLAMMapper/Debug/MapRevisionExport.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"
#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"

namespace VRIX
{
namespace
{
// A client bit is exactly one of the 32 bits; -1 (all of them) and 0 are not.
bool OneBit(int32_t bit)
{
    // Unsigned, so that the top bit counts as a bit like the others. b & (b - 1) clears the lowest
    // set bit: 8 & 7 is 0, while 6 & 5 leaves 4.
    const uint32_t b = static_cast<uint32_t>(bit);
    return b != 0 && (b & (b - 1)) == 0;
}
}

// Returns the name stored for the bit, adding an empty one if there is none, or null when the list
// cannot grow. The pointer leads into the vector, so it is good only until the next insertion or
// erasure.
KitString* ClientNameMap::set(int32_t bit)
{
    // The search needs the entries sorted by bit as signed numbers, so the top bit, being
    // negative, sorts before the others. Inserting at the place found keeps that order.
    const uint64_t at = LowerBound(m_Entries, [bit](const Entry& e) { return e.bit < bit; });
    if (at == m_Entries.size() || m_Entries[at].bit != bit)
    {
        if (!m_Entries.insertAt(at, Entry{bit, KitString()}))
            return nullptr;
    }
    return &m_Entries[at].name;
}

const KitString* ClientNameMap::find(int32_t bit) const
{
    const uint64_t at = LowerBound(m_Entries, [bit](const Entry& e) { return e.bit < bit; });
    return at < m_Entries.size() && m_Entries[at].bit == bit ? &m_Entries[at].name : nullptr;
}

void ClientNameMap::erase(int32_t bit)
{
    const uint64_t at = LowerBound(m_Entries, [bit](const Entry& e) { return e.bit < bit; });
    if (at < m_Entries.size() && m_Entries[at].bit == bit)
        m_Entries.erase(at);
}

MapStoreEntry::MapStoreEntry(SLAMMap* map, SLAMMapListenerHub* hub) : map(map), id(map->id()), hub(hub)
{
    // Each slot gets its snapshot object up front, and publishing refills that object instead of
    // replacing it, so the addresses readers hold stay the same.
    for (Slot& slot : slots)
        slot.snapshot = SmartPtr<SLAMMapSnapshot>(new SLAMMapSnapshot());
}

MapStoreEntry::~MapStoreEntry()
{
    // Null once removeEntry has destroyed the map; still set when an entry is dropped on another
    // path, such as createMap failing to list it.
    if (map != nullptr)
    {
        SLAMMap::refreshSummary(map);
        SLAMMap::destroy(map);
    }
}

SLAMMapStore::SLAMMapStore(const SLAMConfiguration* configuration, KitRefCounted* owner,
                           MapStreamClient* streamClient, MapCommandObserver* observer)
    : m_Owner(owner), m_StreamClient(streamClient), m_Observer(observer)
{
    // Without a configuration the settings keep their defaults. They must be in place before the
    // export is decided on and built from them.
    if (configuration != nullptr)
        settings = configuration->mapStore;
    if (settings.revisionExport != 0)
        m_RevisionExport.reset(new MapRevisionExport(settings));
}

SLAMMapStore::~SLAMMapStore()
{
    // Comes first because removing a map with pinned snapshots adds its entry to m_Retired, which
    // is emptied next. Readers must be done with their snapshots by now, as the entries that hold
    // them go too.
    removeAllMaps();
    KitVector<SmartPtr<MapStoreEntry>> retired;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        retired.swap(m_Retired);
    }
    retired.clear();
    // Both lists outlive the guarded block, so the listeners' references are dropped after the
    // lock has been released.
    KitVector<SmartPtr<KitRefCounted>> listeners;
    KitVector<SmartPtr<MapChangeListener>> mapListeners;
    {
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        listeners.swap(m_Listeners.items);
        mapListeners.swap(m_MapListeners.items);
    }
}

// The caller holds m_Lock. A plain pointer comes back, so it may be used after the unlock only if
// something else keeps the entry alive.
MapStoreEntry* SLAMMapStore::entryById(uint16_t id)
{
    // The id never changes; the rest of the map is the back end's, so
    // readers' lookups touch nothing else of it.
    for (const SmartPtr<MapStoreEntry>& entry : m_Entries)
        if (entry->id == id)
            return entry.get();
    return nullptr;
}

MapStoreEntry* SLAMMapStore::entryByHandle(MapHandle handle)
{
    // A live map's id is its own among all live maps (MapIds), so the entry
    // of the id is the only candidate; its generation is the map's live one,
    // which follows a clear by any command whatever the publishing setting.
    MapStoreEntry* entry = entryById(static_cast<uint16_t>(handle & 0xFFFFu));
    // The low 16 bits are the id and the high 16 the generation: 0x00030007 names id 7 in
    // generation 3. After a clear the map is in generation 4 and this handle finds nothing.
    return entry != nullptr && entry->map->liveGeneration() == static_cast<uint16_t>(handle >> 16) ? entry : nullptr;
}

MapStoreEntry* SLAMMapStore::entryHolding(const SLAMMapSnapshot* snapshot)
{
    // Compared by address only (a slot's copy is fixed for its entry's
    // life): a pointer released before may name nothing any more.
    for (const KitVector<SmartPtr<MapStoreEntry>>* list : {&m_Entries, &m_Retired})
        for (const SmartPtr<MapStoreEntry>& entry : *list)
            for (const MapStoreEntry::Slot& slot : entry->slots)
                if (slot.snapshot.get() == snapshot)
                    return entry.get();
    return nullptr;
}

SLAMMap* SLAMMapStore::createMap()
{
    SmartPtr<SLAMMapListenerHub> hub(new SLAMMapListenerHub());
    // The listeners registered so far hear of the map's creation too.
    {
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        for (const SmartPtr<MapChangeListener>& listener : m_MapListeners.items)
            hub->addListener(listener.get());
    }
    SLAMMap* map = SLAMMap::create(hub.get(), m_Owner);
    if (map == nullptr)
        return nullptr;  // no map id is free
    SmartPtr<MapStoreEntry> entry(new MapStoreEntry(map, hub.get()));
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Entries.pushBack(entry))
            return nullptr;  // the entry takes the map with it
    }
    // One registered while the entry was not yet listed gets it now (the
    // hub adds each once).
    {
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        for (const SmartPtr<MapChangeListener>& listener : m_MapListeners.items)
            hub->addListener(listener.get());
    }
    // Gives readers a first copy, if publishing is on; until a slot has been filled,
    // acquireSnapshot finds none with a map id and returns null.
    publishSnapshot(map->id());
    return map;
}

// The pointer is not counted, so the caller must know that the map will not be removed while it is
// in use.
SLAMMap* SLAMMapStore::findMap(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    MapStoreEntry* entry = entryByHandle(handle);
    return entry != nullptr ? entry->map : nullptr;
}

SLAMMap* SLAMMapStore::findMapById(uint16_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    SmartPtr<MapStoreEntry> entry = entryById(id);
    return entry ? entry->map : nullptr;
}

// The counted reference keeps the entry alive after the unlock, but not its map: entry->map
// becomes null when the entry is removed.
SmartPtr<MapStoreEntry> SLAMMapStore::findEntry(uint16_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return entryById(id);
}

bool SLAMMapStore::holdsMapId(uint16_t id)
{
    return findMapById(id) != nullptr;
}

bool SLAMMapStore::isMapActive(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    MapStoreEntry* entry = entryByHandle(handle);
    return entry != nullptr && entry->active;
}

bool SLAMMapStore::setActive(MapHandle handle, bool active)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    MapStoreEntry* entry = entryByHandle(handle);
    if (entry == nullptr)
        return false;
    entry->active = active;
    return true;
}

void SLAMMapStore::listMapHandles(KitVector<MapHandle>& out)
{
    out.clear();
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const SmartPtr<MapStoreEntry>& entry : m_Entries)
        out.pushBack(MakeMapHandle(entry->id, entry->map->liveGeneration()));
}

bool SLAMMapStore::copyCameraModel(uint16_t id, CameraCalibration& out)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    SmartPtr<MapStoreEntry> entry = entryById(id);
    if (!entry)
        return false;
    // Copied under m_Lock: removeEntry needs that lock before it can destroy the map, so the map
    // exists for the whole copy.
    out.assign(entry->map->calibration);
    return true;
}

bool SLAMMapStore::getMapInfo(uint16_t id, MapInfo& out)
{
    SmartPtr<MapStoreEntry> entry;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entry = entryById(id);
    }
    if (!entry)
        return false;
    // This writes into the map itself and runs outside m_Lock, so the call belongs to the back-end
    // thread that owns the map.
    SLAMMap::refreshSummary(entry->map);
    out = entry->map->info();
    return true;
}

bool SLAMMapStore::getGenerationState(uint16_t id, uint16_t& generation, bool& consistent)
{
    SmartPtr<MapStoreEntry> entry;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entry = entryById(id);
        if (!entry)
            return false;
        generation = entry->map->liveGeneration();
    }
    consistent = true;
    KitLockGuard<KitMutex> slots(entry->slotLock);
    // Slots being written and copies without keyframes are passed over. A copy that still has
    // keyframes from generation 3 while the map is in generation 4 makes the answer inconsistent.
    for (const MapStoreEntry::Slot& slot : entry->slots)
        if (slot.state != MapStoreEntry::kStateWriting && slot.snapshot->keyframes.liveCount() != 0 &&
            slot.snapshot->generation != generation)
            consistent = false;
    return true;
}

bool SLAMMapStore::resetMap(uint16_t id)
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        SmartPtr<MapStoreEntry> entry = entryById(id);
        if (!entry)
            return false;
        {
            KitLockGuard<KitMutex> slots(entry->slotLock);
            // Pinned slots keep their content for their readers; releaseSnapshot empties them when
            // the last reader lets go.
            for (MapStoreEntry::Slot& slot : entry->slots)
                if (slot.state == MapStoreEntry::kStateFree)
                    slot.snapshot->clear();
        }
        SLAMMap::clear(entry->map);
        // releaseSnapshot reads this count and takes 0 as a sign that a copy with keyframes is out
        // of date.
        entry->keyframeCount.store(0, std::memory_order_relaxed);
    }
    // Runs after the block above has let m_Lock go, because publishSnapshot takes that lock
    // itself.
    publishSnapshot(id);
    return true;
}

bool SLAMMapStore::destroyMap(MapHandle handle)
{
    SmartPtr<MapStoreEntry> entry;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entry = entryByHandle(handle);
    }
    if (!entry)
        return false;
    // With the hub emptied first, the listeners registered so far hear nothing of this map's end.
    // removeMap leaves the hub filled, so there they do.
    entry->hub->clear();
    return removeEntry(entry);
}

bool SLAMMapStore::removeMap(SLAMMap* map)
{
    if (map == nullptr)
        return false;
    // The id is read from the map, so the pointer must still name a live map.
    SmartPtr<MapStoreEntry> entry = findEntry(map->id());
    return entry && removeEntry(entry);
}

void SLAMMapStore::removeAllMaps()
{
    KitVector<SmartPtr<MapStoreEntry>> entries;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Works from a copy because removeEntry takes m_Lock itself and erases from m_Entries,
        // which would upset a walk over that list.
        for (const SmartPtr<MapStoreEntry>& entry : m_Entries)
            entries.pushBack(entry);
    }
    for (const SmartPtr<MapStoreEntry>& entry : entries)
    {
        entry->hub->clear();
        removeEntry(entry);
    }
}

bool SLAMMapStore::removeEntry(const SmartPtr<MapStoreEntry>& entry)
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        bool found = false;
        // Finding the entry in the list decides who destroys the map: of two callers removing the
        // same entry, the second finds nothing and returns false.
        for (uint64_t i = 0; i < m_Entries.size(); ++i)
            if (m_Entries[i].get() == entry.get())
            {
                found = true;
                m_Entries.erase(i);
                break;
            }
        if (!found)
            return false;
        bool pinned = false;
        {
            // An acquireSnapshot that found the entry earlier already holds slotLock, so its pin
            // is visible once this lock is obtained. Later calls no longer find the entry, as it
            // has been erased.
            KitLockGuard<KitMutex> slots(entry->slotLock);
            for (const MapStoreEntry::Slot& slot : entry->slots)
                pinned = pinned || slot.state == MapStoreEntry::kStatePinned;
        }
        // Its pinned snapshots stay findable for their release (a list that
        // cannot grow keeps the entry listed: the map stays).
        if (pinned && !m_Retired.pushBack(entry))
        {
            m_Entries.pushBack(entry);
            return false;
        }
    }
    // The live map goes now; readers keep only their copies.
    SLAMMap* map = entry->map;
    {
        // releaseSnapshot reads entry->map under slotLock, both to judge a copy's age and to
        // recognise a retired entry, so the pointer changes under the same lock.
        KitLockGuard<KitMutex> slots(entry->slotLock);
        entry->map = nullptr;
    }
    // Done with both locks released, since destroy calls the listeners. The summary is refreshed
    // first so that the counts they can read are current.
    SLAMMap::refreshSummary(map);
    SLAMMap::destroy(map);
    return true;
}

bool SLAMMapStore::saveMap(MapFileFormat* format, uint16_t id, const char* path, int32_t option)
{
    if (format == nullptr)
        return false;
    SmartPtr<MapStoreEntry> entry = findEntry(id);
    if (!entry)
        return false;
    // Saves the live map and not a snapshot, so this too belongs to the thread that owns the map.
    return format->save(path, entry->map, true, option);
}

bool SLAMMapStore::loadMap(MapFileFormat* format, SLAMMap* map, const char* path, const char* name,
                           const CameraCalibration& camera)
{
    if (format == nullptr || map == nullptr)
        return false;
    // The old content goes even if the load then fails, and the generation rises, so handles taken
    // before the call stop matching in both cases.
    SLAMMap::clear(map);
    const bool loaded = format->load(path, name, camera, map);
    if (loaded && settings.renumberGroupsAfterLoad != 0)
        map->keyframes.setGroup(-1);
    // Updated after a failed load as well, because the count must match whatever the load left in
    // the map.
    if (SmartPtr<MapStoreEntry> entry = findEntry(map->id()))
        entry->keyframeCount.store(map->keyframes.liveCount(), std::memory_order_relaxed);
    publishSnapshot(map->id());
    return loaded;
}

bool SLAMMapStore::addFirstKeyframe(uint16_t id, const SmartPtr<Keyframe>& keyframe)
{
    // 0xFFFF marks a keyframe that belongs to no map; one already placed in a map is refused.
    if (!keyframe || keyframe->mapId != 0xFFFF)
        return false;
    SmartPtr<MapStoreEntry> entry = findEntry(id);
    if (!entry || entry->map->keyframes.liveCount() != 0)
        return false;
    return entry->map->keyframes.add(keyframe);
}

SmartPtr<SLAMMapListenerHub> SLAMMapStore::getMapListenerHub(uint16_t id)
{
    SmartPtr<MapStoreEntry> entry = findEntry(id);
    return entry ? entry->hub : SmartPtr<SLAMMapListenerHub>();
}

bool SLAMMapStore::addMapListener(MapChangeListener* listener)
{
    {
        // The store's list is extended first and the hubs second. A map being created meanwhile is
        // either listed in time for the loop below or picks the listener up in createMap's second
        // pass. The two locks are taken one after the other and not nested.
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        if (!m_MapListeners.add(listener))
            return false;
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const SmartPtr<MapStoreEntry>& entry : m_Entries)
        entry->hub->addListener(listener);
    return true;
}

bool SLAMMapStore::publishSnapshot(uint16_t id)
{
    if (settings.publishSnapshots == 0)
        return false;
    SmartPtr<MapStoreEntry> entry;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entry = entryById(id);
    }
    if (!entry)
        return false;
    SLAMMap* map = entry->map;
    SLAMMap::refreshSummary(map);
    entry->keyframeCount.store(map->keyframes.liveCount(), std::memory_order_relaxed);
    {
        KitLockGuard<KitMutex> returned(entry->returnedLock);
        // Points that readers handed back are looked up again, as one may have left the live table
        // since. This comes before the copy is made, so the new snapshot already takes the
        // invalidation into account.
        for (const MapPointHandle& point : entry->returnedPoints)
            if (MapPoint* live = map->points.findMapPoint(point).get())
                map->points.invalidatePoint(live->handle);
        entry->returnedPoints.clear();
    }
    int target = -1;
    {
        KitLockGuard<KitMutex> slots(entry->slotLock);
        for (int k = 0; k < MapStoreEntry::kSlots; ++k)
        {
            const MapStoreEntry::Slot& slot = entry->slots[k];
            if (slot.state == MapStoreEntry::kStatePinned || slot.state == MapStoreEntry::kStateWriting)
                continue;
            if (target < 0)
            {
                target = k;
                continue;
            }
            // The oldest copy is overwritten, with the generation compared before the revision:
            // generation 2 revision 9 gives way before generation 3 revision 1.
            const SLAMMapSnapshot& best = *entry->slots[target].snapshot;
            const SLAMMapSnapshot& here = *slot.snapshot;
            if (here.generation < best.generation ||
                (here.generation == best.generation && here.revision < best.revision))
                target = k;
        }
        // Every slot pinned: nothing is overwritten; the back end publishes
        // again after its next change.
        if (target < 0)
            return false;
        // Marked under the lock, so that acquireSnapshot and any other publish pass this slot over
        // while it is filled unlocked.
        entry->slots[target].state = MapStoreEntry::kStateWriting;
    }
    // Readers never pin a slot being written: the export reads the copy's
    // revisions and the copy is made unlocked.
    SLAMMapSnapshot& copy = *entry->slots[target].snapshot;
    // Must come before syncFrom, which replaces the revision numbers that are tested and passed on
    // here.
    if (m_RevisionExport && copy.revision > 0 && uint32_t(copy.revision) > m_RevisionExport->lastExported())
        m_RevisionExport->exportRevision(*map, uint32_t(copy.revision), uint32_t(copy.gbaRevision));
    copy.syncFrom(*map);
    {
        // Only from here on can acquireSnapshot choose the new copy.
        KitLockGuard<KitMutex> slots(entry->slotLock);
        entry->slots[target].state = MapStoreEntry::kStateFree;
    }
    if (m_StreamClient)
        m_StreamClient->streamMap(map);
    return true;
}

int32_t SLAMMapStore::registerClient(const char* name)
{
    KitLockGuard<KitMutex> guard(m_RegistrationLock);
    // Once the top bit has been given out no further client fits. Bits are not used again, as
    // releaseClient leaves this counter alone.
    if (m_NextClientBit > 0x80000000LL)
        return -1;
    // The top bit turns into a negative number, -2147483648, which is a valid client bit. Callers
    // must therefore compare with -1 and not test the sign.
    const int32_t bit = static_cast<int32_t>(static_cast<uint32_t>(m_NextClientBit));
    KitString* stored = m_ClientNames.set(bit);
    if (stored == nullptr)
        return -1;
    *stored = KitString(name != nullptr ? name : "");
    // Advanced only after the name has been stored, so a failed registration uses up no bit.
    m_NextClientBit <<= 1;
    return bit;
}

void SLAMMapStore::releaseClient(int32_t bit)
{
    KitLockGuard<KitMutex> guard(m_RegistrationLock);
    // Only the name is forgotten; snapshots pinned under this bit stay pinned until
    // releaseSnapshot is called for them.
    m_ClientNames.erase(bit);
}

std::string SLAMMapStore::clientName(int32_t bit)
{
    KitLockGuard<KitMutex> guard(m_RegistrationLock);
    const KitString* found = m_ClientNames.find(bit);
    // Returned as a copy, because the stored string may move or vanish once the lock is released.
    return found != nullptr ? std::string(found->c_str()) : std::string();
}

const SLAMMapSnapshot* SLAMMapStore::acquireSnapshot(MapHandle handle, int32_t clientBit, const int64_t* wantedTime)
{
    if (!OneBit(clientBit))
        return nullptr;
    const uint32_t bit = static_cast<uint32_t>(clientBit);
    // The entry's slotLock is taken before the list's lock goes, and
    // removeEntry takes that slotLock after its erase while its caller still
    // holds the entry: so no reference is counted here (the two atomic
    // updates cost as much as the rest of the call).
    std::unique_lock<KitMutex> list(m_Lock);
    // Only the id half of the handle is used, so a handle taken before a clear still leads to the
    // map's current copies.
    MapStoreEntry* entry = entryById(static_cast<uint16_t>(handle & 0xFFFFu));
    if (entry == nullptr)
        return nullptr;
    KitLockGuard<KitMutex> slots(entry->slotLock);
    list.unlock();
    // One pass: any slot may refuse the pin (this client holds one, or a
    // slot is pinned by nobody); of the published copies the one of the
    // wanted time, else the first of the highest generation and revision,
    // whose two numbers are kept here rather than read again.
    const int64_t wanted = wantedTime != nullptr ? *wantedTime : 0;
    int choice = -1;
    bool matched = false;
    decltype(SLAMMapSnapshot::generation) bestGeneration{};
    decltype(SLAMMapSnapshot::revision) bestRevision{};
    for (int k = 0; k < MapStoreEntry::kSlots; ++k)
    {
        const MapStoreEntry::Slot& slot = entry->slots[k];
        // Stands before the matched test below, so that the slots after a match can still refuse
        // the pin. As a result a client holds at most one slot of an entry at a time.
        if ((slot.readers & bit) != 0 || (slot.state == MapStoreEntry::kStatePinned && slot.readers == 0))
            return nullptr;
        if (matched || slot.state == MapStoreEntry::kStateWriting)
            continue;
        const SLAMMapSnapshot& here = *slot.snapshot;
        // Only published copies (a cleared slot has map id 0).
        if (here.mapId == 0 || here.generation == 0)
            continue;
        // A copy with exactly the wanted time beats newer ones; a wanted time of 0 or less, or
        // none given, leaves the choice to generation and revision.
        if (wanted > 0 && here.modificationTime.toNanoseconds() == wanted)
        {
            choice = k;
            matched = true;
            continue;
        }
        if (choice < 0 || here.generation > bestGeneration ||
            (here.generation == bestGeneration && here.revision > bestRevision))
        {
            choice = k;
            bestGeneration = here.generation;
            bestRevision = here.revision;
        }
    }
    if (choice < 0)
        return nullptr;
    MapStoreEntry::Slot& chosen = entry->slots[choice];
    chosen.state = MapStoreEntry::kStatePinned;
    // Several clients can share a slot: bits 1 and 4 give readers 5, and the slot stays pinned
    // until both have been cleared.
    chosen.readers |= bit;
    return chosen.snapshot.get();
}

bool SLAMMapStore::releaseSnapshot(int32_t clientBit, const SLAMMapSnapshot* snapshot,
                                   const KitVector<MapPointHandle>* returnedPoints)
{
    if (snapshot == nullptr || !OneBit(clientBit))
        return false;
    const uint32_t bit = static_cast<uint32_t>(clientBit);
    // As in acquireSnapshot. A retired entry stays listed until its last pin
    // is released here, so the erase below finds it still alive.
    std::unique_lock<KitMutex> list(m_Lock);
    MapStoreEntry* entry = entryHolding(snapshot);
    if (entry == nullptr)
        return false;
    bool lastPinOfRetired = false;
    {
        KitLockGuard<KitMutex> slots(entry->slotLock);
        list.unlock();
        MapStoreEntry::Slot* held = nullptr;
        for (MapStoreEntry::Slot& slot : entry->slots)
            if (slot.snapshot.get() == snapshot)
                held = &slot;
        // A second release, or one by a client that does not hold this copy, ends here, before its
        // returned points are accepted.
        if (held == nullptr || held->state != MapStoreEntry::kStatePinned || (held->readers & bit) == 0)
            return false;
        if (returnedPoints != nullptr)
        {
            // returnedLock is taken inside slotLock here, so slotLock must not be taken by code
            // that already holds returnedLock.
            KitLockGuard<KitMutex> returned(entry->returnedLock);
            for (const MapPointHandle& point : *returnedPoints)
                entry->returnedPoints.pushBack(point);
        }
        held->readers &= ~bit;
        if (held->readers == 0)
        {
            held->state = MapStoreEntry::kStateFree;
            // The live map's keyframes as last published or reset, and its
            // live generation (its other fields are the back end's).
            if (held->snapshot->keyframes.liveCount() != 0 &&
                (entry->map == nullptr || entry->keyframeCount.load(std::memory_order_relaxed) == 0 ||
                 entry->map->liveGeneration() > held->snapshot->generation))
                held->snapshot->clear();
        }
        // A null map means that removeEntry has destroyed it and kept the entry only for its pins;
        // with no slot pinned any more, the entry can go.
        if (entry->map == nullptr)
        {
            lastPinOfRetired = true;
            for (const MapStoreEntry::Slot& slot : entry->slots)
                lastPinOfRetired = lastPinOfRetired && slot.state != MapStoreEntry::kStatePinned;
        }
    }
    if (lastPinOfRetired)
    {
        // Taken again only after slotLock has been released, which keeps the order of list lock
        // before slot lock.
        KitLockGuard<KitMutex> guard(m_Lock);
        for (uint64_t i = 0; i < m_Retired.size(); ++i)
            if (m_Retired[i].get() == entry)
            {
                // This may destroy the entry, so it is not used afterwards.
                m_Retired.erase(i);
                break;
            }
    }
    return true;
}
// A listener that is already held counts as success here, whereas addMapListener returns false for
// it.
bool SLAMMapStore::addListener(KitRefCounted* listener)
{
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    return listener != nullptr && (m_Listeners.contains(listener) || m_Listeners.add(listener));
}

void SLAMMapStore::removeListener(KitRefCounted* listener)
{
    // The last reference may delete the listener's owner: let it go unlocked.
    SmartPtr<KitRefCounted> removed;
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    removed = m_Listeners.take(listener);
}

uint64_t SLAMMapStore::listenerCount()
{
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    return m_Listeners.items.size();
}
}

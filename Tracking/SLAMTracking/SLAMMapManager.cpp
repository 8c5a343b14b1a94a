#include <cstring>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
namespace
{
bool SameName(const KitString& a, const char* b)
{
    return b != nullptr && a.equals(b);
}

// The node a tracker's face belongs to (null for a face of no node).
BaseNode* NodeOf(ISLAMTracker* tracker)
{
    return tracker != nullptr ? dynamic_cast<BaseNode*>(tracker->owner()) : nullptr;
}

NodePin Pin(const SmartPtr<NodeLink>& link)
{
    return link ? link->pin() : NodePin();
}

// The nodes of the faces the list does not hold yet, appended (faces of no
// node are left out).
void AddUnlisted(KitVector<SmartPtr<NodeLink>>& list, const KitVector<ISLAMTracker*>& faces)
{
    for (ISLAMTracker* face : faces)
    {
        BaseNode* node = NodeOf(face);
        bool listed = node == nullptr;
        for (const SmartPtr<NodeLink>& known : list)
            listed = listed || known.get() == node->link();
        if (!listed)
            list.pushBack(SmartPtr<NodeLink>(node->link()));
    }
}
}

// What a queued command reaches the manager through: the manager's
// destructor cuts it, so a load finishing later finds nobody.
class SLAMMapManager::Link : public KitRefCounted
{
public:
    explicit Link(SLAMMapManager* manager) : m_Manager(manager) {}
    void cut()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Manager = nullptr;
    }
    template<class F>
    void with(F f)
    {
        KitLockGuard<KitMutex> guard(m_Lock);  // before the manager's locks
        if (m_Manager != nullptr)
            f(*m_Manager);
    }

private:
    KitMutex m_Lock;
    SLAMMapManager* m_Manager;
};

namespace
{
// Waits for a command's end (finished, or destroyed unrun) and keeps what
// it finished with (result 0 and no map when it never ran).
class MapCommandWaiter final : public MapCommandListener
{
public:
    void commandFinished(MapCommand* command, int32_t result) override { done(result, command->map); }
    void commandDestroyed(MapCommand*) override { done(0, 0); }
    void wait()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        while (!m_Done)
            m_Signal.wait(m_Lock);
    }
    // After wait.
    int32_t result() const { return m_Result; }
    MapHandle map() const { return m_Map; }

private:
    void done(int32_t result, MapHandle map)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (m_Done)
            return;
        m_Done = true;
        m_Result = result;
        m_Map = map;
        m_Signal.broadcast();
    }
    KitMutex m_Lock;
    KitCondition m_Signal;
    bool m_Done = false;
    int32_t m_Result = 0;
    MapHandle m_Map = 0;
};

// A relocalised map's activation: its name and pose, told how its load
// went. The back end it is queued on runs its callback, so it is there for
// the activation that follows.
//
// While the load runs the relocator's processing is held (from the
// command's start to its destruction): the relocaliser does not search
// while the map it may report is being replaced.
class MapLoadListener final : public MapCommandListener
{
public:
    MapLoadListener(SLAMMapManager::Link* link, SLAMMapperBackend* backend, const KitString& name,
                     const float pose[12], SmartPtr<NodeLink> relocator)
        : m_Link(link), m_Backend(backend), m_Name(name), m_Relocator(std::move(relocator))
    {
        std::memcpy(m_Pose, pose, sizeof(m_Pose));
    }
    // A registered map's load, waited for by its caller: no hand-over.
    MapLoadListener(SLAMMapperBackend* backend, SmartPtr<NodeLink> relocator, MapCommandWaiter* waiter)
        : m_Backend(backend), m_Relocator(std::move(relocator)), m_Waiter(waiter)
    {
    }
    void commandStarted(MapCommand*) override
    {
        if (m_Relocator)
            m_Held = m_Relocator->pin();
        if (m_Held)
            m_Held->lockProcessing();
    }
    void commandDestroyed(MapCommand* command) override
    {
        if (m_Held)
            m_Held->unlockAndTrigger();
        m_Held = NodePin();
        if (m_Waiter)
            m_Waiter->commandDestroyed(command);
    }
    void commandFinished(MapCommand* command, int32_t result) override
    {
        if (m_Waiter)
            return m_Waiter->commandFinished(command, result);
        const MapHandle made = command->map;
        bool activate = false;
        m_Link->with([&](SLAMMapManager& manager) { activate = manager.mapLoaded(m_Name, made, result == 1, m_Pose); });
        // The loaded map is the active map (a listener's command runs after
        // the one it hears of).
        if (activate)
            m_Backend->commandInterface().activateMap(made, nullptr);
    }

private:
    SmartPtr<SLAMMapManager::Link> m_Link;
    SLAMMapperBackend* m_Backend;
    KitString m_Name;
    float m_Pose[12] = {};
    SmartPtr<NodeLink> m_Relocator;
    SmartPtr<MapCommandWaiter> m_Waiter;
    NodePin m_Held;  // the back end's thread's, from start to destruction
};

// An activation's end: the entry's map is loaded (state 2).
class MapActivationListener final : public MapCommandListener
{
public:
    explicit MapActivationListener(MapEntry* entry) : m_Entry(entry) {}
    void commandDestroyed(MapCommand*) override { m_Entry->setState(MapEntry::kLoaded); }

private:
    SmartPtr<MapEntry> m_Entry;
};

}

SLAMMapManager::SLAMMapManager(int32_t poolSize) : m_Link(new Link(this))
{
    m_Link->retain();
    for (int32_t i = 0; i < poolSize; ++i)
        m_Pool.pushBack(Slot{});
}

SLAMMapManager::~SLAMMapManager()
{
    m_Link->cut();
    ReleaseReference(m_Link);
}

MapEntry::MapEntry() = default;

MapEntry::~MapEntry() = default;

int32_t MapEntry::state() const
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    return m_State;
}

void MapEntry::setState(int32_t state)
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    m_State = state;
}

const SLAMMapManager::Map* SLAMMapManager::find(const char* name) const
{
    for (const SmartPtr<MapEntry>& map : m_Maps)
        if (SameName(map->name, name))
            return map.get();
    return nullptr;
}

SmartPtr<MapEntry> SLAMMapManager::findEntry(const char* name) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return SmartPtr<MapEntry>(const_cast<MapEntry*>(find(name)));
}

SLAMMapManager::Map* SLAMMapManager::find(const char* name)
{
    return const_cast<Map*>(static_cast<const SLAMMapManager*>(this)->find(name));
}

SLAMMapManager::Map* SLAMMapManager::findOrAdd(const char* name)
{
    if (Map* map = find(name))
        return map;
    m_Maps.pushBack(SmartPtr<MapEntry>(new MapEntry()));
    MapEntry* made = m_Maps.back().get();
    made->name = name;
    made->created = m_Clock();
    return made;
}

NodePin SLAMMapManager::mapperNode() const
{
    return Pin(m_Mapper);
}

SLAMMapperBackend* SLAMMapManager::backendOf(BaseNode* node)
{
    auto* mapper = TypeCast<SLAMMapper>(node);
    SLAMMapperCore* core = mapper != nullptr ? mapper->core() : nullptr;
    return core != nullptr ? core->backend() : nullptr;
}

int32_t SLAMMapManager::takeSlot(Map& map)
{
    if (map.slot >= 0)
        return map.slot;
    KitLockGuard<KitMutex> guard(m_PoolLock);
    for (uint64_t i = 0; i < m_Pool.size(); ++i)
        if (m_Pool[i].holder.empty())
        {
            m_Pool[i].holder = map.name;
            m_Pool[i].map = 0;
            m_Pool[i].lastUse = m_Clock();
            map.slot = static_cast<int32_t>(i);
            return map.slot;
        }
    return -1;
}

void SLAMMapManager::releaseSlot(Map& map)
{
    if (map.slot < 0)
        return;
    KitLockGuard<KitMutex> guard(m_PoolLock);
    m_Pool[uint64_t(map.slot)] = Slot{};
    map.slot = -1;
}

bool SLAMMapManager::createMap(const char* name, ISLAMTracker* tracker)
{
    BaseNode* node = NodeOf(tracker);
    KitLockGuard<KitMutex> guard(m_Lock);
    if (name == nullptr || name[0] == '\0' || find(name) != nullptr || (tracker != nullptr && node == nullptr))
        return false;
    SmartPtr<MapEntry> map(new MapEntry());
    map->name = name;
    map->created = m_Clock();
    if (node != nullptr)
        bindTracker(*map, node);
    m_Maps.pushBack(map);
    return true;
}

bool SLAMMapManager::setMapData(const char* name, int32_t kind, const StoragePath& path, uint16_t tag)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (name == nullptr || name[0] == '\0' || path.path().empty())
        return false;
    Map* map = findOrAdd(name);
    map->hasData = true;
    map->kind = kind;
    map->path = path;
    map->tag = tag;
    return true;
}

bool SLAMMapManager::activateMap(const char* name, bool bind)
{
    KitVector<NodePin> pinned;  // let go of after the locks
    NodePin mapperPin;
    SLAMMapperBackend* mapper = nullptr;
    MapHandle held = 0;  // a map of the store the activation makes active there
    bool makeOwn = false;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        const bool wasActive = map->active;
        // A tracker asked for is lent from the pool; none free refuses and
        // changes nothing.
        if (!wasActive && bind && !map->tracker)
        {
            if (!lendTracker(*map, pinned))
                return false;
            if (map->map != 0 && map->hasData)
            {
                const MapHandle handle = map->map;
                forEachSlot(pinned, [&](TrackerSlot& slot, ISLAMTracker& face) {
                    if (slot.tracker.get() != map->tracker.get())
                        return;
                    face.setMapHandle(uint16_t(handle & 0xFFFF), uint16_t(handle >> 16));
                    face.setIdentity(TaggedByteArray(map->name, map->tag), map->targetId);
                });
            }
        }
        map->active = true;
        map->bound = bind;
        if (!wasActive && map->map != 0)
            held = map->map;
        if (map->tracker && !map->hasData)
        {
            if (map->map != 0)
                handOverOwn(*map, pinned);
            else
                makeOwn = true;
        }
        if (held != 0 || makeOwn)
        {
            mapperPin = mapperNode();
            mapper = backendOf(mapperPin.get());
        }
    }
    if (mapper == nullptr)
        return true;
    // Queued with no manager lock held (a load's report reaches the manager
    // under the back end's locks); not waited for.
    if (held != 0)
        mapper->commandInterface().activateMap(held, nullptr);
    if (!makeOwn)
        return true;
    // A tracker's own map, made empty in the mapper's store, then handed
    // over.
    SLAMMap* made = mapper->mapStore().createMap();
    if (made == nullptr)
        return true;
    const MapHandle handle = made->handle();
    bool kept = false;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map != nullptr && map->map == 0 && !map->hasData && map->tracker)
        {
            map->map = handle;
            kept = true;
            handOverOwn(*map, pinned);
        }
    }
    // Made for an entry that went, or got a map, meanwhile.
    if (!kept)
        mapper->commandInterface().destroyMap(handle, nullptr);
    else
        mapper->commandInterface().activateMap(handle, nullptr);
    return true;
}

bool SLAMMapManager::destroyMap(const char* name)
{
    NodePin pinned;
    KitVector<NodePin> trackers;  // let go of after the locks
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        uint64_t i = 0;
        while (i < m_Maps.size() && !SameName(m_Maps[i]->name, name))
            ++i;
        if (i == m_Maps.size() || m_Maps[i]->active)
            return false;
        Map& map = *m_Maps[i];
        // Its relocalisation data and its map in the store go with it.
        NodePin relocatorNode = Pin(m_Relocator);
        if (auto* relocator = TypeCast<Relocator>(relocatorNode.get()))
            dropRelocalisation(map, *relocator);
        releaseSlot(map);
        handle = map.map;
        if (handle != 0)
        {
            clearTrackersOf(handle, trackers);
            pinned = mapperNode();
        }
        giveBackTracker(map, true);
        map.setState(MapEntry::kIdle);
        m_Maps.erase(i);
    }
    // Queued and waited for outside the manager's locks, as resetMap.
    SLAMMapperBackend* mapper = backendOf(pinned.get());
    SmartPtr<MapCommandWaiter> completion(new MapCommandWaiter());
    if (mapper != nullptr && mapper->commandInterface().destroyMap(handle, completion.get()))
        completion->wait();
    return true;
}

template<class Change, class Queue>
bool SLAMMapManager::changeThenQueue(const char* name, bool wait, Change change, Queue queue)
{
    NodePin pinned;
    SLAMMapperBackend* mapper = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        change(*map);
        pinned = mapperNode();
        mapper = backendOf(pinned.get());
        handle = map->map;
    }
    if (mapper == nullptr || handle == 0)
        return true;
    // Queued and waited for outside the manager's locks: the back end may
    // first run a load that reports to the manager.
    SmartPtr<MapCommandWaiter> completion(new MapCommandWaiter());
    if (queue(mapper->commandInterface(), handle, completion.get()) && wait)
        completion->wait();
    return true;
}

bool SLAMMapManager::deactivateMap(const char* name)
{
    // An active entry's map made inactive in the store, waited for; then
    // its trackers let go of it.
    bool wasActive = false;
    SmartPtr<MapEntry> entry;
    const bool found = changeThenQueue(
        name, true,
        [&](Map& map) {
            wasActive = map.active;
            map.active = map.bound = false;
            entry = &map;
        },
        [&](MapCommandInterface& commands, MapHandle handle, MapCommandWaiter* done) {
            return wasActive && commands.deactivateMap(handle, done);
        });
    if (!found || !wasActive)
        return found;
    KitVector<NodePin> pinned;  // let go of after the lock
    KitLockGuard<KitMutex> guard(m_Lock);
    // Unless activated again meanwhile.
    if (!entry->active)
        letGoOfTrackers(*entry, pinned);
    return true;
}

namespace
{
// A reset's end: the map keeps its id under a new generation, which the
// manager's entries, pool and trackers take up (else the next destruction
// or expiry names a handle the store no longer knows, and the map stays).
class MapEntryResetListener final : public MapCommandListener
{
public:
    MapEntryResetListener(SLAMMapManager::Link* link, MapHandle before, MapCommandWaiter* done)
        : m_Link(link), m_Before(before), m_Done(done)
    {
    }
    void commandFinished(MapCommand* command, int32_t result) override
    {
        const MapHandle after = command->map;
        if (result == 1 && after != m_Before)
            m_Link->with([&](SLAMMapManager& manager) { manager.mapReset(m_Before, after); });
        m_Done->commandFinished(command, result);
    }
    void commandDestroyed(MapCommand* command) override { m_Done->commandDestroyed(command); }

private:
    SmartPtr<SLAMMapManager::Link> m_Link;
    MapHandle m_Before;
    SmartPtr<MapCommandWaiter> m_Done;
};
}

bool SLAMMapManager::resetMap(const char* name, bool wait)
{
    return changeThenQueue(
        name, wait, [](Map& map) { ++map.resets; },
        [&](MapCommandInterface& commands, MapHandle handle, MapCommandWaiter* done) {
            SmartPtr<MapEntryResetListener> record(new MapEntryResetListener(m_Link, handle, done));
            return commands.resetMap(handle, record.get());
        });
}

void SLAMMapManager::mapReset(MapHandle before, MapHandle after)
{
    KitVector<NodePin> pinned;  // let go of after the locks
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const SmartPtr<MapEntry>& map : m_Maps)
        if (map->map == before)
            map->map = after;
    {
        KitLockGuard<KitMutex> pool(m_PoolLock);
        for (Slot& slot : m_Pool)
            if (slot.map == before)
                slot.map = after;
    }
    forEachTracker(pinned, [&](const SmartPtr<NodeLink>&, ISLAMTracker& tracker) {
        uint16_t id = 0, generation = 0;
        tracker.getMapHandle(&id, &generation);
        if (MakeMapHandle(id, generation) == before)
            tracker.setMapHandle(uint16_t(after & 0xFFFF), uint16_t(after >> 16));
    });
}

float SLAMMapManager::mapScaleFactor(const char* name) const
{
    return withMap(name, 1.0f, [](const Map& map) { return map.scaleFactor; });
}

bool SLAMMapManager::setMapScaleFactor(const char* name, float factor)
{
    return changeThenQueue(
        name, true, [&](Map& map) { map.scaleFactor = factor; },
        [&](MapCommandInterface& commands, MapHandle handle, MapCommandWaiter* done) {
            return commands.setMapScaleFactor(handle, 1, done, factor);
        });
}

bool SLAMMapManager::isMapActive(const char* name) const
{
    return withMap(name, false, [](const Map& map) { return map.active; });
}

bool SLAMMapManager::hasMap(const char* name) const
{
    return withMap(name, false, [](const Map&) { return true; });
}

int32_t SLAMMapManager::resetCount(const char* name) const
{
    return withMap(name, 0, [](const Map& map) { return map.resets; });
}

bool SLAMMapManager::isBound(const char* name) const
{
    return withMap(name, false, [](const Map& map) { return map.bound; });
}

int32_t SLAMMapManager::mapState(const char* name) const
{
    return withMap(name, -1, [](const Map& map) {
        return map.active ? kActive : map.awaiting ? kAwaitingPose : kRegistered;
    });
}

MapHandle SLAMMapManager::mapHandle(const char* name) const
{
    return withMap(name, MapHandle(0), [](const Map& map) { return map.map; });
}

int32_t SLAMMapManager::heldSlotCount() const
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    int32_t held = 0;
    for (const Slot& slot : m_Pool)
        held += slot.holder.empty() ? 0 : 1;
    return held;
}

void SLAMMapManager::touchMaps(const KitVector<KitString>& names)
{
    NodePin pinned;
    KitVector<NodePin> trackers;  // let go of after the locks
    KitVector<MapHandle> dropped;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        ++m_TouchCalls;
        for (const KitString& name : names)
            if (Map* map = find(name.c_str()))
                ++map->touches;
        const KitTimestamp now = m_Clock();
        KitVector<KitString> expired;
        {
            KitLockGuard<KitMutex> pool(m_PoolLock);
            for (Slot& slot : m_Pool)
            {
                if (slot.holder.empty())
                    continue;
                bool used = false;
                for (const KitString& name : names)
                    used = used || name.equals(slot.holder);
                const Map* holder = find(slot.holder.c_str());
                if (used || (holder != nullptr && holder->active))
                    slot.lastUse = now;
                else if (now.toSeconds() - slot.lastUse.toSeconds() > m_MapParameter)
                    expired.pushBack(slot.holder);
            }
        }
        // An expired map lets its pooled object go and may be found again:
        // its map leaves the store (a later find loads a new one), and the
        // trackers still holding it are told it is gone.
        for (const KitString& name : expired)
            if (Map* map = find(name.c_str()))
            {
                releaseSlot(*map);
                if (map->map != 0)
                {
                    clearTrackersOf(map->map, trackers);
                    dropped.pushBack(map->map);
                }
                map->map = 0;
                map->awaiting = false;
            }
        if (!dropped.empty())
            pinned = mapperNode();
    }
    // Queued with no manager lock held, as resetMap.
    if (SLAMMapperBackend* mapper = backendOf(pinned.get()))
        for (MapHandle handle : dropped)
            mapper->commandInterface().destroyMap(handle, nullptr);
}

bool SLAMMapManager::relocaliseMap(const char* name, const float pose[12])
{
    NodePin pinned;
    KitVector<NodePin> trackers;  // let go of after the locks
    SLAMMapperBackend* mapper = nullptr;
    int32_t kind = 0;
    StoragePath path;
    MapHandle into = 0;
    SmartPtr<NodeLink> relocator;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        ++map->relocalisations;
        std::memcpy(map->pose, pose, sizeof(map->pose));
        // A held map that is loaded already takes the pose, active or not:
        // activation alone hands no tracker a loaded map (a continued
        // object scan's is active from its builder's start).
        if (map->awaiting && map->map != 0)
        {
            if (takeSlot(*map) < 0)
                return false;
            handOver(*map, pose, trackers);
            return true;
        }
        if (map->active)
            return false;
        pinned = mapperNode();
        mapper = backendOf(pinned.get());
        if (!map->hasData || mapper == nullptr)
        {
            // Nothing to load: the map is the tracker's own.
            map->active = true;
            return true;
        }
        if (takeSlot(*map) < 0)
            return false;
        map->active = true;
        map->setState(MapEntry::kLoading);
        kind = map->kind;
        path = map->path;
        relocator = m_Relocator;
        KitLockGuard<KitMutex> pool(m_PoolLock);
        into = m_Pool[uint64_t(map->slot)].map;
    }
    // Queued with no manager lock held: a synchronous back end runs the
    // load, and its report, in this thread.
    MapCommandInterface& commands = mapper->commandInterface();
    SmartPtr<MapFileFormat> format(commands.createMapFormat(kind));
    SmartPtr<MapLoadListener> record(new MapLoadListener(m_Link, mapper, KitString(name), pose, relocator));
    const bool queued = format && (into != 0 ? commands.loadMap(format.get(), path, name, into, record.get())
                                             : commands.loadNewMap(format.get(), path, name, true, record.get()));
    if (!queued)
        mapLoaded(KitString(name), 0, false, pose);
    return queued;
}

template<class F>
void SLAMMapManager::forEachLinked(KitVector<SmartPtr<NodeLink>>& list, KitVector<NodePin>& pinned, F f)
{
    for (uint64_t i = 0; i < list.size();)
    {
        NodePin node = list[i]->pin();
        if (!node)
        {
            list.erase(i);
            continue;
        }
        if (ISLAMTracker* face = node->findInterface<ISLAMTracker>())
            f(list[i], *face);
        pinned.pushBack(node);
        ++i;
    }
}

template<class F>
void SLAMMapManager::forEachSlot(KitVector<NodePin>& pinned, F f)
{
    KitLockGuard<KitMutex> guard(m_TrackerSlotsLock);
    for (uint64_t i = 0; i < m_TrackerSlots.size();)
    {
        TrackerSlot& slot = m_TrackerSlots[i];
        NodePin node = slot.tracker->pin();
        if (!node)
        {
            // A tracker that left is forgotten; the entry it was lent to
            // may be lent another.
            if (slot.entry && !slot.entry->fixedTracker && slot.entry->tracker.get() == slot.tracker.get())
                slot.entry->tracker = nullptr;
            m_TrackerSlots.erase(i);
            continue;
        }
        if (ISLAMTracker* face = node->findInterface<ISLAMTracker>())
            f(slot, *face);
        pinned.pushBack(node);
        ++i;
    }
}

template<class F>
void SLAMMapManager::forEachTracker(KitVector<NodePin>& pinned, F f)
{
    forEachSlot(pinned, [&](TrackerSlot& slot, ISLAMTracker& face) { f(slot.tracker, face); });
}

void SLAMMapManager::bindTracker(Map& map, BaseNode* node)
{
    map.tracker = node->link();
    map.fixedTracker = true;
    KitLockGuard<KitMutex> guard(m_TrackerSlotsLock);
    for (TrackerSlot& slot : m_TrackerSlots)
        if (slot.tracker.get() == map.tracker.get() && !slot.entry)
        {
            slot.entry = &map;
            slot.lastUse = m_Clock();
        }
}

bool SLAMMapManager::lendTracker(Map& map, KitVector<NodePin>& pinned)
{
    KitLockGuard<KitMutex> guard(m_TrackerSlotsLock);
    for (TrackerSlot& slot : m_TrackerSlots)
    {
        if (slot.entry)
            continue;
        pinned.pushBack(slot.tracker->pin());
        if (!pinned.back())
            continue;
        slot.entry = &map;
        slot.lastUse = m_Clock();
        map.tracker = slot.tracker;
        map.fixedTracker = false;
        return true;
    }
    return false;
}

void SLAMMapManager::giveBackTracker(Map& map, bool evenFixed)
{
    if (map.fixedTracker && !evenFixed)
        return;
    {
        KitLockGuard<KitMutex> guard(m_TrackerSlotsLock);
        for (TrackerSlot& slot : m_TrackerSlots)
            if (slot.entry.get() == &map)
            {
                slot.entry = nullptr;
                slot.lastUse = KitTimestamp();
            }
    }
    map.tracker = nullptr;
    map.fixedTracker = false;
}

void SLAMMapManager::letGoOfTrackers(Map& map, KitVector<NodePin>& pinned)
{
    // The entry's tracker, or every tracker holding its map when it has
    // none of its own, is left without a map (the invalid handle).
    const MapHandle handle = map.map;
    forEachSlot(pinned, [&](TrackerSlot& slot, ISLAMTracker& face) {
        bool holds = false;
        if (map.tracker)
            holds = slot.tracker.get() == map.tracker.get();
        else if (handle != 0)
        {
            uint16_t id = 0, generation = 0;
            face.getMapHandle(&id, &generation);
            holds = MakeMapHandle(id, generation) == handle;
        }
        if (holds)
            face.setMapHandle(0xFFFF, 0xFFFF);
    });
    giveBackTracker(map, false);
}

void SLAMMapManager::handOver(const Map& map, const float pose[12], KitVector<NodePin>& pinned)
{
    // The trackers track in it from the pose the relocaliser found, under
    // the map's key, so the relocator sees it tracked. Their setters only
    // store the values for the trackers' next steps.
    forEachSlot(pinned, [&](TrackerSlot& slot, ISLAMTracker& tracker) {
        // A tracker lent to another entry keeps its map; a bound one takes
        // the found map, as it always has (extended tracking's tracker
        // follows the object the relocaliser found).
        if (map.tracker ? slot.tracker.get() != map.tracker.get()
                        : slot.entry && slot.entry.get() != &map && !slot.entry->fixedTracker)
            return;
        tracker.setMapHandle(uint16_t(map.map & 0xFFFF), uint16_t(map.map >> 16));
        tracker.setIdentity(TaggedByteArray(map.name, map.tag), map.name);
        tracker.setPose(pose);
    });
}

void SLAMMapManager::clearTrackersOf(MapHandle handle, KitVector<NodePin>& pinned, bool couplers)
{
    forEachTracker(pinned, [&](const SmartPtr<NodeLink>&, ISLAMTracker& tracker) {
        uint16_t id = 0, generation = 0;
        tracker.getMapHandle(&id, &generation);
        if (MakeMapHandle(id, generation) == handle)
            tracker.setMapHandle(0, 0);
    });
    // The couplers follow only the trackers' own maps, and keep no handle
    // they could be asked for: a map that goes leaves none of them one.
    if (couplers)
        forEachLinked(m_Couplers, pinned,
                      [](const SmartPtr<NodeLink>&, ISLAMTracker& coupler) { coupler.clearMapHandle(); });
}

void SLAMMapManager::handOverOwn(const Map& map, KitVector<NodePin>& pinned)
{
    const uint16_t id = uint16_t(map.map & 0xFFFF), generation = uint16_t(map.map >> 16);
    const TaggedByteArray key(map.name, map.tag);
    auto give = [&](const SmartPtr<NodeLink>&, ISLAMTracker& face) {
        face.setMapHandle(id, generation);
        face.setIdentity(key, map.name);
    };
    forEachTracker(pinned, [&](const SmartPtr<NodeLink>& link, ISLAMTracker& face) {
        if (link.get() == map.tracker.get())
            give(link, face);
    });
    forEachLinked(m_Couplers, pinned, give);
}

bool SLAMMapManager::mapLoaded(const KitString& name, MapHandle handle, bool loaded, const float pose[12])
{
    KitVector<NodePin> trackers;  // let go of after the locks
    KitLockGuard<KitMutex> guard(m_Lock);
    Map* map = find(name.c_str());
    if (map == nullptr || map->slot < 0)
        return false;
    if (!loaded)
    {
        // Found again by a later relocalisation.
        map->active = false;
        map->setState(MapEntry::kIdle);
        releaseSlot(*map);
        return false;
    }
    map->map = handle;
    map->setState(MapEntry::kLoaded);
    {
        KitLockGuard<KitMutex> pool(m_PoolLock);
        m_Pool[uint64_t(map->slot)].map = handle;
    }
    map->awaiting = false;
    handOver(*map, pose, trackers);
    return true;
}

void SLAMMapManager::checkMaps()
{
    struct Held
    {
        KitString name;
        MapHandle map;
        bool keep;
    };
    KitVector<Held> held;
    NodePin pinned;
    int32_t minimum = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        ++m_Checks;
        pinned = mapperNode();
        minimum = m_MinimumPoints;
        // Unless set, the mapper's group's own (smaller under the object
        // recognition preset).
        auto* mapperNode = TypeCast<SLAMMapper>(pinned.get());
        if (minimum < 0 && mapperNode != nullptr && mapperNode->configurationHolder() != nullptr)
            minimum = mapperNode->configurationHolder()->configuration().smallMapPointThreshold;
        KitLockGuard<KitMutex> pool(m_PoolLock);
        for (const Slot& slot : m_Pool)
            if (!slot.holder.empty() && slot.map != 0)
            {
                const Map* holder = find(slot.holder.c_str());
                held.pushBack(Held{slot.holder, slot.map, holder != nullptr && holder->held});
            }
    }
    SLAMMapperBackend* mapper = backendOf(pinned.get());
    if (mapper == nullptr)
        return;
    // The statistics are read with no manager lock held (the store takes
    // its own); a map grown too thin to track in starts again.
    for (const Held& slot : held)
    {
        MapInfo info;
        if (slot.keep || !mapper->mapStore().getMapInfo(static_cast<uint16_t>(slot.map & 0xFFFF), info))
            continue;
        if (info.keyframeCount >= 1 && info.pointCount < 2 * uint64_t(minimum < 0 ? 0 : minimum))
            resetMap(slot.name.c_str(), false);
    }
}

bool SLAMMapManager::enableMap(const char* name, bool hold)
{
    NodePin pinned;
    SLAMMapperBackend* mapper = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        NodePin relocatorNode = Pin(m_Relocator);
        if (auto* relocator = TypeCast<Relocator>(relocatorNode.get());
            relocator != nullptr && map->hasData && map->relocaliserMap == 0)
        {
            // The entry's generation is the key's tag: the relocaliser names
            // its results by both.
            const MapHandle entry = MakeMapHandle(m_NextRelocaliserMap++, map->tag);
            if (relocator->loadMapFile(map->path, entry, map->name.c_str()))
                map->relocaliserMap = entry;
        }
        if (hold && takeSlot(*map) < 0)
            return false;
        if (map->map != 0 && map->slot >= 0)
        {
            KitLockGuard<KitMutex> pool(m_PoolLock);
            m_Pool[uint64_t(map->slot)].map = map->map;
        }
        map->enabled = true;
        map->held = map->held || hold;
        // Held, an inactive map waits for the relocaliser's pose.
        map->awaiting = map->held && !map->active;
        pinned = mapperNode();
        mapper = backendOf(pinned.get());
        handle = map->map;
    }
    if (mapper != nullptr && handle != 0)
        mapper->commandInterface().activateMap(handle, nullptr);
    return true;
}

void SLAMMapManager::disableMap(const char* name)
{
    NodePin pinned;
    KitVector<NodePin> trackers;  // let go of after the locks
    SLAMMapperBackend* mapper = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr || !map->enabled)
            return;
        NodePin relocatorNode = Pin(m_Relocator);
        if (auto* relocator = TypeCast<Relocator>(relocatorNode.get()))
            dropRelocalisation(*map, *relocator);
        map->relocaliserMap = 0;
        pinned = mapperNode();
        mapper = backendOf(pinned.get());
        handle = map->map;
        if (map->slot >= 0)
        {
            KitLockGuard<KitMutex> pool(m_PoolLock);
            m_Pool[uint64_t(map->slot)].map = 0;
        }
        if (!map->held)
            releaseSlot(*map);
        // Deactivated in the store below, the map is no longer in use: its
        // trackers let go of it, and it may be destroyed (an unload of its
        // data set does).
        letGoOfTrackers(*map, trackers);
        map->enabled = false;
        map->held = false;
        map->awaiting = false;
        map->active = map->bound = false;
    }
    // Queued and waited for outside the manager's locks, as resetMap.
    if (mapper == nullptr || handle == 0)
        return;
    SmartPtr<MapCommandWaiter> completion(new MapCommandWaiter());
    if (mapper->commandInterface().deactivateMap(handle, completion.get()))
        completion->wait();
}

void SLAMMapManager::dropRelocalisation(Map& map, Relocator& relocator)
{
    if (map.relocaliserMap == 0)
        return;
    // An active entry cannot be removed.
    relocator.relocaliser().deactivateMap(map.relocaliserMap);
    relocator.relocaliser().removeMap(map.relocaliserMap);
    map.relocaliserMap = 0;
}

bool SLAMMapManager::loadMapPackage(const StoragePath& path, const char* name, ISLAMTracker* tracker,
                                    KitVector<KitByteArray>* frames)
{
    BaseNode* trackerNode = NodeOf(tracker);
    KitString absolute;
    if (name == nullptr || name[0] == '\0' || (tracker != nullptr && trackerNode == nullptr) ||
        !path.getAbsolutePath(absolute) || absolute.empty())
        return false;
    const StoragePath file(absolute, kStorageFull);
    NodePin pinned, relocatorNode;
    SLAMMapperBackend* mapper = nullptr;
    MapHandle into = 0, key = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        pinned = mapperNode();
        relocatorNode = Pin(m_Relocator);
        mapper = backendOf(pinned.get());
        auto* relocator = TypeCast<Relocator>(relocatorNode.get());
        if (mapper == nullptr || relocator == nullptr)
            return false;
        Map* map = findOrAdd(name);
        // A reload takes the entry out of use first.
        dropRelocalisation(*map, *relocator);
        releaseSlot(*map);
        map->active = map->bound = map->enabled = map->held = map->awaiting = false;
        giveBackTracker(*map, true);
        if (trackerNode != nullptr)
            bindTracker(*map, trackerNode);
        map->setState(MapEntry::kLoading);
        map->hasData = true;
        map->kind = kMapPackage;
        map->path = file;
        map->tag = kManagedTag;
        into = map->map;
        key = MakeMapHandle(m_NextRelocaliserMap++, map->tag);
    }
    // Queued and waited for outside the manager's locks, as resetMap. The
    // package is read once: the load hands the relocaliser its records.
    MapCommandInterface& commands = mapper->commandInterface();
    SmartPtr<MapFileFormat> format(commands.createMapFormat(kMapPackage));
    auto* package = dynamic_cast<MapPackage*>(format.get());
    SmartPtr<MapCommandWaiter> done(new MapCommandWaiter());
    if (package == nullptr)
        return false;
    package->setFrames(frames);
    MapRelocaliser& relocaliser = TypeCast<Relocator>(relocatorNode.get())->relocaliser();
    package->setRecordsTarget(&relocaliser, key);
    const bool queued = into != 0 ? commands.loadMap(format.get(), file, name, into, done.get())
                                  : commands.loadNewMap(format.get(), file, name, true, done.get());
    if (queued)
        done->wait();
    const MapHandle loaded = done->result() == 1 ? done->map() : 0;
    // Read after the wait, which orders it after the back end's load.
    const bool records = loaded != 0 && package->recordsLoaded();

    bool registered = false;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map != nullptr)
        {
            map->map = loaded;
            map->setState(loaded != 0 ? MapEntry::kLoaded : MapEntry::kIdle);
            if (records && map->relocaliserMap == 0)
            {
                // The relocaliser's entry follows the store's map from now on.
                relocaliser.setMapNumber(key, static_cast<uint16_t>(loaded & 0xFFFF));
                map->relocaliserMap = key;
                map->enabled = map->held = map->awaiting = true;
                registered = true;
            }
        }
        // Records no entry took up (the entry went, or was reloaded
        // meanwhile) leave the relocaliser again.
        if (records && !registered)
        {
            relocaliser.deactivateMap(key);
            relocaliser.removeMap(key);
        }
    }
    if (loaded != 0)
        commands.activateMap(loaded, nullptr);
    return registered;
}

namespace
{
// A map file's import into its entry's map, not waited for. Its end (on the
// back end's thread, the map held) gives the relocaliser the loaded map's
// keyframes under the entry's key; its destruction tells the manager, which
// hands the map to the entry's tracker, and queues the map's activation,
// whose end marks the entry loaded.
class MapImportListener final : public MapCommandListener
{
public:
    MapImportListener(SLAMMapManager::Link* link, SLAMMapperBackend* backend, MapEntry* entry, Relocator* relocator,
                      MapHandle key)
        : m_Link(link), m_Backend(backend), m_Entry(entry), m_Relocator(relocator->link()), m_Key(key)
    {
    }
    void commandFinished(MapCommand* command, int32_t result) override
    {
        m_Map = command->map;
        m_Loaded = result == 1;
        if (!m_Loaded)
            return;
        SLAMMap* map = m_Backend->mapStore().findMap(m_Map);
        NodePin node = m_Relocator->pin();
        auto* relocator = TypeCast<Relocator>(node.get());
        if (map == nullptr || relocator == nullptr)
            return;
        MapRelocaliser& relocaliser = relocator->relocaliser();
        const uint16_t id = static_cast<uint16_t>(m_Map & 0xFFFF);
        m_Registered = relocaliser.addMap(m_Key, id, m_Entry->name) &&
                       relocaliser.updateMapFromSLAMMap(m_Key, id, *map) && relocaliser.activateMap(m_Key);
        if (m_Registered)
            relocaliser.setMapNumber(m_Key, id);
        else
            relocaliser.removeMap(m_Key);
    }
    void commandDestroyed(MapCommand*) override
    {
        bool activate = false;
        m_Link->with([&](SLAMMapManager& manager) {
            activate = manager.mapImported(*m_Entry, m_Loaded ? m_Map : 0, m_Registered ? m_Key : 0);
        });
        // A map that did not load leaves the store.
        if (!m_Loaded && m_Map != 0)
            m_Backend->commandInterface().destroyMap(m_Map, nullptr);
        if (activate)
            m_Backend->commandInterface().activateMap(m_Map, SmartPtr<MapActivationListener>(new MapActivationListener(m_Entry.get())).get());
    }

private:
    SmartPtr<SLAMMapManager::Link> m_Link;
    SLAMMapperBackend* m_Backend;
    SmartPtr<MapEntry> m_Entry;
    SmartPtr<NodeLink> m_Relocator;
    MapHandle m_Key;
    MapHandle m_Map = 0;
    bool m_Loaded = false;
    bool m_Registered = false;
};
}

bool SLAMMapManager::loadMapFile(const StoragePath& path, const char* name, ISLAMTracker* tracker)
{
    BaseNode* trackerNode = NodeOf(tracker);
    KitString absolute;
    if (name == nullptr || name[0] == '\0' || (tracker != nullptr && trackerNode == nullptr) ||
        !path.getAbsolutePath(absolute) || absolute.empty())
        return false;
    const StoragePath file(absolute, kStorageFull);
    NodePin pinned, relocatorNode;
    SLAMMapperBackend* mapper = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        pinned = mapperNode();
        relocatorNode = Pin(m_Relocator);
        mapper = backendOf(pinned.get());
        if (mapper == nullptr || TypeCast<Relocator>(relocatorNode.get()) == nullptr)
            return false;
    }
    // The entry's map is made with none of the manager's locks held (the
    // store takes its own).
    SLAMMap* made = mapper->mapStore().createMap();
    if (made == nullptr)
        return false;
    SmartPtr<MapEntry> entry(new MapEntry());
    MapHandle key = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entry->name = name;
        entry->path = file;
        entry->created = m_Clock();
        entry->hasData = true;
        entry->kind = kTextMapFile;
        entry->map = made->handle();
        entry->setState(MapEntry::kLoading);
        if (trackerNode != nullptr)
            bindTracker(*entry, trackerNode);
        key = MakeMapHandle(m_NextRelocaliserMap++, entry->tag);
        m_Maps.pushBack(entry);
    }
    MapCommandInterface& commands = mapper->commandInterface();
    SmartPtr<MapFileFormat> format(commands.createMapFormat(kTextMapFile));
    SmartPtr<MapImportListener> listener(new MapImportListener(
        m_Link, mapper, entry.get(), TypeCast<Relocator>(relocatorNode.get()), key));
    if (!format || !commands.loadMap(format.get(), file, name, entry->map, listener.get()))
    {
        entry->setState(MapEntry::kIdle);
        return false;
    }
    return true;
}

bool SLAMMapManager::mapImported(MapEntry& entry, MapHandle handle, MapHandle key)
{
    KitVector<NodePin> pinned;  // let go of after the locks
    KitLockGuard<KitMutex> guard(m_Lock);
    bool listed = false;
    for (const SmartPtr<MapEntry>& each : m_Maps)
        listed = listed || each.get() == &entry;
    if (!listed || handle == 0)
    {
        // Unloaded meanwhile, or the import failed.
        if (handle == 0)
            entry.map = 0;
        entry.setState(MapEntry::kIdle);
        return false;
    }
    entry.map = handle;
    if (key != 0)
    {
        entry.relocaliserMap = key;
        entry.enabled = true;
    }
    // Loaded, the map waits for the relocaliser's pose (or is the bound
    // tracker's at once).
    entry.awaiting = true;
    if (entry.tracker)
        forEachSlot(pinned, [&](TrackerSlot& slot, ISLAMTracker& face) {
            if (slot.tracker.get() != entry.tracker.get())
                return;
            face.setMapHandle(uint16_t(handle & 0xFFFF), uint16_t(handle >> 16));
            face.setIdentity(TaggedByteArray(entry.name, entry.tag), entry.targetId);
        });
    return true;
}

bool SLAMMapManager::loadMap(const StoragePath& path, const char* name, const char* targetId, uint16_t tag,
                             ISLAMTracker* tracker)
{
    BaseNode* trackerNode = NodeOf(tracker);
    if (name == nullptr || name[0] == '\0' || path.path().empty() || (tracker != nullptr && trackerNode == nullptr))
        return false;
    NodePin pinned, relocatorNode;
    SLAMMapperBackend* mapper = nullptr;
    SmartPtr<MapEntry> entry(new MapEntry());
    bool loadNow = false;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        pinned = mapperNode();
        relocatorNode = Pin(m_Relocator);
        mapper = backendOf(pinned.get());
        auto* relocator = TypeCast<Relocator>(relocatorNode.get());
        if (mapper == nullptr || relocator == nullptr)
            return false;
        // Only the first entry of a name loads: lookups act on it.
        loadNow = find(name) == nullptr && !m_DelayedLoading;
        entry->name = name;
        entry->targetId = targetId != nullptr ? targetId : "";
        entry->path = path;
        entry->created = m_Clock();
        entry->hasData = true;
        entry->kind = kObjectTargetMaps;
        entry->tag = tag;
        if (trackerNode != nullptr)
            bindTracker(*entry, trackerNode);
        // The relocalisation data, under the entry's key (its tag the
        // caller's); a read that fails leaves the entry without it.
        const MapHandle key = MakeMapHandle(m_NextRelocaliserMap++, tag);
        if (relocator->loadMapFile(path, key, name, kObjectTargetMaps))
        {
            entry->relocaliserMap = key;
            entry->enabled = true;
        }
        if (loadNow)
            entry->setState(MapEntry::kLoading);
        m_Maps.pushBack(entry);
    }
    if (!loadNow)
        return true;
    // Made, loaded and waited for with none of the manager's locks held.
    MapCommandInterface& commands = mapper->commandInterface();
    SLAMMap* made = mapper->mapStore().createMap();
    SmartPtr<MapFileFormat> format(commands.createMapFormat(kObjectTargetMaps));
    SmartPtr<MapCommandWaiter> done(new MapCommandWaiter());
    SmartPtr<MapLoadListener> listener(new MapLoadListener(mapper, m_Relocator, done.get()));
    const MapHandle into = made != nullptr ? made->handle() : 0;
    if (into != 0 && format && commands.loadMap(format.get(), path, name, into, listener.get()))
        done->wait();
    const bool loaded = done->result() == 1;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entry->map = loaded ? done->map() : 0;
        entry->awaiting = loaded;
        entry->setState(loaded ? MapEntry::kLoaded : MapEntry::kIdle);
    }
    // A map that did not load leaves the store (under the handle the
    // failed load left it, which may be a new generation).
    if (!loaded && into != 0)
        commands.destroyMap(done->map() != 0 ? done->map() : into, nullptr);
    return true;
}

bool SLAMMapManager::onMapLoaded(MapHandle handle, bool publish, const float pose[12], const char* name)
{
    NodePin pinned;
    KitVector<NodePin> trackers;  // let go of after the locks
    SLAMMapperBackend* mapper = nullptr;
    SmartPtr<MapEntry> entry;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        entry = map;
        map->map = handle;
        map->awaiting = false;
        if (publish && pose != nullptr)
            handOver(*map, pose, trackers);
        pinned = mapperNode();
        mapper = backendOf(pinned.get());
    }
    // Activated with no manager lock held; its end marks the entry loaded.
    if (mapper != nullptr && handle != 0)
    {
        SmartPtr<MapActivationListener> activation(new MapActivationListener(entry.get()));
        mapper->commandInterface().activateMap(handle, activation.get());
    }
    return true;
}

bool SLAMMapManager::saveMapPackage(const StoragePath& path, const char* name, const ImageBuffer24* preview,
                                    const float boxMinimum[3], const float boxMaximum[3], int32_t major,
                                    int32_t minor, int32_t patch, KitVector<KitByteArray>* frames)
{
    KitString absolute;
    if (!path.getAbsolutePath(absolute) || absolute.empty())
        return false;
    NodePin pinned, relocatorNode;
    SLAMMapperBackend* mapper = nullptr;
    Relocator* relocator = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        const Map* map = find(name);
        if (map == nullptr || map->map == 0)
            return false;
        pinned = mapperNode();
        relocatorNode = Pin(m_Relocator);
        mapper = backendOf(pinned.get());
        relocator = TypeCast<Relocator>(relocatorNode.get());
        handle = map->map;
    }
    if (mapper == nullptr || relocator == nullptr)
        return false;
    MapCommandInterface& commands = mapper->commandInterface();
    SmartPtr<MapFileFormat> format(commands.createMapFormat(kMapPackage));
    auto* package = dynamic_cast<MapPackage*>(format.get());
    if (package == nullptr)
        return false;
    package->setRelocalisationEngine(&relocator->relocaliser());
    if (preview != nullptr)
        package->setPreviewImage(*preview);
    if (boxMinimum != nullptr && boxMaximum != nullptr)
        package->setBoundingBox(boxMinimum, boxMaximum);
    package->setCaptureAppVersion(major, minor, patch);
    package->setFrames(frames);
    // A map built here (none loaded it) has no relocalisation entry, and
    // its package would carry nothing to find it again by: a passing entry,
    // never activated, is filled from its keyframes for the save.
    MapRelocaliser& engine = relocator->relocaliser();
    MapHandle passing = 0;
    mapper->visitMap(handle, [&](SLAMMap& live) {
        KeyframeDatabase& database = engine.database();
        {
            KitLockGuard<KitMutex> guard(database.lock());
            if (database.findEntry(handle) != nullptr || database.findEntryByMapNumber(live.id()) != nullptr)
                return;
            KeyframeDatabaseEntry* made = database.addEntryWithNewHandle();
            if (made == nullptr)
                return;
            made->mapNumber = live.id();
            passing = made->handle;
        }
        engine.updateMapFromSLAMMap(passing, 0, live);
    });
    // Waited for outside the manager's locks (the pins keep the mapper and
    // the relocaliser the save reads while it runs).
    SmartPtr<MapCommandWaiter> done(new MapCommandWaiter());
    const bool queued = commands.saveMap(format.get(), handle, StoragePath(absolute, kStorageFull), 0, done.get());
    if (queued)
        done->wait();
    if (passing != 0)
        engine.removeMap(passing);
    return queued && done->result() == 1;
}

bool SLAMMapManager::saveMap(const StoragePath& path, const char* name, int32_t kind)
{
    // Of the map formats only the package writes (the text map file and the
    // object-target archive only read): any other kind would queue a save
    // bound to fail after the call answered.
    return kind == kMapPackage && saveMapPackage(path, name, nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
}

SmartPtr<SlamContext> SLAMMapManager::settingsFor(const char* group) const
{
    NodeGraph* graph = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        graph = m_Graph;
    }
    // The graph's registry takes its own lock: asked with none of ours held.
    return graph != nullptr ? SlamContextOf(graph, group) : SmartPtr<SlamContext>();
}

bool SLAMMapManager::isMapEnabled(const char* name) const
{
    return withMap(name, false, [](const Map& map) { return map.enabled; });
}

int32_t SLAMMapManager::touchCount(const char* name) const
{
    return withMap(name, 0, [](const Map& map) { return map.touches; });
}

bool SLAMMapManager::relocalisationPose(const char* name, float pose[12]) const
{
    return withMap(name, false, [&](const Map& map) {
        if (map.relocalisations == 0)
            return false;
        std::memcpy(pose, map.pose, sizeof(map.pose));
        return true;
    });
}

int32_t SLAMMapManager::relocalisationCount(const char* name) const
{
    return withMap(name, 0, [](const Map& map) { return map.relocalisations; });
}

uint64_t SLAMMapManager::touchCalls() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_TouchCalls;
}

uint64_t SLAMMapManager::checkCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Checks;
}

void SLAMMapManager::setGraph(NodeGraph* graph)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Graph = graph;
}

NodeGraph* SLAMMapManager::graph() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Graph;
}

void SLAMMapManager::setTrackers(const KitVector<ISLAMTracker*>& trackers)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<SmartPtr<NodeLink>> listed;
    {
        KitLockGuard<KitMutex> slots(m_TrackerSlotsLock);
        for (const TrackerSlot& slot : m_TrackerSlots)
            listed.pushBack(slot.tracker);
    }
    const uint64_t known = listed.size();
    AddUnlisted(listed, trackers);
    KitLockGuard<KitMutex> slots(m_TrackerSlotsLock);
    for (uint64_t i = known; i < listed.size(); ++i)
    {
        TrackerSlot slot;
        slot.tracker = listed[i];
        // An entry made with this tracker before it joined the pool holds it.
        for (const SmartPtr<MapEntry>& map : m_Maps)
            if (!slot.entry && map->fixedTracker && map->tracker.get() == listed[i].get())
                slot.entry = map;
        m_TrackerSlots.pushBack(std::move(slot));
    }
}

void SLAMMapManager::setCouplers(const KitVector<ISLAMTracker*>& couplers)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    AddUnlisted(m_Couplers, couplers);
}

int32_t SLAMMapManager::couplerCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Couplers.size());
}

int32_t SLAMMapManager::trackerCount() const
{
    KitVector<NodePin> pinned;  // let go of after the lock
    KitLockGuard<KitMutex> guard(m_Lock);
    int32_t count = 0;
    KitLockGuard<KitMutex> slots(m_TrackerSlotsLock);
    for (const TrackerSlot& slot : m_TrackerSlots)
    {
        pinned.pushBack(slot.tracker->pin());
        count += pinned.back() ? 1 : 0;
    }
    return count;
}

namespace
{
// Bind once: a later call only compares (a node that has gone is no longer
// the one set, and a new one takes its place).
bool SetOnce(SmartPtr<NodeLink>& seat, BaseNode* node)
{
    if (node == nullptr)
        return false;
    if (!seat || !seat->pin())
        seat = node->link();
    return seat.get() == node->link();
}
}

bool SLAMMapManager::setMapper(BaseNode* mapper)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return SetOnce(m_Mapper, mapper);
}

bool SLAMMapManager::setRelocator(BaseNode* relocator)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return SetOnce(m_Relocator, relocator);
}

void SLAMMapManager::setClock(Clock clock)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Clock = clock != nullptr ? clock : &KitTimestamp::now;
}

void SLAMMapManager::setMapParameter(double value)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_MapParameter = value;
}

double SLAMMapManager::mapParameter() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_MapParameter;
}

bool SLAMMapManager::setDelayedLoading(bool on)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_DelayedLoading = on;
    return true;
}

void SLAMMapManager::setMinimumPoints(int32_t points)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_MinimumPoints = points;
}

bool SLAMMapManager::delayedLoading() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_DelayedLoading;
}
}

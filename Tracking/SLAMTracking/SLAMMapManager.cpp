#include <cstring>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapCommands/Backend/MapCommands.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
namespace
{
bool SameName(const KitString& a, const char* b)
{
    return b != nullptr && a.equals(b);
}

// The non-null faces the list does not hold yet, appended.
void AddUnlisted(KitVector<ISLAMTracker*>& list, const KitVector<ISLAMTracker*>& more)
{
    for (ISLAMTracker* face : more)
    {
        bool listed = face == nullptr;
        for (ISLAMTracker* known : list)
            listed = listed || known == face;
        if (!listed)
            list.pushBack(face);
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
// A relocalised map's activation: its name and pose, told how its load
// went.
class ActivationRecord final : public MapCommandListener
{
public:
    ActivationRecord(SLAMMapManager::Link* link, const KitString& name, const float pose[12])
        : m_Link(link), m_Name(name)
    {
        std::memcpy(m_Pose, pose, sizeof(m_Pose));
    }
    void commandFinished(MapCommand* command, int32_t result) override
    {
        const MapHandle made = command->map;
        m_Link->with([&](SLAMMapManager& manager) { manager.mapLoaded(m_Name, made, result == 1, m_Pose); });
    }

private:
    SmartPtr<SLAMMapManager::Link> m_Link;
    KitString m_Name;
    float m_Pose[12];
};

// Waits for a command's end (finished, or destroyed unrun).
class Completion final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t) override { done(); }
    void commandDestroyed(MapCommand*) override { done(); }
    void wait()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        while (!m_Done)
            m_Signal.wait(m_Lock);
    }

private:
    void done()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Done = true;
        m_Signal.broadcast();
    }
    KitMutex m_Lock;
    KitCondition m_Signal;
    bool m_Done = false;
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

const SLAMMapManager::Map* SLAMMapManager::find(const char* name) const
{
    for (const Map& map : m_Maps)
        if (SameName(map.name, name))
            return &map;
    return nullptr;
}

SLAMMapManager::Map* SLAMMapManager::find(const char* name)
{
    return const_cast<Map*>(static_cast<const SLAMMapManager*>(this)->find(name));
}

SLAMMapperBackend* SLAMMapManager::backend() const
{
    auto* mapper = TypeCast<SLAMMapper>(m_Mapper);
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
            m_Pool[i].lastUse = KitTimestamp::now();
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
    KitLockGuard<KitMutex> guard(m_Lock);
    if (name == nullptr || name[0] == '\0' || find(name) != nullptr)
        return false;
    m_Maps.pushBack(Map{KitString(name), tracker, false, false, 0});
    return true;
}

bool SLAMMapManager::setMapData(const char* name, int32_t kind, const StoragePath& path, uint16_t tag)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (name == nullptr || name[0] == '\0' || path.path().empty())
        return false;
    Map* map = find(name);
    if (map == nullptr)
    {
        m_Maps.pushBack(Map{KitString(name), nullptr, false, false, 0});
        map = &m_Maps.back();
    }
    map->hasData = true;
    map->kind = kind;
    map->path = path;
    map->tag = tag;
    return true;
}

bool SLAMMapManager::activateMap(const char* name, bool bind)
{
    SLAMMapperBackend* mapper = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        map->active = true;
        map->bound = bind;
        if (map->tracker == nullptr || map->hasData)
            return true;
        if (map->map != 0)
        {
            handOverOwn(*map);
            return true;
        }
        mapper = backend();
        if (mapper == nullptr)
            return true;
    }
    // A tracker's own map, made empty in the mapper's store with no manager
    // lock held (a load's report reaches the manager under the back end's
    // locks), then handed over.
    SLAMMap* made = mapper->mapStore().createMap();
    if (made == nullptr)
        return true;
    const MapHandle handle = made->handle();
    bool kept = false;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map != nullptr && map->map == 0 && !map->hasData)
        {
            map->map = handle;
            map->madeHere = kept = true;
            handOverOwn(*map);
        }
    }
    // Made for an entry that went, or got a map, meanwhile.
    if (!kept)
        mapper->commandInterface().destroyMap(handle, nullptr);
    return true;
}

void SLAMMapManager::handOverOwn(const Map& map)
{
    const uint16_t id = uint16_t(map.map & 0xFFFF), generation = uint16_t(map.map >> 16);
    const TaggedByteArray key(map.name, map.tag);
    map.tracker->setMapHandle(id, generation);
    map.tracker->setIdentity(key, map.name);
    for (ISLAMTracker* coupler : m_Couplers)
    {
        coupler->setMapHandle(id, generation);
        coupler->setIdentity(key, map.name);
    }
}

bool SLAMMapManager::deactivateMap(const char* name)
{
    return changeMap(name, [](Map& map) { map.active = map.bound = false; });
}

bool SLAMMapManager::destroyMap(const char* name)
{
    SLAMMapperBackend* mapper = nullptr;
    MapHandle made = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        uint64_t i = 0;
        while (i < m_Maps.size() && !SameName(m_Maps[i].name, name))
            ++i;
        if (i == m_Maps.size() || m_Maps[i].active)
            return false;
        if (m_Maps[i].madeHere)
        {
            mapper = backend();
            made = m_Maps[i].map;
        }
        releaseSlot(m_Maps[i]);
        m_Maps.erase(i);
    }
    // Queued with no manager lock held, as the other commands are.
    if (mapper != nullptr && made != 0)
        mapper->commandInterface().destroyMap(made, nullptr);
    return true;
}

bool SLAMMapManager::resetMap(const char* name, bool wait)
{
    SLAMMapperBackend* mapper = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        ++map->resets;
        mapper = backend();
        handle = map->map;
    }
    if (mapper == nullptr || handle == 0)
        return true;
    // Queued and waited for outside the manager's locks: the back end may
    // first run a load that reports to the manager.
    SmartPtr<Completion> completion(new Completion());
    if (mapper->commandInterface().resetMap(handle, completion.get()) && wait)
        completion->wait();
    return true;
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
    KitLockGuard<KitMutex> guard(m_Lock);
    ++m_TouchCalls;
    for (const KitString& name : names)
        if (Map* map = find(name.c_str()))
            ++map->touches;
    const KitTimestamp now = KitTimestamp::now();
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
    // An expired map lets its pooled object go and may be found again.
    for (const KitString& name : expired)
        if (Map* map = find(name.c_str()))
        {
            releaseSlot(*map);
            map->map = 0;
            map->awaiting = false;
        }
}

bool SLAMMapManager::relocaliseMap(const char* name, const float pose[12])
{
    SLAMMapperBackend* mapper = nullptr;
    int32_t kind = 0;
    StoragePath path;
    MapHandle into = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        ++map->relocalisations;
        std::memcpy(map->pose, pose, sizeof(map->pose));
        if (map->active)
            return false;
        if (map->awaiting && map->map != 0)
        {
            // A held map that is loaded already takes the pose.
            if (takeSlot(*map) < 0)
                return false;
            handOver(*map, pose);
            return true;
        }
        mapper = backend();
        if (!map->hasData || mapper == nullptr)
        {
            // Nothing to load: the map is the tracker's own.
            map->active = true;
            return true;
        }
        if (takeSlot(*map) < 0)
            return false;
        map->active = true;
        kind = map->kind;
        path = map->path;
        KitLockGuard<KitMutex> pool(m_PoolLock);
        into = m_Pool[uint64_t(map->slot)].map;
    }
    // Queued with no manager lock held: a synchronous back end runs the
    // load, and its report, in this thread.
    MapCommandInterface& commands = mapper->commandInterface();
    SmartPtr<MapFileFormat> format(commands.createMapFormat(kind));
    SmartPtr<ActivationRecord> record(new ActivationRecord(m_Link, KitString(name), pose));
    const bool queued = format && (into != 0 ? commands.loadMap(format.get(), path, name, into, record.get())
                                             : commands.loadNewMap(format.get(), path, name, true, record.get()));
    if (!queued)
        mapLoaded(KitString(name), 0, false, pose);
    return queued;
}

void SLAMMapManager::handOver(const Map& map, const float pose[12])
{
    // The trackers track in it from the pose the relocaliser found, under
    // the map's key, so the relocator sees it tracked. Their setters only
    // store the values for the trackers' next steps.
    for (ISLAMTracker* tracker : m_Trackers)
        if (map.tracker == nullptr || tracker == map.tracker)
        {
            tracker->setMapHandle(uint16_t(map.map & 0xFFFF), uint16_t(map.map >> 16));
            tracker->setIdentity(TaggedByteArray(map.name, map.tag), map.name);
            tracker->setPose(pose);
        }
}

void SLAMMapManager::mapLoaded(const KitString& name, MapHandle handle, bool loaded, const float pose[12])
{
    SLAMMapperBackend* mapper = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name.c_str());
        if (map == nullptr || map->slot < 0)
            return;
        if (!loaded)
        {
            // Found again by a later relocalisation.
            map->active = false;
            releaseSlot(*map);
            return;
        }
        map->map = handle;
        {
            KitLockGuard<KitMutex> pool(m_PoolLock);
            m_Pool[uint64_t(map->slot)].map = handle;
        }
        map->awaiting = false;
        handOver(*map, pose);
        mapper = backend();
    }
    // The loaded map is the active map (a listener's command runs after
    // the one it hears of).
    if (mapper != nullptr)
        mapper->commandInterface().activateMap(handle, nullptr);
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
    SLAMMapperBackend* mapper = nullptr;
    int32_t minimum = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        ++m_Checks;
        mapper = backend();
        minimum = m_MinimumPoints;
        KitLockGuard<KitMutex> pool(m_PoolLock);
        for (const Slot& slot : m_Pool)
            if (!slot.holder.empty() && slot.map != 0)
            {
                const Map* holder = find(slot.holder.c_str());
                held.pushBack(Held{slot.holder, slot.map, holder != nullptr && holder->held});
            }
    }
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
    SLAMMapperBackend* mapper = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        if (auto* relocator = TypeCast<Relocator>(m_Relocator);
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
        mapper = backend();
        handle = map->map;
    }
    if (mapper != nullptr && handle != 0)
        mapper->commandInterface().activateMap(handle, nullptr);
    return true;
}

void SLAMMapManager::disableMap(const char* name)
{
    SLAMMapperBackend* mapper = nullptr;
    MapHandle handle = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr || !map->enabled)
            return;
        if (auto* relocator = TypeCast<Relocator>(m_Relocator); relocator != nullptr && map->relocaliserMap != 0)
        {
            // An active entry cannot be removed.
            relocator->relocaliser().deactivateMap(map->relocaliserMap);
            relocator->relocaliser().removeMap(map->relocaliserMap);
        }
        map->relocaliserMap = 0;
        mapper = backend();
        handle = map->map;
        if (map->slot >= 0)
        {
            KitLockGuard<KitMutex> pool(m_PoolLock);
            m_Pool[uint64_t(map->slot)].map = 0;
        }
        if (!map->held)
            releaseSlot(*map);
        map->enabled = false;
        map->held = false;
        map->awaiting = false;
    }
    // Queued and waited for outside the manager's locks, as resetMap.
    if (mapper == nullptr || handle == 0)
        return;
    SmartPtr<Completion> completion(new Completion());
    if (mapper->commandInterface().deactivateMap(handle, completion.get()))
        completion->wait();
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
    AddUnlisted(m_Trackers, trackers);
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
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Trackers.size());
}

bool SLAMMapManager::setMapper(BaseNode* mapper)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Mapper == nullptr)
        m_Mapper = mapper;
    return mapper != nullptr && m_Mapper == mapper;
}

bool SLAMMapManager::setRelocator(BaseNode* relocator)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Relocator == nullptr)
        m_Relocator = relocator;
    return relocator != nullptr && m_Relocator == relocator;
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

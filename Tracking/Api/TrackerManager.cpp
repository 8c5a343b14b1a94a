#include "Tracking/Api/TrackerManager.h"

#include <atomic>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
// ---- user data ---------------------------------------------------------------------

uint64_t TrackableUserDataRegistry::lowerBound(uint32_t id) const
{
    return LowerBound(m_Entries, [id](const Entry& entry) { return entry.id < id; });
}

void TrackableUserDataRegistry::set(uint32_t id, void* data)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const uint64_t at = lowerBound(id);
    const bool found = at < m_Entries.size() && m_Entries[at].id == id;
    if (data == nullptr)
    {
        if (found)
            m_Entries.erase(at);
        return;
    }
    if (!found && !m_Entries.insert(at, Entry{id, nullptr}))
        return;
    m_Entries[at].data = data;
}

void* TrackableUserDataRegistry::get(uint32_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const uint64_t at = lowerBound(id);
    return at < m_Entries.size() && m_Entries[at].id == id ? m_Entries[at].data : nullptr;
}

uint64_t TrackableUserDataRegistry::entryCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Entries.size();
}

// ---- factories ----------------------------------------------------------------------

namespace
{
TrackerFactoryTable g_FactoryTable{};

// The five kinds in slot order: public type, registry name, the public
// tracker made over a bridge of the expected class (or over none).
struct Kind
{
    uint16_t (*type)();
    const char* registryName;
    Tracker* (*make)(Internal::Tracker* bridge);
};

template<class Public, class Expected>
Tracker* MakeOver(Internal::Tracker* bridge)
{
    return new Public(TypeCast<Expected>(bridge));
}

const Kind kTrackerKinds[] = {
    {&ObjectTracker::getClassType, "ImageTracker", &MakeOver<ObjectTracker, ImageTargets::ImageTracker>},
    {&MarkerTracker::getClassType, "MarkerTracker", &MakeOver<MarkerTracker, FrameMarkers::MarkerTracker>},
    {&TextTracker::getClassType, "TextTracker", &MakeOver<TextTracker, TextDetection::TextTracker>},
    {&SmartTerrainTracker::getClassType, "SmartTerrainTracker",
     &MakeOver<SmartTerrainTracker, SmartTerrain::SmartTerrainTracker>},
    {&ObjectTargetRawBuilder::getClassType, "ObjectTargetRawBuilder",
     &MakeOver<ObjectTargetRawBuilder, SmartTerrain::ObjectTargetRawBuilder>},
};

std::atomic<TrackerManager*> g_Manager{nullptr};
}

void SetTrackerFactoryTable(const TrackerFactoryTable& table)
{
    g_FactoryTable = table;
}

namespace
{
// The smart-terrain tracker's body sits above the public interface (its
// graph tracker): start-up installs its factory; without it none is made.
class NoSmartTerrainFactory final : public Internal::TrackerFactory
{
public:
    const char* name() const override { return "SmartTerrainTracker"; }
    bool create(Internal::Tracker*&, Internal::TrackerImpl*&) override { return false; }
};

Internal::TrackerFactory* MakeNoSmartTerrainFactory()
{
    return new NoSmartTerrainFactory();
}
}

TrackerFactoryTable KitTrackerFactories()
{
    return TrackerFactoryTable{{&ImageTargets::MakeImageTrackerFactory, &FrameMarkers::MakeMarkerTrackerFactory,
                                &TextDetection::MakeTextTrackerFactory, &MakeNoSmartTerrainFactory,
                                &SmartTerrain::MakeObjectTargetRawBuilderFactory}};
}

bool registerTrackerFactories()
{
    for (TrackerFactoryTable::Maker maker : g_FactoryTable.makers)
    {
        if (maker == nullptr || !TrackerRegistry::instance().registerFactory(maker()))
            return false;
    }
    return true;
}

// ---- the manager ------------------------------------------------------------------------

TrackerManager& TrackerManager::instance()
{
    TrackerManager* manager = g_Manager.load(std::memory_order_acquire);
    if (manager == nullptr)
    {
        manager = new TrackerManager();
        g_Manager.store(manager, std::memory_order_release);
    }
    return *manager;
}

void TrackerManager::destroy()
{
    delete g_Manager.exchange(nullptr, std::memory_order_acq_rel);
}

bool TrackerManager::exists()
{
    return existing() != nullptr;
}

TrackerManager* TrackerManager::existing()
{
    return g_Manager.load(std::memory_order_acquire);
}

TrackerManager::~TrackerManager()
{
    for (const Kind& kind : kTrackerKinds)
        deinitTracker(kind.type());
}

int32_t TrackerManager::kindOf(uint16_t type)
{
    for (int32_t i = 0; i < kKinds; ++i)
    {
        if (TypeRegistry::instance().isSameType(type, kTrackerKinds[i].type()))
            return i;
    }
    return -1;
}

Tracker* TrackerManager::slotTracker(uint16_t type) const
{
    const int32_t kind = kindOf(type);
    return kind < 0 ? nullptr : m_Slots[kind].tracker;
}

Tracker* TrackerManager::initTracker(uint16_t type)
{
    const int32_t kind = kindOf(type);
    if (kind < 0)
        return nullptr;
    // Slots change only under the change lock, so this slot stays empty
    // until it is filled below.
    KitLockGuard<KitMutex> change(m_ChangeLock);
    if (m_Slots[kind].tracker != nullptr)
        return nullptr;
    // On the active camera's context (none before the cameras are listed).
    Internal::Tracker* bridge = TrackerRegistry::instance().createTracker(
        kTrackerKinds[kind].registryName, CameraDevice::getInstance().getCurrentCamera());
    if (bridge == nullptr)
        return nullptr;
    const Slot made{kTrackerKinds[kind].make(bridge), bridge};
    KitLockGuard<KitMutex> guard(m_SlotLock);
    m_Slots[kind] = made;
    return made.tracker;
}

Tracker* TrackerManager::getTracker(uint16_t type)
{
    KitLockGuard<KitMutex> guard(m_SlotLock);
    return slotTracker(type);
}

bool TrackerManager::deinitTracker(uint16_t type)
{
    const int32_t kind = kindOf(type);
    if (kind < 0)
        return false;
    KitLockGuard<KitMutex> change(m_ChangeLock);
    Slot slot;
    {
        // Once the slot is empty no frame can reach the tracker; one that
        // reads it now holds the lock until it is done.
        KitLockGuard<KitMutex> guard(m_SlotLock);
        slot = m_Slots[kind];
        if (slot.tracker == nullptr)
            return false;
        m_Slots[kind] = Slot{};
    }
    // The public tracker's trackables go before the implementation's records
    // they read.
    if (!TrackerRegistry::instance().destroyTracker(
            slot.bridge, [](void* tracker) { static_cast<Tracker*>(tracker)->releaseTrackables(); }, slot.tracker))
    {
        KitLockGuard<KitMutex> guard(m_SlotLock);
        m_Slots[kind] = slot;
        return false;
    }
    delete slot.tracker;
    return true;
}

uint32_t TrackerManager::nextTrackableId()
{
    KitLockGuard<KitMutex> guard(m_IdLock);
    return m_NextId++;
}
}

/*
 * Each poll drops the snapshot pinned by the last one, acquires the store's current one and keeps
 * it only if it is of a new generation or one of the rules fires. publish then hands the pinned
 * record to the graph, so it belongs between two polls. A poll that keeps nothing sleeps in
 * idleWait, which cutIdleWait ends from another thread through a counter and a condition under
 * m_WaitLock.
 */
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"

#include <chrono>

#include "Tracking/Image/Graph/AttributeMapInfo.h"

namespace VRIX
{
MapperTriggeredSource::MapperTriggeredSource(const uint8_t* enabled) : m_Enabled(enabled)
{
    m_LastPublished.modificationTime = m_LastSeen.modificationTime = KitTimestamp::now();
}

MapperTriggeredSource::~MapperTriggeredSource()
{
    release();
}

void MapperTriggeredSource::release()
{
    if (m_Pinned != nullptr && m_Backend)
        m_Backend->mapStore().releaseSnapshot(m_Reader, m_Pinned, nullptr);
    m_Pinned = nullptr;
}

bool MapperTriggeredSource::attachToMapper(SLAMMapperBackend* backend)
{
    if (backend == nullptr)
        return false;
    if (backend != m_Backend.get())
    {
        // A pin belongs to the store it came from.
        release();
        // Set only after release, which still needs the old back end and the old reader number to
        // give the pin back.
        m_Backend = backend;
        m_Reader = -1;
    }
    if (m_Reader == -1)
        m_Reader = m_Backend->mapStore().registerClient("SLAMMapperTriggeredSource");
    // No bit left: never acquire with -1 (it would pin for every reader).
    if (m_Reader == -1)
        return false;
    m_Attached = true;
    return true;
}

int32_t MapperTriggeredSource::poll()
{
    if (!m_Attached || !m_Backend || m_Enabled == nullptr || *m_Enabled == 0)
        return 0;
    SLAMMapStore& store = m_Backend->mapStore();
    if (m_Pinned != nullptr)
    {
        // The outgoing pin becomes the baseline of the point, line and keyframe rules, whether or
        // not publish was called for it.
        m_LastPublished = m_Pinned->info;
        release();
    }
    m_Pinned = store.acquireSnapshot(m_Map.load(std::memory_order_relaxed), m_Reader, nullptr);
    if (m_Pinned != nullptr && m_Pinned->info.initialised != 0)
    {
        const MapInfo& info = m_Pinned->info;
        if (info.generation != m_LastSeen.generation)
        {
            m_LastSeen = info;
            return 1;
        }
        const uint32_t revision = uint32_t(info.revision), seen = uint32_t(m_LastSeen.revision);
        if (revision > seen)
        {
            // m_LastSeen moves on even when no rule fires, so d counts from the last revision
            // looked at. Seen 7 and now 9 gives 2, which alone fires the structural rule; 8 gives
            // 1 and needs structuralChanges or a grown count.
            const uint32_t d = revision - seen;
            m_LastSeen = info;
            if ((structuralChangeRule && (info.structuralChanges != 0 || d > 1)) ||
                (newPointsRule && m_LastPublished.pointCount < info.pointCount) ||
                (newLinesRule && m_LastPublished.lineCount < info.lineCount) ||
                (newKeyframesRule && m_LastPublished.keyframeCount < info.keyframeCount))
                return 1;
        }
    }
    // The pin is given back before the wait, so no snapshot is held while sleeping.
    release();
    idleWait();
    return 1;
}

void MapperTriggeredSource::idleWait()
{
    if (m_IdleWaitMs <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_IdleWaitMs);
    KitLockGuard<KitMutex> guard(m_WaitLock);
    // Comparing this count after a wake-up tells a real cut from a spurious wake.
    const uint64_t cuts = m_Cuts;
    // Woken early for nothing: wait out the rest.
    while (m_Cuts == cuts)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_WaitCut.waitTimed(m_WaitLock, static_cast<uint32_t>(left.count())) == 8)
            return;
    }
}

void MapperTriggeredSource::cutIdleWait()
{
    KitLockGuard<KitMutex> guard(m_WaitLock);
    ++m_Cuts;
    m_WaitCut.broadcast();
}

bool MapperTriggeredSource::publish(AttributeStore& attributes, AttributePool& pool)
{
    return m_Pinned != nullptr && PublishMapInfo(attributes, pool, m_Pinned->info);
}
}

/*
 * Keeps a mapper's maps and listeners, and fills the camera and pose records. createMap takes an
 * id from a process-wide counter and hands the map to the store, which owns it until destruction;
 * findMap then matches the whole handle, holdsMapId the id alone. Separate locks guard the two
 * lists and are never held together. markModified takes no lock, so changes to one map must not
 * overlap.
 */
#include "Tracking/SLAMMap/Hooks/SLAMMap.h"

#include <atomic>
#include <cstring>

namespace VRIX
{
namespace
{
std::atomic<uint16_t> g_NextMapId{1};
}

void MapCameraRecord::setIntrinsics(float width, float height, float fx, float fy, float cx, float cy)
{
    camera[0] = width;
    camera[1] = height;
    camera[4] = fx;
    camera[5] = fy;
    // A zero focal length stores an inverse of 0 rather than infinity.
    camera[6] = fx != 0.0f ? 1.0f / fx : 0.0f;
    camera[7] = fy != 0.0f ? 1.0f / fy : 0.0f;
    camera[8] = cx;
    camera[9] = cy;
}

bool MapCameraRecord::copyFrom(const MapCameraRecord& other)
{
    if (this == &other)
        return true;
    if (!floats.assign(other.floats))
        return false;
    std::memcpy(camera, other.camera, sizeof(camera));
    std::memcpy(imageBlock, other.imageBlock, sizeof(imageBlock));
    return true;
}

void KeyframePose::set(const float r[9], const float t[3])
{
    std::memcpy(rotation, r, sizeof(rotation));
    std::memcpy(translation, t, sizeof(translation));
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            rotationTransposed[3 * i + j] = r[3 * j + i];
    // Needs the transpose filled above. With rotation rows (0,-1,0), (1,0,0), (0,0,1) and t =
    // (1,2,0) the centre is (-2,1,0), which the pose maps back to the origin.
    for (int32_t i = 0; i < 3; ++i)
        centre[i] = -(rotationTransposed[3 * i] * t[0] + rotationTransposed[3 * i + 1] * t[1] +
                      rotationTransposed[3 * i + 2] * t[2]);
}

void SLAMMap::markModified(SLAMMap* map, int32_t global)
{
    if (map == nullptr)
        return;
    map->m_Info.modificationTime = KitTimestamp::now();
    ++map->m_Info.revision;
    if (global)
        ++map->m_Info.bundleAdjustmentRevision;
}

SLAMMapStore::~SLAMMapStore()
{
    for (SLAMMap* map : m_Maps)
        delete map;
    KitVector<SmartPtr<KitRefCounted>> listeners;
    {
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        // The swap empties the member under the lock; the references drop when the local list
        // dies, after the guard has unlocked.
        listeners.swap(m_Listeners);
    }
}

bool SLAMMapStore::addListener(KitRefCounted* listener)
{
    if (listener == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    for (const SmartPtr<KitRefCounted>& present : m_Listeners)
        if (present.get() == listener)
            return true;
    return m_Listeners.pushBack(SmartPtr<KitRefCounted>(listener));
}

void SLAMMapStore::removeListener(KitRefCounted* listener)
{
    // The last reference may delete the listener's owner: let it go unlocked.
    SmartPtr<KitRefCounted> removed;
    // Declared after `removed`, so it is destroyed first and the reference drops with the lock
    // already released.
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    for (uint64_t i = 0; i < m_Listeners.size(); ++i)
        if (m_Listeners[i].get() == listener)
        {
            removed = m_Listeners[i];
            m_Listeners.erase(i);
            break;
        }
}

uint64_t SLAMMapStore::listenerCount()
{
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    return m_Listeners.size();
}

SLAMMap* SLAMMapStore::createMap()
{
    // The id is spent even when the list cannot grow, so ids may have gaps.
    SLAMMap* map = new SLAMMap(g_NextMapId.fetch_add(1, std::memory_order_relaxed), 1);
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Maps.pushBack(map))
    {
        delete map;
        return nullptr;
    }
    return map;
}

SLAMMap* SLAMMapStore::findMap(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (SLAMMap* map : m_Maps)
        if (map->handle() == handle)
            return map;
    return nullptr;
}

bool SLAMMapStore::holdsMapId(uint16_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const SLAMMap* map : m_Maps)
        if (map->id() == id)
            return true;
    return false;
}
}

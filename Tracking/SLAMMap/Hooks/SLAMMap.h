#pragma once
// The least of the SLAM map model that map-wide tasks and the relocaliser
// stand on: keyframes with their poses and flags, the map record with its
// camera and relocalisation blocks and its revisions, and the store that
// finds a map by handle. The map model grows these in place.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class MapChangeListener;

// Map id in the low 16 bits, generation in the high 16.
using MapHandle = uint32_t;

inline constexpr MapHandle MakeMapHandle(uint16_t id, uint16_t generation)
{
    return static_cast<MapHandle>(id) | static_cast<MapHandle>(generation) << 16;
}

// The camera model block of a map and of the relocaliser's keyframe record
// (38 floats: the small image's width and height, two further values, fx,
// fy, their inverses, cx, cy, ...), its image block and a list of floats.
struct MapCameraRecord
{
    static constexpr int32_t kCameraFloats = 38;
    static constexpr int32_t kImageBlockBytes = 8232;

    float camera[kCameraFloats] = {};
    uint8_t imageBlock[kImageBlockBytes] = {};
    KitVector<float> floats;

    float width() const { return camera[0]; }
    float height() const { return camera[1]; }
    float fx() const { return camera[4]; }
    float fy() const { return camera[5]; }
    float ifx() const { return camera[6]; }
    float ify() const { return camera[7]; }
    float cx() const { return camera[8]; }
    float cy() const { return camera[9]; }
    // Sets the first ten values (the inverses from the focal lengths).
    void setIntrinsics(float width, float height, float fx, float fy, float cx, float cy);
    // Copies the three parts; false (the list unchanged) when it cannot grow.
    bool copyFrom(const MapCameraRecord& other);
};

// x' = R x + t, with its transposed rotation and camera centre -R^T t.
struct KeyframePose
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {};
    float rotationTransposed[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float centre[3] = {};

    void set(const float r[9], const float t[3]);
};

// The camera-to-world pose of a keyframe removed from its map.
struct RemovedCameraPose
{
    float pose[12];
};

class Keyframe : public KitRefCounted
{
public:
    // Set by a map-wide adjustment that moved the keyframe.
    static constexpr uint32_t kFlagAdjusted = 4;

    KeyframePose pose;
    uint32_t flags = 0;
    // The measurements a map-wide adjustment aligns (feature set, depth
    // image) and their 16-bit ids.
    SmartPtr<KitRefCounted> features;
    SmartPtr<KitRefCounted> depth;
    uint16_t featuresId = 0xFFFF;
    uint16_t depthId = 0xFFFF;
    // Its place in the map's keyframe table, and the map points' active
    // observations it makes.
    KeyframeHandle handle;
    uint64_t activeObservations = 0;
};

// One map of one store; belongs to the store's back-end thread.
class SLAMMap
{
public:
    // Revision 0, modified now, no content, scale 1.
    SLAMMap(uint16_t id, uint16_t generation)
    {
        m_Info.id = id;
        m_Info.generation = generation;
        m_Info.modificationTime = KitTimestamp::now();
    }

    uint16_t id() const { return m_Info.id; }
    uint16_t generation() const { return m_Info.generation; }
    MapHandle handle() const { return MakeMapHandle(m_Info.id, m_Info.generation); }
    int32_t revision() const { return m_Info.revision; }
    int32_t gbaRevision() const { return m_Info.bundleAdjustmentRevision; }
    KitTimestamp modificationTime() const { return m_Info.modificationTime; }
    const MapInfo& info() const { return m_Info; }
    MapInfo& info() { return m_Info; }

    // The keyframe table: its slots in table order (a slot may be empty).
    SlotTable<SmartPtr<Keyframe>, uint16_t> keyframes;
    MapCameraRecord cameraRecord;
    // The camera poses of the keyframes removed from the map, in removal order.
    KitVector<RemovedCameraPose> removedCameraPoses;
    // Told of point changes by the point table; not owned, may be null.
    MapChangeListener* listener = nullptr;

    // The keyframe the handle names (by slot, or by id alone), or null.
    Keyframe* findKeyframe(KeyframeHandle handle) { return keyframes.find(handle).get(); }
    bool hasKeyframe(KeyframeHandle handle) { return findKeyframe(handle) != nullptr; }

    // Stamps the modification time and counts a change; a global change
    // (a map-wide adjustment) counts in the global revision too.
    static void markModified(SLAMMap* map, int32_t global);

private:
    MapInfo m_Info;
};

// Owns the maps of one mapper. findMap compares id and generation.
class SLAMMapStore
{
public:
    SLAMMapStore() = default;
    virtual ~SLAMMapStore();
    SLAMMapStore(const SLAMMapStore&) = delete;
    SLAMMapStore& operator=(const SLAMMapStore&) = delete;

    // A new map with the next process-wide id and generation 1; null when
    // it cannot be had.
    SLAMMap* createMap();
    virtual SLAMMap* findMap(MapHandle handle);

    static SLAMMap* findMap(SLAMMapStore* store, MapHandle handle)
    {
        return store != nullptr ? store->findMap(handle) : nullptr;
    }
    // Whether a map of the id is held, of any generation.
    bool holdsMapId(uint16_t id);

    // Listeners attached to every map, retained; adding one already there
    // does nothing. False when the list cannot grow.
    bool addListener(KitRefCounted* listener);
    void removeListener(KitRefCounted* listener);
    uint64_t listenerCount();

private:
    KitMutex m_Lock;  // guards m_Maps; a leaf
    KitVector<SLAMMap*> m_Maps;
    KitMutex m_ListenerLock;  // guards m_Listeners; a leaf (released references are let go outside it)
    KitVector<SmartPtr<KitRefCounted>> m_Listeners;
};
}

#pragma once
// One SLAM map: its keyframe, point and line tables, camera calibration,
// scale, revisions and change listener.
//
// The map has no lock: the mapper's back-end thread owns it and other
// threads read snapshots. Only the tables' next-id counters and the points'
// normal bins are locked (leaves, beside them); map ids come from the
// process-wide MapIds, whose lock is a leaf too. The one field any thread
// may read is the live generation (an atomic copy of the map's own).
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"

namespace VRIX
{
// The process's map ids: every map SLAMMap::create makes holds its id until
// it is destroyed, so no two live maps of any store share one. Ids are
// handed out in turn from 1, wrapping, past 0 (an incomplete handle), 0xFFFF
// (a keyframe's "no map") and every id still held. Any thread.
class MapIds
{
public:
    // The next free id, now held; 0 when every id is held.
    static uint16_t claim();
    // Gives a held id back; nothing for one not held.
    static void release(uint16_t id);
    static bool held(uint16_t id);
};

class SLAMMap
{
public:
    // Revision 0, modified now, no content, scale 1, generation as given.
    SLAMMap(uint16_t id, uint16_t generation, KitRefCounted* ownerParameter = nullptr);
    // Cleared first (the listener hears every keyframe and point leave).
    ~SLAMMap();
    SLAMMap(const SLAMMap&) = delete;
    SLAMMap& operator=(const SLAMMap&) = delete;

    // A map with the next free process-wide id (MapIds) and generation 1;
    // the listener (retained) hears of it. Null when no id is free.
    static SLAMMap* create(MapChangeListener* listener, KitRefCounted* ownerParameter);
    // The listener hears of it first.
    static void destroy(SLAMMap* map);
    // Empties the tables and extra points, resets revisions, counts, scale
    // and the committed flag, renews the per-map objects and raises the
    // generation (handles taken before no longer find the map).
    static void clear(SLAMMap* map);
    // Clears the map for a file's content: false (nothing changed) for any
    // negative count.
    static bool resetForLoad(SLAMMap* map, int32_t revision, int32_t extraPointCount, int64_t storedCount,
                             int32_t keyframeCount, float scaleFactor);
    // Stamps the modification time and counts a change; a global change
    // (a map-wide adjustment) counts in the global revision too.
    static void markModified(SLAMMap* map, int32_t global);
    // Scale = base scale x factor. False, and nothing changed, for a factor
    // or a scale that is not finite and above 0.
    static bool setScaleFactor(SLAMMap* map, float factor);
    // The factor (scale / base) stays: the scale moves by base / old base.
    // False, and nothing changed, for a base or a scale that is not finite
    // and above 0.
    static bool setBaseScale(SLAMMap* map, float base);
    // True once, until the map is cleared.
    static bool commit(SLAMMap* map);
    // The keyframe table's handles, then (only when they pass) the points.
    static bool checkIntegrity(SLAMMap* map);
    static void setCalibrationFocal(SLAMMap* map, float fx, float fy);
    static void setAdjustmentInfo(SLAMMap* map, uint64_t observations, float average, float seconds);
    // MapPoint::sampleDepth for every point.
    static void samplePointDepth(SLAMMap* map, const CameraCalibration& depthCamera);
    // The counts after building a map (a file read, a target's start):
    // recount, keep the keyframe counters and the table sizes, and commit
    // when the integrity check passes.
    static bool snapshotCountsAfterBuilding(SLAMMap* map);
    // The summary's keyframe, point and line counts from the tables.
    static void refreshSummary(SLAMMap* map);
    // The keyframe counters at load from the keyframe table's five, and the
    // summary's counts from the tables (what a maintenance run starts from).
    static void refreshLoadCounters(SLAMMap* map);

    uint16_t id() const { return m_Info.id; }
    uint16_t generation() const { return m_Info.generation; }
    // The generation as any thread may read it (the store's look-ups by
    // handle): it follows every clear at once.
    uint16_t liveGeneration() const { return m_LiveGeneration.load(std::memory_order_relaxed); }
    MapHandle handle() const { return MakeMapHandle(m_Info.id, m_Info.generation); }
    int32_t revision() const { return m_Info.revision; }
    int32_t gbaRevision() const { return m_Info.bundleAdjustmentRevision; }
    KitTimestamp modificationTime() const { return m_Info.modificationTime; }
    float scale() const { return m_Info.scale; }
    float baseScale() const { return m_BaseScale; }
    bool committed() const { return m_Info.initialised != 0; }
    const MapInfo& info() const { return m_Info; }
    MapInfo& info() { return m_Info; }

    // The keyframe the handle names (by slot, or by id alone), or null.
    Keyframe* findKeyframe(KeyframeHandle handle) { return keyframes.find(handle).get(); }
    bool hasKeyframe(KeyframeHandle handle) { return findKeyframe(handle) != nullptr; }

    KeyframeTable keyframes;
    MapPointTable points;
    MapLineTable lines;
    // Built from the owner parameter; renewed by every clear.
    SmartPtr<KitRefCounted> relocalisationData;
    SmartPtr<KitRefCounted> auxiliaryObject;
    // The depth-fusion worker's latest copy of its volume (a SharedVoxelGrid).
    SmartPtr<KitRefCounted> voxelGrid;
    // The map's own projected lines, replaced by every clear.
    SmartPtr<ProjectedLineSet> projectedLines;
    // The file's stored count ("MapPointsInfo"), the last bundle
    // adjustment's statistics.
    int64_t storedCount = 0;
    uint64_t adjustmentObservations = 0;
    float adjustmentAverage = 0;
    float adjustmentSeconds = 0;
    // The keyframe table's counters when the map was built or read.
    int32_t keyframeCountersAtLoad[5] = {};
    int32_t extraPointCount = 0;
    KitVector<SmartPtr<MapPoint>> extraPoints;
    CameraCalibration calibration;
    KitVector<uint32_t> values;
    SmartPtr<MapChangeListener> listener;
    int32_t problemIndices[4] = {2147483647, 2147483647, 2147483647, 2147483647};
    KitRefCounted* ownerParameter;

private:
    // The per-map objects and the statistics a clear resets.
    void renew();

    MapInfo m_Info;
    std::atomic<uint16_t> m_LiveGeneration;
    float m_BaseScale = 1.0f;
    // Made by create: the id is given back to MapIds with the map.
    bool m_HoldsId = false;
};

}

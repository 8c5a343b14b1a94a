#pragma once
// A map point as the map tracker reads it from a snapshot: its position,
// normal and bookkeeping copied, its sightings pointing at the snapshot's own
// keyframe copies, the live point shared so that viewing directions can be
// handed back. The snapshot owns these records and refreshes them in place
// from the map (SLAMMapSnapshot::syncFrom); the tracker may clear a copy's
// valid flag (a persistent outlier), nothing else.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class MapPoint;
class SLAMMapSnapshot;
class SnapshotKeyframe;

struct SnapshotObservation
{
    // The map observation's own words: the level-0 pixels in the keyframe,
    // the undistorted position and its bearing.
    float image[2] = {0, 0};
    float normalised[2] = {0, 0};
    float bearing[3] = {0, 0, 1};
    // Unit direction from the observing keyframe's camera centre to the
    // point; zero when the snapshot has no copy of that keyframe.
    float direction[3] = {0, 0, 1};
    float value = 0;
    KeyframeHandle keyframeHandle;
    SnapshotKeyframe* keyframe = nullptr;  // the snapshot's copy, or null
    uint8_t valid = 1;
    uint8_t present = 1;  // 0: an empty slot, skipped
};

struct MapPointSnapshot
{
    // The counter a copy carries until it is first filled (a map's points
    // start at 100).
    static constexpr int32_t kUnfilledState = 103;

    // Mirrors the point: its sightings' keyframes are looked up among the
    // snapshot's copies (which must be synchronised first), one sighting per
    // keyframe (a second one from the same keyframe is left out). The normal
    // is the one its status names: its own from status 5, the estimate of
    // its view directions at 1 and 2, none (zero) otherwise.
    bool assignFrom(MapPoint& point, SLAMMapSnapshot& snapshot);
    // No sightings and no source; the rest stays.
    void clear();
    // Counts the unit direction from the point to a camera centre in the
    // live point's normal estimate (under its lock); nothing without a
    // source or for a centre at the point.
    void addViewDirection(const float centre[3]) const;
    // The first present observation from that keyframe (both halves), or null.
    const SnapshotObservation* findObservation(KeyframeHandle keyframe) const;

    SmartPtr<MapPoint> source;  // null for points that never lived in a map
    float normal[3] = {0, 0, 0};
    int32_t normalStatus = 0;
    // The point's sightings, active or not.
    uint64_t observationCount = 0;
    uint8_t valid = 1;
    uint8_t secondFlag = 0;
    int32_t state = kUnfilledState;  // the summary compares it with 100
    MapPointHandle handle;
    // The point's first flag (a map file's tenth "MapPoint" field).
    int32_t firstFlag = 0;
    float position[3] = {0, 0, 0};
    float geometry[9] = {};
    float value = 0;
    // The point's covariance as the map held it (state 0: none).
    int32_t uncertaintyState = 0;
    float positionCovariance[9] = {};
    // The estimate of the point's view directions, whatever its status.
    float normalEstimate[3] = {0, 0, 0};
    KitVector<SnapshotObservation> observations;
    // Active sightings; low counts widen the search.
    int64_t count = 0;
    // The depth point and normal a map file or the depth sampler gave.
    uint8_t depthSampled = 0;
    float depthPoint[3] = {0, 0, 0};
    float depthNormal[3] = {0, 0, 0};
    // The map tracker's own (never copied from the map).
    int32_t frameNumber = 0;
};

using MapPointSnapshotTable = SlotTable<MapPointSnapshot*, uint32_t>;
}

#pragma once
// A map point as the map tracker reads it from a snapshot: its position,
// normal and bookkeeping copied, its sightings pointing at the snapshot's own
// keyframe copies, the live point shared so that viewing directions can be
// handed back. The snapshot owns these records; the tracker may clear a
// copy's valid flag (a persistent outlier), nothing else.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class MapPoint;
class SnapshotKeyframe;

struct SnapshotObservation
{
    // Unit direction from the observing keyframe's camera centre to the point.
    float direction[3] = {0, 0, 1};
    float image[2] = {0, 0};  // level-0 pixels in that keyframe
    KeyframeHandle keyframeHandle;
    SnapshotKeyframe* keyframe = nullptr;  // the snapshot's copy, or null
    uint8_t valid = 1;
    uint8_t present = 1;  // 0: an empty slot, skipped
};

struct MapPointSnapshot
{
    SmartPtr<MapPoint> source;  // null for points that never lived in a map
    float normal[3] = {0, 0, 0};
    int32_t normalStatus = 0;
    uint8_t valid = 1;
    int32_t state = 100;  // the summary compares it with 100
    MapPointHandle handle;
    int32_t frameNumber = 0;
    float position[3] = {0, 0, 0};
    KitVector<SnapshotObservation> observations;
    int32_t count = 0;  // sightings; low counts widen the search

    // The first present observation from that keyframe (both halves), or null.
    const SnapshotObservation* findObservation(KeyframeHandle keyframe) const;
};

using MapPointSnapshotTable = SlotTable<MapPointSnapshot*, uint32_t>;
}

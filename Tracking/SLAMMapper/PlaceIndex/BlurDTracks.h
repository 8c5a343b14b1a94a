#pragma once
// The BlurD worker's 3D points: each a position, the keyframe observations
// that support it and where each observation's feature lives in the
// worker's index. A retired track is marked dead and keeps its place.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
struct TrackObservation
{
    float x = 0, y = 0;    // pixels
    float nx = 0, ny = 0;  // normalised, still distorted
    bool inlier = true;
    uint64_t reserved = 0;
    KeyframeHandle keyframe;
};

// The keyframe key (index half low, tag half high) and the feature's
// position in that keyframe's row.
struct FeatureLink
{
    uint32_t keyframe = 0xFFFFFFFFu;
    uint16_t feature = 0;
};

class PointTrack
{
public:
    PointTrack() = default;
    explicit PointTrack(int32_t listIndex) : index(listIndex) {}

    // Appends an inlier observation and its link; its position.
    int32_t addObservation(KeyframeHandle keyframe, const float pixel[2], const float normalised[2],
                           const FeatureLink& link);
    // The first observation of the keyframe (both halves), or -1.
    int32_t findObservation(KeyframeHandle keyframe) const;
    // The inlier count follows a change of the flag (a repeat changes
    // nothing); false for no such observation.
    bool setInlier(int32_t i, bool flag);

    bool alive = true;
    int32_t index = -1;  // the list position it was made at
    MapPointHandle id;   // null until the worker names it
    float point[3] = {};
    KitVector<TrackObservation> observations;
    KitVector<FeatureLink> links;  // parallel to the observations
    int32_t inlierCount = 0;
};
}

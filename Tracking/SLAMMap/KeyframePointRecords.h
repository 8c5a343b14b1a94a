#pragma once
// The point records a tracked frame carries to the mapper when it becomes a
// keyframe: the map points the tracker measured in it, candidates for new
// points seen in two keyframes, and points whose position is known (a
// target's). Plain values, filled on the tracking side and read by the
// keyframe commands on the back end.
#include <cstdint>

#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
// A candidate for a new map point, seen in a reference keyframe and in the
// new one.
struct NewMapPoint
{
    float referencePixel[2] = {0, 0};
    float referenceNormalised[2] = {0, 0};  // undistorted
    float newPixel[2] = {0, 0};
    float newNormalised[2] = {0, 0};
    float position[3] = {0, 0, 0};
    // All zero when the tracking side has none.
    float normal[3] = {0, 0, 0};
    // The point's geometry fields after its position.
    float geometry[9] = {};
    float value = 0;
    float referenceInverseDepth = 0;
    float newInverseDepth = 0;
    KeyframeHandle referenceKeyframe;
    uint8_t triangulated = 0;
};

// A point whose 3D position is known, with its normalised (undistorted)
// image coordinates in the keyframe; the last value is not read.
struct KnownPoint
{
    float position[3] = {0, 0, 0};
    float u = 0, v = 0;
    float spare = 0;
};

// A map point the tracker measured in the frame.
struct TrackedMapPoint
{
    static constexpr int32_t kTracked = 6;

    MapPointHandle point;
    float image[2] = {0, 0};       // pixels
    float normalised[2] = {0, 0};  // undistorted
    int32_t status = 0;
};
}

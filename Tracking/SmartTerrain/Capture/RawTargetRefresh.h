#pragma once
// The raw target's refresh from the scan map as the tracker's map view
// gives it: keyframe poses with their translations in target units (the map
// scale applied) and the usable points (state 200), rewritten in place in
// the arrays the target keeps, so that a refresh rarely allocates. The
// caller holds the builder's state lock.
#include <cstdint>

#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

namespace VRIX::SmartTerrain
{
// A map point of the view: position, its three further values (the normal
// direction, zero when the map has none) and its state code.
struct ScanMapPoint
{
    float position[3];
    float normal[3];
    int32_t state;
};

constexpr int32_t kUsablePointState = 200;
constexpr double kMinRefreshInterval = 0.5;

// At most once per interval and only when the count changed, except that
// the first keyframes or points after an empty state are taken at once.
bool IsRefreshDue(double elapsedSeconds, uint64_t count, uint64_t lastCount);
// Poses: 12 floats each as the map keeps them (the rotation row by row,
// then the translation), made rows of four [R | m t].
bool RefreshPoses(ObjectTargetRaw& target, const float* poses, uint64_t count, float mapScale);
bool RefreshPoints(ObjectTargetRaw& target, const ScanMapPoint* points, uint64_t count, float mapScale);
}

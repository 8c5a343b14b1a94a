#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"

// A tracked point that is not (yet) a feature of the state, with the
// inverse-depth filter of its point. The filter core pools 200 of them.
namespace VRIX::SensorFusion
{
struct InverseDepthFilter
{
    InverseDepthFilter();

    double settings[2];
    int32_t counts[2];
    float referencePose[12];  // identity
    CameraCalibration calibration;
    uint8_t initialised;
};

struct FeatureTrack
{
    FeatureTrack();
    FeatureTrack(const FeatureTrack&) = delete;
    FeatureTrack& operator=(const FeatureTrack&) = delete;

    uint8_t inUse;
    uint8_t flagBytes[7];
    uint8_t block[1024];
    // The pixel and point history, then one more value; -1 each.
    float history[14];
    float historyExtra;
    uint32_t flags;
    KitVector<void*> referencePatches;
    InverseDepthFilter depthFilter;
    int32_t misses;
    int32_t successes;
    KitVector<uint64_t> observations;  // 64 entries reserved
};
}

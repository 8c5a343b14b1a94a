#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"

// Surface-normal voting over the filter's fixed candidate orientations.
namespace VRIX::SensorFusion
{
// The candidate normals: unit vectors (sin t cos p, sin t sin p, cos t) on
// rings of polar angle 0, 18, 36, 54, 72 and 90 degrees, the azimuth from 0
// in steps of 60, 25, 22, 19 and 18 degrees below 360 (below 180 on the
// last ring, a hemisphere's worth): 1, 6, 15, 17, 19 and 10 vectors, in
// single precision; room for 100, the rest zero.
struct CandidateNormalTable
{
    static constexpr int32_t kCapacity = 100;
    static constexpr int32_t kCount = 68;

    float normals[kCapacity][3];
};

// The process-wide table, filled once on first use (by any thread).
const CandidateNormalTable& CandidateNormals();

class NormalEstimator
{
public:
    // Its settings; makes sure the candidate table is filled.
    NormalEstimator();
    NormalEstimator(const NormalEstimator&) = delete;
    NormalEstimator& operator=(const NormalEstimator&) = delete;

    // A copy of the filter's camera model.
    void setCalibration(const CameraCalibration& model) { calibration = model; }

    float wideCosine;  // cos 20 degrees
    float compareFactor;
    float factors[3];
    float narrowCosine;     // cos 65 degrees
    float baselineCosine;   // cos 5 degrees
    int32_t iterationLimit;
    KitVector<uint32_t> candidates;
    KitVector<float> votes;
    KitVector<float> scratch;
    CameraCalibration calibration;
    NccSearchBuffer search;
    NccPatch patch;
};
}

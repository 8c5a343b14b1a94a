#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SensorFusion/FeatureSlot.h"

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

    // One score per listed candidate (NCC of the reference view's patch,
    // warped through the candidate's plane at X, searched about the
    // current pixel within 2 pixels, over 128), -0.99 for a plane that
    // does not face the reference camera or yields no patch. A negative
    // pixel is first projected from its pose. Poses world to camera.
    void scoreCandidates(const float X[3], Vec2& referencePixel, const float referencePose[12],
                         const ImagePyramidSnapshot& reference, Vec2& currentPixel, const float currentPose[12],
                         const ImagePyramidSnapshot& current, const KitVector<uint32_t>& list,
                         KitVector<float>& scores);
    // The map of reference pixels into current ones through the plane of
    // normal n at X, both through the lens (the images the patches are
    // cut from and searched in): 1, or 0 when the plane does not face the
    // reference camera within 80 degrees of head-on.
    int32_t planeWarp(const float X[3], const float normal[3], const float referencePose[12],
                      const float currentPose[12], float A[4]) const;
    // The 8 x 8 template sampled through A^-1 about the reference pixel
    // from the level nearest the map's scale: 1, or 0 for a determinant
    // below 0.001 or a patch leaving the level.
    int32_t extractWarpedPatch(const ImagePyramidSnapshot& reference, const float A[4], Vec2 referencePixel,
                               NccPatch& out) const;
    // Looks for the slot's next pair of observations wide enough apart and
    // votes with it.
    void update(FeatureSlot& slot);
    // One iteration over the slot's live candidates with the two
    // observations (none when either frame is below 50).
    void vote(FeatureSlot& slot, const FeatureObservation& a, const FeatureObservation& b);
    // The iteration's votes added; the candidates below half the iterations
    // dropped; the best accepted (tentative, confident or finished) or, after
    // nine iterations without, the slot finished without a normal.
    void accumulate(FeatureSlot& slot);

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

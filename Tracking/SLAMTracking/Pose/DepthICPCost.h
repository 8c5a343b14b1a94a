#pragma once
// Depth alignment as a pose cost for SE3GaussNewton: a keyframe's oriented
// points, moved by a reference pose and then by the pose being refined, are
// each projected into a measured depth map (one projection, no search) and
// paired with the point seen at that pixel; the residual is the distance
// along the model normal (point to plane), Tukey-weighted on a scale from
// the median squared residual. Parameters in the driver's order,
// translation then rotation.
//
// The same object is the keyframe aligner of relocalisation and of the ICP
// pose-graph solver (ICPFrameAligner): it holds the keyframe's feature set,
// the reference pose and the per-point work of one alignment.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"

namespace VRIX
{
// A model point moved by the reference pose, and whether the last
// evaluation left it out (1) or paired it (0).
struct AlignedPoint
{
    float position[3];
    float normal[3];
    uint32_t rejected;
};

// A keyframe proposed for an alignment (the relocaliser's list of them);
// lower scores are better, and 1e10 or more marks an entry without a
// candidate. Not the keyframe creator's KeyframeCandidate.
struct AlignmentCandidate
{
    static constexpr float kNoCandidate = 1e10f;
    float score = 0.0f;
    KeyframeHandle handle;
};

// A point the relocaliser reports from its aligners, with its colour.
struct ColouredPoint
{
    float position[3];
    float normal[3];
    float colour[3];
    int32_t flag;
};

class DepthICPCost : public PoseCost
{
public:
    struct JacobianRow
    {
        float values[6];
    };

    DepthICPCost() = default;
    // Every field copied; the depth views are deep copies of their pixels.
    DepthICPCost(const DepthICPCost& other) = default;
    DepthICPCost& operator=(const DepthICPCost& other) = default;

    // Holds the feature set (retained) and the reference pose, sizes the
    // per-point arrays to its point count, and with transform sets the
    // aligned points from the pose. A null set leaves everything empty.
    void setPoints(ICPFeatureSet* points, const float pose[12], bool transform);
    // Each aligned point: position R p + t, normal R n (never translated);
    // the rejection flags are left as they are.
    void transformPoints();

    // The sum of the squared residuals of the pairs found at the pose
    // (robust is not read); the robust scale from their median.
    float error(const float pose[12], bool robust) override;
    // The Tukey-weighted point-to-plane normal equations of the last
    // error's pairs; a pair beyond the scale is rejected until the next
    // error. The normal matrix is kept (normalMatrixCopy).
    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override;

    uint64_t pointCount() const { return modelPoints ? modelPoints->features.size() : 0; }

    CameraCalibration calibration;
    uint8_t flag = 0;
    float maxDistance = 0.1f;
    // Metres (float) when it has pixels, else millimetres (16-bit).
    ImageBuffer32 depthImage;
    ImageBuffer16 depthImageMm;
    KitVector<AlignedPoint> pointStates;
    SmartPtr<ICPFeatureSet> modelPoints;
    float referencePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float normalMatrixCopy[36] = {};
    KitVector<JacobianRow> jacobians;
    KitVector<float> residualValues;
    KitVector<float> squaredResiduals;
    float thresholdSquared = 1.0f;
    float inverseThresholdSquared = 1.0f;
    int32_t projectedCount = 0;
    int32_t acceptedCount = 0;
    int32_t accumulatedCount = 0;
    // Of the last error: the pairs within the robust scale, and the sum it
    // answered.
    int32_t inlierCount = 0;
    float squaredResidualSum = 0.0f;
};

// The aligner of one keyframe: the cost with the keyframe's handle.
class KeyframeDepthICPCost : public DepthICPCost
{
public:
    KeyframeHandle handle;
};
using ICPFrameAligner = KeyframeDepthICPCost;
}

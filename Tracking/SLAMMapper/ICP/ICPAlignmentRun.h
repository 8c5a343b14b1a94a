#pragma once
// One ICP alignment of a keyframe pair as the pose-graph solver measures
// it: the first keyframe's oriented points, moved by their pose, refined
// against the second keyframe's depth image from an initial pose, and the
// test that decides whether the result is a measurement: a small RMS
// residual, points spread over the image, enough pairs, and a translation
// that the normals pin down in every direction.
//
// A feature X lands in the depth camera at result * (featurePose * X).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMTracking/Pose/DepthICPCost.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
struct ICPCondition
{
    float ratio;     // largest over smallest singular value
    float smallest;
};

class ICPAlignmentRun
{
public:
    // The coverage grid over the camera image.
    static constexpr int32_t kGridColumns = 16;
    static constexpr int32_t kGridRows = 12;
    static constexpr int32_t kPointsPerCell = 5;

    // False for a missing feature set or one without points, a depth image
    // of another format than float metres or 16-bit millimetres (or rows
    // shorter than its width), a failed refinement or a result the
    // acceptance test refuses; result then holds what the refinement left.
    bool align(const CameraCalibration& camera, ICPFeatureSet* featureSet, const float featurePose[12],
               KeyframeHandle handle, const SharedImage* depth, const float initialPose[12]);
    // The same with the references a keyframe keeps; anything that is not a
    // feature set or an image counts as missing.
    bool align(const CameraCalibration& camera, KitRefCounted* featureSet, const float featurePose[12],
               KeyframeHandle handle, KitRefCounted* depth, const float initialPose[12]);

    // The share of the 16 x 12 cells holding at least 5 of the paired
    // points (projected with the result): 1 - empty cells / 192.
    float coverage() const;
    // Of the translation block of the last normal matrix.
    ICPCondition conditionNumber() const;
    // Whether the last refinement's figures pass the acceptance test.
    bool accepted() const;

    float costWeight = 0.1f;
    float maxRmsResidual = 0.01f;
    float minCoverage = 0.2f;
    float minInlierRatio = 0.2f;
    float furtherThreshold = 0.1f;  // read by nothing here
    float maxConditionNumber = 8.0f;
    float result[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SE3GaussNewton refinement;  // 5 to 10 iterations, converged below 1e-4
    // The refined cost (the aligner's squared residuals times the cost
    // weight), whose RMS over the pairs the acceptance test bounds.
    float squaredResidualSum = 0.0f;
    ICPFrameAligner aligner;
};
}

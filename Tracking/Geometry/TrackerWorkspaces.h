#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/ReprojectionResiduals.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// Workspaces the natural-feature tracker, the SLAM map and the detector hold
// by value. Plain aggregates: their owners fill them, and they are torn down
// member by member, last declared first (no lock, no failure).
namespace VRIX
{
// The feature arrays of a frame or a map: positions, scores, descriptors and
// their indexes.
struct FeatureArrays
{
    KitVector<float> positions;
    KitVector<float> scores;
    KitVector<uint8_t> descriptors;
    KitVector<int32_t> levels;
    KitVector<int32_t> pointIndexes;
    KitVector<int32_t> frameIndexes;
};

// The pose refinement's scratch: the correspondences and their weights, the
// residual block, a warped image with its gradients and two aligned rows.
// Teardown order (the reverse of declaration): the aligned rows (through
// CountedAlignedFree), the three images, the residual block, the vectors.
struct PoseRefinementWorkspace
{
    KitVector<ReprojectionCorrespondence> correspondences;
    KitVector<float> weights;
    KitVector<int32_t> inliers;
    KitVector<float> jacobians;
    KitVector<float> residuals;
    KitVector<float> normalEquations;
    KitVector<float> increments;
    ReprojectionResiduals residualBlock;
    ImageBuffer warped;
    ImageBufferI16 gradientX;
    ImageBufferI16 gradientY;
    KitAlignedVector<float> alignedRow;
    KitAlignedVector<float> alignedSums;
};
}

#pragma once
// Keyframe alignment by a 2D similarity: the relative pose between the
// keyframe view and the predicted view becomes a similarity of the plane
// through the target centre parallel to the keyframe image; when that
// plane's homography is close enough to a similarity, the keyframe image is
// aligned onto the level image (rotation, scale, shift) and the result turned
// back into a pose.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Core/SmallImageAlignment.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX::NaturalFeatures
{
// x' = s R x + (tx, ty). As a pose's similarity: keyframe pixel to current
// pixel, the translation in level pixels. As warp parameters (centre form,
// c the image centre): a current pixel x samples the keyframe at
// s R x + c + s (tx, ty) - R c.
struct SimilarityWarp
{
    float r00 = 1, r01 = 0, r10 = 0, r11 = 1;
    float tx = 0, ty = 0;
    float s = 1;
};

// The small-image alignment's buffers (warped keyframe, level-image
// gradients, per-row runs) and the pixels used by the last accumulation.
struct SimilarityWorkspace : AlignmentWorkspace
{
    int32_t pixelCount = 0;
};

// The similarity of the plane z = depth of the keyframe camera under the
// relative pose, in full-size pixels with the translation taken to level L;
// distortion: how far that plane's homography is from a similarity (0 for
// one).
SimilarityWarp SimilarityFromPose(const Pose34& relative, const CameraCalibration& camera, float& distortion,
                                  int32_t level, float depth);

// The relative pose of a similarity (the rotation about the optical axis,
// the translation from the image of the principal point).
Pose34 PoseFromSimilarity(const SimilarityWarp& similarity, const CameraCalibration& camera, int32_t level,
                          float depth);

// Refines the warp parameters from initial (at most maxIterations steps):
// the mean absolute grey-level error / 255 of the last accumulation, 1e9
// for images of different sizes or with no pixel accumulated.
float RefineSimilarity(const ImageBuffer& keyframe, const ImageBuffer& level, SimilarityWarp& out,
                       SimilarityWorkspace& workspace, const SimilarityWarp& initial, int32_t maxIterations);

// Aligns the keyframe image (taken at keyframePose) with the level image
// from the prior pose; pose is the keyframe pose on failure (distortion or
// final error above its bound, images of different sizes).
bool AlignKeyframeSimilarity(const CameraCalibration& camera, int32_t level, float depth,
                             const ImageBuffer& keyframeImage, const Pose34& keyframePose,
                             const ImageBuffer& levelImage, const Pose34& prior, Pose34& pose, float maxError,
                             float maxDistortion, SimilarityWorkspace& workspace);
}

#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

// The planar ambiguity and the device-orientation test of target pose
// estimation (the estimation itself is the tracking core's).
namespace VRIX::NaturalFeatures
{
// The mirrored pose of a flat target: its normal reflected about the optical
// axis, the centroid of the matches' target points kept fixed in the camera
// frame. False (flipped untouched) when the normal lies on the optical axis
// or there are no points: the mirror is then undefined.
bool FlipPlanarPose(const float pose[12], const KitVector<FeatureMatch>& points, float flipped[12]);

// A flat target seen with little perspective fits its pose and the mirrored
// one almost alike. A candidate on the other side of that ambiguity replaces
// the pose held (refined from the prior) only when its RMS error is below
// this share of the held one's: alike errors are the noise speaking, and
// the previous frame's tilt stays.
constexpr float kPlanarMirrorClearlyBetter = 0.95f;

// Whether the target's origin-to-point direction, projected, lies within
// about 41 degrees of the screen's up direction for the surface orientation;
// passes for an unknown orientation or when both project onto one pixel.
bool CheckUprightAgainstDevice(const float point[3], const float pose[12], const CameraCalibration& calibration);

// Tracking at a level is weak when few judged features were found and those
// matched poorly (found share x mean score / 128 below 0.2); without any
// found or rejected the test is not met.
bool IsWeakLevel(const LevelStats& stats);
}

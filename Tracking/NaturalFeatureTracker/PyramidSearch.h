#pragma once
// What the coarse-to-fine search needs of a target's shape: its centre and
// outline in target coordinates (from its edgels and features, or its
// cylinder), the image region it covers as a bit mask, the feature counts
// of an angular range of a curved part, and the patch-quality bound a
// feature count gives.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX
{
class BitMask;
struct CameraCalibration;
}

namespace VRIX::NaturalFeatures
{
class TrackingTarget;

// The centre of a target (x, y, z): false when it has none.
bool TargetCentre(const TrackingTarget& target, float centre[3]);
// The four outline corners (x, y, z each): false when it has none.
bool TargetOutline(const TrackingTarget& target, float corners[12]);
// Paints the target's image region under the pose into the mask (camera
// pixels scaled to the mask's size): false for a target without area.
bool RasterizeTargetMask(const TrackingTarget& target, const CameraCalibration& camera, const Pose34& pose,
                         BitMask& mask);
// Features of a cumulative histogram of `bins` bins over a full turn whose
// angle lies between a and b (radians; the range may wrap).
int32_t CountFeaturesBetween(const KitVector<int32_t>& histogram, float a, float b);
// The patch-quality bound after a curved side joins `bound`: the feature
// weights of the side's cumulative orientation histogram over the seen
// azimuths, with the camera azimuth x and the silhouette azimuths y, z
// (radians, as CylinderGeometry::angles gives them), the middle ones
// counting twice.
float CurvedSidePatchBound(float bound, const KitVector<int32_t>& histogram, float x, float y, float z);
}

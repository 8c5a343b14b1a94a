#pragma once
// A true SLAM map of a scene along camera poses, for the tests and
// benchmarks of what runs over a whole map: one keyframe per pose (its
// rendered pyramid copied, the scene camera's calibration, its slot its
// place in the list, its id counted on from the first id), points at the
// true surface points behind each keyframe's corner seeds (valid, status 5,
// the true surface normal facing the keyframe), each observed at its true
// projection by every keyframe that sees it unhidden within the margin (and
// the view limit).
// Both sides of an observation are recorded as a mapper records them: the
// point's observation, the keyframe's entry and its active count.
#include <cstdint>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
struct TrueKeyframeMapOptions
{
    // Corner seeds (CornerSeeds' cell, minimum and margin) of each keyframe
    // make its points.
    int32_t cellSize = 48;
    double cornerMinimum = 200.0;
    int32_t seedMargin = 16;
    // Projections closer than this to the image's border are not observed.
    float margin = 8.0f;
    // The first keyframe's id (the others count on from it).
    uint16_t firstId = 0;
    // A point is observed only by keyframes whose ray to it turns from the
    // ray of the keyframe that made it by less than this (a tracker loses a
    // patch whose view changed too much).
    double maxViewDegrees = 180.0;
};

struct TrueKeyframeMap
{
    std::vector<SlamPose> poses;
    // Per point id: its true position and normal.
    std::vector<SlamVec3> points, normals;
    uint64_t observations = 0;
};

// The camera must be undistorted (its rays are cast through the pinhole).
TrueKeyframeMap FillTrueKeyframeMap(VRIX::SLAMMap& map, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                    const std::vector<SlamPose>& poses, const TrueKeyframeMapOptions& options = {});

// The pixel of a world point through an undistorted camera; false behind or
// near the camera (depth 0.05 or less).
bool ProjectPinhole(const VRIX::CameraCalibration& camera, const SlamPose& pose, SlamVec3 point, float pixel[2]);
// Whether the point is seen from the pose's centre with nothing before it
// (within 1 cm).
bool SeenUnhidden(const SlamScene& scene, const SlamPose& pose, SlamVec3 point);
// An observation of the point by the keyframe at a pixel, recorded on both
// sides (the point's, the keyframe's entry and active count).
bool RecordObservation(VRIX::MapPoint& point, VRIX::Keyframe& keyframe, const float pixel[2]);
// Forgets what a mapper would not have seen: every point keeps only its
// first `keep` observations (slot order); the others are taken out on both
// sides (the point's, the keyframe's entry and active count). The number
// taken out.
uint64_t ThinObservations(VRIX::SLAMMap& map, uint64_t keep);
// The observation of the point by the keyframe switched off on the point's
// side (the counts follow); false when there is none.
bool DeactivateObservation(VRIX::MapPoint& point, const VRIX::Keyframe& keyframe);
}

#pragma once
// Where a stored word of a text target lies in the camera image: its pose
// in the camera (the target's pose composed with the word's pose in the
// target), its four corners projected through the camera's focal lengths
// and principal point, the bounds those make against the tracking and
// detection regions, and the oriented box a word result reports.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
struct CameraCalibration;
}

namespace VRIX::TextDetection
{

// Rigid poses: a rotation row by row, then the translation.
// out := target o word, its rotation rows re-orthonormalised. out may not
// be either input.
void ComposeWordPose(const float target[12], const float word[12], float out[12]);

// The corners (+-width / 2, +-height / 2, 0) in the order (-,-), (+,-),
// (+,+), (-,+); false, corners untouched, when one lies at or behind the
// camera (no image position).
bool ProjectWordCorners(const float pose[12], Vec2F size, const CameraCalibration& camera, Vec2F corners[4]);

// x0, x1, y0, y1 in pixels.
struct PixelBounds
{
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
PixelBounds BoundsOf(const Vec2F corners[4]);
// The bounds touch the region (edges included).
bool BoundsMeetRegion(const PixelBounds& bounds, const PixelBounds& region);
// The bounds reach beyond the region on some side.
bool BoundsLeaveRegion(const PixelBounds& bounds, const PixelBounds& region);

// The result's box of a word at the pose: the side midpoints projected, the
// centre where the line through top and bottom crosses the line through
// right and left, half extents to the right and top midpoints, rotation
// the angle of the centre-to-right direction folded into [-pi/2, pi/2].
// All zero when the two lines are parallel or a midpoint has no image
// position.
WordBox WordBoxAtPose(const float pose[12], Vec2F size, const CameraCalibration& camera);
// The corners as ProjectWordCorners gives them and, from the same points
// in the camera, the box as WordBoxAtPose gives it (one pass for both).
bool PlaceWordCorners(const float pose[12], Vec2F size, const CameraCalibration& camera, Vec2F corners[4],
                      WordBox& box);
}

#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TrackingGeometry.h"

// A camera's viewing volume as six planes, and the pixel set a target covers
// in a keyframe: its corners clipped at the near plane, projected to the warp
// level, optionally grown and clipped to the image, and scan-converted into
// one column span per row.
namespace VRIX
{
// Inside when normal . X >= distance.
struct FrustumPlane
{
    float normal[3];
    float distance;
};

enum FrustumPlaneIndex : int32_t
{
    kFrustumNear = 0,
    kFrustumFar,
    kFrustumLeft,
    kFrustumRight,
    kFrustumBottom,
    kFrustumTop
};

struct OutlinePoint
{
    float x, y, z;
};

// Projected coordinates are clamped to this before integer conversion: a
// corner just past the near plane projects far beyond 32 bits.
constexpr float kOutlineCoordinateLimit = 1048576.0f;

// Near, far, left, right, bottom, top of the calibration's camera (size,
// focal lengths, principal point) placed by pose [R | t]: the camera-frame
// normals turned by R, the near and far planes through R (0, 0, d) + t, the
// sides through t.
void ComputeFrustumPlanes(FrustumPlane planes[6], const CameraCalibration& camera, const float pose[12],
                          float nearDistance, float farDistance);

// One Sutherland-Hodgman step of segment P -> Q against the plane: 0 emits
// nothing, 1 emits A, 2 emits A then B (inside to inside: the start; inside
// to outside: the start and the crossing; outside to inside: the crossing and
// the end; outside to outside: nothing).
int32_t ClipSegmentToPlane(const FrustumPlane& plane, const OutlinePoint& p, const OutlinePoint& q, OutlinePoint& a,
                           OutlinePoint& b);

// The polygon clipped by the near plane only (planes[0]); a single point is
// kept when it lies inside all six. The output is emptied first.
void ClipToNearPlane(const FrustumPlane planes[6], const KitVector<OutlinePoint>& points,
                     KitVector<OutlinePoint>& out);

// The four corners (target units) under the pose, clipped at the near plane
// of planes recomputed for the identity pose (near 1e-6, far 1e6), projected
// without distortion, clamped, truncated and shifted right by the level.
// With two clipped points or fewer the outline is left as it is and the
// answer is false. The two point lists are the caller's scratch.
bool VisibleOutline(FrustumPlane planes[6], const float corners[12], const float pose[12],
                    const CameraCalibration& camera, int32_t level, KitVector<IntPoint>& outline,
                    KitVector<OutlinePoint>& cameraPoints, KitVector<OutlinePoint>& clipped);

// With a polygon: each vertex moved away from the centroid by growth times
// its offset (rounded), then clipped to the rectangle (2, 2) - (W - 2, H - 3).
// Without one (null): that rectangle itself, unclipped.
void GrowAndClipOutline(const KitVector<IntPoint>* polygon, int32_t width, int32_t height, KitVector<IntPoint>& out,
                        float growth);

// One (first, last) column pair per row from the top vertex row to the
// bottom one, marked along each edge (at most 2048 steps an edge, the edge's
// far end left to the next edge); rows no edge reaches stay empty (first >
// last). Answers the first row; an empty polygon gives no spans and row 0.
int32_t ScanConvertOutline(const KitVector<IntPoint>& polygon, KitVector<IntPoint>& spans);
}

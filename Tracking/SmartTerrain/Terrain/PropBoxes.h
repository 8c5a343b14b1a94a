#pragma once
// A prop's oriented box: it stands on the ground plane (z from 0 to the
// highest point), is turned about the vertical to fit the points, and takes
// its horizontal extents from the 5 % and 95 % percentiles of the points
// along its axes, so stray points do not stretch it. Box coordinates of a
// plane point p are Rz(rotation) (p - centre); a box point l lies at
// centre + Rz(-rotation) l.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SmartTerrain/Terrain/TerrainRecords.h"

namespace VRIX
{
using Obb3D = PropBox;

// The fitted box of the positions (none: all zero): of 18 yaws 0.08726
// apart from 0, the one whose box surface the points lie closest to in sum
// (ties: the smaller base area, then the earlier yaw). With clip set the
// base is cut to the limit rectangle (minimum x, y; maximum x, y) in the
// box's own axes.
Obb3D FitObb3D(const KitVector<Vec3F>& positions, bool clip, const float limitMinimum[2], const float limitMaximum[2]);
// The distance of the point from the box's surface: to the nearest face from
// inside or on it, to the box from outside.
float PointBoxDistance(const Obb3D& box, const float point[3]);
// The box's base grown by the margin: its four corners in the plane frame,
// (-a, -b), (-a, +b), (+a, +b), (+a, -b) in box coordinates; no corner when a
// half extent x or y is 0.
Polygon2F BoxOutline(const Obb3D& box, float margin);
}

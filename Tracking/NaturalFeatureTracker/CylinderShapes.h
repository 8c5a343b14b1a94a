#pragma once
// The image area a cylinder target's part covers under a pose, as a bit
// mask: the curved side (a quadric between its two rims, walked band by
// band) or a cap (a polygon of twenty rim points).
#include <cstdint>

namespace VRIX
{
class BitMask;
struct CameraCalibration;
}

namespace VRIX::NaturalFeatures
{
struct CylinderGeometry;

// Kind 0 the side (bands of 5 rows), 1 the top cap, 2 the bottom cap; any
// other kind is refused with the mask unchanged. The shape's axis is the
// target z axis.
bool buildShapeMask(const CylinderGeometry& shape, const CameraCalibration& camera, const float pose[12],
                    BitMask& mask, int32_t kind);
// Rows of the side's image, band rows at a time; rows of a band whose rays
// all miss the quadric are left as they were. Always true.
bool maskConeSide(const CylinderGeometry& shape, const CameraCalibration& camera, const float pose[12],
                  BitMask& mask, int32_t band);
// The disc of the radius at the height: false for an empty camera or mask,
// a rim point at or behind the camera, or a polygon too large for spans.
bool maskDisc(const CameraCalibration& camera, const float pose[12], BitMask& mask, float radius, float height);
}

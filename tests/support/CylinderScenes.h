#pragma once
// Cylinder and cone targets seen by the 640 x 480 test camera: poses that
// look from an eye point at a centre, and which pixels a part covers by
// rays cast pixel by pixel (side, top cap, bottom cap; axis along z, bottom
// rim at z = 0).
#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
// Target to camera (camera x right, y down, z forward), the camera at eye
// looking at centre with up towards the image's top.
WarpPose LookAtPose(const std::array<float, 3>& eye, const std::array<float, 3>& centre,
                    const std::array<float, 3>& up);

// One byte a pixel of a width x height grid over the camera's image: 1
// where the pixel centre's ray meets the part (kind 0 the side, either
// meeting between the rims; 1 the top cap; 2 the bottom cap) in front of
// the camera.
std::vector<uint8_t> CylinderPartCoverage(float r0, float r1, float h, int32_t kind, const float pose[12],
                                          const WarpCamera& camera, int32_t width, int32_t height);
}

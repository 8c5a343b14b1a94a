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

// A cylinder or cone target rendered by casting a ray per sample: the side
// shows an unrolled texture (column: azimuth from 0 to a full turn; row 0 at
// the top rim), the caps are flat greys, the rest the background.
struct CylinderScene
{
    float r0 = 1.0f, r1 = 1.0f, h = 2.0f;
    int32_t textureWidth = 0, textureHeight = 0;
    std::vector<uint8_t> texture;
    uint8_t topGrey = 215, bottomGrey = 70, background = 40;
    // Textured caps (empty: the flat greys): capSide texels square over the
    // square round each rim, seen from outside with rows down (the lid with
    // y up, the base with y down), as the data set writer draws them.
    int32_t capSide = 0;
    std::vector<uint8_t> topTexture, bottomTexture;

    // A seeded texture of soft blobs in 120..235 (bright against the
    // background), 256 texels round a unit radius.
    void drawTexture(uint32_t seed, int32_t width = 1024, int32_t height = 512);
    // 2 x 2 samples a pixel, pixel x covering image x to x + 1: a tracker
    // whose pixel x is at image x sees it through the camera with its
    // principal point half a pixel up and left (TrackerCamera).
    GreyFrame render(const WarpPose& pose, const WarpCamera& camera) const;
};

// The camera a tracker sees the rendered frames through (its pixel centres
// at whole image positions): the principal point half a pixel up and left.
WarpCamera TrackerCamera(const WarpCamera& camera);

// The camera looking at the target's middle (0, 0, h / 2) from azimuth a
// (degrees about z from the x axis) and elevation e above the middle's
// plane, at the distance; the target's axis up in the image.
WarpPose CylinderViewPose(float azimuthDegrees, float elevationDegrees, float distance, float h);
// Paths of frame i of n: an orbit (azimuth 0 to 90 degrees at elevation 15)
// and a tilt (elevation 0 to 40 degrees at azimuth 20), both at distance 6
// units for a side of height 2.
WarpPose CylinderOrbitPose(int32_t frame, int32_t frames, float h = 2.0f);
WarpPose CylinderTiltPose(int32_t frame, int32_t frames, float h = 2.0f);
}

#pragma once
// Warp-level image pairs of a drawn planar target seen from known poses, for
// the appearance alignment: a texture of soft blobs (gradients that survive
// the small scale), rendered without noise over flat grey at a 40 x 30
// camera (the 640 x 480 test camera halved four times).
#include <cstdint>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
struct AppearanceScene
{
    int32_t textureWidth = 48, textureHeight = 36;
    std::vector<uint8_t> texture;
    WarpCamera camera{40, 30, 31.25f, 31.25f, 19.53125f, 14.53125f};

    explicit AppearanceScene(uint32_t seed = 7);
    void calibration(VRIX::CameraCalibration& out) const { camera.fill(out); }
    // The target seen from pose (target to camera), as an 8-bit image.
    void render(const WarpPose& pose, VRIX::ImageBuffer& image) const;
    // Corners of the target (x right, y up, z = 0), four points of three
    // floats, counter-clockwise from the lower left.
    void corners(float out[12]) const;
};

// A pose moved in the camera frame: turned by degrees about the camera axis
// (0 x, 1 y, 2 z) through the target centre, then shifted by (dx, dy, dz).
WarpPose MovedPose(const WarpPose& pose, int32_t axis, float degrees, float dx, float dy, float dz);
}

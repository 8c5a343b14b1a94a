#pragma once
// Depth alignment against the fused signed-distance volume as a pose cost
// for SE3GaussNewton: every pixelStep-th pixel of every pixelStep-th row of
// a depth image is back-projected with the frame's projection and the pose
// being refined into the volume, and the signed distance found there is the
// residual (its gradient the direction it falls fastest). Parameters in the
// driver's order, translation then rotation.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
class VoxelBlockGrid;

// A depth image in metres (rows of stride floats, 0 where nothing was
// measured) with the 4 x 4 projection that takes a camera point (x, y, z, 1)
// to (u z, v z, z, 1) at its pixel (u, v).
struct VolumeDepthFrame
{
    const float* depth = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    ProjectionMatrix projection{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

    // A depth camera's intrinsics as the projection: fx 0 cx 0 / 0 fy cy 0
    // / 0 0 1 0 / 0 0 0 1 (the lens model is not applied).
    static ProjectionMatrix intrinsics(const CameraCalibration& camera);
};

class VolumeDepthCost : public PoseCost
{
public:
    // A usable pixel: its world point at the last error's pose, the signed
    // distance there and (with analyticGradients) the gradient.
    struct Sample
    {
        float point[3];
        float distance;
        float gradient[3];
    };

    // The sum of the squared distances of the pixels that sample the volume
    // (robust is not read), not normalised. A pixel without depth (0, below
    // 0 or not finite), outside every block, in an unobserved cell or at a
    // sentinel value (exactly 1, the untouched free space, or -2) gives no
    // sample; so does every pixel when the pose and projection cannot be
    // inverted.
    float error(const float pose[12], bool robust) override;
    // From the last error's samples: the Jacobian row J = (n, q x n), n the
    // gradient turned into the camera and q the camera point; adds J^T J and
    // d J.
    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override;

    const VoxelBlockGrid* volume = nullptr;  // not owned
    const VolumeDepthFrame* depthFrame = nullptr;  // not owned
    int32_t pixelStep = 4;
    // Value and gradient from the block's trilinear interpolant at once;
    // else the value alone, the gradient by differences in accumulate.
    uint8_t analyticGradients = 1;
    double errorSeconds = 0.0;
    double accumulateSeconds = 0.0;
    KitVector<Sample> samples;
    int32_t sampledPixels = 0;
    int32_t accumulatedSamples = 0;

private:
    KitStopwatch m_Timer;
};
}

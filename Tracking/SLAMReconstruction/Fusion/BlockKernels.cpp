/*
 * Projects the voxels of one block into a depth image and folds the depths found there into them,
 * by two routes that share the projection, the pixel lookup and the update rule. Both leave the
 * block alone on unusable input, then walk it in rows along x, stepping the camera point from
 * voxel to voxel. The reference route visits a box of voxels counted from index 0, while the
 * clipped one first cuts each row to the part between six frustum planes. The pose is read as it
 * stands, so the caller must set it for this block beforehand.
 */
#include "Tracking/SLAMReconstruction/Fusion/BlockKernels.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TargetOutline.h"

namespace VRIX
{
namespace
{
struct KernelView
{
    explicit KernelView(const DepthFusionFrame& frame)
        : fx(frame.camera[0]), fy(frame.camera[5]), cx(frame.camera[2]), cy(frame.camera[6]),
          width(frame.metres.width()), height(frame.metres.height()), depth(frame.metres)
    {
    }
    // The depth a camera point projects onto, 0 outside the image. The
    // pixel is chosen in float first: a far-off projection would not fit an
    // integer, and one in (-1, 0) truncates to column 0 though it lies
    // outside.
    float depthAt(float X, float Y, float Z, float& xSlope, float& ySlope) const
    {
        xSlope = X / Z;
        ySlope = Y / Z;
        // The added half makes truncation pick the nearest pixel: with cx 320 and fx * xSlope
        // -320.3, column is 0.2 and pixel 0 is read.
        const float column = cx + 0.5f + fx * xSlope, row = cy + 0.5f + fy * ySlope;
        // The negated test also turns away a NaN projection.
        if (!(column >= 0 && row >= 0 && column < static_cast<float>(width) && row < static_cast<float>(height)))
            return 0;
        return depth.row(static_cast<int32_t>(row))[static_cast<int32_t>(column)];
    }
    float fx, fy, cx, cy;
    int32_t width, height;
    // Held by reference, so the frame must outlive the view.
    const ImageBuffer32& depth;
};

// Camera coordinates of a block-local voxel.
void VoxelInCamera(const float pose[16], const VoxelGridParameters& g, int32_t x, int32_t y, int32_t z, float out[3])
{
    const float p[3] = {static_cast<float>(x) * g.voxelSize[0], static_cast<float>(y) * g.voxelSize[1],
                        static_cast<float>(z) * g.voxelSize[2]};
    for (int r = 0; r < 3; ++r)
        out[r] = pose[4 * r] * p[0] + pose[4 * r + 1] * p[1] + pose[4 * r + 2] * p[2] + pose[4 * r + 3];
}

// An infinite truncation would pass the comparison with 0 and give a reciprocal of 0, hence the
// separate finiteness test.
bool FrameUsable(const VoxelBlock& block, const DepthFusionFrame& frame, float truncation)
{
    return block.voxels != nullptr && block.parameters != nullptr && frame.metres.pixels() != nullptr &&
           frame.metres.width() > 0 && frame.metres.height() > 0 && truncation > 0 && std::isfinite(truncation);
}
}

void IntegrateBlockReference(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset, float truncation,
                             int32_t maxWeight)
{
    if (!FrameUsable(block, frame, truncation))
        return;
    const VoxelGridParameters& g = *block.parameters;
    const KernelView view(frame);
    const float reciprocal = 1.0f / truncation;
    const float* P = frame.pose;
    // One voxel step along x in camera coordinates.
    const float step[3] = {P[0] * g.voxelSize[0], P[4] * g.voxelSize[0], P[8] * g.voxelSize[0]};
    // An offset of 1 on 9 voxels leaves indices 0 to 7, so the last layer on each axis is not
    // written.
    const int32_t ex = g.dimensions[0] - startOffset, ey = g.dimensions[1] - startOffset,
                  ez = g.dimensions[2] - startOffset;
    for (int32_t z = 0; z < ez; ++z)
        for (int32_t y = 0; y < ey; ++y)
        {
            // Each row starts from its own transform: the steps do not
            // accumulate error across the block.
            float c[3];
            VoxelInCamera(P, g, 0, y, z, c);
            TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
            for (int32_t x = 0; x < ex; ++x, ++voxel, c[0] += step[0], c[1] += step[1], c[2] += step[2])
            {
                // Tested before depthAt divides by this depth; voxels behind the camera and NaN
                // fail alike.
                if (!(c[2] >= 1e-4f))
                    continue;
                float xs, ys;
                const float D = view.depthAt(c[0], c[1], c[2], xs, ys);
                UpdateTsdfVoxel(*voxel, D, c[2], xs, ys, truncation, reciprocal, maxWeight);
            }
        }
}

void IntegrateBlockClipped(VoxelBlock& block, const DepthFusionFrame& frame, float truncation, int32_t maxWeight,
                           float nearDistance, float farDistance)
{
    if (!FrameUsable(block, frame, truncation))
        return;
    const VoxelGridParameters& g = *block.parameters;
    const KernelView view(frame);
    CameraCalibration camera;
    const float none[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    camera.setParameters({static_cast<float>(view.width - 1), static_cast<float>(view.height - 1)},
                         {view.fx, view.fy}, {view.cx, view.cy}, none);
    camera.buildLookupTables();
    camera.updateDerived();
    // The identity keeps the planes in camera coordinates, the space of the row ends tested
    // against them.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    FrustumPlane planes[6];
    ComputeFrustumPlanes(planes, camera, identity, nearDistance, farDistance);
    // Signed offset from a plane; zero or more counts as the inner side below.
    const auto side = [&](const FrustumPlane& plane, const float p[3]) {
        return plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] - plane.distance;
    };
    const float reciprocal = 1.0f / truncation;
    const int32_t last = g.dimensions[0] - 1;
    const float* P = frame.pose;
    const float step[3] = {P[0] * g.voxelSize[0], P[4] * g.voxelSize[0], P[8] * g.voxelSize[0]};
    for (int32_t z = 0; z < g.dimensions[2]; ++z)
        for (int32_t y = 0; y < g.dimensions[1]; ++y)
        {
            float first[3], end[3];
            VoxelInCamera(P, g, 0, y, z, first);
            VoxelInCamera(P, g, last, y, z, end);
            float d0[6], d1[6];
            bool reaches = true;
            for (int i = 0; i < 6; ++i)
            {
                d0[i] = side(planes[i], first);
                d1[i] = side(planes[i], end);
                // The offset varies linearly along a row, so a row with both ends outside one
                // plane is outside throughout.
                reaches = reaches && std::max(d0[i], d1[i]) >= 0;
            }
            if (!reaches)
                continue;
            float tMin = 0, tMax = 1;
            for (int i = 0; i < 6; ++i)
            {
                if (d0[i] >= 0 && d1[i] >= 0)
                    continue;
                // The ends lie on opposite sides here, so the divisor is not zero. With d0 -1 and
                // d1 3 the row enters at t = 0.25 and tMin rises to it; a row that starts inside
                // leaves at t, which lowers tMax instead.
                const float t = -d0[i] / (d1[i] - d0[i]);
                if (d0[i] >= 0)
                    tMax = std::min(tMax, t);
                else
                    tMin = std::max(tMin, t);
            }
            // A row can cross single planes and still miss the frustum, as when it leaves one at
            // 0.4 and enters another at 0.6.
            if (!(tMin < tMax))
                continue;
            // Both ends truncate: with last 8, tMin 0.3 and tMax 0.7 give voxels 2 to 5. Since t
            // stays within 0 to 1, the indices stay inside the row.
            const int32_t from = static_cast<int32_t>(static_cast<float>(last) * tMin);
            const int32_t to = static_cast<int32_t>(static_cast<float>(last) * tMax);
            float c[3] = {first[0] + step[0] * from, first[1] + step[1] * from, first[2] + step[2] * from};
            TsdfVoxel* voxel = block.voxels + g.index(from, y, z);
            for (int32_t x = from; x <= to; ++x, ++voxel, c[0] += step[0], c[1] += step[1], c[2] += step[2])
            {
                // The frustum keeps projections inside the image; the pixel
                // is still checked, as rounding at a side plane can carry
                // it one past the edge.
                if (!(c[2] > 0))
                    continue;
                float xs, ys;
                const float D = view.depthAt(c[0], c[1], c[2], xs, ys);
                UpdateTsdfVoxel(*voxel, D, c[2], xs, ys, truncation, reciprocal, maxWeight);
            }
        }
}
}

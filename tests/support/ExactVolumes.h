#pragma once
// A fused volume as depth fusion would leave it after a perfect sensor: the
// scene's exact signed distance (truncated, weight 1) in the voxel blocks
// around the surfaces a frame's depth shows and their neighbours, for the
// volume depth cost's tests and benchmark. Header only: its users link the
// SLAM map and the SLAM scenes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
// Blocks of 8 cells of the voxel size, made around every second pixel's
// surface point of the depth image (width x height of the camera, metres, 0
// where nothing was measured) seen from the pose; each voxel the signed
// distance to the scene's surfaces (positive on the eye's side) over the
// truncation distance, clamped to [-1, 1].
inline VRIX::SmartPtr<VRIX::SharedVoxelGrid> ExactVolume(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                                         const SlamPose& seenFrom, const std::vector<float>& depth,
                                                         float voxel, float truncation)
{
    VRIX::SmartPtr<VRIX::SharedVoxelGrid> shared(new VRIX::SharedVoxelGrid());
    VRIX::VoxelBlockGrid& grid = shared->grid();
    const int32_t dimensions[3] = {9, 9, 9};
    const float sizes[3] = {voxel, voxel, voxel};
    grid.configure(dimensions, sizes);
    const VRIX::VoxelGridParameters& g = grid.parameters();
    const SlamPose toWorld = seenFrom.inverse();
    const SlamVec3 eye = seenFrom.centre();
    const int32_t width = int32_t(camera.width), height = int32_t(camera.height);
    VRIX::BlockKeySet keys;
    for (int32_t y = 0; y < height; y += 2)
        for (int32_t x = 0; x < width; x += 2)
        {
            const float z = depth[size_t(y) * size_t(width) + size_t(x)];
            if (!(z > 0))
                continue;
            const double c[3] = {(x - camera.principalX) / camera.focalX * z, (y - camera.principalY) / camera.focalY * z, z};
            double w[3];
            for (int32_t r = 0; r < 3; ++r)
                w[r] = toWorld.m[3 * r] * c[0] + toWorld.m[3 * r + 1] * c[1] + toWorld.m[3 * r + 2] * c[2] + toWorld.m[9 + r];
            const int32_t k[3] = {int32_t(std::floor(w[0] / g.blockSize[0])), int32_t(std::floor(w[1] / g.blockSize[1])),
                                  int32_t(std::floor(w[2] / g.blockSize[2]))};
            for (int32_t dz = -1; dz <= 1; ++dz)
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        keys.insert(VRIX::BlockKey{k[0] + dx, k[1] + dy, k[2] + dz});
        }
    for (const VRIX::BlockKey& key : keys)
    {
        if (!grid.allocateBlock(key))
            continue;
        VRIX::VoxelBlock& block = *grid.findBlock(key);
        const int32_t k[3] = {key.x, key.y, key.z};
        for (int32_t vz = 0; vz < g.dimensions[2]; ++vz)
            for (int32_t vy = 0; vy < g.dimensions[1]; ++vy)
                for (int32_t vx = 0; vx < g.dimensions[0]; ++vx)
                {
                    const int32_t i[3] = {vx, vy, vz};
                    double p[3];
                    for (int32_t a = 0; a < 3; ++a)
                        p[a] = double(k[a] * g.cells[a] + i[a]) * g.voxelSize[a];
                    const double d = SignedDistanceToSurfaces(scene, {p[0], p[1], p[2]}, eye);
                    VRIX::TsdfVoxel& out = block.voxels[g.index(vx, vy, vz)];
                    out.distance = int16_t(std::lround(std::clamp(d / truncation, -1.0, 1.0) * 32766));
                    out.weight = 1;
                }
    }
    return shared;
}
}

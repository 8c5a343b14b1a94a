#pragma once
// The update kernels that fold one depth frame into one voxel block: each
// voxel is projected into the depth image, its distance to the observed
// surface along the viewing ray truncated and averaged into the voxel with
// a weight counting observations. A kernel touches only its block.
#include <cstdint>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"

namespace VRIX
{
// One frame as the kernels read it. The pose maps block-local metres to
// camera coordinates while a block is updated (world to camera otherwise);
// 0 marks a missing depth.
struct DepthFusionFrame
{
    ImageBuffer32 metres;
    ImageBuffer16 millimetres;
    float camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major, intrinsics top left
    float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};    // row-major [R | t; 0 0 0 1]
};

constexpr int32_t kFusionMaxWeight = 30;
constexpr float kFusionNear = 0.04f;
constexpr float kFusionFar = 4.0f;

// The voxel rule for a voxel at camera depth Z whose ray has slopes (x', y')
// and meets the observed depth D: the ray-length factor, the truncation,
// the integer running average and the capped weight. Left alone for a
// missing depth and behind the truncation band.
inline void UpdateTsdfVoxel(TsdfVoxel& voxel, float D, float Z, float xSlope, float ySlope, float truncation,
                            float reciprocalTruncation, int32_t maxWeight)
{
    if (!(D > 0))  // 0, negative and NaN depths alike
        return;
    const float sdf = (D - Z) * (0.4494898f * (xSlope * xSlope + ySlope * ySlope) + 1.002838f);
    if (!(sdf > -truncation))
        return;
    const float s = sdf * reciprocalTruncation;
    const int32_t observed = s > 1 ? TsdfVoxel::kScale : static_cast<int32_t>(s * TsdfVoxel::kScale);
    const int32_t w = voxel.weight;
    const int32_t t = (observed + w * int32_t{voxel.distance}) / (w + 1);
    voxel.distance = static_cast<int16_t>(t < -TsdfVoxel::kScale ? -TsdfVoxel::kScale
                                                                 : (t > TsdfVoxel::kScale ? TsdfVoxel::kScale : t));
    // Counted in 32 bits: a weight at the 16-bit top must not wrap negative.
    voxel.weight = static_cast<int16_t>(w + 1 < maxWeight ? w + 1 : maxWeight);
}

// How one frame is integrated. Methods 1 to 3 name the fast kernels
// (Tracking/SensorFusion/DepthIntegrationKernels.h), each the reference
// kernel's rule with approximated reciprocal depths: 1 runs along rows, 2
// fixed point over the millimetre image, 3 a lattice over blocks of 9^3
// voxels. Where a method cannot apply (no millimetre image, other block
// sizes, a weight limit above 63) the reference kernel stands in.
struct FrameIntegrationParameters
{
    int32_t method = 0;
    float truncation = 0.04f;
    float maxDepth = 4.0f;
    // Depth nearer than this is none as well (0: only missing depth).
    float minDepth = 0.0f;
    // Above 0: the least pixel coverage of a block, against one block face.
    float coverageRatio = 0.0f;
    // Above 0: a pixel deeper than its block's nearest depth times this is
    // dropped.
    float occlusionRatio = 0.0f;
    int32_t pixelStep = 1;
    bool propagate = false;
    // When given, only these blocks are integrated.
    const BlockKeySet* allowed = nullptr;
    int32_t maxWeight = kFusionMaxWeight;
    // New blocks stop at this many blocks in the grid.
    uint64_t maxBlocks = UINT64_MAX;
};

// Voxels with every index from 0 to dim - 1 - startOffset (integration
// passes 1: the voxels the block owns).
void IntegrateBlockReference(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset, float truncation,
                             int32_t maxWeight);
// Every voxel of the block inside the camera's frustum between near and
// far, row by row clipped against the six planes.
void IntegrateBlockClipped(VoxelBlock& block, const DepthFusionFrame& frame, float truncation, int32_t maxWeight,
                           float nearDistance, float farDistance);
}

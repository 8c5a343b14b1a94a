#pragma once
// The fast depth-integration kernels of the sensor-fusion code: the voxel
// rule of the reference kernel (Tracking/SLAMReconstruction/Fusion/BlockKernels.h)
// without a division per voxel. The reciprocal depth is exact only every 8
// voxels along a row (method 1), in fixed point reading the millimetre image
// (method 2), or on a 3 x 3 x 3 lattice of an 8 x 8 x 8 block (method 3), and
// interpolated in between; the running average divides through a table of
// reciprocals. A block with a corner nearer than 1e-4 or farther than 4 m is
// left whole. A kernel touches only its block and reads no state of the
// process but constant tables.
#include <cstdint>

#include "Tracking/SLAMReconstruction/Fusion/BlockKernels.h"

namespace VRIX
{
// The weight after one more observation, for weights 0 to 63: min(w + 1,
// limit). Each caller keeps its own (one per integration), so two workers
// never share a table being written.
struct FusionWeightSteps
{
    static constexpr int32_t kSize = 64;
    int32_t next[kSize] = {};
    int32_t limit = 0;
};

// Fills the table for a limit of 1 to 63 and answers true; other limits
// answer false and leave the table as it was (the reference kernel, which
// takes any limit, then stands in).
bool InitFusionWeightSteps(int32_t limit, FusionWeightSteps& steps);

// Projects the eight corners of a block's updated voxel range (counts per
// axis from the origin along the three voxel steps, camera coordinates).
// A corner nearer than 1e-4 or farther than 4 sets the reject flag and
// answers false; otherwise the answer is true when some corner falls outside
// the image less a one-pixel margin.
bool CheckBlockCornersInView(const DepthFusionFrame& frame, const int32_t counts[3], const float origin[3],
                             const float xStep[3], const float yStep[3], const float zStep[3], bool& reject);

// Method 1: the float depth image, the reciprocal depth interpolated across
// runs of 8 voxels along x. Voxels with every index below dim - offset.
void IntegrateBlockRunInterpolated(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset,
                                   float truncation, const FusionWeightSteps& steps);
// Method 2: the same rule in fixed point (16 and 27 fraction bits) over the
// millimetre image; nothing happens without one.
void IntegrateBlockFixedPoint(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset,
                              float truncation, const FusionWeightSteps& steps);
// Method 3: blocks of 8 x 8 x 8 updated voxels only (others are left
// unchanged), the reciprocal depths trilinear over a lattice at voxel
// offsets 0, 4 and 8.
void IntegrateBlockLattice9(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset, float truncation,
                            const FusionWeightSteps& steps);
}

#pragma once
// Reading the fused signed-distance volume at any point: a block's voxel
// cell tested as observed, its trilinear signed distance, that value's
// gradient (the interpolant's own, or by central differences of a voxel),
// and the same across blocks, the block found by the floor of the point
// times the reciprocal block size (a point on a block boundary belongs to
// the block of which it is the lower corner). Distances are the voxels'
// stored values over 32766 (the truncated distance over the truncation
// distance); gradients are per metre. A point outside every block, in a
// cell with an unobserved corner, or not finite has no sample: -2 for a
// value, (-2, -2, -2) for a gradient. Every read stays inside its block's
// voxels. Nothing here locks: the caller holds the volume still.
#include <cstdint>

namespace VRIX
{
struct BlockKey;
struct VoxelBlock;
class VoxelBlockGrid;

struct VolumeSampling
{
    static constexpr float kNoSample = -2.0f;
    // The signed distance a stored value stands for.
    static constexpr float kDistanceScale = 1.0f / 32766.0f;

    // Whether the eight voxels with coordinates from {i0, i1} per axis have a
    // positive weight (false for an index outside the block).
    static bool cellIsObserved(const VoxelBlock& block, const int32_t i0[3], const int32_t i1[3]);
    // At a point in block-local metres (0 to the block size per axis).
    static float sdfAt(const VoxelBlock& block, const float local[3]);
    // The value and the derivatives of the trilinear interpolant; false
    // without a sample (value and gradient then untouched).
    static bool sdfAndGradientAt(const VoxelBlock& block, const float local[3], float& value, float gradient[3]);
    // Central differences of one voxel, the shifted cells kept inside the
    // block; a shifted cell not fully observed counts as the centre value.
    static void sdfGradientAt(const VoxelBlock& block, const float local[3], float gradient[3]);

    // The key of the block a world point falls in; false for a point that
    // is not finite or lies beyond the volume's coordinate range.
    static bool keyOf(const VoxelBlockGrid& volume, const float point[3], BlockKey& key);
    // The block of a world point and its block-local position, or null.
    static const VoxelBlock* blockOf(const VoxelBlockGrid& volume, const float point[3], float local[3]);
    static float sdfAt(const VoxelBlockGrid& volume, const float point[3]);
    // Inside the block's inner voxels the block's central differences;
    // else steps of one voxel size across blocks, a step without a sample
    // (below -1) counting as the centre value.
    static void sdfGradientAt(const VoxelBlockGrid& volume, const float point[3], float gradient[3]);
};
}

/*
 * Samples a voxel volume at arbitrary points, giving a blended distance and its slope. A world
 * point is first turned into a block key and a block-local position. The block-level functions
 * then turn that position into a cell of eight corner voxels plus three fractions. Corner weights
 * are tested before any distance is blended, so a cell with one unobserved corner gives no value.
 * No state is kept between calls.
 */
#include "Tracking/SLAMReconstruction/MapMeshes/VolumeSampling.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"

namespace VRIX
{
namespace
{
// The cell a block-local point lies in: its lower and upper corner per axis
// and the fraction towards the upper one. The fraction is 0 (and both
// corners one voxel) at a voxel plane and at the block's last layer, so
// nothing beyond the largest index is read.
struct Cell
{
    int32_t i0[3], i1[3];
    float a[3];
};

// Works axis by axis and may leave the cell partly filled when it returns false, so callers must
// not look at the cell after a refusal.
bool CellOf(const VoxelGridParameters& g, const float local[3], Cell& cell)
{
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        const float last = static_cast<float>(g.dimensions[axis] - 1);
        float f = local[axis] * g.reciprocalVoxelSize[axis];
        // This test has to come before the clamp and the cast. A NaN fails both comparisons of the
        // clamp and would pass through it unchanged, and converting it to an integer is undefined.
        if (!std::isfinite(f))
            return false;
        // A point a rounding step outside its block is read at its face.
        f = f < 0.0f ? 0.0f : f > last ? last : f;
        // The clamp has made f non-negative, so the truncating cast is a floor. With 0.05 m
        // voxels, a local 0.13 gives f = 2.6, hence corners 2 and 3 and the fraction 0.6.
        const int32_t i0 = static_cast<int32_t>(f);
        const float a = f - static_cast<float>(i0);
        cell.i0[axis] = i0;
        // Because f is at most last, a positive fraction means i0 is below last, so i0 + 1 is
        // still a valid index. With 8 voxels, 6.5 gives corners 6 and 7, while 7.0 gives 7 and 7.
        cell.i1[axis] = a > 0.0f ? i0 + 1 : i0;
        cell.a[axis] = a;
    }
    return true;
}

float Distance(const VoxelBlock& block, int32_t x, int32_t y, int32_t z)
{
    // A stored 16383 becomes 0.5 and a stored -32766 becomes -1.
    return static_cast<float>(block.voxels[block.parameters->index(x, y, z)].distance) * VolumeSampling::kDistanceScale;
}

// The eight corner distances, c[dz][dy][dx].
void Corners(const VoxelBlock& block, const int32_t i0[3], const int32_t i1[3], float c[2][2][2])
{
    for (int32_t dz = 0; dz < 2; ++dz)
        for (int32_t dy = 0; dy < 2; ++dy)
            for (int32_t dx = 0; dx < 2; ++dx)
                c[dz][dy][dx] = Distance(block, dx ? i1[0] : i0[0], dy ? i1[1] : i0[1], dz ? i1[2] : i0[2]);
}

// Blends along x on four edges, then along y, then along z. The two digits of x00 to x11 are the y
// and z corner of the edge, so x10 is the edge at upper y and lower z.
float Trilinear(const float c[2][2][2], const float a[3])
{
    const float x00 = c[0][0][0] + a[0] * (c[0][0][1] - c[0][0][0]);
    const float x10 = c[0][1][0] + a[0] * (c[0][1][1] - c[0][1][0]);
    const float x01 = c[1][0][0] + a[0] * (c[1][0][1] - c[1][0][0]);
    const float x11 = c[1][1][0] + a[0] * (c[1][1][1] - c[1][1][0]);
    const float y0 = x00 + a[1] * (x10 - x00);
    const float y1 = x01 + a[1] * (x11 - x01);
    return y0 + a[2] * (y1 - y0);
}

// The value of the cell whose corners are shifted along one axis, or the
// centre value when that cell is not fully observed.
float ShiftedValue(const VoxelBlock& block, const Cell& cell, int32_t axis, int32_t step, float centre)
{
    const int32_t last = block.parameters->dimensions[axis] - 1;
    int32_t i0[3] = {cell.i0[0], cell.i0[1], cell.i0[2]};
    int32_t i1[3] = {cell.i1[0], cell.i1[1], cell.i1[2]};
    // Each corner is clamped by itself, so a shifted cell can shrink to a single layer: with last
    // = 7, corners 6 and 7 shifted by +1 become 7 and 7. The fractions stay those of the unshifted
    // cell.
    i0[axis] = std::min(std::max(i0[axis] + step, 0), last);
    i1[axis] = std::min(std::max(i1[axis] + step, 0), last);
    // Returning the centre value turns the caller's central difference into half a one-sided one.
    // If both sides are missing, that axis gets a gradient of 0, not kNoSample.
    if (!VolumeSampling::cellIsObserved(block, i0, i1))
        return centre;
    float c[2][2][2];
    Corners(block, i0, i1, c);
    return Trilinear(c, cell.a);
}
}

bool VolumeSampling::cellIsObserved(const VoxelBlock& block, const int32_t i0[3], const int32_t i1[3])
{
    const VoxelGridParameters& g = *block.parameters;
    // The range test must be finished before the weights are read, as an index outside the block
    // would address a wrong voxel or run past the array.
    for (int32_t axis = 0; axis < 3; ++axis)
        if (i0[axis] < 0 || i1[axis] < 0 || i0[axis] >= g.dimensions[axis] || i1[axis] >= g.dimensions[axis])
            return false;
    // Where i0 equals i1 on an axis, the same voxels are tested twice. A point exactly on a voxel
    // plane therefore does not depend on the next layer being observed.
    for (int32_t dz = 0; dz < 2; ++dz)
        for (int32_t dy = 0; dy < 2; ++dy)
            for (int32_t dx = 0; dx < 2; ++dx)
                if (block.voxels[g.index(dx ? i1[0] : i0[0], dy ? i1[1] : i0[1], dz ? i1[2] : i0[2])].weight <= 0)
                    return false;
    return true;
}

float VolumeSampling::sdfAt(const VoxelBlock& block, const float local[3])
{
    Cell cell;
    // The short circuit matters: cellIsObserved is reached only with a completely filled cell.
    if (!CellOf(*block.parameters, local, cell) || !cellIsObserved(block, cell.i0, cell.i1))
        return kNoSample;
    float c[2][2][2];
    Corners(block, cell.i0, cell.i1, c);
    return Trilinear(c, cell.a);
}

bool VolumeSampling::sdfAndGradientAt(const VoxelBlock& block, const float local[3], float& value, float gradient[3])
{
    Cell cell;
    if (!CellOf(*block.parameters, local, cell) || !cellIsObserved(block, cell.i0, cell.i1))
        return false;
    float c[2][2][2];
    Corners(block, cell.i0, cell.i1, c);
    const float* a = cell.a;
    const float* perMetre = block.parameters->reciprocalVoxelSize;
    value = Trilinear(c, a);
    // The interpolant's partial derivatives: along x the differences of the
    // four x edges interpolated over y and z, and so on.
    const float ex[4] = {c[0][0][1] - c[0][0][0], c[0][1][1] - c[0][1][0], c[1][0][1] - c[1][0][0],
                         c[1][1][1] - c[1][1][0]};
    const float ey[4] = {c[0][1][0] - c[0][0][0], c[0][1][1] - c[0][0][1], c[1][1][0] - c[1][0][0],
                         c[1][1][1] - c[1][0][1]};
    const float ez[4] = {c[1][0][0] - c[0][0][0], c[1][0][1] - c[0][0][1], c[1][1][0] - c[0][1][0],
                         c[1][1][1] - c[0][1][1]};
    // In each edge list the first weight s runs between neighbours 0-1 and 2-3, and t runs between
    // those pairs. The edge order above and the fractions passed below must therefore be changed
    // together.
    auto bilinear = [](const float e[4], float s, float t) {
        const float low = e[0] + s * (e[1] - e[0]);
        const float high = e[2] + s * (e[3] - e[2]);
        return low + t * (high - low);
    };
    // The differences are per voxel, and the reciprocal voxel size makes them per metre: 0.1
    // across a 0.05 m voxel is 2 per metre.
    gradient[0] = bilinear(ex, a[1], a[2]) * perMetre[0];
    gradient[1] = bilinear(ey, a[0], a[2]) * perMetre[1];
    gradient[2] = bilinear(ez, a[0], a[1]) * perMetre[2];
    return true;
}

void VolumeSampling::sdfGradientAt(const VoxelBlock& block, const float local[3], float gradient[3])
{
    Cell cell;
    if (!CellOf(*block.parameters, local, cell) || !cellIsObserved(block, cell.i0, cell.i1))
    {
        gradient[0] = gradient[1] = gradient[2] = kNoSample;
        return;
    }
    float c[2][2][2];
    Corners(block, cell.i0, cell.i1, c);
    const float centre = Trilinear(c, cell.a);
    // The two shifted values lie two voxels apart, hence the factor 0.5. Values of 0.3 and 0.1
    // with 0.05 m voxels give 0.2 * 0.5 * 20 = 2 per metre.
    for (int32_t axis = 0; axis < 3; ++axis)
        gradient[axis] = (ShiftedValue(block, cell, axis, 1, centre) - ShiftedValue(block, cell, axis, -1, centre)) *
                         0.5f * block.parameters->reciprocalVoxelSize[axis];
}

bool VolumeSampling::keyOf(const VoxelBlockGrid& volume, const float point[3], BlockKey& key)
{
    const float* reciprocal = volume.reciprocalBlockSize();
    int32_t k[3];
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        // Floor, not truncation: -0.2 and 0.2 block lengths must give keys -1 and 0, while a cast
        // alone would put both in block 0. The limit test that follows also keeps the cast within
        // the integer range.
        const float f = std::floor(point[axis] * reciprocal[axis]);
        // Also refuses NaN; the volume's blocks never lie beyond the limit.
        if (!(f >= -static_cast<float>(kBlockCoordinateLimit) && f <= static_cast<float>(kBlockCoordinateLimit)))
            return false;
        k[axis] = static_cast<int32_t>(f);
    }
    key = BlockKey{k[0], k[1], k[2]};
    return true;
}

const VoxelBlock* VolumeSampling::blockOf(const VoxelBlockGrid& volume, const float point[3], float local[3])
{
    BlockKey key;
    if (!keyOf(volume, point, key))
        return nullptr;
    const VoxelBlock* block = volume.findBlock(key);
    if (block == nullptr)
        return nullptr;
    const float* size = volume.parameters().blockSize;
    const int32_t k[3] = {key.x, key.y, key.z};
    // For a block size of 0.4 m, a point at -0.1 has key -1 and the local coordinate 0.3. Rounding
    // can leave the result slightly outside the block, which CellOf absorbs by clamping. The
    // output is written only when a block was found.
    for (int32_t axis = 0; axis < 3; ++axis)
        local[axis] = point[axis] - static_cast<float>(k[axis]) * size[axis];
    return block;
}

float VolumeSampling::sdfAt(const VoxelBlockGrid& volume, const float point[3])
{
    float local[3];
    const VoxelBlock* block = blockOf(volume, point, local);
    return block != nullptr ? sdfAt(*block, local) : kNoSample;
}

void VolumeSampling::sdfGradientAt(const VoxelBlockGrid& volume, const float point[3], float gradient[3])
{
    float local[3];
    const VoxelBlock* block = blockOf(volume, point, local);
    const float centre = block != nullptr ? sdfAt(*block, local) : kNoSample;
    // The exact comparison works because sdfAt hands back the constant itself, not a computed
    // number.
    if (centre == kNoSample)
    {
        gradient[0] = gradient[1] = gradient[2] = kNoSample;
        return;
    }
    const VoxelGridParameters& g = volume.parameters();
    bool inner = true;
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        // With 8 voxels per axis, layers 1 to 6 count as inner. A local coordinate slightly below
        // zero truncates to 0 and so takes the path across blocks.
        const int32_t i = static_cast<int32_t>(local[axis] * g.reciprocalVoxelSize[axis]);
        inner = inner && i >= 1 && i <= g.dimensions[axis] - 2;
    }
    if (inner)
    {
        sdfGradientAt(*block, local, gradient);
        return;
    }
    // At a block's first or last layer the neighbours lie in other blocks:
    // steps of one voxel size through the volume, the same scale per metre.
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        const float h = g.voxelSize[axis];
        float plus[3] = {point[0], point[1], point[2]}, minus[3] = {point[0], point[1], point[2]};
        plus[axis] += h;
        minus[axis] -= h;
        // Each step looks up its own block, so one side may be read from a neighbour while the
        // other stays in this block.
        float up = sdfAt(volume, plus), down = sdfAt(volume, minus);
        if (up < -1.0f)
            up = centre;
        if (down < -1.0f)
            down = centre;
        gradient[axis] = (up - down) / (2.0f * h);
    }
}
}

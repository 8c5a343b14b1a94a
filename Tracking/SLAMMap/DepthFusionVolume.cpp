/*
 * Fuses depth images into a sparse grid of voxel blocks holding truncated signed distances, and
 * copies that grid, whole or in part, to another volume. setup fixes the block shape and voxel
 * size that integrate works with; integrate first gathers the blocks near the observed surface,
 * then averages the new depth into their voxels and lists their keys in its result. It leaves
 * m_Changed alone, so a caller hands the result to markChanged before copyChangedFrom can carry
 * those blocks over. voxelPosition relies on the pose stored by the last accepted integrate or
 * copied from another volume.
 */
#include "Tracking/SLAMMap/DepthFusionVolume.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Tracking/SLAMMap/Fusion/OrderedProbeTable.h"
#include "Tracking/SLAMMapper/Hooks/DepthFusionSettings.h"

namespace VRIX
{
namespace
{
bool VolumeValuesFinite(const float* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// a * b for 3 x 4 poses (rotation rows, then translation).
void ComposeVolumePose(const float a[12], const float b[12], float out[12])
{
    // out is written while a and b are still being read, so it must not share storage with either.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        out[9 + r] = a[r * 3] * b[9] + a[r * 3 + 1] * b[10] + a[r * 3 + 2] * b[11] + a[9 + r];
    }
}

// Rounding down, unlike a plain cast, sends negative values to the block below: with 0.08 m
// blocks, -0.01 gives -1 and 0.01 gives 0.
bool ToBlock(float value, float blockWorld, int32_t& out)
{
    const double b = std::floor(static_cast<double>(value) / blockWorld);
    // Tested before the cast, since converting an out-of-range double to int32_t is undefined; the
    // negated form also refuses NaN. Accepted coordinates run from -1048575 to 1048574.
    if (!(b > -kBlockCoordinateLimit && b < kBlockCoordinateLimit - 1))
        return false;
    out = static_cast<int32_t>(b);
    return true;
}
}

void DepthFusionVolume::setup(int32_t mode, int32_t cells, bool bounded, const float lower[3], const float upper[3],
                              float voxelSize, uint64_t maxBlocks)
{
    clear();
    m_Mode = mode;
    m_MaxBlocks = maxBlocks;
    // A block of more than 65 voxels per edge would hold millions of them.
    const int32_t n = std::clamp(cells, 1, 64) + 1;
    const int32_t dimensions[3] = {n, n, n};
    // A NaN, infinite, negative or tiny size falls back to 0.01, so the block size integrate
    // divides by is never zero.
    const float size = std::isfinite(voxelSize) && voxelSize > 1e-5f ? voxelSize : 0.01f;
    const float sizes[3] = {size, size, size};
    m_Grid.configure(dimensions, sizes);
    // Bounds set by an earlier bounded setup must not survive into an unbounded one.
    m_Grid.clearBlockBounds();
    if (!bounded)
        return;
    int32_t lo[3], hi[3];
    // Corners are clamped as doubles, so even a huge finite corner converts to int32_t without
    // overflow.
    const double limit = kBlockCoordinateLimit - 1;
    for (int a = 0; a < 3; ++a)
    {
        const double reciprocal = m_Grid.reciprocalBlockSize()[a];
        // Both corners round inwards: with 0.08 m blocks, a lower corner of -0.1 gives -1 and an
        // upper corner of 0.3 gives 3.
        const double l = std::ceil(static_cast<double>(lower[a]) * reciprocal);
        const double h = std::floor(static_cast<double>(upper[a]) * reciprocal);
        // A corner that is not finite leaves the axis empty.
        lo[a] = static_cast<int32_t>(std::isfinite(l) ? std::clamp(l, -limit, limit) : limit);
        hi[a] = static_cast<int32_t>(std::isfinite(h) ? std::clamp(h, -limit, limit) : -limit);
    }
    m_Grid.setBlockBounds(lo, hi);
}

void DepthFusionVolume::clear()
{
    m_Grid.clear();
    m_Changed.clear();
}

// Blocks are spaced cells voxels apart although they store one more per edge, so a face voxel has
// one position in both blocks: with 8 cells of 0.01, voxel 8 of block 2 and voxel 0 of block 3
// both lie at 0.24.
void DepthFusionVolume::voxelPosition(const BlockKey& key, int32_t i, int32_t j, int32_t k, float out[3]) const
{
    const VoxelGridParameters& g = m_Grid.parameters();
    const float local[3] = {static_cast<float>(key.x * g.cells[0] + i) * g.voxelSize[0],
                            static_cast<float>(key.y * g.cells[1] + j) * g.voxelSize[1],
                            static_cast<float>(key.z * g.cells[2] + k) * g.voxelSize[2]};
    const float* p = m_VolumePose;
    for (int r = 0; r < 3; ++r)
        out[r] = p[r * 3] * local[0] + p[r * 3 + 1] * local[1] + p[r * 3 + 2] * local[2] + p[9 + r];
}

// Works in two passes, block selection and then voxel update. A refused call leaves the blocks and
// the stored volume pose as they were but still empties the result; a valid image without usable
// depth returns true with nothing touched.
bool DepthFusionVolume::integrate(const ImageBuffer32& metres, const ImageBuffer16& /*millimetres*/,
                                  const float pose[12], const CameraCalibration& camera, const float volumePose[12],
                                  const DepthFusionSettings& settings, IntegrationResult& result,
                                  BlockKeySet* sharedIndex)
{
    const auto started = std::chrono::steady_clock::now();
    result.touched.clear();
    result.seconds = 0;
    // Mode 3 fuses as mode 2 does.
    if (m_Mode != 2 && m_Mode != 3)
        return false;
    const int32_t width = metres.width(), height = metres.height();
    const float fx = camera.focalX, fy = camera.focalY, cx = camera.principalX, cy = camera.principalY;
    const float truncation = settings.truncation;
    const float nearest = std::max(settings.minDepth, 0.0f), farthest = settings.maxDepth;
    // The comparisons are written so that NaN fails them. A NaN minDepth comes through std::max
    // unchanged and is caught here by farthest > nearest.
    if (width <= 0 || height <= 0 || metres.pixels() == nullptr || !VolumeValuesFinite(pose, 12) ||
        !VolumeValuesFinite(volumePose, 12) || !(fx > 0 && fy > 0 && std::isfinite(fx) && std::isfinite(fy)) ||
        !std::isfinite(cx) || !std::isfinite(cy) || !(truncation > 0 && std::isfinite(truncation)) ||
        !(farthest > nearest && std::isfinite(farthest)))
        return false;
    std::copy(volumePose, volumePose + 12, m_VolumePose);

    // Volume to camera: pose . volumePose; and its inverse for the rays.
    float toCamera[12];
    ComposeVolumePose(pose, volumePose, toCamera);
    const float* R = toCamera;
    const float* t = toCamera + 9;
    const VoxelGridParameters& g = m_Grid.parameters();
    // setup gives the three axes equal cells and sizes, so the values of axis 0 serve for all of
    // them.
    const int32_t cells = g.cells[0];
    const float voxelSize = g.voxelSize[0];
    const float blockWorld = g.blockSize[0];
    const int32_t maxWeight = std::clamp(settings.maxWeight, 1, 32767);
    // At least 1, which keeps the divisor of the running average above zero even for an unseen
    // voxel; 2.6 counts as 3.
    const int32_t weightPerSample =
        std::isfinite(settings.sampleWeight)
            ? std::clamp(static_cast<int32_t>(std::lround(std::min(settings.sampleWeight, 32767.0f))), 1, maxWeight)
            : 1;
    const auto depthAt = [&](int32_t x, int32_t y) {
        const float d = metres.row(y)[x];
        return d >= nearest && d <= farthest ? d : 0.0f;  // NaN fails both
    };

    // The blocks the truncated band around every depth sample crosses: a
    // pixel step fine enough that neighbouring samples at the far limit lie
    // less than half a block apart.
    int32_t step = settings.allocationStep;
    // For 0.08 m blocks, a focal length of 500 and a far limit of 5 m this gives 4 pixels, which
    // span 0.04 m at that limit.
    if (step <= 0)
        step = std::clamp(static_cast<int32_t>(0.5f * blockWorld * std::min(fx, fy) / farthest), 1, 8);
    // Spaces the samples at most half a block apart in depth: a truncation of 0.05 with 0.08 m
    // blocks needs 3 intervals, hence 4 samples. There are at least 3, so samples - 1 below is
    // never zero.
    const int32_t samples = std::max(2, static_cast<int32_t>(std::ceil(2.0f * truncation / (0.5f * blockWorld)))) + 1;
    BlockCandidateTable candidates(m_Grid.blockCount());
    for (int32_t y = 0; y < height; y += step)
        for (int32_t x = 0; x < width; x += step)
        {
            const float d = depthAt(x, y);
            if (d <= 0)
                continue;
            const float rx = (static_cast<float>(x) - cx) / fx, ry = (static_cast<float>(y) - cy) / fy;
            for (int32_t s = 0; s < samples; ++s)
            {
                // Runs from d - truncation to d + truncation inclusive; for depth closer than the
                // truncation, the first samples fall behind the camera and are skipped.
                const float z = d - truncation + 2.0f * truncation * static_cast<float>(s) / (samples - 1);
                if (z <= 0)
                    continue;
                // Undoing the pose with the transpose holds only if its rotation part is
                // orthonormal, which the checks above do not test.
                const float c[3] = {rx * z - t[0], ry * z - t[1], z - t[2]};
                // R^T (c - t): the volume point of the camera point.
                const float v[3] = {R[0] * c[0] + R[3] * c[1] + R[6] * c[2], R[1] * c[0] + R[4] * c[1] + R[7] * c[2],
                                    R[2] * c[0] + R[5] * c[1] + R[8] * c[2]};
                BlockKey key;
                if (!ToBlock(v[0], blockWorld, key.x) || !ToBlock(v[1], blockWorld, key.y) ||
                    !ToBlock(v[2], blockWorld, key.z) || !m_Grid.withinBlockBounds(key))
                    continue;
                // Samples landing in the same block share one entry, so a block is fused once per
                // image however many pixels reach it.
                BlockCandidate& candidate = candidates.insert(key).first->value;
                ++candidate.pixels;
                candidate.nearestDepth = std::min(candidate.nearestDepth, d);
            }
        }

    const int32_t n = cells + 1;
    for (const auto& entry : candidates)
    {
        const BlockKey& key = entry.key;
        // The limit stops new blocks only: once the grid is full, blocks it already holds go on
        // being updated.
        if (m_Grid.findBlock(key) == nullptr && (m_Grid.blockCount() >= m_MaxBlocks || !m_Grid.allocateBlock(key)))
            continue;
        VoxelBlock& block = *m_Grid.findBlock(key);
        block.nearestDepth = std::min(block.nearestDepth, entry.value.nearestDepth);
        result.touched.push_back(key);
        if (sharedIndex != nullptr)
            sharedIndex->insert(key);
        // Advances in the loop header, with i fastest, so the continue statements below still move
        // on to the next voxel.
        TsdfVoxel* voxel = block.voxels;
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i, ++voxel)
                {
                    const float p[3] = {static_cast<float>(key.x * cells + i) * voxelSize,
                                        static_cast<float>(key.y * cells + j) * voxelSize,
                                        static_cast<float>(key.z * cells + k) * voxelSize};
                    const float z = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + t[2];
                    if (z <= 0)
                        continue;
                    const float xc = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + t[0];
                    const float yc = R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + t[1];
                    const float u = fx * xc / z + cx, w = fy * yc / z + cy;
                    // Keeps the rounding to the nearest pixel inside the image: with a width of
                    // 640, u = 639.4 reads column 639 and u = 639.5 is refused.
                    if (!(u > -0.5f && w > -0.5f && u < static_cast<float>(width) - 0.5f &&
                          w < static_cast<float>(height) - 0.5f))
                        continue;
                    const float d = depthAt(static_cast<int32_t>(u + 0.5f), static_cast<int32_t>(w + 0.5f));
                    if (d <= 0)
                        continue;
                    const float sdf = d - z;
                    // Farther than the truncation behind the surface the voxel is hidden from this
                    // view, so its earlier value stands.
                    if (sdf < -truncation)
                        continue;
                    const float s = sdf / truncation;
                    // Space well in front of the surface is still observed, as the full positive
                    // distance, which lets later frames wear away a surface that has gone.
                    const int32_t observed = s > 1 ? TsdfVoxel::kScale : static_cast<int32_t>(s * TsdfVoxel::kScale);
                    const int32_t weight = voxel->weight;
                    // Weighted mean in integers: a stored 100 of weight 3 and an observed 200 of
                    // weight 1 give 500 / 4 = 125. At weight 0 the old distance drops out.
                    const int64_t average = (int64_t{observed} * weightPerSample + int64_t{weight} * voxel->distance) /
                                            (weight + weightPerSample);
                    voxel->distance = static_cast<int16_t>(
                        std::clamp<int64_t>(average, -TsdfVoxel::kScale, TsdfVoxel::kScale));
                    // Capping the weight keeps old voxels responsive: at a cap of 64, a sample of
                    // weight 1 still counts for 1/65. The cap is at most 32767, so the cast cannot
                    // overflow.
                    voxel->weight = static_cast<int16_t>(std::min(weight + weightPerSample, maxWeight));
                }
    }
    m_Grid.computeBounds(m_BoxMinimum, m_BoxMaximum);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

// Adds to the set, so keys from several integrations pile up and repeats collapse.
void DepthFusionVolume::markChanged(const IntegrationResult& result)
{
    m_Changed.insert(result.touched.begin(), result.touched.end());
}

void DepthFusionVolume::markChanged(const BlockKeySet& keys)
{
    m_Changed.insert(keys.begin(), keys.end());
}

// Takes over everything except the grid, which the two callers copy in different ways.
void DepthFusionVolume::copyVolumeFields(const DepthFusionVolume& source)
{
    m_Mode = source.m_Mode;
    m_MaxBlocks = source.m_MaxBlocks;
    std::copy_n(source.m_VolumePose, 12, m_VolumePose);
    std::copy_n(source.m_BoxMinimum, 3, m_BoxMinimum);
    std::copy_n(source.m_BoxMaximum, 3, m_BoxMaximum);
    m_Changed.max_load_factor(source.m_Changed.max_load_factor());
    m_Changed = source.m_Changed;
}

void DepthFusionVolume::copyFrom(DepthFusionVolume& destination, const DepthFusionVolume& source)
{
    // Must come before clear, which would otherwise empty the source as well.
    if (&destination == &source)
        return;
    destination.clear();
    destination.copyVolumeFields(source);
    VoxelBlockGrid::copyFrom(destination.m_Grid, source.m_Grid);
}

// The destination ends up with the changed blocks alone, since clear drops what it held before.
// The source keeps its changed set, so a second call copies the same blocks again.
void DepthFusionVolume::copyChangedFrom(DepthFusionVolume& destination, const DepthFusionVolume& source)
{
    if (source.m_Changed.empty() || &destination == &source)
        return;
    destination.clear();
    destination.copyVolumeFields(source);
    VoxelBlockGrid::copyBlocksFrom(destination.m_Grid, source.m_Grid, source.m_Changed);
}
}

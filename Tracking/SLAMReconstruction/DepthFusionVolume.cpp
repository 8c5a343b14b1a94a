/*
 * Fuses depth frames into a sparse grid of voxel blocks and copies the result to other volumes.
 * The volume is shaped by setup, after which each integrate call checks its input, builds a
 * private depth-limited frame, passes it to the block grid according to the mode and adds the
 * touched blocks to the changed set. That set grows from frame to frame until it is cleared, and
 * copyChangedFrom reads it to choose the blocks it copies. A frame rejected by the input checks
 * leaves blocks, box and stored pose as they were.
 */
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"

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
    // The inputs are still read after the first elements are written, so out must not overlap a or
    // b.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        out[9 + r] = a[r * 3] * b[9] + a[r * 3 + 1] * b[10] + a[r * 3 + 2] * b[11] + a[9 + r];
    }
}

// Gram-Schmidt over the rotation rows in row order; false for a rotation
// whose rows are degenerate.
bool Orthonormalise(float pose[12])
{
    float* r0 = pose;
    float* r1 = pose + 3;
    float* r2 = pose + 6;
    const auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto normalise = [&](float* a) {
        const float length = std::sqrt(dot(a, a));
        // Written as a negated comparison so that a NaN length fails as well as a tiny one.
        if (!(length > 1e-12f))
            return false;
        for (int i = 0; i < 3; ++i)
            a[i] /= length;
        return true;
    };
    // Subtracts the part of a that lies along the other row. There is no division by that row's
    // length, so it must already be normalised.
    const auto remove = [&](float* a, const float* along) {
        const float d = dot(a, along);
        for (int i = 0; i < 3; ++i)
            a[i] -= d * along[i];
    };
    if (!normalise(r0))
        return false;
    remove(r1, r0);
    if (!normalise(r1))
        return false;
    remove(r2, r0);
    // By now r1 is perpendicular to r0, so taking out its share does not bring back any of r0.
    remove(r2, r1);
    return normalise(r2);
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
    // One voxel layer more than there are cells: 8 cells give 9 voxels per edge, and voxel 8 of
    // block 0 lies where voxel 0 of block 1 does.
    const int32_t dimensions[3] = {n, n, n};
    const float size = std::isfinite(voxelSize) && voxelSize > 1e-5f ? voxelSize : 0.01f;
    const float sizes[3] = {size, size, size};
    m_Grid.configure(dimensions, sizes);
    // Bounds from an earlier setup must not linger when this one is unbounded.
    m_Grid.clearBlockBounds();
    if (!bounded)
        return;
    int32_t lo[3], hi[3];
    const double limit = kBlockCoordinateLimit - 1;
    for (int a = 0; a < 3; ++a)
    {
        // Blocks of 0.4 m have the reciprocal 2.5, so corners at -1 m and 1 m give -2.5 and 2.5
        // and the keys -2 to 2. The clamp happens in double, before the cast, because converting
        // an out-of-range value to an integer is undefined.
        const double reciprocal = m_Grid.reciprocalBlockSize()[a];
        const double l = std::ceil(static_cast<double>(lower[a]) * reciprocal);
        const double h = std::floor(static_cast<double>(upper[a]) * reciprocal);
        // A corner that is not finite leaves the axis empty.
        lo[a] = static_cast<int32_t>(std::isfinite(l) ? std::clamp(l, -limit, limit) : limit);
        hi[a] = static_cast<int32_t>(std::isfinite(h) ? std::clamp(h, -limit, limit) : -limit);
    }
    m_Grid.setBlockBounds(lo, hi);
}

DepthFusionVolume::DepthFusionVolume()
{
    m_Changed.max_load_factor(1.0f);
}

DepthFusionVolume::~DepthFusionVolume() = default;

BlockOutline DepthFusionVolume::blockOutline()
{
    // The tables are made on the first call and kept. That write to a member is why the method is
    // not const, and why two threads must not call it on the same volume.
    if (!m_OutlineTables)
        m_OutlineTables = std::make_unique<BlockOutlineTables>();
    return m_Grid.buildBlockOutline(*m_OutlineTables);
}

void DepthFusionVolume::clear()
{
    m_Grid.clear();
    m_Changed.clear();
}

void DepthFusionVolume::voxelPosition(const BlockKey& key, int32_t i, int32_t j, int32_t k, float out[3]) const
{
    const VoxelGridParameters& g = m_Grid.parameters();
    // Block and voxel index are added as integers before scaling, so a layer shared by two blocks
    // gets the same position from either: with 8 cells, block 0 voxel 8 and block 1 voxel 0 both
    // have index 8.
    const float local[3] = {static_cast<float>(key.x * g.cells[0] + i) * g.voxelSize[0],
                            static_cast<float>(key.y * g.cells[1] + j) * g.voxelSize[1],
                            static_cast<float>(key.z * g.cells[2] + k) * g.voxelSize[2]};
    const float* p = m_VolumePose;
    for (int r = 0; r < 3; ++r)
        out[r] = p[r * 3] * local[0] + p[r * 3 + 1] * local[1] + p[r * 3 + 2] * local[2] + p[9 + r];
}

FusionStats DepthFusionVolume::integrate(const ImageBuffer32& metres, const ImageBuffer16& millimetres,
                                         const float cameraPose[12], const CameraCalibration& camera,
                                         const float correction[12], const FrameIntegrationParameters& parameters,
                                         BlockKeySet* updated)
{
    KitStopwatch stopwatch;
    stopwatch.start();
    FusionStats stats;
    const int32_t width = metres.width(), height = metres.height();
    const float fx = camera.focalX, fy = camera.focalY, cx = camera.principalX, cy = camera.principalY;
    // Values that are not finite would reach float-to-integer conversions.
    if (width <= 0 || height <= 0 || metres.pixels() == nullptr || !VolumeValuesFinite(cameraPose, 12) ||
        !VolumeValuesFinite(correction, 12) || !(fx > 0 && fy > 0 && std::isfinite(fx) && std::isfinite(fy)) ||
        !std::isfinite(cx) || !std::isfinite(cy) || !(parameters.truncation > 0 && std::isfinite(parameters.truncation)))
    {
        stats.preparationSeconds = stopwatch.elapsedSeconds(true);
        return stats;
    }
    DepthFusionFrame frame;
    float composed[12];
    // The correction is applied first and the camera pose second, so the result leads from the
    // volume straight to the camera.
    ComposeVolumePose(cameraPose, correction, composed);
    if (!Orthonormalise(composed))
    {
        stats.preparationSeconds = stopwatch.elapsedSeconds(true);
        return stats;
    }
    // Stored only once every pose check has passed, and as it was given, not re-orthonormalised.
    std::copy(correction, correction + 12, m_VolumePose);
    for (int r = 0; r < 3; ++r)
    {
        // The frame wants rows of four with the translation in the last column, at indices 3, 7
        // and 11, whereas the 12-float poses keep it at the end.
        for (int c = 0; c < 3; ++c)
            frame.pose[4 * r + c] = composed[3 * r + c];
        frame.pose[4 * r + 3] = composed[9 + r];
    }
    frame.camera[0] = fx;
    frame.camera[2] = cx;
    frame.camera[5] = fy;
    frame.camera[6] = cy;

    const float farthest = parameters.maxDepth, nearest = parameters.minDepth;
    if (!frame.metres.resize(KitSize{width, height}, 16))
        return stats;
    for (int32_t y = 0; y < height; ++y)
    {
        const float* from = metres.row(y);
        float* to = frame.metres.row(y);
        for (int32_t x = 0; x < width; ++x)
            to[x] = from[x] <= farthest && from[x] >= nearest ? from[x] : 0.0f;  // NaN fails both
    }
    // The millimetre image is optional: when it is missing or of another size, the frame goes on
    // without it.
    if (millimetres.pixels() != nullptr && millimetres.width() == width && millimetres.height() == height &&
        frame.millimetres.resize(KitSize{width, height}, 16))
    {
        // A maximum of 4.5 m gives 4500, so 4500 stays and 4501 becomes 0. The clamp keeps the
        // cast to 16 bits defined, and an infinite maximum lets all values through.
        const double limit = std::isfinite(farthest) ? std::clamp(farthest * 1000.0, 0.0, 65535.0) : 65535.0;
        const uint16_t most = static_cast<uint16_t>(limit);
        for (int32_t y = 0; y < height; ++y)
        {
            const uint16_t* from = millimetres.row(y);
            uint16_t* to = frame.millimetres.row(y);
            for (int32_t x = 0; x < width; ++x)
                to[x] = from[x] > most ? 0 : from[x];
        }
    }
    stats.preparationSeconds = stopwatch.elapsedSeconds(true);

    // Stays empty for a mode other than 2 and 3, so the inserts below then add nothing.
    BlockKeySet result;
    if (m_Mode == 2)
        result = m_Grid.integrateFrame(frame, 0, parameters, stats);
    else if (m_Mode == 3)
    {
        // The caller's parameters are const, so the method is overridden in a copy; mode 3 ignores
        // the method asked for.
        FrameIntegrationParameters clipped = parameters;
        clipped.method = 0;
        result = m_Grid.integrateFrame(frame, 1, clipped, stats);
    }
    m_Changed.insert(result.begin(), result.end());
    if (updated != nullptr)
        updated->insert(result.begin(), result.end());
    m_Grid.computeBounds(m_BoxMinimum, m_BoxMaximum);
    return stats;
}

void DepthFusionVolume::markChanged(const BlockKeySet& keys)
{
    m_Changed.insert(keys.begin(), keys.end());
}

// Covers everything but the blocks, which both callers copy themselves, and the outline tables,
// which each volume builds for itself.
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
    // Without this test a self-copy would clear the source before reading it.
    if (&destination == &source)
        return;
    destination.clear();
    destination.copyVolumeFields(source);
    VoxelBlockGrid::copyFrom(destination.m_Grid, source.m_Grid);
}

void DepthFusionVolume::copyChangedFrom(DepthFusionVolume& destination, const DepthFusionVolume& source)
{
    // With nothing changed the destination keeps its earlier content, so this return has to come
    // before the clear.
    if (source.m_Changed.empty() || &destination == &source)
        return;
    destination.clear();
    destination.copyVolumeFields(source);
    // The source's changed set is not reset here; until the caller clears it, the next call copies
    // the same blocks again.
    VoxelBlockGrid::copyBlocksFrom(destination.m_Grid, source.m_Grid, source.m_Changed);
}
}

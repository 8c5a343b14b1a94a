#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Fusion/BlockKernels.h"
#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"
#include "Tracking/SensorFusion/DepthIntegrationKernels.h"

namespace VRIX
{
namespace
{
// floor(value) as a block coordinate, false beyond the coordinate limit (or
// for a value that is not finite). Truncation and a step down, not a call
// of floor: this runs for every pixel.
bool BlockCoordinate(float value, int32_t& out)
{
    if (!(value > -static_cast<float>(kBlockCoordinateLimit) && value < static_cast<float>(kBlockCoordinateLimit - 1)))
        return false;
    const int32_t truncated = static_cast<int32_t>(value);
    out = static_cast<float>(truncated) > value ? truncated - 1 : truncated;
    return true;
}

// Four pixels in lanes of 16 bytes (SSE2 and NEON both hold them).
typedef float Pixels4f __attribute__((vector_size(16)));
typedef int32_t Pixels4i __attribute__((vector_size(16)));
constexpr Pixels4f kPixelLanes = {0, 1, 2, 3};

bool NoPixel(const Pixels4i& mask)
{
    return (mask[0] | mask[1] | mask[2] | mask[3]) == 0;
}

// Neighbouring pixels mark the same few blocks: marks gather in a small
// direct-mapped cache of blocks and reach the table when another block
// takes their place (and at the end), so the table sees a fraction of the
// marks. A pixel marks its block and the face neighbours its point is near
// (a set of sides); the next pixel with the same block and sides, the usual
// case along a row, only counts itself into the same places.
class CandidateMarks
{
public:
    explicit CandidateMarks(BlockCandidateTable& table) : m_Table(table) {}
    ~CandidateMarks() { flush(); }
    // Sides: bit 2a for the lower neighbour on axis a, bit 2a + 1 for the
    // upper one.
    void markPixel(const BlockKey& key, uint32_t sides, float depth)
    {
        if (m_LastCount != 0 && sides == m_LastSides && key == m_LastKey)
        {
            ++m_Repeats;
            m_RepeatNearest = std::min(m_RepeatNearest, depth);
            return;
        }
        settleRepeats();
        m_LastCount = 0;
        BlockKey marked[7];
        marked[m_LastCount] = key;
        m_LastPlaces[m_LastCount++] = mark(key, depth);
        for (int a = 0; a < 3; ++a)
            for (int32_t side = 0; side < 2; ++side)
                if (sides & (1u << (2 * a + side)))
                {
                    BlockKey neighbour = key;
                    (a == 0 ? neighbour.x : (a == 1 ? neighbour.y : neighbour.z)) += side == 0 ? -1 : 1;
                    marked[m_LastCount] = neighbour;
                    m_LastPlaces[m_LastCount++] = mark(neighbour, depth);
                }
        // Two of the pixel's own blocks in one place: no shortcut next time.
        for (int32_t i = 0; i < m_LastCount; ++i)
            if (!(m_Recent[m_LastPlaces[i]].key == marked[i]))
                m_LastCount = 0;
        m_LastKey = key;
        m_LastSides = sides;
    }
    void flush()
    {
        settleRepeats();
        for (Recent& recent : m_Recent)
            if (recent.pixels != 0)
            {
                put(recent);
                recent.pixels = 0;
            }
        m_LastCount = 0;
    }

private:
    static constexpr uint32_t kPlaces = 256;
    // The repeats of the last pixel's marks reach their places before any
    // other mark (which could take one of them).
    void settleRepeats()
    {
        if (m_Repeats == 0)
            return;
        for (int32_t i = 0; i < m_LastCount; ++i)
        {
            Recent& recent = m_Recent[m_LastPlaces[i]];
            recent.pixels += m_Repeats;
            recent.nearest = std::min(recent.nearest, m_RepeatNearest);
        }
        m_Repeats = 0;
        m_RepeatNearest = std::numeric_limits<float>::infinity();
    }
    struct Recent
    {
        BlockKey key;
        uint64_t pixels = 0;  // 0: the place is free
        float nearest = 0;
    };
    uint32_t mark(const BlockKey& key, float depth)
    {
        const uint32_t place = (static_cast<uint32_t>(key.x) * 73856093u ^ static_cast<uint32_t>(key.y) * 19349663u ^
                                static_cast<uint32_t>(key.z) * 83492791u) &
                               (kPlaces - 1);
        Recent& recent = m_Recent[place];
        if (recent.pixels != 0 && recent.key == key)
        {
            recent.pixels += 1;
            recent.nearest = std::min(recent.nearest, depth);
            return place;
        }
        if (recent.pixels != 0)
            put(recent);
        recent = {key, 1, depth};
        return place;
    }
    void put(const Recent& recent)
    {
        BlockCandidate& candidate = m_Table.insert(recent.key).first->value;
        candidate.nearestDepth = std::min(candidate.nearestDepth, recent.nearest);
        candidate.pixels += recent.pixels;
    }
    BlockCandidateTable& m_Table;
    Recent m_Recent[kPlaces];
    BlockKey m_LastKey;
    uint32_t m_LastSides = 0;
    uint32_t m_LastPlaces[7] = {};
    int32_t m_LastCount = 0;
    uint64_t m_Repeats = 0;
    float m_RepeatNearest = std::numeric_limits<float>::infinity();
};
}

BlockKeySet VoxelBlockGrid::integrateFrame(DepthFusionFrame& frame, int32_t depthKind,
                                           const FrameIntegrationParameters& parameters, FusionStats& stats)
{
    KitStopwatch stopwatch;
    stopwatch.start();
    const VoxelGridParameters& g = m_Parameters;
    BlockCandidateTable candidates(m_Blocks.size());
    stats.pixelsUsed = 0;
    const float fx = frame.camera[0], fy = frame.camera[5], cx = frame.camera[2], cy = frame.camera[6];
    const float* P = frame.pose;
    const float truncation = parameters.truncation;
    const int32_t step = std::max(parameters.pixelStep, 1);
    const int32_t width = frame.metres.width(), height = frame.metres.height();
    const float rfx = 1.0f / fx, rfy = 1.0f / fy;
    const float half[3] = {0.5f * g.voxelSize[0], 0.5f * g.voxelSize[1], 0.5f * g.voxelSize[2]};
    const float upper[3] = {g.blockSize[0] - truncation, g.blockSize[1] - truncation, g.blockSize[2] - truncation};
    // Local copies: the marks write memory, and the loop would read every
    // value back per pixel.
    const float R[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    const float t[3] = {P[3], P[7], P[11]};
    const float size[3] = {g.blockSize[0], g.blockSize[1], g.blockSize[2]};
    const float reciprocalSize[3] = {m_ReciprocalBlockSize[0], m_ReciprocalBlockSize[1], m_ReciprocalBlockSize[2]};
    const float occlusion = parameters.occlusionRatio;
    uint64_t pixelsUsed = 0;
    CandidateMarks marks(candidates);
    // A pixel that passed the occlusion test marks its block and the face
    // neighbours the truncation band reaches (strictly).
    const auto mark = [&](const BlockKey& key, uint32_t sides, float d) {
        if (occlusion > 0)
            if (const VoxelBlock* held = findBlock(key); held != nullptr && d > held->nearestDepth * occlusion)
                return;
        marks.markPixel(key, sides, d);
        ++pixelsUsed;
    };
    const float limit = static_cast<float>(kBlockCoordinateLimit);
    if (g.voxelCount != 0 && frame.metres.pixels() != nullptr)
        for (int32_t v = 0; v < height; v += step)
        {
            const float* row = frame.metres.row(v);
            const float fv = static_cast<float>(v);
            int32_t u = 0;
            // Four pixels at a time, each lane the scalar loop's arithmetic
            // below (the same operations in the same order); the marks
            // follow in pixel order.
            for (; u + 3 * step < width; u += 4 * step)
            {
                const Pixels4f d = {row[u], row[u + step], row[u + 2 * step], row[u + 3 * step]};
                Pixels4i valid = d > 0;
                if (NoPixel(valid))
                    continue;
                const Pixels4f fu = static_cast<float>(u) + kPixelLanes * static_cast<float>(step);
                const Pixels4f c0 = (fu - cx) * d * rfx - t[0], c1 = (fv - cy) * d * rfy - t[1], c2 = d - t[2];
                Pixels4i key[3];
                Pixels4f X[3];
                for (int a = 0; a < 3; ++a)
                {
                    X[a] = R[a] * c0 + R[3 + a] * c1 + R[6 + a] * c2 + half[a];
                    const Pixels4f q = X[a] * reciprocalSize[a];
                    valid &= (q > -limit) & (q < limit - 1);
                    // Converted only where in range (and not NaN).
                    const Pixels4f bounded = valid ? q : Pixels4f{0, 0, 0, 0};
                    const Pixels4i truncated = __builtin_convertvector(bounded, Pixels4i);
                    key[a] = truncated + (__builtin_convertvector(truncated, Pixels4f) > bounded);
                }
                if (NoPixel(valid))
                    continue;
                Pixels4i sides = {0, 0, 0, 0};
                for (int a = 0; a < 3; ++a)
                {
                    const Pixels4f offset = X[a] - __builtin_convertvector(key[a], Pixels4f) * size[a];
                    sides |= ((offset < truncation) & (1 << (2 * a))) | ((offset > upper[a]) & (2 << (2 * a)));
                }
                for (int l = 0; l < 4; ++l)
                    if (valid[l])
                        mark(BlockKey{key[0][l], key[1][l], key[2][l]}, static_cast<uint32_t>(sides[l]), d[l]);
            }
            for (; u < width; u += step)
            {
                const float d = row[u];
                if (!(d > 0))
                    continue;
                // The inverse of camera x pose, in closed form: the camera
                // point of the pixel, then R^T (c - t); half a voxel added.
                const float c[3] = {(static_cast<float>(u) - cx) * d * rfx - t[0], (fv - cy) * d * rfy - t[1],
                                    d - t[2]};
                const float X[3] = {R[0] * c[0] + R[3] * c[1] + R[6] * c[2] + half[0],
                                    R[1] * c[0] + R[4] * c[1] + R[7] * c[2] + half[1],
                                    R[2] * c[0] + R[5] * c[1] + R[8] * c[2] + half[2]};
                BlockKey key;
                if (!BlockCoordinate(X[0] * reciprocalSize[0], key.x) ||
                    !BlockCoordinate(X[1] * reciprocalSize[1], key.y) ||
                    !BlockCoordinate(X[2] * reciprocalSize[2], key.z))
                    continue;
                const float offset[3] = {X[0] - static_cast<float>(key.x) * size[0],
                                         X[1] - static_cast<float>(key.y) * size[1],
                                         X[2] - static_cast<float>(key.z) * size[2]};
                const uint32_t sides =
                    (offset[0] < truncation ? 1u : 0u) | (offset[0] > upper[0] ? 2u : 0u) |
                    (offset[1] < truncation ? 4u : 0u) | (offset[1] > upper[1] ? 8u : 0u) |
                    (offset[2] < truncation ? 16u : 0u) | (offset[2] > upper[2] ? 32u : 0u);
                mark(key, sides, d);
            }
        }
    stats.pixelsUsed = pixelsUsed;
    marks.flush();

    // The filters, in order: the allowed set, the coverage, the bounds.
    uint64_t threshold = 0;
    if (parameters.coverageRatio > 0)
    {
        const float f = static_cast<float>(g.dimensions[0] - 1);
        const float wanted = std::min(f * (f * parameters.coverageRatio), 1e18f);
        threshold = static_cast<uint64_t>(wanted) / (static_cast<uint64_t>(step) * static_cast<uint64_t>(step));
    }
    std::vector<const BlockCandidateTable::Entry*> survivors;
    survivors.reserve(candidates.size());
    for (const auto& entry : candidates)
    {
        if (parameters.allowed != nullptr && parameters.allowed->count(entry.key) == 0)
            continue;
        if (entry.value.pixels < threshold || !withinBlockBounds(entry.key))
            continue;
        survivors.push_back(&entry);
    }
    stats.candidateBlocks = survivors.size();
    stats.newBlocks = 0;
    BlockKeySet result(survivors.size());
    result.max_load_factor(1.0f);
    // The blocks' map keeps its elements in place as it grows: each block
    // is looked up once.
    std::vector<std::pair<BlockKey, VoxelBlock*>> updated;
    updated.reserve(survivors.size());
    for (const BlockCandidateTable::Entry* entry : survivors)
    {
        VoxelBlock* block = findBlock(entry->key);
        if (block == nullptr)
        {
            if (m_Blocks.size() >= parameters.maxBlocks || !allocateBlock(entry->key))
                continue;
            ++stats.newBlocks;
            block = findBlock(entry->key);
        }
        block->nearestDepth = std::min(block->nearestDepth, entry->value.nearestDepth);
        result.insert(entry->key);
        updated.emplace_back(entry->key, block);
    }
    stats.allocationSeconds = stopwatch.elapsedSeconds(true);
    stopwatch.start();

    // The fast kernels step weights through a table of their own; a limit
    // the table cannot hold leaves every block to the reference kernel.
    FusionWeightSteps steps;
    const bool fast = InitFusionWeightSteps(parameters.maxWeight, steps);
    const bool millimetres = frame.millimetres.pixels() != nullptr && frame.millimetres.width() == width &&
                             frame.millimetres.height() == height;
    const bool lattice = g.dimensions[0] == 9 && g.dimensions[1] == 9 && g.dimensions[2] == 9;
    // Each block in its own metres: pose . translate(key x block size).
    float original[16];
    std::copy_n(frame.pose, 16, original);
    for (const auto& [key, found] : updated)
    {
        VoxelBlock& block = *found;
        const float origin[3] = {static_cast<float>(key.x) * g.blockSize[0], static_cast<float>(key.y) * g.blockSize[1],
                                 static_cast<float>(key.z) * g.blockSize[2]};
        for (int r = 0; r < 3; ++r)
            frame.pose[4 * r + 3] = original[4 * r] * origin[0] + original[4 * r + 1] * origin[1] +
                                    original[4 * r + 2] * origin[2] + original[4 * r + 3];
        if (depthKind == 1)
            IntegrateBlockClipped(block, frame, truncation, parameters.maxWeight, kFusionNear, kFusionFar);
        else if (depthKind == 0 && fast && parameters.method == 1)
            IntegrateBlockRunInterpolated(block, frame, 1, truncation, steps);
        else if (depthKind == 0 && fast && parameters.method == 2 && millimetres)
            IntegrateBlockFixedPoint(block, frame, 1, truncation, steps);
        else if (depthKind == 0 && fast && parameters.method == 3 && lattice)
            IntegrateBlockLattice9(block, frame, 1, truncation, steps);
        else if (depthKind == 0)
            IntegrateBlockReference(block, frame, 1, truncation, parameters.maxWeight);
    }
    std::copy_n(original, 16, frame.pose);
    stats.updateSeconds = stopwatch.elapsedSeconds(true);
    if (parameters.propagate)
        propagateBorders(stats, result);
    return result;
}
}

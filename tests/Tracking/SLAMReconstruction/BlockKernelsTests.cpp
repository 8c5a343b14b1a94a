// The block update kernels against the voxel rule and a plain
// double-precision peer, and border propagation between blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "Tracking/SLAMReconstruction/Fusion/BlockKernels.h"

using namespace VRIX;

namespace
{
constexpr int32_t kWidth = 64, kHeight = 48;

// A camera of focal length 50 at the image centre, looking at depth
// depthAt(column, row).
template <typename Depth>
DepthFusionFrame Frame(Depth depthAt)
{
    DepthFusionFrame frame;
    std::vector<float> values(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            values[y * kWidth + x] = depthAt(x, y);
    frame.metres.copyFrom(values.data(), KitSize{kWidth, kHeight}, KitSize{kWidth, kHeight});
    frame.camera[0] = 50;
    frame.camera[5] = 50;
    frame.camera[2] = 32;
    frame.camera[6] = 24;
    return frame;
}

// The block's origin at (x, y, z) in camera coordinates, axes aligned.
void PlaceBlock(DepthFusionFrame& frame, float x, float y, float z)
{
    frame.pose[3] = x;
    frame.pose[7] = y;
    frame.pose[11] = z;
}

struct OneBlock
{
    explicit OneBlock(int32_t dimension = 9, float voxel = 0.01f)
    {
        const int32_t dims[3] = {dimension, dimension, dimension};
        const float sizes[3] = {voxel, voxel, voxel};
        grid.configure(dims, sizes);
        grid.allocateBlock(BlockKey{0, 0, 0});
        block = grid.findBlock(BlockKey{0, 0, 0});
    }
    uint64_t observed() const
    {
        uint64_t count = 0;
        for (uint64_t v = 0; v < block->parameters->voxelCount; ++v)
            count += block->voxels[v].weight > 0 ? 1 : 0;
        return count;
    }
    VoxelBlockGrid grid;
    VoxelBlock* block = nullptr;
};
}

TEST(BlockKernels, TheVoxelRule)
{
    struct Case
    {
        const char* name;
        TsdfVoxel before;
        float D, Z, xSlope;
        int32_t distance, weight;  // after
    } cases[] = {
        // 0.02 x 1.002838 / 0.04 x 32766, truncated.
        {"2 cm in front", {}, 0.52f, 0.5f, 0, 16429, 1},
        {"beyond the band in front", {}, 0.7f, 0.5f, 0, 32766, 1},
        // 0.039 behind: -0.97776 x 32766, truncated towards zero.
        {"just inside the band behind", {}, 0.5f, 0.539f, 0, -32037, 1},
        {"off the axis the ray is longer", {}, 0.51f, 0.5f, 0.5f, 9135, 1},
        // (32766 + 30 x 1000) / 31: the weight stays at 30.
        {"at the weight limit", {1000, 30}, 0.7f, 0.5f, 0, 2024, 30},
        {"no depth", {1000, 3}, 0, 0.5f, 0, 1000, 3},
        {"negative depth", {1000, 3}, -0.3f, 0.5f, 0, 1000, 3},
        {"NaN depth", {1000, 3}, NAN, 0.5f, 0, 1000, 3},
        // A weight at the 16-bit top does not wrap negative.
        {"the top weight", {0, 32767}, 0.7f, 0.5f, 0, 0, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TsdfVoxel voxel = c.before;
        UpdateTsdfVoxel(voxel, c.D, c.Z, c.xSlope, 0, 0.04f, 1 / 0.04f, kFusionMaxWeight);
        EXPECT_EQ(voxel.distance, c.distance);
        EXPECT_EQ(voxel.weight, c.weight);
    }
    // Exactly a truncation behind (after the ray factor): left alone.
    const float sdf = (0.5f - 0.54f) * (0.4494898f * 0 + 1.002838f);
    TsdfVoxel voxel;
    UpdateTsdfVoxel(voxel, 0.5f, 0.54f, 0, 0, -sdf, 1 / -sdf, kFusionMaxWeight);
    EXPECT_EQ(voxel.weight, 0);
}

TEST(BlockKernels, ReferenceAndClippedRangesAndTheFrustum)
{
    // A block 0.5 m ahead, well in front of a wall at 0.6 m: every voxel
    // it updates is observed.
    DepthFusionFrame frame = Frame([](int32_t, int32_t) { return 0.6f; });
    PlaceBlock(frame, -0.04f, -0.04f, 0.5f);
    OneBlock owned, all;
    IntegrateBlockReference(*owned.block, frame, 1, 0.04f, kFusionMaxWeight);
    EXPECT_EQ(owned.observed(), 8u * 8u * 8u);
    EXPECT_EQ(owned.block->voxels[owned.grid.parameters().index(8, 0, 0)].weight, 0);
    IntegrateBlockClipped(*all.block, frame, 0.04f, kFusionMaxWeight, kFusionNear, kFusionFar);
    EXPECT_EQ(all.observed(), 9u * 9u * 9u);

    // A block turned so that its rows run away from the camera through the
    // near plane, the farther rows to the left of the frustum: voxels well
    // inside are updated, those well outside (before the near plane, left
    // of the side plane) never.
    frame = Frame([](int32_t, int32_t) { return 1.0f; });
    const float turned[16] = {0, 0, -1, 0.0f, 0, 1, 0, -0.02f, 1, 0, 0, 0.0f, 0, 0, 0, 1};
    std::copy(turned, turned + 16, frame.pose);
    OneBlock clipped;
    IntegrateBlockClipped(*clipped.block, frame, 0.04f, kFusionMaxWeight, kFusionNear, kFusionFar);
    const VoxelGridParameters& g = clipped.grid.parameters();
    uint64_t inside = 0, outside = 0;
    for (int32_t z = 0; z < 9; ++z)
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 9; ++x)
            {
                const double X = -0.01 * z, Y = -0.02 + 0.01 * y, Z = 0.01 * x;
                // Column 0 and the last column of the (width - 1) camera.
                const double left = X * 50 + 32 * Z, right = -X * 50 + (kWidth - 1 - 32) * Z;
                const double top = Y * 50 + 24 * Z, bottom = -Y * 50 + (kHeight - 1 - 24) * Z;
                const double margin = 0.5 * std::min(std::min(left, right), std::min(top, bottom));
                const int16_t weight = clipped.block->voxels[g.index(x, y, z)].weight;
                if (Z >= kFusionNear + 0.01 && margin > 0.01 * 50)
                {
                    ++inside;
                    EXPECT_EQ(weight, 1) << x << " " << y << " " << z;
                }
                else if (Z < kFusionNear - 0.01 || margin < -0.01 * 50)
                {
                    ++outside;
                    EXPECT_EQ(weight, 0) << x << " " << y << " " << z;
                }
            }
    EXPECT_GT(inside, 20u);
    EXPECT_GT(outside, 200u);
}

TEST(BlockKernels, TheReferenceKernelMatchesAPlainPerVoxelPeer)
{
    // A tilted surface seen by several placements of a block, one of them
    // turned about the y axis; the peer transforms every voxel in double
    // precision.
    DepthFusionFrame frame = Frame([](int32_t x, int32_t y) {
        return (x + y) % 23 == 0 ? 0.0f : 0.5f + 0.0011f * static_cast<float>(x) + 0.0007f * static_cast<float>(y);
    });
    const double a = 0.3;
    const float placements[3][12] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.043f, -0.031f, 0.52f},
        {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.011f, -0.057f, 0.55f},
        {static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a)), 0, 1, 0,
         -static_cast<float>(std::sin(a)), 0, static_cast<float>(std::cos(a)), -0.02f, -0.013f, 0.5f},
    };
    OneBlock kernel;
    std::vector<TsdfVoxel> peer(729);
    // Voxels that projected within float rounding of a pixel edge in some
    // pass: float and double may pick different pixels there.
    std::vector<bool> onAnEdge(729, false);
    const float truncation = 0.03f;
    for (int pass = 0; pass < 6; ++pass)
    {
        const float* p = placements[pass % 3];
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                frame.pose[4 * r + c] = p[3 * r + c];
            frame.pose[4 * r + 3] = p[9 + r];
        }
        IntegrateBlockReference(*kernel.block, frame, 1, truncation, kFusionMaxWeight);
        for (int32_t z = 0; z < 8; ++z)
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                {
                    double c[3];
                    for (int r = 0; r < 3; ++r)
                        c[r] = p[3 * r] * 0.01 * x + p[3 * r + 1] * 0.01 * y + p[3 * r + 2] * 0.01 * z + p[9 + r];
                    if (c[2] < 1e-4)
                        continue;
                    const double xs = c[0] / c[2], ys = c[1] / c[2];
                    const double column = 32 + 0.5 + 50 * xs, row = 24 + 0.5 + 50 * ys;
                    const auto nearEdge = [](double value) {
                        return std::fabs(value - std::round(value)) < 1e-4 * std::max(1.0, std::fabs(value));
                    };
                    if (nearEdge(column) || nearEdge(row))
                        onAnEdge[x + 9 * (y + 9 * z)] = true;
                    if (column < 0 || row < 0 || column >= kWidth || row >= kHeight)
                        continue;
                    const double D = frame.metres.row(static_cast<int32_t>(row))[static_cast<int32_t>(column)];
                    if (D <= 0)
                        continue;
                    const double sdf = (D - c[2]) * (0.4494898 * (xs * xs + ys * ys) + 1.002838);
                    if (sdf <= -truncation)
                        continue;
                    const double s = sdf / truncation;
                    const int32_t o = s > 1 ? 32766 : static_cast<int32_t>(s * 32766);
                    TsdfVoxel& v = peer[x + 9 * (y + 9 * z)];
                    v.distance = static_cast<int16_t>(std::clamp((o + v.weight * v.distance) / (v.weight + 1), -32766, 32766));
                    v.weight = static_cast<int16_t>(std::min(v.weight + 1, kFusionMaxWeight));
                }
    }
    uint64_t observed = 0, edges = 0;
    for (int32_t v = 0; v < 729; ++v)
    {
        const TsdfVoxel& k = kernel.block->voxels[v];
        if (onAnEdge[v])
        {
            ++edges;
            continue;
        }
        ASSERT_EQ(k.weight, peer[v].weight) << v;
        ASSERT_NEAR(k.distance, peer[v].distance, 1) << v;
        observed += k.weight > 0 ? 1 : 0;
    }
    EXPECT_GT(observed, 300u);
    EXPECT_LT(edges, 73u);  // a tenth
}

namespace
{
// Blocks of 9 voxels, each voxel holding its block's base + its index.
struct Neighbourhood
{
    explicit Neighbourhood(std::initializer_list<BlockKey> keys)
    {
        const int32_t dims[3] = {9, 9, 9};
        const float sizes[3] = {0.01f, 0.01f, 0.01f};
        grid.configure(dims, sizes);
        int16_t base = 0;
        for (const BlockKey& key : keys)
        {
            grid.allocateBlock(key);
            VoxelBlock* block = grid.findBlock(key);
            for (int16_t v = 0; v < 729; ++v)
                block->voxels[v] = TsdfVoxel{static_cast<int16_t>(base + v), 1};
            base = static_cast<int16_t>(base + 1000);
        }
    }
    int16_t at(const BlockKey& key, int32_t x, int32_t y, int32_t z) const
    {
        return grid.findBlock(key)->voxels[grid.parameters().index(x, y, z)].distance;
    }
    // The voxels of a block that no longer hold their own values.
    int32_t changed(const BlockKey& key, int16_t base) const
    {
        int32_t count = 0;
        for (int16_t v = 0; v < 729; ++v)
            count += grid.findBlock(key)->voxels[v].distance != base + v ? 1 : 0;
        return count;
    }
    VoxelBlockGrid grid;
};
}

TEST(VoxelBlockGrid, BordersPropagateToTheLowerNeighboursOnly)
{
    const BlockKey origin{0, 0, 0}, right{1, 0, 0}, diagonal{1, 1, 1};
    {
        Neighbourhood alone({origin});
        BlockKeySet set{origin};
        FusionStats stats;
        alone.grid.propagateBorders(stats, set);
        EXPECT_EQ(stats.propagatedBlocks, 0u);
        EXPECT_EQ(set.size(), 1u);
        EXPECT_EQ(alone.changed(origin, 0), 0);
    }
    {
        // (1, 0, 0)'s x = 0 face goes to (0, 0, 0)'s x = 8 face but for its
        // last row and column; (1, 0, 0), the upper one, receives nothing.
        Neighbourhood pair({origin, right});
        BlockKeySet set{origin, right};
        FusionStats stats;
        pair.grid.propagateBorders(stats, set);
        EXPECT_EQ(stats.propagatedBlocks, 0u);
        EXPECT_EQ(pair.changed(right, 1000), 0);
        EXPECT_EQ(pair.changed(origin, 0), 64);
        EXPECT_EQ(pair.at(origin, 8, 3, 5), pair.at(right, 0, 3, 5));
        EXPECT_EQ(pair.at(origin, 8, 8, 5), static_cast<int16_t>(pair.grid.parameters().index(8, 8, 5)));
    }
    {
        // Only the corner reaches (0, 0, 0) from (1, 1, 1); it joins the set.
        Neighbourhood corner({origin, diagonal});
        BlockKeySet set{diagonal};
        FusionStats stats;
        corner.grid.propagateBorders(stats, set);
        EXPECT_EQ(stats.propagatedBlocks, 1u);
        EXPECT_EQ(set.count(origin), 1u);
        EXPECT_EQ(corner.changed(origin, 0), 1);
        EXPECT_EQ(corner.at(origin, 8, 8, 8), corner.at(diagonal, 0, 0, 0));
    }
    {
        // All seven lower neighbours: the faces below x and y take the owned
        // range, the face below z whole rows.
        std::vector<BlockKey> keys;
        for (int32_t z = 0; z < 2; ++z)
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 2; ++x)
                    keys.push_back(BlockKey{x, y, z});
        Neighbourhood cube({keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6], keys[7]});
        BlockKeySet set{BlockKey{1, 1, 1}};
        FusionStats stats;
        cube.grid.propagateBorders(stats, set);
        EXPECT_EQ(stats.propagatedBlocks, 7u);
        EXPECT_EQ(cube.changed(BlockKey{1, 1, 0}, 3000), 9 * 8);  // whole rows
        EXPECT_EQ(cube.changed(BlockKey{1, 0, 1}, 5000), 8 * 8);
        EXPECT_EQ(cube.changed(BlockKey{0, 1, 1}, 6000), 8 * 8);
        EXPECT_EQ(cube.changed(BlockKey{0, 0, 1}, 4000), 8);
        EXPECT_EQ(cube.changed(BlockKey{0, 1, 0}, 2000), 8);
        EXPECT_EQ(cube.changed(BlockKey{1, 0, 0}, 1000), 8);
        EXPECT_EQ(cube.changed(BlockKey{0, 0, 0}, 0), 1);
    }
}

namespace
{
// A w x h frame at one depth seen by a camera of focal length 400 with its
// principal point at pixel (0, 0): every pixel's point lands in the blocks
// (0, 0, k) of 8 cm blocks.
DepthFusionFrame FlatFrame(int32_t w, int32_t h, float depth)
{
    DepthFusionFrame frame;
    std::vector<float> values(static_cast<size_t>(w) * h, depth);
    frame.metres.copyFrom(values.data(), KitSize{w, h}, KitSize{w, h});
    frame.camera[0] = frame.camera[5] = 400;
    frame.camera[2] = frame.camera[6] = 0;
    return frame;
}
}

TEST(VoxelBlockGrid, FrameIntegrationFiltersItsCandidateBlocks)
{
    const BlockKey key{0, 0, 16};  // 1.28 to 1.36 m
    struct Case
    {
        const char* name;
        int32_t w, h, step;
        float coverage, occlusion;
        bool allowedEmpty, allowedHolds;
        uint64_t pixels, blocks;
    } cases[] = {
        {"plain", 8, 4, 1, 0, 0, false, false, 32, 1},
        {"coverage 0.5 at step 2: 8 pixels pass", 8, 4, 2, 0.5f, 0, false, false, 8, 1},
        {"coverage 0.5 at step 2: 6 pixels do not", 6, 4, 2, 0.5f, 0, false, false, 6, 0},
        {"coverage 0 or less: no filter", 1, 1, 1, -1, 0, false, false, 1, 1},
        // The block's nearest depth is 1 m: 1.3 m is past 1.2 times it.
        {"occluded at 1.2", 8, 4, 1, 0, 1.2f, false, false, 0, 0},
        {"not occluded at 1.4", 8, 4, 1, 0, 1.4f, false, false, 32, 1},
        {"occlusion 0 or less: none", 8, 4, 1, 0, -1, false, false, 32, 1},
        {"an empty allowed set", 8, 4, 1, 0, 0, true, false, 32, 0},
        {"an allowed set holding the block", 8, 4, 1, 0, 0, false, true, 32, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneBlock grid;  // a block at (0, 0, 0) to start with
        grid.grid.allocateBlock(key);
        grid.grid.findBlock(key)->nearestDepth = 1.0f;
        DepthFusionFrame frame = FlatFrame(c.w, c.h, 1.3f);
        FrameIntegrationParameters parameters;
        parameters.truncation = 0.001f;  // no neighbour reached
        parameters.pixelStep = c.step;
        parameters.coverageRatio = c.coverage;
        parameters.occlusionRatio = c.occlusion;
        const BlockKeySet allowed = c.allowedHolds ? BlockKeySet{key} : BlockKeySet{};
        if (c.allowedEmpty || c.allowedHolds)
            parameters.allowed = &allowed;
        FusionStats stats;
        const BlockKeySet result = grid.grid.integrateFrame(frame, 0, parameters, stats);
        EXPECT_EQ(stats.pixelsUsed, c.pixels);
        EXPECT_EQ(result.size(), c.blocks);
        EXPECT_EQ(stats.candidateBlocks, c.blocks);
        EXPECT_EQ(stats.newBlocks, 0u);
        EXPECT_EQ(grid.grid.blockCount(), 2u);
        EXPECT_TRUE(std::equal(frame.pose, frame.pose + 16, DepthFusionFrame{}.pose));  // restored
    }

    // Face neighbours within the truncation band are marked and made; the
    // kind-1 (clipped) kernel updates a block's last layers, the reference
    // kernel never.
    for (int32_t kind : {0, 1})
    {
        SCOPED_TRACE(kind);
        OneBlock grid;
        DepthFusionFrame frame = FlatFrame(8, 4, 1.3f);
        FrameIntegrationParameters parameters;
        parameters.truncation = 0.03f;
        FusionStats stats;
        const BlockKeySet result = grid.grid.integrateFrame(frame, kind, parameters, stats);
        // The points sit 2.5 cm into block 16 on z and 0.5 to 2.8 cm on x
        // and y: the blocks below on x, y and z join it.
        EXPECT_EQ(result, (BlockKeySet{key, {-1, 0, 16}, {0, -1, 16}, {0, 0, 15}}));
        EXPECT_EQ(stats.newBlocks, 4u);
        // Block 15's last layer on z lies 2 cm before the surface.
        const VoxelBlock* block = grid.grid.findBlock(BlockKey{0, 0, 15});
        uint64_t lastLayer = 0;
        for (int32_t j = 0; j < 9; ++j)
            for (int32_t i = 0; i < 9; ++i)
                lastLayer += block->voxels[grid.grid.parameters().index(i, j, 8)].weight > 0 ? 1 : 0;
        EXPECT_EQ(lastLayer > 0, kind == 1);
    }

    // Moved 5 cm along x and y and seen at 1.35 m, the points sit within the
    // band of the block's upper faces: the blocks above join it instead.
    OneBlock grid;
    DepthFusionFrame frame = FlatFrame(8, 4, 1.35f);
    frame.pose[3] = frame.pose[7] = -0.05f;
    FrameIntegrationParameters parameters;
    parameters.truncation = 0.03f;
    FusionStats stats;
    const BlockKeySet result = grid.grid.integrateFrame(frame, 0, parameters, stats);
    EXPECT_EQ(result, (BlockKeySet{key, {1, 0, 16}, {0, 1, 16}, {0, 0, 17}}));
    EXPECT_EQ(stats.pixelsUsed, 32u);
}

TEST(VoxelBlockGrid, EachIntegrationMethodRunsItsKernelOrTheReference)
{
    // A tilted wall with both depth images; each case's voxels against
    // method 0's on the same blocks: a fast kernel gives its own
    // approximation (some voxels differ), a method that cannot apply gives
    // the reference kernel's voxels exactly.
    const auto wall = [](int32_t x, int32_t y) { return 0.5f + 0.001f * static_cast<float>(x + y); };
    struct Case
    {
        const char* name;
        int32_t method, dimension, maxWeight;
        bool millimetres, equalToReference;
    } cases[] = {
        {"run interpolated", 1, 9, 30, true, false},
        {"fixed point", 2, 9, 30, true, false},
        {"lattice", 3, 9, 30, true, false},
        {"fixed point without a millimetre image", 2, 9, 30, false, true},
        {"lattice with blocks of 17 voxels", 3, 17, 30, true, true},
        {"a weight limit of 64", 1, 9, 64, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoxelBlockGrid grids[2];
        BlockKeySet results[2];
        for (int g = 0; g < 2; ++g)
        {
            DepthFusionFrame frame = Frame(wall);
            if (c.millimetres)
            {
                std::vector<uint16_t> millimetres(kWidth * kHeight);
                for (int32_t y = 0; y < kHeight; ++y)
                    for (int32_t x = 0; x < kWidth; ++x)
                        millimetres[y * kWidth + x] = static_cast<uint16_t>(std::lround(wall(x, y) * 1000));
                frame.millimetres.copyFrom(millimetres.data(), KitSize{kWidth, kHeight}, KitSize{kWidth, kHeight});
            }
            const int32_t dims[3] = {c.dimension, c.dimension, c.dimension};
            const float sizes[3] = {0.01f, 0.01f, 0.01f};
            grids[g].configure(dims, sizes);
            FrameIntegrationParameters parameters;
            parameters.method = g == 0 ? 0 : c.method;
            parameters.maxWeight = c.maxWeight;
            FusionStats stats;
            for (int pass = 0; pass < 2; ++pass)
                results[g] = grids[g].integrateFrame(frame, 0, parameters, stats);
        }
        ASSERT_EQ(results[0], results[1]);
        ASSERT_GT(results[0].size(), 4u);
        uint64_t differ = 0, observed = 0;
        for (const BlockKey& key : results[0])
        {
            const VoxelBlock* a = grids[0].findBlock(key);
            const VoxelBlock* b = grids[1].findBlock(key);
            for (uint64_t v = 0; v < a->parameters->voxelCount; ++v)
            {
                differ += a->voxels[v].distance != b->voxels[v].distance || a->voxels[v].weight != b->voxels[v].weight;
                observed += b->voxels[v].weight > 0;
            }
        }
        EXPECT_GT(observed, 1000u);
        if (c.equalToReference)
            EXPECT_EQ(differ, 0u);
        else
            EXPECT_GT(differ, 0u);
    }
}

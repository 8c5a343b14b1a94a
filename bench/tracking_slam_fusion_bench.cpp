// The depth-fusion volume's tables, one core, against the standard library
// in the same run:
// - OrderedProbeTable inserting 100,000 block keys (a 50 x 50 x 40 box of
//   blocks in shuffled order, from an empty table) and then finding each of
//   them and as many absent ones, at least 1.5x faster than
//   std::unordered_map with the same hash.
// - Integrating a 320 x 240 depth frame (a rippled wall 1.5 m away, about
//   1,500 blocks of 8 x 8 x 8 cells of 1 cm) with the reference kernel,
//   block selection included, within 1.5x of a plain loop that transforms
//   and projects every owned voxel of the same blocks on its own (the same
//   voxel rule, no stepping).
// - The voxel updates of that frame with each fast kernel (methods 1 to 3)
//   at least 2x faster than with the reference kernel (method 0).
// - Marching-cubes meshes of 1,024 changed blocks (a tilted plane through a
//   32 x 32 sheet of blocks) within 1.5x of per-cell marching cubes that
//   makes every triangle's vertices anew (no shared vertices).
// - The whole-volume mesh of 10,000 such blocks within 2x of their block
//   meshes merged and welded by position through a hash map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Fusion/BlockKernels.h"
#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

// Two disjoint key lists in the same columns of blocks: present keys take z from -20 to 19, absent
// keys z from 20 to 59. With no overlap, a correct table answers exactly 100,000 of the 200,000
// lookups, which is the count both table benchmarks check.
struct BlockKeys
{
    std::vector<CornerKey> present;
    std::vector<CornerKey> absent;
    BlockKeys()
    {
        for (int32_t x = 0; x < 50; ++x)
            for (int32_t y = 0; y < 50; ++y)
                for (int32_t z = 0; z < 40; ++z)
                {
                    present.push_back({x - 25, y - 25, z - 20});
                    absent.push_back({x - 25, y - 25, z + 20});
                }
        // The fixed seed gives both tables the same insertion and lookup order. One generator
        // drives both shuffles in turn, so swapping them or adding a draw changes the orders.
        std::mt19937 random(7);
        std::shuffle(present.begin(), present.end(), random);
        std::shuffle(absent.begin(), absent.end(), random);
    }
};
// Built on the first call and then shared. The benchmarks call it before their timing loop, so
// making and shuffling the keys stays out of the figures.
const BlockKeys& Keys()
{
    static const BlockKeys keys;
    return keys;
}

// Narrows or widens the probe table's own hash to the size_t that std::unordered_map expects, so
// the two benchmarks differ in the table and not in how keys are hashed.
struct StdHash
{
    size_t operator()(const CornerKey& key) const { return static_cast<size_t>(CornerKeyHash{}(key)); }
};

void BM_OrderedProbeTableInsertAndFind100kBlockKeys(benchmark::State& state)
{
    const BlockKeys& keys = Keys();
    for (auto _ : state)
    {
        // The table is made inside the loop on purpose: growth from empty and the release of its
        // storage are part of what is timed, as for the map below.
        OrderedProbeTable<CornerKey, uint64_t, CornerKeyHash> table;
        uint64_t n = 0;
        for (const CornerKey& key : keys.present)
            table.insert(key, n++);
        uint64_t found = 0;
        for (const CornerKey& key : keys.present)
            found += table.find(key) != nullptr;
        for (const CornerKey& key : keys.absent)
            found += table.find(key) != nullptr;
        // A present key that is not found lowers the count and an absent key that is found raises
        // it; either makes the run an error instead of a good time for a broken table.
        if (found != keys.present.size())
            state.SkipWithError("a key was lost");
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_OrderedProbeTableInsertAndFind100kBlockKeys)->Apply(orvex::bench::Measure<300, 3>);

void BM_UnorderedMapInsertAndFind100kBlockKeys(benchmark::State& state)
{
    const BlockKeys& keys = Keys();
    for (auto _ : state)
    {
        std::unordered_map<CornerKey, uint64_t, StdHash> table;
        uint64_t n = 0;
        // The keys are distinct, so emplace adds an entry for each one; with a duplicate it would
        // keep the first value and the final count would no longer match.
        for (const CornerKey& key : keys.present)
            table.emplace(key, n++);
        uint64_t found = 0;
        for (const CornerKey& key : keys.present)
            found += table.find(key) != table.end();
        for (const CornerKey& key : keys.absent)
            found += table.find(key) != table.end();
        if (found != keys.present.size())
            state.SkipWithError("a key was lost");
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_UnorderedMapInsertAndFind100kBlockKeys)->Apply(orvex::bench::Measure<300, 3>);

// The rippled wall seen by a 320 x 240 camera of focal length 250, and a grid
// that already holds its blocks (the timed passes allocate nothing).
struct WallIntegration
{
    // Prepares the frame in metres and in millimetres, sets up the grid, then integrates once.
    // That first integration allocates the blocks and returns their keys, which the plain loop
    // later walks, so both sides work on the same set.
    WallIntegration()
    {
        // Row-major depths between 1.38 and 1.62 m: the ripple is a product of a sine and a
        // cosine, at most 0.12 either way around 1.5.
        std::vector<float> depth(320 * 240);
        for (int32_t v = 0; v < 240; ++v)
            for (int32_t u = 0; u < 320; ++u)
                depth[v * 320 + u] = 1.5f + 0.12f * std::sin(0.05f * static_cast<float>(u)) *
                                                std::cos(0.04f * static_cast<float>(v));
        frame.metres.copyFrom(depth.data(), KitSize{320, 240}, KitSize{320, 240});
        std::vector<uint16_t> millimetres(depth.size());
        // Rounded to the nearest millimetre rather than cut off: 1.5 m becomes 1500, and the
        // largest depth, about 1620, fits easily in 16 bits.
        for (size_t i = 0; i < depth.size(); ++i)
            millimetres[i] = static_cast<uint16_t>(std::lround(depth[i] * 1000));
        frame.millimetres.copyFrom(millimetres.data(), KitSize{320, 240}, KitSize{320, 240});
        // The camera is stored by rows of four: entries 0 and 5 are the focal lengths, 2 and 6 the
        // principal point. The plain loop repeats 250, 160 and 120 as literals, so a change here
        // must be made there too.
        frame.camera[0] = frame.camera[5] = 250;
        frame.camera[2] = 160;
        frame.camera[6] = 120;
        // Nine voxels a side give eight cells; neighbouring blocks are eight voxels apart, so the
        // ninth layer lies where the next block's first one does.
        const int32_t dims[3] = {9, 9, 9};
        const float sizes[3] = {0.01f, 0.01f, 0.01f};
        grid.configure(dims, sizes);
        // Four voxels of 1 cm on either side of the surface.
        parameters.truncation = 0.04f;
        FusionStats stats;
        blocks = grid.integrateFrame(frame, 0, parameters, stats);
    }
    DepthFusionFrame frame;
    VoxelBlockGrid grid;
    FrameIntegrationParameters parameters;
    BlockKeySet blocks;
};
// One wall serves all the integration benchmarks and is not reset between them: each pass updates
// the same voxels further, whichever benchmark made it.
WallIntegration& Wall()
{
    static WallIntegration wall;
    return wall;
}

void BM_IntegrateFrameWithTheReferenceKernel(benchmark::State& state)
{
    WallIntegration& wall = Wall();
    double selection = 0, update = 0;
    for (auto _ : state)
    {
        FusionStats stats;
        const BlockKeySet updated = wall.grid.integrateFrame(wall.frame, 0, wall.parameters, stats);
        orvex::bench::KeepValue(updated.size());
        // The stats object is new in each pass, so its stage times are summed here and later
        // divided by the iteration count through kAvgIterations; the factor 1e3 turns seconds into
        // milliseconds.
        selection += stats.allocationSeconds;
        update += stats.updateSeconds;
    }
    state.counters["blocks"] = static_cast<double>(wall.blocks.size());
    state.counters["selection_ms"] = benchmark::Counter(selection * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["update_ms"] = benchmark::Counter(update * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IntegrateFrameWithTheReferenceKernel)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainPerVoxelIntegration(benchmark::State& state)
{
    WallIntegration& wall = Wall();
    const DepthFusionFrame& frame = wall.frame;
    const float truncation = wall.parameters.truncation;
    for (auto _ : state)
    {
        for (const BlockKey& key : wall.blocks)
        {
            // The result is used without a null check: the keys must be those integrateFrame
            // returned for this same grid.
            VoxelBlock& block = *wall.grid.findBlock(key);
            const VoxelGridParameters& g = *block.parameters;
            // Runs over 0 to 7 and leaves out the ninth layer, which the neighbouring block owns,
            // so no voxel position is updated twice.
            for (int32_t z = 0; z < 8; ++z)
                for (int32_t y = 0; y < 8; ++y)
                    for (int32_t x = 0; x < 8; ++x)
                    {
                        // The frame's pose is the identity: the voxel's
                        // camera point is its world point.
                        const float c[3] = {(static_cast<float>(key.x) * 8 + static_cast<float>(x)) * g.voxelSize[0],
                                            (static_cast<float>(key.y) * 8 + static_cast<float>(y)) * g.voxelSize[1],
                                            (static_cast<float>(key.z) * 8 + static_cast<float>(z)) * g.voxelSize[2]};
                        // Skips points at or behind the camera before the division below. Written
                        // as a negated comparison, it also turns away a NaN.
                        if (!(c[2] >= 1e-4f))
                            continue;
                        const float xs = c[0] / c[2], ys = c[1] / c[2];
                        // The extra 0.5 makes the later cast round to the nearest pixel. A voxel
                        // at x 0.1 and depth 1.5 gives 160.5 + 250 x 0.0667 = 177.17, so column
                        // 177.
                        const float column = 160.5f + 250 * xs, row = 120.5f + 250 * ys;
                        // The test comes before the cast because a cast cuts towards zero: a
                        // column of -0.4 would otherwise pass as column 0.
                        if (!(column >= 0 && row >= 0 && column < 320 && row < 240))
                            continue;
                        const float D = frame.metres.row(static_cast<int32_t>(row))[static_cast<int32_t>(column)];
                        UpdateTsdfVoxel(block.voxels[g.index(x, y, z)], D, c[2], xs, ys, truncation, 1 / truncation,
                                        kFusionMaxWeight);
                    }
        }
        orvex::bench::KeepValue(wall.blocks.size());
    }
}
BENCHMARK(BM_PlainPerVoxelIntegration)->Apply(orvex::bench::Measure<300, 3>);

// The voxel-update stage of the same frame's integration (the stage's own
// time) with each method: the fast kernels against the reference kernel.
void BM_FrameUpdateWithMethod(benchmark::State& state)
{
    WallIntegration& wall = Wall();
    // Changes a copy, so the method chosen here does not leak into the other benchmarks that share
    // the wall.
    FrameIntegrationParameters parameters = wall.parameters;
    parameters.method = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
    {
        FusionStats stats;
        const BlockKeySet updated = wall.grid.integrateFrame(wall.frame, 0, parameters, stats);
        orvex::bench::KeepValue(updated.size());
        // Reports the update stage's own time as the iteration's time; block selection still runs,
        // but is not counted.
        state.SetIterationTime(stats.updateSeconds);
    }
}
// The range registers one run for each method from 0 to 3. The argument becomes part of the
// benchmark's name, which the targets at the end spell out.
BENCHMARK(BM_FrameUpdateWithMethod)->DenseRange(0, 3)->UseManualTime()->Apply(orvex::bench::Measure<300, 3>);

// A side x side sheet of 9^3-voxel blocks of 1 cm cut by a tilted plane.
struct PlaneSheet
{
    // Writes the voxels directly instead of integrating a frame, so the surface is known exactly.
    // A side of 32 gives 1,024 blocks and a side of 100 gives 10,000.
    explicit PlaneSheet(int32_t side)
    {
        const float none[3] = {0, 0, 0};
        volume.setup(2, 8, false, none, none, 0.01f, UINT64_MAX);
        VoxelBlockGrid& grid = const_cast<VoxelBlockGrid&>(volume.grid());
        for (int32_t by = 0; by < side; ++by)
            for (int32_t bx = 0; bx < side; ++bx)
            {
                const BlockKey key{bx, by, 0};
                // The block must be allocated before findBlock, whose pointer is written through
                // below.
                grid.allocateBlock(key);
                VoxelBlock* block = grid.findBlock(key);
                for (int32_t z = 0; z < 9; ++z)
                    for (int32_t y = 0; y < 9; ++y)
                        for (int32_t x = 0; x < 9; ++x)
                        {
                            // Positions count voxels across the whole sheet: x 8 of block 0 and x
                            // 0 of block 1 are both 8, so the shared layer gets the same values
                            // from both blocks and their surfaces meet.
                            const float gx = static_cast<float>(bx * 8 + x), gy = static_cast<float>(by * 8 + y);
                            // Signed height above the plane in units of four voxels. At the
                            // sheet's corner, z 4 gives -0.0925 and z 5 gives 0.1575, so the
                            // surface crosses at 4.37.
                            const float d = (static_cast<float>(z) - 4.37f - 0.013f * gx - 0.007f * gy) / 4.0f;
                            block->voxels[block->parameters->index(x, y, z)] =
                                TsdfVoxel{static_cast<int16_t>(std::clamp(d, -1.0f, 1.0f) * 32766), 2};
                        }
                keys.insert(key);
            }
    }
    DepthFusionVolume volume;
    BlockKeySet keys;
};

// The first call builds both sheets, whichever size it asks for. A side other than 32 gets the
// large one.
PlaneSheet& Sheet(int32_t side)
{
    static PlaneSheet small(32), large(100);
    return side == 32 ? small : large;
}

void BM_BlockMeshesOf1024ChangedBlocks(benchmark::State& state)
{
    PlaneSheet& sheet = Sheet(32);
    // The meshes and the cache live outside the loop, so later passes are handed the map and cache
    // the previous pass left, as when changed blocks are meshed again.
    BlockMeshMap meshes;
    MarchingCubesCellCache cache;
    for (auto _ : state)
    {
        ExtractBlockMeshes(sheet.volume, sheet.keys, meshes, 0, cache);
        orvex::bench::KeepValue(meshes.size());
    }
}
BENCHMARK(BM_BlockMeshesOf1024ChangedBlocks)->Apply(orvex::bench::Measure<300, 3>);

void BM_PerCellMarchingCubesOf1024Blocks(benchmark::State& state)
{
    PlaneSheet& sheet = Sheet(32);
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    for (auto _ : state)
    {
        uint64_t triangles = 0;
        for (const auto& [key, block] : sheet.volume.blocks())
        {
            // Cleared for each block but kept in capacity, so after the first blocks the loop
            // mostly measures the cell work and not allocation.
            positions.clear();
            indices.clear();
            for (int32_t z = 0; z < 8; ++z)
                for (int32_t y = 0; y < 8; ++y)
                    for (int32_t x = 0; x < 8; ++x)
                    {
                        float values[8];
                        // An index of zero or less has no triangles to emit, so the cell is
                        // skipped before a record is set up.
                        const int32_t index = CellCubeIndex(block, x, y, z, 0, 0.0f, values);
                        if (index <= 0)
                            continue;
                        // A fresh record per cell: every vertex made anew.
                        std::array<int32_t, 12> record;
                        record.fill(-1);
                        const int32_t origin[3] = {x, y, z};
                        EmitCellTriangles(index, origin, values, record, positions, indices);
                    }
            triangles += indices.size() / 3;
        }
        orvex::bench::KeepValue(triangles);
    }
}
BENCHMARK(BM_PerCellMarchingCubesOf1024Blocks)->Apply(orvex::bench::Measure<300, 3>);

void BM_WholeVolumeMeshOf10000Blocks(benchmark::State& state)
{
    PlaneSheet& sheet = Sheet(100);
    SurfaceMeshTables tables;
    MeshChannels mesh;
    for (auto _ : state)
    {
        ExtractSurfaceMesh(sheet.volume, 0, mesh, tables);
        orvex::bench::KeepValue(mesh.vertexCount());
    }
}
BENCHMARK(BM_WholeVolumeMeshOf10000Blocks)->Apply(orvex::bench::Measure<1000, 3>);

// Hashes the bits of the three floats as if they were a block key. Welding has no tolerance: two
// vertices join when their coordinates are equal, not merely close.
struct PositionHash
{
    size_t operator()(const std::array<float, 3>& p) const
    {
        uint32_t bits[3];
        std::memcpy(bits, p.data(), sizeof(bits));
        return BlockKeyHash{}(BlockKey{static_cast<int32_t>(bits[0]), static_cast<int32_t>(bits[1]),
                                       static_cast<int32_t>(bits[2])});
    }
};

void BM_BlockMeshesWeldedOf10000Blocks(benchmark::State& state)
{
    PlaneSheet& sheet = Sheet(100);
    BlockMeshMap meshes;
    MarchingCubesCellCache cache;
    for (auto _ : state)
    {
        ExtractBlockMeshes(sheet.volume, sheet.keys, meshes, 0, cache);
        // A new map for each pass, so welding starts from empty and its growth is timed.
        std::unordered_map<std::array<float, 3>, uint32_t, PositionHash> welded;
        std::vector<uint32_t> indices;
        for (const auto& [key, mesh] : meshes)
        {
            std::vector<uint32_t> local(mesh->vertexCount());
            for (uint64_t v = 0; v < mesh->vertexCount(); ++v)
            {
                const std::array<float, 3> p = {mesh->positions[3 * v], mesh->positions[3 * v + 1],
                                                mesh->positions[3 * v + 2]};
                // The map's size is read before the insertion, so a new position takes the next
                // number while a known one keeps its own: after three distinct points, meeting the
                // first again gives 0.
                local[v] = welded.try_emplace(p, static_cast<uint32_t>(welded.size())).first->second;
            }
            // Block indices count from that block's first vertex; the local table turns them into
            // numbers of the welded mesh.
            for (uint32_t i : mesh->indices)
                indices.push_back(local[i]);
        }
        orvex::bench::KeepValue(welded.size() + indices.size());
    }
}
BENCHMARK(BM_BlockMeshesWeldedOf10000Blocks)->Apply(orvex::bench::Measure<1000, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_OrderedProbeTableInsertAndFind100kBlockKeys",
                          "BM_UnorderedMapInsertAndFind100kBlockKeys", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_IntegrateFrameWithTheReferenceKernel", "BM_PlainPerVoxelIntegration", 1.5);
// The names must match the registered ones exactly, including the argument and the manual_time
// suffix that the library adds.
ORVEX_BENCH_TARGET_FASTER("BM_FrameUpdateWithMethod/1/manual_time", "BM_FrameUpdateWithMethod/0/manual_time", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_FrameUpdateWithMethod/2/manual_time", "BM_FrameUpdateWithMethod/0/manual_time", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_FrameUpdateWithMethod/3/manual_time", "BM_FrameUpdateWithMethod/0/manual_time", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BlockMeshesOf1024ChangedBlocks", "BM_PerCellMarchingCubesOf1024Blocks", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_WholeVolumeMeshOf10000Blocks", "BM_BlockMeshesWeldedOf10000Blocks", 2.0);

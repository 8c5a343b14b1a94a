// The marching-cubes table checked case by case against the cube's own
// geometry, the per-block meshes built with it, the whole-volume mesh that
// shares vertices across blocks, and the seam normals between block meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Meshing/MarchingCubesTable.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"

using namespace VRIX;

namespace
{
std::array<float, 3> EdgeMidpoint(int32_t edge)
{
    const int8_t* a = kCubeCorners[kCubeEdgeCorners[edge][0]];
    const int8_t* b = kCubeCorners[kCubeEdgeCorners[edge][1]];
    return {0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])};
}
}

// Every case cuts exactly the edges whose corners differ, closes its
// surface inside the cube (each side between two cut edges that is not on
// a cube face is shared by two triangles, once each way), and turns every
// triangle towards the corners whose bits are set.
TEST(MarchingCubesTable, EveryCaseIsAClosedConsistentlyTurnedSurface)
{
    for (int32_t index = 0; index < 256; ++index)
    {
        SCOPED_TRACE(index);
        const auto set = [&](int32_t corner) { return ((index >> corner) & 1) != 0; };
        const int8_t* row = kMarchingCubesTriangles[index];
        int32_t length = 0;
        while (length < 16 && row[length] >= 0)
            ++length;
        ASSERT_LT(length, 16);
        ASSERT_EQ(length % 3, 0);
        bool used[12] = {};
        std::map<std::pair<int32_t, int32_t>, int32_t> sides;
        for (int32_t t = 0; t < length; t += 3)
        {
            for (int32_t k = 0; k < 3; ++k)
            {
                const int32_t edge = row[t + k];
                ASSERT_LT(edge, 12);
                ASSERT_NE(set(kCubeEdgeCorners[edge][0]), set(kCubeEdgeCorners[edge][1])) << "edge " << edge;
                used[edge] = true;
                ++sides[{edge, row[t + (k + 1) % 3]}];
            }
            // The turn: the normal of the midpoint triangle points towards
            // the set corners of its edges, taken together.
            const auto p0 = EdgeMidpoint(row[t]), p1 = EdgeMidpoint(row[t + 1]), p2 = EdgeMidpoint(row[t + 2]);
            const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            float towards = 0;
            for (int32_t k = 0; k < 3; ++k)
            {
                const int32_t edge = row[t + k];
                const int32_t corner = set(kCubeEdgeCorners[edge][0]) ? kCubeEdgeCorners[edge][0] : kCubeEdgeCorners[edge][1];
                const auto p = EdgeMidpoint(edge);
                const int8_t* c = kCubeCorners[corner];
                const float d = n[0] * (c[0] - p[0]) + n[1] * (c[1] - p[1]) + n[2] * (c[2] - p[2]);
                towards += d;
            }
            EXPECT_GT(towards, 0) << "triangle " << t / 3;
        }
        for (int32_t edge = 0; edge < 12; ++edge)
            EXPECT_EQ(used[edge], set(kCubeEdgeCorners[edge][0]) != set(kCubeEdgeCorners[edge][1])) << "edge " << edge;
        // Two cut edges on one cube face bound the surface there; any other
        // side is inside the cube and shared.
        const auto onOneFace = [](int32_t a, int32_t b) {
            const auto p = EdgeMidpoint(a), q = EdgeMidpoint(b);
            for (int axis = 0; axis < 3; ++axis)
                if ((p[axis] == 0 && q[axis] == 0) || (p[axis] == 1 && q[axis] == 1))
                    return true;
            return false;
        };
        for (const auto& [side, count] : sides)
        {
            const int32_t back = sides.count({side.second, side.first}) ? sides.at({side.second, side.first}) : 0;
            if (onOneFace(side.first, side.second))
                EXPECT_EQ(count + back, 1) << side.first << "-" << side.second;
            else
            {
                EXPECT_EQ(count, 1) << side.first << "-" << side.second;
                EXPECT_EQ(back, 1) << side.first << "-" << side.second;
            }
        }
    }
}

namespace
{
// A 9^3-voxel block of 1 cm voxels at a key, its voxels from a signed
// distance in voxel units (positive in front), weight 2.
struct FieldBlock
{
    template <typename Field>
    FieldBlock(const BlockKey& key, Field field, int16_t weight = 2) : key(key)
    {
        volume.setup(2, 8, false, none, none, 0.01f);
        grid().allocateBlock(key);
        VoxelBlock* block = grid().findBlock(key);
        for (int32_t z = 0; z < 9; ++z)
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 9; ++x)
                {
                    const double value = std::clamp(field(x, y, z) / 4.0, -1.0, 1.0);
                    block->voxels[block->parameters->index(x, y, z)] =
                        TsdfVoxel{static_cast<int16_t>(value * 32766), weight};
                }
    }
    VoxelBlockGrid& grid() { return const_cast<VoxelBlockGrid&>(volume.grid()); }
    MeshChannels& mesh(int32_t minimumWeight = 0)
    {
        ExtractBlockMeshes(volume, BlockKeySet{key}, meshes, minimumWeight, cache);
        return *meshes.at(key);
    }
    static constexpr float none[3] = {0, 0, 0};
    BlockKey key;
    DepthFusionVolume volume;
    BlockMeshMap meshes;
    MarchingCubesCellCache cache;
};
}

TEST(BlockMeshes, APlaneMeshesOnItselfWithEveryEdgeVertexOnce)
{
    // 0.3 x + 0.2 y + z = 4.37 voxels (through no voxel), in block (2, -1, 0).
    const double norm = std::sqrt(0.09 + 0.04 + 1);
    FieldBlock plane({2, -1, 0}, [&](int32_t x, int32_t y, int32_t z) { return (0.3 * x + 0.2 * y + z - 4.37) / norm; });
    const MeshChannels& mesh = plane.mesh();
    ASSERT_GT(mesh.triangleCount(), 100u);
    ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
    std::map<std::array<float, 3>, int32_t> seen;
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
    {
        // Volume metres: the block's origin is (0.16, -0.08, 0).
        const double x = (mesh.positions[3 * v] - 0.16) / 0.01, y = (mesh.positions[3 * v + 1] + 0.08) / 0.01,
                     z = mesh.positions[3 * v + 2] / 0.01;
        ASSERT_NEAR((0.3 * x + 0.2 * y + z - 4.37) / norm, 0, 1e-3) << v;
        ++seen[{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]}];
        // Normals face the free (positive) side.
        EXPECT_GT(mesh.normals[3 * v + 2], 0.85f) << v;
    }
    EXPECT_EQ(seen.size(), mesh.vertexCount());
    // As many triangles as the cells' table rows name.
    uint64_t expected = 0;
    for (int32_t z = 0; z < 8; ++z)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
            {
                int32_t index = 0;
                for (int32_t c = 0; c < 8; ++c)
                    index |= (0.3 * (x + kCubeCorners[c][0]) + 0.2 * (y + kCubeCorners[c][1]) + z + kCubeCorners[c][2] -
                              4.37) > 0
                                 ? 1 << c
                                 : 0;
                for (int32_t t = 0; t < 15 && kMarchingCubesTriangles[index][t] >= 0; t += 3)
                    ++expected;
            }
    EXPECT_EQ(mesh.triangleCount(), expected);
    // Meshing the same copy again gives the same mesh.
    const std::vector<float> positions = mesh.positions;
    const std::vector<uint32_t> indices = mesh.indices;
    const MeshChannels& again = plane.mesh();
    EXPECT_EQ(again.positions, positions);
    EXPECT_EQ(again.indices, indices);
}

TEST(BlockMeshes, CellsBelowTheWeightOrAllInFrontMakeNothing)
{
    struct Case
    {
        const char* name;
        double front;  // the field's constant value, or the plane's
        int16_t weight;
        int32_t minimumWeight;
        uint64_t triangles;
    } cases[] = {
        {"never observed", -1, 0, 0, 0},
        {"not above the minimum weight", -1, 2, 2, 0},
        {"all in front", 3, 2, 0, 0},
        {"all behind", -3, 2, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FieldBlock block({0, 0, 0}, [&](int32_t, int32_t, int32_t z) { return c.front < 0 && c.front > -2 ? z - 4.5 : c.front; },
                         c.weight);
        const MeshChannels& mesh = block.mesh(c.minimumWeight);
        EXPECT_EQ(mesh.triangleCount(), c.triangles);
        EXPECT_EQ(mesh.vertexCount(), 0u);
        EXPECT_TRUE(mesh.normals.empty());
    }

    // Corner 0 alone in front: cube index 1, one triangle on edges 0, 8 and
    // 3; a vertex at v0 = -0.5, v1 = 0.5 on the x edge of block (2, 0, 0)
    // lies half a voxel past the block's origin.
    MarchingCubesCellCache cache;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::array<int32_t, 12> record;
    record.fill(-1);
    const float values[8] = {0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const int32_t origin[3] = {0, 0, 0};
    EmitCellTriangles(1, origin, values, record, positions, indices);
    ASSERT_EQ(indices.size(), 3u);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(record[3], 2);
    FieldBlock edge({2, 0, 0}, [](int32_t x, int32_t y, int32_t z) { return x == 0 && y == 0 && z == 0 ? -2.0 : 2.0; });
    const MeshChannels& mesh = edge.mesh();
    ASSERT_EQ(mesh.triangleCount(), 1u);  // only cell (0, 0, 0) is cut, at corner 0
    bool half = false;
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
        half = half || (std::fabs(mesh.positions[3 * v] - (2 * 0.08f + 0.005f)) < 1e-6f && mesh.positions[3 * v + 1] == 0.0f);
    EXPECT_TRUE(half);
}

namespace
{
// Blocks of 9^3 voxels of 1 cm filled from one global field (voxel units,
// positive in front).
template <typename Field>
void FillBlocks(DepthFusionVolume& volume, const std::vector<BlockKey>& keys, Field field)
{
    const float none[3] = {0, 0, 0};
    volume.setup(2, 8, false, none, none, 0.01f);
    VoxelBlockGrid& grid = const_cast<VoxelBlockGrid&>(volume.grid());
    for (const BlockKey& key : keys)
    {
        grid.allocateBlock(key);
        VoxelBlock* block = grid.findBlock(key);
        for (int32_t z = 0; z < 9; ++z)
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 9; ++x)
                {
                    const double value =
                        std::clamp(field(key.x * 8 + x, key.y * 8 + y, key.z * 8 + z) / 4.0, -1.0, 1.0);
                    block->voxels[block->parameters->index(x, y, z)] = TsdfVoxel{static_cast<int16_t>(value * 32766), 2};
                }
    }
}
}

TEST(SurfaceMesh, TheWholeVolumeSharesEveryVertexAcrossBlocks)
{
    // The tilted plane across two blocks side by side along x and one above.
    const double norm = std::sqrt(0.09 + 0.04 + 1);
    const auto plane = [&](int32_t x, int32_t y, int32_t z) { return (0.3 * x + 0.2 * y + z - 4.37) / norm; };
    DepthFusionVolume volume;
    const std::vector<BlockKey> keys = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    FillBlocks(volume, keys, plane);
    SurfaceMeshTables tables;
    MeshChannels whole;
    ExtractSurfaceMesh(volume, 0, whole, tables);
    ASSERT_GT(whole.triangleCount(), 200u);
    ASSERT_EQ(whole.normals.size(), whole.positions.size());
    std::map<std::array<float, 3>, int32_t> seen;
    for (uint64_t v = 0; v < whole.vertexCount(); ++v)
    {
        const float* p = &whole.positions[3 * v];
        EXPECT_NEAR(plane(0, 0, 0) + (0.3 * p[0] + 0.2 * p[1] + p[2]) / 0.01 / norm, 0, 1e-3) << v;
        EXPECT_GT(whole.normals[3 * v + 2], 0.85f) << v;
        ++seen[{p[0], p[1], p[2]}];
    }
    // Welding by position removes nothing.
    EXPECT_EQ(seen.size(), whole.vertexCount());
    // The block meshes hold as many triangles, and the face vertices twice.
    BlockMeshMap meshes;
    MarchingCubesCellCache cache;
    ExtractBlockMeshes(volume, BlockKeySet(keys.begin(), keys.end()), meshes, 0, cache);
    uint64_t triangles = 0, vertices = 0;
    for (const auto& [key, mesh] : meshes)
    {
        triangles += mesh->triangleCount();
        vertices += mesh->vertexCount();
    }
    EXPECT_EQ(whole.triangleCount(), triangles);
    EXPECT_LT(whole.vertexCount(), vertices);

    // All in front: every cell listed, no edge, no triangle; then nothing
    // at all for an empty volume.
    FillBlocks(volume, {{0, 0, 0}}, [](int32_t, int32_t, int32_t) { return 3.0; });
    ExtractSurfaceMesh(volume, 0, whole, tables);
    EXPECT_EQ(tables.cells.size(), 512u);
    EXPECT_EQ(tables.edges.size(), 0u);
    EXPECT_EQ(whole.vertexCount(), 0u);
    EXPECT_EQ(whole.triangleCount(), 0u);
    FillBlocks(volume, {}, plane);
    ExtractSurfaceMesh(volume, 0, whole, tables);
    EXPECT_TRUE(tables.cells.empty());
    EXPECT_EQ(whole.vertexCount(), 0u);

    // The x edge from global corner (16, 3, 5) cut halfway: (0.165, 0.03, 0.05).
    FillBlocks(volume, {{2, 0, 0}}, [](int32_t x, int32_t y, int32_t z) { return x == 16 && y == 3 && z == 5 ? -2.0 : 2.0; });
    ExtractSurfaceMesh(volume, 0, whole, tables);
    const EdgeVertexTable::Entry* entry = tables.edges.find(EdgeVertexKey{16, 3, 5, 0});
    ASSERT_NE(entry, nullptr);
    const float* p = &whole.positions[3 * static_cast<size_t>(entry->value.vertex)];
    EXPECT_NEAR(p[0], 0.165f, 1e-6f);
    EXPECT_NEAR(p[1], 0.03f, 1e-6f);
    EXPECT_NEAR(p[2], 0.05f, 1e-6f);
}

TEST(BlockMeshes, SeamNormalsOfChangedNeighboursAreMerged)
{
    // A ball of radius 3 voxels on the face between blocks 0 and 1 along x.
    const auto ball = [](int32_t x, int32_t y, int32_t z) {
        return std::sqrt((x - 8.0) * (x - 8.0) + (y - 4.3) * (y - 4.3) + (z - 4.6) * (z - 4.6)) - 3.1;
    };
    DepthFusionVolume volume;
    const BlockKey lower{0, 0, 0}, upper{1, 0, 0};
    FillBlocks(volume, {lower, upper}, ball);
    const auto facePairs = [](BlockMeshMap& meshes, const BlockKey& a, const BlockKey& b) {
        std::vector<std::pair<const float*, const float*>> pairs;
        const MeshChannels& m = *meshes.at(a);
        const MeshChannels& n = *meshes.at(b);
        for (uint64_t i = 0; i < m.vertexCount(); ++i)
            for (uint64_t j = 0; j < n.vertexCount(); ++j)
                if (m.positions[3 * i] == 0.08f && n.positions[3 * j] == 0.08f &&
                    m.positions[3 * i + 1] == n.positions[3 * j + 1] && m.positions[3 * i + 2] == n.positions[3 * j + 2])
                    pairs.push_back({&m.normals[3 * i], &n.normals[3 * j]});
        return pairs;
    };
    BlockMeshMap meshes;
    MarchingCubesCellCache cache;
    SeamTable seams(8);
    const BlockKeySet both{lower, upper};
    ExtractBlockMeshes(volume, both, meshes, 0, cache);
    // Only the lower block changed: nothing merged.
    MergeSeamNormals(volume, BlockKeySet{lower}, meshes, seams);
    const auto pairs = facePairs(meshes, lower, upper);
    ASSERT_GT(pairs.size(), 10u);
    uint64_t differing = 0;
    for (const auto& [a, b] : pairs)
        differing += (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ? 1 : 0;
    EXPECT_GT(differing, 0u);
    MergeSeamNormals(volume, both, meshes, seams);
    for (const auto& [a, b] : facePairs(meshes, lower, upper))
    {
        EXPECT_EQ(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3));
        EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0f, 1e-5f);
    }

    // Opposite normals stay; a coordinate one bit off the face is no partner.
    MeshChannels one, other;
    one.positions = {0.08f, 0.01f, 0.02f, 0.08f, 0.03f, 0.04f};
    one.normals = {1, 0, 0, 0, 1, 0};
    other.positions = {0.08f, 0.01f, 0.02f, std::nextafter(0.08f, 1.0f), 0.03f, 0.04f};
    other.normals = {-1, 0, 0, 0, 0, 1};
    MergeSeamNormalsX(seams, one, other, 0.08f);
    EXPECT_EQ(one.normals, (std::vector<float>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(other.normals, (std::vector<float>{-1, 0, 0, 0, 0, 1}));
}

/*
 * Checks terrain heights, normals, patch bounds, patch vertices and the PhysX height field against
 * values worked out separately. Each test builds small terrains from height functions with
 * MakeTerrainData and queries their m_Heightmap, while ReferenceHeight repeats the interpolation
 * in double from the stored samples. The leading number n of the terrain description gives 16 *
 * 2^n + 1 samples a side, so 1, 2 and 5 mean 33, 65 and 513. Samples lie column by column, at y +
 * x * m_Height, and a stored 32766 is the full height m_Scale.y.
 */
#include <cmath>
#include <random>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

namespace orvex::test
{
namespace
{
class HeightmapTest : public TerrainTest
{
};

// Heights in double straight from the samples, by the two-triangle rule.
double ReferenceHeight(const Heightmap& map, double u, double v)
{
    // Clamping lets the caller ask for ix + 1 at u = 1, where ix is already the last column; dx is
    // 0 there, so the repeated sample adds nothing.
    auto h = [&](int x, int y) {
        x = std::clamp(x, 0, map.m_Width - 1);
        y = std::clamp(y, 0, map.m_Height - 1);
        return double(map.m_Heights[size_t(y) + size_t(x) * map.m_Height]) * map.m_Scale.y / 32766.0;
    };
    const double fx = (map.m_Width - 1) * u, fz = (map.m_Height - 1) * v;
    const int ix = int(fx), iz = int(fz);
    const double dx = fx - ix, dz = fz - iz;
    // The cell is cut along its dx = dz diagonal, and this half uses the corners (0,0), (1,0) and
    // (1,1). With dx = 0.75 and dz = 0.25 their weights are 0.25, 0.5 and 0.25.
    if (dx > dz)
        return h(ix, iz) + dx * (h(ix + 1, iz) - h(ix, iz)) + dz * (h(ix + 1, iz + 1) - h(ix + 1, iz));
    return h(ix, iz) + dz * (h(ix, iz + 1) - h(ix, iz)) + dx * (h(ix + 1, iz + 1) - h(ix, iz + 1));
}

TEST_F(HeightmapTest, InterpolatedHeightsFollowTheTwoTriangleRuleAndLookupsClamp)
{
    TerrainData& data = MakeTerrainData("hills", {2, Vector3f(2, 60, 3), [](int x, int y) {
                                                      return 0.5f + 0.4f * std::sin(x * 0.3f) * std::cos(y * 0.2f);
                                                  }});
    const Heightmap& map = data.m_Heightmap;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double worst = 0.0;
    for (int i = 0; i < 1000; ++i)
    {
        const double u = unit(random), v = unit(random);
        // The reference gets the coordinates already rounded to float, so the difference measures
        // the interpolation and not the loss from double to float.
        worst = std::max(worst, std::fabs(map.InterpolatedHeightAt(float(u), float(v)) - ReferenceHeight(map, float(u), float(v))));
    }
    // One stored step is 60 / 32766, about 0.0018, so the tolerance is finer than a single step of
    // a sample.
    EXPECT_LT(worst, 1e-3);
    EXPECT_FLOAT_EQ(map.HeightAt(0, map.m_Height - 1), map.HeightAt(-5, 1000000));
    EXPECT_FLOAT_EQ(map.HeightAt(map.m_Width - 1, map.m_Height - 1), map.InterpolatedHeightAt(1, 1));
    EXPECT_TRUE(std::isfinite(map.InterpolatedHeightAt(NAN, INFINITY))) << "outside input stays defined";
    EXPECT_EQ(Vector3f(128, 60, 192), map.TerrainSize());
}

TEST_F(HeightmapTest, SobelNormalsMatchAPlaneAndAParaboloid)
{
    // z = a x + b y over world units; the Sobel gradient of a plane is exact.
    const Vector3f scale(1.0f, 100.0f, 1.0f);
    // With a spacing of 1 the sample index equals the world coordinate, so these are height per
    // unit directly. The plane runs from 6.8 to 16.4, well inside the 0 to 100 range.
    const double slopeX = 0.2, slopeZ = -0.1;
    TerrainData& plane = MakeTerrainData("plane", {1, scale, [&](int x, int y) {
                                                       return float((10.0 + slopeX * x + slopeZ * y) / 100.0);
                                                   }});
    // A paraboloid: height = c ((x - 16)^2 + (y - 16)^2).
    const double c = 0.02;
    TerrainData& bowl = MakeTerrainData("bowl", {1, scale, [&](int x, int y) {
                                                      return float((1.0 + c * ((x - 16.0) * (x - 16.0) + (y - 16.0) * (y - 16.0))) / 100.0);
                                                  }});
    // A surface with gradients gx and gz has the normal (-gx, 1, -gz) before scaling. For the
    // plane the length is sqrt(1.05), giving about (-0.195, 0.976, 0.098).
    auto expectNear = [](const Vector3f& n, double gx, double gz, const char* what) {
        const double length = std::sqrt(gx * gx + 1.0 + gz * gz);
        EXPECT_NEAR(-gx / length, n.x, 1e-3) << what;
        EXPECT_NEAR(1.0 / length, n.y, 1e-3) << what;
        EXPECT_NEAR(-gz / length, n.z, 1e-3) << what;
    };
    // The points stay at 2 to 30 of 0 to 32, so the 3 x 3 neighbourhood of each is complete and no
    // clamped sample bends the gradient. At x = 16 the bowl's x slope is zero.
    for (int x = 2; x < 31; x += 7)
        for (int y = 2; y < 31; y += 5)
        {
            expectNear(plane.m_Heightmap.SobelNormal(x, y), slopeX, slopeZ, "plane");
            expectNear(bowl.m_Heightmap.SobelNormal(x, y), 2 * c * (x - 16), 2 * c * (y - 16), "paraboloid");
        }
    // Border samples repeat under clamping, which must not add a slope to level ground; hence the
    // exact comparison at corners and edges.
    TerrainData& flat = MakeTerrainData("flat", {1, scale, [](int, int) { return 0.25f; }});
    for (const Vector2f& at : {Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0.5f), Vector2f(0.37f, 1)})
        EXPECT_EQ(Vector3f(0, 1, 0), flat.m_Heightmap.InterpolatedNormalAt(at.x, at.y)) << "border " << at.x << "," << at.y;
}

TEST_F(HeightmapTest, PatchesAreIndexedFinestFirstAndBoundedInLocalSpace)
{
    // Heights are level up to x = 16, just the 17 columns of patch (0, 0) at level 0, and rise
    // after that.
    TerrainData& data = MakeTerrainData("levels", {5, Vector3f(1, 10, 1), [](int x, int) { return x <= 16 ? 0.5f : 0.5f + x * 0.0005f; }});
    const Heightmap& map = data.m_Heightmap;
    // Levels hold 1024, 256, 64, 16, 4 and 1 patches, finest first, so the root comes last at
    // 1364.
    EXPECT_EQ(1364, map.PatchIndex(0, 0, 5));
    EXPECT_EQ(1365, map.PatchCount());
    // Level 2 starts after 1024 + 256 patches and has 8 a side; x counts by 1 and y by 8, which
    // gives 1299.
    EXPECT_EQ(1024 + 256 + 3 + 2 * 8, map.PatchIndex(3, 2, 2));
    const AABB flat = map.PatchBounds(0, 0, 0);
    EXPECT_FLOAT_EQ(0.0001f, flat.GetExtent().y) << "a flat patch keeps a y extent";
    EXPECT_EQ(Vector3f(8, 5, 8), flat.GetCenter());
    const AABB root = map.PatchBounds(0, 0, 5);
    EXPECT_EQ(Vector3f(256, root.GetCenter().y, 256), root.GetCenter());
    EXPECT_FLOAT_EQ(256.0f, root.GetExtent().x);
    EXPECT_EQ(0.0f, map.PatchError(32, 0, 0)) << "outside the quadtree";
    EXPECT_FLOAT_EQ(0.0001f, map.PatchBounds(0, 0, 31).GetExtent().y) << "a level past the quadtree: no heights";
    const AABB world = GetTerrainWorldBounds(data, Vector3f(10, 20, 30));
    EXPECT_EQ(root.GetCenter() + Vector3f(10, 20, 30), world.GetCenter()) << "the root patch moved to the terrain";
    EXPECT_EQ(root.GetExtent(), world.GetExtent());
}

TEST_F(HeightmapTest, PatchVerticesTakeEveryStepthSampleAndNormalsCrossTheSeam)
{
    auto ridge = [](int x, int y) { return 0.3f + 0.002f * float((x - 40) * (x - 40)) / 40.0f + 0.001f * y; };
    // Two terrains of 33 samples side by side: the right one's column 0 is the left one's column 32.
    TerrainData& left = MakeTerrainData("left", {1, Vector3f(1, 50, 1), ridge});
    TerrainData& right = MakeTerrainData("right", {1, Vector3f(1, 50, 1), [&](int x, int y) { return ridge(x + 32, y); }});
    TerrainData& whole = MakeTerrainData("whole", {2, Vector3f(1, 50, 1), ridge});
    // Each side is linked to the other because both are queried across the seam: the left through
    // its right neighbour, the right through its left one.
    TerrainNeighbours leftSet, rightSet;
    leftSet.data = &left;
    rightSet.data = &right;
    leftSet.right = &rightSet;
    rightSet.left = &leftSet;

    struct Vertex
    {
        Vector3f position;
        Vector3f normal;
        Vector2f uv;
    };
    // Vertices are interleaved, so each stream is the address of its first member plus a stride of
    // sizeof(Vertex). Vertex (i, j) of a patch sits at i * 17 + j.
    std::vector<Vertex> vertices(Heightmap::kPatchVertexCount);
    const PatchStream positions{&vertices[0].position, sizeof(Vertex)}, normals{&vertices[0].normal, sizeof(Vertex)},
        uvs{&vertices[0].uv, sizeof(Vertex)};
    // Patch (1, 0) at level 0 spans columns 16 to 32, which puts its last vertex column on the
    // seam.
    left.m_Heightmap.FillPatchVertices(positions, normals, uvs, 1, 0, 0, leftSet);
    for (int j = 0; j < 17; ++j)
    {
        const Vertex& last = vertices[16 * 17 + j];  // the seam column x = 32
        const Vector3f across = whole.m_Heightmap.SobelNormal(32, j);
        EXPECT_NEAR(across.x, last.normal.x, 1e-5) << j;
        EXPECT_NEAR(across.z, last.normal.z, 1e-5) << j;
        EXPECT_NEAR(right.m_Heightmap.NeighbourSobelNormal(0, j, rightSet).x, last.normal.x, 1e-5);
    }
    // Clamping would replace column 33 by column 32 and roughly halve the x slope, from about
    // -0.04 to -0.021, far more than the 1e-4 asked for.
    EXPECT_GT(std::fabs(vertices[16 * 17 + 3].normal.x - left.m_Heightmap.SobelNormal(32, 3).x), 1e-4)
        << "clamped at the border the normal would differ";

    // Level 1 takes every second sample; texture coordinates run 0..1.
    left.m_Heightmap.FillPatchVertices(positions, normals, uvs, 0, 0, 1, leftSet);
    const Vertex& corner = vertices[16 * 17 + 16];
    EXPECT_EQ(Vector3f(32, left.m_Heightmap.HeightAt(32, 32), 32), corner.position);
    EXPECT_EQ(Vector2f(1, 1), corner.uv);
    EXPECT_EQ(Vector3f(2, left.m_Heightmap.HeightAt(2, 4), 4), vertices[1 * 17 + 2].position);
}

TEST_F(HeightmapTest, TheHeightFieldHoldsTheSamplesAndItsUsersRebuildOnLoad)
{
    // The function weighs x and y differently, so swapping rows and columns shows: (5, 7) gives
    // 0.19 but (7, 5) gives 0.17. The largest value is 0.96, inside the height range.
    TerrainData& data = MakeTerrainData("field", {1, Vector3f(1, 50, 1), [](int x, int y) { return (x + 2 * y) / 100.0f; }});
    Heightmap& map = data.m_Heightmap;
    map.m_Thickness = 3.0f;
    // Counts the calls a registered user gets, one expected for each OnHeightsLoaded.
    struct Counting : HeightmapUser
    {
        int rebuilds = 0;
        void RebuildShape(void*) override { ++rebuilds; }
    } user;
    map.AddUser(user);
    map.OnHeightsLoaded();
    EXPECT_EQ(1, user.rebuilds);
    physx::PxHeightField* field = map.PhysicsHeightField();
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(33u, field->getNbRows());
    EXPECT_EQ(33u, field->getNbColumns());
    const physx::PxHeightFieldSample sample = field->getSample(5, 7);
    EXPECT_EQ(map.m_Heights[7 + 5 * 33], sample.height) << "row x, column y";
    EXPECT_EQ(0x80, sample.materialIndex0);
    map.OnHeightsLoaded();
    EXPECT_EQ(2, user.rebuilds);
    EXPECT_NE(nullptr, map.PhysicsHeightField());
    // The user outlives the heightmap here, so a link left in place would point into a destroyed
    // object.
    DestroySingleObject(&data);
    EXPECT_FALSE(user.IsInList()) << "the heightmap unlinks its users as it goes";
}
}  // namespace
}  // namespace orvex::test

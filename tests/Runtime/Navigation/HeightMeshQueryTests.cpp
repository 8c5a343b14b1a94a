#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/support/HeightMeshFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace height_mesh_query_tests
{
using orvex::test::FillHeightMeshGrid;
using orvex::test::ScopedObject;

const bool g_Registered = (RegisterNavigationClasses(), true);

// Terrains of one flat height each, keyed by their data object; a null or
// unknown object has no ground (as the terrain module answers).
class FlatTerrains : public ITerrainManager
{
public:
    bool SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                      float& height) override
    {
        ++samples;
        for (const auto& [data, h] : heights)
            if (data == terrainData)
            {
                height = terrainPosition.y + h;
                return true;
            }
        return false;
    }
    std::vector<std::pair<Object*, float>> heights;
    int samples = 0;
};

class HeightMeshQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        query.setHeightQueryLimits(0.42f, 0.1f);
    }
    void TearDown() override { SetITerrainManager(nullptr); }
    HeightMeshData& AddMesh() { return meshes.push_back(); }
    void Register(int32_t dataId = 1) { query.addHeightData(dataId, meshes, heightmaps); }
    float Adjusted(float x, float y, float z, bool* found = nullptr) const
    {
        Vector3f p(x, y, z);
        const bool ok = query.adjustPositionHeight(p);
        if (found != nullptr)
            *found = ok;
        EXPECT_EQ(x, p.x);
        EXPECT_EQ(z, p.z);
        return p.y;
    }
    dynamic_array<HeightMeshData, 16> meshes{kMemAI};
    dynamic_array<HeightmapData> heightmaps{kMemDynamicArray};
    HeightMeshQuery query;
};

TEST_F(HeightMeshQueryTest, LimitsAndRegistrations)
{
    HeightMeshQuery fresh;
    EXPECT_EQ(0.0f, fresh.reach());
    EXPECT_EQ(0.0f, fresh.halfSize());
    fresh.setHeightQueryLimits(0.4f * 1.05f, 0.0f);
    EXPECT_EQ(0.4f * 1.05f, fresh.reach());
    EXPECT_EQ(0.001f, fresh.halfSize());

    // Nothing registered: no height, the position unchanged.
    bool found = true;
    EXPECT_EQ(1.3f, Adjusted(0.5f, 1.3f, 0.5f, &found));
    EXPECT_FALSE(found);
    // Two empty lists register nothing.
    Register(3);
    EXPECT_FALSE(query.hasHeightData(3));
    FillHeightMeshGrid(AddMesh(), 0, 0, 2, 1.0f, [](float, float) { return 1.0f; }, false);
    Register(3);
    EXPECT_TRUE(query.hasHeightData(3));
    EXPECT_EQ(1.0f, Adjusted(0.5f, 1.3f, 0.5f));
    query.removeHeightData(3);
    EXPECT_EQ(1.3f, Adjusted(0.5f, 1.3f, 0.5f, &found));
    EXPECT_FALSE(found);
}

// The column's top below the raised point: a flat floor under it, a ceiling
// above the raised point left alone; on a slope the highest point of the
// triangle inside the column (above the slope's height at the centre by
// half-size x slope), computed in double.
TEST_F(HeightMeshQueryTest, TheHighestTopInsideTheColumnBelowTheRaisedPoint)
{
    FillHeightMeshGrid(AddMesh(), 0, 0, 4, 1.0f, [](float, float) { return 1.0f; }, true);
    FillHeightMeshGrid(AddMesh(), 0, 0, 4, 1.0f, [](float, float) { return 2.0f; }, true);
    // A slope rising 0.5 per unit along x, beside the floors.
    FillHeightMeshGrid(AddMesh(), 10, 0, 4, 1.0f, [](float x, float) { return 0.5f * (x - 10.0f); }, false);
    Register();
    const struct
    {
        float x, y, z;
        bool found;
        double height;
    } cases[] = {
        {1.5f, 1.3f, 1.5f, true, 1.0},   // q.y = 1.72: the floor, not the ceiling at 2
        {1.5f, 1.7f, 1.5f, true, 2.0},   // q.y = 2.12 reaches the ceiling
        {1.5f, 0.5f, 1.5f, false, 0.5},  // q.y = 0.92: under both
        {12.0f, 1.2f, 2.5f, true, 0.5 * (2.0 + 0.1)},
        {11.25f, 0.7f, 0.5f, true, 0.5 * (1.25 + 0.1)},
        {20.0f, 1.0f, 0.5f, false, 1.0},  // beside every mesh
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        bool found = false;
        const float y = Adjusted(c.x, c.y, c.z, &found);
        EXPECT_EQ(c.found, found);
        EXPECT_NEAR(c.height, y, 1e-5);
    }
}

// A stepped mesh with and without its tree answers the same everywhere.
TEST_F(HeightMeshQueryTest, TheTreeFindsWhatEveryTriangleFinds)
{
    auto steps = [](float x, float z) { return std::floor(x * 0.5f) * 0.3f + 0.05f * z; };
    HeightMeshData flat;
    FillHeightMeshGrid(flat, 0, 0, 12, 0.5f, steps, false);
    FillHeightMeshGrid(AddMesh(), 0, 0, 12, 0.5f, steps, true, 2);
    ASSERT_GT(meshes[0].m_Nodes.size(), 10u);
    Register();
    HeightMeshQuery plain;
    plain.setHeightQueryLimits(0.42f, 0.1f);
    dynamic_array<HeightMeshData, 16> plainMeshes(kMemAI);
    plainMeshes.push_back(flat);
    plain.addHeightData(1, plainMeshes, heightmaps);
    int found = 0;
    for (float x = -0.3f; x < 6.5f; x += 0.137f)
        for (float z = -0.3f; z < 6.5f; z += 0.211f)
            for (float y : {0.0f, 0.6f, 1.5f})
            {
                Vector3f a(x, y, z), b(x, y, z);
                const bool inTree = query.adjustPositionHeight(a);
                ASSERT_EQ(plain.adjustPositionHeight(b), inTree) << x << ", " << y << ", " << z;
                ASSERT_EQ(b.y, a.y) << x << ", " << y << ", " << z;
                found += inTree;
            }
    EXPECT_GT(found, 500);
}

// A height mesh the searches would read outside its arrays is left out with
// an error naming it and its load; the sound ones still answer.
TEST_F(HeightMeshQueryTest, AMeshThatIndexesOutsideItsArraysIsLeftOut)
{
    const struct
    {
        const char* fault;
        void (*spoil)(HeightMeshData&);
    } cases[] = {
        {"an index past the vertices", [](HeightMeshData& m) { m.m_Indices[4] = static_cast<int32_t>(m.m_Vertices.size()); }},
        {"a negative index", [](HeightMeshData& m) { m.m_Indices[0] = -1; }},
        {"part of a triangle", [](HeightMeshData& m) { m.m_Indices.push_back(0); }},
        {"a leaf past the triangles", [](HeightMeshData& m) { m.m_Nodes.back().n += 1; }},
        {"a negative leaf count", [](HeightMeshData& m) { m.m_Nodes.back().n = -1; }},
        {"a skip past the nodes", [](HeightMeshData& m) { m.m_Nodes[0].i -= 1; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        meshes.clear();
        FillHeightMeshGrid(AddMesh(), 0, 0, 2, 1.0f, [](float, float) { return 1.0f; }, true, 1);
        FillHeightMeshGrid(AddMesh(), 0, 0, 2, 1.0f, [](float, float) { return 2.0f; }, true, 1);
        c.spoil(meshes[1]);
        orvex::test::LogCapture log;
        HeightMeshQuery checked;
        checked.setHeightQueryLimits(0.42f, 0.1f);
        checked.addHeightData(7, meshes, heightmaps);
        EXPECT_TRUE(log.Contains("Height mesh #1 of NavMesh data 7")) << log.AllText();
        EXPECT_EQ(1u, log.Count());
        Vector3f p(0.5f, 1.8f, 0.5f);
        EXPECT_TRUE(checked.adjustPositionHeight(p));
        EXPECT_EQ(1.0f, p.y) << "the spoilt ceiling is not searched";
    }
}

// Terrains: the height nearer to the raised point wins over the height
// mesh's; a terrain whose data is not loaded has no ground, until it is
// loaded and the query resolves its terrains again. Without the terrain
// module only the height meshes answer.
TEST_F(HeightMeshQueryTest, TerrainsAndHeightMeshesNearestToTheRaisedPoint)
{
    ScopedObject<NavMeshData> ground;  // any loaded object stands for terrain data
    FlatTerrains terrains;
    terrains.heights = {{ground.object, 0.9f}};
    SetITerrainManager(&terrains);
    FillHeightMeshGrid(AddMesh(), 0, 0, 2, 1.0f, [](float, float) { return 1.0f; }, true);
    heightmaps.resize_initialized(2);
    HeightmapData& terrain = heightmaps[0];
    terrain.terrainData = PPtr<Object>(ground.object);
    heightmaps[1].terrainData.SetInstanceID(ground.object->GetInstanceID() + 1000);  // not loaded
    Register();
    EXPECT_EQ(1.0f, Adjusted(0.5f, 1.3f, 0.5f)) << "the mesh at 0.72 below, the terrain at 0.82";
    EXPECT_EQ(0.9f, Adjusted(5.0f, 1.3f, 5.0f)) << "beside the mesh";
    EXPECT_EQ(4, terrains.samples) << "both heightmaps asked each time";
    terrain.position.y = 0.1f;  // the terrain's origin lifts its heights
    float height = 0.0f;
    ASSERT_TRUE(query.terrainHeight(Vector3f(0.5f, 1.72f, 0.5f), height));
    EXPECT_EQ(1.0f, height);
    EXPECT_FALSE(query.terrainHeight(Vector3f(0.5f, 0.9f, 0.5f), height)) << "above the raised point";

    // The terrain module without heights answers nothing.
    class NoTerrains : public ITerrainManager
    {
    } none;
    SetITerrainManager(&none);
    query.resolveTerrainData();
    bool found = false;
    EXPECT_EQ(5.0f, Adjusted(5.0f, 5.0f, 5.0f, &found));
    EXPECT_FALSE(found);
    SetITerrainManager(nullptr);
    query.resolveTerrainData();
    EXPECT_EQ(1.0f, Adjusted(0.5f, 1.3f, 0.5f));
    EXPECT_FALSE(query.terrainHeight(Vector3f(5.0f, 5.0f, 5.0f), height));
}

TEST_F(HeightMeshQueryTest, ATerrainWhoseDataIsGoneHasNoGroundOnceResolved)
{
    FlatTerrains terrains;
    SetITerrainManager(&terrains);
    HeightmapData& terrain = heightmaps.push_back();
    {
        ScopedObject<NavMeshData> early;
        terrain.terrainData = PPtr<Object>(early.object);
        terrains.heights = {{early.object, 0.5f}};
        Register();
        EXPECT_EQ(0.5f, Adjusted(1.0f, 1.0f, 1.0f));
    }
    // Gone: resolved again before the next search, as before a crowd update.
    query.resolveTerrainData();
    bool found = true;
    EXPECT_EQ(1.0f, Adjusted(1.0f, 1.0f, 1.0f, &found));
    EXPECT_FALSE(found);
}

// Clipping keeps the side the normal points to, the crossing points in
// order; a triangle missing the column has no top.
TEST(HeightMeshClip, PlanesAndColumns)
{
    const Vector3f square[4] = {Vector3f(0, 0, 0), Vector3f(2, 1, 0), Vector3f(2, 1, 2), Vector3f(0, 0, 2)};
    Vector3f out[5];
    ASSERT_EQ(4, clipPolygonByPlane(square, 4, Vector3f(1, 0, 0), -1.0f, out));  // x >= 1
    EXPECT_EQ(Vector3f(1, 0.5f, 0), out[0]);
    EXPECT_EQ(Vector3f(2, 1, 0), out[1]);
    EXPECT_EQ(Vector3f(2, 1, 2), out[2]);
    EXPECT_EQ(Vector3f(1, 0.5f, 2), out[3]);
    EXPECT_EQ(0, clipPolygonByPlane(square, 4, Vector3f(1, 0, 0), -3.0f, out));
    EXPECT_EQ(4, clipPolygonByPlane(square, 4, Vector3f(0, 0, 1), 0.0f, out)) << "touching counts as inside";

    float top = 0.0f;
    const Vector3f a(0, 0, 0), b(4, 2, 0), c(0, 0, 4);
    ASSERT_TRUE(clippedTriangleTop(Vector3f(1, 5, 1), a, b, c, 0.5f, top));
    EXPECT_FLOAT_EQ(0.75f, top);  // x = 1.5 at the column's edge, 0.5 per unit
    EXPECT_FALSE(clippedTriangleTop(Vector3f(4, 5, 4), a, b, c, 0.5f, top));
}
}

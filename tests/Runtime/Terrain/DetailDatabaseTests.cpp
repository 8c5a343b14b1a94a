/*
 * Checks how a terrain's detail database turns instance counts per cell into patch meshes, packs
 * the prototype textures into one atlas and drops layers that name no prototype. The fixture holds
 * a 2 x 2 grid of patches with 8 x 8 cells each and two prototypes of different render modes. A
 * test adds layers to patches, calls OnLoaded and then builds a patch for one mode and density.
 * The meshes that come back belong to the fixture, which destroys them before the terrain data.
 */
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

namespace orvex::test
{
namespace
{
// Prototype 0 has render mode 2 and prototype 1 has mode 0, so the layer number given to
// AddDetailLayer also decides which mode's mesh the instances land in. No prototype has mode 1.
class DetailDatabaseTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        // The heights vary along both axes, so a mesh placed without regard to the ground would
        // not match the interpolated height.
        data = &MakeTerrainData("meadow", {1, Vector3f(2, 20, 2), [](int x, int y) { return 0.2f + 0.01f * (x % 5) + 0.005f * y; }});
        grass = &MakeTexture(32, 32, kTexFormatARGB32, [](int, int) { return ColorRGBA32(0, 200, 0, 255); });
        flowers = &MakeTexture(16, 16, kTexFormatARGB32, [](int, int) { return ColorRGBA32(200, 0, 200, 255); });
        DetailDatabase& details = data->m_DetailDatabase;
        for (Texture2D* texture : {grass, flowers})
        {
            DetailPrototype& prototype = details.m_DetailPrototypes.push_back();
            prototype.prototypeTexture = texture;
            prototype.renderMode = 2;
        }
        details.m_DetailPrototypes[1].renderMode = 0;
        SetDetailGrid(*data, 2, 8);
    }
    void TearDown() override
    {
        for (Mesh* mesh : meshes)
            DestroySingleObject(mesh);
        // The atlas test destroys the asset itself and clears this pointer, so it is null here
        // after that test.
        DestroySingleObject(data);
        DestroySingleObject(grass);
        DestroySingleObject(flowers);
        TerrainTest::TearDown();
    }
    Mesh* Build(int x, int z, int mode, float density)
    {
        // A patch with nothing to draw in this mode gives null. The null is passed on, since tests
        // expect it, but only real meshes are recorded for TearDown.
        Mesh* mesh = data->m_DetailDatabase.BuildPatchMesh(x, z, mode, density, data->m_Heightmap.TerrainSize());
        if (mesh != nullptr)
            meshes.push_back(mesh);
        return mesh;
    }
    static std::vector<Vector3f> Positions(Mesh& mesh)
    {
        // The vector gets its full size first because GetVertices writes straight into its
        // storage.
        std::vector<Vector3f> out(mesh.GetVertexCount());
        mesh.GetVertices(out.data());
        return out;
    }
    TerrainData* data = nullptr;
    Texture2D* grass = nullptr;
    Texture2D* flowers = nullptr;
    std::vector<Mesh*> meshes;
};

TEST_F(DetailDatabaseTest, InstanceCountsFollowTheDitherAndTheMeshesRepeat)
{
    AddDetailLayer(*data, 1, 0, 0, [](int, int) { return uint8_t(3); });
    // This layer has mode 0 and counts from 0 to 2. It shares the patch with the mode 2 layer, so
    // the totals below also show that a build takes only the layers of its own mode.
    AddDetailLayer(*data, 1, 0, 1, [](int i, int j) { return uint8_t((i + j) % 3); });
    DetailDatabase& details = data->m_DetailDatabase;
    details.OnLoaded();
    for (const float density : {1.0f, 0.5f, 0.3f})
    {
        SCOPED_TRACE(density);
        int expected = 0;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                expected += int(std::trunc(3.0 * density + (double(DetailDatabase::Dither(i, j)))));
        // Written as an implication, so each line tests only its own density; 0.3 is covered by
        // the vertex and index counts alone.
        EXPECT_TRUE(density != 1.0f || expected == 3 * 64) << "3 at every dither entry";
        EXPECT_TRUE(density != 0.5f || (expected > 64 && expected < 128)) << "1 or 2 by the cell's entry";
        Mesh* mesh = Build(1, 0, 2, density);
        ASSERT_NE(nullptr, mesh);
        // An instance is one quad: four vertices, and six indices for its two triangles.
        EXPECT_EQ(uint32_t(4 * expected), mesh->GetVertexCount());
        EXPECT_EQ(uint32_t(6 * expected), mesh->GetTotalIndexCount());
        EXPECT_EQ(61u, mesh->GetHideFlags());
        Mesh* again = Build(1, 0, 2, density);
        EXPECT_EQ(Positions(*mesh), Positions(*again)) << "seeded from the cell: the same mesh";
    }
    EXPECT_EQ(0.5f / 64.0f, DetailDatabase::Dither(0, 0));
    // Column 8 wraps to column 0, so this reads entry (0, 7). With the value above it shows
    // entries lying half a step inside 0 and 1, which is why a whole count is never rounded up.
    EXPECT_EQ(63.5f / 64.0f, DetailDatabase::Dither(8, 7)) << "the matrix repeats every 8 cells";
    EXPECT_EQ(nullptr, Build(1, 0, 1, 1.0f)) << "no layer of that mode";
    EXPECT_EQ(nullptr, Build(0, 0, 2, 1.0f)) << "an empty patch";
    EXPECT_TRUE(details.IsPatchEmpty(0, 1));
    EXPECT_FALSE(details.IsPatchEmpty(1, 0));

    // Instances sit on the ground of the patch and carry its coordinates.
    Mesh* mesh = Build(1, 0, 2, 1.0f);
    std::vector<Vector2f> uv1(mesh->GetVertexCount());
    mesh->GetUv(1, &uv1[0].x, 2);
    for (size_t v = 0; v < uv1.size(); v += 4)
    {
        // Patch (1, 0) covers the right half of the terrain in x and the near half in z, hence 0.5
        // to 1 and 0 to 0.5 in terrain coordinates.
        ASSERT_TRUE(uv1[v].x >= 0.5f && uv1[v].x <= 1.0f && uv1[v].y >= 0.0f && uv1[v].y <= 0.5f) << v;
        // Vertices 0 and 3 are the two bottom corners of a quad, so their midpoint is the
        // instance's foot, whose height must be that of the ground.
        const Vector3f base = (Positions(*mesh)[v] + Positions(*mesh)[v + 3]) * 0.5f;
        EXPECT_NEAR(data->m_Heightmap.InterpolatedHeightAt(uv1[v].x, uv1[v].y), base.y, 1e-4);
        break;
    }
}

TEST_F(DetailDatabaseTest, BillboardsCarryTheirCornersAndAPatchStopsAtFiftyThousandVertices)
{
    AddDetailLayer(*data, 0, 1, 1, [](int, int) { return uint8_t(1); });
    AddDetailLayer(*data, 1, 1, 0, [](int, int) { return uint8_t(255); });
    data->m_DetailDatabase.OnLoaded();
    Mesh* billboards = Build(0, 1, 0, 1.0f);
    ASSERT_NE(nullptr, billboards);
    ASSERT_EQ(4u * 64u, billboards->GetVertexCount());
    // A billboard's corner offsets travel in the tangent channel. Vertices lie stride bytes apart,
    // and memcpy reads each one without assuming its alignment.
    const StrideIterator tangents = billboards->GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
    ASSERT_NE(nullptr, tangents.pointer);
    Vector4f corners[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy(&corners[k], tangents.pointer + k * tangents.stride, sizeof(Vector4f));
    // The half width and height are taken from two corners of the mesh itself, so the checks below
    // test the shape and corner order of the quad whatever size the instance was given.
    const float h = -corners[0].x, H = corners[1].y;
    EXPECT_GT(h, 0.0f);
    EXPECT_EQ(Vector4f(-h, 0, 0, 0), corners[0]);
    EXPECT_EQ(Vector4f(-h, H, 0, 0), corners[1]);
    EXPECT_EQ(Vector4f(h, H, 0, 0), corners[2]);
    EXPECT_EQ(Vector4f(h, 0, 0, 0), corners[3]);
    const std::vector<Vector3f> at = Positions(*billboards);
    EXPECT_EQ(at[0], at[3]) << "every corner at the instance";
    EXPECT_GT(billboards->GetBounds().GetExtent().x, 0.5f * (at[0].x - at[4].x)) << "grown by the quads";

    // 255 in each of 64 cells of a 4-vertex quad: 12,500 instances, no more.
    Mesh* crowded = Build(1, 1, 2, 1.0f);
    ASSERT_NE(nullptr, crowded);
    EXPECT_EQ(uint32_t(DetailDatabase::kMaxPatchVertices), crowded->GetVertexCount());
}

TEST_F(DetailDatabaseTest, TexturesArePackedIntoTheAtlasAndInvalidLayersLeaveOnce)
{
    DetailDatabase& details = data->m_DetailDatabase;
    details.OnLoaded();
    Texture2D* atlas = details.GetAtlas();
    ASSERT_NE(nullptr, atlas);
    EXPECT_EQ(61u, atlas->GetHideFlags());
    EXPECT_FALSE(details.ArePrototypesDirty());
    // One corner of each prototype's quad is enough to tell the regions apart.
    const Vector2f a = details.m_DetailPrototypes[0].uvs[2], b = details.m_DetailPrototypes[1].uvs[2];
    EXPECT_NE(a, b) << "each prototype's quad maps to its own region";
    EXPECT_TRUE(a.x <= 1.0f && a.y <= 1.0f && b.x <= 1.0f && b.y <= 1.0f);

    // Layer 7 goes onto two patches but must be reported once. Patch (1, 1) gets a valid layer 1
    // followed by the invalid 9, so a removal there has to leave the other layer intact.
    for (int z = 0; z < 2; ++z)
        AddDetailLayer(*data, 0, z, 7, [](int, int) { return uint8_t(1); });
    AddDetailLayer(*data, 1, 1, 1, [](int, int) { return uint8_t(2); });
    AddDetailLayer(*data, 1, 1, 9, [](int, int) { return uint8_t(3); });
    // With five prototypes the valid layers are 0 to 4, so 7 and 9 are out of range while 1 stays.
    details.m_DetailPrototypes.resize_initialized(5);
    LogCapture log;
    data->CheckConsistency();
    EXPECT_EQ(1u, log.CountContaining("Detail removed: invalid detail layer 7"));
    EXPECT_EQ(1u, log.CountContaining("Detail removed: invalid detail layer 9"));
    EXPECT_LT(log.AllText().find("layer 7"), log.AllText().find("layer 9"));
    // Patches are stored row by row: x 1 + z 1 * 2 = 3. One remaining layer of 8 x 8 cells leaves
    // 64 counts out of 128.
    const DetailPatch& kept = details.m_Patches[3];
    ASSERT_EQ(1u, kept.layerIndices.size());
    EXPECT_EQ(1, kept.layerIndices[0]);
    EXPECT_EQ(64u, kept.numberOfObjects.size());
    EXPECT_EQ(2, kept.numberOfObjects[63]) << "the kept layer's counts move with it";
    EXPECT_TRUE(details.IsPatchEmpty(0, 0));

    // The ID is read while the atlas still exists; after the asset is destroyed the atlas pointer
    // must not be followed.
    const InstanceID atlasID = atlas->GetInstanceID();
    DestroySingleObject(data);
    // Keeps TearDown from destroying the same asset a second time.
    data = nullptr;
    EXPECT_EQ(nullptr, FindLoadedObject(atlasID)) << "the asset takes its atlas with it";
}
}  // namespace
}  // namespace orvex::test

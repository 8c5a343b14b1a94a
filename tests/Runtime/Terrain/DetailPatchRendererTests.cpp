/*
 * Checks which terrain detail patches are built, cached, drawn and released as a camera moves, and
 * what their materials and shaders receive. Each test fills a grid of patches and creates a
 * terrain over it, then culls with the camera, which makes the terrain's renderer set and fills
 * the camera's list of intermediate renderers. The renderer keeps one cache per render mode, and
 * the tests compare those entries with the camera's list. Shaders have to be mapped and details
 * filled before the first cull.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Terrain/DetailPatchRenderer.h"
#include "tests/Runtime/Terrain/TerrainSceneFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
const char* const kBillboardShader = "Hidden/TerrainEngine/Details/BillboardWavingDoublePass";
const char* const kVertexLitShader = "Hidden/TerrainEngine/Details/Vertexlit";
const char* const kGrassShader = "Hidden/TerrainEngine/Details/WavingDoublePass";

// The smallest shader text the tests need: it parses, and it declares _Cutoff so that the value
// the renderer puts on its material can be read back.
std::string DetailShader(const char* name)
{
    return std::string("Shader \"") + name +
           "\" { Properties { _MainTex (\"b\", 2D) = \"white\" {} _Cutoff (\"c\", Float) = 0.5 } "
           "SubShader { Pass { } } }";
}

// A flat 1000 x 1000 terrain whose detail grid has a grass-mesh layer and a
// billboard layer on every patch, and a camera at its centre looking north.
class DetailRendererTest : public TerrainSceneTest
{
protected:
    void SetUp() override
    {
        TerrainSceneTest::SetUp();
        // The heightmap spacing is 1000 / 32 = 31.25, so 32 steps span the 1000 units. Zero height
        // everywhere leaves distance and view direction as what decides whether a patch is seen.
        flat = &MakeTerrainData("flat", {1, Vector3f(1000.0f / 32.0f, 20, 1000.0f / 32.0f), [](int, int) { return 0.0f; }});
        grass = &MakeTexture(8, 8, kTexFormatARGB32, [](int, int) { return ColorRGBA32(0, 200, 0, 255); });
        DetailDatabase& details = flat->m_DetailDatabase;
        // The order fixes the layer numbers: layer 0 is the mode 2 grass mesh and layer 1 the mode
        // 0 billboard. Mode 1 gets no prototype.
        for (int mode : {2, 0})
        {
            DetailPrototype& prototype = details.m_DetailPrototypes.push_back();
            prototype.prototypeTexture = grass;
            prototype.renderMode = mode;
        }
        camera->GetGameObject().GetComponentTransform().SetPosition(Vector3f(500, 2, 500));
    }
    void TearDown() override
    {
        DestroySingleObject(flat);
        DestroySingleObject(grass);
        TerrainSceneTest::TearDown();
    }
    // patches^2 patches of samples^2 cells, count instances a cell in both layers.
    void FillDetails(int patches, int samples, uint8_t count)
    {
        SetDetailGrid(*flat, patches, samples);
        for (int z = 0; z < patches; ++z)
            for (int x = 0; x < patches; ++x)
                for (uint8_t layer : {0, 1})
                    AddDetailLayer(*flat, x, z, layer, [count](int, int) { return count; });
        // Runs after the last layer is added, so the database is brought up to date with the whole
        // grid before a renderer asks it for meshes.
        flat->m_DetailDatabase.OnLoaded();
    }
    void MapDetailShaders()
    {
        for (const char* name : {kBillboardShader, kVertexLitShader, kGrassShader})
            Map(name, DetailShader(name));
    }
    // The ground is not drawn: the camera's list holds details only.
    Terrain& MakeMeadow()
    {
        Terrain& terrain = MakeTerrain("meadow", Vector3f::zero, flat);
        terrain.m_DrawHeightmap = false;
        return terrain;
    }
    // The grass of every patch on a 64 x 64 grid, drawn once by the camera at the centre.
    Terrain& CulledMeadow()
    {
        // With 64 patches along 1000 units, a patch is 15.625 wide and the camera at 500 stands at
        // the corner of patch 32.
        MapDetailShaders();
        FillDetails(64, 2, 1);
        Terrain& terrain = MakeMeadow();
        Cull(*camera);
        return terrain;
    }
    // Expects exactly one renderer set, so it suits tests that have culled with a single camera.
    // The reference stays in use across later frames.
    DetailPatchRenderer& DetailsOf(Terrain& terrain)
    {
        EXPECT_EQ(1u, terrain.GetRendererSets().size());
        return *terrain.GetRendererSets()[0].details;
    }
    // Draws one more frame from the given place. The camera moves first so that the cull sees the
    // new position, and the old frame is ended before culling so that the list can be counted as
    // the nodes of this draw alone.
    void Step(const Vector3f& at)
    {
        camera->GetGameObject().GetComponentTransform().SetPosition(at);
        NextFrame();
        EndFrame(*camera);
        Cull(*camera);
    }
    // IDs are collected rather than pointers, because a test compares them after some of the
    // meshes may have been destroyed. Entries without a mesh have ID 0 and are left out.
    static std::set<InstanceID> CachedMeshes(const DetailPatchRenderer& r, int mode)
    {
        std::set<InstanceID> ids;
        for (const auto& item : r.GetCache(mode))
            if (item.second.mesh.GetInstanceID() != 0)
                ids.insert(item.second.mesh.GetInstanceID());
        return ids;
    }
    TerrainData* flat = nullptr;
    Texture2D* grass = nullptr;
};

TEST_F(DetailRendererTest, TheVisitedRangeFollowsTheCameraAndWhatItLeavesIsReleased)
{
    Terrain& terrain = CulledMeadow();
    DetailPatchRenderer& r = DetailsOf(terrain);
    int x0, x1, z0, z1;
    r.GetLastRange(x0, x1, z0, z1);
    EXPECT_EQ((std::vector<int>{25, 39, 25, 39}), (std::vector<int>{x0, x1, z0, z1})) << "centre 32, radius 7";
    for (int mode : {0, 2})
    {
        // Columns and rows 25 to 39 are 15 each, and 15 * 15 = 225 entries, whether or not they
        // are in view.
        ASSERT_EQ(225u, r.GetCache(mode).size()) << mode;
        for (const auto& [key, entry] : r.GetCache(mode))
        {
            // The key numbers patches row by row, so (25, 25) is 25 + 64 * 25 = 1625.
            EXPECT_EQ(key, entry.x + 64 * entry.z);
            EXPECT_TRUE(entry.x >= 25 && entry.x <= 39 && entry.z >= 25 && entry.z <= 39) << key;
        }
    }
    for (const auto& [key, entry] : r.GetCache(1))
        EXPECT_TRUE(entry.empty && !entry.visible) << "no vertex-lit layer: built once, found empty";

    // Drawn: the visible entries only, within the distance and in front.
    const IntermediateRenderers& list = camera->GetIntermediateRenderers();
    // Each visible entry must have put exactly one node on the camera's list, so both caches are
    // counted together.
    size_t visible = 0;
    for (int mode : {0, 2})
        for (const auto& [key, entry] : r.GetCache(mode))
            visible += entry.visible ? 1 : 0;
    ASSERT_GT(visible, 0u);
    ASSERT_EQ(visible, list.size());
    for (size_t i = 0; i < list.size(); ++i)
    {
        BaseRenderer* node = list.GetNodes()[i].renderer;
        const int material = node->GetMaterialID(0).GetInstanceID();
        EXPECT_TRUE(material == r.GetMaterial(0)->GetInstanceID() || material == r.GetMaterial(2)->GetInstanceID());
        AABB world;
        node->GetWorldAABB(world);
        // The camera looks along +z from 500. The allowance of 16 is just over one patch width,
        // for patches that straddle the camera's position.
        EXPECT_GE(world.GetMax().z, 500.0f - 16.0f) << "patches behind the camera are culled";
    }

    // A density change reaches only the patches built afterwards.
    const std::set<InstanceID> before = CachedMeshes(r, 2);
    const uint32_t fullCount = static_cast<Mesh*>(r.GetCache(2).begin()->second.mesh)->GetVertexCount();
    terrain.m_DetailObjectDensity = 0.25f;
    // Sixteen patches are 250 units, which puts the camera at x = 750 in patch 48; 48 - 7 = 41 is
    // the new first column.
    Step(Vector3f(500 + 16 * 15.625f, 2, 500));
    r.GetLastRange(x0, x1, z0, z1);
    EXPECT_EQ(41, x0) << "moved sixteen patches east";
    for (const auto& [key, entry] : r.GetCache(2))
    {
        const Mesh* mesh = entry.mesh;
        ASSERT_NE(nullptr, mesh);
        // A mesh ID seen before the step marks a patch built at the former density, which is
        // possible only up to column 39. Later columns were built at 0.25, where a count of 1
        // survives only in cells whose dither entry is at least 0.75.
        const bool old = before.count(entry.mesh.GetInstanceID()) != 0;
        EXPECT_EQ(old, entry.x <= 39) << key;
        if (old)
        {
            EXPECT_EQ(fullCount, mesh->GetVertexCount());
        }
        else
        {
            EXPECT_LT(mesh->GetVertexCount(), fullCount);
        }
    }
    for (InstanceID id : before)
    {
        // Looks for the old mesh among the entries still cached. The PPtr made from its ID
        // resolves to null once the mesh is gone, so a mesh must exist exactly as long as the
        // cache holds it.
        const bool kept = r.GetCache(2).end() != std::find_if(r.GetCache(2).begin(), r.GetCache(2).end(),
                                                              [id](const auto& item) {
                                                                  return item.second.mesh.GetInstanceID() == id;
                                                              });
        EXPECT_EQ(kept, static_cast<Mesh*>(PPtr<Mesh>(id)) != nullptr) << "a released patch's mesh is destroyed";
    }

    // Far outside the terrain the range is the corner patch; everything else goes.
    Step(Vector3f(5000, 2, 5000));
    r.GetLastRange(x0, x1, z0, z1);
    // Both ends of the range are clamped to the last patch, 63, instead of becoming empty or
    // running past the grid.
    EXPECT_EQ((std::vector<int>{63, 63, 63, 63}), (std::vector<int>{x0, x1, z0, z1}));
    for (int mode : {0, 2})
    {
        ASSERT_EQ(1u, r.GetCache(mode).size());
        EXPECT_EQ(63 + 63 * 64, r.GetCache(mode).begin()->first);
    }
    EXPECT_EQ(0u, camera->GetIntermediateRenderers().size()) << "nothing within the distance";
}

// A draw from where the last one was reuses that draw's visits: it must
// show what a fresh renderer shows, follow the camera's turn, and drop a
// mesh that others destroyed.
TEST_F(DetailRendererTest, ARepeatedDrawShowsWhatAFreshRendererShowsAndNoDestroyedMesh)
{
    Terrain& terrain = CulledMeadow();
    DetailPatchRenderer& r = DetailsOf(terrain);
    // Collects the visible patches of both modes in one set. Keys on the 64 x 64 grid go up to
    // 4095, so adding mode * 100000 keeps them apart: patch (32, 32) is 2080 in mode 0 and 202080
    // in mode 2.
    auto shown = [](const DetailPatchRenderer& renderer) {
        std::set<int> keys;
        for (int mode : {0, 2})
            for (const auto& [key, entry] : renderer.GetCache(mode))
                if (entry.visible)
                    keys.insert(key + mode * 100000);
        return keys;
    };
    const Vector3f at(500, 2, 500);
    // The angles are radians: ahead, about half a turn, and one in between. The position never
    // changes, so visits can be reused while visibility still has to be worked out anew for each
    // direction.
    for (float turn : {0.0f, 3.1415927f, 1.2f})
    {
        SCOPED_TRACE(turn);
        camera->GetGameObject().GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0, turn, 0)));
        Step(at);
        const std::set<int> repeated = shown(r);
        ASSERT_FALSE(repeated.empty());
        EXPECT_EQ(repeated.size(), camera->GetIntermediateRenderers().size());
        // Reused entries must carry the current draw's number too, including the empty ones of
        // mode 1, or they would look like patches the camera has left.
        for (int mode : {0, 1, 2})
            for (const auto& [key, entry] : r.GetCache(mode))
                EXPECT_EQ(r.GetDrawCounter(), entry.lastVisit) << key;
        // This renderer has no earlier draw to reuse, so it shows the plain result. It draws for
        // the same camera, which is why the camera's list is counted before this point.
        DetailPatchRenderer fresh(PPtr<TerrainData>(flat), Vector3f::zero);
        fresh.Draw(*camera, 0, true, terrain.m_DetailObjectDistance, terrain.m_DetailObjectDensity);
        EXPECT_EQ(shown(fresh), repeated);
    }

    // A shown mesh destroyed by others: the next draw leaves it out.
    const auto victim = std::find_if(r.GetCache(2).begin(), r.GetCache(2).end(),
                                     [](const auto& item) { return item.second.visible; });
    ASSERT_NE(r.GetCache(2).end(), victim);
    // The key and the count are copied now, since the next draw may change the cache and the
    // iterator should not be relied on after it.
    const int victimKey = victim->first;
    Mesh* mesh = victim->second.mesh;
    const size_t before = shown(r).size();
    DestroySingleObject(mesh);
    Step(at);
    EXPECT_EQ(before - 1, camera->GetIntermediateRenderers().size());
    EXPECT_FALSE(r.GetCache(2).at(victimKey).visible);
    // Only the address of the destroyed mesh is compared; the pointer is never followed.
    for (size_t i = 0; i < camera->GetIntermediateRenderers().size(); ++i)
        EXPECT_NE(static_cast<const void*>(mesh),
                  static_cast<IntermediateRenderer*>(camera->GetIntermediateRenderers().GetNodes()[i].renderer)->GetMesh());
}

TEST_F(DetailRendererTest, WithoutReleaseEveryPatchIsBuiltOnceAndKept)
{
    MapDetailShaders();
    FillDetails(16, 2, 1);
    Terrain& terrain = MakeMeadow();
    // Set before the first cull, because that draw already builds the whole grid of 16 * 16 = 256
    // patches when release is off.
    terrain.m_ReleaseDistantDetails = false;
    Cull(*camera);
    DetailPatchRenderer& r = DetailsOf(terrain);
    const std::set<InstanceID> built = CachedMeshes(r, 2);
    EXPECT_EQ(256u, built.size()) << "every patch on the first draw";
    for (const auto& [key, entry] : r.GetCache(2))
    {
        int x0, x1, z0, z1;
        r.GetLastRange(x0, x1, z0, z1);
        // Without release the cache reaches beyond the visited range, so being cached says nothing
        // about being drawn.
        if (entry.x < x0 || entry.x > x1 || entry.z < z0 || entry.z > z1)
        {
            EXPECT_FALSE(entry.visible) << "outside the range: not visible";
        }
    }
    Step(Vector3f(-3000, 2, -3000));
    // Equal sets of IDs rule out rebuilding as well as release, since a rebuilt mesh would be a
    // new object with another ID.
    EXPECT_EQ(built, CachedMeshes(r, 2)) << "none released, none rebuilt";
    EXPECT_EQ(0u, camera->GetIntermediateRenderers().size());

    // Details off by distance or flag: nothing drawn, the cache kept.
    Step(Vector3f(500, 2, 500));
    EXPECT_GT(camera->GetIntermediateRenderers().size(), 0u);
    // The unary plus turns each captureless lambda into a plain function pointer. The three
    // closures have different types, and the braced list needs a single one.
    for (auto off : {+[](Terrain& t) { t.m_DetailObjectDistance = 0.001f; },
                     +[](Terrain& t) { t.m_RenderFlags = Terrain::kRenderHeightmap | Terrain::kRenderTrees; },
                     +[](Terrain& t) { t.m_DrawTreesAndFoliage = false; }})
    {
        // The settings are saved here and put back at the end of the pass, so each way of
        // switching details off is tested alone.
        const float distance = terrain.m_DetailObjectDistance;
        const int flags = terrain.m_RenderFlags;
        off(terrain);
        // An unchanged counter shows that the renderer did not count a draw at all, rather than
        // drawing and finding nothing visible.
        const int counter = r.GetDrawCounter();
        Step(Vector3f(500, 2, 500));
        EXPECT_EQ(counter, r.GetDrawCounter());
        terrain.m_DetailObjectDistance = distance;
        terrain.m_RenderFlags = flags;
        terrain.m_DrawTreesAndFoliage = true;
    }
}

TEST_F(DetailRendererTest, TheShadersSeeTheCameraAndTheWindAndAnUnsupportedBillboardDrawsNoBillboards)
{
    MapDetailShaders();
    // The billboard shader does not parse: the device cannot run it.
    Map(kBillboardShader, "Shader \"Broken\" { SubShader { Pass { } }");
    FillDetails(8, 2, 1);
    Terrain& terrain = MakeMeadow();
    flat->m_DetailDatabase.m_WavingGrassStrength = 2.0f;
    flat->m_DetailDatabase.m_WavingGrassSpeed = 0.5f;
    flat->m_DetailDatabase.m_WavingGrassAmount = 0.25f;
    Cull(*camera);
    DetailPatchRenderer& r = DetailsOf(terrain);
    // The cache stays empty, not merely invisible: with no usable shader the patches of this mode
    // are not even visited. Mode 2 carries on as usual.
    EXPECT_TRUE(r.GetCache(0).empty()) << "no billboard grass";
    EXPECT_FALSE(r.GetCache(2).empty());
    for (int mode = 0; mode < 3; ++mode)
    {
        Orvex::Material* material = r.GetMaterial(mode);
        ASSERT_NE(nullptr, material);
        EXPECT_EQ(61u, material->GetHideFlags());
        if (mode == 0)
            continue;  // the broken shader has no such property
        EXPECT_EQ(DetailPatchRenderer::kCutoff, material->GetFloat(FastPropertyName::FromText("_Cutoff"))) << mode;
    }

    // The wind time is read before one more frame, because only its advance can be predicted:
    // delta time times 2, the strength set above, times 0.05.
    const float wind = r.GetWindTime();
    NextFrame();
    EndFrame(*camera);
    Cull(*camera);
    EXPECT_FLOAT_EQ(wind + GetTimeManager().GetDeltaTime() * 2.0f * 0.05f, r.GetWindTime());
    // This is a reference to the camera's own list, so after the later cull it shows the new
    // nodes.
    const IntermediateRenderers& list = camera->GetIntermediateRenderers();
    ASSERT_GT(list.size(), 0u);
    const RenderNodeMesh node = list.GetNodes()[0].renderer->GetRenderNodeMesh();
    ASSERT_NE(nullptr, node.propertyBlock);
    const ShaderPropertyBlock& block = *node.propertyBlock;
    // A missing vector comes back as -9 in each part, which none of the expected values contain,
    // so the comparison fails instead of following a null pointer.
    auto vec = [&block](const char* name) {
        const float* v = block.GetVector(FastPropertyName::FromText(name));
        return v != nullptr ? Vector4f(v[0], v[1], v[2], v[3]) : Vector4f(-9, -9, -9, -9);
    };
    // The detail distance is 80, so its square is 6400; the last part holds the reciprocal of that
    // square, while _WaveAndDistance and _maxDistanceSqr carry the square itself.
    EXPECT_EQ(Vector4f(500, 2, 500, 1.0f / 6400.0f), vec("_CameraPosition"));
    EXPECT_EQ(Vector4f(r.GetWindTime(), 0.2f, 1.5f, 6400.0f), vec("_WaveAndDistance"));
    // The camera has not been turned, so its right and up are the world's x and y axes.
    EXPECT_EQ(Vector4f(1, 0, 0, 0), vec("_CameraRight"));
    EXPECT_EQ(Vector4f(0, 1, 0, 0), vec("_CameraUp"));
    ASSERT_NE(nullptr, block.GetFloat(FastPropertyName::FromText("_maxDistanceSqr")));
    EXPECT_EQ(6400.0f, *block.GetFloat(FastPropertyName::FromText("_maxDistanceSqr")));

    // Looking straight down the world's up has no part across the view:
    // both vectors fall under the length limit and become zero.
    camera->GetGameObject().GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(1.5707964f, 0, 0)));
    // From a height of 30 the ground below is still within the distance of 80, so there are nodes
    // whose property block can be read.
    camera->GetGameObject().GetComponentTransform().SetPosition(Vector3f(500, 30, 500));
    EndFrame(*camera);
    Cull(*camera);
    ASSERT_GT(list.size(), 0u);
    const ShaderPropertyBlock& down = *list.GetNodes()[0].renderer->GetRenderNodeMesh().propertyBlock;
    for (const char* name : {"_CameraUp", "_CameraRight"})
    {
        const float* v = down.GetVector(FastPropertyName::FromText(name));
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(Vector4f(0, 0, 0, 0), Vector4f(v[0], v[1], v[2], v[3])) << name;
    }
}

// None of the three detail shaders is mapped here, so each mode's material has to take the
// fallback.
TEST_F(DetailRendererTest, MissingDetailShadersFallBackToDiffuseWithOneError)
{
    FillDetails(4, 2, 1);
    // The capture starts before the first cull, which is when the renderer looks for its shaders.
    LogCapture log;
    Terrain& terrain = MakeMeadow();
    Cull(*camera);
    // A second camera gets a renderer set of its own, whose renderer looks for the shaders again.
    // That gives the message a second chance to appear.
    Camera& second = MakeCamera("second", Vector3f(500, 2, 400));
    manager->CullAllTerrains(second, second.GetCullingMask());
    ASSERT_EQ(2u, terrain.GetRendererSets().size());
    for (const Terrain::RendererSet& set : terrain.GetRendererSets())
        for (int mode = 0; mode < 3; ++mode)
            EXPECT_STREQ("Diffuse", set.details->GetMaterial(mode)->GetShader()->GetName());
    // At most one, not exactly one: the message comes once in a run, so an earlier test in the
    // same process may already have caused it.
    EXPECT_LE(log.CountContaining("Unable to find shaders used for the terrain engine. Please include "
                                  "Nature/Terrain/Diffuse shader in Graphics settings."),
              1u)
        << "once a run";
}
}  // namespace

/*
 * Checks how trees on a flat terrain are split into cells, drawn as meshes, LOD renderers or
 * billboards, lit, given wind and probes, and put into batches. Tests on the fixture fill the tree
 * database first; MakeWoods then builds the prototype records and the terrain, and a cull, called
 * directly or through Step, produces the state that is checked. Later frames come from Step, which
 * lets a test change a setting and see what is kept or released. The last test needs no scene and
 * calls the batch splitting function directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Renderers/BillboardAsset.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeInstanceRenderers.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "tests/Runtime/Terrain/TreeSceneFixture.h"

using namespace orvex::test;

namespace
{
// Copies the indices out of the engine's temporary array, so a list can be kept across frames and
// compared with EXPECT_EQ.
std::vector<int32_t> Triangles(const Mesh& mesh)
{
    dynamic_array<int32_t> out = dynamic_array<int32_t>(kMemTempAlloc);
    mesh.GetTriangles(out);
    return std::vector<int32_t>(out.begin(), out.end());
}

// A flat 1000 x 1000 terrain with a mesh-tree prototype (1 wide, 8 tall) and
// the scene camera on the ground at its south edge looking north.
class TreeRendererTest : public TreeSceneTest
{
protected:
    void SetUp() override
    {
        TreeSceneTest::SetUp();
        // Tree positions are fractions of the terrain's size, so on these 1000 units a position of
        // 0.5 is 500 in the world and 0.001 is one unit.
        flat = &MakeTerrainData("woods", {1, Vector3f(1000.0f / 32.0f, 20, 1000.0f / 32.0f), [](int, int) { return 0.0f; }});
        AddPrototype(*flat, MeshTree("pine", 0.5f, 4.0f));
        camera->GetGameObject().GetComponentTransform().SetPosition(Vector3f(500, 1, 0));
        camera->SetFarClipPlane(2000.0f);
    }
    void TearDown() override
    {
        DestroySingleObject(flat);
        TreeSceneTest::TearDown();
    }
    // Trees in a column north of the camera at the given distances.
    void Column(const std::vector<float>& distances)
    {
        // The camera stands at x 500 and z 0, so a tree at d / 1000 lies d units straight ahead.
        // Trees are appended, so if this is the first call to add any, instance i is the one at
        // distances[i].
        for (float d : distances)
            AddTree(*flat, Vector3f(0.5f, 0.0f, d / 1000.0f), 0);
    }
    // RefreshPrototypes builds the prototype records from m_TreePrototypes, so prototypes have to
    // be added before this call; the tests add their trees first as well.
    Terrain& MakeWoods()
    {
        flat->m_TreeDatabase.RefreshPrototypes();
        Terrain& terrain = MakeTerrain("woods", Vector3f::zero, flat);
        terrain.m_DrawHeightmap = false;
        terrain.m_RenderFlags = Terrain::kRenderHeightmap | Terrain::kRenderTrees;
        return terrain;
    }
    // Called after a cull in every test. The count is an EXPECT because a fatal assertion can only
    // be used in a function that returns void.
    TreeRenderer& TreesOf(Terrain& terrain)
    {
        EXPECT_EQ(1u, terrain.GetRendererSets().size());
        return *terrain.GetRendererSets()[0].trees;
    }
    // Moves to the next frame and culls again, so that changed terrain settings, a moved camera or
    // destroyed objects take effect.
    void Step()
    {
        NextFrame();
        EndFrame(*camera);
        Cull(*camera);
    }
    // Instances drawn as billboards this frame: in cached cells or the far list.
    static std::set<uint32_t> Billboards(const TreeRenderer& r)
    {
        std::set<uint32_t> out(r.GetBillboards().begin(), r.GetBillboards().end());
        for (const TreeRenderer::Cell* cell : r.GetBillboardCells())
            out.insert(cell->instances.begin(), cell->instances.end());
        return out;
    }
    static float Distance(const TreeInstance& tree) { return std::sqrt(tree.temporaryDistance); }
    const float* BlockFloat(const ShaderPropertyBlock& block, const char* name)
    {
        return block.GetFloat(FastPropertyName::FromText(name));
    }
    TerrainData* flat = nullptr;
};

// Walks the cells with an explicit stack, checking the plane of each inner cell and collecting the
// instances of each leaf.
TEST_F(TreeRendererTest, TheCellTreeSplitsAtTheLongerSideUntilFiveHundredOrAPoint)
{
    // 1,200 trees on a 40 x 30 grid, and 600 more on one spot.
    for (int i = 0; i < 1200; ++i)
        AddTree(*flat, Vector3f((i % 40) / 40.0f, 0, (i / 40) / 30.0f), 0);
    // All 600 share the world point (900, 950). No plane can part equal positions, so their leaf
    // has to stay over kLeafLimit.
    for (int i = 0; i < 600; ++i)
        AddTree(*flat, Vector3f(0.9f, 0, 0.95f), 0);
    Terrain& terrain = MakeWoods();
    Cull(*camera);
    const TreeRenderer::Cell* root = TreesOf(terrain).GetRoot();
    ASSERT_NE(nullptr, root);
    std::vector<uint32_t> seen;
    size_t oversized = 0;
    std::vector<const TreeRenderer::Cell*> stack{root};
    while (!stack.empty())
    {
        const TreeRenderer::Cell* cell = stack.back();
        stack.pop_back();
        if (cell->IsLeaf())
        {
            seen.insert(seen.end(), cell->instances.begin(), cell->instances.end());
            oversized += cell->instances.size() > TreeRenderer::kLeafLimit ? 1 : 0;
            continue;
        }
        EXPECT_TRUE(cell->instances.empty());
        EXPECT_TRUE(cell->normal == Vector3f(1, 0, 0) || cell->normal == Vector3f(0, 0, 1));
        // The left child holds the plane's positive side.
        for (uint32_t i : cell->left->instances)
        {
            // For a plane at x = 500 the normal is (1, 0, 0) and the distance -500, so a tree at x
            // = 600 gives 100, the positive side. An inner left child has no instances, so this
            // loop only tests left children that are leaves.
            const Vector3f w = TreeDatabase::GetTreeWorldPosition(flat->m_TreeDatabase.m_TreeInstances[i],
                                                                  flat->m_Heightmap.TerrainSize(), Vector3f::zero);
            EXPECT_GT(Dot(cell->normal, w) + cell->distance, 0.0f);
        }
        stack.push_back(cell->left);
        stack.push_back(cell->right);
    }
    // Leaves come in walk order, so the list is sorted before it is matched with 0 to 1799. Count
    // and match together rule out a lost tree and a tree held by two leaves.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(1800u, seen.size());
    for (uint32_t i = 0; i < 1800; ++i)
        ASSERT_EQ(i, seen[i]) << "each tree in one leaf";
    EXPECT_EQ(1u, oversized) << "the 600 on one spot cannot be split";
}

TEST_F(TreeRendererTest, DistancesDecideMeshesTheSquashBandAndBillboards)
{
    std::vector<float> distances;
    // Gives 59 trees, from 10 to 590, so that each limit in the table falls on a tree and shows
    // which side the limit itself belongs to.
    for (float d = 10; d < 600; d += 10)
        distances.push_back(d);
    Column(distances);
    Terrain& terrain = MakeWoods();
    // meshEnd is the first distance no longer drawn as a mesh, squashFrom the last at full size,
    // and treeEnd the first with nothing drawn. In the second row meshes stand at 10 to 60, only
    // the one at 60 is squashed, and billboards run from 70 to 490.
    struct Case
    {
        float tree, billboard, crossFade;
        bool imposter;
        float meshEnd, squashFrom, treeEnd;
    } cases[] = {
        {100, 150, 30, true, 100, 100, 100},   // billboards from 100: the distance is the tree distance
        {500, 50, 20, true, 70, 50, 500},      // squashed 50 to 70, billboards to 500
        {500, 50, -5, true, 50, 50, 500},      // a negative cross-fade: no band
        {500, 50, 20, false, 50, 50, 50},      // no imposter: trees end at the billboard distance
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.tree << " " << c.billboard << " " << c.crossFade << " " << c.imposter);
        // Render texture support decides whether the imposter is enabled, so it is set before the
        // cull in Step.
        GetGraphicsCaps().renderTexturesSupported = c.imposter;
        terrain.m_TreeDistance = c.tree;
        terrain.m_TreeBillboardDistance = c.billboard;
        terrain.m_TreeCrossFadeLength = c.crossFade;
        Step();
        TreeRenderer& r = TreesOf(terrain);
        EXPECT_EQ(c.imposter, r.GetImposter()->IsEnabled());
        const dynamic_array<TreeInstance>& trees = flat->m_TreeDatabase.m_TreeInstances;
        const std::set<uint32_t> billboards = Billboards(r);
        std::set<uint32_t> meshes(r.GetVisibleMeshTrees().begin(), r.GetVisibleMeshTrees().end());
        for (uint32_t i = 0; i < trees.size(); ++i)
        {
            const float d = distances[i];
            const bool mesh = meshes.count(i) != 0, billboard = billboards.count(i) != 0;
            // The two checks exclude each other, so no tree may be drawn both ways, and from
            // treeEnd on a tree must be drawn in neither.
            EXPECT_EQ(d < c.meshEnd, mesh) << d;
            EXPECT_EQ(d >= c.meshEnd && d < c.treeEnd, billboard) << d;
            if (!mesh)
                continue;
            LegacyTreeInstanceRenderer* renderer = r.GetMeshTreeRenderer(i);
            ASSERT_NE(nullptr, renderer);
            const float squash = *BlockFloat(renderer->GetOwnPropertyBlock(), "_SquashAmount");
            if (d <= c.squashFrom)
            {
                EXPECT_EQ(1.0f, squash) << d;
                EXPECT_EQ(1, renderer->GetCastShadows()) << "full trees cast shadows";
            }
            else
            {
                // A smooth step from full size towards 0.04 over the 20 units after the billboard
                // distance. At 60, with billboards set to 50, t is 0.5, fade is 0.75 - 0.25 = 0.5
                // and the squash is 0.5 + 0.5 x 0.04 = 0.52. The fixed 20 fits because only the
                // second row has a band.
                const double t = (c.billboard + 20.0 - d) / 20.0, fade = 3 * t * t - 2 * t * t * t;
                EXPECT_NEAR(fade + (1 - fade) * 0.04, squash, 1e-5) << d;
                EXPECT_EQ(0, renderer->GetCastShadows()) << "squashed trees cast none";
            }
        }
    }
}

// Follows one far cell through three frames: its mesh is built and sorted, kept after a small
// camera move, and destroyed once the cell is out of range.
TEST_F(TreeRendererTest, FarCellsKeepTheirSortedMeshWithinASectorAndListOrderOverTheCell)
{
    // Two clusters beyond the mesh range: west and north-east, 600 trees each.
    for (int i = 0; i < 600; ++i)
        AddTree(*flat, Vector3f(0.1f + (i % 20) * 0.002f, 0, 0.5f + (i / 20) * 0.002f), 0);
    for (int i = 0; i < 600; ++i)
        AddTree(*flat, Vector3f(0.8f + (i % 20) * 0.002f, 0, 0.8f + (i / 20) * 0.002f), 0);
    Terrain& terrain = MakeWoods();
    terrain.m_TreeDistance = 2000;
    terrain.m_TreeBillboardDistance = 50;
    terrain.m_TreeCrossFadeLength = 0;
    Cull(*camera);
    TreeRenderer& r = TreesOf(terrain);
    ASSERT_FALSE(r.GetBillboardCells().empty());
    const TreeRenderer::Cell* cell = r.GetBillboardCells()[0];
    Mesh* mesh = cell->mesh;
    ASSERT_NE(nullptr, mesh);
    EXPECT_STREQ("tree billboard", mesh->GetName());
    EXPECT_EQ(61u, mesh->GetHideFlags());
    EXPECT_EQ(4 * cell->instances.size(), mesh->GetVertexCount());
    EXPECT_EQ(TreeRenderer::SectorOf(camera->GetPosition(), cell->min, cell->max), cell->sortedSector);
    const std::vector<int32_t> indices = Triangles(*mesh);
    // The ID is kept as well as the pointer: once the mesh is destroyed the pointer may not be
    // used, but a PPtr made from the ID can still be looked up and gives null.
    const InstanceID id = mesh->GetInstanceID();

    // A step within the sector keeps the mesh and its order.
    camera->GetGameObject().GetComponentTransform().SetPosition(Vector3f(505, 1, 2));
    Step();
    ASSERT_EQ(id, cell->mesh.GetInstanceID());
    EXPECT_EQ(indices, Triangles(*static_cast<Mesh*>(cell->mesh)));

    // The indices an unsorted mesh would have: quad k uses vertices 4k to 4k + 3 in two triangles,
    // so quad 1 gives 4, 5, 6, 6, 5, 7.
    const std::vector<int32_t> listOrder = [&] {
        std::vector<int32_t> out;
        for (int32_t k = 0; k < int32_t(cell->instances.size()); ++k)
            for (int32_t i : {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 2, 4 * k + 1, 4 * k + 3})
                out.push_back(i);
        return out;
    }();
    EXPECT_EQ(4, TreeRenderer::SectorOf((cell->min + cell->max) * 0.5f, cell->min, cell->max));
    EXPECT_NE(listOrder, indices) << "seen from the south the quads are sorted";

    // The mesh goes on the first frame the cell is not in billboard range.
    terrain.m_TreeDistance = 10;
    // A tree distance of 10 ends all drawing long before the cluster at 500, but the mesh is
    // dropped only when a new cull finds this out.
    Step();
    EXPECT_EQ(nullptr, static_cast<Mesh*>(PPtr<Mesh>(id)));
    EXPECT_TRUE(r.GetBillboardCells().empty());
}

TEST_F(TreeRendererTest, BillboardCornersAndColoursFollowTheInstance)
{
    // A near tree in the same leaf: the leaf is visited tree by tree and the
    // far one goes into the far list.
    AddTree(*flat, Vector3f(0.5f, 0.0f, 0.005f), 0);
    // Stands 200 units ahead with a width scale of 2 and a height scale of 0.5, which return as
    // factors in the expected sizes below.
    TreeInstance& tree = AddTree(*flat, Vector3f(0.5f, 0.0f, 0.2f), 0, 2.0f, 0.5f);
    tree.color = ColorRGBA32(255, 128, 0, 255);
    tree.lightmapColor = ColorRGBA32(255, 255, 128, 255);
    Terrain& terrain = MakeWoods();
    terrain.m_TreeBillboardDistance = 10;
    terrain.m_TreeCrossFadeLength = 0;
    Cull(*camera);
    TreeRenderer& r = TreesOf(terrain);
    Mesh* mesh = r.GetFarBillboardMesh();
    ASSERT_NE(nullptr, mesh);
    ASSERT_EQ(4u, mesh->GetVertexCount());
    const TreePrototypeRecord& p = flat->m_TreeDatabase.GetPrototypeRecords()[0];
    const double H = p.treeHeight, V = p.treeVisibleHeight, W = p.treeWidth, m = std::max(H, W);
    const double h = 2.0 * m, w = W * 2.0;
    // The two ends are 0.5 x m apart. When the tree is at least as tall as it is wide, m equals H,
    // the m - H terms vanish and the quad runs from -0.5 x (H - V) up to 0.5 x V.
    const double bottom = -0.5 * (H - V + (m - H) / 2), top = 0.5 * (V + (m - H) / 2);
    std::vector<Vector2f> uv0(4), uv1(4);
    mesh->GetUv(0, &uv0[0].x, 2);
    mesh->GetUv(1, &uv1[0].x, 2);
    const Rectf& rect = r.GetImposter()->GetRectangles()[0];
    // Corners run bottom left, bottom right, top left, top right, the order that the indices 0, 1,
    // 2, 2, 1, 3 join into two triangles. The first set takes x from the imposter rectangle; the
    // second holds the scaled size of the quad.
    const double expected0[4][2] = {{rect.x, -h / 2}, {rect.x + rect.width, -h / 2}, {rect.x, h / 2},
                                    {rect.x + rect.width, h / 2}};
    const double expected1[4][2] = {{-w / 2, bottom}, {w / 2, bottom}, {-w / 2, top}, {w / 2, top}};
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_NEAR(expected0[v][0], uv0[v].x, 1e-5) << v;
        EXPECT_NEAR(expected0[v][1], uv0[v].y, 1e-5) << v;
        EXPECT_NEAR(expected1[v][0], uv1[v].x, 1e-5) << v;
        EXPECT_NEAR(expected1[v][1], uv1[v].y, 1e-5) << v;
    }
    std::vector<ColorRGBA32> colours(4);
    mesh->GetColors32(colours.data());
    // Channels multiply as fractions of 255: green is 128 x 255 / 255 = 128, and blue is 0 x 128 /
    // 255 = 0.
    EXPECT_EQ(ColorRGBA32(255, 128, 0, 255), colours[0]) << "colour x lightmap colour, gamma space";
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 1, 3}), Triangles(*mesh));
    const AABB bounds = mesh->GetBounds();
    EXPECT_NEAR(200.0f + 0.0f, bounds.GetCenter().z, 1e-3);
    // Centre and extent give a box from 0.5 x (V - H) to 0.5 x V, the same height range as the
    // quad when H is the larger side.
    EXPECT_NEAR(0.5 * (V - H / 2), bounds.GetCenter().y, 1e-4);
    EXPECT_NEAR(w / 2, bounds.GetExtent().x, 1e-4);
    EXPECT_NEAR(0.5 * H / 2, bounds.GetExtent().y, 1e-4);

    // Drawn with the billboard material and the imposter's camera vectors.
    const IntermediateRenderers& list = camera->GetIntermediateRenderers();
    // Only the far billboard mesh is in this list; the near tree is a mesh and goes through the
    // terrain manager's culling group.
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(r.GetBillboardMaterial()->GetInstanceID(), list.GetNodes()[0].renderer->GetMaterialID(0).GetInstanceID());
    const ShaderPropertyBlock& block = r.GetBillboardParameters();
    const float* distances = block.GetVector(FastPropertyName::FromText("_TreeBillboardDistances"));
    ASSERT_NE(nullptr, distances);
    EXPECT_EQ(terrain.m_TreeDistance * terrain.m_TreeDistance, distances[0]);
    const float* up = block.GetVector(FastPropertyName::FromText("_TreeBillboardCameraUp"));
    ASSERT_NE(nullptr, up);
    EXPECT_EQ(0.1f, up[3]) << "a level view's fade";
}

TEST_F(TreeRendererTest, FourLightsAtMostAndTheRestDark)
{
    Column({20});
    MakeWoods();
    std::vector<Light*> lights;
    // Each light gets its own tilt and its own red, 0.1 to 0.5, so a slot shows which light it
    // holds. Slots are expected in order of creation: the fifth light is the brightest and still
    // gets none.
    for (int i = 0; i < 5; ++i)
    {
        GameObject& go = MakeGameObject("sun");
        go.GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0.3f * float(i + 1), 0, 0)));
        Light& light = *static_cast<Light*>(AddComponent(go, Light::kClassID));
        light.SetType(kLightDirectional);
        light.SetColor(ColorRGBAf(0.1f * float(i + 1), 0, 0, 1));
        lights.push_back(&light);
    }
    GlobalShaderState& globals = GetGlobalShaderState();
    // A property that was never set comes back as -9 in each component, so a slot that should be
    // black cannot pass by being absent.
    auto vector = [&globals](const std::string& name) {
        const Vector4f* v = globals.globalProperties.FindVector(FastPropertyName::FromText(name.c_str()));
        return v != nullptr ? *v : Vector4f(-9, -9, -9, -9);
    };
    Cull(*camera);
    for (int i = 0; i < 4; ++i)
    {
        // The stored vector is the opposite of the light's forward axis, with w at 0. For the
        // first light, tilted by 0.3, forward y is about -0.296, so 0.296 is expected.
        const Vector3f f = lights[size_t(i)]->GetTransformPtr()->TransformDirection(Vector3f(0, 0, 1));
        const Vector4f d = vector("_TerrainTreeLightDirections" + std::to_string(i));
        EXPECT_NEAR(-f.y, d.y, 1e-5) << i;
        EXPECT_EQ(0.0f, d.w);
        EXPECT_NEAR(lights[size_t(i)]->GetFinalColor().r, vector("_TerrainTreeLightColors" + std::to_string(i)).x, 1e-6);
    }
    // One light: the other colours go dark, their directions stay.
    const Vector4f third = vector("_TerrainTreeLightDirections2");
    for (size_t i = 1; i < lights.size(); ++i)
        DestroyGameObjectHierarchy(lights[i]->GetGameObject());
    Step();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(Vector4f(0, 0, 0, 0), vector("_TerrainTreeLightColors" + std::to_string(i))) << i;
    EXPECT_EQ(third, vector("_TerrainTreeLightDirections2"));
}

TEST_F(TreeRendererTest, VisibleMeshTreesEnterTheCullingGroupAndProbesFollowTheBakedRange)
{
    Column({10, 20, 30});
    AddTree(*flat, Vector3f(0.5f, 0, 0.04f), 0, 0.0f, 1.0f);  // no width
    // These stand about 540 units away, past the billboard distance of 60. They bring the count to
    // twelve, so that instances 9 and 10 exist for the probe checks, which need no visible tree.
    for (int i = 0; i < 8; ++i)
        AddTree(*flat, Vector3f(0.3f, 0, 0.5f), 0);
    Terrain& terrain = MakeWoods();
    terrain.m_TreeBillboardDistance = 60;
    Cull(*camera);
    TreeRenderer& r = TreesOf(terrain);
    ASSERT_EQ(4u, r.GetVisibleMeshTrees().size());
    RendererNodeList list;
    // The tree without width counts as visible but gets no node, so four visible trees give three
    // nodes. Nodes keep the instance order, which is why node i is checked against instance i.
    manager->CollectTreeRenderers(list);
    ASSERT_EQ(3, list.count) << "the tree of no width is left out";
    for (int i = 0; i < list.count; ++i)
    {
        EXPECT_EQ(r.GetMeshTreeRenderer(uint32_t(i)), list.nodes[i].renderer);
        EXPECT_EQ(terrain.GetLayer(), list.nodes[i].layer);
        EXPECT_NEAR(10.0f * float(i + 1), list.bounds[i].GetCenter().z, 1e-3);
        EXPECT_EQ(1, list.nodes[i].renderer->GetMaterialCount());
        EXPECT_EQ(flat->m_TreeDatabase.GetPrototypeRecords()[0].materials[0], list.nodes[i].renderer->GetMaterialID(0));
    }
    EXPECT_EQ(size_t(list.count), manager->GetTreeVisibilityMarks().size());
    terrain.m_TreeDistance = 0.001f;
    Step();
    manager->CollectTreeRenderers(list);
    EXPECT_EQ(0, list.count) << "a tree distance of 0.001 adds no nodes";

    // A baked range of ten probes: instance 10 blends, 9 takes probe 9 past the first.
    r.SetBakedProbeRange(100, 10);
    // With a first probe of 100 and a count of 10, an index below 10 takes 100 + index, and an
    // index from 10 on gets -1.
    EXPECT_EQ(109, r.GetMeshTreeRenderer(9)->GetBakedProbe());
    EXPECT_EQ(-1, r.GetMeshTreeRenderer(10)->GetBakedProbe());
    EXPECT_EQ(100, r.GetMeshTreeRenderer(0)->GetBakedProbe());
    r.SetBakedProbeRange(-1, 0);
    EXPECT_EQ(-1, r.GetMeshTreeRenderer(0)->GetBakedProbe());
}

// Takes one LOD group tree through its whole life: nodes and masks, group data, culling, wind,
// probes, loss of the wind asset and release of the billboard's batch entry.
TEST_F(TreeRendererTest, LODGroupTreesGetARendererPerMeshLevelSourceSharingOneGroup)
{
    // Three levels: trunk and crown, then the crown alone, then a billboard.
    GameObject& prefab = MakeGameObject("oak");
    prefab.SetIsPersistent(true);
    LODGroup& group = *static_cast<LODGroup*>(AddComponent(prefab, LODGroup::kClassID));
    group.SetSize(6.0f);
    Renderer* parts[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        GameObject& part = MeshTree(i == 0 ? "trunk" : "crown", 0.5f, 3.0f);
        part.GetComponentTransform().SetParent(prefab.QueryComponent<Transform>());
        part.GetComponentTransform().SetLocalPosition(Vector3f(0, 2.0f * float(i), 0));
        parts[i] = part.QueryComponent<Renderer>();
    }
    auto* windAsset =
        static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    // Only the crown carries the wind asset, yet wind is expected on the trunk and the billboard
    // too, since the entry belongs to the whole prototype.
    static_cast<Tree*>(AddComponent(parts[1]->GetGameObject(), Tree::kClassID))
        ->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(windAsset));
    GameObject& board = MakeGameObject("board", prefab.QueryComponent<Transform>());
    Renderer* billboard = static_cast<Renderer*>(AddComponent(board, BillboardRenderer::kClassID));
    auto* asset = static_cast<BillboardAsset*>(Object::Produce(BillboardAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    BillboardData& quad = asset->GetWritableData();
    for (Vector2f corner : {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1)})
        quad.vertices.push_back(corner);
    for (uint16_t index : {0, 1, 2, 2, 1, 3})
        quad.indices.push_back(index);
    static_cast<BillboardRenderer*>(billboard)->SetBillboard(PPtr<BillboardAsset>(asset));
    dynamic_array<LOD>& lods = group.GetLODs();
    lods.clear();  // a new group's default levels
    // A source's mask has one bit for each level it appears in: the trunk has 1, the crown 1 + 2 =
    // 3 and the billboard 4. The crown is listed twice but gives one node, so four entries make
    // three nodes.
    for (std::vector<Renderer*> level : {std::vector<Renderer*>{parts[0], parts[1]}, {parts[1]}, {billboard}})
    {
        LOD& lod = lods.push_back();
        for (Renderer* r : level)
            lod.renderers.push_back().renderer = PPtr<Renderer>(r);
    }
    // The pine from SetUp is prototype 0, so the oak becomes 1. The oak is then added as instance
    // 0 and a pine as instance 1.
    AddPrototype(*flat, prefab);
    AddTree(*flat, Vector3f(0.5f, 0, 0.03f), 1, 2.0f, 1.5f).rotation = 1.5707964f;
    AddTree(*flat, Vector3f(0.5f, 0, 0.02f), 0);
    Terrain& terrain = MakeWoods();
    ASSERT_EQ(TreePrototypeRecord::kLODGroupTree, flat->m_TreeDatabase.GetPrototypeRecords()[1].kind);
    Cull(*camera);
    TreeRenderer& r = TreesOf(terrain);
    dynamic_array<const RendererNode*> nodes(kMemTempAlloc);
    r.GetLODRenderers(0, nodes);
    ASSERT_EQ(3u, nodes.size()) << "two mesh levels' sources and the billboard";
    // Trunk and crown may come in either order, so the mask is read from whichever node is not the
    // trunk's.
    EXPECT_EQ(3u, nodes[0]->lodMask == 1u ? nodes[1]->lodMask : nodes[0]->lodMask) << "the crown is in levels 0 and 1";
    EXPECT_EQ(4u, nodes[2]->lodMask) << "the billboard is the last level";
    EXPECT_EQ(TreeIntermediateRenderer::kBillboard, static_cast<const TreeIntermediateRenderer*>(nodes[2]->renderer)->GetKind());
    EXPECT_EQ(nodes[0]->lodGroupIndex, nodes[1]->lodGroupIndex) << "one LOD group for the instance";
    EXPECT_EQ(nodes[0]->lodGroupIndex, nodes[2]->lodGroupIndex);
    // The billboard draws the batch manager's material and mesh of its asset.
    BillboardBatchManager& batches = GetBillboardBatchManager();
    ASSERT_NE(nullptr, batches.FindEntry(asset->GetInstanceID())) << "registered by the tree renderer";
    EXPECT_EQ(batches.GetMesh(asset->GetInstanceID()),
              static_cast<const TreeIntermediateRenderer*>(nodes[2]->renderer)->GetMesh());
    EXPECT_EQ(PPtr<Orvex::Material>(batches.GetTerrainMaterial(asset->GetInstanceID())),
              nodes[2]->renderer->GetMaterialID(0));
    EXPECT_EQ(r.GetLODGroupManager().GetManagerIndex(), nodes[0]->lodArrayIndex);
    const LODGroupData& entry = r.GetLODGroupManager().GetEntry(nodes[0]->lodGroupIndex);
    EXPECT_NEAR(6.0f * 2.0f, entry.worldSpaceSize, 1e-4) << "size x max(width x horizontal scale, height x vertical)";
    EXPECT_NEAR(500.0f, entry.worldReferencePoint.x, 1e-3);
    EXPECT_EQ(nullptr, r.GetMeshTreeRenderer(0));
    EXPECT_EQ(parts[1]->GetMaterialID(0), nodes[1]->renderer->GetMaterialID(0));

    // The culling group holds the visible mesh tree and every LOD renderer;
    // the camera's LOD pass is given the tree renderer's manager.
    RendererNodeList list;
    manager->CollectTreeRenderers(list);
    EXPECT_EQ(4, list.count);
    // Wind: the LOD and billboard renderers that survived culling take their
    // prototype's entry, made once; a node listed twice is handled once.
    EXPECT_EQ(0u, r.GetWindState(1));
    // A hand-made culling result: indices into the collected list, with node 1 added again as a
    // duplicate. The vector must not grow once its data pointer is stored in visible.
    std::vector<int> survivors;
    for (int i = 0; i < list.count; ++i)
        survivors.push_back(i);
    survivors.push_back(1);
    VisibleIndexList visible[kCullListCount];
    visible[kCullListTerrain].indices = survivors.data();
    visible[kCullListTerrain].count = int(survivors.size());
    TerrainManager::OnTreesCulled(visible, nullptr);
    EXPECT_EQ(1u, r.GetWindState(1) & 1u) << "initialised this frame";
    EXPECT_EQ(nodes[0]->renderer->GetPropertyBlock(), nodes[1]->renderer->GetPropertyBlock())
        << "the LOD renderers share the entry's mesh block";
    EXPECT_NE(nodes[0]->renderer->GetPropertyBlock(), nodes[2]->renderer->GetPropertyBlock())
        << "the billboard takes the billboard block";
    EXPECT_TRUE(std::all_of(manager->GetTreeVisibilityMarks().begin(), manager->GetTreeVisibilityMarks().end(),
                            [](uint8_t m) { return m == 1; }));
    // Collecting again starts a new round: the low bit, set when the entry was attached, stays
    // clear until trees are next reported as culled.
    manager->CollectTreeRenderers(list);
    EXPECT_EQ(0u, r.GetWindState(1) & 1u) << "attached again next frame";
    // Sized so that the last slot is the one at this manager's own index, which is where the call
    // has to put it.
    std::vector<LODGroupManager*> managers(r.GetLODGroupManager().GetManagerIndex() + 1, nullptr);
    manager->CollectTreeLODGroups(camera, managers.data(), managers.size());
    EXPECT_EQ(&r.GetLODGroupManager(), managers.back());

    // The probe rule reaches the LOD renderers too.
    r.SetBakedProbeRange(7, 1);
    EXPECT_EQ(7, static_cast<const TreeIntermediateRenderer*>(nodes[0]->renderer)->GetBakedProbe());
    EXPECT_EQ(-1, r.GetMeshTreeRenderer(1)->GetBakedProbe()) << "instance 1 is past a count of one";

    // The wind asset goes: the next draw lets the entry go, and the LOD
    // renderers no longer draw with the old asset's wind.
    TerrainManager::OnTreesCulled(visible, nullptr);
    ASSERT_NE(nullptr, nodes[0]->renderer->GetPropertyBlock());
    // Shows that the block holds wind values beforehand; without this, the count of 0 after the
    // asset is destroyed would prove nothing.
    EXPECT_GT(nodes[0]->renderer->GetPropertyBlock()->GetEntryCount(), 0u);
    DestroySingleObject(windAsset);
    windAsset = nullptr;
    Step();
    EXPECT_EQ(0u, r.GetWindState(1));
    EXPECT_EQ(0u, nodes[0]->renderer->GetPropertyBlock()->GetEntryCount());
    // Prototype objects and renderers go first and the billboard asset last, so its ID can still
    // be used to check that the batch entry was released.
    flat->m_TreeDatabase.DestroyPrototypeObjects();
    terrain.FlushRenderers();
    EXPECT_EQ(nullptr, batches.FindEntry(asset->GetInstanceID())) << "released with the tree renderer";
    DestroySingleObject(asset);
    DestroySingleObject(windAsset);
}

// A run of LOD-tree billboards is drawn in batches as the split rule cuts
// it: 16,000-vertex billboards two to a batch, a last one alone.
TEST_F(TreeRendererTest, ARunOfLODTreeBillboardsIsDrawnInBatchesOfTwo)
{
    GameObject& prefab = MakeGameObject("palm");
    prefab.SetIsPersistent(true);
    LODGroup& group = *static_cast<LODGroup*>(AddComponent(prefab, LODGroup::kClassID));
    GameObject& board = MakeGameObject("board", prefab.QueryComponent<Transform>());
    auto* billboard = static_cast<BillboardRenderer*>(AddComponent(board, BillboardRenderer::kClassID));
    auto* asset = static_cast<BillboardAsset*>(Object::Produce(BillboardAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    BillboardData& data = asset->GetWritableData();
    data.width = data.height = 2.0f;
    // Two boards make 32,000 vertices, just under the limit, and a third would make 48,000. The
    // corners repeat every four vertices, and the six indices use only the first four.
    for (int i = 0; i < 16000; ++i)
        data.vertices.push_back(Vector2f(float(i % 2), float((i / 2) % 2)));
    for (uint16_t index : {0, 1, 2, 2, 1, 3})
        data.indices.push_back(index);
    data.imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
    data.rotated.push_back(0);
    Orvex::Material* material = Orvex::Material::CreateMaterial(nullptr, 0);
    data.material = PPtr<Orvex::Material>(material);
    billboard->SetBillboard(PPtr<BillboardAsset>(asset));
    dynamic_array<LOD>& lods = group.GetLODs();
    lods.clear();
    lods.push_back().renderers.push_back().renderer = PPtr<Renderer>(billboard);
    AddPrototype(*flat, prefab);
    for (int i = 0; i < 5; ++i)
        AddTree(*flat, Vector3f(0.1f + 0.1f * float(i), 0, 0.5f), 1).rotation = float(i);
    Terrain& terrain = MakeWoods();
    Cull(*camera);
    TreeRenderer& r = TreesOf(terrain);
    std::vector<BatchedDraw> draws;
    dynamic_array<const RendererNode*> nodes(kMemTempAlloc);
    // The run is put together by hand from each instance's last LOD node, its billboard. The x
    // positions 100 to 500 tell the nodes apart when the device's world matrix is read later.
    for (uint32_t j = 0; j < 5; ++j)
    {
        r.GetLODRenderers(j, nodes);
        ASSERT_FALSE(nodes.empty()) << j;
        BatchedDraw& draw = draws.emplace_back();
        draw.renderer = nodes.back()->renderer;
        draw.worldMatrix.SetTranslate(Vector3f(100.0f * float(j + 1), 0, 500));
    }
    ASSERT_TRUE(draws[0].renderer->CanRenderMultiple());
    ChannelAssignments channels;
    channels.Bind(kShaderChannelVertex, 0);
    // A batch ends with the device's fence; a node alone is placed and drawn.
    struct Case
    {
        bool batching;
        int batches, alone;
        float lastAloneX;
    } cases[] = {{true, 2, 1, 500.0f}, {false, 0, 5, 500.0f}};
    // Five nodes split into 2, 2 and 1: each pair is a batch with one fence, and the last node is
    // drawn alone. Without batching all five are drawn alone. Either way the last matrix set is
    // the fifth node's, at x = 500.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.batching);
        device.ClearLog();
        draws[0].renderer->RenderMultiple(draws.data(), int(draws.size()), channels, c.batching);
        EXPECT_EQ(c.batches, device.CountCalls("InsertCPUFence"));
        EXPECT_EQ(c.alone, device.CountCalls("SetWorldMatrix"));
        EXPECT_EQ(c.alone, device.CountCalls("DrawBuffers"));
        EXPECT_EQ(c.lastAloneX, device.GetWorldMatrix().GetPosition().x) << "the run's last node is the one alone";
    }
    // What uses the billboard is let go before the asset, and the asset before the material it
    // refers to.
    flat->m_TreeDatabase.DestroyPrototypeObjects();
    terrain.FlushRenderers();
    DestroySingleObject(asset);
    DestroySingleObject(material);
}

TEST(TreeBillboardBatches, EndBeforeTheSumsReach32001VerticesOr65536Indices)
{
    // A batch ends before the node that would reach a limit: 16,000 + 16,000 = 32,000 vertices
    // fit, but 16,000 + 16,001 do not; 60,000 indices fit, but 5,536 more make exactly 65,536 and
    // start a new batch. The first node of a batch is taken whatever its size, and the sizes in a
    // row add up to its number of nodes.
    struct Case
    {
        std::vector<uint32_t> vertices, indices;
        bool batching;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {{16000, 16000, 16000, 16000, 16000}, {6, 6, 6, 6, 6}, true, {2, 2, 1}},
        {{16000, 16001}, {6, 6}, true, {1, 1}},         // 32,001 would be reached
        {{4, 4, 4}, {30000, 30000, 5536}, true, {2, 1}},  // 65,536 indices would be reached
        {{4, 4, 4}, {6, 6, 6}, false, {1, 1, 1}},       // batching off
        {{40000}, {6}, true, {1}},                     // one node is always a batch
    };
    for (const Case& c : cases)
    {
        dynamic_array<uint32_t> sizes = dynamic_array<uint32_t>(kMemTempAlloc);
        SplitTreeBillboardBatches(c.vertices.data(), c.indices.data(), c.vertices.size(), c.batching, sizes);
        EXPECT_EQ(c.sizes, std::vector<uint32_t>(sizes.begin(), sizes.end())) << c.vertices.size();
    }
}
}  // namespace

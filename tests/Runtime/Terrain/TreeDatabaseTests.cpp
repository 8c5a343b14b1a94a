/*
 * Checks how tree prototypes become records for drawing, and how tree instances are validated and
 * placed. Prefabs are put together in code and pass through the tree database of a terrain asset,
 * either one at a time or by refreshing the whole list; the tests then compare records, log
 * messages and matrices. Records hold copies of the prefab's materials, so ownership matters: the
 * database destroys the copies in its own records, while a record built outside that list is
 * cleaned up by the test. The shared mesh has unequal bounds, which lets each derived size be
 * traced to its axis.
 */
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererComponentClasses.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

namespace orvex::test
{
namespace
{
// The comma expression runs both registrations while statics are initialized and then yields true,
// so the flag that SetUp asserts also keeps the registrations tied to this fixture.
const bool g_RendererClassesRegistered = (RegisterShaderClasses(), RegisterRendererComponentClasses(), true);

// The helpers and fields further down are public because the case lambdas reach them through a
// TreeDatabaseTest reference; a test class derived from this one could not use protected members
// that way.
class TreeDatabaseTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        ASSERT_TRUE(g_RendererClassesRegistered);
        data = &MakeTerrainData("forest", {1, Vector3f(2, 20, 2), [](int, int) { return 0.1f; }});
        mesh = CreateMeshFromCode(0, kMemBaseObject);
        // Centre and extent, so the box runs from (-1, 0, -3) to (1, 4, 3).
        mesh->SetBounds(AABB(Vector3f(0, 2, 0), Vector3f(1, 2, 3)));
        material = Orvex::Material::CreateMaterial(nullptr, 0);
    }
    void TearDown() override
    {
        DestroySingleObject(data);
        TerrainTest::TearDown();
    }
public:
    // A persistent prefab: a mesh filter and renderer with materials, an LOD group.
    GameObject& Prefab(const char* name, bool withMesh, int materials, bool withGroup)
    {
        GameObject& prefab = MakeGameObject(name);
        // Persistence is what makes the object count as an asset; the "scene" case switches it off
        // again and is refused.
        prefab.SetIsPersistent(true);
        if (withMesh)
        {
            AddComponent(prefab, MeshFilter::kClassID);
            prefab.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
            auto* renderer = static_cast<Renderer*>(AddComponent(prefab, MeshRenderer::kClassID));
            // A count of 0 leaves a renderer without material slots, as the "bare" case needs.
            renderer->SetMaterialCount(materials);
            for (int i = 0; i < materials; ++i)
                renderer->SetMaterial(PPtr<Orvex::Material>(material), i);
        }
        if (withGroup)
            AddComponent(prefab, LODGroup::kClassID);
        return prefab;
    }
    // Levels of renderers of child objects: 'm' a mesh renderer, 'b' a billboard renderer.
    void SetLevels(GameObject& prefab, const std::vector<std::string>& levels)
    {
        // The prefab must have been made with a group, since the query's result is dereferenced
        // directly. Each string is one level, nearest first: {"mm", "b"} gives a level of two mesh
        // renderers and then one with a billboard.
        dynamic_array<LOD>& lods = prefab.QueryComponent<LODGroup>()->GetLODs();
        for (const std::string& level : levels)
        {
            LOD& lod = lods.push_back();
            for (char kind : level)
            {
                // The parts hang below the prefab's transform, so the prefab itself has no
                // renderer in the LOD cases.
                GameObject& child = MakeGameObject("part", prefab.QueryComponent<Transform>());
                // Any letter but 'b' makes a mesh renderer, yet just 'm' receives a material, so
                // levels should be spelled with these two letters.
                Renderer* r = static_cast<Renderer*>(
                    AddComponent(child, kind == 'b' ? BillboardRenderer::kClassID : MeshRenderer::kClassID));
                if (kind == 'm')
                {
                    r->SetMaterialCount(1);
                    r->SetMaterial(PPtr<Orvex::Material>(material), 0);
                }
                lod.renderers.push_back().renderer = PPtr<Renderer>(r);
            }
        }
    }
    TerrainData* data = nullptr;
    Mesh* mesh = nullptr;
    Orvex::Material* material = nullptr;
};

// Each case builds one prefab and states the kind of record and the message it should lead to. A
// message does not always mean refusal: "both" logs one about its shader and is still usable.
TEST_F(TreeDatabaseTest, PrefabsBecomeMeshOrLODGroupTreesOrSayWhyNot)
{
    struct Case
    {
        const char* name;
        // Called inside the loop, so a prefab is created when its case runs and not while the
        // table is built.
        std::function<GameObject*(TreeDatabaseTest&)> make;
        // 0 is a refused prefab, 1 a mesh tree and 2 an LOD-group tree; the build should return
        // true exactly when this is not 0.
        int kind;
        // Null leaves the log unchecked for that case.
        const char* message;
    };
    // In "both" the group has no levels, and the prefab comes out as a mesh tree.
    const Case cases[] = {
        {"missing", [](TreeDatabaseTest&) { return static_cast<GameObject*>(nullptr); }, 0,
         "A tree couldn't be loaded because the prefab is missing."},
        {"scene", [](TreeDatabaseTest& t) { GameObject* g = &t.Prefab("scene", true, 1, false); g->SetIsPersistent(false); return g; },
         0, "Tree 'scene' couldn't be selected because it is not an asset."},
        {"both", [](TreeDatabaseTest& t) { return &t.Prefab("both", true, 1, true); }, 1,
         "The tree both must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting will not work correctly."},
        {"bare", [](TreeDatabaseTest& t) { return &t.Prefab("bare", true, 0, false); }, 0,
         "The tree bare couldn't be instanced because it has no material."},
        {"holed", [](TreeDatabaseTest& t) {
             // Two slots are filled and the second is then emptied. The count stays 2, so this is
             // a missing material and not a missing slot.
             GameObject* g = &t.Prefab("holed", true, 2, false);
             g->QueryComponent<MeshRenderer>()->SetMaterial(PPtr<Orvex::Material>(), 1);
             return g;
         }, 0, "The tree holed couldn't be instanced because one of the materials is missing."},
        {"empty", [](TreeDatabaseTest& t) { return &t.Prefab("empty", false, 0, false); }, 0,
         "The tree empty couldn't be instanced because the prefab contains no valid mesh renderer."},
        {"lod", [](TreeDatabaseTest& t) { GameObject* g = &t.Prefab("lod", false, 0, true); t.SetLevels(*g, {"mm", "b"}); return g; },
         2, nullptr},
        {"early", [](TreeDatabaseTest& t) { GameObject* g = &t.Prefab("early", false, 0, true); t.SetLevels(*g, {"b", "m"}); return g; },
         0, "The tree early couldn't be instanced because billboard can only appear as the last LOD."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* prefab = c.make(*this);
        // Record and log are new for each case; leftovers would spoil the kind and the count of
        // exactly one message.
        TreePrototypeRecord record;
        LogCapture log;
        const bool usable = data->m_TreeDatabase.BuildPrototypeRecord(record, PPtr<GameObject>(prefab), data, 0.3f);
        EXPECT_EQ(c.kind != 0, usable);
        EXPECT_EQ(c.kind, record.kind);
        EXPECT_TRUE(c.message == nullptr || log.CountContaining(c.message) == 1) << log.AllText();
        if (c.kind == 1)
        {
            EXPECT_EQ(mesh->GetInstanceID(), record.mesh);
            ASSERT_EQ(1u, record.materials.size());
            ASSERT_NE(nullptr, record.materials[0].Dereference());
            EXPECT_EQ(61u, record.materials[0]->GetHideFlags());
            EXPECT_NE(material, record.materials[0].Dereference()) << "a copy";
            EXPECT_EQ(ColorRGBAf(1, 1, 1, 1), record.colors[0]);
            EXPECT_EQ(1.0f, record.inverseCutoffs[0]);
            // Bounds centred at (0, 2, 0) with extent (1, 2, 3).
            EXPECT_FLOAT_EQ(4.0f, record.treeVisibleHeight);
            EXPECT_FLOAT_EQ(4.0f, record.treeHeight);
            // 1.9 times the larger horizontal extent, 3 along z, gives 5.7; divided by the height
            // of 4 that is the ratio 1.425.
            EXPECT_FLOAT_EQ(5.7f, record.treeWidth);
            EXPECT_FLOAT_EQ(1.425f, record.aspectRatio);
            EXPECT_EQ(0.3f, record.bendFactor);
            // This record is a local and not in the database's list, so nothing else would destroy
            // its copies.
            for (Orvex::Material* copy : {record.materials[0], record.billboardMaterials[0]})
                DestroySingleObject(copy);
        }
        if (c.kind == 2)
        {
            EXPECT_NE(0, record.lodGroup);
            EXPECT_NE(0, record.billboardRenderer);
        }
    }
}

TEST_F(TreeDatabaseTest, RefreshingBuildsEveryRecordAndTheAssetDestroysItsCopies)
{
    TreeDatabase& trees = data->m_TreeDatabase;
    trees.m_TreePrototypes.push_back().prefab = PPtr<GameObject>(&Prefab("oak", true, 1, false));
    trees.m_TreePrototypes.push_back();  // missing prefab
    LogCapture log;
    trees.RefreshPrototypes();
    EXPECT_EQ(1u, log.CountContaining("prefab is missing"));
    // The failed prototype keeps its place as an unusable record, so record and prototype indices
    // still match.
    ASSERT_EQ(2u, trees.GetPrototypeRecords().size());
    EXPECT_EQ(TreePrototypeRecord::kMeshTree, trees.GetPrototypeRecords()[0].kind);
    const TreePrototypeRecord& failed = trees.GetPrototypeRecords()[1];
    EXPECT_EQ(TreePrototypeRecord::kUnusable, failed.kind);
    EXPECT_EQ(1.0f, failed.treeHeight);
    // The ID is taken while the copy exists; looking it up afterwards shows whether the material
    // itself is gone and not merely the record's reference.
    const InstanceID copy = trees.GetPrototypeRecords()[0].materials[0]->GetInstanceID();
    // A copy destroyed from outside first is found gone, not destroyed again.
    DestroySingleObject(trees.GetPrototypeRecords()[0].billboardMaterials[0]);
    trees.DestroyPrototypeObjects();
    EXPECT_EQ(nullptr, trees.GetPrototypeRecords()[0].materials[0].Dereference());
    EXPECT_EQ(nullptr, static_cast<Orvex::Material*>(PPtr<Orvex::Material>(copy)));

    // An LOD-group tree turns with its instance; a mesh tree never does.
    TreeInstance instance;
    instance.widthScale = 2;
    instance.heightScale = 3;
    instance.rotation = float(M_PI / 2);
    TreePrototypeRecord lod;
    lod.kind = TreePrototypeRecord::kLODGroupTree;
    Matrix4x4f m;
    TreeDatabase::GetTreeInstanceMatrix(lod, m, Vector3f(5, 6, 7), instance);
    // (1, 1, 0) is scaled to (2, 3, 0), turned a quarter about y to (0, 3, -2) and moved by (5, 6,
    // 7) to (5, 9, 5).
    const Vector3f turned = m.MultiplyPoint3(Vector3f(1, 1, 0));
    EXPECT_NEAR(5.0f, turned.x, 1e-5);
    EXPECT_NEAR(9.0f, turned.y, 1e-5);
    EXPECT_NEAR(5.0f, turned.z, 1e-5);
    TreeDatabase::GetTreeInstanceMatrix(trees.GetPrototypeRecords()[0], m, Vector3f(5, 6, 7), instance);
    // The same scale and offset without the turn: (2, 3, 0) + (5, 6, 7).
    EXPECT_EQ(Vector3f(7, 9, 7), m.MultiplyPoint3(Vector3f(1, 1, 0)));
    // Tree positions are fractions of the terrain's size: (1, 0.5, 0.5) of (64, 20, 64) is (64,
    // 10, 32), and the terrain's own position is added after that.
    EXPECT_EQ(Vector3f(64, 10, 32) + Vector3f(1, 2, 3),
              TreeDatabase::GetTreeWorldPosition(TreeInstance{Vector3f(1, 0.5f, 0.5f)}, Vector3f(64, 20, 64), Vector3f(1, 2, 3)));
}

TEST_F(TreeDatabaseTest, ValidationClampsPositionsAndRemovesTreesOfNoPrototype)
{
    TreeDatabase& trees = data->m_TreeDatabase;
    // Two prototypes make 0 and 1 the valid indices. Of the five trees below, the two with 7 and
    // the one with -1 have to go.
    trees.m_TreePrototypes.resize_initialized(2);
    for (int index : {0, 7, 7, -1, 1})
    {
        TreeInstance& tree = trees.m_TreeInstances.push_back();
        tree.index = index;
        tree.position = Vector3f(1.2f, -0.1f, 0.5f);
    }
    // The last tree, the one of prototype 1, gets a component that is not a number, one in range
    // and one above it.
    trees.m_TreeInstances[4].position = Vector3f(NAN, 0.25f, 2.0f);
    LogCapture log;
    data->CheckConsistency();
    ASSERT_EQ(2u, trees.m_TreeInstances.size());
    // The surviving trees keep their order.
    EXPECT_EQ(0, trees.m_TreeInstances[0].index);
    EXPECT_EQ(1, trees.m_TreeInstances[1].index);
    EXPECT_EQ(Vector3f(1, 0, 0.5f), trees.m_TreeInstances[0].position);
    EXPECT_EQ(Vector3f(0, 0.25f, 1), trees.m_TreeInstances[1].position) << "not a number counts as 0";
    const std::string text = log.AllText();
    // Two trees had prototype 7, but the message appears once for each invalid prototype, not for
    // each tree.
    EXPECT_EQ(1u, log.CountContaining("Tree removed: invalid prototype 7"));
    EXPECT_EQ(1u, log.CountContaining("Tree removed: invalid prototype -1"));
    // Messages come in ascending order of the index, although 7 was met first in the list.
    EXPECT_LT(text.find("prototype -1"), text.find("prototype 7"));
}
}  // namespace
}  // namespace orvex::test

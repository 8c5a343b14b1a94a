/*
 * Checks how tree components turn wind into shader properties, for plain trees under a wind zone
 * and for trees that share a SpeedTree wind asset in one LOD group. Wind enters through a zone or
 * an asset, an update runs through UpdateTreeWind or a camera render, and the outcome is read back
 * from the renderer's property block. The clock is moved on between updates that should belong to
 * different frames. The first test stands apart: it covers the stored asset reference, the message
 * registration and a tree without a renderer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Wind/WindZone.h"
#include "tests/Runtime/Terrain/TreeSceneFixture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Tree prefab instances in front of the scene camera, drawn by its render.
class TreeComponentTest : public TreeSceneTest
{
protected:
    // A mesh tree instance (as the prefab helper makes it) with a tree component.
    Tree& Instance(const char* name, const Vector3f& at)
    {
        GameObject& go = MeshTree(name, 1.0f, 2.0f, false);
        go.GetComponentTransform().SetPosition(at);
        // The object already has its renderer at this point, which RendererOf relies on.
        return *static_cast<Tree*>(AddComponent(go, Tree::kClassID));
    }
    // Angles are in radians; zero angles leave the zone blowing along +z, the scene's north.
    WindZone& Wind(const Vector3f& forwardEuler, float strength)
    {
        GameObject& go = MakeGameObject("wind");
        go.GetComponentTransform().SetRotation(EulerToQuaternion(forwardEuler));
        WindZone& zone = *static_cast<WindZone*>(AddComponent(go, WindZone::kClassID));
        zone.SetMode(WindZone::kDirectional);
        zone.SetWindMain(strength);
        // With turbulence and pulse at zero the main strength is the whole force, so a test can
        // expect a fixed value.
        zone.SetWindTurbulence(0.0f);
        zone.SetWindPulseMagnitude(0.0f);
        return zone;
    }
    // Null means either that the renderer has no block or that the block holds no such vector.
    static const float* WindOf(Renderer& renderer)
    {
        const ShaderPropertyBlock* block = renderer.GetPropertyBlock();
        return block != nullptr ? block->GetVector(FastPropertyName::FromText("_Wind")) : nullptr;
    }
    // Needs a renderer on the tree's object, since the query's result is dereferenced directly.
    // Asking for the base class finds whichever kind of renderer is there.
    static Renderer& RendererOf(Tree& tree) { return *tree.GetGameObject().QueryComponent<Renderer>(); }
};

TEST_F(TreeComponentTest, StoresItsWindAssetAndHandlesTheWillRenderMessage)
{
    ScopedObject<Tree> tree;
    SpeedTreeWindAsset* asset =
        static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    tree.object->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(asset));
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*tree.object, 0);
    const TypeTree types = ObjectTypeTree(*tree.object);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // A new tree for each reader, so a reference restored by one cannot satisfy the check of
        // the next.
        ScopedObject<Tree> back;
        ASSERT_TRUE(ReadObjectBytes(*back.object, bytes, types, reader));
        EXPECT_EQ(asset->GetInstanceID(), back.object->GetSpeedTreeWindAsset().GetInstanceID());
    }
    // The order counts as well: a zero ID comes ahead of the asset's.
    EXPECT_EQ((std::vector<InstanceID>{0, asset->GetInstanceID()}), VisitedReferences(*tree.object));
    EXPECT_TRUE(GetMessageHandler().HasMessageCallback(Tree::kClassID, kMessageOnWillRenderObject.m_Index));
    EXPECT_STREQ("Tree", ClassIDToString(Tree::kClassID));
    // The asset has to live until here because the checks above ask it for its ID.
    DestroySingleObject(asset);

    // Without a renderer nothing happens.
    GameObject& bare = MakeGameObject("bare");
    // There is nothing to compare; the check is that the call returns.
    static_cast<Tree*>(AddComponent(bare, Tree::kClassID))->UpdateTreeWind();
}

TEST_F(TreeComponentTest, PlainTreesTakeTheWindZonesForceInTheirOwnFrameWhenTheCameraDrawsThem)
{
    Tree& tree = Instance("oak", Vector3f(128, 28, 0));
    // A quarter turn about y, in radians: the tree's own x axis now points along the world's -z.
    tree.GetGameObject().GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0, 1.5707964f, 0)));
    Renderer& renderer = RendererOf(tree);

    // No wind zone: the block is cleared and "_Wind" is not set.
    renderer.GetOrCreatePropertyBlock().SetFloat(FastPropertyName::FromText("_Other"), 1.0f);
    // The "_Other" entry makes clearing visible: an update that did nothing would leave it in the
    // block and the count at 1.
    UpdateAllRenderers();  // the player loop's renderer update puts it into the scene
    GetCameraRegistry()->RenderCameras();
    EXPECT_EQ(nullptr, WindOf(renderer));
    EXPECT_TRUE(renderer.GetPropertyBlock() == nullptr || renderer.GetPropertyBlock()->GetEntryCount() == 0);

    // A zone blowing north: in the tree's frame (turned a quarter east) it blows along -x.
    Wind(Vector3f::zero, 2.0f);
    NextFrame();
    GetCameraRegistry()->RenderCameras();
    const float* wind = WindOf(renderer);
    ASSERT_NE(nullptr, wind) << "set by the camera's will-render message";
    // The force is (0, 0, 2) in the world. The tree's x axis points along -z, so the force has x =
    // -2 and no z part in the tree's frame.
    EXPECT_NEAR(-2.0f, wind[0], 1e-4);
    EXPECT_NEAR(0.0f, wind[2], 1e-4);
}

TEST_F(TreeComponentTest, SpeedTreeWindIsComputedOnceByTheGroupsMasterAndNeedsAWindQuality)
{
    SpeedTreeWindAsset* asset =
        static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    GameObject& group = MakeGameObject("group");
    LODGroup& lods = *static_cast<LODGroup*>(AddComponent(group, LODGroup::kClassID));
    // Near is put into the first level and far into the second, which makes near the master that
    // the checks below expect.
    Tree& near = Instance("near", Vector3f(128, 28, 0));
    Tree& far = Instance("far", Vector3f(128, 28, 0));
    for (Tree* tree : {&near, &far})
    {
        tree->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(asset));
        // The reference points into the array, so the level is filled before the next push_back
        // can move it.
        LOD& level = lods.GetLODs().push_back();
        level.renderers.push_back().renderer = PPtr<Renderer>(&RendererOf(*tree));
        // The link runs both ways: the level lists the renderer and the renderer points back to
        // its group.
        RendererOf(*tree).SetLODGroup(&lods);
    }

    // The tree material has no "_WindQuality": no SpeedTree wind at all.
    near.UpdateTreeWind();
    // -1 is the time of a tree that has computed no wind yet.
    EXPECT_EQ(-1.0f, near.GetLastWindTime());
    EXPECT_TRUE(RendererOf(near).GetPropertyBlock() == nullptr ||
                RendererOf(near).GetPropertyBlock()->GetEntryCount() == 0);

    Orvex::Material* windy = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Test/Windy\" { Properties { _WindQuality (\"q\", Float) = 3 } SubShader { Pass { } } }", 0);
    for (Tree* tree : {&near, &far})
        RendererOf(*tree).SetMaterial(PPtr<Orvex::Material>(windy), 0);
    // The update starts from far on purpose: it has to reach the master from another member of the
    // group.
    far.UpdateTreeWind();
    EXPECT_EQ(-1.0f, far.GetLastWindTime()) << "the master's time is set, not its own";
    EXPECT_NE(-1.0f, near.GetLastWindTime());
    const ShaderPropertyBlock* master = RendererOf(near).GetPropertyBlock();
    ASSERT_NE(nullptr, master);
    EXPECT_GT(master->GetEntryCount(), 0u) << "the wind layout";
    const ShaderPropertyBlock* copy = RendererOf(far).GetPropertyBlock();
    ASSERT_NE(nullptr, copy);
    // Equal hashes compare the contents, so the two renderers may still own separate blocks.
    EXPECT_EQ(master->GetHash(), copy->GetHash()) << "the other mesh renderer draws with the master's block";

    // A billboard of the group takes the master's wind quality (3), not its own material's (5).
    Orvex::Material* quality5 = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Test/Windy5\" { Properties { _WindQuality (\"q\", Float) = 5 } SubShader { Pass { } } }", 0);
    GameObject& boardObject = MakeGameObject("board");
    auto& board = *static_cast<BillboardRenderer*>(AddComponent(boardObject, BillboardRenderer::kClassID));
    board.SetBatchData(quality5, nullptr);
    board.SetLODGroup(&lods);
    // The board joins far's level, the last one, so near stays the master.
    lods.GetLODs().back().renderers.push_back().renderer = PPtr<Renderer>(&board);
    Tree& boardTree = *static_cast<Tree*>(AddComponent(boardObject, Tree::kClassID));
    boardTree.SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(asset));
    NextFrame();
    boardTree.UpdateTreeWind();
    EXPECT_EQ(3.0f, board.GetWindQuality());
    EXPECT_EQ(-1.0f, boardTree.GetLastWindTime()) << "the master computed the group's wind";
    ASSERT_NE(nullptr, board.GetPropertyBlock());
    EXPECT_GT(board.GetPropertyBlock()->GetEntryCount(), 0u) << "the billboard's copy of the master's wind";

    // Deactivation clears the block and lets the wind go.
    near.GetGameObject().Deactivate(kNormalDeactivate);
    // Near was shown above to hold a filled block, so an empty one here is the work of the
    // deactivation.
    EXPECT_FALSE(near.HasWindInstance());
    EXPECT_TRUE(RendererOf(near).GetPropertyBlock() == nullptr ||
                RendererOf(near).GetPropertyBlock()->GetEntryCount() == 0);
    DestroySingleObject(asset);
}
}  // namespace

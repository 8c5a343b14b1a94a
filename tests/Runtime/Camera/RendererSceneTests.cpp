/*
 * Drives the renderer scene, the cameras and the shadow caster filters with small hand-placed
 * scenes and checks which renderers come through. A renderer enters the scene's node table when it
 * is made and leaves it when disabled, and its handle is its index there, so many checks follow
 * that index through removals and occlusion rebuilds. The culling tests place unit boxes along z
 * and count what a camera's plain cull returns. The scene is one shared object that outlives each
 * test, so teardown has to undo occlusion data, and tests that install global callbacks or modules
 * remove them themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OcclusionScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
const AABB kUnitBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));

class RendererSceneTest : public SceneTest
{
protected:
    // The occlusion source goes first, so that the rebuild at the end finds no data and leaves the
    // shared scene without static nodes for the next test. The invalidation has to come before the
    // rebuild, which acts only if needed.
    void TearDown() override
    {
        SetSceneOcclusionSourceFunction(nullptr);
        SceneTest::TearDown();
        GetRendererScene().InvalidateOcclusion();
        GetRendererScene().RebuildIfNeeded();
    }
    RendererScene& scene = GetRendererScene();
};

TEST_F(RendererSceneTest, SwapRemoveAndLockedRemovalsHighestFirst)
{
    std::vector<TestRenderer*> renderers;
    for (int i = 0; i < 5; ++i)
        renderers.push_back(&MakeRenderer("r", Vector3f(float(i), 0, 0), kUnitBox));
    ASSERT_EQ(5, scene.GetNodeCount());
    // Handles are handed out in order of creation and equal the node's index, which the removals
    // below rely on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(i, renderers[i]->GetSceneHandle());

    // Removal swaps with the last node: with handles 0 to 4, taking out 3 moves node 4 into slot 3
    // and has to rewrite that renderer's handle as well.
    renderers[3]->SetEnabled(false);
    EXPECT_EQ(4, scene.GetNodeCount());
    EXPECT_EQ(3, renderers[4]->GetSceneHandle()) << "the last node moved into the gap";
    EXPECT_EQ(renderers[4], static_cast<Renderer*>(scene.GetNodes()[3].renderer));
    renderers[4]->SetEnabled(false);
    EXPECT_EQ(3, scene.GetNodeCount()) << "the last node only shrinks the table";

    // While locked, a removal only marks its node. Slots 1 and 2 of three are marked here, and
    // applying them from the highest down means each one is the last node when its turn comes.
    // Going upwards, removing 1 would move node 2 into its slot, and the index 2 still waiting
    // would point past the table.
    scene.SetLocked(true);
    renderers[1]->SetEnabled(false);
    renderers[2]->SetEnabled(false);
    EXPECT_EQ(3, scene.GetNodeCount()) << "nothing moves while locked";
    EXPECT_TRUE(scene.GetNodes()[1].pendingRemoval);
    EXPECT_EQ(-1, scene.AddRenderer(renderers[3])) << "additions are refused";
    scene.SetLocked(false);
    scene.ApplyPendingRemovals();
    ASSERT_EQ(1, scene.GetNodeCount());
    EXPECT_EQ(renderers[0], static_cast<Renderer*>(scene.GetNodes()[0].renderer));

    LogCapture log;
    // With one node left, handle 7 is past the table: the call answers null and logs once instead
    // of indexing.
    EXPECT_EQ(nullptr, scene.RemoveRenderer(7));
    EXPECT_EQ(1u, log.CountContaining("Invalid SceneHandle"));
}

TEST_F(RendererSceneTest, StaticNodesFollowTheOcclusionDataWithPlaceholders)
{
    TestRenderer& a = MakeRenderer("a", Vector3f::zero, kUnitBox);
    TestRenderer& b = MakeRenderer("b", Vector3f::zero, kUnitBox);
    OcclusionScene occlusion;
    // Object 0 is b, object 1 has no loaded renderer, object 2 is a, object
    // 3 names an entry past the array, object 4 claims b a second time.
    occlusion.AddArrayEntry(b.GetInstanceID());
    occlusion.AddArrayEntry(123456789);
    occlusion.AddArrayEntry(a.GetInstanceID());
    for (int entry : {0, 1, 2, 99, 0})
        occlusion.AddObjectForEntry(entry, kUnitBox);
    ASSERT_TRUE(occlusion.Install());
    // The total equals the static count, so a and b have moved out of the dynamic part and are not
    // listed twice.
    ASSERT_EQ(5, scene.GetStaticNodeCount());
    ASSERT_EQ(5, scene.GetNodeCount());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(i, scene.GetNodes()[i].staticIndex);
    EXPECT_EQ(0, b.GetSceneHandle());
    EXPECT_EQ(2, a.GetSceneHandle());
    // Objects without a usable renderer still take a slot, because a node's index must equal its
    // object's index in the occlusion data. The second claim on b loses, so b keeps handle 0 and
    // slot 4 stays empty.
    for (int placeholder : {1, 3, 4})
        EXPECT_EQ(nullptr, scene.GetNodes()[placeholder].renderer) << placeholder;

    // Removing a static node only empties it.
    b.SetEnabled(false);
    EXPECT_EQ(5, scene.GetNodeCount());
    EXPECT_EQ(2, a.GetSceneHandle());
}

TEST_F(RendererSceneTest, OneBecameVisiblePerFrameAcrossCamerasAndOneInvisibleAfter)
{
    // Both cameras look along positive z, from -10 and -20, so both see the box at the origin and
    // neither sees the one at -50.
    Camera& first = MakeCamera("first", Vector3f(0, 0, -10));
    Camera& second = MakeCamera("second", Vector3f(0, 0, -20));
    TestRenderer& seen = MakeRenderer("seen", Vector3f::zero, kUnitBox);
    TestRenderer& behind = MakeRenderer("behind", Vector3f(0, 0, -50), kUnitBox);
    CameraRegistry& registry = *GetCameraRegistry();
    registry.RenderCameras();
    EXPECT_EQ(1, seen.becameVisible) << "two cameras, one call";
    EXPECT_TRUE(seen.IsVisibleInScene());
    EXPECT_EQ(0, behind.becameVisible);
    UpdateChangedRenderers();
    registry.RenderCameras();
    EXPECT_EQ(1, seen.becameVisible) << "staying visible sends nothing";
    first.SetEnabled(false);
    second.SetEnabled(false);
    // With both cameras off nothing marks the renderer as seen any more. Updating twice shows that
    // the invisible call comes once and is not repeated by the next update.
    UpdateChangedRenderers();
    UpdateChangedRenderers();
    EXPECT_EQ(1, seen.becameInvisible);
    EXPECT_FALSE(seen.IsVisibleInScene());
}

int CountVisible(Camera& camera)
{
    CameraCullOutput output;
    camera.CullPlain(output);
    return static_cast<int>(output.visibleEntries.size());
}

TEST_F(RendererSceneTest, CullingMasksLayersAndLayerDistances)
{
    Camera& camera = MakeCamera("eye");
    MakeRenderer("near31", Vector3f(0, 0, 10), kUnitBox, 31);
    MakeRenderer("far0", Vector3f(0, 0, 60), kUnitBox, 0);
    MakeRenderer("outside", Vector3f(500, 0, 60), kUnitBox, 0);
    // The box at x = 500 and z = 60 lies far to the side of the view, so only the two on the axis
    // count.
    EXPECT_EQ(2, CountVisible(camera));
    camera.SetCullingMask(0);
    EXPECT_EQ(0, CountVisible(camera));
    camera.SetCullingMask(1u << 31);
    EXPECT_EQ(1, CountVisible(camera)) << "layer 31 against bit 31";

    camera.SetCullingMask(0xFFFFFFFFu);
    float distances[32] = {};
    distances[0] = 30.0f;
    camera.SetLayerCullDistances(distances);
    // Layer 0's box starts at z = 59.5, past 30, and drops out. Layer 31 still has distance 0, so
    // it is limited only by the far plane.
    EXPECT_EQ(1, CountVisible(camera)) << "planar: layer 0 stops at 30";
    distances[0] = 0.0f;
    camera.SetLayerCullDistances(distances);
    EXPECT_EQ(2, CountVisible(camera)) << "0 uses the far plane";
    camera.SetLayerCullSpherical(true);
    distances[31] = 5.0f;
    camera.SetLayerCullDistances(distances);
    // The box on layer 31 is 9.5 away at its nearest point, beyond 5. The one on layer 0 has
    // distance 0 and stays, so the count is 1 again but for the other renderer.
    EXPECT_EQ(1, CountVisible(camera)) << "spherical: layer 31 within 5, layer 0 unlimited";

    // An explicit view looking the other way sees nothing.
    Matrix4x4f away;
    // A unit scale makes this the identity, so world z is taken as camera z. The view looks down
    // negative z in that space, which puts boxes at positive z behind it.
    away.SetScale(Vector3f(1, 1, 1));
    camera.SetLayerCullSpherical(false);
    camera.SetWorldToCameraMatrix(away);
    EXPECT_EQ(0, CountVisible(camera));
}

// The callback's parameters carry no camera, so the test hands it over through this global. While
// it is null the callback does nothing.
Camera* g_Recursing = nullptr;
void CullAgain(const VisibleIndexList*, const RendererNodeList*)
{
    if (g_Recursing != nullptr)
    {
        CameraCullOutput inner;
        g_Recursing->CullPlain(inner);
        EXPECT_FALSE(inner.culled);
    }
}

TEST_F(RendererSceneTest, RecursiveCullingIsRefused)
{
    Camera& camera = MakeCamera("eye");
    MakeRenderer("r", Vector3f(0, 0, 10), kUnitBox);
    g_Recursing = &camera;
    GetAfterCullingCallbacks().Register(&CullAgain);
    LogCapture log;
    CameraCullOutput output;
    camera.CullPlain(output);
    // Unregistered before the pointer is cleared, so that no later cull in this process runs the
    // callback.
    GetAfterCullingCallbacks().Unregister(&CullAgain);
    g_Recursing = nullptr;
    // The refusal affects only the nested call: the outer cull completes with its one renderer,
    // and the single log line shows that the nesting stopped at the first level.
    EXPECT_TRUE(output.culled);
    EXPECT_EQ(1u, output.visibleEntries.size());
    EXPECT_EQ(1u, log.CountContaining("Recursive culling with the same camera is not possible."));
}

// A terrain module with one renderer of its own, outside the scene.
class FakeTerrains : public ITerrainManager
{
public:
    // Records each call, so the test can tell a skipped call from one made with an empty mask.
    void CullAllTerrains(Camera&, uint32_t mask) override { preparedMasks.push_back(mask); }
    void CollectTreeRenderers(RendererNodeList& list) override
    {
        // The list points into this object and owns nothing, so the object must stay alive for as
        // long as the cull output is read.
        list.bounds = &bounds;
        list.nodes = &node;
        list.count = 1;
    }
    std::vector<uint32_t> preparedMasks;
    AABB bounds;
    RendererNode node;
};

TEST_F(RendererSceneTest, TerrainRenderersAreCulledAsTheFifthList)
{
    Camera& camera = MakeCamera("eye");
    OwnedObject<TestRenderer> terrainRenderer(kMemBaseObject, kCreateDefault);
    FakeTerrains terrains;
    terrains.node.renderer = &*terrainRenderer;
    terrains.bounds = AABB(Vector3f(0, 0, 20), Vector3f(1, 1, 1));
    // The registry is given the address of a local, so it has to be reset before this test
    // returns.
    SetITerrainManager(&terrains);
    CameraCullOutput output;
    camera.CullPlain(output);
    ASSERT_EQ(1u, output.visibleEntries.size());
    EXPECT_EQ(&*terrainRenderer, output.visibleEntries[0].renderer);
    EXPECT_EQ(1, output.GetVisibleList(kCullListTerrain).count);

    camera.SetCullingMask(0);
    CameraCullOutput none;
    camera.CullPlain(none);
    SetITerrainManager(nullptr);
    EXPECT_TRUE(none.visibleEntries.empty());
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFFu}), terrains.preparedMasks) << "a camera that sees nothing skips them";
}

TEST_F(RendererSceneTest, ShadowCasterFiltersAndTheShadowDistance)
{
    TestRenderer& caster = MakeRenderer("caster", Vector3f(0, 0, 10), kUnitBox, 3);
    // References into the scene's arrays: the last check sees the caster's new bounds without
    // fetching them again. Adding or removing nodes in between could leave them pointing at the
    // wrong place.
    const RendererNode& node = scene.GetNodes()[static_cast<size_t>(caster.GetSceneHandle())];
    const AABB& bounds = scene.GetBounds()[static_cast<size_t>(caster.GetSceneHandle())];

    ShadowCullData data;
    // The signed distance is 20 - z, which gives 10 for the caster at z = 10. With 5 in place of
    // 20 it is -5, more than the half size of 0.5 can make up.
    data.shadowCullPlane = Plane(Vector3f(0, 0, -1), 20.0f);  // keeps z <= 20
    EXPECT_TRUE(IsWithinShadowDistance(data, bounds));
    data.shadowCullPlane = Plane(Vector3f(0, 0, -1), 5.0f);
    EXPECT_FALSE(IsWithinShadowDistance(data, bounds));
    // The plane still rejects the box at this point, so a pass shows that the sphere replaces the
    // plane test. The box's nearest point is z = 9.5, 1.5 from the centre: 2.25 squared, within 4
    // but not within 1.
    data.useSphereCulling = true;
    data.shadowCullCenter = Vector3f(0, 0, 8);
    data.shadowCullSquareRadius = 2.0f * 2.0f;
    EXPECT_TRUE(IsWithinShadowDistance(data, bounds)) << "the box reaches into the sphere";
    data.shadowCullSquareRadius = 1.0f;
    EXPECT_FALSE(IsWithinShadowDistance(data, bounds));

    ShadowCullData none;
    ShadowCasterFilter filter;
    filter.data = &none;
    EXPECT_TRUE(PassesShadowCasterFilter(filter, node, bounds));
    filter.lightCullingMask = ~(1u << 3);
    EXPECT_FALSE(PassesShadowCasterFilter(filter, node, bounds)) << "layer outside the light's mask";
    filter.lightCullingMask = 0xFFFFFFFFu;
    caster.SetLightmapIndex(2);
    filter.skipLightmapped = true;
    EXPECT_FALSE(PassesShadowCasterFilter(filter, node, bounds));
    filter.skipLightmapped = false;
    EXPECT_TRUE(PassesShadowCasterFilter(filter, node, bounds));
    caster.SetCastShadows(0);
    EXPECT_FALSE(PassesShadowCasterFilter(filter, node, bounds));
    caster.SetCastShadows(1);

    ShadowCullData layered;
    layered.layerShadowDistances[3] = 5.0f;
    layered.layerCullSpherical = true;
    filter.data = &layered;
    EXPECT_FALSE(PassesShadowCasterFilter(filter, node, bounds)) << "10 away, layer 3 casts within 5";
    layered.shadowOrigin = Vector3f(0, 0, 6);
    EXPECT_TRUE(PassesShadowCasterFilter(filter, node, bounds));
    layered.layerCullSpherical = false;
    layered.layerCullPlane = Plane(Vector3f(0, 0, -1), 0.0f);  // moved by the distance: keeps z <= 5
    EXPECT_FALSE(PassesShadowCasterFilter(filter, node, bounds));
    // The layer distance and the offset add up: 0 + 5 + 5 keeps z <= 10, which reaches the box
    // starting at 9.5, where z <= 5 did not.
    layered.layerPlaneOffset = 5.0f;
    EXPECT_TRUE(PassesShadowCasterFilter(filter, node, bounds)) << "the fixed offset widens it";

    filter.data = &none;
    // The box ends at z = 10.5. A sphere of radius 2 around 13 begins at 11 and misses it; around
    // 12 it begins at 10 and overlaps.
    filter.lightSphere = Sphere(Vector3f(0, 0, 13), 2.0f);
    EXPECT_FALSE(PassesShadowCasterSphereFilter(filter, node, bounds));
    filter.lightSphere = Sphere(Vector3f(0, 0, 12), 2.0f);
    EXPECT_TRUE(PassesShadowCasterSphereFilter(filter, node, bounds));

    Matrix4x4f view;
    view.SetOrtho(-1, 1, -1, 1, -20, 20);  // a box around the origin, two wide
    filter.lightWorldToClip = view;
    EXPECT_TRUE(PassesShadowCasterLightViewFilter(filter, node, bounds));
    caster.GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(5, 0, 10));
    // The filter tests the bounds held by the scene, so these have to be brought up to date after
    // the move. The box then spans x from 4.5 to 5.5, outside the view's edge at 1.
    UpdateAllRenderers();
    caster.UpdateTransformAndBounds();
    EXPECT_FALSE(PassesShadowCasterLightViewFilter(filter, node, bounds)) << "moved out of the light's view";
}

TEST(ReplacementShaderSpecTest, ANamedTagTakesItsIdAndNoTagIsMinusOne)
{
    // One spec is used throughout, so the first -1 has to overwrite the ID set before it.
    ReplacementShaderSpec spec;
    ReplacementShaderSpec::Set(nullptr, "RenderType", spec);
    EXPECT_EQ(Prismel::GetShaderTagID("RenderType"), spec.tagID);
    ReplacementShaderSpec::Set(nullptr, "", spec);
    EXPECT_EQ(-1, spec.tagID);
    ReplacementShaderSpec::Set(nullptr, nullptr, spec);
    EXPECT_EQ(-1, spec.tagID);
}
}

/*
 * These tests check which renderers and lights a camera's culling keeps when baked occlusion data
 * is installed, and when it has to do without. Scene tests bake a small world with OcclusionScene,
 * cull through a camera and compare the result with an expected set, while useOcclusion tells
 * whether the occlusion answer was used. If a query fails or the camera stands outside the cells,
 * culling falls back to the view planes, so more is drawn rather than less. The last two tests
 * skip the scene and call the module and the occlusion buffer directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OcclusionScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
const AABB kSmallBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
// A wall across the view at z = 20.
const AABB kWall(Vector3f(0, 0, 20), Vector3f(50, 50, 0.5f));

// Each cull gets its own output, so a test can look at its renderers, lights and useOcclusion
// without traces of an earlier cull.
class OcclusionCullingTest : public SceneTest
{
protected:
    void TearDown() override
    {
        // The failing job is set outside the fixture and would outlast the test, making later
        // queries fail as well; -1 turns it off even when a test stops early.
        occlusionkit::SetFailingQueryJobForTesting(-1);
        SceneTest::TearDown();
    }
    // Sorted by address, because the order in which culling lists renderers is not part of what is
    // checked. Expected sets go through Sorted for the same reason.
    static std::vector<const BaseRenderer*> Visible(Camera& camera, CameraCullOutput& output)
    {
        camera.CullPlain(output);
        std::vector<const BaseRenderer*> seen;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
            seen.push_back(entry.renderer);
        std::sort(seen.begin(), seen.end());
        return seen;
    }
    static std::vector<const BaseRenderer*> Sorted(std::vector<const BaseRenderer*> renderers)
    {
        std::sort(renderers.begin(), renderers.end());
        return renderers;
    }
    static bool Lists(const CameraCullOutput& output, const Light& light)
    {
        for (const ActiveLight& active : output.activeLights.lights)
            if (active.light == &light)
                return true;
        return false;
    }
};

// The objects at z = 30 lie behind a wall spanning 19.5 to 20.5, those at z = 10 in front of it.
// The renderers not handed to AddObject remain dynamic and have to be hidden by the same wall.
TEST_F(OcclusionCullingTest, WhatTheWallHidesIsCulledStaticDynamicAndLights)
{
    ASSERT_NE(nullptr, GetIUmbra()) << "the module is made at start-up";
    Camera& camera = MakeCamera("eye");
    TestRenderer& front = MakeRenderer("front", Vector3f(0, 0, 10), kSmallBox);
    TestRenderer& behind = MakeRenderer("behind", Vector3f(0, 0, 30), kSmallBox);
    TestRenderer& aside = MakeRenderer("aside", Vector3f(100, 0, 10), kSmallBox);
    TestRenderer& movingFront = MakeRenderer("movingFront", Vector3f(2, 0, 10), kSmallBox);
    TestRenderer& movingBehind = MakeRenderer("movingBehind", Vector3f(0, 2, 30), kSmallBox);
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 10), 2.0f);
    // With a reach of 2 this light spans z = 28 to 32, entirely beyond the wall, so nothing it
    // lights can be seen.
    Light& hiddenLamp = MakeLight("hiddenLamp", kLightPoint, Vector3f(0, 0, 30), 2.0f);
    OcclusionScene occlusion;
    for (TestRenderer* r : {&front, &behind, &aside})
        occlusion.AddObject(r, AABB());
    occlusion.AddSolid(kWall);
    ASSERT_TRUE(occlusion.Install());
    ASSERT_EQ(3, GetRendererScene().GetStaticNodeCount());

    CameraCullOutput output;
    EXPECT_EQ(Sorted({&front, &movingFront}), Visible(camera, output));
    EXPECT_TRUE(output.useOcclusion);
    EXPECT_TRUE(Lists(output, lamp));
    EXPECT_FALSE(Lists(output, hiddenLamp)) << "its whole reach lies behind the wall";

    // With occlusion off, what the wall hid comes back, but the renderer at x = 100 stays out
    // because the view planes reject it.
    camera.SetOcclusionCulling(false);
    CameraCullOutput plain;
    EXPECT_EQ(Sorted({&front, &behind, &movingFront, &movingBehind}), Visible(camera, plain));
    EXPECT_FALSE(plain.useOcclusion);
    EXPECT_TRUE(Lists(plain, hiddenLamp));
}

// Here the wall is tied to a portal: it blocks the view while the portal is closed and is ignored
// while it is open. Opening and closing it needs no new bake.
TEST_F(OcclusionCullingTest, PortalsOpenAndCloseAndAFailedQueryFallsBackToThePlanes)
{
    Camera& camera = MakeCamera("eye");
    TestRenderer& front = MakeRenderer("front", Vector3f(0, 0, 10), kSmallBox);
    TestRenderer& behind = MakeRenderer("behind", Vector3f(0, 0, 30), kSmallBox);
    OcclusionScene occlusion;
    occlusion.AddObject(&front, AABB());
    occlusion.AddObject(&behind, AABB());
    const int door = occlusion.AddPortal();
    occlusion.AddSolid(kWall, door);
    ASSERT_TRUE(occlusion.Install());
    RendererScene& scene = GetRendererScene();
    ASSERT_NE(nullptr, scene.GetPortalStates());

    CameraCullOutput open;
    EXPECT_EQ(Sorted({&front, &behind}), Visible(camera, open)) << "portals start open";
    scene.ComputePortalVisibility(door, false);
    CameraCullOutput closed;
    EXPECT_EQ(Sorted({&front}), Visible(camera, closed));

    LogCapture log;
    // One portal was added, so the next index names none. The call must log and leave the closed
    // door closed.
    scene.ComputePortalVisibility(door + 1, true);
    EXPECT_EQ(1u, log.CountContaining("Invalid portal index"));
    CameraCullOutput stillClosed;
    EXPECT_EQ(Sorted({&front}), Visible(camera, stillClosed)) << "the states are unchanged";

    // Whichever job fails, the culling does without occlusion, static nodes
    // included.
    occlusionkit::SetFailingQueryJobForTesting(0);
    CameraCullOutput failed;
    // The door is still closed, so seeing the far renderer can come only from the fallback. Static
    // nodes rely on the query too, and must not be lost when it fails.
    EXPECT_EQ(Sorted({&front, &behind}), Visible(camera, failed));
    EXPECT_FALSE(failed.useOcclusion);
}

// Two rooms along the view joined by a door at z = 15.
TEST_F(OcclusionCullingTest, CellsHideWhatLiesBeyondAClosedDoorAndACameraOutsideThemCullsByThePlanes)
{
    Camera& camera = MakeCamera("eye");
    TestRenderer& front = MakeRenderer("front", Vector3f(0, 0, 10), kSmallBox);
    TestRenderer& behind = MakeRenderer("behind", Vector3f(0, 0, 30), kSmallBox);
    TestRenderer& movingFront = MakeRenderer("movingFront", Vector3f(2, 0, 10), kSmallBox);
    TestRenderer& movingBehind = MakeRenderer("movingBehind", Vector3f(0, 2, 30), kSmallBox);
    OcclusionScene occlusion;
    occlusion.AddObject(&front, AABB());
    occlusion.AddObject(&behind, AABB());
    // The rooms span z = -5 to 15 and 15 to 45, meeting where the door stands. No solid is added,
    // so it is the cells that hide things here: a room that cannot be reached through open doors
    // is not seen.
    const int near = occlusion.AddCell(AABB(Vector3f(0, 0, 5), Vector3f(50, 50, 10)));
    const int far = occlusion.AddCell(AABB(Vector3f(0, 0, 30), Vector3f(50, 50, 15)));
    // Objects are named by the order of the AddObject calls: 0 is the front renderer and 1 the one
    // behind.
    occlusion.AddObjectToCell(near, 0);
    occlusion.AddObjectToCell(far, 1);
    // For an eye at the origin, the half width of 2 at z = 15 widens to 4 at z = 30, so both far
    // renderers fit inside the opening.
    const int door = occlusion.AddPortal(AABB(Vector3f(0, 0, 15), Vector3f(2, 2, 0.1f)), near, far);
    ASSERT_TRUE(occlusion.Install());
    RendererScene& scene = GetRendererScene();
    ASSERT_EQ(2, scene.GetStaticNodeCount());

    CameraCullOutput open;
    EXPECT_EQ(Sorted({&front, &behind, &movingFront, &movingBehind}), Visible(camera, open));
    EXPECT_TRUE(open.useOcclusion);
    scene.ComputePortalVisibility(door, false);
    CameraCullOutput closed;
    EXPECT_EQ(Sorted({&front, &movingFront}), Visible(camera, closed)) << "the far room is not reached";
    EXPECT_TRUE(closed.useOcclusion);
    scene.ComputePortalVisibility(door, true);
    CameraCullOutput reopened;
    EXPECT_EQ(Sorted({&front, &behind, &movingFront, &movingBehind}), Visible(camera, reopened));

    // Outside every cell the query gives no answer: the planes alone cull,
    // even with the door closed.
    scene.ComputePortalVisibility(door, false);
    // At z = -20 this camera is in front of the near room, which begins at -5, so it has no cell
    // to start from.
    Camera& outside = MakeCamera("outside", Vector3f(0, 0, -20));
    camera.SetEnabled(false);
    CameraCullOutput plain;
    EXPECT_EQ(Sorted({&front, &behind, &movingFront, &movingBehind}), Visible(outside, plain));
    EXPECT_FALSE(plain.useOcclusion);
}

// Data that cannot be loaded gives null and one warning, while absent data gives null silently,
// since a scene without a bake is ordinary.
TEST_F(OcclusionCullingTest, TheModuleRefusesDataItCannotUseAndMergesJobResults)
{
    IUmbra& umbra = *GetIUmbra();
    const char* kWarning =
        "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.";
    {
        LogCapture log;
        EXPECT_EQ(nullptr, umbra.LoadOcclusionData(nullptr, 0));
        EXPECT_EQ(0u, log.CountContaining(kWarning)) << "no data, no warning";
    }
    std::vector<occlusionkit::Object> objects(3);
    for (int i = 0; i < 3; ++i)
        objects[static_cast<size_t>(i)] = {i, ToKitBox(AABB(Vector3f(float(i), 0, 10), Vector3f(0.5f, 0.5f, 0.5f)))};
    occlusionkit::Tome* tome = occlusionkit::Tome::Create(objects, {}, {});
    ASSERT_NE(nullptr, tome);
    std::vector<uint8_t> bytes = tome->Save();
    occlusionkit::Tome::Release(tome);
    // The damaged variants are copies, which leaves the good bytes intact for the load that has to
    // succeed below.
    std::vector<uint8_t> older = bytes;
    older[4] = 0;  // version
    const std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 1);
    for (const std::vector<uint8_t>* refused : std::vector<const std::vector<uint8_t>*>{&older, &truncated})
    {
        LogCapture log;
        EXPECT_EQ(nullptr, umbra.LoadOcclusionData(refused->data(), refused->size()));
        EXPECT_EQ(1u, log.CountContaining(kWarning));
    }

    OcclusionData* data = umbra.LoadOcclusionData(bytes.data(), bytes.size());
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), umbra.GetOcclusionDataSize(data));
    EXPECT_EQ(2, umbra.GetObjectUserID(data, 2));
    // The three objects have indices 0 to 2, so 3 is just past the end and gives -1.
    EXPECT_EQ(-1, umbra.GetObjectUserID(data, 3));
    // Two jobs that each saw every object merge into one entry per object.
    CullSettings camera;
    camera.position = Vector3f::zero;
    camera.planeCount = 0;
    OcclusionVisibility* visibilities[2] = {umbra.CreateVisibility(data, nullptr), umbra.CreateVisibility(data, nullptr)};
    // Each query runs as job 0 of 1 and so covers every object by itself. With a plane count of 0
    // no view plane rejects anything.
    for (OcclusionVisibility* visibility : visibilities)
        EXPECT_FALSE(umbra.QueryVisibility(visibility, camera, data, nullptr, 0, 1));
    OcclusionQueryState state;
    umbra.CombineVisibilities(state, data, visibilities, 2);
    // The merge goes by object, so two full results give 3 and not 6.
    EXPECT_EQ(3, state.visibleCount);
    // Both results were created from the loaded data, so they are destroyed before it is unloaded.
    for (OcclusionVisibility* visibility : visibilities)
        umbra.DestroyVisibility(visibility, true);
    umbra.UnloadOcclusionData(data);
}

TEST(OcclusionKitTest, ABoxIsHiddenOnlyWhenTheWallCoversAllOfIt)
{
    occlusionkit::OcclusionBuffer buffer;
    buffer.solids.push_back(ToKitBox(AABB(Vector3f(0, 0, 20), Vector3f(5, 5, 0.5f))));
    struct Case
    {
        Vector3f centre;
        bool visible;
    } cases[] = {
        {Vector3f(0, 0, 30), false},  // straight behind
        {Vector3f(0, 0, 10), true},   // in front
        {Vector3f(9, 0, 30), true},   // peeks past the edge
        {Vector3f(7, 0, 30), true},   // partly behind
        {Vector3f(5, 0, 40), false},  // further back, within the wall's shadow
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.visible, buffer.IsBoxVisible(ToKitBox(AABB(c.centre, Vector3f(1, 1, 1))))) << c.centre.x << " "
                                                                                               << c.centre.z;
}
}

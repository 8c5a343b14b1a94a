/*
 * Follows three renderers through one culling pass in which a script switches one of them off, and
 * then through the removal that was put off. The renderer leaves the drawn list at once, while its
 * scene node stays until ApplyPendingRemovals runs.
 */
#include <gtest/gtest.h>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/SceneBuilder.h"

// A script's OnWillRenderObject runs while culling holds the renderer
// scene: renderers it switches off wait for the pending removals and are
// not drawn.
namespace component_tests
{
namespace
{
const AABB kUnitBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));

class WillRenderTest : public ScriptComponentTest
{
};

TEST_F(WillRenderTest, RenderersSwitchedOffByTheScriptWaitAndAreNotDrawn)
{
    using orvex::test::MakeRenderer;
    Camera& camera = orvex::test::MakeCamera("eye");
    orvex::test::TestRenderer& scripted = MakeRenderer("scripted", Vector3f(0, 0, 10), kUnitBox);
    orvex::test::TestRenderer& hidden = MakeRenderer("hidden", Vector3f(0, 0, 12), kUnitBox);
    orvex::test::TestRenderer& moved = MakeRenderer("moved", Vector3f(0, 0, 14), kUnitBox);
    AddScript(scripted.GetGameObject(),
              Script("HidesAnother", {MethodSpec{"OnWillRenderObject",
                                                 [&](MonoBehaviour*, const ScriptingArguments&) -> ScriptingObjectPtr {
                                                     // Runs in the middle of CullPlain. Taking the node
                                                     // out here would shift the array that culling is
                                                     // using, so only the renderer's own state changes.
                                                     hidden.SetEnabled(false);
                                                     return nullptr;
                                                 }}}));
    RendererScene& scene = GetRendererScene();
    ASSERT_EQ(3, scene.GetNodeCount());

    CameraCullOutput output;
    camera.CullPlain(output);
    // Culling may still have jobs running; visibleEntries is read only after they are finished.
    output.SyncJobs();
    EXPECT_EQ((std::vector<std::string>{"HidesAnother.OnWillRenderObject"}), Calls());
    std::vector<const BaseRenderer*> drawn;
    for (const VisibleRendererEntry& entry : output.visibleEntries)
        drawn.push_back(entry.renderer);
    EXPECT_EQ((std::vector<const BaseRenderer*>{&scripted, &moved}), drawn);
    EXPECT_EQ(3, scene.GetNodeCount()) << "the removal waits";
    // The renderer already counts as gone although its node is still in the array.
    EXPECT_FALSE(hidden.IsInScene());

    scene.ApplyPendingRemovals();
    ASSERT_EQ(2, scene.GetNodeCount());
    ASSERT_TRUE(moved.IsInScene());
    // With nodes in creation order, slot 1 is freed and moved goes from 2 to 1; a stale handle
    // would index past the end.
    EXPECT_EQ(&moved, scene.GetNodes()[static_cast<size_t>(moved.GetSceneHandle())].renderer)
        << "the node moved into the freed slot keeps its renderer's handle";
}
}
}

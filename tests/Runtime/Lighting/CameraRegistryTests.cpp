/*
 * Drives the camera registry with cameras that write their name to a global list instead of
 * drawing, so a test reads the render order back as strings. After recording, a camera calls an
 * optional hook, through which a test changes the registry while a pass is running. Some tests add
 * and remove cameras by hand to check order and timing; others use scene cameras, which join and
 * leave as they are enabled, disabled or given a target texture. The texture tests need the
 * recording device and its capabilities in place before the pool makes a texture, and take them
 * away only after the pool is cleaned up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// Both globals outlive a test, so the fixture's teardown has to empty them.
std::vector<std::string> g_Rendered;
std::function<void(Camera&)> g_OnRender;

// Records its name when the registry renders it.
class NamedCamera : public Camera
{
public:
    void Render(CameraCullOutput&, int) override
    {
        // The name goes in before the hook runs, so a hook that changes the registry already finds
        // this camera in the list.
        g_Rendered.push_back(name);
        if (g_OnRender)
            g_OnRender(*this);
    }
    std::string name;
};

class CameraRegistryTest : public SceneTest
{
protected:
    void TearDown() override
    {
        g_Rendered.clear();
        // The hooks capture locals of the test by reference, so none may stay set for a later
        // test.
        g_OnRender = nullptr;
        SceneTest::TearDown();
    }
    CameraRegistry& registry = *GetCameraRegistry();
};

// Sets name and depth before the caller adds the camera, so the registry sees the final depth when
// it places it.
NamedCamera& Named(OwnedObject<NamedCamera>& held, const char* name, float depth)
{
    held->name = name;
    held->SetDepth(depth);
    return *held;
}

TEST_F(CameraRegistryTest, RendersByDepthEqualDepthsInOrderOfAddition)
{
    OwnedObject<NamedCamera> a, b, c, d;
    registry.AddCamera(&Named(a, "a", 0));
    registry.AddCamera(&Named(b, "b", 0));
    registry.AddCamera(&Named(c, "c", -1));
    registry.AddCamera(&Named(d, "d", 5));
    registry.RenderCameras();
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b", "d"}), g_Rendered);
    // Leaving and joining again puts a behind its equal.
    registry.RemoveCamera(&*a);
    registry.AddCamera(&*a);
    g_Rendered.clear();
    registry.RenderCameras();
    EXPECT_EQ((std::vector<std::string>{"c", "b", "a", "d"}), g_Rendered);
    // A destroyed camera is skipped.
    DestroySingleObject(d.object);
    // The object is gone, so its holder must not keep the pointer. The registry was not told: d is
    // still registered when the next pass runs.
    d.object = nullptr;
    g_Rendered.clear();
    registry.RenderCameras();
    EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), g_Rendered);
    // The cameras are locals of this test and are taken out of the registry before their holders
    // go out of scope.
    for (auto* held : {&a, &b, &c})
        registry.RemoveCamera(held->object);
}

TEST_F(CameraRegistryTest, ChangesDuringAPassWaitForItsEnd)
{
    OwnedObject<NamedCamera> a, b, late;
    registry.AddCamera(&Named(a, "a", 0));
    registry.AddCamera(&Named(b, "b", 1));
    Named(late, "late", -5);
    // Runs inside the pass, while a is rendering. b has not had its turn yet and late has a lower
    // depth than both, so a change applied at once would show in the recorded order.
    g_OnRender = [&](Camera& camera) {
        if (&camera == a.object)
        {
            registry.AddCamera(late.object);
            registry.RemoveCamera(b.object);
        }
    };
    registry.RenderCameras();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), g_Rendered) << "the pass keeps its list";
    g_Rendered.clear();
    g_OnRender = nullptr;
    registry.RenderCameras();
    // Both changes have now been applied: b is gone, and late at depth -5 comes before a at 0.
    EXPECT_EQ((std::vector<std::string>{"late", "a"}), g_Rendered);
    EXPECT_EQ(a.object, registry.GetCurrentCamera()) << "the last camera rendered stays current";
    registry.RemoveCamera(a.object);
    EXPECT_EQ(late.object, registry.GetCurrentCamera()) << "the first on-screen camera takes over";
    registry.RemoveCamera(late.object);
    EXPECT_EQ(nullptr, registry.GetCurrentCamera());
}

TEST_F(CameraRegistryTest, EnabledCamerasJoinAndWindowResizesReachImplicitAspects)
{
    Camera& camera = MakeCamera("joined");
    ASSERT_EQ(1u, registry.GetOnscreenCameras().size());
    EXPECT_EQ(camera.GetInstanceID(), registry.GetOnscreenCameras()[0]);
    // A window of 200 by 100 gives the camera an aspect of 2, as no aspect was set on it
    // explicitly.
    registry.SetWindowRect(Rectf(0, 0, 200, 100));
    EXPECT_FLOAT_EQ(2.0f, camera.GetAspect());
    camera.SetEnabled(false);
    EXPECT_TRUE(registry.GetOnscreenCameras().empty());
    camera.SetEnabled(true);
    camera.SetTargetDisplay(1);
    // Disabling and enabling makes the camera join again, this time with display 1 as its target,
    // and that is when it is refused.
    camera.SetEnabled(false);
    camera.SetEnabled(true);
    EXPECT_FALSE(camera.GetEnabled()) << "no second display: the camera switches off";
    registry.SetWindowRect(Rectf(0, 0, 128, 128));
}

TEST_F(CameraRegistryTest, ATargetTextureMovesTheCameraOffScreenAndBack)
{
    orvex::test::RecordingGfxDevice device;
    orvex::test::AllowRenderTextures(GetGraphicsCaps());
    SetGfxDevice(&device);
    {
        TempBufferManager pool;
        RenderTexture* texture = pool.GetTempBuffer(64, 32, 0, RenderTexture::kFormatDefault, 0, 0, 1);
        ASSERT_NE(nullptr, texture);
        Camera& camera = MakeCamera("into texture");
        ASSERT_EQ(1u, registry.GetOnscreenCameras().size());
        // The camera is already registered here: setting the texture alone moves it between the
        // lists, with no removal or addition by the caller.
        camera.SetTargetTexture(texture);
        EXPECT_TRUE(registry.GetOnscreenCameras().empty());
        ASSERT_EQ(1u, registry.GetOffscreenCameras().size());
        EXPECT_EQ(camera.GetInstanceID(), registry.GetOffscreenCameras()[0]);
        EXPECT_EQ(RectInt(0, 0, 64, 32), camera.GetScreenViewportRect()) << "the texture's size, not the window's";
        camera.SetTargetTexture(nullptr);
        EXPECT_TRUE(registry.GetOffscreenCameras().empty());
        EXPECT_EQ(1u, registry.GetOnscreenCameras().size());
        // The texture was made with the recording device installed, so the pool is emptied before
        // that device is taken away.
        pool.Cleanup();
    }
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}

// Render-texture cameras render before every screen camera, whatever their
// depth; a screen camera enabled during the off-screen pass joins when that
// pass ends and renders in the same frame's screen pass.
TEST_F(CameraRegistryTest, OffscreenCamerasRenderFirstAndOnesAddedMeanwhileRenderOnScreenTheSameFrame)
{
    orvex::test::RecordingGfxDevice device;
    orvex::test::AllowRenderTextures(GetGraphicsCaps());
    SetGfxDevice(&device);
    {
        TempBufferManager pool;
        RenderTexture* texture = pool.GetTempBuffer(32, 32, 0, RenderTexture::kFormatDefault, 0, 0, 1);
        ASSERT_NE(nullptr, texture);
        OwnedObject<NamedCamera> screen, offscreen, late;
        registry.AddCamera(&Named(screen, "screen", -10));
        // The texture is set before the camera is added, so it joins the off-screen list directly.
        Named(offscreen, "offscreen", 50).SetTargetTexture(texture);
        registry.AddCamera(offscreen.object);
        Named(late, "late", 0);
        g_OnRender = [&](Camera& camera) {
            if (&camera == offscreen.object)
                registry.AddCamera(late.object);
        };
        // The off-screen pass has to come first: late is added by its hook and can only take part
        // in a screen pass that starts afterwards. There its depth of 0 places it behind screen at
        // -10.
        registry.RenderOffscreenCameras();
        registry.RenderCameras();
        EXPECT_EQ((std::vector<std::string>{"offscreen", "screen", "late"}), g_Rendered);
        for (auto* held : {&screen, &offscreen, &late})
            registry.RemoveCamera(held->object);
        pool.Cleanup();
    }
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}
}

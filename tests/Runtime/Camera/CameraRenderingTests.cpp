/*
 * Renders small scenes through cameras and compares what happened with what each setting should
 * cause. Listeners, test renderers and the render events write to one shared log of strings, while
 * a recording device keeps clears, matrices and frame calls. Most tests set a camera or
 * capability, clear the log, render through the registry or directly, and filter the log with
 * EventsWith. The graphics capabilities, render settings and camera registry are reached through
 * global accessors, so the tests set the values they depend on and put several of them back at the
 * end.
 */
#include "tests/Runtime/Camera/RenderFixture.h"

#include <cmath>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// A free function, so that the same address can be given to Register in a test and to Unregister
// in TearDown.
void RecordPreRender(CameraStepData&)
{
    SceneEvents().push_back("pre-render callback");
}

// Parts of log entries, not whole ones: "OnPreCull" finds "eye.OnPreCull" and ".Render(" finds
// "box.Render(0)".
const std::vector<std::string> kSteps{"OnPreCull", "pre-render", "OnPreRender", "OnPostRender", "event", ".Render("};

class CameraRenderingTest : public CameraRenderTest
{
protected:
    void TearDown() override
    {
        // Runs after tests that never registered the callback too. The callback list is global, so
        // an entry left there would add its line to the logs of later tests.
        GetGlobalCallbacks().cameraRenderStep.Unregister(&RecordPreRender);
        CameraRenderTest::TearDown();
    }
    // A camera whose game object records the camera messages as "eye.*".
    Camera& MakeWatchedCamera()
    {
        Camera& camera = MakeCamera("eye");
        static_cast<TestListener*>(AddComponent(camera.GetGameObject(), TestListener::kClassID))->tag = "eye";
        return camera;
    }
    // The queue decides when an object is drawn: in the step order test the box with the default
    // -1 comes between events 10 and 11, and the glass with 3000 between events 16 and 17.
    Orvex::Material* Base(int queue = -1)
    {
        Orvex::Material* material = MakeMaterial(ShaderWithPasses("Test/Base", {"ForwardBase"}));
        material->SetCustomRenderQueue(queue);
        return material;
    }
    Vector4f Builtin(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVector(name, index)) << name;
        // An unknown name fails the test at the check above but does not stop it, so a default
        // vector is returned instead of reading at index -1.
        return index >= 0 ? device.GetBuiltinParamValues().GetVector(index) : Vector4f();
    }
};

TEST_F(CameraRenderingTest, OneRenderRunsItsStepsAndEventsInOrder)
{
    Camera& camera = MakeWatchedCamera();
    GetGlobalCallbacks().cameraRenderStep.Register(&RecordPreRender);
    MakeDrawn("box", 5, {Base()});
    MakeDrawn("glass", 6, {Base(3000)});
    // Asks for the depth texture, which is what puts events 0 and 1 into the expected list; a
    // forward camera with mode 0 has neither.
    camera.SetDepthTextureMode(Camera::kDepthTextureDepthBit);
    SceneEvents().clear();
    GetCameraRegistry()->RenderCameras();
    EXPECT_EQ((std::vector<std::string>{"eye.OnPreCull", "pre-render callback", "eye.OnPreRender", "event 0", "event 1",
                                        "event 10", "box.Render(0)", "event 11", "event 12", "event 13", "event 16",
                                        "glass.Render(0)", "event 17", "eye.OnPostRender", "event 18", "event 19",
                                        "event 20"}),
              EventsWith(kSteps));
    EXPECT_FALSE(camera.IsCurrentlyRendering());
    // A render started by the registry leaves its camera as the current one. RenderImmediately
    // differs: it puts the earlier current camera back.
    EXPECT_EQ(&camera, GetCameraRegistry()->GetCurrentCamera());
}

TEST_F(CameraRenderingTest, DepthTextureDecisionsByPathAndMode)
{
    struct Case
    {
        int path;
        uint32_t mode;
        bool deferredCaps;
        bool deviceDepth;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {1, 0, false, false, {}},
        {1, Camera::kDepthTextureDepthBit, false, false, {"event 0", "event 1"}},
        // No "Hidden/Camera-DepthNormalTexture": no depth-normals texture.
        {1, Camera::kDepthTextureDepthNormalsBit, false, false, {}},
        // The deferred paths always need depth, unless the device gives it.
        {2, 0, true, false, {"event 0", "event 1"}},
        {3, Camera::kDepthTextureDepthNormalsBit, true, true, {}},
        // Unsupported deferred falls back to forward.
        {2, 0, false, false, {}},
    };
    Camera& camera = MakeWatchedCamera();
    for (const Case& c : cases)
    {
        // Path 2 depends on the first capability and path 3 on the second. Setting both from one
        // flag lets a row say simply whether its deferred path is available or falls back to
        // forward.
        GetGraphicsCaps().prePassRenderingSupported = GetGraphicsCaps().deferredRenderingSupported = c.deferredCaps;
        GetGraphicsCaps().hasDeferredDepthTexture = c.deviceDepth;
        camera.SetRenderingPath(c.path);
        camera.SetDepthTextureMode(c.mode);
        SceneEvents().clear();
        GetCameraRegistry()->RenderCameras();
        std::vector<std::string> depthEvents;
        // Keeps events 0 to 3 by length and last character: "event 1" has 7 characters and passes,
        // while "event 10" has 8 and is dropped, so it cannot be taken for event 1.
        for (const std::string& event : EventsWith({"event "}))
            if (event.size() == 7 && event[6] >= '0' && event[6] <= '3')
                depthEvents.push_back(event);
        EXPECT_EQ(c.events, depthEvents) << "path " << c.path << " mode " << c.mode;
    }
}

TEST_F(CameraRenderingTest, ExplicitRendersAndReplacementShadersChangeTheSteps)
{
    Camera& camera = MakeWatchedCamera();
    MakeDrawn("box", 5, {Base()});
    camera.SetEnabled(false);
    SceneEvents().clear();
    GetCameraRegistry()->RenderCameras();
    EXPECT_TRUE(EventsWith({".Render(", "event 20"}).empty()) << "the registry skips a disabled camera";

    // A script's Render of the disabled camera draws and runs the after-render steps.
    SceneEvents().clear();
    // A direct call does not look at the enabled flag, which matters to the registry's loop alone.
    camera.RenderImmediately(0, nullptr, nullptr);
    EXPECT_EQ((std::vector<std::string>{"eye.OnPreRender", "box.Render(0)", "eye.OnPostRender", "event 20"}),
              EventsWith({"OnPreRender", "OnPostRender", ".Render(", "event 20"}));

    // With a replacement shader: no script callbacks (0x20).
    Shader* replacement = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The pass has the same LightMode tag as the box's own material, so the box is still drawn
    // when this shader takes over.
    replacement->SetScript("Shader \"Test/Flat\" { SubShader { Pass { Tags { \"LightMode\" = \"ForwardBase\" } Color (1, 0, 0, 1) } } }");
    SceneEvents().clear();
    camera.RenderImmediately(0, replacement, nullptr);
    EXPECT_EQ((std::vector<std::string>{"box.Render(0)", "event 20"}),
              EventsWith({"OnPreRender", "OnPostRender", ".Render(", "event 20"}));
}

TEST_F(CameraRenderingTest, ARenderInsideItsOwnRenderIsRefusedAndStateComesBack)
{
    Camera& camera = MakeWatchedCamera();
    Camera& other = MakeCamera("other", Vector3f(0, 0, -1));
    TestRenderer& box = MakeDrawn("box", 5, {Base()});
    int inner = 0;
    // The counter lets the nested call happen once. Should the refusal ever stop working, the test
    // then fails on its checks instead of recursing without end.
    box.onRender = [&](TestRenderer&, int) {
        if (inner++ == 0)
            camera.RenderImmediately(0, nullptr, nullptr);
    };
    LogCapture log;
    // The other camera is made current first, so that restoring can be told apart from leaving the
    // rendering camera in place. The viewport, world matrix and sRGB flag below are given unusual
    // values for the same reason.
    GetCameraRegistry()->SetCurrentCamera(&other);
    const RectInt viewport{3, 4, 50, 60};
    device.SetViewport(viewport);
    Matrix4x4f world;
    world.SetTranslate(Vector3f(7, 8, 9));
    device.SetWorldMatrix(world);
    device.SetSRGBWrite(true);
    SceneEvents().clear();
    camera.RenderImmediately(0, nullptr, nullptr);
    EXPECT_NE(std::string::npos, log.AllText().find("Attempting to render from a camera that is currently rendering. "
                                                     "Create a copy of the camera (Camera.CopyFrom) if you wish to do this."));
    EXPECT_EQ(1u, EventsWith({"event 20"}).size()) << "the outer render goes on; the inner one stops";
    // The snapshot: the current camera, viewport, sRGB writing and matrices.
    EXPECT_EQ(&other, GetCameraRegistry()->GetCurrentCamera());
    EXPECT_TRUE(device.GetViewport() == viewport);
    EXPECT_TRUE(device.GetSRGBWrite());
    // Matrices are stored by columns, so element 12 is the x translation, 7 here.
    EXPECT_FLOAT_EQ(7.0f, device.GetWorldMatrix()[12]);
    EXPECT_EQ(device.CountCalls("BeginFrame"), device.CountCalls("EndFrame")) << "the frame it began is ended";

    // A device lost after the frame began: nothing is drawn, the frame ends.
    device.valid = false;
    // The call log is emptied so that the two counts of 1 below belong to this render and not to
    // the one before.
    device.ClearLog();
    SceneEvents().clear();
    camera.RenderImmediately(0, nullptr, nullptr);
    EXPECT_TRUE(EventsWith({".Render(", "event"}).empty());
    EXPECT_EQ(1, device.CountCalls("BeginFrame"));
    EXPECT_EQ(1, device.CountCalls("EndFrame"));
}

TEST_F(CameraRenderingTest, EffectivePathHDRBypassAndSamples)
{
    // This surface lives on the stack, so the device's pointer to it has to be cleared before the
    // test returns, as its last line does.
    RenderSurfaceBase backBuffer;
    backBuffer.isBackBuffer = true;
    device.SetBackBufferColorSurface(&backBuffer);
    Camera& camera = MakeCamera("eye");
    GraphicsCaps& caps = GetGraphicsCaps();
    struct PathCase
    {
        int path;
        bool orthographic, prePass, deferred, oblique;
        int expected;
    };
    // A deferred path holds only if its capability is there, the camera is not orthographic and
    // the projection is not oblique; otherwise the result is 1. Path 2 with support stays 2, but
    // the same row made orthographic gives 1. A path of -1 resolves to 1 here.
    const PathCase paths[] = {
        {0, false, false, false, false, 0}, {1, false, false, false, false, 1}, {2, false, true, false, false, 2},
        {2, false, false, false, false, 1}, {2, true, true, true, false, 1},    {3, false, true, true, false, 3},
        {3, false, true, true, true, 1},    {-1, false, true, true, false, 1},
    };
    for (const PathCase& c : paths)
    {
        camera.SetRenderingPath(c.path);
        camera.SetOrthographic(c.orthographic);
        caps.prePassRenderingSupported = c.prePass;
        caps.deferredRenderingSupported = c.deferred;
        Matrix4x4f projection = camera.GetImplicitProjection(0.3f, 1000.0f);
        if (c.oblique)
        {
            // Element 2 is row 2 of the first column, which is zero in a plain perspective matrix.
            // A value there is what makes the projection count as oblique.
            projection[2] = 0.1f;
            camera.SetProjectionMatrix(projection);
        }
        else
            camera.ResetProjectionMatrix();
        EXPECT_EQ(c.expected, camera.GetEffectiveRenderingPath()) << c.path << " ortho " << c.orthographic;
    }
    camera.SetOrthographic(false);
    camera.ResetProjectionMatrix();

    struct HDRCase
    {
        bool hdr;
        int antiAliasing;
        int path;
        bool formatSupported, mixed;
        bool expected;
    };
    // HDR needs the camera's flag and a supported format. Anti-aliasing of 2 rules it out on path
    // 1 but not on path 2, and path 3 also needs mixed bit depths, as the last two rows show by
    // changing that one flag.
    const HDRCase hdrCases[] = {
        {false, 0, 1, true, true, false}, {true, 0, 1, true, true, true},  {true, 2, 1, true, true, false},
        {true, 2, 2, true, true, true},   {true, 0, 1, false, true, false}, {true, 0, 3, true, false, false},
        {true, 0, 3, true, true, true},
    };
    // Both deferred paths must be available here. Without them paths 2 and 3 would fall back to 1,
    // and their rows would test the forward rules instead.
    caps.prePassRenderingSupported = caps.deferredRenderingSupported = true;
    const int hdrFormat = device.GetDefaultHDRRTFormat();
    for (const HDRCase& c : hdrCases)
    {
        camera.SetHDR(c.hdr);
        Quality().antiAliasing = c.antiAliasing;
        camera.SetRenderingPath(c.path);
        caps.renderTextureFormatSupported[hdrFormat] = c.formatSupported;
        caps.hasMixedBitDepthRenderTargets = c.mixed;
        EXPECT_EQ(c.expected, camera.DecideHDR()) << c.hdr << " aa " << c.antiAliasing << " path " << c.path;
    }
    caps.renderTextureFormatSupported[hdrFormat] = true;
    // Loaded with HDR, anti-aliasing and forward: the first warning.
    {
        LogCapture log;
        camera.SetHDR(true);
        camera.SetRenderingPath(1);
        Quality().antiAliasing = 2;
        camera.WarnIfHDRUnsupported();
        EXPECT_NE(std::string::npos, log.AllText().find("HDR and MultisampleAntiAliasing (in Forward Rendering Path) is "
                                                         "not supported."));
    }
    Quality().antiAliasing = 0;

    struct BypassCase
    {
        bool effects;
        bool targetTexture;
        uint32_t clearFlags;
        bool expected;
    };
    // The bypass needs three things at once: no image effects, no target texture, and clear flags
    // that keep the old colour. The last two rows take kClearNothing, which bypasses in the fourth
    // row, and break one of the other conditions each.
    const BypassCase bypass[] = {
        {false, false, Camera::kClearSkybox, false}, {false, false, Camera::kClearSolidColor, false},
        {false, false, Camera::kClearDepthOnly, true}, {false, false, Camera::kClearNothing, true},
        {true, false, Camera::kClearNothing, false},   {false, true, Camera::kClearNothing, false},
    };
    RenderTexture* target = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    target->SetWidth(64);
    target->SetHeight(32);
    target->SetAntiAliasing(4);
    for (const BypassCase& c : bypass)
    {
        camera.SetClearFlags(c.clearFlags);
        camera.SetTargetTexture(c.targetTexture ? target : nullptr);
        EXPECT_EQ(c.expected, camera.BypassesIntermediateTarget(c.effects)) << c.clearFlags << " " << c.effects;
    }
    // Samples: the target's when multisampled textures exist and the path is
    // not deferred.
    camera.SetTargetTexture(target);
    camera.SetRenderingPath(1);
    caps.hasMultiSample = true;
    EXPECT_EQ(4, camera.GetTargetSampleCount());
    // The deferred capability is still on from the HDR cases, so the path really is 3 and the
    // target's 4 samples drop to 1.
    camera.SetRenderingPath(3);
    EXPECT_EQ(1, camera.GetTargetSampleCount());
    caps.hasMultiSample = false;
    camera.SetRenderingPath(1);
    EXPECT_EQ(1, camera.GetTargetSampleCount());
    camera.SetTargetTexture(nullptr);
    EXPECT_EQ(1, camera.GetTargetSampleCount());
    device.SetBackBufferColorSurface(nullptr);
}

TEST_F(CameraRenderingTest, ScreenRectanglesFlipOnlyWhereTheDeviceCountsRowsDown)
{
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 100, 80));
    struct Case
    {
        bool openGLCoords, invertedProjection;
        RectInt rect, expected;
    };
    // A flip gives y = 80 - y - height and happens when the device does not use OpenGL coordinates
    // or inverts the projection. The second row maps onto itself, so the third shows the change:
    // 80 - 0 - 10 = 70. In the fourth, 80 - 60 - 30 = -10 is clamped to 0 and the height loses
    // those 10 rows. The last one reaches row 90 and is not cut.
    const Case cases[] = {
        {true, false, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {false, false, {10, 20, 30, 40}, {10, 20, 30, 40}},  // 80 - 20 - 40 = 20
        {false, false, {0, 0, 50, 10}, {0, 70, 50, 10}},
        {true, true, {5, 60, 10, 30}, {5, 0, 10, 20}},       // past the top: clamped at 0
        {false, false, {0, -10, 10, 20}, {0, 70, 10, 20}},
    };
    for (const Case& c : cases)
    {
        device.SetUsesOpenGLTextureCoords(c.openGLCoords);
        device.SetInvertProjectionMatrix(c.invertedProjection);
        const RectInt got = FlipScreenRectIfNeeded(device, c.rect);
        EXPECT_TRUE(got == c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                                       << " gave " << got.x << "," << got.y << " " << got.width << "x" << got.height;
    }
    // With a render texture active nothing flips.
    int texture = 0;
    // The address merely has to be non-null. The last row left the device in a state that flips,
    // where this rectangle would move to y = 70, so an unchanged result comes from the active
    // texture.
    device.SetActiveRenderTexture(&texture);
    EXPECT_TRUE((FlipScreenRectIfNeeded(device, RectInt{0, 0, 50, 10}) == RectInt{0, 0, 50, 10}));
    device.SetActiveRenderTexture(nullptr);
    device.SetUsesOpenGLTextureCoords(true);
    device.SetInvertProjectionMatrix(false);
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 128, 128));
}

TEST_F(CameraRenderingTest, ProjectionAndDepthBufferConstants)
{
    Camera& camera = MakeCamera("eye", Vector3f(1, 2, 3));
    struct Case
    {
        float nearPlane, farPlane;
        bool flipped;
        Vector4f projection, zBuffer;
    };
    // The projection vector holds the sign of the flip, near, far and 1 / far. The depth vector is
    // 1 - far / near, far / near, and those two divided by far. For 2 and 10 the ratio is 5, which
    // gives -4, 5, -0.4 and 0.5.
    const Case cases[] = {
        {0.5f, 100.0f, false, Vector4f(1, 0.5f, 100, 0.01f), Vector4f(-199, 200, -1.99f, 2)},
        {2.0f, 10.0f, true, Vector4f(-1, 2, 10, 0.1f), Vector4f(-4, 5, -0.4f, 0.5f)},
    };
    for (const Case& c : cases)
    {
        camera.SetNearClipPlane(c.nearPlane);
        camera.SetFarClipPlane(c.farPlane);
        device.SetInvertProjectionMatrix(c.flipped);
        camera.PrepareDeviceForRender(GetGlobalShaderState(), 0);
        const Vector4f p = Builtin("_ProjectionParams");
        const Vector4f z = Builtin("_ZBufferParams");
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(c.projection[i], p[i], 1e-5f) << c.nearPlane << " component " << i;
            // The tolerance is wider than for the projection because these values go up to 200,
            // where a float has fewer digits left for the fraction.
            EXPECT_NEAR(c.zBuffer[i], z[i], 1e-4f) << c.nearPlane << " component " << i;
        }
    }
    device.SetInvertProjectionMatrix(false);
    const Vector4f position = Builtin("_WorldSpaceCameraPos");
    EXPECT_FLOAT_EQ(3.0f, position.z);
    // The device matrices are the camera's.
    EXPECT_FLOAT_EQ(camera.GetWorldToCameraMatrix()[14], device.GetViewMatrix()[14]);
}

TEST_F(CameraRenderingTest, ClearFlagsMapToDeviceClears)
{
    Camera& camera = MakeCamera("eye");
    camera.SetBackgroundColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f));
    struct Case
    {
        uint32_t clearFlags;
        bool colorOnly;
        int expected;  // -1: no clear
    };
    // Colour is bit 1 of the device mask. A colour-only clear keeps just that bit: 7 becomes 1,
    // while 6 has no colour and leaves nothing to clear, so no call is made. A clear flag of 5,
    // above the named range, clears like 1 and 2.
    const Case cases[] = {{1, false, 7}, {2, false, 7}, {3, false, 6}, {4, false, -1},
                          {5, false, 7}, {2, true, 1},  {3, true, -1}};
    for (const Case& c : cases)
    {
        camera.SetClearFlags(c.clearFlags);
        device.clears.clear();
        camera.ClearTarget(c.colorOnly);
        if (c.expected < 0)
            EXPECT_TRUE(device.clears.empty()) << c.clearFlags;
        else
        {
            // A fatal check, because the next lines read the first entry and must not run on an
            // empty list.
            ASSERT_EQ(1u, device.clears.size()) << c.clearFlags;
            EXPECT_EQ(uint32_t(c.expected), device.clears[0].flags) << c.clearFlags << " " << c.colorOnly;
            EXPECT_FLOAT_EQ(0.5f, device.clears[0].color.g) << "gamma space: stored colour";
        }
    }
    EXPECT_FALSE(device.IsScissorEnabled());

    // The skybox clear keeps colour to the skybox unless the device needs
    // full clears; without a skybox it clears everything.
    struct SkyCase
    {
        uint32_t clearFlags;
        bool skybox, fullClears;
        int expected;
    };
    // With a skybox to draw, the colour bit is left out, so 7 becomes 6. It stays in when the
    // device wants full clears or no skybox material is set. Flag 3 gives 6 with or without a
    // skybox, since it never clears colour.
    const SkyCase skies[] = {{1, true, false, 6}, {1, true, true, 7}, {1, false, false, 7}, {3, true, false, 6},
                             {4, true, false, -1}};
    for (const SkyCase& c : skies)
    {
        camera.SetClearFlags(c.clearFlags);
        GetRenderSettings().SetSkyboxMaterial(c.skybox ? Base() : nullptr);
        GetGraphicsCaps().needsFullClearForSkybox = c.fullClears;
        device.clears.clear();
        SceneEvents().clear();
        camera.ClearAndSkybox();
        if (c.expected < 0)
            EXPECT_TRUE(device.clears.empty());
        else
        {
            ASSERT_EQ(1u, device.clears.size());
            EXPECT_EQ(uint32_t(c.expected), device.clears[0].flags) << c.clearFlags << " " << c.skybox;
        }
        // The skybox is drawn under two conditions together, flag 1 and a material. The fourth row
        // has the material but not the flag, and must stay without event 14.
        EXPECT_EQ(c.clearFlags == 1 && c.skybox, !EventsWith({"event 14"}).empty()) << "skybox events";
    }
    // Takes the material out of the global render settings again, so that it does not reach scenes
    // rendered later.
    GetRenderSettings().SetSkyboxMaterial(nullptr);
}

TEST_F(CameraRenderingTest, CubeFacesLookAlongTheirAxesAndTheMaskPicksThem)
{
    const Vector3f axes[6] = {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                              Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1)};
    const Vector3f eye(1, 2, 3);
    for (int face = 0; face < 6; ++face)
    {
        // The camera looks down negative z in view space. The eye must therefore land on the
        // origin, and a point one unit along the face's axis at z = -1.
        const Matrix4x4f m = GetCubeFaceWorldToCamera(face, eye);
        const Vector3f origin = m.MultiplyPoint3(eye);
        const Vector3f ahead = m.MultiplyPoint3(eye + axes[face]);
        EXPECT_NEAR(0.0f, Magnitude(origin), 1e-5f) << face;
        EXPECT_NEAR(-1.0f, ahead.z, 1e-5f) << "face " << face << " looks along its axis";
    }

    Camera& camera = MakeCamera("eye", eye);
    MakeDrawn("box", 8, {Base()});
    GetGraphicsCaps().hasRenderToCubemap = true;
    RenderTexture* cube =
        static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    cube->SetWidth(32);
    cube->SetHeight(32);
    cube->SetDimension(kTexDimCUBE);
    struct Case
    {
        int mask;
        size_t renders;
    };
    // Bit n of the mask stands for face n, in the order of the axes above. 0x30 has bits 4 and 5,
    // the two z faces, so event 20 appears twice, once per rendered face.
    for (const Case& c : {Case{0x3F, 6}, Case{1, 1}, Case{0x30, 2}})
    {
        SceneEvents().clear();
        EXPECT_TRUE(camera.RenderCubeFaces(cube, c.mask));
        EXPECT_EQ(c.renders, EventsWith({"event 20"}).size()) << c.mask;
    }
    // Everything the cube render changed is back.
    EXPECT_FLOAT_EQ(60.0f, camera.GetFieldOfView());
    EXPECT_TRUE(camera.IsImplicitWorldToCameraMatrix());
    EXPECT_TRUE(camera.IsAspectImplicit());
    EXPECT_EQ(nullptr, camera.GetTargetTexture());
    EXPECT_FALSE(device.GetUserBackfaceMode());

    LogCapture log;
    // Left at its default dimension, so it is a render texture but not a cube. The material passed
    // further down is no texture at all and gets the other message.
    RenderTexture* flat =
        static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    EXPECT_FALSE(camera.RenderCubeFaces(flat, 0x3F));
    EXPECT_NE(std::string::npos, log.AllText().find("Render texture must be a cubemap"));
    EXPECT_FALSE(camera.RenderCubeFaces(Base(), 0x3F));
    EXPECT_NE(std::string::npos, log.AllText().find("A valid Cubemap texture or render texture must be provided"));
    // The same cube rendered above, so the refusal can come from the capability alone.
    GetGraphicsCaps().hasRenderToCubemap = false;
    EXPECT_FALSE(camera.RenderCubeFaces(cube, 0x3F)) << "no cube render targets";
}

// Two eyes a little apart, each with its own projection.
class FakeVRDevice : public IVRDevice
{
public:
    bool GetActiveFlag() const override { return true; }
    void StartCamera(Camera&) override { calls.push_back("start"); }
    // One view and one wider projection for culling both eyes together: 100 degrees against 90 for
    // an eye. The separation of 0.064 is the distance between the two eye offsets of 0.032.
    void GetCullingMatrices(Matrix4x4f& view, Matrix4x4f& projection, float& separation) override
    {
        view.SetScale(Vector3f(1, 1, -1));
        projection.SetPerspective(100.0f, 1.0f, 0.3f, 1000.0f);
        separation = 0.064f;
    }
    void QueryEyeData(int eye) override { calls.push_back("query " + std::to_string(eye)); }
    EyeData GetEye(int eye) override
    {
        EyeData data;
        Matrix4x4f offset;
        offset.SetTranslate(Vector3f(eye == 0 ? 0.032f : -0.032f, 0, 0));
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1, 1, -1));
        // The flip applies first and the offset after it. Eye 0 moves the scene by 0.032 along x,
        // which is the same as an eye standing at x = -0.032.
        data.view = offset * flip;
        data.projection.SetPerspective(90.0f, 0.9f, 0.3f, 1000.0f);
        // Differs from the camera's own 60 degrees, so a value left behind by an eye would show in
        // the checks after the render.
        data.fieldOfView = 90.0f;
        data.aspect = 0.9f;
        return data;
    }
    void FinishEye(int eye) override { calls.push_back("finish " + std::to_string(eye)); }
    void FinishCamera(Camera&) override { calls.push_back("done"); }
    std::vector<std::string> calls;
};

TEST_F(CameraRenderingTest, AStereoCameraRendersBothEyesAndComesBackUnchanged)
{
    Camera& camera = MakeWatchedCamera();
    MakeDrawn("box", 5, {Base()});
    FakeVRDevice vr;
    SetIVRDevice(&vr);
    SceneEvents().clear();
    GetCameraRegistry()->RenderCameras();
    // Uninstalled straight after the render, because the fake is a local object and the global
    // pointer must not outlive it.
    SetIVRDevice(nullptr);
    // An eye is queried before it is drawn and finished after. Eye 0 is queried once more at the
    // end, before the camera is finished.
    EXPECT_EQ((std::vector<std::string>{"start", "query 0", "finish 0", "query 1", "finish 1", "query 0", "done"}),
              vr.calls);
    EXPECT_EQ((std::vector<std::string>{"box.Render(0)", "event 20", "box.Render(0)", "event 20"}),
              EventsWith({".Render(", "event 20"}));
    EXPECT_FALSE(camera.IsRenderingEyes());
    EXPECT_TRUE(camera.IsImplicitWorldToCameraMatrix());
    EXPECT_TRUE(camera.IsImplicitProjection());
    EXPECT_TRUE(camera.IsAspectImplicit());
    EXPECT_FLOAT_EQ(60.0f, camera.GetFieldOfView());

    // Mirror mode renders eye 0 only.
    vr.calls.clear();
    camera.SetStereoMirrorMode(true);
    SetIVRDevice(&vr);
    GetCameraRegistry()->RenderCameras();
    SetIVRDevice(nullptr);
    // The closing query of eye 0 stays even though a single eye was drawn.
    EXPECT_EQ((std::vector<std::string>{"start", "query 0", "finish 0", "query 0", "done"}), vr.calls);
}
}

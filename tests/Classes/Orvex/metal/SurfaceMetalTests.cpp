/*
 * Drives the display surface and the device through Metal frames on a software device that counts
 * draws and validation errors. Recreate builds the surface for a set of parameters and tells the
 * engine about its new buffers; Frame then runs start, begin, end, present and end in the order
 * the shell uses. The tests check which textures stand behind each buffer, and whether presenting
 * needs a final blit. The shell starts once and is shared, so each test begins by recreating the
 * surface with plain settings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingMetal.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/ScreenManager.h"
#include "tests/Classes/Orvex/MainDisplayFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex;

namespace
{
// Runs once per process. The software device is enabled before the framework is loaded, and the
// API is selected before the display starts, so that each later step already finds Metal in place.
// InitRenderingMTL comes last because the graphics device must exist by then.
void StartMetalShell()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    metal::SetSoftwareDeviceEnabled(true);
    // As the application controller does when it chooses Metal.
    metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
    OrvexSetSelectedRenderingAPI(apiMetal);
    orvex::test::StartMainDisplayForTests();
    ASSERT_TRUE(InitializeGfxDevice());
    InitRenderingMTL();
}
}

// Holds no state of its own: its static helpers reach the one main display and the one device, so
// whatever a test changes there lasts until it is put back.
class SurfaceMetalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartMetalShell();
        // Errors are cleared before the surface is recreated, so those raised by the recreation
        // count against the test.
        metal::ResetValidationErrors();
        Recreate(0, -1, -1, 0, 0);
    }
    void TearDown() override
    {
        // Both drawable switches are turned off here as well, so a test that stops early cannot
        // starve the next one. The frame is then ended in case the test left one open.
        Surface().layer->SetWithholdDrawables(false);
        Surface().layer->SetDrawablesWithoutTexture(false);
        DisplayManager::Instance().EndFrameRendering();
        OrvexEndFrame();
        // Nothing the shell and the device asked of Metal would fail its validation.
        EXPECT_EQ(0, metal::GetValidationErrorCount()) << metal::GetLastValidationError();
    }
    static DisplayConnection& Main() { return *DisplayManager::Instance().GetMainDisplay(); }
    static OrvexDisplaySurfaceMTL& Surface() { return *Main().GetSurfaceMTL(); }
    static GfxDeviceMetal& Device() { return *GetGfxDeviceMetal(); }
    // Final blits are the only draws the device makes on its own.
    static int Blits() { return metal::CreateSystemDefaultDevice()->GetCounters().draws; }
    // The source texture of the latest draw. It says nothing about whether a new draw took place,
    // so tests compare Blits before and after as well.
    static const metal::Texture* LastBlitSource()
    {
        return metal::CreateSystemDefaultDevice()->GetCounters().lastDrawTexture;
    }
    // The frame the GPU finished last is the frame that was started last.
    static void ExpectLastFrameCompleted()
    {
        EXPECT_EQ(static_cast<int32_t>(GetMetalContext().frameNumber.load()), GetMetalContext().completedFrame.load());
    }
    // A width or height of -1 keeps the screen's size, and 0 samples means no multisampling.
    static void Recreate(int samples, int width, int height, int srgb, int disableDepth, int cvCache = 0)
    {
        RenderingSurfaceParams params;
        params.useCVTextureCache = cvCache;
        params.msaaSamples = samples;
        params.renderW = width;
        params.renderH = height;
        params.srgb = srgb;
        params.disableDepthAndStencil = disableDepth;
        Main().RecreateSurface(params);
        // The buffers are read from the surface only after it was recreated, since the engine must
        // be given the new ones.
        OrvexMainDisplaySurfaceRecreated(Surface().renderingColorBuffer, Surface().renderingDepthBuffer);
    }
    // The shell's frame: engine frame start, the device's begin-frame, present, end.
    static void Frame()
    {
        OrvexStartFrame(Surface().systemColorBuffer, Surface().systemDepthBuffer);
        Device().BeginFrame();
        Device().EndFrame();
        // Present has to come before EndFrameRendering, which lets go of the drawable.
        DisplayManager::Instance().Present();
        DisplayManager::Instance().EndFrameRendering();
        OrvexEndFrame();
    }
};

TEST_F(SurfaceMetalTest, TheDeviceIsMetalAndRefusesRecordingAndMainThreadPrograms)
{
    EXPECT_EQ(kGfxRendererMetal, Device().GetRenderer());
    EXPECT_FALSE(Device().UsesOpenGLTextureCoords());
    orvex::test::LogCapture log;
    GfxRecordedValue red;
    red.value[0] = 1.0f;
    Device().RecordSetColor(red, nullptr);
    Prismel::SubProgram* programs[kShaderTypeCount] = {};
    // The refusal is a logged message and not a crash, so null arguments can be passed to both
    // calls.
    Device().SetShadersMainThread(programs, nullptr);
    EXPECT_EQ(1u, log.CountContaining("GfxDevice does not support recording"));
    EXPECT_EQ(1u, log.CountContaining("Don't call SetShadersMainThread on threadable device!"));
}

TEST_F(SurfaceMetalTest, FormatsFollowTheColourSpaceAndDepthAndStencilAlwaysExist)
{
    struct Case
    {
        const char* name;
        int samples, width, srgb, disableDepth;
        uint32_t format;
        bool target, multisampled;
    };
    // 80 and 81 are Metal's BGRA8Unorm and its sRGB variant. A separate target appears only where
    // the width differs from the screen's, and a multisampled one only where samples are asked
    // for.
    const Case cases[] = {
        {"plain", 0, -1, 0, 0, 80, false, false},
        {"sRGB", 0, -1, 1, 0, 81, false, false},
        {"sRGB lower resolution", 0, 320, 1, 0, 81, true, false},
        {"sRGB multisampled lower resolution", 4, 320, 1, 0, 81, true, true},
        {"no depth asked", 0, -1, 0, 1, 80, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recreate(c.samples, c.width, -1, c.srgb, c.disableDepth);
        OrvexDisplaySurfaceMTL& s = Surface();
        EXPECT_EQ(c.format, s.colorFormat);
        EXPECT_EQ(c.format, static_cast<uint32_t>(s.layer->pixelFormat));
        EXPECT_FALSE(s.layer->framebufferOnly);
        EXPECT_TRUE(s.layer->drawsAsynchronously);
        EXPECT_FALSE(s.layer->presentsWithTransaction);
        EXPECT_EQ(1.0f, s.layer->backgroundColor[3]);
        ASSERT_EQ(c.target, s.targetColorRT != nullptr);
        if (c.target)
        {
            EXPECT_EQ(c.format, static_cast<uint32_t>(s.targetColorRT->GetPixelFormat()));
            EXPECT_EQ("targetColorRT", s.targetColorRT->GetLabel());
            EXPECT_EQ(320, s.targetColorRT->GetWidth());
        }
        ASSERT_EQ(c.multisampled, s.targetAAColorRT != nullptr);
        if (c.multisampled)
        {
            EXPECT_EQ(c.format, static_cast<uint32_t>(s.targetAAColorRT->GetPixelFormat()));
            EXPECT_EQ(metal::kTextureType2DMultisample, s.targetAAColorRT->GetTextureType());
            EXPECT_EQ(4, s.targetAAColorRT->GetSampleCount());
            EXPECT_EQ("targetAAColorRT", s.targetAAColorRT->GetLabel());
        }
        ASSERT_NE(nullptr, s.depthRB);
        // Checked for each case, including "no depth asked": the flag does not remove the depth
        // and stencil textures.
        ASSERT_NE(nullptr, s.stencilRB);
        EXPECT_EQ(metal::kPixelFormatDepth32Float, s.depthRB->GetPixelFormat());
        EXPECT_EQ(metal::kPixelFormatStencil8, s.stencilRB->GetPixelFormat());
        // Depth must have the same sample count as the colour texture it is used with, so it is 4
        // in the multisampled case and 1 otherwise.
        EXPECT_EQ(c.multisampled ? 4 : 1, s.depthRB->GetSampleCount());
        EXPECT_EQ(s.depthRB.get(), s.renderingDepthBuffer->mtlTexture);
        // One depth buffer object carries both textures: depth in the first slot, stencil in the
        // second.
        EXPECT_EQ(s.stencilRB.get(), s.renderingDepthBuffer->mtlSecondTexture);
        // System buffers exist only beside a separate target, where the picture still has to be
        // copied to the screen. Otherwise rendering goes to the drawable directly.
        EXPECT_EQ(c.target, s.systemColorBuffer != nullptr);
        EXPECT_EQ(c.target, s.systemDepthBuffer != nullptr);
    }
}

TEST_F(SurfaceMetalTest, MultisamplingAtTheScreenSizeResolvesIntoEachFramesDrawable)
{
    // Four samples at the screen size: the multisampled texture resolves straight into the
    // drawable, so there is neither an intermediate target nor a system buffer.
    Recreate(4, -1, -1, 0, 0);
    OrvexDisplaySurfaceMTL& s = Surface();
    EXPECT_EQ(nullptr, s.targetColorRT);
    EXPECT_EQ(nullptr, s.systemColorBuffer);
    OrvexStartFrame(s.systemColorBuffer, s.systemDepthBuffer);
    Device().BeginFrame();
    ASSERT_NE(nullptr, s.drawable);
    ASSERT_NE(nullptr, s.systemColorRB);
    EXPECT_EQ(640, s.systemColorRB->GetWidth());
    EXPECT_EQ(s.targetAAColorRT.get(), s.renderingColorBuffer->mtlTexture);
    // The second slot holds the resolve destination, which is this frame's drawable texture and
    // changes from frame to frame.
    EXPECT_EQ(s.systemColorRB.get(), s.renderingColorBuffer->mtlSecondTexture);
    Device().EndFrame();
    // The surface drops its drawable in EndFrameRendering, so a reference is kept here to read the
    // present count afterwards.
    const std::shared_ptr<metal::Drawable> drawable = s.drawable;
    const int copies = Blits();
    DisplayManager::Instance().Present();
    EXPECT_EQ(copies, Blits());  // nothing to copy
    DisplayManager::Instance().EndFrameRendering();
    EXPECT_EQ(nullptr, s.drawable);
    EXPECT_EQ(nullptr, s.systemColorRB);
    EXPECT_EQ(nullptr, s.renderingColorBuffer->mtlSecondTexture);  // the drawable's texture is not kept
    EXPECT_EQ(s.targetAAColorRT.get(), s.renderingColorBuffer->mtlTexture);
    OrvexEndFrame();
    EXPECT_EQ(1, drawable->GetPresentCount());
    ExpectLastFrameCompleted();
}

TEST_F(SurfaceMetalTest, ALowerResolutionCopiesTheResolvedTargetToTheDrawable)
{
    // At 320x568 the four samples resolve into targetColorRT, which one blit then scales to the
    // drawable.
    Recreate(4, 320, 568, 0, 0);
    OrvexDisplaySurfaceMTL& s = Surface();
    const int copies = Blits();
    Frame();
    EXPECT_EQ(copies + 1, Blits());
    EXPECT_EQ(s.targetColorRT.get(), LastBlitSource());
}

TEST_F(SurfaceMetalTest, WithoutADrawableTheDisplayIsSkippedAndItsCamerasGoBack)
{
    // Static because the detacher is a lambda without captures and can only reach variables of
    // static storage. It is cleared at the start since it outlives a single run.
    static std::vector<RenderSurfaceBase*> detached;
    detached.clear();
    OrvexSetDisplayCameraDetacher([](RenderSurfaceBase* color, RenderSurfaceBase*) { detached.push_back(color); });
    OrvexDisplaySurfaceMTL& s = Surface();
    s.layer->SetWithholdDrawables(true);
    const int drawables = s.layer->GetDrawableCount();
    Frame();
    EXPECT_EQ(drawables, s.layer->GetDrawableCount());
    // The display's cameras are detached once, and the detacher is handed the surface's own colour
    // buffer.
    EXPECT_EQ(std::vector<RenderSurfaceBase*>{s.renderingColorBuffer}, detached);
    detached.clear();

    s.layer->SetWithholdDrawables(false);
    // The second way to have nothing to draw into: a drawable arrives but has no texture. The
    // display is skipped in the same way, and the drawable must not be presented.
    s.layer->SetDrawablesWithoutTexture(true);
    OrvexStartFrame(s.systemColorBuffer, s.systemDepthBuffer);
    Device().BeginFrame();
    Device().EndFrame();
    ASSERT_NE(nullptr, s.drawable);
    EXPECT_EQ(nullptr, s.systemColorRB);
    EXPECT_EQ(std::vector<RenderSurfaceBase*>{s.renderingColorBuffer}, detached);
    const std::shared_ptr<metal::Drawable> drawable = s.drawable;
    DisplayManager::Instance().Present();
    DisplayManager::Instance().EndFrameRendering();
    OrvexEndFrame();
    EXPECT_EQ(0, drawable->GetPresentCount());
    // A skipped display must not stall the frame count: the GPU still has to finish the frame that
    // was started.
    ExpectLastFrameCompleted();
    OrvexSetDisplayCameraDetacher(nullptr);
}

TEST_F(SurfaceMetalTest, TheOpenGLESAccessorsStopOnMetal)
{
    // The throwing handler turns a failed assertion into an exception, which textOf catches and
    // returns as text. A call that passes gives "no assertion", so a missing check fails the
    // comparison.
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
    auto textOf = [](auto&& call) {
        try
        {
            call();
        }
        catch (const ui::AssertionFailure& failure)
        {
            return failure.function + ": " + failure.text;
        }
        return std::string("no assertion");
    };
    EXPECT_EQ("-[DisplayConnection surfaceGLES]: _surface->api != apiMetal", textOf([] { Main().GetSurfaceGLES(); }));
    EXPECT_EQ("GetGLTextureFromCVTextureCache: OrvexSelectedRenderingAPI() != apiMetal",
              textOf([] { GetGLTextureFromCVTextureCache(nullptr); }));
    // The handler is shared by the whole process, so it is reset before other tests run.
    ui::SetAssertionHandler(nullptr);
    EXPECT_EQ(metal::CreateSystemDefaultDevice(), GetGfxDevice().GetNativeGfxDevice());
}

TEST_F(SurfaceMetalTest, TheTextureCacheBacksTheTargetInBGRAWhateverTheColourSpace)
{
    // The last argument turns on the texture cache. It gives the surface a separate target even at
    // the screen size, so the frame needs a blit.
    Recreate(4, -1, -1, 1, 0, 1);
    OrvexDisplaySurfaceMTL& s = Surface();
    ASSERT_NE(nullptr, s.cvTextureCache);
    ASSERT_NE(nullptr, s.cvPixelBuffer);
    ASSERT_NE(nullptr, s.targetColorRT);
    EXPECT_EQ(GetMetalTextureFromCVTextureCache(s.cvTextureCacheTexture), s.targetColorRT.get());
    EXPECT_EQ(metal::kPixelFormatBGRA8Unorm, s.targetColorRT->GetPixelFormat());
    EXPECT_NE(nullptr, s.targetColorRT->GetContents()) << "readable through its pixel buffer";
    EXPECT_EQ("targetColorRT", s.targetColorRT->GetLabel());
    // Only the multisampled texture follows the sRGB setting; the target it resolves into stays in
    // the plain BGRA format.
    EXPECT_EQ(metal::kPixelFormatBGRA8Unorm_sRGB, s.targetAAColorRT->GetPixelFormat());
    EXPECT_EQ(81u, s.colorFormat);
    // The resolve goes to the cached target and not to the drawable, unlike multisampling at the
    // screen size without the cache.
    EXPECT_EQ(s.targetColorRT.get(), s.renderingColorBuffer->mtlSecondTexture);
    ASSERT_NE(nullptr, s.systemColorBuffer);
    const int copies = Blits();
    Frame();
    EXPECT_EQ(copies + 1, Blits());
    EXPECT_EQ(s.targetColorRT.get(), LastBlitSource());

    // Recreation keeps the cache while asked for, and frees it once not.
    Recreate(0, -1, -1, 0, 0, 1);
    EXPECT_NE(nullptr, s.cvTextureCache);
    // Without the cache, samples or a lower resolution, nothing needs a separate target any more,
    // so it goes together with the pixel buffer.
    Recreate(0, -1, -1, 0, 0, 0);
    EXPECT_EQ(nullptr, s.cvTextureCache);
    EXPECT_EQ(nullptr, s.cvPixelBuffer);
    EXPECT_EQ(nullptr, s.targetColorRT);
}

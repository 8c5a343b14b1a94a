/*
 * Checks how the main display's GL surface is built, rebuilt and presented, by asking GL about its
 * framebuffers and comparing the answers with the surface's fields and the device's records. Tests
 * change the surface through Recreate; TearDown returns to the default parameters and requires
 * that no GL error is left over. The main view of 320 x 568 points at scale 2 gives the system
 * size of 640 x 1136 that the expectations start from. The helpers bind framebuffers through the
 * device, so that its cache of bindings stays in step with GL.
 */
#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"
#include "GLShellFixture.h"
#include "Classes/UI/OrvexView.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Services/Compositor.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Utilities/Argv.h"
#include "tests/support/GLErrorWatch.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// What GL reports for one attachment point. The defaults describe an empty point.
struct Attachment
{
    GLint type = GL_NONE;
    GLint name = 0;
};

Attachment AttachmentOf(GLuint framebuffer, GLenum attachment)
{
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    // A direct glBindFramebuffer would leave the device's cache out of date, and a later bind
    // could then be skipped wrongly. Slot 0 is the draw framebuffer, the one queried below.
    device->BindFramebuffer(0, framebuffer);
    Attachment result;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &result.type);
    // The name is asked for only when something is attached; otherwise it stays 0, which the tests
    // read as no attachment.
    if (result.type != GL_NONE)
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                              &result.name);
    return result;
}

GLenum StatusOf(GLuint framebuffer)
{
    GetGfxDeviceGLES()->BindFramebuffer(0, framebuffer);
    return glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
}

GLint SamplesOf(GLuint renderbuffer)
{
    // No valid sample count, so a query that wrote nothing can be told from a buffer with 0
    // samples.
    GLint samples = -1;
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return samples;
}
}

class SurfaceGLESTest : public ::testing::Test
{
protected:
    void SetUp() override { StartGLShell(); }
    void TearDown() override
    {
        MainDisplay().RecreateSurface(DefaultParams());
        // Charges a leftover GL error to the test that caused it, not to a later one.
        EXPECT_EQ(0u, glGetError());
    }
    OrvexDisplaySurfaceGLES& Surface() { return MainSurface(); }
    // Rebuilds the main surface from a full set of parameters, not from a change to the last ones.
    // A width or height of -1 asks for the system size.
    void Recreate(int samples, int width, int height, int disableDepth, int cvCache = 0)
    {
        RenderingSurfaceParams params;
        params.msaaSamples = samples;
        params.renderW = width;
        params.renderH = height;
        params.disableDepthAndStencil = disableDepth;
        params.useCVTextureCache = cvCache;
        MainDisplay().RecreateSurface(params);
    }
};

TEST_F(SurfaceGLESTest, FramebuffersAreCompleteWithTheirAttachmentsForEachVariant)
{
    // A request, followed by the extra objects it must lead to: a separate target, a multisampled
    // framebuffer and a depth buffer.
    struct Case
    {
        const char* name;
        int samples, width, height, disableDepth;
        bool target, msaa, depth;
    };
    // A size other than 640 x 1136 brings a separate target and more than one sample brings a
    // multisampled framebuffer. The two are independent, so one request can need both.
    const Case cases[] = {
        {"system size", 0, -1, -1, 0, false, false, true},
        {"one sample is none", 1, -1, -1, 0, false, false, true},
        {"lower resolution", 0, 320, 568, 0, true, false, true},
        {"multisampled", 4, -1, -1, 0, false, true, true},
        {"multisampled lower resolution", 4, 400, 700, 0, true, true, true},
        {"no depth", 0, 320, 568, 1, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recreate(c.samples, c.width, c.height, c.disableDepth);
        OrvexDisplaySurfaceGLES& s = Surface();
        EXPECT_EQ(640u, s.systemW);
        EXPECT_EQ(1136u, s.systemH);
        ASSERT_NE(0u, s.systemFB);
        EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), StatusOf(s.systemFB));
        Attachment systemColor = AttachmentOf(s.systemFB, GL_COLOR_ATTACHMENT0);
        EXPECT_EQ(GL_RENDERBUFFER, systemColor.type);
        EXPECT_EQ(static_cast<GLint>(s.systemColorRB), systemColor.name);
        // The layer presents this renderbuffer, so whatever is to be seen has to end up in the
        // system framebuffer.
        EXPECT_EQ(static_cast<uint32_t>(s.systemColorRB), s.layer->GetDrawableRenderbuffer());

        EXPECT_EQ(c.target, s.targetFB != 0);
        if (c.target)
        {
            EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), StatusOf(s.targetFB));
            Attachment color = AttachmentOf(s.targetFB, GL_COLOR_ATTACHMENT0);
            EXPECT_EQ(GL_TEXTURE, color.type);
            EXPECT_EQ(static_cast<GLint>(s.targetColorRT), color.name);
        }
        EXPECT_EQ(c.msaa, s.msaaFB != 0);
        if (c.msaa)
        {
            EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), StatusOf(s.msaaFB));
            // Colour and depth must have the same number of samples, or the framebuffer would not
            // be complete.
            EXPECT_EQ(4, SamplesOf(s.msaaColorRB));
            EXPECT_EQ(4, SamplesOf(s.depthRB));
        }
        EXPECT_EQ(c.depth, s.depthRB != 0);
        // The framebuffer the engine draws into: the multisampled one if there is one, else the
        // separate target, else the system one. Depth and stencil hang on this one; with 4 samples
        // at 400 x 700 that is msaaFB, although targetFB exists too.
        const GLuint drawn = s.msaaFB != 0 ? s.msaaFB : s.targetFB != 0 ? s.targetFB : s.systemFB;
        Attachment depth = AttachmentOf(drawn, GL_DEPTH_ATTACHMENT);
        Attachment stencil = AttachmentOf(drawn, GL_STENCIL_ATTACHMENT);
        EXPECT_EQ(c.depth ? static_cast<GLint>(s.depthRB) : 0, depth.name);
        EXPECT_EQ(c.depth ? static_cast<GLint>(s.depthRB) : 0, stencil.name);  // packed depth-stencil on ES 3
        if (c.depth)
        {
            EXPECT_EQ(static_cast<uint32_t>(GL_DEPTH24_STENCIL8), s.depthFormat);
        }

        // The engine's records and the framebuffer it draws through.
        GfxDeviceGLES* device = GetGfxDeviceGLES();
        ASSERT_NE(nullptr, s.renderingColorBuffer);
        ASSERT_NE(nullptr, s.renderingDepthBuffer);
        EXPECT_EQ(drawn, device->GetFramebufferOf(s.renderingColorBuffer, s.renderingDepthBuffer));
        // A depth record exists even when depth is off. It is then marked storeless and names no
        // renderbuffer.
        EXPECT_EQ(!c.depth, s.renderingDepthBuffer->storeless);
        EXPECT_EQ(c.depth ? s.depthRB : 0u, s.renderingDepthBuffer->glRenderbuffer);
        EXPECT_EQ(static_cast<int>(s.targetW), s.renderingColorBuffer->width);
        // When the engine draws somewhere other than the screen's framebuffer, a second pair of
        // records describes the screen. Otherwise the rendering pair already stands for it and the
        // system pair is null.
        const bool separate = c.target || c.msaa;
        EXPECT_EQ(separate, s.systemColorBuffer != nullptr);
        EXPECT_EQ(separate, s.systemDepthBuffer != nullptr);
        if (separate)
        {
            EXPECT_EQ(s.systemFB, device->GetFramebufferOf(s.systemColorBuffer, s.systemDepthBuffer));
            EXPECT_TRUE(s.systemDepthBuffer->storeless);
            EXPECT_EQ(640, s.systemColorBuffer->width);
        }
        if (c.msaa)
        {
            // Drawn into the samples; copies read the texture they resolve into.
            EXPECT_EQ(s.msaaColorRB, s.renderingColorBuffer->glRenderbuffer);
            EXPECT_EQ(s.targetColorRT, s.renderingColorBuffer->glTexture);
        }
    }
}

TEST_F(SurfaceGLESTest, ARebuildRedoesOnlyWhatChanged)
{
    // A request, then the parts the rebuild report must name as redone, then the target size that
    // results.
    struct Step
    {
        const char* name;
        int samples, width, height, disableDepth, cvCache;
        bool system, color, depth, records;
        uint32_t targetW, targetH;
    };
    // The order matters, since each step is measured against the surface the previous one left,
    // and the first against the default surface. Height 800 alone keeps the width at 640, so
    // colour, depth and records are redone at 640 x 800; asking for the same again redoes nothing.
    // Switching depth leaves the colour surface alone, and the video texture cache leaves depth
    // alone.
    const Step steps[] = {
        {"unchanged", 0, -1, -1, 0, 0, false, false, false, false, 640, 1136},
        {"width 0 keeps the system width", 0, 0, -1, 0, 0, false, false, false, false, 640, 1136},
        {"height 800 alone", 0, -1, 800, 0, 0, false, true, true, true, 640, 800},
        {"the same request again", 0, -1, 800, 0, 0, false, false, false, false, 640, 800},
        {"back to the system size", 0, -1, -1, 0, 0, false, true, true, true, 640, 1136},
        {"multisampling", 4, -1, -1, 0, 0, false, true, true, true, 640, 1136},
        {"depth off alone", 4, -1, -1, 1, 0, false, false, true, true, 640, 1136},
        {"depth on alone", 4, -1, -1, 0, 0, false, false, true, true, 640, 1136},
        {"video texture cache", 4, -1, -1, 0, 1, false, true, false, true, 640, 1136},
        {"all off", 0, -1, -1, 0, 0, false, true, true, true, 640, 1136},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        Recreate(step.samples, step.width, step.height, step.disableDepth, step.cvCache);
        const DisplayConnection::RecreateReport& report = MainDisplay().GetLastRecreate();
        EXPECT_EQ(step.system, report.systemSurface);
        EXPECT_EQ(step.color, report.colorSurface);
        EXPECT_EQ(step.depth, report.depthBuffer);
        EXPECT_EQ(step.records, report.renderBuffers);
        EXPECT_EQ(step.targetW, Surface().targetW);
        EXPECT_EQ(step.targetH, Surface().targetH);
    }
}

TEST_F(SurfaceGLESTest, AnUnchangedRebuildMakesNoGLCall)
{
    Recreate(4, 320, 568, 0);
    // Both counters are read after the first Recreate, which may build. The second has the same
    // parameters and must leave the shell's GL calls and the device's binds where they were.
    const uint64_t before = OrvexShellGLCallCount();
    const int binds = GetGfxDeviceGLES()->GetFramebufferBindCount();
    Recreate(4, 320, 568, 0);
    EXPECT_EQ(before, OrvexShellGLCallCount());
    EXPECT_EQ(binds, GetGfxDeviceGLES()->GetFramebufferBindCount());
}

TEST_F(SurfaceGLESTest, TurningDepthOffTakesItOffTheFramebufferAndTheRecords)
{
    Recreate(0, -1, -1, 0);
    // A change of depth does not rebuild the system surface, so the same framebuffer name can be
    // inspected through all three steps.
    const GLuint system = Surface().systemFB;
    ASSERT_NE(0, AttachmentOf(system, GL_DEPTH_ATTACHMENT).name);
    Recreate(0, -1, -1, 1);
    EXPECT_EQ(0u, Surface().depthRB);
    // Deleting the renderbuffer is not enough: the framebuffer lives on, so both of its attachment
    // points have to be empty as well.
    EXPECT_EQ(GL_NONE, AttachmentOf(system, GL_DEPTH_ATTACHMENT).type);
    EXPECT_EQ(GL_NONE, AttachmentOf(system, GL_STENCIL_ATTACHMENT).type);
    EXPECT_TRUE(Surface().renderingDepthBuffer->storeless);
    // And on again: a real depth record, not the storeless one resized.
    Recreate(0, -1, -1, 0);
    ASSERT_NE(0u, Surface().depthRB);
    EXPECT_FALSE(Surface().renderingDepthBuffer->storeless);
    EXPECT_EQ(Surface().depthRB, Surface().renderingDepthBuffer->glRenderbuffer);
    EXPECT_EQ(static_cast<GLint>(Surface().depthRB), AttachmentOf(system, GL_DEPTH_ATTACHMENT).name);
}

TEST_F(SurfaceGLESTest, LeavingASeparateTargetFreesItsRecords)
{
    Recreate(0, 320, 568, 0);
    ASSERT_NE(nullptr, Surface().systemColorBuffer);
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    // Counted while the system pair of records exists beside the rendering pair.
    const size_t records = device->GetSurfaceCount();
    Recreate(0, -1, -1, 0);
    EXPECT_EQ(nullptr, Surface().systemColorBuffer);
    EXPECT_EQ(nullptr, Surface().systemDepthBuffer);
    // The two that went are the system colour and depth records; the rendering pair is there
    // before and after.
    EXPECT_EQ(records - 2, device->GetSurfaceCount());
}

TEST_F(SurfaceGLESTest, PresentCopiesTheResolvedTargetToTheScreen)
{
    Recreate(4, 320, 568, 0);
    OrvexDisplaySurfaceGLES& s = Surface();
    // Presented pixels are kept on request, so this is switched on before the present and off
    // again at the end of the test.
    s.layer->SetCapturePresentedPixels(true);
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    SetRenderTargetsFromSurfaces(*device, s.renderingColorBuffer, s.renderingDepthBuffer);
    device->GetRenderTargetState().ApplyPendingTargets();
    // The clear goes into the multisampled framebuffer. To reach the screen it must be resolved
    // into the 320 x 568 target and then scaled up to 640 x 1136.
    EXPECT_EQ(s.msaaFB, device->GetBoundFramebuffer(0));
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int presents = s.layer->GetPresentCount();
    MainDisplay().Present();
    EXPECT_EQ(presents + 1, s.layer->GetPresentCount());
    const std::vector<uint8_t>& pixels = s.layer->GetPresentedPixels();
    ASSERT_EQ(640u * 1136u * 4u, pixels.size());
    // Samples the first, a middle and the last pixel. Each offset is a multiple of 4, so it points
    // at a red byte, with green and alpha 1 and 3 bytes on.
    for (size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 4})
    {
        EXPECT_EQ(255, pixels[at]) << at;
        EXPECT_EQ(0, pixels[at + 1]) << at;
        EXPECT_EQ(255, pixels[at + 3]) << at;
    }
    // The compositor shows the engine view as that frame.
    OrvexView engineView(orvex::ui::Rect{0, 0, 320, 568}, 2);
    const orvex::ui::Canvas shown = orvex::ui::Composite(engineView, 2);
    ASSERT_EQ(640, shown.width);
    for (size_t at : {size_t(0), shown.rgba.size() / 2 + 4, shown.rgba.size() - 4})
    {
        EXPECT_EQ(255, shown.rgba[at]) << at;
        EXPECT_EQ(0, shown.rgba[at + 1]) << at;
    }
    s.layer->SetCapturePresentedPixels(false);
}

TEST_F(SurfaceGLESTest, ASurfaceWithoutContextOrDrawableIsNeitherPreparedNorPresented)
{
    // Static because the hook's lambda captures nothing.
    static int resolved;
    resolved = 0;
    GetOrvexShellRenderCalls().onFrameResolved = [] { ++resolved; };
    OrvexDisplaySurfaceGLES& s = Surface();
    const int presents = s.layer->GetPresentCount();
    MainDisplay().Present();
    // A complete surface sets the starting point: one resolve and one present. The two attempts
    // below must add to neither.
    EXPECT_EQ(1, resolved);
    EXPECT_EQ(presents + 1, s.layer->GetPresentCount());

    // The handle is zeroed by hand to imitate a missing drawable and put back straight after the
    // attempt, before the context is taken away in turn. Each condition is thus tested alone.
    const uint32_t drawable = s.systemColorRB;
    s.systemColorRB = 0;
    MainDisplay().Present();
    s.systemColorRB = drawable;
    // Moving the pointer out leaves the surface without a context, while the local keeps the
    // context alive until it is put back.
    std::shared_ptr<orvex::gfx::EAGLContext> context = std::move(s.context);
    MainDisplay().Present();
    s.context = std::move(context);
    EXPECT_EQ(1, resolved);
    EXPECT_EQ(presents + 1, s.layer->GetPresentCount());
    // The hook is shared by the process and would otherwise go on counting in later tests.
    GetOrvexShellRenderCalls().onFrameResolved = nullptr;
}

TEST_F(SurfaceGLESTest, GLErrorsArePrintedAndWorkGoesOn)
{
    LogCapture capture;
    // Takes charge of the errors this test causes on purpose; the last line checks that there was
    // exactly the one.
    orvex::test::ExpectedGLErrors provoked;
    // 0xFFFF names no GL capability, so the call raises GL_INVALID_ENUM, the 0x0500 in the
    // message.
    glEnable(0xFFFF);
    OrvexCheckGLError("/some/folder/Surface.cpp", 42);
    EXPECT_TRUE(capture.Contains("OpenGLES error 0x0500 in Surface.cpp:42\n")) << capture.AllText();
    // The first check has already fetched the error from GL, so this one prints nothing and the
    // log stays at one entry.
    OrvexCheckGLError("/some/folder/Surface.cpp", 43);
    EXPECT_EQ(1u, capture.Count());
    EXPECT_EQ(std::vector<std::string>{"GL_INVALID_ENUM in glEnable(0xffff)"}, provoked.Take());
}

TEST_F(SurfaceGLESTest, WithoutExtensionsOpenGLES2HasNoMultisamplingDiscardOrPackedDepth)
{
    const char* argv[] = {"test", "-no-extensions"};
    SetupArgv(2, argv);
    EXPECT_FALSE(GetGfxDeviceGLES()->HasExtension("GL_EXT_discard_framebuffer"));
    // Only the selection changes; the context is still the ES 3 one. The support flags are worked
    // out in InitRenderingGLES, so it has to run again after each change of arguments or
    // interface.
    OrvexSetSelectedRenderingAPI(apiOpenGLES2);
    InitRenderingGLES();
    EXPECT_FALSE(supportsMSAA);
    EXPECT_FALSE(supportsDiscard);
    EXPECT_FALSE(supportsPackedDepthStencil);
    // Depth is dropped first, so that the next call has to build a new depth buffer in the format
    // that fits the changed flags. That call asks for 4 samples and gets 0, because multisampling
    // is not supported.
    Recreate(0, -1, -1, 1);
    Recreate(4, -1, -1, 0);
    OrvexDisplaySurfaceGLES& s = Surface();
    EXPECT_EQ(0, s.msaaSamples);
    EXPECT_EQ(0u, s.msaaFB);
    EXPECT_EQ(static_cast<uint32_t>(GL_DEPTH_COMPONENT24), s.depthFormat);
    EXPECT_EQ(static_cast<GLint>(s.depthRB), AttachmentOf(s.systemFB, GL_DEPTH_ATTACHMENT).name);
    // A plain 24-bit depth format has no stencil bits, so the stencil point stays empty and the
    // framebuffer is still complete.
    EXPECT_EQ(GL_NONE, AttachmentOf(s.systemFB, GL_STENCIL_ATTACHMENT).type);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), StatusOf(s.systemFB));

    // The arguments and the interface are restored before the flags are worked out again from
    // them. The surface is then left without depth, so that TearDown's rebuild makes a depth
    // buffer in the ES 3 format.
    SetupArgv(0, nullptr);
    OrvexSetSelectedRenderingAPI(apiOpenGLES3);
    InitRenderingGLES();
    EXPECT_TRUE(supportsMSAA);
    // The depth format follows the flags at the next depth rebuild.
    Recreate(0, -1, -1, 1);
}

TEST_F(SurfaceGLESTest, TheDeviceAnswersExtensionsByWholeName)
{
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    EXPECT_TRUE(device->HasExtension("GL_EXT_texture_format_BGRA8888"));
    // The beginning of the name just found. A plain substring search in the extension list would
    // accept it.
    EXPECT_FALSE(device->HasExtension("GL_EXT_texture_format"));
    EXPECT_FALSE(device->HasExtension("GL_NOT_AN_EXTENSION"));
    EXPECT_FALSE(device->HasExtension(""));
    EXPECT_FALSE(GetGraphicsCaps().rendererString.empty());
    EXPECT_TRUE(GetGraphicsCaps().renderTextureFormatSupported[kRenderTextureFormatDepth]);
}

TEST_F(SurfaceGLESTest, TheFramebufferCacheSkipsRepeatedBinds)
{
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    // From a forgetting cache: what earlier tests bound is not known.
    device->AfterPluginEvent();
    device->BindFramebuffer(0, Surface().systemFB);
    // Slot 0 now certainly holds systemFB, so binding it there again must not raise the count.
    const int binds = device->GetFramebufferBindCount();
    device->BindFramebuffer(0, Surface().systemFB);
    EXPECT_EQ(binds, device->GetFramebufferBindCount());
    // Slot 1 is remembered separately: the same framebuffer still needs a real bind there.
    device->BindFramebuffer(1, Surface().systemFB);
    EXPECT_EQ(binds + 1, device->GetFramebufferBindCount());
    // A plug-in may have bound anything: GL is reset and the cache forgets.
    device->AfterPluginEvent();
    // Read again after the reset, so that binds made by the reset itself are not counted. The bind
    // that follows repeats an earlier one but must reach GL, as the cache no longer knows what is
    // bound.
    const int afterReset = device->GetFramebufferBindCount();
    device->BindFramebuffer(0, Surface().systemFB);
    EXPECT_EQ(afterReset + 1, device->GetFramebufferBindCount());
    EXPECT_EQ(0u, glGetError());
}

TEST_F(SurfaceGLESTest, TheScreenshotReadsTheActiveTarget)
{
    OrvexDisplaySurfaceGLES& s = Surface();
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    SetRenderTargetsFromSurfaces(*device, s.renderingColorBuffer, s.renderingDepthBuffer);
    device->GetRenderTargetState().ApplyPendingTargets();
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {};
    // Nothing is presented between the clear and this call, so the pixel comes from the target
    // being drawn into. One pixel takes four bytes, red first: 0, then 255 for green.
    ASSERT_TRUE(device->CaptureScreenshot(10, 10, 1, 1, pixel));
    EXPECT_EQ(0, pixel[0]);
    EXPECT_EQ(255, pixel[1]);
}

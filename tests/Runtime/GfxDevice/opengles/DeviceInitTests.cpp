/*
 * Starts OpenGL ES devices at several levels on a live context and checks what start-up leaves
 * behind: the log line, renderer and level, the process-wide device, API and state pointers, and
 * the detected capabilities. A table of version strings is checked first and needs no device. The
 * device tests share the fixture's device pointer, so the loops that start several devices call
 * TearDown before the next round. Expected strings name Mesa and llvmpipe, which ties the results
 * to that software driver.
 */
#include "GLESDeviceFixture.h"

#include "Runtime/GfxDevice/opengles/GraphicsCapsGLESDetect.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Utilities/Argv.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
TEST(GLVersionText, SplitsTheESVersionAndTheDriver)
{
    // The driver is whatever follows the version number, without the blanks around it, while the
    // full text keeps its spacing: the row with doubled spaces still yields major 2 and "Mesa
    // 22.3.6". Text that is not OpenGL ES gives major 0 and driver "n/a" even when a driver is
    // named, and the full text gains an "OpenGL " prefix, as in the 4.6 row.
    const struct
    {
        const char* text;
        int major;
        const char* driver;
        const char* full;
    } cases[] = {
        {"OpenGL ES 3.2 Mesa 22.3.6", 3, "Mesa 22.3.6", "OpenGL ES 3.2 Mesa 22.3.6"},
        {"OpenGL ES  2.0   Mesa 22.3.6", 2, "Mesa 22.3.6", "OpenGL ES  2.0   Mesa 22.3.6"},
        {"OpenGL ES 3.0", 3, "n/a", "OpenGL ES 3.0"},
        {"OpenGL ES-CM 1.1", 0, "n/a", "OpenGL ES-CM 1.1"},  // not "OpenGL" "ES"
        {"4.6 (Core Profile) Mesa 22.3.6", 0, "n/a", "OpenGL 4.6 (Core Profile) Mesa 22.3.6"},
        {"", 0, "n/a", "OpenGL "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const GLVersionText parsed = ParseGLVersionText(c.text);
        EXPECT_EQ(c.major, parsed.glesMajorVersion);
        EXPECT_EQ(c.driver, parsed.driver);
        EXPECT_EQ(c.full, parsed.full);
    }
}

class GLESDeviceInit : public GLESDeviceTest
{
};

TEST_F(GLESDeviceInit, EachLevelStartsWithItsLogLineRendererAndLevel)
{
    // The log names the version of the context, the level is the one asked for: both ES 3 rows log
    // 3.2 but end at kGLES30 and kGLES31, and they share one renderer and one shader name.
    const struct
    {
        int level;
        const char* log;  // null: the context's own version
        GfxDeviceRenderer renderer;
        int deviceLevel;
        const char* shaderName;  // the one name its shaders' sub-programs are chosen by
    } cases[] = {
        {kGLES20, "OPENGL LOG: Creating OpenGL ES 2.0 graphics device\n", kGfxRendererOpenGLES20, kGLES20, "gles "},
        {kGLES30, "OPENGL LOG: Creating OpenGL ES 3.2 graphics device\n", kGfxRendererOpenGLES3x, kGLES30, "gles3 "},
        {kGLES31, "OPENGL LOG: Creating OpenGL ES 3.2 graphics device\n", kGfxRendererOpenGLES3x, kGLES31, "gles3 "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        if (StartDevice(c.level) == nullptr)
        {
            // A null device is acceptable only if nothing has failed so far; this keeps a broken
            // start from passing as an unavailable level.
            ASSERT_FALSE(HasFailure());
            continue;  // an OpenGL ES 2 process: the ES 3 levels cannot start
        }
        EXPECT_EQ(1u, quiet->CountContaining(c.log)) << quiet->AllText();
        EXPECT_TRUE(quiet->Contains("Renderer: llvmpipe"));
        EXPECT_EQ(c.renderer, device->GetRenderer());
        EXPECT_EQ(c.deviceLevel, device->GetDeviceLevel());
        // The global pointers must lead to this very device and to objects inside it, not to
        // leftovers from the previous round.
        EXPECT_EQ(device, GetGfxDevicePtr());
        EXPECT_EQ(&device->GetApi(), GetCurrentGLApi());
        EXPECT_EQ(&device->GetDeviceState(), GetGLESDeviceState());
        EXPECT_EQ(c.deviceLevel, GetGraphicsCaps().glLevel);
        EXPECT_EQ(std::vector<std::string>{c.shaderName}, GetGraphicsCaps().shaderRendererNames);
        EXPECT_EQ(1, GetGraphicsCaps().shaderRendererNameCount);
        EXPECT_EQ(0u, glGetError());
        // Ends this round's device before the next one starts. The framework runs TearDown again
        // after the test body, so it has to cope with there being no device left.
        TearDown();
    }
}

TEST_F(GLESDeviceInit, TheLevelOfTheSelectedInterface)
{
    const struct
    {
        GfxSelectedAPI api;
        GfxDeviceRenderer renderer;
    } cases[] = {
        {kGfxAPIOpenGLES2, kGfxRendererOpenGLES20},
        {kGfxAPIOpenGLES3, kGfxRendererOpenGLES3x},
    };
    for (const auto& c : cases)
    {
        // Skipped on an ES 2 context, where an ES 3 device cannot start.
        if (c.api == kGfxAPIOpenGLES3 && !TestContextIsES3())
            continue;
        // Has to come before the start: the automatic level is worked out from this selection.
        SetSelectedGraphicsAPI(c.api);
        ORVEX_START_GLES_DEVICE(kGfxDeviceLevelAutomatic);
        EXPECT_EQ(c.renderer, device->GetRenderer());
        // Selecting ES 3 gives level kGLES30, not kGLES31, even where the context itself reports
        // 3.2.
        EXPECT_EQ(c.api == kGfxAPIOpenGLES2 ? kGLES20 : kGLES30, device->GetDeviceLevel());
        TearDown();
    }
    // The selection outlives the device, so it is put back for the tests that follow.
    SetSelectedGraphicsAPI(kGfxAPINone);
}

TEST_F(GLESDeviceInit, MesaOffersWhatTheDeviceDetects)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ("OpenGL ES 3.2 Mesa 22.3.6", caps.versionString);
    EXPECT_EQ("Mesa 22.3.6", caps.driverString);
    EXPECT_TRUE(caps.gles.hasDebugLabel);
    EXPECT_TRUE(caps.gles.hasInvalidateFramebuffer);
    EXPECT_TRUE(caps.hasPackedDepthStencil);
    EXPECT_TRUE(caps.gles.useProgramBinaryCache);
    EXPECT_TRUE(caps.hasBlendAdvanced);
    EXPECT_TRUE(caps.hasBlendAdvancedCoherent);
    EXPECT_TRUE(caps.hasComputeShaders);
    EXPECT_TRUE(caps.gles.hasSamplerObjects);
    // Vendor extensions this driver does not offer; their flags have to stay off even at the
    // highest level tested.
    EXPECT_FALSE(caps.gles.hasAppleFramebufferMultisample);
    EXPECT_FALSE(caps.gles.hasNVFramebufferMultisample);
    EXPECT_FALSE(caps.gles.hasMultisampledRenderToTexture);
    EXPECT_FALSE(caps.gles.hasQCOMAlphaTest);
    EXPECT_TRUE(caps.gles.hasSRGB);  // core in OpenGL ES 3
    EXPECT_EQ(11, caps.gles.maxVertexAttribs);  // 16 offered, 11 kept
    EXPECT_EQ(32, caps.maxTextureImageUnits);
    EXPECT_EQ(4, caps.maxAASamples);
    EXPECT_EQ(8, caps.maxRenderTargets);
    EXPECT_TRUE(caps.textureFormatSupported[kTexFormatRGBA32]);
    EXPECT_TRUE(caps.renderTextureFormatSupported[kRenderTextureFormatDepth]);
}

TEST_F(GLESDeviceInit, WithoutTheShellsContextThereIsNoDevice)
{
    // With a context already current, the refusal below is the only reason left for creation to
    // fail.
    ASSERT_TRUE(MakeTestGLContextCurrent());
    GLESShellCalls calls;
    // Static so that the lambda can write it without a capture. The start value -1 matches neither
    // expected interface, which proves the shell was really asked.
    static int asked = -1;
    calls.createMasterGraphicsContext = [](int renderingInterface) {
        asked = renderingInterface;
        return false;
    };
    SetGLESShellCalls(calls);
    GfxDevice* previous = GetGfxDevicePtr();
    // The shell is asked for interface 2 for kGLES20 and 3 for kGLES30. Its refusal must stop
    // creation before anything global changes: the installed device stays, no API becomes current
    // and the renderer string is not filled in.
    EXPECT_EQ(nullptr, CreateGfxDeviceGLES(kGLES20));
    EXPECT_EQ(2, asked);
    EXPECT_EQ(previous, GetGfxDevicePtr());
    EXPECT_EQ(nullptr, GetCurrentGLApi());
    EXPECT_TRUE(GetGraphicsCaps().rendererString.empty());
    EXPECT_EQ(nullptr, CreateGfxDeviceGLES(kGLES30));
    EXPECT_EQ(3, asked);
}

TEST_F(GLESDeviceInit, TheExtensionStringDecidesWhichSuffixedEntryPointsAreUsed)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    // Core names from the process's symbols; unknown names are absent.
    EXPECT_NE(nullptr, GetGLProcAddress("glBindTexture"));
    EXPECT_EQ(nullptr, GetGLProcAddress("glNoSuchFunction"));
    // EGL answers something for any suffixed name; absent extensions keep
    // their slots empty all the same.
    EXPECT_NE(nullptr, GetGLProcAddress("glAlphaFuncQCOM"));
    // A non-null address proves nothing about support, so the slot is filled from the extension
    // string and not from the lookup.
    EXPECT_EQ(nullptr, api.glAlphaFuncQCOM);
    EXPECT_EQ(nullptr, api.glFramebufferTexture2DMultisample);
    EXPECT_EQ(nullptr, api.glResolveMultisampleFramebufferAPPLE);
    // Offered ones are filled: discard stands in for invalidation at level 1.
    EXPECT_NE(nullptr, api.glLabelObject);
    // glDiscardFramebufferEXT takes the same arguments as glInvalidateFramebuffer, so one slot can
    // serve both.
    EXPECT_NE(nullptr, api.glInvalidateFramebuffer);
    // Whole names: GL_EXT_sRGB_write_control (on the OpenGL ES 3 context)
    // does not make GL_EXT_sRGB.
    EXPECT_EQ(TestContextIsES3(), api.HasExtension("GL_EXT_sRGB_write_control"));
    // The longer name begins with this one, so a plain substring search would wrongly report it.
    EXPECT_FALSE(api.HasExtension("GL_EXT_sRGB"));
    EXPECT_FALSE(GetGraphicsCaps().gles.hasSRGB);
    // Nor does Mesa offer shadow samplers to OpenGL ES 2.
    EXPECT_FALSE(GetGraphicsCaps().hasNativeShadowMap);
    EXPECT_TRUE(api.HasExtension("GL_EXT_draw_buffers"));
    // The same check with a name cut short: it is a prefix of GL_EXT_draw_buffers, found just
    // above.
    EXPECT_FALSE(api.HasExtension("GL_EXT_draw"));

    const char* argv[] = {"test", "-no-extensions"};
    // The switch works on a device that is already running: the same api object that reported the
    // extension above now denies it, so the arguments count at the time of the query and not just
    // at start-up.
    SetupArgv(2, argv);
    EXPECT_FALSE(api.HasExtension("GL_EXT_draw_buffers"));
    // Drops the switch again; the arguments are process-wide and would hide extensions from later
    // tests.
    SetupArgv(0, nullptr);
}
}

/*
 * Checks how the device turns render target set-ups into framebuffers, and what it does with their
 * contents. SetRenderTargets finds or makes the framebuffer of a set-up, while binding it, with
 * the clears that load actions ask for, waits until something needs the target: a Clear, a draw or
 * ApplyPendingTargets. Leaving a target is where contents marked as not needed are invalidated.
 * The tests watch this through pixels read back, counted GL calls and direct queries of GL state.
 * The last group draws a four-output shader to check that each output reaches its own target.
 */
#include "GLESDeviceFixture.h"
#include "ProgramDrawFixture.h"

#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
class GLESRenderTargets : public GLESDeviceTest
{
protected:
    // A colour render texture of the device's own storage.
    RenderSurfaceBase* MakeColor(int size, TextureDimension dimension = kTexDim2D, uint32_t flags = 0)
    {
        return device->CreateRenderColorSurface(device->CreateTextureID(), size, size, 1, 1, dimension, 0, flags);
    }
    static RenderTargetSetup Setup(std::initializer_list<RenderSurfaceBase*> colors, RenderSurfaceBase* depth)
    {
        RenderTargetSetup setup;
        // Colours fill the slots in the order given, and colorCount doubles as the next free slot.
        // There must not be more colours than setup.color has slots.
        for (RenderSurfaceBase* color : colors)
            setup.color[setup.colorCount++] = color;
        setup.depth = depth;
        return setup;
    }
    std::vector<uint8_t> ReadSurface(RenderSurfaceBase* surface, int size)
    {
        device->BindFramebuffer(1, device->GetRenderTargetState().GetColorFramebuffer(surface));
        return ReadBound(0, 0, size, size);
    }
    static void ExpectAll(const std::vector<uint8_t>& pixels, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        // Four bytes to a pixel. The first wrong pixel is reported and ends the check, so a bad
        // image gives one failure and not thousands; in a 16-wide read, pixel 35 is x 3, y 2.
        for (size_t at = 0; at < pixels.size(); at += 4)
        {
            const bool same = pixels[at] == r && pixels[at + 1] == g && pixels[at + 2] == b && pixels[at + 3] == a;
            if (!same)
            {
                ADD_FAILURE() << "pixel " << at / 4 << ": " << int(pixels[at]) << " " << int(pixels[at + 1]) << " "
                              << int(pixels[at + 2]) << " " << int(pixels[at + 3]);
                return;
            }
        }
    }
};

TEST_F(GLESRenderTargets, AClearOfTheDisplayReadsBack)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    device->Clear(7, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(displayFramebuffer, device->GetBoundFramebuffer(0));
    ExpectAll(ReadDisplay(0, 0, kDisplaySize, kDisplaySize), 255, 0, 0, 255);
    // A viewport and a scissor reach GL with the clear.
    device->SetViewport(RectInt{0, 0, 8, 8});
    // The scissor is what limits the clear; GL clears ignore the viewport. The block from (8, 8)
    // must therefore still be red after the blue clear.
    device->SetScissorRect(RectInt{0, 0, 8, 8});
    device->Clear(1, ColorRGBAf(0, 0, 1, 1), 1.0f, 0);
    device->DisableScissor();
    ExpectAll(ReadDisplay(0, 0, 8, 8), 0, 0, 255, 255);
    ExpectAll(ReadDisplay(8, 8, 8, 8), 255, 0, 0, 255);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTargets, AClearOfTwoColourTargetsReachesBoth)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* first = MakeColor(32);
    RenderSurfaceBase* second = MakeColor(32);
    device->SetRenderTargets(Setup({first, second}, nullptr));
    EXPECT_EQ(2, device->GetActiveRenderTargetCount());
    EXPECT_EQ(second, device->GetActiveRenderColorSurface(1));
    device->Clear(1, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    GLint drawBuffer = 0;
    // Asked while the set-up is still bound for drawing, since GL keeps draw buffers per
    // framebuffer.
    glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer);
    EXPECT_EQ(GL_COLOR_ATTACHMENT1, drawBuffer);
    ExpectAll(ReadSurface(first, 32), 0, 255, 0, 255);
    ExpectAll(ReadSurface(second, 32), 0, 255, 0, 255);
    device->DestroyRenderSurface(first);
    device->DestroyRenderSurface(second);
    EXPECT_EQ(0u, glGetError());
}

// Contents not needed on both targets of a set-up: the bind clears them
// once, and the second target keeps what is drawn into it when it is later
// bound alone (the deferred shading lights read and blend into it).
TEST_F(GLESRenderTargets, LoadActionsOfEveryColourTargetAreSpentAtTheBind)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* first = MakeColor(16);
    RenderSurfaceBase* second = MakeColor(16);
    // A load action of 2 marks the old contents as not needed; 0 below means that this has been
    // dealt with.
    first->loadAction = second->loadAction = 2;
    device->SetRenderTargets(Setup({first, second}, nullptr));
    device->Clear(1, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    EXPECT_EQ(0, first->loadAction);
    EXPECT_EQ(0, second->loadAction);
    // If the second surface still had its load action here, this bind would clear the green away
    // and the read would give black.
    device->SetRenderTargets(Setup({second}, nullptr));
    device->GetRenderTargetState().ApplyPendingTargets();
    ExpectAll(ReadSurface(second, 16), 0, 255, 0, 255);
    device->SetRenderTargets(device->GetRenderTargetState().GetBackBuffer());
    device->DestroyRenderSurface(first);
    device->DestroyRenderSurface(second);
    EXPECT_EQ(0u, glGetError());
}

// The load-action clear happens while a draw applies its targets: the
// draw's own states (here no colour writes, as a stencil-marking pass sets
// them) hold again after it.
TEST_F(GLESRenderTargets, TheLoadActionClearKeepsTheStatesTheDrawWasGiven)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* color = MakeColor(16);
    color->loadAction = 2;
    device->SetRenderTargets(Setup({color}, nullptr));
    // A mask of 0 also stops glClear from writing colour, so the load-action clear has to open the
    // mask for itself and restore it after.
    GfxBlendState noColor;
    noColor.renderTargetWriteMask = 0;
    device->SetBlendState(device->CreateBlendState(noColor), 0.0f);
    GfxDepthState depthState;
    depthState.depthWrite = 0;
    depthState.depthFunc = kFuncLEqual;
    device->SetDepthState(device->CreateDepthState(depthState));
    // Runs the clear without a draw. The read expects opaque black, which shows that the clear got
    // through in spite of the closed mask.
    device->GetRenderTargetState().ApplyPendingTargets();
    ExpectAll(ReadSurface(color, 16), 0, 0, 0, 255);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // The four flags are joined with OR, so the result is GL_FALSE only when each channel is
    // closed.
    EXPECT_EQ(GL_FALSE, mask[0] | mask[1] | mask[2] | mask[3]);
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_EQ(GL_FALSE, depthWrite);
    EXPECT_EQ(0u, device->GetDeviceState().currentBlend->sourceState.renderTargetWriteMask);
    device->SetRenderTargets(device->GetRenderTargetState().GetBackBuffer());
    device->DestroyRenderSurface(color);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTargets, OneFramebufferPerDistinctSetUp)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderTargetStateGLES& targets = device->GetRenderTargetState();
    RenderSurfaceBase* color = MakeColor(16, kTexDim2D, RenderSurfaceBase::kFlagMipChain);
    const size_t before = targets.GetFramebufferCount();
    RenderTargetSetup setup = Setup({color}, nullptr);
    // Setting the same set-up twice must add one framebuffer, not two; a different mip level is a
    // different set-up and adds another.
    device->SetRenderTargets(setup);
    device->SetRenderTargets(setup);
    EXPECT_EQ(before + 1, targets.GetFramebufferCount());
    setup.mipLevel = 1;
    device->SetRenderTargets(setup);
    EXPECT_EQ(before + 2, targets.GetFramebufferCount());
    // SetRenderTargets leaves the binding pending, and the attachment query works on the bound
    // draw framebuffer, so it is bound by hand.
    device->BindFramebuffer(0, targets.GetPendingFramebuffer());
    GLint level = -1;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    EXPECT_EQ(1, level);

    // Without rendering to mip levels the set-up draws into level 0.
    LogCapture capture;
    // Switched off after level 1 was tested. The request for level 2 then logs a warning and
    // attaches level 0.
    GetGraphicsCaps().gles.canRenderToMipLevels = false;
    setup.mipLevel = 2;
    device->SetRenderTargets(setup);
    EXPECT_EQ(1u, capture.LogEntriesContaining(
                      "Warning: Rendering to mipmap levels other than zero is not supported on this device")
                      .size());
    device->BindFramebuffer(0, targets.GetPendingFramebuffer());
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    EXPECT_EQ(0, level);
    // Destroying the surface drops its framebuffers.
    device->SetRenderTargets(targets.GetBackBuffer());
    device->DestroyRenderSurface(color);
    EXPECT_EQ(before, targets.GetFramebufferCount());
}

TEST_F(GLESRenderTargets, CubeFacesOutsideTheRangeAttachTheEndFaces)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* cube = MakeColor(16, kTexDimCUBE);
    // GL orders the faces +X, -X, +Y, -Y, +Z, -Z, so face 2 is +Y. Numbers below 0 give the first
    // face and numbers above 5 the last: -1 becomes +X and 9 becomes -Z.
    const struct
    {
        int face;
        GLint attached;
    } cases[] = {{-1, GL_TEXTURE_CUBE_MAP_POSITIVE_X},
                 {2, GL_TEXTURE_CUBE_MAP_POSITIVE_Y},
                 {9, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z}};
    for (const auto& c : cases)
    {
        RenderTargetSetup setup = Setup({cube}, nullptr);
        setup.cubemapFace = c.face;
        // Asks for the framebuffer of the set-up directly, without SetRenderTargets, so the cube
        // does not become the current target and can be destroyed below without going back first.
        device->BindFramebuffer(0, device->GetRenderTargetState().GetFramebuffer(setup));
        GLint face = 0;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
        EXPECT_EQ(c.attached, face) << c.face;
    }
    device->DestroyRenderSurface(cube);
}

TEST_F(GLESRenderTargets, APlaceholderColourDrawsNothingAndIsNeverCleared)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* placeholder = MakeColor(32, kTexDim2D, RenderSurfaceBase::kFlagPlaceholder);
    RenderSurfaceBase* depth =
        device->CreateRenderDepthSurface(TextureID(), 32, 32, 1, kTexDim2D, 2, 0);
    ASSERT_NE(0u, depth->glRenderbuffer);
    device->SetRenderTargets(Setup({placeholder}, depth));
    int& clears = CountGLCalls<&GLEntryPoints::glClear>(device->GetApi());
    // With a placeholder as the only colour, a colour clear has nothing to write, so no glClear
    // may reach GL.
    device->Clear(1, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
    EXPECT_EQ(0, clears);
    GLint drawBuffer = -1;
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    EXPECT_EQ(GL_NONE, drawBuffer);
    // Blending is forced off the colour writes of a placeholder target.
    device->SetBlendState(device->CreateBlendState(GfxBlendState()), 0.0f);
    EXPECT_EQ(0u, device->GetDeviceState().currentBlend->sourceState.renderTargetWriteMask);
    // The depth buffer is real, so a depth clear (mask 2) still goes through and is the first one
    // counted.
    device->Clear(2, ColorRGBAf(), 1.0f, 0);
    EXPECT_EQ(1, clears);
    device->SetRenderTargets(device->GetRenderTargetState().GetBackBuffer());
    device->DestroyRenderSurface(placeholder);
    device->DestroyRenderSurface(depth);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTargets, DestroyingTheBoundTargetFallsBackToTheBackBuffer)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    RenderSurfaceBase* color = MakeColor(16);
    device->SetRenderTargets(Setup({color}, nullptr));
    device->Clear(1, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
    ASSERT_NE(displayFramebuffer, device->GetBoundFramebuffer(0));
    // Saved now, because destroying the surface clears the pointer.
    const TextureID texture = color->textureID;
    LogCapture capture;
    device->DestroyRenderSurface(color);
    EXPECT_EQ(nullptr, color);
    EXPECT_EQ(1u, capture.LogEntriesContaining(
                      "RenderTexture warning: Destroying active render texture. Switching to main context.")
                      .size());
    EXPECT_EQ(displayFramebuffer, device->GetBoundFramebuffer(0));
    EXPECT_EQ(&RenderTargetStateGLES::BackBufferColor(), device->GetActiveRenderColorSurface(0));
    EXPECT_EQ(nullptr, TextureRecordMap::Find(texture));
    // The shell's display records keep their GL objects when destroyed.
    device->DestroyRenderSurface(displayColor);
    EXPECT_TRUE(glIsTexture(displayTexture));
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTargets, TheFrameStartsClearingTheBackBufferOnlyOnce)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    RenderTargetStateGLES& targets = device->GetRenderTargetState();
    int& clears = CountGLCalls<&GLEntryPoints::glClear>(device->GetApi());
    // Still bound from before: a clear of the whole target replaces the
    // load-action clear.
    targets.ApplyPendingTargets();
    device->BeginFrame();
    EXPECT_TRUE(device->IsInsideFrame());
    device->Clear(7, ColorRGBAf(0, 0, 1, 1), 1.0f, 0);
    // One clear and not two: mask 7 covers the whole display, so a separate load-action clear
    // before it would be wasted.
    EXPECT_EQ(1, clears);
    ExpectAll(ReadDisplay(0, 0, 4, 4), 0, 0, 255, 255);
    device->EndFrame();

    // Another target bound: the back buffer's load-action clear runs first.
    RenderSurfaceBase* color = MakeColor(16);
    device->SetRenderTargets(Setup({color}, nullptr));
    targets.ApplyPendingTargets();
    clears = 0;
    device->BeginFrame();
    device->Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    // The two are the load-action clear of the back buffer and the red clear asked for.
    EXPECT_EQ(2, clears);
    // Untouched targets are cleared when first used in the frame.
    clears = 0;
    device->EndFrame();
    device->BeginFrame();
    // Nothing is drawn in this frame, so applying the targets runs the load-action clear alone. It
    // replaces the red of the frame before with opaque black.
    targets.ApplyPendingTargets();
    EXPECT_EQ(1, clears);
    ExpectAll(ReadDisplay(0, 0, 4, 4), 0, 0, 0, 255);
    device->EndFrame();
    device->DestroyRenderSurface(color);
}

TEST_F(GLESRenderTargets, TheFrameEndDropsDepthAndStencilWhereTheDeviceCanInvalidate)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    int& invalidations = CountGLCalls<&GLEntryPoints::glInvalidateFramebuffer>(device->GetApi());
    device->BeginFrame();
    device->Clear(7, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    device->EndFrame();
    EXPECT_FALSE(device->IsInsideFrame());
    // One call covers both depth and stencil. The colour is not part of it: the green must survive
    // the end of the frame.
    EXPECT_EQ(1, invalidations);
    ExpectAll(ReadDisplay(0, 0, 4, 4), 0, 255, 0, 255);

    // With the capability off the frame ends without the call, so the count stays at 1 from the
    // first frame.
    GetGraphicsCaps().gles.hasInvalidateFramebuffer = false;
    device->BeginFrame();
    device->Clear(7, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    device->EndFrame();
    EXPECT_EQ(1, invalidations);
}

TEST_F(GLESRenderTargets, ContentsNotNeededAreInvalidatedWhenTheTargetIsLeft)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* color = MakeColor(16);
    device->SetRenderTargets(Setup({color}, nullptr));
    device->Clear(1, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
    RenderSurfaceBase* discarded = color;
    device->DiscardContents(discarded);
    EXPECT_EQ(1, color->storeAction);
    EXPECT_EQ(2, color->loadAction);  // every device here is taken as tile-based
    // Static because a lambda used as a GL function pointer cannot capture locals.
    static GLenum s_Attachment = GL_NONE;
    static GLuint s_Framebuffer = 0;
    s_Framebuffer = device->GetBoundFramebuffer(0);
    GLApi& api = device->GetApi();
    // Must come before the hook is replaced below, because it stores the real entry point in
    // Counter::real.
    int& invalidations = CountGLCalls<&GLEntryPoints::glInvalidateFramebuffer>(api);
    using Counter = GLCallCounterOf<&GLEntryPoints::glInvalidateFramebuffer>;
    static PFNGLINVALIDATEFRAMEBUFFERPROC s_Real = Counter::real;
    // A static is initialised only once, so this assignment refreshes the pointer when the test
    // runs again in the same process.
    s_Real = Counter::real;
    // Takes the place of the counting hook, so it has to raise the count itself and pass the call
    // on. The attachment is noted only if the discarded target is still bound, which proves that
    // the invalidation comes before the switch.
    api.glInvalidateFramebuffer = [](GLenum target, GLsizei count, const GLenum* attachments) {
        ++Counter::count;
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        if (count == 1 && GLuint(bound) == s_Framebuffer)
            s_Attachment = attachments[0];
        s_Real(target, count, attachments);
    };
    device->SetRenderTargets(device->GetRenderTargetState().GetBackBuffer());
    EXPECT_EQ(1, invalidations);
    EXPECT_EQ(GLenum(GL_COLOR_ATTACHMENT0), s_Attachment);
    EXPECT_EQ(0, color->storeAction);
    device->DestroyRenderSurface(color);
}

// The pixel format and type of each depth format are ones GL takes for a
// depth texture.
TEST_F(GLESRenderTargets, EveryDepthFormatMakesADepthTexture)
{
    for (int level : {int(kGLES20), int(kGLES30)})
    {
        SCOPED_TRACE(level);
        if (StartDevice(level) == nullptr)
        {
            // No device can mean that the process lacks this level or that the start failed; only
            // a failure already recorded ends the test.
            ASSERT_FALSE(HasFailure());
            continue;  // an OpenGL ES 2 process
        }
        for (GLuint internal : {GLuint(GL_DEPTH_COMPONENT16), GLuint(GL_DEPTH_COMPONENT24), GLuint(GL_DEPTH24_STENCIL8)})
        {
            SCOPED_TRACE(internal);
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            // The three helpers have to agree with each other: GL rejects a depth internal format
            // whose pixel format or type does not match, and the error check catches it.
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(GetGLTexImageInternalFormat(internal)), 4, 4, 0,
                         GetGLFormat(internal), GetGLType(internal), nullptr);
            EXPECT_EQ(0u, glGetError());
            glDeleteTextures(1, &texture);
        }
        // Called by hand so that the next level starts from a torn-down fixture. GoogleTest calls
        // it once more after the body, so it has to bear a second call.
        TearDown();
    }
}
}

namespace
{
// Four outputs, a colour each.
const char* const kFourOutputs =
    "!!GLES3\n#version 300 es\nprecision mediump float;\n"
    "#ifdef VERTEX\nin vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
    "#ifdef FRAGMENT\n"
    "layout(location = 0) out vec4 c0;\nlayout(location = 1) out vec4 c1;\n"
    "layout(location = 2) out vec4 c2;\nlayout(location = 3) out vec4 c3;\n"
    "void main() { c0 = vec4(1, 0, 0, 1); c1 = vec4(0, 1, 0, 1); c2 = vec4(0, 0, 1, 1); c3 = vec4(1, 1, 1, 1); }\n"
    "#endif\n";

class GLESMultipleTargets : public GLESProgramDrawTest
{
protected:
    enum { kSize = 16 };
    RenderSurfaceBase* MakeColor()
    {
        return device->CreateRenderColorSurface(device->CreateTextureID(), kSize, kSize, 1, 1, kTexDim2D, 0, 0);
    }
    void Draw(const RenderTargetSetup& setup, Program& program)
    {
        device->SetRenderTargets(setup);
        // Transparent black is none of the four output colours, so a target that the draw misses
        // cannot pass.
        device->Clear(1, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
        Bind(program);
        MeshDrawRange range;
        range.vertexCount = 3;
        device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, program.output.GetChannelAssignments());
    }
    // The centre pixel of the surface.
    std::vector<uint8_t> Centre(RenderSurfaceBase* surface)
    {
        device->BindFramebuffer(1, device->GetRenderTargetState().GetColorFramebuffer(surface));
        return ReadBound(kSize / 2, kSize / 2, 1, 1);
    }
};

TEST_F(GLESMultipleTargets, APassWithFourOutputsWritesEachTarget)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    Program& four = Make(kFourOutputs);
    RenderSurfaceBase* colors[4] = {MakeColor(), MakeColor(), MakeColor(), MakeColor()};
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(TextureID(), kSize, kSize, 1, kTexDim2D, 2, 0);
    RenderTargetSetup setup;
    for (RenderSurfaceBase* color : colors)
        setup.color[setup.colorCount++] = color;
    setup.depth = depth;
    Draw(setup, four);
    const std::vector<uint8_t> expected[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], Centre(colors[i])) << "target " << i;

    // Two targets after four: the outputs past them go nowhere, the first two
    // still land.
    setup.colorCount = 2;
    Draw(setup, four);
    EXPECT_EQ(expected[0], Centre(colors[0]));
    EXPECT_EQ(expected[1], Centre(colors[1]));
    GLint drawBuffer = -1;
    glGetIntegerv(GL_DRAW_BUFFER2, &drawBuffer);
    EXPECT_EQ(GL_NONE, drawBuffer);

    // Back to the display: one colour buffer.
    device->SetRenderTargets(device->GetRenderTargetState().GetBackBuffer());
    // The display takes output 0, the red one; the other three outputs have no buffer to go to.
    EXPECT_EQ(expected[0], DrawCentre(four));
    glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer);
    EXPECT_EQ(GL_NONE, drawBuffer);

    // The draw buffers stay with each framebuffer: binding the four again
    // sets none, and all four are written.
    int& drawBufferCalls = CountGLCalls<&GLEntryPoints::glDrawBuffers>(device->GetApi());
    setup.colorCount = 4;
    // The earlier draw with four targets already set the draw buffers of this framebuffer, and it
    // is reused because the set-up is the same.
    Draw(setup, four);
    EXPECT_EQ(0, drawBufferCalls);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], Centre(colors[i])) << "target " << i;

    device->SetRenderTargets(device->GetRenderTargetState().GetBackBuffer());
    for (RenderSurfaceBase* color : colors)
        device->DestroyRenderSurface(color);
    device->DestroyRenderSurface(depth);
    EXPECT_EQ(0u, glGetError());
}
}

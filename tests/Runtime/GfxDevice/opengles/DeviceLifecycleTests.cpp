/*
 * Puts a running OpenGL ES device through the events that upset its cached state: context
 * switches, foreign GL calls, a lost context, presentation and destruction. The tests disturb GL
 * or the device, make a device call, and compare what GL reports or the display shows with the
 * device's own records. TextureRecordMap links a device texture id to its GL name and must be
 * empty once the device is gone. Reload callbacks and the present hook are set outside the device,
 * so the tests that install them also remove them.
 */
#include "GLESDeviceFixture.h"

#include "Runtime/GfxDevice/opengles/PresentBlitter.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"

using namespace orvex::test;

namespace
{
class GLESDeviceLifecycle : public GLESDeviceTest
{
protected:
    // A texture of one colour, known to the device under a new id.
    TextureID MakeFilledTexture(uint8_t r, uint8_t g, uint8_t b)
    {
        GLApi& api = device->GetApi();
        const GLuint name = api.CreateTexture(2);
        // Bound through the device and not with a raw call, so its record of unit 0 stays right;
        // the upload and filter calls below act on this binding.
        device->BindTextureOnUnit(name, 2, 0, TextureUnitGLES::kSamplerNone);
        // 4 by 4 pixels of 4 bytes make 64 bytes, filled in 16 steps.
        std::vector<uint8_t> pixels(4 * 4 * 4);
        for (size_t at = 0; at < pixels.size(); at += 4)
        {
            pixels[at] = r;
            pixels[at + 1] = g;
            pixels[at + 2] = b;
            // Half-transparent on purpose: the present test can then tell an opaque copy from one
            // that passes alpha through.
            pixels[at + 3] = 128;
        }
        api.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // The default minifying filter expects mipmaps. With just level 0 uploaded the texture
        // would be incomplete and sample as black.
        api.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        api.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        const TextureID id = device->CreateTextureID();
        // The record is what makes the id usable: device calls that take a TextureID find the GL
        // name through it.
        GLESTexture& record = TextureRecordMap::Insert(id);
        record.name = name;
        return id;
    }
};

TEST_F(GLESDeviceLifecycle, ContextsAreMadeOnceAndHandleOneIsTheMainOne)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    GLContextSet& contexts = device->GetContextSet();
    ASSERT_EQ(1u, contexts.Size());
    GLContextState* main = contexts.GetMain();
    EXPECT_EQ(main, contexts.GetCurrent());
    EXPECT_NE(0u, main->defaultVertexArray);  // OpenGL ES 3.1

    // A handle the set has not seen adds an entry, taking the size from 1 to 2. Activating it
    // again, or going back to the main handle, must find the existing entries, so the size is
    // still 2 at the end.
    void* other = reinterpret_cast<void*>(0x5150);
    device->SetActiveContext(other);
    EXPECT_EQ(2u, contexts.Size());
    GLContextState* second = contexts.GetCurrent();
    EXPECT_NE(main, second);
    device->SetActiveContext(other);
    EXPECT_EQ(second, contexts.GetCurrent());
    device->SetActiveContext(GLContextSet::kMainHandle);
    EXPECT_EQ(main, contexts.GetCurrent());
    EXPECT_EQ(2u, contexts.Size());
    // The back buffer of an activated context is the reset pair on framebuffer 0.
    EXPECT_EQ(&RenderTargetStateGLES::BackBufferColor(), device->GetBackBufferColorSurface());
    EXPECT_TRUE(device->GetBackBufferColorSurface()->isBackBuffer);
    EXPECT_EQ(0, device->GetBackBufferColorSurface()->width);
    EXPECT_EQ(0u, device->GetRenderTargetState().GetPendingFramebuffer());
}

TEST_F(GLESDeviceLifecycle, EveryActivationResetsTheWholeGLState)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    // The device is given a blend state, then both capabilities are switched on behind it.
    // Activating the context that is already current must still reset everything and not return
    // early.
    device->SetBlendState(device->CreateBlendState(GfxBlendState()), 0.0f);
    api.Enable(kGLBlend);
    api.Enable(kGLScissorTest);
    device->SetActiveContext(GLContextSet::kMainHandle);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // GL was asked directly above; GLApi's own answer has to agree with it.
    EXPECT_FALSE(api.IsEnabled(kGLBlend));
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESDeviceLifecycle, InvalidatingStateSendsEverythingAgain)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    // Binds the display's targets and paints them red, so that green at the end can only come from
    // the second clear.
    device->Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    GfxDepthState less;
    less.depthFunc = kFuncLess;
    DeviceDepthState* depth = device->CreateDepthState(less);
    device->SetDepthState(depth);
    BuiltinParamValues& builtins = device->GetBuiltinParamValues();
    // Zeroed so that the defaults expected after the invalidation prove these values were written
    // again.
    builtins.GetVector(kShaderVecGLESFFColor) = Vector4f(0, 0, 0, 0);
    builtins.GetVector(kShaderVecGLESTextureST0 + 2) = Vector4f(0, 0, 0, 0);

    // What a plug-in might leave behind.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Raw GL calls go past the device, which still believes its earlier state is in force.
    glEnable(GL_DEPTH_TEST);
    glViewport(0, 0, 1, 1);
    device->InvalidateState();
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(Vector4f(1, 1, 1, 1), builtins.GetVector(kShaderVecGLESFFColor));
    EXPECT_EQ(Vector4f(1, 1, 0, 0), builtins.GetVector(kShaderVecGLESTextureST0 + 2));
    EXPECT_EQ(Vector4f(1, 1, 1, 1), builtins.GetVector(kShaderVecGLESMaterialShininess));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), builtins.GetVector(kShaderVecGLESFogParams));

    // Counting starts after the invalidation, so its own calls are left out. The state set next is
    // the one already set before; the single call shows that the device no longer treats it as
    // current.
    int& depthFuncs = CountGLCalls<&GLEntryPoints::glDepthFunc>(api);
    device->SetDepthState(depth);
    EXPECT_EQ(1, depthFuncs);
    // The pending targets, viewport included, are bound again.
    device->Clear(1, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    // The raw call had bound framebuffer 0, so the clear must have brought the display's
    // framebuffer back by itself.
    EXPECT_EQ(displayFramebuffer, device->GetBoundFramebuffer(0));
    const std::vector<uint8_t> corner = ReadDisplay(kDisplaySize - 1, kDisplaySize - 1, 1, 1);
    EXPECT_EQ(0, corner[0]);
    EXPECT_EQ(255, corner[1]);
}

TEST_F(GLESDeviceLifecycle, ThePresentProgramCopiesATextureOverTheTarget)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    const TextureID texture = MakeFilledTexture(0, 255, 0);
    // Target changes stay pending until applied, so the display is bound before it is cleared.
    device->GetRenderTargetState().ApplyPendingTargets();
    // Cleared to alpha 0, so the 255 expected below has to come from the copy.
    device->ClearWithStates(true, false, false, ColorRGBAf(0, 0, 0, 0), 0, 1.0f);
    PresentBlitter::Create(*device);
    ASSERT_TRUE(PresentBlitter::HasProgram());
    PresentBlitter::Create(*device);  // once
    PresentBlitter::Draw(*device, texture);
    const std::vector<uint8_t> pixels = ReadDisplay(0, 0, kDisplaySize, kDisplaySize);
    // Byte offsets of the first pixel, a point halfway and the last pixel; the two opposite
    // corners show that the copy reaches across the whole target.
    for (size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 4})
    {
        EXPECT_EQ(0, pixels[at]) << at;
        EXPECT_EQ(255, pixels[at + 1]) << at;
        EXPECT_EQ(255, pixels[at + 3]) << at;  // opaque whatever the texture's alpha
    }
    EXPECT_EQ(0u, glGetError());

    // Without a program the copy draws nothing.
    PresentBlitter::Destroy();
    EXPECT_FALSE(PresentBlitter::HasProgram());
    device->ClearWithStates(true, false, false, ColorRGBAf(0, 0, 1, 1), 0, 1.0f);
    PresentBlitter::Draw(*device, texture);
    // The blue clear survives; a copy of the green texture would have left 0 here.
    EXPECT_EQ(255, ReadDisplay(0, 0, 1, 1)[2]);
    device->DeleteTexture(texture);
    EXPECT_EQ(nullptr, TextureRecordMap::Find(texture));
}

TEST_F(GLESDeviceLifecycle, ALostDeviceReleasesItsObjectsAndComesBackOnTheMainContext)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    static int reloads = 0;
    // The initialiser of a static runs once per process, so a repeated run needs this reset.
    reloads = 0;
    for (int bit = 0; bit < 3; ++bit)
        SetGfxResourceReloader(bit, [] { ++reloads; });
    GLESShellCalls calls;
    calls.isDeviceLost = [](bool* lost) {
        *lost = true;
        return true;
    };
    SetGLESShellCalls(calls);
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D,
                                                                0, 0);
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = 1;
    device->SetRenderTargets(setup);
    // Makes sure there is a framebuffer to lose; otherwise the zero checked after the loss would
    // prove nothing.
    EXPECT_GT(device->GetRenderTargetState().GetFramebufferCount(), 0u);
    // Handling the loss and recovering are separate steps. After the first no context is current
    // and the framebuffers are gone; RecreateAfterContextLoss then makes the main context current
    // again.
    EXPECT_TRUE(device->HandleInvalidState());
    EXPECT_EQ(nullptr, device->GetContextSet().GetCurrent());
    EXPECT_EQ(0u, device->GetRenderTargetState().GetFramebufferCount());
    device->RecreateAfterContextLoss();
    EXPECT_EQ(device->GetContextSet().GetMain(), device->GetContextSet().GetCurrent());
    // One call for each of the three registered bits, so no reloader was missed or run twice.
    EXPECT_EQ(3, reloads);
    for (int bit = 0; bit < 3; ++bit)
        SetGfxResourceReloader(bit, nullptr);
    // The surface object outlives the loss and still belongs to the caller; destroying it
    // afterwards must raise no GL error.
    device->DestroyRenderSurface(color);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESDeviceLifecycle, TheDevicesOwnObjectsGoWithIt)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D,
                                                                0, 0);
    // The GL name is copied out now, because the record that holds it disappears with the device.
    const GLuint texture = TextureRecordMap::Find(color->textureID)->name;
    ASSERT_TRUE(glIsTexture(texture));
    static int presents;
    presents = 0;
    SetGfxPresentHook([](const GfxDeviceStats&) { ++presents; });
    device->PresentFrame();
    EXPECT_EQ(1, presents);
    SetGfxPresentHook(nullptr);
    // Cleared before the delete, so the global pointer never refers to a destroyed device.
    SetGfxDevice(nullptr);
    ORVEX_DELETE(device, kMemGfxDevice);
    // Leaves the fixture no pointer to a device that is already deleted.
    device = nullptr;
    // The context outlives the device, so GL can still be asked. The surface was never destroyed
    // by hand, which means the device's own clean-up released its texture and emptied the record
    // map.
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_TRUE(glIsTexture(displayTexture));  // the display's, not the device's
    EXPECT_EQ(0u, TextureRecordMap::Size());
    EXPECT_EQ(nullptr, GetCurrentGLApi());
    EXPECT_EQ(nullptr, GetGLESDeviceState());
}
}

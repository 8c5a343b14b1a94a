/*
 * Applies grab passes on their own against a recording graphics device and checks how often the
 * screen is copied, from which rectangle and into which texture. A pass takes the area from the
 * registry's current camera, gets a render texture from the temporary buffer pool and publishes it
 * as a global texture property, where Published() looks it up. The registry, pool, capabilities
 * and global properties outlive a test, so the fixture sets them up and puts them back in a fixed
 * order.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/GrabPasses.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using namespace Prismel;

namespace
{
// A grab pass that goes with the test.
struct GrabPass
{
    // Without a name grabTextureName is left untouched, and the grab is then published as
    // _GrabTexture.
    explicit GrabPass(const char* name = nullptr) : pass(new Pass(kPassGrab))
    {
        if (name != nullptr)
            pass->grabTextureName = FastPropertyName::FromText(name);
    }
    // The pass is reference counted, so it is released rather than deleted. Copying is disabled
    // because a second destructor would release the same reference again.
    ~GrabPass() { pass->Release(); }
    GrabPass(const GrabPass&) = delete;
    GrabPass& operator=(const GrabPass&) = delete;
    const ChannelAssignments* Apply() { return pass->ApplyPass(0, nullptr, GetGlobalShaderState(), nullptr, 0); }
    Pass* pass;
};

class GrabPassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvex::test::AllowRenderTextures(GetGraphicsCaps());
        SetGfxDevice(&device);
        savedWindow = GetCameraRegistry()->GetWindowRect();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 640, 480));
        // The fractions test the rounding: 320.4 becomes 320 and 239.6 becomes 240.
        camera.SetScreenViewportRect(Rectf(8, 4, 320.4f, 239.6f));
        GetCameraRegistry()->SetCurrentCamera(&camera);
    }
    void TearDown() override
    {
        // Grab textures go back to the pool before the pool is cleaned up. The device is detached
        // after both, as it is a member and dies with the test.
        ReleaseGrabTextures();
        GetTempBufferManager()->Cleanup();
        GetCameraRegistry()->SetCurrentCamera(nullptr);
        GetCameraRegistry()->SetWindowRect(savedWindow);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    static Texture* Published(const char* name)
    {
        // Null covers three cases: the name was never published, its property has no texture
        // environment, or that holds no texture.
        const TextureProperty* property =
            GetGlobalShaderState().globalProperties.FindTexture(FastPropertyName::FromText(name));
        return property != nullptr && property->texEnv != nullptr ? property->texEnv->GetTexture() : nullptr;
    }
    orvex::test::RecordingGfxDevice device;
    orvex::test::ScopedObject<Camera> heldCamera;
    // Bound to heldCamera, which therefore has to be declared first: members are initialised in
    // the order of declaration.
    Camera& camera = *heldCamera;
    Rectf savedWindow;
};

TEST_F(GrabPassTest, ANamedGrabHappensOnceAndIsSharedUntilReleased)
{
    GrabPass named("_Behind");
    EXPECT_EQ(nullptr, named.Apply());
    EXPECT_EQ(nullptr, named.Apply());
    // The second application finds "_Behind" already grabbed and copies nothing.
    ASSERT_EQ(1u, device.grabs.size());
    EXPECT_TRUE((RectInt{8, 4, 320, 240}) == device.grabs[0].rect) << "the camera's rectangle, rounded";
    auto* texture = static_cast<RenderTexture*>(Published("_Behind"));
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(320, texture->GetWidth());
    EXPECT_EQ(240, texture->GetHeight());
    EXPECT_STREQ("GrabPass Temp", texture->GetName());
    EXPECT_EQ(kTexFilterBilinear, texture->GetSettings().m_FilterMode);
    EXPECT_EQ(1, GetTempBufferManager()->GetTextureCount());

    // Ends the sharing: the name counts as not grabbed, and its texture is free for the next
    // request.
    ReleaseGrabTextures();
    named.Apply();
    EXPECT_EQ(2u, device.grabs.size()) << "grabbed again after the release";
    EXPECT_EQ(1, GetTempBufferManager()->GetTextureCount()) << "the pooled texture again";
}

TEST_F(GrabPassTest, AnUnnamedGrabCopiesAgainAtEveryApplication)
{
    GrabPass unnamed;
    unnamed.Apply();
    unnamed.Apply();
    EXPECT_EQ(2u, device.grabs.size());
    EXPECT_EQ(1, GetTempBufferManager()->GetTextureCount()) << "the previous texture went back at once";
    EXPECT_NE(nullptr, Published("_GrabTexture"));
    // A named grab beside it takes its own texture.
    GrabPass named("_Other");
    named.Apply();
    EXPECT_EQ(2, GetTempBufferManager()->GetTextureCount());
    EXPECT_NE(Published("_GrabTexture"), Published("_Other"));
}

TEST_F(GrabPassTest, TheActiveTextureGivesTheSizeAndHDRTheFormat)
{
    camera.SetHDR(true);
    camera.SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    RenderTexture* target = GetTempBufferManager()->GetTempBuffer(100, 50, 0, 7, 0, 0, 1);
    ASSERT_TRUE(RenderTexture::SetActive(target));
    camera.SetTargetTexture(target);
    GrabPass unnamed;
    unnamed.Apply();
    auto* grabbed = static_cast<RenderTexture*>(Published("_GrabTexture"));
    ASSERT_NE(nullptr, grabbed);
    // The size is that of the 100 by 50 target, not of the 640 by 480 window.
    EXPECT_EQ(100, grabbed->GetWidth());
    EXPECT_EQ(50, grabbed->GetHeight());
    EXPECT_EQ(device.GetDefaultHDRRTFormat(), grabbed->GetColorFormat()) << "the pool's replacement of 9";
    ASSERT_EQ(1u, device.grabs.size());
    EXPECT_TRUE((RectInt{0, 0, 100, 50}) == device.grabs[0].rect) << "the whole target texture";
    // Deactivates the target before TearDown cleans up the pool it came from.
    RenderTexture::SetActive(nullptr);
}

TEST_F(GrabPassTest, WithoutACameraOrATextureNothingIsGrabbed)
{
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    GrabPass unnamed;
    unnamed.Apply();
    EXPECT_TRUE(device.grabs.empty());
    EXPECT_EQ(0, GetTempBufferManager()->GetTextureCount());

    GetCameraRegistry()->SetCurrentCamera(&camera);
    // The camera is back, so the missing capability alone stops this grab. TearDown resets the
    // capabilities for later tests.
    GetGraphicsCaps().renderTexturesSupported = false;
    GrabPass named("_Never");
    named.Apply();
    EXPECT_TRUE(device.grabs.empty());
    // A grab that did not happen publishes nothing under its name.
    EXPECT_EQ(nullptr, Published("_Never"));
}
}

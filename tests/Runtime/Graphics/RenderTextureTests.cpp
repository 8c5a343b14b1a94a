/*
 * Exercises render textures, the pool that lends them out and the cameras that draw into them,
 * against a recording device instead of a real one. Textures come from the pool, which keeps
 * ownership: releasing a texture drops its surfaces, while giving it back to the pool only makes
 * it available again. Expectations read the device's recorded grabs and active surfaces, or the
 * captured log. The device, the graphics caps and the camera registry are shared state, so tests
 * put back what they change.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// The device is declared before the pool, so it is destroyed after it and outlives the pool's
// textures.
class RenderTextureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetGraphicsCaps().renderTexturesSupported = true;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The pool is emptied while the device is still installed, since the textures' surfaces
        // were made through it.
        pool.Cleanup();
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    orvex::test::RecordingGfxDevice device;
    TempBufferManager pool;
};

TEST_F(RenderTextureTest, AGrabIsClampedToTheTexture)
{
    RenderTexture* texture = pool.GetTempBuffer(64, 32, 0, RenderTexture::kFormatDefault, 0, 0, 1);
    ASSERT_NE(nullptr, texture);
    // Negative origins move to 0 and shrink the size by the same amount: x -10 with width 64
    // leaves 54. A positive origin stays, and the size is limited to the texture's 64 by 32, not
    // to what remains past the origin. A rectangle ending left of 0, as -70 + 64 does, grabs
    // nothing.
    const struct
    {
        RectInt asked;
        RectInt grabbed;  // width 0: no grab
    } cases[] = {
        {{0, 0, 64, 32}, {0, 0, 64, 32}},
        {{-10, -5, 64, 32}, {0, 0, 54, 27}},
        {{10, 20, 100, 100}, {10, 20, 64, 32}},
        {{-70, 0, 64, 32}, {0, 0, 0, 0}},
        {{0, 0, 0, 8}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        device.grabs.clear();
        texture->GrabFromCurrentTarget(c.asked.x, c.asked.y, c.asked.width, c.asked.height);
        if (c.grabbed.width == 0)
        {
            EXPECT_TRUE(device.grabs.empty()) << c.asked.x;
            continue;
        }
        ASSERT_EQ(1u, device.grabs.size()) << c.asked.x;
        EXPECT_EQ(texture->GetColorSurface(), device.grabs[0].color);
        EXPECT_TRUE(c.grabbed == device.grabs[0].rect) << c.asked.x << " " << c.asked.width;
    }
    texture->Release();
    // The last case recorded no grab, so the list is already empty and anything found in it would
    // come from this call.
    texture->GrabFromCurrentTarget(0, 0, 8, 8);
    EXPECT_TRUE(device.grabs.empty()) << "no colour surface";
}

TEST_F(RenderTextureTest, TheVerticalTexelSignChangesOnlyWithoutOpenGLCoordinates)
{
    RenderTexture* texture = pool.GetTempBuffer(64, 32, 0, RenderTexture::kFormatDefault, 0, 0, 1);
    ASSERT_NE(nullptr, texture);
    texture->SetVerticalTexelSign(false);
    EXPECT_FLOAT_EQ(1.0f / 32, texture->GetTexelSizeY());
    // Up to here the device reports OpenGL coordinates, and the false argument leaves the texel
    // size at +1/32. Without them the same argument gives -1/32, and true gives the positive value
    // again.
    device.SetUsesOpenGLTextureCoords(false);
    texture->SetVerticalTexelSign(false);
    EXPECT_FLOAT_EQ(-1.0f / 32, texture->GetTexelSizeY());
    texture->SetVerticalTexelSign(true);
    EXPECT_FLOAT_EQ(1.0f / 32, texture->GetTexelSizeY());
}

TEST_F(RenderTextureTest, TheActiveTextureIsTheDevicesTargetUntilReleased)
{
    RenderTexture* texture = pool.GetTempBuffer(16, 16, 2, RenderTexture::kFormatDefaultHDR, 0, 0, 1);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(nullptr, RenderTexture::GetActive());
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_EQ(texture, RenderTexture::GetActive());
    EXPECT_EQ(texture->GetColorSurface(), device.GetActiveRenderColorSurface(0));
    EXPECT_EQ(texture->GetDepthSurface(), device.GetActiveRenderDepthSurface());
    EXPECT_EQ(texture, RenderTexture::FindByTextureID(texture->GetTextureID()));
    // Release also clears the active texture and the lookup by id, but the object itself stays
    // valid and can be activated again.
    texture->Release();
    EXPECT_EQ(nullptr, RenderTexture::GetActive());
    EXPECT_EQ(nullptr, RenderTexture::FindByTextureID(texture->GetTextureID())) << "found only while created";
    // Made again on the next activation.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_TRUE(texture->IsCreated());
    EXPECT_EQ(texture, RenderTexture::FindByTextureID(texture->GetTextureID()));
    // Deactivating does not release the surfaces, so the texture still counts as created and the
    // width change below is refused, leaving 16.
    RenderTexture::SetActive(nullptr);

    orvex::test::LogCapture log;
    texture->SetWidth(8);
    EXPECT_TRUE(log.Contains("Can't resize already created RenderTexture"));
    EXPECT_EQ(16, texture->GetWidth());
}

TEST_F(RenderTextureTest, ThePoolReusesGivenBackTexturesThatMatchAndCollectsOldOnes)
{
    RenderTexture* a = pool.GetTempBuffer(32, 32, 2, 7, 0, 0, 1);
    RenderTexture* b = pool.GetTempBuffer(32, 32, 2, 7, 0, 0, 1);
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b) << "a texture in use is not given twice";
    pool.ReleaseTempBuffer(a);
    EXPECT_EQ(a, pool.GetTempBuffer(32, 32, 2, 7, 0, 0, 1));
    EXPECT_NE(a, pool.GetTempBuffer(32, 32, 0, 7, 0, 0, 1)) << "another depth format";
    // The three are a, b and the one with the other depth format; getting a back a second time
    // added none.
    EXPECT_EQ(3, pool.GetTextureCount());

    orvex::test::LogCapture log;
    pool.ReleaseTempBuffer(nullptr);
    EXPECT_EQ(0u, log.Count());
    TempBufferManager other;
    RenderTexture* stranger = other.GetTempBuffer(8, 8, 0, 7, 0, 0, 1);
    // A texture from another pool is reported in the log and not adopted, whereas null is ignored
    // silently.
    pool.ReleaseTempBuffer(stranger);
    EXPECT_TRUE(log.Contains("Attempting to release RenderTexture that were not gotten as a temp buffer"));
    EXPECT_EQ(nullptr, pool.GetTempBuffer(8, 8, 0, 7, 0, 0, 3));
    EXPECT_TRUE(log.Contains("Invalid antiAliasing value"));

    // Given back textures go after the delay; textures in use stay.
    pool.ReleaseTempBuffer(a);
    pool.ReleaseTempBuffer(b);
    // With a delay of 1 the first pass keeps both returned textures and the second destroys them,
    // so a and b must not be used afterwards. The third was never given back and survives.
    pool.GarbageCollect(1);
    EXPECT_EQ(3, pool.GetTextureCount());
    pool.GarbageCollect(1);
    EXPECT_EQ(1, pool.GetTextureCount());
}

TEST_F(RenderTextureTest, ASizeBelowOneTakesTheCurrentCamerasUnlessExplicit)
{
    orvex::test::ScopedObject<Camera> held;
    Camera& camera = *held;
    camera.SetScreenViewportRect(Rectf(0, 0, 99.6f, 40.2f));
    CameraRegistry& registry = *GetCameraRegistry();
    registry.SetCurrentCamera(&camera);
    RenderTexture* texture = pool.GetTempBuffer(0, 12, 0, 7, 0, 0, 1);
    ASSERT_NE(nullptr, texture);
    // Only the side below one is taken from the camera: its width of 99.6 becomes 100 pixels,
    // while the requested height of 12 is kept.
    EXPECT_EQ(100, texture->GetWidth());
    EXPECT_EQ(12, texture->GetHeight());
    // The camera is still current here, so it is the explicit size flag alone that makes the
    // request fail.
    EXPECT_EQ(nullptr, pool.GetTempBuffer(0, 12, 0, 7, TempBufferManager::kTempBufferExplicitSize, 0, 1));
    registry.SetCurrentCamera(nullptr);
    EXPECT_EQ(nullptr, pool.GetTempBuffer(0, 12, 0, 7, 0, 0, 1)) << "no camera";
}

TEST_F(RenderTextureTest, ACameraWithATargetTextureGrabsTheWholeTexture)
{
    CameraRegistry& registry = *GetCameraRegistry();
    // The window rectangle belongs to the shared registry, so it is saved here and restored at the
    // end for later tests.
    const Rectf window = registry.GetWindowRect();
    registry.SetWindowRect(Rectf(0, 0, 640, 480));
    orvex::test::ScopedObject<Camera> held;
    Camera& camera = *held;
    EXPECT_TRUE((RectInt{0, 0, 640, 480}) == camera.GetScreenViewportRect());
    RenderTexture* target = pool.GetTempBuffer(128, 64, 0, 7, 0, 0, 1);
    camera.SetTargetTexture(target);
    EXPECT_TRUE((RectInt{0, 0, 128, 64}) == camera.GetScreenViewportRect());
    // Destroys the target while the camera is still set to it; the camera must notice and fall
    // back to the window's 640 by 480. TearDown later cleans the emptied pool once more.
    pool.Cleanup();
    EXPECT_TRUE((RectInt{0, 0, 640, 480}) == camera.GetScreenViewportRect()) << "the target went";
    registry.SetWindowRect(window);
}
}

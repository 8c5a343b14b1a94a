/*
 * Follows one camera texture on the Metal device from its creation to its first frame: no device
 * entry before Play, a placeholder after it, then the captured frame. The fixture installs the
 * capture hooks and a single fake camera. The frame reaches the capture record while the main loop
 * runs, and UpdateAllVideoTextures then puts it into the device entry under the same texture ID.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Video/WebCamTexture.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"

namespace webcam_metal_tests
{
namespace metal = orvex::metal;

// The comma operator runs the registration during static initialization, before gtest starts a
// test, and yields true so that there is a value to initialize with.
const bool g_Registered = (RegisterAudioClasses(), true);

class WebCamTextureMetal : public orvex::test::MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        OrvexSetSelectedRenderingAPI(apiMetal);
        OrvexInstallCameraCaptureHooks();
        using namespace orvex::media;
        auto back = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
        CaptureDeviceFormat format;
        format.videoSupportedFrameRateRanges = {FrameRateRange::Make(2, 30)};
        back->GetFormats() = {format};
        back->SetActiveFormatIndex(0);
        SetVideoCaptureDevices({back});
    }
    void TearDown() override
    {
        orvex::media::SetVideoCaptureDevices({});
        MetalDeviceTest::TearDown();
    }
};

// Until its first frame a started camera texture samples a 4 x 4 BGRA
// placeholder; then the frame's Metal texture, with no bind from the update.
TEST_F(WebCamTextureMetal, AStartedCaptureShowsThePlaceholderUntilItsFirstFrame)
{
    WebCamTexture* texture = CreateWebCamTexture("Back Camera", 352, 288, 30);
    ASSERT_NE(texture, nullptr);
    const TextureID id = texture->GetTextureID();
    EXPECT_EQ(Device().FindTextureEntry(id), nullptr);
    texture->Play();
    ASSERT_TRUE(texture->IsCapturing());
    const MetalTextureEntry* placeholder = Device().FindTextureEntry(id);
    ASSERT_NE(placeholder, nullptr);
    ASSERT_NE(placeholder->texture, nullptr);
    // Kept for comparing addresses later, because the update puts another texture into the entry.
    const metal::Texture* placeholderTexture = placeholder->texture.get();
    EXPECT_EQ(placeholderTexture->GetWidth(), 4);
    EXPECT_EQ(placeholderTexture->GetPixelFormat(), metal::kPixelFormatBGRA8Unorm);
    EXPECT_EQ(placeholder->filter, kTexFilterBilinear);

    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return texture->GetCaptureRecord()->newFrame; }, 10.0));
    UpdateAllVideoTextures();
    EXPECT_TRUE(texture->DidUpdateThisFrame());
    EXPECT_EQ(texture->GetDataWidth(), 352);
    const MetalTextureEntry* shown = Device().FindTextureEntry(id);
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown->texture.get(), placeholderTexture);
    // Equal addresses mean that the device samples the captured texture itself, not a copy of it.
    EXPECT_EQ(reinterpret_cast<intptr_t>(shown->texture.get()), texture->GetCaptureRecord()->lastTexture);
    EXPECT_NE(Device().GetBoundTexture(static_cast<ShaderType>(2), 0), id) << "no bind on Metal";
    DestroySingleObject(texture);
    // One short loop pass gives anything still queued a chance to run before TearDown empties the
    // camera list.
    orvex::net::RunMainLoopOnce(0.01);
}
}

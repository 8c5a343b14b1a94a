/*
 * Runs the texture cache, the camera capture and the movie player on the software Metal device and
 * looks at the texels each one delivers. All three hand out a texture as an address, in a pointer
 * or an integer, which the tests cast back to metal::Texture and read through TexelOf. The fixture
 * selects Metal before each test and has no TearDown, so a test that switches the device off must
 * switch it on again. Camera frames and the player's ready call arrive through the main loop,
 * which the tests run for up to 10 seconds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Classes/Orvex/VideoPlayback.h"
#include "Platform/Graphics/CoreVideo.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MovieFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex;

namespace
{
// Seconds, moved by hand in the movie test, so the playback position does not depend on how fast
// the test runs.
double g_MovieClock = 0;
double MovieClock()
{
    return g_MovieClock;
}

// The BGRA texel at (x, y) of a texture the cache made over a pixel buffer.
std::vector<int> TexelOf(intptr_t texture, int x, int y)
{
    const auto* object = reinterpret_cast<const metal::Texture*>(texture);
    // An empty answer stands for no texture or no readable memory; the camera and movie tests
    // check for four values before they index it.
    if (object == nullptr || object->GetContents() == nullptr)
        return {};
    // Rows are stepped by the texture's own stride, which may exceed width * 4. For (7, 3) the
    // offset is 3 * stride + 28. Neither coordinate is checked against the texture's size.
    const uint8_t* texel = object->GetContents() + static_cast<size_t>(y) * object->GetBytesPerRow() + x * 4;
    return {texel[0], texel[1], texel[2], texel[3]};
}
}

class VideoSamplingMetal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        metal::SetSoftwareDeviceEnabled(true);
        OrvexSetSelectedRenderingAPI(apiMetal);
    }
};

TEST_F(VideoSamplingMetal, TheCacheMakesBGRATexturesOverTheBufferAndReportsFailures)
{
    void* cache = CreateCVTextureCache();
    ASSERT_NE(nullptr, cache);
    void* buffer = nullptr;
    void* texture = CreateReadableRTFromCVTextureCache(cache, 8, 4, &buffer);
    ASSERT_NE(nullptr, texture);
    // A reference to the handle behind the opaque pointer, used only until ReleaseCVPixelBuffer
    // below takes that handle.
    auto& pixels = *static_cast<cv::PixelBufferRef*>(buffer);
    EXPECT_TRUE(pixels->metalCompatible);
    EXPECT_FALSE(pixels->openGLESCompatible);
    auto* metalTexture = static_cast<metal::Texture*>(GetMetalTextureFromCVTextureCache(texture));
    ASSERT_NE(nullptr, metalTexture);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(metalTexture), GetTextureFromCVTextureCache(texture));
    EXPECT_EQ(metal::kPixelFormatBGRA8Unorm, metalTexture->GetPixelFormat());
    EXPECT_EQ(8, metalTexture->GetWidth());
    EXPECT_EQ(4, metalTexture->GetHeight());
    EXPECT_FALSE(IsCVTextureFlipped(texture));
    // The texture shares the buffer's memory, and keeps it past the buffer's release.
    pixels->GetBaseAddress()[(3 * 8 + 7) * 4 + 1] = 99;
    ReleaseCVPixelBuffer(buffer);
    // Byte 125, from (3 * 8 + 7) * 4 + 1, is the green of texel (7, 3). The write counts 32 bytes
    // a row while the read takes the stride, so the two meet only if the rows are unpadded.
    EXPECT_EQ(99, TexelOf(reinterpret_cast<intptr_t>(metalTexture), 7, 3)[1]);
    FlushCVTextureCache(cache);
    EXPECT_EQ(1, (*static_cast<cv::MetalTextureCacheRef*>(cache))->GetFlushCount());

    test::LogCapture capture;
    void* small = CreatePixelBufferForCVTextureCache(4, 4);
    EXPECT_EQ(nullptr, CreateTextureFromCVTextureCache(cache, small, 8, 8));  // not the buffer's size
    EXPECT_TRUE(capture.Contains("Error at CVOpenGLESTextureCacheCreateTextureFromImage: -6661")) << capture.AllText();
    ReleaseCVPixelBuffer(small);
    ReleaseCVTextureCacheTexture(texture);
    ReleaseCVTextureCache(cache);

    // Without a Metal device there is no cache, reported with the same text as OpenGL ES.
    metal::SetSoftwareDeviceEnabled(false);
    EXPECT_EQ(nullptr, CreateCVTextureCache());
    EXPECT_TRUE(capture.Contains("Error at CVOpenGLESTextureCacheCreate: -6661")) << capture.AllText();
    metal::SetSoftwareDeviceEnabled(true);
}

TEST_F(VideoSamplingMetal, ACameraFrameBecomesAMetalTextureOfTheCapturedBuffer)
{
    using namespace orvex::media;
    auto back = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    CaptureDeviceFormat format;
    format.videoSupportedFrameRateRanges = {FrameRateRange::Make(2, 30)};
    back->GetFormats() = {format};
    back->SetActiveFormatIndex(0);
    // The device index 0 in the create call below refers to this list, so it is filled first.
    SetVideoCaptureDevices({back});
    WebCamTextureCaptureRecord record;
    void* capture = OrvexCameraCaptureCreate(0, 352, 288, 30, &record);
    ASSERT_NE(nullptr, capture);
    record.controller = capture;
    OrvexCameraCaptureStart(capture);
    ASSERT_TRUE(net::RunMainLoopUntil([&] { return record.newFrame; }, 10.0));
    const auto* texture = reinterpret_cast<const metal::Texture*>(record.lastTexture);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(metal::kPixelFormatBGRA8Unorm, texture->GetPixelFormat());
    EXPECT_EQ(352, texture->GetWidth());
    EXPECT_EQ(288, texture->GetHeight());
    EXPECT_EQ(0, OrvexCameraCaptureIsFlipped(capture));
    // BGRA as captured: blue the column, green the row.
    const std::vector<int> texel = TexelOf(record.lastTexture, 5, 7);
    ASSERT_EQ(4u, texel.size());
    EXPECT_EQ(5, texel[0]);
    EXPECT_EQ(7, texel[1]);
    EXPECT_EQ(255, texel[3]);
    OrvexCameraCaptureStop(capture);
    SetVideoCaptureDevices({});
}

TEST_F(VideoSamplingMetal, AMovieFramePlaysIntoAMetalTexture)
{
    using namespace orvex::media;
    const std::string path = test::TestPath("metal-clip.mp4");
    std::string error;
    ASSERT_TRUE(test::WriteTestMovie(path, 5, 10, false, &error)) << error;
    SetMediaClockForTesting(&MovieClock);
    g_MovieClock = 1000;
    struct Ready : VideoPlayerDelegate
    {
        int ready = 0;
        void onPlayerReady() override { ++ready; }
        void onPlayerDidFinishPlayingVideo() override {}
    } delegate;
    VideoPlayer player;
    // Set before the load, so that the ready call has a receiver. The delegate is declared before
    // the player and so outlives it.
    player.delegate = &delegate;
    ASSERT_TRUE(player.loadVideo(FileURLWithPath(path)));
    ASSERT_TRUE(net::RunMainLoopUntil([&] { return delegate.ready > 0; }, 10.0));
    ASSERT_TRUE(player.playToTexture());
    // The clock stood at 1000 when playback began, so the player is now a quarter of a second in.
    g_MovieClock = 1000 + 0.25;
    const intptr_t texture = player.curFrameTexture();
    ASSERT_NE(0, texture);
    EXPECT_EQ(64, reinterpret_cast<const metal::Texture*>(texture)->GetWidth());
    uint8_t r, g, b;
    test::TestMovieFrameColor(3, r, g, b);
    const std::vector<int> texel = TexelOf(texture, 32, 24);
    ASSERT_EQ(4u, texel.size());
    // TexelOf answers blue first, so the expected red is compared with index 2. A difference of up
    // to 6 levels passes.
    EXPECT_NEAR(b, texel[0], 6);
    EXPECT_NEAR(g, texel[1], 6);
    EXPECT_NEAR(r, texel[2], 6);
    player.unloadPlayer();
    SetMediaClockForTesting(nullptr);
}

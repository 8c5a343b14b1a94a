/*
 * Exercises video textures from buffer allocation to teardown, with synthetic cameras where frames
 * are needed. Play opens a capture whose frames wait for the main loop; running the loop marks the
 * capture record, and UpdateAllVideoTextures then takes the frame into the texture. Pause leaves
 * the capture open, while Stop ends it and drops the record. The fixture owns the web-cam textures
 * it makes and puts back the process-wide device list and NPOT level.
 */
#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "GLShellFixture.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Video/WebCamTexture.h"
#include "tests/support/GLESTexturedQuad.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;
using namespace orvex::media;

namespace webcam_texture_tests
{
// The comma expression registers the audio classes during static initialisation, before any test
// runs.
const bool g_Registered = (RegisterAudioClasses(), true);

// The base's own buffer format (5, alpha first), as a movie texture has it.
class PlainVideoTexture : public BaseVideoTexture
{
public:
    PlainVideoTexture() : BaseVideoTexture(kMemTexture, kCreateDefault) {}
    void Update() override {}
};

// Allocates by hand, then assigns the instance id and resets, in that order. The fixture does not
// track the result, so the caller must pass it to DestroySingleObject.
PlainVideoTexture* MakePlain()
{
    void* memory = AllocateWithLabel(sizeof(PlainVideoTexture), 16, kMemTexture);
    PlainVideoTexture* texture = new (memory) PlainVideoTexture();
    AllocateAndAssignInstanceID(texture);
    texture->Reset();
    return texture;
}

// Gives each test a started shell with the camera hooks installed. Textures from Make are
// destroyed in TearDown unless the test has already passed them to Destroy.
class WebCamTextureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGLShell();
        OrvexInstallCameraCaptureHooks();
        // The caps are shared by the whole process and some tests change this level, so the value
        // found here is put back in TearDown.
        m_SavedNPOT = GetGraphicsCaps().npotTextureLevel;
    }
    void TearDown() override
    {
        // Textures go first, which ends their captures while the devices still exist. The list is
        // emptied next, and the loop is turned last to flush what was queued.
        for (WebCamTexture* texture : m_Textures)
            DestroySingleObject(texture);
        SetVideoCaptureDevices({});
        // Frames still queued for stopped captures are dropped.
        orvex::net::RunMainLoopOnce(0.01);
        GetGraphicsCaps().npotTextureLevel = m_SavedNPOT;
    }
    WebCamTexture& Make(const std::string& device = "", int width = 352, int height = 288, float fps = 30)
    {
        WebCamTexture* texture = CreateWebCamTexture(device, width, height, fps);
        m_Textures.push_back(texture);
        return *texture;
    }
    // For textures from Make only: the entry is erased before the object goes, otherwise TearDown
    // would destroy it a second time.
    void Destroy(WebCamTexture& texture)
    {
        m_Textures.erase(std::find(m_Textures.begin(), m_Textures.end(), &texture));
        DestroySingleObject(&texture);
    }
    static bool WaitForFrame(WebCamTexture& texture)
    {
        // The record is fetched again on each check, because it is null while no capture exists.
        // Returns false if no frame arrives within ten seconds.
        return orvex::net::RunMainLoopUntil(
            [&] { return texture.GetCaptureRecord() != nullptr && texture.GetCaptureRecord()->newFrame; }, 10.0);
    }

    std::vector<WebCamTexture*> m_Textures;
    int m_SavedNPOT = 0;
};

TEST_F(WebCamTextureTest, VideoMemoryIsPaddedToPowersOfTwoOnlyWithoutNPOTSupport)
{
    struct Row
    {
        int npot;
        int textureWidth, textureHeight, bufferWidth, bufferHeight;
        float uvX, uvY;
    };
    // Without NPOT support 640x480 goes into a 1024x512 texture, so the UV scale is 640 / 1024 =
    // 0.625 by 480 / 512 = 0.9375, and the buffer gains one column and one row. With support all
    // sizes match and the scale is 1.
    const Row rows[] = {{0, 1024, 512, 641, 481, 0.625f, 0.9375f}, {1, 640, 480, 640, 480, 1.0f, 1.0f}};
    for (const Row& row : rows)
    {
        GetGraphicsCaps().npotTextureLevel = row.npot;
        PlainVideoTexture& texture = *MakePlain();
        texture.InitVideoMemory(640, 480);
        EXPECT_EQ(texture.GetDataWidth(), 640);
        EXPECT_EQ(texture.GetDataHeight(), 480);
        EXPECT_EQ(texture.GetTextureWidth(), row.textureWidth) << row.npot;
        EXPECT_EQ(texture.GetTextureHeight(), row.textureHeight) << row.npot;
        EXPECT_EQ(texture.GetBufferWidth(), row.bufferWidth) << row.npot;
        EXPECT_EQ(texture.GetBufferHeight(), row.bufferHeight) << row.npot;
        EXPECT_FLOAT_EQ(texture.GetUVScaleX(), row.uvX);
        EXPECT_FLOAT_EQ(texture.GetUVScaleY(), row.uvY);
        EXPECT_TRUE(texture.DidUpdateThisFrame());
        // The pixel data covers the texture size and not the buffer size: 1024 * 512 * 4 = 2097152
        // bytes in the padded case.
        EXPECT_EQ(texture.GetPixelDataSize(), size_t(row.textureWidth) * row.textureHeight * 4);

        // The whole buffer starts opaque black.
        const uint32_t* pixels = texture.GetImageBuffer();
        ASSERT_NE(pixels, nullptr);
        size_t notBlack = 0;
        // Alpha is the first byte in memory, so opaque black reads as 0x000000FF in a
        // little-endian word.
        for (size_t i = 0; i < size_t(row.bufferWidth) * row.bufferHeight; ++i)
            notBlack += pixels[i] != 0x000000FFu;
        EXPECT_EQ(notBlack, 0u);

        // The video-sized part comes out through image extraction.
        std::vector<uint8_t> out(640 * 480 * 4, 0x11);
        ImageRef image(640, 480, 640 * 4, kTexFormatRGBA32, out.data());
        ASSERT_TRUE(texture.ExtractImage(image));
        EXPECT_EQ(out[0], 0);
        // Alpha comes first in the buffer but last in the RGBA32 output, so 255 at offset 3 shows
        // that the channels were reordered.
        EXPECT_EQ(out[3], 255);
        // The last pixel of the last row, which shows that the copy reached the end of the 640x480
        // part.
        EXPECT_EQ(out[(479 * 640 + 639) * 4 + 3], 255);
        DestroySingleObject(&texture);
    }
    EXPECT_EQ(glGetError(), 0u);
}

TEST_F(WebCamTextureTest, OverflowingBufferSizesAreReportedAndMakeNoBuffer)
{
    GetGraphicsCaps().npotTextureLevel = 1;
    const struct
    {
        int width, height;
        // INT_MAX leaves no room for adding even 1, and 65536 * 65536 is 2^32, which does not fit
        // in 32 bits.
        const char* error;
    } rows[] = {{16, INT_MAX, "integer overflow in addition"}, {65536, 65536, "integer overflow in multiplication"}};
    for (const auto& row : rows)
    {
        WebCamTexture& texture = Make();
        LogCapture log;
        texture.InitVideoMemory(row.width, row.height);
        EXPECT_TRUE(log.Contains(row.error)) << row.error;
        EXPECT_EQ(texture.GetImageBuffer(), nullptr);
        std::vector<uint8_t> out(16, 0);
        ImageRef image(2, 2, 8, kTexFormatRGBA32, out.data());
        // With no buffer there is nothing to copy, so extraction reports failure even for an image
        // as small as 2x2.
        EXPECT_FALSE(texture.ExtractImage(image));
    }
}

TEST_F(WebCamTextureTest, TheListKeepsItsOrderWhenATextureGoes)
{
    WebCamTexture& a = Make();
    WebCamTexture& b = Make();
    WebCamTexture& c = Make();
    const auto listed = [] {
        std::vector<BaseVideoTexture*> all;
        for (size_t i = 0; i < GetVideoTextureCount(); ++i)
            all.push_back(GetVideoTexture(i));
        return all;
    };
    EXPECT_EQ(listed(), (std::vector<BaseVideoTexture*>{&a, &b, &c}));
    // Removing the middle entry tells an order-keeping erase from one that swaps the last entry
    // into the gap; both would leave two entries.
    Destroy(b);
    EXPECT_EQ(listed(), (std::vector<BaseVideoTexture*>{&a, &c}));
}

TEST_F(WebCamTextureTest, DevicesGetUniqueNamesAndLookupsReportMisses)
{
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Camera", CaptureDevicePosition::kBack),
                            std::make_shared<CaptureDevice>("Camera", CaptureDevicePosition::kFront),
                            std::make_shared<CaptureDevice>("Camera", CaptureDevicePosition::kBack)});
    const std::vector<WebCamDeviceEntry> devices = GetPlatformWebCamDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Camera");
    EXPECT_EQ(devices[1].name, "Camera 1");
    // The third duplicate collects both numbers, 1 and then 2, and does not become "Camera 2".
    EXPECT_EQ(devices[2].name, "Camera 1 2");
    EXPECT_FALSE(devices[0].frontFacing);
    EXPECT_TRUE(devices[1].frontFacing);
    EXPECT_EQ(WebCamTexture::GetDefaultDeviceName(), "Camera");
    // An empty name given at creation is replaced by the default device's name, the first in the
    // list.
    EXPECT_EQ(Make().GetDevice(), "Camera");

    LogCapture log;
    EXPECT_EQ(FindWebCamDevice("Camera 1 2"), 2);
    // An empty name finds the first device and logs nothing. Other names must match exactly,
    // including case, and a miss returns -1 with a message.
    EXPECT_EQ(FindWebCamDevice(""), 0);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(FindWebCamDevice("camera"), -1);
    EXPECT_TRUE(log.Contains("Cannot find webcam device camera."));

    // A name no camera has: the texture still reports playing.
    WebCamTexture& missing = Make("Nope");
    missing.Play();
    EXPECT_TRUE(log.Contains("Cannot find webcam device Nope."));
    // Playing and capturing are separate states: Play sets the first even when no capture could be
    // opened.
    EXPECT_TRUE(missing.IsPlaying());
    EXPECT_FALSE(missing.IsCapturing());
}

TEST_F(WebCamTextureTest, WithoutACameraTheDefaultNameIsRefusedAndOnlyAnEmptyNameSaysSo)
{
    SetVideoCaptureDevices({});
    LogCapture log;
    WebCamTexture& texture = Make();
    EXPECT_EQ(texture.GetDevice(), "no camera available.");
    texture.Play();
    EXPECT_TRUE(texture.IsPlaying());
    // The two full stops are expected: the placeholder name ends in one and the message adds its
    // own.
    EXPECT_TRUE(log.Contains("Cannot find webcam device no camera available.."));
    EXPECT_FALSE(log.Contains("No available webcams are found."));
    texture.Stop();
    // Only a name that is empty when Play runs leads to the longer message, so the placeholder
    // taken at creation has to be cleared first.
    texture.SetDevice("");
    texture.Play();
    EXPECT_TRUE(log.Contains("No available webcams are found. Either there is no webcam connected, or they are all "
                             "in use by other applications (like Skype)."));
    UpdateAllVideoTextures();  // playing without a capture does nothing
    EXPECT_FALSE(texture.DidUpdateThisFrame());
}

TEST_F(WebCamTextureTest, FramesAreShownUnderTheTexturesIDAndReadOncePerFrame)
{
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    GfxDeviceGLES& device = *GetGfxDeviceGLES();
    WebCamTexture& texture = Make("Back Camera", 352, 288, 30);
    texture.Play();
    ASSERT_TRUE(texture.IsCapturing());
    EXPECT_FALSE(texture.UsesImageBuffer());
    ASSERT_TRUE(WaitForFrame(texture));
    texture.Pause();
    EXPECT_TRUE(texture.IsCapturing()) << "a pause keeps the capture";
    EXPECT_FALSE(texture.IsPlaying());
    UpdateAllVideoTextures();
    EXPECT_FALSE(texture.DidUpdateThisFrame()) << "paused textures do not update";

    texture.Play();
    // The main loop is not turned after Play here, so the update takes the frame that was already
    // waiting when the texture was paused.
    UpdateAllVideoTextures();
    EXPECT_TRUE(texture.DidUpdateThisFrame());
    EXPECT_EQ(texture.GetDataWidth(), 352);
    EXPECT_EQ(texture.GetDataHeight(), 288);
    EXPECT_EQ(texture.GetTextureWidth(), 352);
    EXPECT_EQ(texture.GetBufferHeight(), 288);
    texture.Pause();
    UpdateAllVideoTextures();
    EXPECT_FALSE(texture.DidUpdateThisFrame()) << "only frames with a new camera frame";

    // The texture's id draws the frame: blue the column, green the row.
    const int size = 64;
    std::optional<SquareColorTarget> target;
    target.emplace(device, size);
    GLESTexturedQuad quad;
    ASSERT_NO_FATAL_FAILURE(quad.Make(device, size));
    quad.Draw(texture.GetTextureID());
    std::vector<uint8_t> pixels(size * size * 4, 0);
    ImageRef image(size, size, size * 4, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(device.ReadbackImage(image, 0, 0, size, size, 0, 0));
    for (const int at : {3, 30})
    {
        const uint8_t* pixel = image.GetRowPtr(at) + at * 4;
        // At 3 the expected camera row is 3.5 * 4.5 = 15 and the column 3.5 * 5.5 = 19, both
        // rounded down; at 30 they are 137 and 167.
        EXPECT_EQ(pixel[1], static_cast<int>((at + 0.5) * 288 / size)) << at;
        EXPECT_EQ(pixel[2], static_cast<int>((at + 0.5) * 352 / size)) << at;
    }
    quad.Destroy();
    target.reset();

    // Pixels on request: bottom row first, BGRA, read once per frame.
    uint32_t* buffer = texture.GetImageBuffer();
    ASSERT_NE(buffer, nullptr);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
    // Camera row 7 from the top is buffer row 280, because the bottom row 287 comes first. Byte 0
    // is blue, the column 5; byte 1 is green, the row 7.
    EXPECT_EQ(bytes[((287 - 7) * 352 + 5) * 4 + 0], 5);
    EXPECT_EQ(bytes[((287 - 7) * 352 + 5) * 4 + 1], 7);
    // Buffer row 0 is camera row 287, which wraps in a byte to 31.
    EXPECT_EQ(bytes[(0 * 352 + 9) * 4 + 1], 287 % 256);
    // A marker written over the first pixel: reading the frame again would overwrite it.
    buffer[0] = 0xDEADBEEF;
    EXPECT_EQ(texture.GetImageBuffer(), buffer);
    EXPECT_EQ(buffer[0], 0xDEADBEEF) << "the same frame is not read again";

    // Rotation and mirroring are the shell's answers for the controller.
    void* controller = texture.GetCaptureRecord()->controller;
    EXPECT_EQ(texture.GetVideoRotationAngle(), OrvexCameraCaptureVideoRotationDeg(controller));
    EXPECT_EQ(texture.IsVideoVerticallyMirrored(), OrvexCameraCaptureIsFlipped(controller) != 0);

    // Stop ends the capture and frees the buffer; Play starts a new one with
    // the requested size as it is then.
    texture.Stop();
    EXPECT_FALSE(texture.IsCapturing());
    EXPECT_EQ(texture.GetCaptureRecord(), nullptr);
    EXPECT_EQ(texture.GetImageBuffer(), nullptr);
    // A new requested size takes effect only when Play opens the next capture, so it is set while
    // the texture is stopped.
    texture.SetRequestedWidth(640);
    texture.SetRequestedHeight(480);
    texture.Play();
    ASSERT_TRUE(texture.IsCapturing());
    ASSERT_TRUE(WaitForFrame(texture));
    UpdateAllVideoTextures();
    EXPECT_EQ(texture.GetDataWidth(), 640);
    EXPECT_EQ(texture.GetDataHeight(), 480);
    EXPECT_NE(texture.GetImageBuffer(), nullptr);
    EXPECT_EQ(texture.GetBufferWidth(), 640);
    EXPECT_EQ(glGetError(), 0u);
}

TEST_F(WebCamTextureTest, TheAudioModulePausesAndStopsEveryVideoTexture)
{
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack),
                            std::make_shared<CaptureDevice>("Front Camera", CaptureDevicePosition::kFront)});
    WebCamTexture& back = Make("Back Camera");
    WebCamTexture& front = Make("Front Camera");
    back.Play();
    front.Play();
    AudioModule module;
    module.SuspendVideoTextures();
    EXPECT_FALSE(back.IsPlaying());
    EXPECT_FALSE(front.IsPlaying());
    EXPECT_TRUE(back.IsCapturing());
    // One texture plays and the other stays paused, so the stop is shown to end the capture in
    // both states.
    front.Play();
    module.StopVideoTextures();
    EXPECT_FALSE(back.IsCapturing());
    EXPECT_FALSE(front.IsCapturing());
    EXPECT_FALSE(front.IsPlaying());
}

TEST_F(WebCamTextureTest, ATextureDestroyedWithFramesQueuedReceivesNone)
{
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    WebCamTexture& texture = Make("Back Camera", 352, 288, 60);
    texture.Play();
    ASSERT_TRUE(texture.IsCapturing());
    // Frames made on the session's thread wait on the main queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Destroy(texture);
    // Under the address sanitizer a delivery to the freed record would fail here.
    orvex::net::RunMainLoopOnce(0.05);
}
}

/*
 * Feeds camera frames to a web-cam capture record and checks that the GLES device draws them under
 * the record's texture id. One test calls the frame callback by hand. The other runs a synthetic
 * camera, turns the main loop until the record reports a frame, then draws a quad and reads it
 * back. The record links the two sides: the capture writes to it, and the test polls it and draws
 * with its id.
 */
#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "Classes/Orvex/CameraCapture.h"
#include "GLShellFixture.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Image/ImageRef.h"
#include "tests/support/GLESTexturedQuad.h"

using namespace orvex::test;

namespace
{
TEST(WebCamFrame, TheRecordTakesTheFrameAndTheDeviceDrawsItForTheTexture)
{
    StartGLShell();
    WebCamTextureCaptureRecord record;
    record.textureID = GetGfxDevice().CreateTextureID();
    GetWebCamFrameCallback()(42, &record);
    EXPECT_EQ(record.lastTexture, 42);
    EXPECT_TRUE(record.newFrame);
    EXPECT_EQ(GetGfxDevice().GetNativeTextureID(record.textureID), 42u);
    GetWebCamFrameCallback()(0, nullptr);  // no record: nothing to do
}

TEST(WebCamFrame, ASyntheticCameraFrameDrawsThroughTheWebCamTextureID)
{
    StartGLShell();
    GfxDeviceGLES& device = *GetGfxDeviceGLES();
    using namespace orvex::media;
    // The device list has to be filled before the capture is created, because the capture picks
    // its camera by index, here 0.
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    WebCamTextureCaptureRecord record;
    record.textureID = device.CreateTextureID();
    void* capture = OrvexCameraCaptureCreate(0, 352, 288, 30, &record);
    ASSERT_NE(nullptr, capture);
    OrvexCameraCaptureStart(capture);
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return record.newFrame; }, 10.0));
    // Paused so that the frame being drawn is not replaced while it is read back.
    OrvexCameraCapturePause(capture);

    // The frame drawn into a render texture by the web-cam texture's id.
    const int size = 64;
    std::optional<SquareColorTarget> target;
    target.emplace(device, size);
    GLESTexturedQuad quad;
    ASSERT_NO_FATAL_FAILURE(quad.Make(device, size));
    quad.Draw(record.textureID);
    std::vector<uint8_t> pixels(size * size * 4, 0);
    ImageRef image(size, size, size * 4, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(device.ReadbackImage(image, 0, 0, size, size, 0, 0));

    // The synthetic frame: green the row, blue the column (each below 256
    // where read).
    const auto expectFrame = [&] {
        for (const int at : {3, 10, 30})
        {
            // The centre of a target pixel is scaled to the camera frame. At 3 that is 3.5 * 5.5 =
            // 19.25, so column 19, and 3.5 * 4.5 = 15.75, so row 15. At 30 it is column 167 and
            // row 137.
            const int column = static_cast<int>((at + 0.5) * 352 / size),
                      row = static_cast<int>((at + 0.5) * 288 / size);
            const uint8_t* pixel = image.GetRowPtr(at) + at * 4;
            EXPECT_EQ(row, pixel[1]) << at;
            EXPECT_EQ(column, pixel[2]) << at;
            EXPECT_EQ(255, pixel[3]);
        }
    };
    expectFrame();

    // Frames that arrive between draws, while the device holds the last
    // frame's texture bound: the next draw shows the newest (its texture
    // name is often the last one's, refilled).
    record.newFrame = false;
    OrvexCameraCaptureStart(capture);
    // The flag had to be cleared first: still true from the first capture, it would end this wait
    // at once.
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return record.newFrame; }, 10.0));
    OrvexCameraCapturePause(capture);
    // Zeroed so that the second check cannot pass on pixels left by the first read.
    std::fill(pixels.begin(), pixels.end(), 0);
    quad.Draw(record.textureID);
    ASSERT_TRUE(device.ReadbackImage(image, 0, 0, size, size, 0, 0));
    expectFrame();

    quad.Destroy();
    target.reset();
    OrvexCameraCaptureStop(capture);
    device.UnregisterNativeTexture(record.textureID);
    SetVideoCaptureDevices({});
    EXPECT_EQ(0u, glGetError());
}
}

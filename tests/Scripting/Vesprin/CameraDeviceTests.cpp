/*
 * Checks the camera device, the images it delivers and the helper that restarts a camera after a
 * resume, all against the fixture's fake kit. The tests give the fake its answers, call the static
 * methods and then compare the kit calls made, the state kept and the text logged. Standing
 * answers hold until replaced, while queued ones are used up call by call. Image tests build
 * images with FilledImage, copy them into textures and read the result back through Pixels. The
 * recovery tests count calls, because the helper's progress depends on how often it has been
 * asked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests
{
namespace
{
// The engine's texture classes, as the player registers them.
const bool g_VesprinTextureClasses = (RegisterTextureClasses(), true);

using Vesprin::CameraDevice;
using Vesprin::CameraDeviceImpl;
using Vesprin::Image;
using Vesprin::ImageImpl;
using Vesprin::IOSCamRecoveringHelper;
using Operation = Vesprin::VRIXOperation;
using PIXEL_FORMAT = Image::PIXEL_FORMAT;

using VesprinCameraDevice = VesprinTest;

// The device keeps one image for each format the kit has accepted, and that collection decides
// whether the kit needs to be asked at all.
TEST_F(VesprinCameraDevice, FrameFormatsAreAskedForOnceAndStoppedOnlyWhenHeld)
{
    CameraDeviceImpl* camera = Camera();
    // Stopping a format that is not held succeeds without a kit call, since there is nothing to
    // stop.
    EXPECT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, false));
    EXPECT_EQ(fake->CountOf("VrixSetFrameFormat"), 0u);

    fake->SetAnswer(Operation::VrixSetFrameFormat, 1);
    EXPECT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, true));
    EXPECT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, true));
    // Two requests, one kit call: the second finds the format already held and answers true from
    // that.
    EXPECT_EQ(fake->CallsOf("VrixSetFrameFormat"), (std::vector<std::string>{"VrixSetFrameFormat(4, 1)"}));
    EXPECT_EQ(mrt::DictionaryCount(CameraDeviceImpl::GetAllImages(camera)), 1);
    // Held but never filled: not valid, so not handed out.
    EXPECT_EQ(CameraDeviceImpl::GetCameraImage(camera, PIXEL_FORMAT::GRAYSCALE), nullptr);

    orvex::test::LogCapture log;
    // Each queued refusal covers one call. The refused RGB888 is not added and the refused stop of
    // GRAYSCALE does not remove it, so the count stays at 1.
    fake->QueueAnswer(Operation::VrixSetFrameFormat, 0.0);
    EXPECT_FALSE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::RGB888, true));
    fake->QueueAnswer(Operation::VrixSetFrameFormat, 0.0);
    EXPECT_FALSE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, false));
    EXPECT_EQ(log.CountContaining("Failed to set frame format"), 2u);
    EXPECT_EQ(mrt::DictionaryCount(CameraDeviceImpl::GetAllImages(camera)), 1);
    // The queue is empty again, so the standing answer of 1 applies and the image is dropped.
    EXPECT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, false));
    EXPECT_EQ(mrt::DictionaryCount(CameraDeviceImpl::GetAllImages(camera)), 0);
}

TEST_F(VesprinCameraDevice, VideoModesAreCachedUntilAModeIsSelected)
{
    CameraDeviceImpl* camera = Camera();
    CameraDevice::CameraDeviceMode mode = CameraDevice::CameraDeviceMode::MODE_OPTIMIZE_SPEED;
    // With no mode selected the answer is false, and the argument is still overwritten: it goes in
    // as MODE_OPTIMIZE_SPEED and comes out as MODE_DEFAULT.
    EXPECT_FALSE(CameraDeviceImpl::GetSelectedVideoMode(camera, mode));
    EXPECT_EQ(mode, CameraDevice::CameraDeviceMode::MODE_DEFAULT);

    fake->videoMode = Vesprin::VideoModeData{640, 480, 30.0f, 0};
    EXPECT_EQ(CameraDeviceImpl::GetVideoMode(camera).width, 640);
    EXPECT_EQ(CameraDeviceImpl::GetVideoMode(camera).height, 480);
    // The width and the height were read by two GetVideoMode calls, but the kit was asked once;
    // the second came from the cache.
    EXPECT_EQ(fake->CallsOf("CameraDeviceGetVideoMode"), (std::vector<std::string>{"CameraDeviceGetVideoMode(-1, ptr)"}));

    // A refused selection changes nothing; an accepted one refreshes the cache.
    EXPECT_FALSE(CameraDeviceImpl::SelectVideoMode(camera, CameraDevice::CameraDeviceMode::MODE_OPTIMIZE_QUALITY));
    fake->SetAnswer(Operation::CameraDeviceSelectVideoMode, 1);
    // The fake now reports another mode, so reading 1280 below proves that the cached 640 by 480
    // was replaced.
    fake->videoMode = Vesprin::VideoModeData{1280, 720, 60.0f, 0};
    EXPECT_TRUE(CameraDeviceImpl::SelectVideoMode(camera, CameraDevice::CameraDeviceMode::MODE_OPTIMIZE_QUALITY));
    EXPECT_EQ(CameraDeviceImpl::GetVideoMode(camera).width, 1280);
    EXPECT_FLOAT_EQ(CameraDeviceImpl::GetVideoMode(camera).frameRate, 60.0f);
    // One question filled the cache and one followed the accepted selection. The reads in between
    // and after add none.
    EXPECT_EQ(fake->CountOf("CameraDeviceGetVideoMode"), 2u);
    EXPECT_TRUE(CameraDeviceImpl::GetSelectedVideoMode(camera, mode));
    EXPECT_EQ(mode, CameraDevice::CameraDeviceMode::MODE_OPTIMIZE_QUALITY);
}

// The methods return the kit's answer and also log it, with separate wording for success and
// failure.
TEST_F(VesprinCameraDevice, TorchAndFocusLogTheirOutcome)
{
    CameraDeviceImpl* camera = Camera();
    orvex::test::LogCapture log;
    fake->QueueAnswer(Operation::CameraDeviceSetFlashTorchMode, 1);
    EXPECT_TRUE(CameraDeviceImpl::SetFlashTorchMode(camera, true));
    fake->QueueAnswer(Operation::CameraDeviceSetFlashTorchMode, 0.0);
    EXPECT_FALSE(CameraDeviceImpl::SetFlashTorchMode(camera, false));
    fake->QueueAnswer(Operation::CameraDeviceSetFocusMode, 0.0);
    EXPECT_FALSE(CameraDeviceImpl::SetFocusMode(camera, CameraDevice::FocusMode::FOCUS_MODE_MACRO));
    // No answer is queued for this one, so the fake's standing behaviour applies and the mode is
    // accepted.
    EXPECT_TRUE(CameraDeviceImpl::SetFocusMode(camera, CameraDevice::FocusMode::FOCUS_MODE_CONTINUOUSAUTO));
    EXPECT_TRUE(log.Contains("Toggle flash ON WORKED"));
    EXPECT_TRUE(log.Contains("Toggle flash OFF FAILED"));
    // The two spaces after the full stop belong to the logged text and are part of the match.
    EXPECT_TRUE(log.Contains("Requested Focus mode FOCUS_MODE_MACRO.  Not supported on this device."));
    EXPECT_TRUE(log.Contains("Requested Focus mode FOCUS_MODE_CONTINUOUSAUTO successfully."));
    // The first of the two focus calls is the refused FOCUS_MODE_MACRO, passed to the kit as 4.
    EXPECT_EQ(fake->CallsOf("CameraDeviceSetFocusMode").front(), "CameraDeviceSetFocusMode(4)");
}

// Init, start, stop, deinit on the phone; closing the camera pauses the
// render events for the next three frame states.
TEST_F(VesprinCameraDevice, TheLifeCycleGoesThroughTheKit)
{
    CameraDeviceImpl* camera = Camera();
    // No answer for opening has been set yet, so this is refused and the device stays not ready.
    // The call is still recorded, which is why the list below holds CameraDeviceInitCamera(2)
    // twice.
    EXPECT_FALSE(CameraDeviceImpl::Init(camera, CameraDevice::CameraDirection::CAMERA_FRONT));
    EXPECT_FALSE(CameraDeviceImpl::get_CameraReady(camera));
    fake->SetAnswer(Operation::CameraDeviceInitCamera, 1);
    fake->SetAnswer(Operation::CameraDeviceStartCamera, 1);
    fake->SetAnswer(Operation::CameraDeviceStopCamera, 1);
    fake->SetAnswer(Operation::CameraDeviceDeinitCamera, 1);
    EXPECT_TRUE(CameraDeviceImpl::Init(camera, CameraDevice::CameraDirection::CAMERA_FRONT));
    EXPECT_TRUE(CameraDeviceImpl::get_CameraReady(camera));
    EXPECT_EQ(CameraDeviceImpl::GetCameraDirection(camera), CameraDevice::CameraDirection::CAMERA_FRONT);
    // Opening the camera does not mark it dirty; starting it does.
    EXPECT_FALSE(CameraDeviceImpl::IsDirty(camera));
    EXPECT_TRUE(CameraDeviceImpl::Start(camera));
    EXPECT_TRUE(CameraDeviceImpl::IsDirty(camera));
    // By now the screen has been cleared once, to opaque black.
    EXPECT_EQ(Clears(), (std::vector<std::string>{"colour 0,0,0,255"}));
    CameraDeviceImpl::ResetDirtyFlag(camera);
    EXPECT_TRUE(CameraDeviceImpl::Stop(camera));
    EXPECT_TRUE(CameraDeviceImpl::Deinit(camera));
    EXPECT_FALSE(CameraDeviceImpl::get_CameraReady(camera));
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CameraDeviceInitCamera(2)", "CameraDeviceInitCamera(2)",
                                                       "CameraDeviceStartCamera()", "CameraDeviceStopCamera()",
                                                       "CameraDeviceDeinitCamera()"}));
    EXPECT_EQ(Manager()->mDiscardStatesForRendering, 3);
}

// Builds an image as if a frame had arrived, with the buffer the same size as the picture and rows
// without padding. The bytes need not match that size: the tests pass too few on purpose to see
// where reading stops.
ImageImpl* FilledImage(PIXEL_FORMAT format, int32_t width, int32_t height, const std::vector<uint8_t>& bytes)
{
    ImageImpl* image = ImageImpl::New();
    image->mPixelFormat = format;
    image->mWidth = image->mBufferWidth = width;
    image->mHeight = image->mBufferHeight = height;
    image->mStride = width * Image::BytesPerPixel(format);
    image->mData = mrt::ArrayNew(&mrt::kByteClass, int64_t(bytes.size()));
    // An empty vector may have a null data pointer, which must not be given to memcpy even for
    // zero bytes.
    if (!bytes.empty())
        std::memcpy(mrt::ArrayData(image->mData), bytes.data(), bytes.size());
    // Marks the image as holding data, as a copy from the kit does.
    image->mDataSet = true;
    return image;
}

// Copies the colours out of the managed array, so the caller holds plain values and no managed
// object. The array length counts colours, not bytes, and so serves as the end of the pointer
// range.
std::vector<OrvexEngine::Color> Pixels(OrvexEngine::Texture2D* texture)
{
    mrt::Array* colors = OrvexEngine::Texture2D::GetPixels(texture);
    const auto* data = reinterpret_cast<const OrvexEngine::Color*>(mrt::ArrayData(colors));
    return std::vector<OrvexEngine::Color>(data, data + mrt::ArrayLength(colors));
}

using VesprinImages = VesprinTest;

TEST_F(VesprinImages, TexturesTakeTheImagesSizeFormatAndChannels)
{
    using OrvexEngine::Texture2D;
    using OrvexEngine::TextureFormat;
    // Grey: one byte fills every channel; the texture becomes Alpha8 of the image's size.
    Texture2D* texture = Texture2D::New(8, 8, TextureFormat::RGBA32, false);
    // An 8 by 8 RGBA32 texture goes in, so both the size and the format have to change. Byte 51
    // becomes 51 / 255 = 0.2 in alpha.
    ImageImpl::CopyToTexture(FilledImage(PIXEL_FORMAT::GRAYSCALE, 2, 2, {0, 51, 102, 255}), texture);
    EXPECT_EQ(OrvexEngine::Texture::get_width(texture), 2);
    EXPECT_EQ(Texture2D::get_format(texture), TextureFormat::Alpha8);
    std::vector<OrvexEngine::Color> grey = Pixels(texture);
    ASSERT_EQ(grey.size(), 4u);
    EXPECT_FLOAT_EQ(grey[1].a, 51 / 255.0f);
    EXPECT_FLOAT_EQ(grey[3].a, 1.0f);

    // RGB888: alpha takes blue's value.
    texture = Texture2D::New(2, 1, TextureFormat::RGBA32, false);
    // Fills the texture from an RGBA image first, so the RGB888 copy after it has to change a
    // texture already in use.
    ImageImpl::CopyToTexture(FilledImage(PIXEL_FORMAT::RGBA8888, 2, 1, {255, 0, 0, 255, 0, 0, 255, 255}), texture);
    ImageImpl::CopyToTexture(FilledImage(PIXEL_FORMAT::RGB888, 2, 1, {255, 0, 51, 0, 255, 0}), texture);
    EXPECT_EQ(Texture2D::get_format(texture), TextureFormat::RGB24);
    std::vector<OrvexEngine::Color> rgb = Pixels(texture);
    EXPECT_FLOAT_EQ(rgb[0].r, 1.0f);
    EXPECT_FLOAT_EQ(rgb[0].b, 0.2f);
    EXPECT_FLOAT_EQ(rgb[1].g, 1.0f);

    // RGB565: little-endian 5-6-5 words in [0, 1] (red 31, green 0, blue 16).
    texture = Texture2D::New(1, 1, TextureFormat::RGBA32, false);
    // (31 << 11) | 16 is 0xF810. The low byte 0x10 is stored first and 0xF8 second, as the image
    // expects.
    const uint16_t word = (31 << 11) | 16;
    ImageImpl::CopyToTexture(FilledImage(PIXEL_FORMAT::RGB565, 1, 1, {uint8_t(word & 0xFF), uint8_t(word >> 8)}), texture);
    EXPECT_EQ(Texture2D::get_format(texture), TextureFormat::RGB565);
    std::vector<OrvexEngine::Color> packed = Pixels(texture);
    EXPECT_NEAR(packed[0].r, 1.0f, 1e-3f);
    EXPECT_NEAR(packed[0].g, 0.0f, 1e-3f);
    // 16 / 31 is about 0.516, and the nearest 8-bit step is 132 / 255, about 0.518. The tolerance
    // of two steps allows for that rounding.
    EXPECT_NEAR(packed[0].b, 16 / 31.0f, 2 / 255.0f);  // the texture keeps 8 bits a channel
}

// Pixels the managed buffer does not reach are not read past its end: they
// are black (a resized texture's pixels are not cleared).
TEST_F(VesprinImages, ReadsStopAtTheEndOfThePixels)
{
    using OrvexEngine::Texture2D;
    Texture2D* texture = Texture2D::New(1, 1, OrvexEngine::TextureFormat::RGBA32, false);
    // A 4 by 4 RGBA image needs 64 bytes and gets 8, enough for pixels 0 and 1. The other 14 have
    // no data behind them.
    ImageImpl::CopyToTexture(FilledImage(PIXEL_FORMAT::RGBA8888, 4, 4, std::vector<uint8_t>(8, 255)), texture);
    std::vector<OrvexEngine::Color> colors = Pixels(texture);
    ASSERT_EQ(colors.size(), 16u);
    EXPECT_FLOAT_EQ(colors[1].g, 1.0f);
    // Alpha is checked as well: the missing pixels are opaque black, not transparent.
    for (size_t i = 2; i < colors.size(); ++i)
        EXPECT_TRUE(colors[i].r == 0 && colors[i].g == 0 && colors[i].b == 0 && colors[i].a == 1) << i;
    ImageImpl* empty = FilledImage(PIXEL_FORMAT::GRAYSCALE, 2, 2, {});
    // mDataSet is still true here, so the missing array has to be noticed by itself. The texture
    // takes the image's size all the same, 2 by 2, hence 4 pixels.
    empty->mData = nullptr;
    ImageImpl::CopyToTexture(empty, texture);
    EXPECT_EQ(Pixels(texture).size(), 4u);
}

// The copy from the kit's block: never past either buffer (an unknown format
// counts one byte a pixel, which the kit's 0-byte block does not hold), and
// an image without a buffer says so.
TEST_F(VesprinImages, CopiesFromTheKitsBlockStayInsideBothBuffers)
{
    // By size and format this image would need 16 bytes, and the managed array has them, but the
    // kit's block is empty. The managed bytes start at 7 so that an unwanted write would show.
    ImageImpl* image = FilledImage(PIXEL_FORMAT::UNKNOWN_FORMAT, 4, 4, std::vector<uint8_t>(16, 7));
    image->mDataSet = false;
    ImageImpl::set_UnmanagedData(image, mrt::AllocHGlobal(0), 0);
    ImageImpl::CopyPixelsFromUnmanagedBuffer(image);
    // A copy of no bytes still marks the image as filled, and the last managed byte keeps its 7.
    EXPECT_TRUE(image->mDataSet);
    EXPECT_EQ(mrt::ArrayData(image->mData)[15], 7);

    // The opposite case: the block has 12 bytes and the managed array 4, so the copy has to end at
    // the array's end. Byte 3, the last, receives the 9.
    ImageImpl* yuv = FilledImage(PIXEL_FORMAT::YUV, 4, 2, std::vector<uint8_t>(4, 0));
    ImageImpl::set_UnmanagedData(yuv, mrt::AllocHGlobal(12), 12);
    std::memset(yuv->mUnmanagedData, 9, 12);
    ImageImpl::CopyPixelsFromUnmanagedBuffer(yuv);
    EXPECT_EQ(mrt::ArrayData(yuv->mData)[3], 9);

    orvex::test::LogCapture log;
    // Has neither a managed array nor a block, so the copy is logged as impossible and the image
    // stays unfilled.
    ImageImpl* bare = ImageImpl::New();
    ImageImpl::CopyPixelsFromUnmanagedBuffer(bare);
    EXPECT_FALSE(bare->mDataSet);
    EXPECT_TRUE(log.Contains("Image: Cannot copy image image data."));
}

// The returned array belongs to the image and is reused, so a caller that keeps it will see later
// contents written into it.
TEST_F(VesprinImages, Pixels32KeepOneArrayWhileTheSizeStays)
{
    ImageImpl* image = FilledImage(PIXEL_FORMAT::RGBA8888, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    mrt::Array* first = ImageImpl::GetPixels32(image);
    EXPECT_EQ(ImageImpl::GetPixels32(image), first);
    // The length counts pixels while ArrayData gives bytes: 2 pixels, with the second one's red at
    // byte 4.
    ASSERT_EQ(mrt::ArrayLength(first), 2u);
    EXPECT_EQ(mrt::ArrayData(first)[4], 5);
    // Now 3 by 1, so an array of 2 pixels no longer fits and a new one is made.
    image->mBufferWidth = 3;
    EXPECT_NE(ImageImpl::GetPixels32(image), first);
}

using VesprinRecovery = VesprinTest;

// Counted from a fresh process's statics: a 20-frame wait, 15 frames of
// checking, a restart (stop, start) on the 38th; after a recovery the next
// resume checks at once and restarts on the 17th.
TEST_F(VesprinRecovery, TheCameraRestartsAfterTheWaitAndTheChecks)
{
    fake->SetAnswer(Operation::CameraDeviceStartCamera, 1);
    fake->SetAnswer(Operation::CameraDeviceStopCamera, 1);
    IOSCamRecoveringHelper::SetHasJustResumed();
    // Returns the number of the call that stopped the camera, counting from 1, or 0 if none did.
    // The record is cleared before each call, so after a return it holds the calls of the
    // restarting call alone.
    auto restartsWithin = [&](int calls) {
        for (int i = 1; i <= calls; ++i)
        {
            fake->ClearCalls();
            EXPECT_TRUE(IOSCamRecoveringHelper::TryToRecover());
            if (fake->CountOf("CameraDeviceStopCamera") != 0)
                return i;
        }
        return 0;
    };
    // These calls use up the wait; its flag is still set after the 20th.
    for (int i = 0; i < 20; ++i)
        IOSCamRecoveringHelper::TryToRecover();
    EXPECT_TRUE(IOSCamRecoveringHelper::GetStatics().sWaitToRecoverCameraRestart);
    IOSCamRecoveringHelper::TryToRecover();  // the 21st ends the wait
    EXPECT_FALSE(IOSCamRecoveringHelper::GetStatics().sWaitToRecoverCameraRestart);
    IOSCamRecoveringHelper::TryToRecover();  // the 22nd starts checking
    EXPECT_TRUE(IOSCamRecoveringHelper::GetStatics().sCheckFailedFrameAfterResume);
    // 22 calls have been made so far, and 22 + 16 = 38. The first 15 of these calls only check;
    // the 16th restarts.
    EXPECT_EQ(restartsWithin(40), 16);  // the 38th
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CameraDeviceStopCamera()", "CameraDeviceStartCamera()"}));

    // A frame while waiting ends it; the next resume starts checking at once.
    IOSCamRecoveringHelper::SetSuccessfullyRecovered();
    EXPECT_FALSE(IOSCamRecoveringHelper::GetStatics().sHasJustResumed);
    IOSCamRecoveringHelper::SetHasJustResumed();
    // The wait is skipped this time: one call begins the checking, 15 check and the next restarts,
    // 1 + 15 + 1 = 17.
    EXPECT_EQ(restartsWithin(20), 17);

    // A failed restart answers false.
    IOSCamRecoveringHelper::SetSuccessfullyRecovered();
    IOSCamRecoveringHelper::SetHasJustResumed();
    // Replaces the standing answer, so the stop half of the restart is refused.
    fake->SetAnswer(Operation::CameraDeviceStopCamera, 0);
    // 16 calls bring the helper to the point of restarting, and the 17th, below, makes the attempt
    // and reports its failure.
    for (int i = 0; i < 16; ++i)
        IOSCamRecoveringHelper::TryToRecover();
    EXPECT_FALSE(IOSCamRecoveringHelper::TryToRecover());
}

// A platform value for which the helper does nothing.
int32_t OtherPlatform()
{
    return 11;
}

TEST_F(VesprinRecovery, NothingHappensOffThePhone)
{
    AddInternalCall("OrvexEngine.Application::get_platform", reinterpret_cast<const void*>(&OtherPlatform));
    IOSCamRecoveringHelper::SetHasJustResumed();
    // 60 calls are well past the 38 that lead to a restart on the phone. Each answers true, so a
    // caller does not take the idle helper for a failed recovery.
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(IOSCamRecoveringHelper::TryToRecover());
    EXPECT_FALSE(IOSCamRecoveringHelper::GetStatics().sHasJustResumed);
    EXPECT_EQ(fake->Calls().size(), 0u);
}
}
}

#pragma once
#include <gtest/gtest.h>

#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Tracking/Platform/CameraModule.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "tests/support/KitImageFixtures.h"

// A phone with a back camera (index 0) and a front camera (index 1) on the
// capture stand-in, the camera module made over them and the platform layer's
// hooks and extension functions installed as the kit's start-up installs
// them; the machine identifier is the stand-in's default unless a test sets
// another.
class CameraFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Back = std::make_shared<orvex::media::CaptureDevice>("Back", orvex::media::CaptureDevicePosition::kBack);
        m_Front = std::make_shared<orvex::media::CaptureDevice>("Front", orvex::media::CaptureDevicePosition::kFront);
        orvex::media::SetVideoCaptureDevices({m_Back, m_Front});
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
        PLInstallPlatformHooks();
        ASSERT_EQ(PLCaptureSizeRegistryInit(), 0);
        ASSERT_EQ(PLCameraInit(), 0);
    }
    void TearDown() override
    {
        PLCameraDeinit();
        PLCaptureSizeRegistryDeinit();
        orvex::media::SetVideoCaptureDevices({});
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
    }

    // Opens the back camera at 640 x 480.
    uintptr_t OpenBack(float frameRate = 30)
    {
        const PLCameraRecord descriptor = {-1, kARCameraDirectionBack, 90, kARCameraTypeDefault, nullptr, 0};
        PLCaptureMode mode = {640, 480, 0x10001107, frameRate, 0, nullptr, 0};
        return PLCameraOpen(&descriptor, &mode, nullptr);
    }
    // Delivers a frame of known content straight to the camera's capture
    // delegate (as the capture queue would, on this thread).
    static orvex::media::SampleBufferRef Sample(int width, int height, uint8_t seed, size_t lumaStride = 0);
    VRIX::CameraInfo& CameraOf(uintptr_t handle)
    {
        return *VRIX::CurrentCameraModule()->cameraInfoCache()[handle - kARCameraHandleBase];
    }

    orvex::media::CaptureDeviceRef m_Back;
    orvex::media::CaptureDeviceRef m_Front;
};

inline orvex::media::SampleBufferRef CameraFixture::Sample(int width, int height, uint8_t seed, size_t lumaStride)
{
    auto sample = std::make_shared<orvex::media::SampleBuffer>();
    sample->imageBuffer = orvex::media::MakeBiPlanarPixelBuffer(width, height, lumaStride, lumaStride);
    const auto frame = orvex::test::MakeKitFrame(width, height, false, seed);
    orvex::media::PixelBuffer& buffer = *sample->imageBuffer;
    orvex::test::CopyKitFrameToPlanes(frame, width, height, buffer.GetBaseAddressOfPlane(0),
                                      buffer.GetBytesPerRowOfPlane(0), buffer.GetBaseAddressOfPlane(1),
                                      buffer.GetBytesPerRowOfPlane(1));
    sample->presentationTime = orvex::media::MediaTime::Make(seed, 30);
    return sample;
}

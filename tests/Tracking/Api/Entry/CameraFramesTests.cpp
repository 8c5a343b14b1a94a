#include <gtest/gtest.h>

#include "Tracking/Services/DeviceProfileReader.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/DeviceProfileFixtures.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/Entry/KitStartup.h"

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/Area.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitTestTracker.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;

// The stand-in phone's cameras listed by the process registry, the tracker
// registry's shared graph, the test tracker on the back camera, and the
// frame states of the C interface.
class CameraFrames : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        ASSERT_TRUE(TrackerRegistry::instance().init());
        ASSERT_TRUE(TrackerRegistry::instance().registerFactory(orvex::test::MakeTestTrackerFactory()));
        ASSERT_TRUE(CameraDeviceRegistry::instance().enumerate(nullptr));
        back = CameraDeviceRegistry::instance().deviceForCamera(0);
        ASSERT_NE(back, nullptr);
        initFrameState(&records);
        StateUpdater::instance().registerWithCamera();
    }
    void TearDown() override
    {
        if (back != nullptr)
            back->deinit();
        if (tracker != nullptr)
            TrackerRegistry::instance().destroyTracker(tracker);
        deinitFrameState(&records);
        RegisterCameraFrameReceiver(nullptr);
        StateUpdater::instance().reset();
        CameraDeviceRegistry::instance().clear();
        orvex::test::ResetTrackingApi();
        CameraFixture::TearDown();
    }
    void Deliver(uint8_t seed)
    {
        CameraInfo& info = CameraOf(back->cameraNode()->cameraHandle());
        info.CaptureOutputDidOutputSampleBuffer(*info.captureOutput, Sample(640, 480, seed));
    }

    CameraDeviceImpl* back = nullptr;
    Internal::Tracker* tracker = nullptr;
    capi::FrameState records{};
};

// Camera node -> pass-through -> Reporter -> tracking frame -> state
// updater -> state holder -> updateVRIX, on the capture thread's stand-in
// (this thread).
TEST_F(CameraFrames, RecordedFramesArriveThroughUpdateVRIX)
{
    // Trackers change before the camera is initialised.
    tracker = TrackerRegistry::instance().createTracker("TestTracker", back);
    ASSERT_NE(tracker, nullptr);
    CameraTrackingContext* context = TrackerRegistry::instance().existingContext(back);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(back->cameraNode(), nullptr);
    EXPECT_STREQ(context->cameraNode()->getInstanceName().c_str(), "camera_0");
    // Init opens the camera; the frames then carry a grey image the managed
    // side asks for.
    EXPECT_EQ(back->cameraNode()->cameraHandle(), 0u);
    ASSERT_TRUE(back->init());
    ASSERT_TRUE(back->cameraNode()->addOutputFormat(640, 480, kPixelFormatGrayscale));
    // Capturing, with only the test's frames (a started capture session
    // would deliver its own on another thread).
    CameraOf(back->cameraNode()->cameraHandle()).status.store(kARCameraStatusCapturing);

    std::vector<uint8_t> luma(640 * 480, 0);
    capi::ImageHeaderData header{};
    header.format = 4;
    header.data = luma.data();
    Deliver(1);
    ASSERT_EQ(updateVRIX(&header, 1, &records, 3), 1);
    const int32_t firstIndex = records.frameIndex;
    EXPECT_EQ(header.reallocate, 1);  // the managed side's buffer was not sized yet
    EXPECT_EQ(header.bufferWidth, 640);
    EXPECT_EQ(header.updated, 0);

    Deliver(2);
    ASSERT_EQ(updateVRIX(&header, 1, &records, 3), 1);
    EXPECT_EQ(records.frameIndex, firstIndex + 1);
    EXPECT_EQ(header.reallocate, 0);
    EXPECT_EQ(header.updated, 1);
    EXPECT_EQ(luma[5], orvex::test::KitLuma(5, 0, 2));
    EXPECT_EQ(updateVRIX(&header, 1, &records, 3), 0);

    // Each frame carried the tracker's result, which comes back to it.
    SmartPtr<TrackingFrame> newest = context->newestFrame();
    ASSERT_NE(newest, nullptr);
    ASSERT_EQ(newest->resultCount(), 1);
    EXPECT_EQ(newest->resultOwner(0), tracker->impl());
    EXPECT_EQ(orvex::test::TestImplOf(tracker)->node()->passCount(), 2);
    newest = nullptr;
    for (uint8_t seed = 3; seed < 8; ++seed)
    {
        Deliver(seed);
        ASSERT_EQ(updateVRIX(&header, 1, &records, 3), 1);
    }
    EXPECT_GE(orvex::test::TestImplOf(tracker)->reclaimed, 3);
    EXPECT_EQ(getCameraThreadID(), -1);  // no platform object
    ASSERT_TRUE(back->deinit());
}

// A selected mode publishes the profile camera's calibration for the
// trackers and takes it, with the mounting, into the device's calibration.
TEST_F(CameraFrames, ASelectedModePublishesTheProfilesCalibration)
{
    InstallServiceHooks();
    PerformanceSetValues mode = orvex::test::ModeValues(640, 480, 640, 480, kRenderMethodNv12Texture);
    mode.rotation = 5;
    mode.captureReflection = 2;  // vertical
    SmartPtr<DeviceProfileView> profile =
        orvex::test::ProfileWithCamera(kProfileDirectionBack, orvex::test::Calibration(640, 480, 512, 320, 240), mode);
    back->setDeviceProfile(profile.get());
    ASSERT_TRUE(back->init());
    ASSERT_TRUE(back->selectVideoMode(0));
    EXPECT_FLOAT_EQ(back->calibration().calibration.focalX, 512);
    EXPECT_FLOAT_EQ(back->calibration().calibration.width, 640);
    EXPECT_EQ(back->calibration().rotation, 90);  // 5 quarter turns
    EXPECT_EQ(back->calibration().reflectionB, kReflectionVertical);
    EXPECT_EQ(back->calibration().direction, kCameraDirectionBack);
    CameraCalibration published;
    ASSERT_TRUE(ReadCameraCalibration(TrackerRegistry::instance().nodeGraph(), "camera_0", published));
    EXPECT_FLOAT_EQ(published.focalX, 512);
    ASSERT_TRUE(back->deinit());
    back->setDeviceProfile(nullptr);
}

// A device-profile document's 640 x 480 set with its calibration opens the
// stand-in's back camera in that mode; the calibration reads back through
// the camera device. A set of a size the back camera lacks (1920 x 1080 on
// this model, off the iOS road) would be dropped: here the document's set is
// the camera's own size, and the generated modes fill the other two.
TEST_F(CameraFrames, ADocumentsModeAndCalibrationOpenTheCamera)
{
    InstallServiceHooks();
    const std::string document = R"(<VRIXDeviceProfile version="1">
  <DeviceParameters>
    <Device name="iPhone6,1" />
    <Camera orientation="BACK">
      <Calibration size="640 480" principal_point="321 241" focal_length="555 556" radial_distortion="0.5" />
    </Camera>
  </DeviceParameters>
  <VRIXPerformanceSet mode="MODE_DEFAULT" camera="BACK">
    <CameraCaptureMode size="640 480" framerate="25" format="YUV420NV12" />
  </VRIXPerformanceSet>
</VRIXDeviceProfile>)";
    const SmartPtr<DeviceProfile> data = readDeviceProfile(document.data(), document.size());
    ASSERT_TRUE(data);
    SmartPtr<DeviceProfileView> profile(new DeviceProfileView(data.get(), KitString("iPhone6,1"), 0));
    back->setDeviceProfile(profile.get());
    ASSERT_TRUE(back->init());
    ASSERT_TRUE(back->selectVideoMode(-1));
    const DeviceVideoMode mode = back->getVideoMode(-1);
    EXPECT_EQ(mode.width, 640);
    EXPECT_EQ(mode.height, 480);
    EXPECT_FLOAT_EQ(mode.frameRate, 25);
    EXPECT_FLOAT_EQ(back->calibration().calibration.focalX, 555);
    EXPECT_FLOAT_EQ(back->calibration().calibration.focalY, 556);
    EXPECT_FLOAT_EQ(back->calibration().calibration.principalX, 321);
    EXPECT_FLOAT_EQ(back->calibration().calibration.width, 640);
    const SmartPtr<CameraModeSet> set = profile->getCameraModeSetForCamera(back->firstDescriptor().values[0]);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->modeCount(), 3u);
    ASSERT_TRUE(back->deinit());
    back->setDeviceProfile(nullptr);
}

// The managed side's projection: the camera's OpenGL projection for the
// surface orientation the application set (setSurfaceOrientationiOS hands
// it to the platform, where the projection reads it) with columns 1 and 2
// negated, then turned on the right for screen orientations 1, 2 and 4 (3
// and unknown codes leave it).
TEST_F(CameraFrames, ProjectionForTheScreenOrientations)
{
    CameraDevice& device = CameraDevice::getInstance();
    ASSERT_TRUE(device.init(kCameraDefault));
    // Landscape, the camera's default calibration (320 x 240, focal length
    // 300): 2 f / w and 2 f / h on the diagonal.
    setSurfaceOrientationiOS(3);
    float landscape[16];
    getProjectionGL(10, 1000, landscape, 3);
    EXPECT_FLOAT_EQ(landscape[0], 1.875f);
    EXPECT_FLOAT_EQ(std::fabs(landscape[5]), 2.5f);
    EXPECT_FLOAT_EQ(landscape[1], 0.0f);

    // Portrait turns the camera's image a quarter.
    setSurfaceOrientationiOS(1);
    const Matrix44F p = Tool::computeProjectionGL(&device.getCameraCalibration(), 10, 1000);
    float n[16];
    for (int i = 0; i < 16; ++i)
        n[i] = i >= 4 && i < 12 ? -p.data[i] : p.data[i];
    EXPECT_FLOAT_EQ(std::fabs(n[1]), 1.875f);
    EXPECT_FLOAT_EQ(std::fabs(n[4]), 2.5f);
    EXPECT_FLOAT_EQ(n[0], 0.0f);
    const struct
    {
        int32_t orientation;
        float c, s;
    } cases[] = {{3, 1, 0}, {0, 1, 0}, {1, -4.371139e-8f, 1}, {2, -4.371139e-8f, -1}, {4, -1, 8.742278e-8f}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.orientation);
        float out[16];
        getProjectionGL(10, 1000, out, k.orientation);
        for (int row = 0; row < 4; ++row)
        {
            // Column 0 of N R is c N0 + s N1, column 1 is -s N0 + c N1.
            EXPECT_NEAR(out[row], k.c * n[row] + k.s * n[4 + row], 1e-5f) << row;
            EXPECT_NEAR(out[4 + row], -k.s * n[row] + k.c * n[4 + row], 1e-5f) << row;
            EXPECT_FLOAT_EQ(out[8 + row], n[8 + row]);
            EXPECT_FLOAT_EQ(out[12 + row], n[12 + row]);
        }
    }
    setSurfaceOrientationiOS(3);
    EXPECT_TRUE(device.deinit());
}

// The camera's node is made, closed, with its context; init opens it and
// runs the node, stop idles it (the camera stays open) and deinit closes it.
TEST_F(CameraFrames, AnIdleCameraPublishesNothing)
{
    CameraTrackingContext* context = TrackerRegistry::instance().contextFor(back);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->cameraNode()->getPaused(), uint32_t(kNodeBlocked));
    EXPECT_EQ(back->getNumVideoModes(), 0);  // not open yet
    ASSERT_TRUE(back->init());
    EXPECT_EQ(context->cameraNode()->getPaused(), uint32_t(kNodeRunning));
    EXPECT_EQ(back->getSelectedVideoMode(), 0);  // the default mode
    EXPECT_TRUE(back->stop());  // not started: at once
    ASSERT_TRUE(back->start());
    ASSERT_TRUE(back->stop());
    EXPECT_EQ(context->cameraNode()->getPaused(), uint32_t(kNodeBlocked));
    // (The started capture session may have delivered frames of its own.)
    const SmartPtr<TrackingFrame> before = context->newestFrame();
    CameraOf(back->cameraNode()->cameraHandle()).status.store(kARCameraStatusCapturing);
    Deliver(1);
    EXPECT_EQ(context->newestFrame(), before);
    ASSERT_TRUE(back->deinit());
    EXPECT_EQ(back->cameraNode()->cameraHandle(), 0u);
    EXPECT_EQ(back->getNumVideoModes(), 0);
    capi::ImageHeaderData header{};
    EXPECT_EQ(updateVRIX(&header, 1, &records, 3), 0);
}
}

namespace
{
// A platform object keeping what it logs.
struct LinesPlatform : VRIX::capi::PlatformiOS
{
    void log(const char* format, va_list arguments) override
    {
        char line[512];
        std::vsnprintf(line, sizeof(line), format, arguments);
        lines.emplace_back(line);
    }
    std::vector<std::string> lines;
};
}

// The C entries over the kit's own start-up: the kit starts, a tracker is
// made and taken down by type code, and the platform object goes with the
// shutdown.
TEST(CInterfaceKitStart, InitTrackersAndShutdown)
{
    namespace media = orvex::media;
    ASSERT_TRUE(orvex::test::ResetTrackingApi());
    VRIX::TrackerRegistry::instance().deinit();  // the start-up registers the factories
    VRIX::setKitStartup(nullptr);
    media::SetCameraAccessReply(media::CameraAccessReply::kGrant);
    auto* platform = new LinesPlatform();
    VRIX::capi::setPlatformObject(platform);
    ASSERT_EQ(initVRIXiOS(1), 0);
    media::WaitForCameraAccessAnswers();
    EXPECT_TRUE(VRIX::isInitialized());
    EXPECT_EQ(trackerManagerInitTracker(8), 1);
    EXPECT_EQ(trackerManagerInitTracker(8), 0);
    EXPECT_EQ(platform->lines.back(), "Error: Marker Tracker could not be initialized.");
    EXPECT_EQ(vrixSetHint(0, 4), 0);  // no object tracker to take it
    EXPECT_EQ(trackerManagerDeinitTracker(8), 1);
    vrixDeinit();
    EXPECT_FALSE(VRIX::isInitialized());
    EXPECT_EQ(VRIX::capi::platformObject(), nullptr);
    orvex::test::ResetTrackingApi();
}

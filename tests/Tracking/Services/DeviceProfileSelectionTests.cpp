#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/DeviceProfileServices.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/CaptureLens.h"
#include "tests/support/DeviceProfileFixtures.h"
#include "tests/support/KitCameraFixture.h"

using namespace VRIX;

namespace
{
const char* g_OsName = "Linux";
int AnswerOsName(char* buffer, uint32_t* size)
{
    const uint32_t needed = static_cast<uint32_t>(std::strlen(g_OsName) + 1);
    if (buffer == nullptr)
    {
        *size = needed;
        return 0;
    }
    if (*size < needed)
        return -1;
    std::memcpy(buffer, g_OsName, needed);
    return 0;
}
}

// The stand-in's two cameras, the services installed; the OS is the
// stand-in's iOS unless a test answers another name.
class ProfileSelection : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        InstallServiceHooks();
        ForgetDeviceOsKind();
        m_OsName = PLGetExtensionFunction("arigosn");
    }
    void TearDown() override
    {
        PLSetExtensionFunction("arigosn", m_OsName);
        ForgetDeviceOsKind();
        CameraFixture::TearDown();
    }
    void AnswerOs(const char* name)
    {
        g_OsName = name;
        PLSetExtensionFunction("arigosn", reinterpret_cast<PLExtensionFunction>(&AnswerOsName));
        ForgetDeviceOsKind();
    }
    static PLCameraRecord Camera(int32_t index)
    {
        PLCameraRecord record = {};
        EXPECT_EQ(PLGetCameraInfo(index, &record), 0);
        return record;
    }
    static void SetModel(const char* model)
    {
        orvex::ui::DeviceSettings settings;
        settings.model = model;
        orvex::ui::SetDeviceSettings(settings);
    }
    PLExtensionFunction m_OsName = nullptr;
};

namespace
{
struct Size
{
    int32_t width, height;
};

Size CaptureOf(const CameraModeView& mode)
{
    const CaptureBlock block = mode.captureBlock();
    return {block.width, block.height};
}
}

// The generated modes: the capture size nearest the processor class's
// target among the camera's sizes, a reduced detection size above 1000
// pixels, for a camera whose lens the platform does not report the "Device
// Default" calibration (the image centre, 0.930059 x the longer side on
// iOS) and the preset of the chosen size.
TEST_F(ProfileSelection, GeneratedModesFollowTheProcessorClass)
{
    SetModel("iPhone5,1");  // 640x480, 1920x1080, 480x360, 192x144, 1280x720
    m_Back->SetCalibrationReported(false);
    const struct
    {
        int32_t processors, frequency;
        Size speed, normal, quality;
    } cases[] = {
        {1, 500, {480, 360}, {480, 360}, {480, 360}},
        {1, 900, {480, 360}, {480, 360}, {640, 480}},
        {2, 0, {640, 480}, {640, 480}, {640, 480}},
        {3, 0, {480, 360}, {480, 360}, {480, 360}},  // three processors are class 0
        {4, 0, {640, 480}, {1280, 720}, {1280, 720}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.processors);
        SmartPtr<GeneratedDeviceProfile> profile(new GeneratedDeviceProfile(c.processors, 0, c.frequency));
        const int32_t index = profile->getCameraModeSet(Camera(0));
        ASSERT_EQ(index, 0);
        EXPECT_EQ(profile->getCameraModeSet(Camera(0)), 0);  // made once
        const SmartPtr<CameraModeSet> set = profile->getCameraModeSetByIndex(index);
        ASSERT_EQ(set->modeCount(), 3u);
        EXPECT_EQ(profile->name(), "Device Default");
        const Size expected[3] = {c.speed, c.normal, c.quality};
        const int32_t modes[3] = {kModeOptimizeSpeed, kModeDefault, kModeOptimizeQuality};
        for (int i = 0; i < 3; ++i)
        {
            const SmartPtr<CameraModeView> mode = set->getMode(kDeviceTypeMobile, modes[i]);
            ASSERT_TRUE(mode);
            const Size size = CaptureOf(*mode);
            EXPECT_EQ(size.width, expected[i].width) << modes[i];
            EXPECT_EQ(size.height, expected[i].height) << modes[i];
            EXPECT_EQ(mode->pixelFormat(), 0x10001107u);
            EXPECT_EQ(mode->renderMethod(), kRenderMethodNv12Texture);
            EXPECT_EQ(mode->captureBlock().frameRate, 30.0f);
            const int32_t reduction = size.width > 1000 ? 2 : 1;
            EXPECT_EQ(mode->trackingWidth(), size.width / reduction);
            const CameraCalibrationEntry& calibration = mode->calibration();
            EXPECT_EQ(calibration.width, size.width);
            EXPECT_FLOAT_EQ(calibration.principalPoint[0], size.width / 2.0f);
            EXPECT_FLOAT_EQ(calibration.principalPoint[1], size.height / 2.0f);
            EXPECT_FLOAT_EQ(calibration.focalLength[0], 0.930059f * static_cast<float>(size.width));
            EXPECT_FLOAT_EQ(calibration.focalLength[1], calibration.focalLength[0]);
            if (size.width == 640)
            {
                EXPECT_EQ(mode->presetName(), "AVCaptureSessionPreset640x480");
            }
            EXPECT_EQ(mode->previewReflection(), 0x10005020);
        }
    }
}

// A camera whose lens the platform reports is generated its modes with that
// lens at each mode's size (scaled from the size it was calibrated at, its
// distortion kept), not the focal factor's.
TEST_F(ProfileSelection, GeneratedModesTakeTheCamerasOwnLens)
{
    SetModel("iPhone5,1");
    m_Back->SetCalibration(orvex::test::CaptureLens(640, 480, 600, 606, 322, 238, 0.05, 0, 0.001));
    SmartPtr<GeneratedDeviceProfile> profile(new GeneratedDeviceProfile(4, 0, 0));
    const SmartPtr<CameraModeSet> set = profile->getCameraModeSetByIndex(profile->getCameraModeSet(Camera(0)));
    ASSERT_TRUE(set);
    for (int32_t mode : {kModeOptimizeSpeed, kModeDefault, kModeOptimizeQuality})
    {
        const CameraCalibrationEntry& calibration = set->getMode(kDeviceTypeMobile, mode)->calibration();
        const float sx = static_cast<float>(calibration.width) / 640, sy = static_cast<float>(calibration.height) / 480;
        EXPECT_FLOAT_EQ(calibration.focalLength[0], 600 * sx) << mode;
        EXPECT_FLOAT_EQ(calibration.focalLength[1], 606 * sy) << mode;
        EXPECT_FLOAT_EQ(calibration.principalPoint[0], 322 * sx) << mode;
        EXPECT_FLOAT_EQ(calibration.principalPoint[1], 238 * sy) << mode;
        EXPECT_FLOAT_EQ(calibration.distortion[0], 0.05f) << mode;
        EXPECT_FLOAT_EQ(calibration.distortion[2], 0.001f) << mode;
    }
    // The camera's own lens in the 640 x 480 mode the camera opens in.
    EXPECT_FLOAT_EQ(set->getMode(kDeviceTypeMobile, kModeOptimizeSpeed)->calibration().focalLength[0], 600);
}

// A front camera's generated modes mirror their preview and, off Android,
// turn it half round; two back cameras enumerate as one.
TEST_F(ProfileSelection, FrontCamerasMirrorAndOneBackCameraIsListed)
{
    SmartPtr<GeneratedDeviceProfile> profile(new GeneratedDeviceProfile(2, 0, 0));
    const PLCameraRecord front = Camera(1);
    ASSERT_EQ(front.direction, kARCameraDirectionFront);
    const SmartPtr<CameraModeSet> set = profile->getCameraModeSetByIndex(profile->getCameraModeSet(front));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->modeCount(), 3u);
    for (int32_t mode : {kModeOptimizeSpeed, kModeDefault, kModeOptimizeQuality})
    {
        EXPECT_EQ(set->getMode(kDeviceTypeMobile, mode)->previewReflection(), 0x10005021);
        EXPECT_EQ(set->getMode(kDeviceTypeMobile, mode)->rotation(), 2);
    }

    auto second = std::make_shared<orvex::media::CaptureDevice>("Back 2", orvex::media::CaptureDevicePosition::kBack);
    orvex::media::SetVideoCaptureDevices({m_Back, second, m_Front});
    PLCameraDeinit();
    ASSERT_EQ(PLCameraInit(), 0);
    SmartPtr<GeneratedDeviceProfile> three(new GeneratedDeviceProfile(2, 0, 0));
    const KitVector<PLCameraRecord> cameras = three->getCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].direction, kARCameraDirectionBack);
    EXPECT_EQ(cameras[0].index, Camera(0).index);
    EXPECT_EQ(cameras[1].direction, kARCameraDirectionFront);
}

// Off iOS a document's set of a size the camera lacks is dropped, and the
// three generated modes take its place (with the desktop's format, render
// method and focal factor); on iOS with the camera-settings extension
// every set is usable.
TEST_F(ProfileSelection, ASetOfASizeTheCameraLacksIsReplacedByTheGeneratedModes)
{
    const CameraCalibrationEntry calibration = orvex::test::Calibration(1280, 720, 1000, 640, 360);
    const PerformanceSetValues hd = orvex::test::ModeValues(1280, 720, 1280, 720, kRenderMethodRgb565Texture);
    m_Back->SetCalibrationReported(false);
    {
        AnswerOs("Linux");
        SmartPtr<DeviceProfileView> profile = orvex::test::ProfileWithCamera(kProfileDirectionBack, calibration, hd);
        const SmartPtr<CameraModeSet> set = profile->getCameraModeSetByIndex(profile->getCameraModeSet(Camera(0)));
        ASSERT_TRUE(set);
        ASSERT_EQ(set->modeCount(), 3u);
        for (int32_t mode : {kModeOptimizeSpeed, kModeDefault, kModeOptimizeQuality})
        {
            const SmartPtr<CameraModeView> view = set->getMode(kDeviceTypeMobile, mode);
            ASSERT_TRUE(view);
            EXPECT_EQ(CaptureOf(*view).width, 640);
            EXPECT_EQ(view->pixelFormat(), 0x10001100u);
            EXPECT_EQ(view->renderMethod(), kRenderMethodRgb565Texture);
            EXPECT_FLOAT_EQ(view->calibration().focalLength[0], 0.99f * 640);
        }
        // The generated calibration joined the document's.
        EXPECT_EQ(set->description()->calibrations.size(), 2u);
        EXPECT_EQ(profile->profile()->performanceSets.size(), 3u);
    }
    {
        AnswerOs("iOS");
        SmartPtr<DeviceProfileView> profile = orvex::test::ProfileWithCamera(kProfileDirectionBack, calibration, hd);
        const SmartPtr<CameraModeSet> set = profile->getCameraModeSetByIndex(profile->getCameraModeSet(Camera(0)));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->modeCount(), 3u);  // the document's and two generated
        const SmartPtr<CameraModeView> normal = set->getMode(kDeviceTypeMobile, kModeDefault);
        EXPECT_EQ(CaptureOf(*normal).width, 1280);
        EXPECT_FLOAT_EQ(normal->calibration().focalLength[0], 1000);
    }
}

// Each set takes the calibration that fits its sizes (the last fit, or the
// first whose width is the larger of detection and tracking); sizes that
// are no good multiples of each other, differ in aspect, are zero, or find
// no calibration fail the camera.
TEST_F(ProfileSelection, CalibrationAssignment)
{
    const struct
    {
        const char* name;
        Size detection, tracking, capture;
        std::initializer_list<Size> calibrations;
        int32_t chosenWidth;  // 0: selection fails
    } cases[] = {
        {"the reference width ends the search", {640, 480}, {320, 240}, {640, 480},
         {{320, 240}, {640, 480}, {160, 120}}, 640},
        {"a later fit replaces an earlier one", {320, 240}, {320, 240}, {640, 480}, {{640, 480}, {160, 120}}, 160},
        {"detection and tracking differ in aspect", {640, 480}, {640, 360}, {640, 480}, {{640, 480}}, 0},
        {"the reference is no good multiple of the other", {640, 480}, {480, 360}, {640, 480}, {{640, 480}}, 0},
        {"the capture is narrower than the reference", {640, 480}, {640, 480}, {320, 240}, {{320, 240}}, 0},
        {"an odd multiple of the reference", {640, 480}, {640, 480}, {1920, 1440}, {{640, 480}}, 0},
        {"no calibration of the aspect", {640, 480}, {640, 480}, {640, 480}, {{1280, 720}}, 0},
        {"a zero size never fits", {0, 0}, {640, 480}, {640, 480}, {{640, 480}}, 0},
        {"a zero calibration is passed over", {640, 480}, {640, 480}, {640, 480}, {{0, 0}, {640, 480}}, 640},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmartPtr<DeviceProfile> data(new DeviceProfile());
        SmartPtr<CameraDescription> camera(new CameraDescription());
        camera->directions.add(kProfileDirectionBack);
        for (const Size& size : c.calibrations)
            camera->calibrations.pushBack(orvex::test::Calibration(size.width, size.height, 500, 0, 0));
        data->cameras.pushBack(camera);
        // All three optimisation modes: nothing is generated beside it.
        SmartPtr<PerformanceSet> set(new PerformanceSet());
        for (int32_t mode : {kModeDefault, kModeOptimizeSpeed, kModeOptimizeQuality})
            set->modes.add(mode);
        set->cameras.add(kProfileDirectionBack);
        set->detectionWidth = c.detection.width, set->detectionHeight = c.detection.height;
        set->trackingWidth = c.tracking.width, set->trackingHeight = c.tracking.height;
        set->captureWidth = c.capture.width, set->captureHeight = c.capture.height;
        data->performanceSets.pushBack(set);
        SmartPtr<DeviceProfileView> profile(new DeviceProfileView(data.get(), KitString("Default"), 0));
        const int32_t index = profile->getCameraModeSet(Camera(0));
        if (c.chosenWidth == 0)
        {
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_EQ(index, 0);
        EXPECT_EQ(set->calibration.width, c.chosenWidth);
        EXPECT_EQ(profile->getCameraModeSetByIndex(0)->getMode(kDeviceTypeMobile, 0)->calibration().width,
                  c.chosenWidth);
    }
}

// A camera no description matches gets the generated description and modes
// (the document's other camera keeps its own); a disabled camera is not
// listed.
TEST_F(ProfileSelection, AnUndescribedCameraGetsTheGeneratedDescription)
{
    const CameraCalibrationEntry calibration = orvex::test::Calibration(640, 480, 600, 320, 240);
    SmartPtr<DeviceProfileView> profile = orvex::test::ProfileWithCamera(
        kProfileDirectionBack, calibration, orvex::test::ModeValues(640, 480, 640, 480, kRenderMethodNv12Texture));
    const SmartPtr<CameraModeSet> front =
        profile->getCameraModeSetByIndex(profile->getCameraModeSet(Camera(1)));
    ASSERT_TRUE(front);
    EXPECT_EQ(front->modeCount(), 3u);
    EXPECT_EQ(profile->profile()->cameras.size(), 2u);
    EXPECT_TRUE(front->description()->directions.contains(kProfileDirectionFront));
    EXPECT_EQ(front->getMode(kDeviceTypeMobile, kModeDefault)->previewReflection(), 0x10005021);
    EXPECT_EQ(profile->findCameraModeSet(Camera(1).index), 0);
    EXPECT_EQ(profile->findCameraModeSet(Camera(0).index), -1);

    profile->profile()->cameras[0]->enabled = 0;
    ASSERT_TRUE(profile->enumerateCameras());
    const KitVector<PLCameraRecord> cameras = profile->getCameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].direction, kARCameraDirectionFront);
}

// The generated sensor defaults: four rates per present sensor, by OS.
TEST_F(ProfileSelection, SensorDefaultsFollowTheOs)
{
    ASSERT_EQ(PLSensorInit(), 0);
    const struct
    {
        const char* os;
        int32_t access;
        int32_t abstract[4];
        int32_t absolute[4];
    } cases[] = {{"iOS", 0, {3, 3, 3, 3}, {66667, 20000, 10000, 1000}},
                 {"Android", 1, {1, 2, 3, 4}, {10000, 10000, 10000, 10000}}};  // OS major 8
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.os);
        AnswerOs(c.os);
        SmartPtr<GeneratedDeviceProfile> profile(new GeneratedDeviceProfile(2, 0, 0));
        const SmartPtr<SensorConfig> gyro = profile->getSensorConfig(kPLSensorGyroscope);
        ASSERT_TRUE(gyro);
        ASSERT_EQ(gyro->rateCount(), 4u);
        for (int32_t i = 0; i < 4; ++i)
        {
            const SensorRate* rate = gyro->findRate(i);
            EXPECT_EQ(rate->rateMode, -4 + i);
            EXPECT_EQ(rate->accessMethod, c.access);
            EXPECT_EQ(rate->abstractUpdateInterval, c.abstract[i]);
            EXPECT_EQ(rate->absoluteUpdateInterval, c.absolute[i]);
            EXPECT_EQ(rate->sensorIndex, -1);
        }
        EXPECT_FALSE(profile->getSensorConfig(0x50000009));
        EXPECT_FALSE(profile->getSensors().empty());
    }
    PLSensorDeinit();
}

// The OS kind is read once; a missing extension leaves it unknown and asks
// again.
TEST_F(ProfileSelection, TheOsKindIsReadOnceAndAskedAgainWhileMissing)
{
    const struct
    {
        const char* name;
        int32_t kind;
    } names[] = {{"iOS", kOsKindIos}, {"Android", kOsKindAndroid}, {"Windows", kOsKindDesktop},
                 {"MacOSX", kOsKindDesktop}, {"Linux", kOsKindDesktop}, {"ios", kOsKindUnknown}};
    for (const auto& n : names)
    {
        AnswerOs(n.name);
        EXPECT_EQ(DeviceOsKind(), n.kind) << n.name;
        g_OsName = "Android";
        EXPECT_EQ(DeviceOsKind(), n.kind) << "kept";
    }
    PLSetExtensionFunction("arigosn", nullptr);
    ForgetDeviceOsKind();
    EXPECT_EQ(DeviceOsKind(), kOsKindUnknown);
    g_OsName = "Linux";
    PLSetExtensionFunction("arigosn", reinterpret_cast<PLExtensionFunction>(&AnswerOsName));
    EXPECT_EQ(DeviceOsKind(), kOsKindDesktop);
}

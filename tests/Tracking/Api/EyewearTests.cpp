// The eyewear facade, its profile manager and user calibrator, over the
// eyewear sub-system with no device and with a device a test stands in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Tracking/Api/Eyewear.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "tests/support/KitLogCapture.h"

namespace VRIX
{
namespace
{
// Matches any part of a captured line, so an expectation may leave out a prefix such as "Error: "
// and still be found. Lines stay in the capture for its lifetime, so a text logged by an earlier
// step of the same test also satisfies a later check.
bool Logged(const orvex::test::KitLogCapture& capture, const std::string& text)
{
    for (const auto& line : capture.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Gives sixteen consecutive values, so a result shows both which matrix it came from and which
// element: Filled(10).m[3] is 13, while Filled(20).m[3] is 23.
EyewearMatrix Filled(float start)
{
    EyewearMatrix matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = start + static_cast<float>(i);
    return matrix;
}

// Compares bytes instead of values, so the match must be exact and a negative zero differs from a
// positive one. b must point to as many floats as a.m holds.
bool Same(const EyewearMatrix& a, const float* b)
{
    return std::memcmp(a.m, b, sizeof(a.m)) == 0;
}

// Both the facade and the sub-system behind it are single shared instances, so whatever a test
// sets on them outlives the test unless it is undone here.
class EyewearTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EyewearSubsystem::instance().setTestDevice(nullptr);
        // The profiles a test saved stay out of the next test's loads.
        const PLLocation media = {kPLLocationMedia, -1};
        const PLLocatedPath file = {CalibrationProfileManager::kFileName, &media};
        PLFileRemove(&file);
        PLGetLastError();
    }
    void StandIn(const EyewearTestDevice& device) { EyewearSubsystem::instance().setTestDevice(&device); }
    Eyewear& eyewear = Eyewear::getInstance();
};

// The expected matrix is a default-constructed EyewearMatrix, which is what the facade answers
// when it has no projection to give.
TEST_F(EyewearTest, NoDeviceAnswersItsInitialValues)
{
    EXPECT_EQ(&eyewear, &Eyewear::getInstance());
    EXPECT_FALSE(eyewear.isSupportedDeviceDetected());
    EXPECT_FALSE(eyewear.isSeeThru());
    EXPECT_FALSE(eyewear.isStereoCapable());
    EXPECT_FALSE(eyewear.setStereo(true));
    EXPECT_EQ(eyewear.getScreenOrientation(), 0);
    EXPECT_EQ(eyewear.getDefaultSceneScale(), 1.0f);
    EXPECT_TRUE(Same(eyewear.getProjectionMatrix(0, 0), EyewearMatrix().m));
    const EyewearMatrix eye = eyewear.getEyeDisplayAdjustment();
    EXPECT_EQ(eye.m[0], 1.0f);
    EXPECT_EQ(eye.m[10], -1.0f);
    // The sign bit is tested because an equality check against 0.0f passes for negative and
    // positive zero alike.
    EXPECT_TRUE(std::signbit(eye.m[12]));
}

TEST_F(EyewearTest, OrientationsEyesAndStereoOfAStoodInDevice)
{
    struct Case
    {
        // Codes 1 to 3 pass through unchanged; anything outside that range, here 4, -1 and 0, is
        // answered as 0.
        int32_t reported, answered;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {0, 0}};
    EyewearTestDevice device;
    for (const Case& c : cases)
    {
        // The device is changed first and then stood in again, so the sub-system is handed the new
        // value before the facade is asked.
        device.screenOrientation = c.reported;
        StandIn(device);
        EXPECT_EQ(eyewear.getScreenOrientation(), c.answered) << c.reported;
    }

    device.cameraProjection = Filled(1);
    device.stereoCapable = true;
    StandIn(device);
    EyewearSubsystem& subsystem = EyewearSubsystem::instance();
    // The counter belongs to the shared sub-system and may already have moved, so the checks
    // compare against this starting value and not against zero.
    const uint64_t asked = subsystem.projectionRequests();
    // Eye 3 and eye -1 lie on either side of the accepted range 0 to 2. They get the default
    // matrix and the request counter stays where it was, which shows that the range is tested
    // before the device is involved.
    EXPECT_TRUE(Same(eyewear.getProjectionMatrix(3, 0), EyewearMatrix().m));
    EXPECT_TRUE(Same(eyewear.getProjectionMatrix(-1, 0), EyewearMatrix().m));
    EXPECT_EQ(subsystem.projectionRequests(), asked);  // not asked at all
    EXPECT_TRUE(Same(eyewear.getProjectionMatrix(2, 0), device.cameraProjection.m));
    EXPECT_EQ(subsystem.projectionRequests(), asked + 1);

    EXPECT_TRUE(eyewear.isSupportedDeviceDetected());
    EXPECT_TRUE(eyewear.isStereoCapable());
    EXPECT_FALSE(eyewear.setStereo(true));  // this device refuses
    EXPECT_TRUE(eyewear.setStereo(false));
}

// With a see-through device the facade's second argument picks a calibration profile and the first
// picks the eye, so the matrices stored through the profile manager come back out of the facade.
TEST_F(EyewearTest, SeeThroughProjectionsComeFromTheProfiles)
{
    EyewearTestDevice device;
    device.seeThru = true;
    StandIn(device);
    EyewearCalibrationProfileManager& profiles = eyewear.getProfileManager();
    orvex::test::KitLogCapture capture;
    EXPECT_EQ(profiles.getMaxCount(), 10);
    EXPECT_EQ(profiles.getActiveProfile(), 0);
    EXPECT_FALSE(profiles.setActiveProfile(2));  // not used yet
    EXPECT_EQ(profiles.getProfileName(2), nullptr);
    // Storing a matrix is what marks a profile as used. Setting profile 2 active failed two steps
    // earlier and succeeds below only because these stores come in between.
    ASSERT_TRUE(profiles.setProjectionMatrix(2, 1, Filled(10)));
    ASSERT_TRUE(profiles.setProjectionMatrix(2, 2, Filled(20)));
    EXPECT_TRUE(profiles.setProjectionMatrix(3, 7, Filled(30)));  // stores nothing, marks it used
    // Profiles 2 and 3 count as used. Profile 3 counts although eye 7 matched no matrix, and
    // reading it back gives the default one.
    EXPECT_EQ(profiles.getUsedCount(), 2);
    EXPECT_TRUE(Same(profiles.getProjectionMatrix(3, 0), EyewearMatrix().m));
    // Ids end at the maximum count of 10, so 11 is refused, and unlike the unknown eye above it
    // returns false and logs an error.
    EXPECT_FALSE(profiles.setProjectionMatrix(11, 1, Filled(0)));
    EXPECT_TRUE(Logged(capture, "Error: Attempt to store to invalid user calibration profile ID."));
    ASSERT_TRUE(profiles.setActiveProfile(2));
    EXPECT_EQ(profiles.getActiveProfile(), 2);
    EXPECT_TRUE(Same(profiles.getProjectionMatrix(2, 0), Filled(20).m));  // eye 0: the right matrix

    // Profile 7 is not used: the active one answers, with a warning.
    EXPECT_TRUE(Same(eyewear.getProjectionMatrix(1, 7), Filled(10).m));
    EXPECT_TRUE(Logged(capture, "Request for empty calibration profile, falling back to active profile."));
    // A profile id of -1 also leads to the active profile 2, whose matrix for eye 2 was filled
    // from 20.
    EXPECT_TRUE(Same(eyewear.getProjectionMatrix(2, -1), Filled(20).m));

    // Names keep their first 30 units; a cleared profile is empty again.
    std::u16string longName(31, u'n');
    // The last of the 31 units differs from the others, so a name kept one unit too long would
    // show an x at its end.
    longName[30] = u'x';
    ASSERT_TRUE(profiles.setProfileName(2, longName.c_str()));
    EXPECT_EQ(std::u16string(profiles.getProfileName(2)), longName.substr(0, 30));
    EXPECT_TRUE(profiles.clearProfile(2));
    EXPECT_FALSE(profiles.isProfileUsed(2));
    // Clearing the profile that is active also resets the active id to 0, so no later request can
    // fall back to an emptied profile.
    EXPECT_EQ(profiles.getActiveProfile(), 0);
    EXPECT_FALSE(profiles.clearProfile(2));
    EXPECT_TRUE(Logged(capture, "Error: Attempt to clear invalid user calibration profile."));
}

// The facade's calibrator and the sub-system's user calibrator share their state: the test
// configures the second and reads the hints and the surface size through either.
TEST_F(EyewearTest, TheCalibratorTakesItsSettingsAndRefusesBadCalls)
{
    EyewearCalibrator& calibrator = eyewear.getUserCalibrator();
    EyewearUserCalibrator& device = EyewearSubsystem::instance().userCalibrator();
    EyewearDescription section;
    section.calibrationMinScale = 0.5f;
    section.calibrationMaxScale = 2.0f;
    section.displayType = 1;  // stereo, not stretched
    device.configure(section);
    EXPECT_EQ(calibrator.getMinScaleHint(), 0.5f);
    EXPECT_EQ(calibrator.getMaxScaleHint(), 2.0f);
    EXPECT_FALSE(calibrator.isStereoStretched());

    orvex::test::KitLogCapture capture;
    // The contents only need to differ from one another, since every projection request in this
    // test is expected to fail.
    EyewearCalibrationReading readings[2] = {};
    for (int r = 0; r < 2; ++r)
    {
        for (int i = 0; i < 12; ++i)
            readings[r].pose[i] = static_cast<float>(r * 100 + i);
        readings[r].scale = 0.25f + static_cast<float>(r);
        readings[r].centerX = -0.5f;
        readings[r].centerY = 0.125f;
    }
    float out[16];
    // The byte 0x7f repeated makes a large but finite float. A pattern that formed a NaN would
    // break the check below, because a NaN never equals itself.
    std::memset(out, 0x7f, sizeof(out));
    const float untouched = out[0];
    // A negative count is refused before anything is written to the output.
    EXPECT_FALSE(calibrator.getProjectionMatrix(readings, -1, out));
    EXPECT_EQ(out[0], untouched);
    EXPECT_FALSE(calibrator.getProjectionMatrix(readings, 2, out));  // not initialised
    EXPECT_TRUE(Logged(capture, "Attempt to get calibrated projection matrix without initialisation"));

    ASSERT_TRUE(calibrator.init(1281, 720, 4, 3));
    // In stereo that is not stretched an eye gets half the surface width, and the integer division
    // drops the odd pixel: 1281 / 2 is 640. The height is not divided.
    EXPECT_EQ(device.width(), 640);
    EXPECT_EQ(device.height(), 720);
    EXPECT_FALSE(calibrator.getProjectionMatrix(readings, 1, out));
    EXPECT_TRUE(Logged(capture, "Attempt to calibrate with 1 calibration readings but at least 2 are required"));

    // A failing init after a good one leaves the calibrator uninitialised.
    EXPECT_FALSE(calibrator.init(0, 720, 4, 3));
    EXPECT_TRUE(Logged(capture, "Attempt to initialise calibrator with invalid surface size (0,720)"));
    EXPECT_FALSE(calibrator.init(1280, 720, 4, 0));
    EXPECT_TRUE(Logged(capture, "Attempt to initialise calibrator with invalid target size (4,0)"));
    EXPECT_FALSE(calibrator.getProjectionMatrix(readings, 2, out));
}
}
}

namespace VRIX
{
namespace
{
// One sub-system is taken through a series of profiles, so the order matters: each step starts
// from the state the previous one left. A successful init answers 1 and a failed one -2.
TEST_F(EyewearTest, InitLearnsTheDeviceFromTheProfile)
{
    EyewearSubsystem& subsystem = EyewearSubsystem::instance();
    orvex::test::KitLogCapture capture;
    SmartPtr<DeviceProfile> profile(new DeviceProfile());
    EXPECT_EQ(subsystem.init(nullptr), -2);
    profile->eyewear.displayType = 1;
    // Display type 1 is a valid type and succeeds further down; here it fails only because no
    // display has been matched yet.
    EXPECT_EQ(subsystem.init(profile.get()), -2);  // the platform matches no display
    EXPECT_FALSE(eyewear.isSupportedDeviceDetected());
    subsystem.setDisplayMatchForTests(true);
    // With the match forced on, type 6 still fails, so a match alone is not enough: the type must
    // also be one the sub-system knows.
    profile->eyewear.displayType = 6;
    EXPECT_EQ(subsystem.init(profile.get()), -2);
    EXPECT_TRUE(Logged(capture, "Unexpected error matching display type in Eyewear sub-system."));

    // Stereo (type 1): no stretch, so the camera projection's element 0 doubles.
    profile->eyewear.displayType = 1;
    profile->eyewear.displayOrientation = 4;
    profile->eyewear.defaultSceneScale = 2.5f;
    ASSERT_EQ(subsystem.init(profile.get()), 1);
    EXPECT_TRUE(eyewear.isSupportedDeviceDetected());
    EXPECT_TRUE(eyewear.isStereoCapable());
    EXPECT_FALSE(eyewear.isSeeThru());
    EXPECT_EQ(eyewear.getScreenOrientation(), 0);
    EXPECT_EQ(eyewear.getDefaultSceneScale(), 2.5f);
    EXPECT_EQ(eyewear.getEyeDisplayAdjustment().m[0], 2.0f);
    subsystem.updateCameraProjection(Filled(3));
    // Filled(3) starts 3, 4, so doubling element 0 gives 6 while element 1 stays 4.
    EXPECT_EQ(eyewear.getProjectionMatrix(0, 0).m[0], 6.0f);
    EXPECT_EQ(eyewear.getProjectionMatrix(0, 0).m[1], 4.0f);
    EXPECT_FALSE(eyewear.setStereo(true));  // display code 1

    // Stretched stereo (type 2, display code 2): the platform switches stereo,
    // which a camera stop keeps aside and its start puts back.
    profile->eyewear.displayType = 2;
    ASSERT_EQ(subsystem.deviceProfileChanged(profile.get()), 1);
    subsystem.updateCameraProjection(Filled(3));
    // Stretched stereo leaves element 0 at 3, where the unstretched type above turned the same
    // input into 6.
    EXPECT_EQ(eyewear.getProjectionMatrix(1, 0).m[0], 3.0f);
    ASSERT_TRUE(eyewear.setStereo(true));
    EXPECT_TRUE(eyewear.isStereoEnabled());
    subsystem.cameraStopped();
    EXPECT_FALSE(eyewear.isStereoEnabled());
    subsystem.cameraStarted();
    EXPECT_TRUE(eyewear.isStereoEnabled());
    // Stereo is on at this point, so the check that follows shows deinit switching it off.
    subsystem.deinit();
    EXPECT_FALSE(eyewear.isStereoEnabled());

    // See-through mono left (type 4): the mono default is the first
    // transformation and the calibrator takes the profile's hints.
    profile->eyewear.displayType = 4;
    profile->eyewear.seeThrough = 1;
    profile->eyewear.calibrationMaxScale = 1.75f;
    // Element 3 is given a value of its own so that the projection read below can be traced back
    // to the left transformation.
    profile->eyewear.leftTransformation[3] = 9.0f;
    ASSERT_EQ(subsystem.init(profile.get()), 1);
    EXPECT_TRUE(eyewear.isSeeThru());
    EXPECT_FALSE(eyewear.isStereoCapable());
    EXPECT_EQ(eyewear.getProjectionMatrix(0, 0).m[3], 9.0f);
    EXPECT_EQ(eyewear.getUserCalibrator().getMaxScaleHint(), 1.75f);

    // A later profile the platform cannot match: the device is gone.
    profile->eyewear.displayType = 7;
    // The call that loses the device answers 0. Repeating it with the same profile answers 1, as
    // by then there is no device left to lose.
    EXPECT_EQ(subsystem.deviceProfileChanged(profile.get()), 0);
    EXPECT_FALSE(eyewear.isSupportedDeviceDetected());
    EXPECT_EQ(subsystem.deviceProfileChanged(profile.get()), 1);
}
}
}

// The eyewear C functions over the eyewear sub-system: with no device, and
// with eyewear device profiles the platform's eyewear stand-in matches (this
// platform matches none), see-through or not, with a predictive sensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Eyewear.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "tests/support/EyewearFixtures.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TestFolders.h"
#include "tests/support/PlatformLogLines.h"

using namespace VRIX;
using namespace VRIX::capi;

namespace
{
// Google Test calls this TearDown once, after the last test in the program, so the folders stay in
// place while any test still needs them.
class EyewearFolders : public ::testing::Environment
{
public:
    void TearDown() override { orvex::test::RemoveTestFolders(); }
};
// The initialiser does the work: it registers the environment before main starts the tests. Google
// Test owns the object from then on, so it must not be deleted here.
const auto* const g_EyewearFolders = ::testing::AddGlobalTestEnvironment(new EyewearFolders);

using EyewearLog = orvex::test::PlatformLogLines;

// Matches a substring of one captured line, so a message split over two lines would not be found.
bool KitLogged(const orvex::test::KitLogCapture& capture, const std::string& text)
{
    for (const auto& line : capture.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// The sub-system and the platform object are process-wide, so each test installs its own log and
// TearDown takes back what would otherwise reach the next test.
class CEyewear : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvex::test::SetUpTestFolders();
        // A failed ASSERT here skips the test body, but TearDown still runs, with log still null.
        ASSERT_EQ(PLCreateDataFolders(), 0);
        log = new EyewearLog();
        setPlatformObject(log);
    }
    void TearDown() override
    {
        setPlatformObject(nullptr);
        EyewearSubsystem::instance().setTestDevice(nullptr);
        // Saved calibration profiles outlive a test on disk. Left there, they would upset tests
        // that count used profiles from zero. The result is ignored because many tests save none,
        // and media must live until the removal because file points to it.
        const PLLocation media = {kPLLocationMedia, -1};
        const PLLocatedPath file = {CalibrationProfileManager::kFileName, &media};
        PLFileRemove(&file);
        PLGetLastError();
    }
    // The temporary returned by EyewearDeviceProfile lives only until the end of this statement,
    // so the pointer from get() is good for the init call alone. The tests see 1 for a matched
    // display and -2 for one that is not.
    static int32_t Init(int32_t displayType, bool seeThrough)
    {
        return EyewearSubsystem::instance().init(orvex::test::EyewearDeviceProfile(displayType, seeThrough).get());
    }
    EyewearLog* log = nullptr;
};

TEST_F(CEyewear, WithoutAMatchingDisplayEveryQueryAnswersNothing)
{
    EXPECT_EQ(Init(1, true), -2);  // this platform matches no display
    EXPECT_EQ(eyewearIsSupportedDeviceDetected(), 0);
    EXPECT_EQ(eyewearIsSeeThru(), 0);
    EXPECT_EQ(eyewearIsStereoCapable(), 0);
    EXPECT_EQ(eyewearIsStereoEnabled(), 0);
    EXPECT_EQ(eyewearIsStereoGLOnly(), 0);
    EXPECT_EQ(eyewearGetScreenOrientation(), 0);
    EXPECT_EQ(eyewearSetStereo(1), 0);
    EXPECT_TRUE(log->logged("eyewearSetStereo"));
    // Starts at 0 so that the 1 below proves the function wrote its neutral scale even without a
    // device.
    float scale = 0;
    eyewearGetDefaultSceneScale(&scale);
    EXPECT_EQ(scale, 1.0f);
    float m[16];
    // Filled with a non-zero pattern, so the sixteen zeros below must have been written by the
    // call.
    std::memset(m, 0x55, sizeof(m));
    eyewearGetProjectionMatrix(0, 0, m, 3);
    for (float value : m)
        EXPECT_EQ(value, 0.0f);
    EXPECT_TRUE(log->logged("eyewearGetProjectionMatrix"));
    EXPECT_EQ(eyewearCPMGetMaxCount(), 10);
    EXPECT_EQ(eyewearCPMGetUsedCount(), 0);
    EXPECT_EQ(eyewearCPMGetProfileName(1), nullptr);
}

TEST_F(CEyewear, TheDisplayTypeDecidesStereoAndTheCameraProjection)
{
    orvex::test::EyewearPlatformStandIn platform;
    struct Case
    {
        // The type goes into the device profile; the other numbers are expected answers. stereoOn
        // is both the result of eyewearSetStereo(1) and the state reported afterwards.
        int32_t type;
        int32_t init, capable, glOnly, stereoOn;
        float element0;  // of the camera projection 3
    } cases[] = {
        {1, 1, 1, 0, 0, 6.0f},  // stereo without stretch doubles element 0
        {2, 1, 1, 0, 1, 3.0f},
        {3, 1, 1, 1, 1, 3.0f},
        {4, 1, 0, 0, 0, 3.0f},
        {5, 1, 0, 0, 0, 3.0f},
        {6, -2, 0, 0, 0, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // A new capture for each row, so the message expected for type 6 alone cannot be found in
        // lines left by another row.
        orvex::test::KitLogCapture capture;
        ASSERT_EQ(Init(c.type, false), c.init);
        EXPECT_EQ(eyewearIsSupportedDeviceDetected(), c.init == 1 ? 1 : 0);
        EXPECT_EQ(eyewearIsStereoCapable(), c.capable);
        EXPECT_EQ(eyewearIsStereoGLOnly(), c.glOnly);
        // Types 1 to 5 must not log this. Type 6 returns the same -2 as a display that matches
        // nothing, and the message is what tells the two apart.
        EXPECT_EQ(KitLogged(capture, "Unexpected error matching display type in Eyewear sub-system."), c.type == 6);
        EyewearMatrix camera;
        camera.m[0] = 3.0f;
        // The devices in this table are not see-through, so the projection read back is the
        // camera's, and it has to be supplied first. With element 0 at 3, type 1 gives 3 * 2 = 6
        // and the others give 3 back.
        EyewearSubsystem::instance().updateCameraProjection(camera);
        float m[16];
        eyewearGetProjectionMatrix(0, 0, m, 3);
        EXPECT_EQ(m[0], c.element0);
        // Stereo switches on only where the platform drives the display code
        // of a stretched type; the camera's stop puts it aside until its start.
        EXPECT_EQ(eyewearSetStereo(1), c.stereoOn);
        EXPECT_EQ(eyewearIsStereoEnabled(), c.stereoOn);
        // The stop must not forget the request: a row with stereoOn 1 reads 0 while stopped and 1
        // again after the start, with no second eyewearSetStereo.
        EyewearSubsystem::instance().cameraStopped();
        EXPECT_EQ(eyewearIsStereoEnabled(), 0);
        EyewearSubsystem::instance().cameraStarted();
        EXPECT_EQ(eyewearIsStereoEnabled(), c.stereoOn);
        EyewearSubsystem::instance().deinit();
        // Rows that are not capable have stereoOn 0, so every row expects 0 after deinit.
        EXPECT_EQ(eyewearIsStereoEnabled(), c.capable ? 0 : c.stereoOn);
    }
    ASSERT_EQ(Init(4, false), 1);
    EXPECT_EQ(eyewearGetScreenOrientation(), 2);
    float scale = 0;
    eyewearGetDefaultSceneScale(&scale);
    EXPECT_EQ(scale, 1.5f);
}

TEST_F(CEyewear, ThePredictiveSensorFollowsTheCamera)
{
    struct Case
    {
        const char* name;
        int32_t available, open;
        int32_t opensAtInit;
        bool failureLogged;
    } cases[] = {
        {"opens", 1, 0, 1, false},
        // A sensor that fails to open stays enabled: closed and opened again.
        {"fails to open", 1, -1, 1, true},
        {"not available", 0, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built inside the loop so that its open and close counts start at zero for each row.
        orvex::test::EyewearPlatformStandIn platform(c.available, c.open);
        orvex::test::KitLogCapture capture;
        // Initialising succeeds in all three rows: a missing or failing sensor does not stop the
        // eyewear from working.
        ASSERT_EQ(Init(2, false), 1);
        EXPECT_EQ(platform.opens(), c.opensAtInit);
        EXPECT_EQ(KitLogged(capture, "Failed to open predictive sensor"), c.failureLogged);
        EyewearSubsystem::instance().cameraStopped();
        EyewearSubsystem::instance().cameraStarted();
        // One stop and one start: with opensAtInit 1 that is one close and two opens, counting the
        // one at init; with 0 the sensor is never touched.
        EXPECT_EQ(platform.closes(), c.opensAtInit);
        EXPECT_EQ(platform.opens(), 2 * c.opensAtInit);
    }
}

TEST_F(CEyewear, SeeThroughProjectionsComeFromTheProfilesTurnedForTheScreen)
{
    orvex::test::EyewearPlatformStandIn platform;
    ASSERT_EQ(Init(2, true), 1);
    EXPECT_EQ(eyewearIsSeeThru(), 1);
    float left[16], right[16];
    for (int i = 0; i < 16; ++i)
    {
        // Each value names its own index and the sign names the eye, so a swapped element or eye
        // shows: left[5] is 6 and right[5] is -6.
        left[i] = float(i + 1);
        right[i] = float(-i - 1);
    }
    ASSERT_EQ(eyewearCPMSetProjectionMatrix(2, 1, left), 1);
    ASSERT_EQ(eyewearCPMSetProjectionMatrix(2, 2, right), 1);
    // Only a used profile can become active, so the matrices have to be set first. The refused 4
    // below leaves 2 active.
    ASSERT_EQ(eyewearCPMSetActiveProfile(2), 1);
    EXPECT_EQ(eyewearCPMSetActiveProfile(4), 0);  // not used
    EXPECT_EQ(eyewearCPMGetActiveProfile(), 2);
    EXPECT_EQ(eyewearCPMIsProfileUsed(2), 1);
    // Two matrices, one for each eye, still make one used profile.
    EXPECT_EQ(eyewearCPMGetUsedCount(), 1);
    float copy[16] = {};
    // The return value is 0 even though the matrix was copied, so the test compares the contents
    // instead.
    EXPECT_EQ(eyewearCPMGetProjectionMatrix(2, 2, copy), 0);
    EXPECT_EQ(std::memcmp(copy, right, sizeof(copy)), 0);
    EXPECT_TRUE(log->logged("eyewearCPMGetProjectionMatrix"));
    EXPECT_EQ(eyewearCPMGetProjectionMatrix(0, 1, copy), 0);  // outside 1..10: the left default
    // The buffer held -6 here from the right-eye read, so 6, the same as left[5], shows that it
    // was written again.
    EXPECT_EQ(copy[5], 6.0f);

    // Unused profile 7 falls back to the active one; columns 1 and 2 turn
    // to the managed side's axes; orientation 3 is not rotated.
    orvex::test::KitLogCapture capture;
    float m[16];
    eyewearGetProjectionMatrix(1, 7, m, 3);
    EXPECT_TRUE(KitLogged(capture, "Request for empty calibration profile, falling back to active profile."));
    // Elements 4 to 11 are columns 1 and 2: m[4] is -5, while m[0] stays 1 and m[12] stays 13.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i >= 4 && i < 12 ? -left[i] : left[i]) << i;
    // Orientation 2 turns by 90 degrees: column 0 becomes minus column 1,
    // column 1 becomes column 0; 4 by 180 negates both.
    float turned[16];
    eyewearGetProjectionMatrix(1, 2, turned, 2);
    for (int row = 0; row < 4; ++row)
    {
        // From m[0] = 1 and m[4] = -5 come turned[0] = 5 and turned[4] = 1. The turned columns are
        // compared with a tolerance, since the rotation need not come out exact in floats; column
        // 2 takes no part in it and must match exactly.
        EXPECT_NEAR(turned[row], -m[4 + row], 1e-5f) << row;
        EXPECT_NEAR(turned[4 + row], m[row], 1e-5f) << row;
        EXPECT_EQ(turned[8 + row], m[8 + row]);
    }
    // Profile -1 also yields the active profile's matrix.
    eyewearGetProjectionMatrix(1, -1, turned, 4);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(turned[i], -m[i], 1e-5f) << i;
    // Another eye is sixteen zeros, whatever the orientation.
    eyewearGetProjectionMatrix(5, 2, turned, 3);
    for (float value : turned)
        EXPECT_EQ(value, 0.0f);

    // Names, clearing, and the profiles read again when the camera starts.
    EXPECT_EQ(eyewearCPMSetProfileName(3, u"nobody"), 0);
    ASSERT_EQ(eyewearCPMSetProfileName(2, u"Ann"), 1);
    EXPECT_EQ(std::u16string(eyewearCPMGetProfileName(2)), u"Ann");
    // Eye 0 is accepted as well, and one matrix is enough to make profile 6 used.
    ASSERT_EQ(eyewearCPMSetProjectionMatrix(6, 0, right), 1);
    // Empties only the loaded profiles. The count returns to 2, for profiles 2 and 6, with no
    // setter called in between, so the setters must have saved them already.
    EyewearSubsystem::instance().profileManager().clear();
    EXPECT_EQ(eyewearCPMGetUsedCount(), 0);
    EyewearSubsystem::instance().cameraStarted();
    EXPECT_EQ(eyewearCPMGetUsedCount(), 2);
    EXPECT_EQ(eyewearCPMClearProfile(6), 1);
    // Clearing a profile that is no longer used answers 0.
    EXPECT_EQ(eyewearCPMClearProfile(6), 0);
    EXPECT_EQ(eyewearCPMIsProfileUsed(6), 0);
}

TEST_F(CEyewear, TheUserCalibratorAnswersThroughTheInterface)
{
    orvex::test::EyewearPlatformStandIn platform;
    ASSERT_EQ(Init(2, true), 1);  // configures the calibrator from the profile
    EXPECT_EQ(eyewearUserCalibratorGetMinScaleHint(), 0.25f);
    EXPECT_EQ(eyewearUserCalibratorGetMaxScaleHint(), 0.75f);
    EXPECT_EQ(eyewearUserCalibratorIsStereoStretched(), 1);
    const orvex::test::EyeModel eye = orvex::test::StandardEyeModel();
    const auto readings = orvex::test::EyeReadings(eye);
    float result[16] = {};
    EXPECT_EQ(eyewearUserCalibratorGetProjectionMatrix(readings.data(), 4, result), 0);  // not initialised
    EXPECT_TRUE(log->logged("Error: failed to getProjectionMatrix from UserCalibrator"));
    // A zero surface height is refused, and the calibrator needs the successful call after it
    // before it gives a matrix.
    EXPECT_EQ(eyewearUserCalibratorInit(1280, 0, 8, 6), 0);
    ASSERT_EQ(eyewearUserCalibratorInit(1280, 720, eye.targetWidth, eye.targetHeight), 1);
    ASSERT_EQ(eyewearUserCalibratorGetProjectionMatrix(readings.data(), 4, result), 1);
    EXPECT_TRUE(log->logged("eyewearUserCalibratorGetProjectionMatrix"));
    EXPECT_LT(orvex::test::WorstCornerError(eye, readings.data(), 4, result), 0.02);

    // Failures leave the result as it was.
    const std::vector<float> before(result, result + 16);
    auto degenerate = readings;
    for (auto& reading : degenerate)
        reading.scale = reading.centerX = reading.centerY = 0;
    // The same error line was logged before the calibrator was initialised; without clearing, the
    // check below would pass on that old line.
    log->lines.clear();
    EXPECT_EQ(eyewearUserCalibratorGetProjectionMatrix(degenerate.data(), 4, result), 0);
    EXPECT_TRUE(log->logged("Error: failed to getProjectionMatrix from UserCalibrator"));
    EXPECT_EQ(eyewearUserCalibratorGetProjectionMatrix(readings.data(), -3, result), 0);
    EXPECT_EQ(eyewearUserCalibratorGetProjectionMatrix(nullptr, 4, result), 0);
    // One exact comparison covers all three failures: readings that are all zero, a negative count
    // and a null pointer.
    EXPECT_EQ(std::vector<float>(result, result + 16), before);
}
}

// The filter's parameter file as a user writes one: the key table's
// defaults and kinds (squares, lists, flags), its parse order and failure
// rule, the calibration group, profile 1, the mounting rotation's default
// camera-body rotation, and the values that convert but cannot be held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/SensorFusion/SensorFusionParameters.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/support/KitLogCapture.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::WorkingFolder;
using test::WriteText;

// Rounds to single precision first and squares in double, in that order. For 0.05 the single is
// 0.05000000074505806 and its square 0.0025000000745058065; squaring 0.05 as a double would miss
// the exact comparisons below.
double SquareOfSingle(double value)
{
    const double widened = static_cast<double>(static_cast<float>(value));
    return widened * widened;
}

TEST(SensorFusionParameters, DefaultsAreTheKeyTablesSinglePrecisionValuesWidened)
{
    // The rotation is passed in, so the defaults do not depend on which camera the platform
    // reports.
    const SensorFusionParameters p(90);
    EXPECT_EQ(p.gravityNoiseSqr, 0.0025000000745058065);
    EXPECT_EQ(p.gravityNoiseSqr, SquareOfSingle(0.05));
    EXPECT_EQ(p.zeroVelocityNoiseSqr, 0.0002249999899417163);
    // This is 9.79 rounded to single precision and widened. The comparison is exact, so a default
    // kept as the double 9.79 would fail it.
    EXPECT_EQ(p.gravityNorm, 9.789999961853027);
    EXPECT_EQ(p.rotationThreshold, 0.3490999937057495);
    EXPECT_EQ(p.highSpeedRotationThreshold, 6.230000019073486);
    // Not every default goes through single precision: this is 0.025 squared in double. The same
    // number squared from a single would be about 0.00062500002.
    EXPECT_EQ(p.Std0wbias[2], 0.0006250000000000001);
    EXPECT_EQ(p.std0Ombg[0], 0.0003046174150673521);
    // One degree in radians, rounded to single and then squared, gives about 0.000304617415.
    // Squared in double it would be about 0.000304617420, which the exact comparison tells apart.
    EXPECT_EQ(p.std0Ombc[1], SquareOfSingle(M_PI / 180.0));
    EXPECT_EQ(p.accNoiseSqr, 0.010000000000000002);
    // Here the variance itself is the single, 1e-4 widened. Squaring the single nearest 0.01 would
    // give about 9.99999955e-05 instead.
    EXPECT_EQ(p.externalPosePositionVariance, 9.999999747378752e-05);
    EXPECT_EQ(p.externalPoseRotationVariance, 0.00030399998649954796);
    EXPECT_EQ(p.velocityDirectionCosine, static_cast<float>(std::cos(M_PI / 180.0)));
    EXPECT_EQ(p.std0Tbc[0], 2.5e-05);
    EXPECT_EQ(p.std0Tbc[2], 1e-06);
    // The size with the calibration held fixed, which is the default; a file that has it estimated
    // raises the size to 40.
    EXPECT_EQ(p.coreStateSize, 19);
    EXPECT_STREQ(p.parameterFilePath.c_str(), "./sfconfig.txt");
    EXPECT_STREQ(p.warmStartFilePath.c_str(), "./warmStart.txt");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.warmStart.ombcVariance[i], 1e9);

    // The parse order: all 114 keys once, the calibration group right after
    // its switch.
    ASSERT_EQ(SensorFusionParameters::keyCount(), 114);
    EXPECT_STREQ(SensorFusionParameters::keyName(0), "phoneType");
    EXPECT_STREQ(SensorFusionParameters::keyName(33), "fixedCalibration");
    EXPECT_STREQ(SensorFusionParameters::keyName(34), "fixEstimatedCalibration");
    EXPECT_STREQ(SensorFusionParameters::keyName(58), "fastThreshold");
    EXPECT_STREQ(SensorFusionParameters::keyName(113), "mode");
    // One past the last index yields null, so a caller can walk the names until null without
    // knowing the count.
    EXPECT_EQ(SensorFusionParameters::keyName(114), nullptr);
}

TEST(SensorFusionParameters, TheCameraBodyRotationFollowsTheMountingRotation)
{
    // Two components of pi / sqrt(2), about 2.2214, make a vector of length pi, so the rows that
    // use them describe a half turn about a diagonal axis in the x-y plane.
    const double halfTurn = M_PI / std::sqrt(2.0);
    struct Row
    {
        int32_t rotation;
        double ombc[3];
    };
    // Only 0 and 270 have vectors of their own; 180 shares the one of 90. For 0 the expected pi is
    // the single-precision one, about 8.7e-8 away from the double, far more than the tolerance of
    // 1e-15.
    const Row rows[] = {
        {0, {static_cast<double>(static_cast<float>(M_PI)), 0, 0}},
        {270, {halfTurn, halfTurn, 0}},
        {90, {halfTurn, -halfTurn, 0}},
        {-1, {halfTurn, -halfTurn, 0}},  // none reported: 90
        {180, {halfTurn, -halfTurn, 0}},
    };
    for (const Row& row : rows)
    {
        const SensorFusionParameters p(row.rotation);
        // Only -1 is replaced by 90 in the stored rotation. 180 is kept as given, although its
        // vector is that of 90.
        EXPECT_EQ(p.cameraMountingRotation, row.rotation == -1 ? 90 : row.rotation);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p.ombc[i], row.ombc[i], 1e-15) << row.rotation;
    }
    // What the platform's camera 0 reports: none, a back camera, a front one.
    namespace media = orvex::media;
    // Closes the camera first, so that the query has no open camera to report and returns -1.
    PLCameraDeinit();
    EXPECT_EQ(SensorFusionParameters::queryCameraMountingRotation(), -1);
    // The default constructor asks the platform itself. With no camera it falls back to 90, whose
    // second component is negative.
    EXPECT_LT(SensorFusionParameters().ombc[1], 0.0);
    for (auto [position, rotation] : {std::pair{media::CaptureDevicePosition::kBack, 90},
                                      std::pair{media::CaptureDevicePosition::kFront, 270}})
    {
        // The device list is process-wide state, so each pass installs its single camera before
        // the init and closes the camera again at its end.
        media::SetVideoCaptureDevices({std::make_shared<media::CaptureDevice>("Camera", position)});
        ASSERT_EQ(PLCameraInit(), 0);
        EXPECT_EQ(SensorFusionParameters::queryCameraMountingRotation(), rotation);
        const SensorFusionParameters p;
        EXPECT_EQ(p.cameraMountingRotation, rotation);
        // The sign of the second component is what separates the two cameras: positive for the
        // front one at 270, negative for the back one at 90.
        EXPECT_NEAR(p.ombc[1], rotation == 270 ? halfTurn : -halfTurn, 1e-15);
        PLCameraDeinit();
    }
    // Empties the device list so that tests run later in this process do not find the front
    // camera.
    media::SetVideoCaptureDevices({});
}

// One file text, the result its load must return, and a check of the parameters afterwards. The
// check runs after failed loads too, which is how the cases pin down what a stopped load leaves
// behind.
struct LoadCase
{
    const char* name;
    std::string text;
    bool loads;
    std::function<void(const SensorFusionParameters&)> check;
};

class ParameterFile : public ::testing::Test
{
protected:
    // Writes the text to the fixture's one path and loads it from there, so a test can call this
    // repeatedly with different texts.
    bool load(SensorFusionParameters& p, const std::string& text)
    {
        WriteText(path, text);
        return p.loadParameterFile(path.c_str());
    }

    // Must stay declared before the path: members are initialised in declaration order, and the
    // path is made from the folder.
    WorkingFolder folder;
    std::string path = folder.file("params.txt");
};

TEST_F(ParameterFile, EachKeyKindParsesAsTheTableSays)
{
    const SensorFusionParameters defaults(90);
    const std::vector<LoadCase> cases = {
        {"empty", "", true, [&](const SensorFusionParameters& p) {
             EXPECT_EQ(p.maxAugmentedFeatures, 20);
             EXPECT_EQ(p.minNumInitFeat, 10);
             EXPECT_EQ(p.std0Vsb, 0.1);
         }},
        {"comments and unknown keys", "# a note\nunknownKey = 4\nMODE = 1\n  \n#mode = 1\n", true,
         [&](const SensorFusionParameters& p) {
             // Neither line sets the mode: key names are case-sensitive, so MODE is an unknown
             // key, and the other line is a comment.
             EXPECT_EQ(p.mode, 0);
             EXPECT_EQ(p.minNumInitFeat, 10);
         }},
        {"integer with a tail", "maxAugmentedFeatures = 12abc\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.maxAugmentedFeatures, 12); }},
        {"flag 2", "useWarmStart = 2\n", true, [](const SensorFusionParameters& p) { EXPECT_FALSE(p.useWarmStart); }},
        {"flag 1", "useWarmStart = 1\n", true, [](const SensorFusionParameters& p) { EXPECT_TRUE(p.useWarmStart); }},
        {"list of one", "tbc = 0.5\n", true,
         [](const SensorFusionParameters& p) {
             // This list accepts fewer than three numbers, and even none in the next case, with
             // the other components at zero. Keys such as fastThreshold, ombg and ombc fail the
             // load when a number is missing.
             EXPECT_EQ(p.tbc[0], 0.5);
             EXPECT_EQ(p.tbc[1], 0.0);
             EXPECT_EQ(p.tbc[2], 0.0);
         }},
        {"list of words", "tbc = one two three\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.tbc[0] + p.tbc[1] + p.tbc[2], 0.0); }},
        {"list of four", "kg = 1 2 3 4\n", true,
         [](const SensorFusionParameters& p) {
             // A fourth number does not fail the load; the first three are taken in order.
             EXPECT_EQ(p.kg[0], 1.0);
             EXPECT_EQ(p.kg[2], 3.0);
         }},
        {"plain double", "std0Tsb = 0.5\n", true, [](const SensorFusionParameters& p) { EXPECT_EQ(p.std0Tsb, 0.5); }},
        {"double squared, three", "std0Kg = 0.01\n", true,
         [](const SensorFusionParameters& p) {
             // The file gives one standard deviation and all three entries hold its square, 0.01 *
             // 0.01. This key is squared in double, so the comparison allows for rounding in the
             // last places.
             for (double v : p.std0Kg)
                 EXPECT_DOUBLE_EQ(v, 0.0001);
         }},
        {"single squared, three", "Std0wbias = 0.1\n", true,
         [](const SensorFusionParameters& p) {
             // The file value is rounded to single before squaring: 0.1 becomes 0.10000000149,
             // whose square is 0.0100000002980. Squared in double it would be
             // 0.010000000000000002.
             for (double v : p.Std0wbias)
                 EXPECT_EQ(v, 0.010000000298023226);
         }},
        {"three doubles each squared", "std0Tbc = 0.1 0.2 0.3\n", true,
         [](const SensorFusionParameters& p) { EXPECT_DOUBLE_EQ(p.std0Tbc[2], 0.09); }},
        {"key of another case", "Maxage = 0.3\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.maxAge, 0.5f); }},
        {"key after a blank", " maxAge = 0.3\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.maxAge, 0.5f); }},
        {"comment after the value", "maxAge = 0.3 # shorter\r\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.maxAge, 0.3f); }},
        {"key given twice", "minNCCVal = 70\nminNCCVal = 90\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.minNCCVal, 90); }},
        {"fixed calibration ignores its group", "fixedCalibration = 1\nstd0knThreshold = 0.5\n", true,
         [&](const SensorFusionParameters& p) {
             EXPECT_EQ(p.std0knThreshold, defaults.std0knThreshold);
             EXPECT_EQ(p.coreStateSize, 19);
         }},
        {"estimated calibration reads its group", "fixedCalibration = 0\nstd0knThreshold = 0.5\n", true,
         [](const SensorFusionParameters& p) {
             // The value is stored squared, 0.5 * 0.5 = 0.25, and the state grows from 19 to 40
             // entries once the calibration is estimated.
             EXPECT_EQ(p.std0knThreshold, 0.25);
             EXPECT_EQ(p.coreStateSize, 40);
         }},
        {"mode 1 applies profile 1 last", "mode = 1\nminNumInitFeat = 7\nstd0Vsb = 0.5\n", true,
         [](const SensorFusionParameters& p) {
             // The file's 7 and 0.5 are both overwritten, because the profile is applied after the
             // keys are stored.
             EXPECT_EQ(p.minNumInitFeat, 3);
             EXPECT_EQ(p.std0Vsb, 0.01);
         }},
        {"mode 2 applies nothing", "mode = 2\nminNumInitFeat = 7\n", true,
         [](const SensorFusionParameters& p) { EXPECT_EQ(p.minNumInitFeat, 7); }},
        {"two numbers for three", "maxAge = 0.25\nfastThreshold = 9 8\nminNCCVal = 50\n", false,
         [](const SensorFusionParameters& p) {
             EXPECT_EQ(p.maxAge, 0.25f);  // before it: stored
             // The default stays whole: the 9 that did convert is not stored, so a short list
             // never leaves a half-written value.
             EXPECT_EQ(p.fastThreshold[0], 80);
             EXPECT_EQ(p.minNCCVal, 85);  // after it: not looked at
         }},
        {"no number", "delta = none\nmode = 1\n", false,
         [](const SensorFusionParameters& p) {
             EXPECT_EQ(p.delta, -0.025);
             EXPECT_EQ(p.minNumInitFeat, 10);  // no profile
         }},
    };
    for (const LoadCase& c : cases)
    {
        // Each case starts from fresh defaults, so no value carries over from the case before.
        SensorFusionParameters p(90);
        EXPECT_EQ(load(p, c.text), c.loads) << c.name;
        // The path is recorded whether or not the load succeeds.
        EXPECT_STREQ(p.parameterFilePath.c_str(), path.c_str()) << c.name;
        SCOPED_TRACE(c.name);
        c.check(p);
    }
}

// Values that convert but that the filter cannot hold fail as values that
// do not convert: the load stops there, and the caller falls back to
// profile 1.
TEST_F(ParameterFile, ValuesTheFilterCannotHoldFailTheLoad)
{
    struct Row
    {
        const char* text;
        bool loads;
    };
    // Pairs of rows sit on either side of a limit. With 64 features, a delay line of 9 gives 40 +
    // 66 + 192 = 298 and loads, while 10 gives 304 and fails. The 40 is the size with estimated
    // calibration, and it counts even though these files keep the calibration fixed. Overflow
    // depends on the key's kind: 1e39 is too large for a single, 1e200 only once squared, and
    // 1e400 for any double.
    const Row rows[] = {
        {"maxAugmentedFeatures = 0", false},
        {"maxAugmentedFeatures = 64", true},
        {"maxAugmentedFeatures = 65", false},
        {"delayLineSize = 1", false},
        {"delayLineSize = 20", true},
        {"delayLineSize = 21", false},
        {"maxUninitializedFeatures = 0", false},
        {"maxUninitializedFeatures = 4096", true},
        {"maxUninitializedFeatures = 4097", false},
        // 40 + 6 (delay line + 2) + 3 features may not pass 300.
        {"maxAugmentedFeatures = 64\ndelayLineSize = 9", true},
        {"maxAugmentedFeatures = 64\ndelayLineSize = 10", false},
        {"maxAugmentedFeatures = 42\ndelayLineSize = 20", true},
        {"maxAugmentedFeatures = 43\ndelayLineSize = 20", false},
        {"minNumInitFeat = -1", false},
        {"numFramesZeroMeas = -3", false},
        {"blowupcntr = 0", true},
        {"gravityNorm = 0", false},
        {"gravityNorm = -9.8", false},
        {"phoneType = 99999999999", false},
        {"maxAge = nan", false},
        {"std0Vsb = inf", false},
        {"std0Kg = 1e200", false},  // its square is not finite
        {"std0Vsb = 1e200", false},  // nor is the variance made of it
        {"Std0abias = 1e39", false},
        {"tbc = 0.1 nan", false},
        {"ombc = 1e400 0 0", false},
    };
    for (const Row& row : rows)
    {
        SensorFusionParameters p(90);
        // The mode is the last key in the table, so adding it to each text shows whether the load
        // got to the end.
        EXPECT_EQ(load(p, std::string(row.text) + "\nmode = 1\n"), row.loads) << row.text;
        EXPECT_EQ(p.mode, row.loads ? 1 : 0) << row.text;
        // Holds after failed loads too: a rejected value, or a pair that is too large together,
        // must not remain in the parameters.
        EXPECT_LE(40 + 6 * (p.delayLineSize + 2) + 3 * p.maxAugmentedFeatures, 300) << row.text;
        EXPECT_TRUE(std::isfinite(p.gravityNorm) && p.gravityNorm > 0) << row.text;
    }
}

TEST_F(ParameterFile, FiveKeysSayWhyTheyFailed)
{
    for (const char* key : {"changpixthrshld", "blowupcntr", "speedthrshldblowup", "ombg", "ombc"})
    {
        // The two vector keys need three numbers, so two numbers fail them; the three scalar keys
        // get a word instead.
        const std::string value = std::string(key).rfind("omb", 0) == 0 ? "1 2" : "x";
        // A new capture for each key, so that a message logged for an earlier key cannot satisfy
        // this one.
        orvex::test::KitLogCapture log;
        SensorFusionParameters p(90);
        EXPECT_FALSE(load(p, std::string(key) + " = " + value + "\n"));
        const std::string expected =
            "Failed parsing '" + std::string(key) + "' (" + value + ") setting in config file '" + path + "'";
        bool found = false;
        // Searches all lines at level 1 for the text, so other messages around it do not matter.
        for (const auto& line : log.Lines())
            found = found || (line.level == 1 && line.text.find(expected) != std::string::npos);
        EXPECT_TRUE(found) << expected;
    }
    // A value out of range for one of them says the same.
    orvex::test::KitLogCapture log;
    SensorFusionParameters p(90);
    EXPECT_FALSE(load(p, "blowupcntr = -5\n"));
    // Stops the test here when nothing was logged, since taking the last element of an empty list
    // is undefined.
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_NE(log.Lines().back().text.find("Failed parsing 'blowupcntr' (-5)"), std::string::npos);
}

TEST_F(ParameterFile, WhatIsNotAReadableFileFailsAndChangesOnlyThePath)
{
    const SensorFusionParameters defaults(90);
    std::filesystem::create_directory(folder.file("a-folder"));
    // Asserted because a fifo that was not created would fail as a missing file and leave this
    // case untested.
    ASSERT_EQ(mkfifo(folder.file("a-fifo").c_str(), 0600), 0);  // opening it must not wait for a writer
    std::string big(kMaxSensorFusionFileBytes + 1, '#');
    // The file starts with a valid setting and exceeds the size limit. The mode staying 0 below
    // shows that an oversized file is refused whole, not read up to the limit.
    WriteText(folder.file("big.txt"), "mode = 1\n" + big);
    for (const std::string& name :
         {folder.file("missing.txt"), folder.file("a-folder"), folder.file("a-fifo"), folder.file("big.txt")})
    {
        SensorFusionParameters p(90);
        EXPECT_FALSE(p.loadParameterFile(name.c_str())) << name;
        EXPECT_STREQ(p.parameterFilePath.c_str(), name.c_str());
        EXPECT_EQ(p.mode, 0);
        EXPECT_EQ(p.minNumInitFeat, defaults.minNumInitFeat);
    }
}

TEST(SensorFusionParameters, ProfileOneReplacesItsGroupAndNothingElse)
{
    SensorFusionParameters p(90);
    const SensorFusionParameters before(90);
    // Any number other than 1 must leave the parameters alone; the 7 checked next is still the
    // default, which profile 1 then turns into 3.
    p.applyProfile(2);
    EXPECT_EQ(p.minAugmentedFeatures, 7);
    p.applyProfile(1);
    EXPECT_EQ(p.minAugmentedFeatures, 3);
    EXPECT_EQ(p.std0Vsb, 0.01);
    EXPECT_EQ(p.depthBootstrapfeature, 0.6931);
    EXPECT_TRUE(p.useZeroVelocityUpdates);
    EXPECT_TRUE(p.processInitialIMU);
    EXPECT_EQ(p.numInitIMUIgnore, 10);
    EXPECT_EQ(p.numInitIMUAverage, 30);
    EXPECT_TRUE(p.velocitySoftReset);
    EXPECT_EQ(p.minNumFeatBootstrap, 3);
    EXPECT_EQ(p.velocityCovarianceMultiplier, 1.0);
    EXPECT_EQ(p.minNumInitFeat, 3);
    EXPECT_EQ(p.blowupcntr, 25);
    // Compared with the single-precision 0.1, which differs from the double 0.1 under an exact
    // comparison.
    EXPECT_EQ(p.speedthrshldblowup, 0.1f);
    EXPECT_TRUE(p.velocityDirectionCheck);
    EXPECT_EQ(p.velocityDirectionCosine, before.velocityDirectionCosine);
    EXPECT_EQ(p.velocityDirectionFrames, 5);
    // Untouched.
    EXPECT_EQ(p.maxAugmentedFeatures, before.maxAugmentedFeatures);
    // These fields are compared with a second default object instead of literals, so the check
    // still holds if a default changes.
    EXPECT_EQ(p.std0Gamma, before.std0Gamma);
    EXPECT_EQ(p.enableReset, before.enableReset);
    EXPECT_EQ(p.numFramesZeroMeas, before.numFramesZeroMeas);
}
}
}

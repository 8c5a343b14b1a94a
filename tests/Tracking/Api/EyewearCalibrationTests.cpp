// The user calibrator over readings made from a known eye and display: the
// projection it answers must carry each reading's target corners onto the
// rectangle the user aligned them with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "tests/support/EyewearFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::EyeReadings;
using orvex::test::WorstCornerError;

class EyewearCalibrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EyewearDescription section;
        section.displayType = 2;  // stretched: one eye sees the whole surface
        section.eyeToScreenZ = float(eye.e);
        section.eyeToCameraZ = float(eye.translation[2]);
        calibrator.configure(section);
        ASSERT_TRUE(calibrator.init(1280, 720, eye.targetWidth, eye.targetHeight));
    }
    orvex::test::EyeModel eye = orvex::test::StandardEyeModel();
    EyewearUserCalibrator calibrator;
};

TEST_F(EyewearCalibrationTest, KnownEyeAndDisplayAreRecovered)
{
    const auto readings = EyeReadings(eye);
    float out[16];
    ASSERT_TRUE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out));
    EXPECT_LT(WorstCornerError(eye, readings.data(), int32_t(readings.size()), out), 0.02);  // 1% of the height

    // The search lands on the display's diagonal and the eye's pose.
    const ProjectionSolver& solver = calibrator.solver();
    EXPECT_NEAR(solver.refinedIntrinsics()[2], eye.focal(), 1e-3 * eye.focal());
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(solver.translation()[i], eye.translation[i], 1e-3) << i;

    // Depth row from near 2 and far 5000 whatever the profile holds.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[4 * c + 2], 5002.0 / 4998.0 * out[4 * c + 3], 1e-5) << c;
    EXPECT_NEAR(out[14], 5002.0 / 4998.0 * out[15] - 20000.0 / 4998.0, 1e-4);
    // Two readings are enough.
    float fromTwo[16];
    ASSERT_TRUE(calibrator.getProjectionMatrix(readings.data(), 2, fromTwo));
    EXPECT_LT(WorstCornerError(eye, readings.data(), 2, fromTwo), 0.02);
}

TEST_F(EyewearCalibrationTest, AnOffCentreEyeWithUnsteadyReadingsStaysWithinOnePercent)
{
    eye.cx = 0.03;
    eye.cy = -0.02;
    const auto readings = EyeReadings(eye, 0.004);
    float out[16];
    ASSERT_TRUE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out));
    EXPECT_LT(WorstCornerError(eye, readings.data(), int32_t(readings.size()), out), 0.02);
}

TEST_F(EyewearCalibrationTest, DegenerateReadingsFailInsteadOfAnsweringNonFiniteMatrices)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        void (*spoil)(EyewearCalibrationReading&, float);
    } cases[] = {
        {"rectangles of no size",
         [](EyewearCalibrationReading& r, float) {
             r.scale = 0;
             r.centerX = r.centerY = 0;
         }},
        {"no rotation",
         [](EyewearCalibrationReading& r, float) {
             for (int i = 0; i < 12; ++i)
                 if (i % 4 != 3)
                     r.pose[i] = 0;
         }},
        {"not a number", [](EyewearCalibrationReading& r, float value) { r.centerX = value; }},
    };
    for (const Case& c : cases)
    {
        auto readings = EyeReadings(eye);
        for (auto& reading : readings)
            c.spoil(reading, nan);
        float out[16] = {};
        EXPECT_FALSE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out)) << c.name;
    }
    // The calibrator is still usable afterwards.
    const auto readings = EyeReadings(eye);
    float out[16];
    EXPECT_TRUE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out));
}
}
}

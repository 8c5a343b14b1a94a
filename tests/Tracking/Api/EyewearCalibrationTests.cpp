// The user calibrator over readings made from a known eye and display: the
// projection it answers must carry each reading's target corners onto the
// rectangle the user aligned them with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "tests/support/KitLogCapture.h"

namespace VRIX
{
namespace
{
// An eye placed relative to the camera (eye = R . camera + t) looking at a
// virtual display e length units away whose diagonal is u units long, with
// principal point (cx, cy) in display units (x scaled to [-1, 1]).
struct EyeModel
{
    double rotation[9];
    double translation[3];
    double e;
    double u;
    double cx, cy;
};

constexpr int32_t kSurfaceWidth = 1280;
constexpr int32_t kSurfaceHeight = 720;
constexpr int32_t kTargetWidth = 8;
constexpr int32_t kTargetHeight = 6;
constexpr double kAspect = double(kSurfaceWidth) / kSurfaceHeight;

void RotationXY(double ax, double ay, double out[9])
{
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    const double rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = ry[r * 3] * rx[c] + ry[r * 3 + 1] * rx[3 + c] + ry[r * 3 + 2] * rx[6 + c];
}

double Focal(const EyeModel& eye)
{
    return std::sqrt(4 * kAspect * kAspect + 4) / eye.u * eye.e;
}

// The reading a user makes with the target facing the eye, its centre at
// (x, y, z) in the eye's frame: the pose is the camera's view of it.
EyewearCalibrationReading ReadingAt(const EyeModel& eye, double x, double y, double z, double jitter = 0)
{
    const double f = Focal(eye);
    const double facing[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    EyewearCalibrationReading reading;
    const double centre[3] = {x - eye.translation[0], y - eye.translation[1], z - eye.translation[2]};
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            double sum = 0;
            for (int j = 0; j < 3; ++j)
                sum += eye.rotation[j * 3 + r] * facing[j * 3 + c];
            reading.pose[r * 4 + c] = float(sum);
        }
        reading.pose[r * 4 + 3] = float(eye.rotation[r] * centre[0] + eye.rotation[3 + r] * centre[1] +
                                        eye.rotation[6 + r] * centre[2]);
    }
    reading.scale = float(f * kTargetHeight / 2 / z);
    reading.centerX = float(f * x / z + kAspect * eye.cx + jitter);
    reading.centerY = float(eye.cy - f * y / z - jitter);
    return reading;
}

// The largest distance, in display units, between a reading's target corners
// carried through the column-major projection and its rectangle's corners.
double WorstCornerError(const EyewearCalibrationReading* readings, int count, const float out[16])
{
    const double k = double(kTargetWidth) / kTargetHeight;
    const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    double worst = 0;
    for (int i = 0; i < count; ++i)
    {
        const EyewearCalibrationReading& reading = readings[i];
        for (const auto& sign : signs)
        {
            const double local[3] = {sign[0] * kTargetWidth / 2.0, sign[1] * kTargetHeight / 2.0, 0};
            double camera[4] = {0, 0, 0, 1};
            for (int r = 0; r < 3; ++r)
                camera[r] = reading.pose[r * 4] * local[0] + reading.pose[r * 4 + 1] * local[1] +
                            reading.pose[r * 4 + 2] * local[2] + reading.pose[r * 4 + 3];
            double clip[4] = {};
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    clip[r] += out[4 * c + r] * camera[c];
            const double x = clip[0] / clip[3] * kAspect;
            const double y = clip[1] / clip[3];
            const double wantX = reading.centerX + sign[0] * k * reading.scale;
            const double wantY = reading.centerY + sign[1] * reading.scale;
            worst = std::fmax(worst, std::hypot(x - wantX, y - wantY));
        }
    }
    return worst;
}

class EyewearCalibrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EyewearProfileSection section;
        section.displayType = 2;  // stretched: one eye sees the whole surface
        section.eyeToScreenZ = 25;
        section.eyeToCameraZ = 4;
        calibrator.configure(section);
        ASSERT_TRUE(calibrator.init(kSurfaceWidth, kSurfaceHeight, kTargetWidth, kTargetHeight));
        RotationXY(-0.035, 0.07, eye.rotation);
        const double translation[3] = {3, -2, section.eyeToCameraZ};
        std::memcpy(eye.translation, translation, sizeof(translation));
        eye.e = section.eyeToScreenZ;
        eye.u = 12;
        eye.cx = eye.cy = 0;
    }
    std::vector<EyewearCalibrationReading> Readings(double jitter = 0) const
    {
        return {ReadingAt(eye, -2, 1, 60, jitter), ReadingAt(eye, 3, -1.5, 80, -jitter),
                ReadingAt(eye, 0, 2, 100, jitter), ReadingAt(eye, 1, 0, 70, -jitter)};
    }
    EyewearUserCalibrator calibrator;
    EyeModel eye{};
};

TEST_F(EyewearCalibrationTest, KnownEyeAndDisplayAreRecovered)
{
    const auto readings = Readings();
    float out[16];
    ASSERT_TRUE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out));
    EXPECT_LT(WorstCornerError(readings.data(), int32_t(readings.size()), out), 0.02);

    // The search lands on the display's diagonal and the eye's pose.
    const ProjectionSolver& solver = calibrator.solver();
    EXPECT_NEAR(solver.refinedIntrinsics()[2], Focal(eye), 1e-3 * Focal(eye));
    EXPECT_NEAR(solver.translation()[2], eye.translation[2], 1e-6);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(solver.translation()[i], eye.translation[i], 1e-3) << i;

    // Depth row from near 2 and far 5000 whatever the profile holds.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[4 * c + 2], 5002.0 / 4998.0 * out[4 * c + 3], 1e-5) << c;
    EXPECT_NEAR(out[14], 5002.0 / 4998.0 * out[15] - 20000.0 / 4998.0, 1e-4);
    // Two readings are enough.
    float fromTwo[16];
    ASSERT_TRUE(calibrator.getProjectionMatrix(readings.data(), 2, fromTwo));
    EXPECT_LT(WorstCornerError(readings.data(), 2, fromTwo), 0.02);
}

TEST_F(EyewearCalibrationTest, AnOffCentreEyeWithUnsteadyReadingsStaysWithinOnePercent)
{
    eye.cx = 0.03;
    eye.cy = -0.02;
    const auto readings = Readings(0.004);
    float out[16];
    ASSERT_TRUE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out));
    EXPECT_LT(WorstCornerError(readings.data(), int32_t(readings.size()), out), 0.02);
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
        auto readings = Readings();
        for (auto& reading : readings)
            c.spoil(reading, nan);
        float out[16] = {};
        EXPECT_FALSE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out)) << c.name;
    }
    // The calibrator is still usable afterwards.
    const auto readings = Readings();
    float out[16];
    EXPECT_TRUE(calibrator.getProjectionMatrix(readings.data(), int32_t(readings.size()), out));
}
}
}

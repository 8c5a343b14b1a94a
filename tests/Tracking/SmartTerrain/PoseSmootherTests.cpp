// The pose smoother: empty stages start at the first pose, a steady pose
// stays put with any lead, a steady motion is led ahead, a NaN empties
// every stage, and empty stages leave the output alone.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/SmartTerrain/Hooks/PoseSmoother.h"

namespace VRIX
{
namespace
{
// A turn of `angle` about z, then the translation.
void Pose(float angle, float x, float y, float z, float pose[12])
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float values[12] = {c, -s, 0, s, c, 0, 0, 0, 1, x, y, z};
    for (int i = 0; i < 12; ++i)
        pose[i] = values[i];
}
}

TEST(PoseSmoother, SteadyPosesStayAndMotionIsLed)
{
    PoseSmoother smoother;
    float out[12] = {};
    smoother.estimate(1.0f, out);
    EXPECT_EQ(out[9], 0.0f) << "empty stages write nothing";
    float pose[12];
    Pose(0.3f, 1, 2, 3, pose);
    for (int i = 0; i < 5; ++i)
        smoother.update(pose);
    for (float lead : {0.0f, 2.0f})
    {
        smoother.estimate(lead, out);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(out[i], pose[i], 1e-5f) << i;
    }
    // A steady translation of 1 per step: the double stage tracks it
    // without lag at lead 0 once settled, and one step ahead at lead 1.
    PoseSmoother moving;
    for (int step = 0; step <= 40; ++step)
    {
        Pose(0, static_cast<float>(step), 0, 0, pose);
        moving.update(pose);
    }
    moving.estimate(0.0f, out);
    EXPECT_NEAR(out[9], 40.0f, 1e-3f);
    moving.estimate(1.0f, out);
    EXPECT_NEAR(out[9], 41.0f, 1e-3f);
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
}

TEST(PoseSmoother, ANotANumberEmptiesEveryStage)
{
    PoseSmoother smoother;
    float pose[12];
    Pose(0, 1, 1, 1, pose);
    smoother.update(pose);
    smoother.s2[1] = std::nanf("");
    Pose(0, 5, 6, 7, pose);
    smoother.update(pose);
    float out[12];
    smoother.estimate(0.0f, out);
    EXPECT_FLOAT_EQ(out[9], 5.0f);
    EXPECT_FLOAT_EQ(out[11], 7.0f);
    smoother.reset();
    EXPECT_EQ(smoother.q1[0], PoseSmoother::kEmpty);
}
}

// The pose smoother: empty stages start at the first pose, a steady pose
// stays put with any lead, a steady motion is led ahead, a NaN empties
// every stage, and empty stages leave the output alone; a gain of 0 holds
// the stages; quaternions are kept with w >= 0; the quaternion of a
// rotation by each of its four branches.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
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

// Gains of 0 keep the stages where the first sample put them; either stage
// of a part empty starts both at the sample.
TEST(PoseSmoother, GainZeroHoldsTheStagesAndAnEmptyStageRestartsBoth)
{
    PoseSmoother smoother;
    smoother.rotationGain = smoother.translationGain = 0.0f;
    float first[12], second[12], out[12];
    Pose(0.2f, 1, 2, 3, first);
    Pose(1.1f, -4, 5, 9, second);
    smoother.update(first);
    smoother.update(second);
    smoother.estimate(0.0f, out);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], first[i], 1e-6f) << i;

    smoother.s2[0] = PoseSmoother::kEmpty;
    smoother.update(second);
    EXPECT_EQ(smoother.s1[0], second[9]) << "both translation stages restart";
    EXPECT_EQ(smoother.s2[2], second[11]);
    EXPECT_NEAR(smoother.q1[3], std::cos(0.1f), 1e-6f) << "the rotation stages held";
}

// A turn of 210 degrees about x has a quaternion whose w is negative by the
// formula: kept flipped (w >= 0), it is still the same rotation.
TEST(PoseSmoother, QuaternionsAreKeptWithNonNegativeW)
{
    const float c = std::cos(210.0f * float(M_PI) / 180.0f), s = std::sin(210.0f * float(M_PI) / 180.0f);
    const float pose[12] = {1, 0, 0, 0, c, -s, 0, s, c, 0, 0, 0};
    float q[4];
    QuaternionFromRotation(pose, q);
    ASSERT_LT(q[3], 0.0f);
    PoseSmoother smoother;
    smoother.update(pose);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(smoother.q1[i], -q[i]) << i;
    float out[12];
    smoother.estimate(0.0f, out);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out[i], pose[i], 1e-5f) << i;
}

// Rotations that take each branch (a positive trace, then the largest of
// the three diagonal entries): a unit quaternion of the same rotation.
TEST(QuaternionFromRotation, EachBranchGivesTheRotationsUnitQuaternion)
{
    struct Case
    {
        float axis[3];
        float degrees;
    };
    const Case cases[] = {{{0.3f, -0.5f, 0.8f}, 40}, {{1, 0.1f, 0.2f}, 170}, {{0.1f, 1, -0.2f}, 175},
                          {{0.2f, -0.1f, 1}, 160}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.degrees);
        float r[9];
        AxisAngleToRotation(k.axis[0], k.axis[1], k.axis[2], k.degrees * float(M_PI) / 180.0f, r);
        float q[4];
        QuaternionFromRotation(r, q);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
        float back[9];
        QuaternionToRotation(q, back);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back[i], r[i], 1e-5f) << i;
    }
}
}

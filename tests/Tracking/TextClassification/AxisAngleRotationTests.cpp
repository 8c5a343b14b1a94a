// The rotation of a rotation vector: the zero vector, a quarter turn, the
// series below an angle of 0.01 against the closed form just above it.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX
{
TEST(AxisAngleRotation, ZeroQuarterTurnAndSmallAngles)
{
    float r[9];
    const float zero[3] = {0, 0, 0};
    RotationFromAxisAngle(zero, r);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r[i], i % 4 == 0 ? 1.0f : 0.0f);
    const float quarter[3] = {0, 0, 1.5707963f};
    RotationFromAxisAngle(quarter, r);
    const float expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], expected[i], 1e-6f) << i;
    // Either side of 0.01 the two forms agree.
    for (float angle : {0.0099f, 0.0101f})
    {
        const float v[3] = {angle * 0.6f, 0, angle * 0.8f};
        RotationFromAxisAngle(v, r);
        EXPECT_NEAR(r[1], -std::sin(angle) * 0.8f, 1e-7f);
        EXPECT_NEAR(r[0], 1 - (1 - std::cos(angle)) * 0.64f, 1e-7f);
        EXPECT_NEAR(r[0] * r[0] + r[3] * r[3] + r[6] * r[6], 1.0f, 1e-6f);
    }
}
}

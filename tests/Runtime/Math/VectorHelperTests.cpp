/*
 * Checks the vector helpers mainly on inputs that have no direction of their own, such as zero,
 * parallel, tiny or huge vectors, and the conversion between float and byte colours. Degenerate
 * input must give a defined axis and not NaN.
 */
#include <gtest/gtest.h>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

TEST(VectorHelpers, OrthoNormalize)
{
    Vector3f a(0, 0, 0), b(0, 3, 0);
    // A zero first vector is replaced by the x axis; the second is already perpendicular to it and
    // is just scaled to length 1.
    OrthoNormalize(a, b);
    EXPECT_EQ(Vector3f(1, 0, 0), a);
    EXPECT_EQ(Vector3f(0, 1, 0), b);

    a = Vector3f(0, 0, 2);
    b = Vector3f(0, 0, -7);  // parallel to a
    OrthoNormalize(a, b);
    EXPECT_EQ(Vector3f(0, 0, 1), a);
    // Removing the part of b along a leaves nothing, so b becomes the perpendicular that
    // OrthoNormalVector picks for a.
    EXPECT_EQ(OrthoNormalVector(a), b);
    EXPECT_EQ(0.0f, Dot(a, b));

    a = Vector3f(1, 2, 3);
    b = Vector3f(-1, 0.5f, 4);
    OrthoNormalize(a, b);
    EXPECT_NEAR(1.0f, Magnitude(a), 1e-6f);
    EXPECT_NEAR(1.0f, Magnitude(b), 1e-6f);
    EXPECT_NEAR(0.0f, Dot(a, b), 1e-6f);
}

TEST(VectorHelpers, OrthoNormalVectorIsPerpendicular)
{
    // The last input has a length of about 1.22, so the result must have unit length even when the
    // input has not.
    for (const Vector3f& n : {Vector3f(0, 0, 1), Vector3f(1, 0, 0), Vector3f(0.3f, -0.4f, 0.866f), Vector3f(0, 1, 0.7f)})
    {
        const Vector3f p = OrthoNormalVector(n);
        EXPECT_NEAR(0.0f, Dot(n, p), 1e-6f);
        EXPECT_NEAR(1.0f, Magnitude(p), 1e-6f);
    }
}

TEST(VectorHelpers, NormalizeRobust)
{
    // Starts at -1 so that the 0 expected for a zero vector must have been written by the call.
    float inverseLength = -1;
    EXPECT_EQ(Vector3f(0, 1, 0), NormalizeRobust(Vector3f(0, 0, 0), inverseLength));
    EXPECT_EQ(0.0f, inverseLength);
    EXPECT_EQ(Vector3f(0, 1, 0), NormalizeRobust(Vector3f(0.00001f, -0.00001f, 0), inverseLength))
        << "components within 0.00001 count as zero";
    EXPECT_EQ(0.0f, inverseLength);

    // (3, 3, 0): x is dominant on a tie; the others are divided by it first.
    const float m = static_cast<float>(1.0 / std::sqrt(2.0));
    EXPECT_EQ(Vector3f(m, m, 0), NormalizeRobust(Vector3f(3, 3, 0), inverseLength));
    EXPECT_EQ(m / 3.0f, inverseLength);

    // The x component is below the threshold and is dropped, which leaves a pure z direction of
    // length 0.001.
    EXPECT_EQ(Vector3f(0, 0, -1), NormalizeRobust(Vector3f(0.000005f, 0, -1e-3f), inverseLength));
    EXPECT_FLOAT_EQ(1000.0f, inverseLength);
    const Vector3f v = NormalizeRobust(Vector3f(-3, 4, 0), inverseLength);
    EXPECT_FLOAT_EQ(-0.6f, v.x);
    EXPECT_FLOAT_EQ(0.8f, v.y);
    EXPECT_FLOAT_EQ(0.2f, inverseLength);
    // Huge vectors whose squared length overflows float.
    const Vector3f big = NormalizeRobust(Vector3f(3e30f, 4e30f, 0));
    // Scaling by the largest component first gives (0.75, 1, 0), whose squared length is small.
    EXPECT_FLOAT_EQ(0.6f, big.x);
    EXPECT_FLOAT_EQ(0.8f, big.y);
}

TEST(Color, ByteConversionClampsAndRounds)
{
    // -1 clamps to 0, 0.5 * 255 = 127.5 rounds up to 128, and 2 clamps to 255.
    EXPECT_EQ(ColorRGBA32(0, 128, 255, 255), ColorRGBA32(ColorRGBAf(-1.0f, 0.5f, 2.0f, 1.0f)));
    // NaN fails every ordered comparison, so the clamp has to be arranged to turn it into 0.
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), ColorRGBA32(ColorRGBAf(std::nanf(""), 0, 0, 0)));
    EXPECT_EQ(ColorRGBAf(1.0f, 0.0f, 51.0f / 255.0f, 1.0f), ColorRGBA32(255, 0, 51, 255).ToColorRGBAf());
}

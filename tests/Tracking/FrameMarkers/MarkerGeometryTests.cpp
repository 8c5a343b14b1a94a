// The marker pipeline's geometry: quaternions, model corners, the float and
// fixed square-to-quadrilateral maps, the pose from a map, and 32.32
// arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace
{
using namespace VRIX::FrameMarkers;

// Maps (u, v) through a row-major 3 x 3 homography. Dividing by w cancels the scale of h, so
// callers need not normalise the matrix first; w must not be 0 at the point.
void Apply(const float h[9], float u, float v, float& x, float& y)
{
    const float w = h[6] * u + h[7] * v + h[8];
    x = (h[0] * u + h[1] * v + h[2]) / w;
    y = (h[3] * u + h[4] * v + h[5]) / w;
}

// The quaternions are stored x, y, z, w. The half turns matter because their matrix trace is -1,
// which makes w zero: a conversion that divides by w would fail on them. The comparison is signed,
// so of the equal pair q and -q only the listed one passes.
TEST(MarkerGeometry, QuaternionsOfKnownRotationsAndBack)
{
    struct Case
    {
        const char* what;
        float rotation[9];
        float quaternion[4];
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"half turn about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
        {"half turn about y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {"half turn about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1, 0}},
        {"quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, h, h}},
    };
    for (const Case& c : cases)
    {
        float q[4];
        ASSERT_TRUE(rotationToQuaternion(c.rotation, q)) << c.what;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], c.quaternion[i], 1e-6) << c.what << " " << i;
        float back[9];
        quaternionToRotation(q, back, false);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back[i], c.rotation[i], 1e-6) << c.what << " " << i;
    }
    // Without normalisation a quaternion of length 2 still gives a rotation.
    const float doubled[4] = {0, 0, 2 * h, 2 * h};
    float r[9];
    // The unit formula 2(xy - zw) would give -4 for this input, since both z and w are 2h and
    // their product is 2. Expecting -1 means the squared length, 4, is divided out even with the
    // flag false.
    quaternionToRotation(doubled, r, false);
    EXPECT_NEAR(r[1], -1, 1e-6);
    EXPECT_NEAR(r[3], 1, 1e-6);
    EXPECT_NEAR(r[8], 1, 1e-6);
}

TEST(MarkerGeometry, ModelCornersAndRanges)
{
    float corners[12];
    // Width 2 and height 4 put the corners at x = +-1 and y = +-2, clockwise from the top left
    // with y up. The last argument becomes the z of each corner.
    makeMarkerCorners(2, 4, corners, 0.5f);
    const float expected[12] = {-1, 2, 0.5f, 1, 2, 0.5f, 1, -2, 0.5f, -1, -2, 0.5f};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(corners[i], expected[i]) << i;
    int32_t size[2] = {2 << 16, 4 << 16};
    int32_t fixed[12];
    // The size is both input and scratch: it comes back halved, so a second call with the same
    // array would build a marker of half the size. The fixed variant takes no z and writes 0.
    makeMarkerCornersFixed(size, fixed);
    EXPECT_EQ(size[0], 1 << 16);  // halved in place
    EXPECT_EQ(size[1], 2 << 16);
    const int32_t fixedExpected[12] = {-65536, 131072, 0, 65536, 131072, 0, 65536, -131072, 0, -65536, -131072, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(fixed[i], fixedExpected[i]) << i;

    const float low[2] = {0, 0}, high[2] = {10, 5};
    // With a count of 0 the answer is true and the null pointer must not be read.
    EXPECT_TRUE(pointsInRange(nullptr, 0, low, high));
    const float inside[4] = {0, 0, 10, 5};  // both bounds inclusive
    EXPECT_TRUE(pointsInRange(inside, 2, low, high));
    const float outside[4] = {1, 1, 10, 5.01f};
    // One coordinate is enough to fail the set: only the second point's y, 5.01 against a bound of
    // 5, is outside.
    EXPECT_FALSE(pointsInRange(outside, 2, low, high));
}

TEST(MarkerGeometry, SquareMapsSendTheCornersWhereTheyBelong)
{
    // The square itself: a multiple of the identity.
    const float square[8] = {-0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
    float h[9];
    ASSERT_TRUE(homographyFromSquare(square, h));
    // A homography is defined up to scale, so the entries are compared after division by h[8].
    // Indices 0, 4 and 8, where i % 4 is 0, are the diagonal.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(h[i] / h[8], (i % 4 == 0) ? 1.0f : 0.0f, 1e-6) << i;

    // A projective quadrilateral: each square corner lands on its corner.
    const float quad[8] = {100, 80, 260, 95, 240, 230, 90, 210};
    // The sums of opposite corners differ, (340, 310) against (350, 305), so this is no
    // parallelogram and the map needs nonzero perspective terms.
    ASSERT_TRUE(homographyFromSquare(quad, h));
    for (int k = 0; k < 4; ++k)
    {
        float x, y;
        Apply(h, square[2 * k], square[2 * k + 1], x, y);
        EXPECT_NEAR(x, quad[2 * k], 1e-3) << k;
        EXPECT_NEAR(y, quad[2 * k + 1], 1e-3) << k;
    }
    // Quad to quad, and a degenerate source refused.
    const float other[8] = {10, 10, 50, 12, 48, 60, 8, 55};
    // The source quadrilateral comes first and the destination second; swapping them gives the
    // inverse map.
    ASSERT_TRUE(quadToQuadHomography(other, quad, h));
    for (int k = 0; k < 4; ++k)
    {
        float x, y;
        Apply(h, other[2 * k], other[2 * k + 1], x, y);
        EXPECT_NEAR(x, quad[2 * k], 1e-2) << k;
        EXPECT_NEAR(y, quad[2 * k + 1], 1e-2) << k;
    }
    const float line[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    // Four collinear points span no area, so no invertible map exists and the call reports false.
    EXPECT_FALSE(quadToQuadHomography(line, quad, h));

    // The fixed map of the square is the 16.16 identity, of a point all zeros.
    const int32_t fixedSquare[8] = {-32768, 32768, -32768, -32768, 32768, -32768, 32768, 32768};
    int32_t f[9];
    // Here f is compared without dividing by f[8], so the fixed map must come back scaled to f[8]
    // = 65536, within 2 units.
    ASSERT_TRUE(homographyFromCornersFixed(fixedSquare, f));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(f[i], (i % 4 == 0) ? 65536 : 0, 2) << i;
    const int32_t point[8] = {5 << 16, 5 << 16, 5 << 16, 5 << 16, 5 << 16, 5 << 16, 5 << 16, 5 << 16};
    // Coincident corners still return true; the all-zero matrix is the only sign of the collapse,
    // so a caller has to look at the entries.
    ASSERT_TRUE(homographyFromCornersFixed(point, f));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(f[i], 0) << i;
    // The fixed map of the projective quadrilateral agrees with the float one.
    int32_t fixedQuad[8];
    for (int i = 0; i < 8; ++i)
        fixedQuad[i] = static_cast<int32_t>(quad[i] * 65536);
    ASSERT_TRUE(homographyFromCornersFixed(fixedQuad, f));
    float asFloat[9];
    fixedToFloatMatrix3(asFloat, f);
    for (int k = 0; k < 4; ++k)
    {
        float x, y;
        Apply(asFloat, square[2 * k], square[2 * k + 1], x, y);
        // The tolerance is 0.05 pixel against 0.001 for the float map, because the coefficients
        // carry only 16 fractional bits.
        EXPECT_NEAR(x, quad[2 * k], 0.05) << k;
        EXPECT_NEAR(y, quad[2 * k + 1], 0.05) << k;
    }
}

TEST(MarkerGeometry, ThePoseOfAFrontalMarker)
{
    // A marker 2 wide seen straight on at distance 10 by a camera f = 500,
    // centred at (320, 240): its corners 50 pixels from the centre.
    const float kinv[9] = {1.0f / 500, 0, -320.0f / 500, 0, 1.0f / 500, -240.0f / 500, 0, 0, 1};
    const float corners[8] = {270, 190, 270, 290, 370, 290, 370, 190};
    float h[9], pose[12];
    ASSERT_TRUE(homographyFromSquare(corners, h));
    // Worked through: the map is diag(100, -100, 1) with offset (320, 240), and kinv turns it into
    // diag(0.2, -0.2, 1). Divided by the size 2, the first columns have length 0.1, and scaling
    // them to 1 multiplies the translation (0, 0, 1) by 10.
    ASSERT_TRUE(poseFromHomography(pose, h, kinv, 2, 2));
    EXPECT_NEAR(pose[3], 0, 1e-4);
    EXPECT_NEAR(pose[7], 0, 1e-4);
    EXPECT_NEAR(pose[11], 10, 1e-3);  // z never negative
    // A proper rotation.
    const float det = pose[0] * (pose[5] * pose[10] - pose[6] * pose[9]) -
                      pose[1] * (pose[4] * pose[10] - pose[6] * pose[8]) +
                      pose[2] * (pose[4] * pose[9] - pose[5] * pose[8]);
    EXPECT_NEAR(std::fabs(det), 1, 1e-4);
}

TEST(MarkerGeometry, FixedProductsAndQuotients)
{
    const int64_t one = int64_t{1} << 32;
    struct Case
    {
        int64_t a, b, product;
    };
    // The last case is 2^90 before the shift back by 32, so the intermediate product needs more
    // than 64 bits. For -1 times 1 an arithmetic shift would round down to -1 instead of 0.
    const Case products[] = {
        {one, one, one},
        {3 * one, -2 * one, -6 * one},
        {-one / 2, -one / 2, one / 4},
        {-1, 1, 0},  // truncated toward zero
        {int64_t{1} << 50, int64_t{1} << 40, int64_t{1} << 58},
    };
    for (const Case& c : products)
        EXPECT_EQ(fixedMul64(c.a, c.b), c.product) << c.a << " x " << c.b;
    // The exact path, the reciprocal path, division by 0 and by -1.
    EXPECT_EQ(fixedDiv64(0x7FFFFFFE, one), 0x7FFFFFFE);
    EXPECT_NEAR(static_cast<double>(fixedDiv64(0x80000000, one)), static_cast<double>(0x80000000), 0x80000000 * 1e-6);
    EXPECT_EQ(fixedDiv64(12345, 0), 0);
    // The divisor is the raw value -1, the smallest negative step of 2^-32, so a raw 5 grows to -5
    // x 2^32.
    EXPECT_EQ(fixedDiv64(5, -1), -(int64_t{5} << 32));
    EXPECT_NEAR(static_cast<double>(fixedDiv64(10 * one, 4 * one)) / one, 2.5, 1e-6);
    // Matrices through 16.16 truncate toward zero.
    const float in[9] = {1.5f, -1.5f, 0.25f, 0, 1, -0.00001f, 100, -100, 0.5f};
    int32_t fixed[9];
    // Entry 5 is about -0.66 in units of 1/65536: truncation gives 0 where rounding down would
    // give -1.
    floatToFixedMatrix3(fixed, in);
    EXPECT_EQ(fixed[0], 98304);
    EXPECT_EQ(fixed[1], -98304);
    EXPECT_EQ(fixed[5], 0);
    float back[9];
    fixedToFloatMatrix3(back, fixed);
    EXPECT_EQ(back[6], 100);
    EXPECT_EQ(back[8], 0.5f);
}
}

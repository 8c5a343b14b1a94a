/*
 * Checks the helpers that turn a projection into eight corner points and then work on those
 * corners: cutting a depth slice, building a pyramid and fitting a sphere. The corners share one
 * numbering throughout: 0 to 3 go round the near face, 4 to 7 round the far face, and corner i + 4
 * lies behind corner i. The slice and sphere expectations depend on that numbering. BoxCorners
 * writes it out by hand, so those inputs do not rely on the extraction code.
 */
#include <gtest/gtest.h>

#include "Runtime/Geometry/FrustumGeometry.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
void ExpectNearPoint(const Vector3f& expected, const Vector3f& actual, float tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// Corners of a box in ring order.
void BoxCorners(const Vector3f& mn, const Vector3f& mx, Vector3f out[8])
{
    out[0] = Vector3f(mn.x, mn.y, mn.z);
    out[1] = Vector3f(mx.x, mn.y, mn.z);
    out[2] = Vector3f(mx.x, mx.y, mn.z);
    out[3] = Vector3f(mn.x, mx.y, mn.z);
    out[4] = Vector3f(mn.x, mn.y, mx.z);
    out[5] = Vector3f(mx.x, mn.y, mx.z);
    out[6] = Vector3f(mx.x, mx.y, mx.z);
    out[7] = Vector3f(mn.x, mx.y, mx.z);
}
}

TEST(Frustum, ExtractCorners)
{
    Matrix4x4f ortho, inverse;
    // The view looks down negative z, so near 1 and far 3 become z = -1 and z = -3. The extraction
    // takes the inverse projection, which leads from clip space back to view space.
    ortho.SetOrtho(-1, 1, -1, 1, 1, 3);
    ASSERT_TRUE(InvertMatrix4x4(ortho, inverse));
    Vector3f corners[8];
    ExtractFrustumCorners(inverse, corners);
    ExpectNearPoint(Vector3f(-1, -1, -1), corners[0], 1e-6f);
    ExpectNearPoint(Vector3f(1, 1, -3), corners[6], 1e-6f);
    ExpectNearPoint(Vector3f(-1, 1, -3), corners[7], 1e-6f);

    // A perspective frustum: the far corners spread with depth.
    Matrix4x4f proj, clipToView;
    // With a 90 degree field of view the half-size equals the depth, because tan 45° is 1: the
    // corners lie at 1 on the near plane and at 10 on the far plane.
    proj.SetPerspective(90, 1, 1, 10);
    ASSERT_TRUE(InvertMatrix4x4(proj, clipToView));
    ExtractFrustumCorners(clipToView, corners);
    ExpectNearPoint(Vector3f(1, 1, -1), corners[2], 1e-5f);
    ExpectNearPoint(Vector3f(10, 10, -10), corners[6], 1e-4f);

    // w of zero gives the origin.
    Matrix4x4f degenerate;
    degenerate.SetZero();
    // With this single element set, x comes out as plus or minus 1 while w is 0. Dividing would
    // give infinities, so the expected origin shows that a zero w is handled separately.
    degenerate[0] = 1;
    ExtractFrustumCorners(degenerate, corners);
    for (const Vector3f& c : corners)
        EXPECT_EQ(Vector3f(0, 0, 0), c);
}

TEST(Frustum, LerpCornersAndPyramid)
{
    Vector3f corners[8];
    BoxCorners(Vector3f(0, 0, 0), Vector3f(1, 1, 10), corners);
    Vector3f slice[8];
    // Both fractions run from near corner i to far corner i + 4. Over a depth of 10, 0.25 gives z
    // = 2.5 for the new near face and 0.5 gives z = 5 for the new far face.
    LerpFrustumCorners(corners, slice, 0.25f, 0.5f);
    EXPECT_EQ(Vector3f(0, 0, 2.5f), slice[0]);
    EXPECT_EQ(Vector3f(1, 1, 5), slice[6]);
    // Both results of an edge depend on both old corners. If the near corner were overwritten
    // first, the far one would become 2.5 + 0.5 * (10 - 2.5) = 6.25 instead of 5.
    LerpFrustumCorners(corners, corners, 0.25f, 0.5f);  // in place
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(slice[i], corners[i]);

    Matrix4x4f m;
    m.SetTranslate(Vector3f(1, 2, 3));
    Vector3f pyramid[5];
    // The apex is the translation of the matrix. The base lies 4 further along z and reaches 2 to
    // each side, so its first corner is (1 - 2, 2 - 2, 3 + 4).
    CalculatePyramidPoints(m, pyramid, 4, 2);
    EXPECT_EQ(Vector3f(1, 2, 3), pyramid[0]);
    EXPECT_EQ(Vector3f(-1, 0, 7), pyramid[1]);
    EXPECT_EQ(Vector3f(3, 0, 7), pyramid[2]);
    EXPECT_EQ(Vector3f(3, 4, 7), pyramid[3]);
    EXPECT_EQ(Vector3f(-1, 4, 7), pyramid[4]);
}

TEST(Frustum, Circumsphere)
{
    const Vector3f center(1, 2, 3);
    const float r = 5;
    const Vector3f points[4] = {center + Vector3f(r, 0, 0), center + Vector3f(0, r, 0), center + Vector3f(0, 0, r),
                                center + Vector3f(-r, 0, 0)};
    Vector3f c;
    float radius;
    CalculateCircumsphere(points, c, radius);
    ExpectNearPoint(center, c, 1e-4f);
    EXPECT_NEAR(r, radius, 1e-4f);

    // The corners of a square lie on infinitely many spheres, so there is no single centre to
    // find. The function reports this through a centre that is not finite, which callers with flat
    // input have to check for.
    const Vector3f flat[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
    CalculateCircumsphere(flat, c, radius);
    EXPECT_FALSE(std::isfinite(c.x)) << "coplanar points divide by zero";
}

TEST(Frustum, SliceSphereCandidates)
{
    // A wide, shallow perspective slice: the far diagonal's sphere holds the near corners.
    Vector3f corners[8];
    Matrix4x4f proj, clipToView;
    // The far corners lie 2 from the axis in x and y, so half the far diagonal is about 2.83. A
    // near corner is about 1.73 from the diagonal's midpoint and therefore fits inside.
    proj.SetPerspective(90, 1, 1, 2);
    ASSERT_TRUE(InvertMatrix4x4(proj, clipToView));
    ExtractFrustumCorners(clipToView, corners);
    Vector3f c;
    float radius;
    CalculateFrustumSliceSphere(corners, c, radius);
    ExpectNearPoint((corners[5] + corners[7]) * 0.5f, c, 1e-6f);
    EXPECT_NEAR(Magnitude(corners[5] - c), radius, 1e-6f);

    // A slice that narrows with depth: the near edge's sphere holds the far corners.
    BoxCorners(Vector3f(-1, -1, 0), Vector3f(1, 1, 0.1f), corners);
    // Corners 5 and 7 move close to (-1, 0, 0.1), so the sphere on their diagonal has a radius of
    // about 0.14 and cannot hold the near corners. The sphere on edge 0-3 has radius 1 and holds
    // both.
    corners[5] = Vector3f(-0.9f, -0.1f, 0.1f);
    corners[7] = Vector3f(-1.1f, 0.1f, 0.1f);
    CalculateFrustumSliceSphere(corners, c, radius);
    ExpectNearPoint((corners[0] + corners[3]) * 0.5f, c, 1e-6f);

    // A long thin slice: neither holds the others, so the circumsphere of
    // corners 0, 3, 5 and 7.
    BoxCorners(Vector3f(-1, -1, 0), Vector3f(1, 1, 20), corners);
    // The four corners are equally far from (0, 0, 10), at about 10.1, while the two smaller
    // candidates have radii of about 1.41 and 1 and lie at opposite ends of the slice.
    CalculateFrustumSliceSphere(corners, c, radius);
    const Vector3f p[4] = {corners[0], corners[3], corners[5], corners[7]};
    Vector3f expectedCenter;
    float expectedRadius;
    CalculateCircumsphere(p, expectedCenter, expectedRadius);
    // Equality is exact here, so the function has to reach the same rounding as this direct call.
    // Handing over the four corners in another order could change the last bits and fail the test.
    EXPECT_EQ(expectedCenter, c);
    EXPECT_EQ(expectedRadius, radius);
    for (const Vector3f& q : p)
        EXPECT_NEAR(radius, Magnitude(q - c), 1e-3f);
}

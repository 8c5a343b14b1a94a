/*
 * Checks axis-aligned boxes against values worked out by hand: corner numbering, growth from an
 * empty box, closest points and squared distances, containment and transforms. Results that floats
 * can hold exactly are compared with equality, while results of a rotation go through
 * ExpectNearVector with a small tolerance. The transform test is a chain in which one result
 * becomes the reference or the input of a later check, so one early failure can bring down several
 * after it.
 */
#include <gtest/gtest.h>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
void ExpectNearVector(const Vector3f& expected, const Vector3f& actual, float tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}
}

TEST(AABB, CornerOrders)
{
    // An AABB takes a centre and a half-size, so this one spans (0, 0, 0) to (2, 4, 6), the same
    // box that mm below gets from its two corners.
    const AABB box(Vector3f(1, 2, 3), Vector3f(1, 2, 3));
    Vector3f v[8];
    box.GetVertices(v);  // x fastest
    // The index reads as bits: bit 0 picks the upper x, bit 1 the upper y, bit 2 the upper z.
    // Index 6 is binary 110, hence (0, 4, 6).
    EXPECT_EQ(Vector3f(0, 0, 0), v[0]);
    EXPECT_EQ(Vector3f(2, 0, 0), v[1]);
    EXPECT_EQ(Vector3f(0, 4, 0), v[2]);
    EXPECT_EQ(Vector3f(2, 4, 0), v[3]);
    EXPECT_EQ(Vector3f(0, 4, 6), v[6]);
    EXPECT_EQ(Vector3f(2, 4, 6), v[7]);

    const MinMaxAABB mm(Vector3f(0, 0, 0), Vector3f(2, 4, 6));
    mm.GetVertices(v);  // ring order
    // Ring order walks round each z face, so 2 and 3 are swapped against the order above, as are 6
    // and 7. Code that takes corners in one order and gets the other would join the wrong edges.
    EXPECT_EQ(Vector3f(2, 4, 0), v[2]);
    EXPECT_EQ(Vector3f(0, 4, 0), v[3]);
    EXPECT_EQ(Vector3f(2, 4, 6), v[6]);
    EXPECT_EQ(Vector3f(0, 4, 6), v[7]);

    EXPECT_EQ(AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), AABB::zero);
    // A default box holds no point and is invalid. The first point added must become both minimum
    // and maximum, leaving no trace of the starting values.
    MinMaxAABB grown;
    EXPECT_FALSE(grown.IsValid());
    grown.Encapsulate(Vector3f(1, -1, 2));
    EXPECT_TRUE(grown.IsValid());
    EXPECT_EQ(grown.m_Min, grown.m_Max);
    EXPECT_EQ(AABB(Vector3f(1, 2, 3), Vector3f(1, 2, 3)), AABB(mm));
}

TEST(AABB, DistancesAndContainment)
{
    const AABB unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    Vector3f closest;
    float sqr = -1;
    CalculateClosestPoint(Vector3f(0.5f, -0.25f, 0.9f), unit, closest, sqr);
    EXPECT_EQ(Vector3f(0.5f, -0.25f, 0.9f), closest);
    EXPECT_EQ(0.0f, sqr);
    CalculateClosestPoint(Vector3f(3, 0, 0), unit, closest, sqr);
    EXPECT_EQ(Vector3f(1, 0, 0), closest);
    EXPECT_EQ(4.0f, sqr);
    // Each axis is clamped by itself: x goes from -3 to -1 (2 away), y from 2 to 1 (1 away), z
    // stays. The squared distance is 4 + 1 = 5.
    CalculateClosestPoint(Vector3f(-3, 2, 0), unit, closest, sqr);
    EXPECT_EQ(Vector3f(-1, 1, 0), closest);
    EXPECT_EQ(5.0f, sqr);

    EXPECT_EQ(0.0f, CalculateSqrDistance(Vector3f(1, 1, 1), unit));
    EXPECT_EQ(12.0f, CalculateSqrDistance(Vector3f(3, -3, 3), unit));

    EXPECT_TRUE(unit.IsInside(Vector3f(1, 0, -1))) << "faces are inside";
    EXPECT_FALSE(unit.IsInside(Vector3f(1.0001f, 0, 0)));

    // The inner box reaches x = 0.5 + 0.5 = 1, exactly the outer face. With a half-size of 0.6 it
    // reaches 1.1 and is no longer contained.
    EXPECT_TRUE(IsContainedInAABB(AABB(Vector3f(0.5f, 0, 0), Vector3f(0.5f, 1, 1)), unit)) << "touching counts";
    EXPECT_FALSE(IsContainedInAABB(AABB(Vector3f(0.5f, 0, 0), Vector3f(0.6f, 1, 1)), unit));
    EXPECT_FALSE(IsContainedInAABB(unit, AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f))));

    EXPECT_EQ(2.0f, TriangleArea3D(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0)));
    EXPECT_EQ(0.0f, TriangleArea3D(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(2, 2, 2)));
}

TEST(AABB, Transforms)
{
    const AABB box(Vector3f(1, 0, 0), Vector3f(1, 2, 3));
    // A quarter turn about z carries the centre (1, 0, 0) to (0, 1, 0), and the position makes it
    // (10, 1, 0). The x and y half-sizes change places, giving (2, 1, 3).
    const Quaternionf q = AxisAngleToQuaternion(Vector3f::zAxis, kPI / 2);
    const Vector3f position(10, 0, 0);
    Matrix4x4f m;
    m.SetTR(position, q);

    AABB out;
    TransformAABB(box, m, out);
    ExpectNearVector(Vector3f(10, 1, 0), out.m_Center, 1e-6f);
    ExpectNearVector(Vector3f(2, 1, 3), out.m_Extent, 1e-6f);

    AABB posRot;
    TransformAABBPosRot(box, position, q, posRot);
    ExpectNearVector(out.m_Center, posRot.m_Center, 1e-6f);
    ExpectNearVector(out.m_Extent, posRot.m_Extent, 1e-6f);

    AABB back;
    // The round trip returns the original box because a quarter turn maps axes onto axes. At a
    // general angle the enclosing box would grow on the way out and again on the way back.
    InverseTransformAABBPosRot(posRot, position, q, back);
    ExpectNearVector(box.m_Center, back.m_Center, 1e-5f);
    ExpectNearVector(box.m_Extent, back.m_Extent, 1e-5f);

    // For an affine matrix the corner-enclosing box is the same box.
    Matrix4x4f trs;
    trs.SetTRS(Vector3f(1, 2, 3), Normalize(Quaternionf(0.2f, 0.4f, 0.1f, 0.9f)), Vector3f(1, 3, 0.5f));
    AABB fast, corners;
    TransformAABB(box, trs, fast);
    TransformAABBCorners(box, trs, corners);
    ExpectNearVector(fast.m_Center, corners.m_Center, 1e-5f);
    ExpectNearVector(fast.m_Extent, corners.m_Extent, 1e-5f);

    MinMaxAABB mm;
    TransformMinMaxAABB(MinMaxAABB(box), trs, mm);
    ExpectNearVector(corners.GetMin(), mm.m_Min, 1e-5f);
    ExpectNearVector(corners.GetMax(), mm.m_Max, 1e-5f);

    // In place.
    AABB same = box;
    // Input and output are one object, so the transform must finish reading the old centre and
    // extent before it overwrites them. Tolerance 0 demands the same centre as with a separate
    // output.
    TransformAABB(same, m, same);
    ExpectNearVector(out.m_Center, same.m_Center, 0);
}

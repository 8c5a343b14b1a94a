/*
 * Cross-checks the conversions between Euler angles, quaternions and matrices, plus slerp and look
 * rotations. Most cases send a rotation through one conversion and compare it with the same
 * rotation obtained another way, so a changed convention in one function shows up as a
 * disagreement. Branch thresholds and failure results are tested with inputs chosen to land on
 * them. Quaternions that come from different routes are compared up to sign.
 */
#include <gtest/gtest.h>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
void ExpectVectorNear(const Vector3f& expected, const Vector3f& actual, float tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// A quaternion and its negation describe the same rotation, and a conversion may return either, so
// both signs are accepted.
bool SameRotation(const Quaternionf& a, const Quaternionf& b, float tolerance)
{
    return CompareApproximately(a, b, tolerance) || CompareApproximately(a, -b, tolerance);
}
}

TEST(Rotation, EulerOrderIsZThenXThenY)
{
    // A quarter turn about y carries +z to +x, which fixes the sense of rotation.
    ExpectVectorNear(Vector3f(1, 0, 0), RotateVectorByQuat(EulerToQuaternion(Vector3f(0, kPI / 2, 0)), Vector3f(0, 0, 1)),
                     1e-6f);

    const Vector3f e(0.3f, -1.1f, 2.0f);
    const Quaternionf qX = AxisAngleToQuaternion(Vector3f::xAxis, e.x);
    const Quaternionf qY = AxisAngleToQuaternion(Vector3f::yAxis, e.y);
    const Quaternionf qZ = AxisAngleToQuaternion(Vector3f::zAxis, e.z);
    // The rightmost factor acts first on a vector, hence z, then x, then y. Three different
    // non-zero angles make any other order give a different quaternion.
    EXPECT_TRUE(SameRotation(qY * qX * qZ, EulerToQuaternion(e), 1e-6f));

    Matrix3x3f fromEuler, fromQuat;
    EulerToMatrix(e, fromEuler);
    QuaternionToMatrix3x3(EulerToQuaternion(e), fromQuat);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(fromEuler[i], fromQuat[i], 1e-6f);
}

TEST(Rotation, QuaternionToEulerWrapsAndHandlesThePoles)
{
    EXPECT_EQ(Vector3f(0, 0, 0), QuaternionToEuler(Quaternionf::identity));

    // Round trips away from the poles land in [-0.0001, 2pi - 0.0001].
    const Vector3f angles[] = {Vector3f(0.5f, 1.0f, 1.5f), Vector3f(5.0f, 0.1f, 6.0f), Vector3f(1.2f, 4.0f, 3.0f)};
    for (const Vector3f& e : angles)
    {
        const Vector3f back = QuaternionToEuler(EulerToQuaternion(e));
        // Different angle triples can describe one rotation, so the rotations are compared and not
        // the angles.
        EXPECT_TRUE(SameRotation(EulerToQuaternion(e), EulerToQuaternion(back), 1e-5f));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_GE(back[i], -0.0001f);
            EXPECT_LE(back[i], 6.2830853f);
        }
    }

    // Slightly negative angles stay; beyond -0.0001 they wrap.
    EXPECT_LT(QuaternionToEuler(EulerToQuaternion(Vector3f(0, -0.00005f, 0))).y, 0.0f);
    EXPECT_NEAR(kTwoPI - 0.001f, QuaternionToEuler(EulerToQuaternion(Vector3f(0, -0.001f, 0))).y, 1e-5f);

    // +90 degrees about x has m(1,2) = -1: the pole, z = 0, false.
    Matrix3x3f m;
    EulerToMatrix(Vector3f(kPI / 2, 0.4f, 0), m);
    Vector3f e;
    // At the pole the y and z turns share one axis and only their combination can be recovered.
    // With z set to 0, y carries all of it, here 0.4.
    EXPECT_FALSE(MatrixToEuler(m, e));
    EXPECT_EQ(kHalfPI, e.x);
    EXPECT_EQ(0.0f, e.z);
    EXPECT_NEAR(0.4f, e.y, 1e-5f);

    EulerToMatrix(Vector3f(-kPI / 2, 0.4f, 0), m);
    EXPECT_FALSE(MatrixToEuler(m, e));
    // The pole at -pi/2 is reported one turn higher: -1.570796 + 6.283185 = 4.712389.
    EXPECT_EQ(4.712389f, e.x);
    EXPECT_EQ(0.0f, e.z);
    EXPECT_EQ(4.712389f, QuaternionToEuler(EulerToQuaternion(Vector3f(-kPI / 2, 0, 0))).x) << "pole values are returned";
}

TEST(Rotation, MatrixToQuaternionTakesEveryBranch)
{
    // Rotations whose largest diagonal element is, in turn, none (trace > 0), x, y and z.
    const Quaternionf rotations[] = {
        Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f)),
        Normalize(Quaternionf(0.9f, 0.2f, 0.1f, 0.1f)),
        Normalize(Quaternionf(0.1f, -0.9f, 0.2f, 0.1f)),
        Normalize(Quaternionf(0.2f, 0.1f, 0.9f, -0.1f)),
        Quaternionf(1, 0, 0, 0),
    };
    // For a unit quaternion the trace is 4w^2 - 1: about 2.41 for the first entry, about -0.95 for
    // the next three and -1 for the half turn about x, whose w is 0.
    for (const Quaternionf& q : rotations)
    {
        Matrix3x3f m;
        QuaternionToMatrix3x3(q, m);
        const Quaternionf back = MatrixToQuaternion(m);
        EXPECT_TRUE(SameRotation(q, back, 1e-5f)) << q.x << " " << q.y << " " << q.z << " " << q.w;
        EXPECT_NEAR(1.0f, Magnitude(back), 1e-6f);

        Matrix4x4f m4;
        QuaternionToMatrix4x4(q, m4);
        // Exact equality requires the 4x4 overload to do the same arithmetic on the upper 3x3 part
        // as the 3x3 one.
        EXPECT_EQ(back, MatrixToQuaternion(m4));
        EXPECT_EQ(Vector4f(0, 0, 0, 1), m4.GetColumn(3));
    }
}

TEST(Rotation, SlerpBranches)
{
    const Quaternionf q = Normalize(Quaternionf(0.1f, 0.5f, -0.3f, 0.8f));
    // q and -q are one rotation: the sign flip makes them equal, the linear branch returns q.
    EXPECT_TRUE(CompareApproximately(q, Slerp(q, -q, 0.5f), 1e-6f));

    // A cosine of exactly 0.95 takes the linear-and-normalise branch.
    const Quaternionf a(0, 0, 0, 1);
    const Quaternionf b(0.3122499f, 0, 0, 0.95f);
    // The length is 1, since 0.3122499^2 + 0.95^2 = 1. If rounding moved the cosine off the
    // threshold the next check would test the wrong branch, so this one stops the test.
    ASSERT_EQ(0.95f, Dot(a, b));
    EXPECT_EQ(Normalize(a + (b - a) * 0.25f), Slerp(a, b, 0.25f));

    // Below 0.95 the spherical formula, not renormalised.
    const Quaternionf c = AxisAngleToQuaternion(Vector3f::yAxis, 2.0f);
    // A turn of 2 radians has the half angle 1, so the cosine is about 0.54 and theta is 1. A
    // quarter of the way is then a turn of 0.5 radians.
    const float theta = std::acos(Dot(a, c));
    const Quaternionf expected = (a * std::sin(0.75f * theta) + c * std::sin(0.25f * theta)) / std::sin(theta);
    EXPECT_EQ(expected, Slerp(a, c, 0.25f));
    EXPECT_TRUE(SameRotation(AxisAngleToQuaternion(Vector3f::yAxis, 0.5f), Slerp(a, c, 0.25f), 1e-6f));
    EXPECT_TRUE(CompareApproximately(c, Slerp(a, c, 1.0f), 1e-6f));

    EXPECT_NEAR(2.0f, AngularDistance(a, c), 1e-5f);
    // Negating c must not change the distance, as the rotation is the same; the angle is twice the
    // arc cosine of the absolute dot product.
    EXPECT_NEAR(2.0f, AngularDistance(a, -c), 1e-5f);
    EXPECT_EQ(0.0f, AngularDistance(q, q));
}

TEST(Rotation, LookRotation)
{
    Matrix3x3f m;
    ASSERT_TRUE(LookRotationToMatrix(Vector3f(0, 0, 5), Vector3f(0, 1, 0), &m));
    ExpectVectorNear(Vector3f(1, 0, 0), m.GetColumn(0), 0);
    ExpectVectorNear(Vector3f(0, 1, 0), m.GetColumn(1), 0);
    ExpectVectorNear(Vector3f(0, 0, 1), m.GetColumn(2), 0);

    // Up is not perpendicular to forward here. Forward keeps its direction in column 2, and the
    // other two axes are built to be perpendicular to it.
    ASSERT_TRUE(LookRotationToMatrix(Vector3f(1, 0, 1), Vector3f(0, 1, 0.2f), &m));
    ExpectVectorNear(Normalize(Vector3f(1, 0, 1)), m.GetColumn(2), 1e-6f);
    EXPECT_NEAR(0.0f, Dot(m.GetColumn(0), m.GetColumn(1)), 1e-6f);

    // Forward parallel to up, a zero forward and a zero up all make the cross product vanish, so
    // no sideways axis can be found.
    struct
    {
        Vector3f forward, up;
    } degenerate[] = {{Vector3f(0, 2, 0), Vector3f(0, 1, 0)}, {Vector3f(0, 0, 0), Vector3f(0, 1, 0)},
                      {Vector3f(0, 0, 1), Vector3f(0, 0, 0)}};
    for (const auto& d : degenerate)
    {
        // Filled with 9 so that an identity found afterwards must have been written by the failing
        // call.
        Matrix3x3f out(9, 9, 9, 9, 9, 9, 9, 9, 9);
        EXPECT_FALSE(LookRotationToMatrix(d.forward, d.up, &out));
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(Matrix3x3f::identity[i], out[i]);
    }

    Quaternionf q(1, 2, 3, 4);
    // Unlike the matrix form, which writes the identity on failure, the quaternion form leaves its
    // output alone. The start value is not of unit length, so it cannot be mistaken for a computed
    // rotation.
    EXPECT_FALSE(LookRotationToQuaternion(Vector3f(0, 1, 0), Vector3f(0, 1, 0), &q));
    EXPECT_EQ(Quaternionf(1, 2, 3, 4), q) << "untouched on failure";
    ASSERT_TRUE(LookRotationToQuaternion(Vector3f(1, 0, 0), Vector3f(0, 1, 0), &q));
    ExpectVectorNear(Vector3f(1, 0, 0), RotateVectorByQuat(q, Vector3f(0, 0, 1)), 1e-6f);
}

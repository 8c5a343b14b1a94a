// The maths helpers of Quaternion, Matrix4x4 and Bounds: structures by
// pointer, results by value or through out parameters.
#include <cmath>
#include <limits>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
// Looks up the engine's bound calls by their managed signature and calls them straight through C++
// function pointers, comparing the answers with values worked out by hand. Each test fetches its
// own pointers through Bound, so the tests share only this constant and the small comparison
// helpers. The inputs lean towards the edges: axes too short to use, quaternions off unit length,
// matrices with no inverse, points on a face, rays that miss. Out parameters are filled with
// telling values beforehand, so that a write, or the lack of one, shows.
const float kSqrtHalf = std::sqrt(0.5f);

// Compares component by component, so the sign counts: q and -q turn a vector the same way but do
// not match here. The tolerance is absolute, not relative.
void ExpectNear(const Quaternionf& expected, const Quaternionf& actual, float epsilon = 1e-6f)
{
    EXPECT_NEAR(expected.x, actual.x, epsilon);
    EXPECT_NEAR(expected.y, actual.y, epsilon);
    EXPECT_NEAR(expected.z, actual.z, epsilon);
    EXPECT_NEAR(expected.w, actual.w, epsilon);
}

// A NaN component fails too, as its difference is never within epsilon.
void ExpectNear(const Vector3f& expected, const Vector3f& actual, float epsilon = 1e-6f)
{
    EXPECT_NEAR(expected.x, actual.x, epsilon);
    EXPECT_NEAR(expected.y, actual.y, epsilon);
    EXPECT_NEAR(expected.z, actual.z, epsilon);
}

// Infinities count as failures as well as NaNs, since std::isfinite is false for both.
bool AllFinite(const Matrix4x4f& m)
{
    for (float value : m.m_Data)
        if (!std::isfinite(value))
            return false;
    return true;
}

TEST_F(BindingsTest, QuaternionHelpers)
{
    // The function type must fit the signature text by hand, as the compiler cannot compare the
    // two: a float goes by value, a structure marked & by pointer.
    const auto angleAxis = Bound<Quaternionf (*)(float, const Vector3f*)>(
        "OrvexEngine.Quaternion::INTERNAL_CALL_AngleAxis(System.Single,OrvexEngine.Vector3&)");
    const auto slerp = Bound<Quaternionf (*)(const Quaternionf*, const Quaternionf*, float)>(
        "OrvexEngine.Quaternion::INTERNAL_CALL_Slerp(OrvexEngine.Quaternion&,OrvexEngine.Quaternion&,System.Single)");
    const auto inverse = Bound<Quaternionf (*)(const Quaternionf*)>(
        "OrvexEngine.Quaternion::INTERNAL_CALL_Inverse(OrvexEngine.Quaternion&)");
    const auto fromEuler = Bound<Quaternionf (*)(const Vector3f*)>(
        "OrvexEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(OrvexEngine.Vector3&)");

    // A zero (or too short) axis is the identity whatever the angle; any
    // other axis counts by its direction.
    for (const float angle : {0.0f, 90.0f, -1.0e6f})
        for (const Vector3f& axis : {Vector3f(0, 0, 0), Vector3f(1e-7f, 0, 0)})
            EXPECT_EQ(Quaternionf::identity, angleAxis(angle, &axis)) << angle;
    // The angle is in degrees and the quaternion holds the half angle: 90 gives sin 45 = cos 45 =
    // 0.7071. The axis length of 3 must not show in the result.
    const Vector3f longAxis(0, 3, 0);
    ExpectNear(Quaternionf(0, kSqrtHalf, 0, kSqrtHalf), angleAxis(90.0f, &longAxis));
    // Normalised, the axis is (0.7071, 0.7071, 0), and times sin 45 each part becomes 0.5.
    const Vector3f diagonal(1, 1, 0);
    ExpectNear(Quaternionf(0.5f, 0.5f, 0, kSqrtHalf), angleAxis(90.0f, &diagonal));

    // t is clamped to 0..1 before the interpolation.
    const Quaternionf from = Quaternionf::identity;
    // A half turn about y, so the middle of the way from the identity is the quarter turn expected
    // at t = 0.5.
    const Quaternionf to(0, 1, 0, 0);
    ExpectNear(from, slerp(&from, &to, -3.0f));
    ExpectNear(to, slerp(&from, &to, 7.0f));
    ExpectNear(Quaternionf(0, kSqrtHalf, 0, kSqrtHalf), slerp(&from, &to, 0.5f));

    // The conjugate, not divided by the squared length.
    const Quaternionf twice(0, 0, 0, 2);
    EXPECT_EQ(Quaternionf(0, 0, 0, 2), inverse(&twice));
    const Quaternionf any(1, -2, 3, 4);
    EXPECT_EQ(Quaternionf(-1, 2, -3, 4), inverse(&any));

    // Radians here, unlike the degrees of angleAxis: pi / 2 gives the same quarter turn as 90 did
    // above.
    const Vector3f quarterTurnAboutY(0, kPI / 2, 0);
    ExpectNear(Quaternionf(0, kSqrtHalf, 0, kSqrtHalf), fromEuler(&quarterTurnAboutY));
}

// The rotation's axis and angle: normalised first, (1, 0, 0) where the
// angle is (near) zero, and never a NaN, also for a full turn.
TEST_F(BindingsTest, QuaternionAxisAndAngle)
{
    // Both results come back through pointers, with the angle in radians.
    const auto toAxisAngle = Bound<void (*)(const Quaternionf*, Vector3f*, float*)>(
        "OrvexEngine.Quaternion::INTERNAL_CALL_Internal_ToAxisAngleRad(OrvexEngine.Quaternion&,"
        "OrvexEngine.Vector3&,System.Single&)");
    struct Case
    {
        Quaternionf rotation;
        Vector3f axis;
        float angle;
    };
    // The angle is twice the arc cosine of the normalised w: w = 0.7071 gives pi / 2, w = 0 gives
    // pi and w = -1 gives 2 pi. In the full turn the vector part is zero, so dividing by its
    // length to get the axis would be 0 / 0; the fixed axis (1, 0, 0) stands in.
    const Case cases[] = {
        {Quaternionf::identity, Vector3f(1, 0, 0), 0.0f},
        {Quaternionf(0, 0, 0, 0), Vector3f(1, 0, 0), 0.0f},          // too short: the identity
        {Quaternionf(0, 3 * kSqrtHalf, 0, 3 * kSqrtHalf), Vector3f(0, 1, 0), kPI / 2},  // not unit length
        {Quaternionf(0, 0, -1, 0), Vector3f(0, 0, -1), kPI},
        {Quaternionf(0, 0, 0, -1), Vector3f(1, 0, 0), 2 * kPI},      // a full turn
        {Quaternionf(1e-20f, 0, 0, 1), Vector3f(1, 0, 0), 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rotation.x << " " << c.rotation.y << " " << c.rotation.z << " "
                                        << c.rotation.w);
        // No case expects a 9, so an out parameter the call left unwritten would fail the
        // comparison.
        Vector3f axis(9, 9, 9);
        float angle = 9;
        toAxisAngle(&c.rotation, &axis, &angle);
        // Floats near 2 pi lie about 5e-7 apart, so the default 1e-6 would allow only two steps of
        // rounding; 1e-5 allows about twenty.
        EXPECT_NEAR(c.angle, angle, 1e-5f);
        ExpectNear(c.axis, axis, 1e-5f);
    }
}

TEST_F(BindingsTest, MatrixHelpers)
{
    typedef Matrix4x4f (*Unary)(const Matrix4x4f*);
    const auto inverse = Bound<Unary>("OrvexEngine.Matrix4x4::INTERNAL_CALL_Inverse(OrvexEngine.Matrix4x4&)");
    const auto transpose = Bound<Unary>("OrvexEngine.Matrix4x4::INTERNAL_CALL_Transpose(OrvexEngine.Matrix4x4&)");
    // Unlike inverse, which returns the matrix by value, this call returns whether there was an
    // inverse and writes the matrix through its second pointer.
    const auto invert = Bound<ScriptingBool (*)(const Matrix4x4f*, Matrix4x4f*)>(
        "OrvexEngine.Matrix4x4::INTERNAL_CALL_Invert(OrvexEngine.Matrix4x4&,OrvexEngine.Matrix4x4&)");
    const auto isIdentity = Bound<ScriptingBool (*)(const Matrix4x4f*)>("OrvexEngine.Matrix4x4::get_isIdentity()");
    const auto trs = Bound<Matrix4x4f (*)(const Vector3f*, const Quaternionf*, const Vector3f*)>(
        "OrvexEngine.Matrix4x4::INTERNAL_CALL_TRS(OrvexEngine.Vector3&,OrvexEngine.Quaternion&,OrvexEngine.Vector3&)");
    const auto ortho = Bound<Matrix4x4f (*)(float, float, float, float, float, float)>(
        "OrvexEngine.Matrix4x4::Ortho(System.Single,System.Single,System.Single,System.Single,System.Single,"
        "System.Single)");
    const auto perspective = Bound<Matrix4x4f (*)(float, float, float, float)>(
        "OrvexEngine.Matrix4x4::Perspective(System.Single,System.Single,System.Single,System.Single)");

    // A quarter turn about z, scaled by (2, 3, 4), moved to (1, 2, 3).
    const Vector3f position(1, 2, 3), scale(2, 3, 4);
    // The z and w parts are the sine and cosine of 45 degrees, half the turn. Scale acts before
    // rotation: the x axis (2, 0, 0) turns to (0, 2, 0) and the y axis (0, 3, 0) to (-3, 0, 0),
    // while z keeps its direction.
    const Quaternionf rotation(0, 0, kSqrtHalf, kSqrtHalf);
    const Matrix4x4f m = trs(&position, &rotation, &scale);
    ExpectNear(Vector3f(0, 2, 0), m.GetAxisX());
    ExpectNear(Vector3f(-3, 0, 0), m.GetAxisY());
    ExpectNear(Vector3f(0, 0, 4), m.GetAxisZ());
    // The position goes into the last column without arithmetic, hence the exact comparison.
    EXPECT_EQ(position, m.GetPosition());
    EXPECT_EQ(1.0f, m.Get(3, 3));

    Matrix4x4f inverted;
    EXPECT_EQ(1, invert(&m, &inverted));
    ExpectNear(Vector3f(0, 0, 0), inverted.MultiplyPoint3(position), 1e-6f);
    // A tolerance of 0: the two ways to the inverse must agree exactly.
    EXPECT_TRUE(CompareApproximately(inverse(&m), inverted, 0.0f));
    // Get takes the row first, then the column. The elements differ from their mirror images, 2
    // against -3 at (1, 0) and 1 against 0 at (0, 3), so a matrix returned untransposed would
    // fail.
    EXPECT_EQ(m.Get(1, 0), transpose(&m).Get(0, 1));
    EXPECT_EQ(m.Get(0, 3), transpose(&m).Get(3, 0));

    // No inverse: false, and zeros rather than NaNs or infinities.
    Matrix4x4f singular = m;
    // A zero column makes the determinant 0.
    singular.SetColumn(1, Vector4f(0, 0, 0, 0));
    Matrix4x4f withNaN = Matrix4x4f::identity;
    withNaN.Get(0, 3) = std::numeric_limits<float>::quiet_NaN();
    Matrix4x4f overflowing;  // pivots whose reciprocals overflow
    // The smallest denormal is not zero, so a test for a zero pivot would let it pass, yet 1
    // divided by it is infinity in a float.
    overflowing.SetScale(Vector3f(1, std::numeric_limits<float>::denorm_min(), 1));
    for (const Matrix4x4f& bad : {singular, withNaN, overflowing})
    {
        Matrix4x4f result = Matrix4x4f::identity;
        EXPECT_EQ(0, invert(&bad, &result));
        EXPECT_TRUE(AllFinite(result));
        EXPECT_TRUE(AllFinite(inverse(&bad)));
    }

    // The limit for an element lies between 0.9e-5, accepted both off and on the diagonal, and
    // 2e-5, refused in the translation column.
    Matrix4x4f nearIdentity = Matrix4x4f::identity;
    EXPECT_EQ(1, isIdentity(&nearIdentity));
    nearIdentity.Get(2, 1) = 0.9e-5f;
    nearIdentity.Get(3, 3) = 1.0f - 0.9e-5f;
    EXPECT_EQ(1, isIdentity(&nearIdentity));
    nearIdentity.Get(0, 3) = 2e-5f;
    EXPECT_EQ(0, isIdentity(&nearIdentity));

    // The projections' elements.
    const Matrix4x4f o = ortho(-2, 6, -1, 3, 1, 5);
    EXPECT_FLOAT_EQ(0.25f, o.Get(0, 0));
    EXPECT_FLOAT_EQ(0.5f, o.Get(1, 1));
    EXPECT_FLOAT_EQ(-0.5f, o.Get(2, 2));
    EXPECT_FLOAT_EQ(-0.5f, o.Get(0, 3));
    EXPECT_FLOAT_EQ(-0.5f, o.Get(1, 3));
    EXPECT_FLOAT_EQ(-1.5f, o.Get(2, 3));
    EXPECT_FLOAT_EQ(1.0f, o.Get(3, 3));
    // Vertical angle in degrees, aspect, near, far. The cotangent of 45 degrees is 1, and divided
    // by the aspect 0.5; depth gives -(3 + 1) / (3 - 1) = -2 and -2 * 3 * 1 / 2 = -3. The -1 in
    // the last row makes w the negated z.
    const Matrix4x4f p = perspective(90, 2, 1, 3);
    EXPECT_NEAR(0.5f, p.Get(0, 0), 1e-6f);
    EXPECT_NEAR(1.0f, p.Get(1, 1), 1e-6f);
    EXPECT_FLOAT_EQ(-2.0f, p.Get(2, 2));
    EXPECT_FLOAT_EQ(-3.0f, p.Get(2, 3));
    EXPECT_FLOAT_EQ(-1.0f, p.Get(3, 2));
    EXPECT_EQ(0.0f, p.Get(3, 3));
}

TEST_F(BindingsTest, BoundsHelpers)
{
    const auto contains = Bound<ScriptingBool (*)(const AABB*, const Vector3f*)>(
        "OrvexEngine.Bounds::INTERNAL_CALL_Internal_Contains(OrvexEngine.Bounds&,OrvexEngine.Vector3&)");
    const auto sqrDistance = Bound<float (*)(const AABB*, const Vector3f*)>(
        "OrvexEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance(OrvexEngine.Bounds&,OrvexEngine.Vector3&)");
    const auto intersectRay = Bound<ScriptingBool (*)(const Ray*, const AABB*, float*)>(
        "OrvexEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay(OrvexEngine.Ray&,OrvexEngine.Bounds&,System.Single&)");
    const auto closest = Bound<Vector3f (*)(const AABB*, const Vector3f*)>(
        "OrvexEngine.Bounds::INTERNAL_CALL_Internal_GetClosestPoint(OrvexEngine.Bounds&,OrvexEngine.Vector3&)");
    // The second vector is the half size, not the size or the far corner.
    const AABB box(Vector3f(1, 0, 0), Vector3f(1, 2, 3));  // x 0..2, y -2..2, z -3..3
    struct Case
    {
        Vector3f point;
        bool inside;
        float sqrDistance;
        Vector3f closest;
    };
    // The border belongs to the box. The closest point clamps each coordinate to the box's range,
    // and the squared distance adds up what was cut off: (4, -4, 7) loses 2, 2 and 4, giving 4 + 4
    // + 16.
    const Case cases[] = {
        {Vector3f(1, 0, 0), true, 0, Vector3f(1, 0, 0)},
        {Vector3f(0, 2, -3), true, 0, Vector3f(0, 2, -3)},   // a corner
        {Vector3f(2, 0.5f, 1), true, 0, Vector3f(2, 0.5f, 1)},  // on a face
        {Vector3f(2.001f, 0, 0), false, 0.001f * 0.001f, Vector3f(2, 0, 0)},
        {Vector3f(-3, 5, 0), false, 9 + 9, Vector3f(0, 2, 0)},
        {Vector3f(4, -4, 7), false, 4 + 4 + 16, Vector3f(2, -2, 3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.y << " " << c.point.z);
        EXPECT_EQ(c.inside, contains(&box, &c.point) != 0);
        EXPECT_NEAR(c.sqrDistance, sqrDistance(&box, &c.point), 1e-6f);
        ExpectNear(c.closest, closest(&box, &c.point));
    }

    // The distance to the entry point; a miss, or a box behind, leaves it.
    float distance = -99;
    // From x = -4 to the face at x = 0 is 4; y = 1 lies within -2..2.
    const Ray hit(Vector3f(-4, 1, 0), Vector3f(1, 0, 0));
    EXPECT_EQ(1, intersectRay(&hit, &box, &distance));
    EXPECT_FLOAT_EQ(4.0f, distance);
    // From inside, the entry point lies behind the origin: the ray's line enters at z = -3, so the
    // distance is negative and still a hit.
    const Ray fromInside(Vector3f(1, 0, 0), Vector3f(0, 0, 1));
    EXPECT_EQ(1, intersectRay(&fromInside, &box, &distance));
    EXPECT_FLOAT_EQ(-3.0f, distance);
    // Set again because the hits wrote to it. Neither call below may touch it, so one check at the
    // end covers both.
    distance = -99;
    // This ray passes above the box, at y = 3 with the top at 2. The next starts at x = 5 and
    // moves away from a box that ends at x = 2.
    const Ray miss(Vector3f(-4, 3, 0), Vector3f(1, 0, 0));
    const Ray behind(Vector3f(5, 0, 0), Vector3f(1, 0, 0));
    EXPECT_EQ(0, intersectRay(&miss, &box, &distance));
    EXPECT_EQ(0, intersectRay(&behind, &box, &distance));
    EXPECT_EQ(-99.0f, distance);
}
}
}

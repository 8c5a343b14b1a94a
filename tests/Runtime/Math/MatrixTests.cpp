/*
 * The matrix classes are checked against values worked out by hand and against a plain reference
 * product. Elements are stored by column, so row r, column c is element r + 4c in the 4x4 case,
 * and vectors are columns multiplied from the right. The inversions return false and write zeros
 * when they fail, and they accept the same object as input and output. A tolerance of 0 marks
 * results that must be equal exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
// Takes the rows as they read on paper and stores them through Get, so the test data doesn't
// depend on the storage order.
Matrix4x4f MatrixFromRows(const float rows[4][4])
{
    Matrix4x4f m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.Get(r, c) = rows[r][c];
    return m;
}

// Checks the failure result of an inversion. Callers fill the output with something else first
// where they can, so that zeros prove it was written.
void ExpectAllZero(const Matrix4x4f& m)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0.0f, m[i]) << "element " << i;
}

// A plain product for checking, in the same order as the engine's.
Matrix4x4f NaiveProduct(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c) +
                            a.Get(r, 3) * b.Get(3, c);
    return out;
}
}

TEST(Matrix4x4, LayoutIsColumnMajorWithTranslationInTheLastColumn)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(1, 2, 3));
    EXPECT_EQ(1.0f, m[12]);
    EXPECT_EQ(2.0f, m[13]);
    EXPECT_EQ(3.0f, m[14]);
    EXPECT_EQ(&m.m_Data[4], &m.Get(0, 1)) << "row 0, column 1 is element 4";
    // The translation is added to a point but not to a direction, which comes back unchanged in
    // the next check.
    EXPECT_EQ(Vector3f(2, 4, 6), m.MultiplyPoint3(Vector3f(1, 2, 3)));
    EXPECT_EQ(Vector3f(1, 2, 3), m.MultiplyVector3(Vector3f(1, 2, 3)));

    // Translate and Scale multiply on the right: M = M * T(v), M = M * S(v).
    Matrix4x4f s;
    s.SetScale(Vector3f(2, 3, 4));
    s.Translate(Vector3f(1, 1, 1));
    // The offset (1, 1, 1) passes through the scale already in the matrix and becomes (2, 3, 4).
    EXPECT_EQ(Vector3f(2, 3, 4), s.GetPosition());
    s.Scale(Vector3f(0.5f, 1, 1));
    // 2 * 0.5 = 1. Scaling on the right changes the axis columns and leaves the position alone.
    EXPECT_EQ(1.0f, s[0]);
    EXPECT_EQ(Vector3f(2, 3, 4), s.GetPosition());

    // A*B applies B first.
    Matrix4x4f t, sc;
    t.SetTranslate(Vector3f(10, 0, 0));
    sc.SetScale(Vector3f(2, 2, 2));
    // Scale first, then move: 1 * 2 + 10 = 12. The other order would give (1 + 10) * 2 = 22.
    EXPECT_EQ(Vector3f(12, 0, 0), (t * sc).MultiplyPoint3(Vector3f(1, 0, 0)));
}

TEST(Matrix4x4, Projections)
{
    Matrix4x4f p;
    p.SetPerspective(60, 1, 0.3f, 1000);
    // The angle is the full vertical field of view: the cotangent of 30 degrees is 1.7320508. With
    // an aspect of 1 the horizontal factor is the same.
    EXPECT_EQ(1.7320508f, p[0]);
    EXPECT_EQ(p[0], p[5]);
    // This element puts -z into w, so points in front of the camera have negative z.
    EXPECT_EQ(-1.0f, p[11]);
    EXPECT_EQ(0.0f, p[15]);
    EXPECT_EQ((0.3f + 1000.0f) / (0.3f - 1000.0f), p[10]);
    EXPECT_EQ(2.0f * 0.3f * 1000.0f / (0.3f - 1000.0f), p[14]);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13})
        EXPECT_EQ(0.0f, p[i]) << i;

    Matrix4x4f c;
    // Takes the cotangent itself instead of an angle, and uses it unchanged for both axes.
    c.SetPerspectiveCotan(2.5f, 1, 10);
    EXPECT_EQ(2.5f, c[0]);
    EXPECT_EQ(2.5f, c[5]);
    EXPECT_EQ(p[11], c[11]);

    // Top comes before bottom.
    Matrix4x4f f;
    f.SetFrustum(-1, 1, 1, -1, 1, 10);
    // 2 * near / (top - bottom) = 2 / 2. Swapping top and bottom would turn the sign.
    EXPECT_EQ(1.0f, f[5]);
    EXPECT_EQ(0.0f, f[9]);
    EXPECT_EQ(1.0f, f[0]);
    EXPECT_EQ(-11.0f / 9.0f, f[10]);
    EXPECT_EQ(-20.0f / 9.0f, f[14]);
    f.SetFrustum(0, 2, 3, 1, 1, 10);
    // An off-centre window shifts the image: (2 + 0) / (2 - 0) = 1 across and (3 + 1) / (3 - 1) =
    // 2 upwards.
    EXPECT_EQ(1.0f, f[8]);
    EXPECT_EQ(2.0f, f[9]);

    Matrix4x4f o;
    // Here bottom comes before top, unlike in SetFrustum. The height is 3 - (-1) = 4, which gives
    // the scale 2 / 4 and the offset -(3 - 1) / 4 = -0.5.
    o.SetOrtho(-2, 2, -1, 3, 1, 5);
    EXPECT_EQ(0.5f, o[0]);
    EXPECT_EQ(0.5f, o[5]);
    EXPECT_EQ(-0.5f, o[13]);
    EXPECT_EQ(-0.5f, o[10]);
    EXPECT_EQ(-1.5f, o[14]);
    EXPECT_EQ(1.0f, o[15]);

    // An unguarded division gives infinities, never a trap.
    Matrix4x4f bad;
    // An aspect of 0 divides the cotangent by zero, and equal near and far planes make the depth
    // divisor 1 - 1 = 0.
    bad.SetPerspective(60, 0, 1, 1);
    EXPECT_TRUE(std::isinf(bad[0]));
    EXPECT_TRUE(std::isinf(bad[10]));
}

TEST(Matrix4x4, GeneralInverse)
{
    Matrix4x4f proj;
    proj.SetPerspective(70, 1.5f, 0.1f, 100);
    Matrix4x4f inv;
    ASSERT_TRUE(InvertMatrix4x4(proj, inv));
    EXPECT_TRUE(CompareApproximately(NaiveProduct(proj, inv), Matrix4x4f::identity, 1e-5f));

    const float rows[4][4] = {{2, 1, 0, 3}, {0, 0, 1, 0}, {1, 0, 0, 1}, {0, 4, 1, 5}};  // needs row swaps
    // Row 1 has a zero in column 1 that elimination with row 0 doesn't change, so it can't supply
    // the second pivot without a swap.
    const Matrix4x4f m = MatrixFromRows(rows);
    ASSERT_TRUE(InvertMatrix4x4(m, inv));
    EXPECT_TRUE(CompareApproximately(NaiveProduct(m, inv), Matrix4x4f::identity, 1e-5f));

    // In place.
    Matrix4x4f same = m;
    ASSERT_TRUE(InvertMatrix4x4(same, same));
    // The in-place result must match the separate one exactly, so no input element may be
    // overwritten before its last use.
    EXPECT_TRUE(CompareApproximately(same, inv, 0.0f));

    // A zero row fails with an all-zero output, also in place.
    const float singularRows[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 0}, {5, 6, 7, 8}, {1, 0, 1, 0}};
    // Starts as the identity, so that the zeros found afterwards must come from the failed call.
    Matrix4x4f out = Matrix4x4f::identity;
    EXPECT_FALSE(InvertMatrix4x4(MatrixFromRows(singularRows), out));
    ExpectAllZero(out);
    Matrix4x4f zero;
    zero.SetZero();
    EXPECT_FALSE(InvertMatrix4x4(zero, zero));
    ExpectAllZero(zero);

    // No pivot is zero, but the inverse is not finite: a NaN input, or
    // pivots so small that their reciprocals overflow.
    Matrix4x4f withNaN = Matrix4x4f::identity;
    withNaN.Get(1, 2) = std::numeric_limits<float>::quiet_NaN();
    out = Matrix4x4f::identity;
    EXPECT_FALSE(InvertMatrix4x4(withNaN, out));
    ExpectAllZero(out);
    Matrix4x4f tiny;
    // The smallest positive float is about 1.4e-45. Its reciprocal, about 7e44, is beyond the
    // float maximum of about 3.4e38 and becomes infinite.
    const float denormal = std::numeric_limits<float>::denorm_min();
    tiny.SetScale(Vector3f(denormal, denormal, denormal));
    EXPECT_FALSE(InvertMatrix4x4(tiny, tiny));
    ExpectAllZero(tiny);
}

TEST(Matrix4x4, AffineInverse)
{
    Matrix4x4f trs;
    trs.SetTRS(Vector3f(1, -2, 3), Normalize(Quaternionf(0.2f, 0.3f, -0.1f, 0.9f)), Vector3f(2, 0.5f, 3));
    Matrix4x4f inv;
    ASSERT_TRUE(trs.InvertAffine(inv));
    EXPECT_TRUE(CompareApproximately(NaiveProduct(trs, inv), Matrix4x4f::identity, 1e-5f));
    // The bottom row of an affine inverse is (0, 0, 0, 1), and its end elements are checked
    // without tolerance.
    EXPECT_EQ(0.0f, inv[3]);
    EXPECT_EQ(1.0f, inv[15]);

    Matrix4x4f self = trs;
    ASSERT_TRUE(self.InvertAffine(self));
    EXPECT_TRUE(CompareApproximately(self, inv, 0.0f));

    // det^2 against 1e-25: scale 1e-13 gives 1e-26 (fails), 1e-12 gives 1e-24.
    Matrix4x4f tiny;
    tiny.SetScale(Vector3f(1e-13f, 1, 1));
    Matrix4x4f out = Matrix4x4f::identity;
    EXPECT_FALSE(tiny.InvertAffine(out));
    ExpectAllZero(out);
    tiny.SetScale(Vector3f(1e-12f, 1, 1));
    EXPECT_TRUE(tiny.InvertAffine(out));
    EXPECT_FLOAT_EQ(1e12f, out[0]);
}

TEST(Matrix4x4, DeterminantInDouble)
{
    Matrix4x4f s;
    s.SetScale(Vector3f(2, 3, 4));
    EXPECT_EQ(24.0, s.GetDeterminant());
    const float swapRows[4][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Exchanging two rows of the identity turns the sign of the determinant.
    EXPECT_EQ(-1.0, MatrixFromRows(swapRows).GetDeterminant());
    const float general[4][4] = {{2, 1, 0, 3}, {0, 0, 1, 0}, {1, 0, 0, 1}, {0, 4, 1, 5}};
    // Expanding along the second row leaves one term: the 1 in column 2 with a negative sign,
    // times a 3x3 determinant of -8 - 5 + 12 = -1, which makes 1.
    EXPECT_EQ(1.0, MatrixFromRows(general).GetDeterminant());
}

TEST(Matrix4x4, IdentityTestIsInclusive)
{
    Matrix4x4f m;
    // A default-constructed matrix is the identity, so element 0 is the one deviation. 0.5 is
    // exact in binary, so the difference equals the tolerance with no rounding.
    m[0] = 1.0f + 0.5f;
    EXPECT_TRUE(m.IsIdentity(0.5f));
    EXPECT_FALSE(m.IsIdentity(0.25f));
    m.SetIdentity();
    m[13] = -0.5f;
    EXPECT_TRUE(m.IsIdentity(0.5f));
    EXPECT_FALSE(m.IsIdentity());
    EXPECT_TRUE(Matrix4x4f::identity.IsIdentity(0.0f));
}

TEST(Matrix4x4, ComputeTransformType)
{
    Matrix4x4f rotation;
    rotation.SetTR(Vector3f(5, 6, 7), Normalize(Quaternionf(0.1f, 0.7f, 0.2f, 0.5f)));
    // The translation (5, 6, 7) has no influence on the type.
    EXPECT_EQ(NoScale, ComputeTransformType(rotation));

    // The type depends on how long the axes are, not on their sign, so the mirrored (-2, 2, 2)
    // still counts as uniform. A deviation of about one millionth from 1 is within the tolerance
    // for no scale.
    struct
    {
        Vector3f scale;
        TransformType expected;
    } cases[] = {
        {Vector3f(2, 2, 2), UniformScale},
        {Vector3f(1, 2, 1), NonUniformScale},
        {Vector3f(-2, 2, 2), UniformScale},
        {Vector3f(0, 1, 1), NonUniformScale},  // a zero axis
        {Vector3f(0, 0, 0), NonUniformScale},
        {Vector3f(1.000001f, 1, 1), NoScale},
    };
    for (const auto& c : cases)
    {
        Matrix4x4f m;
        m.SetScale(c.scale);
        EXPECT_EQ(c.expected, ComputeTransformType(m)) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
}

TEST(Matrix4x4, SetUps)
{
    const Quaternionf q = Normalize(Quaternionf(0.3f, -0.2f, 0.5f, 0.8f));
    // The negative and uneven scale would expose a product taken in the wrong order.
    const Vector3f p(1, 2, 3), s(2, -1, 0.5f);

    Matrix4x4f t, r, sc;
    t.SetTranslate(p);
    r.SetTR(Vector3f::zero, q);
    sc.SetScale(s);
    Matrix4x4f trs;
    trs.SetTRS(p, q, s);
    EXPECT_TRUE(CompareApproximately(trs, NaiveProduct(NaiveProduct(t, r), sc), 1e-6f));

    Matrix4x4f tr, trInverse;
    tr.SetTR(p, q);
    // Built straight from the position and rotation, with no general inversion. Multiplying it
    // with the forward matrix must give the identity.
    trInverse.SetTRInverse(p, q);
    EXPECT_TRUE(CompareApproximately(NaiveProduct(trInverse, tr), Matrix4x4f::identity, 1e-6f));

    Matrix4x4f basis, transposed;
    // SetBasis stores the three vectors as columns and SetBasisTransposed stores them as rows, so
    // transposing one gives the other.
    basis.SetBasis(Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9));
    transposed.SetBasisTransposed(Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9));
    EXPECT_EQ(Vector3f(4, 5, 6), basis.GetAxisY());
    EXPECT_EQ(Vector4f(4, 5, 6, 0), transposed.GetRow(1));
    transposed.Transpose();
    EXPECT_TRUE(CompareApproximately(basis, transposed, 0.0f));

    Matrix4x4f pb;
    pb.SetPositionAndBasis(p, Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9));
    EXPECT_EQ(Vector4f(p, 1), pb.GetColumn(3));
    EXPECT_EQ(Vector4f(0, 0, 0, 1), pb.GetRow(3));

    Matrix3x3f m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Matrix4x4f fromThree(m3);
    // The nine constructor values are read row by row, so row 1, column 2 holds the 6.
    EXPECT_EQ(6.0f, fromThree.Get(1, 2));
    EXPECT_EQ(Vector4f(0, 0, 0, 1), fromThree.GetColumn(3));
    EXPECT_EQ(Vector4f(0, 0, 0, 1), fromThree.GetRow(3));
}

TEST(Matrix4x4, AffineProductAndBulkTransforms)
{
    Matrix4x4f a, b;
    a.SetTRS(Vector3f(1, 2, 3), Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f)), Vector3f(1, 2, 3));
    b.SetTRS(Vector3f(-3, 0, 1), Normalize(Quaternionf(-0.4f, 0.1f, 0.3f, 0.7f)), Vector3f(0.5f, 1, 2));
    a[3] = 9.0f;  // ignored: both bottom rows count as (0, 0, 0, 1)
    Matrix4x4f out;
    MultiplyMatrices3x4(a, b, out);
    // Put back to 0 before the comparison, because NaiveProduct does use the bottom row.
    a[3] = 0.0f;
    EXPECT_TRUE(CompareApproximately(out, NaiveProduct(a, b), 1e-5f));
    EXPECT_EQ(Vector4f(0, 0, 0, 1), out.GetRow(3));

    Vector3f points[3] = {Vector3f(1, 0, 0), Vector3f(0, 2, 0), Vector3f(1, 1, 1)};
    Vector3f expected3x3[3], expected3x4[3];
    for (int i = 0; i < 3; ++i)
    {
        // The 3x3 functions leave out the translation and the 3x4 functions add it, so each needs
        // its own expected values.
        expected3x3[i] = a.MultiplyVector3(points[i]);
        expected3x4[i] = a.MultiplyPoint3(points[i]);
    }
    Vector3f copy[3];
    std::memcpy(copy, points, sizeof(points));
    TransformPoints3x3(a, copy, copy, 3);  // in place
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(expected3x3[i], copy[i]);

    // Strided: points 16 bytes apart in, packed out.
    float in[12] = {1, 0, 0, -1, 0, 2, 0, -1, 1, 1, 1, -1};
    Vector3f packed[3];
    // Strides are in bytes: 16 steps over four floats, so the -1 after each point must be skipped.
    TransformPoints3x4Strided(a, in, 16, packed, sizeof(Vector3f), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(expected3x4[i], packed[i]);
    EXPECT_EQ(-1.0f, in[3]);
    TransformPoints3x3Strided(a, in, 16, in, 16, 3);
    // The third point begins at float 8, two strides of four floats into the array.
    EXPECT_EQ(expected3x3[2], Vector3f(in[8], in[9], in[10]));
    EXPECT_EQ(-1.0f, in[7]) << "the gap between points is untouched";
}

TEST(Matrix3x3, InvertAndNormalMatrix)
{
    // The lone 1 off the diagonal makes the inverse differ from its transpose, so the index order
    // in the checks below matters.
    Matrix3x3f m(2, 0, 0, 0, 4, 0, 1, 0, 8);
    Matrix3x3f inv = m;
    ASSERT_TRUE(inv.Invert());
    const Matrix3x3f product = m * inv;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Matrix3x3f::identity[i], product[i], 1e-6f);

    Matrix3x3f normal = m;
    ASSERT_TRUE(normal.InvertTranspose());
    // InvertTranspose must give the inverse with rows and columns exchanged, hence Get(c, r)
    // against Get(r, c), with exact equality.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(inv.Get(c, r), normal.Get(r, c));

    // The second row is twice the first, so the determinant is 0. Both functions then replace the
    // matrix itself with zeros.
    Matrix3x3f singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
    EXPECT_FALSE(singular.Invert());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(0.0f, singular[i]);
    Matrix3x3f singularNormal(1, 2, 3, 2, 4, 6, 0, 0, 1);
    EXPECT_FALSE(singularNormal.InvertTranspose());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(0.0f, singularNormal[i]);

    Matrix4x4f big;
    big.SetTRS(Vector3f(4, 5, 6), Quaternionf::identity, Vector3f(1, 2, 3));
    // Takes the upper left 3x3 part, so column 1 holds the y scale of 2 and nothing of the
    // position (4, 5, 6).
    const Matrix3x3f upper(big);
    EXPECT_EQ(Vector3f(0, 2, 0), upper.GetColumn(1));
    Matrix3x3f sc;
    sc.SetScale(Vector3f(1, 2, 3));
    EXPECT_EQ(3.0f, sc.Get(2, 2));
    EXPECT_EQ(0.0f, sc.Get(0, 2));
}

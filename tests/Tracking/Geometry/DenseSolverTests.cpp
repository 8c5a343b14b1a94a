/*
 * Checks the dense solvers on small inputs whose answers are known beforehand: matrix assignment,
 * a 4x4 factorisation, a 3x3 Jacobi SVD and rigid point alignment. The tests share no state. Each
 * builds its input from a chosen answer or an identity the result must satisfy, then compares
 * exactly where the arithmetic allows it and within a tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/DenseSolvers.h"

using namespace VRIX;

namespace
{
TEST(DenseSolvers, MatrixAssignTakesTheShapeOrCopiesWhatFits)
{
    DynamicMatrix source(2, 3);
    // Each value encodes its own position, so (1, 2) holds 12 and a copy with swapped indices or a
    // wrong stride shows up.
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 3; ++c)
            source.at(r, c) = 10 * r + c;
    DynamicMatrix empty;
    empty.assign(source);
    EXPECT_EQ(empty.rows(), 2u);
    EXPECT_EQ(empty.columns(), 3u);
    EXPECT_EQ(empty.stride(), 3u);
    EXPECT_EQ(empty.at(1, 2), 12);

    DynamicMatrix larger(3, 4);
    // Both marked cells lie outside the 2x3 overlap, one beyond its columns and one beyond its
    // rows as well, so they must survive the assignment.
    larger.at(2, 3) = -1;
    larger.at(0, 3) = -2;
    larger.assign(source);
    EXPECT_EQ(larger.rows(), 3u);
    EXPECT_EQ(larger.at(1, 1), 11);
    EXPECT_EQ(larger.at(0, 3), -2);
    EXPECT_EQ(larger.at(2, 3), -1);

    // A smaller matrix keeps its shape and takes only what fits.
    DynamicMatrix smaller(1, 2);
    smaller.assign(source);
    EXPECT_EQ(smaller.rows(), 1u);
    EXPECT_EQ(smaller.columns(), 2u);
    EXPECT_EQ(smaller.at(0, 1), 1);
}

TEST(DenseSolvers, CroutSolvesTheTransposedSystem)
{
    const double a[16] = {4, 1, 2, 0.5, 1, 5, 1, 1, 2, 1, 6, 2, 0.5, 1, 2, 7};
    // Not symmetric, so the transposed solve is told apart.
    double b[16];
    // The 0.75 lands on i = 1, 6 and 11, the entries just above the diagonal; a itself is
    // symmetric and would give the same answer either way.
    for (int i = 0; i < 16; ++i)
        b[i] = a[i] + (i % 5 == 1 ? 0.75 : 0);
    Crout4x4 block;
    ASSERT_TRUE(block.decompose(b));
    // The factor in first carries an exact unit diagonal, so the pivots must be held elsewhere.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(block.first[r * 4 + r], 1);
    const double x[4] = {1, -2, 3, 0.5};
    double rhs[4] = {};
    // Indexing b[k * 4 + i] sums down column i, which makes rhs the transpose of b times x.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            rhs[i] += b[k * 4 + i] * x[k];
    double solved[4];
    block.solve(rhs, solved);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(solved[i], x[i], 1e-12);
    const double singular[16] = {};
    EXPECT_FALSE(block.decompose(singular));
}

TEST(DenseSolvers, JacobiSvdOrthogonalisesAndSorts)
{
    // Already orthogonal rows: kept, sorted by norm.
    double a[3][3] = {{1, 0, 0}, {0, 3, 0}, {0, 0, 2}};
    double s[3], v[3][3];
    JacobiSvd3(a, s, v, kSvdBuildV);
    EXPECT_EQ(s[0], 3);
    EXPECT_EQ(s[1], 2);
    EXPECT_EQ(s[2], 1);
    EXPECT_EQ(a[0][1], 3);
    // Row 0 of v picks old row 1, the one of length 3.
    EXPECT_EQ(v[0][1], 1);

    // A general matrix: v . a_old = a_new with orthogonal rows.
    const double original[3][3] = {{2, 1, 0.5}, {1, 3, 1}, {0.2, 1, 4}};
    double m[3][3];
    // The SVD overwrites its input, so it works on a copy and original stays available for the
    // rebuild.
    std::memcpy(m, original, sizeof m);
    JacobiSvd3(m, s, v, kSvdBuildV | kSvdNormaliseRows);
    EXPECT_GE(s[0], s[1]);
    EXPECT_GE(s[1], s[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double dot = 0, rebuilt = 0;
            for (int k = 0; k < 3; ++k)
            {
                dot += m[i][k] * m[j][k];
                // Normalising moved the row lengths into s, so they have to be multiplied back in.
                rebuilt += v[k][i] * s[k] * m[k][j];  // a_old = v^T . S . N
            }
            EXPECT_NEAR(dot, i == j ? 1 : 0, 2e-6);  // the sweeps stop at 1.2e-6
            EXPECT_NEAR(rebuilt, original[i][j], 1e-9);
        }

    // Zero rows become unit rows orthogonal to the rest, also when the first
    // candidate, (1, 1, 1), is the direction already taken.
    double r1[3][3] = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
    JacobiSvd3(r1, s, v, kSvdNormaliseRows);
    // Only mutual orthogonality and unit length are checked, because the directions filled in for
    // zero rows are not unique.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(r1[i][0] * r1[j][0] + r1[i][1] * r1[j][1] + r1[i][2] * r1[j][2], i == j ? 1 : 0, 1e-9);
}

TEST(DenseSolvers, RigidAlignmentRecoversTheMotion)
{
    const double p[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
    double result[12];
    EXPECT_EQ(RigidAlignment(&p[0][0], &p[0][0], 5, result), 0);
    for (int r = 0; r < 3; ++r)
    {
        // The result holds the rotation row by row in entries 0 to 8 and the translation in 9 to
        // 11.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(result[r * 3 + c], r == c ? 1 : 0, 1e-6);
        EXPECT_NEAR(result[9 + r], 0, 1e-6);
    }

    const double angle = 0.7;
    const double rotation[3][3] = {
        {std::cos(angle), -std::sin(angle), 0}, {std::sin(angle), std::cos(angle), 0}, {0, 0, 1}};
    const double t[3] = {0.5, -1, 2};
    double q[5][3];
    // q is the rotated p plus t, so the expected motion takes the first point set onto the second;
    // swapping the arguments would give the inverse.
    for (int i = 0; i < 5; ++i)
        for (int r = 0; r < 3; ++r)
            q[i][r] = rotation[r][0] * p[i][0] + rotation[r][1] * p[i][1] + rotation[r][2] * p[i][2] + t[r];
    const double meanSquared = RigidAlignment(&p[0][0], &q[0][0], 5, result);
    EXPECT_GT(meanSquared, 0);
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(result[r * 3 + c], rotation[r][c], 1e-6);
        EXPECT_NEAR(result[9 + r], t[r], 1e-6);
    }
}
}

// The ICP solver's normal equations over pose pairs, and their L D L^T
// solve, against Eigen's LDLT of the same systems.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <random>

#include "Tracking/SLAMPackages/Formats/PosePairSystem.h"

namespace
{
using namespace VRIX;

TEST(PosePairSystems, PairsAccumulateIntoBlocksAndSolveAsEigensLDLT)
{
    // Four poses (24 unknowns); pairs along a chain and across it, plus a
    // prior on the first pose so the system is definite.
    PosePairSystem system;
    ASSERT_TRUE(system.resize(24));
    system.clear();
    for (double& v : system.g)
        v = 0;
    std::mt19937 random(3);
    std::normal_distribution<double> value(0, 1);
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(24, 24);
    Eigen::VectorXd g = Eigen::VectorXd::Zero(24);
    const int pairs[][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 2}, {1, 3}, {0, 0}};
    for (const auto& pair : pairs)
    {
        double ji[36], jj[36], r[6];
        for (int k = 0; k < 36; ++k)
        {
            ji[k] = value(random);
            jj[k] = value(random);
        }
        for (double& e : r)
            e = value(random);
        const double w = 0.5 + std::fabs(value(random));
        ASSERT_TRUE(system.addPair(ji, jj, r, w, 6 * pair[0], 6 * pair[1]));
        const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> Ji(ji), Jj(jj);
        const Eigen::Map<const Eigen::Matrix<double, 6, 1>> R(r);
        H.block<6, 6>(6 * pair[0], 6 * pair[0]) += w * Ji.transpose() * Ji;
        H.block<6, 6>(6 * pair[1], 6 * pair[1]) += w * Jj.transpose() * Jj;
        H.block<6, 6>(6 * pair[0], 6 * pair[1]) += w * Ji.transpose() * Jj;
        H.block<6, 6>(6 * pair[1], 6 * pair[0]) += w * Jj.transpose() * Ji;
        g.segment<6>(6 * pair[0]) += w * Ji.transpose() * R;
        g.segment<6>(6 * pair[1]) += w * Jj.transpose() * R;
    }
    for (int64_t r = 0; r < 24; ++r)
        for (int64_t c = 0; c < 24; ++c)
            ASSERT_NEAR(system.h(r, c), H(r, c), 1e-12) << r << " " << c;
    for (int64_t r = 0; r < 24; ++r)
        ASSERT_NEAR(system.g[static_cast<uint64_t>(r)], g(r), 1e-12);

    LDLFactor factor;
    ASSERT_TRUE(factor.factorise(system));
    ASSERT_TRUE(factor.solve(system.g, system.x));
    const Eigen::VectorXd expected = H.ldlt().solve(g);
    for (int64_t r = 0; r < 24; ++r)
        EXPECT_NEAR(system.x[static_cast<uint64_t>(r)], expected(r), 1e-8 * (1 + std::fabs(expected(r))));
    // A block outside H adds nothing.
    double zeros[36] = {}, r6[6] = {};
    EXPECT_FALSE(system.addPair(zeros, zeros, r6, 1, 20, 0));
}

TEST(PosePairSystems, ResizesIdentityFactorsAndSingularPivots)
{
    PosePairSystem system;
    ASSERT_TRUE(system.resize(6));
    EXPECT_TRUE(system.resize(-1));
    EXPECT_EQ(system.size(), 6);
    EXPECT_EQ(system.g.size(), 6u);
    EXPECT_FALSE(system.resize(-5));
    // D = I and L = I: x = b.
    double identity[36] = {};
    for (int i = 0; i < 6; ++i)
        identity[7 * i] = 1;
    LDLFactor factor;
    ASSERT_TRUE(factor.assign(6, identity));
    KitVector<double> b, x;
    for (int i = 0; i < 6; ++i)
        b.pushBack(i + 0.5);
    ASSERT_TRUE(factor.solve(b, x));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(x[static_cast<uint64_t>(i)], i + 0.5);
    // A zero pivot (nothing measured for a pose) refuses the factor.
    system.clear();
    EXPECT_FALSE(factor.factorise(system));
    EXPECT_FALSE(factor.solve(b, x));
}
}

namespace
{
// The leading block of a dense matrix, with a shift on its diagonal (the
// entries beyond the block ignored), solves as Eigen's LDLT of that block;
// one shifted to a zero pivot is refused.
TEST(PosePairSystems, DenseBlocksFactoriseWithTheirShift)
{
    const uint32_t n = 4;
    std::mt19937 random(9);
    std::normal_distribution<double> value(0, 1);
    Eigen::MatrixXd A(n, n);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
            A(i, j) = value(random);
    const Eigen::MatrixXd S = A * A.transpose();
    DynamicMatrix dense(n + 2, n + 2);
    for (uint32_t i = 0; i < n + 2; ++i)
        for (uint32_t j = 0; j < n + 2; ++j)
            dense.at(i, j) = i < n && j < n ? S(i, j) : 1e6;
    const double shift = 0.5;
    LDLFactor factor;
    ASSERT_TRUE(factor.factorise(dense, n, shift));
    KitVector<double> b, x;
    ASSERT_TRUE(b.resize(n));
    for (uint32_t i = 0; i < n; ++i)
        b[i] = value(random);
    ASSERT_TRUE(factor.solve(b, x));
    const Eigen::VectorXd expected =
        (S + shift * Eigen::MatrixXd::Identity(n, n)).ldlt().solve(Eigen::Map<const Eigen::VectorXd>(b.data(), n));
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], expected[i], 1e-10);
    DynamicMatrix zero(2, 2);
    EXPECT_FALSE(factor.factorise(zero, 2, 0.0));
    EXPECT_FALSE(factor.factorise(zero, 3, 1.0));  // larger than the matrix
}
}

// The filter's rotation vectors against Eigen's angle-axis conversions (an
// independent peer) and their derivatives against central differences of the
// functions themselves; the calibration refresh and the camera pose against
// the frames they relate.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SensorFusion/RotationHelpers.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion
{
namespace
{
constexpr double kStep = 1e-6;
constexpr double kPi = 3.141592653589793;

// d[w]x / dw: the six non-zero entries, written from the skew matrix.
std::vector<double> SkewPattern()
{
    std::vector<double> c(27, 0.0);
    c[3 * 1 + 2] = -1;  // R01 = -wz
    c[3 * 2 + 1] = 1;   // R02 = wy
    c[3 * 3 + 2] = 1;   // R10 = wz
    c[3 * 5 + 0] = -1;  // R12 = -wx
    c[3 * 6 + 1] = -1;  // R20 = -wy
    c[3 * 7 + 0] = 1;   // R21 = wx
    return c;
}

Eigen::Matrix3d ToEigen(const Matrix33d& r)
{
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = r.m[3 * i + j];
    return m;
}

Matrix33d FromEigen(const Eigen::Matrix3d& m)
{
    Matrix33d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = m(i, j);
    return r;
}

// Eigen's rotation of a rotation vector.
Eigen::Matrix3d EigenRotationOf(const double v[3])
{
    const Eigen::Vector3d w(v[0], v[1], v[2]);
    const double angle = w.norm();
    return angle > 0 ? Eigen::AngleAxisd(angle, w / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
}

Eigen::Vector3d EigenVector(const Eigen::Matrix3d& m)
{
    const Eigen::AngleAxisd aa(m);
    return aa.angle() * aa.axis();
}

double LargestMagnitude(const double* values, int n)
{
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        largest = std::max(largest, std::fabs(values[i]));
    return largest;
}

// Central differences of R(w) (and of -R(w)^T) by each component of w.
void DifferencesOfMatrix(const double w[3], double jacobian[27], double transposed[27])
{
    for (int i = 0; i < 3; ++i)
    {
        double plus[3] = {w[0], w[1], w[2]}, minus[3] = {w[0], w[1], w[2]};
        plus[i] += kStep;
        minus[i] -= kStep;
        const Matrix33d a = RotationFromVector(plus, nullptr, nullptr);
        const Matrix33d b = RotationFromVector(minus, nullptr, nullptr);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
            {
                jacobian[3 * (3 * r + c) + i] = (a.m[3 * r + c] - b.m[3 * r + c]) / (2 * kStep);
                transposed[3 * (3 * r + c) + i] = -(a.m[3 * c + r] - b.m[3 * c + r]) / (2 * kStep);
            }
    }
}

// Central differences of v(R) by each of the nine entries.
void DifferencesOfVector(const Matrix33d& rotation, double jacobian[27])
{
    for (int k = 0; k < 9; ++k)
    {
        Matrix33d plus = rotation, minus = rotation;
        plus.m[k] += kStep;
        minus.m[k] -= kStep;
        const Vector3d a = RotationToVector(plus.m, nullptr), b = RotationToVector(minus.m, nullptr);
        for (int i = 0; i < 3; ++i)
            jacobian[9 * i + k] = (a.v[i] - b.v[i]) / (2 * kStep);
    }
}

void ExpectDerivativesNear(const double* expected, const double* actual, double relative, const char* what)
{
    const double tolerance = relative * std::max(1.0, LargestMagnitude(expected, 27));
    for (int e = 0; e < 27; ++e)
        ASSERT_NEAR(expected[e], actual[e], tolerance) << what << " element " << e;
}

// Both directions and all three derivatives of one rotation: the vector
// from the matrix against Eigen's, back to the same matrix, the derivatives
// against central differences.
void CheckRotation(const Eigen::Matrix3d& truth, double tolerance, bool vectorDerivative = true)
{
    const Matrix33d rotation = FromEigen(truth);
    double toJacobian[27];
    const Vector3d v = RotationToVector(rotation.m, toJacobian);
    const Eigen::Vector3d peer = EigenVector(truth);
    for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(peer[i], v.v[i], tolerance) << "vector " << i;
    double jacobian[27], transposed[27];
    const Matrix33d back = RotationFromVector(v.v, jacobian, transposed);
    const Eigen::Matrix3d peerBack = EigenRotationOf(v.v);
    for (int k = 0; k < 9; ++k)
    {
        ASSERT_NEAR(rotation.m[k], back.m[k], tolerance) << "round trip " << k;
        ASSERT_NEAR(peerBack(k / 3, k % 3), back.m[k], 1e-12) << "Rodrigues " << k;
    }
    double differences[27], transposedDifferences[27];
    DifferencesOfMatrix(v.v, differences, transposedDifferences);
    ExpectDerivativesNear(differences, jacobian, 1e-6, "dR/dw");
    ExpectDerivativesNear(transposedDifferences, transposed, 1e-6, "-dR^T/dw");
    if (vectorDerivative)
    {
        double vectorDifferences[27];
        DifferencesOfVector(rotation, vectorDifferences);
        ExpectDerivativesNear(vectorDifferences, toJacobian, 1e-6, "dv/dR");
    }
}

Eigen::Matrix3d RotationOfPose(const orvex::test::SlamPose& pose)
{
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = pose.m[3 * i + j];
    // The poses are floats: made orthonormal in double for exact round trips.
    return Eigen::Quaterniond(m).normalized().toRotationMatrix();
}

TEST(RotationFromVector, ZeroAndTinyVectorsGiveTheSkewPattern)
{
    const std::vector<double> pattern = SkewPattern();
    const double zero[3] = {0, 0, 0};
    double jacobian[27], transposed[27];
    const Matrix33d identity = RotationFromVector(zero, jacobian, transposed);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(identity.m[k], k % 4 == 0 ? 1.0 : 0.0);
    for (int e = 0; e < 27; ++e)
    {
        EXPECT_EQ(jacobian[e], pattern[e]) << e;
        EXPECT_EQ(transposed[e], pattern[e]) << e;
    }
    // 1e-9 long: the general formula, equal to the pattern up to rounding.
    const double tiny[3] = {6e-10, -8e-10, 0};
    const Matrix33d nearIdentity = RotationFromVector(tiny, jacobian, transposed);
    EXPECT_NEAR(nearIdentity.m[1], 0.0, 1e-15);   // -wz
    EXPECT_DOUBLE_EQ(nearIdentity.m[5], -6e-10);  // -wx
    EXPECT_DOUBLE_EQ(nearIdentity.m[2], -8e-10);  // wy
    for (int e = 0; e < 27; ++e)
    {
        EXPECT_NEAR(jacobian[e], pattern[e], 1e-8) << e;
        EXPECT_NEAR(transposed[e], pattern[e], 1e-8) << e;
    }
    // Either derivative alone is the one computed with both.
    const double w[3] = {0.3, -0.2, 0.5};
    double both[27], bothTransposed[27], alone[27];
    RotationFromVector(w, both, bothTransposed);
    RotationFromVector(w, nullptr, alone);
    for (int e = 0; e < 27; ++e)
        EXPECT_EQ(alone[e], bothTransposed[e]);
    RotationFromVector(w, alone, nullptr);
    for (int e = 0; e < 27; ++e)
        EXPECT_EQ(alone[e], both[e]);
}

TEST(RotationFromVector, MatchesRodriguesAndCentralDifferences)
{
    const double w[3] = {0.3, -0.2, 0.5};
    double jacobian[27], transposed[27];
    const Matrix33d r = RotationFromVector(w, jacobian, transposed);
    const Eigen::Matrix3d peer = EigenRotationOf(w);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(r.m[k], peer(k / 3, k % 3), 1e-15) << k;
    double differences[27], transposedDifferences[27];
    DifferencesOfMatrix(w, differences, transposedDifferences);
    for (int e = 0; e < 27; ++e)
    {
        EXPECT_NEAR(jacobian[e], differences[e], 1e-10) << e;
        EXPECT_NEAR(transposed[e], transposedDifferences[e], 1e-10) << e;
    }
    // The transposed derivative is the derivative of the inverse, at -w.
    const double minus[3] = {-w[0], -w[1], -w[2]};
    double inverseJacobian[27];
    RotationFromVector(minus, inverseJacobian, nullptr);
    for (int e = 0; e < 27; ++e)
        EXPECT_NEAR(transposed[e], inverseJacobian[e], 1e-15) << e;
}

TEST(RotationToVector, RoundTripsNearIdentityAndTheSeriesBranch)
{
    const double w[3] = {0.3, -0.2, 0.5};
    double jacobian[27];
    const Vector3d back = RotationToVector(RotationFromVector(w, nullptr, nullptr).m, jacobian);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back.v[i], w[i], 1e-15);

    // 1e-11 from I: the series branch, v = 0.5 d and only the skew term of
    // the derivative, 0.5 times its +-1 pattern.
    const double small[3] = {6e-12, 0, -8e-12};
    const Matrix33d nearIdentity = RotationFromVector(small, nullptr, nullptr);
    const Vector3d v = RotationToVector(nearIdentity.m, jacobian);
    const double* R = nearIdentity.m;
    const double d[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(v.v[i], 0.5 * d[i]);
        EXPECT_NEAR(v.v[i], small[i], 1e-22);
    }
    double pattern[27] = {};
    pattern[9 * 0 + 7] = 0.5, pattern[9 * 0 + 5] = -0.5;
    pattern[9 * 1 + 2] = 0.5, pattern[9 * 1 + 6] = -0.5;
    pattern[9 * 2 + 3] = 0.5, pattern[9 * 2 + 1] = -0.5;
    for (int e = 0; e < 27; ++e)
        EXPECT_EQ(jacobian[e], pattern[e]) << e;
}

// Within 1e-10 of a half turn d vanishes: the vector is the axis of the
// symmetric part times the angle, not the near-zero vector of the series.
TEST(RotationToVector, AHalfTurnGivesItsAxisTimesPi)
{
    const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(),
                                    Eigen::Vector3d(1, 2, 3).normalized(), Eigen::Vector3d(-2, 0.5, 1).normalized()};
    for (const Eigen::Vector3d& axis : axes)
        for (double gap : {0.0, 1e-12, 5e-11})
        {
            SCOPED_TRACE(::testing::Message() << axis.transpose() << " gap " << gap);
            const Matrix33d r = FromEigen(Eigen::AngleAxisd(kPi - gap, axis).toRotationMatrix());
            double jacobian[27];
            const Vector3d v = RotationToVector(r.m, jacobian);
            const Eigen::Vector3d got(v.v[0], v.v[1], v.v[2]);
            EXPECT_NEAR(got.norm(), kPi - gap, 1e-7);
            // At the half turn itself either sign is the same rotation.
            EXPECT_NEAR(std::fabs(got.normalized().dot(axis)), 1.0, 1e-12);
            if (gap > 0)
            {
                EXPECT_GT(got.dot(axis), 0.0);
            }
            const Matrix33d back = RotationFromVector(v.v, nullptr, nullptr);
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(back.m[k], r.m[k], 1e-7) << k;
            for (double e : jacobian)
                EXPECT_TRUE(std::isfinite(e));
        }
}

// The main road: relative rotations between the poses of the SLAM scenes'
// paths, and rotations near a half turn, both ways against Eigen, with
// their derivatives against central differences.
TEST(RotationVectors, RelativeRotationsOfThePathsAndNearHalfTurns)
{
    using orvex::test::SlamPathKind;
    std::vector<Eigen::Matrix3d> poses;
    for (SlamPathKind kind : {SlamPathKind::kSlowOrbit, SlamPathKind::kFastShake, SlamPathKind::kPureRotation,
                              SlamPathKind::kLoop, SlamPathKind::kTableTop})
        for (const orvex::test::SlamPose& pose : orvex::test::MakeSlamPath(kind, 60).poses)
            poses.push_back(RotationOfPose(pose));
    // 300 pairs, near and far apart along and across the paths.
    double largest = 0.0;
    for (int n = 0; n < 300; ++n)
    {
        const size_t a = static_cast<size_t>(n), b = (static_cast<size_t>(n) * 37 + 11) % poses.size();
        SCOPED_TRACE(::testing::Message() << "pair " << a << ", " << b);
        const Eigen::Matrix3d relative = poses[b] * poses[a].transpose();
        largest = std::max(largest, Eigen::AngleAxisd(relative).angle());
        CheckRotation(relative, 1e-10);
    }
    EXPECT_GT(largest, 1.0);

    // Towards a half turn acos loses digits, and the vector's derivative by
    // the entries grows as 1 / (pi - t)^2, changing over steps of (pi - t)^2:
    // central differences of step 1e-6 hold it to 1e-6 only beyond about 0.1
    // from the half turn (within 1e-3 the step crosses into its own form).
    const Eigen::Vector3d axes[] = {Eigen::Vector3d(1, 2, 3).normalized(), Eigen::Vector3d(0.2, -1, 0.4).normalized(),
                                    Eigen::Vector3d::UnitZ()};
    for (const Eigen::Vector3d& axis : axes)
        for (double gap : {0.3, 1e-1, 1e-2, 1e-3, 1e-4, 1e-6, 1e-8, 1e-10})
        {
            SCOPED_TRACE(::testing::Message() << axis.transpose() << " gap " << gap);
            CheckRotation(Eigen::AngleAxisd(kPi - gap, axis).toRotationMatrix(), 1e-7, gap >= 0.1);
        }
}

CalibrationBlock TiltedCalibration()
{
    CalibrationBlock block{};
    const double ombg[3] = {0.01, -0.02, 0.03}, ombc[3] = {1.2, -0.4, 0.3}, tbc[3] = {0.02, -0.05, 0.01};
    const double Kg[9] = {1.02, 0.01, -0.003, 0, 0.97, 0.004, 0, 0, 1.01};
    std::copy(ombg, ombg + 3, block.ombg);
    std::copy(ombc, ombc + 3, block.ombc);
    std::copy(tbc, tbc + 3, block.tbc);
    std::copy(Kg, Kg + 9, block.Kg);
    for (int k = 0; k < 9; ++k)
        block.Ka[k] = k % 4 == 0 ? 1.0 : 0.0;
    return block;
}

TEST(RefreshCalibrationRotations, RebuildsTheCacheFromTheBlock)
{
    const CalibrationBlock block = TiltedCalibration();
    RotationCache cache{};
    for (int i = 0; i < 5; ++i)
    {
        cache.poseRotations.pushBack(Matrix33d{});
        cache.poseJacobians.pushBack(RotationDerivative{});
        cache.poseTransposedJacobians.pushBack(RotationDerivative{});
    }
    cache.Rsb.m[0] = 7;
    RefreshCalibrationRotations(cache, block);

    double jacobian[27], transposed[27];
    const Matrix33d Rbc = RotationFromVector(block.ombc, jacobian, transposed);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(cache.Rbc.m[k], Rbc.m[k]);
    for (int e = 0; e < 27; ++e)
    {
        EXPECT_EQ(cache.RbcJacobian.d[e], jacobian[e]);
        EXPECT_EQ(cache.RbcTransposedJacobian.d[e], transposed[e]);
    }
    // The gyroscope map times Kg is Rbg.
    const Eigen::Matrix3d Rbg = EigenRotationOf(block.ombg);
    Eigen::Matrix3d Kg;
    for (int k = 0; k < 9; ++k)
        Kg(k / 3, k % 3) = block.Kg[k];
    const Eigen::Matrix3d product = ToEigen(cache.gyroscopeMap) * Kg;
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_NEAR(cache.Rbg.m[k], Rbg(k / 3, k % 3), 1e-15);
        EXPECT_NEAR(product(k / 3, k % 3), Rbg(k / 3, k % 3), 1e-14);
    }
    // Rsb back to I with the pattern; the per-pose lists empty, their
    // storage kept for the poses to come.
    const std::vector<double> pattern = SkewPattern();
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(cache.Rsb.m[k], k % 4 == 0 ? 1.0 : 0.0);
    for (int e = 0; e < 27; ++e)
    {
        EXPECT_EQ(cache.RsbJacobian.d[e], pattern[e]);
        EXPECT_EQ(cache.RsbTransposedJacobian.d[e], pattern[e]);
    }
    EXPECT_EQ(cache.poseRotations.size(), 0u);
    EXPECT_EQ(cache.poseJacobians.size(), 0u);
    EXPECT_EQ(cache.poseTransposedJacobians.size(), 0u);
    EXPECT_EQ(cache.poseRotations.capacity(), 16u);
    EXPECT_EQ(cache.poseTransposedJacobians.capacity(), 16u);
}

// A singular gyroscope gain matrix would fill the map with infinities: the
// previous map stays, and the rest of the cache is refreshed.
TEST(RefreshCalibrationRotations, ASingularGyroscopeGainKeepsThePreviousMap)
{
    CalibrationBlock block = TiltedCalibration();
    RotationCache cache{};
    RefreshCalibrationRotations(cache, block);
    const Matrix33d previous = cache.gyroscopeMap;
    for (double scale : {0.0, 1e-5, std::nan("")})
    {
        SCOPED_TRACE(scale);
        // A zero or tiny third row: determinant 0 or about 1e-15.
        for (int k = 6; k < 9; ++k)
            block.Kg[k] = scale * block.Kg[k] * 1e-10;
        block.ombc[0] += 0.1;
        RefreshCalibrationRotations(cache, block);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(cache.gyroscopeMap.m[k], previous.m[k]);
        EXPECT_EQ(cache.Rbc.m[4], RotationFromVector(block.ombc, nullptr, nullptr).m[4]);
        block = TiltedCalibration();
    }
}

TEST(ComputeCameraPose, WorldToCameraFromTheBodyPoseAndCalibration)
{
    const CalibrationBlock block = TiltedCalibration();
    RotationCache cache{};
    RefreshCalibrationRotations(cache, block);

    // Before initialisation the body is at the origin: R = Rbc^T, t = -Rbc^T tbc.
    float rotation[9];
    double translation[3];
    ComputeCameraPose(cache, block, nullptr, false, rotation, translation);
    const Eigen::Matrix3d Rbc = ToEigen(cache.Rbc);
    const Eigen::Vector3d tbc(block.tbc[0], block.tbc[1], block.tbc[2]);
    const Eigen::Vector3d t0 = -Rbc.transpose() * tbc;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(rotation[k], static_cast<float>(Rbc(k % 3, k / 3)));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(translation[i], t0[i], 1e-15);

    // Initialised: a world point seen through the body pose and the
    // camera-body calibration lands where the camera pose puts it.
    double state[40] = {};
    const double w[3] = {0.4, 1.1, -0.7}, Tsb[3] = {1.5, -0.3, 2.0};
    std::copy(w, w + 3, state + 3);
    std::copy(Tsb, Tsb + 3, state + 9);
    cache.Rsb = RotationFromVector(state + 3, nullptr, nullptr);
    ComputeCameraPose(cache, block, state, true, rotation, translation);
    const Eigen::Matrix3d Rsb = ToEigen(cache.Rsb);
    const Eigen::Vector3d X(0.7, 0.2, 4.0), body(Tsb[0], Tsb[1], Tsb[2]);
    const Eigen::Vector3d expected = Rbc.transpose() * (Rsb.transpose() * (X - body) - tbc);
    for (int i = 0; i < 3; ++i)
    {
        const double seen = rotation[3 * i] * X[0] + rotation[3 * i + 1] * X[1] + rotation[3 * i + 2] * X[2] +
                            translation[i];
        EXPECT_NEAR(seen, expected[i], 1e-6) << i;
    }
    // The translation takes its product with the narrowed rotation.
    for (int i = 0; i < 3; ++i)
    {
        const double moved = double(rotation[3 * i]) * Tsb[0] + double(rotation[3 * i + 1]) * Tsb[1] +
                             double(rotation[3 * i + 2]) * Tsb[2];
        EXPECT_NEAR(translation[i], t0[i] - moved, 1e-15) << i;
    }
}

// The pose maths' Gram-Schmidt, which the filter shares: a rotation stays as
// it is to rounding (the landed tests hold the sheared cases).
TEST(OrthonormalizeRotation, LeavesARotationAsItIs)
{
    const Eigen::Matrix3f r = Eigen::AngleAxisf(2.1f, Eigen::Vector3f(0.3f, -0.8f, 0.5f).normalized()).toRotationMatrix();
    float m[9];
    for (int k = 0; k < 9; ++k)
        m[k] = r(k / 3, k % 3);
    OrthonormalizeRotation(m);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(m[k], r(k / 3, k % 3), 3e-7f) << k;
}
}
}

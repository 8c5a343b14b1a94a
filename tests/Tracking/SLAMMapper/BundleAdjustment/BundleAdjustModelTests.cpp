// The per-observation pieces of bundle adjustment: the three models'
// Jacobians against differences of their residuals under the pose update,
// the pose update against the exact exponential on both sides of its series
// switch, the robust threshold's median and floor (non-finite norms
// included), and the dense LDL^T.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Tracking/SLAMMapper/BundleAdjustment/BAObservationModels.h"
#include "Tracking/SLAMMapper/BundleAdjustment/DenseLDLT.h"

namespace
{
using namespace VRIX;

// Compares the per-observation maths and the dense factorisation with references worked out in the
// tests themselves: differences of residuals, a rotation built by Eigen, a full sort, and a matrix
// product that must give the identity. SomeCamera steps a default camera in place through
// BAUpdatePose, so CheckJacobians differentiates at a general pose and not at the identity, where
// many terms would vanish. The random inputs come from constant seeds and so repeat from run to
// run. References are mostly held in double, which keeps their own rounding well below the
// tolerances on the float results.
template<class Model>
typename Model::Camera SomeCamera()
{
    typename Model::Camera c;
    const float step[7] = {0.1f, -0.05f, 0.2f, 0.3f, -0.2f, 0.1f, 0.0f};
    BAUpdatePose(c.rotation, c.translation, step, c.rotation, c.translation);
    if constexpr (Model::kCameraParameters == 7)
        c.scale = 1.08f;
    return c;
}

// -d residual / d parameter by central differences (the Jacobians are of
// the prediction, residuals are measurement minus prediction).
template<class Model>
void CheckJacobians(float inverseDepth)
{
    // Both Jacobians are row-major with one row per residual: jc is K x P for the camera and jp is
    // K x 3 for the point.
    constexpr int32_t K = Model::kResiduals, P = Model::kCameraParameters;
    const typename Model::Camera camera = SomeCamera<Model>();
    const float x[3] = {0.3f, -0.2f, 2.5f};
    typename Model::Observation o;
    o.u = 0.1f;
    o.v = -0.05f;
    if constexpr (K == 3)
        o.inverseDepth = inverseDepth;
    const float k = 2.0f;
    float r[K], jc[K * P], jp[K * 3];
    Model::linearise(camera, x, o, k, r, jc, jp);
    float r2 = 0;
    for (float v : r)
        r2 += v * v;
    EXPECT_NEAR(Model::squaredError(camera, x, o, k), r2, 1e-6f * r2 + 1e-9f);
    // A central difference has a truncation error of order h squared, about 1e-6 here, while float
    // rounding of about 1e-7 divided by 2h = 2e-3 adds about 5e-5. Both stay well inside the 2e-3
    // tolerance; a much smaller h would let the rounding dominate.
    const float h = 1e-3f;
    for (int32_t p = 0; p < P; ++p)
    {
        // Both perturbed cameras are stepped from the same base camera, so the difference is
        // centred on the zero step and follows the model's own update, not a plain addition to the
        // matrix entries.
        float step[P] = {};
        typename Model::Camera plus = camera, minus = camera;
        step[p] = h;
        Model::update(camera, step, plus);
        step[p] = -h;
        Model::update(camera, step, minus);
        float rp[K], rm[K];
        // Null Jacobian pointers ask for the residuals alone.
        Model::linearise(plus, x, o, k, rp, nullptr, nullptr);
        Model::linearise(minus, x, o, k, rm, nullptr, nullptr);
        for (int32_t row = 0; row < K; ++row)
            EXPECT_NEAR(jc[row * P + p], -(rp[row] - rm[row]) / (2 * h), 2e-3f) << "camera " << p << " row " << row;
    }
    for (int32_t e = 0; e < 3; ++e)
    {
        // The point is perturbed by plain addition, one world coordinate at a time, with the
        // camera held.
        float xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
        xp[e] += h;
        xm[e] -= h;
        float rp[K], rm[K];
        Model::linearise(camera, xp, o, k, rp, nullptr, nullptr);
        Model::linearise(camera, xm, o, k, rm, nullptr, nullptr);
        for (int32_t row = 0; row < K; ++row)
            EXPECT_NEAR(jp[row * 3 + e], -(rp[row] - rm[row]) / (2 * h), 2e-3f) << "point " << e << " row " << row;
    }
    if constexpr (K == 3)
        if (inverseDepth <= 0.0f)
        {
            // No measured depth: the third rows are empty.
            EXPECT_EQ(r[2], 0.0f);
            // Exact zeros are required here because the difference test above would also accept
            // entries of up to 2e-3. Row 2 begins at 2 * P in jc and at 2 * 3 = 6 in jp.
            for (int32_t p = 0; p < P; ++p)
                EXPECT_EQ(jc[2 * P + p], 0.0f);
            for (int32_t e = 0; e < 3; ++e)
                EXPECT_EQ(jp[6 + e], 0.0f);
        }
}

TEST(BundleAdjustModels, JacobiansAreTheResidualsDerivatives)
{
    CheckJacobians<ReprojectionModel>(0.0f);
    CheckJacobians<ScaledReprojectionModel>(0.0f);
    // Zero and a negative value both stand for no measured depth and take the empty-row branch,
    // while 0.45 exercises a live third row. The two-residual models above ignore the argument.
    for (float d : {0.0f, 0.45f, -0.3f})
    {
        SCOPED_TRACE(d);
        CheckJacobians<DepthReprojectionModel>(d);
    }
}

TEST(BundleAdjustModels, ErrorEvaluationGuardsZeroDepth)
{
    // A point in the camera's plane is kept off it by 1e-10, so the error
    // is huge but finite in every variant.
    const float x[3] = {1.0f, 0.0f, 0.0f};
    ReprojectionModel::Observation o;
    // With x = 1 over a depth of 1e-10 the projected coordinate is about 1e10 and its square about
    // 1e20, which is past the 1e18 bound and below the float limit of about 3.4e38.
    EXPECT_TRUE(std::isinf(ReprojectionModel::squaredError({}, x, o, 1.0f)) ||
                ReprojectionModel::squaredError({}, x, o, 1.0f) > 1e18f);
    DepthReprojectionModel::Observation d;
    d.inverseDepth = 0.5f;
    const float e = DepthReprojectionModel::squaredError({}, x, d, 1.0f);
    EXPECT_FALSE(std::isnan(e));
    EXPECT_GT(e, 1e18f);
}

// Reference rotation in double by axis and angle. A zero vector has no axis, so it returns the
// identity directly.
Eigen::Matrix3d Exponential(const double w[3])
{
    const Eigen::Vector3d v(w[0], w[1], w[2]);
    if (v.norm() == 0)
        return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix();
}

TEST(BundleAdjustModels, PoseUpdateIsTheExponentialOnBothSidesOfTheSeriesSwitch)
{
    const float r0[9] = {0.36f, 0.48f, -0.8f, -0.8f, 0.6f, 0.0f, 0.48f, 0.64f, 0.6f};
    const float t0[3] = {0.2f, -0.4f, 1.5f};
    // An empty step keeps the translation exactly and the (orthonormal)
    // rotation up to the re-orthonormalisation.
    {
        const float zero[6] = {};
        float r[9], t[3];
        BAUpdatePose(r0, t0, zero, r, t);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t[i], t0[i]);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r[i], r0[i], 1e-6f);
    }
    for (double theta : {0.0099, 0.0101, 0.5})
    {
        SCOPED_TRACE(theta);
        // The axis has unit length (0.36 + 0.64 = 1), so the norm of w is theta itself and the
        // first two angles fall just either side of 0.01.
        const double axis[3] = {0.6, -0.8, 0.0};
        const double w[3] = {axis[0] * theta, axis[1] * theta, axis[2] * theta};
        // The step holds the translation part first and the rotation vector last.
        const float step[6] = {0.01f, 0.02f, -0.03f, float(w[0]), float(w[1]), float(w[2])};
        float r[9], t[3];
        BAUpdatePose(r0, t0, step, r, t);
        const Eigen::Matrix3d rs = Exponential(w);
        Eigen::Matrix3d r0d;
        for (int i = 0; i < 9; ++i)
            r0d(i / 3, i % 3) = r0[i];
        // The increment multiplies from the left, so it acts in the camera's frame after the old
        // rotation.
        const Eigen::Matrix3d expected = rs * r0d;
        // Translation: Rs t + V rho with V the left Jacobian.
        const Eigen::Vector3d rho(0.01, 0.02, -0.03), phi(w[0], w[1], w[2]);
        Eigen::Matrix3d wx;
        // The cross-product matrix of phi: wx * y equals phi x y.
        wx << 0, -phi.z(), phi.y(), phi.z(), 0, -phi.x(), -phi.y(), phi.x(), 0;
        const double th2 = theta * theta;
        // The closed form serves as reference even at small angles because it is in double. At
        // theta = 0.01, 1 - cos is about 5e-5, which leaves a relative error near 1e-12; in float
        // the same subtraction would lose all but about three digits.
        const Eigen::Matrix3d v = Eigen::Matrix3d::Identity() + (1 - std::cos(theta)) / th2 * wx +
                                  (theta - std::sin(theta)) / (th2 * theta) * wx * wx;
        const Eigen::Vector3d te = rs * Eigen::Vector3d(t0[0], t0[1], t0[2]) + v * rho;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r[i], expected(i / 3, i % 3), 2e-7);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(t[i], te(i), 2e-7);
    }
}

TEST(BundleAdjustModels, RobustThresholdFromTheMedianWithItsFloor)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int n : {1, 2, 3, 4, 7, 100, 1001})
    {
        SCOPED_TRACE(n);
        std::vector<float> values(static_cast<size_t>(n));
        for (float& v : values)
            v = uniform(random);
        // A NaN and an infinity rank last, wherever they are.
        if (n >= 4)
        {
            values[1] = std::numeric_limits<float>::quiet_NaN();
            values[size_t(n) - 1] = std::numeric_limits<float>::infinity();
        }
        // The copy is taken before estimate runs, since estimate may reorder the caller's array.
        // NaNs become infinity first because std::sort needs a strict weak ordering, which NaN
        // breaks.
        std::vector<float> sorted = values;
        for (float& v : sorted)
            if (std::isnan(v))
                v = std::numeric_limits<float>::infinity();
        std::sort(sorted.begin(), sorted.end());
        RobustThreshold robust;
        robust.estimate(values.data(), n);
        // Even counts take the upper middle element, for example index 1 of 2. At n = 4 the two
        // non-finite entries fill sorted places 2 and 3, so the median and the threshold are
        // themselves infinite.
        const double m = sorted[size_t(n / 2)];
        // estimate must leave the median at index n / 2 of the array it was given, with a NaN
        // there turned into infinity.
        EXPECT_EQ(values[size_t(n / 2)], float(m));
        // Three or fewer take the factor of four residuals (3.5).
        const double count = n > 3 ? n : 4;
        // At a count of 4 the factor is 1 + 5 / 2 = 3.5; a count of 3 would divide by zero and 2
        // would turn it negative. The inputs are squared norms, hence the root here and the
        // squaring of c below.
        const double c = double(float(1.4826 * (1 + 5 / (2 * count - 6)) * std::sqrt(m))) * 4.6851;
        EXPECT_FLOAT_EQ(robust.threshold, float(c) * float(c));
        EXPECT_FLOAT_EQ(robust.inverseThreshold, 1.0f / robust.threshold);
        // Non-finite norms weigh 0 as outliers.
        robust.outlierCount = 0;
        EXPECT_EQ(robust.weight(std::numeric_limits<float>::infinity()), 0.0f);
        EXPECT_EQ(robust.weight(std::numeric_limits<float>::quiet_NaN()), 0.0f);
        EXPECT_EQ(robust.outlierCount, 2);
    }
    RobustThreshold floor;
    floor.minimumThreshold = 4.0f;
    // The median 3e-6 with a factor of 2.25 would give a threshold of only about 7e-4, so the
    // floor of 4 takes over.
    std::vector<float> small = {1e-6f, 2e-6f, 3e-6f, 4e-6f, 5e-6f};
    floor.estimate(small.data(), 5);
    EXPECT_EQ(floor.threshold, 4.0f);
    // At the threshold: counted in, weight about 0; above it: out, 0.
    floor.outlierCount = 0;
    EXPECT_GE(floor.weight(4.0f), 0.0f);
    EXPECT_LT(floor.weight(4.0f), 1e-12f);
    EXPECT_EQ(floor.outlierCount, 0);
    EXPECT_EQ(floor.weight(4.0001f), 0.0f);
    EXPECT_EQ(floor.outlierCount, 1);
    // The weight is (1 - r2 / threshold) squared: (1 - 1 / 4) squared is 0.5625.
    EXPECT_FLOAT_EQ(floor.weight(1.0f), 0.5625f);
}

TEST(BundleAdjustLDLT, FactorsSolvesAndInverts)
{
    // 1 x 1: D is the element; a zero fails.
    FloatMatrix one(1, 1);
    one.at(0, 0) = 2.5f;
    // One factor object serves all the cases below, so factor must cope with a new size and with
    // an earlier failure.
    LDLTFactorF f;
    ASSERT_TRUE(f.factor(one, 0.0f));
    EXPECT_EQ(f.matrix.at(0, 0), 2.5f);
    one.at(0, 0) = 0.0f;
    EXPECT_FALSE(f.factor(one, 0.0f));
    EXPECT_TRUE(f.factor(one, 1.0f));  // the shift on the diagonal

    // SPD and indefinite (negative pivots accepted), past the 8-term kernel
    // sums.
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    for (bool definite : {true, false})
    {
        const int n = 40;
        Eigen::MatrixXd b(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                b(i, j) = normal(random);
        // Adding n times the identity keeps the eigenvalues at 40 or more, so the float results
        // can meet tight tolerances.
        Eigen::MatrixXd a = b * b.transpose() + n * Eigen::MatrixXd::Identity(n, n);
        // Negating one diagonal element leaves the other 39 x 39 block positive definite, so
        // exactly one eigenvalue is negative and the matrix stays invertible.
        if (!definite)
            a(0, 0) = -a(0, 0);
        FloatMatrix m(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                m.at(i, j) = float(a(i, j));
        ASSERT_TRUE(f.factor(m, 0.0f));
        FloatMatrix inverse;
        f.inverse(inverse);
        Eigen::MatrixXd product(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                // The product is summed in double against m, which factor must have left
                // unchanged, so the error measured is that of the inverse.
                double sum = 0;
                for (int k = 0; k < n; ++k)
                    sum += double(inverse.at(i, k)) * double(m.at(k, j));
                product(i, j) = sum;
            }
        EXPECT_LT((product - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-5) << definite;
        std::vector<float> rhs(static_cast<size_t>(n));
        for (float& v : rhs)
            v = float(normal(random));
        DenseVectorF x;
        // Reuses the factorisation after inverse has read it, and solve sets the size of x.
        f.solve(rhs.data(), x);
        ASSERT_EQ(x.count, n);
        for (int i = 0; i < n; ++i)
        {
            double sum = 0;
            for (int k = 0; k < n; ++k)
                sum += double(m.at(i, k)) * x[k];
            EXPECT_NEAR(sum, rhs[size_t(i)], 1e-4);
        }
    }
}
}

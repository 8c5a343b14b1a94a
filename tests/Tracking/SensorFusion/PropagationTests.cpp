// The inertial propagation step and the state integration: the reference
// step's transition and result, the covariance against Eigen's dense
// propagation with the transition from automatic derivatives of the Euler
// step, the noise the step adds, the wrap of the rotation vector, the cache
// it leaves and the mends for a gain matrix gone singular and for a step
// that overflows.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/InertialReference.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::CoreHolder;
using test::SetUpCore;
using test::WorkingFolder;

// The reference step's state: base 19, gains identity, no mounting
// rotation, zero biases, attitude (0.3, 0, 0), gravity (0, 0, -9.8), a
// turn about the body's z at 1 rad/s and a reading straight up.
void SetReferenceState(SensorFusionCore& core)
{
    double* x = core.state.X.items;
    std::memset(x, 0, sizeof(double) * 19);
    x[3] = 0.3;
    x[17] = -9.8;
    core.stateInitialised = true;
    core.refreshStateRotations(0);
    const double rate[3] = {0, 0, 1}, force[3] = {0, 0, 9.8};
    std::memcpy(core.latestGyroscope, rate, sizeof rate);
    std::memcpy(core.latestAccelerometer, force, sizeof force);
}

void Step(SensorFusionCore& core, int32_t kind, double dt)
{
    StepRecord record;
    record.kind = kind;
    record.interval = dt;
    record.poseCount = core.anchorPoseCount;
    std::memcpy(record.processNoise, core.processNoise, sizeof record.processNoise);
    core.propagate(record);
}

const char* const kReference = "wBias = 0 0 0\naBias = 0 0 0\nombc = 0 0 0\n";

TEST(InertialPropagation, TheReferenceStep)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder, kReference);
    core->fitReport->setEnabled(false);
    SetReferenceState(*core);
    Step(*core, kCameraTimeStep, 0.01);
    const double* phi = core->state.transitionMatrix;
    auto at = [&](int r, int c) { return phi[r * 40 + c]; };
    const double row3[6] = {-0.009999999, 0, 0.000005015, 0.999991591, 0.005000000, 0.000250374};
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(at(3, c), row3[c], 1e-9) << c;
    const double velocity[3][3] = {{0, 0.096536601, 0.014590080}, {-0.093622976, 0, 0}, {-0.028960980, 0, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(at(12 + r, 3 + c), velocity[r][c], 1e-9) << r << "," << c;
    const double bias[2][3] = {{0, -0.009553365, 0.002955202}, {0, -0.002955202, -0.009553365}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(at(13 + r, 6 + c), bias[r][c], 1e-9) << r << "," << c;
    const double* x = core->state.X.items;
    const double phiAfter[3] = {0.299997492, -0.001500000, 0.009924887};
    const double v[3] = {0, -0.028960980, -0.004377024};
    const double p[3] = {0, -0.000144805, -0.000021885};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(x[3 + i], phiAfter[i], 1e-9) << i;
        EXPECT_NEAR(x[12 + i], v[i], 1e-9) << i;
        EXPECT_NEAR(x[9 + i], p[i], 1e-9) << i;
    }
}
// A state of the base with clones and features, its covariance a random
// positive definite matrix (upper triangle; the lower one outside the base
// block not a number, which the step must neither read nor write).
struct Fixture
{
    Eigen::VectorXd x;
    Eigen::MatrixXd P;
    int base;
    int poses;
};

Fixture Load(SensorFusionCore& core, int poses, int features, uint32_t seed, const Eigen::Vector3d& phi)
{
    Fixture f;
    f.base = core.baseSize();
    f.poses = poses;
    const int n = f.base + 6 * poses + 3 * features;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    f.x = Eigen::VectorXd::Zero(n);
    for (int i = 0; i < n; ++i)
        f.x(i) = 0.05 * u(random);
    f.x.segment<3>(3) = phi;
    f.x.segment<3>(15) = Eigen::Vector3d(0.3, -0.2, -9.79);
    if (f.base == 40)
        f.x.segment<12>(19).setZero();  // the gains identity: their blocks are first-order about it
    Eigen::MatrixXd A(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            A(i, j) = 0.01 * u(random);
    f.P = A * A.transpose() + 1e-4 * Eigen::MatrixXd::Identity(n, n);
    core.setStateVector(f.x.data(), n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            core.state.covariance(r, c) =
                r <= c || r < f.base ? f.P(r, c) : std::numeric_limits<double>::quiet_NaN();
    core.stateInitialised = true;
    core.anchorPoseCount = poses;
    core.refreshCalibrationBlock();
    core.refreshStateRotations(poses);
    return f;
}

// Every case: the transition equals the automatic derivative of the Euler
// step, and the covariance Eigen's dense propagation with the noise.
TEST(InertialPropagation, TheCovarianceIsTheDensePropagationOfTheEulerTransition)
{
    struct Case
    {
        const char* name;
        const char* parameters;
        int poses, features;
        Eigen::Vector3d phi, rate;
    };
    const Case cases[] = {
        {"base 19", "fixedCalibration = 1\nstdGamma = 0.01\nstdDelta = 0.001\n", 0, 0, {0.3, -0.1, 0.2}, {0.4, -0.2, 1.0}},
        {"clones and features", "stdFeatPos = 0.02\nstdAugTsb = 0.003\nstdAugOmsb = 0.004\n", 2, 3,
         {-0.5, 0.8, 0.1}, {1.5, 0.3, -0.7}},
        {"no turn: the rate equals the bias", "", 1, 1, {0.1, 0.1, 0.1}, {0, 0, 0}},
        {"estimated calibration", "fixedCalibration = 0\nstdKg = 0.001\nstdKa = 0.002\nstdOmbg = 0.003\n"
                                  "stdOmbc = 0.004\nstdTbc = 0.005\n",
         1, 2, {0.2, 0.4, -0.6}, {-0.3, 0.9, 0.2}},
    };
    for (const Case& c : cases)
    {
        WorkingFolder folder;
        CoreHolder core = SetUpCore(folder, c.parameters);
        core->fitReport->setEnabled(false);
        Fixture f = Load(*core, c.poses, c.features, 3, c.phi);
        if (core->baseSize() == 40)
        {
            f.x.segment<3>(31) = Eigen::Vector3d(0.02, -0.01, 0.03);  // ombg: an exact block
            core->setStateVector(f.x.data(), static_cast<int32_t>(f.x.size()));
            core->refreshCalibrationBlock();
            core->refreshStateRotations(c.poses);
        }
        Eigen::Vector3d rate = c.rate;
        if (c.rate.isZero())
            rate = f.x.segment<3>(0);
        test::Readings readings{rate, Eigen::Vector3d(0.2, -0.4, 9.9)};
        std::memcpy(core->latestGyroscope, readings.rate.data(), sizeof core->latestGyroscope);
        std::memcpy(core->latestAccelerometer, readings.force.data(), sizeof core->latestAccelerometer);
        const double dt = 0.005;
        Step(*core, kCameraTimeStep, dt);
        const int b = f.base, n = static_cast<int>(f.x.size());
        const Eigen::MatrixXd phi = test::Transition(f.x, b, readings, dt);
        double worstPhi = 0.0;
        for (int r = 0; r < b; ++r)
            for (int k = 0; k < b; ++k)
                worstPhi = std::max(worstPhi, std::fabs(core->state.transitionMatrix[r * 40 + k] - phi(r, k)));
        EXPECT_LT(worstPhi, 1e-12) << c.name;
        test::StepNoise noise;
        std::memcpy(noise.deviations, core->processNoise, sizeof noise.deviations);
        noise.gyroscope = core->parameters->gyroNoiseSqr;
        noise.accelerometer = core->parameters->accNoiseSqr;
        const Eigen::MatrixXd expected = test::DenseCovarianceStep(f.P, phi, b, c.poses, noise, dt);
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k)
            {
                const double got = core->state.covariance(r, k);
                if (r > k && r >= b)
                {
                    EXPECT_TRUE(std::isnan(got)) << c.name << " lower " << r << "," << k;
                    continue;
                }
                EXPECT_NEAR(got, expected(r, k), 1e-12 * std::sqrt(expected(r, r) * expected(k, k)))
                    << c.name << " " << r << "," << k;
                // Only the attitude, position and velocity rows and columns
                // move, besides the diagonal's noise.
                const bool moved = (r >= 3 && r <= 5) || (r >= 9 && r <= 14) || (k >= 3 && k <= 5) ||
                                   (k >= 9 && k <= 14);
                if (!moved && r != k && r <= k)
                {
                    EXPECT_EQ(got, f.P(r, k)) << c.name << " " << r << "," << k;
                }
            }
        // The noise the diagonal took: the feature entries theirs only with
        // features, the bias variances (sigma dt)^2.
        const double* q = core->state.processNoiseDiagonal;
        EXPECT_EQ(q[0], (core->parameters->stdWBias * dt) * (core->parameters->stdWBias * dt)) << c.name;
        const int firstFeature = b + 6 * c.poses;
        for (int i = firstFeature; i < n; ++i)
            EXPECT_EQ(q[i], (core->parameters->stdFeatPos * dt) * (core->parameters->stdFeatPos * dt)) << c.name;
        for (int i = 0; i < n; ++i)
            EXPECT_FALSE(std::isnan(q[i]));
    }
}

// With no noise P is Phi P Phi^T alone; the gyroscope bias's variance grows
// by (1e-5 x 0.01)^2 a step; a step of no time stores the reading (and the
// record) and changes nothing else; the step to the frame time stores no
// reading.
TEST(InertialPropagation, NoiseIntervalsAndWhatAStepOfNoTimeKeeps)
{
    WorkingFolder folder;
    CoreHolder quiet = SetUpCore(folder,
                                 "stdWBias = 0\nstdABias = 0\ngyroNoiseSqr = 0\naccNoiseSqr = 0\nstdGamma = 0\n"
                                 "stdDelta = 0\n");
    quiet->fitReport->setEnabled(false);
    Fixture f = Load(*quiet, 0, 0, 5, Eigen::Vector3d(0.1, 0.2, 0.3));
    test::Readings readings{Eigen::Vector3d(0.3, 0.1, -0.2), Eigen::Vector3d(0.1, 0.2, 9.7)};
    std::memcpy(quiet->latestGyroscope, readings.rate.data(), sizeof quiet->latestGyroscope);
    std::memcpy(quiet->latestAccelerometer, readings.force.data(), sizeof quiet->latestAccelerometer);
    Step(*quiet, kCameraTimeStep, 0.01);
    const Eigen::MatrixXd phi = test::Transition(f.x, 19, readings, 0.01);
    const Eigen::MatrixXd expected = phi * f.P * phi.transpose();
    for (int r = 0; r < 19; ++r)
        for (int k = r; k < 19; ++k)
            EXPECT_NEAR(quiet->state.covariance(r, k), expected(r, k), 1e-15) << r << "," << k;
    EXPECT_EQ(quiet->latestGyroscope[0], 0.3);  // a frame-time step stores none

    CoreHolder core = SetUpCore(folder, "stdWBias = 1e-5\n");
    core->fitReport->setEnabled(false);
    Load(*core, 0, 0, 7, Eigen::Vector3d(0, 0, 0));
    const double variance = core->state.covariance(1, 1);
    Step(*core, kCameraTimeStep, 0.01);
    EXPECT_NEAR(core->state.processNoiseDiagonal[1], 1e-14, 1e-29);
    EXPECT_NEAR(core->state.covariance(1, 1) - variance, 1e-14, 1e-19);  // P(1, 1)'s rounding

    // No time: the accelerometer reading and the record change, nothing else.
    std::vector<double> x(core->state.X.items, core->state.X.items + core->state.N);
    const double p33 = core->state.covariance(3, 3);
    const Matrix33d Rsb = core->state.rotations.Rsb;
    const double force[3] = {1, 2, 3};
    std::memcpy(core->measurementValues.items, force, sizeof force);
    StepRecord record;
    record.kind = kAccelerometerStep;
    record.interval = 0.0;
    record.poseCount = 0;
    record.processNoise[0] = 42.0;
    core->propagate(record);
    EXPECT_EQ(core->latestAccelerometer[2], 3.0);
    EXPECT_EQ(core->state.step.kind, kAccelerometerStep);
    EXPECT_EQ(core->state.step.processNoise[0], 42.0);
    EXPECT_EQ(std::vector<double>(core->state.X.items, core->state.X.items + core->state.N), x);
    EXPECT_EQ(core->state.covariance(3, 3), p33);
    EXPECT_EQ(std::memcmp(&core->state.rotations.Rsb, &Rsb, sizeof Rsb), 0);
}

// The integration: a turn crossing the half turn stays in the principal
// range, no turn leaves the attitude alone, and the cache holds the body's
// and each clone's rotations.
TEST(StateIntegration, TheWrapTheCacheAndTheUnturnedAttitude)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder, kReference);
    core->fitReport->setEnabled(false);
    SetReferenceState(*core);
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, -2).normalized();
    double* x = core->state.X.items;
    for (int i = 0; i < 3; ++i)
        x[3 + i] = 3.10 * axis(i);
    x[17] = 0.0;
    core->refreshStateRotations(0);
    for (int i = 0; i < 3; ++i)
        core->latestGyroscope[i] = 2.0 * axis(i);
    StepRecord record;
    record.kind = kCameraTimeStep;
    record.interval = 0.05;
    core->integrateState(record);
    const Eigen::Vector3d phi(x[3], x[4], x[5]);
    EXPECT_NEAR(phi.norm(), 2 * M_PI - 3.20, 1e-9);
    EXPECT_NEAR(phi.normalized().dot(axis), -1.0, 1e-12);

    // No turn: attitude unchanged, velocity and position move.
    core->latestGyroscope[0] = core->latestGyroscope[1] = core->latestGyroscope[2] = 0.0;
    const Eigen::Vector3d before(x[3], x[4], x[5]);
    core->integrateState(record);
    EXPECT_EQ(Eigen::Vector3d(x[3], x[4], x[5]), before);

    // Two clones: the cache holds exp of each; then none, count 0.
    std::vector<double> state(19 + 12, 0.0);
    std::copy(x, x + 19, state.begin());
    state[19 + 3] = 0.4, state[19 + 6 + 5] = -1.1;
    core->setStateVector(state.data(), 31);
    record.poseCount = 2;
    core->integrateState(record);
    const RotationCache& cache = core->state.rotations;
    ASSERT_EQ(cache.poseRotations.size(), 2u);
    const Eigen::Matrix3d first = test::Exp<double>(Eigen::Vector3d(0.4, 0, 0));
    const Eigen::Matrix3d second = test::Exp<double>(Eigen::Vector3d(0, 0, -1.1));
    const Eigen::Matrix3d body = test::Exp<double>(Eigen::Vector3d(x[3], x[4], x[5]));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(cache.poseRotations[0].m[3 * r + c], first(r, c), 1e-15);
            EXPECT_NEAR(cache.poseRotations[1].m[3 * r + c], second(r, c), 1e-15);
            EXPECT_NEAR(cache.Rsb.m[3 * r + c], body(r, c), 1e-12);
        }
    record.poseCount = 0;
    core->setStateVector(state.data(), 19);
    core->integrateState(record);
    EXPECT_EQ(cache.poseRotations.size(), 0u);
    EXPECT_EQ(cache.poseJacobians.size(), 0u);
    // No time: nothing moves.
    record.interval = 0.0;
    const std::vector<double> kept(x, x + 19);
    core->integrateState(record);
    EXPECT_EQ(std::vector<double>(x, x + 19), kept);
}

// A gain matrix gone singular, or a step that overflows: the state and
// covariance stay as they were and the divergence check is told.
TEST(InertialPropagation, ASingularGainOrAnOverflowKeepsTheStateAndFlagsDivergence)
{
    struct Case
    {
        const char* name;
        const char* parameters;
        int entry;  // made singular, or -1
        double interval;
    };
    const Case cases[] = {
        {"gyroscope gain", "fixedCalibration = 0\n", 21, 0.01},     // 1 + kg2 = 0
        {"accelerometer gain", "fixedCalibration = 0\n", 24, 0.01},  // 1 + ka2 = 0
        {"a century at a wild gyroscope bias deviation", "stdWBias = 1e150\n", -1, 3.2e9},
    };
    for (const Case& c : cases)
    {
        WorkingFolder folder;
        CoreHolder core = SetUpCore(folder, c.parameters);
        core->fitReport->setEnabled(false);
        Load(*core, 1, 2, 9, Eigen::Vector3d(0.1, 0.2, 0.3));
        if (c.entry >= 0)
        {
            core->state.X[c.entry] = -1.0;
            core->refreshCalibrationBlock();
        }
        core->latestGyroscope[0] = 0.5;
        core->latestAccelerometer[2] = 9.8;
        const int n = core->state.N;
        const std::vector<double> x(core->state.X.items, core->state.X.items + n);
        std::vector<double> upper;
        for (int r = 0; r < n; ++r)
            for (int k = r; k < n; ++k)
                upper.push_back(core->state.covariance(r, k));
        ASSERT_FALSE(core->divergence);
        Step(*core, kCameraTimeStep, c.interval);
        EXPECT_TRUE(core->divergence) << c.name;
        EXPECT_EQ(std::vector<double>(core->state.X.items, core->state.X.items + n), x) << c.name;
        std::vector<double> after;
        for (int r = 0; r < n; ++r)
            for (int k = r; k < n; ++k)
                after.push_back(core->state.covariance(r, k));
        EXPECT_EQ(after, upper) << c.name;
    }
}
}
}

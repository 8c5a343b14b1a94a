// The IMU stage as the prediction node drives it: a phone's gyroscope and
// accelerometer along the orbit and the fast shake (200 Hz, read as the
// motion stand-in delivers them and scaled as the sensor manager does) into
// SensorFusionCore::addSensorSample, and SensorFusionCore::runImuStage at
// every 30 Hz camera frame, the filter started at the true state with no
// camera update. At every frame the dead-reckoned state equals an Eigen
// Runge-Kutta of the same readings and the covariance Eigen's dense
// propagation with the transition from automatic derivatives; over windows
// with fresh noise the errors against the true motion stay within what the
// covariance claims. A still device seeds gravity before initialisation, and
// the published pose is levelled against it.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/InertialReference.h"
#include "tests/Tracking/SensorFusion/InertialRuns.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion
{
namespace
{
using orvex::test::MakeSlamInertialRun;
using orvex::test::SlamBodyState;
using orvex::test::SlamImuNoise;
using orvex::test::SlamInertialRun;
using orvex::test::SlamPathKind;
using test::CoreHolder;
using test::Log;
using test::Matrix3;
using test::RungeKutta;
using test::SetUpCore;
using test::StepNoise;
using test::Transition;
using test::Vector3;
using test::WorkingFolder;
using test::DenseCovarianceStep;
using test::ParametersFor;
using test::PhoneImu;
using test::ReadingsOf;
using test::RotationOf;
using test::TrueState;

// A window of the run from its frame `first` through `frames` more frames:
// the core set to the true state at the last sample instant before the
// first frame, that sample handed in, then the frames' samples and stages.
// The reference, when given, follows every step and is compared at every
// frame.
struct Window
{
    const SlamInertialRun& run;
    size_t first;
    size_t frames;
};

struct Comparison
{
    double state = 0.0;       // the largest state difference
    double covariance = 0.0;  // the largest difference over sqrt(P_ii P_jj)
};

class DeadReckoning : public ::testing::Test
{
protected:
    CoreHolder makeCore(const SlamInertialRun& run, const SlamImuNoise& noise)
    {
        CoreHolder core = SetUpCore(folder, ParametersFor(run, noise).c_str());
        core->fitReport->setEnabled(false);
        return core;
    }

    // Drives the window; with the reference, compares at every frame.
    static Comparison drive(SensorFusionCore& core, const Window& w, bool reference, size_t* startSample = nullptr)
    {
        const SlamInertialRun& run = w.run;
        const int64_t shift = static_cast<int64_t>(std::llround(run.offset * 1e9));
        auto shifted = [&](size_t frame) { return run.frameTimes[frame] + shift; };
        // The last sample before the first frame's shifted time.
        size_t k = 0;
        while (k + 1 < run.samples.size() && run.samples[k + 1].time < shifted(w.first))
            ++k;
        if (startSample != nullptr)
            *startSample = k;
        const Eigen::VectorXd start = TrueState(run.truth[k], run.truth[k], run);
        core.setStateVector(start.data(), 19);
        const double zero[19] = {};
        core.setDiagonalCovariance(zero, 19);
        core.stateInitialised = true;
        core.refreshStateRotations(0);

        Eigen::VectorXd x = start;
        Eigen::MatrixXd P = Eigen::MatrixXd::Zero(19, 19);
        test::Readings held{Vector3::Zero(), Vector3::Zero()};
        int64_t last = 0;
        StepNoise noise;
        std::memcpy(noise.deviations, core.processNoise, sizeof noise.deviations);
        noise.gyroscope = core.parameters->gyroNoiseSqr;
        noise.accelerometer = core.parameters->accNoiseSqr;
        auto step = [&](int64_t to) {
            const double dt = (to - last) * 1e-9;
            last = to;
            if (!reference || !(dt > 0.0))
                return;
            const Eigen::MatrixXd phi = Transition(x, 19, held, dt);
            x = RungeKutta(x, held, dt);
            P = DenseCovarianceStep(P, phi, 19, 0, noise, dt);
        };
        Comparison worst;
        for (size_t f = w.first; f <= w.first + w.frames; ++f)
        {
            for (; k < run.samples.size() && run.samples[k].time < shifted(f); ++k)
            {
                float rate[3], force[3];
                ReadingsOf(run.samples[k], rate, force);
                core.addSensorSample(rate, kGyroscopeSample, run.samples[k].time);
                core.addSensorSample(force, kAccelerometerSample, run.samples[k].time);
                // The first stage starts its window there: the readings only.
                held.rate = Vector3(rate[0], rate[1], rate[2]);
                if (f != w.first)
                    step(run.samples[k].time);
                else
                    last = run.samples[k].time;
                held.force = Vector3(force[0], force[1], force[2]);
            }
            EXPECT_EQ(core.runImuStage(run.frameTimes[f]), 1);
            EXPECT_TRUE(core.visionPresent);
            step(shifted(f));
            if (!reference)
                continue;
            for (int i = 0; i < 19; ++i)
            {
                worst.state = std::max(worst.state, std::fabs(core.state.X[i] - x(i)));
                for (int j = i; j < 19; ++j)
                {
                    const double scale = std::sqrt(P(i, i) * P(j, j));
                    const double difference = std::fabs(core.state.covariance(i, j) - P(i, j));
                    if (scale > 0.0)
                        worst.covariance = std::max(worst.covariance, difference / scale);
                    else
                        EXPECT_EQ(difference, 0.0) << i << "," << j;
                }
            }
        }
        return worst;
    }

    WorkingFolder folder;
};

// The normalised estimation error squared of attitude, position and
// velocity at a window's last frame, against the true motion.
double Nees(const SensorFusionCore& core, const SlamInertialRun& run, size_t startSample, size_t lastFrame)
{
    const Eigen::VectorXd truth =
        TrueState(run.truth[startSample], orvex::test::SlamBodyStateAt(run, run.frameTimes[lastFrame]), run);
    const int index[9] = {3, 4, 5, 9, 10, 11, 12, 13, 14};
    Eigen::VectorXd e(9);
    Eigen::MatrixXd P(9, 9);
    for (int i = 0; i < 9; ++i)
    {
        e(i) = core.state.X[index[i]] - truth(index[i]);
        for (int j = 0; j < 9; ++j)
            P(i, j) = core.state.covariance(std::min(index[i], index[j]), std::max(index[i], index[j]));
    }
    return e.dot(P.ldlt().solve(e));
}

TEST_F(DeadReckoning, EveryFrameMatchesEigensRungeKuttaAndDensePropagation)
{
    const SlamImuNoise noise = PhoneImu();
    for (SlamPathKind kind : {SlamPathKind::kSlowOrbit, SlamPathKind::kFastShake})
    {
        const SlamInertialRun run = MakeSlamInertialRun(kind, 3.0, noise, 11);
        for (size_t first : {size_t(20), size_t(55)})
        {
            CoreHolder core = makeCore(run, noise);
            const Comparison c = drive(*core, Window{run, first, 30}, true);
            EXPECT_LT(c.state, 1e-9) << static_cast<int>(kind) << " from frame " << first;
            EXPECT_LT(c.covariance, 1e-12) << static_cast<int>(kind) << " from frame " << first;
        }
    }
}
// 200 one-second windows of the orbit, each with noise of its own seed, the
// filter started at the true state with no uncertainty: the mean error
// squared, weighted by the inverse covariance, stays below twice its nine
// degrees of freedom.
TEST_F(DeadReckoning, TheCovarianceAccountsForTheNoiseOverWindows)
{
    const SlamImuNoise noise = PhoneImu();
    double sum = 0.0;
    const int windows = 200;
    for (int i = 0; i < windows; ++i)
    {
        const SlamInertialRun run = MakeSlamInertialRun(SlamPathKind::kSlowOrbit, 2.1, noise, 1000 + i);
        CoreHolder core = makeCore(run, noise);
        size_t start = 0;
        drive(*core, Window{run, 30, 30}, false, &start);
        sum += Nees(*core, run, start, 60);
    }
    const double mean = sum / windows;
    std::printf("mean NEES %.3f\n", mean);
    EXPECT_LT(mean, 18.0);
}
double AngleDegrees(const Vector3& a, const Vector3& b)
{
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / M_PI;
}

// The up direction the published pose's rotation gives the camera: its
// image of the levelled frame's z axis.
Vector3 PublishedUp(const SensorFusionCore& core)
{
    const float* R = core.outputPose;
    return Vector3(R[2], R[5], R[8]);
}

// A still device before initialisation: the seeding takes each reading, whose
// only systematic error is the accelerometer's bias, so gravity lies within
// atan(|b_a| / g) of the truth plus what one reading's noise turns it (a
// quiet accelerometer: 0.1 degree). The published pose is levelled against
// it; once initialised the levelling follows the estimated gravity.
TEST_F(DeadReckoning, AStillStartSeedsGravityAndLevelsThePublishedPose)
{
    SlamImuNoise noise = PhoneImu();
    noise.accelerometer = 0.003;
    const SlamInertialRun run = MakeSlamInertialRun(SlamPathKind::kSlowOrbit, 0.6, noise, 5);
    CoreHolder core = makeCore(run, noise);
    const int64_t shift = static_cast<int64_t>(std::llround(run.offset * 1e9));
    size_t k = 0;
    const SlamBodyState& still = run.truth.front();
    const Vector3 up = -RotationOf(still.rotation).transpose() * Vector3(run.gravity.x, run.gravity.y, run.gravity.z);
    const Matrix3 Rbc = test::Exp<double>(Vector3(run.ombc[0], run.ombc[1], run.ombc[2]));
    const double bound =
        std::atan(Eigen::Map<const Vector3>(still.accelerometerBias).norm() / 9.81) * 180.0 / M_PI + 0.1;
    for (size_t f = 0; f < 12; ++f)  // 0.4 s
    {
        for (; run.samples[k].time < run.frameTimes[f] + shift; ++k)
        {
            float rate[3], force[3];
            ReadingsOf(run.samples[k], rate, force);
            core->addSensorSample(rate, kGyroscopeSample, run.samples[k].time);
            core->addSensorSample(force, kAccelerometerSample, run.samples[k].time);
        }
        ASSERT_EQ(core->runImuStage(run.frameTimes[f]), 1);
        if (f == 0)
            continue;
        const Vector3 gravity(core->state.X[15], core->state.X[16], core->state.X[17]);
        EXPECT_LT(AngleDegrees(-gravity, up), bound) << f;
        EXPECT_NEAR(gravity.norm(), core->parameters->gravityNorm, 1e-9);
        EXPECT_LT(AngleDegrees(PublishedUp(*core), Rbc.transpose() * up), bound) << f;
    }
    ASSERT_TRUE(core->gyroscopeSeen && core->accelerometerSeen);
    KitVector<uint64_t> indices;
    core->initialiseFromCameraFrame(test::SpreadPoints(core->parameters->minNumInitFeat), indices);
    ASSERT_TRUE(core->stateInitialised);
    // As an update would: an estimate tilted from the seeded one.
    const Vector3 estimated = test::Exp<double>(Vector3(0.2, -0.1, 0.05)) *
                              Vector3(core->state.X[15], core->state.X[16], core->state.X[17]);
    for (int i = 0; i < 3; ++i)
        core->state.X[15 + i] = estimated(i);
    for (; run.samples[k].time < run.frameTimes[12] + shift; ++k)
    {
        float rate[3], force[3];
        ReadingsOf(run.samples[k], rate, force);
        core->addSensorSample(rate, kGyroscopeSample, run.samples[k].time);
        core->addSensorSample(force, kAccelerometerSample, run.samples[k].time);
    }
    ASSERT_EQ(core->runImuStage(run.frameTimes[12]), 1);
    const Matrix3 Rsb = RotationOf(core->state.rotations.Rsb.m);
    const Vector3 g(core->state.X[15], core->state.X[16], core->state.X[17]);
    EXPECT_LT(AngleDegrees(PublishedUp(*core), (Rsb * Rbc).transpose() * -g), 1e-4);
}
}
}

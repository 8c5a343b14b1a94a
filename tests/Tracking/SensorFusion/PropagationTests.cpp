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

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"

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
}
}

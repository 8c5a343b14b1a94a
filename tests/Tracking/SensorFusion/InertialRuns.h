#pragma once
// The SLAM scenes' inertial runs as the filter tests drive them: a phone's
// IMU noise, the parameter file a user writes for it and its camera, the
// readings as the core receives them and the true state in the spatial
// frame of a window.
#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/Tracking/SensorFusion/InertialReference.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion::test
{
using orvex::test::SlamBodyState;
using orvex::test::SlamImuNoise;
using orvex::test::SlamInertialRun;

// A phone's IMU: the filter's default noise levels.
inline SlamImuNoise PhoneImu()
{
    SlamImuNoise noise;
    noise.gyroscope = 0.01;
    noise.accelerometer = 0.1;
    noise.gyroscopeBiasWalk = 1e-4;
    noise.accelerometerBiasWalk = 1e-3;
    return noise;
}

// The parameter file a user writes for that device and its camera, with
// the local gravity's magnitude: the filter holds its gravity estimate to
// "gravityNorm" (9.79 unless set), and against the scenes' 9.81 the
// difference went into the accelerometer's bias along gravity (the orbit
// ended 0.022 off there, 5.5 sigma; a turn about the vertical cannot tell
// the two apart).
inline std::string ParametersFor(const SlamInertialRun& run, const SlamImuNoise& noise)
{
    char text[1024];
    const double g = std::sqrt(run.gravity.x * run.gravity.x + run.gravity.y * run.gravity.y +
                               run.gravity.z * run.gravity.z);
    std::snprintf(text, sizeof text,
                  "fixedCalibration = 1\nwBias = 0 0 0\naBias = 0 0 0\n"
                  "ombc = %.17g %.17g %.17g\ntbc = %.17g %.17g %.17g\ndelta = %.17g\n"
                  "gyroNoiseSqr = %.17g\naccNoiseSqr = %.17g\nstdWBias = %.17g\nstdABias = %.17g\n"
                  "stdGamma = 0\nstdDelta = 0\ngravityNorm = %.17g\n",
                  run.ombc[0], run.ombc[1], run.ombc[2], run.tbc[0], run.tbc[1], run.tbc[2], run.offset,
                  noise.gyroscope * noise.gyroscope, noise.accelerometer * noise.accelerometer,
                  noise.gyroscopeBiasWalk, noise.accelerometerBiasWalk, g);
    return text;
}

// The readings as the core receives them: single precision, the
// accelerometer's g scaled by the sensor manager.
inline void ReadingsOf(const orvex::test::SlamImuSample& sample, float rate[3], float force[3])
{
    for (int i = 0; i < 3; ++i)
    {
        rate[i] = static_cast<float>(sample.rate[i]);
        force[i] = static_cast<float>(sample.acceleration[i] * -orvex::test::kMotionStandInScale);
    }
}

inline Matrix3 RotationOf(const double* m)
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = m[3 * i + j];
    return r;
}

// The true state in the spatial frame of a window: the body frame at its
// start instant (position and attitude zero there).
inline Eigen::VectorXd TrueState(const SlamBodyState& start, const SlamBodyState& now, const SlamInertialRun& run)
{
    const Matrix3 R0 = RotationOf(start.rotation);
    Eigen::VectorXd x = Eigen::VectorXd::Zero(19);
    const Matrix3 R = R0.transpose() * RotationOf(now.rotation);
    x.segment<3>(3) = Log<double>(R);
    for (int i = 0; i < 3; ++i)
    {
        x(i) = now.gyroscopeBias[i];
        x(6 + i) = now.accelerometerBias[i];
    }
    x.segment<3>(9) = R0.transpose() * (Eigen::Map<const Vector3>(now.position) - Eigen::Map<const Vector3>(start.position));
    x.segment<3>(12) = R0.transpose() * Eigen::Map<const Vector3>(now.velocity);
    x.segment<3>(15) = R0.transpose() * Vector3(run.gravity.x, run.gravity.y, run.gravity.z);
    x(18) = run.offset;
    return x;
}
}

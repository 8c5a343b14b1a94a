#pragma once
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"

// A tracked feature's own estimate of where it lies: a one-dimensional
// Kalman filter over the inverse depth rho along the ray (x0, y0, 1) of the
// reference camera, updated with each measured normalised point.
// (VRIX::InverseDepthFilter of the SLAM map is another estimator.)
namespace VRIX::SensorFusion
{
struct InverseDepthFilter
{
    InverseDepthFilter();

    // Marks the filter uninitialised, so that the next init takes hold.
    void clear() { initialised = 0; }
    // Only on an uninitialised filter: the reference pose (world to camera)
    // and point, the calibration (its fx sets the two-pixel measurement
    // noise) and rho; variance 3, process noise 0.001.
    void init(const float pose[12], Vec2 referencePoint, const CameraCalibration& camera, float initialRho);
    // One measurement z (undistorted normalised) in the camera at pose
    // (world to camera). An update that would leave rho non-finite or not
    // positive, or the variance non-finite, is dropped whole (false): the
    // filter keeps its values.
    bool update(Vec2 z, const float pose[12]);
    // The point (x0, y0, rho) predicted into the camera at pose.
    Vec2 predict(const float pose[12], const float triple[3]) const;
    // d(prediction)/d(rho) at the triple; also kept in `derivative`.
    Vec2 jacobian(const float pose[12], const float triple[3]);
    // The point in the world frame.
    void point(float out[3]) const;
    float inverseDepth() const { return rho; }

    float x0, y0;
    float rho;
    float prediction[3];
    float variance;
    float predictedVariance;
    float processNoise;
    float noise[4];  // 2 x 2, row-major
    float innovation[2];
    float derivative[2];
    float referencePose[12];  // world to camera
    CameraCalibration calibration;
    uint8_t initialised;
};
}

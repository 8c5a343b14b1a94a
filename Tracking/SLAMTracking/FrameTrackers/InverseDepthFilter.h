#pragma once
// The depth of a new map point while it is a candidate: its inverse depth
// rho along the ray of its keyframe position (u, v) and the variance of rho,
// refined by a one-dimensional Kalman filter each time the point is found
// again in another frame. Coordinates are normalised (undistorted, over the
// focal lengths); poses map world points into the camera (rotation row by
// row, then translation).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class InverseDepthFilter
{
public:
    // Bound to the candidate settings: the converged bound on P / rho^2, the
    // updates needed and whether the world covariance is computed.
    explicit InverseDepthFilter(const CandidateSettings& settings);

    // Uninitialised, no updates, empty histories (room for 256 kept).
    void reset();
    // Nothing when already initialised: else the reference pose (world to
    // camera), the observation, the camera (a whole copy), rho0, P = 1,
    // q = 0.001 and a measurement covariance of two pixels.
    void initialise(const float referencePose[12], Vec2 observation, const CameraCalibration& camera, float rho0);
    // One Kalman step with the point measured at (u', v') in a frame at that
    // pose. A singular innovation covariance or a step whose prediction,
    // rho or variance is not finite changes nothing and answers false, so
    // that one bad frame cannot poison the estimate.
    bool update(Vec2 measurement, const float framePose[12]);

    Vec2 observation() const { return {m_U, m_V}; }
    float inverseDepth() const { return m_Rho; }
    float variance() const { return m_P; }
    float depth() const { return 1.0f / m_Rho; }
    // X = Rr^T ((u, v, 1) / rho - tr).
    void worldPoint(float out[3]) const;
    // 0 without writing when the settings compute no covariance; else the
    // 3 x 3 world covariance for one pixel in u and v and P in rho, and 1.
    int32_t worldCovariance(float out[9]) const;
    bool isConverged() const { return m_Converged; }
    bool isInitialised() const { return m_Initialised; }
    uint64_t updateCount() const { return m_Updates; }
    const KitVector<float>& rhoHistory() const { return m_RhoHistory; }
    const KitVector<float>& varianceHistory() const { return m_PHistory; }

private:
    const CandidateSettings* m_Settings;
    float m_U = 0, m_V = 0, m_Rho = 0;
    float m_Prior[3] = {};
    float m_P = 1.0f;
    float m_PriorVariance = 0;
    float m_Q = 0.001f;
    float m_R[4] = {};
    float m_Innovation[2] = {};
    float m_Jacobian[2] = {};
    float m_ReferencePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    CameraCalibration m_Camera;
    KitVector<float> m_RhoHistory;
    KitVector<float> m_PHistory;
    bool m_Initialised = false;
    uint64_t m_Updates = 0;
    bool m_Converged = false;
};
}

#pragma once
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
// A parametric model: a type code, the number of parameters an increment has,
// and the exported parameters (an owned array).
class ParametricModel
{
public:
    ParametricModel(int32_t typeCode, int32_t parameterCount, int32_t capacity);
    virtual ~ParametricModel();
    ParametricModel(const ParametricModel&) = delete;
    ParametricModel& operator=(const ParametricModel&) = delete;

    // The first parameter-count parameters zeroed, then 0 and 4 set to 1 (the
    // identity of a 2 x 3 affine warp).
    virtual void reset();
    // Other's first (other's parameter count) parameters; nothing for itself.
    virtual void copyFrom(const ParametricModel& other);
    virtual void compose(const ParametricModel& other) = 0;
    virtual void applyIncrement(const float delta[6]) = 0;
    virtual void project(const float point[3], float out[3]) const = 0;
    // The base answers the projection.
    virtual void transformPoint(const float point[3], float out[3]) const { project(point, out); }
    virtual void projectionJacobian(const float point[3], float out[12]) const = 0;
    // A new model of the same class (the caller owns it).
    virtual ParametricModel* create() const = 0;

    int32_t typeCode() const { return m_TypeCode; }
    int32_t parameterCount() const { return m_ParameterCount; }
    float* parameters() { return m_Parameters; }
    const float* parameters() const { return m_Parameters; }

private:
    int32_t m_TypeCode;
    int32_t m_ParameterCount;
    int32_t m_Capacity;
    float* m_Parameters;
};

// The camera-pose hypothesis of one pyramid level: a rigid pose of the target
// in the camera frame (R row by row, then t) and the level's camera model.
// Projects target points into the level's pixels, gives the 2 x 6 Jacobian of
// the undistorted pixel with respect to an increment (rotation first, then
// translation), composes with another pose model and applies increments on
// the left. After compose and increment R has orthonormal rows and the
// camera centre is -R^T t; after an increment the 12 parameters are the rows
// of [R | t]. Single precision; used by one tracker thread.
class CameraPoseModel final : public ParametricModel
{
public:
    static constexpr int32_t kTypeCode = 2;

    // Identity pose, apply distortion on, default calibration.
    CameraPoseModel();

    // Identity pose and a zero camera centre; parameters, calibration and
    // the distortion flag stay.
    void reset() override;
    // Other's parameters (its count), pose, camera centre and distortion
    // flag; never the calibration.
    void copyFrom(const ParametricModel& other) override;
    // own := own o other (other's pose applied first); another class's model
    // changes nothing. The parameters are not updated.
    void compose(const ParametricModel& other) override;
    // Left-multiplies the pose by exp(delta), delta = (w, v).
    void applyIncrement(const float delta[6]) override;
    // (fx x + cx, fy y + cy, 1) of the (distorted) normalised point; no guard
    // against depth 0.
    void project(const float point[3], float out[3]) const override;
    // R X + t.
    void transformPoint(const float point[3], float out[3]) const override;
    // Depths within 1e-10 of 0 are taken as +-1e-10.
    void projectionJacobian(const float point[3], float out[12]) const override;
    ParametricModel* create() const override;

    float* pose() { return m_Pose; }
    const float* pose() const { return m_Pose; }
    const float* cameraCentre() const { return m_CameraCentre; }
    bool applyDistortion() const { return m_ApplyDistortion; }
    void setApplyDistortion(bool on) { m_ApplyDistortion = on; }
    CameraCalibration& calibration() { return m_Calibration; }
    const CameraCalibration& calibration() const { return m_Calibration; }
    // The pose as given (R row by row, then t) with its camera centre.
    void setPose(const float pose[12]);

private:
    void updateCameraCentre();

    bool m_ApplyDistortion = true;
    float m_CameraCentre[3] = {0, 0, 0};
    CameraCalibration m_Calibration;
    float m_Pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
}

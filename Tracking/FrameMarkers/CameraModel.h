#pragma once
#include <cstdint>

#include "Tracking/FrameMarkers/Feature.h"

// The pipeline's camera: undistortion, K and its inverse, a projection for
// rendering; every quantity kept as floats and in fixed point (16.16 and
// 32.32). Camera and CameraX are the abstract kinds the other stages test
// for; CameraMatlab is the only concrete one.
namespace VRIX::FrameMarkers
{
struct CameraParameters
{
    float width, height, fx, fy, cx, cy, k1, k2, p1, p2, k3;
};

class Camera : public Feature
{
public:
    const char* typeName() const override { return "Camera"; }
    bool isOfType(const char* name) const override;
    virtual void undistortPoint(const float in[2], float out[2]) const = 0;
    virtual void distortPoint(const float in[2], float out[2]) const = 0;
    virtual bool setImageSize(float width, float height) = 0;
    virtual void getIntrinsics(float out[9]) const = 0;
    virtual void getInverseIntrinsics(float out[9]) const = 0;
    virtual void getProjectionMatrix(float out[16], float nearPlane, float farPlane) const = 0;
    virtual void getParameters(CameraParameters& out) const = 0;
};

class CameraX : public Camera
{
public:
    const char* typeName() const override { return "CameraX"; }
    bool isOfType(const char* name) const override;
    virtual void undistortPointFixed(const int32_t in[2], int32_t out[2]) const = 0;
    virtual void getIntrinsicsFixed(int32_t out[9]) const = 0;
    virtual void getInverseIntrinsicsFixed(int32_t out[9]) const = 0;
    virtual void updateDerived() = 0;
};

class CameraMatlab final : public CameraX
{
public:
    const char* typeName() const override { return "CameraMatlab"; }
    bool isOfType(const char* name) const override;
    bool init() override { return true; }
    void undistortPoint(const float in[2], float out[2]) const override;
    void distortPoint(const float in[2], float out[2]) const override;
    // A non-positive side is refused (said to the owner's log; without an
    // owner only the result says so).
    bool setImageSize(float width, float height) override;
    void getIntrinsics(float out[9]) const override;
    void getInverseIntrinsics(float out[9]) const override;
    void getProjectionMatrix(float out[16], float nearPlane, float farPlane) const override;
    void getParameters(CameraParameters& out) const override;
    void undistortPointFixed(const int32_t in[2], int32_t out[2]) const override;
    void getIntrinsicsFixed(int32_t out[9]) const override;
    void getInverseIntrinsicsFixed(int32_t out[9]) const override;
    void updateDerived() override;

    int32_t iterations() const { return m_Iterations; }
    const int64_t* fixedParameters() const { return m_Fixed; }

private:
    friend CameraMatlab* createCameraMatlab(const float[2], const float[2], const float[2], const float[5], int32_t);
    CameraMatlab() = default;

    float m_Cx = 0, m_Cy = 0, m_Fx = 0, m_Fy = 0;
    float m_K1 = 0, m_K2 = 0, m_P1 = 0, m_P2 = 0, m_K3 = 0;
    int64_t m_Fixed[9] = {};  // cx, cy, fx, fy, k1, k2, p1, p2, k3 in 32.32
    int32_t m_Iterations = 0;
    float m_Width = 0, m_Height = 0;
    float m_K[9] = {};
    float m_KInverse[9] = {};
    int32_t m_KFixed[9] = {};
    int32_t m_KInverseFixed[9] = {};
};

// A camera of the size, focal lengths, principal point and distortion (k1,
// k2, p1, p2, k3), at most 10 undistortion rounds. Null for a size or focal
// length that is not positive and finite (K would have no inverse).
CameraMatlab* createCameraMatlab(const float size[2], const float focal[2], const float principal[2],
                                 const float distortion[5], int32_t iterations);
}

#pragma once
// What bundle adjustment applies per observation and per camera: the three
// observation models (residual, camera and point Jacobians), the pose
// update by a six-value step, the robust threshold and the Tukey weight.
//
// Camera parameters run translation x, y, z, rotation x, y, z (and the
// scale seventh); a step moves the camera-frame point by about
// rho + phi x (x, y, z). Jacobians are of the prediction, residuals are
// measurement minus prediction. Single precision throughout.
#include <cstdint>

namespace VRIX
{
// One camera of an adjustment: world to camera (X_c = R X + t), the pose
// covariance the covariance step writes (translation then rotation), a
// block copied along and never read, and in the seven-parameter form the
// factor its projections are multiplied by.
template<int32_t P>
struct BACamera
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    float poseCovariance[36] = {};
    float reserved[36] = {};
};
template<>
struct BACamera<7>
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    float poseCovariance[36] = {};
    float reserved[36] = {};
    float scale = 1.0f;
};
static_assert(sizeof(BACamera<6>) == 336 && sizeof(BACamera<7>) == 340);

// One observation: the camera and point indices, the measured normalised
// position and, with three residuals, the measured inverse depth (0: none).
template<int32_t K>
struct BAObservation
{
    uint64_t camera = 0xffff;
    uint64_t point = 0xffff;
    float u = 0, v = 0;
};
template<>
struct BAObservation<3>
{
    uint64_t camera = 0xffff;
    uint64_t point = 0xffff;
    float u = 0, v = 0;
    float inverseDepth = 0;
};
static_assert(sizeof(BAObservation<2>) == 24 && sizeof(BAObservation<3>) == 32);

// Rs = exp(phi), then R' = Rs R re-orthonormalised (Gram-Schmidt on the
// rows), t' = Rs t + V rho; below |phi| = 0.01 the series forms.
void BAUpdatePose(const float rotation[9], const float translation[3], const float step[6], float outRotation[9],
                  float outTranslation[3]);

// The image position (u, v); P = 6.
struct ReprojectionModel
{
    static constexpr int32_t kResiduals = 2;
    static constexpr int32_t kCameraParameters = 6;
    using Camera = BACamera<6>;
    using Observation = BAObservation<2>;

    // The squared residual norm of the error evaluation (depth kept off
    // +-1e-10).
    static float squaredError(const Camera& c, const float x[3], const Observation& o, float depthWeight);
    // Residual and Jacobians (either may be null).
    static void linearise(const Camera& c, const float x[3], const Observation& o, float depthWeight, float* r,
                          float* jc, float* jp);
    // The gauge camera's Jacobian: every column but the rotation about z
    // zeroed.
    static void holdGauge(float* jc);
    static void update(const Camera& c, const float* step, Camera& out);
};

// The image position times the camera's scale; P = 7 (the scale last).
struct ScaledReprojectionModel
{
    static constexpr int32_t kResiduals = 2;
    static constexpr int32_t kCameraParameters = 7;
    using Camera = BACamera<7>;
    using Observation = BAObservation<2>;

    static float squaredError(const Camera& c, const float x[3], const Observation& o, float depthWeight);
    static void linearise(const Camera& c, const float x[3], const Observation& o, float depthWeight, float* r,
                          float* jc, float* jp);
    // The gauge camera keeps only its scale column.
    static void holdGauge(float* jc);
    static void update(const Camera& c, const float* step, Camera& out);
};

// The image position and the weighted inverse depth; P = 6.
struct DepthReprojectionModel
{
    static constexpr int32_t kResiduals = 3;
    static constexpr int32_t kCameraParameters = 6;
    using Camera = BACamera<6>;
    using Observation = BAObservation<3>;

    static float squaredError(const Camera& c, const float x[3], const Observation& o, float depthWeight);
    static void linearise(const Camera& c, const float x[3], const Observation& o, float depthWeight, float* r,
                          float* jc, float* jp);
    static void holdGauge(float* jc) { ReprojectionModel::holdGauge(jc); }
    static void update(const Camera& c, const float* step, Camera& out);
};

// The Tukey limit (c squared, compared with squared residual norms) from
// the median squared norm, with the outliers the weights count.
struct RobustThreshold
{
    // Reorders values (the median-of-three quickselect brings the value of
    // rank n / 2 to its place; non-finite values enter as +infinity) and
    // sets threshold and inverseThreshold, never below minimumThreshold.
    // Three or fewer values take the small-sample factor of four.
    void estimate(float* values, int64_t n);
    // 0 (counted) above the threshold or for an infinite norm, else
    // (1 - r2 / threshold)^2.
    float weight(float r2)
    {
        if (r2 > threshold || !(r2 <= 3.4e38f))
        {
            ++outlierCount;
            return 0.0f;
        }
        // A zero norm weighs 1 even under a zero threshold.
        const float a = r2 == 0.0f ? 1.0f : 1.0f - r2 * inverseThreshold;
        return a * a;
    }

    float threshold = 0.0f;
    int32_t outlierCount = 0;
    float minimumThreshold = 0.0f;
    float inverseThreshold = 0.0f;
};

// The point-only refinement's 3 x 3 system of one point.
struct BAPointSystem
{
    float normal[9] = {};
    float rhs[3] = {};
    float solution[3] = {};
    float factor[9] = {};
};
}

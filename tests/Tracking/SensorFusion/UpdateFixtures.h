#pragma once
// What the measurement and clone tests share: a core holding a made-up
// state (base block, pose clones near the body, features a few metres in
// front of their anchors) with a dense positive-definite covariance, its
// rotations refreshed from it; camera-feature records of its features; the
// record's prediction at any state; and the dense reference update, written
// with Eigen: H from central differences of that prediction (the time
// offset's column from moving the body along its own motion), S = H P H^T
// + R, its LLT, K, x + K y and (I - K H) P.
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/InertialReference.h"

namespace VRIX::SensorFusion::test
{
using MatrixX = Eigen::MatrixXd;
using VectorX = Eigen::VectorXd;

inline bool CalibrationEstimatedIn(const SensorFusionCore& core)
{
    return core.baseSize() == kEstimatedCalibrationBase && !core.parameters->fixedCalibration &&
           !core.state.calibrationFrozen;
}

// Rotation caches (and the calibration, when in the state) from x.
inline void Refresh(SensorFusionCore& core)
{
    if (CalibrationEstimatedIn(core))
        core.refreshCalibrationBlock();
    core.refreshStateRotations(core.anchorPoseCount);
}

// The state index of feature j.
inline int32_t FeatureIndex(const SensorFusionCore& core, int32_t j)
{
    return core.baseSize() + 6 * core.anchorPoseCount + 3 * j;
}

// clones pose clones near the body and features at depths 2 to 4.5; feature
// j is anchored on clone (j mod (clones + 1)) - 1 (none for -1) and takes
// the inverse depth for even j. P = A A^T + 1e-5 I with A's entries of
// `spread` at most.
inline void FillState(SensorFusionCore& core, int32_t clones, int32_t features, double spread = 0.01,
                      uint32_t seed = 7)
{
    const int32_t b = core.baseSize();
    const int32_t N = b + 6 * clones + 3 * features;
    std::vector<double> x(static_cast<size_t>(N), 0.0);
    const double base[19] = {0.01, -0.02, 0.005, 0.05, -0.03, 0.02, 0.1,  0.0, -0.1, 0.05,
                             -0.02, 0.1,  0.3,   -0.1, 0.2,   0.2,  9.7, 0.4, 0.0};
    std::memcpy(x.data(), base, sizeof base);
    if (b == kEstimatedCalibrationBase)
    {
        const double calibration[21] = {0.01,  -0.01, 0.02, 0.01, 0.0,  -0.02, 0.005, -0.004, 0.003, 0.002, -0.003,
                                        0.001, 0.01,  0.02, -0.01, 0.1, -0.2,  0.05,  0.02,   -0.01, 0.03};
        std::memcpy(x.data() + 19, calibration, sizeof calibration);
    }
    for (int32_t k = 0; k < clones; ++k)
    {
        double* c = x.data() + b + 6 * k;
        c[0] = 0.1 * k - 0.2;
        c[1] = 0.05 * k;
        c[2] = -0.03 * k;
        c[3] = 0.02 * k;
        c[4] = -0.04 + 0.01 * k;
        c[5] = 0.03;
    }
    for (int32_t j = 0; j < features; ++j)
    {
        FeatureSlot& slot = core.featureSlots[j];
        const int32_t anchor = j % (clones + 1) - 1;
        slot.anchorIndex = anchor < 0 ? -1 : b + 6 * anchor;
        slot.depthForm = j % 2 == 0 ? 1 : 0;
        const double depth = 2.0 + 0.5 * (j % 6);
        double* f = x.data() + b + 6 * clones + 3 * j;
        f[0] = -0.3 + 0.13 * (j % 5);
        f[1] = 0.25 - 0.11 * (j % 4);
        f[2] = slot.depthForm == 1 ? 1.0 / depth : std::log(depth);
    }
    core.anchorPoseCount = clones;
    core.stateInitialised = true;
    core.setStateVector(x.data(), N);
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    };
    MatrixX A(N, N);
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < N; ++j)
            A(i, j) = spread * next();
    const MatrixX P = A * A.transpose() + 1e-5 * MatrixX::Identity(N, N);
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < N; ++j)
            core.state.covariance(i, j) = P(i, j);
    core.latestGyroscope[0] = 0.2;
    core.latestGyroscope[1] = -0.1;
    core.latestGyroscope[2] = 0.3;
    Refresh(core);
}

inline VectorX StateOf(const SensorFusionCore& core)
{
    return Eigen::Map<const VectorX>(core.state.X.items, core.state.N);
}

// P from its upper triangle.
inline MatrixX CovarianceOf(const SensorFusionCore& core)
{
    const int32_t N = core.state.N;
    MatrixX P(N, N);
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < N; ++j)
            P(i, j) = core.state.upper(i, j);
    return P;
}

// A camera-features record measuring the listed slots of the core's
// features (their anchors and depth forms from the slots).
inline void CameraRecord(const SensorFusionCore& core, const std::vector<int32_t>& measured, StepRecord& record)
{
    const int32_t f = core.featureCount();
    record.kind = kCameraFeatures;
    record.poseCount = core.anchorPoseCount;
    record.measuredFeatures.resize(static_cast<int32_t>(measured.size()));
    for (size_t i = 0; i < measured.size(); ++i)
        record.measuredFeatures[static_cast<int32_t>(i)] = measured[i];
    record.anchorIndices.resize(f);
    record.depthForms.resize(f);
    record.slotSuccesses.resize(f);
    for (int32_t j = 0; j < f; ++j)
    {
        record.anchorIndices[j] = core.featureSlots[j].anchorIndex;
        record.depthForms[j] = core.featureSlots[j].depthForm;
    }
}

// The record's predicted rows at state x, the core left at x.
inline VectorX PredictWithout(SensorFusionCore& core, const VectorX& x, const StepRecord& record)
{
    core.setStateVector(x.data(), static_cast<int32_t>(x.size()));
    Refresh(core);
    CountedArray<double>& copy = core.state.temporary;
    copy.resize(static_cast<int32_t>(x.size()));
    std::memcpy(copy.items, x.data(), static_cast<size_t>(x.size()) * sizeof(double));
    core.predictMeasurement(copy, record);
    return Eigen::Map<const VectorX>(core.state.predictedMeasurement.items, core.state.predictedMeasurement.count);
}

// The record's predicted rows at state x (the core's state and rotations
// are put back after).
inline VectorX PredictAt(SensorFusionCore& core, const VectorX& x, const StepRecord& record)
{
    const VectorX saved = StateOf(core);
    const VectorX z = PredictWithout(core, x, record);
    core.setStateVector(saved.data(), static_cast<int32_t>(saved.size()));
    Refresh(core);
    return z;
}

// x with the observing pose (the body: position 9, rotation 3) moved along
// the body's motion for dt: the rotation by the gyroscope's rate (bias
// removed, through the gyroscope map), the position by the velocity.
inline VectorX MovedAlongMotion(const SensorFusionCore& core, const VectorX& x, double dt, int32_t position = 9,
                                int32_t rotation = 3)
{
    const Eigen::Map<const Matrix3> G(core.state.rotations.gyroscopeMap.m);
    const Vector3 rate(core.latestGyroscope[0] - x[0], core.latestGyroscope[1] - x[1],
                       core.latestGyroscope[2] - x[2]);
    const Vector3 omega = G.transpose() * rate;  // the map is row-major
    VectorX moved = x;
    const Matrix3 R = Exp<double>(x.segment<3>(rotation)) * Exp<double>(omega * dt);
    moved.segment<3>(rotation) = Log<double>(R);
    moved.segment<3>(position) += x.segment<3>(12) * dt;
    return moved;
}

// H of the record's rows at the core's state: central differences, the
// time offset's column along the body's motion.
inline MatrixX NumericJacobian(SensorFusionCore& core, const StepRecord& record, double h = 1e-4)
{
    const VectorX x = StateOf(core);
    const VectorX z = PredictAt(core, x, record);
    MatrixX H(z.size(), x.size());
    // Five-point central differences: rounding and truncation both far
    // below what the comparisons resolve.
    auto derivative = [&](auto at) {
        return VectorX((PredictWithout(core, at(-2 * h), record) - 8.0 * PredictWithout(core, at(-h), record) +
                        8.0 * PredictWithout(core, at(h), record) - PredictWithout(core, at(2 * h), record)) /
                       (12 * h));
    };
    for (int32_t c = 0; c < x.size(); ++c)
        H.col(c) = derivative([&](double step) {
            VectorX moved = x;
            moved[c] += step;
            return moved;
        });
    // Only the feature rows see the time offset (not the zero-velocity and
    // gravity rows).
    const int32_t rows = record.kind == kCameraFeatures ? 2 * record.measuredFeatures.count : int32_t(z.size());
    const VectorX moved = derivative([&](double step) { return MovedAlongMotion(core, x, step); });
    core.setStateVector(x.data(), static_cast<int32_t>(x.size()));
    Refresh(core);
    H.col(18).head(rows) = moved.head(rows);
    return H;
}

struct DenseUpdate
{
    VectorX x;
    MatrixX P;
};

inline DenseUpdate ReferenceUpdate(const VectorX& x, const MatrixX& P, const MatrixX& H, const MatrixX& R,
                                   const VectorX& y)
{
    // (I - K H) P as P - K (H P): the same product without the N x N x N
    // term (test code runs unoptimised).
    const MatrixX HP = H * P;
    const MatrixX S = HP * H.transpose() + R;
    const Eigen::LLT<MatrixX> llt(S);
    const MatrixX K = llt.solve(HP).transpose();
    DenseUpdate out;
    out.x = x + K * y;
    out.P = P - K * HP;
    return out;
}

// The core's noise of m rows.
inline MatrixX NoiseOf(const SensorFusionCore& core, int32_t m)
{
    MatrixX R(m, m);
    const double* r = core.state.measurementNoise();
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j)
            R(i, j) = r[std::min(i, j) * FilterState::kStride + std::max(i, j)];
    return R;
}
}

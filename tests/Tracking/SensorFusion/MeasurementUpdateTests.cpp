// The feature observation model, the linearisation of camera and batch
// records and the measurement update, against central differences of the
// model's own prediction and a dense Eigen update of the same state and
// record; the noise's robust weights and gates, the wrap repair, the
// calibration freeze, the downdate and factorisation, and the guards that
// keep a bad observation or a failed factorisation out of the state.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/UpdateFixtures.h"

namespace VRIX::SensorFusion
{
namespace
{
using namespace test;
constexpr int32_t kS = FilterState::kStride;

const char* const kEstimated = "fixedCalibration = 0\nfixEstimatedCalibration = 0\n";

void SetValues(CountedArray<double>& values, const VectorX& v)
{
    values.resize(static_cast<int32_t>(v.size()));
    std::memcpy(values.items, v.data(), static_cast<size_t>(v.size()) * sizeof(double));
}

// One observation's prediction at state x, by the body or a clone.
Eigen::Vector2d ObserveAt(SensorFusionCore& core, const VectorX& x, int32_t observer, int32_t anchor,
                          int32_t featureIndex, bool inverse)
{
    const VectorX saved = StateOf(core);
    core.setStateVector(x.data(), static_cast<int32_t>(x.size()));
    Refresh(core);
    CountedArray<double> copy;
        SetValues(copy, x);
    core.state.predictedMeasurement.resize(2);
    const ObservationColumns none{-1, -1, -1, -1, -1, -1};
    core.observeFeature(observer, observer < 0, true, anchor, x.data() + featureIndex, copy, 0, none, inverse);
    const Eigen::Vector2d z(core.state.predictedMeasurement[0], core.state.predictedMeasurement[1]);
    core.setStateVector(saved.data(), static_cast<int32_t>(saved.size()));
    Refresh(core);
    return z;
}

// Rows 0 and 1 of H over N columns.
MatrixX RowsOfH(const SensorFusionCore& core, int32_t rows = 2)
{
    MatrixX H(rows, core.state.N);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < core.state.N; ++c)
            H(r, c) = core.state.jacobian()[r * kS + c];
    return H;
}

void FillRows(SensorFusionCore& core, int32_t rows, double value)
{
    for (int32_t r = 0; r < rows; ++r)
        std::fill_n(core.state.jacobian() + r * kS, kS, value);
}

// A batch record of these items (their predicted values zero).
struct BatchItem
{
    FeatureParameters feature;
    int32_t observations;
    int32_t anchor;
    int32_t stateIndex;
    uint8_t depthForm;
};

void BatchRecord(StepRecord& record, int32_t poses, const std::vector<BatchItem>& items)
{
    const int32_t n = static_cast<int32_t>(items.size());
    record.kind = kBatchMeasurement;
    record.poseCount = poses;
    record.itemCount = n;
    record.itemFeatures.resize(n);
    record.observationCounts.resize(n);
    record.itemAnchorIndices.resize(n);
    record.itemStateIndices.resize(n);
    record.itemDepthForms.resize(n);
    uint32_t longest = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const BatchItem& item = items[static_cast<size_t>(i)];
        record.itemFeatures[i] = item.feature;
        record.observationCounts[i] = item.observations;
        record.itemAnchorIndices[i] = item.anchor;
        record.itemStateIndices[i] = item.stateIndex;
        record.itemDepthForms[i] = item.depthForm;
        longest = std::max(longest, static_cast<uint32_t>(2 * item.observations));
    }
    record.resizePredictedValues(static_cast<uint32_t>(n), longest);
}

class Observation : public ::testing::Test
{
protected:
    CoreHolder makeCore(const char* parameters = nullptr)
    {
        CoreHolder core = SetUpCore(folder, parameters);
        core->fitReport->setEnabled(false);
        return core;
    }
    WorkingFolder folder;
};

// Every block of the two rows against central differences of the
// prediction, the time offset's column against the body's motion, for the
// body and a clone observing, with and without anchor, both depth forms,
// the calibration fixed and estimated; at the fixture's state and at two
// drawn about it (every entry and the gyroscope reading moved).
TEST_F(Observation, JacobianRowsEqualDifferencesOfThePrediction)
{
    for (const bool estimated : {false, true})
        for (const uint32_t draw : {0u, 1u, 2u})
        {
            CoreHolder core = makeCore(estimated ? kEstimated : nullptr);
            FillState(*core, 3, 4);
            const int32_t b = core->baseSize();
            ASSERT_EQ(b, estimated ? 40 : 19);
            if (draw > 0)
            {
                // Features keep a tenth of their depth parameter's spread, so
                // they stay in front of every pose.
                std::mt19937 random(draw);
                std::uniform_real_distribution<double> spread(-1.0, 1.0);
                VectorX x = StateOf(*core);
                for (int32_t i = 0; i < x.size(); ++i)
                {
                    const bool depth = i >= FeatureIndex(*core, 0) && (i - FeatureIndex(*core, 0)) % 3 == 2;
                    x[i] += depth ? 0.1 * x[i] * spread(random) : 0.15 * spread(random);
                }
                for (double& rate : core->latestGyroscope)
                    rate += 0.5 * spread(random);
                core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
                Refresh(*core);
            }
            // Features 0 (no anchor, inverse depth), 1 (clone 0, log depth), 2
            // (clone 1, inverse depth); observers the body and clone 2.
            for (const int32_t j : {0, 1, 2})
                for (const int32_t observer : {-1, b + 12})
                {
                    SCOPED_TRACE(::testing::Message() << "estimated " << estimated << " draw " << draw << " feature "
                                                      << j << " observer " << observer);
                    const int32_t f = FeatureIndex(*core, j);
                    const int32_t anchor = core->featureSlots[j].anchorIndex;
                    const bool inverse = core->featureSlots[j].depthForm == 1;
                    const VectorX x = StateOf(*core);
                    const int32_t position = observer < 0 ? 9 : observer;
                    const int32_t rotation = observer < 0 ? 3 : observer + 3;
                    FillRows(*core, 2, 0.0);
                    core->state.step.kind = kBatchMeasurement;
                    const ObservationColumns columns{position, rotation, 37, 34, f, 18};
                    CountedArray<double> copy;
                    SetValues(copy, x);
                    core->observeFeature(observer, observer < 0, false, anchor, x.data() + f, copy, 0, columns,
                                         inverse);
                    const MatrixX H = RowsOfH(*core);
                    const double h = 1e-6;
                    for (int32_t c = 0; c < x.size(); ++c)
                    {
                        VectorX plus = x, minus = x;
                        plus[c] += h;
                        minus[c] -= h;
                        Eigen::Vector2d expected = (ObserveAt(*core, plus, observer, anchor, f, inverse) -
                                                    ObserveAt(*core, minus, observer, anchor, f, inverse)) /
                                                   (2 * h);
                        if (c == 18)
                            expected = (ObserveAt(*core, MovedAlongMotion(*core, x, h, position, rotation), observer,
                                                  anchor, f, inverse) -
                                        ObserveAt(*core, MovedAlongMotion(*core, x, -h, position, rotation), observer,
                                                  anchor, f, inverse)) /
                                       (2 * h);
                        EXPECT_NEAR(H(0, c), expected[0], 1e-7 * (1 + std::fabs(expected[0]))) << "column " << c;
                        EXPECT_NEAR(H(1, c), expected[1], 1e-7 * (1 + std::fabs(expected[1]))) << "column " << c;
                    }
                }
        }
}

// The time offset's column against the IMU stage itself: the same samples
// replayed to the frame time shifted by the offset and by the offset +- h
// (the state then stands at frame time + offset), the body's predictions
// differenced. This ties the column's sign to the way the stage applies
// the offset, which the model's own differences above cannot see.
TEST_F(Observation, TheTimeOffsetColumnIsTheStageReplayedToALaterTime)
{
    constexpr int64_t kStart = 50'000'000'000, kStep = 5'000'000;
    // The window's end 2.5 ms from the nearest sample: a shift of h moves
    // only the last step to the frame time.
    const int64_t frame = kStart + 102'500'000;
    const double offset = -0.01, h = 1e-3;
    struct Run
    {
        VectorX x;
        Eigen::Vector2d z[2];
        MatrixX H[2];
    };
    auto replay = [&](double delta) {
        CoreHolder core = makeCore();
        FillState(*core, 0, 2);
        VectorX x = StateOf(*core);
        x[18] = delta;
        core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
        Refresh(*core);
        for (int64_t t = kStart; t <= frame + 50'000'000; t += kStep)
        {
            const float rate[3] = {0.2f, -0.1f, 0.3f}, force[3] = {0.4f, -9.3f, 0.8f};
            core->addSensorSample(rate, kGyroscopeSample, t);
            core->addSensorSample(force, kAccelerometerSample, t + 1);
        }
        core->runImuStage(kStart + 22'500'000);
        core->runImuStage(frame);
        Run run;
        run.x = StateOf(*core);
        for (int32_t j = 0; j < 2; ++j)
        {
            const int32_t f = FeatureIndex(*core, j);
            const bool inverse = core->featureSlots[j].depthForm == 1;
            run.z[j] = ObserveAt(*core, run.x, -1, -1, f, inverse);
            FillRows(*core, 2, 0.0);
            core->state.step.kind = kBatchMeasurement;
            CountedArray<double> copy;
            SetValues(copy, run.x);
            const ObservationColumns columns{9, 3, 37, 34, f, 18};
            core->observeFeature(-1, true, false, -1, run.x.data() + f, copy, 0, columns, inverse);
            run.H[j] = RowsOfH(*core);
        }
        return run;
    };
    const Run at = replay(offset), later = replay(offset + h), earlier = replay(offset - h);
    // The stage moved the body: the check is not of a state left alone.
    EXPECT_GT((later.x.segment<3>(9) - earlier.x.segment<3>(9)).norm(), 1e-4);
    for (int32_t j = 0; j < 2; ++j)
    {
        const Eigen::Vector2d expected = (later.z[j] - earlier.z[j]) / (2 * h);
        ASSERT_GT(expected.norm(), 1e-2) << "feature " << j;
        for (int32_t r = 0; r < 2; ++r)
            EXPECT_NEAR(at.H[j](r, 18), expected[r], 1e-3 * expected.norm()) << "feature " << j << " row " << r;
    }
}

TEST_F(Observation, ModelEdges)
{
    CoreHolder core = makeCore();
    FillState(*core, 2, 2);
    const int32_t b = core->baseSize();
    VectorX x = StateOf(*core);
    const int32_t f = FeatureIndex(*core, 0);
    core->state.predictedMeasurement.resize(2);
    auto prediction = [&](const VectorX& at, int32_t anchor, bool inverse) {
        CountedArray<double> copy;
        SetValues(copy, at);
        const ObservationColumns none{-1, -1, -1, -1, -1, -1};
        core->observeFeature(-1, true, true, anchor, at.data() + f, copy, 0, none, inverse);
        return Eigen::Vector2d(core->state.predictedMeasurement[0], core->state.predictedMeasurement[1]);
    };
    auto jacobian = [&](const VectorX& at, int32_t observer, int32_t anchor, int32_t featureColumn, bool inverse,
                        int32_t kind) {
        FillRows(*core, 2, 7.0);
        core->state.step.kind = kind;
        CountedArray<double> copy;
        SetValues(copy, at);
        const ObservationColumns columns{observer < 0 ? 9 : observer, observer < 0 ? 3 : observer + 3, 37, 34,
                                         featureColumn, 18};
        core->observeFeature(observer, observer < 0, false, anchor, at.data() + f, copy, 0, columns, inverse);
        return RowsOfH(*core);
    };

    // The body at the origin, unturned, camera on the body: (u, v) whatever
    // the depth, the feature block [[1, 0, 0], [0, 1, 0]].
    {
        VectorX at = x;
        at.segment<3>(3).setZero();
        at.segment<3>(9).setZero();
        const double saved[6] = {core->state.calibration.ombc[0], core->state.calibration.ombc[1],
                                 core->state.calibration.ombc[2], core->state.calibration.tbc[0],
                                 core->state.calibration.tbc[1], core->state.calibration.tbc[2]};
        std::memset(core->state.calibration.ombc, 0, sizeof core->state.calibration.ombc);
        std::memset(core->state.calibration.tbc, 0, sizeof core->state.calibration.tbc);
        RefreshCalibrationRotations(core->state.rotations, core->state.calibration);
        core->setStateVector(at.data(), static_cast<int32_t>(at.size()));
        core->refreshStateRotations(2);
        for (const double q : {0.2, 0.5, 3.0})
        {
            at[f] = 0.3;
            at[f + 1] = -0.2;
            at[f + 2] = q;
            const Eigen::Vector2d z = prediction(at, -1, true);
            EXPECT_DOUBLE_EQ(z[0], 0.3);
            EXPECT_DOUBLE_EQ(z[1], -0.2);
            const MatrixX H = jacobian(at, -1, -1, f, true, kBatchMeasurement);
            EXPECT_NEAR(H(0, f), 1.0, 1e-15);
            EXPECT_NEAR(H(0, f + 1), 0.0, 1e-15);
            EXPECT_NEAR(H(0, f + 2), 0.0, 1e-15);
            EXPECT_NEAR(H(1, f), 0.0, 1e-15);
            EXPECT_NEAR(H(1, f + 1), 1.0, 1e-15);
            EXPECT_NEAR(H(1, f + 2), 0.0, 1e-15);
        }
        std::memcpy(core->state.calibration.ombc, saved, sizeof core->state.calibration.ombc);
        std::memcpy(core->state.calibration.tbc, saved + 3, sizeof core->state.calibration.tbc);
        RefreshCalibrationRotations(core->state.rotations, core->state.calibration);
        core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
        core->refreshStateRotations(2);
    }

    // q = 0.5 inverse and q = ln 2 log name one point: one prediction, the
    // feature blocks equal but in the third column, -s^2 against s.
    {
        VectorX inverse = x, logarithmic = x;
        inverse[f + 2] = 0.5;
        logarithmic[f + 2] = std::log(2.0);
        const int32_t anchor = b;
        EXPECT_LT((prediction(inverse, anchor, true) - prediction(logarithmic, anchor, false)).norm(), 1e-14);
        const MatrixX Hi = jacobian(inverse, -1, anchor, f, true, kBatchMeasurement);
        const MatrixX Hl = jacobian(logarithmic, -1, anchor, f, false, kBatchMeasurement);
        for (int32_t r = 0; r < 2; ++r)
        {
            EXPECT_NEAR(Hi(r, f), Hl(r, f), 1e-14);
            EXPECT_NEAR(Hi(r, f + 1), Hl(r, f + 1), 1e-14);
            // s' = -s^2 = -4 against s' = s = 2.
            EXPECT_NEAR(Hi(r, f + 2), -2.0 * Hl(r, f + 2), 1e-12);
        }
    }

    // A clone observing its own feature writes nothing.
    {
        const MatrixX H = jacobian(x, b, b, f, true, kBatchMeasurement);
        EXPECT_TRUE((H.array() == 7.0).all());
    }

    // A feature not in the state: its block into the detached matrix, H's
    // feature columns untouched.
    {
        const MatrixX inState = jacobian(x, -1, b, f, true, kBatchMeasurement);
        const MatrixX H = jacobian(x, -1, b, -1, true, kBatchMeasurement);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t k = 0; k < 3; ++k)
            {
                EXPECT_EQ(H(r, f + k), 7.0);
                EXPECT_EQ(core->state.detachedFeatures()[r * kS + k], inState(r, f + k));
            }
    }

    // No velocity and the gyroscope on its bias: the time offset's column 0.
    {
        VectorX still = x;
        still.segment<3>(12).setZero();
        std::memcpy(core->latestGyroscope, still.data(), 3 * sizeof(double));
        const MatrixX H = jacobian(still, -1, b, f, true, kBatchMeasurement);
        EXPECT_EQ(H(0, 18), 0.0);
        EXPECT_EQ(H(1, 18), 0.0);
        core->latestGyroscope[0] = 0.2;
    }

    // Depth variances: one per camera-feature Jacobian, none for a
    // prediction or a batch row; the value is g P g^T of c_z's gradient.
    {
        core->state.featureDepthVariances.truncate(0);
        prediction(x, b, true);
        jacobian(x, b + 6, b, f, true, kBatchMeasurement);
        EXPECT_EQ(core->state.featureDepthVariances.size(), 0u);
        jacobian(x, -1, b, f, true, kCameraFeatures);
        ASSERT_EQ(core->state.featureDepthVariances.size(), 1u);
        const double h = 1e-6;
        VectorX g = VectorX::Zero(x.size());
        // c_z in closed form, anchored on clone 0 and seen by the body.
        auto cz = [&](const VectorX& at) {
            const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> Rbc(core->state.rotations.Rbc.m);
            const Vector3 tbc(core->state.calibration.tbc);
            const Matrix3 RA = Exp<double>(at.segment<3>(b + 3));
            const Matrix3 RO = Exp<double>(at.segment<3>(3));
            const double s = 1.0 / at[f + 2];
            const Vector3 pf(s * at[f], s * at[f + 1], s);
            const Vector3 w = RA * (Rbc * pf + tbc) + at.segment<3>(b);
            return (Rbc.transpose() * (RO.transpose() * (w - at.segment<3>(9)) - tbc))[2];
        };
        for (int32_t c = 0; c < x.size(); ++c)
        {
            VectorX plus = x, minus = x;
            plus[c] += h;
            minus[c] -= h;
            g[c] = (cz(plus) - cz(minus)) / (2 * h);
        }
        const double expected = g.dot(CovarianceOf(*core) * g);
        EXPECT_NEAR(core->state.featureDepthVariances[0], expected, 1e-8 * expected);
    }
}

// The gyroscope bias and calibration columns of estimated calibration:
// with the calibration fixed in the parameters or frozen, H's camera
// columns stay as they were.
TEST_F(Observation, FixedOrFrozenCalibrationLeavesTheCameraColumns)
{
    CoreHolder core = makeCore(kEstimated);
    FillState(*core, 1, 1);
    core->state.calibrationFrozen = 1;
    const VectorX x = StateOf(*core);
    FillRows(*core, 2, 7.0);
    CountedArray<double> copy;
        SetValues(copy, x);
    const int32_t f = FeatureIndex(*core, 0);
    const ObservationColumns columns{9, 3, 37, 34, f, 18};
    core->observeFeature(-1, true, false, -1, x.data() + f, copy, 0, columns, true);
    const MatrixX H = RowsOfH(*core);
    EXPECT_TRUE((H.middleCols(34, 6).array() == 7.0).all());
    EXPECT_NE(H(0, 9), 7.0);
}

class Linearisation : public Observation
{
};

// Camera features: the row layout with the zero-velocity and gravity rows,
// P H^T and H P H^T against the dense products with the differenced H, the
// innovation, the FeatInn line.
TEST_F(Linearisation, CameraRowsAgainstDenseProducts)
{
    struct Case
    {
        const char* parameters;
        int32_t rows;
    };
    const std::string zeroVelocity = "useZeroVelocityUpdates = 1\nnumZeroVelUpdate = 5\ndumpDeblurringData = 1\n";
    const std::string gravityOnly = "useGravityUpdate = 1\nuseZeroVelocityUpdates = 0\ndumpDeblurringData = 1\n";
    const std::string estimated = std::string(kEstimated) + "useZeroVelocityUpdates = 1\n";
    for (const auto& [parameters, rows] : {std::pair{gravityOnly, 11}, std::pair{zeroVelocity, 14},
                                           std::pair{estimated, 14}})
    {
        SCOPED_TRACE(parameters);
        CoreHolder core = makeCore(parameters.c_str());
        RecordingSink sink;
        core->setTraceSink(&sink);
        FillState(*core, 2, 6);
        StepRecord record;
        CameraRecord(*core, {0, 2, 3, 4, 5}, record);
        core->state.step.assign(record);
        const VectorX x = StateOf(*core);
        const MatrixX P = CovarianceOf(*core);
        VectorX z = PredictAt(*core, x, record);
        ASSERT_EQ(z.size(), rows);
        CountedArray<double> values;
        VectorX measured = z.head(10);
        for (int32_t i = 0; i < 10; ++i)
            measured[i] += 1e-3 * (i % 3 - 1);
        SetValues(values, measured);
        CountedArray<double> copy;
        SetValues(copy, x);
        core->predictMeasurement(copy, record);
        const int32_t m = core->linearizeMeasurement(copy, record, values);
        ASSERT_EQ(m, rows);
        const MatrixX H = NumericJacobian(*core, record);
        const MatrixX PHt = P * H.transpose();
        const MatrixX HPHt = H * PHt;
        double worstC = 0, worstA = 0;
        for (int32_t k = 0; k < x.size(); ++k)
            for (int32_t r = 0; r < m; ++r)
                worstC = std::max(worstC, std::fabs(core->state.crossCovariance()[k * kS + r] - PHt(k, r)));
        for (int32_t r = 0; r < m; ++r)
            for (int32_t l = 0; l < m; ++l)
                worstA = std::max(worstA, std::fabs(core->state.projectedCovariance()[r * kS + l] - HPHt(r, l)));
        EXPECT_LT(worstC, 1e-9 * PHt.cwiseAbs().maxCoeff());
        EXPECT_LT(worstA, 1e-9 * HPHt.cwiseAbs().maxCoeff());
        // The innovation: measured minus predicted, the position's negative
        // on the zero-velocity rows, |g| short of its norm on the last.
        for (int32_t i = 0; i < 10; ++i)
            EXPECT_DOUBLE_EQ(core->state.innovation[i], measured[i] - z[i]);
        if (rows == 14)
        {
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_DOUBLE_EQ(core->state.innovation[10 + c], -x[9 + c]);
        }
        EXPECT_DOUBLE_EQ(core->state.innovation[m - 1], core->parameters->gravityNorm - x.segment<3>(15).norm());
        const bool traced = parameters.find("dumpDeblurringData") != std::string::npos;
        const auto line = std::find_if(sink.lines.begin(), sink.lines.end(),
                                       [](const std::string& l) { return l.rfind("FeatInn: ", 0) == 0; });
        ASSERT_EQ(line != sink.lines.end(), traced);
        if (traced)
        {
            // "FeatInn: " and one "%.3e " field per feature row.
            std::istringstream fields(line->substr(9));
            std::vector<std::string> tokens{std::istream_iterator<std::string>(fields), {}};
            EXPECT_EQ(tokens.size(), 10u);
        }
    }
}

// A batch item of three observations anchored at a is seen from a - 18,
// a - 12 and a - 6 in this order; a feature out of the state puts its
// blocks into the detached matrix and has no feature columns.
TEST_F(Linearisation, BatchRowsTheirObserversAndDetachedBlocks)
{
    CoreHolder core = makeCore();
    FillState(*core, 4, 2);
    const int32_t b = core->baseSize();
    const int32_t a = b + 18;
    StepRecord record;
    BatchRecord(record, 4,
                {{{0.1, -0.05, 0.4}, 3, a, -1, 1}, {{-0.2, 0.1, std::log(3.0)}, 2, a, FeatureIndex(*core, 1), 0}});
    core->state.step.assign(record);
    const VectorX x = StateOf(*core);
    // Each observation's own prediction, as the record's producer makes it.
    const int32_t observers[5] = {a - 18, a - 12, a - 6, a - 12, a - 6};
    VectorX z(10), expectedZ(10);
    for (int32_t o = 0; o < 5; ++o)
    {
        const int32_t item = o < 3 ? 0 : 1;
        const FeatureParameters& p = record.itemFeatures[item];
        VectorX at = x;
        const int32_t f = FeatureIndex(*core, 0);
        at[f] = p.u;
        at[f + 1] = p.v;
        at[f + 2] = p.q;
        const Eigen::Vector2d e = ObserveAt(*core, at, observers[o], a, f, item == 0);
        expectedZ.segment<2>(2 * o) = e;
        const int32_t j = o < 3 ? o : o - 3;
        record.predictedValues.at(static_cast<uint32_t>(item), static_cast<uint32_t>(2 * j)) = e[0];
        record.predictedValues.at(static_cast<uint32_t>(item), static_cast<uint32_t>(2 * j + 1)) = e[1];
        z.segment<2>(2 * o) = e + Eigen::Vector2d(1e-3, -1e-3);
    }
    core->state.step.assign(record);
    CountedArray<double> values;
    SetValues(values, z);
    CountedArray<double> copy;
        SetValues(copy, x);
    core->predictMeasurement(copy, record);
    for (int32_t r = 0; r < 10; ++r)
        EXPECT_DOUBLE_EQ(core->state.predictedMeasurement[r], expectedZ[r]);
    std::fill_n(core->state.detachedFeatures(), 10 * kS, 0.0);
    const int32_t counts[2] = {core->state.updateCounts[0], core->state.updateCounts[1]};
    ASSERT_EQ(core->linearizeMeasurement(copy, record, values), 10);
    EXPECT_EQ(core->state.updateCounts[0], counts[0] + 10);
    EXPECT_EQ(core->state.updateCounts[1], counts[1] + 2);
    const MatrixX H = RowsOfH(*core, 10);
    for (int32_t o = 0; o < 5; ++o)
    {
        // The observer's position block is written; the other clones' are 0.
        for (int32_t k = 0; k < 4; ++k)
        {
            const int32_t clone = b + 6 * k;
            const bool observing = clone == observers[o];
            const bool anchoring = clone == a;
            EXPECT_EQ(H.block(2 * o, clone, 2, 3).isZero(), !(observing || anchoring)) << o << " " << k;
        }
        const bool detached = o < 3;
        EXPECT_EQ(H.block(2 * o, FeatureIndex(*core, 1), 2, 3).isZero(), detached);
        const double* d = core->state.detachedFeatures() + 2 * o * kS;
        EXPECT_EQ(d[0] != 0.0, detached);
    }
    for (int32_t r = 0; r < 10; ++r)
        EXPECT_NEAR(core->state.innovation[r], z[r] - expectedZ[r], 1e-15);
    // P H^T and H P H^T are the dense products with this H.
    const MatrixX P = CovarianceOf(*core);
    const MatrixX PHt = P * H.transpose();
    const MatrixX HPHt = H * PHt;
    for (int32_t k = 0; k < x.size(); ++k)
        for (int32_t r = 0; r < 10; ++r)
            EXPECT_NEAR(core->state.crossCovariance()[k * kS + r], PHt(k, r), 1e-12 * PHt.cwiseAbs().maxCoeff());
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t l = 0; l < 10; ++l)
            EXPECT_NEAR(core->state.projectedCovariance()[r * kS + l], HPHt(r, l), 1e-12 * HPHt.cwiseAbs().maxCoeff());
}

class Update : public Observation
{
protected:
    // The measured values: the prediction with small offsets (weights 1).
    static VectorX Measured(SensorFusionCore& core, const StepRecord& record, int32_t rows, double offset = 5e-4)
    {
        const VectorX z = PredictAt(core, StateOf(core), record);
        VectorX measured = z.head(rows);
        for (int32_t i = 0; i < rows; ++i)
            measured[i] += offset * ((i * 7) % 5 - 2) / 2.0;
        return measured;
    }
};

// The whole update equals the dense reference on the same state and
// record, for fixed and estimated calibration, with and without the
// zero-velocity rows.
TEST_F(Update, EqualsTheDenseReference)
{
    const std::string cases[] = {"useZeroVelocityUpdates = 0\n", "useZeroVelocityUpdates = 1\n",
                                 std::string(kEstimated) + "useZeroVelocityUpdates = 0\n"};
    for (const std::string& parameters : cases)
    {
        SCOPED_TRACE(parameters);
        CoreHolder core = makeCore(parameters.c_str());
        FillState(*core, 3, 8, 0.004);
        StepRecord record;
        CameraRecord(*core, {0, 1, 2, 4, 5, 7}, record);
        core->state.step.assign(record);
        const VectorX measured = Measured(*core, record, 12);
        const VectorX x = StateOf(*core);
        const MatrixX P = CovarianceOf(*core);
        const MatrixX H = NumericJacobian(*core, record);
        VectorX z(H.rows());
        z.head(12) = measured;
        const VectorX zhat = PredictAt(*core, x, record);
        if (H.rows() > 13)
            z.segment<3>(12).setZero();
        z[H.rows() - 1] = core->parameters->gravityNorm;
        CountedArray<double> values;
        SetValues(values, measured);
        core->applyMeasurement(values, 12, record);
        ASSERT_FALSE(core->divergence);
        for (int32_t slot : {0, 1, 2, 4, 5, 7})
            EXPECT_EQ(core->state.robustWeights[slot], 1.0);
        const DenseUpdate reference = ReferenceUpdate(x, P, H, NoiseOf(*core, static_cast<int32_t>(H.rows())), z - zhat);
        const VectorX after = StateOf(*core);
        EXPECT_LT((after - reference.x).cwiseAbs().maxCoeff(), 1e-9);
        EXPECT_LT((CovarianceOf(*core) - reference.P).cwiseAbs().maxCoeff(), 1e-10 * P.cwiseAbs().maxCoeff());
        // The correction moved the state, and every rotation follows it.
        EXPECT_GT((after - x).norm(), 1e-6);
        const Matrix33d Rsb = RotationFromVector(after.data() + 3, nullptr, nullptr);
        EXPECT_EQ(std::memcmp(Rsb.m, core->state.rotations.Rsb.m, sizeof Rsb.m), 0);
        const Matrix33d R2 = RotationFromVector(after.data() + core->baseSize() + 15, nullptr, nullptr);
        EXPECT_EQ(std::memcmp(R2.m, core->state.rotations.poseRotations[2].m, sizeof R2.m), 0);
    }
}

// A batch record: its gate leaves the noise alone when the innovation is
// small, and the update equals the dense reference with the detached
// blocks' noise.
TEST_F(Update, BatchEqualsTheDenseReference)
{
    CoreHolder core = makeCore();
    FillState(*core, 4, 2, 0.004);
    const int32_t b = core->baseSize();
    const int32_t a = b + 18;
    const int32_t f = FeatureIndex(*core, 1);
    const VectorX x = StateOf(*core);
    StepRecord record;
    BatchRecord(record, 4, {{{x[f], x[f + 1], x[f + 2]}, 3, a, f, 0}});
    // Predicted values from the model, then the H rows by differences of
    // that prediction with the feature taken from the state.
    auto predictBatch = [&](const VectorX& at) {
        VectorX z(6);
        for (int32_t j = 0; j < 3; ++j)
            z.segment<2>(2 * j) = ObserveAt(*core, at, a - 6 * (3 - j), a, f, false);
        return z;
    };
    const VectorX zhat = predictBatch(x);
    for (int32_t r = 0; r < 6; ++r)
        record.predictedValues.at(0, static_cast<uint32_t>(r)) = zhat[r];
    MatrixX H(6, x.size());
    const double h = 1e-6;
    for (int32_t c = 0; c < x.size(); ++c)
    {
        VectorX plus = x, minus = x;
        plus[c] += h;
        minus[c] -= h;
        H.col(c) = (predictBatch(plus) - predictBatch(minus)) / (2 * h);
    }
    VectorX moved(6), back(6);
    for (int32_t j = 0; j < 3; ++j)
    {
        const int32_t o = a - 6 * (3 - j);
        moved.segment<2>(2 * j) = ObserveAt(*core, MovedAlongMotion(*core, x, h, o, o + 3), o, a, f, false);
        back.segment<2>(2 * j) = ObserveAt(*core, MovedAlongMotion(*core, x, -h, o, o + 3), o, a, f, false);
    }
    H.col(18) = (moved - back) / (2 * h);
    VectorX z = zhat;
    for (int32_t r = 0; r < 6; ++r)
        z[r] += 1e-3 * ((r % 3) - 1);
    const MatrixX P = CovarianceOf(*core);
    CountedArray<double> values;
    SetValues(values, z);
    core->applyMeasurement(values, 6, record);
    const MatrixX R = NoiseOf(*core, 6);
    EXPECT_TRUE(R.isApprox(core->parameters->stdPixelNoiseSqr * MatrixX::Identity(6, 6)));
    const DenseUpdate reference = ReferenceUpdate(x, P, H, R, z - zhat);
    EXPECT_LT((StateOf(*core) - reference.x).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((CovarianceOf(*core) - reference.P).cwiseAbs().maxCoeff(), 1e-10 * P.cwiseAbs().maxCoeff());
}

// The camera noise's robust weights and median rescale, the batch gate,
// the external pose's diagonal, on innovations of chosen distances (H P
// H^T zero, so d = |y|^2 / sigma^2).
TEST_F(Update, NoiseWeightsAndGates)
{
    CoreHolder core = makeCore();
    const double sigma2 = core->parameters->stdPixelNoiseSqr;
    const double a = 6.0, scale = 3.0;
    auto camera = [&](const std::vector<double>& distances) {
        const int32_t n = static_cast<int32_t>(distances.size());
        StepRecord record;
        record.kind = kCameraFeatures;
        record.measuredFeatures.resize(n);
        CountedArray<double> y;
        y.resize(2 * n);
        for (int32_t k = 0; k < n; ++k)
        {
            record.measuredFeatures[k] = 10 + k;
            y[2 * k] = std::sqrt(distances[static_cast<size_t>(k)] * sigma2);
            y[2 * k + 1] = 0.0;
        }
        for (int32_t r = 0; r < 2 * n; ++r)
            std::fill_n(core->state.projectedCovariance() + r * kS, 2 * n, 0.0);
        core->buildMeasurementNoise(y, 2 * n, record, a, scale);
        std::vector<double> blocks;
        for (int32_t k = 0; k < n; ++k)
        {
            const double* R = core->state.measurementNoise();
            EXPECT_EQ(R[2 * k * kS + 2 * k], R[(2 * k + 1) * kS + 2 * k + 1]);
            EXPECT_EQ(R[2 * k * kS + 2 * k + 1], 0.0);
            blocks.push_back(R[2 * k * kS + 2 * k] / sigma2);
        }
        return blocks;
    };
    struct Case
    {
        std::vector<double> distances;
        std::vector<double> blocks;   // R blocks over sigma^2
        std::vector<double> weights;  // the slots' robust weights
    };
    const Case cases[] = {
        // One feature of d = 12: the median rescale 2.4, d 5 below a: weight 1,
        // the scale capped at 2.
        {{12.0}, {2.0}, {1.0}},
        // Median 3 (index 2 of four): no rescale; 40 weighs 1 + 34 * 3 / 6.
        {{1.0, 2.0, 3.0, 40.0}, {1.0, 1.0, 1.0, 18.0 * 18.0}, {1.0, 1.0, 1.0, 18.0}},
        // Median at most 5: d = 12 weighs 4 and its block is 16 sigma^2.
        {{1.0, 12.0, 2.0}, {1.0, 16.0, 1.0}, {1.0, 4.0, 1.0}},
    };
    for (const Case& c : cases)
    {
        const std::vector<double> blocks = camera(c.distances);
        for (size_t k = 0; k < blocks.size(); ++k)
        {
            EXPECT_NEAR(blocks[k], c.blocks[k], 1e-9) << k;
            EXPECT_NEAR(core->state.robustWeights[10 + k], c.weights[k], 1e-9) << k;
        }
    }

    // A batch group of three observations, gated at 13.97.
    for (const auto& [distance, factor] : {std::pair{13.97, 1.0}, std::pair{27.94, 16.0}, std::pair{5.0, 1.0}})
    {
        StepRecord record;
        BatchRecord(record, 0, {{{0, 0, 1}, 3, 0, 30, 1}});
        CountedArray<double> y;
        y.resize(6);
        std::fill_n(y.items, 6, 0.0);
        y[0] = std::sqrt(distance * sigma2);
        for (int32_t r = 0; r < 6; ++r)
            std::fill_n(core->state.projectedCovariance() + r * kS, 6, 0.0);
        EXPECT_EQ(core->buildMeasurementNoise(y, 6, record, a, scale), 0);
        for (int32_t r = 0; r < 6; ++r)
            EXPECT_NEAR(core->state.measurementNoise()[r * kS + r], factor * sigma2, 1e-12 * sigma2) << distance;
    }

    // The external pose: its two variances on the diagonal.
    StepRecord pose;
    pose.kind = kExternalPose;
    CountedArray<double> y;
    y.resize(6);
    core->buildMeasurementNoise(y, 6, pose, a, scale);
    for (int32_t r = 0; r < 6; ++r)
        EXPECT_EQ(core->state.measurementNoise()[r * kS + r],
                  r < 3 ? core->parameters->externalPosePositionVariance
                        : core->parameters->externalPoseRotationVariance);
}

// The zero-velocity rows accompany the first numZeroVelUpdate camera
// updates; an update without values does not count.
TEST_F(Update, ZeroVelocityRowsStop)
{
    CoreHolder core = makeCore("useZeroVelocityUpdates = 1\nnumZeroVelUpdate = 2\n");
    FillState(*core, 1, 3, 0.004);
    StepRecord record;
    CameraRecord(*core, {0, 1, 2}, record);
    CountedArray<double> none;
    core->applyMeasurement(none, 0, record);
    EXPECT_EQ(core->state.zeroVelocityUpdates, 0);
    const int32_t rows[3] = {10, 10, 7};
    for (int32_t u = 0; u < 3; ++u)
    {
        CountedArray<double> values;
        SetValues(values, Measured(*core, record, 6));
        core->applyMeasurement(values, 6, record);
        EXPECT_EQ(core->state.innovation.count, rows[u]) << u;
    }
    EXPECT_EQ(core->state.zeroVelocityUpdates, 2);
}

// Guards: an observation the model cannot take is left out (the update
// equals one without it); a factorisation meeting a pivot that is not
// positive leaves everything as it was; a result that is not finite sets
// the divergence flag.
TEST_F(Update, BadObservationsAndFailedFactorisationsChangeNothing)
{
    auto twin = [&](CoreHolder& a, CoreHolder& b) {
        a = makeCore("useZeroVelocityUpdates = 1\n");
        b = makeCore("useZeroVelocityUpdates = 1\n");
        FillState(*a, 2, 6, 0.004);
        FillState(*b, 2, 6, 0.004);
    };
    {
        // Feature 2 behind its camera (a negative inverse depth), feature 4
        // measured at a value that is not a number.
        CoreHolder a, b;
        twin(a, b);
        StepRecord all, good;
        CameraRecord(*a, {0, 2, 3, 4}, all);
        CameraRecord(*b, {0, 3}, good);
        const VectorX measured = Measured(*a, all, 8);
        a->state.X.items[FeatureIndex(*a, 2) + 2] = -0.3;
        VectorX withBad = measured;
        withBad[6] = std::nan("");
        CountedArray<double> values, kept;
        SetValues(values, withBad);
        VectorX goodValues(4);
        goodValues << measured.segment<2>(0), measured.segment<2>(4);
        SetValues(kept, goodValues);
        a->applyMeasurement(values, 8, all);
        b->applyMeasurement(kept, 4, good);
        EXPECT_EQ(a->state.step.measuredFeatures.count, 2);
        EXPECT_EQ(a->state.zeroVelocityUpdates, 1);
        VectorX xa = StateOf(*a), xb = StateOf(*b);
        xa[FeatureIndex(*a, 2) + 2] = xb[FeatureIndex(*b, 2) + 2];
        EXPECT_EQ((xa - xb).cwiseAbs().maxCoeff(), 0.0);
    }
    {
        // A negative variance on an observed feature: S is not positive
        // definite and the update is skipped whole.
        CoreHolder a, b;
        twin(a, b);
        StepRecord record;
        CameraRecord(*a, {0, 1}, record);
        const int32_t f = FeatureIndex(*a, 1);
        a->state.covariance(f, f) = -1.0;
        const VectorX x = StateOf(*a);
        const MatrixX P = CovarianceOf(*a);
        CountedArray<double> values;
        SetValues(values, Measured(*a, record, 4));
        a->applyMeasurement(values, 4, record);
        EXPECT_EQ(StateOf(*a), x);
        EXPECT_EQ(CovarianceOf(*a), P);
        EXPECT_EQ(a->state.zeroVelocityUpdates, 0);
        EXPECT_FALSE(a->divergence);
    }
    {
        // An unobserved entry of enormous covariance with the observed
        // ones: the downdate overflows and the divergence flag is set.
        CoreHolder a, b;
        twin(a, b);
        StepRecord record;
        CameraRecord(*a, {0, 1}, record);
        const int32_t f = FeatureIndex(*a, 0);
        a->state.covariance(6, 6) = 1e300;
        a->state.covariance(6, f) = a->state.covariance(f, 6) = 1e300;
        CountedArray<double> values;
        SetValues(values, Measured(*a, record, 4));
        a->applyMeasurement(values, 4, record);
        EXPECT_TRUE(a->divergence);
    }
}

// A batch group whose block does not factorise is left out of the update
// (the rest of the record still applies); an external pose of no clone
// has no rows and changes nothing.
TEST_F(Update, RefusedBatchGroupsAndExternalPosesOfNoClone)
{
    CoreHolder a = makeCore(), b = makeCore();
    for (SensorFusionCore* core : {a.get(), b.get()})
        FillState(*core, 4, 2, 0.004);
    const int32_t base = a->baseSize();
    const int32_t f0 = FeatureIndex(*a, 0), f1 = FeatureIndex(*a, 1);
    const VectorX x = StateOf(*a);
    // Feature 0's own variance not a number: its group's block is not.
    for (SensorFusionCore* core : {a.get(), b.get()})
        core->state.covariance(f0, f0) = std::nan("");
    StepRecord both, second;
    const BatchItem item0{{x[f0], x[f0 + 1], x[f0 + 2]}, 2, base + 18, f0, 1};
    const BatchItem item1{{x[f1], x[f1 + 1], x[f1 + 2]}, 3, base + 18, f1, 0};
    BatchRecord(both, 4, {item0, item1});
    BatchRecord(second, 4, {item1});
    VectorX z(10);
    for (int32_t r = 0; r < 10; ++r)
        z[r] = 0.01 * (r % 4) - 0.02;
    for (int32_t c = 0; c < 4; ++c)
        both.predictedValues.at(0, static_cast<uint32_t>(c)) = z[c] + 1e-3;
    for (int32_t c = 0; c < 6; ++c)
        both.predictedValues.at(1, static_cast<uint32_t>(c)) = second.predictedValues.at(0, static_cast<uint32_t>(c)) =
            z[4 + c] + 1e-3;
    CountedArray<double> values, tail;
    SetValues(values, z);
    SetValues(tail, z.tail(6));
    a->applyMeasurement(values, 10, both);
    b->applyMeasurement(tail, 6, second);
    EXPECT_EQ(a->state.refusedItems[0], 1);
    EXPECT_EQ(a->state.innovation.count, 10);
    VectorX xa = StateOf(*a), xb = StateOf(*b);
    EXPECT_GT((xb - x).norm(), 0.0);
    EXPECT_LT((xa - xb).cwiseAbs().maxCoeff(), 1e-15);

    CoreHolder c = makeCore();
    FillState(*c, 2, 2);
    const VectorX before = StateOf(*c);
    // More rows than the 300-stride matrices hold with the pseudo rows.
    StepRecord many;
    CameraRecord(*c, {0, 1}, many);
    CountedArray<double> tooMany;
    SetValues(tooMany, VectorX::Zero(kMaxStateSize - 3));
    c->applyMeasurement(tooMany, kMaxStateSize - 3, many);
    EXPECT_EQ(StateOf(*c), before);
    // An external pose whose index names no clone of the state (past the
    // clones, or inside one) has no rows.
    for (const int32_t index : {c->baseSize() + 12, c->baseSize() + 3})
    {
        StepRecord pose;
        pose.kind = kExternalPose;
        pose.poseCount = 2;
        pose.poseIndex = index;
        CountedArray<double> six;
        SetValues(six, VectorX::Constant(6, 0.1));
        c->applyMeasurement(six, 6, pose);
        EXPECT_EQ(StateOf(*c), before) << index;
        EXPECT_EQ(c->state.predictedMeasurement.count, 0) << index;
    }
}

// The wrap repair: a correction taking |w| from 3.1 to 3.2 past the half
// turn brings w back to the principal vector of the same rotation; from
// 3.0 to 3.1 it stays.
TEST_F(Update, WrapRepairKeepsTheRotation)
{
    CoreHolder core = makeCore();
    FillState(*core, 0, 0);
    const Vector3 axis = Vector3(0.3, -0.5, 0.8).normalized();
    for (const auto& [from, to, wraps] : {std::tuple{3.1, 3.2, true}, std::tuple{3.0, 3.1, false}})
    {
        VectorX x = StateOf(*core);
        x.segment<3>(3) = axis * from;
        core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
        std::fill_n(core->state.correction, kMaxStateSize, 0.0);
        for (int32_t i = 0; i < 3; ++i)
            core->state.correction[3 + i] = axis[i] * (to - from);
        core->applyStateCorrection(static_cast<int32_t>(x.size()));
        const Vector3 w(core->state.X.items + 3);
        EXPECT_NEAR(w.norm(), wraps ? 2 * M_PI - to : to, 1e-12) << from;
        EXPECT_LT((Exp<double>(w) - Exp<double>(Vector3(axis * to))).cwiseAbs().maxCoeff(), 1e-12) << from;
    }
}

// With the calibration estimated, the first update after which all 21
// calibration variances are below their thresholds takes the calibration
// out of the state: N - 21, coreStateSize 19, entry 40 at 19, the anchors
// moved with it, and no further calibration refresh.
TEST_F(Update, CalibrationFreezes)
{
    CoreHolder core = makeCore("fixedCalibration = 0\nfixEstimatedCalibration = 1\n");
    FillState(*core, 2, 4, 0.004);
    const int32_t N = core->state.N;
    ASSERT_EQ(core->baseSize(), 40);
    // Variances just above and then below every threshold.
    const double* thresholds[3] = {&core->parameters->std0knThreshold, &core->parameters->std0omBgBcThreshold,
                                   &core->parameters->std0tbcThreshold};
    auto set = [&](double factor) {
        for (int32_t i = 19; i < 40; ++i)
        {
            const double t = *thresholds[i < 31 ? 0 : i < 37 ? 1 : 2];
            for (int32_t j = 0; j < N; ++j)
                if (j != i)
                    core->state.covariance(i, j) = core->state.covariance(j, i) = 0.0;
            core->state.covariance(i, i) = factor * t;
        }
    };
    set(2.0);
    StepRecord record;
    CameraRecord(*core, {0, 1, 2, 3}, record);
    CountedArray<double> values;
    SetValues(values, Measured(*core, record, 8));
    core->applyMeasurement(values, 8, record);
    ASSERT_EQ(core->state.N, N);
    set(0.5);
    const double entry40 = core->state.X.items[40];
    const int32_t anchor = core->featureSlots[1].anchorIndex;
    ASSERT_EQ(anchor, 40);
    CameraRecord(*core, {0, 1, 2, 3}, record);
    SetValues(values, Measured(*core, record, 8, 0.0));
    core->applyMeasurement(values, 8, record);
    EXPECT_EQ(core->state.N, N - 21);
    EXPECT_EQ(core->parameters->coreStateSize, 19);
    EXPECT_EQ(core->baseSize(), 19);
    EXPECT_TRUE(core->state.calibrationFrozen);
    // Entry 40 as corrected by this update, now at 19.
    EXPECT_EQ(core->state.X.items[19], entry40 + core->state.correction[40]);
    EXPECT_EQ(core->featureSlots[1].anchorIndex, 19);
    const CalibrationBlock frozen = core->state.calibration;
    // Another update leaves the calibration block as it was.
    core->anchorPoseCount = 2;
    CameraRecord(*core, {0, 1, 2, 3}, record);
    SetValues(values, Measured(*core, record, 8));
    core->applyMeasurement(values, 8, record);
    EXPECT_EQ(std::memcmp(&frozen, &core->state.calibration, sizeof frozen), 0);
    EXPECT_EQ(core->state.N, N - 21);
}

// The downdate's tiles and panels sum what a plain loop sums, over sizes
// around the tile and kernel sizes; the lower triangle is untouched.
TEST(SymmetricDowndateTest, EqualsThePlainProduct)
{
    std::vector<double> P(kS * kS), M(kS * kS);
    for (const auto& [n, m] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{24, 4}, std::pair{25, 8},
                               std::pair{49, 41}, std::pair{154, 41}, std::pair{300, 25}})
    {
        uint32_t seed = 11u * n + m;
        auto next = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
        };
        for (double& v : P)
            v = next();
        for (double& v : M)
            v = next();
        const std::vector<double> before = P;
        SymmetricDowndate(P.data(), M.data(), n, m);
        double worst = 0.0;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
            {
                double expected = before[i * kS + j];
                if (i <= j)
                    for (int32_t k = 0; k < m; ++k)
                        expected -= M[i * kS + k] * M[j * kS + k];
                worst = std::max(worst, std::fabs(P[i * kS + j] - expected));
            }
        EXPECT_LT(worst, 1e-13) << n << " x " << m;
        for (int32_t i = 0; i < kS; ++i)
            for (int32_t j = n; j < kS; ++j)
                ASSERT_EQ(P[i * kS + j], before[i * kS + j]);
    }
}

// The factors: S = L D L^T = G G^T and G x = b; a pivot of zero, below
// zero or not finite is refused.
TEST(LdlDecompositionTest, FactorsAndRefusals)
{
    const int32_t n = 5;
    MatrixX A = MatrixX::Random(n, n);
    const MatrixX S = A * A.transpose() + MatrixX::Identity(n, n);
    std::vector<double> s(n * 7);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            s[i * 7 + j] = S(i, j);
    LdlDecomposition ldl;
    ASSERT_TRUE(ldl.factorize(s.data(), n, 7));
    MatrixX G(n, n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            G(i, j) = ldl.cholesky[i * n + j];
    EXPECT_LT((G * G.transpose() - S).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_TRUE(G.isLowerTriangular());
    const VectorX b = VectorX::Random(n);
    VectorX x(n);
    ldl.forwardSolve(b.data(), x.data());
    EXPECT_LT((G * x - b).cwiseAbs().maxCoeff(), 1e-12);
    for (const double bad : {0.0, -1.0, std::nan(""), double(INFINITY)})
    {
        std::vector<double> t = s;
        t[2 * 7 + 2] = bad;
        t[2 * 7 + 1] = t[1 * 7 + 2] = 0.0;
        t[2 * 7 + 0] = t[0 * 7 + 2] = 0.0;
        t[2 * 7 + 3] = t[3 * 7 + 2] = 0.0;
        t[2 * 7 + 4] = t[4 * 7 + 2] = 0.0;
        EXPECT_FALSE(ldl.factorize(t.data(), n, 7)) << bad;
    }
}
}
}

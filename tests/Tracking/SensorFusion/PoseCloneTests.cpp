// The pose clones and features in the state: appending a clone or a
// feature, removing a clone, keeping a selection of features, re-anchoring
// onto the newest clone (its result against the closed-form chain and its
// covariance against J P J^T of that chain's differenced Jacobian), and the
// features' prediction, depth-form switch and first stable point.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/UpdateFixtures.h"

namespace VRIX::SensorFusion
{
namespace
{
using namespace test;
using test::RecordingSink;

// The matrix that picks entries from[i] of the old state.
MatrixX Selection(const std::vector<int32_t>& from, int32_t oldSize)
{
    MatrixX S = MatrixX::Zero(static_cast<Eigen::Index>(from.size()), oldSize);
    for (size_t i = 0; i < from.size(); ++i)
        S(static_cast<Eigen::Index>(i), from[i]) = 1.0;
    return S;
}

class Clones : public ::testing::Test
{
protected:
    CoreHolder makeCore(const std::string& parameters = "")
    {
        CoreHolder core = SetUpCore(folder, parameters.empty() ? nullptr : parameters.c_str());
        core->fitReport->setEnabled(false);
        return core;
    }
    WorkingFolder folder;
    KitVector<Matrix34> removed;
};

// 19 base entries, one clone, two features: 37 entries, the new clone at
// 25..30 with the pose's values, the features behind it, P' = S P S^T on
// the upper triangle; the side arrays grow with the body's rotation.
TEST_F(Clones, AppendAndAddFeature)
{
    CoreHolder core = makeCore("depthParamThreshold = 2\n");
    FillState(*core, 1, 2);
    const VectorX x = StateOf(*core);
    const MatrixX P = CovarianceOf(*core);
    int32_t clones = 1;
    core->appendPoseClone(clones, 5);
    EXPECT_EQ(clones, 2);
    ASSERT_EQ(core->state.N, 37);
    std::vector<int32_t> from;
    for (int32_t i = 0; i < 25; ++i)
        from.push_back(i);
    for (int32_t i : {9, 10, 11, 3, 4, 5})
        from.push_back(i);
    for (int32_t i = 25; i < 31; ++i)
        from.push_back(i);
    const MatrixX S = Selection(from, 31);
    EXPECT_EQ(StateOf(*core), S * x);
    EXPECT_EQ(core->state.covariance(25, 28), P(9, 3));
    const MatrixX expected = S * P * S.transpose();
    for (int32_t i = 0; i < 37; ++i)
        for (int32_t j = i; j < 37; ++j)
            ASSERT_EQ(core->state.covariance(i, j), expected(i, j)) << i << " " << j;
    ASSERT_EQ(core->state.rotations.poseRotations.size(), 2u);
    EXPECT_EQ(std::memcmp(core->state.rotations.poseRotations[1].m, core->state.rotations.Rsb.m, 9 * sizeof(double)), 0);
    core->anchorPoseCount = clones;

    // Depth 3 past the threshold 2: the inverse depth, variance (0.5 / 9)^2;
    // depth 1: the log depth 0, variance 0.25. Each at the end, zero
    // covariance with the rest.
    const float far[3] = {0.1f, -0.2f, 3.0f}, near[3] = {0.0f, 0.1f, 1.0f};
    EXPECT_EQ(core->addFeature(far, 20, clones, false, 6, 1e-6, 0.5), 2);
    EXPECT_NEAR(core->state.X.items[39], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(core->state.covariance(39, 39), (0.5 / 9) * (0.5 / 9), 1e-15);
    EXPECT_EQ(core->state.covariance(37, 37), 1e-6);
    EXPECT_EQ(core->addFeature(near, 20, clones, false, 6, 1e-6, 0.5), 3);
    EXPECT_EQ(core->state.X.items[42], 0.0);
    EXPECT_NEAR(core->state.covariance(42, 42), 0.25, 1e-15);
    for (int32_t k = 0; k < 40; ++k)
        EXPECT_EQ(core->state.covariance(k, 40), 0.0);
    EXPECT_EQ(core->state.N, 43);
    // Full: refused, but the clone asked for first is appended.
    EXPECT_EQ(core->addFeature(near, 4, clones, true, 7, 1e-6, 0.5), -1);
    EXPECT_EQ(core->state.N, 49);
    EXPECT_EQ(clones, 3);
    // Depth not positive: refused, nothing added.
    const float behind[3] = {0.0f, 0.0f, -1.0f};
    EXPECT_EQ(core->addFeature(behind, 20, clones, false, 7, 1e-6, 0.5), -1);
    EXPECT_EQ(core->state.N, 49);
}

// Neither operation takes the state past 300 entries.
TEST_F(Clones, CapacityRefusals)
{
    CoreHolder core = makeCore("maxAugmentedFeatures = 64\n");
    FillState(*core, 2, 0);
    std::vector<double> x(298, 0.01);
    core->setStateVector(x.data(), 298);
    int32_t clones = 2;
    const float point[3] = {0.1f, 0.1f, 3.0f};
    EXPECT_EQ(core->addFeature(point, 1000, clones, false, 0, 1e-6, 0.5), -1);
    core->appendPoseClone(clones, 0);
    EXPECT_EQ(clones, 2);
    EXPECT_EQ(core->state.N, 298);
}

// Which clone goes: with delayLineSize 8 none of seven, clone 0 of eight
// unless a feature is anchored to it; with the reference on clone 0 (and
// useNFT5) clone 1 once there are nine. The rest moves up with the anchors.
TEST_F(Clones, RemovalPicksTheOldestFreeClone)
{
    struct Case
    {
        const char* parameters;
        int32_t clones;
        int32_t anchoredClone;  // of feature 0; -1 none
        int32_t protectedClone;
        int32_t removedClone;  // -1: none
    };
    const Case cases[] = {{"delayLineSize = 8\n", 7, -1, -1, -1}, {"delayLineSize = 8\n", 8, -1, -1, 0},
                          {"delayLineSize = 8\n", 8, 0, -1, -1},  {"delayLineSize = 8\nuseNFT5 = 1\n", 8, -1, 0, -1},
                          {"delayLineSize = 8\nuseNFT5 = 1\n", 9, -1, 0, 1},
                          {"delayLineSize = 8\n", 9, 0, -1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.parameters << c.clones << " clones");
        CoreHolder core = makeCore(c.parameters);
        FillState(*core, c.clones, 2);
        const int32_t b = core->baseSize();
        core->featureSlots[0].anchorIndex = c.anchoredClone < 0 ? -1 : b + 6 * c.anchoredClone;
        core->featureSlots[1].anchorIndex = b + 6 * (c.clones - 1);
        const VectorX x = StateOf(*core);
        const MatrixX P = CovarianceOf(*core);
        const int32_t N = core->state.N;
        int32_t clones = c.clones;
        int32_t protectedIndex = c.protectedClone < 0 ? -1 : b + 6 * c.protectedClone;
        const int32_t result = core->removePoseClone(core->featureSlots, clones, protectedIndex, removed, 9);
        if (c.removedClone < 0)
        {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(clones, c.clones);
            EXPECT_EQ(StateOf(*core), x);
            EXPECT_EQ(removed.size(), 0u);
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(clones, c.clones - 1);
        const int32_t index = b + 6 * c.removedClone;
        std::vector<int32_t> from;
        for (int32_t i = 0; i < N; ++i)
            if (i < index || i >= index + 6)
                from.push_back(i);
        const MatrixX S = Selection(from, N);
        EXPECT_EQ(StateOf(*core), S * x);
        EXPECT_EQ(CovarianceOf(*core), S * P * S.transpose());
        EXPECT_EQ(core->state.rotations.poseRotations.size(), static_cast<uint64_t>(c.clones - 1));
        EXPECT_EQ(core->featureSlots[1].anchorIndex, b + 6 * (c.clones - 2));
        EXPECT_EQ(protectedIndex, c.protectedClone < 0 ? -1 : b + 6 * c.protectedClone);
        // The removed pose: its rotation and position as floats.
        ASSERT_EQ(removed.size(), 1u);
        const float w[3] = {float(x[index + 3]), float(x[index + 4]), float(x[index + 5])};
        float R[9];
        RotationFromAxisAngle(w, R);
        for (int32_t r = 0; r < 3; ++r)
        {
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_EQ(removed[0].data[4 * r + k], R[3 * r + k]);
            EXPECT_EQ(removed[0].data[4 * r + 3], float(x[index + r]));
        }
    }
}

// At trace level 1 the append and the removal compose their lines: the
// time, and for the removal the clone's index.
TEST_F(Clones, TraceLines)
{
    CoreHolder core = makeCore("delayLineSize = 2\ndumpSFInputData = 1\n");
    RecordingSink sink;
    core->setTraceSink(&sink);
    FillState(*core, 2, 0);
    int32_t protectedIndex = -1;
    core->appendPoseClone(core->anchorPoseCount, 1234);
    ASSERT_EQ(core->removePoseClone(core->featureSlots, core->anchorPoseCount, protectedIndex, removed, 5678), 1);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "APDIMU: 1234 ");
    EXPECT_EQ(sink.lines[1], "DELIMU: 5678 0");
}

// Keeping slots (2, 0) of three features: old feature 2 first, old 0
// second, 1 gone, the covariance selected with them; then a clone goes.
TEST_F(Clones, KeepSelectsInListOrder)
{
    CoreHolder core = makeCore("delayLineSize = 2\n");
    FillState(*core, 2, 3);
    const int32_t b = core->baseSize();
    // Anchors of the kept features on clone 1, of the dropped one on 0.
    core->featureSlots[0].anchorIndex = b + 6;
    core->featureSlots[1].anchorIndex = b;
    core->featureSlots[2].anchorIndex = -1;
    const VectorX x = StateOf(*core);
    const MatrixX P = CovarianceOf(*core);
    const int32_t d = b + 12;
    std::vector<int32_t> from;
    for (int32_t i = 0; i < d; ++i)
        from.push_back(i);
    for (int32_t slot : {2, 0})
        for (int32_t e = 0; e < 3; ++e)
            from.push_back(d + 3 * slot + e);
    // Clone 0 goes after: no kept feature is anchored there.
    std::vector<int32_t> after;
    for (int32_t i = 0; i < static_cast<int32_t>(from.size()); ++i)
        if (i < b || i >= b + 6)
            after.push_back(i);
    const MatrixX S = Selection(after, static_cast<int32_t>(from.size())) * Selection(from, core->state.N);
    const SlotPair keep[2] = {{2, 0}, {0, 1}};
    int32_t clones = 2, protectedIndex = -1;
    EXPECT_EQ(core->keepFeaturesAndRemoveClone(keep, 2, core->featureSlots, clones, protectedIndex, removed, 1), 1);
    EXPECT_EQ(StateOf(*core), S * x);
    const MatrixX expected = S * P * S.transpose();
    for (int32_t i = 0; i < core->state.N; ++i)
        for (int32_t j = i; j < core->state.N; ++j)
            ASSERT_EQ(core->state.covariance(i, j), expected(i, j)) << i << " " << j;
    // The kept records moved with the clone; the caller reorders them.
    EXPECT_EQ(core->featureSlots[0].anchorIndex, b);
}

// The closed-form chain of a re-anchored feature, in Eigen.
struct ReanchorChain
{
    Matrix3 Rbc;
    Vector3 tbc;
    int32_t base;

    Vector3 operator()(const VectorX& x, int32_t u, int32_t A, int32_t L, bool inverse, const Matrix3* rbc = nullptr,
                       const Vector3* t = nullptr) const
    {
        const Matrix3 R = rbc != nullptr ? *rbc : Rbc;
        const Vector3 tb = t != nullptr ? *t : tbc;
        const double z = inverse ? 1.0 / x[u + 2] : std::exp(x[u + 2]);
        const Vector3 pc = z * Vector3(x[u], x[u + 1], 1.0);
        const Vector3 ps = Exp<double>(x.segment<3>(A + 3)) * (R * pc + tb) + x.segment<3>(A);
        const Vector3 q = R.transpose() * (Exp<double>(x.segment<3>(L + 3)).transpose() * (ps - x.segment<3>(L)) - tb);
        return Vector3(q[0] / q[2], q[1] / q[2], inverse ? 1.0 / q[2] : std::log(q[2]));
    }
};

const char* const kReanchorCalibration =
    "delayLineSize = 3\nombc = 0.1 -0.2 0.05\ntbc = 0.02 -0.01 0.03\n";

void PlaceClones(SensorFusionCore& core)
{
    const int32_t b = core.baseSize();
    double* x = core.state.X.items;
    const double clone0[6] = {0.1, 0.2, 0.3, 0.05, 0.1, -0.1};
    const double clone2[6] = {0.9, -0.3, 0.1, -0.1, 0.3, 0.2};
    std::memcpy(x + b, clone0, sizeof clone0);
    std::memcpy(x + b + 12, clone2, sizeof clone2);
    Refresh(core);
}

// The worked example: (0.1, -0.05, 1/2.5) on clone 0 moves to the newest
// of three clones as (-0.429693, 0.121335, 0.390937), its log-depth twin
// to the third entry 0.939209; the anchor is then base + 6.
TEST_F(Clones, ReanchorExample)
{
    for (const bool inverse : {true, false})
    {
        CoreHolder core = makeCore(kReanchorCalibration);
        FillState(*core, 3, 1);
        PlaceClones(*core);
        const int32_t b = core->baseSize();
        const int32_t u = FeatureIndex(*core, 0);
        double* x = core->state.X.items;
        x[u] = 0.1;
        x[u + 1] = -0.05;
        x[u + 2] = inverse ? 1.0 / 2.5 : std::log(2.5);
        core->featureSlots[0].anchorIndex = b;
        core->featureSlots[0].depthForm = inverse ? 1 : 0;
        int32_t protectedIndex = -1;
        ASSERT_EQ(core->reanchorAndRemoveOldestClone(core->featureSlots, core->anchorPoseCount, protectedIndex, removed,
                                                     0),
                  1);
        const int32_t moved = FeatureIndex(*core, 0);
        EXPECT_EQ(moved, u - 6);
        EXPECT_NEAR(core->state.X.items[moved], -0.429693, 1e-6);
        EXPECT_NEAR(core->state.X.items[moved + 1], 0.121335, 1e-6);
        EXPECT_NEAR(core->state.X.items[moved + 2], inverse ? 0.390937 : 0.939209, 1e-6);
        EXPECT_EQ(core->featureSlots[0].anchorIndex, b + 6);
        EXPECT_EQ(core->featureSlots[0].reanchorCount, 1);
    }
}

// The covariance after re-anchoring and removal is S J P J^T S^T of the
// differenced chain; a feature on clone 1 keeps its entries and rows; with
// two clones nothing happens.
TEST_F(Clones, ReanchorCovarianceEqualsTheDifferencedChain)
{
    CoreHolder core = makeCore(kReanchorCalibration);
    FillState(*core, 3, 4);
    PlaceClones(*core);
    const int32_t b = core->baseSize();
    // Feature 0 none, 1 on clone 0, 2 on clone 1, 3 on clone 0 (log).
    const int32_t anchors[4] = {-1, b, b + 6, b};
    for (int32_t j = 0; j < 4; ++j)
        core->featureSlots[j].anchorIndex = anchors[j];
    const VectorX x = StateOf(*core);
    const MatrixX P = CovarianceOf(*core);
    const int32_t N = core->state.N;
    const ReanchorChain chain{Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(core->state.rotations.Rbc.m),
                              Vector3(core->state.calibration.tbc), b};
    const int32_t L = b + 12;
    auto mapped = [&](const VectorX& at) {
        VectorX out = at;
        for (int32_t j = 0; j < 4; ++j)
            if (anchors[j] == b)
            {
                const int32_t u = FeatureIndex(*core, j);
                out.segment<3>(u) = chain(at, u, b, L, core->featureSlots[j].depthForm == 1);
            }
        return out;
    };
    MatrixX J(N, N);
    const double h = 1e-4;
    for (int32_t c = 0; c < N; ++c)
    {
        auto at = [&](double step) {
            VectorX moved = x;
            moved[c] += step;
            return mapped(moved);
        };
        J.col(c) = (at(-2 * h) - 8.0 * at(-h) + 8.0 * at(h) - at(2 * h)) / (12 * h);
    }
    std::vector<int32_t> from;
    for (int32_t i = 0; i < N; ++i)
        if (i < b || i >= b + 6)
            from.push_back(i);
    const MatrixX S = Selection(from, N);
    const MatrixX expected = S * J * P * J.transpose() * S.transpose();
    const VectorX expectedX = S * mapped(x);
    int32_t protectedIndex = -1;
    ASSERT_EQ(core->reanchorAndRemoveOldestClone(core->featureSlots, core->anchorPoseCount, protectedIndex, removed, 0),
              1);
    EXPECT_LT((StateOf(*core) - expectedX).cwiseAbs().maxCoeff(), 1e-15);
    double worst = 0.0;
    for (int32_t i = 0; i < N - 6; ++i)
        for (int32_t j = i; j < N - 6; ++j)
            worst = std::max(worst, std::fabs(core->state.covariance(i, j) - expected(i, j)));
    EXPECT_LT(worst, 1e-11);
    // Feature 2 (clone 1) kept its values, rows and anchor, shifted by -6.
    const int32_t u2 = FeatureIndex(*core, 2);
    EXPECT_EQ(core->state.X.items[u2], x[u2 + 6]);
    EXPECT_EQ(core->state.covariance(u2, u2), P(u2 + 6, u2 + 6));
    EXPECT_EQ(core->featureSlots[2].anchorIndex, b);
    EXPECT_EQ(core->featureSlots[2].reanchorCount, 0);

    // Two clones under delayLineSize 3: nothing.
    CoreHolder two = makeCore(kReanchorCalibration);
    FillState(*two, 2, 2);
    const VectorX x2 = StateOf(*two);
    const MatrixX P2 = CovarianceOf(*two);
    EXPECT_EQ(two->reanchorAndRemoveOldestClone(two->featureSlots, two->anchorPoseCount, protectedIndex, removed, 0), 0);
    EXPECT_EQ(two->anchorPoseCount, 2);
    EXPECT_EQ(StateOf(*two), x2);
    EXPECT_EQ(CovarianceOf(*two), P2);
}

// With the calibration estimated, J's camera columns are D times the
// difference of the new camera point by ombc and tbc (Rbc, tbc moved with
// them); with the anchor on the newest clone's pose they vanish.
TEST_F(Clones, ReanchorCalibrationColumns)
{
    for (const bool samePose : {false, true})
    {
        CoreHolder core = makeCore("delayLineSize = 3\nfixedCalibration = 0\nfixEstimatedCalibration = 0\n");
        FillState(*core, 3, 1);
        PlaceClones(*core);
        const int32_t b = core->baseSize();
        ASSERT_EQ(b, 40);
        double* x = core->state.X.items;
        if (samePose)
            std::memcpy(x + b, x + b + 12, 6 * sizeof(double));
        Refresh(*core);
        const int32_t u = FeatureIndex(*core, 0);
        x[u] = 0.1;
        x[u + 1] = -0.05;
        x[u + 2] = 0.4;
        core->featureSlots[0].anchorIndex = b;
        core->featureSlots[0].depthForm = 1;
        const VectorX x0 = StateOf(*core);
        const ReanchorChain chain{Matrix3::Identity(), Vector3::Zero(), b};
        auto at = [&](const VectorX& v) {
            const Matrix3 R = Exp<double>(v.segment<3>(34));
            const Vector3 t = v.segment<3>(37);
            return chain(v, u, b, b + 12, true, &R, &t);
        };
        int32_t clones = 3, protectedIndex = -1;
        core->reanchorAndRemoveOldestClone(core->featureSlots, clones, protectedIndex, removed, 0);
        const double* J = core->state.work0;
        const double h = 1e-4;
        for (int32_t c = 34; c < 40; ++c)
        {
            auto moved = [&](double step) {
                VectorX v = x0;
                v[c] += step;
                return at(v);
            };
            const Vector3 expected = (moved(-2 * h) - 8.0 * moved(-h) + 8.0 * moved(h) - moved(2 * h)) / (12 * h);
            for (int32_t r = 0; r < 3; ++r)
            {
                const double value = J[r * FilterState::kStride + c];
                EXPECT_NEAR(value, expected[r], 1e-9) << c << " " << r;
                if (samePose)
                {
                    EXPECT_NEAR(value, 0.0, 1e-12);
                }
            }
        }
    }
}

class Prediction : public Clones
{
};

// A feature anchored at the origin seen from the origin with the camera on
// the body predicts its own (u, v) and lies at depth (u, v, 1); one behind
// the camera is predicted far outside the image.
TEST_F(Prediction, FeaturesAndTheirPoints)
{
    CoreHolder core = makeCore("ombc = 0 0 0\ntbc = 0 0 0\n");
    FillState(*core, 0, 2);
    VectorX x = StateOf(*core);
    x.segment<3>(3).setZero();
    x.segment<3>(9).setZero();
    const int32_t u = FeatureIndex(*core, 0);
    x.segment<3>(u) << 0.2, -0.1, 0.5;
    x.segment<3>(u + 3) << 0.1, 0.1, -0.5;  // inverse depth -0.5: behind
    core->featureSlots[0].depthForm = 1;
    core->featureSlots[1].depthForm = 1;
    core->featureSlots[0].anchorIndex = core->featureSlots[1].anchorIndex = -1;
    core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
    Refresh(*core);
    core->predictFeatures();
    ASSERT_EQ(core->predictedPoints.count, 4);
    EXPECT_DOUBLE_EQ(core->predictedPoints[0], 0.2);
    EXPECT_DOUBLE_EQ(core->predictedPoints[1], -0.1);
    EXPECT_DOUBLE_EQ(core->predictedPositions[0], 0.4);
    EXPECT_DOUBLE_EQ(core->predictedPositions[1], -0.2);
    EXPECT_DOUBLE_EQ(core->predictedPositions[2], 2.0);
    EXPECT_EQ(core->featureSlots[0].point[2], 2.0f);
    EXPECT_EQ(core->predictedPoints[2], kBehindCameraPrediction);
    EXPECT_EQ(core->predictedPoints[3], kBehindCameraPrediction);
    EXPECT_EQ(core->predictedFeatureCount, 2);
}

// The switch at depthParamThreshold 2: rho = 0.6 (depth 1.67) goes to the
// log depth, e^s = 2.5 to the inverse depth, each with its covariance row
// and column scaled on the upper triangle; rho 0.4 and a log depth of 1.5
// stay.
TEST_F(Prediction, DepthFormSwitch)
{
    CoreHolder core = makeCore("depthParamThreshold = 2\n");
    FillState(*core, 1, 4);
    double* x = core->state.X.items;
    const double values[4] = {0.6, std::log(2.5), 0.4, std::log(1.5)};
    const uint8_t forms[4] = {1, 0, 1, 0};
    for (int32_t j = 0; j < 4; ++j)
    {
        x[FeatureIndex(*core, j) + 2] = values[j];
        core->featureSlots[j].depthForm = forms[j];
    }
    const MatrixX P = CovarianceOf(*core);
    const int32_t N = core->state.N;
    std::vector<double> lower(static_cast<size_t>(N * N));
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < i; ++j)
            lower[static_cast<size_t>(i * N + j)] = core->state.covariance(i, j);
    core->switchDepthForms(core->featureSlots, 1);
    const double g[4] = {-1.0 / 0.6, -1.0 / 2.5, 1.0, 1.0};
    EXPECT_NEAR(x[FeatureIndex(*core, 0) + 2], std::log(1.0 / 0.6), 1e-15);
    EXPECT_NEAR(x[FeatureIndex(*core, 1) + 2], 0.4, 1e-15);
    EXPECT_EQ(x[FeatureIndex(*core, 2) + 2], 0.4);
    EXPECT_EQ(core->featureSlots[0].depthForm, 0);
    EXPECT_EQ(core->featureSlots[1].depthForm, 1);
    EXPECT_EQ(core->featureSlots[2].depthForm, 1);
    EXPECT_EQ(core->featureSlots[3].depthForm, 0);
    VectorX scale = VectorX::Ones(N);
    for (int32_t j = 0; j < 4; ++j)
        scale[FeatureIndex(*core, j) + 2] = g[j];
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < N; ++j)
        {
            if (j >= i)
                EXPECT_NEAR(core->state.covariance(i, j), scale[i] * scale[j] * P(i, j), 1e-15);
            else
                EXPECT_EQ(core->state.covariance(i, j), lower[static_cast<size_t>(i * N + j)]);
        }
}

// The first stable point: the least depth variance below 2.5e-5, once.
TEST_F(Prediction, FirstStablePoint)
{
    CoreHolder core = makeCore();
    FillState(*core, 0, 3);
    core->predictFeatures();
    auto setVariance = [&](int32_t j, double v) { core->state.covariance(FeatureIndex(*core, j) + 2, FeatureIndex(*core, j) + 2) = v; };
    setVariance(0, 3e-5);
    setVariance(1, 2.6e-5);
    setVariance(2, 1e-3);
    core->findFirstStablePoint();
    EXPECT_FALSE(core->firstStablePointSet);
    setVariance(2, 2.4e-5);
    core->findFirstStablePoint();
    ASSERT_TRUE(core->firstStablePointSet);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(core->firstStablePoint[k], core->predictedPositions[6 + k]);
    setVariance(0, 1e-9);
    core->findFirstStablePoint();
    EXPECT_EQ(core->firstStablePoint[0], core->predictedPositions[6]);
}
}
}

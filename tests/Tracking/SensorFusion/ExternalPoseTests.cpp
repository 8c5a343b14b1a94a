// The external pose measurement of a tracked reference: its rows against
// central differences of the model (the rotation rows against the left
// error log(R R(x)^T) at angles up to nearly a half turn), each update
// against a dense Eigen update of the same state, the anchoring of the
// reference, and the poses that must be ignored.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <limits>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/UpdateFixtures.h"

namespace VRIX::SensorFusion
{
namespace external_pose_test
{
using namespace test;
constexpr int32_t kS = FilterState::kStride;
constexpr double kDegree = M_PI / 180.0;

Matrix3 RowMajor(const double* m)
{
    Matrix3 R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = m[3 * i + j];
    return R;
}

Vector3 RotationVector(const Matrix3& R)
{
    const Eigen::AngleAxisd aa(R);
    return aa.axis() * aa.angle();
}

// The record's predicted orientation at x (from its predicted rotation
// vector) and its predicted position.
struct Predicted
{
    Vector3 position;
    Matrix3 R;
};

Predicted PredictPoseAt(SensorFusionCore& core, const VectorX& x, const StepRecord& record)
{
    const VectorX z = PredictAt(core, x, record);
    EXPECT_EQ(z.size(), 6);
    Predicted out;
    out.position = z.head<3>();
    out.R = Eigen::AngleAxisd(z.tail<3>().norm(), z.tail<3>().normalized()).toRotationMatrix();
    return out;
}

// The reference's orientation in the current camera at x, by the
// model's own chain (Rbc^T R_O^T R_A Rbc R_m), from x's rotation vectors.
Matrix3 ModelRotation(const SensorFusionCore& core, const VectorX& x, const StepRecord& record)
{
    const Matrix3 Rbc = RowMajor(core.state.rotations.Rbc.m);
    const Vector3 body = x.segment<3>(3), anchor = x.segment<3>(record.poseIndex + 3);
    return Rbc.transpose() * Exp<double>(body).transpose() * Exp<double>(anchor) * Rbc *
           RowMajor(record.referencePose + 3);
}

// H of the six rows: the position rows from central differences of the
// prediction, the rotation rows from those of -log(R(x0) R(x)^T), or with
// `partForm` of the predicted rotation vector itself.
MatrixX NumericRows(SensorFusionCore& core, const StepRecord& record, bool partForm = false, double h = 1e-5)
{
    const VectorX x = StateOf(core);
    const Matrix3 at = ModelRotation(core, x, record);
    MatrixX H(6, x.size());
    for (int32_t c = 0; c < x.size(); ++c)
    {
        VectorX plus = x, minus = x;
        plus[c] += h;
        minus[c] -= h;
        const Predicted a = PredictPoseAt(core, plus, record), b = PredictPoseAt(core, minus, record);
        H.block<3, 1>(0, c) = (a.position - b.position) / (2 * h);
        if (partForm)
            H.block<3, 1>(3, c) = (RotationVector(a.R) - RotationVector(b.R)) / (2 * h);
        else
            H.block<3, 1>(3, c) = -(RotationVector(at * ModelRotation(core, plus, record).transpose()) -
                                    RotationVector(at * ModelRotation(core, minus, record).transpose())) /
                                  (2 * h);
    }
    return H;
}

// The measured values of a pose and its rotation into the record.
void Values(CountedArray<double>& values, const Vector3& t, const Matrix3& R, StepRecord& record)
{
    for (int i = 0; i < 9; ++i)
        record.measuredRotation[i] = R(i / 3, i % 3);
    values.resize(6);
    const Vector3 w = RotationVector(R);
    for (int i = 0; i < 3; ++i)
    {
        values[i] = t[i];
        values[3 + i] = w[i];
    }
}

// A kind-4 record of the reference on clone `clone`, its rotation R_m
// chosen so that the predicted orientation is a turn of `degrees` about
// (1, 2, 3).
void RecordWithAngle(SensorFusionCore& core, int32_t clone, double degrees, StepRecord& record)
{
    record.kind = kExternalPose;
    record.poseCount = core.anchorPoseCount;
    record.poseIndex = core.baseSize() + 6 * clone;
    const RotationCache& cache = core.state.rotations;
    const Matrix3 Rbc = RowMajor(cache.Rbc.m), RO = RowMajor(cache.Rsb.m);
    const Matrix3 RA = RowMajor(cache.poseRotations[static_cast<uint64_t>(clone)].m);
    const Matrix3 target = Eigen::AngleAxisd(degrees * kDegree, Vector3(1, 2, 3).normalized()).toRotationMatrix();
    const Matrix3 Rm = (Rbc.transpose() * RO.transpose() * RA * Rbc).transpose() * target;
    const double t[3] = {0.1, -0.2, 1.5};
    for (int i = 0; i < 3; ++i)
    {
        record.referencePose[i] = t[i];
        for (int j = 0; j < 3; ++j)
            record.referencePose[3 + 3 * i + j] = Rm(i, j);
    }
}

// The pose block of a rotation and translation (3 rows of 4 floats).
void PoseBlock(const Matrix3& R, const Vector3& t, float pose[12])
{
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            pose[4 * i + j] = static_cast<float>(R(i, j));
        pose[4 * i + 3] = static_cast<float>(t[i]);
    }
}

Matrix3 PoseRotation(const float pose[12])
{
    Matrix3 R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = pose[4 * i + j];
    return R;
}

Vector3 PoseTranslation(const float pose[12])
{
    return Vector3(pose[3], pose[7], pose[11]);
}

class ExternalPose : public ::testing::Test
{
protected:
    CoreHolder makeCore(const char* parameters = nullptr) { return SetUpCore(m_Folder, parameters); }

private:
    WorkingFolder m_Folder;
};

// The rows' twelve columns against differences over every state column,
// with P = I so that P H^T is H^T itself. The Part's form, the derivative
// of log(R), parts from the left error's once R is far from the identity.
TEST_F(ExternalPose, RowsMatchDifferencesOfTheLeftErrorAtAnyAngle)
{
    for (const double degrees : {10.0, 90.0, 179.9})
    {
        CoreHolder core = makeCore();
        FillState(*core, 3, 2);
        const int32_t N = core->state.N;
        const std::vector<double> ones(static_cast<size_t>(N), 1.0);
        core->setDiagonalCovariance(ones.data(), N);
        StepRecord record;
        RecordWithAngle(*core, 1, degrees, record);
        const MatrixX numeric = NumericRows(*core, record);

        CountedArray<double> copy, values;
        copy.resize(N);
        std::memcpy(copy.items, core->state.X.items, static_cast<size_t>(N) * sizeof(double));
        Values(values, Vector3(0.1, -0.1, 1.4), Matrix3::Identity(), record);
        core->predictMeasurement(copy, record);
        ASSERT_EQ(core->linearizeMeasurement(copy, record, values), 6);
        MatrixX H(6, N);
        for (int32_t k = 0; k < N; ++k)
            for (int l = 0; l < 6; ++l)
                H(l, k) = core->state.crossCovariance()[k * kS + l];
        EXPECT_LT((H - numeric).cwiseAbs().maxCoeff(), 1e-6) << degrees << " degrees\n" << H << "\n\n" << numeric;
        // H P H^T = H H^T.
        MatrixX A(6, 6);
        for (int l = 0; l < 6; ++l)
            for (int m = 0; m < 6; ++m)
                A(l, m) = core->state.projectedCovariance()[l * kS + m];
        EXPECT_LT((A - H * H.transpose()).cwiseAbs().maxCoeff(), 1e-12);
        if (degrees > 45.0)
        {
            const MatrixX part = NumericRows(*core, record, true);
            EXPECT_GT((part.bottomRows(3) - numeric.bottomRows(3)).norm(), 0.1 * numeric.bottomRows(3).norm())
                << degrees;
        }
    }
}

// 42.152's cases: the body at the reference pose with an identity
// mounting gives a zero prediction; a pure translation of the reference
// moves only the position rows; a measured orientation equal to the
// prediction gives a zero rotation innovation below a half turn.
TEST_F(ExternalPose, PredictionAndInnovationCases)
{
    CoreHolder core = makeCore();
    FillState(*core, 2, 0);
    CalibrationBlock& calibration = core->state.calibration;
    std::memset(calibration.tbc, 0, sizeof calibration.tbc);
    std::memset(calibration.ombc, 0, sizeof calibration.ombc);
    RefreshCalibrationRotations(core->state.rotations, calibration);
    VectorX x = StateOf(*core);
    const int32_t a = core->baseSize() + 6;
    x.segment<3>(a) = x.segment<3>(9);
    x.segment<3>(a + 3) = x.segment<3>(3);
    core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
    core->refreshStateRotations(core->anchorPoseCount);
    StepRecord record;
    record.kind = kExternalPose;
    record.poseCount = 2;
    record.poseIndex = a;
    std::memset(record.referencePose, 0, sizeof record.referencePose);
    record.referencePose[3] = record.referencePose[7] = record.referencePose[11] = 1.0;
    EXPECT_LT(PredictAt(*core, x, record).cwiseAbs().maxCoeff(), 1e-15);
    record.referencePose[0] = 0.3;
    record.referencePose[2] = -1.0;
    const VectorX moved = PredictAt(*core, x, record);
    EXPECT_LT((moved.head<3>() - Vector3(0.3, 0.0, -1.0)).norm(), 1e-14);
    EXPECT_LT(moved.tail<3>().norm(), 1e-15);

    FillState(*core, 3, 1);
    for (const double degrees : {0.0, 60.0, 150.0, 179.5})
    {
        RecordWithAngle(*core, 2, degrees, record);
        const Predicted at = PredictPoseAt(*core, StateOf(*core), record);
        CountedArray<double> copy, values;
        copy.resize(core->state.N);
        std::memcpy(copy.items, core->state.X.items, static_cast<size_t>(core->state.N) * sizeof(double));
        Values(values, at.position, ModelRotation(*core, StateOf(*core), record), record);
        core->predictMeasurement(copy, record);
        ASSERT_EQ(core->linearizeMeasurement(copy, record, values), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(core->state.innovation[i], 0.0, 1e-9) << degrees << " degrees, row " << i;
    }
}

// The road of the poses: ignored before initialisation; the first anchors
// the reference on a new clone (state + 6, nothing else changed); the same
// pose again, the body unmoved, is a zero innovation; a later pose is the
// dense update of its rows, near a half turn as well.
TEST_F(ExternalPose, AnchorThenUpdatesEqualTheDenseReference)
{
    for (const double degrees : {10.0, 90.0, 179.9})
    {
        CoreHolder core = makeCore();
        FillState(*core, 2, 3);
        const Matrix3 R0 = Eigen::AngleAxisd(degrees * kDegree, Vector3(1, 2, 3).normalized()).toRotationMatrix();
        float first[12];
        PoseBlock(R0, Vector3(0.1, -0.2, 1.5), first);

        core->stateInitialised = false;
        const VectorX x0 = StateOf(*core);
        core->applyExternalPose(first);
        EXPECT_FALSE(core->externalReference);
        EXPECT_EQ(core->state.N, x0.size());
        core->stateInitialised = true;

        const MatrixX P0 = CovarianceOf(*core);
        core->applyExternalPose(first);
        ASSERT_TRUE(core->externalReference);
        const int32_t N = core->state.N;
        ASSERT_EQ(N, x0.size() + 6);
        const int32_t b = core->baseSize();
        const int32_t anchor = b + 12;
        EXPECT_EQ(core->anchorPoseCount, 3);
        EXPECT_EQ(core->externalPose.fields[0], anchor);
        EXPECT_EQ(core->externalReferencePoseIndex, anchor);
        EXPECT_EQ(core->externalPose.weight, 1.0f);
        const VectorX x1 = StateOf(*core);
        EXPECT_EQ(x1.head(anchor), x0.head(anchor));
        EXPECT_EQ(x1.tail(N - anchor - 6), x0.tail(N - anchor - 6));
        EXPECT_EQ(x1.segment<3>(anchor), x0.segment<3>(9));
        EXPECT_EQ(x1.segment<3>(anchor + 3), x0.segment<3>(3));
        const MatrixX P1 = CovarianceOf(*core);
        EXPECT_EQ(P1.topLeftCorner(anchor, anchor), P0.topLeftCorner(anchor, anchor));
        EXPECT_EQ(P1.bottomRightCorner(N - anchor - 6, N - anchor - 6), P0.bottomRightCorner(N - anchor, N - anchor).bottomRightCorner(N - anchor - 6, N - anchor - 6));
        const Matrix3 spatial = RowMajor(core->state.rotations.Rsb.m) * RowMajor(core->state.rotations.Rbc.m) * R0;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(core->externalPose.spatialOrientation[i], spatial(i / 3, i % 3), 1e-6);

        // The anchoring pose is measured with the same noise as every
        // later one: the clone carries it, so the predicted pose at the
        // anchoring state is uncertain by exactly R (the clone's copy of
        // the body alone would make it certain), and its cross terms are
        // still the body's.
        StepRecord record;
        record.kind = kExternalPose;
        record.poseCount = core->anchorPoseCount;
        record.poseIndex = anchor;
        for (int i = 0; i < 3; ++i)
        {
            record.referencePose[i] = first[4 * i + 3];
            for (int j = 0; j < 3; ++j)
                record.referencePose[3 + 3 * i + j] = first[4 * i + j];
        }
        const MatrixX Ha = NumericRows(*core, record);
        MatrixX noise = MatrixX::Zero(6, 6);
        noise.diagonal() << Vector3::Constant(core->parameters->externalPosePositionVariance),
            Vector3::Constant(core->parameters->externalPoseRotationVariance);
        EXPECT_LT((Ha * P1 * Ha.transpose() - noise).cwiseAbs().maxCoeff(), 1e-9) << degrees << "\n"
                                                                                 << Ha * P1 * Ha.transpose();
        const MatrixX bodyRows = P0(Eigen::all, std::vector<int>{9, 10, 11, 3, 4, 5});
        EXPECT_LT((P1.block(0, anchor, anchor, 6) - bodyRows.topRows(anchor)).cwiseAbs().maxCoeff(), 1e-15);

        // The same pose from the same body pose: nothing to correct. The
        // later poses measure the same record (the anchor's clone and pose).
        core->applyExternalPose(first);
        EXPECT_LT((StateOf(*core) - x1).cwiseAbs().maxCoeff(), 1e-9) << degrees;

        // The body moved off the anchor, then a pose a little off the
        // prediction: the dense update of the same rows and noise.
        VectorX x = StateOf(*core);
        x.segment<3>(3) += Vector3(0.01, -0.02, 0.015);
        x.segment<3>(9) += Vector3(0.03, 0.01, -0.02);
        core->setStateVector(x.data(), N);
        Refresh(*core);
        const Vector3 position = PredictPoseAt(*core, x, record).position;
        const Matrix3 model = ModelRotation(*core, x, record);
        const Matrix3 Rz = Eigen::AngleAxisd(0.02, Vector3(0, 1, 1).normalized()).toRotationMatrix() * model;
        float second[12];
        PoseBlock(Rz, position + Vector3(0.01, -0.005, 0.008), second);
        const MatrixX H = NumericRows(*core, record);
        VectorX y(6);
        y.head<3>() = PoseTranslation(second) - position;
        y.tail<3>() = RotationVector(PoseRotation(second) * model.transpose());
        MatrixX R = MatrixX::Zero(6, 6);
        for (int i = 0; i < 6; ++i)
            R(i, i) = i < 3 ? core->parameters->externalPosePositionVariance
                            : core->parameters->externalPoseRotationVariance;
        const DenseUpdate dense = ReferenceUpdate(x, CovarianceOf(*core), H, R, y);
        core->applyExternalPose(second);
        EXPECT_LT((StateOf(*core) - dense.x).cwiseAbs().maxCoeff(), 1e-7) << degrees;
        EXPECT_LT((CovarianceOf(*core) - dense.P).cwiseAbs().maxCoeff(), 1e-9) << degrees;
        EXPECT_GT((StateOf(*core) - x).norm(), 1e-4);
    }
}

// A pose with a non-finite entry, rows that are not orthonormal within
// 1e-3, or a reflection: ignored whether it would anchor or update.
TEST_F(ExternalPose, PosesThatAreNotRotationsAreIgnored)
{
    const Matrix3 R = Eigen::AngleAxisd(0.4, Vector3(0, 0, 1)).toRotationMatrix();
    float good[12];
    PoseBlock(R, Vector3(0.0, 0.1, 1.0), good);
    struct Case
    {
        const char* name;
        int entry;
        float value;
    };
    const Case cases[] = {{"NaN rotation", 5, std::numeric_limits<float>::quiet_NaN()},
                          {"infinite translation", 7, std::numeric_limits<float>::infinity()},
                          {"row scaled by 1.002", -1, 1.002f},
                          {"reflection", -2, -1.0f}};
    for (const bool anchored : {false, true})
        for (const Case& c : cases)
        {
            CoreHolder core = makeCore();
            FillState(*core, 2, 2);
            if (anchored)
                core->applyExternalPose(good);
            float bad[12];
            std::memcpy(bad, good, sizeof bad);
            if (c.entry >= 0)
                bad[c.entry] = c.value;
            else if (c.entry == -1)
                for (int j = 0; j < 3; ++j)
                    bad[j] *= c.value;
            else
                for (int j = 0; j < 3; ++j)
                    bad[8 + j] *= c.value;
            const VectorX x = StateOf(*core);
            const MatrixX P = CovarianceOf(*core);
            core->applyExternalPose(bad);
            EXPECT_EQ(core->externalReference, anchored) << c.name;
            EXPECT_EQ(StateOf(*core), x) << c.name;
            EXPECT_EQ(CovarianceOf(*core), P) << c.name;
        }
    // Rows off by less than the tolerance are a rotation.
    CoreHolder core = makeCore();
    FillState(*core, 1, 0);
    float near[12];
    std::memcpy(near, good, sizeof near);
    for (int j = 0; j < 3; ++j)
        near[j] *= 1.0004f;
    core->applyExternalPose(near);
    EXPECT_TRUE(core->externalReference);
}

// With useNFT5 the anchoring clone outlives every removal; without it the
// reference goes with its clone, and the next pose anchors anew.
TEST_F(ExternalPose, TheAnchoringCloneUnderProtection)
{
    for (const bool protect : {true, false})
    {
        CoreHolder core = makeCore(protect ? "useNFT5 = 1\ndelayLineSize = 2\n" : "useNFT5 = 0\ndelayLineSize = 2\n");
        FillState(*core, 0, 0);
        const Matrix3 R = Eigen::AngleAxisd(0.3, Vector3(1, 0, 0)).toRotationMatrix();
        float pose[12];
        PoseBlock(R, Vector3(0.0, 0.0, 1.2), pose);
        core->applyExternalPose(pose);
        ASSERT_TRUE(core->externalReference);
        const VectorX anchorPose = StateOf(*core).segment<6>(core->baseSize());
        for (int i = 0; i < 5; ++i)
        {
            VectorX x = StateOf(*core);
            x.segment<3>(9) += Vector3(0.05, 0.0, 0.0);
            core->setStateVector(x.data(), core->state.N);
            core->refreshStateRotations(core->anchorPoseCount);
            core->appendPoseClone(core->anchorPoseCount, 100 + i);
            int32_t index = core->externalReferencePoseIndex;
            KitVector<Matrix34> removed;
            core->removePoseClone(core->featureSlots, core->anchorPoseCount, index, removed, 100 + i);
            core->keepExternalReferenceIndex(index);
        }
        if (protect)
        {
            ASSERT_TRUE(core->externalReference);
            const int32_t index = core->externalPose.fields[0];
            EXPECT_EQ(index, core->externalReferencePoseIndex);
            EXPECT_EQ(StateOf(*core).segment<6>(index), anchorPose);
        }
        else
        {
            EXPECT_FALSE(core->externalReference);
            const int32_t before = core->state.N;
            core->applyExternalPose(pose);
            EXPECT_TRUE(core->externalReference);
            EXPECT_EQ(core->state.N, before + 6);
        }
    }
}

// The state's feature list: without a reference a feature's position is
// its spatial point and its normal the slot's; a prediction exactly on the
// right border is inside, one past it is not (zeroed, identifier -1); with
// no camera update this frame the deviation is -1; with a reference the
// positions are in its frame, its origin at the reference's; a tracking
// reset empties the lists.
TEST_F(ExternalPose, FeatureInformationInTheOutputFrame)
{
    CoreHolder core = makeCore();
    FillState(*core, 1, 3);
    for (int32_t j = 0; j < 3; ++j)
    {
        core->featureSlots[j].identifier = 10 + j;
        const float normal[3] = {0.0f, 0.6f, -0.8f};
        std::memcpy(core->featureSlots[j].normal, normal, sizeof normal);
    }
    core->predictFeatures();
    ComputeCameraPose(core->state.rotations, core->state.calibration, core->state.X.items, true,
                      core->worldToCamera.rotation, core->worldToCamera.translation);
    ASSERT_EQ(core->predictedFeatureCount, 3);
    core->predictedPoints[2] = 0.64;   // pixel 640: the right border
    core->predictedPoints[4] = 0.6401;  // past it
    core->publishStateFeatureInfo();
    ASSERT_EQ(core->stateFeatureInfo.size(), 3u);
    for (int32_t j = 0; j < 2; ++j)
    {
        const FeatureInfoEntry& e = core->stateFeatureInfo[static_cast<uint64_t>(j)];
        EXPECT_TRUE(e.inside) << j;
        EXPECT_EQ(e.identifier, 10 + j);
        EXPECT_EQ(e.depthDeviation, -1.0);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(e.position[i], static_cast<float>(core->predictedPositions[3 * j + i])) << j;
            EXPECT_FLOAT_EQ(e.normal[i], core->featureSlots[j].normal[i]);
        }
        const Vector3 p(core->predictedPositions.items + 3 * j);
        const Matrix3 R = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(core->worldToCamera.rotation)
                              .cast<double>();
        EXPECT_NEAR(e.depth, (R * p).z() + core->worldToCamera.translation[2], 1e-5);
    }
    const FeatureInfoEntry& outside = core->stateFeatureInfo[2];
    EXPECT_FALSE(outside.inside);
    EXPECT_EQ(outside.identifier, -1);
    EXPECT_EQ(outside.position[0], 0.0f);

    const Matrix3 R0 = Eigen::AngleAxisd(0.5, Vector3(0, 1, 0)).toRotationMatrix();
    float pose[12];
    PoseBlock(R0, Vector3(0.2, 0.0, 1.0), pose);
    core->applyExternalPose(pose);
    ASSERT_TRUE(core->externalReference);
    core->publishStateFeatureInfo();
    double origin[3], rotation[9];
    float alignment[12];
    core->computeReferenceAlignment(core->externalPose, origin, rotation, alignment);
    const Vector3 p(core->predictedPositions.items);
    const Vector3 expected = RowMajor(rotation).transpose() * (p - Vector3(origin));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(core->stateFeatureInfo[0].position[i], expected[i], 1e-5);
    // A tracking reset leaves nothing to offer until the next frame.
    core->resetTracking();
    EXPECT_TRUE(core->stateFeatureInfo.empty());
    EXPECT_TRUE(core->trackInfo.empty());
}
}
}

// The back end under an ideal front end: a driver (here, not in the
// product) runs ten seconds of the slow orbit through the IMU stage,
// appends a clone every third frame, keeps up to 20 features of true points
// (added at their anchor clone with 30% depth error, dropped when they
// leave the image), switches depth forms, re-anchors and removes clones,
// and applies each frame's camera record of the points' noisy projections.
// Every update equals the dense reference; at the end the position beats
// dead reckoning from the same start tenfold, the depths are within 2% and
// their own 4 sigma, and the gyroscope bias is found.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/InertialRuns.h"
#include "tests/Tracking/SensorFusion/UpdateFixtures.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion
{
namespace
{
using namespace test;
using orvex::test::MakeSlamInertialRun;
using orvex::test::SlamBodyStateAt;
using orvex::test::SlamPathKind;

// Runs two filter cores from one start on the same simulated samples; one also gets camera
// updates, clones and features, while the other shows what integration alone reaches. Each frame
// feeds the samples, runs the IMU stage, applies the visible points' measurement and compares the
// result with the reference. It then switches depth forms, drops lost features, adds new ones and
// lets the oldest clone go. Entry j of the true points stands for feature slot j throughout, so
// whatever moves slots must move points alike. Truth is expressed in the frame set by the start
// sample.
constexpr double kPixel = 1.0 / 500.0;  // one pixel at f = 500, normalised
constexpr int32_t kFeatures = 20;

// The true body pose (spatial frame) at a frame, and a point's camera
// coordinates from it.
struct TruePose
{
    // Turns body coordinates into spatial ones; p is the body's position in the spatial frame.
    Matrix3 R;
    Vector3 p;
};

// Undoes the body pose first, then the camera's mounting: tbc is subtracted in body coordinates
// before Rbc is undone. The line that creates new points runs the same chain backwards, so the two
// must change together.
Vector3 CameraPoint(const TruePose& body, const Matrix3& Rbc, const Vector3& tbc, const Vector3& point)
{
    return Rbc.transpose() * (body.R.transpose() * (point - body.p) - tbc);
}

// The depth test comes first, so neither division meets a zero or negative z. At 500 pixels per
// unit the bounds are 310 and 230 pixels from the centre.
bool InImage(const Vector3& c)
{
    return c.z() > 0.3 && std::fabs(c.x() / c.z()) < 0.62 && std::fabs(c.y() / c.z()) < 0.46;
}

class VisualInertial : public ::testing::Test
{
protected:
    WorkingFolder folder;
};

TEST_F(VisualInertial, OrbitUnderAnIdealFrontEnd)
{
    const SlamImuNoise noise = PhoneImu();
    const SlamInertialRun run = MakeSlamInertialRun(SlamPathKind::kSlowOrbit, 10.5, noise, 11);
    // The pixel variance 4e-6 is kPixel squared (0.002 * 0.002), so the filter assumes the very
    // noise drawn below. The limit of 20 features equals kFeatures.
    const std::string parameters = ParametersFor(run, noise) +
                                   "stdPixelNoiseSqr = 4e-6\nmaxAugmentedFeatures = 20\ndelayLineSize = 8\n"
                                   "useGravityUpdate = 1\nuseZeroVelocityUpdates = 0\ndepthParamThreshold = 2\n";
    CoreHolder core = SetUpCore(folder, parameters.c_str());
    CoreHolder reckoning = SetUpCore(folder, parameters.c_str());
    for (SensorFusionCore* c : {core.get(), reckoning.get()})
        c->fitReport->setEnabled(false);
    const Matrix3 Rbc = Exp<double>(Vector3(run.ombc[0], run.ombc[1], run.ombc[2]));
    const Vector3 tbc(run.tbc[0], run.tbc[1], run.tbc[2]);
    // The run's offset in seconds, as whole nanoseconds. shifted() puts a frame's time on the
    // samples' clock, while runImuStage and the truth lookup take the frame time unshifted.
    const int64_t shift = static_cast<int64_t>(std::llround(run.offset * 1e9));
    auto shifted = [&](size_t frame) { return run.frameTimes[frame] + shift; };
    size_t k = 0;
    // Stops at the last sample before the first frame. The truth at this sample is the start
    // state, and the frame loop goes on feeding from the same k, so the start and the first sample
    // belong together.
    while (k + 1 < run.samples.size() && run.samples[k + 1].time < shifted(0))
        ++k;
    const SlamBodyState& start = run.truth[k];
    auto truthAt = [&](size_t frame) {
        const Eigen::VectorXd x = TrueState(start, SlamBodyStateAt(run, run.frameTimes[frame]), run);
        return x;
    };

    // The true start, but for the biases (the filter's are 0); the pose
    // defines the spatial frame.
    Eigen::VectorXd x0 = TrueState(start, start, run);
    x0.head<3>().setZero();
    x0.segment<3>(6).setZero();
    const double gyroscopeSigma0 = 0.02;
    // Laid out as the state: gyroscope bias at 0, orientation at 3, accelerometer bias at 6,
    // position at 9. The loop fills entries 0 to 17; entry 18 keeps variance 0.
    double variances[19] = {};
    for (int i = 0; i < 3; ++i)
    {
        variances[i] = gyroscopeSigma0 * gyroscopeSigma0;
        // A deviation of 1e-6: orientation and position are practically exact at the start,
        // because they define the frame.
        variances[3 + i] = 1e-12;
        variances[6 + i] = 0.05 * 0.05;
        variances[9 + i] = 1e-12;
        variances[12 + i] = 0.01 * 0.01;
        variances[15 + i] = 1e-4;
    }
    for (SensorFusionCore* c : {core.get(), reckoning.get()})
    {
        c->setStateVector(x0.data(), 19);
        c->setDiagonalCovariance(variances, 19);
        c->stateInitialised = true;
        c->refreshStateRotations(0);
    }

    // The seed is fixed and both distributions draw from this one engine, so an added or reordered
    // draw changes all later points and noise. The standard leaves the distributions' algorithms
    // open, so another library may give other numbers.
    std::mt19937 random(5);
    std::normal_distribution<double> pixelNoise(0.0, kPixel);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    std::vector<Vector3> points;  // the true point of each state feature, in order
    KitVector<Matrix34> removed;
    int32_t protectedIndex = -1;
    double worstX = 0.0, worstP = 0.0;
    int32_t updates = 0;
    const size_t frames = 300;
    for (size_t f = 0; f < frames; ++f)
    {
        // k lives across frames, so a sample is fed once, in the first frame whose shifted time
        // lies after it. A sample exactly at the frame's time waits for the next frame.
        for (; k < run.samples.size() && run.samples[k].time < shifted(f); ++k)
        {
            float rate[3], force[3];
            ReadingsOf(run.samples[k], rate, force);
            for (SensorFusionCore* c : {core.get(), reckoning.get()})
            {
                c->addSensorSample(rate, kGyroscopeSample, run.samples[k].time);
                c->addSensorSample(force, kAccelerometerSample, run.samples[k].time);
            }
        }
        ASSERT_EQ(core->runImuStage(run.frameTimes[f]), 1);
        ASSERT_EQ(reckoning->runImuStage(run.frameTimes[f]), 1);
        const Eigen::VectorXd truth = truthAt(f);
        const TruePose body{Exp<double>(truth.segment<3>(3)), truth.segment<3>(9)};

        // The camera record of the features in view.
        std::vector<int32_t> measured;
        // The indices come out ascending, and the removal below takes this order as the new slot
        // order.
        for (int32_t j = 0; j < static_cast<int32_t>(points.size()); ++j)
            if (InImage(CameraPoint(body, Rbc, tbc, points[static_cast<size_t>(j)])))
                measured.push_back(j);
        // Frame 0 has no points yet and so makes no update.
        if (!measured.empty())
        {
            StepRecord record;
            CameraRecord(*core, measured, record);
            const int32_t n = static_cast<int32_t>(measured.size());
            VectorX values(2 * n);
            for (int32_t i = 0; i < n; ++i)
            {
                const Vector3 c = CameraPoint(body, Rbc, tbc, points[static_cast<size_t>(measured[static_cast<size_t>(i)])]);
                values[2 * i] = c.x() / c.z() + pixelNoise(random);
                values[2 * i + 1] = c.y() / c.z() + pixelNoise(random);
            }
            // State, covariance, Jacobian and prediction must be read before applyMeasurement,
            // which changes the state they describe.
            const VectorX x = StateOf(*core);
            const MatrixX P = CovarianceOf(*core);
            const MatrixX H = NumericJacobian(*core, record);
            const VectorX zhat = PredictAt(*core, x, record);
            // The last row is the gravity norm, so 20 features give 41 rows. The filter is handed
            // the 2n camera values alone.
            VectorX y(H.rows());
            y.head(2 * n) = values - zhat.head(2 * n);
            y[H.rows() - 1] = core->parameters->gravityNorm - zhat[H.rows() - 1];
            CountedArray<double> measuredValues;
            measuredValues.resize(2 * n);
            std::copy_n(values.data(), 2 * n, measuredValues.items);
            core->applyMeasurement(measuredValues, 2 * n, record);
            // The reference uses the rows of all n features; had the filter left one out, the two
            // results could not be compared.
            ASSERT_EQ(core->state.step.measuredFeatures.count, n) << "frame " << f;
            ASSERT_FALSE(core->divergence) << "frame " << f;
            const DenseUpdate reference = ReferenceUpdate(x, P, H, NoiseOf(*core, static_cast<int32_t>(H.rows())), y);
            // The state error is absolute, the covariance error relative to the largest entry
            // before the update. Both keep their worst value over the run and are judged after the
            // loop.
            worstX = std::max(worstX, (StateOf(*core) - reference.x).cwiseAbs().maxCoeff());
            worstP = std::max(worstP, (CovarianceOf(*core) - reference.P).cwiseAbs().maxCoeff() /
                                          P.cwiseAbs().maxCoeff());
            ++updates;
        }
        core->switchDepthForms(core->featureSlots, core->anchorPoseCount);

        // Features out of view leave the state.
        if (measured.size() < points.size())
        {
            std::vector<SlotPair> keep;
            for (int32_t j : measured)
                keep.push_back(SlotPair{j, 0});
            core->keepFeaturesAndRemoveClone(keep.data(), static_cast<int32_t>(keep.size()), core->featureSlots,
                                             core->anchorPoseCount, protectedIndex, removed, shifted(f));
            // Points and slots are compacted alike: with measured = {0, 2, 5}, old slots 2 and 5
            // become 1 and 2. The anchor indices are read after the removal call, so they include
            // whatever it changed.
            std::vector<Vector3> kept;
            std::vector<std::pair<int32_t, uint8_t>> slots;
            for (int32_t j : measured)
            {
                kept.push_back(points[static_cast<size_t>(j)]);
                slots.emplace_back(core->featureSlots[j].anchorIndex, core->featureSlots[j].depthForm);
            }
            for (size_t i = 0; i < slots.size(); ++i)
            {
                core->featureSlots[i].anchorIndex = slots[i].first;
                core->featureSlots[i].depthForm = slots[i].second;
            }
            points = kept;
        }

        // A clone every third frame, and new features at it.
        if (f % 3 == 0)
        {
            // Follows the update, so the clone is taken from the corrected pose. Frame 0 appends
            // one too, which gives the first features their anchor.
            core->appendPoseClone(core->anchorPoseCount, shifted(f));
            // State offset of the newest clone, at 6 entries a clone: with a base of 19 and three
            // clones, 19 + 6 * 2 = 31. The count must already include the new clone.
            const int32_t anchor = core->baseSize() + 6 * (core->anchorPoseCount - 1);
            while (static_cast<int32_t>(points.size()) < kFeatures)
            {
                // At most 0.45 and 0.3 from the centre and 0.5 to 3.5 deep, so a new point starts
                // well inside the bounds of InImage.
                const double u = 0.45 * spread(random), v = 0.3 * spread(random);
                const double depth = 2.0 + 1.5 * spread(random);
                const Vector3 point = body.R * (Rbc * (depth * Vector3(u, v, 1.0)) + tbc) + body.p;
                // For a depth of 2 the guess is 2.6, an error of 0.6 against the 0.78 (0.3 * 2.6)
                // passed as the last argument below.
                const double guess = 1.3 * depth;
                const float feature[3] = {static_cast<float>(u + pixelNoise(random)),
                                          static_cast<float>(v + pixelNoise(random)), static_cast<float>(guess)};
                const int32_t slot = core->addFeature(feature, kFeatures, core->anchorPoseCount, false, shifted(f),
                                                      core->parameters->stdPixelNoiseSqr, 0.3 * guess);
                // A slot other than the next one would break the pairing of points and slots.
                ASSERT_EQ(slot, static_cast<int32_t>(points.size()));
                core->featureSlots[slot].anchorIndex = anchor;
                // Chosen by the guess, not the true depth: a depth of 1.5 gives 1.95 and form 0, a
                // depth of 1.6 gives 2.08 and form 1.
                core->featureSlots[slot].depthForm = guess >= core->parameters->depthParamThreshold ? 1 : 0;
                core->featureSlots[slot].reanchorCount = 0;
                points.push_back(point);
            }
        }
        // Comes after the new slots are filled in, because it works on their anchor indices.
        core->reanchorAndRemoveOldestClone(core->featureSlots, core->anchorPoseCount, protectedIndex, removed,
                                           shifted(f));
    }
    // Without updates the two worst errors would stay 0 and pass their bounds, so a minimum count
    // is required.
    EXPECT_GT(updates, 250);
    EXPECT_LT(worstX, 1e-9);
    EXPECT_LT(worstP, 1e-10);

    const size_t last = frames - 1;
    const Eigen::VectorXd truth = truthAt(last);
    const double filterError = (StateOf(*core).segment<3>(9) - truth.segment<3>(9)).norm();
    const double reckoningError = (StateOf(*reckoning).segment<3>(9) - truth.segment<3>(9)).norm();
    EXPECT_LT(filterError, 0.1 * reckoningError) << filterError << " m against " << reckoningError << " m";

    // Depths along the current camera: the estimate's against the truth's,
    // each within 4 sigma of its own (post-update) variance.
    core->predictFeatures();
    const TruePose body{Exp<double>(truth.segment<3>(3)), truth.segment<3>(9)};
    const TruePose estimate{Exp<double>(StateOf(*core).segment<3>(3)), StateOf(*core).segment<3>(9)};
    // The last frame, 299, adds no features (299 % 3 is 2) and has dropped those out of view. The
    // ones left were added by frame 297 and have been measured at least twice.
    std::vector<int32_t> all;
    for (int32_t j = 0; j < static_cast<int32_t>(points.size()); ++j)
        all.push_back(j);
    StepRecord record;
    CameraRecord(*core, all, record);
    CountedArray<double> copy, values;
    copy.resize(core->state.N);
    // The prediction and linearisation work on a copy of the state vector, and no measurement is
    // applied here.
    std::copy_n(core->state.X.items, core->state.N, copy.items);
    values.resize(2 * static_cast<int32_t>(all.size()));
    core->state.step.assign(record);
    core->predictMeasurement(copy, record);
    core->linearizeMeasurement(copy, record, values);
    std::vector<double> relative;
    for (int32_t j : all)
    {
        const Vector3 estimated(core->predictedPositions.items + 3 * j);
        // Truth pairs the true pose with the true point, the estimate its own pose with its own
        // point, so a drift common to pose and points cancels out.
        const double zTrue = CameraPoint(body, Rbc, tbc, points[static_cast<size_t>(j)]).z();
        const double zEstimated = CameraPoint(estimate, Rbc, tbc, estimated).z();
        const double sigma = std::sqrt(core->state.featureDepthVariances[static_cast<uint64_t>(j)]);
        EXPECT_LT(std::fabs(zEstimated - zTrue), 4.0 * sigma) << "feature " << j;
        relative.push_back(std::fabs(zEstimated - zTrue) / zTrue);
    }
    std::sort(relative.begin(), relative.end());
    ASSERT_FALSE(relative.empty());
    // The upper middle for an even count: of 20 values, the eleventh smallest.
    const double median = relative[relative.size() / 2];
    EXPECT_LT(median, 0.02);

    // The gyroscope bias: found within 3 sigma, sigma below a third of its
    // start.
    const Vector3 bias = StateOf(*core).head<3>();
    const Vector3 trueBias(SlamBodyStateAt(run, run.frameTimes[last]).gyroscopeBias);
    for (int i = 0; i < 3; ++i)
    {
        const double sigma = std::sqrt(core->state.covariance(i, i));
        EXPECT_LT(std::fabs(bias[i] - trueBias[i]), 3.0 * sigma) << i;
        // Keeps the 3 sigma check meaningful: a sigma still near 0.02 would accept almost any
        // bias.
        EXPECT_LT(sigma, gyroscopeSigma0 / 3.0) << i;
    }

    // The 6-DoF pose's normalised error, measured and reported.
    Eigen::VectorXd e(6);
    e.head<3>() = Log<double>(Matrix3(body.R.transpose() * estimate.R));
    e.tail<3>() = estimate.p - body.p;
    // Picks orientation and position out of the state, skipping the accelerometer bias at 6 to 8,
    // in the order of e.
    const int index[6] = {3, 4, 5, 9, 10, 11};
    Eigen::MatrixXd P(6, 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            P(i, j) = core->state.upper(index[i], index[j]);
    // The squared error weighted by the inverse covariance; it averages 6, the number of
    // components, when errors match their covariance. One run gives one sample, so no bound is set
    // on it.
    const double nees = e.dot(P.ldlt().solve(e));
    std::printf("orbit: position error %.4f m (dead reckoning %.3f m), median depth error %.4f, pose NEES %.2f, "
                "gyroscope bias error %.2e rad/s\n",
                filterError, reckoningError, median, nees, (bias - trueBias).norm());
    RecordProperty("poseNees", std::to_string(nees));
}
}
}

// The camera-frame step's helpers and the delay line on small states made
// here: the augmentation's displacement (the relative rotation's angle,
// also past a half turn), the candidate budget, the velocity covariance
// scale, the track bookkeeping, the candidates' clone lists and scores, and
// the Gauss-Newton triangulation against true points seen from four clones
// (its depth deviation from a Jacobian by central differences), and the
// variance a new feature enters with, with and without its batch measurement.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/SensorFusion/FrameClock.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/InertialReference.h"

namespace VRIX::SensorFusion::test
{
namespace
{
constexpr const char* kFixed = "fixedCalibration = 1\nombc = 0.1 -0.2 0.05\ntbc = 0.01 0.02 -0.01\n";

struct Clone
{
    Vector3 position;
    Vector3 rotation;  // body into spatial, as a rotation vector
};

class CameraFrameStep : public ::testing::Test
{
protected:
    // The base block zero (but for gravity) and the clones behind it.
    void setClones(SensorFusionCore& core, const std::vector<Clone>& clones, const Vector3& body = Vector3::Zero(),
                   const Vector3& attitude = Vector3::Zero(), int32_t features = 0)
    {
        const int32_t base = core.baseSize();
        std::vector<double> x(static_cast<size_t>(base) + 6 * clones.size() + 3 * static_cast<size_t>(features), 0.0);
        x[16] = 9.81;
        for (int i = 0; i < 3; ++i)
        {
            x[3 + static_cast<size_t>(i)] = attitude[i];
            x[9 + static_cast<size_t>(i)] = body[i];
        }
        for (size_t k = 0; k < clones.size(); ++k)
            for (int i = 0; i < 3; ++i)
            {
                x[static_cast<size_t>(base) + 6 * k + static_cast<size_t>(i)] = clones[k].position[i];
                x[static_cast<size_t>(base) + 6 * k + 3 + static_cast<size_t>(i)] = clones[k].rotation[i];
            }
        core.setStateVector(x.data(), static_cast<int32_t>(x.size()));
        core.anchorPoseCount = static_cast<int32_t>(clones.size());
        core.stateInitialised = true;
        core.refreshStateRotations(core.anchorPoseCount);
    }
    Matrix3 Rbc(const SensorFusionCore& core) const
    {
        Matrix3 R;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                R(i, j) = core.state.rotations.Rbc.m[3 * i + j];
        return R;
    }
    Vector3 tbc(const SensorFusionCore& core) const
    {
        return Vector3(core.state.calibration.tbc[0], core.state.calibration.tbc[1], core.state.calibration.tbc[2]);
    }
    // The point in a clone's camera.
    Vector3 inCamera(const SensorFusionCore& core, const Clone& clone, const Vector3& point) const
    {
        return Rbc(core).transpose() * (Exp<double>(clone.rotation).transpose() * (point - clone.position) - tbc(core));
    }
    // Four clones on an arc looking at the origin region.
    std::vector<Clone> arc(int n) const
    {
        std::vector<Clone> clones;
        for (int k = 0; k < n; ++k)
            clones.push_back(Clone{Vector3(0.15 * k, -0.05 * k, 0.02 * k), Vector3(0.02 * k, -0.04 * k, 0.01 * k)});
        return clones;
    }

    // The projections of (a, b, rho) in the newest clone's camera into the
    // earlier clones.
    Eigen::VectorXd projectIntoEarlier(const SensorFusionCore& core, const std::vector<Clone>& clones,
                                       const Vector3& f) const
    {
        const size_t n = clones.size() - 1;
        Eigen::VectorXd out(2 * static_cast<Eigen::Index>(n));
        const Vector3 pc(f.x() / f.z(), f.y() / f.z(), 1.0 / f.z());
        const Vector3 ps = Exp<double>(clones[n].rotation) * (Rbc(core) * pc + tbc(core)) + clones[n].position;
        for (size_t k = 0; k < n; ++k)
        {
            const Vector3 v = inCamera(core, clones[k], ps);
            out[2 * static_cast<Eigen::Index>(k)] = v.x() / v.z();
            out[2 * static_cast<Eigen::Index>(k) + 1] = v.y() / v.z();
        }
        return out;
    }

    WorkingFolder folder;
};

TEST_F(CameraFrameStep, FrameBeforeSetUpDoesNothing)
{
    CoreHolder core(new SensorFusionCore());
    CameraFrameData frame;
    EXPECT_FALSE(core->processCameraFrame(frame, 1000));
    EXPECT_EQ(core->cameraFrameCounter, 0);
}

TEST_F(CameraFrameStep, DisplacementIsTheRelativeRotationsAngle)
{
    CoreHolder core = SetUpCore(folder, kFixed);
    const Vector3 axis = Vector3(1.0, 2.0, -0.5).normalized();
    struct Case
    {
        const char* name;
        int32_t m;
        Vector3 body, attitude, clonePosition, cloneRotation;
        double distance, degrees;
    };
    const double kPi = 3.141592653589793;
    const double eps = 1e-3;
    const Case cases[] = {
        {"no clone", 0, Vector3(1, 0, 0), Vector3(0.3, 0, 0), Vector3::Zero(), Vector3::Zero(), 0.0, 0.0},
        {"5 cm, half a degree", 1, Vector3(0.03, 0.04, 0.0), axis * (0.2 + 0.5 * kPi / 180.0), Vector3::Zero(),
         axis * 0.2, 0.05, 0.5},
        // Rotation vectors (pi - eps) a and -(pi - eps) a: two rotations 2 eps
        // apart, whose vectors differ by almost 2 pi.
        {"past a half turn", 1, Vector3::Zero(), axis * (kPi - eps), Vector3::Zero(), -axis * (kPi - eps), 0.0,
         2.0 * eps * 180.0 / kPi},
    };
    for (const Case& c : cases)
    {
        setClones(*core, c.m > 0 ? std::vector<Clone>{Clone{c.clonePosition, c.cloneRotation}} : std::vector<Clone>{},
                  c.body, c.attitude);
        double d = -1.0, a = -1.0;
        core->poseDisplacement(c.m, d, a);
        EXPECT_NEAR(d, c.distance, 1e-12) << c.name;
        EXPECT_NEAR(a, c.degrees, 1e-7) << c.name;
    }
}

// The augmentation rule: without a clone a converged frame with vision
// always augments; with one, a body 5 cm and half a degree from it (under
// the defaults' 0.1 m and 1 degree) does not while the state holds
// minAugmentedFeatures features, and does with one fewer; no vision or no
// initialised state never does.
TEST_F(CameraFrameStep, AugmentationByDisplacementAndFeatureCount)
{
    CoreHolder core = SetUpCore(folder, kFixed);
    SensorFusionParameters& p = *core->parameters;
    p.framesToConverge = FrameClock::instance().frameCount;  // converged
    const int32_t enough = p.minAugmentedFeatures;
    ASSERT_GT(enough, 0);
    const Vector3 axis = Vector3(1.0, 2.0, -0.5).normalized();
    const Vector3 moved(0.03, 0.04, 0.0), turned = axis * (0.2 + 0.5 * 3.141592653589793 / 180.0);
    const std::vector<Clone> one{Clone{Vector3::Zero(), axis * 0.2}};
    struct Case
    {
        const char* name;
        bool clone, vision, initialised;
        int32_t features;
        bool augments;
    };
    const Case cases[] = {
        {"no clone", false, true, true, enough, true},
        {"near, enough features", true, true, true, enough, false},
        {"near, one feature short", true, true, true, enough - 1, true},
        {"no vision", false, false, true, 0, false},
        {"not initialised", false, true, false, 0, false},
    };
    for (const Case& c : cases)
    {
        setClones(*core, c.clone ? one : std::vector<Clone>{}, moved, turned, c.features);
        core->stateInitialised = c.initialised;
        ASSERT_EQ(core->featureCount(), c.features) << c.name;
        EXPECT_EQ(core->augmentationDue(c.vision), c.augments) << c.name;
    }
}

TEST_F(CameraFrameStep, CandidateBudgetByObservationSquares)
{
    // maxAugmentedFeatures 20, no state feature, 10 measured points, five
    // candidates of 10 observations: B = 300, 200, 100, 0 -> three of each.
    struct Case
    {
        const char* parameters;
        bool lost;
        int32_t candidates, triangulate, add, batch;
    };
    const Case cases[] = {
        {"doDelayLineUpdate = 1\n", false, 5, 3, 3, 3},
        {"doDelayLineUpdate = 0\n", false, 5, 5, 5, 0},
        {"doDelayLineUpdate = 1\n", true, 5, 5, 5, 0},
        {"doDelayLineUpdate = 1\n", false, 0, 0, 0, 0},
        {"doDelayLineUpdate = 1\n", false, 2, 2, 2, 2},
    };
    for (const Case& c : cases)
    {
        const std::string text = std::string(kFixed) + "maxAugmentedFeatures = 20\n" + c.parameters;
        CoreHolder core = SetUpCore(folder, text.c_str());
        core->noFeatureVisible = c.lost;
        for (int i = 0; i < 10; ++i)
            core->measuredPoints.pushBack(Vec2{float(i), 0.0f});
        for (int i = 0; i < 5; ++i)
            core->delayLineCandidates[static_cast<uint64_t>(i)].earlierObservations = 10;
        int32_t a = -1, b = -1, batch = -1;
        core->planCandidateUse(c.candidates, a, b, batch);
        EXPECT_EQ(a, c.triangulate) << c.parameters << c.candidates;
        EXPECT_EQ(b, c.add) << c.parameters << c.candidates;
        EXPECT_EQ(batch, c.batch) << c.parameters << c.candidates;
    }
}

TEST_F(CameraFrameStep, VelocityCovarianceScale)
{
    CoreHolder core = SetUpCore(folder, kFixed);
    const int32_t n = 25;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Eigen::MatrixXd A(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            A(i, j) = value(random);
    const Eigen::MatrixXd P = A * A.transpose();
    for (double s : {1.0, 2.0})
    {
        core->state.N = n;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                core->state.covariance(i, j) = i <= j ? P(i, j) : -7.0;  // the lower triangle is not authoritative
        core->scaleVelocityCovariance(s);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                const bool vi = i >= 12 && i < 15, vj = j >= 12 && j < 15;
                const double factor = std::pow(s * s, (vi ? 1 : 0) + (vj ? 1 : 0));
                EXPECT_NEAR(core->state.covariance(i, j), factor * P(i, j), 1e-12) << s << " " << i << " " << j;
            }
    }
}

TEST_F(CameraFrameStep, TracksRecycledByTheirBookkeeping)
{
    CoreHolder core = SetUpCore(folder, (std::string(kFixed) + "maxAnchorMeasForPruning = 5\n").c_str());
    const uint64_t pooled = core->freeTracks.size();
    // kept, in state, old, not observed, batch used, kept
    struct Case
    {
        uint8_t inState, batchUsed, tracked;
        uint64_t observations;
        bool kept;
    };
    const Case cases[] = {{0, 0, 1, 2, true}, {1, 0, 1, 2, false}, {0, 0, 1, 5, false},
                          {0, 0, 0, 2, false}, {0, 1, 1, 2, false}, {0, 0, 1, 4, true}};
    for (const Case& c : cases)
    {
        FeatureTrack* track = core->freeTracks[core->freeTracks.size() - 1];
        core->freeTracks.truncate(core->freeTracks.size() - 1);
        track->inUse = 1;
        track->flags[kTrackInState] = c.inState;
        track->flags[kTrackBatchUsed] = c.batchUsed;
        track->trackedThisFrame = c.tracked;
        track->historyCount = c.observations;
        track->measuredPixel = Vec2{float(c.observations), 1.0f};
        core->activeTracks.pushBack(track);
    }
    core->recycleTracks();
    ASSERT_EQ(core->activeTracks.size(), 2u);
    EXPECT_EQ(core->freeTracks.size(), pooled - 2);
    ASSERT_EQ(core->trackedPixels.size(), 2u);
    EXPECT_EQ(core->trackedPixels[0].x, 2.0f);
    EXPECT_EQ(core->trackedPixels[1].x, 4.0f);
    EXPECT_EQ(core->freeTracks[core->freeTracks.size() - 1]->inUse, 0);

    // An observation once per frame, and only when tracked in it.
    FeatureTrack& track = *core->activeTracks[0];
    track.historyCount = 0;
    track.flags[kTrackReady] = 0;
    track.measuredPoint = Vec2{0.25f, -0.5f};
    track.anchorMeasured = 0;
    for (int i = 0; i < 3; ++i)
        track.appendObservation(0);
    EXPECT_EQ(track.historyCount, 1u);
    EXPECT_EQ(track.positionHistory[0][0], 0.25);
    EXPECT_EQ(track.flags[kTrackReady], 1);
    track.anchorMeasured = 0;
    track.trackedThisFrame = 0;
    track.appendObservation(0);
    EXPECT_EQ(track.historyCount, 1u);
}

// A track of the core's pool observing the point from the clones: entry k
// of its history is the point in clone (k + clones - observations).
FeatureTrack* ObservingTrack(SensorFusionCore& core, const std::vector<Vector3>& views, int observations,
                             const Vector3& point)
{
    FeatureTrack* track = core.freeTracks[core.freeTracks.size() - 1];
    core.freeTracks.truncate(core.freeTracks.size() - 1);
    track->inUse = 1;
    track->trackedThisFrame = 1;
    track->flags[kTrackReady] = 1;
    track->historyCount = static_cast<uint64_t>(observations);
    const int c = static_cast<int>(views.size());
    for (int k = 0; k < observations; ++k)
    {
        const int clone = k + c - observations;
        const Vector3& v = views[static_cast<size_t>(std::max(clone, 0))];
        // Observations before the clones: far off, so a wrong choice shows.
        track->positionHistory[k][0] = clone >= 0 ? v.x() / v.z() : 5.0;
        track->positionHistory[k][1] = clone >= 0 ? v.y() / v.z() : -5.0;
    }
    for (int i = 0; i < 3; ++i)
        track->point[i] = static_cast<float>(point[i]);
    track->depthVariance = 0.04f;
    core.activeTracks.pushBack(track);
    return track;
}

TEST_F(CameraFrameStep, DelayLineCandidates)
{
    CoreHolder core = SetUpCore(folder, (std::string(kFixed) + "minNumFeatBootstrap = 3\n").c_str());
    core->fitReport->setEnabled(false);
    const std::vector<Clone> clones = arc(3);
    setClones(*core, clones);
    const Vector3 point(0.2, -0.1, 3.0);
    std::vector<Vector3> views;
    for (const Clone& c : clones)
        views.push_back(inCamera(*core, c, point));
    ASSERT_GT(views.back().z(), 1.0);

    // Ten observations over three clones: observations 7 and 8 against
    // clones 0 and 1, the anchor observation 9 (an exact track scores 0).
    ObservingTrack(*core, views, 10, point);
    // Behind the newest camera.
    ObservingTrack(*core, views, 10, 2.0 * clones.back().position - point);
    // Not tracked in this frame; then one with no earlier observation.
    ObservingTrack(*core, views, 10, point)->trackedThisFrame = 0;
    ObservingTrack(*core, views, 1, point);
    // An observation off by 0.01 in u: the score is 0.01 / 2.
    FeatureTrack* off = ObservingTrack(*core, views, 10, point);
    off->positionHistory[8][0] += 0.01;

    const int32_t n = core->collectDelayLineCandidates();
    ASSERT_EQ(n, 2);
    const CandidateRecord& best = core->delayLineCandidates[0];
    EXPECT_EQ(best.track, 0);
    EXPECT_EQ(best.earlierObservations, 2);
    EXPECT_EQ(best.firstObservation, 7);
    EXPECT_LT(best.score, 1e-6);
    EXPECT_NEAR(best.u, views[2].x() / views[2].z(), 1e-12);
    EXPECT_NEAR(best.rho, 1.0 / views[2].z(), 1e-5);  // the track's point is in floats
    EXPECT_NEAR(best.depthDeviation, 0.2, 1e-6);
    EXPECT_EQ(core->delayLineCandidates[1].track, 4);
    EXPECT_NEAR(core->delayLineCandidates[1].score, 0.005, 1e-5);

    // While no feature is visible: the untracked one is a candidate only with
    // more tracks than free features, and two candidates of three wanted
    // give none.
    core->noFeatureVisible = true;
    EXPECT_EQ(core->collectDelayLineCandidates(), 0);
}

// The clone carrying an external reference takes no observation: a
// track's history maps onto the clones newer than it. On clone 0 of four,
// a track of ten observations is scored against clones 1 and 2 and its
// anchor on 3 (the observation clone 0 would have been handed is one the
// track made from elsewhere); on clone 1, against clone 2 alone.
TEST_F(CameraFrameStep, TheReferenceCloneTakesNoObservation)
{
    CoreHolder core = SetUpCore(folder, kFixed);
    core->fitReport->setEnabled(false);
    const std::vector<Clone> clones = arc(4);
    setClones(*core, clones);
    const Vector3 point(0.2, -0.1, 3.0);
    std::vector<Vector3> views;
    for (const Clone& c : clones)
        views.push_back(inCamera(*core, c, point));
    FeatureTrack* track = ObservingTrack(*core, views, 10, point);
    track->positionHistory[6][0] = views[3].x() / views[3].z();
    track->positionHistory[6][1] = views[3].y() / views[3].z();
    core->externalReference = true;
    struct Case
    {
        int32_t referenceClone, earlier, first;
    };
    for (const Case c : {Case{0, 2, 7}, Case{1, 1, 8}})
    {
        core->externalReferencePoseIndex = core->baseSize() + 6 * c.referenceClone;
        ASSERT_EQ(core->collectDelayLineCandidates(), 1) << c.referenceClone;
        const CandidateRecord& candidate = core->delayLineCandidates[0];
        EXPECT_EQ(candidate.earlierObservations, c.earlier) << c.referenceClone;
        EXPECT_EQ(candidate.firstObservation, c.first) << c.referenceClone;
        EXPECT_LT(candidate.score, 1e-6) << c.referenceClone;
    }
    // Without the reference all four clones take the history's last four.
    core->externalReference = false;
    ASSERT_EQ(core->collectDelayLineCandidates(), 1);
    EXPECT_EQ(core->delayLineCandidates[0].earlierObservations, 3);
    EXPECT_GT(core->delayLineCandidates[0].score, 1e-3);
}

TEST_F(CameraFrameStep, SortingKeepsEachRecordWhole)
{
    std::vector<double> scores = {5, 9, 9, 1, 7, 3, 3, 8, 0.5, 2};
    std::vector<CandidateRecord> records(scores.size());
    for (size_t i = 0; i < scores.size(); ++i)
    {
        records[i].score = scores[i];
        records[i].track = static_cast<int32_t>(i);
        records[i].clones.resize(1);
        records[i].clones[0] = static_cast<int32_t>(100 + i);
    }
    SortCandidates(records.data(), static_cast<int32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
    {
        if (i > 0)
        {
            EXPECT_LE(records[i - 1].score, records[i].score);
        }
        EXPECT_EQ(records[i].score, scores[static_cast<size_t>(records[i].track)]);
        EXPECT_EQ(records[i].clones[0], 100 + records[i].track);
    }
}

TEST_F(CameraFrameStep, GaussNewtonTriangulation)
{
    CoreHolder core = SetUpCore(folder, kFixed);
    const std::vector<Clone> clones = arc(4);
    setClones(*core, clones);
    const double sigma2 = core->parameters->stdPixelNoiseSqr;
    const int32_t base = core->baseSize();
    const int32_t list[4] = {base, base + 6, base + 12, base + 18};
    const Vector3 point(0.3, 0.1, 4.0);
    std::vector<Vector3> views;
    for (const Clone& c : clones)
        views.push_back(inCamera(*core, c, point));
    const Vector3 truth(views[3].x() / views[3].z(), views[3].y() / views[3].z(), 1.0 / views[3].z());

    auto project = [&](const Vector3& f) { return projectIntoEarlier(*core, clones, f); };

    struct Case
    {
        const char* name;
        double noise;
        double start;
        bool accepted;
    };
    const Case cases[] = {{"exact", 0.0, 0.8 * truth.z(), true},
                          {"noise 0.05", 0.05, truth.z(), false},
                          {"start at -2", 0.0, -2.0, true},
                          {"start at 0.005", 0.0, 0.005, true}};
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (const Case& c : cases)
    {
        double observations[8];
        for (int k = 0; k < 4; ++k)
        {
            observations[2 * k] = views[static_cast<size_t>(k)].x() / views[static_cast<size_t>(k)].z();
            observations[2 * k + 1] = views[static_cast<size_t>(k)].y() / views[static_cast<size_t>(k)].z();
            if (k < 3)
            {
                observations[2 * k] += c.noise * noise(random);
                observations[2 * k + 1] += c.noise * noise(random);
            }
        }
        double estimate[3], depthStd = -1, chi = -1, predicted[6];
        const bool accepted =
            core->triangulateGaussNewton(3, observations, list, estimate, depthStd, chi, predicted, c.start);
        EXPECT_EQ(accepted, c.accepted) << c.name << " chi-square " << chi;
        if (c.noise > 0.0)
        {
            EXPECT_GT(chi, core->parameters->featSelectionThreshold) << c.name;
            continue;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(estimate[i], truth[i], 1e-10) << c.name << " " << i;
        // Chi-square, depth deviation and predictions are those of the last
        // iteration, one step (below 1e-4) before the estimate.
        EXPECT_LT(chi, 1e-4) << c.name;
        // depthStd from H = J^T J of a central-difference Jacobian.
        Eigen::MatrixXd J(6, 3);
        for (int i = 0; i < 3; ++i)
        {
            Vector3 step = Vector3::Zero();
            step[i] = 1e-6;
            J.col(i) = (project(truth + step) - project(truth - step)) / 2e-6;
        }
        const Eigen::Matrix3d Hinv = (J.transpose() * J).inverse();
        const double expected = std::sqrt(Hinv(2, 2) * sigma2) / (truth.z() * truth.z());
        EXPECT_NEAR(depthStd, expected, 1e-5 * expected) << c.name;
        const Eigen::VectorXd z = project(truth);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(predicted[i], z[i], 2e-4) << c.name;
    }

    // Parallel rays: every clone at the anchor's centre leaves H singular.
    setClones(*core, std::vector<Clone>(4, clones[3]));
    double observations[8] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    double estimate[3], depthStd, chi, predicted[6];
    EXPECT_FALSE(core->triangulateGaussNewton(3, observations, list, estimate, depthStd, chi, predicted, 0.5));
}

// A candidate seen exactly from four clones enters the state at slot 0,
// index base + 6c, at its triangulated inverse depth. Without the
// delay-line update its inverse-depth variance is the triangulation's own;
// with it the feature enters on the loose prior of variance 1 and the
// batch measurement of its earlier observations brings it to the dense
// posterior of that prior and those observations (the clones nearly
// certain): below the triangulation's, which leaves the anchor's pixel out.
TEST_F(CameraFrameStep, AddedFeatureVarianceWithAndWithoutTheBatchMeasurement)
{
    for (const bool delayLine : {false, true})
    {
        const std::string text =
            std::string(kFixed) + "delayLineSize = 4\ndoDelayLineUpdate = " + (delayLine ? "1" : "0") + "\n";
        CoreHolder core = SetUpCore(folder, text.c_str());
        core->fitReport->setEnabled(false);
        const std::vector<Clone> clones = arc(4);
        setClones(*core, clones);
        std::vector<double> variances(static_cast<size_t>(core->state.N), 1e-10);
        core->setDiagonalCovariance(variances.data(), core->state.N);
        const Vector3 point(0.2, -0.1, 3.0);
        std::vector<Vector3> views;
        for (const Clone& c : clones)
            views.push_back(inCamera(*core, c, point));
        FeatureTrack* track = ObservingTrack(*core, views, 4, point);
        ASSERT_EQ(core->collectDelayLineCandidates(), 1) << delayLine;
        ASSERT_EQ(core->triangulateCandidates(1), 1) << delayLine;
        const CandidateRecord candidate = core->batchCandidates[0];
        const double rho = 1.0 / views[3].z();
        ASSERT_NEAR(candidate.rho, rho, 1e-9);
        // The triangulation's inverse-depth variance.
        const double triangulated = std::pow(candidate.depthDeviation * rho * rho, 2);
        core->applyBatchMeasurements(1, 1);
        ASSERT_EQ(core->featureCount(), 1) << delayLine;
        const int32_t index = core->baseSize() + 6 * core->anchorPoseCount;
        EXPECT_NEAR(core->state.X.items[index + 2], rho, 1e-6) << delayLine;
        const double variance = core->state.covariance(index + 2, index + 2);
        if (delayLine)
        {
            // The dense posterior: the prior (the anchor observation's
            // pixel variance on u and v, 1 on rho) and the three earlier
            // observations.
            const double sigma2 = core->parameters->stdPixelNoiseSqr;
            const Vector3 truth(views[3].x() / views[3].z(), views[3].y() / views[3].z(), rho);
            Eigen::MatrixXd J(6, 3);
            for (int i = 0; i < 3; ++i)
            {
                Vector3 step = Vector3::Zero();
                step[i] = 1e-6;
                J.col(i) = (projectIntoEarlier(*core, clones, truth + step) -
                            projectIntoEarlier(*core, clones, truth - step)) / 2e-6;
            }
            const Eigen::Matrix3d information =
                J.transpose() * J / sigma2 + Eigen::Vector3d(1.0 / sigma2, 1.0 / sigma2, 1.0).asDiagonal().toDenseMatrix();
            const double expected = information.inverse()(2, 2);
            EXPECT_NEAR(variance, expected, 0.02 * expected);
            EXPECT_LT(variance, triangulated);
        }
        else
            EXPECT_NEAR(variance, triangulated, 1e-6 * triangulated);
        EXPECT_EQ(track->flags[kTrackBatchUsed], delayLine ? 1 : 0);
    }
}
}
}

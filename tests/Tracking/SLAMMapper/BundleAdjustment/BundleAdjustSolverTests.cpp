// The solves' edges (nothing free, accepted and rejected steps, a
// non-finite input), the scaled variant's focal recovery with its gauge
// camera, the depth variant's use of measured depth, and the map-point road
// through the problem's records: what addMapPoint takes and what
// writeBackPoints writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "tests/support/BundleWindows.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;
using Solver = BundleAdjustSolver<ReprojectionModel>;

BundleWindow Small(uint32_t seed = 3)
{
    BundleWindowOptions options;
    options.keyframes = 4;
    options.gridColumns = 5;
    options.gridRows = 4;
    options.seed = seed;
    return MakeBundleWindow(options);
}

std::vector<float> State(const Solver& s)
{
    std::vector<float> out;
    for (const auto& c : s.cameras)
        out.insert(out.end(), c.rotation, c.rotation + 12);
    for (const BAPoint& p : s.points)
        out.insert(out.end(), p.x, p.x + 3);
    return out;
}

TEST(BundleAdjustSolver, NothingFreeLeavesTheStateAndReportsIt)
{
    const BundleWindow window = Small();
    for (int method = 0; method < 2; ++method)
    {
        SCOPED_TRACE(method);
        Solver s;
        FillBundleSolver(s, window, true);
        for (uint8_t& f : s.cameraFixed)
            f = 1;
        const float start = s.robustError();
        const std::vector<float> before = State(s);
        BundleAdjustStats stats;
        const BundleAdjustResult r = method == 0 ? s.solveLevenbergMarquardt(stats, true) : s.solveDogleg(stats, true);
        if (method == 0)
        {
            // Points alone: no iteration; the covariance step meets the
            // never-built (zero) point blocks and fails.
            EXPECT_EQ(r.iterations, 0);
            EXPECT_EQ(r.finalError, start);
            EXPECT_FALSE(r.covarianceComputed);
            EXPECT_EQ(State(s), before);
        }
        else
        {
            // The dogleg refines the points alone.
            EXPECT_LT(r.finalError, start);
            EXPECT_GT(r.iterations, 0);
        }
        EXPECT_EQ(stats.stopped, 0);
    }
    // Nothing free at all: the dogleg's first step is empty and ends it.
    Solver s;
    FillBundleSolver(s, window, true);
    for (uint8_t& f : s.cameraFixed)
        f = 1;
    for (uint8_t& f : s.pointFixed)
        f = 1;
    const std::vector<float> before = State(s);
    BundleAdjustStats stats;
    const BundleAdjustResult r = s.solveDogleg(stats, false);
    EXPECT_EQ(r.stepNorm, 0.0f);
    EXPECT_EQ(r.iterations, 1);
    EXPECT_EQ(State(s), before);
}

TEST(BundleAdjustSolver, AcceptedAndRejectedSteps)
{
    const BundleWindow window = Small();
    Solver s;
    FillBundleSolver(s, window, true);
    s.maxIterations = 1;
    s.pointPasses = 0;
    BundleAdjustStats stats;
    BundleAdjustResult r = s.solveLevenbergMarquardt(stats, false);
    EXPECT_EQ(r.steps, 1);
    EXPECT_FLOAT_EQ(r.damping, 0.1f);
    EXPECT_LT(r.finalError, r.finalError + r.lastDecrease);
    // At the minimum a step cannot lower the error: rejected, the damping
    // raised, the state as it was.
    s.maxIterations = 100;
    s.minError = s.minDecrease = s.minStep = 0.0f;
    s.solveLevenbergMarquardt(stats, false);
    const std::vector<float> converged = State(s);
    s.maxIterations = 1;
    s.initialDamping = 1e-6f;
    r = s.solveLevenbergMarquardt(stats, false);
    if (r.steps == 0)
    {
        EXPECT_FLOAT_EQ(r.damping, 1e-5f);
        EXPECT_EQ(State(s), converged);
    }
    else
        EXPECT_LE(r.lastDecrease, 1e-6f * r.finalError);
}

TEST(BundleAdjustSolver, DoglegInsideTheSteepestDescentLengthSolvesNothing)
{
    // A far point 100 m off its rays: the steepest-descent step is far
    // longer than the first radii, so every step is a scaled descent and
    // no Gauss-Newton system is solved; the linearisations stop at the cap.
    Solver s;
    s.robust.minimumThreshold = 1e30f;
    for (int c = 0; c < 2; ++c)
    {
        ReprojectionModel::Camera camera;
        camera.translation[0] = -float(c);
        s.addCamera(camera, true);
    }
    const float start[3] = {100.0f, 0.0f, 1000.0f};
    s.addPoint(start, false);
    for (int c = 0; c < 2; ++c)
    {
        ReprojectionModel::Observation o;
        o.camera = uint64_t(c);
        o.point = 0;
        o.u = -float(c) / 1000.0f;
        s.addObservation(o);
    }
    s.pointPasses = 0;
    s.maxIterations = 3;
    const float before = s.robustError();
    BundleAdjustStats stats;
    const BundleAdjustResult r = s.solveDogleg(stats, false);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.steps, 3);
    EXPECT_FLOAT_EQ(r.damping, 8.0f);  // three good steps doubled the radius
    EXPECT_LT(r.finalError, before);
    EXPECT_NEAR(s.points[0].x[0], 100.0f - 7.0f, 0.5f);  // 1 + 2 + 4 m along the descent
}

TEST(BundleAdjustSolver, NonFiniteInputsWeighNothingAndStayTheirOwn)
{
    const BundleWindow window = Small();
    for (int method = 0; method < 2; ++method)
    {
        Solver s;
        FillBundleSolver(s, window, false);
        // A point at NaN and a camera at infinity: their residuals enter
        // the median as +infinity and weigh 0.
        s.points[0].x[1] = std::numeric_limits<float>::quiet_NaN();
        s.cameras[2].translation[0] = std::numeric_limits<float>::infinity();
        const float start = s.robustError();
        EXPECT_TRUE(std::isfinite(start));
        BundleAdjustStats stats;
        const BundleAdjustResult r = method == 0 ? s.solveLevenbergMarquardt(stats, true) : s.solveDogleg(stats, true);
        EXPECT_TRUE(std::isfinite(r.finalError));
        EXPECT_LE(r.finalError, start);
        for (uint64_t p = 1; p < s.points.size(); ++p)
            for (float v : s.points[p].x)
                ASSERT_TRUE(std::isfinite(v)) << method << " point " << p;
        for (uint64_t c = 0; c < s.cameras.size(); ++c)
        {
            if (c == 2)
                continue;
            for (float v : s.cameras[c].rotation)
                ASSERT_TRUE(std::isfinite(v)) << method << " camera " << c;
        }
    }
}

TEST(BundleAdjustSolver, ScaledVariantRecoversTheFocalLength)
{
    // The solver's normalised sightings assume a focal 3% too long; every
    // camera's scale must come to 1 / 1.03. Camera 0 is the gauge: its pose
    // held by its Jacobian, its scale free, nothing fixed.
    BundleWindow window = RegionalBundleWindow(5);
    for (size_t c = 0; c < window.cameraFixed.size(); ++c)
        window.cameraFixed[c] = false;
    BundleAdjustSolver<ScaledReprojectionModel> s;
    FillBundleSolver(s, window, true, false, 1.03);
    s.gaugeCamera = 0;
    s.minError = s.minDecrease = s.minStep = 0.0f;
    s.maxIterations = 100;
    BundleAdjustStats stats;
    const BundleAdjustResult r = s.solveLevenbergMarquardt(stats, true);
    EXPECT_GT(r.steps, 0);
    for (const auto& camera : s.cameras)
        EXPECT_NEAR(camera.scale * 1.03f, 1.0f, 0.005f);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(i < 9 ? s.cameras[0].rotation[i] : s.cameras[0].translation[i - 9],
                  i < 9 ? float(window.startPoses[0].m[i]) : float(window.startPoses[0].m[i]));
    // The gauge camera's pose rows are zero: the covariance factor meets a
    // zero pivot.
    EXPECT_FALSE(r.covarianceComputed);
}

TEST(BundleAdjustSolver, DepthVariantLandsNearerWithMeasuredDepth)
{
    const BundleWindow window = LocalBundleWindow(6);
    double error[2];
    for (int depth = 0; depth < 2; ++depth)
    {
        BundleAdjustSolver<DepthReprojectionModel> s;
        FillBundleSolver(s, window, true, depth == 1);
        s.depthWeight = 0.5f;
        s.minError = s.minDecrease = s.minStep = 0.0f;
        s.maxIterations = 100;
        BundleAdjustStats stats;
        s.solveLevenbergMarquardt(stats, false);
        double sum = 0;
        for (size_t p = 0; p < window.truePoints.size(); ++p)
        {
            const double d[3] = {s.points[p].x[0] - window.truePoints[p].x, s.points[p].x[1] - window.truePoints[p].y,
                                 s.points[p].x[2] - window.truePoints[p].z};
            sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
        error[depth] = std::sqrt(sum / double(window.truePoints.size()));
    }
    EXPECT_LT(error[1], error[0]);
}

// ---- the map-point road

struct MapRoad
{
    BundleAdjustProblem problem;
    std::vector<SmartPtr<Keyframe>> keyframes;
    KitVector<MapPoint*> points;
    std::vector<SmartPtr<MapPoint>> held;

    MapRoad()
    {
        problem.keyframeSlot = 1;
        problem.pointSlot = 2;
        // Keyframes 0 and 1 have records (cameras 1 and 0), keyframe 2 none.
        for (uint16_t k = 0; k < 3; ++k)
        {
            SmartPtr<Keyframe> keyframe(new Keyframe());
            keyframe->handle.slot = k;
            keyframe->handle.id = uint16_t(10 + k);
            if (k < 2)
            {
                uint32_t index;
                problem.keyframeRecords.take(index)->cameraIndex = 1 - k;
                keyframe->problemIndices[1] = int32_t(index);
            }
            keyframes.push_back(keyframe);
        }
    }

    MapPoint* point(const float position[3], bool excluded)
    {
        SmartPtr<MapPoint> p(new MapPoint(0, 0, 1));
        std::memcpy(p->position, position, sizeof(p->position));
        uint32_t index;
        problem.pointRecords.take(index)->excluded = excluded ? 1 : 0;
        p->problemIndices[2] = int32_t(index);
        held.push_back(p);
        points.pushBack(p.get());
        return p.get();
    }

    void see(MapPoint* p, int k, float u, float v, float inverseDepth = 0)
    {
        const float pixel[2] = {0, 0}, normalised[2] = {u, v};
        p->addObservation(keyframes[size_t(k)].get(), pixel, normalised, inverseDepth);
    }
};

TEST(BundleAdjustSolver, AddMapPointTakesUsableObservationsThroughTheRecords)
{
    MapRoad road;
    const float x[3] = {0.1f, 0.2f, 2.0f};
    MapPoint* two = road.point(x, false);
    road.see(two, 0, 0.05f, 0.1f, 0.5f);
    road.see(two, 1, 0.06f, 0.11f);
    MapPoint* one = road.point(x, false);  // a second sighting from a keyframe with no record
    road.see(one, 0, 0.05f, 0.1f);
    road.see(one, 2, 0.05f, 0.1f);
    MapPoint* inactive = road.point(x, false);
    road.see(inactive, 0, 0.05f, 0.1f);
    const ObservationHandle off = [&] {
        road.see(inactive, 1, 0.05f, 0.1f);
        ObservationHandle last;
        inactive->observations.forEach([&](VRIX::Observation* o) { last = o->handle; });
        return last;
    }();
    inactive->setObservationActive(off, false);
    MapPoint* excluded = road.point(x, true);
    road.see(excluded, 1, 0.07f, 0.12f);
    road.see(excluded, 0, 0.08f, 0.13f);

    BundleAdjustSolver<DepthReprojectionModel> s;
    s.reset(2, 4);
    for (int c = 0; c < 2; ++c)
        s.addCamera({}, false);
    uint64_t count = 0;
    for (size_t i = 0; i < road.points.size(); ++i)
        s.addMapPoint(road.problem, *road.points[i], count, i);
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(road.problem.addedPoints.size(), 2u);
    EXPECT_EQ(road.problem.addedPoints[0], 0u);
    EXPECT_EQ(road.problem.addedPoints[1], 3u);
    EXPECT_EQ(s.pointFixed[0], 0);
    EXPECT_EQ(s.pointFixed[1], 1);
    ASSERT_EQ(s.observations.size(), 4u);
    // In the point's observation order, cameras from the records.
    EXPECT_EQ(s.observations[0].camera, 1u);
    EXPECT_EQ(s.observations[0].inverseDepth, 0.5f);
    EXPECT_EQ(s.observations[1].camera, 0u);
    EXPECT_EQ(s.observations[1].u, 0.06f);
    EXPECT_EQ(s.observations[2].camera, 0u);
    EXPECT_EQ(s.observations[3].point, 1u);

    // Write-back: positions to the points the added list names; a local
    // run keeps a global covariance, a global run replaces it.
    s.points[0].x[0] = 0.5f;
    s.points[1].x[0] = 0.7f;
    s.pointCovariances.resize(2);
    s.pointCovariances[0].m[0] = 1.0f;
    s.pointCovariances[1].m[0] = 2.0f;
    excluded->uncertaintyState = 3;
    excluded->positionCovariance[0] = 9.0f;
    s.writeBackPoints(road.problem, false, road.points, true);
    EXPECT_EQ(two->position[0], 0.5f);
    EXPECT_EQ(two->uncertaintyState, 2);
    EXPECT_EQ(two->positionCovariance[0], 1.0f);
    EXPECT_EQ(excluded->position[0], 0.7f);
    EXPECT_EQ(excluded->positionCovariance[0], 9.0f);
    EXPECT_EQ(one->position[0], x[0]);
    s.writeBackPoints(road.problem, true, road.points, true);
    EXPECT_EQ(excluded->positionCovariance[0], 2.0f);
    EXPECT_EQ(excluded->uncertaintyState, 3);
}

TEST(BundleAdjustSolver, RecordPoolHandsOutAndReusesIndices)
{
    RecordPool<BundleAdjustPointRecord> pool;
    uint32_t a, b;
    pool.take(a)->deferred = 1;
    pool.take(b);
    EXPECT_EQ(a, 511u);  // a new page hands out its last index first
    EXPECT_EQ(b, 510u);
    EXPECT_NE(pool.find(a), nullptr);
    EXPECT_EQ(pool.find(0), nullptr);    // on the page, not in use
    EXPECT_EQ(pool.find(512), nullptr);  // no such page
    EXPECT_TRUE(pool.release(a));
    EXPECT_FALSE(pool.release(a));
    uint32_t c;
    EXPECT_EQ(pool.take(c)->deferred, 0);  // reused, in its new state
    EXPECT_EQ(c, a);
}
}

// The bundle-adjustment tasks on live maps of a store: the window and point
// selection over small hand-made maps, the runs' settings, slots and
// covariance rules, and the refinement of the room's orbit and loop maps
// (true maps from the scene, then perturbed and observed with pixel noise).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapListenerHub.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjusterTask.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

SlamPose PoseOf(const Keyframe& keyframe)
{
    SlamPose pose;
    std::copy(keyframe.pose.rotation, keyframe.pose.rotation + 9, pose.m);
    std::copy(keyframe.pose.translation, keyframe.pose.translation + 3, pose.m + 9);
    return pose;
}

void SetPose(Keyframe& keyframe, const SlamPose& pose)
{
    keyframe.pose.set(pose.m, pose.m + 9);
}

// The pose turned by degrees about a random axis and its centre moved by
// metres in a random direction.
SlamPose MovedOff(const SlamPose& pose, std::mt19937& random, double degrees, double metres)
{
    std::normal_distribution<double> normal;
    double a[3] = {normal(random), normal(random), normal(random)}, d[3] = {normal(random), normal(random), normal(random)};
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float turn[9];
    AxisAngleToRotation(float(a[0] / na), float(a[1] / na), float(a[2] / na), float(degrees * M_PI / 180.0), turn);
    SlamPose moved;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += turn[r * 3 + k] * pose.m[k * 3 + c];
            moved.m[r * 3 + c] = float(sum);
        }
    // t = -R C for the moved centre.
    SlamVec3 centre = pose.centre();
    centre = {centre.x + metres * d[0] / nd, centre.y + metres * d[1] / nd, centre.z + metres * d[2] / nd};
    for (int r = 0; r < 3; ++r)
        moved.m[9 + r] = -float(moved.m[r * 3] * centre.x + moved.m[r * 3 + 1] * centre.y + moved.m[r * 3 + 2] * centre.z);
    return moved;
}

// ---- small hand-made maps

struct HandMap
{
    HandMap()
    {
        map = store.createMap();
        const float coefficients[8] = {};
        camera.setParameters({640, 480}, {500, 500}, {320, 240}, coefficients);
        map->calibration = camera;
    }

    // Identity rotation, centre (x, y, z); ids count from 0 in order.
    Keyframe* addKeyframe(float x, float y = 0, float z = 0)
    {
        SmartPtr<Keyframe> keyframe(new Keyframe);
        const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {-x, -y, -z};
        keyframe->pose.set(r, t);
        keyframe->handle.id = uint16_t(map->keyframes.slotCount());
        keyframe->calibration = keyframe->baseCalibration = camera;
        map->keyframes.insert(keyframe, KeyframeHandle::kInvalid);
        keyframes.push_back(keyframe.get());
        return keyframe.get();
    }
    // At (x, y, 5), seen by the keyframes given.
    MapPoint* addPoint(std::vector<Keyframe*> seenBy, float x = 0, float y = 0)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        point->position[0] = x;
        point->position[1] = y;
        point->position[2] = 5;
        for (Keyframe* keyframe : seenBy)
        {
            const float pixel[2] = {320 + 500 * (x + keyframe->pose.translation[0]) / 5,
                                    240 + 500 * (y + keyframe->pose.translation[1]) / 5};
            EXPECT_TRUE(orvex::test::RecordObservation(*point, *keyframe, pixel));
        }
        EXPECT_TRUE(map->points.addPoint(point));
        return point.get();
    }

    SLAMMapStore store;
    SLAMMap* map = nullptr;
    CameraCalibration camera;
    std::vector<Keyframe*> keyframes;
};

// The run's lists as the driver gathers them.
struct RunLists
{
    explicit RunLists(SLAMMap& map)
    {
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { K.pushBack(k.get()); });
        map.points.forEach([&](const SmartPtr<MapPoint>& p) { P.pushBack(p.get()); });
    }
    std::vector<uint16_t> windowIds() const
    {
        std::vector<uint16_t> ids;
        for (Keyframe* k : W)
            ids.push_back(k->handle.id);
        return ids;
    }
    KitVector<Keyframe*> K, W;
    KitVector<MapPoint*> P;
};

SLAMConfiguration Configuration()
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    return configuration;
}

TEST(BundleAdjustWindows, GrowFromNewKeyframesThenTheNewestByNearestCentres)
{
    HandMap hand;
    const SLAMConfiguration configuration = Configuration();
    SmartPtr<BundleAdjusterTask> task(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &hand.store, configuration));
    for (int i = 0; i < 8; ++i)
        hand.addKeyframe(float(i));
    BundleAdjustProblem& problem = *task->problemFor(hand.map->handle());
    {
        // Every keyframe is new: all of them, past the window size.
        RunLists lists(*hand.map);
        problem.selectWindow(lists.K, lists.W, 3);
        EXPECT_EQ(lists.windowIds(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(problem.windowKeyframeCount, 8u);
    }
    {
        // None new: the newest (id 7), then the nearest centres.
        RunLists lists(*hand.map);
        problem.selectWindow(lists.K, lists.W, 3);
        EXPECT_EQ(lists.windowIds(), (std::vector<uint16_t>{7, 6, 5}));
        EXPECT_EQ(problem.recordOf(*hand.keyframes[7])->timesInWindow, 2u);
        EXPECT_EQ(problem.recordOf(*hand.keyframes[0])->timesInWindow, 1u);
    }
    {
        // A new keyframe halfway between 2 and 3 is always in; the tie
        // between them goes to the earlier in the table; fixed keyframes
        // never join.
        hand.addKeyframe(2.5f);
        hand.keyframes[5]->isFixed = 1;
        RunLists lists(*hand.map);
        problem.selectWindow(lists.K, lists.W, 3);
        EXPECT_EQ(lists.windowIds(), (std::vector<uint16_t>{8, 2, 3}));
    }
    {
        // With no more free keyframes than the window: all free ones, in
        // table order.
        for (int i = 0; i < 6; ++i)
            hand.keyframes[size_t(i)]->isFixed = 1;
        RunLists lists(*hand.map);
        problem.selectWindow(lists.K, lists.W, 3);
        EXPECT_EQ(lists.windowIds(), (std::vector<uint16_t>{6, 7, 8}));
    }
}

TEST(BundleAdjustWindows, MarkTheGaugeKeyframeAndThePointsTheWindowSees)
{
    HandMap hand;
    const SLAMConfiguration configuration = Configuration();
    SmartPtr<BundleAdjusterTask> task(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &hand.store, configuration));
    for (int i = 0; i < 4; ++i)
        hand.addKeyframe(float(i));
    MapPoint* inside = hand.addPoint({hand.keyframes[0], hand.keyframes[3]});
    MapPoint* fixedPoint = hand.addPoint({hand.keyframes[1], hand.keyframes[2]});
    fixedPoint->isFixed = 1;
    MapPoint* invalid = hand.addPoint({hand.keyframes[1], hand.keyframes[2]});
    invalid->valid = 0;
    BundleAdjustProblem& problem = *task->problemFor(hand.map->handle());
    for (int32_t type : {0, 2, 4})
    {
        SCOPED_TRACE(type);
        RunLists lists(*hand.map);
        problem.mapPointCount = lists.P.size();
        problem.markLocal(lists.K, lists.P, lists.W, 5, type, false);
        EXPECT_EQ(lists.W.size(), 4u);
        EXPECT_EQ(problem.recordOf(*hand.keyframes[0])->isFixed, type == 2 ? 0 : 1);
        EXPECT_EQ(problem.recordOf(*hand.keyframes[1])->isFixed, 0);
        EXPECT_EQ(problem.recordOf(*inside)->excluded, 0);
        EXPECT_EQ(problem.recordOf(*fixedPoint)->excluded, 1);
        EXPECT_EQ(problem.recordOf(*invalid)->excluded, 1);
    }
    // Seen only from outside the window (keyframes 1 and 2 fixed): excluded.
    hand.keyframes[1]->isFixed = hand.keyframes[2]->isFixed = 1;
    MapPoint* outside = hand.addPoint({hand.keyframes[1], hand.keyframes[2]});
    RunLists lists(*hand.map);
    problem.mapPointCount = lists.P.size();
    problem.markLocal(lists.K, lists.P, lists.W, 5, 0, false);
    EXPECT_EQ(problem.recordOf(*outside)->excluded, 1);
    EXPECT_EQ(problem.recordOf(*inside)->excluded, 0);
}

// Five window keyframes (share 100 of a budget of 500): the first observes
// 300 points of its own (step 2), the second 20 (step 5), the others 100
// each; the budget is chosen and every keyframe contributes.
TEST(BundleAdjustWindows, ShareTheBudgetRoundRobinOverTheWindowKeyframes)
{
    HandMap hand;
    const SLAMConfiguration configuration = Configuration();
    SmartPtr<BundleAdjusterTask> task(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &hand.store, configuration));
    for (int i = 0; i < 5; ++i)
        hand.addKeyframe(float(i));
    const int counts[5] = {300, 20, 100, 100, 100};
    std::vector<std::vector<MapPoint*>> own(5);
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < counts[k]; ++i)
            own[size_t(k)].push_back(hand.addPoint({hand.keyframes[size_t(k)]}, float(i) * 0.001f));
    BundleAdjustProblem& problem = *task->problemFor(hand.map->handle());
    auto select = [&](uint64_t budget) {
        RunLists lists(*hand.map);
        problem.mapPointCount = lists.P.size();
        problem.markLocal(lists.K, lists.P, lists.W, 5, 2, false);
        problem.selectPoints(lists.K, lists.P, lists.W, budget);
        std::vector<int> chosen(5, 0);
        for (int k = 0; k < 5; ++k)
            for (MapPoint* point : own[size_t(k)])
                chosen[size_t(k)] += problem.recordOf(*point)->deferred == 0 ? 1 : 0;
        return chosen;
    };
    const std::vector<int> chosen = select(500);
    EXPECT_EQ(problem.recordOf(*hand.keyframes[0])->step, 2u);
    EXPECT_EQ(problem.recordOf(*hand.keyframes[1])->step, 5u);
    EXPECT_EQ(problem.recordOf(*hand.keyframes[2])->step, 2u);
    int total = 0;
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_GT(chosen[size_t(k)], 0) << k;
        total += chosen[size_t(k)];
    }
    EXPECT_EQ(total, 500);
    EXPECT_EQ(chosen[1], 20);  // the short list is offered whole
    // The budget equal to the included points: nothing deferred.
    EXPECT_EQ(select(620), (std::vector<int>{300, 20, 100, 100, 100}));
}

// Included auxiliary points no window keyframe sees can never be chosen:
// the selection still ends, with every point the window offers chosen.
TEST(BundleAdjustWindows, TheRoundRobinEndsWhenTheBudgetCannotBeReached)
{
    HandMap hand;
    const SLAMConfiguration configuration = Configuration();
    SmartPtr<BundleAdjusterTask> task(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &hand.store, configuration));
    for (int i = 0; i < 3; ++i)
        hand.addKeyframe(float(i));
    for (int i = 0; i < 6; ++i)
        hand.addPoint({hand.keyframes[size_t(i % 3)], hand.keyframes[size_t((i + 1) % 3)]}, float(i) * 0.01f);
    RunLists lists(*hand.map);
    BundleAdjustProblem& problem = *task->problemFor(hand.map->handle());
    problem.mapPointCount = lists.P.size();
    std::vector<SmartPtr<MapPoint>> auxiliary;
    for (int i = 0; i < 10; ++i)
    {
        auxiliary.emplace_back(new MapPoint(0, 0, 1));
        lists.P.pushBack(auxiliary.back().get());
    }
    problem.markLocal(lists.K, lists.P, lists.W, 3, 0, true);
    problem.selectPoints(lists.K, lists.P, lists.W, 12);
    int chosen = 0;
    for (MapPoint* point : lists.P)
        chosen += problem.recordOf(*point)->deferred == 0 ? 1 : 0;
    EXPECT_EQ(chosen, 6);
}

// ---- runs: settings, slots, results on the map

TEST(BundleAdjusterTasks, TakeTheirWindowsAndSwitchesFromTheSettings)
{
    SLAMConfiguration configuration = Configuration();
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> local(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &store, configuration));
    SmartPtr<BundleAdjusterTask> regional(new BundleAdjusterTask(BundleAdjusterTask::kRegional, &store, configuration));
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    EXPECT_STREQ(local->name(), "LocalBundleAdjuster");
    EXPECT_STREQ(regional->name(), "RegionalBundleAdjuster");
    EXPECT_STREQ(global->name(), "GlobalBundleAdjuster");
    EXPECT_EQ(local->kind(), 14);
    EXPECT_EQ(global->kind(), 14);
    EXPECT_EQ(local->windowKeyframes(), 5);
    EXPECT_EQ(local->pointBudget(), 500);
    EXPECT_EQ(regional->windowKeyframes(), 30);
    EXPECT_EQ(regional->pointBudget(), 3000);
    EXPECT_EQ(local->tolerance(), 1e-5);
    EXPECT_EQ(local->schedule().values[MapperTaskSchedule::kKeyframeWeight], 8.0f);
    EXPECT_EQ(regional->schedule().values[MapperTaskSchedule::kKeyframeWeight], 4.5f);
    EXPECT_EQ(global->schedule().values[MapperTaskSchedule::kKeyframeWeight], 2.0f);

    // Window 0 switches the local task off and keeps its window; 8 gives
    // 800 at the next run.
    configuration.bundleAdjustment.localWindowKeyframes = 0;
    EXPECT_EQ(local->isRunnable(), 0);
    EXPECT_EQ(local->windowKeyframes(), 5);
    configuration.bundleAdjustment.localWindowKeyframes = 8;
    EXPECT_EQ(local->isRunnable(), 1);
    EXPECT_EQ(local->windowKeyframes(), 8);
    EXPECT_EQ(local->pointBudget(), 800);
    configuration.bundleAdjustment.globalAdjustmentEnabled = 0;
    EXPECT_EQ(global->isRunnable(), 0);
    EXPECT_EQ(regional->isRunnable(), 1);

    // The object-recognition and smart-terrain profiles switch all three off.
    for (int profile = 0; profile < 2; ++profile)
    {
        SLAMConfiguration preset = Configuration();
        if (profile == 0)
            preset.applyNamedGroupPreset();
        else
            preset.applyReconstructionFromEnvironmentPreset();
        for (auto scope : {BundleAdjusterTask::kLocal, BundleAdjusterTask::kRegional, BundleAdjusterTask::kGlobal})
        {
            SmartPtr<BundleAdjusterTask> task(new BundleAdjusterTask(scope, &store, preset));
            EXPECT_EQ(task->isRunnable(), 0) << profile << " " << scope;
        }
    }
}

// A true orbit map of the room (keyframes every 8 frames), the gauge
// keyframe (id 0) at its true pose, the others 1 cm and 0.5 degrees off,
// the points 2 cm off, every sighting with 0.5 px of noise.
struct OrbitMap
{
    OrbitMap(SLAMMap& map, orvex::test::SlamPathKind kind, int32_t frames, int32_t step, uint32_t seed = 3)
        : scene(orvex::test::SlamScene::Room(11)), camera(orvex::test::SlamCamera())
    {
        const orvex::test::SlamPath path = orvex::test::MakeSlamPath(kind, frames);
        for (int32_t f = 0; f < frames; f += step)
            truePoses.push_back(path.poses[size_t(f)]);
        map.calibration = camera;
        orvex::test::TrueKeyframeMapOptions options;
        options.maxViewDegrees = 40.0;
        truth = orvex::test::FillTrueKeyframeMap(map, scene, camera, truePoses, options);
        random.seed(seed);
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.push_back(k.get()); });
        map.points.forEach([&](const SmartPtr<MapPoint>& p) { points.push_back(p.get()); });
        SLAMMap::commit(&map);
    }
    void perturb(double degrees = 0.5, double metres = 0.01, double pointMetres = 0.02, double pixels = 0.5)
    {
        std::normal_distribution<double> normal;
        for (Keyframe* keyframe : keyframes)
            if (keyframe->handle.id != 0)
                SetPose(*keyframe, MovedOff(PoseOf(*keyframe), random, degrees, metres));
        for (MapPoint* point : points)
        {
            for (float& x : point->position)
                x += float(pointMetres / std::sqrt(3.0) * normal(random));
            point->observations.forEach([&](Observation* seen) {
                const float image[2] = {seen->image[0] + float(pixels * normal(random)),
                                        seen->image[1] + float(pixels * normal(random))};
                const float normalised[2] = {(image[0] - camera.principalX) / camera.focalX,
                                             (image[1] - camera.principalY) / camera.focalY};
                seen->setSighting(image, normalised);
            });
        }
    }
    std::vector<SlamPose> poses() const
    {
        std::vector<SlamPose> out;
        for (const Keyframe* keyframe : keyframes)
            out.push_back(PoseOf(*keyframe));
        return out;
    }
    // After a similarity alignment: one fixed keyframe holds the map's
    // pose, not its scale.
    double trajectoryError() const { return orvex::test::AbsoluteTrajectoryError(poses(), truePoses, true).rmse; }
    // Root mean square distance of the points from their true positions,
    // over the points seen at least minSightings times.
    // The median distance of the points seen at least twice from their
    // true positions (the root mean square over them too: two-view points
    // along the orbit keep centimetres of depth error at 0.5 px).
    double pointError(double* rms = nullptr) const
    {
        std::vector<double> d;
        double sum = 0;
        for (const MapPoint* point : points)
        {
            if (point->observations.liveCount() < 2)
                continue;
            const SlamVec3 t = truth.points[point->handle.id];
            const double dx = point->position[0] - t.x, dy = point->position[1] - t.y, dz = point->position[2] - t.z;
            d.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
            sum += d.back() * d.back();
        }
        if (rms != nullptr)
            *rms = std::sqrt(sum / double(d.size()));
        std::sort(d.begin(), d.end());
        return d[d.size() / 2];
    }

    orvex::test::SlamScene scene;
    CameraCalibration camera;
    std::vector<SlamPose> truePoses;
    orvex::test::TrueKeyframeMap truth;
    std::vector<Keyframe*> keyframes;
    std::vector<MapPoint*> points;
    std::mt19937 random;
};

TEST(BundleAdjusterTasks, RunBySolverTypeAndCountTheirChangesOnTheMap)
{
    SLAMConfiguration configuration = Configuration();
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> local(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &store, configuration));
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    SLAMMap* map = store.createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 64, 16);
    orbit.perturb();
    const std::vector<SlamPose> start = orbit.poses();
    auto unchanged = [&] {
        const std::vector<SlamPose> now = orbit.poses();
        for (size_t k = 0; k < now.size(); ++k)
            if (!std::equal(now[k].m, now[k].m + 12, start[k].m))
                return false;
        return true;
    };
    // Type 5 returns at once, 1 and 3 adjust nothing.
    for (int32_t type : {5, 1, 3})
    {
        configuration.bundleAdjustment.solverType = type;
        EXPECT_EQ(global->run(map->handle(), nullptr), 0);
        EXPECT_TRUE(unchanged()) << type;
        EXPECT_EQ(map->info().structuralChanges, 0u);
        EXPECT_EQ(map->gbaRevision(), 0);
    }
    configuration.bundleAdjustment.solverType = 0;
    EXPECT_EQ(local->run(map->handle(), nullptr), 0);
    EXPECT_FALSE(unchanged());
    EXPECT_EQ(map->info().structuralChanges, 1u);
    EXPECT_EQ(map->gbaRevision(), 0);
    EXPECT_EQ(global->run(map->handle(), nullptr), 0);
    EXPECT_EQ(map->info().structuralChanges, 2u);
    EXPECT_EQ(map->gbaRevision(), 1);
    for (const Keyframe* keyframe : orbit.keyframes)
        EXPECT_EQ(keyframe->adjustFlags & Keyframe::kAdjustedGlobally, Keyframe::kAdjustedGlobally);
    // The map's last-adjustment figures: nothing deferred, no average.
    EXPECT_EQ(map->adjustmentObservations, 0u);
    EXPECT_EQ(map->adjustmentAverage, 0.0f);
    EXPECT_GT(map->adjustmentSeconds, 0.0f);
    EXPECT_NE(std::string(global->errorAfterLine()).find("GlobalBundleAdjuster:bundleAdjust(): Error after"),
              std::string::npos);
}

// Local runs keep a global covariance; a global run writes over any.
TEST(BundleAdjusterTasks, WriteCovariancesWithTheirSources)
{
    SLAMConfiguration configuration = Configuration();
    configuration.bundleAdjustment.computeCovariances = 1;
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> local(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &store, configuration));
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    SLAMMap* map = store.createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 196, 16);
    orbit.perturb();
    // The first window holds every keyframe (scale free, the covariance
    // undetermined); the second one holds five, the others fixed.
    ASSERT_EQ(local->run(map->handle(), nullptr), 0);
    ASSERT_EQ(local->run(map->handle(), nullptr), 0);
    BundleAdjustProblem& problem = *local->problemFor(map->handle());
    int free = 0;
    for (Keyframe* keyframe : orbit.keyframes)
    {
        EXPECT_EQ(keyframe->poseCovarianceSource, 2);
        if (problem.recordOf(*keyframe)->isFixed != 0)
            continue;
        ++free;
        for (int i = 0; i < 6; ++i)
            EXPECT_GT(keyframe->poseCovariance[i * 7], 0.0f) << i;
    }
    EXPECT_EQ(free, 5);
    int points2 = 0;
    for (const MapPoint* point : orbit.points)
        points2 += point->uncertaintyState == 2 ? 1 : 0;
    EXPECT_GT(points2, 0);
    ASSERT_EQ(global->run(map->handle(), nullptr), 0);
    int points3 = 0;
    for (const MapPoint* point : orbit.points)
        points3 += point->uncertaintyState == 3 ? 1 : 0;
    EXPECT_GT(points3, 0);
    std::vector<float> kept;
    for (const Keyframe* keyframe : orbit.keyframes)
    {
        EXPECT_EQ(keyframe->poseCovarianceSource, 3);
        kept.push_back(keyframe->poseCovariance[0]);
    }
    ASSERT_EQ(local->run(map->handle(), nullptr), 0);
    for (size_t k = 0; k < orbit.keyframes.size(); ++k)
    {
        EXPECT_EQ(orbit.keyframes[k]->poseCovarianceSource, 3);
        EXPECT_EQ(orbit.keyframes[k]->poseCovariance[0], kept[k]);
    }
    int still3 = 0;
    for (const MapPoint* point : orbit.points)
        still3 += point->uncertaintyState == 3 ? 1 : 0;
    EXPECT_EQ(still3, points3);
}

// Four clients hold the map's slots: a fifth task's problem has none, its
// listener leaves the map's hub, and it never touches the map.
TEST(BundleAdjusterTasks, AFifthClientLeavesTheMapAlone)
{
    SLAMConfiguration configuration = Configuration();
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 64, 16);
    orbit.perturb();
    SmartPtr<SLAMMapListenerHub> hub = store.getMapListenerHub(map->id());
    std::vector<SmartPtr<BundleAdjusterTask>> tasks;
    for (int i = 0; i < 5; ++i)
    {
        tasks.emplace_back(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
        ASSERT_NE(tasks.back()->problemFor(map->handle()), nullptr);
    }
    EXPECT_EQ(tasks[4]->problemFor(map->handle())->keyframeSlot, BundleAdjustProblem::kNoSlot);
    EXPECT_EQ(tasks[3]->problemFor(map->handle())->pointSlot, 3u);
    EXPECT_EQ(hub->listenerCount(), 4u);
    const std::vector<SlamPose> start = orbit.poses();
    EXPECT_EQ(tasks[4]->run(map->handle(), nullptr), 1);
    EXPECT_EQ(map->info().structuralChanges, 0u);
    EXPECT_TRUE(std::equal(start[1].m, start[1].m + 12, orbit.poses()[1].m));
    EXPECT_EQ(tasks[3]->run(map->handle(), nullptr), 0);
    EXPECT_EQ(map->info().structuralChanges, 1u);
}

// The orbit map refined by local runs (each window of 5 grows from the
// keyframes never adjusted, the rest deferred to the structure-only pass),
// then one global run: trajectory and point errors fall well below their
// start.
TEST(BundleAdjusterRoad, LocalAndGlobalRunsRefineThePerturbedOrbit)
{
    SLAMConfiguration configuration = Configuration();
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> local(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &store, configuration));
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    SLAMMap* map = store.createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 196, 8);
    orbit.perturb();
    double startRms = 0, rms = 0;
    const double startTrajectory = orbit.trajectoryError(), startPoints = orbit.pointError(&startRms);
    ASSERT_GT(orbit.keyframes.size(), 20u);

    // The first local run takes every keyframe (none was ever in a window)
    // and budgets 500 points among them; the others wait for the
    // structure-only pass, which moves them.
    std::vector<std::vector<float>> before;
    for (const MapPoint* point : orbit.points)
        before.emplace_back(point->position, point->position + 3);
    ASSERT_EQ(local->run(map->handle(), nullptr), 0);
    BundleAdjustProblem& problem = *local->problemFor(map->handle());
    EXPECT_EQ(problem.windowKeyframeCount, orbit.keyframes.size());
    int deferred = 0, deferredMoved = 0;
    for (size_t i = 0; i < orbit.points.size(); ++i)
    {
        const BundleAdjustPointRecord* record = problem.recordOf(*orbit.points[i]);
        if (record->excluded == 0 && record->deferred != 0)
        {
            ++deferred;
            deferredMoved += std::equal(before[i].begin(), before[i].end(), orbit.points[i]->position) ? 0 : 1;
        }
    }
    EXPECT_GT(deferred, 0);
    EXPECT_GT(deferredMoved, deferred * 9 / 10);
    EXPECT_GT(map->adjustmentObservations, 0u);

    // Later windows start from the newest keyframe: a new keyframe always
    // enters the next one.
    for (int run = 0; run < 4; ++run)
        ASSERT_EQ(local->run(map->handle(), nullptr), 0);
    ASSERT_EQ(global->run(map->handle(), nullptr), 0);
    const double trajectory = orbit.trajectoryError(), points = orbit.pointError(&rms);
    std::printf("orbit of %zu keyframes, %zu points: trajectory %.2f mm -> %.2f mm, points (median) %.2f mm -> "
                "%.2f mm (root mean square %.2f mm -> %.2f mm)\n",
                orbit.keyframes.size(), orbit.points.size(), startTrajectory * 1000, trajectory * 1000,
                startPoints * 1000, points * 1000, startRms * 1000, rms * 1000);
    EXPECT_LE(trajectory, 0.4 * startTrajectory);
    EXPECT_LE(points, 0.5 * startPoints);
}
}

namespace
{
// The room's loop (24 keyframes, 0.5 px of noise on every sighting) with
// drift injected along it: keyframe k's centre moved by k / 23 of a drift
// 5% of the loop's length, each point by the drift of the first keyframe
// that sees it; the last keyframes see the first points again (the true
// association), so the loop's ends disagree by the whole drift.
struct DriftedLoop
{
    explicit DriftedLoop(SLAMMap& map) : orbit(map, orvex::test::SlamPathKind::kLoop, 240, 10)
    {
        orbit.perturb(0.0, 0.0, 0.0, 0.5);
        double length = 0;
        for (size_t k = 1; k < orbit.truePoses.size(); ++k)
            length += orvex::test::CentreDistance(orbit.truePoses[k], orbit.truePoses[k - 1]);
        drift = 0.05 * length;
        for (Keyframe* keyframe : orbit.keyframes)
            poses.push_back(PoseOf(*keyframe));
        for (MapPoint* point : orbit.points)
            positions.emplace_back(point->position, point->position + 3);
    }
    void restore()
    {
        for (size_t k = 0; k < poses.size(); ++k)
            SetPose(*orbit.keyframes[k], poses[k]);
        for (size_t i = 0; i < positions.size(); ++i)
            std::copy(positions[i].begin(), positions[i].end(), orbit.points[i]->position);
    }
    void inject()
    {
        const size_t n = orbit.keyframes.size();
        auto share = [n](size_t k) { return double(k) / double(n - 1); };
        for (size_t k = 0; k < n; ++k)
        {
            SlamPose pose = PoseOf(*orbit.keyframes[k]);
            SlamVec3 c = pose.centre();
            c = {c.x + kDirection[0] * drift * share(k), c.y + kDirection[1] * drift * share(k),
                 c.z + kDirection[2] * drift * share(k)};
            for (int r = 0; r < 3; ++r)
                pose.m[9 + r] = -float(pose.m[r * 3] * c.x + pose.m[r * 3 + 1] * c.y + pose.m[r * 3 + 2] * c.z);
            SetPose(*orbit.keyframes[k], pose);
        }
        for (MapPoint* point : orbit.points)
        {
            size_t first = n;
            point->observations.forEach([&](Observation* seen) {
                for (size_t k = 0; k < n; ++k)
                    if (seen->keyframe.get() == orbit.keyframes[k])
                        first = std::min(first, k);
            });
            if (first < n)
                for (int i = 0; i < 3; ++i)
                    point->position[i] += float(kDirection[i] * drift * share(first));
        }
    }
    // The loop-end keyframe's distance from its true centre.
    double endError() const
    {
        return orvex::test::CentreDistance(PoseOf(*orbit.keyframes.back()), orbit.truePoses.back());
    }

    static constexpr double kDirection[3] = {0.6, 0.0, 0.8};
    OrbitMap orbit;
    double drift = 0;
    std::vector<SlamPose> poses;
    std::vector<std::vector<float>> positions;
};

// The same rounds on the loop twice, local runs alone and local runs with
// the global one: every keyframe was in a local window before the drift
// (as a mapper adjusts keyframes while they come), so later windows start
// from the newest keyframe.
TEST(BundleAdjusterRoad, TheGlobalRunClosesTheDriftedLoop)
{
    SLAMConfiguration configuration = Configuration();
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    DriftedLoop loop(*map);
    double ends[2] = {};
    for (int withGlobal = 0; withGlobal < 2; ++withGlobal)
    {
        loop.restore();
        SmartPtr<BundleAdjusterTask> local(new BundleAdjusterTask(BundleAdjusterTask::kLocal, &store, configuration));
        SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
        ASSERT_EQ(local->run(map->handle(), nullptr), 0);
        loop.restore();
        loop.inject();
        ASSERT_GT(loop.endError(), 0.9 * loop.drift);
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_EQ(local->run(map->handle(), nullptr), 0);
            if (withGlobal != 0)
            {
                ASSERT_EQ(global->run(map->handle(), nullptr), 0);
            }
        }
        ends[withGlobal] = loop.endError();
    }
    std::printf("loop: drift %.1f mm at its end; loop-end error %.2f mm after local runs alone, %.2f mm with the "
                "global runs (%.3f of the drift)\n",
                loop.drift * 1000, ends[0] * 1000, ends[1] * 1000, ends[1] / loop.drift);
    EXPECT_LE(ends[1], 0.2 * loop.drift);
}
}

namespace
{
// The back end's scheduler between commands: with the map's first three
// keyframes new, the local adjuster ranks above the regional one and that
// above the global one (their keyframe weights 8, 4.5 and 2 over floors of
// 2, 1 and 0); each runs once in the rounds of the batch, and the map's
// keyframes come back towards their true poses.
TEST(BundleAdjusterRoad, TheSchedulerRunsTheLocalAdjusterFirstAfterNewKeyframes)
{
    SLAMConfiguration configuration = Configuration();
    configuration.keyframeRemover.enabled = 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    SLAMMap* map = backend->mapStore().createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 48, 16);
    orbit.perturb();
    const double start = orbit.trajectoryError();
    backend->activateTasks(map->handle());
    std::vector<std::string> adjusters;
    while (backend->runTaskStep())
        if (backend->lastTaskRun().ran && std::string(backend->lastTaskRun().name).find("BundleAdjuster") != std::string::npos)
            adjusters.push_back(backend->lastTaskRun().name);
    EXPECT_EQ(adjusters, (std::vector<std::string>{"LocalBundleAdjuster", "RegionalBundleAdjuster",
                                                   "GlobalBundleAdjuster"}));
    EXPECT_LT(orbit.trajectoryError(), 0.4 * start);
}
}

namespace
{
// Solver type 2: keyframe 0 is free in a global run (the solver holds the
// gauge), the keyframes' focal lengths follow their refined scales and the
// map's focal lengths become their medians.
TEST(BundleAdjusterTasks, ScaledRunsFreeTheFirstKeyframeAndTakeTheMedianFocal)
{
    SLAMConfiguration configuration = Configuration();
    configuration.bundleAdjustment.solverType = 2;
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    SLAMMap* map = store.createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 64, 16);
    orbit.perturb();
    ASSERT_EQ(global->run(map->handle(), nullptr), 0);
    BundleAdjustProblem& problem = *global->problemFor(map->handle());
    ASSERT_NE(problem.state->solverType2, nullptr);
    EXPECT_EQ(problem.state->solverType0, nullptr);
    EXPECT_EQ(problem.recordOf(*orbit.keyframes[0])->isFixed, 0);
    EXPECT_EQ(problem.state->solverType2->gaugeCamera, 0);
    std::vector<float> fx;
    for (const Keyframe* keyframe : orbit.keyframes)
        fx.push_back(keyframe->calibration.focalX);
    std::sort(fx.begin(), fx.end());
    EXPECT_EQ(map->calibration.focalX, fx[fx.size() / 2]);
    EXPECT_EQ(map->gbaRevision(), 1);
}

// The map dump after a run names the revision with three digits at least;
// with the task timing off only the line after the solve is composed.
TEST(BundleAdjusterTasks, DumpTheMapAfterARunUnderItsRevision)
{
    SLAMConfiguration configuration = Configuration();
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    global->setDumpAfterAdjustment(true);
    SLAMMap* map = store.createMap();
    OrbitMap orbit(*map, orvex::test::SlamPathKind::kSlowOrbit, 48, 16);
    orbit.perturb();
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "dumps";
    std::filesystem::create_directories(folder);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    for (int32_t revision : {7, 1234})
    {
        map->info().revision = revision;
        global->setTimingEnabled(revision == 7);
        ASSERT_EQ(global->run(map->handle(), nullptr), 0);
        EXPECT_EQ(std::string(global->errorBeforeLine()).empty(), revision != 7);
        EXPECT_FALSE(std::string(global->errorAfterLine()).empty());
        EXPECT_EQ(std::string(global->summaryLine()).empty(), revision != 7);
    }
    std::filesystem::current_path(back);
    EXPECT_TRUE(std::filesystem::exists(folder / "baMAPfile_after_007.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "baMAPfile_after_1234.txt"));
    std::filesystem::remove_all(folder);
}

// Auxiliary points join a run whatever their selection; a map of them alone
// (no map point) records an average of 0, not 0 / 0.
TEST(BundleAdjusterTasks, AdjustAuxiliaryPointsOfAMapWithoutMapPoints)
{
    HandMap hand;
    SLAMConfiguration configuration = Configuration();
    configuration.bundleAdjustment.adjustAuxiliaryPoints = 1;
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &hand.store, configuration));
    for (int i = 0; i < 3; ++i)
        hand.addKeyframe(float(i) * 0.3f);
    for (int i = 0; i < 20; ++i)
    {
        SmartPtr<MapPoint> point(new MapPoint(0, 0, 1));
        const float x = float(i % 5) * 0.4f - 0.8f, y = float(i / 5) * 0.4f - 0.6f;
        for (Keyframe* keyframe : hand.keyframes)
        {
            const float pixel[2] = {320 + 500 * (x + keyframe->pose.translation[0]) / 5,
                                    240 + 500 * (y + keyframe->pose.translation[1]) / 5};
            ASSERT_TRUE(orvex::test::RecordObservation(*point, *keyframe, pixel));
        }
        point->position[0] = x + 0.01f;
        point->position[1] = y;
        point->position[2] = 5.05f;
        hand.map->extraPoints.pushBack(point);
    }
    ASSERT_TRUE(SLAMMap::commit(hand.map));
    ASSERT_EQ(global->run(hand.map->handle(), nullptr), 0);
    EXPECT_EQ(hand.map->info().structuralChanges, 1u);
    EXPECT_EQ(hand.map->adjustmentAverage, 0.0f);
    EXPECT_LT(std::fabs(hand.map->extraPoints[0]->position[2] - 5.0f), 0.01f);
}
}

// The ICP feature creator: made by the back end only with its switch on,
// one keyframe's features a run (a keyframe holding some skipped, the map
// marked for the global adjustment), and I13's ICP road run on the
// creator's features in place of the fixture's true oriented points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;

std::vector<MapperTask*> TasksNamed(SLAMMapperBackend& backend, const char* name)
{
    std::vector<MapperTask*> found;
    for (uint64_t i = 0; i < backend.taskCount(); ++i)
        if (MapperTask* task = backend.task(i); task != nullptr && std::strcmp(task->name(), name) == 0)
            found.push_back(task);
    return found;
}

TEST(ICPFeatureCreator, MadeOnlyWithItsSwitch)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    {
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        ASSERT_TRUE(backend->initialise());
        EXPECT_TRUE(TasksNamed(*backend, "ICPFeatureCreator").empty());
    }
    configuration.icpFeatures.enabled = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    const std::vector<MapperTask*> tasks = TasksNamed(*backend, "ICPFeatureCreator");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->kind(), 11);
    EXPECT_EQ(tasks[0]->schedule().limit, 200);
    EXPECT_EQ(tasks[0]->schedule().values[MapperTaskSchedule::kKeyframeWeight], 8.0f);
}

// A keyframe of the room seen from the pose, with its depth image (metres,
// with the given noise) and no features.
Keyframe* AddDepthKeyframe(SLAMMap& map, const orvex::test::SlamScene& scene, const CameraCalibration& camera,
                           const SlamPose& seen, const SlamPose& placed, double noise = 0.005)
{
    Keyframe* keyframe = new Keyframe;
    keyframe->pose.set(placed.m, placed.m + 9);
    keyframe->calibration.assign(camera);
    keyframe->baseCalibration.assign(camera);
    keyframe->handle.id = static_cast<uint16_t>(map.keyframes.slotCount());
    SmartPtr<SharedImage> depth = orvex::test::MakeMetreDepthImage(
        orvex::test::NoisyDepth(orvex::test::RenderDepth(scene, camera, seen), noise, keyframe->handle.id + 1u),
        {int32_t(camera.width), int32_t(camera.height)});
    keyframe->depthImage = depth;
    keyframe->depth = SmartPtr<KitRefCounted>(depth.get());
    map.keyframes.insert(SmartPtr<Keyframe>(keyframe));
    return keyframe;
}

uint64_t FeatureCount(const Keyframe& keyframe)
{
    const auto* set = dynamic_cast<const ICPFeatureSet*>(keyframe.features.get());
    return set != nullptr ? set->features.size() : 0;
}

TEST(ICPFeatureCreator, OneKeyframeARunAndKeyframesWithFeaturesSkipped)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 60);
    const CameraCalibration camera = orvex::test::SlamCamera();
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    SLAMMap* map = backend->mapStore().createMap();
    map->calibration = camera;
    SmartPtr<ICPFeatureCreator> task(new ICPFeatureCreator(&backend->mapStore(), &configuration.icpFeatures));
    // No keyframes, and a map the store does not know: nothing done.
    EXPECT_EQ(task->run(map->handle(), nullptr), -1);
    EXPECT_EQ(task->run(map->handle() ^ 0x00FF0000u, nullptr), -1);

    Keyframe* held = AddDepthKeyframe(*map, scene, camera, path.poses[10], path.poses[10]);
    held->features = SmartPtr<KitRefCounted>(orvex::test::MakeICPFeatureSet({0, 0, 1, 0, 0, -1}).get());
    Keyframe* second = AddDepthKeyframe(*map, scene, camera, path.poses[20], path.poses[20]);
    Keyframe* third = AddDepthKeyframe(*map, scene, camera, path.poses[30], path.poses[30]);
    const int32_t revision = map->revision(), global = map->gbaRevision();

    EXPECT_TRUE(task->firstRun());
    EXPECT_EQ(task->run(map->handle(), nullptr), 1);
    EXPECT_FALSE(task->firstRun());
    EXPECT_EQ(FeatureCount(*held), 1u);
    EXPECT_GT(FeatureCount(*second), 100u);
    EXPECT_EQ(FeatureCount(*third), 0u);
    EXPECT_EQ(map->revision(), revision + 1);
    EXPECT_EQ(map->gbaRevision(), global + 1);
    // The next run takes the third (made ready then: nothing else prepares
    // a keyframe added unprepared).
    EXPECT_EQ(task->run(map->handle(), nullptr), 1);
    EXPECT_GT(FeatureCount(*third), 100u);
    // All have features: no change, the map not marked.
    EXPECT_EQ(task->run(map->handle(), nullptr), -1);
    EXPECT_EQ(map->revision(), revision + 2);
    // Every feature a camera-frame point in front of the camera with a unit
    // normal turned towards it, as the alignment reads them.
    const auto* set = dynamic_cast<const ICPFeatureSet*>(second->features.get());
    for (const ICPFeatureSet::Feature& f : set->features)
    {
        EXPECT_GT(f.values[2], 0.0f);
        EXPECT_LE(f.values[0] * f.values[3] + f.values[1] * f.values[4] + f.values[2] * f.values[5], 0.0f);
        EXPECT_NEAR(f.values[3] * f.values[3] + f.values[4] * f.values[4] + f.values[5] * f.values[5], 1.0f, 1e-3f);
    }
}

// Every feature of a keyframe of the room against the analytic surface
// along its pixel's ray: the mean depth error, and the share beyond 2 cm.
struct FeatureErrors
{
    double mean = 0.0, beyond2cm = 0.0;
    size_t count = 0;
};

FeatureErrors MeasureFeatures(const ICPFeatureSet& set, const std::vector<float>& exact, const CameraCalibration& camera)
{
    FeatureErrors errors;
    const int32_t w = int32_t(camera.width), h = int32_t(camera.height);
    for (const ICPFeatureSet::Feature& f : set.features)
    {
        const Vec2 d = camera.distort(Vec2{f.values[0] / f.values[2], f.values[1] / f.values[2]});
        const int32_t u = int32_t(std::lround(d.x * camera.focalX + camera.principalX));
        const int32_t v = int32_t(std::lround(d.y * camera.focalY + camera.principalY));
        if (u < 0 || v < 0 || u >= w || v >= h)
            continue;
        const double e = std::fabs(f.values[2] - exact[size_t(v) * size_t(w) + size_t(u)]);
        errors.mean += e;
        errors.beyond2cm += e > 0.02 ? 1.0 : 0.0;
        ++errors.count;
    }
    if (errors.count > 0)
    {
        errors.mean /= double(errors.count);
        errors.beyond2cm /= double(errors.count);
    }
    return errors;
}

// The features hold on the sensor's noise: from depth with 0.5% noise (15 mm
// at the room's 3 m) the sampler's five-pixel crosses give random normals,
// and spreading the draws over normal directions picked exactly those; the
// features lay 9 mm from the surfaces on average, 8% beyond 2 cm (exact
// depth: 0.3 mm); now 2.3 mm and under 1% (exact: 0.1 mm). Each is now refitted on its surface's window, creases and
// depth edges included.
TEST(ICPFeatureCreator, FeaturesLieOnTheSurfacesWithNoisyDepth)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const SLAMConfiguration configuration;
    SeedRandom(1);
    ICPFeatureMaker maker(configuration.icpFeatures);
    struct Case
    {
        double noise, meanLimit, beyondLimit;
    };
    for (const Case c : {Case{0.0, 0.001, 0.01}, Case{0.005, 0.004, 0.02}})
        for (int32_t frame : {40, 76})
        {
            SCOPED_TRACE(testing::Message() << "noise " << c.noise << ", frame " << frame);
            Keyframe keyframe;
            keyframe.calibration.assign(camera);
            keyframe.baseCalibration.assign(camera);
            const std::vector<float> exact = orvex::test::RenderDepth(scene, camera, path.poses[size_t(frame)]);
            SmartPtr<SharedImage> depth = orvex::test::MakeMetreDepthImage(
                orvex::test::NoisyDepth(exact, c.noise, uint32_t(frame)), {int32_t(camera.width), int32_t(camera.height)});
            keyframe.depthImage = depth;
            keyframe.prepare();
            ASSERT_GT(maker.make(keyframe), 0);
            const auto* set = dynamic_cast<const ICPFeatureSet*>(keyframe.features.get());
            ASSERT_NE(set, nullptr);
            const FeatureErrors errors = MeasureFeatures(*set, exact, camera);
            std::printf("noise %.3f frame %d: %zu features, mean %.2f mm, beyond 2 cm %.1f%%\n", c.noise, frame,
                        errors.count, errors.mean * 1000.0, errors.beyond2cm * 100.0);
            EXPECT_GT(errors.count, 400u);
            EXPECT_LT(errors.mean, c.meanLimit);
            EXPECT_LT(errors.beyond2cm, c.beyondLimit);
        }
}

// I13's road: the orbit's keyframes placed 1 degree and 1 cm off, carrying
// only their depth; with both switches on, the back end's rounds make every
// keyframe's features, then the ICP adjuster refines the poses from them.
// On exact depth and on the sensor's 0.5% noise (on which the features the
// sampler gave alone moved the poses away, 9 mm to 35-45 mm; now 2.0-3.2 mm
// over seeds 1 to 6, and 3.8-5.1 mm on exact depth).
TEST(ICPFeatureCreator, TheICPRoadRunsOnTheCreatorsFeatures)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    const CameraCalibration camera = orvex::test::SlamCamera();
    for (const double noise : {0.0, 0.005})
    {
        SCOPED_TRACE(testing::Message() << "noise " << noise);
        // The sampler draws from the process-wide generator: each run from
        // one state, whatever ran before it.
        SeedRandom(1);
        SLAMConfiguration configuration;
        configuration.backend.synchronous = 1;
        configuration.icp.enabled = 1;
        configuration.icpFeatures.enabled = 1;
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        ASSERT_TRUE(backend->initialise());
        SLAMMap* map = backend->mapStore().createMap();
        map->calibration = camera;
        std::mt19937 random(5);
        std::vector<SlamPose> truth, start;
        std::vector<Keyframe*> keyframes;
        for (int32_t frame = 40; frame <= 76; frame += 4)
        {
            truth.push_back(path.poses[size_t(frame)]);
            start.push_back(orvex::test::MovedOffPose(truth.back(), random, 1.0f, 0.01f));
            keyframes.push_back(AddDepthKeyframe(*map, scene, camera, truth.back(), start.back(), noise));
        }
        // Rounds until every keyframe has features and the adjuster has run
        // on them (each round runs every task once).
        bool adjusted = false;
        for (int32_t round = 0; round < 40 && !adjusted; ++round)
        {
            const int32_t before = map->gbaRevision();
            backend->activateTasks(map->handle());
            for (uint64_t step = 0; step < backend->taskCount(); ++step)
                backend->runTaskStep();
            bool all = true;
            for (const Keyframe* keyframe : keyframes)
                all = all && FeatureCount(*keyframe) > 0;
            adjusted = all && (keyframes.front()->flags & Keyframe::kFlagAdjusted) != 0 && map->gbaRevision() > before;
        }
        ASSERT_TRUE(adjusted);
        std::vector<SlamPose> solved;
        for (const Keyframe* keyframe : keyframes)
            solved.push_back(orvex::test::PoseOfKeyframe(*keyframe));
        const double before = orvex::test::AbsoluteTrajectoryError(start, truth, true).rmse;
        const double after = orvex::test::AbsoluteTrajectoryError(solved, truth, true).rmse;
        std::printf("ICP on the creator's features, noise %.3f: ATE %.2f mm -> %.2f mm\n", noise, before * 1000.0,
                    after * 1000.0);
        EXPECT_LT(after, 0.8 * before);
    }
}
}

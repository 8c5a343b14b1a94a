// The ICP bundle adjuster on keyframes of the room's orbit: each with its
// oriented points from the true surfaces and its depth (0.5% noise) seen
// from its true pose, but placed in the map 1 degree and 1 cm off. The
// back end's scheduler runs the task once in its first round: it aligns the
// keyframe pairs, solves the pose graph and writes the poses back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/ICP/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;

TEST(ICPBundleAdjusterRoad, RefinesTheOrbitsKeyframePosesFromTheirDepth)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    const CameraCalibration camera = orvex::test::SlamCamera();

    // The back end registers the task with its others once ICP is switched
    // on; the configuration outlives it.
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.icp.enabled = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    SLAMMapStore& store = backend->mapStore();
    SLAMMap* map = store.createMap();
    map->calibration = camera;
    std::mt19937 random(5);
    std::vector<SlamPose> truth, start;
    for (int32_t frame = 40; frame <= 76; frame += 4)
    {
        truth.push_back(path.poses[size_t(frame)]);
        start.push_back(orvex::test::MovedOffPose(truth.back(), random, 1.0f, 0.01f));
    }
    const std::vector<Keyframe*> keyframes = orvex::test::AddICPKeyframes(*map, scene, camera, truth, start, 8, 140);
    for (const Keyframe* keyframe : keyframes)
        ASSERT_NE(keyframe, nullptr);
    const int32_t gbaBefore = map->gbaRevision();
    // The first round after the activation runs every task once.
    backend->activateTasks(map->handle());
    for (uint64_t step = 0; step < backend->taskCount() && map->gbaRevision() == gbaBefore; ++step)
        ASSERT_TRUE(backend->runTaskStep());

    std::vector<SlamPose> solved;
    for (const Keyframe* keyframe : keyframes)
    {
        solved.push_back(orvex::test::PoseOfKeyframe(*keyframe));
        EXPECT_TRUE(keyframe->flags & Keyframe::kFlagAdjusted);
    }
    EXPECT_GT(map->gbaRevision(), gbaBefore);
    const double before = orvex::test::AbsoluteTrajectoryError(start, truth, true).rmse;
    const double after = orvex::test::AbsoluteTrajectoryError(solved, truth, true).rmse;
    std::printf("ATE %.2f mm -> %.2f mm\n", before * 1000.0, after * 1000.0);
    EXPECT_LT(after, 0.003);

    // A task of its own on the refined map: every pair's outcome is kept
    // for its next run.
    SmartPtr<ICPBundleAdjuster> task(new ICPBundleAdjuster(&store, configuration.icp));
    ASSERT_EQ(task->run(map->handle(), nullptr), 0);
    const ICPRunStatistics& statistics = task->findOrCreateState(map->handle())->statistics;
    std::printf("%lld pairs of %zu keyframes\n", (long long)statistics.pairCount, keyframes.size());
    EXPECT_GE(statistics.pairCount, int64_t(keyframes.size()));
    ICPPoseGraphSolver& solver = *task->findOrCreateState(map->handle())->solver;
    int64_t measured = 0;
    for (size_t i = 0; i < keyframes.size(); ++i)
        for (size_t j = i + 1; j < keyframes.size(); ++j)
        {
            const int32_t state = solver.pairCacheEntry(keyframes[i]->handle, keyframes[j]->handle)->state;
            EXPECT_NE(state, ICPPairCacheEntry::kNotMeasured);
            measured += state == ICPPairCacheEntry::kMeasured;
        }
    EXPECT_EQ(measured, statistics.pairCount);
    store.removeListener(task->listener());
}
}

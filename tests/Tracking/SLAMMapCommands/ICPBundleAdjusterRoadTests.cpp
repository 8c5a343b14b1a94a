// The ICP bundle adjuster on keyframes of the room's orbit: each with its
// oriented points from the true surfaces and its depth (0.5% noise) seen
// from its true pose, but placed in the map 1 degree and 1 cm off. One run
// aligns the keyframe pairs, solves the pose graph and writes the poses
// back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapCommands/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapCommands/ICPPoseGraphSolver.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;

// The pose turned by `degrees` about a random axis through the camera
// centre and the centre moved by `metres` in a random direction.
SlamPose MovedOff(const SlamPose& pose, std::mt19937& random, float degrees, float metres)
{
    // Independent normal draws favour no direction, so the axis, and below it the offset, can
    // point anywhere. The caller's generator moves on with each draw, so successive calls give
    // different errors.
    std::normal_distribution<float> n(0.0f, 1.0f);
    float r[9];
    AxisAngleToRotation(n(random), n(random), n(random), degrees * float(M_PI) / 180.0f, r);
    float d[3] = {n(random), n(random), n(random)};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The new centre c' = c + d; t' = -R' c'.
    const orvex::test::SlamVec3 c = pose.centre();
    // Dividing by the length leaves only the direction of d, so the centre moves by exactly the
    // given distance: 0.01 gives 1 cm whatever was drawn.
    const double centre[3] = {c.x + metres * d[0] / length, c.y + metres * d[1] / length, c.z + metres * d[2] / length};
    SlamPose out;
    // The extra turn multiplies from the left, so it acts in the camera's frame, after the
    // world-to-camera rotation.
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            out.m[3 * i + j] = r[3 * i] * pose.m[j] + r[3 * i + 1] * pose.m[3 + j] + r[3 * i + 2] * pose.m[6 + j];
    // This reads the rotation written just above, so it has to come second. Keeping the old
    // translation with the new rotation would swing the centre away as well.
    for (int32_t i = 0; i < 3; ++i)
        out.m[9 + i] = -float(out.m[3 * i] * centre[0] + out.m[3 * i + 1] * centre[1] + out.m[3 * i + 2] * centre[2]);
    return out;
}

// Inverse of the pose.set call in the test: nine rotation values, then three of translation. It
// copies what the keyframe holds now, so solved poses need a call after the run.
SlamPose PoseOf(const Keyframe& keyframe)
{
    SlamPose pose;
    std::memcpy(pose.m, keyframe.pose.rotation, sizeof(float) * 9);
    std::memcpy(pose.m + 9, keyframe.pose.translation, sizeof(float) * 3);
    return pose;
}

TEST(ICPBundleAdjusterRoad, RefinesTheOrbitsKeyframePosesFromTheirDepth)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    const CameraCalibration camera = orvex::test::SlamCamera();

    SLAMMapStore store;
    ICPTaskSettings settings;
    settings.enabled = 1;
    SmartPtr<ICPBundleAdjuster> task(new ICPBundleAdjuster(&store, settings));
    SLAMMap* map = store.createMap();
    map->calibration = camera;
    // The fixed seed repeats the same start errors on each run of the test.
    std::mt19937 random(5);
    std::vector<SlamPose> truth, start;
    std::vector<Keyframe*> keyframes;
    // Frames 40, 44, up to 76 make ten keyframes.
    for (int32_t frame = 40; frame <= 76; frame += 4)
    {
        const SlamPose& pose = path.poses[size_t(frame)];
        truth.push_back(pose);
        start.push_back(MovedOff(pose, random, 1.0f, 0.01f));
        Keyframe* keyframe = new Keyframe;
        // Only the stored pose is off; the features and depth below come from the true one, and
        // that mismatch is what the run has to remove.
        keyframe->pose.set(start.back().m, start.back().m + 9);
        // Taken before the push_back, the id equals the keyframe's index, 0 to 9, so the handles
        // stay distinct for the pair lookups at the end.
        keyframe->handle.id = static_cast<uint16_t>(keyframes.size());
        keyframe->features = SmartPtr<KitRefCounted>(
            orvex::test::MakeICPFeatureSet(orvex::test::TrueOrientedPoints(scene, camera, pose, 8)).get());
        // A seed per frame, 140 to 176, gives each keyframe its own repeatable noise.
        const std::vector<float> depth =
            orvex::test::NoisyDepth(orvex::test::RenderDepth(scene, camera, pose), 0.005, 100 + uint32_t(frame));
        SmartPtr<SharedImage> image = orvex::test::MakeMetreDepthImage(depth, {640, 480});
        ASSERT_TRUE(image);
        keyframe->depth = SmartPtr<KitRefCounted>(image.get());
        map->keyframes.insert(SmartPtr<Keyframe>(keyframe));
        keyframes.push_back(keyframe);
    }
    const uint32_t gbaBefore = map->gbaRevision();
    ASSERT_EQ(task->run(map->handle(), nullptr), 0);

    const ICPRunStatistics& statistics = task->findOrCreateState(map->handle())->statistics;
    std::vector<SlamPose> solved;
    for (const Keyframe* keyframe : keyframes)
    {
        solved.push_back(PoseOf(*keyframe));
        EXPECT_TRUE(keyframe->flags & Keyframe::kFlagAdjusted);
    }
    EXPECT_GT(map->gbaRevision(), gbaBefore);
    const double before = orvex::test::AbsoluteTrajectoryError(start, truth, true).rmse;
    const double after = orvex::test::AbsoluteTrajectoryError(solved, truth, true).rmse;
    std::printf("%lld pairs of %zu keyframes, %lld iterations, cost %g; ATE %.2f mm -> %.2f mm\n",
                (long long)statistics.pairCount, keyframes.size(), (long long)statistics.iterations,
                double(statistics.finalCost), before * 1000.0, after * 1000.0);
    // Ten keyframes could be chained by nine pairs, so ten or more means the graph closes at least
    // one loop.
    EXPECT_GE(statistics.pairCount, int64_t(keyframes.size()));
    // In metres: 3 mm, against centres that each started 1 cm off.
    EXPECT_LT(after, 0.003);
    // Every pair's outcome is remembered for the next run.
    ICPPoseGraphSolver& solver = *task->findOrCreateState(map->handle())->solver;
    // Starting j at i + 1 visits each of the 45 pairs once. A pair may have been tried without
    // success, so only the measured ones are counted against the statistics.
    int64_t measured = 0;
    for (size_t i = 0; i < keyframes.size(); ++i)
        for (size_t j = i + 1; j < keyframes.size(); ++j)
        {
            const int32_t state = solver.pairCacheEntry(keyframes[i]->handle, keyframes[j]->handle)->state;
            EXPECT_NE(state, ICPPairCacheEntry::kNotMeasured);
            measured += state == ICPPairCacheEntry::kMeasured;
        }
    EXPECT_EQ(measured, statistics.pairCount);
    // Locals are destroyed in reverse order, so the task goes before the store; its listener is
    // taken out while both still exist.
    store.removeListener(task->listener());
}
}

// The keyframe remover on the true map of the room's orbit, with the
// image-target preset: scheduler steps on the activated
// map remove keyframes, never id 0 nor one of the six newest, the map stays
// whole after every run, and every frame of the orbit is still located from
// the points the kept keyframes observe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using orvex::test::SlamPose;

TEST(KeyframeRemoverRoad, TheOrbitMapLosesRedundantKeyframesAndStillLocatesEveryFrame)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    SLAMConfiguration configuration;
    configuration.applyImageTargetPreset();
    ASSERT_EQ(configuration.keyframeRemover.minKeyframes, 12u);
    ASSERT_EQ(configuration.keyframeRemover.protectedRecent, 6u);
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    // Registered before the map's first keyframe, as the back end's start
    // does: every keyframe gets its record.
    KeyframeRemover* remover = registerKeyframeRemover(*backend, configuration);
    ASSERT_NE(remover, nullptr);
    const MapHandle handle = backend->mapStore().createMap()->handle();

    // The orbit's true map: a keyframe every fifth frame, each point seen by
    // every keyframe that sees it unhidden.
    std::vector<SlamPose> keyPoses;
    for (uint64_t f = 0; f < orbit.poses.size(); f += 5)
        keyPoses.push_back(orbit.poses[f]);
    ASSERT_EQ(keyPoses.size(), 40u);
    orvex::test::TrueKeyframeMap truth;
    std::vector<orvex::test::PointWithTruth> points;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        truth = orvex::test::FillTrueKeyframeMap(map, room, camera, keyPoses);
        map.points.forEach(
            [&](const SmartPtr<MapPoint>& p) { points.push_back({p->handle, truth.points[p->handle.id]}); });
    }));
    ASSERT_GT(points.size(), 500u);

    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->enqueueCommand(activate, true));
    ASSERT_GT(backend->taskEntryCount(handle), 0u);
    // Until a run leaves the keyframe count as it was (the synchronous
    // back end may have taken a first step with the command).
    uint64_t runs = 0, left = 40;
    std::set<uint16_t> kept;
    for (; runs < 60; ++runs)
    {
        uint64_t now = 0;
        kept.clear();
        backend->visitMap(handle, [&](SLAMMap& map) {
            EXPECT_TRUE(SLAMMap::checkIntegrity(&map)) << runs;
            now = map.keyframes.liveCount();
            map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { kept.insert(k->handle.id); });
        });
        ASSERT_GE(left, now);
        ASSERT_LE(left - now, 1u) << "one keyframe per run at most";
        ASSERT_TRUE(kept.count(0)) << runs;
        for (uint16_t id = 34; id < 40; ++id)
            ASSERT_TRUE(kept.count(id)) << id << " after run " << runs;
        if (runs > 0 && now == left)
            break;
        left = now;
        // A command, then one scheduler step after it.
        ASSERT_TRUE(backend->queueEmptyCommand(handle));
    }
    EXPECT_EQ(remover->mapRecord(handle)->status, RemoverMapRecord::kStatusCompleted);
    EXPECT_LT(kept.size(), 40u);
    EXPECT_GE(kept.size(), 13u);

    const orvex::test::PathLocation located =
        orvex::test::LocatePathFromPoints(*backend, handle, points, room, camera, orbit.poses, 5);
    ASSERT_EQ(located.lostFrame, -1);
    EXPECT_LT(located.worstDegrees, 0.5);
    EXPECT_LT(located.worstDistance, 0.01);
    std::printf("orbit: %zu of 40 keyframes kept after %llu runs; %zu frames located, worst %.3f degrees, %.2f mm, "
                "fewest %llu points\n",
                kept.size(), (unsigned long long)runs, orbit.poses.size(), located.worstDegrees,
                located.worstDistance * 1000, (unsigned long long)located.fewestPoints);
}

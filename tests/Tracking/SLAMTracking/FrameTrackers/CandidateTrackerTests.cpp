#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
struct TrackerFixture
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<CandidateTracker> base = CandidateTracker::create(2, 0, context.get());
    EpipolarCandidateTracker& tracker = static_cast<EpipolarCandidateTracker&>(*base);
    SLAMMap map{1, 1};
    CameraCalibration camera = orvex::test::SlamCamera();

    TrackerFixture()
    {
        tracker.mapHandle() = MakeMapHandle(1, 1);
        tracker.setCalibration(camera);
    }
};

KeyframeInput* KeyframeAt(const orvex::test::SlamScene& scene, const CameraCalibration& camera, const SlamPose& pose,
                          uint16_t tag, const VRIX::ImageBuffer* image = nullptr)
{
    auto* keyframe = new KeyframeInput;
    keyframe->pyramid = std::make_unique<ImagePyramid>(
        orvex::test::PyramidOf(image != nullptr ? *image : orvex::test::RenderGrey(scene, camera, pose)));
    const SlamPose toWorld = pose.inverse();
    std::copy(toWorld.m, toWorld.m + 12, keyframe->pose);
    keyframe->handle = KeyframeHandle::idOnly(tag);
    return keyframe;
}

double TrueDepth(const SlamScene& scene, const CameraCalibration& camera, const SlamPose& pose, Vec2 pixel)
{
    const Vec2 n = camera.undistort({(pixel.x - camera.principalX) / camera.focalX, (pixel.y - camera.principalY) / camera.focalY});
    const SlamPose w = pose.inverse();
    const SlamVec3 d{w.m[0] * n.x + w.m[1] * n.y + w.m[2], w.m[3] * n.x + w.m[4] * n.y + w.m[5],
                     w.m[6] * n.x + w.m[7] * n.y + w.m[8]};
    return scene.cast(pose.centre(), d);  // the ray's camera z is 1
}
}

// The main road: corner seeds of keyframe 0 of the slow orbit, seeded at
// depth 1.0 where the truth lies 1.5 to 4 away, converge within 40 frames
// for most seeds, their points on the true surfaces within 1% of their
// depth; the keyframe moves into the map half way (its record is dropped,
// the candidates go on from the map's keyframe); the export writes the
// converged candidates' records and hands them back.
TEST(CandidateTracker, SeedsOfTheOrbitConvergeToTheirSurfaces)
{
    TrackerFixture f;
    const SlamScene room = SlamScene::Room(21);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 41);
    const VRIX::ImageBuffer first = orvex::test::RenderGrey(room, f.camera, orbit.poses[0]);
    KitVector<Vec2> seeds;
    for (const Vec2 p : orvex::test::CornerSeeds(first, 32, 60.0))
    {
        const double depth = TrueDepth(room, f.camera, orbit.poses[0], p);
        if (depth >= 1.5 && depth <= 4.0)
            seeds.pushBack(p);
    }
    ASSERT_GT(seeds.size(), 100u);
    KeyframeInput* keyframe = KeyframeAt(room, f.camera, orbit.poses[0], 7, &first);
    ASSERT_TRUE(f.tracker.addKeyframe(seeds, keyframe, 1.0f));
    EXPECT_FALSE(f.tracker.isEmpty());
    EXPECT_EQ(f.tracker.candidates().size(), 0u);  // pending until the next frame
    std::vector<uint8_t> converged(seeds.size(), 0);
    CandidateTrackingStats stats;
    for (int32_t i = 1; i <= 40; ++i)
    {
        if (i == 20)
        {
            // The map takes the keyframe over (with its own pyramid).
            SmartPtr<Keyframe> mapped = Keyframe::build(keyframe->pyramid.get(), nullptr, nullptr, nullptr, f.camera,
                                                        orbit.poses[0].m, KeyframeHandle::idOnly(7), nullptr, 1);
            ASSERT_TRUE(mapped);
            ASSERT_TRUE(f.map.keyframes.insert(mapped));
        }
        const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(room, f.camera, orbit.poses[i]));
        ASSERT_TRUE(f.tracker.track(frame, orbit.poses[i].m, f.map, stats));
        EXPECT_EQ(f.tracker.knownKeyframeCount(), i < 20 ? 1u : 0u) << i;
        EXPECT_EQ(stats.active, f.tracker.candidates().size());
        EXPECT_EQ(stats.converged, f.tracker.convergedThisFrame().size());
        EXPECT_GT(stats.meanSeconds, 0.0f);
        for (const PointCandidate* candidate : f.tracker.convergedThisFrame())
            for (uint64_t k = 0; k < seeds.size(); ++k)
                if (seeds[k].x == candidate->firstPixel.x && seeds[k].y == candidate->firstPixel.y)
                    converged[k] = 1;
        for (const PointCandidate* candidate : f.tracker.candidates())
            ASSERT_TRUE(std::isfinite(candidate->worldPoint[0]) && std::isfinite(candidate->worldPoint[2]));
    }
    const size_t convergedCount = std::count(converged.begin(), converged.end(), 1);
    EXPECT_GE(convergedCount * 10, seeds.size() * 7) << convergedCount << " of " << seeds.size();
    // Exported points lie on the true surfaces within 1% of their depth.
    const uint64_t pool = f.tracker.pool()->freeCount();
    KitVector<NewMapPointRecord> records;
    records.resize(3);
    f.tracker.exportConverged(records);
    ASSERT_GT(records.size(), seeds.size() / 2);
    EXPECT_GE(f.tracker.pool()->freeCount(), pool + records.size());
    int64_t close = 0;
    for (const NewMapPointRecord& r : records)
    {
        const SlamVec3 X{r.worldPoint[0], r.worldPoint[1], r.worldPoint[2]};
        const double depth = orbit.poses[0].toCamera(X).z;
        close += room.distanceToSurfaces(X) <= 0.01 * depth;
        EXPECT_EQ(r.source >> 16, 7u);
        EXPECT_EQ(r.source & 0xFFFF, 0xFFFFu);  // seeded before the map had the keyframe
        EXPECT_EQ(r.fixedDepth, 0);
    }
    EXPECT_GE(close * 100, static_cast<int64_t>(records.size()) * 95) << close << " of " << records.size();
}

// Seeding and its edges: depth 0 and below seed at 1.0; a keyframe without
// points is still taken and known after the next frame; onKeyframe for
// another map (either half) takes nothing; a fixed-depth pool's candidates
// are converged at once; a kind without candidates seeds none.
TEST(CandidateTracker, SeedingTakesTheKeyframeAndTheDepthGuess)
{
    TrackerFixture f;
    const SlamScene wall = SlamScene::Wall(3, 2.0);
    KitVector<Vec2> points;
    points.pushBack({320, 240});
    points.pushBack({100, 100});
    for (float depth : {0.0f, -2.0f, 2.5f})
    {
        f.tracker.clear();
        KeyframeInput* keyframe = KeyframeAt(wall, f.camera, SlamPose{}, 3);
        f.tracker.addKeyframe(points, keyframe, depth);
        const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, f.camera, SlamPose{}));
        CandidateTrackingStats stats;
        f.tracker.track(frame, SlamPose{}.m, f.map, stats);
        ASSERT_EQ(stats.active + stats.dropped, 2u);
        for (const PointCandidate* candidate : f.tracker.candidates())
        {
            const auto* triangulating = static_cast<const TriangulatingCandidate*>(candidate);
            EXPECT_FLOAT_EQ(triangulating->estimator().depth(), depth > 0 ? depth : 1.0f);
        }
    }
    f.tracker.clear();
    EXPECT_TRUE(f.tracker.isEmpty());
    f.tracker.addKeyframe(KitVector<Vec2>(), KeyframeAt(wall, f.camera, SlamPose{}, 4), 1.0f);
    EXPECT_EQ(f.tracker.incomingKeyframeCount(), 1u);
    EXPECT_TRUE(f.tracker.isEmpty());
    CandidateTrackingStats stats;
    const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, f.camera, SlamPose{}));
    f.tracker.track(frame, SlamPose{}.m, f.map, stats);
    EXPECT_EQ(f.tracker.knownKeyframeCount(), 1u);
    EXPECT_EQ(f.tracker.incomingKeyframeCount(), 0u);
    for (MapHandle other : {MakeMapHandle(2, 1), MakeMapHandle(1, 2)})
    {
        std::unique_ptr<KeyframeInput> refused(KeyframeAt(wall, f.camera, SlamPose{}, 5));
        f.tracker.onKeyframe(other, refused.get(), points, 1.0f);
        EXPECT_EQ(f.tracker.incomingKeyframeCount(), 0u);
        EXPECT_TRUE(f.tracker.isEmpty());
    }
    f.tracker.onKeyframe(MakeMapHandle(1, 1), KeyframeAt(wall, f.camera, SlamPose{}, 5), points, 1.0f);
    EXPECT_FALSE(f.tracker.isEmpty());
    EXPECT_EQ(f.tracker.pendingCount(), 2u);

    SmartPtr<CandidateTracker> fixed = CandidateTracker::create(2, 1, f.context.get());
    auto& fixedTracker = static_cast<EpipolarCandidateTracker&>(*fixed);
    fixedTracker.setCalibration(f.camera);
    fixedTracker.addKeyframe(points, KeyframeAt(wall, f.camera, SlamPose{}, 6), 2.0f);
    const SlamPose moved = SlamPose::lookAt({0.02, 0, 0}, {0.02, 0, 2});
    const ImagePyramid movedFrame = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, f.camera, moved));
    fixedTracker.track(movedFrame, moved.m, f.map, stats);
    KitVector<NewMapPointRecord> records;
    fixedTracker.exportConverged(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fixedDepth, 1);
    EXPECT_FLOAT_EQ(records[0].inverseDepthPrior, 0.5f);
    EXPECT_NEAR(records[0].worldPoint[2], 2.0f, 1e-5f);

    EXPECT_FALSE(CandidateTracker::create(1, 0, f.context.get()));
    SmartPtr<CandidateTracker> none = CandidateTracker::create(2, 5, f.context.get());
    auto& noneTracker = static_cast<EpipolarCandidateTracker&>(*none);
    noneTracker.addKeyframe(points, KeyframeAt(wall, f.camera, SlamPose{}, 8), 1.0f);
    EXPECT_EQ(noneTracker.pendingCount(), 0u);
}

// Lost and dropped: behind a covered lens a candidate survives 20 failed
// frames and the 21st drops it; a candidate whose keyframe is neither in
// the map nor known is dropped silently; export without converged
// candidates writes nothing and discards the candidates that are not ready.
TEST(CandidateTracker, CandidatesLostTooLongOrOrphanedAreDropped)
{
    TrackerFixture f;
    const SlamScene wall = SlamScene::Wall(3, 2.0);
    KitVector<Vec2> points;
    for (float x = 100; x < 560; x += 40)
        points.pushBack({x, 240});
    f.tracker.addKeyframe(points, KeyframeAt(wall, f.camera, SlamPose{}, 3), 1.0f);
    orvex::test::RenderOptions covered;
    covered.covered = true;
    const SlamPose moved = SlamPose::lookAt({0.02, 0, 0}, {0.02, 0, 2});
    const ImagePyramid dark = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, f.camera, moved, covered));
    CandidateTrackingStats stats;
    for (int32_t i = 1; i <= 21; ++i)
    {
        f.tracker.track(dark, moved.m, f.map, stats);
        if (i <= 20)
        {
            EXPECT_EQ(stats.active, points.size()) << i;
            EXPECT_EQ(stats.keptAfterFailure, points.size()) << i;
        }
    }
    EXPECT_EQ(stats.active, 0u);
    EXPECT_EQ(stats.dropped, points.size());
    EXPECT_EQ(stats.failed, points.size());
    EXPECT_EQ(f.tracker.pool()->freeCount(), points.size());

    // Orphans: the map holds the keyframe's tag, then loses it again.
    f.tracker.addKeyframe(points, KeyframeAt(wall, f.camera, SlamPose{}, 9), 1.0f);
    const ImagePyramid frame = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, f.camera, moved));
    const ImagePyramid keyframePyramid = orvex::test::PyramidOf(orvex::test::RenderGrey(wall, f.camera, SlamPose{}));
    SmartPtr<Keyframe> mapped = Keyframe::build(&keyframePyramid, nullptr, nullptr, nullptr, f.camera, SlamPose{}.m,
                                                KeyframeHandle::idOnly(9), nullptr, 1);
    ASSERT_TRUE(f.map.keyframes.insert(mapped));
    f.tracker.track(frame, moved.m, f.map, stats);
    EXPECT_EQ(f.tracker.knownKeyframeCount(), 1u);  // tag 3's record stays, tag 9's went
    EXPECT_GT(stats.active, 0u);
    f.map.keyframes.remove(mapped->handle);
    f.tracker.track(frame, moved.m, f.map, stats);
    EXPECT_EQ(stats.active, 0u);
    EXPECT_EQ(stats.dropped, 0u);  // silently

    f.tracker.addKeyframe(points, KeyframeAt(wall, f.camera, SlamPose{}, 10), 1.0f);
    f.tracker.track(frame, moved.m, f.map, stats);
    ASSERT_GT(f.tracker.candidates().size(), 0u);
    KitVector<NewMapPointRecord> records;
    f.tracker.exportConverged(records);
    EXPECT_EQ(records.size(), 0u);
    EXPECT_EQ(f.tracker.candidates().size(), 0u);  // one observation: none ready
    float mean = 1;
    uint64_t count = 1;
    f.tracker.meanConvergedDepth(moved.m, mean, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mean, 0.0f);
}

// The densifier and its task: the ray helpers, the partner ranking, the
// patch score's refusals, densify's edges (two keyframes, a raised cancel),
// the task's walk per map, and the orbit map made denser by the back end's
// scheduler with points on the room's true surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/SLAMReconstruction/MapDensifier.h"
#include "Tracking/SLAMReconstruction/MapDensifierTask.h"
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"
#include "tests/support/DensifierScenes.h"

namespace
{
using namespace VRIX;
using densifier_test::DensifierRig;

constexpr float kDensifierIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

TEST(MapDensifierRays, TwoRaysMeetAndWeightedRaysIntersect)
{
    // Camera A at the origin, camera B 1 m to the right (t = -C): both see
    // (0.5, 0.2, 4).
    const float poseB[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0};
    const float a[2] = {0.5f / 4, 0.2f / 4}, b[2] = {-0.5f / 4, 0.2f / 4};
    float X[3], quality = -1;
    triangulateRays(kDensifierIdentity, a, poseB, b, X, quality);
    EXPECT_NEAR(X[0], 0.5f, 1e-5f);
    EXPECT_NEAR(X[1], 0.2f, 1e-5f);
    EXPECT_NEAR(X[2], 4.0f, 1e-4f);
    EXPECT_NEAR(quality, 2.0f * std::atan(0.5f / 4.0f), 2e-3f);
    // Parallel rays have no quality.
    triangulateRays(kDensifierIdentity, a, poseB, a, X, quality);
    EXPECT_LT(quality, 1e-3f);

    const float centres[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const float target[3] = {0.3f, -0.4f, 5.0f};
    float directions[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            directions[i][j] = 2.0f * (target[j] - centres[i][j]);
    const float weights[3] = {1.0f, 0.5f, 2.0f};
    float out[3] = {};
    ASSERT_TRUE(intersectRays(centres, directions, weights, 3, out));
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(out[j], target[j], 1e-4f);
    // Refusals leave out alone.
    const float parallel[2][3] = {{0, 0, 1}, {0, 0, 2}};
    const float zeroWeight[3] = {1.0f, 0.0f, 1.0f};
    const float nanWeight[3] = {1.0f, NAN, 1.0f};
    const float none[3][3] = {};
    float kept[3] = {7, 7, 7};
    EXPECT_FALSE(intersectRays(centres, directions, weights, 1, kept));
    EXPECT_FALSE(intersectRays(centres, parallel, weights, 2, kept));
    EXPECT_FALSE(intersectRays(centres, directions, zeroWeight, 3, kept));
    EXPECT_FALSE(intersectRays(centres, directions, nanWeight, 3, kept));
    EXPECT_FALSE(intersectRays(centres, none, weights, 3, kept));
    EXPECT_EQ(kept[0], 7.0f);
}

TEST(MapDensifier, PartnersAreRankedByDistanceAndEqualDistancesScoreAlike)
{
    DensifierRig rig;
    DensifierSettings& settings = rig.context->configuration().densifier;
    settings.weightOverlap = 0.0f;
    MapDensifier densifier(&rig.backend->mapStore(), rig.context->configuration());
    // Keyframes at x = 0, 0.1, ..., 0.4 (table order): nearest first.
    SLAMMap* map = rig.map(rig.bareMap(5));
    std::vector<KeyframeHandle> handles;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { handles.push_back(k->handle); });
    KitVector<SmartPtr<Keyframe>> ranked;
    ASSERT_TRUE(densifier.selectKeyframes(*map, handles[2], 5, ranked));
    ASSERT_EQ(ranked.size(), 5u);
    EXPECT_EQ(ranked[0]->handle, handles[2]);
    // 1 and 3 are both 0.1 away: both score 1, 0 and 4 both 0.
    const KeyframeHandle near[2] = {ranked[1]->handle, ranked[2]->handle};
    EXPECT_TRUE((near[0] == handles[1] && near[1] == handles[3]) || (near[0] == handles[3] && near[1] == handles[1]));
    ASSERT_TRUE(densifier.selectKeyframes(*map, handles[0], 3, ranked));
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[1]->handle, handles[1]);
    EXPECT_EQ(ranked[2]->handle, handles[2]);
    // The reference counts towards the total; fewer than wanted fail, as
    // does a reference the map does not hold.
    EXPECT_TRUE(densifier.selectKeyframes(*map, handles[0], 5, ranked));
    EXPECT_FALSE(densifier.selectKeyframes(*map, handles[0], 6, ranked));
    EXPECT_TRUE(ranked.empty());
    EXPECT_FALSE(densifier.selectKeyframes(*map, KeyframeHandle{}, 2, ranked));

    // All partners equally far (a ring about the reference): the distance
    // scores are all 1, so with the distance weight alone every order is a
    // tie and each partner is listed once.
    SLAMMap* ring = rig.backend->mapStore().createMap();
    const float centres[4][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}};
    for (const auto& c : centres)
    {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -c[0], -c[1], 0};
        ring->keyframes.add(ring->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, rig.camera, pose,
                                                           nullptr, 0));
    }
    std::vector<KeyframeHandle> around;
    ring->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { around.push_back(k->handle); });
    ASSERT_TRUE(densifier.selectKeyframes(*ring, around[0], 4, ranked));
    ASSERT_EQ(ranked.size(), 4u);
    std::vector<uint16_t> ids;
    for (const SmartPtr<Keyframe>& k : ranked)
        ids.push_back(k->handle.id);
    std::sort(ids.begin() + 1, ids.end());
    EXPECT_EQ(ids, (std::vector<uint16_t>{around[0].id, around[1].id, around[2].id, around[3].id}));
}

// The orbit's two first keyframes (with images) for the patch and densify
// tables.
struct OrbitPair : ::testing::Test
{
    DensifierRig rig;
    MapHandle handle = 0;
    SLAMMap* map = nullptr;
    std::vector<SmartPtr<Keyframe>> keyframes;

    void SetUp() override
    {
        handle = rig.orbitMap(3, 6);
        map = rig.map(handle);
        ASSERT_NE(map, nullptr);
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.push_back(k); });
        ASSERT_EQ(keyframes.size(), 3u);
    }
    KitVector<SmartPtr<Keyframe>> list(std::initializer_list<int> which)
    {
        KitVector<SmartPtr<Keyframe>> out;
        for (int i : which)
            out.pushBack(keyframes[size_t(i)]);
        return out;
    }
};

TEST_F(OrbitPair, PatchScoresAndTheirRefusals)
{
    MapDensifier densifier(&rig.backend->mapStore(), rig.context->configuration());
    densifier.setCalibration(map->calibration);
    const Keyframe& a = *keyframes[0];
    // A point on the true surfaces seen at the image centre of keyframe 0.
    const orvex::test::SlamPose& pose = rig.truth[0];
    const orvex::test::SlamPose inverse = pose.inverse();
    const float centre[2] = {160.0f, 120.0f};
    const orvex::test::SlamVec3 eye = pose.centre();
    const orvex::test::SlamVec3 ray{inverse.m[2], inverse.m[5], inverse.m[8]};
    const double t = rig.scene.cast(eye, ray);
    ASSERT_GT(t, 0.0);
    const float X[3] = {float(eye.x + t * ray.x), float(eye.y + t * ray.y), float(eye.z + t * ray.z)};
    float matched[2] = {0, 0};
    // Itself: a near perfect match at the same pixel.
    EXPECT_GE(densifier.patchScore(X, a, centre, a, centre, matched), 125);
    EXPECT_NEAR(matched[0], 160.0f, 0.5f);
    // The next keyframe: a good match where X projects.
    float c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = keyframes[1]->pose.rotation[3 * i] * X[0] + keyframes[1]->pose.rotation[3 * i + 1] * X[1] +
               keyframes[1]->pose.rotation[3 * i + 2] * X[2] + keyframes[1]->pose.translation[i];
    const float seen[2] = {250.0f * c[0] / c[2] + 160.0f, 250.0f * c[1] / c[2] + 120.0f};
    EXPECT_GE(densifier.patchScore(X, a, centre, *keyframes[1], seen, matched), 100);
    EXPECT_NEAR(matched[0], seen[0], 1.0f);
    EXPECT_NEAR(matched[1], seen[1], 1.0f);
    // -1: a point behind the reference.
    const float behind[3] = {float(eye.x - ray.x), float(eye.y - ray.y), float(eye.z - ray.z)};
    EXPECT_EQ(densifier.patchScore(behind, a, centre, a, centre, matched), MapDensifier::kNoWarp);
    // -2: a camera that sees the reference's patch plane edge-on, from its
    // side at X's depth.
    SmartPtr<Keyframe> side(new Keyframe());
    side->pyramid = a.pyramid;
    const orvex::test::SlamVec3 across{X[0] + 3.0 * inverse.m[0], X[1] + 3.0 * inverse.m[3], X[2] + 3.0 * inverse.m[6]};
    const orvex::test::SlamPose edgeOn = orvex::test::SlamPose::lookAt(across, {X[0], X[1], X[2]});
    side->pose.setFromMatrix(edgeOn.m);
    EXPECT_EQ(densifier.patchScore(X, a, centre, *side, centre, matched), MapDensifier::kDegenerateWarp);
    // -3: the patch about a corner pixel leaves the reference image.
    const float corner[2] = {1.0f, 1.0f};
    EXPECT_EQ(densifier.patchScore(X, a, corner, a, centre, matched), MapDensifier::kPatchOutside);
}

TEST_F(OrbitPair, TwoKeyframesMakeNoPointAndARaisedCancelEndsTheRunAtOnce)
{
    MapDensifier densifier(&rig.backend->mapStore(), rig.context->configuration());
    densifier.setCalibration(map->calibration);
    KitVector<DensifiedPoint> out;
    // One keyframe: nothing to do.
    EXPECT_EQ(densifier.densify(list({0}), *map, out, 0), 0);
    // The reference and one partner: hypotheses are found but never kept.
    const int32_t n = densifier.densify(list({0, 1}), *map, out, 0);
    EXPECT_GT(n, 40);
    EXPECT_TRUE(out.empty());
    // With a third keyframe the same candidates make points.
    EXPECT_EQ(densifier.densify(list({0, 1, 2}), *map, out, 0), n);
    EXPECT_FALSE(out.empty());
    for (const DensifiedPoint& p : out)
    {
        ASSERT_GE(p.observations.size(), 3u);
        EXPECT_EQ(p.observations[0].handle, keyframes[0]->handle);
        EXPECT_EQ(p.observations[0].score, 0.0f);
    }
    // A raised cancel: ~0, nothing made, the flag cleared.
    out.clear();
    densifier.cancel();
    EXPECT_EQ(densifier.densify(list({0, 1, 2}), *map, out, 0), ~0);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(densifier.cancelRaised());
    // Detection switched off: no candidates.
    rig.context->configuration().densifier.skipDetection = 1;
    EXPECT_EQ(densifier.densify(list({0, 1, 2}), *map, out, 0), 0);
    EXPECT_TRUE(out.empty());
}

// Partner geometry seen from the room's start, three keyframes each: the
// points made and their median distance from the true surfaces against
// their depth.
struct GeometryRun
{
    uint64_t points = 0;
    double medianError = 1.0;
};

GeometryRun DensifyAt(const orvex::test::SlamVec3 (&centres)[3], double turnDegrees, float minAngle)
{
    DensifierRig rig;
    rig.context->configuration().densifier.minAngle = minAngle;
    std::vector<orvex::test::SlamPose> poses;
    for (int k = 0; k < 3; ++k)
    {
        const orvex::test::SlamVec3 c = centres[k];
        const double turn = k == 2 ? turnDegrees * M_PI / 180.0 : 0.0;
        poses.push_back(orvex::test::SlamPose::lookAt(c, {c.x + 10.0 * std::sin(turn), c.y, c.z + 10.0 * std::cos(turn)}));
    }
    GeometryRun run;
    SLAMMap* map = rig.map(rig.mapAtPoses(poses));
    if (map == nullptr)
        return run;
    KitVector<SmartPtr<Keyframe>> ranked;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { ranked.pushBack(k); });
    MapDensifier densifier(&rig.backend->mapStore(), rig.context->configuration());
    densifier.setCalibration(map->calibration);
    KitVector<DensifiedPoint> out;
    EXPECT_GT(densifier.densify(ranked, *map, out, 0), 0);
    std::vector<double> errors;
    for (const DensifiedPoint& p : out)
        errors.push_back(rig.scene.distanceToSurfaces({p.point[0], p.point[1], p.point[2]}) /
                         poses[0].toCamera({p.point[0], p.point[1], p.point[2]}).z);
    std::sort(errors.begin(), errors.end());
    run.points = out.size();
    if (!errors.empty())
        run.medianError = errors[errors.size() / 2];
    return run;
}

// Partners straight below the reference (every epipolar line vertical)
// make points. A partner turned in place about the reference's centre adds
// no parallax: beside a near partner (2 to 3 degrees) next to no point
// passes the 5-degree test, where a 1-degree test shows the same
// hypotheses are sound (the turn, taken as parallax, would pass them all).
TEST(MapDensifier, APartnerTurnedInPlaceAddsNoParallaxAndVerticalBaselinesAreSearched)
{
    const orvex::test::SlamVec3 below[3] = {{0, 0, 0}, {0, 0.15, 0}, {0, 0.4, 0}};
    const GeometryRun vertical = DensifyAt(below, 0.0, 0.0872665f);
    EXPECT_GT(vertical.points, 20u);
    EXPECT_LT(vertical.medianError, 0.01);
    const orvex::test::SlamVec3 inPlace[3] = {{0, 0, 0}, {0.1, 0, 0}, {0, 0, 0}};
    const GeometryRun turned = DensifyAt(inPlace, 6.0, 0.0872665f);
    const GeometryRun lowered = DensifyAt(inPlace, 6.0, 0.0174533f);
    EXPECT_GT(lowered.points, 20u);
    EXPECT_LT(lowered.medianError, 0.02);
    EXPECT_LT(double(turned.points), 0.1 * double(lowered.points));
}

TEST(MapDensifierTask, EachMapIsWalkedInTableOrderWithItsOwnCursor)
{
    DensifierRig rig;
    SLAMConfiguration& configuration = rig.context->configuration();
    MapDensifierTask* task = MapDensifierTask::create(*rig.backend, rig.context.get());
    ASSERT_NE(task, nullptr);
    EXPECT_STREQ(task->name(), "MapDensifierTask");
    EXPECT_EQ(task->kind(), 8);
    const MapperTaskSchedule& schedule = task->schedule();
    EXPECT_EQ(schedule.period, 1);
    EXPECT_EQ(schedule.limit, 100);
    EXPECT_EQ(schedule.values[0], 1.0f);
    EXPECT_EQ(schedule.values[1], 20.0f);
    EXPECT_EQ(schedule.values[2], 9.0f);
    EXPECT_EQ(schedule.values[3], 0.09f);
    EXPECT_EQ(schedule.values[4], 1.0f);
    EXPECT_EQ(schedule.order, 5);
    EXPECT_FALSE(task->isEnabled());
    configuration.densifierEnabled = 1;
    EXPECT_TRUE(task->isEnabled());

    const MapHandle five = rig.bareMap(5), four = rig.bareMap(4), other = rig.bareMap(6);
    std::vector<uint16_t> order;
    rig.map(five)->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { order.push_back(k->handle.id); });
    // Unknown map, too few keyframes: -1, no cursor moved.
    EXPECT_EQ(task->runOnMap(MakeMapHandle(999, 1)), -1);
    EXPECT_EQ(task->runOnMap(four), -1);
    EXPECT_FALSE(task->cursor(rig.map(four)->id()).valid());
    // Round robin with wrap-around; the other map's cursor is its own.
    std::vector<uint16_t> walked;
    for (int run = 0; run < 7; ++run)
    {
        EXPECT_EQ(task->runOnMap(five), 1);
        walked.push_back(task->cursor(rig.map(five)->id()).id);
        if (run == 2)
        {
            EXPECT_EQ(task->runOnMap(other), 1);
        }
    }
    EXPECT_EQ(walked, (std::vector<uint16_t>{order[0], order[1], order[2], order[3], order[4], order[0], order[1]}));
    std::vector<uint16_t> others;
    rig.map(other)->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { others.push_back(k->handle.id); });
    EXPECT_EQ(task->cursor(rig.map(other)->id()).id, others[0]);
    // The cursor's keyframe removed: the walk restarts at the first.
    SLAMMap* map = rig.map(five);
    map->keyframes.remove(task->cursor(map->id()));
    map->keyframes.add(map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, rig.camera, kDensifierIdentity,
                                                     nullptr, 0));
    EXPECT_EQ(task->runOnMap(five), 1);
    EXPECT_EQ(task->cursor(map->id()).id, order[0]);
    // Without wrap-around the walk ends at the last keyframe and stays there.
    configuration.densifier.wrapAround = 0;
    int32_t last = 0;
    for (int run = 0; run < 6; ++run)
        last = task->runOnMap(other);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(task->cursor(rig.map(other)->id()).id, others.back());
    EXPECT_EQ(task->runOnMap(other), -1);
    // A cancel reaches the densifier only while cancellable.
    configuration.densifier.cancellable = 0;
    task->cancel();
    EXPECT_FALSE(task->densifier().cancelRaised());
    configuration.densifier.cancellable = 1;
    task->cancel();
    EXPECT_TRUE(task->densifier().cancelRaised());
}

TEST(MapDensifierRoad, TheOrbitMapGrowsByAFifthWithPointsOnTheTrueSurfaces)
{
    DensifierRig rig;
    rig.context->configuration().densifierEnabled = 1;
    const MapHandle handle = rig.orbitMap(6, 6);
    SLAMMap* map = rig.map(handle);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->keyframes.liveCount(), 6u);
    std::vector<uint16_t> order;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { order.push_back(k->handle.id); });
    const uint64_t before = map->points.slotCount();
    MapDensifierTask* task = MapDensifierTask::create(*rig.backend, rig.context.get());
    ASSERT_NE(task, nullptr);
    // The back end's scheduler runs it on the activated map.
    ASSERT_TRUE(rig.backend->commandInterface().activateMap(handle, nullptr));
    // Each step takes the next keyframe in table order, the first again
    // after the last. The task runs at most five times between command
    // batches: each step here follows a command, as in the back end's loop.
    auto place = [&](uint16_t id) { return size_t(std::find(order.begin(), order.end(), id) - order.begin()); };
    size_t at = task->cursor(map->id()).valid() ? place(task->cursor(map->id()).id) : order.size() - 1;
    for (int run = 0; run < 7; ++run)
    {
        ASSERT_TRUE(rig.backend->queueEmptyCommand(handle));
        EXPECT_EQ(place(task->cursor(map->id()).id), (at + 1) % order.size());
        at = place(task->cursor(map->id()).id);
        EXPECT_GT(task->lastReport().newPoints, 0);
    }

    // At least a fifth more points, each seen in two or more keyframes
    // with positive scores; their distance to the true surfaces against
    // their depth in the keyframe that sees them first.
    const std::vector<SmartPtr<MapPoint>> made = densifier_test::DensifiedPoints(*map);
    EXPECT_GE(double(made.size()), 0.2 * double(before));
    std::vector<double> errors;
    for (const SmartPtr<MapPoint>& p : made)
    {
        EXPECT_EQ(p->triangulated, 1);
        EXPECT_GE(p->observations.liveCount(), 2u);
        const Observation* first = nullptr;
        p->observations.forEach([&](Observation* o) {
            if (first == nullptr)
                first = o;
        });
        ASSERT_NE(first, nullptr);
        const double depth = orvex::test::SlamPose::of(rig.truth[0].m)
                                 .toCamera({p->position[0], p->position[1], p->position[2]})
                                 .z;
        double seenDepth = depth;
        for (size_t k = 0; k < order.size(); ++k)
            if (first->keyframe->handle.id == order[k])
                seenDepth = rig.truth[k].toCamera({p->position[0], p->position[1], p->position[2]}).z;
        errors.push_back(rig.scene.distanceToSurfaces({p->position[0], p->position[1], p->position[2]}) / seenDepth);
    }
    std::sort(errors.begin(), errors.end());
    ASSERT_FALSE(errors.empty());
    const size_t within = size_t(std::upper_bound(errors.begin(), errors.end(), 0.01) - errors.begin());
    // Measured: 96% within 1% of their depth, the median 0.2% (the guard
    // holds the measured state). The rest: corners near the image borders
    // whose true point few partners see, where a nearer depth gathers
    // chance matches; partners the point is hidden from that still match
    // something; patches across a surface edge; oblique floor patches the
    // image-parallel warp fits poorly; and nearest-partner depths too far
    // off for the further partners' 3-pixel searches to reach the truth.
    EXPECT_GE(double(within), 0.95 * double(errors.size()));
    EXPECT_LT(errors[errors.size() / 2], 0.003);
    EXPECT_GT(map->info().revision, 0);
}

TEST(MapDensifierRoad, AMapOfFourKeyframesIsLeftAlone)
{
    DensifierRig rig;
    rig.context->configuration().densifierEnabled = 1;
    const MapHandle handle = rig.orbitMap(4, 6);
    SLAMMap* map = rig.map(handle);
    ASSERT_NE(map, nullptr);
    const uint64_t before = map->points.slotCount();
    MapDensifierTask* task = MapDensifierTask::create(*rig.backend, rig.context.get());
    ASSERT_TRUE(rig.backend->commandInterface().activateMap(handle, nullptr));
    for (int run = 0; run < 3; ++run)
        rig.backend->runTaskStep();
    EXPECT_EQ(map->points.slotCount(), before);
    EXPECT_FALSE(task->cursor(map->id()).valid());
    EXPECT_EQ(map->info().structuralChanges, 0u);
}
}

// Normals of map points from patches: the candidate direction table, the
// choice of a second view, the scores of candidate normals, and the
// maintenance task on boxes standing on a floor, seen from around them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/PatchNormalFinder.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/PointNormalMaps.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
constexpr double kDegrees = M_PI / 180.0;

using NormalRig = orvex::test::PointNormalRig;

// A camera on a sphere about the target: azimuth and elevation in degrees.
SlamPose Around(SlamVec3 target, double distance, double azimuth, double elevation)
{
    const double a = azimuth * kDegrees, e = elevation * kDegrees;
    return SlamPose::lookAt({target.x + distance * std::cos(e) * std::cos(a),
                             target.y + distance * std::cos(e) * std::sin(a), target.z + distance * std::sin(e)},
                            target);
}

// The world direction of a pixel's ray through a pinhole camera whose
// camera-to-world pose is given.
SlamVec3 RayOf(const SlamPose& toWorld, const CameraCalibration& camera, Vec2 pixel)
{
    const double x = (pixel.x - camera.principalX) / camera.focalX, y = (pixel.y - camera.principalY) / camera.focalY;
    return {toWorld.m[0] * x + toWorld.m[1] * y + toWorld.m[2], toWorld.m[3] * x + toWorld.m[4] * y + toWorld.m[5],
            toWorld.m[6] * x + toWorld.m[7] * y + toWorld.m[8]};
}

double AngleDegrees(const float a[3], SlamVec3 b)
{
    const double dot = a[0] * b.x + a[1] * b.y + a[2] * b.z;
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, dot / (la * lb)))) / kDegrees;
}
}

// The 68 candidates: unit, on the hemisphere z >= 0, ring by ring at polar
// angles of 0 to 90 degrees in steps of 18, with four entries known by value;
// the rest of the table zero. Filling again changes nothing.
TEST(PatchNormalDirections, SixtyEightUnitDirectionsOnSixRings)
{
    FillNormalDirectionTable();
    FillNormalDirectionTable();
    const struct
    {
        int32_t index;
        float x, y, z;
    } given[] = {{0, 0, 0, 1}, {1, 0.309017f, 0, 0.951056f}, {58, 1, 0, 0}, {67, -0.951056f, 0.309017f, 0}};
    for (const auto& g : given)
    {
        const float* d = NormalDirection(g.index);
        EXPECT_NEAR(d[0], g.x, 1e-6f) << g.index;
        EXPECT_NEAR(d[1], g.y, 1e-6f) << g.index;
        EXPECT_NEAR(d[2], g.z, 1e-6f) << g.index;
    }
    const int32_t ringEnds[] = {1, 7, 22, 39, 58, 68};
    int32_t ring = 0;
    for (int32_t i = 0; i < kNormalDirectionCount; ++i)
    {
        if (i == ringEnds[ring])
            ++ring;
        const float* d = NormalDirection(i);
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-6f) << i;
        EXPECT_NEAR(std::acos(std::fmin(1.0f, d[2])) / kDegrees, 18.0 * ring, 1e-3) << i;
    }
    for (int32_t i = kNormalDirectionCount; i < kNormalDirectionCapacity; ++i)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(NormalDirection(i)[c], 0.0f) << i;
}

// The second view of a point at the origin seen by a newest keyframe 5 m
// down -z: the cosine bounds (an exactly representable 0.8 on the bound and
// the float below it; 20.5 and 19.5 degrees with the task's bounds; 70
// degrees beyond 65), the 6-pixel border, depths 2.9 and 3.5 times
// the newest one's, the widest angle first, inactive views, a view from
// behind stopping the search, an invalid point, keyframes without pyramids.
TEST(PatchNormalFinder, SecondViewsKeepTheirBounds)
{
    const ImagePyramid pyramid =
        orvex::test::PyramidOf(orvex::test::RenderGrey(SlamScene::Wall(2, 3), orvex::test::SlamCamera(), SlamPose{}));
    const float newestPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};
    const SlamVec3 origin{0, 0, 0};
    // A camera at the distance looking at the origin, turned by the angle
    // from -z towards +x.
    const auto view = [&](double degrees, double distance) {
        const double a = degrees * kDegrees;
        return SlamPose::lookAt({distance * std::sin(a), 0, -distance * std::cos(a)}, origin);
    };
    struct View
    {
        SlamPose pose;
        Vec2 pixel{320, 240};
        bool pyramid = true;
        bool active = true;
    };
    struct Case
    {
        const char* name;
        std::vector<View> others;
        float maxCosine, minCosine;
        int32_t chosen;  // index into others, -1 for none
        bool valid = true;
        bool newestPyramid = true;
    };
    // (3, 0, -4) lies at cosine 0.8 exactly: both its components are exact.
    const SlamPose at08 = SlamPose::lookAt({3, 0, -4}, origin);
    const float cos20 = PatchNormalFinder::kMaxPairCosine, cos65 = PatchNormalFinder::kMinPairCosine;
    const Case cases[] = {
        {"cosine on the bound", {{at08}}, 0.8f, 0.1f, 0},
        {"cosine a float above the bound", {{at08}}, std::nextafter(0.8f, 0.0f), 0.1f, -1},
        {"20.5 degrees", {{view(20.5, 5)}}, cos20, cos65, 0},
        {"19.5 degrees", {{view(19.5, 5)}}, cos20, cos65, -1},
        {"70 degrees", {{view(70, 5)}}, cos20, cos65, -1},
        {"6 pixels from the left", {{view(30, 5), {6, 240}}}, cos20, cos65, 0},
        {"5 pixels from the left", {{view(30, 5), {5, 240}}}, cos20, cos65, -1},
        {"6 pixels from the bottom", {{view(30, 5), {320, 474}}}, cos20, cos65, 0},
        {"5 pixels from the right", {{view(30, 5), {635, 240}}}, cos20, cos65, -1},
        {"2.9 times as deep", {{view(30, 14.5)}}, cos20, cos65, 0},
        {"3.5 times as deep", {{view(30, 17.5)}}, cos20, cos65, -1},
        {"a third as deep", {{view(30, 5.0 / 3.5)}}, cos20, cos65, -1},
        {"the widest angle", {{view(25, 5)}, {view(50, 5)}, {view(40, 5)}}, cos20, cos65, 1},
        {"an inactive view", {{view(50, 5), {320, 240}, true, false}, {view(25, 5)}}, cos20, cos65, 1},
        {"a view without a pyramid", {{view(50, 5), {320, 240}, false}, {view(25, 5)}}, cos20, cos65, 1},
        {"a view from behind first", {{SlamPose::lookAt({0, 0, 5}, {0, 0, 10})}, {view(30, 5)}}, cos20, cos65, -1},
        {"an invalid point", {{view(30, 5)}}, cos20, cos65, -1, false},
        {"no pyramid at all", {{view(30, 5), {320, 240}, false}}, cos20, cos65, -1, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NormalRig rig;
        MapPoint* point = rig.addPoint(origin);
        point->valid = c.valid ? 1 : 0;
        rig.observe(point, rig.addKeyframe(SlamPose::of(newestPose), c.newestPyramid ? &pyramid : nullptr),
                    {320, 240});
        std::vector<ObservationHandle> handles;
        for (const View& v : c.others)
        {
            handles.push_back(rig.observe(point, rig.addKeyframe(v.pose, v.pyramid ? &pyramid : nullptr), v.pixel));
            if (!v.active)
                point->setObservationActive(handles.back(), false);
        }
        ObservationHandle out{7, 7};
        EXPECT_EQ(ChooseSecondView(newestPose, *point, out, c.maxCosine, c.minCosine), c.chosen >= 0);
        EXPECT_EQ(out, c.chosen >= 0 ? handles[size_t(c.chosen)] : ObservationHandle{});
    }
}

// Scores of the table-top boxes, captured from rings about them at three
// heights: a point of the newest keyframe is scored under every candidate
// between that keyframe and its second view, and the best candidate lies
// within 18 degrees of the true face normal for nine in ten points; the task
// gives the points whose best score passes 0.8 that normal. The edges: an
// empty direction list, indices outside the table, a newest keyframe
// without a pyramid, an invalid point.
TEST(PatchNormalFinder, BestScoresFindTheBoxFaces)
{
    const orvex::test::SlamTableTop table = orvex::test::MakeTableTopScene(4);
    const SlamScene& scene = table.scene;
    NormalRig rig;
    // Made first, so that every point gets its vote.
    PatchNormalFinder* task = PatchNormalFinder::create(*rig.backend);
    ASSERT_NE(task, nullptr);
    const SlamVec3 target{0.05, 0.15, 0.12};
    // Every 30 degrees about the boxes at three heights; the newest
    // keyframe last (the task takes the highest id), facing the tops and the
    // +x and +y sides (the table's directions hold those normals).
    std::vector<std::array<double, 2>> views;
    for (const double elevation : {30.0, 55.0, 78.0})
        for (double azimuth = 0; azimuth < 360; azimuth += 30)
            views.push_back({azimuth, elevation});
    views.push_back({45, 40});
    std::vector<SlamPose> poses;
    std::vector<Keyframe*> keyframes;
    std::vector<ImagePyramid> pyramids;
    pyramids.reserve(views.size());
    for (const auto& v : views)
    {
        poses.push_back(Around(target, 2.2, v[0], v[1]));
        pyramids.push_back(orvex::test::RenderPyramid(scene, rig.camera, poses.back()));
        keyframes.push_back(rig.addKeyframe(poses.back(), &pyramids.back()));
    }
    Keyframe* newest = keyframes.back();
    const SlamPose& newestPose = poses.back();
    const SlamVec3 centre = newestPose.centre();
    const SlamPose toWorld = newestPose.inverse();

    struct Truth
    {
        MapPoint* point;
        ObservationHandle observation;
        SlamVec3 normal;
    };
    std::vector<Truth> truths;
    for (const Vec2 seed : orvex::test::CornerSeeds(pyramids.back().level(0), 8, 40.0))
    {
        const SlamVec3 d = RayOf(toWorld, rig.camera, seed);
        int32_t surface = -1;
        double a = 0, b = 0;
        const double t = scene.cast(centre, d, &surface, &a, &b);
        if (t <= 0 || scene.surfaces()[size_t(surface)].name.rfind("box", 0) != 0)
            continue;
        // Patches whole on one face: 3 cm from its borders.
        const orvex::test::SlamSurface& face = scene.surfaces()[size_t(surface)];
        const double lu = std::sqrt(face.u.x * face.u.x + face.u.y * face.u.y + face.u.z * face.u.z);
        const double lv = std::sqrt(face.v.x * face.v.x + face.v.y * face.v.y + face.v.z * face.v.z);
        if (std::fmin(a, 1 - a) * lu < 0.03 || std::fmin(b, 1 - b) * lv < 0.03)
            continue;
        const SlamVec3 X{centre.x + t * d.x, centre.y + t * d.y, centre.z + t * d.z};
        MapPoint* point = rig.addPoint(X);
        Truth truth{point, rig.observe(point, newest, seed), face.normal};
        if (face.normal.x * (centre.x - X.x) + face.normal.y * (centre.y - X.y) + face.normal.z * (centre.z - X.z) < 0)
            truth.normal = {-face.normal.x, -face.normal.y, -face.normal.z};
        // Every other keyframe that sees it unoccluded, at its true pixel.
        for (size_t k = 0; k + 1 < keyframes.size(); ++k)
        {
            const SlamVec3 c = poses[k].toCamera(X);
            const Vec2 p{float(c.x / c.z * rig.camera.focalX + rig.camera.principalX),
                         float(c.y / c.z * rig.camera.focalY + rig.camera.principalY)};
            const SlamVec3 from = poses[k].centre();
            const SlamVec3 ray{X.x - from.x, X.y - from.y, X.z - from.z};
            if (c.z <= 0 || p.x < 0 || p.y < 0 || p.x >= 640 || p.y >= 480 || scene.cast(from, ray) < 1 - 1e-3)
                continue;
            rig.observe(point, keyframes[k], p);
        }
        truths.push_back(truth);
    }
    ASSERT_GT(truths.size(), 100u);

    PatchNormalContext context;
    context.setCameraModel(rig.camera);
    context.setMap(rig.map);
    FillNormalDirectionTable();
    KitVector<int32_t> all;
    for (int32_t k = 0; k < kNormalDirectionCount; ++k)
        all.pushBack(k);
    float pose[12];
    newest->pose.matrix(pose);
    KitVector<float> scores;
    int32_t paired = 0, close = 0;
    std::vector<MapPoint*> wellScored;
    for (const Truth& truth : truths)
    {
        PatchNormalCandidate candidate{truth.point, newest, nullptr, truth.observation, {}};
        if (!ChooseSecondView(pose, *truth.point, candidate.secondObservation, PatchNormalFinder::kMaxPairCosine,
                              PatchNormalFinder::kMinPairCosine))
            continue;
        candidate.second = truth.point->observations.find(candidate.secondObservation)->keyframe.get();
        ScorePatchNormals(context, candidate, all, scores);
        ASSERT_EQ(scores.size(), all.size());
        const int32_t best = BestNormalDirection(all, scores);
        ASSERT_GE(best, 0);
        ++paired;
        const bool near = AngleDegrees(NormalDirection(int32_t(best)), truth.normal) <= 18.0;
        close += near;
        if (near && scores[uint64_t(best)] > PatchNormalFinder::kDecisionScore)
            wellScored.push_back(truth.point);
    }
    EXPECT_GT(paired, int32_t(truths.size() * 9 / 10));
    // 222 of 224 here, correlating the patches at the pixel (a search of
    // radius 2 about it gave 208: it absorbs most of what tells near
    // directions apart); the widest view is taken.
    EXPECT_GE(close, paired * 9 / 10) << close << " of " << paired;
    std::printf("best directions within 18 degrees: %d of %d\n", close, paired);

    // The task's first run on the same map: one sample per point, and a
    // tentative normal for each point whose best direction wins clearly
    // (a best score tied by a later direction waits for more samples).
    EXPECT_EQ(task->runOnMap(rig.map->handle()), 0);
    const int32_t given = int32_t(task->lastDecisions());
    int32_t faced = 0, tentative = 0;
    for (const Truth& truth : truths)
    {
        const NormalVote* vote = task->voteOf(*rig.map, *truth.point);
        ASSERT_NE(vote, nullptr);
        const int32_t status = truth.point->status.load();
        if (status == PatchNormalFinder::kStatusTentative)
        {
            ++tentative;
            EXPECT_EQ(vote->count, 1);
            faced += AngleDegrees(truth.point->normal, truth.normal) <= 18.0;
        }
        else
            EXPECT_EQ(status, PatchNormalFinder::kStatusEstimating);
    }
    EXPECT_EQ(tentative, given);
    EXPECT_GE(given * 10, int32_t(wellScored.size()) * 9) << given << " of " << wellScored.size();
    EXPECT_GE(faced, given * 9 / 10) << faced << " of " << given;
    std::printf("first run: %d tentative normals (%d within 18 degrees), %zu points scored well\n", given, faced,
                wellScored.size());

    // The edges, on the first paired point.
    const Truth& first = truths.front();
    PatchNormalCandidate candidate{first.point, newest, nullptr, first.observation, {}};
    ASSERT_TRUE(ChooseSecondView(pose, *first.point, candidate.secondObservation, PatchNormalFinder::kMaxPairCosine,
                                 PatchNormalFinder::kMinPairCosine));
    candidate.second = first.point->observations.find(candidate.secondObservation)->keyframe.get();
    ScorePatchNormals(context, candidate, KitVector<int32_t>(), scores);
    EXPECT_TRUE(scores.empty());
    KitVector<int32_t> outside;
    outside.pushBack(-1);
    outside.pushBack(kNormalDirectionCapacity);
    ScorePatchNormals(context, candidate, outside, scores);
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0], kPatchNormalWarpFailed);
    EXPECT_EQ(scores[1], kPatchNormalWarpFailed);
    SmartPtr<KeyframePyramid> kept = newest->pyramid;
    newest->pyramid = nullptr;
    ScorePatchNormals(context, candidate, all, scores);
    ASSERT_EQ(scores.size(), all.size());
    for (float s : scores)
        EXPECT_EQ(s, kPatchNormalWarpFailed);
    newest->pyramid = kept;
    first.point->valid = 0;
    ScorePatchNormals(context, candidate, all, scores);
    EXPECT_TRUE(scores.empty());
}

// A direction across the newest keyframe's ray fails the warp's facing
// test; the wall's own normal, facing the camera, scores a correlation.
TEST(PatchNormalFinder, DirectionsAcrossTheRayScoreAsFailedWarps)
{
    NormalRig rig;
    // The wall z = 3 seen from z = 6: its normal towards the cameras is
    // table entry 0 (0, 0, 1); entry 58 (1, 0, 0) lies across the ray. A
    // second view 25 degrees to the side.
    const SlamScene wall = SlamScene::Wall(5, 3);
    const SlamVec3 X{0, 0, 3};
    const SlamPose newestPose = SlamPose::lookAt({0, 0, 6}, X);
    const SlamPose side = SlamPose::lookAt({3 * std::sin(25 * kDegrees), 0, 3 + 3 * std::cos(25 * kDegrees)}, X);
    const ImagePyramid a = orvex::test::RenderPyramid(wall, rig.camera, newestPose);
    const ImagePyramid b = orvex::test::RenderPyramid(wall, rig.camera, side);
    Keyframe* second = rig.addKeyframe(side, &b);
    Keyframe* newest = rig.addKeyframe(newestPose, &a);
    MapPoint* point = rig.addPoint(X);
    PatchNormalCandidate candidate{point, newest, second, rig.observe(point, newest, {320, 240}), {}};
    const SlamVec3 c = side.toCamera(X);
    candidate.secondObservation =
        rig.observe(point, second, {float(c.x / c.z * 500 + 320), float(c.y / c.z * 500 + 240)});
    PatchNormalContext context;
    context.setCameraModel(rig.camera);
    FillNormalDirectionTable();
    KitVector<int32_t> directions;
    directions.pushBack(58);
    directions.pushBack(0);
    KitVector<float> scores;
    ScorePatchNormals(context, candidate, directions, scores);
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0], kPatchNormalWarpFailed);
    EXPECT_GT(scores[1], 0.9f);
}

namespace
{
// The task made on a synchronous rig before its points, so that each gets
// its vote; a point seen from the side of +z (its views' normal).
struct VoteRig
{
    VoteRig() : task(PatchNormalFinder::create(*rig.backend)) {}
    MapPoint* point(SlamVec3 seenFrom = {0, 0, 1})
    {
        MapPoint* made = rig.addPoint({0, 0, 0});
        const float d[3] = {float(seenFrom.x), float(seenFrom.y), float(seenFrom.z)};
        made->addViewDirection(d);
        return made;
    }
    NormalVoteState& state() { return *task->stateFor(rig.map->handle()); }

    NormalRig rig;
    PatchNormalFinder* task;
};

KitVector<int32_t> AllDirections()
{
    KitVector<int32_t> all;
    for (int32_t d = 0; d < kNormalDirectionCount; ++d)
        all.pushBack(d);
    return all;
}
}

// Samples voted one by one, the status after each: direction 0 at 0.95
// against 0.6 (tentative after one sample, confirmed at the third, when
// 2.85 passes 1.1 x 3 x 0.8); all at 0.6 (no winner: no normal after the
// eleventh); 0.85 alone above 0.8 but never clearly (settled from the
// eighth); a later direction tying the best (second is the previous best:
// no lead, then none); a normal chosen against the views' side stored
// turned. Directions whose mean falls below 0.5 leave the running.
TEST(PatchNormalVotes, SamplesDecideTheStatus)
{
    FillNormalDirectionTable();
    const struct Case
    {
        const char* name;
        float first, second, others;  // scores of directions 0, 1 and the rest
        SlamVec3 seenFrom;
        std::vector<int32_t> statuses;  // after samples 1, 2, ...
        float normalZ;                  // of the last status (0 with none)
    } cases[] = {
        {"0.95 against 0.6", 0.95f, 0.6f, 0.6f, {0, 0, 1}, {5, 5, 10}, 1.0f},
        {"all at 0.6", 0.6f, 0.6f, 0.6f, {0, 0, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}, 0.0f},
        {"0.85, never clear", 0.85f, 0.6f, 0.6f, {0, 0, 1}, {5, 5, 5, 5, 5, 5, 5, 7}, 1.0f},
        {"a later direction ties", 0.85f, 0.85f, 0.3f, {0, 0, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}, 0.0f},
        {"seen from below", 0.95f, 0.6f, 0.6f, {0, 0, -1}, {5}, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoteRig rig;
        MapPoint* point = rig.point(c.seenFrom);
        ASSERT_EQ(point->status.load(), PatchNormalFinder::kStatusEstimating);
        const KitVector<int32_t> all = AllDirections();
        KitVector<float> scores;
        for (int32_t d = 0; d < kNormalDirectionCount; ++d)
            scores.pushBack(d == 0 ? c.first : d == 1 ? c.second : c.others);
        for (size_t k = 0; k < c.statuses.size(); ++k)
        {
            rig.task->voteNormal(rig.state(), *point, all, scores);
            EXPECT_EQ(point->status.load(), c.statuses[k]) << "sample " << k + 1;
        }
        EXPECT_EQ(rig.task->voteOf(*rig.rig.map, *point)->count, int32_t(c.statuses.size()));
        EXPECT_FLOAT_EQ(point->normal[2], c.normalZ);
        EXPECT_FLOAT_EQ(point->normal[0], 0.0f);
    }

    // 0.3 is below half a sample: those directions leave the running, and
    // a second sample's scores for them change nothing.
    VoteRig rig;
    MapPoint* point = rig.point();
    KitVector<float> scores;
    for (int32_t d = 0; d < kNormalDirectionCount; ++d)
        scores.pushBack(d < 3 ? 0.7f : 0.3f);
    rig.task->voteNormal(rig.state(), *point, AllDirections(), scores);
    const NormalVote* vote = rig.task->voteOf(*rig.rig.map, *point);
    for (int32_t d = 0; d < kNormalDirectionCount; ++d)
        EXPECT_EQ(vote->alive[d] != 0, d < 3) << d;
    KitVector<float> high;
    for (int32_t d = 0; d < kNormalDirectionCount; ++d)
        high.pushBack(0.99f);
    rig.task->voteNormal(rig.state(), *point, AllDirections(), high);
    EXPECT_FLOAT_EQ(vote->votes[3], 0.3f);
    EXPECT_FLOAT_EQ(vote->votes[2], 0.7f + 0.99f);
}

// Votes follow the points through the map's events: the first point of a
// map gets number 511 (a block's highest first), the 513th opens a second
// block (1023); a deleted point's number is the next one handed out, and it
// starts afresh; a map that goes takes its state. A point without a vote
// (made before the task) is never voted on; a map whose data slots are all
// taken is skipped for good (every run answers 1); a map of 2 keyframes is
// never estimated.
TEST(PatchNormalVotes, VotesFollowThePoints)
{
    NormalRig rig;
    MapPoint* before = rig.addPoint({0, 0, 1});
    PatchNormalFinder* task = PatchNormalFinder::create(*rig.backend);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->voteOf(*rig.map, *before), nullptr);
    std::vector<MapPoint*> points;
    for (int32_t i = 0; i < 513; ++i)
        points.push_back(rig.addPoint({0.01 * i, 0, 0}));
    NormalVoteState* state = task->stateFor(rig.map->handle());
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->slot, NormalVoteState::kNoSlot);
    EXPECT_EQ(points[0]->problemIndices[state->slot], 511);
    EXPECT_EQ(points[511]->problemIndices[state->slot], 0);
    EXPECT_EQ(points[512]->problemIndices[state->slot], 1023);
    EXPECT_EQ(state->votes.blockCount(), 2u);
    // The vote of a point deleted goes to the next new one, cleared.
    const KitVector<int32_t> all = AllDirections();
    KitVector<float> scores;
    for (int32_t d = 0; d < kNormalDirectionCount; ++d)
        scores.pushBack(0.6f);
    task->voteNormal(*state, *points[7], all, scores);
    const int32_t freed = points[7]->problemIndices[state->slot];
    const SmartPtr<MapPoint> deleted(points[7]);
    ASSERT_TRUE(rig.map->points.removePoint(deleted->handle));
    EXPECT_EQ(deleted->problemIndices[state->slot], NormalVoteState::kNoVote);
    MapPoint* next = rig.addPoint({5, 0, 0});
    EXPECT_EQ(next->problemIndices[state->slot], freed);
    EXPECT_EQ(task->voteOf(*rig.map, *next)->count, 0);
    // Without a vote nothing is voted.
    before->addViewDirection(std::array<float, 3>{0, 0, 1}.data());
    task->voteNormal(*state, *before, all, scores);
    EXPECT_EQ(before->status.load(), PatchNormalFinder::kStatusEstimating);

    // Two keyframes: nothing to estimate (three make a run).
    rig.addKeyframe(SlamPose{}, nullptr);
    rig.addKeyframe(SlamPose{}, nullptr);
    EXPECT_EQ(task->estimateNormals(*state, rig.map->handle()), 0);
    EXPECT_EQ(task->lastDecisions(), 0u);

    // A map released takes its state with it.
    SLAMMap* other = rig.backend->mapStore().createMap();
    other->calibration.assign(rig.camera);
    SmartPtr<MapPoint> added = other->points.createPoint(0, 0, 1);
    ASSERT_TRUE(other->points.addPoint(added));
    const uint16_t otherId = other->id();
    ASSERT_NE(task->stateFor(other->handle()), nullptr);
    task->onMapReleased(other);
    EXPECT_EQ(task->voteOf(*other, *added), nullptr);
    ASSERT_TRUE(rig.backend->mapStore().destroyMap(other->handle()));
    EXPECT_FALSE(rig.backend->mapStore().holdsMapId(otherId));

    // Every data slot taken before the task meets the map: skipped for good.
    SLAMMap* full = rig.backend->mapStore().createMap();
    SmartPtr<SLAMMapListenerHub> hub = rig.backend->mapStore().getMapListenerHub(full->id());
    while (hub->acquirePointSlot() != SLAMMapListenerHub::kNoProblemSlot)
    {
    }
    EXPECT_EQ(task->runOnMap(full->handle()), 1);
    EXPECT_EQ(task->runOnMap(full->handle()), 1);
    EXPECT_EQ(task->stateFor(full->handle())->slot, NormalVoteState::kNoSlot);
}

// The room seen along the orbit, keyframe by keyframe as a mapper makes
// them: each new keyframe sees the points before it that it sees unhidden
// and makes points at its corners (on the room's planes, 3 cm inside a
// face), and the task runs once per keyframe. Of the points sampled three
// times or more, at least four in five reach a normal (status 5, 7 or 10)
// within 15 degrees of their plane's, turned to the side they are seen
// from.
TEST(PatchNormalRoad, PointsOnTheRoomsPlanesGetTheirNormals)
{
    const SlamScene room = SlamScene::Room(11);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    NormalRig rig;
    PatchNormalFinder* task = PatchNormalFinder::create(*rig.backend);
    ASSERT_NE(task, nullptr);
    const CameraCalibration& camera = rig.camera;
    struct Made
    {
        MapPoint* point;
        SlamVec3 position, normal;  // the normal facing the point's first view
    };
    std::vector<Made> made;
    std::vector<SlamPose> poses;
    std::vector<Keyframe*> keyframes;
    std::vector<ImagePyramid> pyramids;
    pyramids.reserve(40);
    auto sees = [&](size_t k, SlamVec3 X, float pixel[2]) {
        return orvex::test::ProjectPinhole(camera, poses[k], X, pixel) && pixel[0] >= 8 && pixel[1] >= 8 &&
               pixel[0] <= camera.width - 8 && pixel[1] <= camera.height - 8 &&
               orvex::test::SeenUnhidden(room, poses[k], X);
    };
    for (uint64_t f = 0; f < orbit.poses.size() && poses.size() < 40; f += 5)
    {
        poses.push_back(orbit.poses[f]);
        pyramids.push_back(orvex::test::RenderPyramid(room, camera, poses.back()));
        keyframes.push_back(rig.addKeyframe(poses.back(), &pyramids.back()));
        const size_t k = keyframes.size() - 1;
        float pixel[2];
        for (const Made& m : made)
            if (sees(k, m.position, pixel))
                rig.observe(m.point, keyframes[k], {pixel[0], pixel[1]});
        const SlamPose toWorld = poses[k].inverse();
        const SlamVec3 centre = poses[k].centre();
        for (const Vec2 seed : orvex::test::CornerSeeds(pyramids.back().level(0), 48, 200.0))
        {
            const SlamVec3 d = RayOf(toWorld, camera, seed);
            int32_t surface = -1;
            double a = 0, b = 0;
            const double t = room.cast(centre, d, &surface, &a, &b);
            if (t <= 0 || surface < 0)
                continue;
            const orvex::test::SlamSurface& face = room.surfaces()[size_t(surface)];
            const double lu = std::sqrt(face.u.x * face.u.x + face.u.y * face.u.y + face.u.z * face.u.z);
            const double lv = std::sqrt(face.v.x * face.v.x + face.v.y * face.v.y + face.v.z * face.v.z);
            if (std::fmin(a, 1 - a) * lu < 0.03 || std::fmin(b, 1 - b) * lv < 0.03)
                continue;
            const SlamVec3 X{centre.x + t * d.x, centre.y + t * d.y, centre.z + t * d.z};
            SlamVec3 n = face.normal;
            if (n.x * (centre.x - X.x) + n.y * (centre.y - X.y) + n.z * (centre.z - X.z) < 0)
                n = {-n.x, -n.y, -n.z};
            MapPoint* point = rig.addPoint(X);
            for (size_t o = 0; o <= k; ++o)
                if (sees(o, X, pixel))
                    rig.observe(point, keyframes[o], {pixel[0], pixel[1]});
            made.push_back({point, X, n});
        }
        if (keyframes.size() >= 3)
        {
            EXPECT_EQ(task->runOnMap(rig.map->handle()), 0);
        }
    }
    int32_t sampled = 0, right = 0, statuses[11] = {};
    for (const Made& m : made)
    {
        const NormalVote* vote = task->voteOf(*rig.map, *m.point);
        ASSERT_NE(vote, nullptr);
        if (vote->count < 3)
            continue;
        ++sampled;
        const int32_t status = m.point->status.load();
        ++statuses[std::min(status, 10)];
        right += (status == 5 || status == 7 || status == 10) && AngleDegrees(m.point->normal, m.normal) <= 15.0;
    }
    ASSERT_GT(sampled, 200);
    EXPECT_GE(right * 5, sampled * 4) << right << " of " << sampled;
    std::printf("%zu points, %d sampled 3 times or more: %d with their plane's normal (status 1: %d, 2: %d, 5: %d, "
                "7: %d, 10: %d)\n",
                made.size(), sampled, right, statuses[1], statuses[2], statuses[5], statuses[7], statuses[10]);
}

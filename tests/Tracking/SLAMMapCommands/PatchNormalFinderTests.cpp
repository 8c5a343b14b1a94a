// Normals of map points from patches: the candidate direction table, the
// choice of a second view, the scores of candidate normals, and the
// maintenance task on boxes standing on a floor, seen from around them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapCommands/PatchNormalFinder.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/PointNormalMaps.h"
#include "tests/support/SlamScenes.h"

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
        const Vec2 n{(seed.x - rig.camera.principalX) / rig.camera.focalX,
                     (seed.y - rig.camera.principalY) / rig.camera.focalY};
        const SlamVec3 d{toWorld.m[0] * n.x + toWorld.m[1] * n.y + toWorld.m[2],
                         toWorld.m[3] * n.x + toWorld.m[4] * n.y + toWorld.m[5],
                         toWorld.m[6] * n.x + toWorld.m[7] * n.y + toWorld.m[8]};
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
    // 208 of 224 here (92.9%; 90.1-93.5% on the scenes of seeds 5 to 7): a
    // pair at 60 degrees or more tells the candidates apart far better than
    // one at 50 (95.8% against 84.7%), and the widest view is taken.
    EXPECT_GE(close, paired * 9 / 10) << close << " of " << paired;

    // The task on the same map gives those points their normals.
    PatchNormalFinder* task = PatchNormalFinder::create(*rig.backend);
    ASSERT_NE(task, nullptr);
    const int32_t given = task->runOnMap(rig.map->handle());
    EXPECT_GE(given, int32_t(wellScored.size()));
    for (MapPoint* point : wellScored)
        EXPECT_GT(point->normal[0] * point->normal[0] + point->normal[1] * point->normal[1] +
                      point->normal[2] * point->normal[2],
                  0.99f);
    int32_t faced = 0;
    for (const Truth& truth : truths)
        if (truth.point->normal[0] != 0 || truth.point->normal[1] != 0 || truth.point->normal[2] != 0)
            faced += AngleDegrees(truth.point->normal, truth.normal) <= 18.0;
    EXPECT_GE(faced, given * 9 / 10);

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

// The map tracker's depth paths: the keyframe depth tracker's choice of
// keyframes (nearest first, a greedy cover of the image) on hand-made
// feature sets, its relocalisation of orbit frames against the room's
// keyframes with depth (and each of its limits refusing one), the keyframes'
// depth costs joining a refinement only where map points are scarce, and the
// volume path's alignment of a frame's depth to a volume filled with the
// room's exact signed distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/MapTracking/KeyframeDepthTracker.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "tests/support/DepthTrackingRoads.h"
#include "tests/support/ExactVolumes.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace depthtracking
{
using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

constexpr float kUnmoved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// ---- the choice of keyframes ---------------------------------------------------------------

// Keyframes made by hand: each holds features that the identity camera
// sees at chosen pixels of the 640 x 480 camera, `perCell` in each grid cell
// of a column range, while the keyframe itself sits a shift along x away.
struct HandKeyframes
{
    CameraCalibration camera = orvex::test::SlamCamera();
    SLAMMapSnapshot snapshot;

    void add(uint16_t id, float shift, int32_t firstColumn, int32_t lastColumn, int32_t perCell,
             int32_t firstRow = 0, int32_t lastRow = KeyframeDepthTracker::kGridRows - 1)
    {
        SmartPtr<SnapshotKeyframe> keyframe(new SnapshotKeyframe());
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -shift, 0, 0};
        keyframe->pose.setFromMatrix(pose);
        keyframe->calibration.assign(camera);
        keyframe->handle = KeyframeHandle{KeyframeHandle::kInvalid, id};
        SmartPtr<ICPFeatureSet> model(new ICPFeatureSet());
        for (int32_t row = firstRow; row <= lastRow; ++row)
            for (int32_t column = firstColumn; column <= lastColumn; ++column)
                for (int32_t k = 0; k < perCell; ++k)
                {
                    const float u = (column + 0.2f + 0.6f * float(k) / float(perCell)) * 40.0f;
                    const float v = (row + 0.5f) * 40.0f;
                    const float z = 2.0f;
                    // Seen by the identity camera at (u, v): in the
                    // keyframe's camera the world point less the shift.
                    ICPFeatureSet::Feature f{{(u - camera.principalX) / camera.focalX * z - shift,
                                              (v - camera.principalY) / camera.focalY * z, z, 0, 0, -1}};
                    model->features.pushBack(f);
                }
        keyframe->features = SmartPtr<KitRefCounted>(model.get());
        ASSERT_TRUE(snapshot.keyframes.insert(keyframe, id));
    }
};

std::vector<uint16_t> ActiveIds(const KeyframeDepthTracker& tracker)
{
    std::vector<uint16_t> ids;
    for (const KeyframeDepthICPCost& cost : tracker.activeCosts())
        if (cost.modelPoints)
            ids.push_back(cost.handle.id);
    return ids;
}

// The nearest keyframe (the pose's own, distance 0) comes first; one
// covering the other half of the image scores its whole count and comes
// next; then a third that lies inside the first one's cells scores 0.3 of
// its count and is chosen only when nothing scores more: with fewer points
// than that the second is chosen again. The selection stays while the map
// and the cover stay, and is replaced once the map changed; a map that
// offers no keyframe with depth leaves none held.
TEST(KeyframeDepthChoice, NearestFirstThenTheBestCover)
{
    KeyframeDepthSettings settings;
    for (const auto& [thirdPerCell, expected] :
         {std::pair<int32_t, std::vector<uint16_t>>{4, {10, 11, 12}}, {1, {10, 11, 11}}})
    {
        HandKeyframes hand;
        hand.add(12, 0.02f, 0, 7, thirdPerCell, 2, 9);  // inside the first's half, the farthest
        hand.add(10, 0.0f, 0, 7, 2);                   // the left half, at the pose
        hand.add(11, 0.01f, 8, 15, 1);                 // the right half
        KeyframeDepthTracker tracker(settings);
        tracker.setCalibration(hand.camera);
        tracker.selectKeyframes(hand.snapshot, kUnmoved);
        ASSERT_EQ(tracker.candidateCosts().size(), 3u);
        EXPECT_EQ(tracker.candidateCosts()[0].handle.id, 10);
        EXPECT_EQ(tracker.candidateCosts()[1].handle.id, 11);
        EXPECT_EQ(ActiveIds(tracker), expected) << thirdPerCell;
        EXPECT_FALSE(tracker.reselectPending());
        const int32_t covered = 96 * 2 + 96 + (expected[2] == 12 ? 64 * thirdPerCell : 96);
        EXPECT_EQ(tracker.lastCoverageSum(), covered);

        // Unchanged: kept. The map changes: replaced (the same choice here).
        tracker.selectKeyframes(hand.snapshot, kUnmoved);
        EXPECT_FALSE(tracker.reselectPending());
        hand.snapshot.revision += 1;
        hand.add(13, 0.5f, 0, 15, 1);
        tracker.selectKeyframes(hand.snapshot, kUnmoved);
        EXPECT_EQ(tracker.candidateCosts().size(), 4u);
        EXPECT_EQ(tracker.candidateCosts()[3].handle.id, 13);
        EXPECT_FALSE(tracker.reselectPending());

        // Another map without keyframes of depth: nothing chosen, and the
        // keyframes of the last map are held no more.
        SLAMMapSnapshot other;
        other.mapId = 2;
        tracker.selectKeyframes(other, kUnmoved);
        EXPECT_TRUE(ActiveIds(tracker).empty());
        EXPECT_FALSE(tracker.hasModel());
    }
}

// A depth image is taken in metres or millimetres; one of another size than
// the camera rescales each held cost's camera to it (the principal point per
// axis, both focal lengths by the wider side's factor); other images and a
// tracker without a model take none.
TEST(KeyframeDepthChoice, DepthImagesOfEitherFormatAndAnySize)
{
    KeyframeDepthSettings settings;
    HandKeyframes hand;
    hand.add(10, 0.0f, 0, 15, 1);
    KeyframeDepthTracker tracker(settings);
    tracker.setCalibration(hand.camera);
    std::vector<uint16_t> millimetres(320 * 240, 2000);
    PointTrackingFrame frame;
    frame.depthMillimetres = millimetres.data();
    frame.depthWidth = 320;
    frame.depthHeight = 240;
    EXPECT_FALSE(tracker.setDepthImage(frame));  // nothing held yet
    tracker.selectKeyframes(hand.snapshot, kUnmoved);
    ASSERT_TRUE(tracker.setDepthImage(frame));
    const KeyframeDepthICPCost& held = tracker.activeCosts()[0];
    EXPECT_EQ(held.calibration.width, 320.0f);
    EXPECT_FLOAT_EQ(held.calibration.focalX, hand.camera.focalX * 0.5f);
    EXPECT_FLOAT_EQ(held.calibration.principalY, hand.camera.principalY * 0.5f);
    EXPECT_EQ(held.depthImageMm.width(), 320);
    EXPECT_EQ(held.depthImage.pixels(), nullptr);
    // Every point of the model is paired at the 2 m the image says.
    KeyframeDepthICPCost cost = held;
    EXPECT_EQ(cost.error(kUnmoved, false), 0.0f);
    EXPECT_EQ(cost.acceptedCount, int32_t(cost.pointCount()));
    tracker.releaseDepthImage();
    EXPECT_EQ(tracker.activeCosts()[0].depthImageMm.pixels(), nullptr);
    EXPECT_FALSE(tracker.setDepthImage(PointTrackingFrame{}));
}

// ---- relocalisation and tracking with depth on the room ------------------------------------

// The room seen from poses of the slow orbit: keyframes (rendered, with
// the true map's points) each with the features of the true surfaces every
// 8th pixel and depth with 0.5% noise, and the snapshot of that map.
class DepthRoom : public ::testing::Test
{
protected:
    static constexpr int32_t kKeyframeFrames[] = {0, 30, 60, 90, 120};

    static void SetUpTestSuite()
    {
        room = new orvex::test::SlamScene(orvex::test::SlamScene::Room(11));
        path = new orvex::test::SlamPath(orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 130));
        map = new SLAMMap(1, 1);
        map->calibration.assign(camera());
        std::vector<SlamPose> poses;
        for (int32_t frame : kKeyframeFrames)
            poses.push_back(path->poses[size_t(frame)]);
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 32;
        orvex::test::FillTrueKeyframeMap(*map, *room, camera(), poses, options);
        ASSERT_EQ(orvex::test::AttachICPMeasurements(*map, *room, camera(), poses, {8, 0.005, 40}),
                  int32_t(std::size(kKeyframeFrames)));
    }
    static void TearDownTestSuite()
    {
        delete map;
        delete path;
        delete room;
        map = nullptr;
        path = nullptr;
        room = nullptr;
    }
    static const CameraCalibration& camera()
    {
        static const CameraCalibration c = orvex::test::SlamCamera();
        return c;
    }
    std::unique_ptr<SLAMMapSnapshot> snapshot() const
    {
        auto s = std::make_unique<SLAMMapSnapshot>();
        s->syncFrom(*map);
        return s;
    }
    // The frame's depth in metres (with the sensor's 0.5% noise) and its
    // grey pyramid.
    struct Frame
    {
        std::vector<float> depth;
        std::shared_ptr<const ImagePyramid> pyramid;
        PointTrackingFrame view() const
        {
            PointTrackingFrame f;
            f.pyramid = pyramid.get();
            f.depthMetres = depth.data();
            f.depthWidth = 640;
            f.depthHeight = 480;
            return f;
        }
    };
    static Frame frameAt(int32_t i, bool withImage = false, double noise = 0.005)
    {
        Frame f;
        f.depth = orvex::test::RenderDepth(*room, camera(), path->poses[size_t(i)]);
        if (noise > 0)
            f.depth = orvex::test::NoisyDepth(f.depth, noise, 500 + uint32_t(i));
        if (withImage)
            f.pyramid = std::make_shared<ImagePyramid>(orvex::test::RenderPyramid(*room, camera(), path->poses[size_t(i)]));
        return f;
    }

    static orvex::test::SlamScene* room;
    static orvex::test::SlamPath* path;
    static SLAMMap* map;
};
orvex::test::SlamScene* DepthRoom::room = nullptr;
orvex::test::SlamPath* DepthRoom::path = nullptr;
SLAMMap* DepthRoom::map = nullptr;

void WithDepthRelocalisation(SLAMConfiguration& c)
{
    c.keyframeDepth.relocalisation = 1;
}

// From 2 cm and 2 degrees off, frames between the keyframes are recovered
// from depth alone to within 3 mm and 0.3 degrees, rated, the pose made the
// tracker's at level 0; every attempt asks for a new selection. (Where the
// camera sees little but the back wall and the floor, in the orbit's first
// 30 frames, the conditioning limit refuses.)
TEST_F(DepthRoom, FramesAreRecoveredFromDepthFromTwoCentimetresOff)
{
    auto s = snapshot();
    SLAMConfiguration configuration;
    WithDepthRelocalisation(configuration);
    PoseTracker tracker(configuration);
    tracker.setCalibration(camera());
    std::mt19937 random(3);
    for (int32_t i : {40, 55, 85, 110})
    {
        const Frame f = frameAt(i);
        const SlamPose& truth = path->poses[size_t(i)];
        const SlamPose start = orvex::test::MovedOffPose(truth, random, 2.0f, 0.02f);
        tracker.setPoseHypothesis(start.m);
        SLAMTrackingResult statistics;
        ASSERT_TRUE(tracker.recover(f.view(), *s, statistics)) << "frame " << i;
        const SlamPose found = SlamPose::of(tracker.pose());
        EXPECT_LT(orvex::test::CentreDistance(found, truth), 0.003) << i;
        EXPECT_LT(orvex::test::RotationDegrees(found, truth), 0.3) << i;
        EXPECT_TRUE(tracker.poseValid());
        EXPECT_EQ(tracker.currentLevel(), 0);
        EXPECT_GE(tracker.recoveryQuality(), 1);
        const DepthRelocalisationRecord& r = tracker.depthRecord();
        EXPECT_TRUE(r.accepted);
        EXPECT_GT(r.usedPoints, 1000u);
        EXPECT_TRUE(tracker.depthTracker().reselectPending());
        std::printf("depth recovery %d: %.2f mm %.3f deg, rms %.4f coverage %.2f conditioning %.2f, quality %d\n", i,
                    1000 * orvex::test::CentreDistance(found, truth), orvex::test::RotationDegrees(found, truth), r.rms,
                    r.coverage, r.conditioning, tracker.recoveryQuality());
    }
    // Switched off (the default), or without depth: nothing.
    const SLAMConfiguration defaults;
    PoseTracker off(defaults);
    off.setCalibration(camera());
    off.setPoseHypothesis(path->poses[40].m);
    SLAMTrackingResult statistics;
    EXPECT_FALSE(off.recover(frameAt(40).view(), *s, statistics));
    EXPECT_FALSE(tracker.recover(PointTrackingFrame{}, *s, statistics));
}

// Each acceptance limit, set just past what a good relocalisation reaches,
// refuses it (nothing of the tracker's pose changes); the error limit of
// 0.01 refuses a frame of six times the sensor's noise, and the next
// selection replaces the held keyframes.
TEST_F(DepthRoom, EachLimitOfADepthRelocalisationRefusesOne)
{
    auto s = snapshot();
    const Frame f = frameAt(45);
    std::mt19937 random(5);
    const SlamPose start = orvex::test::MovedOffPose(path->poses[45], random, 2.0f, 0.02f);
    SLAMConfiguration base;
    WithDepthRelocalisation(base);
    DepthRelocalisationRecord good;
    {
        KeyframeDepthTracker tracker(base.keyframeDepth);
        tracker.setCalibration(camera());
        tracker.selectKeyframes(*s, start.m);
        ASSERT_TRUE(tracker.relocalise(f.view(), start.m, good));
    }
    const float inliers = float(good.usedPoints) / float(good.projectedPoints);
    struct Limit
    {
        const char* name;
        void (*set)(KeyframeDepthSettings&, const DepthRelocalisationRecord&, float);
    };
    for (const Limit& limit :
         {Limit{"RMS error", [](KeyframeDepthSettings& k, const DepthRelocalisationRecord& r, float) { k.maxRms = 0.95f * r.rms; }},
          Limit{"coverage", [](KeyframeDepthSettings& k, const DepthRelocalisationRecord& r, float) { k.minCoverage = r.coverage + 0.01f; }},
          Limit{"inlier ratio", [](KeyframeDepthSettings& k, const DepthRelocalisationRecord&, float i) { k.minInlierRatio = i + 0.01f; }},
          Limit{"conditioning",
                [](KeyframeDepthSettings& k, const DepthRelocalisationRecord& r, float) { k.maxConditioning = 0.95f * r.conditioning; }}})
    {
        SCOPED_TRACE(limit.name);
        SLAMConfiguration configuration = base;
        limit.set(configuration.keyframeDepth, good, inliers);
        PoseTracker tracker(configuration);
        tracker.setCalibration(camera());
        tracker.setPose(start.m, 1);
        SLAMTrackingResult statistics;
        EXPECT_FALSE(tracker.recover(f.view(), *s, statistics));
        EXPECT_FALSE(tracker.depthRecord().accepted);
        EXPECT_EQ(std::memcmp(tracker.pose(), start.m, sizeof(start.m)), 0);
        EXPECT_EQ(tracker.currentLevel(), 1);
    }
    // Six times the sensor's noise: an RMS above 0.01.
    const Frame noisy = frameAt(45, false, 0.03);
    KeyframeDepthTracker tracker(base.keyframeDepth);
    tracker.setCalibration(camera());
    tracker.selectKeyframes(*s, start.m);
    DepthRelocalisationRecord r;
    EXPECT_FALSE(tracker.relocalise(noisy.view(), start.m, r));
    EXPECT_GT(r.rms, base.keyframeDepth.maxRms);
    std::printf("noisy depth: rms %.4f\n", r.rms);
    EXPECT_TRUE(tracker.reselectPending());
    tracker.selectKeyframes(*s, start.m);
    EXPECT_FALSE(tracker.reselectPending());
}

// With keyframe depth tracking on, the keyframes' depth costs join a level's
// refinement only while the level measures fewer than 25 points (the final
// pass fewer than 50): with the map thinned to 22 points they join and the
// frame tracks close to the truth; with the whole map they never join.
TEST_F(DepthRoom, KeyframeDepthJoinsRefinementsOnlyWherePointsAreScarce)
{
    SLAMConfiguration configuration;
    configuration.pointSelectionSeed = 5;
    configuration.keyframeDepth.trackingEnabled = 1;
    const int32_t i = 40;
    const Frame f = frameAt(i, true);
    for (bool thinned : {false, true})
    {
        SCOPED_TRACE(thinned ? "22 points" : "every point");
        auto s = snapshot();
        if (thinned)
        {
            // Keep 22 points spread over the image, each seen from the
            // keyframe nearest the frame (frame 30's) and inside the frame.
            std::vector<MapPointSnapshot*> seen;
            s->pointTable.forEach([&](MapPointSnapshot* p) {
                float pixel[2];
                const SlamVec3 X{p->position[0], p->position[1], p->position[2]};
                const bool fromNearest = std::any_of(p->observations.begin(), p->observations.end(),
                                                     [](const SnapshotObservation& o) { return o.keyframeHandle.id == 1; });
                if (fromNearest && orvex::test::ProjectPinhole(camera(), path->poses[i], X, pixel) && pixel[0] > 40 &&
                    pixel[1] > 40 && pixel[0] < 600 && pixel[1] < 440)
                    seen.push_back(p);
            });
            ASSERT_GT(seen.size(), 100u);
            std::vector<MapPointSnapshot*> kept;
            for (size_t k = 0; k < 22; ++k)
                kept.push_back(seen[k * seen.size() / 22]);
            std::vector<MapPointSnapshot*> all;
            s->pointTable.forEach([&](MapPointSnapshot* p) { all.push_back(p); });
            for (MapPointSnapshot* p : all)
            {
                if (std::find(kept.begin(), kept.end(), p) != kept.end())
                    continue;
                MapPointSnapshot* removed = nullptr;
                ASSERT_TRUE(s->pointTable.remove(p->handle, &removed));
                delete removed;
            }
        }
        PoseTracker tracker(configuration);
        tracker.setCalibration(camera());
        tracker.setPoseHypothesis(path->poses[i - 1].m);
        SLAMTrackingResult statistics;
        int32_t state = 0;
        float error = 0;
        const bool tracked = tracker.trackAgainstMap(f.view(), *s, statistics, state, error);
        const DepthTrackingTotals& totals = tracker.depthTotals();
        if (thinned)
        {
            ASSERT_TRUE(tracked);
            EXPECT_GT(totals.rows, 1000u);
            EXPECT_GT(totals.modelPoints, totals.rows);
            const SlamPose found = SlamPose::of(tracker.pose());
            EXPECT_LT(orvex::test::CentreDistance(found, path->poses[i]), 0.01);
            EXPECT_LT(orvex::test::RotationDegrees(found, path->poses[i]), 0.3);
        }
        else
        {
            EXPECT_TRUE(tracked);
            EXPECT_EQ(totals.rows, 0u);
        }
        // The frame's pixels are let go once it is done.
        for (const KeyframeDepthICPCost& cost : tracker.depthTracker().activeCosts())
            EXPECT_EQ(cost.depthImage.pixels(), nullptr);
    }
}

// ---- the volume ------------------------------------------------------------------------------

// From 2 cm and a degree off, a frame's depth (with the sensor's 0.5% noise)
// aligned to the exact volume lands within a third of a voxel of the truth
// (planes are exact under trilinear sampling; only the room's corners and
// the box edges err), the pose made the tracker's at level 0
// with state 3; switched off (the default), without a volume or without
// depth, nothing is tracked.
TEST_F(DepthRoom, TrackingFromMotionAlignsDepthToTheVolume)
{
    const float voxel = 0.02f;
    const int32_t i = 50;
    const SlamPose& truth = path->poses[size_t(i)];
    const Frame f = frameAt(i);
    auto s = snapshot();
    // 2 cm voxels, the distance truncated at 10 cm.
    SmartPtr<SharedVoxelGrid> volume =
        orvex::test::ExactVolume(*room, camera(), truth, frameAt(i, false, 0.0).depth, voxel, 0.1f);
    ASSERT_GT(volume->grid().blockCount(), 100u);
    SLAMConfiguration configuration;
    configuration.volumeTracker.enabled = 1;
    PoseTracker tracker(configuration);
    tracker.setCalibration(camera());
    std::mt19937 random(8);
    SLAMTrackingResult statistics;
    int32_t state = 0;
    float error = 0;
    for (int32_t trial = 0; trial < 3; ++trial)
    {
        const SlamPose start = orvex::test::MovedOffPose(truth, random, 1.0f, 0.02f);
        tracker.setPoseHypothesis(start.m);
        EXPECT_FALSE(tracker.trackFromMotion(f.view(), *s, statistics, state, error)) << "no volume yet";
        s->voxelGrid = SmartPtr<KitRefCounted>(volume.get());
        ASSERT_TRUE(tracker.trackFromMotion(f.view(), *s, statistics, state, error)) << trial;
        const SlamPose found = SlamPose::of(tracker.pose());
        EXPECT_LT(orvex::test::CentreDistance(found, truth), voxel / 3) << trial;
        EXPECT_LT(orvex::test::RotationDegrees(found, truth), 0.1) << trial;
        EXPECT_EQ(state, 3);
        EXPECT_EQ(tracker.currentLevel(), 0);
        EXPECT_TRUE(tracker.poseValid());
        EXPECT_GT(tracker.volumeTracker().sampleCount(), 5000u);
        std::printf("volume alignment %d from %.1f mm: %.3f mm %.4f deg, %lu samples, mean distance %.6f\n", trial, 1000 * orvex::test::CentreDistance(start, truth),
                    1000 * orvex::test::CentreDistance(found, truth), orvex::test::RotationDegrees(found, truth),
                    (unsigned long)tracker.volumeTracker().sampleCount(), error);
        s->voxelGrid.reset();
    }
    s->voxelGrid = SmartPtr<KitRefCounted>(volume.get());
    EXPECT_FALSE(tracker.trackFromMotion(PointTrackingFrame{}, *s, statistics, state, error));
    const SLAMConfiguration defaults;
    PoseTracker off(defaults);
    off.setCalibration(camera());
    off.setPoseHypothesis(truth.m);
    EXPECT_FALSE(off.trackFromMotion(f.view(), *s, statistics, state, error));
}
}

namespace depthtracking
{
// In the depth-tracking mode (the volume tracker's own switch off) the
// orbit's frames about the volume's view follow the truth, each from the
// last one's pose, within the volume alignment's bounds: "DEPTH-FLOAT" and
// "DEPTH-USHORT" frames (0.5% noise), at the camera's 640 x 480 and at
// 320 x 240, whose camera matrix the tracker halves.
TEST_F(DepthRoom, TheDepthTrackingModeFollowsTheOrbitInEitherFormatAndSize)
{
    const float voxel = 0.02f;
    const SlamPose& centre = path->poses[50];
    auto s = snapshot();
    s->voxelGrid = SmartPtr<KitRefCounted>(
        orvex::test::ExactVolume(*room, camera(), centre, frameAt(50, false, 0.0).depth, voxel, 0.1f).get());
    const CameraCalibration half = orvex::test::SlamHalfCamera(camera());
    for (const bool millimetres : {false, true})
        for (const bool halfSize : {false, true})
        {
            const orvex::test::DepthFollowFigures f = orvex::test::FollowInDepthTrackingMode(
                *room, *path, camera(), halfSize ? half : camera(), *s, 46, 54, millimetres, 900);
            ASSERT_TRUE(f.tracked) << millimetres << halfSize;
            std::printf("depth-tracking mode (%s, %s): worst %.2f mm %.3f deg over frames 46-54\n",
                        millimetres ? "DEPTH-USHORT" : "DEPTH-FLOAT", halfSize ? "320 x 240" : "640 x 480",
                        1000 * f.worstMetres, f.worstDegrees);
            EXPECT_LT(f.worstMetres, voxel / 3) << millimetres << halfSize;
            EXPECT_LT(f.worstDegrees, 0.1) << millimetres << halfSize;
        }
}
}

namespace depthtracking
{
// The tracked points' depth as a small term (weight 0.01) of the map
// tracker's refinement: frames of the orbit, each tracked from the last
// frame's true pose, with and without it, on map points 1 cm off (as a
// mapper leaves them): the per-frame relative error with it is below the
// one without (the ratio printed; 0.65-0.92 over point choices).
TEST_F(DepthRoom, TheDepthSampleTermLowersThePerFrameError)
{
    auto s = snapshot();
    // A map's points as a mapper leaves them: each 1 cm off.
    std::mt19937 random(17);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    s->pointTable.forEach([&](MapPointSnapshot* p) {
        for (float& x : p->position)
            x += noise(random);
    });
    double rmse[2] = {0, 0}, degrees[2] = {0, 0};
    for (const bool withDepth : {false, true})
    {
        SLAMConfiguration configuration;
        configuration.pointDepth.enabled = withDepth ? 1 : 0;
        // The same choice of points in both runs.
        configuration.pointSelectionSeed = 5;
        EXPECT_EQ(configuration.pointDepth.weight, 0.01f);
        PoseTracker tracker(configuration);
        tracker.setCalibration(camera());
        std::vector<SlamPose> estimated, truth;
        for (int32_t i = 40; i <= 64; i += 2)
        {
            const Frame f = frameAt(i, true);
            tracker.reset();
            tracker.setPoseHypothesis(path->poses[size_t(i - 1)].m);
            SLAMTrackingResult statistics;
            int32_t state = 0;
            float error = 0;
            ASSERT_TRUE(tracker.trackAgainstMap(f.view(), *s, statistics, state, error)) << i;
            if (withDepth)
            {
                EXPECT_GT(tracker.pointDepthCost().samples().size(), 20u) << i;
            }
            estimated.push_back(SlamPose::of(tracker.pose()));
            truth.push_back(path->poses[size_t(i)]);
        }
        orvex::test::RelativePoseError(estimated, truth, 1, rmse[withDepth], degrees[withDepth]);
    }
    std::printf("depth sample term: relative error %.3f mm %.4f deg without, %.3f mm %.4f deg with (ratio %.2f)\n",
                1000 * rmse[0], degrees[0], 1000 * rmse[1], degrees[1], rmse[1] / rmse[0]);
    EXPECT_LT(rmse[1], rmse[0]);
}
}

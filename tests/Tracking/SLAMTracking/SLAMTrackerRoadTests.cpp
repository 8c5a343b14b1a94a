// The SLAM tracker's road through a tracking graph: an "ImageSequence"
// source replays a path of the test room written at test time, the tracker
// tracks it against the room's true map held by the graph's SLAMMapper, and
// its published poses are compared with the true path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/ImageSequence.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrackerRoads.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::SlamPose;

namespace
{
using orvex::test::FrameFile;
using orvex::test::FrameTime;
using orvex::test::RepeatFrames;
using orvex::test::RoadCamera;
using orvex::test::RoadOptions;
using orvex::test::WriteFrames;
using Road = orvex::test::TrackerRoad;

// The mean depth of the scene along the poses (every pixel's true depth).
double MeanSceneDepth(const orvex::test::SlamScene& room, const std::vector<SlamPose>& poses)
{
    double sum = 0;
    uint64_t n = 0;
    for (const SlamPose& pose : poses)
        for (float z : orvex::test::RenderDepth(room, RoadCamera(), pose))
            if (z > 0)
            {
                sum += z;
                ++n;
            }
    return n > 0 ? sum / double(n) : 0.0;
}

// Frame k of the sequence processed, taking at least minimum seconds (a
// camera's pace).
void StepAtPace(Road& road, double minimum)
{
    const auto start = std::chrono::steady_clock::now();
    road.step();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (spent.count() < minimum)
        std::this_thread::sleep_for(std::chrono::duration<double>(minimum - spent.count()));
}
}

class SLAMTrackerRoad : public orvex::test::TempFolderTest
{
public:
    SLAMTrackerRoad() : TempFolderTest("slam-tracker-road") {}
};

// The main road: a loop before the table twice round, its true map (a
// keyframe every 35th frame of the lap) in the mapper. The first lap is
// tracked from a pose hint of its first frame; in the second the lens is
// covered for a second at ten places. Covered, the core reports state 0 and
// nothing is published; once free, the small-image relocaliser finds the
// camera again (state 6, the one pose with flags 0x81) within 5 frames from
// a thumbnail the first lap kept within 5 cm and 5 degrees, and the next 30
// frames are within the bound the whole road keeps: an ATE below 0.5% of
// the scene's mean depth.
TEST_F(SLAMTrackerRoad, TheLoopIsTrackedAndFoundAgainAfterEachCover)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kLap = 680, kCovers = 10, kDark = 30, kReach = 5, kAfter = 30;
    const orvex::test::SlamPath loop = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, kLap + 1);
    std::vector<SlamPose> keyPoses;
    for (int32_t i = 0; i < kLap; i += 35)
        keyPoses.push_back(loop.poses[size_t(i)]);
    std::vector<SlamPose> poses;
    for (int32_t k = 0; k < 2 * kLap; ++k)
        poses.push_back(loop.poses[size_t(k % kLap)]);
    std::vector<bool> covered(poses.size(), false);
    // Cover c ends at frame end[c] of the second lap.
    std::vector<int32_t> end;
    for (int32_t c = 0; c < kCovers; ++c)
    {
        end.push_back(kLap + 40 + c * (kLap - 50) / kCovers);
        for (int32_t k = end.back() - kDark; k < end.back(); ++k)
            covered[size_t(k)] = true;
    }
    WriteFrames(folder, room, poses, covered, 0, kLap);
    const double bound = 0.005 * MeanSceneDepth(room, keyPoses);

    Road road(folder, room, RoadOptions{keyPoses});
    road.tracker->findInterface<ISLAMTracker>()->setPose(poses[0].m);
    std::vector<SlamPose> estimated(poses.size());
    std::vector<bool> valid(poses.size(), false);
    auto record = [&](int32_t k) {
        const std::vector<SmartPtr<AttributePose>> found = road.published(k);
        if (found.empty())
            return found;
        valid[size_t(k)] = true;
        estimated[size_t(k)] = SlamPose::of(found[0]->pose());
        return found;
    };
    // A thumbnail is kept at most every 300 ms: at a camera's pace of 10 ms
    // a frame, at least every 30th frame of the lap (7 cm).
    for (int32_t k = 0; k < kLap; ++k)
    {
        StepAtPace(road, 0.010);
        const std::vector<SmartPtr<AttributePose>> found = record(k);
        ASSERT_EQ(found.size(), 2u) << k;
        // The share of the half-size frame the tracked points' squares cover
        // goes with the first pose only.
        EXPECT_GT(found[0]->getAuxiliary1(), 0.05f) << k;
        EXPECT_LE(found[0]->getAuxiliary1(), 1.0f) << k;
        EXPECT_EQ(found[1]->getAuxiliary1(), -1.0f) << k;
        EXPECT_TRUE(found[0]->note().equals(SLAMTracker::kPoseNote)) << k;
    }
    const SBIRelocaliser& relocaliser = *road.tracker->trackingCore()->frontEnd()->relocaliser();
    std::vector<SlamPose> kept;
    for (uint64_t i = 0; i < relocaliser.keptCount(); ++i)
        kept.push_back(SlamPose::of(relocaliser.keyframe(i).pose));

    // The second lap: the first lap's frames again, dark where covered.
    RepeatFrames(folder, room, covered, kLap, kLap, kLap);
    int32_t k = kLap;
    for (int32_t c = 0; c < kCovers; ++c)
    {
        SCOPED_TRACE("cover " + std::to_string(c));
        // Within the thumbnails' reach of a kept view.
        double nearest = 1e9, degrees = 1e9;
        for (const SlamPose& view : kept)
            if (orvex::test::CentreDistance(view, poses[size_t(end[c])]) < nearest)
            {
                nearest = orvex::test::CentreDistance(view, poses[size_t(end[c])]);
                degrees = orvex::test::RotationDegrees(view, poses[size_t(end[c])]);
            }
        ASSERT_LT(nearest, 0.05);
        ASSERT_LT(degrees, 5.0);
        for (; k < end[c]; ++k)
        {
            road.step();
            record(k);
            if (covered[size_t(k)])
            {
                EXPECT_EQ(road.tracker->trackingCore()->state(), 0) << k;
                EXPECT_FALSE(valid[size_t(k)]) << k;
            }
        }
        int32_t found = -1;
        for (; k < end[c] + kReach && found < 0; ++k)
        {
            road.step();
            const std::vector<SmartPtr<AttributePose>> published = record(k);
            if (road.tracker->trackingCore()->state() == SLAMFrontEnd::kRelocalised)
            {
                found = k;
                ASSERT_EQ(published.size(), 1u);
                EXPECT_EQ(published[0]->flags(), 0x81u);
                EXPECT_GT(published[0]->getAuxiliary1(), 0.05f);
            }
        }
        ASSERT_GE(found, 0) << "not relocalised within " << kReach << " frames";
        for (const int32_t last = k + kAfter; k < last; ++k)
        {
            road.step();
            ASSERT_FALSE(record(k).empty()) << k;
            EXPECT_LT(orvex::test::CentreDistance(estimated[size_t(k)], poses[size_t(k)]), bound) << k;
        }
        std::printf("cover %d: relocalised %d frames after, %.1f mm from a kept view\n", c, found - end[c],
                    nearest * 1000);
    }
    for (; k < 2 * kLap; ++k)
    {
        road.step();
        record(k);
    }
    const orvex::test::TrajectoryError ate = orvex::test::AbsoluteTrajectoryError(estimated, poses, false, &valid);
    EXPECT_LT(ate.rmse, bound);
    std::printf("loop: ATE %.2f mm (bound %.2f mm), %llu kept thumbnails\n", ate.rmse * 1000, bound * 1000,
                (unsigned long long)kept.size());
}

namespace
{
// A motion model's prediction of frame k: the last published pose turned
// by the frame's rotation as a gyroscope gives it (here exact), named after
// the map, published before the frame is stepped.
void PublishGyroPrior(Road& road, const SlamPose& last, const SlamPose& from, const SlamPose& to, int64_t k)
{
    SlamPose turn = orvex::test::RelativePose(from, to);
    turn.m[9] = turn.m[10] = turn.m[11] = 0.0f;
    const SlamPose prior = orvex::test::RelativePose(last.inverse(), turn);
    SmartPtr<AttributePose> attribute(road.graph->attributePool().acquire<AttributePose>());
    attribute->setName("room");
    attribute->setSource("MotionModelGyroscopePrediction");
    attribute->setFlags(0x1);
    attribute->setDataTime(FrameTime(k));
    attribute->setPose(prior.m);
    road.graph->store().publish(attribute.get());
}
}

// The fast shake about the start (up to 3 degrees a frame) through the
// node, with a gyroscope's prior in the store each frame, keeps the map
// tracker's bounds on it: 90% of the frames tracked within 0.3 degrees; the
// turn about the camera centre alone is tracked within the orbit's bound
// and its frame-to-frame turns within a tenth of a degree.
TEST_F(SLAMTrackerRoad, FastShakeAndPureRotationKeepTheirBoundsThroughTheNode)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    const struct
    {
        orvex::test::SlamPathKind kind;
        int32_t frames, keyframeStep;
        bool gyroscope;
    } rows[] = {{orvex::test::SlamPathKind::kFastShake, 30, 15, true},
                {orvex::test::SlamPathKind::kPureRotation, 60, 10, false}};
    for (const auto& row : rows)
    {
        const orvex::test::SlamPath path = orvex::test::MakeSlamPath(row.kind, row.frames);
        SCOPED_TRACE(path.name);
        const std::string folder = this->folder + "/" + path.name;
        std::filesystem::create_directories(folder);
        std::vector<SlamPose> keyPoses;
        for (int32_t i = 0; i < row.frames; i += row.keyframeStep)
            keyPoses.push_back(path.poses[size_t(i)]);
        WriteFrames(folder, room, path.poses, path.covered, 0, row.frames);
        Road road(folder, room, RoadOptions{keyPoses});
        road.tracker->findInterface<ISLAMTracker>()->setPose(path.poses[0].m);
        std::vector<SlamPose> estimated(path.poses.size());
        std::vector<bool> valid(path.poses.size(), false);
        SlamPose last = path.poses[0];
        int32_t within = 0;
        for (int32_t k = 0; k < row.frames; ++k)
        {
            if (row.gyroscope && k > 0)
                PublishGyroPrior(road, last, path.poses[size_t(k - 1)], path.poses[size_t(k)], k);
            road.step();
            const std::vector<SmartPtr<AttributePose>> found = road.published(k);
            for (const SmartPtr<AttributePose>& pose : found)
                if (pose->hasFlags(0x1) && pose->source().equals("SLAMTracker"))
                {
                    valid[size_t(k)] = true;
                    last = estimated[size_t(k)] = SlamPose::of(pose->pose());
                }
            if (valid[size_t(k)] && orvex::test::RotationDegrees(estimated[size_t(k)], path.poses[size_t(k)]) < 0.3)
                ++within;
        }
        double translation = 0, degrees = 0;
        orvex::test::RelativePoseError(estimated, path.poses, 1, translation, degrees);
        const orvex::test::TrajectoryError ate =
            orvex::test::AbsoluteTrajectoryError(estimated, path.poses, false, &valid);
        std::printf("%s: %d of %d within 0.3 degrees; ATE %.2f mm, RPE %.2f mm %.3f deg\n", path.name.c_str(), within,
                    row.frames, ate.rmse * 1000, translation * 1000, degrees);
        EXPECT_GE(within * 10, row.frames * 9);
        if (!row.gyroscope)
        {
            EXPECT_LT(ate.rmse, 0.005 * MeanSceneDepth(room, keyPoses));
            EXPECT_LT(degrees, 0.1);
        }
    }
}

namespace
{
// The camera's calibration as the camera node publishes it into the graph.
void PublishCalibration(NodeGraph& graph, const CameraCalibration& camera)
{
    const struct
    {
        const char* name;
        float values[2];
    } attributes[] = {{"camera-size", {camera.width, camera.height}},
                      {"camera-principal-point", {camera.principalX, camera.principalY}},
                      {"camera-focal-length", {camera.focalX, camera.focalY}}};
    for (const auto& a : attributes)
    {
        SmartPtr<AttributeVec2F> attribute(graph.attributePool().acquire<AttributeVec2F>());
        attribute->setName(a.name);
        attribute->setSource("camera");
        attribute->setCreationTime(KitTimestamp::now());
        attribute->set(a.values);
        graph.store().publish(attribute.get());
    }
}
}

// Frames the node cannot take are skipped with nothing published, each
// check tried again on the next frame: no calibration (read from the graph
// once the camera publishes one), no map chosen, no mapper in the graph;
// and a step with no newer frame does nothing.
TEST_F(SLAMTrackerRoad, FramesItCannotTakeAreSkippedAndTriedAgain)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    const orvex::test::SlamPath loop = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, 41);
    WriteFrames(folder, room, loop.poses, loop.covered, 0, 8);
    const std::vector<SlamPose> keyPoses = {loop.poses[0], loop.poses[20]};
    const struct
    {
        const char* what;
        RoadOptions options;
    } rows[] = {{"no calibration", RoadOptions{keyPoses, false}},
                {"no map chosen", RoadOptions{keyPoses, true, true, false}},
                {"no mapper", RoadOptions{keyPoses, true, false}}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Road road(folder, room, row.options);
        ISLAMTracker* slam = road.tracker->findInterface<ISLAMTracker>();
        slam->setPose(loop.poses[0].m);
        for (int32_t k = 0; k < 3; ++k)
        {
            road.step();
            EXPECT_TRUE(road.published(k).empty()) << k;
            EXPECT_EQ(road.tracker->lastFrameTime(), KitTimestamp()) << k;
        }
        if (!row.options.mapper)
        {
            EXPECT_FALSE(road.tracker->trackingCore()->isAttached());
            continue;
        }
        if (!row.options.calibrate)
            PublishCalibration(*road.graph, RoadCamera());
        if (!row.options.selectMap)
            slam->setMapHandle(static_cast<uint16_t>(road.map & 0xFFFF), static_cast<uint16_t>(road.map >> 16));
        road.step();
        EXPECT_EQ(road.published(3).size(), 2u);
        EXPECT_EQ(road.tracker->lastFrameTime(), FrameTime(3));
        // No newer frame: nothing more.
        road.tracker->process();
        EXPECT_EQ(road.published(3).size(), 2u);
        EXPECT_EQ(road.tracker->lastFrameTime(), FrameTime(3));
    }
}

// On an empty map started from two views the core initialises: its poses
// go out as "SLAMInit" (source the node's instance name, no third name,
// flags 0x1 and 0x4) until the map is made; then the tracking poses carry
// the map's name, the same source and "SLAMTracker" as third name.
TEST_F(SLAMTrackerRoad, AnEmptyMapStartsFromTwoViewsUnderSLAMInit)
{
    std::srand(26);
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 60;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    WriteFrames(folder, room, orbit.poses, orbit.covered, 0, kFrames);
    Road road(folder, room, RoadOptions{});
    road.tracker->configurationHolder()->configuration().mapInit.mode = 3;  // from two views
    road.tracker->setName("tracker-a");
    int32_t initialising = 0, tracked = 0;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        road.step();
        const std::vector<SmartPtr<AttributePose>> init = road.published(k, SLAMTracker::kInitPoseName);
        const std::vector<SmartPtr<AttributePose>> poses = road.published(k);
        if (!init.empty())
        {
            ++initialising;
            ASSERT_EQ(init.size(), 2u) << k;
            EXPECT_TRUE(poses.empty()) << k;
            for (int32_t i = 0; i < 2; ++i)
            {
                EXPECT_EQ(init[size_t(i)]->flags(), i == 0 ? 0x1u : 0x4u) << k;
                EXPECT_TRUE(init[size_t(i)]->source().equals("tracker-a")) << k;
                EXPECT_TRUE(init[size_t(i)]->note().equals("")) << k;
            }
        }
        for (const SmartPtr<AttributePose>& pose : poses)
        {
            tracked += pose->hasFlags(0x1) ? 1 : 0;
            EXPECT_TRUE(pose->source().equals("tracker-a")) << k;
            EXPECT_TRUE(pose->note().equals("SLAMTracker")) << k;
            EXPECT_TRUE(pose->payload() == TaggedByteArray("room", 1)) << k;
        }
    }
    EXPECT_GE(initialising, 1);
    EXPECT_GE(tracked, kFrames / 2);
}

// A second tracker takes the first's tracked pose of the map as its target
// pose and, with no image-target tracker in the graph, the first's tracked
// points as its correspondences (the first's core hands them over under its
// lock), enough to start from.
TEST_F(SLAMTrackerRoad, AnotherTrackersPoseIsBackedByItsTrackedPoints)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    const orvex::test::SlamPath loop = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, 41);
    WriteFrames(folder, room, loop.poses, loop.covered, 0, 4);
    RoadOptions options{{loop.poses[0], loop.poses[20]}};
    options.moreTrackers = 1;
    Road road(folder, room, options);
    road.tracker->findInterface<ISLAMTracker>()->setPose(loop.poses[0].m);
    for (int32_t k = 0; k < 4; ++k)
        road.step();
    SLAMTracker& second = *road.trackers[1];
    ASSERT_TRUE(second.collectTargetPose(FrameTime(3), nullptr));
    EXPECT_TRUE(second.targetPose().targetId == TaggedByteArray("room", 1));
    EXPECT_FALSE(second.collectTargetCorrespondences());
    ASSERT_TRUE(second.collectPeerCorrespondences());
    KitVector<CorrespondenceEntry> first;
    ASSERT_TRUE(road.tracker->trackingCore()->correspondencesFor(KitString("room"), first));
    EXPECT_GT(first.size(), 25u);
    ASSERT_EQ(second.targetPose().values.size(), first.size());
    EXPECT_EQ(second.targetPose().values[0].X, first[0].X);
    EXPECT_EQ(second.targetPose().poseFlag, 1);
    // Under another name, no tracker has any.
    EXPECT_FALSE(road.tracker->trackingCore()->correspondencesFor(KitString("hall"), first));
}

// The SLAM tracker mapping as it tracks, through a tracking graph: an
// "ImageSequence" source replays an orbit of the test room written at test
// time, the SLAMTracker starts a map from two views in the graph's
// SLAMMapper (its store empty), its keyframe selector extends the map as
// the camera moves on, and the mapper's back end adds the keyframes and
// adjusts the map between commands. Its published poses and the map's
// points are compared with the true path and surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/LineMapping/LineMapperTask.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrackerRoads.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

namespace
{
using orvex::test::RoadCamera;
using orvex::test::RoadOptions;
using orvex::test::WriteFrames;
using Road = orvex::test::TrackerRoad;

double MeanSceneDepth(const orvex::test::SlamScene& room, const SlamPose& pose)
{
    double sum = 0;
    uint64_t n = 0;
    for (float z : orvex::test::RenderDepth(room, RoadCamera(), pose))
        if (z > 0)
        {
            sum += z;
            ++n;
        }
    return n > 0 ? sum / double(n) : 0.0;
}

// How near the path's camera comes to the scene's surfaces: a path that
// walks into a wall loses every tracker there.
double Clearance(const orvex::test::SlamScene& room, const std::vector<SlamPose>& poses)
{
    double least = 1e9;
    for (const SlamPose& pose : poses)
        least = std::min(least, room.distanceToSurfaces(pose.centre()));
    return least;
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 1e9;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// What one run of a path gave: the published poses (valid where a pose was
// published), the frame the map was initialised at, the map's keyframes and
// points at the end, each point's depth error relative to its depth
// (measured in the map's own frame from its first keyframe, at the scale of
// the first two keyframes' baseline) and the trajectory error.
struct MappingRun
{
    std::vector<SlamPose> estimated;
    std::vector<bool> valid;
    int32_t initialisedAt = -1;
    uint64_t keyframes = 0;
    uint64_t points = 0;
    // The points of the two-view start, as the first tracked frame saw them.
    uint64_t startPoints = 0;
    uint64_t tracked = 0;
    int32_t lastTracked = -1;
    std::vector<double> pointErrors;
    orvex::test::TrajectoryError error;
    // The map's first keyframe (the first frame's) as the map holds it at
    // the end.
    SlamPose firstKeyframe;
    // Of the points the first tracked frame measured (the start's), how
    // many the last frame measured.
    uint64_t startPointsAtEnd = 0;
};

struct MappingRoadOptions
{
    bool adjust = true;
    int32_t rateLevel = 1;
    // The global adjustment task (with adjust).
    bool global = true;
    // Above 0: the selector's delayed decision, pairing frames with depth
    // images at most this many seconds apart.
    float depthSync = 0.0f;    // After each frame that made a keyframe the feed waits for
    // the back end to run its commands and the tasks they start until the
    // scheduler is idle, as a device whose mapper keeps up with the camera
    // would see it. Without it the adjustment gets what time a loaded
    // machine leaves it between frames, and the map's accuracy with it.
    bool mapperKeepsUp = true;
    // The back end synchronous, stepped to rest on the feed's thread after
    // every frame, and the tracker's point choices seeded: a run that
    // repeats.
    bool stepped = false;
};

MappingRun RunMapping(const std::string& folder, const orvex::test::SlamScene& room,
                      const std::vector<SlamPose>& poses, const MappingRoadOptions& options)
{
    MappingRun run;
    // This thread's generator, which the estimators draw from, starts alike in
    // every run, whatever ran before in the process.
    SeedRandom(1);
    RoadOptions road;
    road.mapping = true;
    if (options.stepped)
        road.beforeNodes = [](NodeGraph& graph) {
            SLAMConfiguration& settings = SlamContextOf(&graph, "default")->configuration();
            settings.backend.synchronous = 1;
            settings.pointSelectionSeed = 1;
        };
    Road graph(folder, room, road);
    // The group's settings: the map starts from two views; the selector's
    // clock is the sequence's (30 frames a second), so that the rate limit
    // does not depend on how fast this machine replays it.
    SLAMConfiguration& settings = graph.tracker->configurationHolder()->configuration();
    settings.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    settings.keyframeSelection.framesPerSecond = 30.0f;
    settings.keyframeSelection.rateLevel = options.rateLevel;
    settings.keyframeSelection.maxDepthSyncSeconds = options.depthSync;
    if (!options.adjust)
    {
        settings.bundleAdjustment.localWindowKeyframes = 0;
        settings.bundleAdjustment.regionalWindowKeyframes = 0;
        settings.bundleAdjustment.globalAdjustmentEnabled = 0;
    }
    if (!options.global)
        settings.bundleAdjustment.globalAdjustmentEnabled = 0;
    SLAMTrackingCore& core = *graph.tracker->trackingCore();
    std::map<uint16_t, int32_t> keyframeFrames;
    std::set<uint32_t> startPoints;
    auto measured = [&](const SLAMFrontEnd& frontEnd, auto each) {
        const int32_t level = frontEnd.frameResult().trackingLevel;
        if (frontEnd.mapTracker() == nullptr || level < 0 || level >= MapPointTracker::kLevels)
            return;
        for (const PointMeasurement& m : frontEnd.mapTracker()->pointTracker().levelMeasurements(level))
            if (m.log != nullptr)
                each(m.log->point.id);
    };
    run.estimated.resize(poses.size());
    run.valid.assign(poses.size(), false);
    for (int32_t k = 0; k < int32_t(poses.size()); ++k)
    {
        const uint64_t stepsBefore = graph.backend->lastTaskRun().steps;
        const size_t keyframesBefore = keyframeFrames.size();
        graph.step();
        const SLAMFrontEnd& frontEnd = *core.frontEnd();
        // The keyframes the selector asked for show among the front end's
        // requests in the frame they were made of.
        for (const KeyframeCreationRecord& request : frontEnd.keyframeRequests())
            keyframeFrames.emplace(request.handle.id, k);
        if (options.stepped)
        {
            EXPECT_TRUE(graph.backend->runUntilIdle()) << k;
        }
        else if (options.mapperKeepsUp && keyframeFrames.size() > keyframesBefore)
        {
            SLAMMapperBackend& backend = *graph.backend;
            EXPECT_TRUE(orvex::test::WaitUntil([&] {
                return backend.waitingCount() == 0 && backend.lastTaskRun().steps > stepsBefore && backend.tasksIdle();
            }));
        }
        // The start made its second keyframe of the frame before the first
        // one tracked against the map.
        if (run.initialisedAt < 0 && frontEnd.trackedAgainstMap())
            run.initialisedAt = k - 1;
        const std::vector<SmartPtr<AttributePose>> found = graph.published(k);
        if (run.initialisedAt < 0 || k == run.initialisedAt || found.empty() ||
            frontEnd.trackingMethod() != SLAMFrontEnd::kMapTracking)
            continue;
        if (run.tracked == 0)
        {
            run.startPoints = frontEnd.mapInfo().pointCount;
            measured(frontEnd, [&](uint32_t id) { startPoints.insert(id); });
        }
        if (k == int32_t(poses.size()) - 1)
            measured(frontEnd, [&](uint32_t id) { run.startPointsAtEnd += startPoints.count(id); });
        run.valid[size_t(k)] = true;
        run.estimated[size_t(k)] = SlamPose::of(found[0]->pose());
        ++run.tracked;
        run.lastTracked = k;
    }
    const MapHandle map = core.frontEnd()->mapHandle();
    SLAMMapperBackend& backend = *graph.backend;
    // The queued keyframes in the map.
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return backend.waitingCount() == 0; }));
    std::vector<SlamPose> keyframes, trueKeyframes;
    std::vector<bool> known;
    std::vector<SlamVec3> points;
    backend.visitMap(map, [&](SLAMMap& live) {
        live.keyframes.forEach([&](const auto& keyframe) {
            // The start's two keyframes are the first frame and the one the
            // map was started at; the others the frames the selector took.
            int32_t frame = -1;
            if (keyframes.empty())
                frame = 0;
            else if (keyframes.size() == 1)
                frame = run.initialisedAt;
            else if (auto found = keyframeFrames.find(keyframe->handle.id); found != keyframeFrames.end())
                frame = found->second;
            float m[12];
            keyframe->pose.matrix(m);
            keyframes.push_back(SlamPose::of(m));
            trueKeyframes.push_back(frame >= 0 ? poses[size_t(frame)] : SlamPose());
            known.push_back(frame >= 0);
        });
        live.points.forEach([&](const SmartPtr<MapPoint>& point) {
            points.push_back({point->position[0], point->position[1], point->position[2]});
        });
    });
    run.keyframes = keyframes.size();
    run.points = points.size();
    if (!keyframes.empty())
        run.firstKeyframe = keyframes[0];
    if (keyframes.size() >= 2 && run.initialisedAt >= 0)
    {
        // In the map's own frame: seen from its first keyframe (the first
        // frame) at the scale that fits its keyframes' centres to the true
        // ones, carried into the true world from that frame's true pose.
        const double scale = orvex::test::AbsoluteTrajectoryError(keyframes, trueKeyframes, true, &known).scale;
        const SlamPose firstToWorld = poses[0].inverse();
        for (const SlamVec3& point : points)
        {
            const SlamVec3 seen = keyframes[0].toCamera(point);
            if (!(seen.z > 0.0))
            {
                run.pointErrors.push_back(1.0);
                continue;
            }
            const SlamVec3 scaled{seen.x * scale, seen.y * scale, seen.z * scale};
            run.pointErrors.push_back(room.distanceToSurfaces(firstToWorld.toCamera(scaled)) / scaled.z);
        }
    }
    std::vector<SlamPose> truth = poses;
    run.error = orvex::test::AbsoluteTrajectoryError(run.estimated, truth, true, &run.valid);
    return run;
}

void Report(const char* name, const MappingRun& run, double depth)
{
    uint64_t within = 0;
    for (double e : run.pointErrors)
        within += e <= 0.01 ? 1 : 0;
    std::printf("%s: initialised at %d, %lu frames tracked (last %d), %lu keyframes, %lu points; ATE %.2f mm (%.3f%% "
                "of depth); points median %.2f%%, 90th %.2f%%, %.0f%% within 1%%\n",
                name, run.initialisedAt, (unsigned long)run.tracked, run.lastTracked, (unsigned long)run.keyframes,
                (unsigned long)run.points, run.error.rmse * 1000, 100 * run.error.rmse / depth,
                100 * Percentile(run.pointErrors, 0.5), 100 * Percentile(run.pointErrors, 0.9),
                run.pointErrors.empty() ? 0.0 : 100.0 * double(within) / double(run.pointErrors.size()));
}
}

class SLAMMappingRoad : public orvex::test::TempFolderTest
{
public:
    SLAMMappingRoad() : TempFolderTest("slam-mapping-road") {}

    // The slow orbit's first frames in the room, written as the sequence.
    orvex::test::SlamPath writeSlowOrbit(const orvex::test::SlamScene& room, int32_t frames)
    {
        orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, frames);
        WriteFrames(folder, room, orbit.poses, std::vector<bool>(orbit.poses.size(), false), 0, frames);
        return orbit;
    }
};

// The roads in the room that holds the whole orbit: a process of their own
// (the whole orbit is the longest road here).
class SLAMOrbitRoad : public SLAMMappingRoad
{
};

// The main road: the slow orbit about the table from an empty map (its first
// 180 frames, 103 degrees of arc). Two views start it, the selector's
// keyframes extend it as the orbit goes on, each bringing new points from
// its own corners (the novelty thresholds and the rate limit bound their
// number: at most one per 0.5 s of the sequence), and the whole orbit after
// the start is tracked against it. The map's points, measured in its own
// frame (from its first keyframe, at the scale that fits its keyframes to
// their frames' true centres), keep within the two-view start's 90th
// percentile of depth error (1.26%; its road measures 78% within 1%, more
// than 80% here). The feed lets the mapper keep up (it waits for the back
// end to go idle after each new keyframe): fed as fast as a loaded machine
// steps the graph, the adjustment got what time was left between frames and
// the adjusted 90th ranged 0.5-2.7% over runs; kept up with, 0.49-0.63%.
// The same run without the adjustment tasks is reported beside, not held
// against it: its points drift with the order in which the back end's
// commands meet the tracked frames even so (90th 0.64-7.3% over runs, the
// ratio 0.08-0.99).
TEST_F(SLAMMappingRoad, TheOrbitFromAnEmptyMapIsMappedAsItIsTracked)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 180;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    WriteFrames(folder, room, orbit.poses, std::vector<bool>(orbit.poses.size(), false), 0, kFrames);
    const double depth = MeanSceneDepth(room, orbit.poses[0]);

    const MappingRun adjusted = RunMapping(folder, room, orbit.poses, MappingRoadOptions{true});
    Report("adjusted", adjusted, depth);
    const MappingRun plain = RunMapping(folder, room, orbit.poses, MappingRoadOptions{false});
    Report("without adjustment", plain, depth);
    std::printf("90th percentile of the points' depth error, adjusted over not: %.2f\n",
                Percentile(adjusted.pointErrors, 0.9) / Percentile(plain.pointErrors, 0.9));

    ASSERT_GE(adjusted.initialisedAt, 0);
    EXPECT_LT(adjusted.initialisedAt, 40);
    const int32_t after = kFrames - adjusted.initialisedAt - 1;
    EXPECT_GE(double(adjusted.tracked), 0.95 * double(after));
    EXPECT_EQ(adjusted.lastTracked, kFrames - 1);
    EXPECT_LT(adjusted.error.rmse, 0.01 * depth);
    // More keyframes than the start's two, no more than the rate allows.
    EXPECT_GE(adjusted.keyframes, 5u);
    EXPECT_LE(adjusted.keyframes, 2u + uint64_t(after / 15 + 1));
    EXPECT_GT(double(adjusted.points), 1.3 * double(adjusted.startPoints));
    ASSERT_GE(adjusted.pointErrors.size(), 100u);
    EXPECT_LE(Percentile(adjusted.pointErrors, 0.9), 0.0126);
    uint64_t within = 0;
    for (double e : adjusted.pointErrors)
        within += e <= 0.01 ? 1 : 0;
    EXPECT_GT(double(within), 0.8 * double(adjusted.pointErrors.size()));
}

// A mapping run repeats bit for bit when the back end runs on the feed's
// thread and is stepped to rest after each frame (the tracker's point
// choices seeded): twice in this process and once in a process of its own
// (a fresh heap and address layout), with keyframes added and adjusted on
// the way. The threaded back end's runs differ with its timing against the
// frames.
TEST_F(SLAMMappingRoad, ASteppedBackEndRepeatsTheMappingRunBitForBit)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 60;
    const orvex::test::SlamPath orbit = writeSlowOrbit(room, kFrames);
    MappingRoadOptions options;
    options.stepped = true;
    // The poses of the frames it tracked, as bytes.
    auto bytesOf = [](const MappingRun& run) {
        std::string bytes;
        for (size_t k = 0; k < run.estimated.size(); ++k)
            if (run.valid[k])
                bytes.append(reinterpret_cast<const char*>(run.estimated[k].m), sizeof run.estimated[k].m);
        return bytes;
    };
    const MappingRun first = RunMapping(folder, room, orbit.poses, options);
    const std::string bytes = bytesOf(first);
    // The child's part: its run's bytes to the file named.
    if (const char* out = std::getenv("ORVEX_STEPPED_MAPPING_RUN"); out != nullptr && *out != '\0')
    {
        std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return;
    }
    ASSERT_GE(first.initialisedAt, 0);
    EXPECT_GE(first.keyframes, 3u);
    EXPECT_GT(first.tracked, 30u);
    const MappingRun second = RunMapping(folder, room, orbit.poses, options);
    EXPECT_EQ(second.valid, first.valid);
    EXPECT_TRUE(bytesOf(second) == bytes) << "the second run in this process differs";
    EXPECT_EQ(second.keyframes, first.keyframes);
    EXPECT_EQ(second.points, first.points);

    const std::string out = folder + "/child-run", errors = folder + "/child-errors";
    const int exited = orvex::test::RunChildProgram(
        std::filesystem::read_symlink("/proc/self/exe").string(),
        {"--gtest_filter=SLAMMappingRoad.ASteppedBackEndRepeatsTheMappingRunBitForBit"}, errors,
        {"ORVEX_STEPPED_MAPPING_RUN=" + out});
    ASSERT_EQ(exited, 0);
    std::ifstream in(out, std::ios::binary);
    const std::string child((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(child.size(), bytes.size());
    EXPECT_TRUE(child == bytes) << "the run in a process of its own differs";
}

// A wider orbit: 150 degrees of arc at three times the orbit's pace, in the
// room that holds the orbit (the test room's back wall stands where the
// orbit's circle passes 118.6 degrees: there the camera walked into it,
// 91% of frame 69 within 0.3 m, and every run was lost at about 117
// degrees, the slow orbit's frame 206 as this one's frame 68, with 90 or
// more points still measured the frame before). Two keyframes alone lose it
// at about 95 degrees; with the map growing as it goes (a keyframe every 10
// frames or so, the least gap, each bringing 30-45 converged candidates of
// the keyframe before it) it is tracked from start to end.
TEST_F(SLAMOrbitRoad, AWiderFasterOrbitIsTrackedToItsEndAsTheMapGrows)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::OrbitRoom(21);
    // 0.3 rad/s at three times the pace: 150 degrees in 87 frames at 30 a
    // second.
    constexpr int32_t kFrames = 88;
    const orvex::test::SlamPath orbit =
        orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames, 7, 3.0);
    ASSERT_GT(Clearance(room, orbit.poses), 0.4);
    WriteFrames(folder, room, orbit.poses, std::vector<bool>(orbit.poses.size(), false), 0, kFrames);
    const double depth = MeanSceneDepth(room, orbit.poses[0]);

    // At this pace the rate table's least gap (level 0) lets the minimum
    // frames between keyframes decide.
    const MappingRun run = RunMapping(folder, room, orbit.poses, MappingRoadOptions{true, 0});
    Report("wider orbit", run, depth);
    const double arc = orvex::test::RotationDegrees(orbit.poses.front(), orbit.poses.back());
    std::printf("tracked to %.1f of %.1f degrees\n",
                orvex::test::RotationDegrees(orbit.poses.front(), orbit.poses[size_t(std::max(run.lastTracked, 0))]),
                arc);
    ASSERT_GE(arc, 149.0);
    ASSERT_GE(run.initialisedAt, 0);
    EXPECT_LT(run.initialisedAt, 20);
    EXPECT_EQ(run.lastTracked, kFrames - 1);
    EXPECT_GE(double(run.tracked), 0.95 * double(kFrames - run.initialisedAt - 1));
    EXPECT_GT(run.keyframes, 5u);
    EXPECT_GT(double(run.points), 1.5 * double(run.startPoints));
    EXPECT_LT(run.error.rmse, 0.01 * depth);
}

// The whole slow orbit, 360 degrees about the table in the room that holds
// it, from an empty map: tracked all the way round on the map it grows, and
// back at the start the last frame measures the start's points again.
TEST_F(SLAMOrbitRoad, TheWholeSlowOrbitIsTrackedRound)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::OrbitRoom(21);
    // 0.01 rad a frame: 628 frames round.
    constexpr int32_t kFrames = 629;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    ASSERT_GT(Clearance(room, orbit.poses), 0.4);
    WriteFrames(folder, room, orbit.poses, std::vector<bool>(orbit.poses.size(), false), 0, kFrames);
    const double depth = MeanSceneDepth(room, orbit.poses[0]);
    const MappingRun run = RunMapping(folder, room, orbit.poses, MappingRoadOptions{});
    Report("whole orbit", run, depth);
    double turned = 0;
    for (int32_t k = 1; k <= std::max(run.lastTracked, 0); ++k)
        turned += orvex::test::RotationDegrees(orbit.poses[size_t(k - 1)], orbit.poses[size_t(k)]);
    std::printf("tracked through %.1f degrees; the last frame measured %lu of the start's %lu points\n", turned,
                (unsigned long)run.startPointsAtEnd, (unsigned long)run.startPoints);
    ASSERT_GE(run.initialisedAt, 0);
    EXPECT_LT(run.initialisedAt, 60);
    EXPECT_EQ(run.lastTracked, kFrames - 1);
    EXPECT_GE(turned, 359.0);
    EXPECT_GE(double(run.tracked), 0.95 * double(kFrames - run.initialisedAt - 1));
    EXPECT_LT(run.error.rmse, 0.01 * depth);
    EXPECT_GE(run.startPointsAtEnd, 20u);
}

// The return: the slow orbit out along its arc and back the same way to its
// start, from an empty map. Coming back, the tracker meets the map's first
// keyframes again and its own measurements tie the end to the start: the
// whole return is tracked and its end lies within 0.5% of the scene's depth
// of the start. The same run without the global task is reported beside:
// on this retraced path the local adjustments tie the end as well (measured
// end errors 0.7-6.3 mm with the global task, 0.3-10.2 mm without, the
// ratio 0.14-20 over runs), so no order between them is held.
TEST_F(SLAMMappingRoad, TheReturnIsTrackedBackToItsStart)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kOut = 120, kFrames = 2 * kOut;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kOut);
    std::vector<SlamPose> poses = orbit.poses;
    for (int32_t k = kOut - 1; k >= 0; --k)
        poses.push_back(orbit.poses[size_t(k)]);
    WriteFrames(folder, room, poses, std::vector<bool>(poses.size(), false), 0, kFrames);
    const double depth = MeanSceneDepth(room, poses[0]);
    auto endError = [&](const MappingRun& run) {
        // The end against the first tracked frame, at the trajectory's
        // scale: the true centres are the start's.
        int32_t first = -1;
        for (int32_t k = 0; k < kFrames && first < 0; ++k)
            if (run.valid[size_t(k)])
                first = k;
        if (first < 0 || !run.valid[size_t(kFrames - 1)])
            return 1e9;
        const double estimated =
            orvex::test::CentreDistance(run.estimated[size_t(first)], run.estimated[size_t(kFrames - 1)]) *
            run.error.scale;
        const double truth = orvex::test::CentreDistance(poses[size_t(first)], poses[size_t(kFrames - 1)]);
        return std::fabs(estimated - truth);
    };
    const MappingRun with = RunMapping(folder, room, poses, MappingRoadOptions{});
    Report("return with the global task", with, depth);
    MappingRoadOptions local;
    local.global = false;
    const MappingRun without = RunMapping(folder, room, poses, local);
    Report("return without it", without, depth);
    const double a = endError(with), b = endError(without);
    std::printf("end error %.2f mm with the global task, %.2f mm without (ratio %.2f)\n", a * 1000, b * 1000,
                a / b);
    EXPECT_EQ(with.lastTracked, kFrames - 1);
    EXPECT_GE(double(with.tracked), 0.95 * double(kFrames - with.initialisedAt - 1));
    EXPECT_LT(with.error.rmse, 0.01 * depth);
    EXPECT_LT(a, 0.005 * depth);
}

// The loop: a closed circle about the table, from an empty map, back to its
// first frame. The loop path's own circle never starts a map from two
// views: its widest baseline from the first frame is 0.35 m, which gives at
// most 13% of the scene's surface points seen from there more than the
// initialiser's 8 degrees of parallax, and the start needs half of its
// features past that. At twice the size the share passes half at about
// frame 45 and the map starts. The tracker follows the circle on the map it
// grows and, coming back, meets the first keyframes' points again with its
// own search: the loop is closed when the end's pose lies on the first
// keyframe's (within 0.5% of the scene's depth, at the trajectory's scale).
// The same run without the global task is reported beside, not held
// against it: the circle never leaves the first keyframes' view (the last
// frame measures about 160 of the start's 170 points), so nothing drifts
// for the global task to take back (measured end errors 1.0-4.8 mm with
// it, 0.7-8.2 mm without, the ratio 0.18-6.9 over 12 runs).
TEST_F(SLAMMappingRoad, TheLoopIsClosedAtItsStart)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 300;
    const orvex::test::SlamPath loop = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kWideLoop, kFrames);
    WriteFrames(folder, room, loop.poses, std::vector<bool>(loop.poses.size(), false), 0, kFrames);
    const double depth = MeanSceneDepth(room, loop.poses[0]);
    // The last frame is the first one's pose again.
    ASSERT_LT(orvex::test::CentreDistance(loop.poses[0], loop.poses[kFrames - 1]), 1e-6);
    auto endError = [&](const MappingRun& run) {
        if (!run.valid[size_t(kFrames - 1)])
            return 1e9;
        return orvex::test::CentreDistance(run.firstKeyframe, run.estimated[size_t(kFrames - 1)]) * run.error.scale;
    };
    const MappingRun with = RunMapping(folder, room, loop.poses, MappingRoadOptions{});
    Report("loop with the global task", with, depth);
    MappingRoadOptions local;
    local.global = false;
    const MappingRun without = RunMapping(folder, room, loop.poses, local);
    Report("loop without it", without, depth);
    const double a = endError(with), b = endError(without);
    std::printf("loop end error %.2f mm with the global task, %.2f mm without (ratio %.2f)\n", a * 1000, b * 1000,
                a / b);
    ASSERT_GE(with.initialisedAt, 0);
    EXPECT_LT(with.initialisedAt, 80);
    EXPECT_EQ(with.lastTracked, kFrames - 1);
    EXPECT_GE(double(with.tracked), 0.95 * double(kFrames - with.initialisedAt - 1));
    EXPECT_GT(with.keyframes, 4u);
    EXPECT_LT(with.error.rmse, 0.01 * depth);
    EXPECT_LT(a, 0.005 * depth);
    // Back at the start, the tracker measures the start's points again.
    std::printf("the last frame measured %lu of the start's points\n", (unsigned long)with.startPointsAtEnd);
    EXPECT_GE(with.startPointsAtEnd, 20u);
}

// A camera with depth, the selector's decision delayed until a frame pairs
// with a depth image: the sequence's depth images reach the tracking core
// with their capture times, each frame pairs with its own depth, and the
// map grows from the paired frames as it does from the immediate decision.
// Without the times no frame would ever pair, and the map would stay at
// the start's two keyframes.
TEST_F(SLAMMappingRoad, TheDelayedDecisionMapsFromFramesPairedWithTheirDepth)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 120;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    WriteFrames(folder, room, orbit.poses, std::vector<bool>(orbit.poses.size(), false), 0, kFrames, true);
    const double depth = MeanSceneDepth(room, orbit.poses[0]);
    MappingRoadOptions options;
    options.depthSync = 0.05f;
    const MappingRun run = RunMapping(folder, room, orbit.poses, options);
    Report("delayed", run, depth);
    ASSERT_GE(run.initialisedAt, 0);
    EXPECT_EQ(run.lastTracked, kFrames - 1);
    EXPECT_GE(double(run.tracked), 0.95 * double(kFrames - run.initialisedAt - 1));
    EXPECT_GE(run.keyframes, 4u);
    EXPECT_LT(run.error.rmse, 0.01 * depth);
}

// The tracker hands every frame it tracked on to the back end's frame
// consumers: with line mapping and its frame selection on in the group's
// settings, the mapper's line task is one, and its selector for the map
// gathers the tracked grey frames as the orbit goes on.
TEST_F(SLAMMappingRoad, TrackedFramesReachTheLineTasksFrameSelector)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 60;
    const orvex::test::SlamPath orbit = writeSlowOrbit(room, kFrames);
    RoadOptions options;
    options.mapping = true;
    options.beforeNodes = [](NodeGraph& graph) {
        SLAMConfiguration& settings = SlamContextOf(&graph, "default")->configuration();
        settings.lines.lineMappingEnabled = 1;
        settings.lines.frameSelectionEnabled = 1;
        settings.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    };
    Road graph(folder, room, options);
    LineMapperTask* lines = nullptr;
    for (uint64_t i = 0; i < graph.backend->taskCount(); ++i)
        if (auto* line = dynamic_cast<LineMapperTask*>(graph.backend->task(i)))
            lines = line;
    ASSERT_NE(lines, nullptr);
    int32_t k = 0;
    for (; k < kFrames / 2; ++k)
        graph.step();
    const MapHandle map = graph.tracker->trackingCore()->frontEnd()->mapHandle();
    ASSERT_TRUE(graph.tracker->trackingCore()->isTracking());
    // The selector takes frames once the task has mapped a keyframe's
    // segments (on the back end's thread, in its own time).
    LineMapState* state = lines->mapState(map);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return state->builder.selector().hasLastKeyframe(); }));
    // Each keyframe the task maps later empties the selector, at whatever
    // time the back end's thread gets to it (under load, after the last
    // frame): the most frames it held after any step.
    uint64_t held = 0;
    for (; k < kFrames; ++k)
    {
        graph.step();
        held = std::max(held, state->builder.selector().frameCount());
    }
    EXPECT_GT(held, 0u);
}

// The tracking core's edges: the coverage squares' side from the tracked
// points' box, the points copied only for the active map's name, nothing
// kept while the front end's tracking switch is off, and a core before its
// start at scale 1.
TEST_F(SLAMMappingRoad, TheTrackingCoresCoverageNamesAndSwitch)
{
    EXPECT_EQ(SLAMTrackingCore::coverageCellSide(0.0f), 8);  // the points share a u or a v
    EXPECT_EQ(SLAMTrackingCore::coverageCellSide(900.0f), 10);
    EXPECT_EQ(SLAMTrackingCore::coverageCellSide(std::nanf("")), 8);
    SmartPtr<SlamContext> context(new SlamContext("default"));
    EXPECT_EQ(SLAMTrackingCore(context.get()).poseScale(), 1.0f);

    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 12;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    WriteFrames(folder, room, orbit.poses, std::vector<bool>(orbit.poses.size(), false), 0, kFrames);
    Road graph(folder, room, RoadOptions{{orbit.poses[0], orbit.poses[kFrames - 1]}});
    graph.tracker->findInterface<ISLAMTracker>()->setPose(orbit.poses[0].m);
    SLAMTrackingCore& core = *graph.tracker->trackingCore();
    for (int32_t k = 0; k < kFrames - 2; ++k)
        graph.step();
    ASSERT_TRUE(core.isTracking());
    KitVector<CorrespondenceEntry> points;
    points.pushBack(CorrespondenceEntry{});
    EXPECT_FALSE(core.correspondencesFor(KitString("another"), points));
    EXPECT_EQ(points.size(), 1u);  // untouched
    ASSERT_TRUE(core.correspondencesFor(KitString("room"), points));
    EXPECT_GT(points.size(), 20u);
    // The squares of well spread points reach most of the half-size mask.
    ASSERT_NE(core.coverageMask(), nullptr);
    uint64_t set = 0;
    const uint64_t area = uint64_t(core.coverageWidth()) * uint64_t(core.coverageHeight());
    for (uint64_t i = 0; i < area; ++i)
        set += core.coverageMask()[i];
    EXPECT_GT(double(set), 0.5 * double(area));

    graph.tracker->configurationHolder()->configuration().frontEnd.trackingEnabled = 0;
    graph.step();
    ASSERT_TRUE(core.correspondencesFor(KitString("room"), points));
    EXPECT_TRUE(points.empty());
}

// The map tracker on the low-texture box scene: keyframes of an orbit with
// the corners their images show as the map's points (few on the plain box
// faces), thinned as a sparse map is and each off by a centimetre, the
// boxes' true edges as the map's lines. Frames along the orbit are tracked
// from the previous frame's pose with points alone and with edge tracking
// switched on: the edges constrain what the points miss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "tests/support/SlamEdgeMap.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

struct EdgeRoad
{
    LineBoxScene scene = MakeLowTextureBoxScene();
    CameraCalibration camera = SlamCamera();
    std::vector<SlamPose> keyframes = OrbitPoses(4, 30.0, 8.0, 1.9, 1.3);
    std::vector<SlamPose> frames = OrbitPoses(24, 32.0, 1.0, 1.9, 1.3);
    SLAMMap map{1, 1};
    std::unique_ptr<SLAMMapSnapshot> snapshot = std::make_unique<SLAMMapSnapshot>();

    EdgeRoad()
    {
        map.calibration.assign(camera);
        TrueKeyframeMapOptions options;
        options.cellSize = 40;
        FillTrueKeyframeMap(map, scene.scene, camera, keyframes, options);
        snapshot->syncFrom(map);
        // A sparse map: every third point kept, each moved by 1 cm noise.
        std::vector<MapPointSnapshot*> all;
        snapshot->pointTable.forEach([&](MapPointSnapshot* p) { all.push_back(p); });
        std::mt19937 random(9);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (size_t i = 0; i < all.size(); ++i)
        {
            if (i % 3 == 0)
            {
                for (float& x : all[i]->position)
                    x += noise(random);
                continue;
            }
            MapPointSnapshot* removed = nullptr;
            if (snapshot->pointTable.remove(all[i]->handle, &removed))
                delete removed;
        }
        const ImagePyramid seen = RenderPyramid(scene.scene, camera, keyframes[1]);
        AddEdgeLines(*snapshot, scene, camera, keyframes[1], seen.level(0));
    }

    // Each frame from the previous frame's true pose: the mean centre error
    // (metres) and the frames tracked; the last frame's edge figures.
    // With `exported`, the lines as the tracker exports them after the last
    // frame, and that frame's level.
    double run(bool edges, uint64_t& tracked, EdgeLevelStatistics& last, KitVector<MapLineExport>* exported = nullptr,
               int32_t* lastLevel = nullptr)
    {
        SLAMConfiguration configuration;
        configuration.edgeTracking.enabled = edges ? 1 : 0;
        // The same choice of points in both runs.
        configuration.pointSelectionSeed = 5;
        PoseTracker tracker(configuration);
        tracker.setCalibration(camera);
        double sum = 0;
        tracked = 0;
        for (size_t i = 1; i < frames.size(); ++i)
        {
            const ImagePyramid pyramid = RenderPyramid(scene.scene, camera, frames[i]);
            PointTrackingFrame frame;
            frame.pyramid = &pyramid;
            tracker.reset();
            tracker.setPoseHypothesis(frames[i - 1].m);
            SLAMTrackingResult statistics;
            int32_t state = 0;
            float error = 0;
            if (!tracker.trackAgainstMap(frame, *snapshot, statistics, state, error))
                continue;
            ++tracked;
            sum += CentreDistance(SlamPose::of(tracker.pose()), frames[i]);
            last = tracker.edgeStatistics(tracker.currentLevel());
        }
        if (exported != nullptr)
        {
            EXPECT_EQ(tracker.exportLineMeasurements(*snapshot, *exported), edges);
            *lastLevel = tracker.currentLevel();
        }
        return tracked > 0 ? sum / double(tracked) : 1e9;
    }
};

TEST(EdgeTrackingRoad, EdgesLowerTheMapTrackersErrorOnTheLowTextureBoxes)
{
    EdgeRoad road;
    uint64_t pointFrames = 0, edgeFrames = 0;
    EdgeLevelStatistics none, withEdges;
    const double points = road.run(false, pointFrames, none);
    const double edges = road.run(true, edgeFrames, withEdges);
    std::printf("map tracker on %zu frames, %lu map points: points alone %.2f mm (%lu tracked), with edges %.2f mm "
                "(%lu tracked), ratio %.2f; last frame's good lines %lu of %lu, confirmed %lu\n",
                road.frames.size() - 1, (unsigned long)road.snapshot->pointTable.liveCount(), 1000 * points,
                (unsigned long)pointFrames, 1000 * edges, (unsigned long)edgeFrames, edges / points,
                (unsigned long)withEdges.goodLines, (unsigned long)withEdges.processedLines,
                (unsigned long)withEdges.confirmedLines);
    EXPECT_EQ(edgeFrames, road.frames.size() - 1);
    EXPECT_GE(edgeFrames, pointFrames);
    EXPECT_LT(edges, points);
    EXPECT_GE(withEdges.goodLines, 5u);
    EXPECT_EQ(none.goodLines, 0u);
}

// Point-to-line distance (level pixels) of a candidate from the line
// through a and b.
double DistanceToLine(const LinePoint2& c, const double a[2], const double b[2])
{
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    return std::fabs((c.x - a[0]) * dy - (c.y - a[1]) * dx) / std::sqrt(dx * dx + dy * dy);
}

// What the map tracker exports for display after a frame: every confirmed
// line of the snapshot, each with the final pass's traces of it, whose
// candidates lie on the true edge's projection at that frame's level.
TEST(EdgeTrackingRoad, ExportedLinesCarryTheFramesTracesOnTheTrueEdges)
{
    EdgeRoad road;
    uint64_t tracked = 0;
    EdgeLevelStatistics last;
    KitVector<MapLineExport> exported;
    int32_t level = -1;
    road.run(true, tracked, last, &exported, &level);
    ASSERT_GE(level, 0);
    uint64_t confirmed = 0;
    road.snapshot->lines.forEach([&](MapLineSnapshot* line) {
        confirmed += line->valid != 0 && (line->state == 3 || line->state == 4) ? 1 : 0;
    });
    ASSERT_GT(confirmed, 0u);
    EXPECT_EQ(exported.size(), confirmed);

    const SlamPose& pose = road.frames.back();
    const double scale = 1.0 / double(1 << level);
    auto project = [&](const float* X, double out[2]) {
        double p[3];
        for (int r = 0; r < 3; ++r)
            p[r] = pose.m[3 * r] * X[0] + pose.m[3 * r + 1] * X[1] + pose.m[3 * r + 2] * X[2] + pose.m[9 + r];
        const Vec2 d = road.camera.distort(Vec2{float(p[0] / p[2]), float(p[1] / p[2])});
        out[0] = (d.x * road.camera.focalX + road.camera.principalX) * scale;
        out[1] = (d.y * road.camera.focalY + road.camera.principalY) * scale;
    };
    uint64_t traced = 0, traces = 0, near = 0;
    for (const MapLineExport& line : exported)
    {
        const double length = std::sqrt(double(line.direction[0]) * line.direction[0] +
                                         double(line.direction[1]) * line.direction[1] +
                                         double(line.direction[2]) * line.direction[2]);
        EXPECT_NEAR(length, 1.0, 1e-5);
        EXPECT_EQ(line.kind, 1);
        EXPECT_EQ(line.colour, 200);
        traced += line.traces.empty() ? 0 : 1;
        double a[2], b[2];
        project(line.start, a);
        project(line.end, b);
        for (const EdgeSearchTrace& trace : line.traces)
        {
            if (trace.candidates.empty())
                continue;
            ++traces;
            double best = 1e9;
            for (const LinePoint2& c : trace.candidates)
                best = std::min(best, DistanceToLine(c, a, b));
            near += best < 1.5 ? 1 : 0;
        }
    }
    std::printf("exported %lu lines (level %d): %lu traced, %lu traces with candidates, %lu within 1.5 px\n",
                (unsigned long)exported.size(), level, (unsigned long)traced, (unsigned long)traces,
                (unsigned long)near);
    EXPECT_GE(traced, 5u);
    EXPECT_GT(traces, 20u);
    EXPECT_GT(double(near), 0.9 * double(traces));

    // With edge tracking off nothing is exported.
    KitVector<MapLineExport> none;
    road.run(false, tracked, last, &none, &level);
    EXPECT_TRUE(none.empty());
}
}

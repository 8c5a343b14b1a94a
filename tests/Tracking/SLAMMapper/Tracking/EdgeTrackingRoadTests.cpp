// The map tracker on the low-texture box scene: keyframes of an orbit with
// the corners their images show as the map's points (few on the plain box
// faces), thinned as a sparse map is and each off by a centimetre, the
// boxes' true edges as the map's lines. Frames along the orbit are tracked
// from the previous frame's pose with points alone and with edge tracking
// switched on: the edges constrain what the points miss.
#include <gtest/gtest.h>

#include <algorithm>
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
    double run(bool edges, uint64_t& tracked, EdgeLevelStatistics& last)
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
}

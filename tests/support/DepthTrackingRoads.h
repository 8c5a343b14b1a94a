#pragma once
// The map tracker's depth-tracking mode along a path of a scene: each
// frame's depth (rendered, with the sensor's 0.5% noise, as "DEPTH-FLOAT"
// metres or "DEPTH-USHORT" millimetres, through the depth camera, which may
// be of another size than the tracker's) aligned to the snapshot's volume
// from the last frame's tracked pose, the first from the truth before it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
struct DepthFollowFigures
{
    bool tracked = true;  // every frame tracked
    double worstMetres = 0.0, worstDegrees = 0.0;
};

// Frames first..last (first >= 1); the noise of frame i drawn from seed + i.
inline DepthFollowFigures FollowInDepthTrackingMode(const SlamScene& scene, const SlamPath& path,
                                                    const VRIX::CameraCalibration& camera,
                                                    const VRIX::CameraCalibration& depthCamera,
                                                    VRIX::SLAMMapSnapshot& snapshot, int32_t first, int32_t last,
                                                    bool millimetres, uint32_t seed)
{
    VRIX::SLAMConfiguration configuration;
    configuration.depthTracking.depthTrackingEnabled = 1;
    VRIX::PoseTracker tracker(configuration);
    tracker.setCalibration(camera);
    tracker.setPoseHypothesis(path.poses[size_t(first - 1)].m);
    DepthFollowFigures figures;
    for (int32_t i = first; i <= last; ++i)
    {
        const SlamPose& truth = path.poses[size_t(i)];
        const std::vector<float> metres = NoisyDepth(RenderDepth(scene, depthCamera, truth), 0.005, seed + uint32_t(i));
        const std::vector<uint16_t> mm = DepthToMillimetres(metres);
        VRIX::PointTrackingFrame frame;
        frame.depthWidth = int32_t(depthCamera.width);
        frame.depthHeight = int32_t(depthCamera.height);
        if (millimetres)
            frame.depthMillimetres = mm.data();
        else
            frame.depthMetres = metres.data();
        VRIX::SLAMTrackingResult statistics;
        int32_t state = 0;
        float error = 0;
        if (!tracker.trackFromMotion(frame, snapshot, statistics, state, error))
        {
            figures.tracked = false;
            return figures;
        }
        const SlamPose found = SlamPose::of(tracker.pose());
        figures.worstMetres = std::max(figures.worstMetres, CentreDistance(found, truth));
        figures.worstDegrees = std::max(figures.worstDegrees, RotationDegrees(found, truth));
        tracker.setPoseHypothesis(tracker.pose());
    }
    return figures;
}
}

#pragma once
// The slow orbit as the keyframe creator takes it: every step-th frame of
// the path rendered at half size (320 x 240) with its pyramid, and a
// candidate at the frame's true pose whose new points are true surface
// points seen from the orbit's first keyframe (a grid of its pixels cast
// into the room) and from the frame, at their exact projections.
#include <cmath>
#include <cstdint>
#include <vector>

#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "tests/support/RelocalisationMaps.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
struct SlamOrbitKeyframes
{
    SlamScene room = SlamScene::Room(11);
    VRIX::CameraCalibration camera = SlamHalfCamera(SlamCamera());
    std::vector<SlamPose> poses;  // world to camera, one per keyframe
    std::vector<SlamVec3> points; // seen from keyframe 0

    explicit SlamOrbitKeyframes(int32_t keyframes, int32_t step = 6)
    {
        const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, keyframes * step, 7, 0.5);
        for (int32_t k = 0; k < keyframes; ++k)
            poses.push_back(path.poses[size_t(k * step)]);
        const SlamPose cameraToWorld = poses[0].inverse();
        const SlamVec3 centre = poses[0].centre();
        for (int32_t v = 20; v < 240; v += 40)
            for (int32_t u = 20; u < 320; u += 40)
            {
                const double x = (u - camera.principalX) / camera.focalX, y = (v - camera.principalY) / camera.focalY;
                const float* m = cameraToWorld.m;
                const SlamVec3 ray{m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5], m[6] * x + m[7] * y + m[8]};
                const double t = room.cast(centre, ray);
                if (t > 0)
                    points.push_back({centre.x + t * ray.x, centre.y + t * ray.y, centre.z + t * ray.z});
            }
    }

    VRIX::SLAMFrameInput frame(int32_t k) const { return RelocalisationFrame(room, camera, poses[size_t(k)], false); }

    // The pixel and normalised position of a world point in keyframe k;
    // false when it is behind the camera or outside the image.
    bool project(int32_t k, const SlamVec3& point, float pixel[2], float normalised[2]) const
    {
        const SlamVec3 c = poses[size_t(k)].toCamera(point);
        if (c.z <= 0.05)
            return false;
        normalised[0] = float(c.x / c.z);
        normalised[1] = float(c.y / c.z);
        pixel[0] = camera.focalX * normalised[0] + camera.principalX;
        pixel[1] = camera.focalY * normalised[1] + camera.principalY;
        return pixel[0] >= 0 && pixel[1] >= 0 && pixel[0] < camera.width && pixel[1] < camera.height;
    }

    // Keyframe k's candidate, its new points seen in the first keyframe
    // (handle first).
    VRIX::SmartPtr<VRIX::KeyframeCandidate> candidate(int32_t k, VRIX::KeyframeHandle first) const
    {
        const VRIX::KitVector<VRIX::MeasurementLogEntry> log;
        const VRIX::KitVector<VRIX::Vec2> positions;
        const VRIX::KitVector<VRIX::MapPointHandle> handles;
        VRIX::SmartPtr<VRIX::KeyframeCandidate> made(new VRIX::KeyframeCandidate(
            log, positions, handles, camera, 0, poses[size_t(k)].m, nullptr, 0.0f, 0, 0.0f));
        for (const SlamVec3& point : points)
        {
            VRIX::NewMapPointRecord record{};
            if (!project(0, point, record.firstPixel, record.firstNormalized) ||
                !project(k, point, record.latestPixel, record.latestNormalized))
                continue;
            record.worldPoint[0] = float(point.x);
            record.worldPoint[1] = float(point.y);
            record.worldPoint[2] = float(point.z);
            record.source = uint32_t(first.slot) | (uint32_t(first.id) << 16);
            made->newPoints.pushBack(record);
        }
        return made;
    }
};
}

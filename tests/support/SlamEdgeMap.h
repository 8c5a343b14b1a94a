#pragma once
// A map snapshot holding a scene's true edges as confirmed map lines, as a
// line mapping that found them would leave them: each line its true end
// points, three sightings and one segment whose gradient direction is read
// off the image a keyframe saw (so its polarity is the scene's), its live
// line behind it (whose counters the edge tracker grows); and the keyframe
// itself, with its pyramid, as the patch check's reference.
#include <cmath>
#include <vector>

#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/LineSegment.h"
#include "Tracking/SLAMMap/MapLine.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
inline void ProjectSlamPoint(const VRIX::CameraCalibration& camera, const SlamPose& pose, const SlamVec3& X,
                             float out[2])
{
    const SlamVec3 c = pose.toCamera(X);
    const VRIX::Vec2 d = camera.distort(VRIX::Vec2{float(c.x / c.z), float(c.y / c.z)});
    out[0] = d.x * camera.focalX + camera.principalX;
    out[1] = d.y * camera.focalY + camera.principalY;
}

// The map line of an edge, its polarity from the keyframe image (grey
// levels 3 pixels either side of the midpoint; none when outside).
inline VRIX::MapLineSnapshot* MakeEdgeLine(const SlamEdge& edge, uint32_t id, const VRIX::CameraCalibration& camera,
                                           const SlamPose& keyframePose, const VRIX::ImageBuffer& keyframeImage)
{
    auto* line = new VRIX::MapLineSnapshot();
    line->source = VRIX::SmartPtr<VRIX::MapLine>(new VRIX::MapLine(0, 1));
    line->handle = VRIX::MapLineHandle{VRIX::MapLineHandle::kInvalid, id};
    line->state = 3;
    line->observationCount = 3;
    const float a[3] = {float(edge.a.x), float(edge.a.y), float(edge.a.z)};
    const float b[3] = {float(edge.b.x), float(edge.b.y), float(edge.b.z)};
    for (int i = 0; i < 3; ++i)
    {
        line->geometry.start[i] = a[i];
        line->geometry.end[i] = b[i];
    }
    float p0[2], p1[2];
    ProjectSlamPoint(camera, keyframePose, edge.a, p0);
    ProjectSlamPoint(camera, keyframePose, edge.b, p1);
    const float d[2] = {p1[0] - p0[0], p1[1] - p0[1]};
    const float length = std::hypot(d[0], d[1]);
    float third[2] = {0, 0};
    if (length > 0)
    {
        const float n[2] = {-d[1] / length, d[0] / length};
        const float m[2] = {(p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2};
        const auto grey = [&](float x, float y) -> int {
            const int xi = int(x), yi = int(y);
            if (xi < 0 || yi < 0 || xi >= keyframeImage.width() || yi >= keyframeImage.height())
                return -1;
            return keyframeImage.pixels()[int64_t(yi) * keyframeImage.stride() + xi];
        };
        const int plus = grey(m[0] + 3 * n[0], m[1] + 3 * n[1]), minus = grey(m[0] - 3 * n[0], m[1] - 3 * n[1]);
        if (plus >= 0 && minus >= 0)
        {
            const float sign = plus >= minus ? 1.0f : -1.0f;
            third[0] = sign * n[0];
            third[1] = sign * n[1];
        }
    }
    auto* copy = new VRIX::SegmentCopy();
    copy->record.feature = VRIX::SmartPtr<VRIX::LineSegmentFeature>(new VRIX::LineSegmentFeature(p0, p1, third));
    copy->handle = VRIX::SegmentCopyHandle{VRIX::SegmentCopyHandle::kInvalid, 0};
    if (!line->segments.insert(copy))
        delete copy;
    return line;
}

// The scene's edges (each moved by offset, world units, when the edge's
// index is listed in moved) as lines of the snapshot (ids from 1), their
// polarity from the image seen at the keyframe pose.
inline void AddEdgeLines(VRIX::SLAMMapSnapshot& map, const LineBoxScene& scene, const VRIX::CameraCalibration& camera,
                         const SlamPose& keyframePose, const VRIX::ImageBuffer& keyframeImage,
                         const std::vector<size_t>& moved = {}, SlamVec3 offset = SlamVec3{})
{
    for (size_t i = 0; i < scene.edges.size(); ++i)
    {
        SlamEdge edge = scene.edges[i];
        for (size_t m : moved)
            if (m == i)
            {
                edge.a = {edge.a.x + offset.x, edge.a.y + offset.y, edge.a.z + offset.z};
                edge.b = {edge.b.x + offset.x, edge.b.y + offset.y, edge.b.z + offset.z};
            }
        VRIX::MapLineSnapshot* line = MakeEdgeLine(edge, uint32_t(i + 1), camera, keyframePose, keyframeImage);
        if (!map.lines.insert(line))
            delete line;
    }
}

// The lines and one keyframe at the keyframe pose with its rendered pyramid.
inline void FillEdgeMap(VRIX::SLAMMapSnapshot& map, const LineBoxScene& scene, const VRIX::CameraCalibration& camera,
                        const SlamPose& keyframePose, const std::vector<size_t>& moved = {},
                        SlamVec3 offset = SlamVec3{})
{
    VRIX::ImagePyramid pyramid = RenderPyramid(scene.scene, camera, keyframePose);
    auto keyframe = VRIX::SmartPtr<VRIX::SnapshotKeyframe>(new VRIX::SnapshotKeyframe());
    keyframe->pyramid = VRIX::KeyframePyramid::copyOf(pyramid);
    keyframe->pose.setFromMatrix(keyframePose.m);
    keyframe->calibration.assign(camera);
    keyframe->handle = VRIX::KeyframeHandle{VRIX::KeyframeHandle::kInvalid, 1};
    map.keyframes.insert(keyframe);
    AddEdgeLines(map, scene, camera, keyframePose, pyramid.level(0), moved, offset);
    map.revision = 1;
}
}

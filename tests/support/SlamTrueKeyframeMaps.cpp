/*
 * Renders a scene at given poses and builds a map from it whose points come from casting rays into
 * the scene, not from estimation. FillTrueKeyframeMap first makes every keyframe, then turns each
 * keyframe's corner seeds into surface points and offers each point to all keyframes through
 * ProjectPinhole, SeenUnhidden and RecordObservation. ThinObservations and DeactivateObservation
 * afterwards weaken a filled map, working from the point's list of observations.
 */
#include "tests/support/SlamTrueKeyframeMaps.h"

#include <cmath>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"

namespace orvex::test
{
namespace
{
SlamVec3 Minus(SlamVec3 a, SlamVec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(SlamVec3 a, SlamVec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
}

bool ProjectPinhole(const VRIX::CameraCalibration& camera, const SlamPose& pose, SlamVec3 point, float pixel[2])
{
    const SlamVec3 q = pose.toCamera(point);
    if (q.z <= 0.05)
        return false;
    // The pixel is written only on success, so a caller must test the result before reading it.
    pixel[0] = static_cast<float>(camera.focalX * q.x / q.z + camera.principalX);
    pixel[1] = static_cast<float>(camera.focalY * q.y / q.z + camera.principalY);
    return true;
}

bool SeenUnhidden(const SlamScene& scene, const SlamPose& pose, SlamVec3 point)
{
    const SlamVec3 c = pose.centre();
    const SlamVec3 ray = Minus(point, c);
    const double distance = std::sqrt(Dot(ray, ray));
    // The ray is not normalised, so t counts in lengths of it and a hit on the point itself gives
    // t = 1. For a point 4 away, t = 0.9 means a surface at 3.6, and the difference of 0.4 marks
    // the point as hidden.
    const double t = scene.cast(c, ray);
    return t > 0 && std::fabs(t * distance - distance) < 0.01;
}

bool RecordObservation(VRIX::MapPoint& point, VRIX::Keyframe& keyframe, const float pixel[2])
{
    const VRIX::CameraCalibration& camera = keyframe.calibration;
    const float normalised[2] = {(pixel[0] - camera.principalX) / camera.focalX,
                                 (pixel[1] - camera.principalY) / camera.focalY};
    const VRIX::ObservationHandle handle = point.addObservation(&keyframe, pixel, normalised, 0.0f);
    if (!handle.valid() || !keyframe.addObservationEntry(&point, handle))
        return false;
    // Counted only once both the point and the keyframe hold the observation.
    ++keyframe.activeObservations;
    return true;
}

TrueKeyframeMap FillTrueKeyframeMap(VRIX::SLAMMap& map, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                    const std::vector<SlamPose>& poses, const TrueKeyframeMapOptions& options)
{
    TrueKeyframeMap truth;
    truth.poses = poses;
    std::vector<VRIX::Keyframe*> keyframes;
    // All keyframes must exist before the first point is made, since a point from keyframe 0 may
    // also be observed by the last one.
    for (uint64_t k = 0; k < poses.size(); ++k)
    {
        const VRIX::ImagePyramid pyramid = RenderPyramid(scene, camera, poses[k]);
        VRIX::SmartPtr<VRIX::Keyframe> keyframe =
            map.keyframes.createAndAdd(&pyramid, nullptr, nullptr, nullptr, camera, poses[k].m, uint16_t(options.firstId + k), nullptr,
                                       VRIX::KitTimestamp::fromSeconds(double(k)), 1);
        keyframes.push_back(keyframe.get());
    }
    for (uint64_t k = 0; k < poses.size(); ++k)
    {
        const SlamPose& pose = poses[k];
        const SlamPose w = pose.inverse();
        const SlamVec3 c = pose.centre();
        for (const VRIX::Vec2 seed : CornerSeeds(keyframes[k]->pyramid->level(0), options.cellSize,
                                                 options.cornerMinimum, options.seedMargin))
        {
            const double nx = (seed.x - camera.principalX) / camera.focalX;
            const double ny = (seed.y - camera.principalY) / camera.focalY;
            // The seed's camera ray (nx, ny, 1) turned into the world by the inverse pose's
            // rotation. Its third component is 1, so t below is depth along the optical axis, not
            // distance.
            const SlamVec3 d{w.m[0] * nx + w.m[1] * ny + w.m[2], w.m[3] * nx + w.m[4] * ny + w.m[5],
                             w.m[6] * nx + w.m[7] * ny + w.m[8]};
            int32_t surface = -1;
            const double t = scene.cast(c, d, &surface);
            if (t <= 0 || surface < 0)
                continue;
            const SlamVec3 X{c.x + t * d.x, c.y + t * d.y, c.z + t * d.z};
            SlamVec3 n = scene.surfaces()[uint64_t(surface)].normal;
            // A surface's stored normal may point either way; it is flipped when it faces away
            // from the camera centre.
            if (Dot(n, Minus(c, X)) < 0)
                n = {-n.x, -n.y, -n.z};
            VRIX::SmartPtr<VRIX::MapPoint> point = map.points.createPoint(0, 0, 1);
            // Ends this keyframe's seeds only; the outer loop still goes on to the next keyframe.
            if (!point)
                break;
            point->position[0] = float(X.x);
            point->position[1] = float(X.y);
            point->position[2] = float(X.z);
            const SlamVec3 made = Minus(X, c);
            const double madeLength = std::sqrt(Dot(made, made));
            const double viewCosine = std::cos(options.maxViewDegrees * M_PI / 180.0);
            for (uint64_t o = 0; o < poses.size(); ++o)
            {
                const SlamVec3 ray = Minus(X, poses[o].centre());
                // Compares cosines without dividing by the ray lengths. A limit of 60 degrees
                // gives 0.5, so wider angles are skipped; the default 180 gives -1, which sets no
                // practical limit.
                if (Dot(ray, made) < viewCosine * madeLength * std::sqrt(Dot(ray, ray)))
                    continue;
                float pixel[2];
                // The order matters: pixel holds a value only after ProjectPinhole succeeds, and
                // the scene is cast only for projections inside the margin.
                if (!ProjectPinhole(camera, poses[o], X, pixel) || pixel[0] < options.margin ||
                    pixel[1] < options.margin || pixel[0] > camera.width - options.margin ||
                    pixel[1] > camera.height - options.margin || !SeenUnhidden(scene, poses[o], X))
                    continue;
                if (RecordObservation(*point, *keyframes[o], pixel))
                    ++truth.observations;
            }
            point->normal[0] = float(n.x);
            point->normal[1] = float(n.y);
            point->normal[2] = float(n.z);
            point->status = 5;
            if (!map.points.addPoint(point))
                break;
            // Appended only after the map has taken the point, so both lists stay in the order of
            // the added points.
            truth.points.push_back(X);
            truth.normals.push_back(n);
        }
    }
    return truth;
}

uint64_t ThinObservations(VRIX::SLAMMap& map, uint64_t keep)
{
    uint64_t taken = 0;
    map.points.forEach([&](const VRIX::SmartPtr<VRIX::MapPoint>& point) {
        std::vector<VRIX::ObservationHandle> extra;
        uint64_t seen = 0;
        point->observations.forEach([&](VRIX::Observation* o) {
            // With keep = 2 and five observations, the last three are collected. They are removed
            // after the walk, so the list does not change while it is being visited.
            if (seen++ >= keep)
                extra.push_back(o->handle);
        });
        for (const VRIX::ObservationHandle handle : extra)
        {
            // Fetched before removeObservation below, while the handle still finds the
            // observation.
            VRIX::Keyframe* keyframe = point->observations.findItem(handle)->keyframe.get();
            for (uint64_t i = 0; i < keyframe->observations.size(); ++i)
                if (keyframe->observations[i].point == point.get() && keyframe->observations[i].observation == handle)
                {
                    keyframe->observations.erase(i);
                    // Pairs with the erased entry, which counted as a holder of the point; the
                    // loop's own smart pointer still keeps the point alive here.
                    point->release();
                    break;
                }
            // The point's side lowers the keyframe's active count.
            point->removeObservation(handle);
            ++taken;
        }
    });
    return taken;
}

bool DeactivateObservation(VRIX::MapPoint& point, const VRIX::Keyframe& keyframe)
{
    VRIX::Observation* o = point.findObservation(keyframe.handle);
    // The keyframe's entry stays in place, unlike in ThinObservations, which erases it.
    return o != nullptr && point.setObservationActive(o->handle, false);
}
}

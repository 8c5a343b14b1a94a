#pragma once
// Maps for the densifier's tests, made as the mapper makes them: keyframes
// of rendered frames at their true poses on the slow orbit about the room's
// table, added through the keyframe creator (the first at its pose, the
// later ones with points at the frame's exact depth), the map's camera set
// by its command; and maps of bare keyframes (no images) for the task's
// walk.
#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "tests/support/SlamScenes.h"

namespace densifier_test
{
using namespace VRIX;

struct DensifierRig
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    std::vector<orvex::test::SlamPose> truth;  // the keyframes' true poses, in table order

    DensifierRig()
    {
        context->configuration().backend.synchronous = 1;
        context->configuration().depthPoints.maximumDepth = orvex::test::kRoomDepthRange;
        backend = new SLAMMapperBackend(nullptr, nullptr, &context->configuration());
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(camera);
    }

    SLAMMap* map(MapHandle handle) { return backend->mapStore().findMap(handle); }

    // keyframes keyframes of the slow orbit, frames step apart.
    MapHandle orbitMap(int32_t keyframes, int32_t step)
    {
        const orvex::test::SlamPath path =
            orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, keyframes * step);
        std::vector<orvex::test::SlamPose> poses;
        for (int32_t k = 0; k < keyframes; ++k)
            poses.push_back(path.poses[size_t(k * step)]);
        return mapAtPoses(poses);
    }

    // A keyframe of the room at each pose, in order.
    MapHandle mapAtPoses(const std::vector<orvex::test::SlamPose>& poses)
    {
        SLAMMap* map = backend->mapStore().createMap();
        const MapHandle handle = map->handle();
        backend->commandInterface().setMapCamera(camera, handle, nullptr);
        SLAMTrackingResult statistics;
        for (size_t k = 0; k < poses.size(); ++k)
        {
            const orvex::test::SlamPose& pose = poses[k];
            SLAMFrameInput frame;
            frame.image = orvex::test::RenderGrey(scene, camera, pose);
            frame.pyramid = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(frame.image));
            frame.depth =
                std::make_shared<const std::vector<float>>(orvex::test::RenderDepth(scene, camera, pose));
            frame.depthWidth = int32_t(camera.width);
            frame.depthHeight = int32_t(camera.height);
            if (k == 0)
                creator->addInitialKeyframe(handle, frame, pose.m, nullptr, statistics);
            else
            {
                const KitVector<MeasurementLogEntry> log;
                const KitVector<Vec2> positions;
                const KitVector<MapPointHandle> handles;
                SmartPtr<KeyframeCandidate> candidate(new KeyframeCandidate(
                    log, positions, handles, camera, 0, pose.m, frame.depth, 1.0f, 0, 0.0f));
                creator->addKeyframeWithDepth(handle, frame, *candidate, statistics, true);
            }
            truth.push_back(pose);
        }
        return handle;
    }

    // A map of bare keyframes (no images, no points) along the x axis.
    MapHandle bareMap(int32_t keyframes)
    {
        SLAMMap* map = backend->mapStore().createMap();
        map->calibration.assign(camera);
        for (int32_t k = 0; k < keyframes; ++k)
        {
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f * float(k), 0, 0};
            SmartPtr<Keyframe> keyframe =
                map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, pose, nullptr, 0);
            map->keyframes.add(keyframe);
        }
        return map->handle();
    }
};

// The densified points (state 101) of a map.
inline std::vector<SmartPtr<MapPoint>> DensifiedPoints(SLAMMap& map)
{
    std::vector<SmartPtr<MapPoint>> out;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        if (p->state == MapPoint::kStateDensified)
            out.push_back(p);
    });
    return out;
}
}

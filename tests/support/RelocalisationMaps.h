#pragma once
// Maps for relocalisation: keyframes rendered from a scene at known poses,
// each made by the keyframe creator with the frame's exact depth (so its
// points are the scene's true points), in one back end's store.
#include <memory>
#include <vector>

#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
// A frame of the scene with its pyramid and its exact depth.
inline VRIX::SLAMFrameInput RelocalisationFrame(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                                const SlamPose& pose, bool withDepth)
{
    VRIX::SLAMFrameInput frame;
    frame.image = RenderGrey(scene, camera, pose);
    auto pyramid = std::make_shared<VRIX::ImagePyramid>(4);
    pyramid->build(frame.image, true, 16);
    frame.pyramid = pyramid;
    if (withDepth)
    {
        frame.depth = std::make_shared<const std::vector<float>>(RenderDepth(scene, camera, pose));
        frame.depthWidth = int32_t(camera.width);
        frame.depthHeight = int32_t(camera.height);
    }
    return frame;
}

struct RelocalisationRig
{
    VRIX::SLAMConfiguration configuration;
    VRIX::SmartPtr<VRIX::SlamContext> context{new VRIX::SlamContext("default")};
    VRIX::SmartPtr<VRIX::SLAMMapperBackend> backend;
    VRIX::SmartPtr<VRIX::KeyframeCreator> creator;
    VRIX::CameraCalibration camera;
    VRIX::SLAMTrackingResult statistics;

    explicit RelocalisationRig(const VRIX::CameraCalibration& c) : camera(c)
    {
        configuration.backend.synchronous = 1;
        context->configuration().depthPoints.maximumDepth = kRoomDepthRange;
        backend = new VRIX::SLAMMapperBackend(nullptr, nullptr, &configuration);
        creator = new VRIX::KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(camera);
    }
    VRIX::SLAMMapStore& store() { return backend->mapStore(); }
    // A new map in the store.
    VRIX::MapHandle createMap() { return store().createMap()->handle(); }
    // One keyframe at the pose whose corners become points at the true depth.
    VRIX::KeyframeHandle addKeyframe(VRIX::MapHandle map, const SlamScene& scene, const SlamPose& pose)
    {
        return addKeyframe(map, RelocalisationFrame(scene, camera, pose, true), pose);
    }
    // The same from a frame already rendered (with its depth).
    VRIX::KeyframeHandle addKeyframe(VRIX::MapHandle map, const VRIX::SLAMFrameInput& frame, const SlamPose& pose)
    {
        const VRIX::KitVector<VRIX::MeasurementLogEntry> log;
        const VRIX::KitVector<VRIX::Vec2> positions;
        const VRIX::KitVector<VRIX::MapPointHandle> handles;
        VRIX::SmartPtr<VRIX::KeyframeCandidate> candidate(
            new VRIX::KeyframeCandidate(log, positions, handles, camera, 0, pose.m, nullptr, 0.0f, 0, 0.0f));
        return creator->addKeyframeWithDepth(map, frame, *candidate, statistics, true);
    }
    // A map of the scene's frames at the poses.
    VRIX::MapHandle buildMap(const SlamScene& scene, const std::vector<SlamPose>& poses)
    {
        const VRIX::MapHandle map = createMap();
        for (const SlamPose& pose : poses)
            addKeyframe(map, scene, pose);
        return map;
    }
};

// Three maps of `keyframes` keyframes, every `step`th frame: the room's slow
// orbit (the right map for the room's frames), another room's loop, a wall;
// half-size camera.
struct ThreeRelocalisationMaps
{
    SlamScene room = SlamScene::Room(3);
    SlamScene other = SlamScene::Room(21);
    SlamScene wall = SlamScene::Wall(5, 3.0);
    VRIX::CameraCalibration camera = SlamHalfCamera(SlamCamera());
    RelocalisationRig rig{camera};
    SlamPath orbit;
    SlamPath loop;
    VRIX::MapHandle right = 0, second = 0, distractor = 0;

    ThreeRelocalisationMaps(int keyframes, int step)
        : orbit(MakeSlamPath(SlamPathKind::kSlowOrbit, keyframes * step)),
          loop(MakeSlamPath(SlamPathKind::kLoop, keyframes * step))
    {
        std::vector<SlamPose> orbitKeys, loopKeys;
        for (int i = 0; i < keyframes * step; i += step)
        {
            orbitKeys.push_back(orbit.poses[i]);
            loopKeys.push_back(loop.poses[i]);
        }
        right = rig.buildMap(room, orbitKeys);
        second = rig.buildMap(other, loopKeys);
        distractor = rig.buildMap(wall, orbitKeys);
    }
    // The three maps in the relocaliser's entries, filled and active.
    bool fill(VRIX::MapRelocaliser& r)
    {
        r.setCalibration(camera);
        bool all = true;
        for (VRIX::MapHandle h : {distractor, right, second})
        {
            all = r.addMap(h, 0, VRIX::KitString("map")) && all;
            rig.backend->visitMap(h, [&](VRIX::SLAMMap& m) { all = r.updateMapFromSLAMMap(h, 0, m) && all; });
            all = r.activateMap(h) && all;
        }
        return all;
    }
};
}

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCallDump.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "fuzz/SlamFuzzing.h"

// A keyframe creator's call dump as its replay meets it: read, and when it
// reads, replayed into a synchronous back end's fresh map with the camera
// of its first level. Kind 0 is the map's first keyframe, at the scale mode
// its last pose byte picks; kind 1 is a keyframe from its candidate (run at
// once or queued, as dumped) after a first one at the identity. The query
// then asks for the nearest keyframe in each mode against the published
// snapshot. Every keyframe the map holds has a finite pose and the map's
// scale stays finite and above 0.
namespace
{
using namespace VRIX;
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KeyframeCall call;
    if (!ReadKeyframeCallDump(data, size, call))
        return 0;
    SLAMFrameInput frame;
    if (!call.frame(frame))
        return 0;
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(backend.get(), context.get()));
    CameraCalibration camera;
    const float none[8] = {};
    const float width = float(frame.image.width()), height = float(frame.image.height());
    camera.setParameters({width, height}, {width, width}, {width / 2, height / 2}, none);
    creator->setCalibration(camera);
    SLAMMap* live = backend->mapStore().createMap();
    const MapHandle map = live->handle();
    const int32_t reader = backend->mapStore().registerClient("Tracker");
    SLAMTrackingResult statistics;
    if (call.kind == 0)
    {
        context->configuration().keyframeScale.scaleMode = data[size - 1] % 3;
        context->configuration().keyframeScale.fixedScale = call.pose[0];
        creator->addInitialKeyframe(map, frame, call.pose, nullptr, statistics);
    }
    else if (creator->addInitialKeyframe(map, frame, kIdentity, nullptr, statistics).valid())
        creator->addKeyframe(map, frame, *call.candidate, statistics, call.wait);
    if (const SLAMMapSnapshot* snapshot = backend->mapStore().acquireSnapshot(map, reader, nullptr))
    {
        for (uint32_t mode = 0; mode < 5; ++mode)
        {
            context->configuration().keyframeCreation.nearestKeyframeMode = mode;
            creator->nearestKeyframe(call.pose, *snapshot);
        }
        backend->mapStore().releaseSnapshot(reader, snapshot, nullptr);
    }
    backend->visitMap(map, [&](SLAMMap& held) {
        SlamFuzzCheck(std::isfinite(held.scale()) && held.scale() > 0);
        for (uint64_t slot = 0; slot < held.keyframes.slotCount(); ++slot)
            if (const Keyframe* keyframe = held.keyframes.at(slot).get())
            {
                float pose[12];
                keyframe->pose.matrix(pose);
                for (float value : pose)
                    SlamFuzzCheck(std::isfinite(value));
            }
    });
    return 0;
}

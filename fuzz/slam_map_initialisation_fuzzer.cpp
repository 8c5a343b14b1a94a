#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/SLAMMapInitializer.h"
#include "Tracking/SLAMMapCommands/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "fuzz/SlamFuzzing.h"

// Frames as sensors and other trackers hand them to the map initialisation:
// depth images of any size up to 40 x 30 (the buffer sometimes shorter than
// the size says) with NaN, infinite, negative and zero depths, accelerometer
// vectors (zero, huge, absent), target observations (tracked or not, any
// pose, keypoints with hostile values) and every mode, over up to six
// frames through SLAMMapInitializer::step and the keyframe creator: no map
// point and no tracker pose is ever not finite.

namespace
{
using namespace VRIX;

float Hostile(SlamFuzzReader& in, float lo, float hi)
{
    switch (in.byte() % 16)
    {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return std::numeric_limits<float>::infinity();
    case 2:
        return -1.0f;
    case 3:
        return 0.0f;
    case 4:
        return 1e30f;
    default:
        return in.range(lo, hi);
    }
}

SLAMFrameInput Frame(SlamFuzzReader& in)
{
    SLAMFrameInput frame;
    frame.image.resize(KitSize{64, 48});
    const uint8_t pattern = in.byte();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            frame.image.row(y)[x] = pattern < 30 ? 128 : uint8_t(((x / 6 + y / 6) % 2) * 150 + (x * pattern + y) % 50);
    if (in.byte() < 200)
    {
        auto pyramid = std::make_shared<ImagePyramid>(3);
        pyramid->build(frame.image, true, 16);
        frame.pyramid = pyramid;
    }
    if (in.byte() < 180)
    {
        const int32_t w = in.byte() % 41, h = in.byte() % 31;
        const uint64_t held = in.byte() < 20 ? uint64_t(w * h) / 2 : uint64_t(w * h);
        std::vector<float> depth(held);
        const float base = in.range(0.2f, 5.0f);
        for (float& d : depth)
            d = in.byte() < 200 ? base : Hostile(in, -2, 8);
        frame.depth = std::make_shared<const std::vector<float>>(std::move(depth));
        frame.depthWidth = in.byte() < 10 ? -w : w;
        frame.depthHeight = h;
    }
    if (in.byte() < 128)
    {
        frame.hasAccelerometer = true;
        for (float& a : frame.accelerometer)
            a = in.byte() < 20 ? Hostile(in, -20, 20) : in.range(-10, 10);
    }
    if (in.byte() < 150)
    {
        auto target = std::make_shared<TargetObservation>();
        AxisAngleToRotation(in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), target->pose);
        for (int i = 9; i < 12; ++i)
            target->pose[i] = in.byte() < 15 ? Hostile(in, -1, 3) : in.range(-0.5f, 3.0f);
        target->tracked = in.byte() < 200 ? 1 : 0;
        const uint32_t keypoints = in.byte() % 17;
        for (uint32_t i = 0; i < keypoints; ++i)
            target->keypoints.pushBack(TargetKeypoint{{Hostile(in, -1, 1), Hostile(in, -1, 1), Hostile(in, -1, 1)},
                                                      {Hostile(in, -0.6f, 0.6f), Hostile(in, -0.5f, 0.5f)},
                                                      0.0f});
        frame.target = target;
    }
    return frame;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SLAMConfiguration& configuration = context->configuration();
    configuration.mapInit.mode = in.byte() % 7;
    configuration.mapInit.requireAccelerometer = in.byte() % 2;
    configuration.mapInit.targetKeyframe = in.byte() % 2;
    configuration.mapInit.targetKeypointFlag = in.byte() % 2;
    SLAMConfiguration backendConfiguration;
    backendConfiguration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration));
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {60, 60}, {32, 24}, none);
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(backend.get(), context.get()));
    creator->setCalibration(camera);
    const MapHandle handle = backend->mapStore().createMap()->handle();
    const int32_t reader = backend->mapStore().registerClient("Tracker");
    PoseTracker mapTracker(configuration);
    mapTracker.setCalibration(camera);
    SmartPtr<CandidateTracker> base = CandidateTracker::create(2, 0, context.get());
    auto& candidates = static_cast<EpipolarCandidateTracker&>(*base);
    candidates.setCalibration(camera);
    candidates.mapHandle() = handle;
    SmartPtr<ActivityTimeline> timeline(new ActivityTimeline());
    SLAMMapInitializer initializer(&mapTracker, &candidates, nullptr, timeline.get(), configuration);
    initializer.setCalibration(camera);
    initializer.setKeyframeInserter(creator.get());
    initializer.mapHandle() = handle;
    SLAMTrackingResult statistics;
    KitVector<CandidateDrawRecord> markers;
    const int frames = 1 + in.byte() % 6;
    for (int f = 0; f < frames; ++f)
    {
        const SLAMFrameInput frame = Frame(in);
        statistics.beginFrame(0.033 * f);
        SLAMMapStore& store = backend->mapStore();
        const SLAMMapSnapshot* pinned = store.acquireSnapshot(initializer.mapHandle(), reader, nullptr);
        initializer.step(frame, const_cast<SLAMMapSnapshot*>(pinned), in.byte() < 230, statistics, markers);
        if (pinned != nullptr)
            store.releaseSnapshot(reader, pinned, nullptr);
        if (mapTracker.poseValid())
            SlamFuzzCheck(SlamFuzzFinite(mapTracker.pose(), 12));
        if (in.byte() < 20)
            configuration.mapInit.mode = in.byte() % 7;
    }
    backend->visitMap(initializer.mapHandle(), [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& point) { SlamFuzzCheck(SlamFuzzFinite(point->position, 3)); });
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            SlamFuzzCheck(SlamFuzzFinite(keyframe->pose.rotation, 9) && SlamFuzzFinite(keyframe->pose.translation, 3));
        });
    });
    return 0;
}

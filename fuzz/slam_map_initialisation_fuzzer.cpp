#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "fuzz/SlamFrameFuzzing.h"

// Frames as sensors and other trackers hand them to the map initialisation:
// depth images of any size up to 40 x 30 (the buffer sometimes shorter than
// the size says) with NaN, infinite, negative and zero depths, accelerometer
// vectors (zero, huge, absent), target observations (tracked or not, any
// pose, keypoints with hostile values) and every mode, over up to six
// frames through SLAMMapInitializer::step and the keyframe creator: no map
// point and no tracker pose is ever not finite.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    SlamFuzzReader in{data, size};
    SmartPtr<SlamContext> context = SlamFuzzContext(in);
    SLAMConfiguration& configuration = context->configuration();
    SmartPtr<SLAMMapperBackend> backend = SlamFuzzBackend();
    const CameraCalibration camera = SlamFuzzCamera();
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
        const SLAMFrameInput frame = SlamFuzzFrame(in);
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

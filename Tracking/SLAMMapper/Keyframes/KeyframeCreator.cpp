#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/SLAMTrackingResult.h"
#include "Tracking/SLAMMapCommands/Backend/DepthKeyframeCommands.h"
#include "Tracking/SLAMMapCommands/Backend/KeyframeCommands.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "Tracking/SLAMTracking/Keypoints/NewPointDetector.h"

namespace VRIX
{
namespace
{
// Hears the result of a command run at once.
class CommandResult final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t code) override { result = code; }
    int32_t result = 0;
};

bool AllFiniteValues(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}
}

// Inside the map access lock, as the back end publishes: a new revision,
// so readers take this copy as the newest.
void KeyframeCreator::publish(SLAMMap& map)
{
    SLAMMap::markModified(&map, 0);
    m_Backend->mapStore().publishSnapshot(map.id());
}

KeyframeCreator::KeyframeCreator(SLAMMapperBackend* backend, SlamContext* context)
    : m_Backend(backend), m_Context(context), m_Detector(new NewPointDetector())
{
    if (context != nullptr)
        m_DepthObserver = new DepthSamplingObserver(&context->configuration().depthSampling);
}

void KeyframeCreator::setCalibration(const CameraCalibration& calibration)
{
    m_Calibration.assign(calibration);
}

bool KeyframeCreator::addListener(KeyframeCreatorListener* listener)
{
    if (listener == nullptr)
        return false;
    for (KeyframeCreatorListener* known : m_Listeners)
        if (known == listener)
            return false;
    return m_Listeners.pushBack(listener);
}

bool KeyframeCreator::isMapInitialised(MapHandle map)
{
    bool initialised = false;
    return m_Backend && m_Backend->visitMap(map, [&](SLAMMap& live) { initialised = live.committed(); }) &&
           initialised;
}

bool KeyframeCreator::isMapEmpty(MapHandle map)
{
    bool empty = false;
    return m_Backend &&
           m_Backend->visitMap(map, [&](SLAMMap& live) { empty = live.keyframes.liveCount() == 0; }) && empty;
}

Keyframe* KeyframeCreator::addToMap(SLAMMap& map, const SLAMFrameInput& frame, const float pose[12])
{
    if (!AllFiniteValues(pose, 12))
        return nullptr;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    SmartPtr<Keyframe> keyframe =
        map.keyframes.createKeyframe(pyramid.get(), nullptr, nullptr, nullptr, m_Calibration, pose, nullptr, 1);
    if (!keyframe)
        return nullptr;
    keyframe->timestamp = KitTimestamp::now();
    if (!map.keyframes.add(keyframe))
        return nullptr;
    return keyframe.get();
}

KeyframeInput* KeyframeCreator::makeInput(const SLAMFrameInput& frame, const float pose[12],
                                          KeyframeHandle handle) const
{
    auto* input = new KeyframeInput;
    if (const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame))
        input->pyramid = std::make_unique<ImagePyramid>(*pyramid);
    // The record carries the camera-to-world pose.
    const float* R = pose;
    const float* t = pose + 9;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            input->pose[3 * r + c] = R[3 * c + r];
    for (int r = 0; r < 3; ++r)
        input->pose[9 + r] = -(R[r] * t[0] + R[3 + r] * t[1] + R[6 + r] * t[2]);
    input->handle = handle;
    return input;
}

void KeyframeCreator::finish(MapHandle map, KeyframeHandle keyframe)
{
    for (KeyframeCreatorListener* listener : m_Listeners)
        listener->keyframeCreated(map, keyframe);
}

SmartPtr<Keyframe> KeyframeCreator::makeKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                SharedImage* depth)
{
    SmartPtr<Keyframe> keyframe;
    if (!m_Backend || !AllFiniteValues(pose, 12))
        return keyframe;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (!pyramid)
        return keyframe;
    m_Backend->visitMap(map, [&](SLAMMap& live) {
        keyframe =
            live.keyframes.createKeyframe(pyramid.get(), nullptr, depth, nullptr, m_Calibration, pose, nullptr, 1);
    });
    if (keyframe)
        keyframe->timestamp = KitTimestamp::now();
    return keyframe;
}

KeyframeHandle KeyframeCreator::queue(MapHandle map, MapCommand* command, const Keyframe& keyframe, bool wait)
{
    KeyframeHandle handle = keyframe.handle;
    if (wait)
    {
        // Run on this thread: the keyframe's handle afterwards is its own
        // again (with its slot, or invalid when the command rejected it).
        SmartPtr<CommandResult> listener(new CommandResult());
        command->setListener(listener.get());
        if (!m_Backend->runCommandNow(command) || listener->result != 1)
            return kNone;
        handle = keyframe.handle;
        if (!handle.idValid())
            return kNone;
    }
    // Queued, the back end's thread owns the keyframe now: the handle is
    // the one read before the hand-over.
    else if (!m_Backend->enqueueCommand(command, true))
        return kNone;
    if (InitializerLogger* logger = m_Logger != nullptr ? m_Logger : m_Backend->logger())
        logger->print("Adding keyframe %d", int(handle.id));
    finish(map, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::queueTargetStart(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                 const KitVector<TargetObservationPoint>& keypoints, bool keypointFlag,
                                                 bool wait)
{
    if (!isMapEmpty(map))
        return kNone;
    SmartPtr<Keyframe> keyframe = makeKeyframe(map, frame, pose, nullptr);
    if (!keyframe)
        return kNone;
    // Every keypoint whose position is known becomes a point; the flag says
    // whether all of them carry the first flag or only the first.
    KitVector<KnownPoint> known;
    for (const TargetObservationPoint& k : keypoints)
        if (AllFiniteValues(k.point, 3) && AllFiniteValues(k.normalized, 2))
            known.pushBack(KnownPoint{{k.point[0], k.point[1], k.point[2]}, k.normalized[0], k.normalized[1], 0});
    auto* command = new MapCommandAddInitialKeyframeFromTarget(m_Calibration, map, &m_Context->configuration(), 0);
    command->setKeyframe(keyframe.get());
    command->setScaleDivisor(m_Scale);
    command->setFirstFlagForAll(keypointFlag);
    command->setTargetPoints(&known);
    return queue(map, command, *keyframe, wait);
}

KeyframeHandle KeyframeCreator::queueKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                              const KeyframeCandidate& candidate, bool wait)
{
    SmartPtr<Keyframe> keyframe = makeKeyframe(map, frame, candidate.pose, nullptr);
    if (!keyframe)
        return kNone;
    // The candidates as the tracking side hands them over: each seen in its
    // source keyframe and in this one.
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    for (const NewMapPointRecord& record : candidate.newPoints)
    {
        if (!AllFiniteValues(record.worldPoint, 3))
            continue;
        NewMapPoint point;
        std::memcpy(point.referencePixel, record.firstPixel, sizeof(point.referencePixel));
        std::memcpy(point.referenceNormalised, record.firstNormalized, sizeof(point.referenceNormalised));
        std::memcpy(point.newPixel, record.latestPixel, sizeof(point.newPixel));
        std::memcpy(point.newNormalised, record.latestNormalized, sizeof(point.newNormalised));
        std::memcpy(point.position, record.worldPoint, sizeof(point.position));
        point.referenceKeyframe = KeyframeHandle{static_cast<uint16_t>(record.source & 0xFFFFu),
                                                 static_cast<uint16_t>(record.source >> 16)};
        result->newPoints.pushBack(point);
    }
    auto* command = new MapCommandAddKeyframe(m_Calibration, map, &m_Context->configuration(), 0);
    command->setKeyframe(keyframe.get(), nullptr);
    command->setTrackingResult(result.get());
    command->setSceneScale(1.0f);
    command->setDetector(m_Detector.get());
    return queue(map, command, *keyframe, wait);
}

KeyframeHandle KeyframeCreator::queueDepthKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                                   const KeyframeCandidate& candidate, bool wait)
{
    // The frame's depth (checked by the caller) as the keyframe's own image.
    SmartPtr<SharedImage> depth(
        SharedImage::create(KitSize{frame.depthWidth, frame.depthHeight}, Keyframe::kDepthMeters, 16));
    if (!depth)
        return kNone;
    for (int32_t y = 0; y < frame.depthHeight; ++y)
        std::memcpy(depth->pixels() + int64_t(y) * depth->stride(),
                    frame.depth->data() + uint64_t(y) * uint64_t(frame.depthWidth),
                    sizeof(float) * size_t(frame.depthWidth));
    SmartPtr<Keyframe> keyframe = makeKeyframe(map, frame, candidate.pose, depth.get());
    if (!keyframe)
        return kNone;
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    auto* command = new MapCommandAddKeyframeWithDepth(m_Calibration, map, keyframe.get(), m_Detector.get(),
                                                       m_DepthObserver.get(), result.get(), false,
                                                       &m_Context->configuration(), 0);
    // Run at once, a keyframe needs 50 depth points unless the depth is
    // taken in at insertion (both switches), which wants every keyframe.
    const DepthSamplingSettings& sampling = m_Context->configuration().depthSampling;
    if (wait)
        command->minimumDepthPoints = sampling.sampleKeyframes != 0 && sampling.sampleAtInsertion != 0 ? 0 : 50;
    return queue(map, command, *keyframe, wait);
}

KeyframeHandle KeyframeCreator::addInitialKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                   KeyframeInput** slot, SLAMTrackingResult& statistics)
{
    if (slot != nullptr)
        *slot = nullptr;
    if (!m_Backend)
        return kNone;
    // The first keyframe of an empty map goes in directly: there is nothing
    // yet for a command to check it against, and the map stays
    // uninitialised until its second keyframe.
    KeyframeHandle handle = kNone;
    m_Backend->visitMap(map, [&](SLAMMap& live) {
        if (live.keyframes.liveCount() != 0)
            return;
        if (Keyframe* keyframe = addToMap(live, frame, pose))
        {
            handle = keyframe->handle;
            publish(live);
        }
    });
    if (!handle.valid())
        return kNone;
    if (slot != nullptr)
        *slot = makeInput(frame, pose, handle);
    finish(map, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::addInitialKeyframeFromTarget(MapHandle map, const SLAMFrameInput& frame,
                                                             const float pose[12],
                                                             const KitVector<TargetObservationPoint>& keypoints,
                                                             KeyframeInput** slot, SLAMTrackingResult& statistics,
                                                             bool keypointFlag, bool wait)
{
    if (slot != nullptr)
        *slot = nullptr;
    if (!m_Backend)
        return kNone;
    const KeyframeHandle handle = queueTargetStart(map, frame, pose, keypoints, keypointFlag, wait);
    // The caller's record of the keyframe once it is in the map (a queued
    // one has no slot yet).
    if (handle.valid() && slot != nullptr)
        *slot = makeInput(frame, pose, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::addKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                            const KeyframeCandidate& candidate, SLAMTrackingResult& statistics,
                                            bool wait)
{
    return m_Backend ? queueKeyframe(map, frame, candidate, wait) : kNone;
}

KeyframeHandle KeyframeCreator::addKeyframeWithDepth(MapHandle map, const SLAMFrameInput& frame,
                                                     const KeyframeCandidate& candidate,
                                                     SLAMTrackingResult& statistics, bool wait)
{
    if (!frame.depth || frame.depthWidth <= 0 || frame.depthHeight <= 0 ||
        uint64_t(frame.depthWidth) * uint64_t(frame.depthHeight) > frame.depth->size())
        return kNone;
    return m_Backend ? queueDepthKeyframe(map, frame, candidate, wait) : kNone;
}

void KeyframeCreator::restartMap(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                 KeyframeInput** slot, SLAMTrackingResult& statistics, MapHandle& newMap)
{
    newMap = map;
    if (slot != nullptr)
        *slot = nullptr;
    if (!m_Backend)
        return;
    const uint16_t id = static_cast<uint16_t>(map & 0xFFFFu);
    SLAMMapStore& store = m_Backend->mapStore();
    bool reset = false;
    m_Backend->visitMap(map, [&](SLAMMap&) { reset = store.resetMap(id); });
    if (!reset)
        return;
    uint16_t generation = 0;
    bool consistent = false;
    if (store.getGenerationState(id, generation, consistent))
        newMap = MakeMapHandle(id, generation);
    addInitialKeyframe(newMap, frame, pose, slot, statistics);
}
}

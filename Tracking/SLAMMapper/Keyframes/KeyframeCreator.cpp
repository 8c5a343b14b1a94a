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
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

namespace VRIX
{
namespace
{
// A point seen in the keyframe at its pixel and normalised position.
bool ObserveInKeyframe(MapPoint& point, Keyframe& keyframe, const float pixel[2], const float normalised[2])
{
    const ObservationHandle seen = point.addObservation(&keyframe, pixel, normalised, 0.0f);
    if (!seen.valid() || !keyframe.addObservationEntry(&point, seen))
        return false;
    ++keyframe.activeObservations;
    const float* c = keyframe.pose.centre;
    float toCamera[3] = {c[0] - point.position[0], c[1] - point.position[1], c[2] - point.position[2]};
    const float length = std::sqrt(toCamera[0] * toCamera[0] + toCamera[1] * toCamera[1] + toCamera[2] * toCamera[2]);
    if (length > 0.0f && std::isfinite(length))
    {
        for (float& v : toCamera)
            v /= length;
        point.addViewDirection(toCamera);
    }
    return true;
}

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
    : m_Backend(backend), m_Context(context)
{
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

KeyframeHandle KeyframeCreator::addInitialKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                   KeyframeInput** slot, SLAMTrackingResult& statistics)
{
    const KitVector<TargetObservationPoint> none;
    return addInitialKeyframeFromTarget(map, frame, pose, none, slot, statistics, false, true);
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
    KeyframeHandle handle = kNone;
    m_Backend->visitMap(map, [&](SLAMMap& live) {
        if (live.keyframes.liveCount() != 0)
            return;
        Keyframe* keyframe = addToMap(live, frame, pose);
        if (keyframe == nullptr)
            return;
        handle = keyframe->handle;
        for (const TargetObservationPoint& k : keypoints)
        {
            if (!keypointFlag || !AllFiniteValues(k.point, 3) || !AllFiniteValues(k.normalized, 2))
                continue;
            SmartPtr<MapPoint> point = live.points.createPoint(0, 0, 1);
            if (!point)
                continue;
            std::memcpy(point->position, k.point, sizeof(point->position));
            const float pixel[2] = {k.normalized[0] * m_Calibration.focalX + m_Calibration.principalX,
                                    k.normalized[1] * m_Calibration.focalY + m_Calibration.principalY};
            if (ObserveInKeyframe(*point, *keyframe, pixel, k.normalized))
                live.points.addPoint(point);
        }
        publish(live);
    });
    if (!handle.valid())
        return kNone;
    if (slot != nullptr)
        *slot = makeInput(frame, pose, handle);
    finish(map, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::addLaterKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                 const std::function<void(SLAMMap&, Keyframe&)>& addPoints)
{
    if (!m_Backend)
        return kNone;
    KeyframeHandle handle = kNone;
    m_Backend->visitMap(map, [&](SLAMMap& live) {
        Keyframe* keyframe = addToMap(live, frame, pose);
        if (keyframe == nullptr)
            return;
        handle = keyframe->handle;
        addPoints(live, *keyframe);
        if (SLAMMap::checkIntegrity(&live))
            SLAMMap::commit(&live);
        publish(live);
    });
    if (!handle.valid())
        return kNone;
    if (m_Logger != nullptr)
        m_Logger->print("Adding keyframe %d", int(handle.id));
    finish(map, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::addKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                            const KeyframeCandidate& candidate, SLAMTrackingResult& statistics,
                                            bool wait)
{
    return addLaterKeyframe(map, frame, candidate.pose, [&](SLAMMap& live, Keyframe& keyframe) {
        for (const NewMapPointRecord& record : candidate.newPoints)
        {
            const KeyframeHandle sourceHandle{static_cast<uint16_t>(record.source & 0xFFFFu),
                                              static_cast<uint16_t>(record.source >> 16)};
            Keyframe* source = live.findKeyframe(sourceHandle);
            if (source == nullptr || source == &keyframe || !AllFiniteValues(record.worldPoint, 3))
                continue;
            SmartPtr<MapPoint> point = live.points.createPoint(0, 0, 1);
            if (!point)
                continue;
            std::memcpy(point->position, record.worldPoint, sizeof(point->position));
            if (ObserveInKeyframe(*point, *source, record.firstPixel, record.firstNormalized) &&
                ObserveInKeyframe(*point, keyframe, record.latestPixel, record.latestNormalized))
                live.points.addPoint(point);
        }
    });
}

KeyframeHandle KeyframeCreator::addKeyframeWithDepth(MapHandle map, const SLAMFrameInput& frame,
                                                     const KeyframeCandidate& candidate,
                                                     SLAMTrackingResult& statistics, bool wait)
{
    if (!frame.depth || frame.depthWidth <= 0 || frame.depthHeight <= 0 ||
        uint64_t(frame.depthWidth) * uint64_t(frame.depthHeight) > frame.depth->size())
        return kNone;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (!pyramid)
        return kNone;
    KeyframeCornerDetector detector;
    ExtractionTimings timings{};
    detector.detect(*pyramid, timings);
    const float* R = candidate.pose;
    const float* t = candidate.pose + 9;
    return addLaterKeyframe(map, frame, candidate.pose, [&](SLAMMap& live, Keyframe& keyframe) {
        // Depth pixels map onto the image by its size.
        const float sx = float(frame.depthWidth) / std::max(1.0f, m_Calibration.width);
        const float sy = float(frame.depthHeight) / std::max(1.0f, m_Calibration.height);
        for (const Vec2& corner : detector.keypoints())
        {
            const int64_t dx = int64_t(corner.x * sx);
            const int64_t dy = int64_t(corner.y * sy);
            if (dx < 0 || dy < 0 || dx >= frame.depthWidth || dy >= frame.depthHeight)
                continue;
            const float depth = (*frame.depth)[uint64_t(dy) * uint64_t(frame.depthWidth) + uint64_t(dx)];
            if (!std::isfinite(depth) || depth <= 0.0f)
                continue;
            const Vec2 n = m_Calibration.undistort({(corner.x - m_Calibration.principalX) / m_Calibration.focalX,
                                                   (corner.y - m_Calibration.principalY) / m_Calibration.focalY});
            const float c[3] = {n.x * depth - t[0], n.y * depth - t[1], depth - t[2]};
            SmartPtr<MapPoint> point = live.points.createPoint(0, 0, 1);
            if (!point)
                continue;
            for (int r = 0; r < 3; ++r)
                point->position[r] = R[r] * c[0] + R[3 + r] * c[1] + R[6 + r] * c[2];
            const float pixel[2] = {corner.x, corner.y};
            const float normalised[2] = {n.x, n.y};
            if (AllFiniteValues(point->position, 3) && ObserveInKeyframe(*point, keyframe, pixel, normalised))
                live.points.addPoint(point);
        }
    });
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

/*
 * Executes two commands that bring a keyframe into a map. The depth command finds or makes the
 * map, lets the detector pick corners, samples depth there, and adds the resulting points, then
 * the observations, then the keyframe; a failure in these last three steps is undone before the
 * command rejects. The target command needs a map without keyframes, sets its scale, makes a point
 * and an observation from each known point, and only then offers the keyframe to the store. If the
 * keyframe or the integrity check fails, it takes its points out again. Both refresh the map's
 * summary before committing.
 */
#include "Tracking/SLAMMapper/Backend/DepthKeyframeCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
namespace
{
// The keyframe's pyramid levels as the detector takes them, finest first.
int32_t PyramidLevels(const Keyframe& frame, const ImageBuffer* levels[KeyframePyramid::kMaxLevels])
{
    int32_t count = 0;
    if (frame.pyramid)
        for (int32_t i = 0; i < frame.pyramid->levelCount() && i < KeyframePyramid::kMaxLevels; ++i)
        {
            const ImageBuffer& level = frame.pyramid->level(i);
            // Stopping at the first empty level, rather than skipping it, keeps index and pyramid
            // level equal in the list. A keyframe without a pyramid gives 0 levels.
            if (level.width() <= 0 || level.height() <= 0)
                break;
            levels[count++] = &level;
        }
    return count;
}

// A depth point as a candidate seen once, by its own keyframe.
NewMapPoint CandidateOf(const DepthPoint& d)
{
    NewMapPoint p;
    // With a single view, the reference and the new side of the candidate get the same pixel,
    // normalised position and inverse depth.
    p.referencePixel[0] = p.newPixel[0] = d.x;
    p.referencePixel[1] = p.newPixel[1] = d.y;
    p.referenceNormalised[0] = p.newNormalised[0] = d.normalizedX;
    p.referenceNormalised[1] = p.newNormalised[1] = d.normalizedY;
    p.referenceInverseDepth = p.newInverseDepth = d.inverseDepth;
    std::memcpy(p.position, d.position, sizeof(p.position));
    std::memcpy(p.normal, d.normal, sizeof(p.normal));
    p.referenceKeyframe = d.keyframe;
    // The depth sample already supplies the position, so the point counts as triangulated without
    // a second view.
    p.triangulated = 1;
    return p;
}
}

DepthSamplingObserver::DepthSamplingObserver(const DepthSamplingSettings* settings)
    : m_Sampler(new DepthNormalSampler(settings))
{
}

DepthSamplingObserver::~DepthSamplingObserver() = default;

void DepthSamplingObserver::keyframeWithDepth(Keyframe& keyframe, const CameraCalibration& camera)
{
    m_LastCount = m_Sampler->sampleKeyframe(&keyframe, camera);
}

MapCommandAddKeyframeWithDepth::MapCommandAddKeyframeWithDepth(const CameraCalibration& calibration, MapHandle handle,
                                                               Keyframe* frame, NewPointDetector* newDetector,
                                                               KeyframeDepthObserver* observer,
                                                               SharedTrackingResult* result, bool isCoupled,
                                                               const SLAMConfiguration* owner, int32_t flag)
    : MapCommandAddKeyframeBase(owner, flag), trackingResult(result), detector(newDetector),
      depthObserver(observer), coupled(isCoupled)
{
    setCamera(calibration);
    map = handle;
    keyframe = frame;
}

bool MapCommandAddKeyframeWithDepth::matchesType(const char* type) const
{
    // The base class is asked as well, so the command also answers to the type names its base
    // accepts. The null test has to come before strcmp.
    return (type != nullptr && std::strcmp(type, "MapCommandAddKeyframeWithDepth") == 0) ||
           MapCommandAddKeyframeBase::matchesType(type);
}

KitString MapCommandAddKeyframeWithDepth::resultText(int32_t code) const
{
    // These numbers repeat the class's result constants, so a change to one of them must be made
    // here too.
    static const ResultText texts[] = {{1, "Added Keyframes with depth successfully"},
                                       {-6, "Invalid Input"},
                                       {-5, "No depth Image"},
                                       {-4, "No Tracking Results"},
                                       {-3, "Insufficient points"},
                                       {-2, "Could not add map points"},
                                       {-1, "Could not add observations"}};
    return TextOf(texts, code);
}

KitString MapCommandAddKeyframeWithDepth::description() const
{
    const SLAMTrackingResult* result = trackingResult.get();
    return Format("MapCommandAddKeyframeWithDepth: %lu new MapPoints, %lu tracked MapPoints, %lu untracked MapPoints",
                  static_cast<unsigned long>(newPoints.size()),
                  static_cast<unsigned long>(result != nullptr ? result->trackedPoints.size() : 0),
                  static_cast<unsigned long>(result != nullptr ? result->untrackedPoints.size() : 0));
}

// Common exit for a refused keyframe: it invalidates the handle while the reference is still held,
// lets the keyframe go, stops the run clock and passes the code through, so execute can return the
// call directly. It does not touch the map.
int32_t MapCommandAddKeyframeWithDepth::reject(int32_t code)
{
    if (keyframe)
    {
        keyframe->handle = KeyframeHandle{};
        keyframe = nullptr;
    }
    statistics.totalSeconds = runWatch.elapsedSeconds(true);
    return code;
}

int32_t MapCommandAddKeyframeWithDepth::execute(SLAMMapperBackend& backend)
{
    statistics.queueSeconds = queueWatch.elapsedSeconds(true);
    SLAMMapStore& store = backend.mapStore();
    SLAMMap* live = nullptr;
    bool made = false;
    // Only an incomplete handle gets a new map. A complete one that the store cannot find leaves
    // live null and ends as kInvalidInput.
    if (CompleteHandle(map))
        live = store.findMap(map);
    else if ((live = store.createMap()) != nullptr)
    {
        // The back end found no map for the incomplete handle: the command
        // names the new one, and publishes it itself.
        made = true;
        map = live->handle();
    }
    if (live == nullptr || !keyframe)
        return reject(kInvalidInput);
    if (!keyframe->depthImage)
        return reject(kNoDepthImage);
    if (!trackingResult)
        return reject(kNoTrackingResults);

    const ImageBuffer* levels[KeyframePyramid::kMaxLevels] = {};
    const int32_t count = PyramidLevels(*keyframe, levels);
    // Without a detector this stays as constructed, and the sampler below works from that.
    NewPointFrameData frameData;
    if (detector)
    {
        // The detector's statistics of this call are not kept.
        ExtractionTimings ignored{};
        if (coupled)
        {
            const KitVector<CandidatePixel> none;
            detector->detectCoupled(levels, count, live->points, *trackingResult, camera, trackingResult->targetPose,
                                    trackingResult->targetState, none, ignored);
        }
        else
        {
            KitVector<Vec2> corners;
            detector->detectWithDepth(levels, count, *trackingResult, keyframe->depthImage.get(), corners, ignored);
        }
        // The sampler is fed from the detector's frame data in both cases; the local corners list
        // of the uncoupled call is not read again.
        frameData = detector->frameData();
    }
    DepthPointSampler sampler(configuration);
    sampler.setCalibration(camera);
    sampler.sample(frameData.corners, *keyframe);
    selectedDepthPoints = sampler.points().size();
    // The comparison is strict: with a minimum of 50, 49 points are rejected and 50 go on. At the
    // default of 0 even an empty selection passes.
    if (selectedDepthPoints < minimumDepthPoints)
        return reject(kInsufficientPoints);
    // Drops the candidates of an earlier run. Reserving here means a lack of memory is reported
    // before any point has been added to the map.
    newPoints.truncate(0);
    if (!newPoints.reserve(selectedDepthPoints))
        return reject(kNoMapPoints);
    for (const DepthPoint& d : sampler.points())
        newPoints.pushBack(CandidateOf(d));

    // Both settings must be nonzero, and a command without a configuration never calls the
    // observer.
    if (depthObserver && configuration != nullptr && configuration->depthSampling.sampleKeyframes != 0 &&
        configuration->depthSampling.sampleAtInsertion != 0)
        depthObserver->keyframeWithDepth(*keyframe, camera);

    int32_t failed = 0;
    // The chain stops at the first step that fails, and the keyframe joins the map last, when its
    // points and observations are in place. A refused keyframe reports the same code as refused
    // points.
    if (!addNewPoints(newPoints, *keyframe, *live))
        failed = kNoMapPoints;
    else if (!addObservations(trackingResult->trackedPoints, trackingResult->untrackedPoints, *keyframe, *live))
        failed = kNoObservations;
    else if (!live->keyframes.add(keyframe))
        failed = kNoMapPoints;
    if (failed != 0)
    {
        // Must come before reject, which sets keyframe to null, while undo still needs the object.
        undo(*keyframe, *live);
        return reject(failed);
    }
    SLAMMap::refreshSummary(live);
    if (!live->committed())
        SLAMMap::commit(live);
    if (made)
    {
        // Publishing comes last, after the points, the summary and the commit, so the snapshot is
        // requested for a finished map.
        SLAMMap::markModified(live, 0);
        store.publishSnapshot(live->id());
    }
    statistics.totalSeconds = runWatch.elapsedSeconds(true);
    return 1;
}

MapCommandAddInitialKeyframeFromTarget::MapCommandAddInitialKeyframeFromTarget(const CameraCalibration& calibration,
                                                                               MapHandle handle,
                                                                               const SLAMConfiguration* owner,
                                                                               int32_t flag)
    : MapCommandAddKeyframeBase(owner, flag)
{
    setCamera(calibration);
    map = handle;
}

bool MapCommandAddInitialKeyframeFromTarget::matchesType(const char* type) const
{
    return (type != nullptr && std::strcmp(type, "MapCommandAddInitialKeyframeFromTarget") == 0) ||
           MapCommandAddKeyframeBase::matchesType(type);
}

KitString MapCommandAddInitialKeyframeFromTarget::resultText(int32_t code) const
{
    // The codes differ in meaning from the depth command's: -3 is invalid input here but too few
    // points there, so a code can only be read together with its command.
    static const ResultText texts[] = {{1, "Added keyframes successfully"},
                                       {-4, "Map already has keyframes"},
                                       {-3, "Invalid Input"},
                                       {-2, "Map failed inegrity check"},
                                       {-1, "Could not add keyframe"}};
    return TextOf(texts, code);
}

KitString MapCommandAddInitialKeyframeFromTarget::description() const
{
    return Format("MapCommandAddInitialKeyframeFromTarget: %lu new MapPoints",
                  static_cast<unsigned long>(targetPoints.size()));
}

bool MapCommandAddInitialKeyframeFromTarget::setKeyframe(Keyframe* frame)
{
    keyframe = frame;
    return true;
}

bool MapCommandAddInitialKeyframeFromTarget::setScaleDivisor(float value)
{
    // execute divides the known positions by this value, so 0 or a non-finite number would ruin
    // the map's points.
    if (!std::isfinite(value) || !(value > 0.0f))
        return false;
    scaleDivisor = value;
    return true;
}

bool MapCommandAddInitialKeyframeFromTarget::setFirstFlagForAll(bool flag)
{
    firstFlagForAll = flag;
    return true;
}

bool MapCommandAddInitialKeyframeFromTarget::setTargetPoints(const KitVector<KnownPoint>* points)
{
    // Null leaves the points set earlier in place, whereas an empty list is accepted and replaces
    // them.
    if (points == nullptr)
        return false;
    targetPoints.assign(*points);
    return true;
}

// Takes back the point half of execute: first the keyframe's entries for the points in m_Made,
// then the points themselves from the map. The binary search needs m_Made sorted by id, so handles
// must be appended in creation order.
void MapCommandAddInitialKeyframeFromTarget::removeCreated(Keyframe& frame, SLAMMap& map)
{
    // The made points' ids rise in creation order: one pass over the
    // keyframe's list finds their entries.
    const auto made = [this](const MapPoint* point) {
        return std::binary_search(m_Made.begin(), m_Made.end(), point->handle,
                                  [](const MapPointHandle& a, const MapPointHandle& b) { return a.id < b.id; });
    };
    // Compacts the list in place. With entries A, M, B and M made by this run, A stays at 0, M is
    // skipped, B moves to 1, and the list is cut to 2. Entries without a point are kept.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < frame.observations.size(); ++i)
    {
        const KeyframeObservation entry = frame.observations[i];
        if (entry.point != nullptr && made(entry.point))
        {
            if (frame.activeObservations > 0)
                --frame.activeObservations;
            // The entry leaves the list, so the reference it held on the point is given up with
            // it.
            entry.point->release();
            continue;
        }
        frame.observations[kept++] = entry;
    }
    frame.observations.truncate(kept);
    for (const MapPointHandle& handle : m_Made)
        map.points.removePoint(handle);
    m_Made.truncate(0);
    SLAMMap::refreshSummary(&map);
}

int32_t MapCommandAddInitialKeyframeFromTarget::execute(SLAMMapperBackend& backend)
{
    statistics.queueSeconds = queueWatch.elapsedSeconds(true);
    SLAMMapStore& store = backend.mapStore();
    SLAMMap* live = keyframe && CompleteHandle(map) ? store.findMap(map) : nullptr;
    if (live == nullptr)
    {
        statistics.totalSeconds = runWatch.elapsedSeconds(true);
        return kInvalidInput;
    }
    // This test has to stay ahead of setScaleFactor, which would otherwise rescale a map that
    // already has keyframes.
    if (live->keyframes.liveCount() > 0)
    {
        statistics.totalSeconds = runWatch.elapsedSeconds(true);
        return kMapHasKeyframes;
    }
    // A scale the map's base would make infinite or 0 starts no map.
    if (!SLAMMap::setScaleFactor(live, scaleDivisor))
    {
        statistics.totalSeconds = runWatch.elapsedSeconds(true);
        return kInvalidInput;
    }
    // A successful run leaves its handles in the list. Without clearing them, a failure in a later
    // run would also remove those earlier points.
    m_Made.truncate(0);
    m_Made.reserve(targetPoints.size());
    for (uint64_t i = 0; i < targetPoints.size(); ++i)
    {
        const KnownPoint& known = targetPoints[i];
        // The first argument is 1 for the first point in any case: three points get 1, 1, 1 by
        // default and 1, 0, 0 when firstFlagForAll is off.
        SmartPtr<MapPoint> point = live->points.createPoint(i == 0 || firstFlagForAll ? 1 : 0, 1, 1);
        if (!point)
            break;  // the table's ids ran out
        // Uses the divisor that was given to the map's scale above, so both must change together.
        // A coordinate of 0.5 with a divisor of 0.25 becomes 2.
        for (int j = 0; j < 3; ++j)
            point->position[j] = known.position[j] / scaleDivisor;
        point->triangulated = 1;
        point->status = 0;
        // A refused point is skipped and never enters m_Made, so removeCreated will not look for
        // it.
        if (!live->points.addPoint(point))
            continue;
        m_Made.pushBack(point->handle);
        // The known u and v are normalised coordinates without distortion. The observation stores
        // them as they are, next to the distorted pixel: a distorted x of 0.1 with focal length
        // 500 and principal point 320 gives 370.
        const Vec2 distorted = camera.distort({known.u, known.v});
        const float pixel[2] = {distorted.x * camera.focalX + camera.principalX,
                                distorted.y * camera.focalY + camera.principalY};
        const float normalised[2] = {known.u, known.v};
        const ObservationHandle seen = point->addObservation(keyframe.get(), pixel, normalised, 0.0f);
        // The keyframe lists the point only if the point accepted the observation, which keeps the
        // two sides in step.
        if (seen.valid())
            ListObservation(*keyframe, *point, seen);
    }
    if (!store.addFirstKeyframe(live->id(), keyframe))
    {
        // Points seen by a keyframe the map does not hold would break it.
        removeCreated(*keyframe, *live);
        statistics.totalSeconds = runWatch.elapsedSeconds(true);
        return kKeyframeRefused;
    }
    // The counts and the summary are brought up to date with the new keyframe before the integrity
    // check runs.
    live->keyframes.recount();
    SLAMMap::refreshSummary(live);
    if (!SLAMMap::checkIntegrity(live))
    {
        removeCreated(*keyframe, *live);
        statistics.totalSeconds = runWatch.elapsedSeconds(true);
        return kIntegrityFailed;
    }
    // Reached only when the store took the keyframe and the check passed; the failing paths return
    // without committing.
    SLAMMap::commit(live);
    statistics.totalSeconds = runWatch.elapsedSeconds(true);
    return 1;
}
}

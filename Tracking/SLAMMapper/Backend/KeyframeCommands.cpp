/*
 * Runs the queued command that adds a keyframe to a map together with its new points, its
 * observations of existing points and externally known points. The setters gather the inputs;
 * execute then finds the map, runs the detector if there is one, tells the observers and adds
 * everything in a fixed order, the keyframe itself last. Each point put into the map is first
 * noted in m_Created, and each observation is listed in its keyframe. When a step fails, undo uses
 * these two records to take the additions out again, so any new step must keep them up to date.
 */
#include "Tracking/SLAMMapper/Backend/KeyframeCommands.h"

#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeObserver.h"

namespace VRIX
{
namespace
{
bool NonZero(const float v[3])
{
    // Zero in all three components is how a candidate says it has no normal.
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

// A pixel coordinate truncated; one that is not a number or lies far
// outside any image takes no place (-1).
int32_t PixelOf(float value)
{
    // 12.9 gives 12 and -0.4 gives 0, since truncation goes towards zero. NaN fails both
    // comparisons.
    return value > -1.0f && value < 1e7f ? int32_t(value) : -1;
}

// The keyframe pyramid's non-empty levels, finest first (at most 8, each
// half the one before); their count.
int32_t ViewLevels(const Keyframe& keyframe, const ImageBuffer* levels[KeyframePyramid::kMaxLevels])
{
    if (!keyframe.pyramid)
        return 0;
    const KeyframePyramid& pyramid = *keyframe.pyramid;
    int32_t count = 0;
    for (int32_t i = 0; i < pyramid.levelCount() && i < KeyframePyramid::kMaxLevels; ++i)
    {
        const ImageBuffer& level = pyramid.level(i);
        // Stops at the first empty level instead of skipping it, so an index in levels is also the
        // level's index in the pyramid. The pointers refer into the pyramid and are good only
        // while the keyframe keeps it.
        if (level.width() <= 0 || level.height() <= 0)
            break;
        levels[count++] = &level;
    }
    return count;
}
}

MapCommandAddKeyframeBase::MapCommandAddKeyframeBase(const SLAMConfiguration* configuration, int32_t pointFlag)
    : searcher(configuration), configuration(configuration), pointFlag(pointFlag)
{
    // Both watches run from construction: execute reads queueWatch on entry, as the time spent
    // waiting, and runWatch at its end.
    queueWatch.start();
    runWatch.start();
}

bool MapCommandAddKeyframeBase::matchesType(const char* type) const
{
    // Each class tests its own name and then asks its base, so a command also matches the names of
    // its base classes. Null matches none of the names tested here.
    return (type != nullptr && std::strcmp(type, "MapCommandAddKeyframeBase") == 0) || MapCommand::matchesType(type);
}

void MapCommandAddKeyframeBase::reportStatistics(MapCommandObserver* observer)
{
    if (observer != nullptr)
        observer->recordKeyframeStatistics(&statistics);
}

void MapCommandAddKeyframeBase::setCamera(const CameraCalibration& calibration)
{
    camera.assign(calibration);
    // The searcher keeps a calibration of its own. Both must be set together, because pixels it
    // finds are undistorted with camera in addObservations.
    searcher.setCamera(calibration);
}

bool MapCommandAddKeyframeBase::ListObservation(Keyframe& keyframe, MapPoint& point, ObservationHandle observation)
{
    // The entry and the count change together, and only when the entry was stored. undo reverses
    // both and calls release on the point once for each entry it removes.
    if (!keyframe.addObservationEntry(&point, observation))
        return false;
    ++keyframe.activeObservations;
    return true;
}

// Builds a map point from each candidate. A candidate that fails a geometric test or whose
// reference keyframe is gone is dropped without an error; false is kept for failures of storage,
// after which execute calls undo.
bool MapCommandAddKeyframeBase::addNewPoints(const KitVector<NewMapPoint>& candidates, Keyframe& frame, SLAMMap& map)
{
    if (candidates.empty())
        return true;
    if (!frame.observations.reserve(frame.observations.size() + candidates.size()))
        return false;
    for (const NewMapPoint& candidate : candidates)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(pointFlag, 0, 1);
        if (!point)
            return false;
        std::memcpy(point->position, candidate.position, sizeof(point->position));
        std::memcpy(point->geometry, candidate.geometry, sizeof(point->geometry));
        point->value = candidate.value;
        point->triangulated = candidate.triangulated;
        // The normal doubles as the first view direction. Without one, the point keeps the normal
        // and status it was created with.
        if (NonZero(candidate.normal))
        {
            std::memcpy(point->normal, candidate.normal, sizeof(point->normal));
            point->addViewDirection(candidate.normal);
            point->status = 2;
        }
        // The command's own keyframe is not in the table yet: matched by
        // its id first, so that its candidates are not all dropped.
        Keyframe* reference = candidate.referenceKeyframe.id == frame.handle.id
                                  ? &frame
                                  : map.findKeyframe(candidate.referenceKeyframe);
        if (reference == nullptr)
            continue;
        // Until the two tests below are passed, the point is in neither the table, m_Created nor a
        // keyframe's list, so a plain continue is enough to drop it.
        const ObservationHandle first = point->addObservation(reference, candidate.referencePixel,
                                                              candidate.referenceNormalised,
                                                              candidate.referenceInverseDepth);
        if (!first.valid())
            continue;
        ObservationHandle second = first;
        // A candidate whose reference is this very frame has a single observation; adding a second
        // for the same keyframe would duplicate it.
        if (reference != &frame)
        {
            second = point->addObservation(&frame, candidate.newPixel, candidate.newNormalised,
                                           candidate.newInverseDepth);
            if (!second.valid())
                continue;
        }
        if (!point->triangulateTwoView() || !point->isInFrontOfCameras())
            continue;
        // Listed before it joins the table, so that undo finds it (by id)
        // whatever fails next.
        if (!m_Created.pushBack(point->handle) || !map.points.addPoint(point))
            return false;
        // The handle is read again after addPoint, so that m_Created holds the one the point
        // carries as a member of the table.
        m_Created.back() = point->handle;
        // The keyframes list the point only now that the table holds it. The reference keyframe
        // may be an older one in the map, which is why undo also has to visit keyframes other than
        // the new one.
        if (!ListObservation(*reference, *point, first) || (reference != &frame && !ListObservation(frame, *point, second)))
            return false;
        if (map.voxelGrid)
            point->sampleDepth(camera);
    }
    return true;
}

// Adds the frame's view of points already in the map: tracked ones at the pixel the tracker
// reports, untracked ones only if the searcher finds them in the pyramid. A point that is gone or
// not found is passed over; failing to store an observation ends the step with false.
bool MapCommandAddKeyframeBase::addObservations(const KitVector<TrackedMapPoint>& tracked,
                                                const KitVector<MapPointHandle>& untracked, Keyframe& frame,
                                                SLAMMap& map)
{
    if (!frame.observations.reserve(frame.observations.size() + tracked.size()))
        return false;
    const SharedImage* depth = frame.depthImage.get();
    auto observe = [&](MapPoint& point, const float pixel[2], const float normalised[2]) {
        const float inverseDepth = InverseDepthAtPixel(depth, pixel[0], pixel[1], camera.width, camera.height);
        const ObservationHandle seen = point.addObservation(&frame, pixel, normalised, inverseDepth);
        return seen.valid() && ListObservation(frame, point, seen);
    };
    for (const TrackedMapPoint& entry : tracked)
    {
        if (entry.status != TrackedMapPoint::kTracked)
            continue;
        const SmartPtr<MapPoint>& point = map.points.findMapPoint(entry.point);
        // The second test keeps one observation per point and keyframe: it skips a point listed
        // twice as well as one that addNewPoints has just created with this frame.
        if (!point || point->findObservation(frame.handle) != nullptr)
            continue;
        if (!observe(*point, entry.image, entry.normalised))
            return false;
    }
    // The tracked points alone are a complete result; without a pyramid there is nothing to search
    // in.
    if (untracked.empty() || !frame.pyramid)
        return true;
    // A missing configuration gives the same values as both options switched off.
    const int32_t levels = configuration != nullptr && configuration->wideSearch != 0 ? 3 : 1;
    const int32_t mode = configuration != nullptr && configuration->distortedWarp != 0 ? 3 : 1;
    for (const MapPointHandle& handle : untracked)
    {
        const SmartPtr<MapPoint>& point = map.points.findMapPoint(handle);
        if (!point || point->findObservation(frame.handle) != nullptr)
            continue;
        Vec2 found{};
        // The search starts from frame.pose, so the keyframe's pose must be set before the command
        // runs.
        if (searcher.search(frame.pose, *frame.pyramid, 0, *point, 5, mode, found, levels) != MapPointSearcher::kFound)
            continue;
        // The found pixel is distorted, so it is first brought to normalised coordinates and then
        // undistorted; the observation stores both forms, as for the tracked points.
        const Vec2 n = camera.undistort(
            {(found.x - camera.principalX) / camera.focalX, (found.y - camera.principalY) / camera.focalY});
        const float pixel[2] = {found.x, found.y};
        const float normalised[2] = {n.x, n.y};
        if (!observe(*point, pixel, normalised))
            return false;
    }
    return true;
}

// Adds externally given points, but only where the map has nothing nearby in the image. Each known
// point is projected to a pixel, every map point that projects close to it strikes it off, and the
// ones left over become new map points.
bool MapCommandAddKeyframeBase::addKnownPoints(const KitVector<KnownPoint>& points, Keyframe& frame, SLAMMap& map)
{
    if (points.empty())
        return true;
    KitVector<uint8_t> wanted;
    KitVector<Vec2> pixels;
    if (!wanted.resize(points.size()) || !pixels.resize(points.size()))
        return false;
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        // u and v are undistorted normalised coordinates, so the lens distortion is applied before
        // the focal lengths and principal point.
        const Vec2 d = camera.distort({points[i].u, points[i].v});
        pixels[i] = {d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
        wanted[i] = 1;
    }
    uint64_t remaining = points.size();
    // A tenth of the image width: 64 pixels in an image 640 wide.
    const float limit = 0.1f * camera.width;
    const float* R = frame.pose.rotation;
    const float* t = frame.pose.translation;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        // forEach goes on over the remaining points, so this only makes the later calls cheap.
        if (remaining == 0)
            return;
        const float* X = point->position;
        const float z = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2];
        const float x = camera.focalX * (R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0]) / z + camera.principalX;
        const float y = camera.focalY * (R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1]) / z + camera.principalY;
        // With z at 0 the quotients are infinite or NaN; the negated form rejects both.
        if (!(x >= 0.0f && x <= camera.width && y >= 0.0f && y <= camera.height))
            return;
        for (uint64_t i = 0; i < points.size(); ++i)
        {
            if (wanted[i] == 0)
                continue;
            const float dx = pixels[i].x - x, dy = pixels[i].y - y;
            // The loop does not stop at the first match, since one map point may cover several
            // known points; wanted keeps each from being subtracted from remaining twice.
            if (std::sqrt(dx * dx + dy * dy) < limit)
            {
                wanted[i] = 0;
                --remaining;
            }
        }
    });
    if (remaining == 0)
        return true;
    if (!frame.observations.reserve(frame.observations.size() + remaining))
        return false;
    // A scale that is not above 0 would put the points nowhere: they keep
    // the known position.
    const float scale = map.scale() > 0.0f && std::isfinite(map.scale()) ? map.scale() : 1.0f;
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        if (wanted[i] == 0)
            continue;
        SmartPtr<MapPoint> point = map.points.createPoint(0, 1, 1);
        if (!point)
            return false;
        SLAMMap::refreshSummary(&map);
        // Brings the position into the map's units: at a scale of 2, a coordinate of 3 is stored
        // as 1.5.
        for (int k = 0; k < 3; ++k)
            point->position[k] = points[i].position[k] / scale;
        // The position is given, so the point counts as triangulated with one observation and
        // skips the two-view test that new points go through.
        point->triangulated = 1;
        point->status = 0;
        // Noted before it joins the table, in the same order as in addNewPoints and for the same
        // reason.
        if (!m_Created.pushBack(point->handle) || !map.points.addPoint(point))
            return false;
        m_Created.back() = point->handle;
        const float pixel[2] = {pixels[i].x, pixels[i].y};
        const float normalised[2] = {points[i].u, points[i].v};
        const ObservationHandle seen = point->addObservation(&frame, pixel, normalised, 0.0f);
        if (!seen.valid() || !ListObservation(frame, *point, seen))
            return false;
    }
    return true;
}

// Takes back what the steps added, whichever of them failed. The created points go first, with
// their entries in other keyframes; then the frame's own list is emptied, which also covers
// existing points that had gained an observation.
void MapCommandAddKeyframeBase::undo(Keyframe& frame, SLAMMap& map)
{
    for (const MapPointHandle& handle : m_Created)
    {
        // Held by a copy and not by reference, so the point outlives its removal from the table
        // below. A handle noted just before a failed addPoint may find nothing and is skipped.
        const SmartPtr<MapPoint> point = map.points.findMapPoint(handle);
        if (!point)
            continue;
        // The other keyframes' list entries of the point go with it.
        point->observations.forEach([&](Observation* observation) {
            Keyframe* owner = observation->keyframe.get();
            // The new frame's own entries are left alone here; the loop over its whole list
            // further down handles them, and erasing them twice would release the point twice.
            if (owner == nullptr || owner == &frame)
                return;
            for (uint64_t i = 0; i < owner->observations.size(); ++i)
                if (owner->observations[i].point == point.get())
                {
                    // Must be read while the observation still exists, and the count is kept from
                    // going below zero.
                    if (observation->active != 0 && owner->activeObservations > 0)
                        --owner->activeObservations;
                    owner->observations.erase(i);
                    point->release();
                    // The erase shifts the later entries, so the loop ends here; a keyframe has at
                    // most one entry to remove per observation.
                    break;
                }
        });
        map.points.removePoint(handle);
    }
    m_Created.truncate(0);
    // What the keyframe observed of the points that stay.
    for (const KeyframeObservation& entry : frame.observations)
    {
        // The observation is removed before the release, since the release may free the point.
        entry.point->removeObservation(entry.observation);
        entry.point->release();
    }
    frame.observations.truncate(0);
    frame.activeObservations = 0;
    SLAMMap::refreshSummary(&map);
}

MapCommandAddKeyframe::MapCommandAddKeyframe(const CameraCalibration& calibration, MapHandle handle,
                                             const SLAMConfiguration* configuration, int32_t pointFlag)
    : MapCommandAddKeyframeBase(configuration, pointFlag)
{
    // Goes through setCamera so that the searcher receives the calibration as well.
    setCamera(calibration);
    map = handle;
}

bool MapCommandAddKeyframe::matchesType(const char* type) const
{
    return (type != nullptr && std::strcmp(type, "MapCommandAddKeyframe") == 0) ||
           MapCommandAddKeyframeBase::matchesType(type);
}

KitString MapCommandAddKeyframe::resultText(int32_t code) const
{
    static const ResultText texts[] = {
        {1, "Added keyframes successfully"}, {-2, "Could not add map points"}, {-1, "Could not add observations"}};
    return TextOf(texts, code);
}

KitString MapCommandAddKeyframe::description() const
{
    const SLAMTrackingResult* result = trackingResult.get();
    // Counts the command's own newPoints, because setTrackingResult has swapped them out of the
    // result. Without a result the other two counts are 0.
    return Format("MapCommandAddKeyframe: %lu new MapPoints, %lu tracked MapPoints, %lu untracked MapPoints",
                  static_cast<unsigned long>(newPoints.size()),
                  static_cast<unsigned long>(result != nullptr ? result->trackedPoints.size() : 0),
                  static_cast<unsigned long>(result != nullptr ? result->untrackedPoints.size() : 0));
}

bool MapCommandAddKeyframe::setKeyframe(Keyframe* frame, KeyframeInput* input)
{
    // The keyframe may be null: execute then runs no detector and adds nothing, but still calls
    // the observers.
    keyframe = frame;
    keyframeInput = input;
    return true;
}

bool MapCommandAddKeyframe::setTrackingResult(SharedTrackingResult* result)
{
    KitStopwatch watch;
    watch.start();
    if (result != nullptr)
    {
        // The candidates are swapped, not copied, so the caller's result loses its list. Passing
        // the same result a second time would swap the candidates back out of the command.
        newPoints.swap(result->newPoints);
        candidatePixels.truncate(0);
        candidatePixels.reserve(newPoints.size());
        for (const NewMapPoint& candidate : newPoints)
            candidatePixels.pushBack(CandidatePixel{PixelOf(candidate.newPixel[0]), PixelOf(candidate.newPixel[1])});
        std::memcpy(targetPose, result->targetPose, sizeof(targetPose));
        targetState = result->targetState;
    }
    // Kept until execute, which reads the tracked and untracked points from it. A null result
    // clears it but leaves the candidates and target pose as they were.
    trackingResult = result;
    statistics.setupSeconds = watch.elapsedSeconds(true);
    return true;
}

bool MapCommandAddKeyframe::setKnownPoints(const KitVector<KnownPoint>* points)
{
    if (points == nullptr)
        return false;
    // Copied, so the caller's list need not last until the command runs.
    knownPoints.assign(*points);
    return true;
}

bool MapCommandAddKeyframe::setSceneScale(float scale)
{
    // execute hands this to the observers; known points are divided by the map's own scale
    // instead.
    sceneScale = scale;
    return true;
}

bool MapCommandAddKeyframe::setDetector(NewPointDetector* newDetector)
{
    // Null turns detection off, and the observers then receive no frame data.
    detector = newDetector;
    return true;
}

bool MapCommandAddKeyframe::addKeyframeObserver(KeyframeObserver* observer)
{
    return observers.pushBack(observer);
}

int32_t MapCommandAddKeyframe::execute(SLAMMapperBackend& backend)
{
    statistics.queueSeconds = queueWatch.elapsedSeconds(true);
    // The map is looked up by handle when the command runs, as it may have gone while the command
    // waited. Without it nothing is added, and the result is still 1.
    SLAMMap* live = CompleteHandle(map) ? backend.mapStore().findMap(map) : nullptr;
    if (live != nullptr)
    {
        static const SLAMTrackingResult kNoResult;
        const SLAMTrackingResult& result = trackingResult ? *trackingResult : kNoResult;
        NewPointFrameData frameData;
        if (detector != nullptr && keyframe)
        {
            const ImageBuffer* levels[KeyframePyramid::kMaxLevels] = {};
            const int32_t count = ViewLevels(*keyframe, levels);
            // Detection runs before any point is added, so live->points holds only what the map
            // had before this keyframe; the new candidates are passed separately as pixels. With
            // an empty map there is nothing to couple to, and the plain detection is used.
            if (coupled && live->points.live() > 0)
                detector->detectCoupled(levels, count, live->points, result, camera, targetPose, targetState,
                                        candidatePixels, statistics.detector);
            else
                detector->detect(levels, count, result, camera, candidatePixels, statistics.detector);
            frameData = detector->frameData();
        }
        for (KeyframeObserver* observer : observers)
            if (observer != nullptr)
                observer->keyframeAdded(live->handle(), keyframeInput, detector != nullptr ? &frameData : nullptr,
                                        sceneScale);
        if (keyframe)
        {
            // The first failing step decides the code and the later ones are not run. The keyframe
            // joins the table last, which is why addNewPoints has to recognise it by its id.
            int32_t failed = 0;
            if (!addNewPoints(newPoints, *keyframe, *live))
                failed = -2;
            else if (!addObservations(result.trackedPoints, result.untrackedPoints, *keyframe, *live))
                failed = -1;
            else if (!addKnownPoints(knownPoints, *keyframe, *live))
                failed = -3;
            else if (!live->keyframes.add(keyframe))
                failed = -2;
            if (failed != 0)
            {
                // Points observed by a keyframe the map does not hold would
                // break the map: what the steps added goes again.
                undo(*keyframe, *live);
                return failed;
            }
        }
        SLAMMap::refreshSummary(live);
        // A map with a single keyframe stays uncommitted; the command that brings it to two or
        // more commits it once.
        if (live->keyframes.liveCount() > 1 && !live->committed())
            SLAMMap::commit(live);
    }
    statistics.totalSeconds = runWatch.elapsedSeconds(true);
    return 1;
}
}

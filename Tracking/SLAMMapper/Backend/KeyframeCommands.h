#pragma once
// The commands that add a keyframe to a map with what the tracker found in
// it: new points triangulated from their two sightings, observations of the
// points it tracked or finds again, and points whose position is known.
// They are built and filled by the keyframe inserter on its thread and
// executed on the back end with its map access lock held; the keyframe and
// the tracking result are counted references because the tracking side
// keeps using them while the command waits.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/KeyframePointRecords.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMTracking/Keypoints/NewPointDetector.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointSearcher.h"

namespace VRIX
{
class Keyframe;
class KeyframeObserver;
class SLAMMap;
struct KeyframeInput;

// Thirteen 32-bit words: the new-point detector's statistics, then the time
// from construction to the end of execution, the time the tracking result's
// set-up took and the queue wait, in seconds; the last word is not written.
struct KeyframeCommandStatistics
{
    ExtractionTimings detector{};
    float totalSeconds = 0;
    float setupSeconds = 0;
    float queueSeconds = 0;
    uint32_t unused = 0;
};
static_assert(sizeof(KeyframeCommandStatistics) == 13 * 4, "thirteen words");

// What every keyframe command shares: the candidates, the keyframe, the
// camera and the point searcher, and the steps that create points and
// observations. Its statistics and stopwatches (started at construction)
// serve every keyframe command.
class MapCommandAddKeyframeBase : public MapCommand
{
public:
    // The configuration (not retained) outlives the command; pointFlag is
    // the first flag of every point made from a candidate.
    MapCommandAddKeyframeBase(const SLAMConfiguration* configuration, int32_t pointFlag);

    const char* typeName() const override { return "MapCommandAddKeyframeBase"; }
    bool matchesType(const char* type) const override;
    uint32_t flags() const override { return kFlagKeyframesChanged; }
    // Hands the statistics record to the observer.
    void reportStatistics(MapCommandObserver* observer) override;

    // The camera copied into the command and into the searcher.
    void setCamera(const CameraCalibration& calibration);

    // Each candidate becomes a point seen from its reference keyframe (the
    // command's own keyframe when the ids match, even before it is in the
    // map) and the keyframe, kept when its two sightings triangulate in
    // front of both cameras. False when the map's point ids ran out or a list
    // cannot grow: the points made until then stay (see undo).
    bool addNewPoints(const KitVector<NewMapPoint>& candidates, Keyframe& keyframe, SLAMMap& map);
    // The tracked points (status 6) that still exist, and the untracked ones
    // the searcher finds again in the keyframe, are observed by it with the
    // inverse depth of its depth image there. A point already seen by the
    // keyframe is not seen twice.
    bool addObservations(const KitVector<TrackedMapPoint>& tracked, const KitVector<MapPointHandle>& untracked,
                         Keyframe& keyframe, SLAMMap& map);
    // Every known point no existing point projects within 0.1 x the image
    // width of becomes a point (scaled by the map's scale) seen by the
    // keyframe.
    bool addKnownPoints(const KitVector<KnownPoint>& points, Keyframe& keyframe, SLAMMap& map);
    // Takes out again what the steps above added for a keyframe that is not
    // going to join the map: the points they created (with their other
    // keyframes' list entries) and the keyframe's observations of existing
    // points.
    void undo(Keyframe& keyframe, SLAMMap& map);
    // The points the steps created, in order.
    const KitVector<MapPointHandle>& createdPoints() const { return m_Created; }

    // Destroyed in the reverse order: the searcher, the camera, the keyframe,
    // the candidates.
    KitVector<NewMapPoint> newPoints;
    SmartPtr<Keyframe> keyframe;
    CameraCalibration camera;
    MapPointSearcher searcher;
    const SLAMConfiguration* configuration;
    int32_t pointFlag;
    KeyframeCommandStatistics statistics;
    KitStopwatch queueWatch;
    KitStopwatch runWatch;

protected:
    // The observation listed in the keyframe and counted there.
    static bool ListObservation(Keyframe& keyframe, MapPoint& point, ObservationHandle observation);

private:
    KitVector<MapPointHandle> m_Created;
};

// The command for an ordinary tracked frame.
class MapCommandAddKeyframe : public MapCommandAddKeyframeBase
{
public:
    MapCommandAddKeyframe(const CameraCalibration& camera, MapHandle handle, const SLAMConfiguration* configuration,
                          int32_t pointFlag);

    const char* typeName() const override { return "MapCommandAddKeyframe"; }
    bool matchesType(const char* type) const override;
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    // 1, or -2, -1, -3 when a step could not grow the map (what it added is
    // taken out again). A map that is gone is left alone and gives 1.
    int32_t execute(SLAMMapperBackend& backend) override;

    // The setters the inserter calls before queueing; each answers true
    // unless said otherwise.
    bool setKeyframe(Keyframe* frame, KeyframeInput* input);
    // Takes the result's candidates (the result gets the command's empty
    // list) with their new-keyframe pixels, the target's pose and state.
    // The back end reads the result's lists when the command runs: the
    // tracking side leaves them alone once it has handed the result over.
    bool setTrackingResult(SharedTrackingResult* result);
    // False (nothing changed) for null.
    bool setKnownPoints(const KitVector<KnownPoint>* points);
    bool setSceneScale(float scale);
    bool setDetector(NewPointDetector* newDetector);
    bool addKeyframeObserver(KeyframeObserver* observer);

    SmartPtr<SharedTrackingResult> trackingResult;
    KitVector<CandidatePixel> candidatePixels;
    KitVector<KnownPoint> knownPoints;
    KeyframeInput* keyframeInput = nullptr;  // not retained
    KitVector<KeyframeObserver*> observers;
    // Retained: the creator that made the command may go while it waits.
    SmartPtr<NewPointDetector> detector;
    float targetPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int32_t targetState = -1;
    float sceneScale = 0;
    bool coupled = false;
};
}

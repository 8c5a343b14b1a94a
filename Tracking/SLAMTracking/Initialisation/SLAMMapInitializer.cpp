/*
 * Builds the first keyframes of a new map, frame by frame, by the route the configuration's mode
 * selects: a tracked target, two views of the scene, or depth. The step method checks that a map
 * is still wanted and hands the frame to one route, which creates keyframes through the inserter
 * and then gives the map tracker a pose or seeds the candidate tracker. The target route spreads
 * over several frames, so the map handle, the candidate statistics and the candidate tracker carry
 * its state between calls. The two-view route keeps its state in its own context instead. A step
 * that answers true has dealt with the frame, which does not mean that a keyframe was made.
 */
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// Packs a handle into one word, slot in the low half and id in the high half: slot 3 with id 2
// gives 0x00020003.
uint32_t HandleWord(KeyframeHandle handle)
{
    return uint32_t(handle.slot) | uint32_t(handle.id) << 16;
}

// A single NaN or infinity among the twelve values rejects the pose.
bool PoseIsFinite(const float pose[12])
{
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(pose[i]))
            return false;
    return true;
}

// Puts the attempt block back to its default values, so an earlier attempt's numbers do not
// remain; the other statistics are left alone.
void ClearKeyframeFields(SLAMTrackingResult& statistics)
{
    statistics.keyframeAttempt = KeyframeAttemptBlock();
}
}

// The configuration is held by pointer and shared with the two-view context, so it must outlive
// this object, and a mode or gate written here is seen by whoever else holds it.
SLAMMapInitializer::SLAMMapInitializer(PoseTracker* mapTracker, EpipolarCandidateTracker* candidateTracker,
                                       SmallImageTracker* approximator, ActivityTimeline* timeline,
                                       SLAMConfiguration& configuration)
    : m_Configuration(&configuration),
      m_Timeline(timeline),
      m_MapTracker(mapTracker),
      m_Context(new SLAMInitializer(configuration)),
      m_Approximator(approximator),
      m_CandidateTracker(candidateTracker)
{
}

SLAMMapInitializer::~SLAMMapInitializer() = default;

void SLAMMapInitializer::setCalibration(const CameraCalibration& calibration)
{
    // The object's own copy is assigned first and then passed on, so the context and the keypoint
    // projection in the target route work from the same camera.
    m_Calibration.assign(calibration);
    m_Context->setCalibration(m_Calibration);
}

// Restarts the two-view route alone; the map handle, the candidate tracker and its statistics stay
// as they are.
void SLAMMapInitializer::reset()
{
    if (m_Context)
        m_Context->reset();
}

void SLAMMapInitializer::advanceMode(bool inserterActive)
{
    // The new mode goes into the shared configuration, so the next step already dispatches on it.
    m_Configuration->mapInit.mode = nextMode(m_Configuration->mapInit.mode, inserterActive);
}

void SLAMMapInitializer::markTimeline()
{
    if (m_Timeline && m_Timeline->enabled())
        m_Timeline->markAt(KitTimestamp::now(), false, 0);
}

void SLAMMapInitializer::log(const char* text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    if (m_Log != nullptr)
        m_Log->print("%s", text);
}

// Gates the frame, then dispatches on the mode. The null checks on inserter and snapshot are made
// here once; the routes use both without asking again.
bool SLAMMapInitializer::step(const SLAMFrameInput& frame, SLAMMapSnapshot* snapshot, bool keyframesAllowed,
                              SLAMTrackingResult& statistics, KitVector<CandidateDrawRecord>& markers)
{
    const MapInitSettings& settings = m_Configuration->mapInit;
    if (!keyframesAllowed || m_Inserter == nullptr)
        return false;
    if (statistics.frameCounter < settings.minFrames || snapshot == nullptr)
        return false;
    // Either source is enough to stop: the snapshot's flag or the inserter's own answer for the
    // current handle.
    if (snapshot->info.initialised != 0 || m_Inserter->isMapInitialised(m_MapHandle))
        return false;
    switch (settings.mode)
    {
    // Both modes need a depth image and share one route, which reads the mode again to choose
    // where the pose comes from.
    case kInitFromDepth:
    case kInitFromTargetPose:
        return stepFromDepth(frame, statistics);
    case kInitTwoView:
        return stepTwoView(frame, *snapshot, statistics, markers);
    case kInitFromTarget:
        return stepFromTarget(frame, *snapshot, statistics, markers);
    default:
        return false;
    }
}

namespace
{
// The target as its tracker measured it: translation and keypoints in the
// target's own units rather than in those of the given scale.
TargetObservation InTargetUnits(const TargetObservation& target, float scale)
{
    TargetObservation own(target);
    // Written as a negated comparison so that a NaN scale also leaves the target unchanged, as do
    // zero and negative ones.
    if (!(scale > 0.0f) || scale == 1.0f)
        return own;
    // Elements 9 to 11 are the translation; the rotation has no unit and stays. With a scale of 2,
    // a translation of 0.5 becomes 1.
    for (int k = 9; k < 12; ++k)
        own.pose[k] *= scale;
    // The points take the same factor as the translation, so they still project to the same
    // pixels.
    for (TargetObservationPoint& keypoint : own.keypoints)
        for (float& value : keypoint.point)
            value *= scale;
    return own;
}
}

// Averages the camera depth of the target's keypoints, in the units of the target passed in.
// Points at depths 2, 4 and -1 give 3, as the one behind the camera is skipped; without a usable
// point the answer is 0.
float SLAMMapInitializer::targetMeanDepth(const TargetObservation& target)
{
    const float* R = target.pose;
    float sum = 0.0f;
    uint64_t count = 0;
    for (const TargetObservationPoint& k : target.keypoints)
    {
        // Third row of the rotation times the point, plus the z translation: the point's depth in
        // the camera.
        const float z = R[6] * k.point[0] + R[7] * k.point[1] + R[8] * k.point[2] + target.pose[11];
        if (z > 0.0f && std::isfinite(z))
        {
            sum += z;
            ++count;
        }
    }
    return count == 0 ? 0.0f : sum / float(count);
}

// Detects keypoints in the frame and hands them to the candidate tracker with the keyframe and a
// starting depth. The keyframe is given over by the caller, who must not use it afterwards.
bool SLAMMapInitializer::seedCandidates(const SLAMFrameInput& frame, KeyframeInput* keyframe,
                                        const TargetObservation& target, const KitVector<Vec2>* positions,
                                        float frameScale)
{
    // The target's depth in the frame's units, seeded in the new map's.
    const float mapScale = m_Inserter != nullptr ? m_Inserter->scale() : 1.0f;
    // Multiplying by the frame's scale gives the target's own units, and dividing by the map's
    // gives the new map's: 0.5 with scales 2 and 4 becomes 0.25. The inserter's scale is read
    // here, after the keyframe was created, while the caller read the frame's scale before that.
    const float depth = targetMeanDepth(target) * (mapScale > 0.0f ? frameScale / mapScale : 1.0f);
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (!pyramid)
    {
        // The candidate tracker will not receive the keyframe on this path, so it is freed here.
        delete keyframe;
        return false;
    }
    ExtractionTimings timings{};
    if (positions != nullptr)
    {
        // Given positions are processed at the map tracker's current level, which keeps the
        // candidates on the target's own keypoints instead of freshly found corners.
        const MapPointTracker& points = m_MapTracker->pointTracker();
        m_Detector.detectAt(*pyramid, points.levelLog(m_MapTracker->currentLevel()), points.remainingPositions(),
                            *positions, timings);
    }
    else
    {
        m_Detector.detect(*pyramid, timings);
    }
    return m_CandidateTracker->addKeyframe(m_Detector.keypoints(), keyframe, depth);
}

// Seeds candidates for a keyframe that already exists, from its world-to-camera pose, handle and a
// starting depth. Both detections come before the allocation, so no early return has a keyframe to
// free.
bool SLAMMapInitializer::seedKeyframe(const SLAMFrameInput& frame, const float pose[12], KeyframeHandle handle,
                                      float depth)
{
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (!pyramid || !handle.idValid())
        return false;
    ExtractionTimings timings{};
    if (!m_Detector.detect(*pyramid, timings))
        return false;
    // Copied out because the same detector runs again below, and its keypoint list is read once
    // more for the result.
    const KitVector<Vec2> corners(m_Detector.keypoints());
    const MapPointTracker& points = m_MapTracker->pointTracker();
    const int32_t level = m_MapTracker->currentLevel();
    if (!m_Detector.detectAt(*pyramid, points.levelLog(level), points.remainingPositions(), corners, timings))
        return false;
    auto* keyframe = new KeyframeInput;
    // The record gets its own copy of the pyramid, independent of the shared one held here.
    keyframe->pyramid = std::make_unique<ImagePyramid>(*pyramid);
    // The record carries the camera-to-world pose.
    SensorFusion::InvertPose(pose, keyframe->pose);
    keyframe->handle = handle;
    return m_CandidateTracker->addKeyframe(m_Detector.keypoints(), keyframe, depth);
}

// Goes through up to three stages over successive frames: a first keyframe from the target's
// keypoints or from the frame alone, then candidate tracking, then a second keyframe or a restart.
// The first stage returns at once, so tracking begins with a later frame.
bool SLAMMapInitializer::stepFromTarget(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot,
                                        SLAMTrackingResult& statistics, KitVector<CandidateDrawRecord>& markers)
{
    markTimeline();
    if (!frame.target || frame.target->tracked == 0)
        return false;
    const TargetObservation& target = *frame.target;
    const MapInitSettings& settings = m_Configuration->mapInit;
    KeyframeInput* keyframe = nullptr;
    // The frame's target comes in the creator's units (its scale from the
    // last first keyframe); a first keyframe divides by the new map's
    // scale, so it is handed the target in the target's own units.
    const float frameScale = m_Inserter->scale();
    const TargetObservation own = InTargetUnits(target, frameScale);
    // The target's keypoints make the first keyframe only: a target tracked
    // on brings its keypoints with every frame, and taking this road again
    // would leave the seeded candidates untracked for good.
    if (!target.keypoints.empty() && (settings.targetKeyframe != 0 || settings.targetKeypointFlag != 0) &&
        m_Inserter->isMapEmpty(m_MapHandle))
    {
        m_Inserter->addInitialKeyframeFromTarget(m_MapHandle, frame, own.pose, own.keypoints, &keyframe,
                                                 statistics, settings.targetKeypointFlag != 0, true);
        log("Initial keyframe created");
        if (keyframe == nullptr)
            return true;
        KitVector<Vec2> positions;
        positions.reserve(target.keypoints.size());
        for (const TargetObservationPoint& k : target.keypoints)
        {
            // Normalised coordinates are distorted and then turned into pixels: a distorted x of
            // 0.1 with focal length 500 and principal point 320 lands at 370.
            const Vec2 d = m_Calibration.distort({k.normalized[0], k.normalized[1]});
            positions.pushBack({d.x * m_Calibration.focalX + m_Calibration.principalX,
                                d.y * m_Calibration.focalY + m_Calibration.principalY});
        }
        seedCandidates(frame, keyframe, target, &positions, frameScale);
        return true;
    }
    // Both must be empty: candidates still being tracked, or a keyframe already in the map, mean
    // that the first stage is over.
    if (m_CandidateTracker->isEmpty() && m_Inserter->isMapEmpty(m_MapHandle))
    {
        const KeyframeHandle handle =
            m_Inserter->addInitialKeyframe(m_MapHandle, frame, own.pose, &keyframe, statistics);
        if (handle.valid())
        {
            log("Initial keyframe created");
            seedCandidates(frame, keyframe, target, nullptr, frameScale);
        }
        else
        {
            // The pointer started as null, so this is harmless when the failed call created no
            // record.
            delete keyframe;
            log("Creating initial keyframe failed");
        }
        return true;
    }
    // Candidates are tracked with the target's pose as delivered, not the rescaled one used for
    // first keyframes. Without a pyramid the statistics are cleared, so the previous frame's
    // counts do not decide below.
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (pyramid)
        m_CandidateTracker->track(*pyramid, target.pose, snapshot, m_CandidateStats);
    else
        m_CandidateStats = CandidateTrackingStats();
    m_CandidateTracker->collectDrawRecords(markers);
    bool restart = false;
    MapHandle newHandle = 0;
    if (trySecondKeyframe(frame, target, own.pose, &keyframe, statistics, restart, newHandle))
        log("Second keyframe created");
    // Reached both after a second keyframe and while candidates are still converging; neither
    // needs new seeds.
    if (!restart)
        return true;
    log("Creating second keyframe failed - restarting");
    // The restart gave the map a new handle. This object and the candidate tracker must both take
    // it before seeding, or new candidates would refer to the old map.
    m_MapHandle = newHandle;
    m_CandidateTracker->mapHandle() = newHandle;
    if (keyframe != nullptr)
        seedCandidates(frame, keyframe, target, nullptr, frameScale);
    return true;
}

// Has three outcomes: enough candidates converged and a keyframe is tried, too few converged and
// the next frame is awaited, or too few are tracked and the map is restarted. The restart flag is
// only ever raised here, so the caller must pass it in as false.
bool SLAMMapInitializer::trySecondKeyframe(const SLAMFrameInput& frame, const TargetObservation& target,
                                           const float restartPose[12], KeyframeInput** keyframeSlot,
                                           SLAMTrackingResult& statistics, bool& restart, MapHandle& newHandle)
{
    newHandle = m_MapHandle;
    ClearKeyframeFields(statistics);
    // Candidates kept after a failure do not count as tracked, and the difference stops at zero:
    // 40 active with 10 kept gives 30, 5 with 10 gives 0.
    const uint64_t tracked = m_CandidateStats.active >= m_CandidateStats.keptAfterFailure
                                 ? m_CandidateStats.active - m_CandidateStats.keptAfterFailure
                                 : 0;
    if (tracked >= kMinTracked)
    {
        const uint64_t good = m_CandidateTracker->convergedThisFrame().size();
        // Converged candidates must reach a minimum number and also exceed a share of the tracked
        // ones, so neither a few good points nor a small part of many is enough.
        if (!(good >= kMinGood && float(good) / float(tracked) > kGoodShare))
            return false;
        SmartPtr<KeyframeCandidate> candidate =
            createKeyframeCandidate(*m_MapTracker, *m_CandidateTracker, m_Calibration, target.pose);
        m_CandidateTracker->exportConverged(candidate->newPoints);
        m_CandidateTracker->collectPositions(candidate->candidatePositions);
        return m_Inserter->addKeyframe(m_MapHandle, frame, *candidate, statistics, true).valid();
    }
    // The restart makes a first keyframe again, so it takes the pose in the target's own units.
    // The old candidates belong to the abandoned map and are cleared before the caller seeds new
    // ones.
    m_Inserter->restartMap(m_MapHandle, frame, restartPose, keyframeSlot, statistics, newHandle);
    m_CandidateTracker->clear();
    restart = true;
    return false;
}

// Follows one reference frame until the context reports an initialisation, then inserts both views
// as keyframes in that same call. It declines as soon as the snapshot holds a live keyframe.
bool SLAMMapInitializer::stepTwoView(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot,
                                     SLAMTrackingResult& statistics, KitVector<CandidateDrawRecord>& markers)
{
    if (!m_Context || snapshot.keyframes.liveCount() != 0)
        return false;
    markTimeline();
    SLAMInitializer& context = *m_Context;
    // The frame that becomes the reference is also tracked right away below. If no reference could
    // be taken, tracking answers false and a later frame tries again.
    if (context.referenceFrame == nullptr)
    {
        context.start(frame, m_Log);
        if (m_Log != nullptr)
            m_Log->print("Adding keyframe 0 (IT,%d)", int(context.currentFeatures.size()));
    }
    if (!context.track(frame, statistics))
        return true;
    markTimeline();
    collectFeatureMarkers(context, markers);
    if (context.settings().redetect != 0 || context.initialised == 0)
        return true;
    ClearKeyframeFields(statistics);
    // Moves the solution into the anchor frame, the new map's world. It must precede the candidate
    // and the first keyframe, which take their poses from the context.
    reanchorToAnchorFrame(context);
    SmartPtr<KeyframeCandidate> candidate =
        createKeyframeCandidate(*m_MapTracker, *m_CandidateTracker, m_Calibration, context.cameraFromAnchor);
    // The first keyframe is made from the stored reference frame, not from the current one, which
    // becomes the second.
    const KeyframeHandle first = context.referenceFrame
                                     ? m_Inserter->addInitialKeyframe(m_MapHandle, *context.referenceFrame,
                                                                      context.firstKeyframePose, nullptr, statistics)
                                     : KeyframeCreator::kNone;
    if (!first.valid())
        return true;
    // The observations need the first keyframe's handle, so they can be filled only once that
    // keyframe has been inserted.
    fillCandidateObservations(context, candidate->newPoints, HandleWord(first));
    const KeyframeHandle second = m_Inserter->addKeyframe(m_MapHandle, frame, *candidate, statistics, true);
    if (!second.valid())
        return true;
    if (m_Log != nullptr)
        m_Log->print("Adding keyframe 1 (IT,%d)", int(context.currentFeatures.size()));
    if (m_Approximator != nullptr)
    {
        const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
        // The gate is down for this one reference and set to 1 again afterwards, with or without a
        // pyramid.
        m_Configuration->smallImage.gateReference = 0;
        if (pyramid)
            m_Approximator->setReference(*pyramid, context.cameraFromAnchor, statistics);
        m_Configuration->smallImage.gateReference = 1;
    }
    // Gives the map tracker the current camera pose in the new world. The context is reset last
    // because this pose is read from it.
    m_MapTracker->setPoseHypothesis(context.cameraFromAnchor);
    context.reset();
    return true;
}

// With a target pose, the keyframe is placed by the target; otherwise the pose comes from the
// depth at the image centre and the gravity direction.
bool SLAMMapInitializer::stepFromDepth(const SLAMFrameInput& frame, SLAMTrackingResult& statistics)
{
    markTimeline();
    if (!frame.depth)
        return false;
    const MapInitSettings& settings = m_Configuration->mapInit;
    if (settings.mode == kInitFromTargetPose)
    {
        // Answers true without a tracked target: the frame counts as handled and the mode waits
        // for the next one.
        if (!frame.target || frame.target->tracked == 0)
            return true;
        SmartPtr<KeyframeCandidate> candidate =
            createKeyframeCandidate(*m_MapTracker, *m_CandidateTracker, m_Calibration, frame.target->pose);
        m_Inserter->addKeyframeWithDepth(m_MapHandle, frame, *candidate, statistics, true);
        // Whatever the keyframe's fate, but never a pose that is not finite.
        if (PoseIsFinite(frame.target->pose))
            m_MapTracker->setPose(frame.target->pose, 0);
        return true;
    }
    if (!frame.hasAccelerometer && settings.requireAccelerometer != 0)
    {
        log("Cannot initialize - no accelerometer data");
        return false;
    }
    const float depth = depthAtImageCentre(frame);
    if (depth == 0.0f)
    {
        log("Cannot initialize - no depth data image center");
        return false;
    }
    // Without an accelerometer the plane faces the camera, its normal pointing back along the
    // optical axis.
    float down[3] = {0.0f, 0.0f, -1.0f};
    if (frame.hasAccelerometer)
        gravityToCamera(frame.accelerometer, down);
    // The plane's origin lies on the optical axis at the measured distance, so a depth of 1.2
    // gives (0, 0, 1.2) and fixes the map's scale.
    const float position[3] = {0.0f, 0.0f, depth};
    float pose[12];
    PoseFromPlane(position, down, pose);
    SmartPtr<KeyframeCandidate> candidate =
        createKeyframeCandidate(*m_MapTracker, *m_CandidateTracker, m_Calibration, pose);
    const KeyframeHandle handle = m_Inserter->addKeyframeWithDepth(m_MapHandle, frame, *candidate, statistics, true);
    // Unlike the target pose mode, the tracker gets the pose only if the keyframe was made.
    if (handle.valid())
    {
        m_MapTracker->setPose(pose, 0);
        log("Created initial keyframe");
    }
    return true;
}

// Answers a robust depth in metres from the 5 x 5 pixels around the centre, or 0 when there is
// none. A 640 x 480 image is sampled at x 318 to 322 and y 238 to 242.
float SLAMMapInitializer::depthAtImageCentre(const float* metres, const uint16_t* millimetres, int32_t width,
                                             int32_t height, uint64_t available)
{
    // The minimum size keeps the window inside the image and is tested before the unsigned casts,
    // so a negative size never reaches them. The product check keeps reads within the buffer.
    if ((metres == nullptr && millimetres == nullptr) || width < 5 || height < 5 ||
        uint64_t(width) * uint64_t(height) > available)
        return 0.0f;
    float samples[25];
    int32_t n = 0;
    for (int32_t y = height / 2 - 2; y <= height / 2 + 2; ++y)
        for (int32_t x = width / 2 - 2; x <= width / 2 + 2; ++x)
        {
            const uint64_t at = uint64_t(y) * uint64_t(width) + uint64_t(x);
            // Metres win when both buffers are given; otherwise a value of 1500 millimetres
            // becomes 1.5.
            const float d = metres != nullptr ? metres[at] : float(millimetres[at]) * 0.001f;
            if (std::isfinite(d) && d > 0.0f)
                samples[n++] = d;
        }
    // At least 13 of the 25 samples must be valid, which also keeps the five indices below in
    // range.
    if (n <= 12)
        return 0.0f;
    std::sort(samples, samples + n);
    float sum = 0.0f;
    // Averages the five middle values of the sorted samples, so outliers at either end drop out:
    // indices 4 to 8 for 13 samples, 10 to 14 for 25.
    for (int32_t i = n / 2 - 2; i <= n / 2 + 2; ++i)
        sum += samples[i];
    return sum / 5.0f;
}

float SLAMMapInitializer::depthAtImageCentre(const SLAMFrameInput& frame)
{
    if (!frame.depth)
        return 0.0f;
    // The buffer's real size goes along, so dimensions larger than the data give 0 rather than a
    // read past the end.
    return depthAtImageCentre(frame.depth->data(), nullptr, frame.depthWidth, frame.depthHeight,
                              frame.depth->size());
}

// With an active inserter the modes go round in a ring: target, two-view, depth, target pose, and
// target again. Without one, target and two-view alternate, and any other mode falls back to
// target.
int32_t SLAMMapInitializer::nextMode(int32_t mode, bool inserterActive)
{
    if (inserterActive)
        return mode == kInitFromTarget ? kInitTwoView
               : mode == kInitTwoView  ? kInitFromDepth
               : mode == kInitFromDepth ? kInitFromTargetPose
                                        : kInitFromTarget;
    return mode == kInitFromTarget ? kInitTwoView : kInitFromTarget;
}
}

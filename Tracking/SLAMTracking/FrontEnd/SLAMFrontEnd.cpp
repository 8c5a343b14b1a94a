/*
 * Takes one camera frame at a time from image to pose. processFrame() pins a map snapshot, brings
 * the front end in line with its map, and then either tracks against it in trackFrame() or steps
 * the map initialiser. trackFrame() tries its methods in a fixed order and feeds candidates and
 * keyframe requests from the pose it gets. These routes end in finishFrame(), which logs, releases
 * the snapshot and streams the pose. m_PoseSource decides which component the pose getters read.
 * init() has to come before setCalibration(), and a map store has to be attached before frames are
 * processed.
 */
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMTracking/FrameTrackers/ReferenceFrameTracker.h"
#include "Tracking/SLAMTracking/FrontEnd/RemotePoseStream.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"

namespace VRIX
{
namespace
{
// Camera to world of a world-to-camera pose: (R^T, -R^T t).
void InvertPose(const float pose[12], float out[12])
{
    // The transposed rotation goes first because the translation below is computed from it. out
    // must not be the same array as pose, which is still read while out is written.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = pose[3 * c + r];
    // With no rotation and a translation of (1, 2, 3) the camera centre comes out as (-1, -2, -3).
    for (int r = 0; r < 3; ++r)
        out[9 + r] = -(out[3 * r] * pose[9] + out[3 * r + 1] * pose[10] + out[3 * r + 2] * pose[11]);
}

// Which field of the frame's record each word of the extended KPI line
// carries. Words 6 and 7 (the tracking level's counts) and 13-16 (always 0)
// are the front end's own; words not named here stay 0.
void FillTimingWords(const SLAMTrackingResult& r, KPITimingRecord& t)
{
    auto f = [&t](int word, float value) { t.words[word].f = value; };
    // The mask drops the top bit so that a large count can't print as negative: 0x80000001 becomes
    // 1.
    auto i = [&t](int word, uint64_t value) { t.words[word].i = static_cast<int32_t>(value & 0x7FFFFFFFu); };
    f(0, r.initialiser.initTotalTime);
    f(1, r.initialiser.keypointDetectionTime);
    f(2, r.initialiser.featureMergeTime);
    f(3, r.initialiser.posePredictionTime);
    f(4, r.initialiser.searchTime);
    f(5, r.initialiser.refinementTime);
    i(8, r.trackedPointCount);
    f(9, r.smallImage.trackSeconds);
    f(10, r.smallImage.referenceSeconds);
    t.words[11].i = r.smallImage.validPercent;
    i(12, r.candidates.tracked);
    f(17, r.initialiser.scaleTime);
    f(18, r.initialiser.homographyRouteTime);
    f(19, r.initialiser.essentialRouteTime);
    f(20, r.initialiser.initAttemptTime);
    f(21, r.initialiser.anchorTime);
    for (int k = 0; k < 3; ++k)
        f(22 + k, r.tracker.referenceFrameTimes[k]);
    for (int k = 0; k < SLAMTrackingResult::kLevels; ++k)
        f(25 + k, r.levelRecords[k].time);
    f(30, r.tracker.relocalisationTime);
    f(31, r.tracker.imagePointTrackingTime);
    f(32, r.tracker.keyframeCreationTime);
    i(33, r.candidates.converged);
    f(34, r.smallImage.alignmentError);
    f(35, r.smallImage.rotationAngle);
    f(37, r.tracker.featureRelocalisationTime);
}

bool NormaliseRow(float* row)
{
    // The row (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A zero, NaN or infinite length
    // returns false and leaves the row as it was.
    const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    for (int k = 0; k < 3; ++k)
        row[k] /= length;
    return true;
}
}

// The context must not be null: its configuration is read here, and m_Switches keeps pointing into
// it. The trackers are not built before init().
SLAMFrontEnd::SLAMFrontEnd(FrontEndKPILogger* kpiLogger, FITReport* fitReport, SlamContext* context)
    : m_Switches(&context->configuration().frontEnd),
      m_Context(context),
      m_KPILogger(kpiLogger),
      m_FITReport(fitReport),
      m_Timeline(new ActivityTimeline()),
      m_MapName("SLAMMap")
{
    m_MapInfo.modificationTime = KitTimestamp::now();
    m_MapInfo.scale = 1.0f;
    m_OutputMapInfo.modificationTime = m_MapInfo.modificationTime;
    // The loss timer starts at construction, so it has a defined start before the first tracked
    // frame.
    m_LastTrackedTime = KitTimestamp::now();
}

SLAMFrontEnd::~SLAMFrontEnd()
{
    // The initialiser and the selector hold the trackers by plain pointer:
    // they go before the trackers.
    m_Initialiser.reset();
    m_KeyframeCreator.reset();
    m_Approximator.reset();
    m_MapTracker.reset();
    m_MapStore = nullptr;
    m_KeyframeInserter = nullptr;
    m_CandidateTracker = nullptr;
    m_Candidates = nullptr;
    m_ReferenceTracker = nullptr;
    m_FITReport = nullptr;
    m_KPILogger = nullptr;
    // The selector and the initialiser were given the timeline by plain pointer, so it is saved
    // and dropped only after they are gone.
    m_Timeline->save(m_TimelinePath);
    m_Timeline = nullptr;
    m_Commands = nullptr;
    m_Relocaliser.reset();
}

int32_t SLAMFrontEnd::initialisationMode() const
{
    return m_Context->configuration().mapInit.mode;
}

void SLAMFrontEnd::setInitialisationMode(int32_t mode)
{
    // The mode lives in the shared configuration and not in a member here, so whoever reads that
    // configuration sees the change.
    m_Context->configuration().mapInit.mode = mode;
}

void SLAMFrontEnd::advanceInitialisationMode()
{
    // An existing initialiser advances its own mode. Before init() there is none, and nextMode()
    // works out the successor, which is stored in the configuration. Both routes take into account
    // whether the inserter makes depth keyframes.
    const bool depth = m_KeyframeInserter && m_KeyframeInserter->depthKeyframes();
    if (m_Initialiser)
        m_Initialiser->advanceMode(depth);
    else
        setInitialisationMode(SLAMMapInitializer::nextMode(initialisationMode(), depth));
}

// Falls back to m_IdentityPose when the source is 0 or its component is missing, so the caller
// needs hasPose() to tell a real pose from the fallback.
const float* SLAMFrontEnd::cameraPose() const
{
    if (m_PoseSource == kPoseFromMapTracker && m_MapTracker)
        return m_MapTracker->pose();
    if (m_PoseSource == kPoseFromInitialiser && initialiserContext() != nullptr)
        return initialiserContext()->cameraFromAnchor;
    return m_IdentityPose;
}

bool SLAMFrontEnd::hasPose() const
{
    // The map tracker judges its own pose, while an initialiser pose counts once the initialiser
    // has set its initialised flag.
    if (m_PoseSource == kPoseFromMapTracker)
        return m_MapTracker && m_MapTracker->poseValid();
    if (m_PoseSource == kPoseFromInitialiser)
        return initialiserContext() != nullptr && initialiserContext()->initialised != 0;
    return false;
}

// Differs from cameraPose() only for the map tracker, which keeps a second pose; the initialiser
// has one pose for both.
const float* SLAMFrontEnd::secondaryPose() const
{
    if (m_PoseSource == kPoseFromMapTracker && m_MapTracker)
        return m_MapTracker->secondPose();
    if (m_PoseSource == kPoseFromInitialiser && initialiserContext() != nullptr)
        return initialiserContext()->cameraFromAnchor;
    return m_IdentityPose;
}

SLAMInitializer* SLAMFrontEnd::initialiserContext() const
{
    // Null until init() has built the initialiser, which is why the pose getters test it first.
    return m_Initialiser ? m_Initialiser->context() : nullptr;
}

void SLAMFrontEnd::setMapHandle(MapHandle handle)
{
    // The handle is kept here as well as passed on, so one set before init() reaches the parts
    // when init() calls this again.
    m_MapHandle = handle;
    if (m_ReferenceTracker)
        m_ReferenceTracker->mapHandle() = handle;
    if (m_Initialiser)
        m_Initialiser->mapHandle() = handle;
    if (m_CandidateTracker)
        m_CandidateTracker->mapHandle() = handle;
}

void SLAMFrontEnd::setMapName(const KitString& name, int32_t index)
{
    m_MapName = name;
    // A negative index changes the name alone and keeps the present index.
    if (index >= 0)
        m_MapIndex = index;
}

bool SLAMFrontEnd::init()
{
    SlamContext* context = m_Context.get();
    SLAMConfiguration& configuration = context->configuration();
    // m_CandidateTracker owns the object and m_Candidates is a plain pointer to the same one. The
    // cast is unchecked, so create() has to return an EpipolarCandidateTracker for these
    // arguments.
    m_CandidateTracker = CandidateTracker::create(2, 0, context);
    m_Candidates = static_cast<EpipolarCandidateTracker*>(m_CandidateTracker.get());
    m_Relocaliser = std::make_unique<SBIRelocaliser>();
    m_KeyframeCreator = std::make_unique<KeyframeSelector>(m_Timeline.get(), context);
    m_MapTracker = std::make_unique<PoseTracker>(configuration);
    m_ReferenceTracker = new ReferenceFrameTracker(configuration);
    m_Approximator = std::make_unique<SmallImageTracker>(*context);
    // Built last, because it takes plain pointers to the map tracker, the candidates, the
    // approximator and the timeline.
    m_Initialiser = std::make_unique<SLAMMapInitializer>(m_MapTracker.get(), m_Candidates, m_Approximator.get(),
                                                         m_Timeline.get(), configuration);
    // A sink set before init() was only stored, and reaches the initialiser here.
    m_Initialiser->setLogSink(m_LogSink);
    setMapHandle(m_MapHandle);
    return true;
}

bool SLAMFrontEnd::setCalibration(const CameraCalibration& calibration)
{
    // Fails until init() has run, and then m_Calibration is unchanged too, so the parts and this
    // copy never disagree over a refused calibration.
    if (!m_CandidateTracker || !m_MapTracker || !m_Approximator || !m_KeyframeCreator || !m_Initialiser)
        return false;
    m_Calibration.assign(calibration);
    m_Candidates->setCalibration(m_Calibration);
    m_MapTracker->setCalibration(m_Calibration);
    m_Approximator->setCalibration(m_Calibration);
    m_ReferenceTracker->setCalibration(m_Calibration);
    m_KeyframeCreator->setCalibration(m_Calibration);
    m_Initialiser->setCalibration(m_Calibration);
    return true;
}

void SLAMFrontEnd::attachMapStore(SLAMMapStore* store)
{
    // Attaching the same store again must not register a second client, as the client id is what
    // snapshots are acquired and released under.
    if (store == m_MapStore.get())
        return;
    // A null store detaches: the id goes to 0 and processFrame() returns false from then on.
    setClientId(store != nullptr ? store->registerClient("Tracker") : 0);
    m_MapStore = store;
}

void SLAMFrontEnd::attachKeyframeInserter(KeyframeCreator* inserter)
{
    // Attach after init(): the initialiser and the selector are linked only if they exist at this
    // point, and init() does not link an inserter attached earlier.
    m_KeyframeInserter = inserter;
    if (inserter == nullptr)
        return;
    inserter->setCalibration(m_Calibration);
    if (m_Initialiser)
        m_Initialiser->setKeyframeInserter(inserter);
    // The candidate tracker hears of the initialiser's keyframes from the
    // initialiser itself, which seeds it; the selector links the rest.
    if (m_KeyframeCreator)
        m_KeyframeCreator->connect(m_MapTracker.get(), m_Candidates, inserter);
}

void SLAMFrontEnd::setPoseStream(RemotePoseStream* stream)
{
    m_PoseStream = stream;
}

void SLAMFrontEnd::setLogSink(InitializerLogger* sink)
{
    m_LogSink = sink;
    if (m_Initialiser)
        m_Initialiser->setLogSink(sink);
}

void SLAMFrontEnd::setKeyframeCreationEnabled(int32_t enabled)
{
    // Without a selector the request is dropped, and keyframeCreationEnabled() answers 0.
    if (m_KeyframeCreator)
        m_KeyframeCreator->enableWord() = enabled;
}

int32_t SLAMFrontEnd::keyframeCreationEnabled() const
{
    return m_KeyframeCreator ? m_KeyframeCreator->enableWord() : 0;
}

void SLAMFrontEnd::clearOutputs()
{
    // Cleared at the start of each processed frame, so a frame that fails shows no points or lines
    // of the frame before.
    m_TrackedPoints.clear();
    m_DrawRecords.clear();
    m_SnapshotPoints.clear();
    m_TrackedLines.clear();
    m_OutputMapInfo = MapInfo();
    m_OutputMapInfo.modificationTime = KitTimestamp::now();
    m_OutputTrackingMode = -1;
}

void SLAMFrontEnd::reset()
{
    if (m_MapTracker)
        m_MapTracker->reset();
    if (m_Candidates != nullptr)
        m_Candidates->clear();
    if (m_KeyframeInserter)
        m_KeyframeInserter->reset();
    if (m_KeyframeCreator)
        m_KeyframeCreator->reset();
    if (m_Initialiser)
        m_Initialiser->reset();
    if (m_Approximator)
        m_Approximator->reset();
    if (m_ReferenceTracker)
        m_ReferenceTracker->reset();
    // With this false again, isLost() can't report a loss until a frame has been tracked against
    // the map anew.
    m_TrackedAgainstMap = false;
    m_State = kNotTracking;
    m_PoseSource = 0;
    m_FrameResult.reset();
    clearOutputs();
    // The id and generation survive the reset; otherwise the next snapshot of the same map would
    // look like another map in applySnapshot() and cause one more reset.
    MapInfo fresh;
    fresh.id = m_MapInfo.id;
    fresh.generation = m_MapInfo.generation;
    fresh.modificationTime = KitTimestamp::now();
    fresh.scale = 1.0f;
    m_MapInfo = fresh;
    m_LastTrackedTime = KitTimestamp::now();
    // Requests still open belong to the state being dropped and could otherwise be confirmed by an
    // unrelated keyframe.
    m_KeyframeRequests.clear();
}

bool SLAMFrontEnd::isInitialiserPoseReady() const
{
    return m_PoseSource == kPoseFromInitialiser && initialiserContext() != nullptr &&
           initialiserContext()->initialised != 0;
}

const float* SLAMFrontEnd::initialiserPose() const
{
    if (m_PoseSource == kPoseFromInitialiser && initialiserContext() != nullptr)
        return initialiserContext()->cameraFromAnchor;
    return m_IdentityPose;
}

bool SLAMFrontEnd::isWaitingForMap() const
{
    // True from a reset until the first frame tracked against a map, except in two-view mode,
    // which starts its map from the camera itself.
    return initialisationMode() != SLAMMapInitializer::kInitTwoView && !m_TrackedAgainstMap;
}

bool SLAMFrontEnd::isLost() const
{
    // Needs an earlier success against the map, so the time before the first tracked frame is not
    // reported as a loss.
    return m_Switches->reportLost != 0 && m_TrackedAgainstMap &&
           initialisationMode() != SLAMMapInitializer::kInitTwoView && !hasPose();
}

float SLAMFrontEnd::mapScale() const
{
    // While a map is being started the inserter's scale is the current one, and m_MapInfo may not
    // have caught up yet.
    if (m_State == kInitialising && m_KeyframeInserter)
        return m_KeyframeInserter->scale();
    return m_MapInfo.scale;
}

void SLAMFrontEnd::setPriorHint(const float pose[12])
{
    // Kept for the next frame that has a map, where processFrame() may use it in place of the
    // caller's prior. The identity stands for no hint.
    std::memcpy(m_PriorHint, pose, sizeof(m_PriorHint));
}

void SLAMFrontEnd::markTimeline()
{
    if (m_Timeline && m_Timeline->enabled())
        m_Timeline->mark(false);
}

// Each of the first three levels must be the calibrated size divided by 1, 2 and 4 and cut to
// whole pixels: a width of 641 needs levels 641, 320 and 160 wide. Fewer than three levels fail.
bool SLAMFrontEnd::pyramidFitsCalibration(const ImagePyramid& pyramid) const
{
    if (pyramid.levelCount() < 3)
        return false;
    for (int32_t level = 0; level < 3; ++level)
    {
        const float divisor = static_cast<float>(1 << level);
        if (pyramid.level(level).width() != static_cast<int32_t>(m_Calibration.width / divisor) ||
            pyramid.level(level).height() != static_cast<int32_t>(m_Calibration.height / divisor))
            return false;
    }
    return true;
}

void SLAMFrontEnd::applyExternalPose(const SLAMFrameInput& frame)
{
    // Only a frame that carries a target has a pose to force, and only a
    // finite one: a NaN from the target tracker would become the camera's.
    if (!frame.target || !m_MapTracker)
        return;
    // The whole pose is checked before it is used, so one bad value leaves the tracker, state and
    // pose source untouched.
    for (float value : frame.target->pose)
        if (!std::isfinite(value))
            return;
    m_MapTracker->setPose(frame.target->pose, 0);
    m_TrackingMethod = kExternalPose;
    // Makes cameraPose() and streamPose() read the forced pose even when the initialiser had the
    // frame.
    m_PoseSource = kPoseFromMapTracker;
    m_State = 4;
}

bool SLAMFrontEnd::processFrame(SLAMFrameInput& frame, const float* priorPose)
{
    // Without a store the frame is not begun at all: no timer, no result, no log line.
    if (!m_MapStore)
        return false;
    markTimeline();
    // finishFrame() reads this timer for the overall frame time.
    m_FrameTimer.start(true);
    if (m_Approximator)
        m_Approximator->prepareFrame();
    m_FrameResult.beginFrame(KitTimestamp::now().secondsSinceLoad());
    m_FrameResult.trackingLevel = kNoTrackingLevel;
    clearOutputs();
    m_ExternalTracked = frame.target && frame.target->tracked != 0;
    if (!frame.pyramid && frame.image.width() > 0)
    {
        // Built only when the caller brought an image but no pyramid. If the build fails the
        // pyramid stays null and the test below ends the frame.
        auto built = std::make_shared<ImagePyramid>(4);
        if (built->build(frame.image, true, 16))
            frame.pyramid = built;
    }
    // These frames end before a snapshot is pinned, hence the null: finishFrame() has nothing to
    // release. Past this point each path has to reach finishFrame() once, or the pin is never
    // given back.
    if (!m_MapTracker || !m_KeyframeCreator || !frame.pyramid || !pyramidFitsCalibration(*frame.pyramid))
        return finishFrame(frame, nullptr, priorPose, false);

    // The tracker may clear a point copy's valid flag: the pin is this
    // reader's alone until the release.
    SLAMMapSnapshot* snapshot =
        const_cast<SLAMMapSnapshot*>(m_MapStore->acquireSnapshot(m_MapHandle, m_ClientId, nullptr));
    applySnapshot(frame, snapshot);
    markTimeline();
    // Comes after applySnapshot(), which may reset the tracker on a change of map.
    m_MapTracker->beginFrame(m_FrameResult.frameStart);

    const FrontEndSettings& switches = *m_Switches;
    // Snapshots carry no target reference yet, so the second pair never
    // applies.
    const bool countsAsMap = snapshot != nullptr && (!snapshot->points.empty() ||
                                                     (switches.emptyMapCounts[0] != 0 && switches.emptyMapCounts[1] != 0));
    if (countsAsMap)
    {
        m_PoseSource = kPoseFromMapTracker;
        float prior[12];
        const float* chosen = priorPose;
        // The hint replaces the caller's prior only while there is no good pose to go on from. A
        // steadily tracked camera keeps the caller's prior.
        if ((m_State == kNotTracking || m_State == kApproximated) &&
            std::memcmp(m_PriorHint, kIdentityPose, sizeof(m_PriorHint)) != 0)
        {
            std::memcpy(prior, m_PriorHint, sizeof(prior));
            chosen = prior;
        }
        const bool result = trackFrame(frame, chosen, *snapshot);
        // The hint is spent after one map frame, whether it was used or not, so an old one can't
        // pull a later frame.
        std::memcpy(m_PriorHint, kIdentityPose, sizeof(m_PriorHint));
        // Once true it stays true until reset(), even through frames that fail.
        m_TrackedAgainstMap = m_TrackedAgainstMap || result;
        // trackFrame() has already finished the frame, so the log and the stream carry the
        // tracker's own pose, and the forced one takes effect for the getters and the next frame.
        // The answer is true whatever the tracking said.
        if (switches.forceExternalPose != 0 && frame.target)
        {
            applyExternalPose(frame);
            return true;
        }
        return result;
    }

    // Here something else starts the map, so the frame is only closed, with no pose source.
    if (m_MapStartLeftToCoupler && initialisationMode() == SLAMMapInitializer::kInitFromTarget)
    {
        m_State = kNotTracking;
        m_PoseSource = 0;
        return finishFrame(frame, snapshot, priorPose, false);
    }
    // The mode number is used as the pose source, so the getters read the initialiser only in the
    // mode equal to kPoseFromInitialiser.
    m_PoseSource = initialisationMode();
    const bool result = m_Initialiser->step(frame, snapshot, m_KeyframeCreator->mayStartMap(), m_FrameResult,
                                            m_DrawRecords);
    if (result)
        m_State = kInitialising;
    // A restart of the map by the initialiser is this front end's own: it
    // follows the new handle, and the new generation's snapshot must not
    // reset it (that would drop the candidates the restart seeded).
    const MapHandle initialiserMap = m_Initialiser->mapHandle();
    if (initialiserMap != m_MapHandle)
    {
        setMapHandle(initialiserMap);
        // A handle carries the id in its low 16 bits and the generation above: 0x00020005 is id 5,
        // generation 2.
        m_MapInfo.id = static_cast<uint16_t>(initialiserMap & 0xFFFFu);
        m_MapInfo.generation = static_cast<uint16_t>(initialiserMap >> 16);
    }
    // Done before finishFrame() on this path, so the forced pose is the one logged and streamed.
    if (switches.forceExternalPose != 0)
        applyExternalPose(frame);
    return finishFrame(frame, snapshot, priorPose, result);
}

float SLAMFrontEnd::rescaleExternalPose(SLAMFrameInput& frame, float factor)
{
    if (!frame.target)
        return factor;
    // The target is shared, so it is copied and the frame pointed at the copy; other holders keep
    // the unscaled values.
    auto target = std::make_shared<TargetObservation>(*frame.target);
    float* R = target->pose;
    float rows[9];
    std::memcpy(rows, R, sizeof(rows));
    // Gram-Schmidt; a degenerate rotation (a row of no length) is left as
    // it came rather than turned into NaNs.
    bool whole = NormaliseRow(rows);
    if (whole)
    {
        // Takes the part along the first row out of the second: (1, 1, 0) against (1, 0, 0) has d
        // = 1 and leaves (0, 1, 0).
        const float d = Dot3(rows + 3, rows);
        for (int k = 0; k < 3; ++k)
            rows[3 + k] -= d * rows[k];
        whole = NormaliseRow(rows + 3);
    }
    if (whole)
    {
        // Both products are taken before the row changes, and the first two rows must be unit
        // length for the subtraction to be right.
        const float d0 = Dot3(rows + 6, rows), d1 = Dot3(rows + 6, rows + 3);
        for (int k = 0; k < 3; ++k)
            rows[6 + k] -= d0 * rows[k] + d1 * rows[3 + k];
        whole = NormaliseRow(rows + 6);
    }
    // Written back only when all three rows came out whole, never a half-corrected rotation.
    if (whole)
        std::memcpy(R, rows, sizeof(rows));
    // The translation and the keypoints take the same factor, so they still fit each other: with
    // 0.5, (2, 0, 6) becomes (1, 0, 3).
    for (int k = 9; k < 12; ++k)
        R[k] *= factor;
    for (TargetObservationPoint& keypoint : target->keypoints)
        for (float& value : keypoint.point)
            value *= factor;
    frame.target = target;
    return factor;
}

void SLAMFrontEnd::applySnapshot(SLAMFrameInput& frame, SLAMMapSnapshot* snapshot)
{
    if (snapshot == nullptr)
        return;
    // Snapshots carry no image-sequence reference yet: the target pose is
    // the frame's own.
    const MapInfo& info = snapshot->info;
    const bool sameMap = info.id == m_MapInfo.id && info.generation == m_MapInfo.generation;
    // A newer revision of the same map only refreshes the info and the target's scale; another id
    // or generation also resets the front end. An equal or older revision changes neither.
    if (!sameMap || m_MapInfo.revision < info.revision)
    {
        // The scale the frame's target was divided by is the one the
        // front end answered last (the creator's while initialising), not
        // always the stored map's.
        const float storedScale = mapScale();
        // The scale had to be read before this, since the reset changes both m_State and
        // m_MapInfo, from which mapScale() answers.
        if (!sameMap)
            reset();
        m_MapInfo = info;
        const float reference =
            m_State == kInitialising && m_KeyframeInserter ? m_KeyframeInserter->scale() : m_MapInfo.scale;
        // The factor moves the target from the old scale to the new: 2 before and 4 now gives 0.5.
        // A reference of 0 leaves it unscaled instead of dividing by zero.
        rescaleExternalPose(frame, reference != 0.0f ? storedScale / reference : 1.0f);
    }
    confirmPendingKeyframes(*snapshot);
    if (m_Switches->adoptMapCalibration != 0 && snapshot->keyframes.liveCount() >= 3 &&
        static_cast<uint32_t>(info.bundleAdjustmentRevision) >= 3u && m_MapStore)
    {
        CameraCalibration mapCamera;
        // The byte comparison keeps an unchanged calibration from being handed to all the parts
        // again on each frame.
        if (m_MapStore->mapCalibration(MakeMapHandle(info.id, info.generation), mapCamera) &&
            (std::memcmp(mapCamera.intrinsic, m_Calibration.intrinsic, sizeof(mapCamera.intrinsic)) != 0 ||
             std::memcmp(mapCamera.distortion, m_Calibration.distortion, sizeof(mapCamera.distortion)) != 0))
            setCalibration(mapCamera);
    }
}

bool SLAMFrontEnd::logKeyframeRequest(const KeyframeCreationRecord& record)
{
    // A request that yielded no keyframe has no valid id and is not stored, as no snapshot could
    // ever confirm it.
    return record.handle.idValid() && m_KeyframeRequests.pushBack(record);
}

void SLAMFrontEnd::confirmPendingKeyframes(SLAMMapSnapshot& snapshot)
{
    uint64_t i = 0;
    // The index moves on only when nothing was erased, because after an erase another request sits
    // at the same index.
    while (i < m_KeyframeRequests.size())
    {
        const KeyframeHandle handle = m_KeyframeRequests[i].handle;
        SnapshotKeyframe* held = handle.valid() ? snapshot.keyframes.findItem(handle) : nullptr;
        // The id is compared as well, so an entry that holds a different keyframe does not confirm
        // the request.
        if (held != nullptr && held->handle.id == handle.id)
        {
            // Measures from the asking to the first snapshot seen with the keyframe, and keeps the
            // latest such delay in seconds.
            const double asked = m_KeyframeRequests[i].requested.toSeconds();
            m_LastKeyframeDelay = KitTimestamp::now().toSeconds() - asked;
            m_KeyframeRequests.erase(i);
        }
        else
            ++i;
    }
}

void SLAMFrontEnd::learnFromTrackedFrame(const ImagePyramid& pyramid, SLAMMapSnapshot& snapshot)
{
    const SmallImageSettings& small = m_Approximator->settings();
    // setReference() runs in any mode; the 3D points below are gathered only when it succeeds and
    // the mode is 1.
    if (m_Approximator->setReference(pyramid, m_MapTracker->pose(), m_FrameResult) && small.mode == 1)
    {
        const int32_t level = m_FrameResult.trackingLevel;
        // The level indexes the tracker's log, so a missing or out-of-range one must not get
        // through; synthetic points stand in for the measured ones.
        if (level == kNoTrackingLevel || level < 0 || level >= MapPointTracker::kLevels)
        {
            m_Approximator->setSyntheticReferencePoints(1.0f);
        }
        else
        {
            // The points measured at the tracking level: they are in view.
            KitVector<ReferencePoint3> points;
            for (const MeasurementLogEntry& entry : m_MapTracker->pointTracker().levelLog(level))
            {
                if (entry.outcome != kMeasurementMeasured)
                    continue;
                const MapPointSnapshot* point = MapPointTracker::findSnapshotPoint(snapshot, entry.point);
                // The log names points by handle, and one that the snapshot does not hold is left
                // out.
                if (point != nullptr)
                    points.pushBack({point->position[0], point->position[1], point->position[2]});
            }
            m_Approximator->setReferencePoints(points);
        }
    }
    if (m_Context->configuration().referenceFrame.enabled != 0)
    {
        m_ReferenceTracker->takeReference(pyramid, m_FrameResult);
        // Stores the pose that belongs to the reference just taken; the two have to come from the
        // same frame.
        m_ReferenceTracker->setAlignmentPose(m_MapTracker->pose());
    }
}

// Needs a frame with a pyramid, which processFrame() has checked, and a pinned snapshot. It calls
// finishFrame() itself on both ways out, so the caller must not finish the frame again. prior may
// be null.
bool SLAMFrontEnd::trackFrame(SLAMFrameInput& frame, const float* prior, SLAMMapSnapshot& snapshot)
{
    m_TrackingMethod = kNone;
    markTimeline();
    const ImagePyramid& pyramid = *frame.pyramid;
    const PointTrackingFrame points = TrackingFrameOf(frame);
    const SmallImageSettings& small = m_Approximator->settings();
    // The target's pose is used as a start only when the tracker has no valid pose of its own. The
    // prior and the small image's pose are then added as further hypotheses.
    if (!m_MapTracker->poseValid() && frame.target)
        m_MapTracker->setPoseHypothesis(frame.target->pose);
    if (prior != nullptr)
        m_MapTracker->addPoseHypothesis(prior);
    if (small.enabled != 0 && small.asHypothesis != 0 && m_Approximator->track(pyramid, m_FrameResult))
        m_MapTracker->addPoseHypothesis(m_Approximator->currentPose());

    markTimeline();
    m_SpareTimer.start(true);
    int32_t state = 0;
    float error = 0.0f;
    // The order of this chain is the priority: each method runs only when those before it failed,
    // and the first success sets the method and state. If none succeeds the method stays kNone and
    // relocalisation follows.
    if (m_MapTracker->trackAgainstMap(points, snapshot, m_FrameResult, state, error))
    {
        m_TrackingMethod = kMapTracking;
        m_State = state;
        m_ReprojectionError = error;
        // Only tracking against the map arms the removal of online keyframes in the lost branch
        // below.
        m_WasTracking = true;
    }
    else if (m_MapTracker->trackFromMotion(frame, snapshot, m_FrameResult, state, error))
    {
        m_TrackingMethod = kMotion;
        m_State = state;
        m_ReprojectionError = error;
    }
    else if (m_MapTracker->recover(frame, snapshot, m_FrameResult))
    {
        m_TrackingMethod = kRecovery;
        m_State = 3;
    }
    else if (m_Context->configuration().referenceFrame.enabled == 0)
    {
        if (small.enabled != 0 && m_Approximator->track(pyramid, m_FrameResult))
        {
            m_TrackingMethod = kSmallImage;
            m_State = kApproximated;
            m_MapTracker->setPose(m_Approximator->currentPose(), 0);
        }
    }
    else if (m_ReferenceTracker->track(pyramid, m_FrameResult))
    {
        m_TrackingMethod = kReferenceFrame;
        // A relocalisation against the map is preferred; if it fails, the reference tracker's pose
        // is taken and marked as approximate.
        if (m_Relocaliser->relocalise(frame, snapshot, *m_MapTracker, m_FrameResult))
            m_State = kRelocalised;
        else
        {
            m_State = kApproximated;
            m_MapTracker->setPose(m_ReferenceTracker->outputPose(), 0);
        }
    }
    else
    {
        // A reference that no longer matches is dropped, and the next frame tracked by map or
        // motion takes a new one.
        m_ReferenceTracker->reset();
    }
    // Covers the whole chain, failed attempts included, and not just the method that won.
    m_FrameResult.tracker.mapTrackingTime = m_SpareTimer.elapsedSeconds(true);
    m_FrameResult.tracker.trackedPoints = static_cast<int32_t>(m_FrameResult.trackedPointCount & 0x7FFFFFFFu);

    // Only poses measured against the map are learned from. Learning from an approximated pose
    // would make its error the reference for later frames.
    if (m_TrackingMethod == kMapTracking || m_TrackingMethod == kMotion)
    {
        m_Relocaliser->learn(frame, *m_MapTracker, m_State, m_FrameResult);
        learnFromTrackedFrame(pyramid, snapshot);
    }

    if (m_TrackingMethod == kNone)
    {
        m_SpareTimer.start(true);
        const bool relocalised = m_Relocaliser->relocalise(frame, snapshot, *m_MapTracker, m_FrameResult);
        m_FrameResult.tracker.relocalisationTime = m_SpareTimer.elapsedSeconds(true);
        if (!relocalised)
        {
            m_State = kNotTracking;
            if (m_Switches->removeOnlineKeyframesWhenLost != 0 && m_WasTracking)
            {
                // The test runs every lost frame until the limit passes; the
                // command goes once per loss.
                const double lostMs = KitTimestamp::now().toMilliseconds() - m_LastTrackedTime.toMilliseconds();
                if (lostMs > static_cast<double>(m_Switches->lostTimeLimitMs))
                {
                    if (m_Commands != nullptr)
                        m_Commands->removeOnlineKeyframes(MakeMapHandle(snapshot.info.id, snapshot.info.generation),
                                                          nullptr);
                    // Another removal needs a new frame tracked by kMapTracking, which sets the
                    // flag again.
                    m_WasTracking = false;
                }
            }
            // Returns before m_LastTrackedTime is renewed, so the time lost keeps growing over the
            // following frames.
            return finishFrame(frame, &snapshot, prior, false);
        }
        m_State = kRelocalised;
    }

    // Relocalised and approximated frames renew the time too, not just those tracked against the
    // map.
    m_LastTrackedTime = KitTimestamp::now();
    markTimeline();

    if ((m_State >= 1 && m_State <= 4) || m_State == kInitialising)
    {
        m_SpareTimer.start(true);
        CandidateTrackingStats counts;
        m_Candidates->track(pyramid, m_MapTracker->pose(), snapshot, counts);
        // These counts go on to the extended log line: tracked as word 12, converged as word 33.
        m_FrameResult.candidates.tracked = counts.active;
        m_FrameResult.candidates.lost = counts.dropped;
        m_FrameResult.candidates.converged = counts.converged;
        m_FrameResult.tracker.imagePointTrackingTime = m_SpareTimer.elapsedSeconds(true);
        if (m_Switches->keepOutputs != 0)
            m_Candidates->collectDrawRecords(m_DrawRecords);
    }

    // Approximated and relocalised poses are not used for keyframes, as a keyframe would carry
    // their error into the map.
    if (m_KeyframeCreator->isActive() && m_State != kApproximated && m_State != kRelocalised)
    {
        m_SpareTimer.start(true);
        KeyframeHandle handle;
        // The time of asking, not of the answer.
        const KitTimestamp asked = KitTimestamp::now();
        // A keyframe asked for from outside takes the first route under any method. After a
        // recovery without such a request neither route runs, the handle stays invalid and nothing
        // is seeded or stored.
        if (m_TrackingMethod == kMapTracking || m_KeyframeRequested)
            handle = m_KeyframeCreator->requestKeyframe(frame, m_MapTracker->pose(), snapshot, m_KeyframeRequested,
                                                       m_FrameResult);
        else if (m_TrackingMethod == kMotion)
            handle = m_KeyframeCreator->requestKeyframeFromMotion(frame, m_MapTracker->pose(), snapshot,
                                                                 m_FrameResult);
        // The new keyframe's own corners become candidates, so that the
        // keyframes after it bring new points (a delayed decision's keyframe
        // is an earlier frame's, at that frame's pose).
        if (handle.idValid() && m_TrackingMethod == kMapTracking && m_Initialiser)
            m_Initialiser->seedKeyframe(m_KeyframeCreator->keyframeFrame(frame),
                                        m_KeyframeCreator->keyframePose(m_MapTracker->pose()), handle,
                                        m_KeyframeCreator->lastSceneDepth());
        logKeyframeRequest(KeyframeCreationRecord{asked, handle});
        // A request gets one attempt, whatever came of it. While the selector is inactive or the
        // pose is approximate it stays pending instead.
        m_KeyframeRequested = false;
        m_FrameResult.tracker.keyframeCreationTime = m_SpareTimer.elapsedSeconds(true);
    }

    markTimeline();
    if (m_Switches->keepOutputs != 0)
    {
        // These outputs are taken from the snapshot now, because finishFrame() gives it back to
        // the store.
        m_MapTracker->pointTracker().summarise(snapshot, m_FrameResult.trackingLevel,
                                               m_Context->configuration().frontEnd.normalsFromImage != 0,
                                               m_TrackedPoints);
        m_SnapshotPoints.assign(snapshot.points);
        m_OutputMapInfo = snapshot.info;
        m_OutputTrackingMode = m_MapTracker->mode();
        m_MapTracker->exportLineMeasurements(snapshot, m_TrackedLines);
    }
    return finishFrame(frame, &snapshot, prior, true);
}

bool SLAMFrontEnd::finishFrame(const SLAMFrameInput& frame, SLAMMapSnapshot* snapshot, const float* prior,
                               bool result)
{
    markTimeline();
    const float frameTime = m_FrameTimer.elapsedSeconds(true);
    m_FrameResult.endFrame(frameTime);
    const int32_t level = m_FrameResult.trackingLevel;
    // The level indexes the result's arrays, so it is checked once here and a frame without one
    // reports the unknown error value.
    const bool hasLevel = level >= 0 && level < SLAMTrackingResult::kLevels;
    const float levelError = hasLevel ? m_FrameResult.levels[level].meanReprojectionError : kUnknownReprojectionError;
    const SLAMConfiguration& configuration = m_Context->configuration();

    if (m_MapTracker && configuration.kpi.enabled != 0 && m_KPILogger)
    {
        // Both records are stored before writeLine() below, which formats whatever was stored
        // last.
        KPIFrameRecord record;
        record.state = m_State;
        record.reprojectionError = m_ReprojectionError;
        std::memcpy(record.framePose, m_MapTracker->pose(), sizeof(record.framePose));
        record.timeOverall = frameTime;
        record.timeMapTracking = m_FrameResult.tracker.mapTrackingTime;
        record.levelReprojectionError = levelError;
        record.timeRelocateSBI = m_FrameResult.tracker.relocalisationTime;
        record.timeRelocateFeatures = m_FrameResult.tracker.featureRelocalisationTime;
        record.timeImagePointTracking = m_FrameResult.tracker.imagePointTrackingTime;
        record.timeKeyframeCreation = m_FrameResult.tracker.keyframeCreationTime;
        // Read while the snapshot is still pinned; without one the counts are 0.
        record.numKeyframes = snapshot != nullptr ? snapshot->keyframes.liveCount() : 0;
        record.numMappoints = snapshot != nullptr ? snapshot->points.size() : 0;
        m_KPILogger->setFrameRecord(record);
        KPITimingRecord timing;
        std::memcpy(timing.priorPose, prior != nullptr ? prior : kIdentityPose, sizeof(timing.priorPose));
        FillTimingWords(m_FrameResult, timing);
        if (hasLevel)
        {
            // Without a tracking level these two words keep their initial 0.
            timing.words[6].i = static_cast<int32_t>(static_cast<uint32_t>(m_FrameResult.levels[level].measured));
            timing.words[7].i = static_cast<int32_t>(static_cast<uint32_t>(m_FrameResult.levels[level].failed));
        }
        m_KPILogger->setTimingRecord(timing);
    }
    if (snapshot != nullptr && configuration.fit.enabled != 0 && m_FITReport)
    {
        FITFrameRecord record;
        record.quality = m_State;
        record.overallTime = frameTime;
        record.trackingTime = m_FrameResult.tracker.mapTrackingTime;
        record.reprojectionError = levelError;
        m_FITReport->addFrame(record, m_FrameResult.frameCounter);
    }
    // Has to come before writeLine(), which puts the pose into this frame's extended line and then
    // treats it as used.
    if (frame.target && m_KPILogger)
        m_KPILogger->setExternalPose(frame.target->pose, frame.target->tracked);
    if (snapshot != nullptr)
    {
        // The points the tracker changed go back to the store with the release, and are cleared
        // only afterwards. The snapshot must not be read beyond this call.
        m_MapStore->releaseSnapshot(m_ClientId, snapshot, m_MapTracker ? &m_MapTracker->changedPoints() : nullptr);
        if (m_MapTracker)
            m_MapTracker->clearChangedPoints();
    }
    if (m_KPILogger)
        m_KPILogger->writeLine(m_FrameResult);
    streamPose();
    markTimeline();
    return result;
}

void SLAMFrontEnd::streamPose()
{
    // Runs for failed frames as well: with the map tracker as source, its current pose is sent
    // whether or not it is valid.
    if (!m_PoseStream)
        return;
    float cameraToWorld[12];
    if (m_PoseSource == kPoseFromMapTracker && m_MapTracker)
    {
        InvertPose(m_MapTracker->pose(), cameraToWorld);
        m_PoseStream->sendPose(cameraToWorld);
        return;
    }
    SLAMInitializer* context = initialiserContext();
    if (m_PoseSource != kPoseFromInitialiser || context == nullptr)
        return;
    float pose[12];
    context->poseInto(pose);
    InvertPose(pose, cameraToWorld);
    m_PoseStream->sendPose(cameraToWorld);
    KitVector<float> points;
    // Lost features are left out, and the others are laid end to end as x, y, z, the layout
    // sendPoints() expects.
    for (const InitializerFeature& feature : context->currentFeatures)
        if (feature.lost == 0)
            for (float value : feature.point)
                points.pushBack(value);
    // The segment shows the anchor's normal: origin (0, 0, 1) with normal (0, 1, 0) ends at (0, 1,
    // 1).
    const float end[3] = {context->anchorOrigin[0] + context->anchorNormal[0],
                          context->anchorOrigin[1] + context->anchorNormal[1],
                          context->anchorOrigin[2] + context->anchorNormal[2]};
    m_PoseStream->sendPoints(points, context->anchorOrigin, end);
}
}

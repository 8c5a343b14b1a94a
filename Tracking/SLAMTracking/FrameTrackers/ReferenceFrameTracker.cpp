/*
 * Matches each new frame against at most two stored reference frames and turns the best match into
 * a camera pose. takeReference starts over with its frame in slot 0; track then aligns a frame
 * through the current slot's tracker, may try the other slot, and chains relative, reference and
 * alignment pose into the output. When a match is usable but weak, the frame itself becomes the
 * reference in slot 1. References, trackers and reference poses run parallel by slot and must
 * change together, and m_RelativePose is measured from the slot in m_CurrentIndex.
 */
#include "Tracking/SLAMTracking/FrameTrackers/ReferenceFrameTracker.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"

#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// A after B, the rotation's rows re-orthonormalised.
Pose12 Compose(const Pose12& a, const Pose12& b)
{
    Pose12 out;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            out.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
        // The translation of a(b(X)): b's translation turned by a's rotation, plus a's own.
        out.m[9 + i] = a.m[3 * i] * b.m[9] + a.m[3 * i + 1] * b.m[10] + a.m[3 * i + 2] * b.m[11] + a.m[9 + i];
    }
    OrthonormalizeRotation(out.m);
    return out;
}

// Weighs the covered percentage by the square of (1 - error): error 0.2 at 90 percent gives 0.64 *
// 90 = 57.6.
float AlignmentScore(const SLAMTrackingResult& result)
{
    const float e = result.smallImage.alignmentError;
    return (1.0f - e) * (1.0f - e) * static_cast<float>(result.smallImage.validPercent);
}
}

ReferenceFrameTracker::ReferenceFrameTracker(const SLAMConfiguration& configuration)
    : m_Config(&configuration.referenceFrame), m_SlamConfig(&configuration), m_TrackerSettings(configuration.smallImage)
{
    // Each tracker keeps a pointer to this object's copy of the settings, so the copy must outlive
    // them. With the gate off, no age limit (maxFrames 0) and growth 1, a reference is taken
    // without a tracking result and judged by the same error bound however old it is.
    m_TrackerSettings.enabled = 1;
    m_TrackerSettings.gateReference = 0;
    m_TrackerSettings.maxFrames = 0;
    m_TrackerSettings.baseMaxError = m_Config->alignmentErrorLimit;
    m_TrackerSettings.minValidPercent = m_Config->alignmentMinPercent;
    m_TrackerSettings.mode = m_Config->trackerMode;
    m_TrackerSettings.errorGrowth = 1.0f;
    reset();
}

ReferenceFrameTracker::~ReferenceFrameTracker() { deleteFrom(0); }

void ReferenceFrameTracker::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

void ReferenceFrameTracker::deleteFrom(uint64_t index)
{
    // The objects are owned through raw pointers, so they are deleted before the vectors shrink.
    // std::min keeps the resize from growing a vector; m_ReferencePoses is left to the caller.
    for (uint64_t i = index; i < m_References.size(); ++i)
        delete m_References[i];
    for (uint64_t i = index; i < m_Trackers.size(); ++i)
        delete m_Trackers[i];
    m_References.resize(std::min<uint64_t>(index, m_References.size()));
    m_Trackers.resize(std::min<uint64_t>(index, m_Trackers.size()));
}

void ReferenceFrameTracker::reset()
{
    m_RelativePose = m_ReferencePose = m_AlignmentPose = Pose12();
    m_HasReference = 0;
    // Unless setAlignmentPose follows, the next composeOutputPose builds a default alignment pose.
    m_AlignmentPending = 1;
    m_CurrentIndex = -1;
    deleteFrom(0);
    m_ReferencePoses.resize(0);
}

float ReferenceFrameTracker::contrast(const ImagePyramid& frame)
{
    if (frame.levelCount() < 1)
        return 0.0f;
    const ImageBuffer& level = frame.level(frame.levelCount() - 1);
    const int64_t count = static_cast<int64_t>(level.width()) * level.height();
    if (count <= 0)
        return 0.0f;
    // Exact integer sums: the variance a float running mean approximates,
    // without a division per pixel.
    int64_t sum = 0, squares = 0;
    for (int32_t y = 0; y < level.height(); ++y)
    {
        const uint8_t* row = level.row(y);
        for (int32_t x = 0; x < level.width(); ++x)
        {
            sum += row[x];
            squares += static_cast<int64_t>(row[x]) * row[x];
        }
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    // Mean of squares less squared mean: half the pixels at 100 and half at 120 give 12200 - 12100
    // = 100.
    return static_cast<float>(static_cast<double>(squares) / static_cast<double>(count) - mean * mean);
}

bool ReferenceFrameTracker::takeReference(const ImagePyramid& frame, const SLAMTrackingResult& result)
{
    if (m_Config->enabled == 0)
        return false;
    if (result.tracker.trackedPoints < m_Config->minTrackedPoints || contrast(frame) < m_Config->minContrast)
        return false;
    // Reached only after the checks, so a refused frame leaves the old references usable.
    // setAlignmentPose has to come after this call, since the reset drops an earlier pose.
    reset();
    m_CandidateFrame = frame;
    m_HasReference = 1;
    m_CurrentIndex = addReference(frame, m_InitialReferencePose.m);
    return true;
}

void ReferenceFrameTracker::setAlignmentPose(const float pose[12])
{
    std::memcpy(m_AlignmentPose.m, pose, sizeof(m_AlignmentPose.m));
    m_AlignmentPending = 0;
}

int32_t ReferenceFrameTracker::addReference(const ImagePyramid& frame, const float pose[12])
{
    const uint64_t count = m_References.size();
    // With no references a is 0 and slot 0 is created; with one, slot 1 is created; with two, slot
    // 1 is overwritten whichever is current. Slot 0 thus stays the first reference until a reset.
    int64_t a = m_CurrentIndex + 1;
    if (m_CurrentIndex < 0 && count > 0)
        a = 1;
    uint64_t slot;
    if (count > 1 || static_cast<uint64_t>(a) < count)
        slot = static_cast<uint64_t>(std::min<int64_t>(a, 1));
    else
    {
        m_References.pushBack(new ImagePyramid());
        // The null entry lets the delete below serve new and reused slots alike.
        m_Trackers.pushBack(nullptr);
        Pose12 entry;
        std::memcpy(entry.m, pose, sizeof(entry.m));
        m_ReferencePoses.pushBack(entry);
        slot = m_References.size() - 1;
    }
    *m_References[slot] = frame;
    delete m_Trackers[slot];
    auto* tracker = new SmallImageTracker(m_TrackerSettings);
    tracker->setCalibration(m_Calibration);
    if (m_TrackerSettings.mode == 1)
        tracker->setSyntheticReferencePoints(1.0f);
    SLAMTrackingResult unused;
    tracker->prepareFrame();
    // The tracker gets the initial pose, not the slot's, so its currentPose describes motion from
    // this reference alone; composeOutputPose adds the slot's pose.
    tracker->setReference(frame, m_InitialReferencePose.m, unused);
    m_Trackers[slot] = tracker;
    if (m_ReferencePoses.size() <= slot)
        m_ReferencePoses.resize(slot + 1);
    std::memcpy(m_ReferencePoses[slot].m, pose, sizeof(m_ReferencePoses[slot].m));
    return static_cast<int32_t>(slot);
}

bool ReferenceFrameTracker::addReferenceAtCurrentPose(const ImagePyramid& frame)
{
    // The frame's pose relative to the first reference; it has to be composed before
    // m_RelativePose is cleared.
    m_ReferencePose = Compose(m_RelativePose, m_ReferencePose);
    m_CandidateFrame = frame;
    m_RelativePose = Pose12();
    m_CurrentIndex = addReference(frame, m_ReferencePose.m);
    return true;
}

void ReferenceFrameTracker::keepFirstReference()
{
    // m_CurrentIndex is not touched here; trackFrame sets it to 0 right after.
    deleteFrom(1);
    m_ReferencePoses.resize(1);
}

void ReferenceFrameTracker::composeOutputPose()
{
    m_OutputFlag = 0;
    if (m_AlignmentPending != 0)
    {
        PoseFromPlane(m_DefaultPosition, m_DefaultDirection, m_AlignmentPose.m);
        m_AlignmentPending = 0;
    }
    // Reloaded because trackFrame may just have switched slots; addReferenceAtCurrentPose then
    // builds on this value.
    if (m_CurrentIndex >= 0 && static_cast<uint64_t>(m_CurrentIndex) < m_ReferencePoses.size())
        m_ReferencePose = m_ReferencePoses[static_cast<uint64_t>(m_CurrentIndex)];
    // Applied from the right: map to first reference, to current reference, to this frame.
    const Pose12 c = Compose(m_RelativePose, m_ReferencePose);
    m_OutputPose = Compose(c, m_AlignmentPose);
}

bool ReferenceFrameTracker::track(const ImagePyramid& frame, SLAMTrackingResult& result)
{
    if (m_Config->enabled == 0)
        return false;
    m_PreviousRelativePose = m_RelativePose;
    const bool found = trackFrame(frame, result);
    m_LastFrame = frame;
    return found;
}

bool ReferenceFrameTracker::trackFrame(const ImagePyramid& frame, SLAMTrackingResult& result)
{
    m_TotalTimer.start(true);
    float* times = result.tracker.referenceFrameTimes;
    times[0] = times[1] = times[2] = 0;
    m_PartialTimer.start(true);
    const int32_t count = static_cast<int32_t>(m_References.size());
    const int32_t c = m_CurrentIndex;
    if (count == 0 || c < 0 || c >= count || contrast(frame) < m_Config->minContrast)
        return false;
    m_BestIndex = -1;
    m_BestScore = 0;
    m_EstimatedPoses.resize(static_cast<uint64_t>(count));
    m_Scores.resize(static_cast<uint64_t>(count));
    m_AlignmentResults.resize(static_cast<uint64_t>(count));
    m_StartIndex = c;
    SmallImageTracker& current = *m_Trackers[static_cast<uint64_t>(c)];
    // Without this the tracker would repeat its answer for the previous frame.
    current.prepareFrame();
    const bool currentFound = current.track(frame, m_AlignmentResults[static_cast<uint64_t>(c)]);
    const float currentScore = AlignmentScore(m_AlignmentResults[static_cast<uint64_t>(c)]);
    m_Scores[static_cast<uint64_t>(c)] = currentScore;
    if (currentFound)
    {
        std::memcpy(m_RelativePose.m, current.currentPose(), sizeof(m_RelativePose.m));
        m_BestScore = currentScore;
        m_EstimatedPoses[static_cast<uint64_t>(c)] = m_RelativePose;
        m_BestIndex = c;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        if (i == c)
            continue;
        // Reference 1 is not tried while reference 0 is current and matched.
        if (i == 1 && m_BestIndex == 0)
            break;
        SmallImageTracker& other = *m_Trackers[static_cast<uint64_t>(i)];
        other.prepareFrame();
        SLAMTrackingResult& otherResult = m_AlignmentResults[static_cast<uint64_t>(i)];
        if (!other.track(frame, otherResult))
            continue;
        const float s = AlignmentScore(otherResult);
        // Slot 0 is favoured: with slot 1 current at 60 and a fallbackScore of 45, slot 0 wins
        // with 50. Slot 1 is tried only when slot 0 failed, and must beat that score by more than
        // 5, so above 45 against 40.
        const bool chosen = (i == 0 && ((c >= 1 && s > m_Config->fallbackScore) || s > currentScore)) ||
                            (s > m_BestScore && s > currentScore + 5.0f);
        if (chosen)
        {
            m_BestScore = s;
            std::memcpy(m_EstimatedPoses[static_cast<uint64_t>(i)].m, other.currentPose(), sizeof(Pose12::m));
            m_BestIndex = i;
        }
    }
    // With no match the index and relative pose stay, and the last pose is composed again.
    if (m_BestIndex != -1)
    {
        const Pose12 chosen = m_EstimatedPoses[static_cast<uint64_t>(m_BestIndex)];
        if (m_BestIndex != c && m_BestIndex == 0)
            keepFirstReference();
        m_CurrentIndex = m_BestIndex;
        m_RelativePose = chosen;
    }
    times[1] = m_PartialTimer.elapsedSeconds(true);
    m_PartialTimer.start(true);
    composeOutputPose();
    times[2] = m_PartialTimer.elapsedSeconds(true);
    // A match past the good limits but within the acceptance limits makes this frame the new
    // reference while it can still be tied to the old one. With goodPercent 80 and
    // alignmentMinPercent 50, 65 percent at a low error adds one; 90 or 40 does not. It runs after
    // composeOutputPose, which sets the m_ReferencePose it extends.
    const SLAMTrackingResult& now = m_AlignmentResults[static_cast<uint64_t>(m_CurrentIndex)];
    const int32_t p = now.smallImage.validPercent;
    const float e = now.smallImage.alignmentError;
    if ((p < m_Config->goodPercent || e > m_Config->goodError) &&
        (p >= m_Config->alignmentMinPercent && e < m_Config->alignmentErrorLimit))
        addReferenceAtCurrentPose(frame);
    times[0] = m_TotalTimer.elapsedSeconds(true);
    return m_BestIndex != -1;
}
}

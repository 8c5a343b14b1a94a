#pragma once
// Decides whether a tracked frame becomes a keyframe, in its least form:
// the front end's enable word, whether keyframes may be made at all (a
// creator connected and the word set) and the links to the trackers and the
// creator. Its requests answer no keyframe (an invalid tag) until the
// selection's tests are built. Called on the front end's thread only.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class ActivityTimeline;
class EpipolarCandidateTracker;
class KeyframeCreator;
class PoseTracker;
class SLAMMapSnapshot;
class SLAMTrackingResult;
struct SLAMFrameInput;

class KeyframeSelector
{
public:
    // The timeline and the context are retained.
    KeyframeSelector(ActivityTimeline* timeline, SlamContext* context);
    ~KeyframeSelector();
    KeyframeSelector(const KeyframeSelector&) = delete;
    KeyframeSelector& operator=(const KeyframeSelector&) = delete;

    void setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }
    void reset() {}
    // The trackers must outlive the selector; the creator is retained.
    void connect(PoseTracker* mapTracker, EpipolarCandidateTracker* candidateTracker, KeyframeCreator* creator);
    bool isActive() const;
    int32_t& enableWord() { return m_Enabled; }

    KeyframeHandle requestKeyframe(const SLAMFrameInput& frame, const float pose[12], SLAMMapSnapshot& snapshot,
                                   bool forced, SLAMTrackingResult& statistics);
    KeyframeHandle requestKeyframeFromMotion(const SLAMFrameInput& frame, const float pose[12],
                                             SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics);

private:
    SmartPtr<ActivityTimeline> m_Timeline;
    SmartPtr<SlamContext> m_Context;
    CameraCalibration m_Calibration;
    PoseTracker* m_MapTracker = nullptr;
    EpipolarCandidateTracker* m_CandidateTracker = nullptr;
    SmartPtr<KeyframeCreator> m_Creator;
    int32_t m_Enabled = 1;
};
}

#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"

#include "Tracking/SLAMMapCommands/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"

namespace VRIX
{
KeyframeSelector::KeyframeSelector(ActivityTimeline* timeline, SlamContext* context)
    : m_Timeline(timeline), m_Context(context)
{
}

KeyframeSelector::~KeyframeSelector() = default;

void KeyframeSelector::connect(PoseTracker* mapTracker, EpipolarCandidateTracker* candidateTracker,
                               KeyframeCreator* creator)
{
    m_MapTracker = mapTracker;
    m_CandidateTracker = candidateTracker;
    m_Creator = creator;
}

bool KeyframeSelector::isActive() const
{
    return m_Creator && m_Enabled != 0;
}

KeyframeHandle KeyframeSelector::requestKeyframe(const SLAMFrameInput& frame, const float pose[12],
                                                 SLAMMapSnapshot& snapshot, bool forced,
                                                 SLAMTrackingResult& statistics)
{
    return KeyframeHandle{};
}

KeyframeHandle KeyframeSelector::requestKeyframeFromMotion(const SLAMFrameInput& frame, const float pose[12],
                                                           SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics)
{
    return KeyframeHandle{};
}
}

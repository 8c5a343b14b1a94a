#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"

#include <cmath>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

namespace VRIX
{
SBIRelocaliser::SBIRelocaliser()
{
    m_Poses.reserve(kCapacity);
}

void SBIRelocaliser::reset()
{
    m_Poses.clear();
    m_RingPosition = 0;
    m_LastStoreTime = 0;
}

bool SBIRelocaliser::learn(const SLAMFrameInput&, const PoseTracker& tracker, int32_t state, SLAMTrackingResult&)
{
    return learnAt(static_cast<uint32_t>(GetEpochMilliseconds()), tracker, state);
}

bool SBIRelocaliser::learnAt(uint32_t nowMs, const PoseTracker& tracker, int32_t state)
{
    if (!m_Enabled || state < 2 || state > 4 || !tracker.poseValid())
        return false;
    // The clock's low half wraps; the difference in 32 bits stays right.
    if (static_cast<uint32_t>(nowMs - m_LastStoreTime) < kMinIntervalMs)
        return false;
    Pose12 pose;
    for (int32_t i = 0; i < 12; ++i)
    {
        if (!std::isfinite(tracker.pose()[i]))
            return false;
        pose.m[i] = tracker.pose()[i];
    }
    if (m_Poses.size() < kCapacity)
    {
        if (!m_Poses.pushBack(pose))
            return false;
    }
    else
        m_Poses[m_RingPosition] = pose;
    m_RingPosition = (m_RingPosition + 1) % kCapacity;
    m_LastStoreTime = nowMs;
    return true;
}

bool SBIRelocaliser::relocalise(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, PoseTracker& tracker,
                                SLAMTrackingResult& statistics, int32_t* state)
{
    if (!m_Enabled || m_Poses.empty())
        return false;
    const uint64_t count = m_Poses.size();
    for (uint64_t k = 0; k < count && k < kMaxCandidates; ++k)
    {
        // Newest first: the entry before the ring position, going back.
        const Pose12& candidate = m_Poses[(m_RingPosition + kCapacity - 1 - k) % kCapacity];
        tracker.setPoseHypothesis(candidate.m);
        int32_t graded = 0;
        float error = 0;
        if (tracker.trackAgainstMap(frame, snapshot, statistics, graded, error))
        {
            if (state != nullptr)
                *state = graded;
            return true;
        }
    }
    return false;
}
}

#pragma once
// The way back after tracking is lost ("RELOCATOR-SBI"), in its least form:
// while the map tracks the frame well it keeps the camera pose, at most one
// every 300 ms in a ring of 500; when tracking is lost it hands the five
// newest poses, newest first, to the map tracker, and the first one the
// tracker confirms against the map ends the search. Thumbnails and their
// comparison are not kept yet, so candidates are ordered by age alone.
// Runs on the front end's thread; holds no lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"

namespace VRIX
{
class PoseTracker;
class SLAMMapSnapshot;
class SLAMTrackingResult;

class SBIRelocaliser
{
public:
    static constexpr char kMethodName[] = "RELOCATOR-SBI";
    static constexpr uint64_t kCapacity = 500;
    static constexpr uint32_t kMinIntervalMs = 300;
    static constexpr uint64_t kMaxCandidates = 5;

    SBIRelocaliser();

    void setEnabled(bool enabled) { m_Enabled = enabled; }
    bool enabled() const { return m_Enabled; }

    // Keeps the tracker's pose of a frame tracked in state 2-4, when 300 ms
    // have passed since the last one kept; true when kept.
    bool learn(const SLAMFrameInput& frame, const PoseTracker& tracker, int32_t state, SLAMTrackingResult& statistics);
    // The same at a given time (low 32 bits of the milliseconds since 1970).
    bool learnAt(uint32_t nowMs, const PoseTracker& tracker, int32_t state);
    // True when a kept pose was confirmed: the tracker then holds the pose
    // it tracked from it; state receives its grade (1-4).
    bool relocalise(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, PoseTracker& tracker,
                    SLAMTrackingResult& statistics, int32_t* state = nullptr);

    uint64_t keptCount() const { return m_Poses.size(); }
    void reset();

private:
    KitVector<Pose12> m_Poses;
    uint64_t m_RingPosition = 0;
    uint32_t m_LastStoreTime = 0;
    bool m_Enabled = true;
};
}

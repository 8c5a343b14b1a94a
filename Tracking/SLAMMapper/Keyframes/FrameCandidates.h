#pragma once
// What the delayed keyframe decision keeps of the frames it has seen. A
// device whose depth images arrive apart from its camera images would give
// a keyframe a depth image of another moment; the delayed decision keeps
// the last frames and decides on the one whose camera image lies closest in
// time to a depth image.
//
// A snapshot holds a frame's images without copying pixels: it shares the
// frame's pyramid (whose first level is the frame's image) and depth. A
// candidate adds what the decision reads of the tracking at that frame (its
// pose, map, statistics, gate figures, grid points and measurements), so a
// keyframe made later from it carries its own sightings, not the newest
// frame's.
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"

namespace VRIX
{
class FrameSnapshot
{
public:
    static constexpr int32_t kMaxLevels = 8;

    // A frame whose image is not its pyramid's first level (nothing else
    // keeps those pixels alive) has its image copied.
    explicit FrameSnapshot(const SLAMFrameInput& frame);
    virtual ~FrameSnapshot();
    FrameSnapshot(const FrameSnapshot&) = delete;
    FrameSnapshot& operator=(const FrameSnapshot&) = delete;

    const SLAMFrameInput& frame() const { return m_Frame; }
    // The pyramid's levels the snapshot holds (at most 8).
    int32_t levelCount() const { return m_LevelCount; }
    // Capture times in nanoseconds: the camera image's (0 without an
    // image), the depth image's (0 without a depth image).
    int64_t cameraTimestamp() const;
    int64_t depthTimestamp() const;
    // The other snapshot's depth image (and its time) in place of this one's.
    void takeDepthOf(const FrameSnapshot& other);

private:
    SLAMFrameInput m_Frame;
    int32_t m_LevelCount = 0;
};

class FrameCandidate : public FrameSnapshot
{
public:
    FrameCandidate(const SLAMFrameInput& frame, const float pose[12], MapHandle map,
                   const SLAMTrackingResult& statistics);

    float pose[12];  // world to camera
    MapHandle map;   // at capture
    SLAMTrackingResult statistics;
    // What the selector's gates and grid read of the tracking at this frame.
    FrameEvidence evidence;
    KitVector<CoveragePoint> imagePoints;
    KitVector<Vec2> mapPoints;
    // The keyframe's observations at this frame (its new points are added
    // only when the keyframe is made of the newest frame).
    SmartPtr<KeyframeCandidate> observations;
};

// A camera entry and a depth entry of the history, their capture times
// offset seconds apart.
struct FramePair
{
    const FrameCandidate* camera = nullptr;
    const FrameCandidate* depth = nullptr;
    double offset = 0;
};

// The last frames, oldest first, owned.
class FrameCandidateHistory
{
public:
    static constexpr uint64_t kCapacity = 10;

    explicit FrameCandidateHistory(uint64_t capacity = kCapacity);

    // The oldest entries go first while the history is full.
    void push(std::unique_ptr<FrameCandidate> candidate);
    // Of the newest camera time and the newest depth time, the later one's
    // entry is kept, and the entry closest to it in the other kind of time
    // is paired with it. False without both kinds of time.
    bool findPair(FramePair& pair) const;
    // The first entry (oldest first) that is one of the pair goes, with
    // every older one; the newer ones stay in order.
    void dropThrough(const FramePair& pair);
    void clear() { m_Entries.clear(); }

    uint64_t size() const { return m_Entries.size(); }
    uint64_t capacity() const { return m_Capacity; }
    const FrameCandidate& at(uint64_t index) const { return *m_Entries[index]; }
    const FrameCandidate* newest() const { return m_Entries.empty() ? nullptr : m_Entries.back().get(); }

private:
    uint64_t m_Capacity;
    std::vector<std::unique_ptr<FrameCandidate>> m_Entries;
};
}

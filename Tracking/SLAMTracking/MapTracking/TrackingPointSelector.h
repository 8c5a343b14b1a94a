#pragma once
// Which snapshot points the map tracker tries at each pyramid level, in
// which order: the points matched at that level in the last frame first
// (best score first, the worst 5% dropped), then every other point in front
// of the predicted camera, facing it and projecting into the image, spread
// over a 6 x 6 grid of the image and taken nearest first, cell by cell. The
// matches reported during a frame feed the next frame's lists. One selector
// belongs to one tracker and thread; its lists point into the snapshot of
// the frame, which must stay pinned while they are read.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/MapPointSnapshot.h"

namespace VRIX
{
class SLAMMapSnapshot;

struct TrackingCandidate
{
    MapPointSnapshot* point = nullptr;
    KeyframeHandle keyframe;  // the observation to search from, or invalid
    float x = 0, y = 0;       // last measured or projected level-0 pixel
};

struct PointMatch
{
    MapPointHandle point;
    uint16_t score = 0;
    KeyframeHandle observation;
    float u = 0, v = 0;
};

class TrackingPointSelector
{
public:
    static constexpr int32_t kLevels = 5;
    static constexpr int32_t kGrid = 6;
    static constexpr uint64_t kCellCapacity = 512;

    TrackingPointSelector();

    // Fills the lists of levels 0 .. levelCount - 1 (1 to 5) for the pose
    // (world to camera); the others are emptied.
    void selectCandidates(SLAMMapSnapshot& snapshot, const CameraCalibration& calibration, int32_t levelCount,
                          const float pose[12], bool distorted);
    void addMatch(int32_t level, const PointMatch& match);
    const KitVector<TrackingCandidate>& candidates(int32_t level) const;
    // Every list emptied (a tracker reset).
    void clear();

private:
    struct Projected
    {
        MapPointSnapshot* point;
        float x, y, depth;
    };

    KitVector<Projected> m_Projected;
    KitVector<uint32_t> m_Ordered;
    KitVector<uint32_t> m_Cells[kGrid * kGrid];
    KitVector<PointMatch> m_Matches[kLevels];
    KitVector<PointMatch> m_Previous[kLevels];
    KitVector<TrackingCandidate> m_Candidates[kLevels];
    KitVector<uint8_t> m_Used;
    KitVector<TrackingCandidate> m_Empty;
    uint64_t m_LastLiveCount = 0;
};
}

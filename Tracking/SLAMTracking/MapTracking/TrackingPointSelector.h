#pragma once
// Which snapshot points the map tracker tries at each pyramid level, in
// which order: the points matched at that level in the last frame first
// (best score first, the worst 5% dropped, then 5% of the rest at random),
// then every other point in front of the predicted camera, facing it and
// projecting into the image, spread over a 6 x 6 grid of the image and taken
// nearest first, cell by cell (a crowded cell shuffled within its depth
// layers). The random choices come from the kit's generator of the calling
// thread, seeded at every frame from the setting (the same choices each
// frame) or the clock. The
// matches reported during a frame feed the next frame's lists. One selector
// belongs to one tracker and thread; its lists point into the snapshot of
// the frame, which must stay pinned while they are read.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/MapPointSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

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

    // Without a configuration the settings' defaults hold.
    TrackingPointSelector();
    explicit TrackingPointSelector(const SLAMConfiguration& configuration);

    // Fills the lists of levels 0 .. levelCount - 1 (1 to 5) for the pose
    // (world to camera); the others are emptied.
    void selectCandidates(SLAMMapSnapshot& snapshot, const CameraCalibration& calibration, int32_t levelCount,
                          const float pose[12], bool distorted);
    void addMatch(int32_t level, const PointMatch& match);
    const KitVector<TrackingCandidate>& candidates(int32_t level) const;
    // Every list emptied (a tracker reset).
    void clear();
    // Last frame's matches re-used at a level by the last selection.
    uint64_t reusedCount(int32_t level) const { return level >= 0 && level < kLevels ? m_Reused[level] : 0; }
    // The new candidates in the order they are offered.
    const KitVector<uint32_t>& ordered() const { return m_Ordered; }

private:
    struct Projected
    {
        MapPointSnapshot* point;
        float x, y, depth;
    };

    // Sorts a cell nearest first, shuffles a crowded one within its depth
    // layers, and stores it nearest last.
    void orderCell(KitVector<uint32_t>& cell);

    const SLAMConfiguration* m_Configuration = nullptr;
    KitVector<Projected> m_Projected;
    KitVector<uint32_t> m_Ordered;
    KitVector<uint32_t> m_Cells[kGrid * kGrid];
    KitVector<PointMatch> m_Matches[kLevels];
    KitVector<PointMatch> m_Previous[kLevels];
    KitVector<TrackingCandidate> m_Candidates[kLevels];
    KitVector<uint8_t> m_Used;
    KitVector<TrackingCandidate> m_Empty;
    uint64_t m_LastLiveCount = 0;
    uint64_t m_Reused[kLevels] = {};
    struct Active
    {
        const KitVector<uint32_t>* cell;
        uint64_t remaining;
    };
    KitVector<Active> m_Active;
};
}

#pragma once
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/FramePyramid.h"

// The tracker node's frame tracker: the tracking core, the target sets of
// the active data sets by data-set id, the feature budget and a block of
// timings. Each frame it tracks, in the order image, multi and object
// targets, only the targets tracked in the previous frame (up to the node's
// cap), then asks the recovery for lost ones and hands the re-found back to
// their sets. It is used on the node's frames and by the node's operations
// under the node's lock, never from two threads at once.
namespace VRIX
{
class BitMask;
class CameraFrameData;
struct TrackingTargetSet;
namespace NaturalFeatures
{
struct TrackingCore;
}

class FrameTracker
{
public:
    struct Budget
    {
        bool enabled = true;  // the adaptive budget
        uint64_t minimum = 100;
        uint64_t total = 250;
        float values[2] = {28.0f, 8.0f};
    };

    // The timing block (seconds), cleared at the start of every frame.
    enum TimingSlot : int32_t
    {
        kPreparationTime = 0,
        kRecoveryTime = 1,
        kRefoundTime = 2,
        kRecoveryStatistics = 3,  // five values
        kImageTargetTimes = 8,    // eight per kind
        kMultiTargetTimes = 16,
        kObjectTargetTimes = 24,
        kVirtualButtonTime = 32,
        kFrameTime = 33,
        kTimingSlots = 34,
    };
    static constexpr uint64_t kTimedPerKind = 8;

    FrameTracker();
    ~FrameTracker();
    FrameTracker(const FrameTracker&) = delete;
    FrameTracker& operator=(const FrameTracker&) = delete;

    // A negative id: nothing. Else every registered set's tracking and the
    // core's frame state are reset, then the set (or null) goes to the slot,
    // empty slots appended up to it.
    void setTargetSetSlot(TrackingTargetSet* set, int32_t id);
    const KitVector<TrackingTargetSet*>& slots() const { return m_Slots; }
    bool hasSlots() const { return !m_Slots.empty(); }
    // Every registered set's tracking and the core's frame state.
    void resetTargets();
    // The core's camera hand-over, then the targets reset.
    void setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const;
    // With the adaptive budget on: the core's final-level budget := the
    // minimum.
    void clearFrameCounters();
    // True when a target was tracked or re-found in this frame.
    bool trackFrame(const CameraFrameData& frame, BitMask* mask, int32_t maxTracked);
    bool trackFrame(const NaturalFeatures::FramePyramid& frame, BitMask* mask, int32_t maxTracked);
    // Each kind in list order while fewer than maxTracked are tracked; the
    // number tracked added to the counter.
    bool trackImageTargets(BitMask* mask, int32_t& counter, int32_t maxTracked);
    bool trackMultiTargets(BitMask* mask, int32_t& counter, int32_t maxTracked);
    bool trackObjectTargets(BitMask* mask, int32_t& counter, int32_t maxTracked);
    // Every enabled button of each set's image targets tracked in this
    // frame, timed into the block's button slot.
    void evaluateVirtualButtons();

    // The core's orientation-check switch and the one before it.
    void setCoreSwitches(bool on);
    Budget& budget() { return m_Budget; }
    NaturalFeatures::TrackingCore& core() { return *m_Core; }
    uint64_t finalLevelFeatureBudget() const;
    uint64_t trackedFrames() const { return m_Counters[0]; }
    const float* timings() const { return m_Timings; }
    float* timings() { return m_Timings; }

private:
    // One kind of tracked list (multi or object targets): each of last
    // frame's in order, timed from firstTiming.
    template<class Target>
    bool trackTargetsOfKind(KitVector<Target*> (TrackingTargetSet::*lists)[2], uint32_t firstTiming, BitMask* mask,
                            int32_t& counter, int32_t maxTracked);

    // Built before any other field.
    std::unique_ptr<NaturalFeatures::TrackingCore> m_Core;
    KitVector<TrackingTargetSet*> m_Slots;  // not owned
    Budget m_Budget;
    uint64_t m_Counters[2] = {0, 0};
    KitStopwatch m_FrameWatch;
    KitStopwatch m_StepWatch;
    KitStopwatch m_Stopwatches[2];
    float m_Timings[kTimingSlots] = {};
    // The levels of the frame being tracked.
    NaturalFeatures::FramePyramid m_FrameView;
};
}

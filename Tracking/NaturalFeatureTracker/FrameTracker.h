#pragma once
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"

// The tracker node's frame tracker: the target sets of the active data sets
// by data-set id, the feature budget and the tracking core. It is used on the
// node's frames and by the node's operations under the node's lock, never
// from two threads at once. Tracking a frame, the budget's sharing and the
// virtual buttons come with the tracking core: until then a frame consumes
// the targets' pose hypotheses and tracks nothing.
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
    void setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const;
    // With the adaptive budget on: the core's final-level budget := the
    // minimum.
    void clearFrameCounters();
    bool trackFrame(const CameraFrameData& frame, BitMask* mask, int32_t maxTracked);
    void evaluateVirtualButtons() {}

    // The core's orientation-check switch and the one before it.
    void setCoreSwitches(bool on);
    Budget& budget() { return m_Budget; }
    NaturalFeatures::TrackingCore& core() { return *m_Core; }
    uint64_t finalLevelFeatureBudget() const;
    uint64_t trackedFrames() const { return m_TrackedFrames; }

private:
    KitVector<TrackingTargetSet*> m_Slots;  // not owned
    Budget m_Budget;
    std::unique_ptr<NaturalFeatures::TrackingCore> m_Core;
    uint64_t m_TrackedFrames = 0;
};
}

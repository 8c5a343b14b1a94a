/*
 * Keeps the target sets in slots indexed by data-set id and passes settings on to the tracking
 * core it owns. Changing a slot or the calibration also resets the registered sets and the core's
 * frame state, so the next frame starts afresh.
 */
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"

#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"

namespace VRIX
{
FrameTracker::FrameTracker() : m_Core(new NaturalFeatures::TrackingCore())
{
    m_Core->finalLevelFeatureBudget = m_Budget.minimum;
}

FrameTracker::~FrameTracker() = default;

void FrameTracker::resetTargets()
{
    for (TrackingTargetSet* set : m_Slots)
        if (set != nullptr)
            set->resetTracking();
    m_Core->resetFrameState();
}

void FrameTracker::setTargetSetSlot(TrackingTargetSet* set, int32_t id)
{
    if (id < 0)
        return;
    // The reset runs before the slot is overwritten, so a set being replaced or removed is still
    // reset too.
    resetTargets();
    const uint64_t slot = static_cast<uint64_t>(id);
    if (slot < m_Slots.size())
    {
        m_Slots[slot] = set;
        return;
    }
    // With two slots and id 4, nulls fill indices 2 and 3 and the set lands at index 4.
    while (m_Slots.size() < slot)
        m_Slots.pushBack(nullptr);
    m_Slots.pushBack(set);
}

void FrameTracker::setCalibration(const CameraCalibration& calibration)
{
    m_Core->setCalibration(calibration);
    resetTargets();
}

const CameraCalibration& FrameTracker::calibration() const
{
    return m_Core->camera;
}

uint64_t FrameTracker::finalLevelFeatureBudget() const
{
    return m_Core->finalLevelFeatureBudget;
}

void FrameTracker::setCoreSwitches(bool on)
{
    m_Core->switchBeforeOrientationCheck = on ? 1 : 0;
    m_Core->orientationCheck = on ? 1 : 0;
}

void FrameTracker::clearFrameCounters()
{
    if (m_Budget.enabled)
        m_Core->finalLevelFeatureBudget = m_Budget.minimum;
}
}

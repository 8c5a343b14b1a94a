/*
 * Owns the state block and its solvers, and turns a map object's slot array into the pooled record
 * whose index it holds.
 */
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustProblem.h"

#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"

namespace VRIX
{
BundleAdjustProblem::BundleAdjustProblem() : state(new BundleAdjustState()) {}

BundleAdjustProblem::~BundleAdjustProblem()
{
    // A solver never set is null, which delete ignores.
    delete state->solverType0;
    delete state->solverType4;
    delete state->solverType2;
    delete state;
}

BundleAdjustKeyframeRecord* BundleAdjustProblem::keyframeRecord(const int32_t slots[4])
{
    // Range first: kNoSlot (0xFFFF) would read far past the four entries.
    if (keyframeSlot >= 4 || slots[keyframeSlot] == kNoRecord || slots[keyframeSlot] < 0)
        return nullptr;
    return keyframeRecords.find(static_cast<uint32_t>(slots[keyframeSlot]));
}

BundleAdjustPointRecord* BundleAdjustProblem::pointRecord(const int32_t slots[4])
{
    if (pointSlot >= 4 || slots[pointSlot] == kNoRecord || slots[pointSlot] < 0)
        return nullptr;
    return pointRecords.find(static_cast<uint32_t>(slots[pointSlot]));
}
}

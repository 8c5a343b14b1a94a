// The problem's records as the map's keyframes and points come and go, and
// the window and point selection of a local or regional run.
#include <cstring>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustProblem.h"

namespace VRIX
{
namespace
{
// Looks up the record an object holds in this problem's slot and takes one from the pool when
// there is none, so asking is also how a record gets made. The four entries belong to the object,
// and a problem touches just the one at its own slot. Null comes back for a slot of 4 or more, or
// when the pool has nothing to give.
template<class Record>
Record* RecordIn(RecordPool<Record>& pool, uint32_t slot, int32_t (&entries)[4])
{
    if (slot >= 4)
        return nullptr;
    int32_t& entry = entries[slot];
    if (entry != BundleAdjustProblem::kNoRecord && entry >= 0)
        if (Record* found = pool.find(uint32_t(entry)))
            return found;
    // An index the pool no longer finds ends up here too and is overwritten. A failed take leaves
    // kNoRecord, so the next call tries again.
    uint32_t index = 0;
    Record* made = pool.take(index);
    entry = made != nullptr ? int32_t(index) : BundleAdjustProblem::kNoRecord;
    return made;
}

// Setting the entry to kNoRecord makes a second release of the same object do nothing, so a record
// goes back to the pool once.
template<class Record>
void ReleaseIn(RecordPool<Record>& pool, uint32_t slot, int32_t (&entries)[4])
{
    if (slot >= 4)
        return;
    int32_t& entry = entries[slot];
    if (entry != BundleAdjustProblem::kNoRecord && entry >= 0)
        pool.release(uint32_t(entry));
    entry = BundleAdjustProblem::kNoRecord;
}

// Whether the observation counts for a window: active, from a keyframe
// whose record is in the window.
bool SeenFromWindow(BundleAdjustProblem& problem, const Observation& seen)
{
    if (seen.active == 0 || !seen.keyframe)
        return false;
    // A keyframe without a record counts as outside the window.
    const BundleAdjustKeyframeRecord* record = problem.keyframeRecord(seen.keyframe->problemIndices);
    return record != nullptr && record->inWindow != 0;
}
}

BundleAdjustKeyframeRecord* BundleAdjustProblem::recordOf(Keyframe& keyframe)
{
    return RecordIn(keyframeRecords, keyframeSlot, keyframe.problemIndices);
}

BundleAdjustPointRecord* BundleAdjustProblem::recordOf(MapPoint& point)
{
    return RecordIn(pointRecords, pointSlot, point.problemIndices);
}

// Releasing first makes recordOf take a record anew instead of finding the one the slot still
// names. A failed take is not reported here; a later recordOf tries again.
void BundleAdjustProblem::giveRecord(Keyframe& keyframe)
{
    releaseRecord(keyframe);
    recordOf(keyframe);
}

void BundleAdjustProblem::giveRecord(MapPoint& point)
{
    releaseRecord(point);
    recordOf(point);
}

void BundleAdjustProblem::releaseRecord(Keyframe& keyframe)
{
    ReleaseIn(keyframeRecords, keyframeSlot, keyframe.problemIndices);
}

void BundleAdjustProblem::releaseRecord(MapPoint& point)
{
    ReleaseIn(pointRecords, pointSlot, point.problemIndices);
}

// Fills W and the inWindow flags for one run. Records are dereferenced without a test, so each
// keyframe in K needs one before the call, which adjust() checks.
void BundleAdjustProblem::selectWindow(const KitVector<Keyframe*>& K, KitVector<Keyframe*>& W, uint64_t windowSize)
{
    windowKeyframeCount = 0;
    uint64_t fixedCount = 0;
    Keyframe* newest = nullptr;
    uint16_t newestTag = 0;
    for (Keyframe* keyframe : K)
    {
        recordOf(*keyframe)->inWindow = 0;
        fixedCount += keyframe->isFixed != 0 ? 1 : 0;
        // The comparison is strict and starts from 0, so a keyframe with id 0 is never the newest,
        // and with no other id newest stays null.
        if (keyframe->handle.id > newestTag)
        {
            newestTag = keyframe->handle.id;
            newest = keyframe;
        }
    }
    W.clear();
    auto enter = [&](Keyframe* keyframe) {
        W.pushBack(keyframe);
        recordOf(*keyframe)->inWindow = 1;
        ++windowKeyframeCount;
    };
    // When the keyframes that are not fixed fit, all of them enter and no distances are needed.
    // With 12 keyframes, 2 of them fixed, and a window of 10, 12 <= 2 + 10 holds.
    if (K.size() <= fixedCount + windowSize)
    {
        for (Keyframe* keyframe : K)
            if (keyframe->isFixed == 0)
                enter(keyframe);
    }
    else
    {
        // Keyframes that have never been in a window enter first, without regard to windowSize, so
        // the window can end up larger than asked. The newest one is the seed when there are none,
        // because the growth below measures distance from existing members.
        for (Keyframe* keyframe : K)
            if (keyframe->isFixed == 0 && recordOf(*keyframe)->timesInWindow == 0)
                enter(keyframe);
        if (windowKeyframeCount == 0 && newest != nullptr)
            enter(newest);
        // Grows the window greedily: each round adds the free keyframe whose centre is closest to
        // any member. The centres are gathered again each round because the last addition may have
        // brought others nearer.
        while (windowKeyframeCount < windowSize)
        {
            windowCentres.clear();
            for (Keyframe* keyframe : K)
                if (recordOf(*keyframe)->inWindow != 0)
                    for (float c : keyframe->pose.centre)
                        windowCentres.pushBack(c);
            Keyframe* best = nullptr;
            float bestDistance = 1e12f;
            for (Keyframe* keyframe : K)
            {
                if (keyframe->isFixed != 0 || recordOf(*keyframe)->inWindow != 0)
                    continue;
                const float* c = keyframe->pose.centre;
                float nearest = 1e12f;
                for (uint64_t i = 0; i + 2 < windowCentres.size(); i += 3)
                {
                    const float dx = c[0] - windowCentres[i], dy = c[1] - windowCentres[i + 1],
                                dz = c[2] - windowCentres[i + 2];
                    // Squared distances are enough, since they are only compared with each other
                    // and with the 1e12 starting value.
                    const float d = dx * dx + dy * dy + dz * dz;
                    if (d < nearest)
                        nearest = d;
                }
                if (nearest < bestDistance)
                {
                    bestDistance = nearest;
                    best = keyframe;
                }
            }
            // Nobody is left to add, or nobody lies within the starting distance; without this
            // exit the loop would not end.
            if (best == nullptr)
                break;
            W.pushBack(best);
            recordOf(*best)->inWindow = 1;
            ++windowKeyframeCount;
        }
    }
    // Counted only after the choice is made, because the test for newcomers above reads
    // timesInWindow as earlier runs left it.
    for (Keyframe* keyframe : K)
    {
        BundleAdjustKeyframeRecord* record = recordOf(*keyframe);
        if (record->inWindow != 0)
            ++record->timesInWindow;
    }
}

// Turns the window into the isFixed and excluded flags the solver is filled from. selectWindow has
// to run first, since both loops read inWindow.
void BundleAdjustProblem::markLocal(const KitVector<Keyframe*>& K, const KitVector<MapPoint*>& P,
                                    KitVector<Keyframe*>& W, uint64_t windowSize, int32_t solverType, bool auxiliary)
{
    windowKeyframeCount = 0;
    selectWindow(K, W, windowSize);
    // Types 0 and 4 hold the first keyframe as the gauge; type 2's solver
    // holds its own.
    const bool holdFirst = solverType == 0 || solverType == 4;
    for (Keyframe* keyframe : K)
    {
        BundleAdjustKeyframeRecord* record = recordOf(*keyframe);
        const bool free = keyframe->isFixed == 0 && record->inWindow != 0 && !(holdFirst && keyframe->handle.id == 0);
        record->isFixed = free ? 0 : 1;
    }
    for (uint64_t i = 0; i < P.size(); ++i)
    {
        MapPoint& point = *P[i];
        BundleAdjustPointRecord* record = recordOf(point);
        // P lists the map points first and the auxiliary ones after them, so the index alone tells
        // the kinds apart. Auxiliary points are judged by validity and need no view from the
        // window.
        if (i >= mapPointCount)
        {
            if (auxiliary)
                record->excluded = point.valid == 0 ? 1 : 0;
            continue;
        }
        // Starts as excluded and is cleared by the first observation from the window; fixed and
        // invalid points keep the 1.
        record->excluded = 1;
        if (point.isFixed != 0 || point.valid == 0)
            continue;
        point.observations.forEach([&](Observation* seen) {
            if (record->excluded != 0 && SeenFromWindow(*this, *seen))
                record->excluded = 0;
        });
    }
}

// Decides which included points wait for the later point-only pass. A budget is spread over the
// window's keyframes in turns, so that no single view takes it all.
void BundleAdjustProblem::selectPoints(const KitVector<Keyframe*>& K, const KitVector<MapPoint*>& P,
                                       const KitVector<Keyframe*>& W, uint64_t budget)
{
    uint64_t included = 0;
    for (MapPoint* point : P)
        included += recordOf(*point)->excluded == 0 ? 1 : 0;
    // A global run sets windowKeyframeCount to 0 and so always leaves here, with no included point
    // deferred.
    if (windowKeyframeCount <= 1 || included <= budget)
    {
        for (MapPoint* point : P)
        {
            BundleAdjustPointRecord* record = recordOf(*point);
            record->deferred = record->excluded;
        }
        return;
    }
    for (MapPoint* point : P)
        recordOf(*point)->deferred = 1;
    for (Keyframe* keyframe : K)
    {
        BundleAdjustKeyframeRecord* record = recordOf(*keyframe);
        record->observedPoints.clear();
        record->observedPoints.reserve(P.size());
    }
    // The included points some window keyframe offers: once all are
    // chosen, no further pass can choose one (auxiliary points no window
    // keyframe sees count as included but are never offered).
    uint64_t offered = 0;
    for (uint64_t i = 0; i < P.size(); ++i)
    {
        if (recordOf(*P[i])->excluded != 0)
            continue;
        bool seen = false;
        P[i]->observations.forEach([&](Observation* observation) {
            if (!SeenFromWindow(*this, *observation))
                return;
            // Stores the index into P, not the point. The lists hold included points only, and one
            // point may appear in several of them.
            recordOf(*observation->keyframe)->observedPoints.pushBack(i);
            seen = true;
        });
        offered += seen ? 1 : 0;
    }
    const uint64_t share = budget / windowKeyframeCount;
    for (Keyframe* keyframe : K)
    {
        BundleAdjustKeyframeRecord* record = recordOf(*keyframe);
        record->cursor = 0;
        if (record->inWindow == 0)
            continue;
        if (record->observedPoints.empty())
            return;  // every included point stays deferred
        // The step thins out short lists more than long ones. With a budget of 2000 and 10 window
        // keyframes the share is 200: a list of 50 gives a step of 4, a list of 500 gives 0,
        // raised to 2.
        record->step = share / record->observedPoints.size();
        if (record->step < 2)
            record->step = 2;
    }
    uint64_t chosen = 0;
    // Capping the goal at offered is what lets the loop end when the budget is larger than what
    // the window can supply.
    const uint64_t goal = budget < offered ? budget : offered;
    while (chosen < goal)
        for (Keyframe* keyframe : W)
        {
            BundleAdjustKeyframeRecord* record = recordOf(*keyframe);
            const KitVector<size_t>& list = record->observedPoints;
            BundleAdjustPointRecord* point = recordOf(*P[list[record->cursor]]);
            // A point already chosen through another keyframe is not counted again, but the cursor
            // still moves on.
            if (point->deferred != 0)
            {
                point->deferred = 0;
                if (++chosen == goal)
                    return;
            }
            record->cursor += record->step;
            // Wraps to the next starting offset so that every index is reached in time. A list of
            // 5 with step 2 gives 0, 2, 4, then 6 becomes 7 % 2 = 1, then 3, then back to 0. It
            // has to loop, because with a step longer than the list the new offset can itself lie
            // past the end.
            while (record->cursor >= list.size())
                record->cursor = (record->cursor + 1) % record->step;
        }
}
}

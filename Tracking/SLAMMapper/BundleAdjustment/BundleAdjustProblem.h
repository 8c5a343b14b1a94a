#pragma once
// A bundle adjuster's bookkeeping about one map: a record per keyframe and
// per map point (in paged pools, found through the client slot the map
// keeps on each), the run's lists and timers and the solvers.
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustStats.h"

namespace VRIX
{
class Keyframe;
class MapPoint;
struct ReprojectionModel;
struct ScaledReprojectionModel;
struct DepthReprojectionModel;
template<class Model>
class BundleAdjustSolver;

// Records addressed by a 32-bit index: page index / 512, position
// index % 512. Pages are never freed while the pool lives; freed indices
// are reused last-freed-first.
template<class T>
class RecordPool
{
public:
    static constexpr uint32_t kPageSize = 512;

    RecordPool() { pages.reserve(1024); }
    ~RecordPool()
    {
        for (T* page : pages)
            delete[] page;
    }
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // A record in its new state (T()), its index out.
    T* take(uint32_t& index)
    {
        if (freeIndices.empty() && !grow())
            return nullptr;
        index = freeIndices.back();
        freeIndices.truncate(freeIndices.size() - 1);
        allocated[index / kPageSize].bits[(index % kPageSize) / 64] |= uint64_t(1) << (index % 64);
        T* record = pages[index / kPageSize] + index % kPageSize;
        *record = T();
        return record;
    }
    // False for an index naming no record in use.
    bool release(uint32_t index)
    {
        if (find(index) == nullptr)
            return false;
        allocated[index / kPageSize].bits[(index % kPageSize) / 64] &= ~(uint64_t(1) << (index % 64));
        freeIndices.pushBack(index);
        return true;
    }
    T* find(uint32_t index)
    {
        const uint64_t page = index / kPageSize;
        if (page >= pages.size())
            return nullptr;
        if ((allocated[page].bits[(index % kPageSize) / 64] & (uint64_t(1) << (index % 64))) == 0)
            return nullptr;
        return pages[page] + index % kPageSize;
    }

    struct PageBits
    {
        uint64_t bits[kPageSize / 64] = {};
    };
    KitVector<T*> pages;
    KitVector<PageBits> allocated;
    KitVector<uint32_t> freeIndices;

private:
    bool grow()
    {
        // Record indices are 32-bit; the page count stops below the top.
        if (pages.size() >= (uint64_t(1) << 32) / kPageSize - 1)
            return false;
        const uint32_t page = static_cast<uint32_t>(pages.size());
        pages.pushBack(new T[kPageSize]);
        allocated.pushBack(PageBits());
        for (uint32_t i = 0; i < kPageSize; ++i)
            freeIndices.pushBack(page * kPageSize + i);
        return true;
    }
};

struct BundleAdjustKeyframeRecord
{
    uint8_t isFixed = 0;
    uint64_t timesInWindow = 0;
    uint8_t inWindow = 0;
    uint64_t step = 1;  // stride of the point round robin
    uint64_t cursor = 0;
    uint64_t cameraIndex = 0;  // in the solver's cameras, this run
    KitVector<size_t> observedPoints;
};

struct BundleAdjustPointRecord
{
    // Not free in the joint solve (held fixed when the solver takes it).
    uint8_t excluded = 0;
    // Free, but left to the structure-only pass.
    uint8_t deferred = 0;
    uint64_t reserved = 0;
};

// The last solve's result and the solvers of the three variants (types 0,
// 4 and 2); the problem owns those that are set.
struct BundleAdjustState
{
    BundleAdjustResult lastResult;
    BundleAdjustSolver<ReprojectionModel>* solverType0 = nullptr;
    BundleAdjustSolver<DepthReprojectionModel>* solverType4 = nullptr;
    BundleAdjustSolver<ScaledReprojectionModel>* solverType2 = nullptr;
};

class BundleAdjustProblem
{
public:
    static constexpr uint32_t kNoSlot = 0xFFFF;
    static constexpr int32_t kNoRecord = 0x7FFFFFFF;

    BundleAdjustProblem();
    ~BundleAdjustProblem();
    BundleAdjustProblem(const BundleAdjustProblem&) = delete;
    BundleAdjustProblem& operator=(const BundleAdjustProblem&) = delete;

    // The record whose index a client-slot entry holds (null for none).
    BundleAdjustKeyframeRecord* keyframeRecord(const int32_t slots[4]);
    BundleAdjustPointRecord* pointRecord(const int32_t slots[4]);
    // The keyframe's or point's record, a new one (its index in the slot
    // entry) when it has none: what the map never announced is met so.
    // Null only without a slot or when the pool cannot grow.
    BundleAdjustKeyframeRecord* recordOf(Keyframe& keyframe);
    BundleAdjustPointRecord* recordOf(MapPoint& point);
    // A new record in the slot entry (one held there is let go first).
    void giveRecord(Keyframe& keyframe);
    void giveRecord(MapPoint& point);
    // The record let go and the entry set to none.
    void releaseRecord(Keyframe& keyframe);
    void releaseRecord(MapPoint& point);

    // The window of a local or regional run over the run's keyframes K: the
    // free keyframes never in a window (else the newest by id), grown by
    // the nearest camera centres up to windowSize; each window keyframe's
    // record in the window and counted.
    void selectWindow(const KitVector<Keyframe*>& K, KitVector<Keyframe*>& W, uint64_t windowSize);
    // selectWindow, then the keyframes' fixed flags (free: in the window,
    // not fixed and, for solver types 0 and 4, not id 0) and the points'
    // excluded flags (included: not fixed, valid, seen by a window
    // keyframe; auxiliary points after mapPointCount by validity alone).
    void markLocal(const KitVector<Keyframe*>& K, const KitVector<MapPoint*>& P, KitVector<Keyframe*>& W,
                   uint64_t windowSize, int32_t solverType, bool auxiliary);
    // The deferred flags: with more included points than the budget, the
    // budget's worth chosen round robin over the window keyframes' own
    // included points (each striding its list by its share), the rest
    // deferred; else deferred = excluded.
    void selectPoints(const KitVector<Keyframe*>& K, const KitVector<MapPoint*>& P, const KitVector<Keyframe*>& W,
                      uint64_t budget);

    uint64_t windowKeyframeCount = 0;
    uint64_t mapPointCount = 0;
    uint64_t auxiliaryPointCount = 0;
    // The run's list positions of the points the solver took, in its order.
    KitVector<size_t> addedPoints;
    KitVector<float> windowCentres;  // 3 per centre
    BundleAdjustState* state = nullptr;
    uint32_t keyframeSlot = kNoSlot;
    uint32_t pointSlot = kNoSlot;
    KitVector<KeyframeHandle> observationScratch;
    BundleAdjustStats stats;
    KitStopwatch totalTimer;
    KitStopwatch phaseTimer;
    RecordPool<BundleAdjustKeyframeRecord> keyframeRecords;
    RecordPool<BundleAdjustPointRecord> pointRecords;
};
}

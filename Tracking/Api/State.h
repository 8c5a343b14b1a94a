#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Frame.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The shared body of State handles: the frame's trackable snapshots and
// results (every one from the StateObjectPool and this body's alone), the
// camera input and the Frame. Written by the state updater before the State
// is published, read-only afterwards; only the count changes later, under
// the lock. The last handle gives every object back to the pool, and the
// body itself is listed for the next State (its vectors keep their storage),
// so a steady stream of frames allocates no bodies either.
class StateData
{
public:
    StateData() = default;
    ~StateData();
    StateData(const StateData&) = delete;
    StateData& operator=(const StateData&) = delete;

    // A listed body (count 1, empty), else a new one.
    static StateData* make();
    // Gives the contents back and lists the body.
    static void recycle(StateData* data);
    // Deletes the listed bodies (the kit's deinit; later States list anew).
    static void destroyListed();

    void retain();
    // True when that was the last reference (the caller recycles the data).
    bool release();

    KitVector<Trackable*> trackables;
    KitVector<TrackableResult*> results;
    SmartPtr<KitRefCounted> cameraInput;
    Frame frame;

private:
    // Every snapshot and result back to the pool; the frame and the camera
    // input let go.
    void releaseContents();

    int32_t m_Count = 1;
    KitMutex m_Lock;
};

// One frame's snapshot: a handle of one shared StateData. Handles are copied
// and dropped on the camera, rendering and main threads.
class State
{
public:
    State();
    State(const State& other);
    State& operator=(const State& other);
    ~State();
    // Exchanges the two handles' data (no count changes).
    void swap(State& other)
    {
        StateData* data = m_Data;
        m_Data = other.m_Data;
        other.m_Data = data;
    }

    // A copy of the handle (an empty Frame when the data has none).
    Frame getFrame() const { return m_Data->frame; }
    int32_t getNumTrackables() const { return static_cast<int32_t>(m_Data->trackables.size()); }
    // Null for index < 0 or index >= count (inline: per-frame readers walk
    // every one).
    const Trackable* getTrackable(int32_t index) const
    {
        return index >= 0 && index < getNumTrackables() ? m_Data->trackables[static_cast<uint64_t>(index)] : nullptr;
    }
    int32_t getNumTrackableResults() const { return static_cast<int32_t>(m_Data->results.size()); }
    const TrackableResult* getTrackableResult(int32_t index) const
    {
        return index >= 0 && index < getNumTrackableResults() ? m_Data->results[static_cast<uint64_t>(index)]
                                                               : nullptr;
    }

    // For the state updater, before the State is published.
    void addTrackable(Trackable* trackable) { m_Data->trackables.pushBack(trackable); }
    void addTrackableResult(TrackableResult* result) { m_Data->results.pushBack(result); }
    SmartPtr<KitRefCounted> getCameraInput() const { return m_Data->cameraInput; }
    void setCameraInput(KitRefCounted* input) { m_Data->cameraInput = input; }
    void setFrame(const Frame& frame) { m_Data->frame = frame; }

private:
    StateData* m_Data;
};

// The process-wide free lists of snapshots and results, so a steady stream of
// frames allocates none: the last object given back is the next one taken.
// Each list has its lock (the cylinder- and object-target copies share one,
// and so do their results). Objects are deleted only by destroy, which the
// kit's deinit calls; a State released after that gives its objects to a new
// pool, made on demand.
class StateObjectPool
{
public:
    static StateObjectPool& instance();
    // Deletes every pooled object and the pool.
    static void destroy();

    ImageTargetState* takeImageTargetState(const ImageTargetLive& live);
    MultiTargetState* takeMultiTargetState(const MultiTargetLive& live);
    MarkerState* takeMarkerState(const MarkerLive& live);
    CylinderTargetState* takeCylinderTargetState(const CylinderTargetLive& live);
    ObjectTargetState* takeObjectTargetState(const ObjectTargetLive& live);
    VirtualButtonState* takeVirtualButtonState(VirtualButtonLive& live);
    WordState* takeWordState();
    SurfaceState* takeSurfaceState();
    PropState* takePropState();
    ObjectTargetRawState* takeObjectTargetRawState();

    ImageTargetResult* takeImageTargetResult();
    MultiTargetResult* takeMultiTargetResult();
    CylinderTargetResult* takeCylinderTargetResult();
    ObjectTargetResult* takeObjectTargetResult();
    MarkerResult* takeMarkerResult();
    VirtualButtonResult* takeVirtualButtonResult();
    WordResult* takeWordResult();
    SurfaceResult* takeSurfaceResult();
    PropResult* takePropResult();
    ObjectTargetRawResult* takeObjectTargetRawResult();

    // By the object's exact type; null and other types are ignored.
    void releaseTrackable(Trackable* trackable);
    void releaseResult(TrackableResult* result);
    void releaseVirtualButtonState(VirtualButtonState* button);
    void releaseVirtualButtonResult(VirtualButtonResult* result);

    // The objects waiting on a kind's list (for checks).
    uint64_t freeCount(int32_t kind);

    // The kinds, in list order.
    enum Kind
    {
        kImageTargetState,
        kMultiTargetState,
        kMarkerState,
        kCylinderTargetState,
        kObjectTargetState,
        kVirtualButtonState,
        kWordState,
        kSurfaceState,
        kPropState,
        kObjectTargetRawState,
        kImageTargetResult,
        kMultiTargetResult,
        kCylinderTargetResult,
        kObjectTargetResult,
        kMarkerResult,
        kVirtualButtonResult,
        kWordResult,
        kSurfaceResult,
        kPropResult,
        kObjectTargetRawResult,
        kKindCount
    };
    static constexpr int32_t kLockCount = 18;

private:
    StateObjectPool() = default;
    ~StateObjectPool();
    StateObjectPool(const StateObjectPool&) = delete;
    StateObjectPool& operator=(const StateObjectPool&) = delete;

    template<class T>
    T* take(Kind kind);
    template<class T>
    void give(Kind kind, T* object);
    static int32_t lockOf(Kind kind);

    KitMutex m_Locks[kLockCount];
    KitVector<void*> m_Free[kKindCount];
    // How a list's objects are deleted, set when the first one is given back.
    void (*m_Delete[kKindCount])(void*) = {};
};
}

#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

// Runs functions later on behalf of an object: a script's first start,
// coroutine resumption, polling and delayed destruction. Each call belongs to
// an object by instance ID and is dropped (its clean-up still runs) when the
// object is gone by the time the call is due. The player loop runs the
// manager several times per frame, each time with the mask of one moment.
class DelayedCallManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(DelayedCallManager, GlobalGameManager, 98)
public:
    typedef void DelayedCall(Object* object, void* userData);
    typedef void CleanupUserData(void* userData);
    typedef bool ShouldCancelCall(void* callUserData, void* cancelData);

    // Mode bits; the first five are also the masks of Update.
    enum
    {
        kRunFixedFrameRate = 1,
        kRunDynamicFrameRate = 2,
        kRunStartupFrame = 4,
        kWaitForNextFrame = 8,
        kAfterLoadingCompleted = 16,
        kEndOfFrame = 32,
        kRunOnClearAll = 64,
    };

    DelayedCallManager(MemLabelId label, ObjectCreationMode mode);
    ~DelayedCallManager() override;

    // Queues a call due delay seconds from now on the clock its mode names;
    // a nonzero repeat rate makes it repeat.
    void CallDelayed(DelayedCall* callback, PPtr<Object> object, void* userData, CleanupUserData* cleanup, int mode,
                     float delay, float repeatRate);
    // Runs every due call whose mode matches mask.
    virtual void Update(int mask);
    // Removes the object's calls with that callback for which shouldCancel
    // answers true (all of them without a predicate); their clean-ups run.
    void CancelCallDelayed(PPtr<Object> object, DelayedCall* callback, ShouldCancelCall* shouldCancel,
                           void* cancelData);
    void CancelCallDelayedPair(PPtr<Object> object, DelayedCall* callbackA, DelayedCall* callbackB);
    // Runs the calls marked kRunOnClearAll whose objects exist, then every clean-up.
    void ClearAll();
    bool HasDelayedCall(PPtr<Object> object, DelayedCall* callback, ShouldCancelCall* matches, void* matchData) const;
    size_t GetCallCount() const { return m_CallCount; }

    void CleanupBeforeDelete() override;

private:
    struct Callback
    {
        double time;
        int32_t frame;
        float repeatRate;
        bool repeat;
        // Run, cancelled or dropped; the slot is reclaimed later.
        bool removed;
        void* userData;
        DelayedCall* call;
        CleanupUserData* cleanup;
        InstanceID object;
        int32_t mode;
        int32_t timeStamp;
        // Order of queueing: among equal times, the earlier call runs first.
        uint64_t sequence;
    };
    typedef dynamic_array<Callback> Calls;

    // The queue is ordered by (time, sequence) without a node per call: a
    // sorted array, calls queued since its last merge in an array of their
    // own (merged in at the next run), and during a run the repeat copies
    // that sort after the run's next call, which the run still reaches, in a
    // heap of their own. Nothing in the sorted queue moves during a run:
    // cancelled and run calls are marked and reclaimed when the run ends.
    // The arrays keep their storage from run to run.
    void Queue(Callback record);
    void Merge();
    const Callback* PeekNext();
    void FinishRun();
    void Purge();
    template<class Matches>
    void CancelMatching(Matches matches);

    // Sorted from m_Head on; the slots before it are spare.
    Calls m_Queue;
    size_t m_Head;
    Calls m_Incoming;
    Calls m_RunHeap;
    Calls m_Merged;
    // The run's position in m_Queue.
    size_t m_Cursor;
    size_t m_CallCount;
    uint64_t m_NextSequence;
    int32_t m_TimeStamp;
    bool m_Running;
    bool m_RemovedDuringRun;
};

DelayedCallManager& GetDelayedCallManager();
// Destroys the object with the engine's checks after delay seconds (mode
// 0x43: on the fixed-step or frame clock, and when the manager is cleared).
void DestroyObjectDelayed(Object* object, float delay);

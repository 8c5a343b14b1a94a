#pragma once
#include <cstdint>
#include <set>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"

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
    size_t GetCallCount() const { return m_CallObjects.size(); }

    void CleanupBeforeDelete() override;

private:
    struct Callback
    {
        double time;
        int32_t frame;
        float repeatRate;
        bool repeat;
        void* userData;
        DelayedCall* call;
        CleanupUserData* cleanup;
        InstanceID object;
        int32_t mode;
        int32_t timeStamp;

        friend bool operator<(const Callback& a, const Callback& b) { return a.time < b.time; }
    };
    typedef std::multiset<Callback> Container;

    // Erases a record, first moving the run's next position past it.
    void Erase(Container::iterator it);
    template<class Matches>
    void CancelMatching(Matches matches);

    Container m_CallObjects;
    Container::iterator m_NextIterator;
    int32_t m_TimeStamp;
};

DelayedCallManager& GetDelayedCallManager();
// Destroys the object with the engine's checks after delay seconds (mode
// 0x43: on the fixed-step or frame clock, and when the manager is cleared).
void DestroyObjectDelayed(Object* object, float delay);

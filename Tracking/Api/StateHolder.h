#pragma once
#include <cstdint>

#include "Tracking/Api/State.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The queue of States between the camera thread, which pushes one per
// camera event, and the thread that reads them: at most depth States wait
// (2 at first); a push into a full queue drops the oldest. popToCurrent
// moves the oldest into the current State. Locks: the queue lock, then the
// current lock (both leaves otherwise). The frame-state records of the C
// interface join it in place.
class StateHolder
{
public:
    StateHolder() = default;
    virtual ~StateHolder() = default;
    StateHolder(const StateHolder&) = delete;
    StateHolder& operator=(const StateHolder&) = delete;

    // Queues a copy (the state updater's listener call, on the camera thread).
    virtual void pushState(const State& state);
    // False while nothing waits; else the oldest becomes the current State.
    bool popToCurrent();
    State currentState();
    // Set once popToCurrent first succeeded.
    bool hasCurrentState();
    // The new depth (at least 1); the oldest States go until the queue fits.
    void setBufferSize(int32_t depth);
    int32_t queuedCount();

private:
    KitMutex m_QueueLock;
    KitMutex m_CurrentLock;
    KitVector<State> m_Queue;  // oldest first
    int32_t m_Depth = 2;
    State m_Current;
    bool m_HasCurrent = false;
};
}

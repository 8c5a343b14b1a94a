#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/State.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The frame counters the C interface reports: states pushed (0), deliveries
// asked for (1), render begins of both kinds (2), begins without the bind
// (3) and with it (4), frame indices skipped between bound renders (5) and
// between delivered states (6), deliveries that found no state (7); and the
// last rendered and delivered frame indices (not reset). Pushes come from
// the camera thread, the rest from the main and rendering threads: every
// value is atomic (relaxed; they are statistics).
struct FrameCounters
{
    std::atomic<int32_t> counts[8] = {};
    std::atomic<int32_t> lastRendered{0};
    std::atomic<int32_t> lastDelivered{0};

    // The process's counters.
    static FrameCounters& instance();
    void add(int32_t which, int32_t amount = 1) { counts[which].fetch_add(amount, std::memory_order_relaxed); }
    int32_t get(int32_t which) const { return counts[which].load(std::memory_order_relaxed); }
    // The eight counts to 0 (the two indices stay).
    void reset();
};

// The queue of States between the camera thread, which pushes one per
// camera event, and the thread that reads them: at most depth States wait
// (2 at first); a push into a full queue drops the oldest. popToCurrent
// moves the oldest into the current State. Locks: the queue lock, then the
// current lock (both leaves otherwise); every reader of the current State
// takes a counted copy under the current lock and works on the copy.
class StateHolder
{
public:
    // Where the first push learns the camera thread's identifier (the
    // platform object's hook; -1 while there is none). Null: never learnt.
    using ThreadIdSource = int32_t (*)();

    explicit StateHolder(ThreadIdSource threadId = nullptr) : m_ThreadId(threadId) {}
    virtual ~StateHolder() = default;
    StateHolder(const StateHolder&) = delete;
    StateHolder& operator=(const StateHolder&) = delete;

    // Queues a copy (the state updater's listener call, on the camera
    // thread) and counts it.
    virtual void pushState(const State& state);
    // False while nothing waits; else the oldest becomes the current State.
    bool popToCurrent();
    State currentState();
    // Set once popToCurrent first succeeded.
    bool hasCurrentState();
    // The new depth (at least 1) and every frame counter to 0, under the
    // queue lock; the oldest States go until the queue fits.
    void setBufferSize(int32_t depth);
    int32_t queuedCount();
    // -1 until the first push found a thread identifier.
    int32_t cameraThreadId() const { return m_CameraThread.load(std::memory_order_acquire); }
    // The camera frame index of the State pushed last (-1 before the first).
    int32_t newestPushedFrameIndex() const { return m_NewestPushed.load(std::memory_order_acquire); }

private:
    KitMutex m_QueueLock;
    KitMutex m_CurrentLock;
    KitVector<State> m_Queue;  // oldest first
    int32_t m_Depth = 2;
    State m_Current;
    bool m_HasCurrent = false;
    ThreadIdSource m_ThreadId;
    std::atomic<int32_t> m_CameraThread{-1};
    std::atomic<int32_t> m_NewestPushed{-1};
};
}

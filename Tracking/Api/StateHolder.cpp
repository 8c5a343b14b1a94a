/*
 * Carries camera States from the pushing thread to a reader through a bounded queue and one
 * current slot. pushState appends, popToCurrent swaps the oldest into the slot, and currentState
 * hands out copies of it. States that fall out move into locals declared outside the locked
 * blocks, so they are destroyed once the locks are free.
 */
#include "Tracking/Api/StateHolder.h"

namespace VRIX
{
FrameCounters& FrameCounters::instance()
{
    static FrameCounters* counters = new FrameCounters();
    return *counters;
}

void FrameCounters::reset()
{
    for (std::atomic<int32_t>& count : counts)
        count.store(0, std::memory_order_relaxed);
}

void StateHolder::pushState(const State& state)
{
    // If the source still answers -1, the field stays -1 and the next push asks again.
    if (m_CameraThread.load(std::memory_order_acquire) == -1 && m_ThreadId != nullptr)
        m_CameraThread.store(m_ThreadId(), std::memory_order_release);
    // The dropped State is released after the lock: its last handle gives
    // its objects back to the pool, whose locks are leaves anyway.
    State dropped;
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        if (static_cast<int64_t>(m_Queue.size()) >= m_Depth)
        {
            dropped.swap(m_Queue[0]);
            m_Queue.erase(0);
        }
        m_Queue.pushBack(state);
        FrameCounters::instance().add(0);
    }
    // After the queue holds it: whoever sees the index finds the State.
    m_NewestPushed.store(state.getFrame().getIndex(), std::memory_order_release);
}

bool StateHolder::popToCurrent()
{
    State previous;
    {
        KitLockGuard<KitMutex> queue(m_QueueLock);
        KitLockGuard<KitMutex> current(m_CurrentLock);
        if (m_Queue.empty())
            return false;
        // The empty State passes through m_Current into the queue's first place, so the erase
        // below destroys an empty one and the old current State dies with previous, after both
        // locks.
        previous.swap(m_Current);
        m_Current.swap(m_Queue[0]);
        m_Queue.erase(0);
        m_HasCurrent = true;
    }
    return true;
}

State StateHolder::currentState()
{
    KitLockGuard<KitMutex> guard(m_CurrentLock);
    return m_Current;
}

bool StateHolder::hasCurrentState()
{
    KitLockGuard<KitMutex> guard(m_CurrentLock);
    return m_HasCurrent;
}

void StateHolder::setBufferSize(int32_t depth)
{
    KitVector<State> dropped;
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        m_Depth = depth < 1 ? 1 : depth;
        FrameCounters::instance().reset();
        while (static_cast<int64_t>(m_Queue.size()) > m_Depth)
        {
            dropped.pushBack(m_Queue[0]);
            m_Queue.erase(0);
        }
    }
}

int32_t StateHolder::queuedCount()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return static_cast<int32_t>(m_Queue.size());
}
}

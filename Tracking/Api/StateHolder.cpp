#include "Tracking/Api/StateHolder.h"

namespace VRIX
{
void StateHolder::pushState(const State& state)
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    if (static_cast<int64_t>(m_Queue.size()) >= m_Depth)
        m_Queue.erase(0);
    m_Queue.pushBack(state);
}

bool StateHolder::popToCurrent()
{
    KitLockGuard<KitMutex> queue(m_QueueLock);
    KitLockGuard<KitMutex> current(m_CurrentLock);
    if (m_Queue.empty())
        return false;
    m_Current = m_Queue[0];
    m_Queue.erase(0);
    m_HasCurrent = true;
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
    KitLockGuard<KitMutex> guard(m_QueueLock);
    m_Depth = depth < 1 ? 1 : depth;
    while (static_cast<int64_t>(m_Queue.size()) > m_Depth)
        m_Queue.erase(0);
}

int32_t StateHolder::queuedCount()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return static_cast<int32_t>(m_Queue.size());
}
}

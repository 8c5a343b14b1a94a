#include "Tracking/Base/KitLocks.h"

#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
// The platform mutex and condition of an event or barrier, on the heap.
struct KitSignalPair
{
    PLMutex* mutex = PLMutexCreate();
    PLCondition* condition = PLConditionCreate();
    ~KitSignalPair()
    {
        PLConditionDestroy(condition);
        PLMutexDestroy(mutex);
    }
};

KitMutex::KitMutex() : m_Handle(PLMutexCreate()) {}
KitMutex::~KitMutex()
{
    PLMutexDestroy(m_Handle);
}

KitSimpleMutex::KitSimpleMutex() : m_Handle(PLMutexCreate()) {}
KitSimpleMutex::~KitSimpleMutex()
{
    PLMutexDestroy(m_Handle);
}

KitCondition::KitCondition() : m_Handle(PLConditionCreate()) {}
KitCondition::~KitCondition()
{
    PLConditionDestroy(m_Handle);
}
int KitCondition::signal()
{
    return PLConditionSignal(m_Handle);
}
int KitCondition::broadcast()
{
    return PLConditionBroadcast(m_Handle);
}
int KitCondition::wait(KitMutex& mutex)
{
    return PLConditionWait(m_Handle, mutex.handle());
}
int KitCondition::waitTimed(KitMutex& mutex, uint32_t milliseconds)
{
    // The outcome comes back from the wait itself: the process-wide last error
    // may be read or reset by another thread in between.
    const int32_t outcome = PLConditionTimedWaitOutcome(m_Handle, mutex.handle(), milliseconds);
    if (outcome == kPLErrorNone)
        return 0;
    return outcome == kPLErrorTimedOut ? kPLErrorTimedOut : -1;
}

KitEvent::KitEvent() : m_Pair(new KitSignalPair) {}
KitEvent::~KitEvent()
{
    delete m_Pair;
}
void KitEvent::wait()
{
    PLMutexLock(m_Pair->mutex);
    PLConditionWait(m_Pair->condition, m_Pair->mutex);
    PLMutexUnlock(m_Pair->mutex);
}
void KitEvent::signal()
{
    PLConditionSignal(m_Pair->condition);
}

KitAutoResetEvent::KitAutoResetEvent(bool initiallySet) : m_Set(initiallySet), m_Pair(new KitSignalPair) {}
KitAutoResetEvent::~KitAutoResetEvent()
{
    delete m_Pair;
}
void KitAutoResetEvent::wait()
{
    PLMutexLock(m_Pair->mutex);
    while (!m_Set)
    {
        if (PLConditionWait(m_Pair->condition, m_Pair->mutex) != 0)
            break;
    }
    m_Set = false;
    PLMutexUnlock(m_Pair->mutex);
}
void KitAutoResetEvent::set()
{
    PLMutexLock(m_Pair->mutex);
    m_Set = true;
    PLMutexUnlock(m_Pair->mutex);
    PLConditionSignal(m_Pair->condition);
}
bool KitAutoResetEvent::isSet() const
{
    PLMutexLock(m_Pair->mutex);
    const bool set = m_Set;
    PLMutexUnlock(m_Pair->mutex);
    return set;
}

KitBarrier::KitBarrier() : m_Threshold(1), m_Arrived(0), m_Cycle(0), m_Pair(new KitSignalPair) {}
KitBarrier::~KitBarrier()
{
    delete m_Pair;
}
void KitBarrier::wait()
{
    PLMutexLock(m_Pair->mutex);
    const uint64_t cycle = m_Cycle;
    if (++m_Arrived >= m_Threshold)
    {
        m_Arrived = 0;
        ++m_Cycle;
        PLConditionBroadcast(m_Pair->condition);
    }
    else
    {
        while (m_Cycle == cycle)
        {
            if (PLConditionWait(m_Pair->condition, m_Pair->mutex) != 0)
                break;
        }
    }
    PLMutexUnlock(m_Pair->mutex);
}
}

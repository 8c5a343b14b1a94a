/*
 * Runs a subclass's run() on a platform thread with m_Running as the gate: start claims it
 * atomically, and Entry clears it as its last act on the object.
 */
#include "Tracking/Base/KitThread.h"

#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
KitThread::KitThread(int32_t lowPriority)
    : m_Running(false), m_StopRequested(false), m_Handle(nullptr), m_LowPriority(lowPriority)
{
}

KitThread::~KitThread()
{
    if (m_Handle != nullptr)
        PLThreadDestroy(m_Handle);
}

void* KitThread::Entry(void* self)
{
    KitThread* thread = static_cast<KitThread*>(self);
    thread->run();
    thread->onExit();
    // Cleared last: from here a new start may join this thread, and the release makes the writes
    // of run and onExit visible to whoever reads false in isRunning.
    thread->m_Running.store(false, std::memory_order_release);
    return nullptr;
}

bool KitThread::start()
{
    if (m_Running.exchange(true, std::memory_order_acq_rel))
        return false;
    // Reset before the thread exists, so the new run does not see an old stop request.
    m_StopRequested.store(false, std::memory_order_release);
    // The earlier run has ended (its flag was clear): collect its thread.
    if (m_Handle != nullptr)
    {
        PLThreadJoin(m_Handle);
        PLThreadDestroy(m_Handle);
        m_Handle = nullptr;
    }
    m_Handle = PLThreadCreate(&KitThread::Entry, this);
    if (m_Handle == nullptr)
    {
        m_Running.store(false, std::memory_order_release);
        return false;
    }
    PLThreadSetPriority(m_Handle, m_LowPriority != 0 ? 1 : 0);
    return true;
}

void KitThread::requestStop()
{
    m_StopRequested.store(true, std::memory_order_release);
}

int KitThread::join()
{
    if (m_Handle == nullptr)
        return -1;
    return PLThreadJoin(m_Handle);
}

bool KitThread::isRunning()
{
    return m_Running.load(std::memory_order_acquire);
}

void KitThread::onExit() {}
}

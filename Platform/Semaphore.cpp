/*
 * Guards a sem_t with a created flag, so a repeated Create or Destroy does nothing; Reset drops
 * pending signals and needs no thread to be waiting.
 */
#include "Platform/Semaphore.h"

#include <cerrno>

void Semaphore::Create()
{
    if (m_Created)
        return;
    sem_init(&m_Semaphore, 0, 0);
    m_Created = true;
}

void Semaphore::Destroy()
{
    if (!m_Created)
        return;
    sem_destroy(&m_Semaphore);
    m_Created = false;
}

void Semaphore::Reset()
{
    Destroy();
    Create();
}

void Semaphore::WaitForSignal()
{
    while (sem_wait(&m_Semaphore) != 0 && errno == EINTR)
    {
    }
}

void Semaphore::Signal()
{
    sem_post(&m_Semaphore);
}

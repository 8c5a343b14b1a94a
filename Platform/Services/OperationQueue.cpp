#include "Platform/Services/OperationQueue.h"

#include <chrono>

namespace orvex::foundation
{
OperationQueue::~OperationQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

void OperationQueue::AddOperation(std::function<void()> operation)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Thread.joinable())
        m_Thread = std::thread([this] { Run(); });
    m_Operations.push_back(std::move(operation));
    m_Wake.notify_all();
}

void OperationQueue::WaitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_Operations.empty() && !m_Running; });
}

bool OperationQueue::WaitUntilIdle(double timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [this] { return m_Operations.empty() && !m_Running; });
}

void OperationQueue::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_Wake.wait(lock, [this] { return m_Stopping || !m_Operations.empty(); });
        if (m_Stopping)
            return;
        std::function<void()> operation = std::move(m_Operations.front());
        m_Operations.pop_front();
        m_Running = true;
        lock.unlock();
        operation();
        // What the operation holds goes before the queue reports idle.
        operation = nullptr;
        lock.lock();
        m_Running = false;
        m_Idle.notify_all();
    }
}
}

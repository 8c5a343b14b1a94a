/*
 * Runs queued functions one at a time, in order, on a thread belonging to the queue.
 * OperationQueue keeps its thread waiting on m_Wake until destruction, while BackgroundQueue lets
 * its thread end when the deque is empty and starts another on a later AddOperation. Both release
 * m_Mutex while an operation runs, so an operation may add work to its own queue.
 */
#include "Platform/Services/OperationQueue.h"

#include <chrono>

namespace orvex::foundation
{
BackgroundQueue& GlobalDefaultQueue()
{
    static BackgroundQueue queue;
    return queue;
}

BackgroundQueue::~BackgroundQueue()
{
    WaitUntilIdle(-1);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Thread.joinable())
        m_Thread.join();
}

void BackgroundQueue::AddOperation(std::function<void()> operation)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Operations.push_back(std::move(operation));
    // A running thread looks at the deque again under this lock before it ends, so it will find
    // the new operation.
    if (m_Running)
        return;
    // The last thread has left its loop (it cleared m_Running under the lock): the join only waits for its return.
    if (m_Thread.joinable())
        m_Thread.join();
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
}

void BackgroundQueue::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Operations.empty())
    {
        std::function<void()> operation = std::move(m_Operations.front());
        m_Operations.pop_front();
        lock.unlock();
        operation();
        // Destroys the captures while unlocked, so a destructor among them may call AddOperation
        // without deadlock.
        operation = nullptr;
        lock.lock();
    }
    // Cleared under the same lock that saw the deque empty, so no operation can slip in between
    // and be left without a thread.
    m_Running = false;
    m_Idle.notify_all();
}

bool BackgroundQueue::WaitUntilIdle(double timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto idle = [this] { return !m_Running; };
    if (timeoutSeconds < 0)
    {
        m_Idle.wait(lock, idle);
        return true;
    }
    return m_Idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), idle);
}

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
    // The new thread blocks on m_Mutex in Run until the operation below is queued.
    if (!m_Thread.joinable())
        m_Thread = std::thread([this] { Run(); });
    m_Operations.push_back(std::move(operation));
    m_Wake.notify_all();
}

void OperationQueue::WaitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // An empty deque is not enough, as the running operation has already been popped.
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
        // Tested before the deque is touched, which is how waiting operations are dropped on
        // destruction.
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

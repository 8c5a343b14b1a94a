#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvex::foundation
{
// A serial operation queue: one thread of its own, started with the first
// operation, runs the operations in order. Destroying the queue waits for the
// running operation and drops those that have not started.
class OperationQueue
{
public:
    OperationQueue() = default;
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void AddOperation(std::function<void()> operation);
    // Returns once every operation added so far has run.
    void WaitUntilAllOperationsAreFinished();
    // The same with a limit; false when operations remain after it.
    bool WaitUntilIdle(double timeoutSeconds);
    bool IsCurrentThread() const { return std::this_thread::get_id() == m_Thread.get_id(); }

private:
    void Run();
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Operations;
    bool m_Running = false;
    bool m_Stopping = false;
    std::thread m_Thread;
};

// A serial queue whose thread runs only while it has work: the thread
// ends when the queue runs dry (and a process's end finds it gone) and a
// new one starts with the next operation. Destroying the queue runs what
// was added, then waits for it.
class BackgroundQueue
{
public:
    BackgroundQueue() = default;
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    void AddOperation(std::function<void()> operation);
    // False when operations remain after the timeout.
    bool WaitUntilIdle(double timeoutSeconds);

private:
    void Run();
    std::mutex m_Mutex;  // taken alone
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Operations;
    bool m_Running = false;
    std::thread m_Thread;
};

// The default-priority background queue the application hands work to.
BackgroundQueue& GlobalDefaultQueue();
}

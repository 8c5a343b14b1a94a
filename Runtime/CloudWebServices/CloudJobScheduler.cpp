#include "Runtime/CloudWebServices/CloudJobScheduler.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Runtime/Threads/Thread.h"

namespace
{
const char* const kQueueNames[2] = {"CloudJobScheduler::FileSystemJobQueue", "CloudJobScheduler::WWWJobQueue"};
}

// One worker thread taking jobs in order. The engine's job queue runs a
// queue's jobs in no fixed order (what was pushed last may run first), and
// runs what is left on the thread that destroys it: neither suits steps
// that depend on each other's order and on running off the main thread.
class CloudJobScheduler::SerialQueue
{
public:
    explicit SerialQueue(const char* name)
    {
        m_Thread.SetName(name);
        m_Thread.SetPriority(kBelowNormalPriority);
        m_Thread.Run(&SerialQueue::Entry, this);
    }

    ~SerialQueue() { Stop(); }

    void Push(JobFunction* function, void* data)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Jobs.emplace_back(function, data);
            m_Queued.fetch_add(1, std::memory_order_release);
        }
        m_Wake.notify_one();
    }

    // The worker runs what is queued, then ends; this waits for it.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stopping = true;
        }
        m_Wake.notify_one();
        m_Thread.WaitForExit(false);
    }

private:
    static void* Entry(void* queue)
    {
        static_cast<SerialQueue*>(queue)->Run();
        return nullptr;
    }

    void Run()
    {
        for (;;)
        {
            // A post's steps go back and forth between the two queues: a
            // worker that just ran a job looks for the next one a little
            // while before it sleeps, so a hand-over rarely waits for a wake-up.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (m_Queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::pair<JobFunction*, void*> job;
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Wake.wait(lock, [this] { return m_Stopping || !m_Jobs.empty(); });
                if (m_Jobs.empty())
                    return;
                job = m_Jobs.front();
                m_Jobs.pop_front();
                m_Queued.fetch_sub(1, std::memory_order_relaxed);
            }
            job.first(job.second);
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<std::pair<JobFunction*, void*>> m_Jobs;
    // The jobs' count, read without the lock while the worker looks for work.
    std::atomic<size_t> m_Queued{0};
    bool m_Stopping = false;
    Thread m_Thread;
};

CloudJobScheduler::CloudJobScheduler() = default;

CloudJobScheduler::~CloudJobScheduler()
{
    Shutdown();
}

bool CloudJobScheduler::IsInitialized() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Initialized;
}

bool CloudJobScheduler::Initialize()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Initialized)
        return false;
    for (int i = 0; i < 2; ++i)
        m_Queues[i] = std::make_unique<SerialQueue>(kQueueNames[i]);
    m_Initialized = true;
    return true;
}

bool CloudJobScheduler::Shutdown()
{
    std::unique_ptr<SerialQueue> queues[2];
    {
        // Cleared first: nothing is scheduled on a queue being torn down.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Initialized)
            return false;
        m_Initialized = false;
        queues[0] = std::move(m_Queues[0]);
        queues[1] = std::move(m_Queues[1]);
    }
    // Each worker finishes what was queued (its jobs' own schedules are now
    // refused) and ends.
    for (auto& queue : queues)
        queue.reset();
    return true;
}

bool CloudJobScheduler::ScheduleJob(int queue, JobFunction* function, void* data)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Initialized || queue < 0 || queue > 1 || function == nullptr)
        return false;
    m_Queues[queue]->Push(function, data);
    return true;
}

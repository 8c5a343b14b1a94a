#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "Runtime/CloudWebServices/CloudInterfaces.h"

class Thread;

// The cloud services' two worker queues, one thread each at below-normal
// priority: disk work ("CloudJobScheduler::FileSystemJobQueue", index 0)
// and web requests ("CloudJobScheduler::WWWJobQueue", index 1). Each queue
// runs its jobs one after another, in the order they were scheduled, on its
// own thread only: a block is saved before it is posted, and a post's
// removal runs before the next post is built.
class CloudJobScheduler : public OrvexEngine::CloudWebService::ICloudJobScheduler
{
public:
    CloudJobScheduler();
    ~CloudJobScheduler() override;

    // False when already initialised.
    bool Initialize() override;
    // Stops both queues and waits for their workers, which first run what
    // was queued; false when not initialised.
    bool Shutdown() override;
    // False (nothing scheduled) when not initialised, shutting down, or the
    // index is no queue.
    bool ScheduleJob(int queue, JobFunction* function, void* data) override;
    bool IsInitialized() const;

    class SerialQueue;

private:
    // Jobs schedule further jobs from the workers while the main thread may
    // shut down: the lock covers the initialised flag and the queues'
    // pointers for a schedule and for the moment shutdown clears the flag
    // (not while it waits for the workers). Lock order: this lock, then a
    // queue's own (a leaf); a worker runs its jobs holding neither.
    mutable std::mutex m_Lock;
    bool m_Initialized = false;
    std::unique_ptr<SerialQueue> m_Queues[2];
};

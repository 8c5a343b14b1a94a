#pragma once
#include <cstdint>

#include "Platform/Semaphore.h"

// The engine job system: short functions run in parallel on a pool of worker
// threads ("OrvexWorker"). Work is packed into job groups; each schedule gives a
// JobFence that the caller waits on with SyncFence before it uses the results.
// A thread that waits on a fence runs the awaited group's jobs itself.
//
// Every structure on the scheduling path is lock-free; records are recycled
// through free lists so that scheduling in steady state never allocates.

class Thread;
struct JobGroup;
struct JobInfo;
struct JobQueueNode;
class JobAtomicStack;
class JobAtomicQueue;

typedef void JobFunc(void* userData);
typedef void JobForEachFunc(void* userData, unsigned index);
typedef void JobCompletionFunc(void* userData);

// Handle of a scheduled group. Empty when group is null. A fence stays complete
// after its group was recycled and scheduled again.
struct JobFence
{
    JobGroup* group = nullptr;
    int32_t version = 0;

    bool IsEmpty() const { return group == nullptr; }
};

enum JobScheduleFlags
{
    kJobScheduleDefault = 0,
    // Push the jobs straight onto the job stack instead of queuing the group.
    kJobSchedulePushNow = 1,
    // Store no dependency instead of the root group (both mean "none").
    kJobScheduleNoRootDependency = 2,
};

// One job of ScheduleJobMultiple.
struct JobDescription
{
    JobFunc* function;
    void* userData;
};

// One slice of an iteration range.
struct JobBatch
{
    int64_t start;
    int64_t count;
    int64_t batchCount;
};

class JobQueue
{
public:
    // Starts workerCount workers named name (the text must outlive the queue).
    // processorBase -1 means no processor preference.
    JobQueue(unsigned workerCount, int processorBase, unsigned flags, const char* name);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    unsigned GetWorkerCount() const { return m_WorkerCount; }
    void SetThreadPriority(int priority);

    // The scheduling forms of this queue; the free functions below act on the
    // global queue with the same rules.
    void ScheduleJob(JobFence& fence, JobFunc* function, void* userData, const JobFence& dependsOn, unsigned flags);
    void ScheduleJobMultiple(JobFence& fence, const JobDescription* jobs, int count, const JobFence& dependsOn, unsigned flags);
    void ScheduleJobForEach(JobFence& fence, JobForEachFunc* function, void* userData, int iterationCount,
                            const JobFence& dependsOn, JobCompletionFunc* completion, unsigned flags);
    void SyncFence(JobFence& fence);
    // Runs one job (from the job stack, else from the group queue); true when something ran.
    bool ExecuteJobFromQueue();

private:
    friend class JobBatchDispatcher;

    static void* WorkLoopEntry(void* queue);
    void WorkLoop();

    JobGroup* AllocateGroup(int jobCount, const JobFence& dependsOn, unsigned flags);
    void ScheduleGroup(JobGroup* group, unsigned flags, JobFence& fence);
    void RecycleEmptyGroup(JobGroup* group);
    void WakeWorkers(unsigned count);
    void WakeForNewWork();
    void StopSearching();
    bool HasWaitingWork() const;
    bool WatchForWork();
    void IdleWait();
    bool RunJobFromStack();
    // searching: the calling worker's searching state, left when it takes an entry.
    bool RunGroupFromQueue(bool* searching = nullptr);
    int TryRunGroup(JobGroup* group, JobInfo* jobs, uint64_t version, uint32_t decrement);
    // callNs (when given) receives how long the job's call ran.
    bool ExecuteJob(JobInfo* job, uint64_t completeVersion, uint32_t decrement, int64_t* callNs = nullptr);
    void WaitForGroup(JobGroup* group, uint32_t fenceVersion);
    JobInfo* PickJobOfGroup(JobGroup* group, uint32_t fenceVersion);
    void TakeOneQueuedGroup();
    void ClearQueuedFlag(JobGroup* group);

    // How long a worker that ran out of work keeps looking before it sleeps.
    enum : unsigned { kWatchMicroseconds = 50 };
    // The longest wait of a worker before it takes a job and the step it
    // grows by (see WorkLoop); jobs whose calls run at least kShareableJobNs
    // gain from every thread and are never held back.
    enum : int64_t { kMaximumThrottleNs = 32000, kThrottleStepNs = 250, kShareableJobNs = 150 };

    JobAtomicStack* m_JobStack = nullptr;
    JobAtomicQueue* m_GroupQueue = nullptr;
    JobGroup* m_RootGroup = nullptr;
    int32_t m_RootFenceVersion = 0;
    unsigned m_WorkerCount = 0;
    Thread* m_Threads = nullptr;
    // Swapped by every schedule and every idle worker: a line of their own.
    alignas(64) int32_t m_IdleCount = 0;
    int32_t m_IdleMaximum = 0;
    // Workers awake and looking for work (see WorkLoop).
    int32_t m_Searching = 0;
    alignas(64) Semaphore m_IdleSemaphore;
    int32_t m_ShutdownState = 0;
    // The numbers handed to the workers as they start (see GetJobWorkerIndex).
    int32_t m_StartedWorkers = 0;
};

// Creates the free lists and the global queue with min(processors - 1, 128)
// workers named "OrvexWorker" (none on a single-processor machine).
void CreateJobQueue();
// The same with a given number of workers (at most the queue's maximum):
// what a measurement of a fixed number of threads needs.
void CreateJobQueue(unsigned workerCount);
void DestroyJobQueue();
// The global queue, or null before CreateJobQueue and after DestroyJobQueue.
JobQueue* GetJobQueue();
unsigned GetJobQueueThreadCount();
// The calling thread's number among the workers of the queue it works for:
// 1 to the worker count, kept for the queue's life; 0 on any other thread
// (one that schedules and syncs). Work cut into per-thread shares uses it
// to give each thread the same share every time, whose data then stays in
// that processor's cache.
int GetJobWorkerIndex();

// Scheduling on the global queue. A fence that still holds a group is synced
// first, so a fence variable can be reused. Without a global queue the jobs run
// at once on the calling thread and the fence stays empty.
void ScheduleJob(JobFence& fence, JobFunc* function, void* userData, unsigned flags = 0);
void ScheduleJobDepends(JobFence& fence, JobFunc* function, void* userData, const JobFence& dependsOn,
                        unsigned flags = 0);
// count pairs as one group; a count of 0 leaves the fence as it was.
void ScheduleJobMultiple(JobFence& fence, const JobDescription* jobs, int count, const JobFence& dependsOn,
                         unsigned flags = 0);
void ScheduleJobMultiple(JobFence& fence, const JobDescription* jobs, int count, unsigned flags = 0);
// function(userData, i) for i in [0, iterationCount); completion(userData) once
// after the last one. An empty range schedules nothing and calls nothing.
void ScheduleJobForEach(JobFence& fence, JobForEachFunc* function, void* userData, int iterationCount,
                        JobCompletionFunc* completion = nullptr, unsigned flags = 0);
void ScheduleJobForEachDepends(JobFence& fence, JobForEachFunc* function, void* userData, int iterationCount,
                               const JobFence& dependsOn, JobCompletionFunc* completion = nullptr,
                               unsigned flags = 0);
// Waits until the fence's group is complete (running its jobs meanwhile), then
// empties the fence. An empty fence returns at once.
void SyncFence(JobFence& fence);
bool ExecuteJobFromQueue();

// Batching of an iteration range.
int GetJobBatchCount(int64_t count, int64_t minimumPerJob);
int SplitJobBatches(JobBatch* records, int64_t count, int64_t minimumPerJob);
int FillJobBatches(JobBatch* records, int64_t count, int batchCount);

// Collects one-job groups and puts them on the group queue in one step.
class JobBatchDispatcher
{
public:
    // maximumPending: jobs collected before an automatic kick; -1 never; -2 the
    // worker count (at least 1).
    explicit JobBatchDispatcher(unsigned flags = 0, int maximumPending = -2);
    ~JobBatchDispatcher();
    JobBatchDispatcher(const JobBatchDispatcher&) = delete;
    JobBatchDispatcher& operator=(const JobBatchDispatcher&) = delete;

    void ScheduleJob(JobFence& fence, JobFunc* function, void* userData, const JobFence& dependsOn = JobFence());
    void KickJobs();

private:
    JobGroup* m_FirstGroup = nullptr;
    JobGroup* m_LastGroup = nullptr;
    JobFence m_Dependency;
    int m_MaximumPending = -1;
    int m_PendingCount = 0;
};

// Fence lists: one fence that stands for many groups. The list lives in the
// fence's group pointer between CreateJobFenceList and ScheduleSyncJobFenceList;
// such a fence goes only to these three functions.
void CreateJobFenceList(JobFence& fence, int capacity);
// Schedules the range and adds its fence to the list. Refused with an error
// message (nothing scheduled, false) when the list is full.
bool AddJobFence(JobFence& listFence, JobForEachFunc* function, void* userData, int iterationCount,
                 const JobFence& dependsOn, JobCompletionFunc* completion = nullptr, unsigned flags = 0);
// Replaces the list by one job that waits for every listed fence, then frees the list.
void ScheduleSyncJobFenceList(JobFence& listFence, unsigned flags = 0);

#include "Runtime/Jobs/JobQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>

#include "Platform/SystemInfo.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Jobs/JobAtomics.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/SpinPause.h"
#include "Runtime/Threads/Thread.h"

struct JobInfo;

// A record's second link: it chains the records of one group in their order
// from the group's allocation on, and the records on the record free list.
struct JobRecordLink : JobAtomicNode
{
    JobInfo* record;
};

// Job record: linked into its group's list and into the job stack. One
// cache line each: the thread that runs one record takes no line from a
// thread on its neighbour.
struct alignas(kJobCacheLine) JobInfo : JobAtomicNode
{
    void (*function)();
    void* userData;
    // Bit 31 set: an indexed job called with the low 31 bits as its index.
    int32_t index;
    JobGroup* group;
    JobRecordLink recordLink;
};

struct alignas(kJobCacheLine) JobGroup
{
    // {first job, version}. Idle groups have an even version; taking the jobs
    // makes it odd, finishing the last job makes it even again.
    JobAtomicPair jobList;
    // The group's records, first to last, chained by their record links.
    JobInfo* firstJob;
    JobInfo* lastJob;
    JobCompletionFunc* completion;
    void* completionData;
    JobQueueNode* node;
    JobGroup* dependency;
    int32_t dependencyVersion;
    // Jobs not finished yet in bits 0-30; bit 31 is set while the group waits
    // on the group queue for a worker to consume that entry. Every job changes
    // it, so it has a line of its own: the fields above, which every job and
    // waiter reads, stay in their caches.
    alignas(kJobCacheLine) uint32_t remaining;
};

namespace
{
const uint32_t kJobQueuedFlag = 0x80000000u;
const uint32_t kJobCountMask = 0x7fffffffu;
const unsigned kMaximumJobWorkers = 128;

JobQueue* g_JobQueue = nullptr;
// Set once by each worker as it starts.
thread_local int t_JobWorkerIndex = 0;
// Process-wide free lists shared by every queue: idle groups (through their
// queue nodes) and job records.
JobAtomicStack* g_FreeGroups = nullptr;
JobAtomicStack* g_FreeJobs = nullptr;
// Group-queue dummies of queues that ended while others still ran.
JobAtomicStack* g_RetiredNodes = nullptr;
// Records are freed only when the last queue ends: until then a thread of any
// queue may still read a record it saw earlier in a lock-free list.
std::atomic<int> g_LiveQueues{0};

void JobEnsureFreeLists()
{
    if (g_FreeGroups == nullptr)
        g_FreeGroups = ORVEX_NEW(JobAtomicStack, kMemThread)();
    if (g_FreeJobs == nullptr)
        g_FreeJobs = ORVEX_NEW(JobAtomicStack, kMemThread)();
    if (g_RetiredNodes == nullptr)
        g_RetiredNodes = ORVEX_NEW(JobAtomicStack, kMemThread)();
}

void JobFreeEverythingOnFreeLists()
{
    if (g_FreeGroups)
        for (JobAtomicNode* n = g_FreeGroups->PopAll(); n != nullptr;)
        {
            JobQueueNode* node = static_cast<JobQueueNode*>(n);
            n = n->next;
            FreeWithLabel(node->payload[0], kMemThread);
            FreeWithLabel(node, kMemThread);
        }
    if (g_FreeJobs)
        for (JobAtomicNode* n = g_FreeJobs->PopAll(); n != nullptr;)
        {
            JobInfo* record = static_cast<JobRecordLink*>(n)->record;
            n = n->next;
            FreeWithLabel(record, kMemThread);
        }
    if (g_RetiredNodes)
        for (JobAtomicNode* n = g_RetiredNodes->PopAll(); n != nullptr;)
        {
            JobAtomicNode* node = n;
            n = n->next;
            FreeWithLabel(node, kMemThread);
        }
}

inline uint64_t JobGroupVersion(const JobGroup* group)
{
    return JobLoadTag(group->jobList);
}

// The first job of a group this thread has just allocated. Atomic all the
// same: a thread still holding a fence of the group's earlier use may try its
// versioned swap on the pair meanwhile (and fail).
inline JobInfo* FirstJobOfNewGroup(const JobGroup* group)
{
    return static_cast<JobInfo*>(__atomic_load_n(&group->jobList.pointer, __ATOMIC_RELAXED));
}

inline void JobWaitUntilVersionEven(const JobGroup* group)
{
    while (JobGroupVersion(group) & 1)
        SpinPause();
}

// Runs jobs inline when there is no queue to give them to.
void JobRunForEachInline(JobForEachFunc* function, void* userData, int count, JobCompletionFunc* completion)
{
    for (int i = 0; i < count; ++i)
        function(userData, static_cast<unsigned>(i));
    if (count > 0 && completion)
        completion(userData);
}
}

// ---- queue construction and shutdown ---------------------------------------

JobQueue::JobQueue(unsigned workerCount, int processorBase, unsigned flags, const char* name)
{
    JobEnsureFreeLists();
    g_LiveQueues.fetch_add(1);
    m_IdleCount = 0;
    m_IdleMaximum = static_cast<int32_t>(workerCount);
    m_JobStack = ORVEX_NEW(JobAtomicStack, kMemThread)();
    JobQueueNode* dummy = ORVEX_NEW(JobQueueNode, kMemThread)();
    m_GroupQueue = new (AllocateWithLabel(sizeof(JobAtomicQueue), alignof(JobAtomicQueue), kMemThread, 0, "", __LINE__))
        JobAtomicQueue(dummy);

    m_RootGroup = AllocateGroup(0, JobFence(), kJobScheduleNoRootDependency);
    m_RootFenceVersion = static_cast<int32_t>(JobGroupVersion(m_RootGroup) + 2);

    m_WorkerCount = workerCount;
    if (workerCount > 0)
    {
        m_Threads = new Thread[workerCount];
        for (unsigned i = 0; i < workerCount; ++i)
        {
            m_Threads[i].SetName(name);
            const int processor = processorBase < 0 ? -1 : 1 << ((processorBase + static_cast<int>(i)) % 32);
            m_Threads[i].Run(&JobQueue::WorkLoopEntry, this, 0, processor);
        }
    }
}

JobQueue::~JobQueue()
{
    if (__atomic_load_n(&m_ShutdownState, __ATOMIC_ACQUIRE) != 0)
        return;
    __atomic_store_n(&m_ShutdownState, 1, __ATOMIC_SEQ_CST);
    WakeWorkers(m_WorkerCount);
    for (unsigned i = 0; i < m_WorkerCount; ++i)
        m_Threads[i].WaitForExit(true);
    delete[] m_Threads;
    m_Threads = nullptr;

    // Jobs still waiting (a fence nobody synced) run here, so that no work is
    // lost and every group returns to the free list.
    while (ExecuteJobFromQueue())
    {
    }

    g_FreeGroups->Push(m_RootGroup->node);
    if (g_LiveQueues.fetch_sub(1) == 1)
    {
        JobFreeEverythingOnFreeLists();
        FreeWithLabel(m_GroupQueue->GetDummy(), kMemThread);
    }
    else
        g_RetiredNodes->Push(m_GroupQueue->GetDummy());
    m_GroupQueue->~JobAtomicQueue();
    FreeWithLabel(m_GroupQueue, kMemThread);
    FreeWithLabel(m_JobStack, kMemThread);
    m_GroupQueue = nullptr;
    m_JobStack = nullptr;
}

void JobQueue::SetThreadPriority(int priority)
{
    for (unsigned i = 0; i < m_WorkerCount; ++i)
        m_Threads[i].SetPriority(priority);
}

void* JobQueue::WorkLoopEntry(void* queue)
{
    static_cast<JobQueue*>(queue)->WorkLoop();
    return nullptr;
}

namespace
{
void SpinFor(int64_t nanoseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    do
        SpinPause();
    while (std::chrono::steady_clock::now() < until);
}
}

void JobQueue::WorkLoop()
{
    t_JobWorkerIndex = __atomic_add_fetch(&m_StartedWorkers, 1, __ATOMIC_RELAXED);
    // A wait before each take from the job stack: doubled (plus a step) after
    // a take that lost swaps to other threads, halved after a clean one, kept
    // while there is nothing to take. While jobs are too short to gain from
    // more threads, the workers then step back instead of taking the stack's
    // cache line from each other, and from a thread that waits on a fence, at
    // every job; once takes stop colliding the wait goes again. Jobs that run
    // long enough to share (timed on every eighth take) are never held back.
    int64_t throttleNs = 0;
    int64_t jobNs = 0;  // running mean of the timed job calls
    unsigned takes = 0;
    // A worker counts as searching from its start or wake-up until it takes
    // work, and again from running out of work until it sleeps.
    bool searching = true;
    __atomic_add_fetch(&m_Searching, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&m_ShutdownState, __ATOMIC_ACQUIRE) != 1)
    {
        if (throttleNs != 0)
        {
            // The wait is for the job stack: a group queue entry is taken
            // without it.
            if (RunGroupFromQueue(&searching))
                continue;
            SpinFor(throttleNs);
        }
        unsigned lostSwaps = 0;
        int64_t callNs = -1;
        // The next worker is woken before this one holds a job: a wake-up can
        // cost the waker its processor, and a job held meanwhile would keep
        // the thread that syncs its fence waiting.
        if (searching && m_JobStack->HoldsSeveral())
        {
            searching = false;
            StopSearching();
        }
        JobInfo* job = static_cast<JobInfo*>(m_JobStack->Pop(&lostSwaps));
        if (job != nullptr)
        {
            if (searching)
            {
                searching = false;
                StopSearching();
            }
            ExecuteJob(job, JobGroupVersion(job->group) + 1, 1, (++takes & 7) == 0 ? &callNs : nullptr);
        }
        if (callNs >= 0)
            jobNs = (jobNs * 3 + callNs) / 4;
        if (jobNs >= kShareableJobNs)
            throttleNs = 0;
        else if (lostSwaps != 0)
            throttleNs = std::min<int64_t>(throttleNs * 2 + kThrottleStepNs, kMaximumThrottleNs);
        else if (job != nullptr)
            throttleNs /= 2;
        if (job != nullptr)
            continue;
        if (RunGroupFromQueue(&searching))
            continue;
        if (!searching)
        {
            searching = true;
            __atomic_add_fetch(&m_Searching, 1, __ATOMIC_SEQ_CST);
        }
        if (WatchForWork())
            continue;
        // Leaving the search: work scheduled while this worker still counted
        // as searching woke nobody, so it is looked for once more after the
        // count dropped (see WakeForNewWork).
        searching = false;
        __atomic_sub_fetch(&m_Searching, 1, __ATOMIC_SEQ_CST);
        if (!HasWaitingWork())
            IdleWait();
        searching = true;
        __atomic_add_fetch(&m_Searching, 1, __ATOMIC_SEQ_CST);
    }
    if (searching)
        __atomic_sub_fetch(&m_Searching, 1, __ATOMIC_SEQ_CST);
}

bool JobQueue::HasWaitingWork() const
{
    return !m_JobStack->IsEmpty() || !m_GroupQueue->IsEmpty() ||
           __atomic_load_n(&m_ShutdownState, __ATOMIC_ACQUIRE) != 0;
}

// Before its idle wait a worker that found nothing watches the job stack and
// the group queue for a short while (reading only): between two bursts of
// jobs it is still awake for the next one, which it then takes without the
// scheduler having to wake it through the system. It gives its processor up
// now and then: a watcher woken onto the processor of a thread that waits on
// a fence would otherwise hold that thread off until its time slice ends.
// True when work (or the shutdown) showed up.
bool JobQueue::WatchForWork()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kWatchMicroseconds);
    for (unsigned look = 1;; ++look)
    {
        if (HasWaitingWork())
            return true;
        for (int i = 0; i < 4; ++i)
            SpinPause();
        if ((look & 15) == 0)
        {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            SpinYield();
        }
    }
}

// ---- idle workers ----------------------------------------------------------

void JobQueue::WakeWorkers(unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        for (;;)
        {
            const int32_t current = __atomic_load_n(&m_IdleCount, __ATOMIC_ACQUIRE);
            if (current == m_IdleMaximum)
                return;  // every worker already has a signal waiting
            if (__sync_bool_compare_and_swap(&m_IdleCount, current, current + 1))
            {
                if (current < 0)
                    m_IdleSemaphore.Signal();
                break;
            }
        }
    }
}

// New work needs one worker to look for it, not one per job: a worker that
// finds work while more waits wakes the next (StopSearching), so the workers
// join one after another for as long as work lasts. Waking them all from the
// scheduling thread cost it a system call each, and a woken worker placed on
// its processor took that from it while it still had jobs of its own to run.
//
// The count is read with a read-modify-write after the push, and workers
// change it with read-modify-writes before they look: either this read sees
// a searcher that has yet to leave, whose change then takes this push with
// it, so that its look finds the work, or it sees the count that searcher
// left behind.
void JobQueue::WakeForNewWork()
{
    if (__atomic_fetch_add(&m_Searching, 0, __ATOMIC_SEQ_CST) == 0)
        WakeWorkers(1);
}

void JobQueue::StopSearching()
{
    if (__atomic_sub_fetch(&m_Searching, 1, __ATOMIC_SEQ_CST) != 0)
        return;
    if (!m_JobStack->IsEmpty() || !m_GroupQueue->IsEmpty())
        WakeWorkers(1);
}

void JobQueue::IdleWait()
{
    for (;;)
    {
        const int32_t current = __atomic_load_n(&m_IdleCount, __ATOMIC_ACQUIRE);
        if (current == INT32_MIN + 1)
            return;
        if (__sync_bool_compare_and_swap(&m_IdleCount, current, current - 1))
        {
            if (current <= 0)
                m_IdleSemaphore.WaitForSignal();
            break;
        }
    }
    __sync_synchronize();
}

// ---- groups ------------------------------------------------------------------

JobGroup* JobQueue::AllocateGroup(int jobCount, const JobFence& dependsOn, unsigned flags)
{
    JobQueueNode* node = static_cast<JobQueueNode*>(g_FreeGroups->Pop());
    if (node == nullptr && !m_GroupQueue->IsEmpty())
    {
        // A group whose jobs are done returns only once its group queue entry
        // is taken too. Before making another group, take one entry here:
        // groups then stay as many as the queue holds entries, however late
        // the workers come to it.
        TakeOneQueuedGroup();
        node = static_cast<JobQueueNode*>(g_FreeGroups->Pop());
    }
    JobGroup* group;
    if (node != nullptr)
    {
        // A thread that read this node while it sat in a lock-free list may
        // still read its link and payload (its swap then fails): atomic writes.
        group = static_cast<JobGroup*>(node->payload[0]);
        __atomic_store_n(&node->payload[1], nullptr, __ATOMIC_RELAXED);
        __atomic_store_n(&node->payload[2], nullptr, __ATOMIC_RELAXED);
    }
    else
    {
        node = ORVEX_NEW(JobQueueNode, kMemThread)();
        group = ORVEX_NEW(JobGroup, kMemThread)();
        group->jobList = {nullptr, 0};
        node->payload[0] = group;
    }
    group->node = node;
    JobStoreNext(node, nullptr);
    group->completion = nullptr;
    group->completionData = nullptr;
    if (dependsOn.group != nullptr)
    {
        group->dependency = dependsOn.group;
        group->dependencyVersion = dependsOn.version;
    }
    else
    {
        group->dependency = (flags & kJobScheduleNoRootDependency) ? nullptr : m_RootGroup;
        group->dependencyVersion = m_RootFenceVersion;
    }

    if (jobCount <= 0)
    {
        group->remaining = 0;
        group->firstJob = nullptr;
        group->lastJob = nullptr;
        return group;
    }

    // The records come off the free list in one swap, chained in the order
    // they had when their last group ran (which they mostly keep); only what
    // the list lacks is allocated. Links and owners are written only where
    // they change, so that records that other threads only read stay shared
    // in this thread's cache.
    const uint32_t wanted = static_cast<uint32_t>(jobCount);
    JobInfo* first = nullptr;
    JobInfo* last = nullptr;
    uint32_t have = 0;
    auto append = [&](JobInfo* job) {
        if (job->group != group)
            job->group = group;
        if (last == nullptr)
            first = job;
        else
        {
            if (JobLoadNext(&last->recordLink) != &job->recordLink)
                JobStoreNext(&last->recordLink, &job->recordLink);
            if (JobLoadNext(last) != job)
                JobStoreNext(last, job);
        }
        last = job;
        ++have;
    };
    JobAtomicNode* poppedLast = nullptr;
    unsigned popped = 0;
    JobAtomicNode* link = g_FreeJobs->PopChain(wanted, poppedLast, popped);
    for (unsigned i = 0; i < popped; ++i)
    {
        JobAtomicNode* nextLink = JobLoadNext(link);
        append(static_cast<JobRecordLink*>(link)->record);
        link = nextLink;
    }
    while (have < wanted)
    {
        JobInfo* job = ORVEX_NEW(JobInfo, kMemThread)();
        job->recordLink.record = job;
        append(job);
    }
    if (JobLoadNext(&last->recordLink) != nullptr)
        JobStoreNext(&last->recordLink, nullptr);
    if (JobLoadNext(last) != nullptr)
        JobStoreNext(last, nullptr);
    group->firstJob = first;
    group->remaining = wanted;
    group->lastJob = last;
    // The group is idle and ours alone: only the pointer half changes.
    __atomic_store_n(&group->jobList.pointer, first, __ATOMIC_RELEASE);
    return group;
}

void JobQueue::RecycleEmptyGroup(JobGroup* group)
{
    g_FreeGroups->Push(group->node);
}

void JobQueue::ScheduleGroup(JobGroup* group, unsigned flags, JobFence& fence)
{
    const uint32_t count = group->remaining;
    if (count == 0)
    {
        fence = JobFence();
        RecycleEmptyGroup(group);
        return;
    }
    void* first;
    uint64_t version;
    JobLoadPair(group->jobList, first, version);
    fence.group = group;
    fence.version = static_cast<int32_t>(static_cast<uint32_t>(version + 2));
    if (flags & kJobSchedulePushNow)
    {
        JobStorePair(group->jobList, nullptr, version + 1);
        m_JobStack->PushChain(static_cast<JobInfo*>(first), group->lastJob);
    }
    else
    {
        __atomic_or_fetch(&group->remaining, kJobQueuedFlag, __ATOMIC_SEQ_CST);
        m_GroupQueue->Enqueue(group->node);
    }
    WakeForNewWork();
}

void JobQueue::ClearQueuedFlag(JobGroup* group)
{
    if (__atomic_add_fetch(&group->remaining, kJobQueuedFlag, __ATOMIC_SEQ_CST) == 0)
    {
        // The last job may still be storing the final version.
        JobWaitUntilVersionEven(group);
        g_FreeGroups->Push(group->node);
    }
}

bool JobQueue::ExecuteJob(JobInfo* job, uint64_t completeVersion, uint32_t decrement, int64_t* callNs)
{
    JobGroup* group = job->group;
    if (group->dependency != nullptr && group->dependency != m_RootGroup)
        WaitForGroup(group->dependency, static_cast<uint32_t>(group->dependencyVersion));

    std::chrono::steady_clock::time_point start;
    if (callNs != nullptr)
        start = std::chrono::steady_clock::now();
    if (job->index < 0)
        reinterpret_cast<JobForEachFunc*>(job->function)(job->userData,
                                                         static_cast<unsigned>(job->index) & kJobCountMask);
    else
        reinterpret_cast<JobFunc*>(job->function)(job->userData);
    if (callNs != nullptr)
        *callNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();

    bool finishedGroup = false;
    const uint32_t left = __atomic_sub_fetch(&group->remaining, decrement, __ATOMIC_SEQ_CST);
    if ((left & kJobCountMask) == 0)
    {
        if (group->completion)
            group->completion(group->completionData);
        // Every job has run and no thread reads their records again: they go
        // back to the free list in one swap, before the fence reads complete,
        // so that a schedule after the sync finds them there.
        g_FreeJobs->PushChain(&group->firstJob->recordLink, &group->lastJob->recordLink);
        JobStorePair(group->jobList, nullptr, completeVersion);
        if (left == 0)
            g_FreeGroups->Push(group->node);
        finishedGroup = true;
    }
    return finishedGroup;
}

// 1: the group's only job ran; -1: the first of several ran, the rest went to
// the job stack; 0: another thread had taken the jobs.
int JobQueue::TryRunGroup(JobGroup* group, JobInfo* jobs, uint64_t version, uint32_t decrement)
{
    if (JobCasPair(group->jobList, jobs, version, nullptr, version + 1))
    {
        int result = 1;
        if (jobs->next != nullptr)
        {
            m_JobStack->PushChain(jobs->next, group->lastJob);
            result = -1;
            // Workers woken when the group was queued may have found nothing and
            // gone back to sleep before the rest reached the stack: one is woken
            // for it (and wakes the next), or the rest runs serially on whoever
            // syncs the fence.
            WakeForNewWork();
        }
        ExecuteJob(jobs, version + 2, decrement);
        return result;
    }
    if (decrement != 1)
        ClearQueuedFlag(group);
    return 0;
}

bool JobQueue::RunJobFromStack()
{
    JobInfo* job = static_cast<JobInfo*>(m_JobStack->Pop());
    if (job == nullptr)
        return false;
    ExecuteJob(job, JobGroupVersion(job->group) + 1, 1);
    return true;
}

bool JobQueue::RunGroupFromQueue(bool* searching)
{
    JobQueueNode* node = m_GroupQueue->Dequeue();
    if (node == nullptr)
        return false;
    if (searching != nullptr && *searching)
    {
        *searching = false;
        StopSearching();
    }
    JobGroup* group = static_cast<JobGroup*>(node->payload[0]);
    group->node = node;
    void* jobs;
    uint64_t version;
    JobLoadPair(group->jobList, jobs, version);
    if (jobs != nullptr)
        TryRunGroup(group, static_cast<JobInfo*>(jobs), version, kJobQueuedFlag + 1);
    else
        ClearQueuedFlag(group);
    return true;
}

JobInfo* JobQueue::PickJobOfGroup(JobGroup* group, uint32_t fenceVersion)
{
    JobInfo* found = nullptr;
    JobInfo* asideFirst = nullptr;
    JobInfo* asideLast = nullptr;
    unsigned asideCount = 0;
    while (JobInfo* job = static_cast<JobInfo*>(m_JobStack->Pop()))
    {
        if (job->group == group && static_cast<uint32_t>(JobGroupVersion(group)) == fenceVersion - 1)
        {
            found = job;
            break;
        }
        JobStoreNext(job, nullptr);
        if (asideLast)
            JobStoreNext(asideLast, job);
        else
            asideFirst = job;
        asideLast = job;
        ++asideCount;
    }
    if (asideCount != 0)
    {
        m_JobStack->PushChain(asideFirst, asideLast);
        WakeForNewWork();
    }
    return found;
}

void JobQueue::WaitForGroup(JobGroup* group, uint32_t fenceVersion)
{
    void* jobs;
    uint64_t version;
    JobLoadPair(group->jobList, jobs, version);
    if (static_cast<uint32_t>(version) == fenceVersion - 2)
    {
        if (jobs != nullptr && TryRunGroup(group, static_cast<JobInfo*>(jobs), version, 1) >= 1)
            return;
        version = JobGroupVersion(group);
    }
    const uint64_t running = version;
    while (static_cast<uint32_t>(version) == fenceVersion - 1)
    {
        if (JobInfo* job = PickJobOfGroup(group, fenceVersion))
        {
            if (ExecuteJob(job, JobGroupVersion(group) + 1, 1))
                return;
        }
        else
            SpinPause();
        version = JobGroupVersion(group);
        if (version != running)
            break;
    }
    // A version that is neither f - 2 nor f - 1 means complete; an f - 2 read
    // twice (the jobs were taken between the two reads) loops here.
    if (static_cast<uint32_t>(JobGroupVersion(group)) == fenceVersion - 2 ||
        static_cast<uint32_t>(JobGroupVersion(group)) == fenceVersion - 1)
        WaitForGroup(group, fenceVersion);
}

void JobQueue::TakeOneQueuedGroup()
{
    JobQueueNode* node = m_GroupQueue->Dequeue();
    if (node == nullptr)
        return;
    JobGroup* group = static_cast<JobGroup*>(node->payload[0]);
    group->node = node;
    void* jobs;
    uint64_t version;
    JobLoadPair(group->jobList, jobs, version);
    if (jobs != nullptr && JobCasPair(group->jobList, jobs, version, nullptr, version + 1))
        m_JobStack->PushChain(static_cast<JobInfo*>(jobs), group->lastJob);
    ClearQueuedFlag(group);
}

void JobQueue::SyncFence(JobFence& fence)
{
    if (fence.group == nullptr)
        return;
    WaitForGroup(fence.group, static_cast<uint32_t>(fence.version));
    // Without workers nobody else consumes the group queue: take one entry per
    // sync so that it does not grow.
    if (m_WorkerCount == 0)
        TakeOneQueuedGroup();
    fence = JobFence();
}

bool JobQueue::ExecuteJobFromQueue()
{
    return RunJobFromStack() || RunGroupFromQueue();
}

// ---- scheduling --------------------------------------------------------------

void JobQueue::ScheduleJob(JobFence& fence, JobFunc* function, void* userData, const JobFence& dependsOn,
                           unsigned flags)
{
    const JobDescription job = {function, userData};
    ScheduleJobMultiple(fence, &job, 1, dependsOn, flags);
}

void JobQueue::ScheduleJobMultiple(JobFence& fence, const JobDescription* jobs, int count, const JobFence& dependsOn,
                                   unsigned flags)
{
    if (count <= 0 || jobs == nullptr)
        return;
    SyncFence(fence);
    JobGroup* group = AllocateGroup(count, dependsOn, flags);
    JobInfo* job = FirstJobOfNewGroup(group);
    for (int i = 0; i < count; ++i, job = static_cast<JobInfo*>(job->next))
    {
        job->function = reinterpret_cast<void (*)()>(jobs[i].function);
        job->userData = jobs[i].userData;
        job->index = 0;
    }
    ScheduleGroup(group, flags, fence);
}

void JobQueue::ScheduleJobForEach(JobFence& fence, JobForEachFunc* function, void* userData, int iterationCount,
                                  const JobFence& dependsOn, JobCompletionFunc* completion, unsigned flags)
{
    SyncFence(fence);
    JobGroup* group = AllocateGroup(iterationCount, dependsOn, flags);
    group->completion = iterationCount > 0 ? completion : nullptr;
    group->completionData = userData;
    JobInfo* job = FirstJobOfNewGroup(group);
    for (int i = 0; i < iterationCount; ++i, job = static_cast<JobInfo*>(job->next))
    {
        job->function = reinterpret_cast<void (*)()>(function);
        job->userData = userData;
        job->index = static_cast<int32_t>(static_cast<uint32_t>(i) | kJobQueuedFlag);
    }
    ScheduleGroup(group, flags, fence);
}

// ---- the global queue --------------------------------------------------------

void CreateJobQueue()
{
    const int processors = GetProcessorCount();
    CreateJobQueue(processors > 1 ? static_cast<unsigned>(processors - 1) : 0);
}

void CreateJobQueue(unsigned workerCount)
{
    if (g_JobQueue != nullptr)
        return;
    JobEnsureFreeLists();
    const unsigned workers = std::min<unsigned>(workerCount, kMaximumJobWorkers);
    g_JobQueue = ORVEX_NEW(JobQueue, kMemThread)(workers, -1, 3, "OrvexWorker");
}

void DestroyJobQueue()
{
    if (g_JobQueue != nullptr)
    {
        ORVEX_DELETE(g_JobQueue, kMemThread);
        g_JobQueue = nullptr;
    }
    if (g_LiveQueues.load() != 0)
        return;  // another queue still uses the shared lists
    JobFreeEverythingOnFreeLists();
    for (JobAtomicStack** list : {&g_FreeGroups, &g_FreeJobs, &g_RetiredNodes})
    {
        if (*list)
            FreeWithLabel(*list, kMemThread);
        *list = nullptr;
    }
}

JobQueue* GetJobQueue()
{
    return g_JobQueue;
}

unsigned GetJobQueueThreadCount()
{
    return g_JobQueue ? g_JobQueue->GetWorkerCount() : 0;
}

int GetJobWorkerIndex()
{
    return t_JobWorkerIndex;
}

void ScheduleJob(JobFence& fence, JobFunc* function, void* userData, unsigned flags)
{
    ScheduleJobDepends(fence, function, userData, JobFence(), flags);
}

void ScheduleJobDepends(JobFence& fence, JobFunc* function, void* userData, const JobFence& dependsOn, unsigned flags)
{
    if (g_JobQueue == nullptr)
    {
        fence = JobFence();
        function(userData);
        return;
    }
    g_JobQueue->ScheduleJob(fence, function, userData, dependsOn, flags);
}

void ScheduleJobMultiple(JobFence& fence, const JobDescription* jobs, int count, const JobFence& dependsOn,
                         unsigned flags)
{
    if (g_JobQueue == nullptr)
    {
        if (count > 0 && jobs != nullptr)
        {
            fence = JobFence();
            for (int i = 0; i < count; ++i)
                jobs[i].function(jobs[i].userData);
        }
        return;
    }
    g_JobQueue->ScheduleJobMultiple(fence, jobs, count, dependsOn, flags);
}

void ScheduleJobMultiple(JobFence& fence, const JobDescription* jobs, int count, unsigned flags)
{
    ScheduleJobMultiple(fence, jobs, count, JobFence(), flags);
}

void ScheduleJobForEach(JobFence& fence, JobForEachFunc* function, void* userData, int iterationCount,
                        JobCompletionFunc* completion, unsigned flags)
{
    ScheduleJobForEachDepends(fence, function, userData, iterationCount, JobFence(), completion, flags);
}

void ScheduleJobForEachDepends(JobFence& fence, JobForEachFunc* function, void* userData, int iterationCount,
                               const JobFence& dependsOn, JobCompletionFunc* completion, unsigned flags)
{
    if (g_JobQueue == nullptr)
    {
        fence = JobFence();
        JobRunForEachInline(function, userData, iterationCount, completion);
        return;
    }
    g_JobQueue->ScheduleJobForEach(fence, function, userData, iterationCount, dependsOn, completion, flags);
}

void SyncFence(JobFence& fence)
{
    if (fence.group == nullptr)
        return;
    if (g_JobQueue == nullptr)
    {
        fence = JobFence();
        return;
    }
    g_JobQueue->SyncFence(fence);
}

bool ExecuteJobFromQueue()
{
    return g_JobQueue != nullptr && g_JobQueue->ExecuteJobFromQueue();
}

// ---- batching ----------------------------------------------------------------

int GetJobBatchCount(int64_t count, int64_t minimumPerJob)
{
    const unsigned workers = GetJobQueueThreadCount();
    if (workers == 0)
        return 1;
    if (minimumPerJob < 1)
        minimumPerJob = 1;
    const int64_t byMinimum = (count + minimumPerJob - 1) / minimumPerJob;
    const int64_t batches = std::min<int64_t>({2 * static_cast<int64_t>(workers) + 2, byMinimum, 16});
    // An empty range still makes one (empty) batch, never a division by zero.
    return static_cast<int>(std::max<int64_t>(batches, 1));
}

int FillJobBatches(JobBatch* records, int64_t count, int batchCount)
{
    if (records == nullptr || count <= 0)
        return 0;
    if (batchCount < 1)
        batchCount = 1;
    const int64_t perBatch = (count + batchCount - 1) / batchCount;
    const int n = static_cast<int>((count + perBatch - 1) / perBatch);
    for (int i = 0; i < n; ++i)
    {
        records[i].start = i * perBatch;
        records[i].count = (i == n - 1) ? count - i * perBatch : perBatch;
        records[i].batchCount = n;
    }
    return n;
}

int SplitJobBatches(JobBatch* records, int64_t count, int64_t minimumPerJob)
{
    return FillJobBatches(records, count, GetJobBatchCount(count, minimumPerJob));
}

// ---- batch dispatcher ----------------------------------------------------------

JobBatchDispatcher::JobBatchDispatcher(unsigned flags, int maximumPending)
{
    JobQueue* queue = g_JobQueue;
    if (queue != nullptr && !(flags & kJobScheduleNoRootDependency))
    {
        m_Dependency.group = queue->m_RootGroup;
        m_Dependency.version = queue->m_RootFenceVersion;
    }
    if (maximumPending == -2)
        maximumPending = std::max(1, static_cast<int>(GetJobQueueThreadCount()));
    m_MaximumPending = maximumPending;
}

JobBatchDispatcher::~JobBatchDispatcher()
{
    KickJobs();
}

void JobBatchDispatcher::ScheduleJob(JobFence& fence, JobFunc* function, void* userData, const JobFence& dependsOn)
{
    JobQueue* queue = g_JobQueue;
    if (queue == nullptr)
    {
        fence = JobFence();
        function(userData);
        return;
    }
    queue->SyncFence(fence);
    JobGroup* group = queue->AllocateGroup(1, dependsOn.group ? dependsOn : m_Dependency,
                                           m_Dependency.group ? 0 : kJobScheduleNoRootDependency);
    JobInfo* job = FirstJobOfNewGroup(group);
    job->function = reinterpret_cast<void (*)()>(function);
    job->userData = userData;
    job->index = 0;
    group->remaining |= kJobQueuedFlag;
    if (m_LastGroup)
        JobStoreNext(m_LastGroup->node, group->node);
    else
        m_FirstGroup = group;
    m_LastGroup = group;
    fence.group = group;
    fence.version = static_cast<int32_t>(static_cast<uint32_t>(JobGroupVersion(group) + 2));
    ++m_PendingCount;
    if (m_MaximumPending != -1 && m_PendingCount >= m_MaximumPending)
        KickJobs();
}

void JobBatchDispatcher::KickJobs()
{
    JobQueue* queue = g_JobQueue;
    if (m_FirstGroup == nullptr || queue == nullptr)
        return;
    queue->m_GroupQueue->EnqueueChain(m_FirstGroup->node, m_LastGroup->node);
    queue->WakeForNewWork();
    m_FirstGroup = nullptr;
    m_LastGroup = nullptr;
    m_PendingCount = 0;
}

// ---- fence lists -----------------------------------------------------------------

namespace
{
struct JobFenceListEntry
{
    JobGroup* group;
    int32_t version;
};

struct alignas(16) JobFenceList
{
    int32_t capacity;
    int32_t count;
    int32_t handedToSyncJob;
    JobFenceListEntry entries[1];
};

JobFenceList* JobFenceListOf(const JobFence& fence)
{
    return reinterpret_cast<JobFenceList*>(fence.group);
}

void JobSyncFenceListJob(void* userData)
{
    JobFenceList* list = static_cast<JobFenceList*>(userData);
    for (int i = 0; i < list->count; ++i)
    {
        JobFence fence;
        fence.group = list->entries[i].group;
        fence.version = list->entries[i].version;
        SyncFence(fence);
    }
    FreeWithLabel(list, kMemTempJobAlloc);
}
}

void CreateJobFenceList(JobFence& fence, int capacity)
{
    SyncFence(fence);
    if (capacity < 0)
        capacity = 0;
    const size_t size = offsetof(JobFenceList, entries) + sizeof(JobFenceListEntry) * static_cast<size_t>(capacity);
    JobFenceList* list =
        static_cast<JobFenceList*>(AllocateWithLabel(std::max(size, sizeof(JobFenceList)), 16, kMemTempJobAlloc, 0, "", __LINE__));
    list->capacity = capacity;
    list->count = 0;
    list->handedToSyncJob = 0;
    fence.group = reinterpret_cast<JobGroup*>(list);
    fence.version = 0;
}

bool AddJobFence(JobFence& listFence, JobForEachFunc* function, void* userData, int iterationCount,
                 const JobFence& dependsOn, JobCompletionFunc* completion, unsigned flags)
{
    JobFenceList* list = JobFenceListOf(listFence);
    if (list == nullptr)
        return false;
    if (list->count >= list->capacity)
    {
        ORVEX_LOG_ERROR("AddJobFence: the job fence list is full; the jobs were not scheduled");
        return false;
    }
    JobFence fence;
    ScheduleJobForEachDepends(fence, function, userData, iterationCount, dependsOn, completion, flags);
    list->entries[list->count].group = fence.group;
    list->entries[list->count].version = fence.version;
    ++list->count;
    return true;
}

void ScheduleSyncJobFenceList(JobFence& listFence, unsigned flags)
{
    JobFenceList* list = JobFenceListOf(listFence);
    listFence = JobFence();
    if (list == nullptr)
        return;
    list->handedToSyncJob = 1;
    ScheduleJob(listFence, &JobSyncFenceListJob, list, flags);
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "Platform/SystemInfo.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "tests/support/ConcurrentRuns.h"
#include "tests/support/LogCapture.h"

// Rebuilds the global queue for a processor count (1 gives no worker, 4 gives
// three) and restores the default queue afterwards.
class ScopedGlobalJobQueue
{
public:
    explicit ScopedGlobalJobQueue(int processors)
    {
        DestroyJobQueue();
        SetProcessorCountOverride(processors);
        CreateJobQueue();
    }
    ~ScopedGlobalJobQueue()
    {
        DestroyJobQueue();
        SetProcessorCountOverride(0);
        CreateJobQueue();
    }
};

namespace
{
struct Counters
{
    std::atomic<int> calls{0};
    std::atomic<int> completions{0};
    std::atomic<unsigned> indexSum{0};
    std::atomic<int> callsAtCompletion{-1};
};

void CountIndexed(void* data, unsigned index)
{
    Counters* c = static_cast<Counters*>(data);
    c->indexSum += index;
    ++c->calls;
}

void CountPlain(void* data)
{
    ++static_cast<Counters*>(data)->calls;
}

void CountCompletion(void* data)
{
    Counters* c = static_cast<Counters*>(data);
    c->callsAtCompletion = c->calls.load();
    ++c->completions;
}
}

// Runs each case with no worker and with three.
class JobQueueWorkers : public ::testing::TestWithParam<int>
{
protected:
    JobQueueWorkers() : m_Queue(GetParam() + 1) {}
    ScopedGlobalJobQueue m_Queue;
};

TEST_P(JobQueueWorkers, ForEachRunsEveryIndexThenTheCompletionOnce)
{
    ASSERT_EQ(static_cast<unsigned>(GetParam()), GetJobQueueThreadCount());
    for (int count : {1, 7, 1000})
    {
        SCOPED_TRACE(count);
        Counters c;
        JobFence fence;
        ScheduleJobForEach(fence, &CountIndexed, &c, count, &CountCompletion);
        ASSERT_FALSE(fence.IsEmpty());
        SyncFence(fence);
        EXPECT_TRUE(fence.IsEmpty());
        EXPECT_EQ(count, c.calls.load());
        EXPECT_EQ(static_cast<unsigned>(count * (count - 1) / 2), c.indexSum.load());
        EXPECT_EQ(1, c.completions.load());
        EXPECT_EQ(count, c.callsAtCompletion.load()) << "the completion ran before the last job";
        SyncFence(fence);  // a second sync of the emptied fence returns at once
    }
}

TEST_P(JobQueueWorkers, SchedulingFormsAndFlags)
{
    for (unsigned flags : {0u, 1u, 2u, 3u})
    {
        SCOPED_TRACE(flags);
        Counters c;
        JobFence single, multiple, forEach;
        ScheduleJob(single, &CountPlain, &c, flags);
        const JobDescription jobs[] = {{&CountPlain, &c}, {&CountPlain, &c}, {&CountPlain, &c}};
        ScheduleJobMultiple(multiple, jobs, 3, flags);
        ScheduleJobForEach(forEach, &CountIndexed, &c, 5, nullptr, flags);
        SyncFence(forEach);
        SyncFence(multiple);
        SyncFence(single);
        EXPECT_EQ(9, c.calls.load());
    }
    if (GetParam() == 0)
    {
        EXPECT_FALSE(ExecuteJobFromQueue()) << "every queued entry was consumed";
    }
}

TEST_P(JobQueueWorkers, EmptySchedulesAndFenceReuse)
{
    Counters c;
    JobFence fence;
    ScheduleJob(fence, &CountPlain, &c);
    const JobFence held = fence;
    ScheduleJobMultiple(fence, nullptr, 0);
    EXPECT_EQ(held.group, fence.group) << "a count of 0 leaves the fence as it was";
    EXPECT_EQ(held.version, fence.version);

    ScheduleJobForEach(fence, &CountIndexed, &c, 0, &CountCompletion);
    EXPECT_TRUE(fence.IsEmpty()) << "an empty range gives an empty fence";
    EXPECT_EQ(1, c.calls.load()) << "scheduling into a held fence finished its group first";
    EXPECT_EQ(0, c.completions.load());

    // Stale fences stay complete after their group was recycled and reused.
    std::vector<JobFence> old;
    for (int i = 0; i < 50; ++i)
    {
        JobFence f;
        ScheduleJobForEach(f, &CountIndexed, &c, 3);
        JobFence copy = f;
        SyncFence(f);
        old.push_back(copy);
    }
    for (JobFence& f : old)
        SyncFence(f);  // returns at once: would hang if a stale fence read as pending
    EXPECT_EQ(151, c.calls.load());
}

namespace
{
struct Chain
{
    std::atomic<int> step{0};
    std::atomic<bool> outOfOrder{false};
    std::atomic<int> secondSawFirst{0};
};

void SlowFirst(void* data, unsigned)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++static_cast<Chain*>(data)->step;
}

void AfterFirst(void* data, unsigned)
{
    Chain* chain = static_cast<Chain*>(data);
    if (chain->step.load() < 8)
        chain->outOfOrder = true;
    ++chain->secondSawFirst;
}
}

TEST_P(JobQueueWorkers, DependentGroupRunsAfterItsDependency)
{
    for (unsigned flags : {0u, 1u})
    {
        Chain chain;
        JobFence first, second;
        ScheduleJobForEach(first, &SlowFirst, &chain, 8, nullptr, flags);
        ScheduleJobForEachDepends(second, &AfterFirst, &chain, 4, first, nullptr, flags);
        SyncFence(second);
        EXPECT_FALSE(chain.outOfOrder.load()) << "a dependent job ran before its dependency finished";
        EXPECT_EQ(4, chain.secondSawFirst.load());
        SyncFence(first);
    }
}

TEST_P(JobQueueWorkers, ManyProducersAtOnce)
{
    std::atomic<int> total{0};
    orvex::test::RunHereAndOnThreads(3, [&total] {
        for (int round = 0; round < 200; ++round)
        {
            JobFence fence;
            ScheduleJobForEach(
                fence, [](void* data, unsigned) { ++*static_cast<std::atomic<int>*>(data); }, &total, 17);
            SyncFence(fence);
        }
    });
    EXPECT_EQ(4 * 200 * 17, total.load());
}

// Job records come back to their free list when a group ends, before its
// fence reads complete: once a pattern of schedules has run, running it again
// (groups of other sizes, two at once) takes no record from the heap. A group
// returns once a worker has also taken its entry off the group queue, which
// may come after the sync: a few more groups may be made meanwhile.
TEST_P(JobQueueWorkers, SteadySchedulingAllocatesNothing)
{
    BaseAllocator* heap = GetMemoryManager().GetAllocator(kMemThread);
    ASSERT_NE(nullptr, heap);
    Counters c;
    const JobDescription plain[3] = {{&CountPlain, &c}, {&CountPlain, &c}, {&CountPlain, &c}};
    auto pattern = [&] {
        JobFence big, small, multiple, single;
        ScheduleJobForEach(big, &CountIndexed, &c, 1000);
        ScheduleJobForEach(small, &CountIndexed, &c, 7, &CountCompletion);
        SyncFence(big);
        ScheduleJobMultiple(multiple, plain, 3);
        ScheduleJob(single, &CountPlain, &c);
        SyncFence(small);
        SyncFence(multiple);
        SyncFence(single);
    };
    pattern();
    const int before = heap->GetNumberOfAllocations();
    for (int round = 0; round < 50; ++round)
        pattern();
    EXPECT_LE(heap->GetNumberOfAllocations() - before, 16) << "every round's 1,011 records were made again";
    EXPECT_EQ(51 * 1011, c.calls.load());
}

TEST_P(JobQueueWorkers, BatchDispatcher)
{
    Counters c;
    std::vector<JobFence> fences(20);
    {
        JobBatchDispatcher dispatcher;
        for (JobFence& f : fences)
            dispatcher.ScheduleJob(f, &CountPlain, &c);
        // The destructor kicks what is still pending.
    }
    for (JobFence& f : fences)
        SyncFence(f);
    EXPECT_EQ(20, c.calls.load());

    // Syncing a fence of a job that was never kicked runs it; the kick after
    // that only clears the queue entry.
    JobBatchDispatcher never(0, -1);
    JobFence f;
    never.ScheduleJob(f, &CountPlain, &c);
    SyncFence(f);
    EXPECT_EQ(21, c.calls.load());
    never.KickJobs();
    while (ExecuteJobFromQueue())
    {
    }
    EXPECT_EQ(21, c.calls.load());
}

TEST_P(JobQueueWorkers, FenceListWaitsForEveryGroupAndRefusesOverflow)
{
    Counters c;
    JobFence list;
    CreateJobFenceList(list, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(AddJobFence(list, &CountIndexed, &c, 10, JobFence()));
    {
        orvex::test::LogCapture capture;
        EXPECT_FALSE(AddJobFence(list, &CountIndexed, &c, 10, JobFence()));
        EXPECT_TRUE(capture.Contains("job fence list is full")) << capture.AllText();
    }
    ScheduleSyncJobFenceList(list);
    SyncFence(list);
    EXPECT_EQ(30, c.calls.load()) << "waiting on the list fence waits for every listed group";
}

INSTANTIATE_TEST_SUITE_P(Workers, JobQueueWorkers, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Workers";
                         });

TEST(JobQueue, WithoutWorkersTheQueueDoesNotGrow)
{
    ScopedGlobalJobQueue queue(1);
    ASSERT_EQ(0u, GetJobQueueThreadCount());
    Counters c;
    for (int i = 0; i < 100; ++i)
    {
        JobFence fence;
        ScheduleJobForEach(fence, &CountIndexed, &c, 4);
        SyncFence(fence);
        ASSERT_FALSE(ExecuteJobFromQueue()) << "a sync left an entry on the group queue, round " << i;
    }
    EXPECT_EQ(400, c.calls.load());

    // A dispatcher made with -2 kicks after every job when there is no worker.
    JobBatchDispatcher dispatcher;
    JobFence fence;
    dispatcher.ScheduleJob(fence, &CountPlain, &c);
    EXPECT_TRUE(ExecuteJobFromQueue()) << "the job was not kicked";
    EXPECT_EQ(401, c.calls.load());
    SyncFence(fence);
}

TEST(JobQueue, BatchCounts)
{
    struct Case
    {
        int processors;
        int64_t count, minimum;
        int batches;
    };
    const Case cases[] = {
        {4, 100, 10, 8}, {11, 100, 10, 10}, {1, 100, 10, 1}, {9, 1000, 1, 16},
        {4, 0, 10, 1}, {4, 5, 0, 5},  // an empty range and a zero minimum never divide by zero
    };
    for (const Case& c : cases)
    {
        ScopedGlobalJobQueue queue(c.processors);
        EXPECT_EQ(c.batches, GetJobBatchCount(c.count, c.minimum))
            << c.processors << " processors, " << c.count << " / " << c.minimum;
    }

    JobBatch batches[16];
    ASSERT_EQ(4, FillJobBatches(batches, 10, 4));
    const int64_t starts[] = {0, 3, 6, 9}, counts[] = {3, 3, 3, 1};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(starts[i], batches[i].start);
        EXPECT_EQ(counts[i], batches[i].count);
        EXPECT_EQ(4, batches[i].batchCount);
    }
    EXPECT_EQ(3, FillJobBatches(batches, 9, 4)) << "3 per batch leaves only three batches";
    EXPECT_EQ(0, FillJobBatches(batches, 0, 4));
    EXPECT_EQ(1, FillJobBatches(batches, 5, 0));
}

TEST(JobQueue, OwnQueueWithItsOwnWorkers)
{
    std::atomic<int> total{0};
    {
        JobQueue queue(2, -1, 0, "OrvexTestWorker");
        EXPECT_EQ(2u, queue.GetWorkerCount());
        queue.SetThreadPriority(1);
        JobFence fence;
        queue.ScheduleJobForEach(
            fence, [](void* data, unsigned) { ++*static_cast<std::atomic<int>*>(data); }, &total, 64, JobFence(),
            nullptr, 0);
        queue.SyncFence(fence);
        EXPECT_EQ(64, total.load());
        // A fence nobody syncs still runs before the queue is gone.
        JobFence dropped;
        queue.ScheduleJobForEach(
            dropped, [](void* data, unsigned) { ++*static_cast<std::atomic<int>*>(data); }, &total, 8, JobFence(),
            nullptr, 0);
    }
    EXPECT_EQ(72, total.load());
}

namespace
{
struct Rendezvous
{
    std::atomic<int> arrived{0};
    int expected = 0;
};

// Holds its worker until every job of the group runs at the same time (bounded).
void MeetTheOthers(void* data, unsigned)
{
    Rendezvous* r = static_cast<Rendezvous*>(data);
    ++r->arrived;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (r->arrived.load() < r->expected && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
}

// Schedules r.expected jobs of function (each ends in MeetTheOthers), gives
// them 3 s to arrive before anyone syncs their fence, then syncs it: how many
// had arrived.
int MeetBeforeTheSync(JobForEachFunc* function, Rendezvous& r)
{
    JobFence fence;
    ScheduleJobForEach(fence, function, &r, r.expected);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (r.arrived.load() < r.expected && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int arrived = r.arrived.load();
    SyncFence(fence);
    return arrived;
}
}

// A queued group's first job is run by one worker, which moves the rest to the
// job stack: the other workers must be woken for them even if they already went
// back to sleep, so the jobs run in parallel before anyone syncs the fence.
TEST(JobQueue, QueuedGroupSpreadsOverTheWorkersWithoutASync)
{
    ScopedGlobalJobQueue queue(4);
    ASSERT_EQ(3u, GetJobQueueThreadCount());
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        Rendezvous r;
        r.expected = 3;
        EXPECT_EQ(3, MeetBeforeTheSync(&MeetTheOthers, r)) << "a job stayed on the stack while workers slept";
        if (HasFailure())
            break;
        // Let the workers fall asleep again, so the next round starts from idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace
{
struct NumberedMeeting : Rendezvous
{
    int number[3] = {-1, -1, -1};
    std::thread::id thread[3];
};

void MeetAndNumber(void* data, unsigned index)
{
    NumberedMeeting* m = static_cast<NumberedMeeting*>(data);
    m->number[index] = GetJobWorkerIndex();
    m->thread[index] = std::this_thread::get_id();
    MeetTheOthers(data, index);
}
}

// Three jobs held until all run at once are on the three workers: between
// them they carry the numbers 1 to 3, and each worker its own in every
// round; the thread that schedules reads 0.
TEST(JobQueue, EachWorkerKeepsItsNumber)
{
    ScopedGlobalJobQueue queue(4);
    EXPECT_EQ(0, GetJobWorkerIndex());
    std::map<std::thread::id, int> numbers;
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        NumberedMeeting m;
        m.expected = 3;
        ASSERT_EQ(3, MeetBeforeTheSync(&MeetAndNumber, m));
        EXPECT_EQ((std::set<int>{1, 2, 3}), (std::set<int>{m.number[0], m.number[1], m.number[2]}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.number[i], numbers.emplace(m.thread[i], m.number[i]).first->second);
    }
    EXPECT_EQ(0, GetJobWorkerIndex());
}

namespace
{
int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void StampTheRun(void* data)
{
    static_cast<std::atomic<int64_t>*>(data)->store(SteadyNanoseconds());
}
}

// A worker that ran out of work watches for more for a while, then sleeps;
// a schedule that finds a worker still watching wakes nobody. Jobs scheduled
// at gaps that sweep the moment the workers leave their watch (both ways of
// scheduling) must each run without anyone syncing their fence.
TEST(JobQueue, AJobScheduledAsTheWorkersFallAsleepStillRuns)
{
    ScopedGlobalJobQueue queue(4);
    int64_t lastRun = SteadyNanoseconds();
    for (int round = 0; round < 2000; ++round)
    {
        const int64_t gapNs = 30000 + (round / 2) * 40;  // 30 to 70 us after the last job ran
        while (SteadyNanoseconds() < lastRun + gapNs)
        {
        }
        std::atomic<int64_t> ranAt{0};
        JobFence fence;
        ScheduleJob(fence, &StampTheRun, &ranAt, (round & 1) ? kJobSchedulePushNow : kJobScheduleDefault);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (ranAt.load() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        ASSERT_NE(0, ranAt.load()) << "round " << round << ": the job waited while every worker slept";
        SyncFence(fence);
        lastRun = ranAt.load();
    }
}

/*
 * Checks how geometry jobs run over mapped vertex buffer ranges and how waiting on a fence
 * completes them. An instruction carries a fence, a pointer to the job's data and a byte range.
 * ScheduleGeometryJobs starts the batch, then PutGeometryJobFence or WaitOnAllGeometryJobs waits
 * and ends the writes, which the recording device counts. The job data belongs to the test and
 * must outlive the wait, because workers write into it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/Jobs/JobQueue.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
// A job's data: the mapped address first, then what it writes.
struct FillJob
{
    // Has to stay the first member: the device stores the address through the untyped jobData
    // pointer.
    void* mapped;
    uint8_t value;
    bool sawNull;
};

// A null mapping is recorded and the write skipped, so a job without a range still runs to its
// end.
void Fill(void* data)
{
    FillJob& job = *static_cast<FillJob*>(data);
    job.sawNull = job.mapped == nullptr;
    if (job.mapped != nullptr)
        std::memset(job.mapped, job.value, 16);
}

TEST(GeometryJobs, JobsFillTheirMappedRangesOnWorkersAndAreUnmappedWhenPut)
{
    orvex::test::RecordingGfxDevice device;
    VertexBuffer* buffer = device.CreateVertexBuffer();
    VertexBuffer* alternate = device.CreateVertexBuffer();
    device.UpdateVertexBuffer(buffer, 0, 1, 64, nullptr);
    device.UpdateVertexBuffer(alternate, 0, 1, 64, nullptr);

    const int kJobs = 4;
    FillJob data[kJobs];
    GeometryJobInstruction jobs[kJobs];
    for (int i = 0; i < kJobs; ++i)
    {
        data[i] = FillJob{nullptr, static_cast<uint8_t>(i + 1), false};
        jobs[i].fence = device.AllocateGeometryJobFence();
        jobs[i].jobData = &data[i];
        jobs[i].buffer = buffer;
        jobs[i].alternateBuffer = alternate;
        jobs[i].offset = 16 * size_t(i);
        jobs[i].bytes = 16;
    }
    // 60 + 16 is 76, beyond the 64 bytes stored, so only three jobs have a mapping to end and the
    // final count is 3.
    jobs[3].offset = 60;  // past the end: no mapping, the job runs on null
    // With true as the last argument the ranges are mapped in alternateBuffer: the read-back below
    // finds the values there, while buffer keeps its zeros.
    device.ScheduleGeometryJobs(&Fill, jobs, kJobs, true);
    device.PutGeometryJobFence(jobs[0].fence);
    EXPECT_EQ(1, device.CountCalls("EndVertexBufferWrite"));
    device.PutGeometryJobFence(jobs[0].fence);  // already put: nothing
    EXPECT_EQ(1, device.CountCalls("EndVertexBufferWrite"));
    device.WaitOnAllGeometryJobs();
    EXPECT_EQ(3, device.CountCalls("EndVertexBufferWrite"));
    EXPECT_TRUE(data[3].sawNull);

    const auto* bytes = static_cast<const uint8_t*>(device.BeginVertexBufferWrite(alternate, 0, 64));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(i + 1, bytes[16 * i + k]) << i;
    const auto* untouched = static_cast<const uint8_t*>(device.BeginVertexBufferWrite(buffer, 0, 64));
    EXPECT_EQ(0, untouched[0]);
    device.DeleteVertexBuffer(buffer);
    device.DeleteVertexBuffer(alternate);
}

// Jobs that hold their worker until one of the batch ran on the thread that
// waits for them: that thread must take part instead of spinning on a fence.
struct HeldJob
{
    void* mapped;
    std::atomic<int>* started;
    std::atomic<bool>* ranOnWaiter;
    std::thread::id waiter;
    // Atomic because the test polls it while a worker may be adding to it.
    std::atomic<int> runs{0};
    bool released = false;
};

// A run on the waiting thread sets the shared flag, and that frees the workers held in the loop.
// The five-second limit turns a missing run into released == false instead of a hang.
void HoldUntilTheWaiterRuns(void* data)
{
    HeldJob& job = *static_cast<HeldJob*>(data);
    job.runs.fetch_add(1);
    job.started->fetch_add(1);
    if (std::this_thread::get_id() == job.waiter)
        job.ranOnWaiter->store(true);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!job.ranOnWaiter->load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    job.released = job.ranOnWaiter->load();
}

TEST(GeometryJobs, TheWaitingThreadRunsTheBatchsYoungestJobsWhileItsOwnRunsElsewhere)
{
    if (GetJobQueueThreadCount() == 0)
        GTEST_SKIP() << "no workers";
    orvex::test::RecordingGfxDevice device;
    VertexBuffer* buffer = device.CreateVertexBuffer();
    device.UpdateVertexBuffer(buffer, 0, 1, 256, nullptr);
    // More jobs than workers, so that some stay queued while every worker holds one.
    const int kJobs = int(GetJobQueueThreadCount()) + 4;
    std::atomic<int> started{0};
    std::atomic<bool> ranOnWaiter{false};
    // The atomic member makes HeldJob neither copyable nor movable. Holding pointers also keeps
    // the addresses given to jobData fixed while the vector grows.
    std::vector<std::unique_ptr<HeldJob>> data;
    std::vector<GeometryJobInstruction> jobs(static_cast<size_t>(kJobs));
    // With 3 workers this makes 7 jobs: 3 can be held and 4 stay queued for the waiting thread to
    // take.
    for (int i = 0; i < kJobs; ++i)
    {
        data.push_back(std::make_unique<HeldJob>());
        data.back()->started = &started;
        data.back()->ranOnWaiter = &ranOnWaiter;
        data.back()->waiter = std::this_thread::get_id();
        jobs[size_t(i)].fence = device.AllocateGeometryJobFence();
        jobs[size_t(i)].jobData = data.back().get();
        jobs[size_t(i)].buffer = buffer;
        jobs[size_t(i)].offset = 16 * size_t(i);
        jobs[size_t(i)].bytes = 16;
    }
    device.ScheduleGeometryJobs(&HoldUntilTheWaiterRuns, jobs.data(), uint32_t(kJobs), false);
    // The oldest job is a worker's before it is waited for.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (data[0]->runs.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_EQ(1, data[0]->runs.load());
    // A worker holds job 0, so this wait ends before the time limit only if the calling thread
    // runs a queued job itself and thereby sets ranOnWaiter.
    device.PutGeometryJobFence(jobs[0].fence);
    EXPECT_TRUE(data[0]->released);
    // Only the first fence has been waited for. Reading the last job's result here relies on the
    // waiting thread having taken the youngest job first and finished it.
    EXPECT_TRUE(data[size_t(kJobs) - 1]->released);
    device.WaitOnAllGeometryJobs();
    EXPECT_EQ(kJobs, device.CountCalls("EndVertexBufferWrite"));
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(1, data[size_t(i)]->runs.load()) << i;  // each job once, wherever it ran
    device.DeleteVertexBuffer(buffer);
}
}

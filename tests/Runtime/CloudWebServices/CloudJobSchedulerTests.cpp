#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/CloudWebServices/CloudJobScheduler.h"

using OrvexEngine::CloudWebService::ICloudJobScheduler;

namespace
{
struct Recorder
{
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    CloudJobScheduler* scheduler = nullptr;
    std::atomic<int> refusedAfterShutdown{0};
};

struct Step
{
    Recorder* recorder;
    int value;
};

void Record(void* data)
{
    Step& step = *static_cast<Step*>(data);
    std::lock_guard<std::mutex> lock(step.recorder->lock);
    step.recorder->order.push_back(step.value);
    step.recorder->threads.push_back(std::this_thread::get_id());
}

// A web job that hands on to the disk queue, as a finished post does.
void HandOn(void* data)
{
    Step& step = *static_cast<Step*>(data);
    Record(data);
    if (!step.recorder->scheduler->ScheduleJob(ICloudJobScheduler::kFileSystemQueue, &Record, data))
        ++step.recorder->refusedAfterShutdown;
}
}

// Each queue runs its jobs in order on a worker of its own; jobs may
// schedule onto the other queue; shutting down waits for them, and later
// schedules (also from jobs still running) are refused.
TEST(CloudJobScheduler, QueuesRunInOrderAndShutDownOnce)
{
    CloudJobScheduler scheduler;
    Recorder recorder;
    recorder.scheduler = &scheduler;
    std::vector<Step> steps;
    for (int i = 0; i < 50; ++i)
        steps.push_back({&recorder, i});
    EXPECT_FALSE(scheduler.ScheduleJob(0, &Record, &steps[0])) << "not initialised";
    ASSERT_TRUE(scheduler.Initialize());
    EXPECT_FALSE(scheduler.Initialize());
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(scheduler.ScheduleJob(ICloudJobScheduler::kFileSystemQueue, &Record, &steps[static_cast<size_t>(i)]));
    for (int i = 40; i < 50; ++i)
        ASSERT_TRUE(scheduler.ScheduleJob(ICloudJobScheduler::kWebQueue, &HandOn, &steps[static_cast<size_t>(i)]));
    EXPECT_FALSE(scheduler.ScheduleJob(2, &Record, &steps[0]));
    EXPECT_TRUE(scheduler.Shutdown());
    EXPECT_FALSE(scheduler.Shutdown());
    EXPECT_FALSE(scheduler.ScheduleJob(0, &Record, &steps[0]));

    std::lock_guard<std::mutex> lock(recorder.lock);
    std::vector<int> disk;
    std::thread::id diskWorker;
    for (size_t i = 0; i < recorder.order.size(); ++i)
        if (recorder.order[i] < 40)
        {
            if (disk.empty())
                diskWorker = recorder.threads[i];
            disk.push_back(recorder.order[i]);
            EXPECT_EQ(diskWorker, recorder.threads[i]) << "one disk worker";
        }
    EXPECT_NE(std::this_thread::get_id(), diskWorker) << "nothing runs on the thread that shuts down";
    ASSERT_EQ(40u, disk.size()) << "every disk job ran";
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(i, disk[static_cast<size_t>(i)]);
    // Each web job ran once and handed on once (or was refused after shutdown).
    size_t web = 0;
    for (int value : recorder.order)
        web += value >= 40 ? 1 : 0;
    EXPECT_EQ(20u, web + static_cast<size_t>(recorder.refusedAfterShutdown.load()));
}

// Filter cores from several threads at once: the process-wide core asked for
// and given up concurrently is one core while anyone holds it, its drift
// report fed from every holder; and 200 cores made and destroyed while their
// workers wait at barrier A, half of them after a frame's barrier round.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
constexpr int kThreads = 4;

std::atomic<int> g_ReportLines{0};
void CountLine(int32_t, const char*)
{
    ++g_ReportLines;
}

TEST(SensorFusionCoreThreads, ConcurrentHoldersShareOneCore)
{
    // The reports the cores write go to the console: counted, not printed.
    const PLLogSink previous = PLSetLogSink(&CountLine);
    std::atomic<SensorFusionCore*> held[kThreads] = {};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            FitFrameRecord frame;
            std::memset(&frame, 0, sizeof frame);
            for (int round = 0; round < 25; ++round)
            {
                SensorFusionCore* core = SensorFusionCore::instance();
                held[t].store(core);
                for (int other = 0; other < kThreads; ++other)
                {
                    SensorFusionCore* theirs = held[other].load();
                    if (theirs != nullptr && theirs != core)
                        ++mismatches;
                }
                frame.frameCount = round;
                frame.position[0] = t;
                core->fitReport->update(frame);
                if (round % 5 == 4)
                    core->fitReport->write();
                held[t].store(nullptr);
                SensorFusionCore::release(core);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    PLSetLogSink(previous);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(SensorFusionCore::exists());
    EXPECT_GE(g_ReportLines.load(), kThreads * 5);
}

TEST(SensorFusionCoreThreads, TwoHundredCoresComeAndGoWithTheirWorkers)
{
    std::atomic<int> rounds{0};
    std::atomic<int> wrongPoses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200 / kThreads; ++i)
            {
                SensorFusionCore* core = new SensorFusionCore();
                core->fitReport->setEnabled(false);
                if ((i + t) % 2 == 0)
                {
                    // One frame: the job pose handed over at A, the worker's
                    // tracker holding it after B.
                    core->jobPose[9] = static_cast<float>(i);
                    core->barrierA.wait();
                    core->barrierB.wait();
                    if (core->workerTracker.currentPose[9] != static_cast<float>(i))
                        ++wrongPoses;
                    ++rounds;
                }
                delete core;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(rounds.load(), 100);
    EXPECT_EQ(wrongPoses.load(), 0);
}
}
}

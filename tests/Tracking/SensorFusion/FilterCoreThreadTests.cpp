// Filter cores from several threads at once: the process-wide core asked for
// and given up concurrently is one core while anyone holds it, its drift
// report fed from every holder; 200 cores made and destroyed while their
// workers wait at barrier A, half of them after a frame's barrier round; and
// one core's IMU stages on a prediction thread handing each frame to an
// update thread, which reads the state and runs the frame's barrier round
// with the worker, as the graph orders the two nodes; 300 frames of the
// tracking job on the worker while the driver tracks its slots between the
// barriers and starts tracks after them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FrontEndFixtures.h"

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
// Whose turn it is on the core: the prediction node's or the update node's.
class Turns
{
public:
    void hand(bool toUpdate)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Update = toUpdate;
        m_Changed.notify_all();
    }
    void await(bool update)
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        m_Changed.wait(guard, [&] { return m_Update == update; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Update = false;
};

TEST(SensorFusionCoreThreads, StagesOnThePredictionThreadHandEachFrameToTheUpdateThread)
{
    SensorFusionCore* core = SensorFusionCore::instance();
    core->fitReport->setEnabled(false);
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    const std::string missing = "/nonexistent-" + std::to_string(getpid()) + "/warmStart.txt";
    ASSERT_TRUE(core->initialise(camera, nullptr, missing.c_str()));
    constexpr int kFrames = 30;
    Turns turns;
    std::atomic<int> unsound{0};
    std::thread prediction([&] {
        int64_t time = 100000000000;
        const float rate[3] = {0.01f, 0, 0}, force[3] = {0, 0, 9.79f};
        for (int f = 0; f < kFrames; ++f)
        {
            turns.await(false);
            for (int i = 0; i < 6; ++i)
            {
                core->addSensorSample(rate, kGyroscopeSample, time += 5000000);
                core->addSensorSample(force, kAccelerometerSample, time);
            }
            core->runImuStage(time + 25000000 + 1000000);
            turns.hand(true);
        }
    });
    std::thread update([&] {
        for (int f = 0; f < kFrames; ++f)
        {
            turns.await(true);
            if (f == 3)
            {
                KitVector<uint64_t> indices;
                KitVector<Vec2> points;
                for (int i = 0; i < 20; ++i)
                    points.pushBack(Vec2{-0.4f + 0.04f * i, 0.3f - 0.03f * i});
                core->initialiseFromCameraFrame(points, indices);
            }
            for (int i = 0; i < 12; ++i)
                if (!std::isfinite(core->outputPose[i]))
                    ++unsound;
            std::memcpy(core->jobPose, core->outputPose, sizeof core->jobPose);
            core->barrierA.wait();
            core->barrierB.wait();
            turns.hand(false);
        }
    });
    prediction.join();
    update.join();
    EXPECT_EQ(unsound.load(), 0);
    EXPECT_TRUE(core->stateInitialised);
    EXPECT_TRUE(core->visionPresent);
    SensorFusionCore::release(core);
}
}

TEST(SensorFusionCoreThreads, TheTrackingJobRunsBetweenTheBarriersWhileTheDriverTracksItsSlots)
{
    SensorFusionCore* core = new SensorFusionCore();
    core->fitReport->setEnabled(false);
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    const std::string missing = "/nonexistent-" + std::to_string(getpid()) + "/warmStart.txt";
    ASSERT_TRUE(core->initialise(camera, nullptr, missing.c_str()));
    core->parameters->multiThreadMode = true;
    // A textured plane at depth 1 passing the camera one pixel a frame.
    constexpr int kFrames = 300;
    ImageBuffer texture;
    texture.resize(KitSize{640 + kFrames, 480});
    uint32_t state = 17;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640 + kFrames; ++x)
        {
            state = state * 1664525u + 1013904223u;
            texture.row(y)[x] = static_cast<uint8_t>(((x / 6 + y / 5) % 2) * 120 + (state >> 27));
        }
    ImageBuffer image;
    image.resize(KitSize{640, 480});
    SensorFusion::test::FrameFeed feed(KitSize{640, 480});
    const KitVector<Vec2> nothing;
    int32_t wrongPixelCounts = 0;
    uint64_t measuredTracks = 0;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image.row(y), texture.row(y) + k, 640);
        ASSERT_TRUE(feed.show(image));
        float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -static_cast<float>(k) / 500.0f, 0, 0};
        if (k == 0)
        {
            FrameRecord* record = core->addFrameRecord(feed.frame, pose, false);
            core->bootstrapFeatures(pose, feed.frame, record);
            core->detectNewFeatures(pose, nothing, feed.frame);
            continue;
        }
        // The driver's hand-over, then its own work on the slots.
        std::memcpy(core->jobPose, pose, sizeof pose);
        core->jobFrame = &feed.frame;
        core->barrierA.wait();
        const int32_t slots = core->parameters->maxAugmentedFeatures;
        for (int32_t i = 0; i < slots; ++i)
        {
            FeatureSlot& slot = core->featureSlots[i];
            if (!slot.isFree())
                slot.setPrediction(Vec2{slot.firstPixel.x - static_cast<float>(k), slot.firstPixel.y});
        }
        core->driverTracker.trackSlots(core->featureSlots, slots, feed.frame, pose);
        core->barrierB.wait();
        uint64_t tracked = 0;
        for (const FeatureTrack* track : core->activeTracks)
            tracked += track->trackedThisFrame;
        wrongPixelCounts += tracked != core->trackedPixels.size() ? 1 : 0;
        measuredTracks += tracked;
        // After the second barrier (the frame step's recycling): the lost
        // tracks go back to the pool, new ones start.
        uint64_t kept = 0;
        for (uint64_t i = 0; i < core->activeTracks.size(); ++i)
        {
            FeatureTrack* track = core->activeTracks[i];
            if (track->trackedThisFrame != 0)
                core->activeTracks[kept++] = track;
            else
            {
                track->reset();
                core->freeTracks.pushBack(track);
            }
        }
        core->activeTracks.truncate(kept);
        if (core->activeTracks.size() < 50)
            core->detectNewFeatures(pose, nothing, feed.frame);
        core->recycleAugmentationFrameRecords();
    }
    EXPECT_EQ(wrongPixelCounts, 0);
    EXPECT_GT(measuredTracks, 1000u);
    delete core;
}
}

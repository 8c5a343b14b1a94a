// The detector node on its own worker: frames handed in on the test's
// thread while another thread activates and deactivates a data set and sets
// timed targets, or changes the node's settings and releases and rebuilds
// its engine, and a third reads the published poses and the node's counts.
// Every wait is on node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorOnFeed.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/WarpedFrames.h"

using namespace VRIX;

namespace
{
class DetectorNodeThreads : public ::testing::Test, protected orvex::test::DetectorOnFeed
{
protected:
    void SetUp() override
    {
        VRIX::SeedRandom(5);
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        build();
        if (HasFatalFailure())
            return;
        CameraCalibration calibration;
        camera.fill(calibration);
        ASSERT_TRUE(detector->updateCalibration(&calibration));
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        for (uint32_t t = 0; t < 2; ++t)
        {
            orvex::test::DatasetTarget target;
            target.name = "target" + std::to_string(t);
            target.seed = 900 + t;
            target.size = "1 0.75";
            writer->add(target);
        }
        description = writer->write(folder.path(""), "targets");
    }
    void TearDown() override
    {
        detectorNode->setThreaded(false);
        for (IDataSet* set : sets)
        {
            detector->deactivateDataSet(set);
            set->release();
        }
        sets.clear();
        tearDown();
        orvex::test::RemoveDataSetKey();
    }

    IDataSet* LoadedSet(int32_t slot)
    {
        IDataSet* set = detector->createDataSet(slot);
        EXPECT_NE(set, nullptr);
        sets.push_back(set);
        EXPECT_TRUE(set->load(StoragePath(description.c_str(), kStorageFull)));
        return set;
    }
    void Show(const char* name, const orvex::test::WarpPose& pose, uint32_t seed)
    {
        orvex::test::WarpOptions options;
        options.seed = seed;
        std::vector<orvex::test::PlacedTarget> placed;
        if (name != nullptr)
            placed.push_back({&writer->texture(name), 320, 240, pose});
        frame = orvex::test::RenderTargets(placed, camera, options);
        feeder->step();
    }
    // Frames of the target until the worker has run a few detections and
    // the other thread has done a few rounds; the bound keeps a stuck worker
    // from hanging the test.
    void FeedWhile(const std::atomic<int>& rounds)
    {
        const orvex::test::WarpPose pose = orvex::test::TargetPose(20, 10, 1.6f);
        for (uint32_t i = 0; i < 200 && (detector->detections() < 4 || rounds.load() < 4); ++i)
        {
            Show(i % 3 == 2 ? nullptr : "target1", pose, 40 + i);
            if (i % 4 == 3)
                detectorNode->waitUntilIdle();
        }
    }
    // Alone again, a frame of the target is still found.
    void ExpectFoundAlone()
    {
        // A frame that arrives while the worker is busy wakes nobody, and an
        // idle wait can return with a pass about to start on an older frame:
        // the worker is stopped and started again, so it is idle for this one.
        ASSERT_TRUE(detectorNode->setThreaded(false));
        ASSERT_TRUE(detectorNode->setThreaded(true));
        const uint64_t before = PublishedOf("target1");
        const uint64_t ran = detector->detections();
        Show("target1", orvex::test::TargetPose(20, 10, 1.6f), 7);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (detector->detections() == ran && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        detectorNode->waitUntilIdle();
        EXPECT_GT(detector->detections(), ran);
        EXPECT_GT(PublishedOf("target1"), before);
    }
    // Poses the detector published for frames of the target's name.
    uint64_t PublishedOf(const char* name)
    {
        SmartPtr<AttributeList> list = graph->store().querySource("DetectorNFT5");
        uint64_t count = 0;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(list->at(i)))
                count += pose->name().equals(name) ? 1 : 0;
        return count;
    }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    std::string description;
    std::vector<IDataSet*> sets;
};

TEST_F(DetectorNodeThreads, FramesDetectOnTheWorkerWhileDataSetsComeAndGoAndResultsAreRead)
{
    IDataSet* kept = LoadedSet(0);
    IDataSet* toggled = LoadedSet(1);
    ASSERT_TRUE(detector->activateDataSet(kept));
    ASSERT_TRUE(detectorNode->setThreaded(true));

    std::atomic<bool> done{false};
    std::atomic<int> toggles{0};
    std::thread activator([&] {
        int64_t until = 1'000'000'000;
        while (!done.load())
        {
            EXPECT_TRUE(detector->activateDataSet(toggled));
            EXPECT_TRUE(detector->setTimedTarget(KitString("id-target0"), until, 50'000'000));
            EXPECT_GE(detector->activeDataSetCount(), 1);
            EXPECT_NE(detector->activeDataSet(0), nullptr);
            std::this_thread::yield();
            EXPECT_TRUE(detector->deactivateDataSet(toggled));
            EXPECT_LE(detector->timedTargets().size(), 1u);
            until += 33'333'333;
            toggles.fetch_add(1);
        }
    });
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
        while (!done.load())
        {
            SmartPtr<AttributeList> list = graph->store().querySource("DetectorNFT5");
            for (uint64_t i = 0; i < list->size(); ++i)
                if (auto* pose = TypeCast<AttributePose>(list->at(i)))
                {
                    float sum = 0;
                    for (int k = 0; k < 12; ++k)
                        sum += pose->pose()[k];
                    EXPECT_FALSE(pose->name().empty());
                    EXPECT_FALSE(std::isnan(sum));
                }
            (void)detector->detections();
            reads.fetch_add(1);
            std::this_thread::yield();
        }
    });

    FeedWhile(toggles);
    done.store(true);
    activator.join();
    reader.join();
    EXPECT_GE(detector->detections(), 4u);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(detector->activeDataSetCount(), 1);
    ExpectFoundAlone();
}

TEST_F(DetectorNodeThreads, SettingsChangeAndTheEngineIsRebuiltWhileTheWorkerDetects)
{
    ASSERT_TRUE(graph->registerFactory(MakeNaturalFeatureNodeFactory(1)));
    SmartPtr<INode> trackerNode(graph->createNode("DuridazAZO5", nullptr));
    ASSERT_NE(trackerNode, nullptr);
    IDataSet* active = LoadedSet(0);
    ASSERT_TRUE(detector->activateDataSet(active));
    IDetectorNFT5* face = detector->findInterface<IDetectorNFT5>();
    ITracker* trackerFace = detector->findInterface<ITracker>();
    IVENMMessageSender* sender = detector->findInterface<IVENMMessageSender>();
    ASSERT_TRUE(face != nullptr && trackerFace != nullptr && sender != nullptr);
    SmartPtr<UsageEventSink> sinks[2] = {SmartPtr<UsageEventSink>(new UsageEventSink()),
                                         SmartPtr<UsageEventSink>(new UsageEventSink())};
    ASSERT_TRUE(detectorNode->setThreaded(true));

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread owner([&] {
        for (int round = 0; !done.load(); ++round)
        {
            EXPECT_TRUE(face->setBudget(round % 2 == 0 ? 50 : 100));
            EXPECT_TRUE(face->setMaxSimultaneousTargets(1 + round % 2));
            EXPECT_TRUE(face->setTimeSliced(round % 3 == 1));
            EXPECT_TRUE(face->setMinInterval(round % 4 == 2 ? 1.0f : 0.0f));
            if (round % 2 == 0)
                EXPECT_TRUE(face->setTracker(trackerNode.get()));
            else
                EXPECT_TRUE(face->clearTracker());
            (void)face->getTracker();
            sender->setUsageEventQueue(round % 3 == 2 ? nullptr : sinks[round % 2].get());
            detector->setCameraName(KitString("camera-back"));
            std::this_thread::yield();
            // The engine goes and comes back under a running detection; a
            // data set made on the new one is activated (the old one's
            // database stays on the released engine's tree). A few times:
            // each load is slow under the race detector.
            if (round % 3 == 0 && round < 12)
            {
                EXPECT_TRUE(trackerFace->deinit());
                EXPECT_TRUE(trackerFace->init());
                EXPECT_TRUE(detector->deactivateDataSet(active));
                active = LoadedSet(0);
                EXPECT_TRUE(detector->activateDataSet(active));
            }
            rounds.fetch_add(1);
        }
    });
    std::atomic<uint64_t> drained{0};
    std::thread reader([&] {
        while (!done.load())
        {
            for (SmartPtr<UsageEventSink>& sink : sinks)
                drained.fetch_add(sink->takeAll().size());
            (void)detector->detections();
            std::this_thread::yield();
        }
    });

    FeedWhile(rounds);
    done.store(true);
    owner.join();
    reader.join();
    EXPECT_GE(detector->detections(), 4u);

    // Settled: the engine is there, the data set active, detections untimed.
    ASSERT_TRUE(face->setTimeSliced(false));
    ASSERT_TRUE(face->setMinInterval(0.0f));
    ASSERT_TRUE(face->clearTracker());
    EXPECT_NE(detector->state().engine(), nullptr);
    EXPECT_EQ(detector->activeDataSetCount(), 1);
    ExpectFoundAlone();
}
}

namespace
{
// The graph aborts a detector from its own thread while the owner releases
// and rebuilds the engine: the abort must never reach a released engine.
TEST_F(DetectorNodeThreads, AnAbortFromAnotherThreadNeverReachesAReleasedEngine)
{
    ITracker* trackerFace = detector->findInterface<ITracker>();
    ASSERT_NE(trackerFace, nullptr);
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        while (!done.load())
            detector->abortProcessing();
    });
    for (int round = 0; round < 200; ++round)
    {
        EXPECT_TRUE(trackerFace->deinit());
        EXPECT_TRUE(trackerFace->init());
    }
    done.store(true);
    aborter.join();
    EXPECT_NE(detector->state().engine(), nullptr);
}
}

// The tracker node on its own worker: frames handed in on the test's thread
// with poses for two data sets, while another thread activates and
// deactivates one of them, sets time windows, the working size, the mask
// switch and the event sender, and a third reads the node's counts and
// drains the usage events. Every wait is on node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;

TEST(TrackerNodeThreads, FramesRunOnTheWorkerWhileDataSetsAndSettingsChange)
{
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
    auto feeder = std::make_unique<orvex::test::KitCameraFeeder>(*graph, "camera-back", KitSize{640, 480}, nullptr);
    SmartPtr<INode> node(graph->createNode("DuridazAZO5", nullptr));
    ASSERT_TRUE(ConnectNodes(feeder->feedNode(), node.get()));
    auto* tracker = static_cast<DuridazAZO5*>(node->node());
    ASSERT_TRUE(tracker->configure(nullptr));
    const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
    publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    tracker->setEventSender(sink.get());

    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::DatasetWriter writer(extractor);
    for (const char* name : {"a", "b"})
    {
        orvex::test::DatasetTarget target;
        target.name = name;
        target.width = 32;
        target.height = 24;
        writer.add(target);
    }
    orvex::test::SignedDataSetFolder folder;
    const std::string xml = writer.write(folder.path(""), "set");
    ITracker* face = tracker->findInterface<ITracker>();
    IDataSet* sets[2] = {face->createDataSet(0), face->createDataSet(1)};
    for (IDataSet* set : sets)
        ASSERT_TRUE(set->load(StoragePath(xml.c_str(), kStorageFull)));
    ASSERT_TRUE(face->activateDataSet(sets[0]));
    ASSERT_TRUE(tracker->setThreaded(true));

    std::atomic<bool> done{false};
    std::atomic<uint64_t> events{0};
    std::thread changer([&] {
        IVisionTracker* vision = tracker->findInterface<IVisionTracker>();
        IDuridazAZO5* nft = tracker->findInterface<IDuridazAZO5>();
        for (int i = 0; !done.load(); ++i)
        {
            face->activateDataSet(sets[1]);
            face->setTimedTarget(KitString(i % 2 == 0 ? "id-a" : "id-b"), int64_t(1) << 40, 1000);
            // The camera's own size either way, so frames keep arriving.
            vision->setImageSize(i % 2 == 0 ? 0 : 640, i % 2 == 0 ? 0 : 480);
            nft->setTrackingMaskOutput(i % 3 == 0);
            nft->setFeatureBudget(true, 100, 250, 28, 8);
            tracker->setEventSender(i % 4 == 0 ? nullptr : sink.get());
            face->deactivateDataSet(sets[1]);
        }
    });
    std::thread reader([&] {
        while (!done.load())
        {
            (void)face->getActiveDataSetCount();
            SmartPtr<IDataSet> active = face->getActiveDataSet(0);
            (void)tracker->timeWindows().entries();
            (void)tracker->lastProcessingTime();
            // The windows switch targets on the worker while this reads them.
            for (TrackerImageTarget* target : static_cast<DuridazAZO5_DataSet*>(sets[0]->getDataSet())->imageTargets())
                (void)target->getEnabled();
            events += sink->takeAll().size();
        }
    });
    for (int frame = 0; frame < 40; ++frame)
    {
        for (uint16_t slot = 0; slot < 2; ++slot)
            for (const char* name : {"a", "b"})
            {
                SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
                pose->setName(name);
                pose->setSource("DetectorNFT5");
                pose->setFlags(1);
                pose->setPayload(TaggedByteArray(name, slot));
                graph->store().publish(pose.get());
            }
        const uint64_t before = tracker->completedFrames();
        feeder->step();
        tracker->waitForCompletedFrames(before + 1, 500);
    }
    done.store(true);
    changer.join();
    reader.join();
    // Quiet again: a frame with a pose for a target not yet tracked still
    // hands it over and reports it. A frame that arrives while the worker is
    // in a pass wakes nobody (the pass after the next frame takes the newest
    // one), and the busy phase may leave a pass running or about to start:
    // the worker is stopped and started again, so it is idle for this frame.
    ASSERT_TRUE(tracker->setThreaded(false));
    ASSERT_TRUE(tracker->setThreaded(true));
    tracker->setEventSender(sink.get());
    ASSERT_TRUE(face->activateDataSet(sets[1]));
    events += sink->takeAll().size();
    SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
    pose->setName("a");
    pose->setSource("DetectorNFT5");
    pose->setFlags(1);
    pose->setPayload(TaggedByteArray("a", 1));
    graph->store().publish(pose.get());
    pose = nullptr;
    const uint64_t before = tracker->completedFrames();
    feeder->step();
    ASSERT_TRUE(tracker->waitForCompletedFrames(before + 1, 10000));
    ASSERT_TRUE(tracker->stopThread());
    EXPECT_GE(sink->takeAll().size(), 1u);
    EXPECT_GT(tracker->completedFrames(), 1u);
    for (IDataSet* set : sets)
    {
        face->deactivateDataSet(set);
        ReleaseReference(set);
    }
    node = nullptr;
    feeder.reset();
    graph->tearDown();
    orvex::test::RemoveDataSetKey();
}

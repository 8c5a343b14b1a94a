// The text-recognition node on its worker thread while frames arrive on the
// feeding thread and the application sets regions and modes, pauses and
// resumes the node, reads its region and changes its filter list while
// paused; detection's line and region workers on threads of their own, and
// the node torn down while it reads (in the ThreadSanitizer set).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/TextDetection/Detector/TextRecoNode.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/ProcessorCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TextDetectorFrames.h"

using namespace VRIX;
using namespace VRIX::TextDetection;
using Roi = VRIX::TextDetection::TextRegion;

namespace
{
// The detector's network, a one-leaf character decoder and a short list:
// readings run the whole detection at little cost.
std::string WriteDatabase()
{
    orvex::test::SetUpTestFolders();
    std::vector<orvex::textdb::TrainedModel> models{
        {"rules_4trans", orvex::test::OneLeafTreeBytes({{'a', 3}}), 1}, orvex::test::TrainedDetectorModel()};
    for (const orvex::textdb::TrainedModel& m : orvex::textdb::WordListModels({u"harbour", u"quay"}))
        models.push_back(m);
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> bytes = orvex::textdb::DatabaseBytes(models, *signer);
    const std::string path = orvex::test::TestPath("threads.zip");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A recognition node reading a printed card from a camera feed, started,
// its list loaded and a reading asked for, not yet threaded.
struct ReadingNode
{
    orvex::test::ParagraphFrame card = orvex::test::MakeParagraphFrame(703);
    SmartPtr<NodeGraph> graph{orvex::test::MakeTestGraph()};
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> inode;
    TextRecoNode* node = nullptr;

    ReadingNode()
    {
        graph->registerFactory(MakeTextRecoNodeFactory());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, "camera-back", KitSize{card.image.width, card.image.height},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(stride) * y, card.image.row(y),
                                static_cast<size_t>(width));
            });
        inode = SmartPtr<INode>(graph->createNode("TextReco", nullptr));
        ConnectNodes(feeder->feedNode(), inode.get());
        node = static_cast<TextRecoNode*>(inode->node());
        const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }
    // The kit's teardown: the feed's connection would keep the node alive.
    ~ReadingNode() { graph->tearDown(); }
    bool start()
    {
        if (!node->findInterface<ITracker>()->start() ||
            !node->findInterface<WordListInterface>()->loadPackage(StoragePath(WriteDatabase().c_str(), kStorageFull)) ||
            !node->findInterface<IVisionTracker>()->setCalibration(nullptr))
            return false;
        // The 0.75 s a start waits for a focus run to settle.
        node->focus().lastRefocusTime = KitTimestamp::fromNanoseconds(0);
        auto* flag = graph->attributePool().acquire<AttributeBoolean>();
        flag->setName("start-text-reco");
        graph->store().publish(flag);
        return true;
    }
};
}

TEST(TextRecoNodeThreads, FramesArriveWhileTheWorkerReadsAndTheApplicationChangesTheNode)
{
    const orvex::test::ParagraphFrame card = orvex::test::MakeParagraphFrame(703);
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    graph->registerFactory(MakeTextRecoNodeFactory());
    orvex::test::KitCameraFeeder feeder(*graph, "camera-back", KitSize{card.image.width, card.image.height},
                                        [&](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                                            for (int32_t y = 0; y < height; ++y)
                                                std::memcpy(pixels + static_cast<int64_t>(stride) * y,
                                                            card.image.row(y), static_cast<size_t>(width));
                                        });
    SmartPtr<INode> inode(graph->createNode("TextReco", nullptr));
    ConnectNodes(feeder.feedNode(), inode.get());
    auto* node = static_cast<TextRecoNode*>(inode->node());
    const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
    publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    ASSERT_TRUE(node->findInterface<ITracker>()->start());
    ASSERT_TRUE(node->findInterface<WordListInterface>()->loadPackage(StoragePath(WriteDatabase().c_str(), kStorageFull)));
    ASSERT_TRUE(node->findInterface<IVisionTracker>()->setCalibration(nullptr));
    // The 0.75 s a start waits for a focus run to settle.
    node->focus().lastRefocusTime = KitTimestamp::fromNanoseconds(0);
    auto* flag = graph->attributePool().acquire<AttributeBoolean>();
    flag->setName("start-text-reco");
    graph->store().publish(flag);
    ASSERT_TRUE(inode->setThreaded(true));

    std::atomic<bool> done{false};
    std::thread application([&] {
        auto* vision = TypeCast<TextVisionTracker>(node->findInterface<IVisionTracker>());
        auto* control = node->findInterface<RecoControlInterface>();
        auto* filter = node->findInterface<WordFilterInterface>();
        for (int32_t i = 0; !done.load(); ++i)
        {
            vision->setRegionOfInterest(Roi{{i % 40, 600, 10, 400}}, 1 + i % 4);
            Roi region{{0, 0, 0, 0}};
            int32_t up = 0;
            vision->getRegionOfInterest(region, up);
            control->getMode();
            if (i % 8 == 0)
            {
                // Stopped as the tracker stops it: the lists change only then.
                inode->setPaused(kNodePaused);
                inode->waitUntilIdle();
                control->setMode(1 + i / 8 % 2);
                filter->add(KitWideString::fromChars(i % 16 == 0 ? "quay" : "pier"));
                inode->setPaused(kNodeRunning);
            }
            std::this_thread::yield();
        }
    });
    for (int32_t i = 0; i < 40; ++i)
    {
        feeder.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // At least one reading ran on the worker while frames came (how many
    // frames one spans depends on the machine's load: a minute at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (node->recognitionCount() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        feeder.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done.store(true);
    application.join();
    EXPECT_GE(node->recognitionCount(), 1u);
    EXPECT_TRUE(node->findInterface<ITracker>()->stop());
    EXPECT_FALSE(node->isWorkerRunning());
}

// Two processors: each reading runs the line workers and the second region
// pass on threads of their own while the application moves the region and
// switches the mode (with the node stopped, as the tracker stops it); the
// tracker stops the node while a reading runs (its worker joined before the
// engine it reads goes).
TEST(TextRecoNodeThreads, DetectionWorkersRunAndTheNodeIsTornDownDuringAReading)
{
    const orvex::test::ProcessorCountScope processors(2);
    auto reading = std::make_unique<ReadingNode>();
    ASSERT_TRUE(reading->start());
    ASSERT_TRUE(reading->inode->setThreaded(true));
    TextRecoNode* node = reading->node;
    std::atomic<bool> done{false};
    std::thread application([&] {
        auto* vision = TypeCast<TextVisionTracker>(node->findInterface<IVisionTracker>());
        auto* control = node->findInterface<RecoControlInterface>();
        for (int32_t i = 0; !done.load(); ++i)
        {
            vision->setRegionOfInterest(Roi{{i % 40, 0, 600, 480}}, 1 + i % 4);
            if (i % 8 == 0)
            {
                reading->inode->setPaused(kNodePaused);
                reading->inode->waitUntilIdle();
                control->setMode(1 + i / 8 % 2);
                reading->inode->setPaused(kNodeRunning);
            }
            std::this_thread::yield();
        }
    });
    // A first reading, then another asked for and the node torn down while
    // it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (node->recognitionCount() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        reading->feeder->step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(node->recognitionCount(), 1u);
    done.store(true);
    application.join();
    auto* flag = reading->graph->attributePool().acquire<AttributeBoolean>();
    flag->setName("start-text-reco");
    reading->graph->store().publish(flag);
    for (int32_t i = 0; i < 3; ++i)
        reading->feeder->step();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The tracker's stop: the reading aborted, the worker joined (with the
    // detection's own workers), then the engine let go.
    EXPECT_TRUE(node->findInterface<ITracker>()->stop());
    EXPECT_FALSE(node->isWorkerRunning());
    reading.reset();
}

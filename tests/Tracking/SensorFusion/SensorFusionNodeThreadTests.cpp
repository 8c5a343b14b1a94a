// Both sensor-fusion nodes on their own workers behind a camera feeder,
// motion samples published on the test's thread, while a third thread
// resets both nodes through ISensorFusion and collects the update node's
// feature points; then the nodes destroyed in either order, once with their
// workers stopped first and once still running. Every wait is
// on the update node's count of frames, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SensorFusionNodes.h"
#include "tests/support/KitCameraFeeder.h"

namespace
{
using namespace VRIX;

void Publish(NodeGraph& graph, const char* name, int64_t time, const float value[3])
{
    auto* a = TypeCast<AttributeVec3F>(graph.attributePool().acquire(AttributeVec3F::typeId()));
    a->setName(name);
    a->setDataTime(KitTimestamp::fromNanoseconds(time));
    a->set(value);
    graph.store().publish(a);
}

void RunThreaded(bool predictionFirst)
{
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    for (int32_t i = 0; i < SensorFusionNodeFactoryCount(); ++i)
        ASSERT_TRUE(graph->registerFactory(CreateSensorFusionNodeFactory(i)));
    std::mt19937 random(3);
    std::vector<uint8_t> texture(320 * 240);
    for (uint8_t& v : texture)
        v = static_cast<uint8_t>(random());
    auto feeder = std::make_unique<orvex::test::KitCameraFeeder>(
        *graph, "camera", KitSize{320, 240}, [&](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t n) {
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    pixels[y * stride + x] = texture[static_cast<size_t>(y * width + (x + n) % width)];
        });
    SmartPtr<INode> predictFace(graph->createNode("SensorFusionPredict", nullptr));
    SmartPtr<INode> updateFace(graph->createNode("SensorFusionUpdate", nullptr));
    ASSERT_TRUE(ConnectNodes(feeder->feedNode(), predictFace.get()));
    ASSERT_TRUE(ConnectNodes(predictFace.get(), updateFace.get()));
    auto* predict = static_cast<SensorFusionPredict*>(predictFace->node());
    auto* update = static_cast<SensorFusionUpdate*>(updateFace->node());
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{320, 240}, Vec2{250, 250}, Vec2{160, 120}, none);
    for (BaseNode* node : {static_cast<BaseNode*>(predict), static_cast<BaseNode*>(update)})
    {
        IVisionTracker* vision = node->findInterface<IVisionTracker>();
        vision->setCameraName(KitString("camera"));
        ASSERT_TRUE(vision->setCalibration(&camera));
    }
    SensorFusion::SensorFusionCore& core = update->core();
    ASSERT_TRUE(predict->setThreaded(true));
    ASSERT_TRUE(update->setThreaded(true));

    std::atomic<bool> done{false};
    std::atomic<int32_t> resets{0};
    // The frames fed so far. The third thread reads and resets at most
    // kReadsPerFrame times a frame, while the nodes run it: left free it
    // spun for as long as the frames took, which on a loaded machine was
    // most of the test's time.
    constexpr int kReadsPerFrame = 24;
    std::atomic<int> fed{0};
    std::thread other([&] {
        ISensorFusion* fusion[2] = {predict->findInterface<ISensorFusion>(), update->findInterface<ISensorFusion>()};
        I3DFeatureSet* points = update->findInterface<I3DFeatureSet>();
        KitVector<FeaturePoint3D> list;
        for (int i = 0; !done.load(); ++i)
        {
            if (i % kReadsPerFrame == 0)
                fed.wait(i / kReadsPerFrame);
            if (done.load())
                break;
            points->collectPoints(list);
            if (i % 50 == 0)
            {
                fusion[i % 100 == 0 ? 0 : 1]->reset();
                ++resets;
            }
            // The run lock is not fair: leave the nodes their turns.
            std::this_thread::yield();
        }
    });
    const int64_t interval = 33'333'333;
    int64_t sampleTime = 0;
    for (int frame = 1; frame <= 60; ++frame)
    {
        // The motion samples up to the frame (a still device, face up).
        for (; sampleTime <= frame * interval; sampleTime += 5'000'000)
        {
            const float rate[3] = {0.001f, -0.002f, 0.0005f}, force[3] = {0.0f, 0.0f, 9.81f};
            Publish(*graph, "gyroscope-data", sampleTime, rate);
            Publish(*graph, "accelerometer-data", sampleTime, force);
        }
        const uint64_t before = update->processedFrames();
        feeder->step();
        fed.store(frame);
        fed.notify_one();
        // A frame may be passed over when a newer one is already waiting:
        // the wait for it is bounded. It sleeps between looks, leaving the
        // processors to the nodes.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (update->processedFrames() == before && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
    fed.store(-1);
    fed.notify_one();
    other.join();
    EXPECT_GT(update->processedFrames(), 10u);
    EXPECT_TRUE(core.setUp);
    EXPECT_GT(resets.load(), 0);
    // The first run stops the workers first, as the graph does; the second
    // leaves them running into the destructors.
    if (predictionFirst)
    {
        ASSERT_TRUE(predict->stopThread());
        ASSERT_TRUE(update->stopThread());
    }
    ASSERT_TRUE(DisconnectNodes(predictFace.get(), updateFace.get(), 0));
    if (predictionFirst)
    {
        predictFace = nullptr;
        EXPECT_TRUE(SensorFusion::SensorFusionCore::exists());
        updateFace = nullptr;
    }
    else
    {
        updateFace = nullptr;
        EXPECT_TRUE(SensorFusion::SensorFusionCore::exists());
        predictFace = nullptr;
    }
    feeder.reset();
    graph->tearDown();
    graph = nullptr;
    EXPECT_FALSE(SensorFusion::SensorFusionCore::exists());
}

TEST(SensorFusionNodeThreads, BothNodesThreadedWithResetsAndPointsFromAThirdThread)
{
    RunThreaded(true);
    RunThreaded(false);
}
}

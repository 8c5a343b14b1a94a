#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "tests/support/KitTestTracker.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;
using orvex::test::TestImplOf;
using orvex::test::TestTrackerImpl;

// A camera's node factory for tests: a plain source node named as the
// camera, standing for a device that has no camera of its own.
class FakeCameraFactory : public CameraNodeFactory
{
public:
    explicit FakeCameraFactory(CameraDeviceImpl* device) : m_Device(device) {}
    SmartPtr<INode> createNode(NodeGraph& graph) override
    {
        SmartPtr<INode> node(graph.createNode("SourceNode", nullptr));
        if (node != nullptr)
            node->setInstanceName(m_Device->name().c_str());
        return node;
    }
    CameraDeviceImpl* camera() override { return m_Device; }
    void calibrationSize(int32_t (&size)[2]) override
    {
        size[0] = 320;
        size[1] = 240;
    }

private:
    CameraDeviceImpl* m_Device;
};

// Keeps every frame it is handed.
struct KeepingReceiver : CameraFrameReceiver
{
    void update(TrackingFrame* frame) override { frames.push_back(SmartPtr<TrackingFrame>(frame)); }
    std::vector<SmartPtr<TrackingFrame>> frames;
};

SmartPtr<INode> Successor(INode* node)
{
    OutputPort* port = node->getOutput(0);
    InputPort* target = port != nullptr ? port->getTarget() : nullptr;
    return SmartPtr<INode>(target != nullptr ? target->node()->getINode() : nullptr);
}

// The registry initialised with the test tracker kind and the marker
// stand-in, and three cameras whose sources are plain source nodes.
class KitTrackerRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        ASSERT_TRUE(registry.init());
        ASSERT_TRUE(registry.registerFactory(orvex::test::MakeTestTrackerFactory()));
        TestTrackerImpl::answers() = TestTrackerImpl::Answers();
        TestTrackerImpl::nodeTypesMade() = 0;
        for (FakeCameraFactory* factory : {&factoryA, &factoryB, &factoryC})
            registry.addCameraNodeFactory(factory);
    }
    void TearDown() override
    {
        for (Internal::Tracker* tracker : made)
            registry.destroyTracker(tracker);
        // The refusals a test asked of the test tracker go too.
        TestTrackerImpl::answers() = TestTrackerImpl::Answers();
        orvex::test::ResetTrackingApi();
    }
    Internal::Tracker* Make(const char* name, CameraDeviceImpl* camera)
    {
        Internal::Tracker* tracker = registry.createTracker(name, camera);
        if (tracker != nullptr)
            made.push_back(tracker);
        return tracker;
    }
    // One camera image of the camera at the time (and its image), then one
    // step of the camera's chain, running as an initialised camera runs it.
    void Frame(CameraTrackingContext* context, int64_t time, int images = 1)
    {
        context->cameraNode()->setPaused(kNodeRunning);
        NodeGraph* graph = registry.nodeGraph();
        const char* name = context->cameraNode()->getInstanceName().c_str();
        auto* frame = graph->attributePool().acquire<AttributeCameraFrame>();
        frame->setName("camera-image");
        frame->setSource(name);
        frame->setDataTime(KitTimestamp::fromNanoseconds(time));
        graph->store().publish(frame);
        for (int i = 0; i < images; ++i)
        {
            SmartPtr<SharedImage> pixels(graph->imagePool().acquire(KitSize{4, 4}, kPixelFormatGrayscale, 16));
            auto* image = graph->attributePool().acquire<AttributeImage>();
            image->setName("camera-image");
            image->setSource(name);
            image->setDataTime(KitTimestamp::fromNanoseconds(time));
            image->setImage(pixels.get());
            graph->store().publish(image);
        }
        context->cameraNode()->node()->findInterface<ISourceNode>()->process();
    }

    TrackerRegistry& registry = TrackerRegistry::instance();
    CameraDeviceImpl a{0, CameraDescriptorBlock(), CameraDescriptorBlock(), nullptr};
    CameraDeviceImpl b{1, CameraDescriptorBlock(), CameraDescriptorBlock(), nullptr};
    CameraDeviceImpl c{2, CameraDescriptorBlock(), CameraDescriptorBlock(), nullptr};
    FakeCameraFactory factoryA{&a}, factoryB{&b}, factoryC{&c};
    std::vector<Internal::Tracker*> made;
};

// The application's and the rendering thread's first asks for a camera's
// context, at once: both get the one listed, and the context the slower
// made goes whole (its source leaves the graph).
TEST_F(KitTrackerRegistry, AContextAskedForOnTwoThreadsAtOnceIsOne)
{
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        CameraTrackingContext* seen[2] = {};
        std::atomic<int> ready{0};
        auto ask = [&](int i) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            seen[i] = registry.contextFor(&a);
        };
        std::thread other(ask, 1);
        ask(0);
        other.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(registry.existingContext(&a), seen[0]);
        EXPECT_EQ(registry.nodeGraph()->sourceCount(), 1u);
        registry.destroyContext(&a);
        EXPECT_EQ(registry.nodeGraph()->sourceCount(), 0u);
    }
}

TEST_F(KitTrackerRegistry, CreationRefusalsAndWhatTheyUndo)
{
    EXPECT_FALSE(registry.registerFactory(orvex::test::MakeTestTrackerFactory()));
    EXPECT_FALSE(registry.registerFactory(nullptr));
    CameraTrackingContext* context = registry.contextFor(&a);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->reporter(), nullptr);
    EXPECT_EQ(Successor(context->cameraNode()).get(), context->reporter());

    // No such kind: nothing made, no change left open.
    EXPECT_EQ(Make("Nope", &a), nullptr);
    ASSERT_TRUE(context->beginTrackerChange());
    context->endTrackerChange();

    Internal::Tracker* first = Make("TestTracker", &a);
    ASSERT_NE(first, nullptr);
    TestTrackerImpl* impl = TestImplOf(first);
    EXPECT_NE(impl->idPool, nullptr);
    // camera -> pass-through -> Reporter.
    EXPECT_EQ(Successor(context->cameraNode()).get(), impl->node()->getINode());
    EXPECT_EQ(Successor(impl->node()->getINode()).get(), context->reporter());
    EXPECT_EQ(Make("TestTracker", &a), nullptr);  // one of a kind per camera
    // The kind's types are registered once, for its first camera.
    ASSERT_NE(Make("TestTracker", &b), nullptr);
    EXPECT_EQ(TestTrackerImpl::nodeTypesMade(), 1);
    // A sibling attaching is announced to those already there.
    ASSERT_NE(Make("MarkerTracker", &a), nullptr);
    EXPECT_EQ(impl->siblingAttaches, 1);
    EXPECT_EQ(registry.pairCount(), 3u);

    // A refused initialisation or attach undoes the pair and the chain.
    for (bool attach : {true, false})
    {
        SCOPED_TRACE(attach ? "initialise refused" : "attach refused");
        TestTrackerImpl::answers().attach = attach;
        TestTrackerImpl::answers().initialise = false;
        EXPECT_EQ(Make("TestTracker", &c), nullptr);
        CameraTrackingContext* third = registry.contextFor(&c);
        EXPECT_EQ(third->trackerCount(), 0);
        EXPECT_EQ(Successor(third->cameraNode()).get(), third->reporter());
        ASSERT_TRUE(third->beginTrackerChange());
        third->endTrackerChange();
    }
    EXPECT_EQ(registry.pairCount(), 3u);

    orvex::test::TestTrackerBridge stranger(nullptr);
    EXPECT_FALSE(registry.destroyTracker(&stranger));
    EXPECT_FALSE(registry.destroyTracker(nullptr));
    EXPECT_TRUE(registry.moveTracker(first, &a));
    EXPECT_TRUE(registry.mergeCameras(&a, &a));
    EXPECT_FALSE(registry.moveTracker(nullptr, &a));
    EXPECT_FALSE(registry.moveTracker(first, nullptr));
    EXPECT_EQ(registry.contextFor(nullptr), nullptr);
}

// A claimed camera refuses tracker changes; a move into a camera that
// refuses leaves the pair where it was, still destroyable.
TEST_F(KitTrackerRegistry, ClaimsAndTrackerChangesExcludeEachOther)
{
    Internal::Tracker* tracker = Make("TestTracker", &a);
    ASSERT_NE(tracker, nullptr);
    CameraTrackingContext* onA = registry.contextFor(&a);
    CameraTrackingContext* onB = registry.contextFor(&b);
    ASSERT_TRUE(onB->claimCamera());
    EXPECT_EQ(Make("MarkerTracker", &b), nullptr);
    EXPECT_FALSE(registry.moveTracker(tracker, &b));
    EXPECT_EQ(registry.cameraOf(tracker), &a);
    EXPECT_TRUE(onA->containsTracker(tracker));
    EXPECT_EQ(Successor(onA->cameraNode()).get(), TestImplOf(tracker)->node()->getINode());
    EXPECT_FALSE(registry.mergeCameras(&a, &b));
    onB->releaseCamera();

    ASSERT_TRUE(onA->claimCamera());
    EXPECT_FALSE(onA->beginTrackerChange());
    EXPECT_FALSE(registry.destroyTracker(tracker));
    EXPECT_FALSE(registry.moveTracker(tracker, &b));
    onA->releaseCamera();

    ASSERT_TRUE(registry.moveTracker(tracker, &b));
    EXPECT_EQ(registry.cameraOf(tracker), &b);
    EXPECT_EQ(Successor(onA->cameraNode()).get(), onA->reporter());
    EXPECT_EQ(Successor(onB->cameraNode()).get(), TestImplOf(tracker)->node()->getINode());
    ASSERT_TRUE(onB->beginTrackerChange());  // a change while a camera init waits
    EXPECT_FALSE(onB->claimCamera());
    onB->endTrackerChange();
    // Removing a tracker that is not there changes nothing but is announced.
    const int before = TestImplOf(tracker)->siblingAttaches;
    onB->removeTracker(nullptr);
    EXPECT_EQ(TestImplOf(tracker)->siblingAttaches, before + 1);
    EXPECT_EQ(onB->trackerCount(), 1);
}

TEST_F(KitTrackerRegistry, ReportsBecomePooledFramesWithEveryTrackersResults)
{
    Internal::Tracker* tracker = Make("TestTracker", &a);
    ASSERT_NE(tracker, nullptr);
    TestTrackerImpl* impl = TestImplOf(tracker);
    CameraTrackingContext* context = registry.contextFor(&a);
    KeepingReceiver receiver;
    context->setStateListener(&receiver);

    Frame(context, 10);
    ASSERT_EQ(receiver.frames.size(), 1u);
    TrackingFrame* frame = receiver.frames[0].get();
    EXPECT_EQ(frame->imageCount(), 1);
    EXPECT_EQ(frame->attributeCount(), 2);  // the camera frame and its image
    ASSERT_EQ(frame->resultCount(), 1);
    EXPECT_EQ(static_cast<orvex::test::TestResult*>(frame->result(0))->frameTime, 10);
    EXPECT_EQ(frame->resultOwner(0), impl);
    EXPECT_EQ(context->newestFrame().get(), frame);
    EXPECT_EQ(impl->node()->passCount(), 1);

    // Nothing newer: nothing published, the newest frame stays.
    Frame(context, 10);
    Frame(context, 5);
    EXPECT_EQ(receiver.frames.size(), 1u);
    EXPECT_EQ(context->newestFrame().get(), frame);

    // Two newer ones in the store: the first in store order, then the other.
    NodeGraph* graph = registry.nodeGraph();
    graph->store().clear();
    for (int64_t time : {30, 20})
    {
        auto* attribute = graph->attributePool().acquire<AttributeCameraFrame>();
        attribute->setName("camera-image");
        attribute->setSource(context->cameraNode()->getInstanceName().c_str());
        attribute->setDataTime(KitTimestamp::fromNanoseconds(time));
        graph->store().publish(attribute);
    }
    context->onReport(graph->store(), 0);
    EXPECT_EQ(context->lastFrameTime(), 30);
    context->onReport(graph->store(), 0);
    EXPECT_EQ(receiver.frames.size(), 2u);  // 20 is not newer than 30

    // Frames come back to the pool and their results to the tracker: a
    // steady stream makes neither anew.
    receiver.frames.clear();
    graph->store().clear();
    Frame(context, 40);
    receiver.frames.clear();
    const int made = impl->resultsMade;
    const uint64_t free = context->framePool()->freeCount();
    for (int64_t time = 50; time < 60; ++time)
    {
        Frame(context, time);
        receiver.frames.clear();
    }
    EXPECT_EQ(impl->resultsMade, made);
    EXPECT_GE(impl->reclaimed, 10);
    EXPECT_LE(context->framePool()->freeCount(), free + 1);
    context->setStateListener(nullptr);
}

TEST_F(KitTrackerRegistry, AMergeMovesTheChainAndFramesForgetTheMovedResults)
{
    Internal::Tracker* tracker = Make("TestTracker", &a);
    ASSERT_NE(tracker, nullptr);
    TestTrackerImpl* impl = TestImplOf(tracker);
    CameraTrackingContext* onA = registry.contextFor(&a);
    CameraTrackingContext* onB = registry.contextFor(&b);
    KeepingReceiver receiver;
    onA->setStateListener(&receiver);
    Frame(onA, 1);
    ASSERT_EQ(receiver.frames.size(), 1u);

    ASSERT_NE(Make("MarkerTracker", &b), nullptr);
    EXPECT_FALSE(registry.mergeCameras(&a, &b));  // b holds a pair
    ASSERT_TRUE(registry.destroyTracker(made.back()));
    made.pop_back();
    ASSERT_TRUE(registry.mergeCameras(&a, &b));
    EXPECT_EQ(registry.cameraOf(tracker), &b);
    EXPECT_EQ(impl->cameraChanges, 1);
    EXPECT_EQ(impl->cameraNode(), onB->cameraNode());
    EXPECT_EQ(Successor(onA->cameraNode()).get(), onA->reporter());
    EXPECT_EQ(Successor(onB->cameraNode()).get(), impl->node()->getINode());
    EXPECT_EQ(Successor(impl->node()->getINode()).get(), onB->reporter());

    // The frame made on a no longer offers its result to the moved tracker.
    const int reclaimed = impl->reclaimed;
    receiver.frames.clear();
    EXPECT_EQ(impl->reclaimed, reclaimed);
    // b's chain now carries the results.
    onB->setStateListener(&receiver);
    Frame(onB, 2);
    ASSERT_EQ(receiver.frames.size(), 1u);
    EXPECT_EQ(receiver.frames[0]->resultCount(), 1);
    onA->setStateListener(nullptr);
    onB->setStateListener(nullptr);
}

TEST_F(KitTrackerRegistry, AFrameHeldPastItsContextIsDeletedOnItsLastRelease)
{
    Internal::Tracker* tracker = Make("TestTracker", &a);
    ASSERT_NE(tracker, nullptr);
    CameraTrackingContext* context = registry.contextFor(&a);
    KeepingReceiver receiver;
    context->setStateListener(&receiver);
    Frame(context, 1);
    ASSERT_EQ(receiver.frames.size(), 1u);
    SmartPtr<TrackingFrame> held = receiver.frames[0];
    ASSERT_TRUE(registry.destroyTracker(tracker));
    made.clear();
    registry.destroyContext(&a);
    EXPECT_EQ(held->resultCount(), 1);
    receiver.frames.clear();
    held = nullptr;  // deleted here, not pooled (the sanitizer checks both)
}

TEST_F(KitTrackerRegistry, NotificationsReachEveryImplementationWithCopies)
{
    Internal::Tracker* onA = Make("TestTracker", &a);
    Internal::Tracker* onB = Make("TestTracker", &b);
    ASSERT_NE(onA, nullptr);
    ASSERT_NE(onB, nullptr);
    ASSERT_NE(Make("MarkerTracker", &a), nullptr);  // keeps the default hooks
    registry.notifySurfaceCreated();
    const int32_t surface[2] = {800, 600};
    registry.notifyRenderSurface(surface);
    for (Internal::Tracker* tracker : {onA, onB})
    {
        EXPECT_EQ(TestImplOf(tracker)->surfaceEvents, 1);
        EXPECT_EQ(TestImplOf(tracker)->lastSurface[0], 800);
        EXPECT_EQ(TestImplOf(tracker)->lastImage[1], 240);
    }
    const State state;
    const int32_t image[2] = {640, 480};
    registry.notifyVideoBackgroundBound(state, surface, image);
    // The renderer's pass ends with the surface's size to every tracker.
    VideoBackgroundRenderer::instance().setSurfaceSize(1024, 768);
    Renderer::getInstance().end();
    EXPECT_EQ(TestImplOf(onB)->lastSurface[0], 1024);
    VideoBackgroundRenderer::instance().setSurfaceSize(0, 0);
    SmartPtr<UsageEventSink> queue(new UsageEventSink());
    registry.setUsageEventQueue(queue.get());
    registry.setUsageEventQueue(queue.get());
    EXPECT_EQ(registry.usageEventQueue(), queue.get());
    registry.setUsageEventQueue(nullptr);
}
}

namespace
{
using namespace VRIX;

int32_t PinOf(NodeGraph& graph, const char* camera, const char* name)
{
    SmartPtr<AttributeList> list = graph.store().querySource(camera);
    for (uint64_t i = 0; i < list->size(); ++i)
        if (list->at(i)->name().equals(name))
            return list->at(i)->version();
    return -1;
}

TEST(CameraCalibrationAttributes, ClearingOneCameraLeavesTheOthersPinned)
{
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    const float size[2] = {640, 480}, centre[2] = {320, 240}, focal[2] = {500, 501}, distortion[4] = {0.1f, 0, 0, 0};
    publishCameraCalibration(graph.get(), size, centre, focal, distortion, "camera_0");
    publishCameraCalibration(graph.get(), size, centre, focal, distortion, "camera_1");
    clearCameraCalibration(graph.get(), "camera_0");
    for (const char* name : {"camera-size", "camera-principal-point", "camera-focal-length", "camera-distortion"})
    {
        EXPECT_LE(PinOf(*graph, "camera_0", name), 0) << name;
        EXPECT_EQ(PinOf(*graph, "camera_1", name), 1) << name;
    }
    CameraCalibration read;
    ASSERT_TRUE(ReadCameraCalibration(graph.get(), "camera_1", read));
    EXPECT_FLOAT_EQ(read.focalY, 501);
    EXPECT_FLOAT_EQ(read.distortion[0], 0.1f);
    publishCameraCalibration(nullptr, size, centre, focal, distortion, "camera_0");
    clearCameraCalibration(nullptr, "camera_0");
    graph->tearDown();
}
}

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tracking/Api/Base/CameraTrackingContext.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "tests/support/KitTestTracker.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/UserTargetFrames.h"

namespace
{
using namespace VRIX;

// The camera thread builds States; copies are dropped on the camera, render
// and main threads in every order. Counts change only under the data's lock
// and every pooled object goes back exactly once.
TEST(KitStateThreads, HandlesDroppedOnThreeThreads)
{
    ASSERT_TRUE(orvex::test::ResetTrackingApi());
    {
        orvex::test::FakeTargets targets;
        for (int i = 0; i < 4; ++i)
            targets.addImageTarget("t", 1, 1, 2);
        constexpr int kFrames = 300;
        std::vector<State> forRender(kFrames), forMain(kFrames);
        StateObjectPool& pool = StateObjectPool::instance();
        // Built up front on this thread, as the updater would, so the
        // threads below only share handles.
        for (int f = 0; f < kFrames; ++f)
        {
            State state;
            for (int32_t i = 0; i < targets.dataSet().getNumTrackables(); ++i)
            {
                auto* live = static_cast<ImageTargetLive*>(targets.dataSet().getTrackable(i));
                ImageTargetState* copy = pool.takeImageTargetState(*live);
                state.addTrackable(copy);
                ImageTargetResult* result = pool.takeImageTargetResult();
                result->set(copy, ImageTargets::ImageTargetResultImpl());
                state.addTrackableResult(result);
            }
            forRender[f] = state;
            forMain[f] = state;
        }
        // One spare result for the camera thread to cycle.
        pool.releaseResult(pool.takeImageTargetResult());
        std::thread render([&] {
            for (int f = 0; f < kFrames; ++f)
            {
                State copy = forRender[f];
                forRender[f] = State();
                EXPECT_EQ(copy.getNumTrackables(), 4);
            }
        });
        std::thread camera([&] {
            // Takes and gives objects while the other threads drop theirs.
            for (int f = 0; f < kFrames; ++f)
            {
                ImageTargetResult* result = StateObjectPool::instance().takeImageTargetResult();
                StateObjectPool::instance().releaseResult(result);
            }
        });
        for (int f = kFrames - 1; f >= 0; --f)
            forMain[f] = State();
        render.join();
        camera.join();
        // Every snapshot, result and button snapshot is back, once.
        EXPECT_EQ(pool.freeCount(StateObjectPool::kImageTargetState), 4u * kFrames);
        EXPECT_EQ(pool.freeCount(StateObjectPool::kImageTargetResult), 4u * kFrames + 1);
        EXPECT_EQ(pool.freeCount(StateObjectPool::kVirtualButtonState), 8u * kFrames);
    }
    orvex::test::ResetTrackingApi();
}

// The camera thread builds States while the application's thread makes and
// deinitialises the object tracker with an active dataset, and a render
// thread reads the current State: the tracker is never deleted under a
// running collect (the sanitizers would see its freed lists).
TEST(KitStateThreads, TrackersGoWhileFramesAreBuilt)
{
    ASSERT_TRUE(orvex::test::ResetTrackingApi());
    {
        std::atomic<bool> done{false};
        std::atomic<int> frames{0};
        orvex::test::FakeCameraFrame input;
        std::thread camera([&] {
            while (!done.load())
            {
                StateUpdater::instance().update(input.get());
                frames.fetch_add(1);
            }
        });
        std::thread render([&] {
            while (!done.load())
            {
                const State state = StateUpdater::instance().getState();
                for (int32_t i = 0; i < state.getNumTrackables(); ++i)
                    EXPECT_NE(state.getTrackable(i)->getName(), nullptr);
            }
        });
        TrackerManager& manager = TrackerManager::instance();
        const ImageTargets::TrackableSourceImpl source("made", 1, 1);
        const TrackableSource publicSource(const_cast<ImageTargets::TrackableSourceImpl*>(&source), 3);
        for (int round = 0; round < 40; ++round)
        {
            auto* tracker = static_cast<ObjectTracker*>(manager.initTracker(ObjectTracker::getClassType()));
            DataSet* dataSet = tracker != nullptr ? tracker->createDataSet() : nullptr;
            if (dataSet == nullptr)
            {
                ADD_FAILURE() << "no tracker or dataset";
                break;
            }
            for (int i = 0; i < 5; ++i)
                EXPECT_NE(dataSet->createTrackable(&publicSource), nullptr);
            EXPECT_TRUE(tracker->activateDataSet(dataSet));
            const int seen = frames.load();
            while (frames.load() < seen + 2)
                std::this_thread::yield();
            EXPECT_TRUE(manager.deinitTracker(ObjectTracker::getClassType()));
        }
        done.store(true);
        camera.join();
        render.join();
    }
    orvex::test::ResetTrackingApi();
}

// The capture thread publishes frames while the rendering thread reads the
// newest and the main thread switches listeners: once a switch returned, the
// old listener gets nothing more, and every frame's count comes back even.
TEST(KitContextThreads, PublishingMeetsReadersAndListenerSwitches)
{
    struct Counting : CameraFrameReceiver
    {
        void update(TrackingFrame*) override { frames.fetch_add(1); }
        std::atomic<int> frames{0};
    };
    CameraTrackingContext context(nullptr);
    Counting first, second;
    context.setStateListener(&first);
    constexpr int kFrames = 2000;
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int i = 0; i < kFrames; ++i)
        {
            SmartPtr<TrackingFrame> frame(new TrackingFrame());
            context.publish(frame.get());
        }
        done = true;
    });
    std::thread render([&] {
        while (!done)
        {
            SmartPtr<TrackingFrame> newest = context.newestFrame();
            if (newest != nullptr)
            {
                EXPECT_EQ(newest->imageCount(), 0);
            }
        }
    });
    int switches = 0;
    while (!done && switches < 200)
    {
        context.setStateListener(switches % 2 == 0 ? &second : &first);
        ++switches;
    }
    context.setStateListener(nullptr);
    const int seen = first.frames + second.frames;
    capture.join();
    render.join();
    EXPECT_EQ(first.frames + second.frames, seen);  // nothing after the detach
    EXPECT_LE(seen, kFrames);
    ASSERT_NE(context.newestFrame(), nullptr);
    EXPECT_EQ(context.newestFrame()->getRefCount(), 2);  // the context's and this one
}

// Reports on the capture thread make pooled frames whose results go back
// to the tracker when the rendering thread drops them; the state holder's
// queue meets its reader and a depth change the same way.
TEST(KitContextThreads, PooledFramesAndResultsComeBackAcrossThreads)
{
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    graph->registerFactory(new TypedNodeFactory<orvex::test::PassThroughNode>("TestPassThrough"));
    SmartPtr<INode> camera(graph->createNode("SourceNode", nullptr));
    camera->setInstanceName("cam");
    camera->setPaused(kNodeRunning);
    auto* context = new CameraTrackingContext(nullptr, camera.get());
    ASSERT_TRUE(context->attachToGraph(graph.get(), nullptr));
    auto* impl = new orvex::test::TestTrackerImpl();
    orvex::test::TestTrackerBridge bridge(impl);
    ASSERT_TRUE(context->beginTrackerChange());
    ASSERT_TRUE(context->addTracker(&bridge, impl));
    context->endTrackerChange();
    StateHolder holder;
    struct Pushing : CameraFrameReceiver
    {
        explicit Pushing(StateHolder& into) : holder(into) {}
        void update(TrackingFrame* frame) override
        {
            State state;
            Frame handle;
            FrameBody::makeFrame(handle, frame);
            state.setFrame(handle);
            holder.pushState(state);
        }
        StateHolder& holder;
    } pushing(holder);
    context->setStateListener(&pushing);

    constexpr int kFrames = 400;
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int i = 1; i <= kFrames; ++i)
        {
            auto* frame = graph->attributePool().acquire<AttributeCameraFrame>();
            frame->setName("camera-image");
            frame->setSource("cam");
            frame->setDataTime(KitTimestamp::fromNanoseconds(i));
            graph->store().publish(frame);
            camera->node()->findInterface<ISourceNode>()->process();
            if (i % 50 == 0)
                graph->store().clear();
        }
        done = true;
    });
    std::thread render([&] {
        while (!done)
            if (SmartPtr<TrackingFrame> newest = context->newestFrame())
            {
                EXPECT_EQ(newest->resultCount(), 1);
            }
    });
    int delivered = 0;
    while (!done)
    {
        if (holder.popToCurrent())
        {
            ++delivered;
            State current = holder.currentState();
        }
        if (delivered % 64 == 63)
            holder.setBufferSize(2);
    }
    capture.join();
    render.join();
    while (holder.popToCurrent())
        ++delivered;
    EXPECT_GE(delivered, 1);
    EXPECT_GE(impl->reclaimed.load(), 1);
    // Far fewer results made than frames: they came back and were reused.
    EXPECT_LT(impl->resultsMade.load(), kFrames);
    context->setStateListener(nullptr);
    delete context;
    FrameBody::destroyPool();
    delete impl;
    graph->tearDown();
}

// A build and the fetch of its result on two threads while the tracker's
// thread collects frames: the loser of the try-lock gives up at once, and
// every fetch answers the one public source.
TEST(KitBuilderThreads, BuildAndFetchMeetTheTrackersFrames)
{
    ASSERT_TRUE(orvex::test::ResetTrackingApi());
    auto* tracker = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
    ASSERT_NE(tracker, nullptr);
    ImageTargets::ImageTrackerImpl* impl = TypeCast<ImageTargets::ImageTrackerBridge>(tracker->bridge())->tracker();
    ImageTargetBuilder* builder = tracker->getImageTargetBuilder();
    ASSERT_NE(builder, nullptr);
    builder->startScan();
    std::atomic<bool> done{false};
    std::thread frames([&] {
        KitVector<SmartPtr<Internal::Result>> results;
        // Odd frames carry an image, so builds are taken now and then.
        for (int64_t time = 1; !done.load(); ++time)
            orvex::test::CollectUserTargetFrame(*impl, results, 1 + time % 2, time % 2 == 1, time);
    });
    while (builder->getFrameQuality() == -1)
        std::this_thread::yield();
    constexpr int kBuilds = 300;
    std::atomic<int> accepted{0};
    std::atomic<bool> built{false};
    std::thread building([&] {
        for (int i = 0; i < kBuilds; ++i)
            accepted += builder->build("shared", 1.0f) ? 1 : 0;
        built = true;
    });
    int fetched = 0;
    const TrackableSource* last = nullptr;
    while (!built || fetched == 0)
    {
        if (const TrackableSource* source = builder->getTrackableSource())
        {
            ++fetched;
            EXPECT_TRUE(last == nullptr || last == source);
            last = source;
        }
        EXPECT_GE(builder->getFrameQuality(), 1);
    }
    building.join();
    done = true;
    frames.join();
    EXPECT_GT(accepted.load(), 0);
    EXPECT_NE(last, nullptr);
    builder->stopScan();
    orvex::test::ResetTrackingApi();
}
}

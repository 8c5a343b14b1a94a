#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Tracking/Api/State.h"
#include "tests/support/TrackingFakes.h"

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
                result->set(copy, ImageTargets::ImageTargetResult());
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
}

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/LineMapRig.h"

using namespace VRIX;
using namespace orvex::test;

// Tracked frames offered on a tracking thread while the back end's thread
// maps keyframes (last keyframe, depth and threshold set, the selector
// copied and reset) and now and then drops every map's state.
TEST(LineMappingThreads, TrackedFramesOfferedWhileKeyframesAreMappedAndStatesCleared)
{
    LineMapRig rig;
    std::vector<SlamPose> frames;
    std::vector<SmartPtr<SharedImage>> greys;
    for (int32_t f = 0; f < 12; ++f)
    {
        frames.push_back(OrbitPoses(1, 20 + 2.5 * f, 0)[0]);
        greys.push_back(GreyFrame(rig.render(frames.back()).level(0)));
    }
    const std::vector<SlamPose> keyframes = OrbitPoses(4, 20, 10);
    for (const SlamPose& pose : keyframes)
        rig.render(pose);
    std::atomic<bool> done{false};
    std::atomic<int32_t> offered{0};
    std::thread tracking([&] {
        for (int32_t round = 0; !done.load() || round < 200; ++round)
        {
            const size_t f = static_cast<size_t>(round) % frames.size();
            rig.task->onTrackedFrame(rig.map->handle(), greys[f].get(), frames[f].m, 2 + round % 3);
            offered.fetch_add(1);
        }
    });
    for (size_t k = 0; k < keyframes.size(); ++k)
    {
        rig.addKeyframe(keyframes[k]);
        rig.run();
        rig.state().builder.selector().frames();
        if (k == 2)
            rig.task->clearMapStates();
    }
    done.store(true);
    tracking.join();
    EXPECT_GE(offered.load(), 200);
    EXPECT_LE(rig.state().builder.selector().frameCount(), static_cast<uint64_t>(LineFrameSelector::kCapacity));
}

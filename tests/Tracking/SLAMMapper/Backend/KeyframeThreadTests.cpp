// Keyframes are built on tracking threads while the back end adds them to
// the map: only the keyframe table's next id is shared.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"

namespace
{
using namespace VRIX;

TEST(KeyframeThreads, TrackingThreadsBuildKeyframesWhileTheBackEndAddsThem)
{
    SLAMMap map(1, 1);
    CameraCalibration calibration;
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    constexpr int kPerThread = 300;
    std::mutex queueLock;
    std::vector<SmartPtr<Keyframe>> queue;
    std::vector<std::thread> builders;
    for (int t = 0; t < 2; ++t)
        builders.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
            {
                SmartPtr<Keyframe> keyframe =
                    map.keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, calibration, pose, nullptr, 1);
                std::lock_guard<std::mutex> guard(queueLock);
                queue.push_back(keyframe);
            }
        });
    // The back end: takes what was built and adds it, until all have come.
    int added = 0;
    std::set<uint16_t> ids;
    while (added < 2 * kPerThread)
    {
        std::vector<SmartPtr<Keyframe>> taken;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            taken.swap(queue);
        }
        for (const SmartPtr<Keyframe>& keyframe : taken)
        {
            ASSERT_TRUE(keyframe);
            EXPECT_TRUE(map.keyframes.add(keyframe));
            ids.insert(keyframe->handle.id);
            ++added;
        }
        if (taken.empty())
            std::this_thread::yield();
    }
    for (std::thread& builder : builders)
        builder.join();
    EXPECT_EQ(ids.size(), size_t(2 * kPerThread));
    EXPECT_EQ(map.keyframes.currentCount, 2 * kPerThread);
    EXPECT_EQ(map.keyframes.nextId(), 2 * kPerThread);
    EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
}
}

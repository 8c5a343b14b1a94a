#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "tests/support/CrowdFloorFixtures.h"

namespace crowd_thread_tests
{
// 200 agents on an open 30 x 30 floor with a few pillars, walking to the
// mirrored place across it, 90 steps; obstacles of both shapes in the way.
std::vector<std::array<float, 3>> Walk(const orvex::test::CrowdFloor& floor)
{
    CrowdManager crowd;
    EXPECT_TRUE(crowd.CreateTables(4));
    EXPECT_TRUE(crowd.AttachMesh(floor.mesh, nullptr, 4096, 0.3f));
    CrowdAgentSettings settings;
    settings.radius = 0.3f;
    std::vector<CrowdAgentHandle> agents;
    for (int i = 0; i < 200; ++i)
    {
        const float p[3] = {1.0f + (i % 20) * 1.4f, 0.0f, 1.0f + (i / 20) * 1.2f};
        const float target[3] = {29.0f - (i % 20) * 1.4f, 0.0f, 29.0f - (i / 20) * 1.2f};
        settings.priority = static_cast<uint8_t>(i % 3);
        const CrowdAgentHandle handle = crowd.AddAgent(p, settings);
        EXPECT_GE(handle, 0);
        crowd.RequestMoveTarget(handle, target);
        agents.push_back(handle);
    }
    const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float half[3] = {0.8f, 1.0f, 0.8f};
    CrowdObstacleHandle capsule = crowd.AddCrowdObstacle(), box = crowd.AddCrowdObstacle();
    crowd.SetObstacleCapsule(capsule, half, axes[0], axes[1], axes[2]);
    crowd.SetObstacleBox(box, half, axes[0], axes[1], axes[2]);
    const float c0[3] = {12, 1, 15}, c1[3] = {18, 1, 15}, v0[3] = {0.5f, 0, 0}, v1[3] = {-0.5f, 0, 0};
    crowd.SetObstaclePose(capsule, c0, v0);
    crowd.SetObstaclePose(box, c1, v1);
    for (int frame = 0; frame < 90; ++frame)
        crowd.CrowdUpdate(1.0f / 30.0f);
    EXPECT_EQ(CrowdManager::SliceCount(200, GetJobQueueThreadCount()), crowd.GetLastSliceCount());
    std::vector<std::array<float, 3>> positions;
    for (CrowdAgentHandle handle : agents)
    {
        const float* p = crowd.GetAgent(handle)->position;
        positions.push_back({p[0], p[1], p[2]});
    }
    return positions;
}

// The job passes on 3 workers give the positions of the passes on none.
TEST(CrowdThreads, ThreeWorkersMoveTheCrowdAsNone)
{
    orvex::test::CrowdFloor floor;
    ASSERT_TRUE(orvex::test::BuildCrowdFloor(floor, 3, 3, 10.0f, 1.0f, [](int x, int z) {
        return !((x == 8 || x == 21) && (z == 10 || z == 19));
    }));
    const std::vector<std::array<float, 3>> alone = Walk(floor);
    CreateJobQueue(3);
    const std::vector<std::array<float, 3>> threaded = Walk(floor);
    DestroyJobQueue();
    ASSERT_EQ(alone.size(), threaded.size());
    for (size_t i = 0; i < alone.size(); ++i)
        EXPECT_EQ(alone[i], threaded[i]) << i;
}
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "tests/support/CrowdFloorFixtures.h"

namespace crowd_tests
{
using orvex::test::CrowdFloor;

class CrowdTest : public ::testing::Test
{
protected:
    // Two islands of unit cells, x 0..10 and x 19..30 at z 0..4, in three
    // tiles of 10; links are the tests' own.
    void Islands()
    {
        ASSERT_TRUE(orvex::test::BuildCrowdFloor(floor, 3, 1, 10.0f, 1.0f,
                                                 [](int x, int z) { return z < 4 && (x < 10 || x >= 19); }));
        Attach();
    }
    // An open strip x 0..30, z 0..4.
    void Strip()
    {
        ASSERT_TRUE(orvex::test::BuildCrowdFloor(floor, 3, 1, 10.0f, 1.0f, [](int, int z) { return z < 4; }));
        Attach();
    }
    void Attach()
    {
        ASSERT_TRUE(crowd.CreateTables(4));
        ASSERT_TRUE(crowd.AttachMesh(floor.mesh, nullptr, 4096, 0.25f));
    }
    CrowdAgentHandle Add(float x, float z, const CrowdAgentSettings& settings = CrowdAgentSettings())
    {
        const float p[3] = {x, 0.0f, z};
        return crowd.AddAgent(p, settings);
    }
    bool Request(CrowdAgentHandle handle, float x, float z)
    {
        const float p[3] = {x, 0.0f, z};
        return crowd.RequestMoveTarget(handle, p);
    }
    CrowdFloor floor;
    CrowdManager crowd;
};

// The table grows by doubling, a freed slot is taken first (the last
// freed first), and the slices follow the agent and worker counts.
TEST_F(CrowdTest, TablesGrowAndSlotsAreReused)
{
    Strip();
    std::vector<CrowdAgentHandle> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(Add(1.0f + i, 1.0f));
    EXPECT_EQ(8, crowd.GetAgentCapacity());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(i, handles[i]);
    CrowdAgentHandle second = handles[1], fourth = handles[3];
    crowd.RemoveAgent(second);
    crowd.RemoveAgent(fourth);
    EXPECT_EQ(-1, second);
    EXPECT_EQ(nullptr, crowd.GetAgent(1));
    EXPECT_EQ(3, Add(2.0f, 2.0f));
    EXPECT_EQ(1, Add(2.0f, 3.0f));
    EXPECT_EQ(5, Add(3.0f, 3.0f));
    const float far[3] = {100.0f, 0.0f, 100.0f};
    EXPECT_EQ(-1, crowd.AddAgent(far, CrowdAgentSettings())) << "no polygon within the search extents";

    const struct
    {
        int32_t agents;
        uint32_t workers;
        int32_t slices;
    } slices[] = {{49, 15, 1}, {1000, 0, 1}, {1000, 3, 16}, {200, 3, 4}, {120, 1, 2}};
    for (const auto& c : slices)
        EXPECT_EQ(c.slices, CrowdManager::SliceCount(c.agents, c.workers)) << c.agents << " " << c.workers;
    // Avoidance levels above 4 are level 4.
    AvoidanceQualitySettings coarse;
    coarse.patternRings = 1;
    crowd.SetAvoidanceSettings(9, coarse);
    EXPECT_EQ(1, crowd.GetAvoidanceSettings(4).patternRings);
    EXPECT_EQ(1, crowd.GetAvoidanceSettings(7).patternRings);
}

// Pass 1 repairs a path whose polygon within its first 8 became
// impassable (the search goes round it) and leaves one farther along for
// later.
TEST_F(CrowdTest, ThePathIsRepairedAroundABlockedPolygon)
{
    Strip();
    const CrowdAgentHandle h = Add(1.5f, 1.5f);
    ASSERT_TRUE(Request(h, 28.5f, 1.5f));
    crowd.m_PathIterationsPerUpdate = 1000;
    crowd.CrowdUpdate(1.0f / 30.0f);
    const PolygonCorridor& corridor = crowd.GetAgent(h)->corridor;
    ASSERT_GT(corridor.count, 14);
    auto block = [&](PolygonRef ref) {
        const dtMeshTile* tile = nullptr;
        const TilePolygon* polygon = nullptr;
        ASSERT_EQ(kNavSuccess, resolveRef(floor.mesh, ref, &tile, &polygon));
        const_cast<TilePolygon*>(polygon)->flags = 0;
    };
    const PolygonRef near = corridor.path[4], far = corridor.path[12];
    block(near);
    block(far);
    crowd.CrowdUpdate(1.0f / 30.0f);
    const std::vector<PolygonRef> path(corridor.path, corridor.path + corridor.count);
    EXPECT_TRUE(corridor.IsValid());
    EXPECT_EQ(path.end(), std::find(path.begin(), path.end(), near)) << "repaired round the near one";
    EXPECT_NE(path.end(), std::find(path.begin(), path.end(), far)) << "the far one waits";
    for (int i = 0; i < 30 * 12; ++i)
        crowd.CrowdUpdate(1.0f / 30.0f);
    EXPECT_NEAR(28.5f, crowd.GetAgent(h)->position[0], 0.3f);
}

// A link of length 10 is crossed at speed 3.5 in 10/7 s, ending a little
// past its end; a second agent reaching the link meanwhile waits in state
// 3 and crosses once the link is free. Both arrive.
TEST_F(CrowdTest, AgentsCrossALinkOneAtATime)
{
    Islands();
    OffMeshConnectionParams link;
    link.start[0] = 9.5f, link.start[2] = 2.0f;
    link.end[0] = 19.5f, link.end[2] = 2.0f;
    link.direction = 1;
    link.flags = 1;
    const PolygonRef ref = createOffMeshConnection(floor.mesh, link);
    ASSERT_NE(0u, ref);
    CrowdAgentSettings settings;
    settings.radius = 0.25f;
    settings.maxSpeed = 3.5f;
    const CrowdAgentHandle first = Add(8.0f, 2.0f, settings), second = Add(5.0f, 2.0f, settings);
    ASSERT_TRUE(Request(first, 25.0f, 1.5f));
    ASSERT_TRUE(Request(second, 25.0f, 2.5f));
    const float dt = 1.0f / 30.0f;
    int crossingFrames = 0, firstDone = -1, secondWaited = 0, secondCrossedAfter = -1;
    float past = 0.0f;
    for (int frame = 0; frame < 600; ++frame)
    {
        crowd.CrowdUpdate(dt);
        const CrowdAgentRecord& a = *crowd.GetAgent(first);
        const CrowdAgentRecord& b = *crowd.GetAgent(second);
        if (a.movementState == kMoveCrossingLink)
        {
            ++crossingFrames;
            EXPECT_TRUE(crowd.IsLinkInUse(ref));
            if (b.movementState == kMoveWaitingAtLink)
                ++secondWaited;
            EXPECT_NE(kMoveCrossingLink, b.movementState);
        }
        else if (crossingFrames > 0 && firstDone < 0)
        {
            firstDone = frame;
            past = a.position[0] - link.end[0];
        }
        if (firstDone >= 0 && secondCrossedAfter < 0 && b.movementState == kMoveCrossingLink)
            secondCrossedAfter = frame;
        if (std::hypot(a.position[0] - 25.0f, a.position[2] - 1.5f) < 0.3f &&
            std::hypot(b.position[0] - 25.0f, b.position[2] - 2.5f) < 0.3f)
            break;
    }
    EXPECT_NEAR(10.0f / 7.0f, crossingFrames * dt, dt);
    EXPECT_GT(firstDone, 0);
    EXPECT_GE(past, 0.0f) << "at or past the link end";
    EXPECT_LT(past, 0.5f);
    EXPECT_GT(secondWaited, 0) << "the second agent waited in state 3";
    EXPECT_GE(secondCrossedAfter, firstDone);
    EXPECT_NEAR(25.0f, crowd.GetAgent(first)->position[0], 0.3f);
    EXPECT_NEAR(25.0f, crowd.GetAgent(second)->position[0], 0.3f);
    EXPECT_FALSE(crowd.IsLinkInUse(ref));
}

// The shared search: two requests in one update both get their paths when
// the budget allows; an agent removed while owning the search frees it for
// the next; asking again for the same polygon keeps the running search,
// for another it queues at the end; a target outside every polygon's
// extents is refused and the path kept.
TEST_F(CrowdTest, PathRequestsShareOneSearch)
{
    Strip();
    const CrowdAgentHandle a = Add(1.0f, 1.0f), b = Add(1.0f, 3.0f), c = Add(2.0f, 2.0f);
    ASSERT_TRUE(Request(a, 28.0f, 1.0f));
    ASSERT_TRUE(Request(b, 28.0f, 3.0f));
    crowd.m_PathIterationsPerUpdate = 1000;
    crowd.ProcessPathRequests();
    EXPECT_EQ(0, crowd.GetRequestQueueCount());
    for (CrowdAgentHandle h : {a, b})
    {
        EXPECT_EQ(kRequestNone, crowd.GetAgent(h)->requestState);
        EXPECT_GT(crowd.GetAgent(h)->corridor.count, 10) << h;
    }
    const float far[3] = {100.0f, 0.0f, 100.0f};
    const int32_t kept = crowd.GetAgent(a)->corridor.count;
    EXPECT_FALSE(crowd.RequestMoveTarget(a, far));
    EXPECT_EQ(kept, crowd.GetAgent(a)->corridor.count);
    EXPECT_EQ(0u, crowd.GetAgent(a)->targetPolygon);

    crowd.m_PathIterationsPerUpdate = 2;
    ASSERT_TRUE(Request(b, 1.5f, 1.5f));
    ASSERT_TRUE(Request(c, 29.5f, 2.5f));
    crowd.ProcessPathRequests();
    ASSERT_EQ(kRequestSearching, crowd.GetAgent(b)->requestState);
    const int32_t running = crowd.GetPathSearch().requestId;
    ASSERT_TRUE(Request(b, 1.3f, 1.7f));
    EXPECT_EQ(running, crowd.GetPathSearch().requestId) << "the same polygon keeps the search";
    ASSERT_TRUE(Request(b, 5.5f, 1.5f));
    EXPECT_EQ(0, crowd.GetPathSearch().requestId);
    ASSERT_EQ(2, crowd.GetRequestQueueCount());
    EXPECT_EQ(c, crowd.GetRequestQueue()[0]);
    EXPECT_EQ(b, crowd.GetRequestQueue()[1]) << "asked for another polygon: at the end";
    crowd.ProcessPathRequests();
    ASSERT_EQ(kRequestSearching, crowd.GetAgent(c)->requestState);
    CrowdAgentHandle removed = c;
    crowd.RemoveAgent(removed);
    EXPECT_EQ(0, crowd.GetPathSearch().requestId);
    crowd.m_PathIterationsPerUpdate = 1000;
    crowd.ProcessPathRequests();
    EXPECT_EQ(kRequestNone, crowd.GetAgent(b)->requestState);
    EXPECT_EQ(0, crowd.GetRequestQueueCount());
}

// The braking example: velocity 3, radius 0.5, 0.8 from the end, maximum
// speed 3.5: d x 3.5 = 2.8 < 1 x 3, so the desired speed is 3 - dt x 9 / 1.6.
// An agent with stopping distance 2 and 1.5 left stops but keeps walking.
TEST_F(CrowdTest, BrakingAndStopping)
{
    Strip();
    CrowdAgentSettings settings;
    settings.radius = 0.5f;
    settings.maxSpeed = 3.5f;
    settings.updateFlags = kAgentUpdateBraking | kAgentUpdateRepath;
    const CrowdAgentHandle h = Add(2.0f, 2.0f, settings);
    ASSERT_TRUE(Request(h, 10.0f, 2.0f));
    const float dt = 1.0f / 30.0f;
    for (int i = 0; i < 3; ++i)
        crowd.CrowdUpdate(dt);
    ASSERT_EQ(kRequestNone, crowd.GetAgent(h)->requestState);
    CrowdAgentRecord& agent = const_cast<CrowdAgentRecord&>(*crowd.GetAgent(h));
    agent.position[0] = 9.2f;
    agent.velocity[0] = 3.0f, agent.velocity[1] = 0.0f, agent.velocity[2] = 0.0f;
    crowd.CrowdUpdate(dt);
    EXPECT_NEAR(3.0f - dt * 9.0f / 1.6f, agent.desiredSpeed, 1e-4f);
    EXPECT_NE(0, agent.flags & kAgentBraking);

    settings.stoppingDistance = 2.0f;
    settings.updateFlags = kAgentUpdateRepath;
    const CrowdAgentHandle stopper = Add(2.0f, 1.0f, settings);
    ASSERT_TRUE(Request(stopper, 8.5f, 1.0f));
    for (int i = 0; i < 3; ++i)
        crowd.CrowdUpdate(dt);
    CrowdAgentRecord& s = const_cast<CrowdAgentRecord&>(*crowd.GetAgent(stopper));
    s.position[0] = 7.0f;
    crowd.CrowdUpdate(dt);
    EXPECT_EQ(0.0f, s.desiredSpeed);
    EXPECT_EQ(kMoveWalking, s.movementState);
}
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "tests/support/CrowdFloorFixtures.h"
#include "tests/support/NavShortestPath.h"

namespace crowd_road_tests
{
using orvex::test::CrowdFloor;

// 40 x 40 units in 4 x 4 tiles of 2-unit cells: a wall along z 20..22
// with a door at x 16..24, a pillar at x 6..12, z 14..18 before it and
// another at x 28..34, z 22..26 behind it.
constexpr float kSide = 40.0f;
constexpr float kCell = 2.0f;
bool DoorCell(int x, int z)
{
    if (z == 10)
        return x >= 8 && x < 12;
    const bool pillar = (x >= 3 && x < 6 && z >= 7 && z < 9) || (x >= 14 && x < 17 && z >= 11 && z < 13);
    return !pillar;
}

// On a walkable cell or its edge (within 1e-3).
bool OnFloor(float x, float z)
{
    for (float ex : {-1e-3f, 1e-3f})
        for (float ez : {-1e-3f, 1e-3f})
        {
            const float cx = x + ex, cz = z + ez;
            if (cx >= 0.0f && cx < kSide && cz >= 0.0f && cz < kSide &&
                DoorCell(static_cast<int>(std::floor(cx / kCell)), static_cast<int>(std::floor(cz / kCell))))
                return true;
        }
    return false;
}

struct Walker
{
    CrowdAgentHandle handle = -1;
    float start[3];
    float target[3];
    double walked = 0.0;
    float last[3];
};

struct RoadRun
{
    std::vector<std::array<float, 3>> positions;
    std::vector<Walker> walkers;
    float seconds = 0.0f;
    bool allArrived = false;
    float worstOverlap = 0.0f;
    bool leftTheMesh = false;
};

// 50 agents on a 10 x 5 grid south of the wall, each sent to its place on
// the mirrored grid north of it, stepped at 1/30 s for up to 60 s.
RoadRun RunRoad(CrowdFloor& floor)
{
    RoadRun run;
    CrowdManager crowd;
    EXPECT_TRUE(crowd.CreateTables(4));
    EXPECT_TRUE(crowd.AttachMesh(floor.mesh, nullptr, 4096, 0.25f));
    CrowdAgentSettings settings;
    settings.radius = 0.25f;
    settings.maxSpeed = 3.5f;
    settings.maxAcceleration = 8.0f;
    settings.stoppingDistance = 0.1f;
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 10; ++column)
        {
            Walker walker;
            const float x = 2.0f + 4.0f * column, z = 2.0f + 2.5f * row;
            walker.start[0] = x, walker.start[1] = 0.0f, walker.start[2] = z;
            walker.target[0] = x, walker.target[1] = 0.0f, walker.target[2] = kSide - z;
            walker.handle = crowd.AddAgent(walker.start, settings);
            EXPECT_GE(walker.handle, 0) << x << " " << z;
            if (walker.handle < 0)
                continue;
            const CrowdAgentRecord* agent = crowd.GetAgent(walker.handle);
            std::copy(agent->position, agent->position + 3, walker.last);
            std::copy(agent->position, agent->position + 3, walker.start);
            EXPECT_TRUE(crowd.RequestMoveTarget(walker.handle, walker.target));
            run.walkers.push_back(walker);
        }
    const float dt = 1.0f / 30.0f;
    for (int frame = 0; frame < 60 * 30; ++frame)
    {
        crowd.CrowdUpdate(dt);
        run.seconds += dt;
        bool all = true;
        for (size_t i = 0; i < run.walkers.size(); ++i)
        {
            Walker& walker = run.walkers[i];
            const CrowdAgentRecord* agent = crowd.GetAgent(walker.handle);
            const float* p = agent->position;
            walker.walked += std::hypot(p[0] - walker.last[0], p[2] - walker.last[2]);
            std::copy(p, p + 3, walker.last);
            if (!OnFloor(p[0], p[2]))
                run.leftTheMesh = true;
            const float d = std::hypot(p[0] - walker.target[0], p[2] - walker.target[2]);
            all = all && d <= settings.stoppingDistance + settings.radius;
            for (size_t j = 0; j < i; ++j)
            {
                const float* q = crowd.GetAgent(run.walkers[j].handle)->position;
                const float overlap = 2.0f * settings.radius - std::hypot(p[0] - q[0], p[2] - q[2]);
                run.worstOverlap = std::max(run.worstOverlap, overlap / (2.0f * settings.radius));
            }
        }
        if (all)
        {
            run.allArrived = true;
            break;
        }
    }
    for (const Walker& walker : run.walkers)
        run.positions.push_back({walker.last[0], walker.last[1], walker.last[2]});
    return run;
}

class CrowdRoad : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (GetJobQueue() != nullptr)
            DestroyJobQueue();
    }
};

// The main road: all 50 agents pass the door and the pillars and arrive;
// none leaves the mesh, none overlaps another by more than a quarter of
// their radii; each walked no less than the exact shortest path to where
// it stopped and at most 15 % more; 0 and 3 workers agree to the bit.
TEST_F(CrowdRoad, FiftyAgentsPassTheDoorAndArriveAlike)
{
    CrowdFloor floor;
    ASSERT_TRUE(orvex::test::BuildCrowdFloor(floor, 4, 4, 10.0f, kCell, DoorCell));
    const RoadRun alone = RunRoad(floor);
    EXPECT_TRUE(alone.allArrived) << alone.seconds;
    double worst = 0.0;
    EXPECT_FALSE(alone.leftTheMesh);
    EXPECT_LE(alone.worstOverlap, 0.25f);
    orvex::test::ShortestPathRegion region(floor.polygons);
    for (const Walker& walker : alone.walkers)
    {
        const orvex::test::ShortestPath exact =
            region.Find({walker.start[0], walker.start[2]}, {walker.last[0], walker.last[2]});
        ASSERT_TRUE(exact.reachable);
        EXPECT_GE(walker.walked, exact.length - 1e-3) << walker.start[0] << " " << walker.start[2];
        EXPECT_LE(walker.walked, exact.length * 1.15) << walker.start[0] << " " << walker.start[2];
        worst = std::max(worst, walker.walked / exact.length);
    }
    RecordProperty("WorstWalkedRatio", std::to_string(worst));
    CreateJobQueue(3);
    const RoadRun threaded = RunRoad(floor);
    ASSERT_EQ(alone.positions.size(), threaded.positions.size());
    for (size_t i = 0; i < alone.positions.size(); ++i)
        EXPECT_EQ(alone.positions[i], threaded.positions[i]) << i;
}
}

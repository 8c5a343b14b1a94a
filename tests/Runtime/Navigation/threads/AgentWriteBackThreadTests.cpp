/*
 * Checks that crowd positions reach the Transforms when worker threads share the write-back. The
 * test fills a flat floor, gives agents a place on it and a target at the mirrored place, then
 * steps the crowd and writes the agents back for ten frames. The job queue exists only around
 * those frames, so setup, comparison and teardown run without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/NavMeshDataFixtures.h"

namespace agent_write_back_thread_tests
{
const bool g_Registered = (RegisterNavigationClasses(), true);

// 1,000 agents on game objects (every tenth under another agent's game
// object) walking on 3 workers: the jobs write their own agents only, the
// nested ones are written after them, and every Transform lands on its
// crowd agent.
TEST(AgentWriteBackThreads, AThousandAgentsOnThreeWorkers)
{
    ASSERT_TRUE(g_Registered);
    CreateNavigationManager();
    NavigationManager& manager = *GetNavigationManager();
    NavMeshData& floor =
        *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::FillCellFloor(floor, 12, 12, 10.0f, 10.0f, [](int, int) { return 0; });
    ASSERT_NE(0, manager.LoadData(floor));
    std::vector<GameObject*> roots;
    std::vector<NavMeshAgent*> agents;
    for (int i = 0; i < 1000; ++i)
    {
        GameObject& object = *CreateGameObjectWithComponents("agent", "Transform", nullptr);
        Transform& transform = object.GetComponentTransform();
        // Agent 9 goes under agent 8, 19 under 18, so a parent is itself a root and nesting is one
        // level deep. Moving a parent also moves its child, which the child's own write has to
        // make good.
        if (i % 10 == 9)
            transform.SetParent(&agents[static_cast<size_t>(i - 1)]->GetGameObject().GetComponentTransform());
        else
            roots.push_back(&object);
        transform.SetPosition(Vector3f(20.0f + (i % 40) * 2.0f, 0.0f, 20.0f + (i / 40) * 2.0f));
        auto& agent = *static_cast<NavMeshAgent*>(AddComponent(object, NavMeshAgent::kClassID));
        ASSERT_NE(-1, agent.GetCrowdHandle());
        // Mirrored in the 40 x 25 grid: agent 0 starts at (20, 20) and heads for (98, 68).
        const float target[3] = {20.0f + (39 - i % 40) * 2.0f, 0.0f, 20.0f + (24 - i / 40) * 2.0f};
        manager.GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), target);
        agents.push_back(&agent);
    }
    CreateJobQueue(3);
    for (int frame = 0; frame < 10; ++frame)
    {
        manager.GetCrowd()->CrowdUpdate(1.0f / 30.0f);
        // Comes after the update; the other way round, the Transforms would end one step behind
        // the crowd.
        manager.WriteBackAgents(1.0f / 30.0f);
    }
    DestroyJobQueue();
    float worst = 0.0f;
    for (NavMeshAgent* agent : agents)
    {
        const float* p = manager.GetCrowd()->GetAgent(agent->GetCrowdHandle())->position;
        const Vector3f placed = agent->GetGameObject().GetComponentTransform().GetPosition();
        worst = std::max(worst, std::fabs(placed.x - p[0]) + std::fabs(placed.z - p[2]));
    }
    EXPECT_LT(worst, 1e-3f);
    // Nested agents go with their parents, so only the roots are destroyed here.
    for (GameObject* root : roots)
        DestroyGameObjectHierarchy(*root);
    DestroySingleObject(&floor);
    DestroyNavigationManager();
}
}

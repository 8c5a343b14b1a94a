// Agents, obstacles and off-mesh links on game objects, registered with the
// navigation manager and run by its two frame hooks on a loaded floor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Navigation/Carving/CarvingScheduler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

namespace nav_components_tests
{
using namespace orvex::test;

const bool g_Registered = (RegisterNavigationClasses(), true);
constexpr float kPi = 3.14159265358979f;

class NavComponentsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        CreateNavigationManager();
        manager = GetNavigationManager();
        ASSERT_NE(nullptr, manager);
        floor = static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
        // 40 x 40 units of 2-unit cells.
        FillCellFloor(*floor, 4, 4, 10.0f, 2.0f, [](int, int) { return 0; });
        TimeManager& time = GetTimeManager();
        time.ResetTime(true);
        time.SetCaptureFramerate(30);
        time.Update();
    }
    void TearDown() override
    {
        GetTimeManager().SetCaptureFramerate(0);
        GetTimeManager().SetTimeScale(1.0f);
        if (floor != nullptr)
            DestroySingleObject(floor);
        SceneTest::TearDown();
        DestroyNavigationManager();
    }
    static GameObject& Make(const char* name, const Vector3f& position, Transform* parent = nullptr)
    {
        GameObject& object = MakeGameObject(name, parent);
        object.GetComponentTransform().SetPosition(position);
        return object;
    }
    template<class T>
    static T& Add(GameObject& object)
    {
        return *static_cast<T*>(AddComponent(object, T::kClassID));
    }
    // One frame at 1/30 s in the player loop's order: the time step, the
    // navigation update, the scripts, the obstacle pass.
    static void Frame()
    {
        GetTimeManager().Update();
        GetPlayerLoopCallbacks().Run(kNavMeshUpdateBeforeScripts);
        GetPlayerLoopCallbacks().Run(kNavMeshUpdateAfterScripts);
    }
    Vector3f CrowdPosition(const NavMeshAgent& agent) const
    {
        const CrowdAgentRecord* record = manager->GetCrowd()->GetAgent(agent.GetCrowdHandle());
        return record != nullptr ? Vector3f(record->position[0], record->position[1], record->position[2])
                                 : Vector3f(NAN, NAN, NAN);
    }
    NavigationManager* manager = nullptr;
    NavMeshData* floor = nullptr;
};

// Agents wait for a mesh, join the crowd when one loads and leave it when it
// goes while they stay registered; an agent and an obstacle on one game
// object warn; removal moves the last member into the gap.
TEST_F(NavComponentsTest, AgentsJoinAndLeaveTheCrowdWithTheMesh)
{
    LogCapture log;
    GameObject& a = Make("a", Vector3f(5, 0, 5));
    NavMeshAgent& first = Add<NavMeshAgent>(a);
    EXPECT_EQ(1u, log.CountContaining("Failed to create agent because there is no valid NavMesh")) << log.AllText();
    EXPECT_EQ(0, first.GetManagerIndex());
    EXPECT_EQ(-1, first.GetCrowdHandle());
    GameObject& b = Make("b", Vector3f(15, 0, 5));
    NavMeshAgent& second = Add<NavMeshAgent>(b);
    GameObject& far = Make("far", Vector3f(500, 0, 5));
    NavMeshAgent& third = Add<NavMeshAgent>(far);

    ASSERT_NE(0, manager->LoadData(*floor));
    EXPECT_NE(-1, first.GetCrowdHandle());
    EXPECT_NE(-1, second.GetCrowdHandle());
    EXPECT_EQ(-1, third.GetCrowdHandle());
    EXPECT_EQ(1u, log.CountContaining("Failed to create agent because it is not close enough to the NavMesh"));
    EXPECT_EQ(Vector3f(5, 0, 5), CrowdPosition(first));

    LogCapture warning;
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(a);
    EXPECT_EQ(1u, warning.CountContaining("NavMeshAgent and NavMeshObstacle components are active at the same time. "
                                          "This can lead to errorneous behavior."));
    const auto same = warning.LogEntriesContaining("are active at the same time");
    ASSERT_EQ(1u, same.size());
    EXPECT_EQ(a.GetInstanceID(), same[0].instanceID);
    EXPECT_EQ(0, obstacle.GetManagerHandle()) << "still registered";

    first.SetEnabled(false);
    EXPECT_EQ(-1, first.GetManagerIndex());
    EXPECT_EQ(-1, first.GetCrowdHandle());
    ASSERT_EQ(2u, manager->GetAgents().size());
    EXPECT_EQ(&third, manager->GetAgents()[0]) << "the last moved into the gap";
    EXPECT_EQ(0, third.GetManagerIndex());

    manager->UnloadAsset(*floor);
    EXPECT_EQ(-1, second.GetCrowdHandle());
    EXPECT_EQ(1, second.GetManagerIndex()) << "registered without a crowd agent";
    ASSERT_NE(0, manager->LoadData(*floor));
    EXPECT_NE(-1, second.GetCrowdHandle()) << "re-added with the mesh";

    DestroyNavigationManager();
    EXPECT_EQ(-1, second.GetManagerIndex()) << "no index into a manager that is gone";
    EXPECT_EQ(-1, obstacle.GetManagerHandle());
    CreateNavigationManager();
    manager = GetNavigationManager();
}

// The crowd's copy of the settings takes the lossy scale, and follows a new
// scale through the transform message.
TEST_F(NavComponentsTest, CrowdSettingsFollowTheScale)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    GameObject& object = Make("scaled", Vector3f(5, 0, 5));
    object.GetComponentTransform().SetLocalScale(Vector3f(2, 1, 3));
    NavMeshAgent& agent = Add<NavMeshAgent>(object);
    agent.avoidancePriority = 30;
    agent.m_ObstacleAvoidanceType = 0;
    agent.UpdateCrowdSettings();
    const CrowdAgentSettings& settings = manager->GetCrowd()->GetAgent(agent.GetCrowdHandle())->settings;
    EXPECT_FLOAT_EQ(1.5f, settings.radius);
    EXPECT_FLOAT_EQ(2.0f, settings.height);
    EXPECT_EQ(69, settings.priority);
    EXPECT_EQ(kAgentUpdateLinkTraversal | kAgentUpdateBraking | kAgentUpdateRepath, settings.updateFlags);
    object.GetComponentTransform().SetLocalScale(Vector3f(1, 4, 1));
    EXPECT_FLOAT_EQ(0.5f, settings.radius);
    EXPECT_FLOAT_EQ(8.0f, settings.height);
}

// The jobs' cut of the agents.
TEST(NavWriteBack, JobRanges)
{
    struct Case
    {
        int count;
        std::vector<int> sizes;
    };
    std::vector<int> thousand(16, 62);
    for (int i = 8; i < 16; ++i)
        thousand[i] = 63;
    std::vector<int> oneSixtyFive(16, 10);
    for (int i = 11; i < 16; ++i)
        oneSixtyFive[i] = 11;
    for (const Case& c : {Case{0, {}}, Case{9, {9}}, Case{10, {5, 5}}, Case{165, oneSixtyFive}, Case{1000, thousand}})
    {
        SCOPED_TRACE(c.count);
        int32_t sizes[16];
        const int32_t jobs = NavigationManager::WriteBackJobRanges(c.count, sizes);
        EXPECT_EQ(c.sizes, std::vector<int>(sizes, sizes + jobs));
    }
}

// The heading turns from 170 degrees to a walk towards -170 the short way,
// through 180, at min(|d| (speed + 1), angular speed) and never past it;
// the foot lands on the crowd's position under the base offset; a standing
// agent keeps its heading but has its rotation written; the agents do not
// take their own write-back as a move from outside, which they do follow.
TEST_F(NavComponentsTest, WriteBackTurnsTheShortWayAndPlacesTheFoot)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    GameObject& walker = Make("walker", Vector3f(20, 1, 20));
    walker.GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0, 170.0f * kPi / 180.0f, 0)));
    NavMeshAgent& agent = Add<NavMeshAgent>(walker);
    agent.SetBaseOffset(1.0f);
    EXPECT_EQ(Vector3f(20, 0, 20), CrowdPosition(agent));
    const float target = -170.0f * kPi / 180.0f;
    const float goal[3] = {20 + 15 * std::sin(target), 0, 20 + 15 * std::cos(target)};
    ASSERT_TRUE(manager->GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), goal));

    GameObject& stander = Make("stander", Vector3f(30, 0, 30));
    stander.GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0.3f, 1.0f, 0)));
    NavMeshAgent& still = Add<NavMeshAgent>(stander);

    float previous = 170.0f * kPi / 180.0f;
    bool turned = false;
    for (int frame = 0; frame < 60; ++frame)
    {
        Frame();
        const float heading = agent.GetCachedHeading();
        const CrowdAgentRecord& record = *manager->GetCrowd()->GetAgent(agent.GetCrowdHandle());
        const float speed = std::sqrt(record.velocity[0] * record.velocity[0] + record.velocity[2] * record.velocity[2]);
        if (speed * speed > 0.001f && !turned)
        {
            // The first turning step, by hand: d from the heading to the
            // velocity's direction (about 20 degrees).
            const float d = std::atan2(record.velocity[0], record.velocity[2]) + 2 * kPi - previous;
            EXPECT_NEAR(20.0f * kPi / 180.0f, d, 0.05f);
            EXPECT_NEAR(previous + std::min(d * (speed + 1.0f), 120.0f / 360.0f * 2 * kPi) / 30.0f, heading, 1e-4f);
            turned = true;
        }
        EXPECT_GE(heading, previous - 1e-6f) << "frame " << frame << ": the short way is upwards through 180";
        EXPECT_LE(heading, 190.0f * kPi / 180.0f + 1e-4f) << "frame " << frame << ": never past the target";
        previous = heading;
        const Vector3f foot = walker.GetComponentTransform().GetPosition() - Vector3f(0, 1, 0);
        const Vector3f crowd = CrowdPosition(agent);
        EXPECT_NEAR(crowd.x, foot.x, 1e-4f);
        EXPECT_NEAR(crowd.z, foot.z, 1e-4f);
    }
    EXPECT_TRUE(turned);
    EXPECT_NEAR(190.0f * kPi / 180.0f, previous, 0.02f);
    const Quaternionf q = walker.GetComponentTransform().GetRotation();
    EXPECT_NEAR(std::sin(previous / 2), q.y, 1e-5f);
    EXPECT_NEAR(0.0f, q.x, 1e-6f);

    const Quaternionf standing = stander.GetComponentTransform().GetRotation();
    EXPECT_NEAR(0.0f, standing.x, 1e-6f) << "the tilt is gone: the rotation was written";
    EXPECT_NEAR(std::sin(0.5f), standing.y, 1e-4f) << "the heading read once from the Transform";
    EXPECT_TRUE(GetMessageHandler().HasMessageCallback(NavMeshAgent::kClassID, kMessageOnTransformChanged.m_Index))
        << "the message is switched back on after the write-back";

    stander.GetComponentTransform().SetPosition(Vector3f(29, 0, 30.5f));
    EXPECT_EQ(Vector3f(29, 0, 30.5f), CrowdPosition(still)) << "a move from outside teleports the crowd agent";
}

// The write-back marks every Transform changed: an agent's alone in its job,
// one whose game object has another listener of the change after the jobs,
// which tells that listener (never the agent itself), and one with a child,
// whose world position then follows.
TEST_F(NavComponentsTest, WrittenTransformsAreMarkedForTheirListenersAndChildren)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    GameObject& alone = Make("alone", Vector3f(10, 0, 10));
    GameObject& heard = Make("heard", Vector3f(10, 0, 20));
    GameObject& carrier = Make("carrier", Vector3f(10, 0, 30));
    GameObject& load = Make("load", Vector3f(10, 2, 30), &carrier.GetComponentTransform());
    AddTestComponent<TestListener>(heard, "heard");
    for (GameObject* walker : {&alone, &heard, &carrier})
    {
        NavMeshAgent& agent = Add<NavMeshAgent>(*walker);
        const Vector3f at = walker->GetComponentTransform().GetPosition();
        const float goal[3] = {at.x + 20, 0, at.z};
        ASSERT_TRUE(manager->GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), goal));
    }
    SceneEvents().clear();
    for (int frame = 0; frame < 20; ++frame)
        Frame();
    const std::vector<std::string> heardChanges = SceneEventsContaining("heard.OnTransformChanged");
    ASSERT_FALSE(heardChanges.empty()) << "the other listener is told";
    EXPECT_EQ("heard.OnTransformChanged(3)", heardChanges.front()) << "position and rotation";
    EXPECT_GT(alone.GetComponentTransform().GetPosition().x, 11.0f);
    const Vector3f carried = carrier.GetComponentTransform().GetPosition();
    EXPECT_GT(carried.x, 11.0f) << "the carrier walked";
    EXPECT_NEAR(carried.x, load.GetComponentTransform().GetPosition().x, 1e-4f) << "its child went with it";
}

// Mend: an agent under another agent's Transform is written after the jobs,
// parents first; written in its job it would read a parent not yet moved.
// The job finds such an agent through any number of plain game objects.
TEST_F(NavComponentsTest, AnAgentBelowAnotherIsWrittenAfterItsParent)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    for (const bool throughAPlainObject : {false, true})
    {
        SCOPED_TRACE(throughAPlainObject ? "through a plain object" : "the parent's own child");
        const float z = throughAPlainObject ? 20.0f : 10.0f;
        GameObject& parent = Make("parent", Vector3f(10, 0, z));
        Transform* above = &parent.GetComponentTransform();
        if (throughAPlainObject)
            above = &Make("plain", Vector3f(11, 0, z), above).GetComponentTransform();
        GameObject& child = Make("child", Vector3f(12, 0, z), above);
        // The child first: one job would take it before its parent.
        NavMeshAgent& rider = Add<NavMeshAgent>(child);
        NavMeshAgent& carrier = Add<NavMeshAgent>(parent);
        const float parentGoal[3] = {30, 0, z}, childGoal[3] = {12, 0, z + 15};
        ASSERT_TRUE(manager->GetCrowd()->RequestMoveTarget(carrier.GetCrowdHandle(), parentGoal));
        ASSERT_TRUE(manager->GetCrowd()->RequestMoveTarget(rider.GetCrowdHandle(), childGoal));
        for (int frame = 0; frame < 20; ++frame)
        {
            Frame();
            const Vector3f crowd = CrowdPosition(rider);
            const Vector3f placed = child.GetComponentTransform().GetPosition();
            ASSERT_NEAR(crowd.x, placed.x, 1e-4f) << "frame " << frame;
            ASSERT_NEAR(crowd.z, placed.z, 1e-4f) << "frame " << frame;
        }
        EXPECT_GT(parent.GetComponentTransform().GetPosition().x, 11.0f) << "the parent walked";
        DestroyGameObjectHierarchy(parent);
    }
}

// Zero delta time or no agents: the crowd is not stepped.
TEST_F(NavComponentsTest, NothingStepsWithoutTimeOrAgents)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    GameObject& object = Make("a", Vector3f(5, 0, 5));
    NavMeshAgent& agent = Add<NavMeshAgent>(object);
    const float goal[3] = {25, 0, 5};
    ASSERT_TRUE(manager->GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), goal));
    GetTimeManager().SetTimeScale(0.0f);
    Frame();
    Frame();
    EXPECT_EQ(Vector3f(5, 0, 5), CrowdPosition(agent));
    GetTimeManager().SetTimeScale(1.0f);
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_GT(CrowdPosition(agent).x, 5.0f);
}

// A box rotating in place counts as moved once a |half-extents| |scale|
// passes the threshold: extents (1, 0.5, 2), threshold 0.1, unit scale:
// a > sqrt(0.01 / (5.25 x 3)) = 1.444 degrees. A rotation message without a
// change keeps it still.
TEST_F(NavComponentsTest, ObstacleMovementThresholds)
{
    GameObject& object = Make("box", Vector3f(5, 0, 5));
    NavMeshObstacle& box = Add<NavMeshObstacle>(object);
    box.m_Extents = Vector3f(1, 0.5f, 2);
    box.m_CarveOnlyStationary = false;
    Transform& transform = object.GetComponentTransform();
    box.UpdateState();
    const int32_t start = box.GetCarveVersion();
    transform.SetRotation(transform.GetRotation());
    box.UpdateState();
    EXPECT_EQ(start, box.GetCarveVersion()) << "a message alone";
    transform.SetRotation(EulerToQuaternion(Vector3f(0, 1.40f * kPi / 180.0f, 0)));
    box.UpdateState();
    EXPECT_EQ(start, box.GetCarveVersion()) << "1.40 degrees";
    transform.SetRotation(EulerToQuaternion(Vector3f(0, 1.48f * kPi / 180.0f, 0)));
    box.UpdateState();
    EXPECT_EQ(start + 1, box.GetCarveVersion()) << "1.48 degrees, accumulated against the snapshot";

    // Moving to stationary: threshold 1, stationary after 0.5 s within 0.1.
    box.m_CarveOnlyStationary = true;
    box.m_MoveThreshold = 1.0f;
    transform.SetPosition(Vector3f(7, 0, 5));
    box.UpdateState();
    EXPECT_TRUE(box.IsMoving());
    // 0.05 a frame passes 0.1 from the latest snapshot every third frame:
    // never 0.5 s within it.
    for (int frame = 0; frame < 60; ++frame)
    {
        GetTimeManager().Update();
        transform.SetPosition(transform.GetPosition() + Vector3f(0.05f, 0, 0));
        box.UpdateState();
    }
    EXPECT_TRUE(box.IsMoving());
    int still = 0;
    while (box.IsMoving() && still < 100)
    {
        GetTimeManager().Update();
        box.UpdateState();
        ++still;
    }
    EXPECT_GE(still, 15) << "more than 0.5 s at 1/30 s a frame";
    EXPECT_LE(still, 16);
    box.m_TimeToStationary = 0.0f;
    transform.SetPosition(Vector3f(20, 0, 5));
    box.UpdateState();
    ASSERT_TRUE(box.IsMoving());
    GetTimeManager().Update();
    box.UpdateState();
    EXPECT_FALSE(box.IsMoving()) << "time to stationary 0: the first still frame";
    EXPECT_EQ(Vector3f(0, 0, 0), box.GetVelocity()) << "no rigid body";
}

// The fit to renderer bounds, by hand: a capsule over centre (0, 1.00049, 0)
// and extents (0.3, 1, 0.7) gives centre (0, 1, 0) and extents (0.7, 1, 0.7).
TEST_F(NavComponentsTest, ObstacleFitsTheRendererBounds)
{
    TestRenderer& renderer = MakeRenderer("drawn", Vector3f(0, 0, 0), AABB(Vector3f(0, 1.00049f, 0), Vector3f(0.3f, 1, 0.7f)));
    NavMeshObstacle& capsule = Add<NavMeshObstacle>(renderer.GetGameObject());
    capsule.m_Shape = NavMeshObstacle::kCapsule;
    capsule.FitToRendererBounds();
    EXPECT_EQ(Vector3f(0, 1.0f, 0), capsule.m_Center);
    EXPECT_NEAR(0.7f, capsule.m_Extents.x, 1e-6f);
    EXPECT_NEAR(1.0f, capsule.m_Extents.y, 1e-6f);
    EXPECT_NEAR(0.7f, capsule.m_Extents.z, 1e-6f);
    capsule.m_Shape = NavMeshObstacle::kBox;
    capsule.FitToRendererBounds();
    EXPECT_NEAR(0.3f, capsule.m_Extents.x, 1e-6f);

    GameObject& bare = Make("bare", Vector3f(0, 0, 0));
    NavMeshObstacle& plain = Add<NavMeshObstacle>(bare);
    plain.m_Center = Vector3f(1, 2, 3);
    plain.FitToRendererBounds();
    EXPECT_EQ(Vector3f(0, 0, 0), plain.m_Center);
    EXPECT_EQ(Vector3f(0.5f, 0.5f, 0.5f), plain.m_Extents);
    plain.m_Shape = 7;
    LogCapture log;
    plain.FitToRendererBounds();
    EXPECT_EQ(1u, log.CountContaining("Unknown NavMeshObstacle shape"));
    const auto unknown = log.LogEntriesContaining("Unknown NavMeshObstacle shape");
    ASSERT_EQ(1u, unknown.size());
    EXPECT_EQ(plain.GetInstanceID(), unknown[0].instanceID);
}

// Roles: carving and still belongs to the scheduler, else to the crowd; an
// obstacle carving also while moving is never a crowd obstacle; with the
// mesh cleared the obstacle pass still runs and keeps the crowd's copy.
TEST_F(NavComponentsTest, ObstaclesTakeTheirRoleEachFrame)
{
    GameObject& a = Make("avoided", Vector3f(10, 1, 10));
    NavMeshObstacle& avoided = Add<NavMeshObstacle>(a);
    GameObject& b = Make("carver", Vector3f(20, 1, 20));
    NavMeshObstacle& carver = Add<NavMeshObstacle>(b);
    carver.m_Carve = true;
    carver.m_CarveOnlyStationary = false;
    Frame();
    EXPECT_EQ(1, avoided.GetCarveVersion()) << "no mesh: the pass still runs";
    ASSERT_NE(0, manager->LoadData(*floor));
    ASSERT_NE(nullptr, manager->GetCarving());
    Frame();
    const ObstacleEntry& avoidedEntry = manager->GetObstacles()[0];
    const ObstacleEntry& carverEntry = manager->GetObstacles()[1];
    ASSERT_NE(-1, avoidedEntry.crowdHandle);
    EXPECT_EQ(-1, avoidedEntry.carvingHandle);
    EXPECT_EQ(-1, carverEntry.crowdHandle);
    ASSERT_NE(-1, carverEntry.carvingHandle);
    EXPECT_EQ(&carver, manager->GetCarving()->GetSlots()[carverEntry.carvingHandle].obstacle);
    const CrowdObstacle& shape = manager->GetCrowd()->GetObstacle(avoidedEntry.crowdHandle);
    EXPECT_EQ(kObstacleBox, shape.shape);
    EXPECT_FLOAT_EQ(10.0f, shape.centre[0]);

    b.GetComponentTransform().SetPosition(Vector3f(25, 1, 20));
    Frame();
    EXPECT_EQ(-1, carverEntry.crowdHandle) << "moving, but carving while moving";

    // A shape past the crowd's range (from a hostile scene) leaves the crowd
    // until it is sound again.
    avoided.m_Extents = Vector3f(INFINITY, 1, 1);
    Frame();
    EXPECT_EQ(-1, avoidedEntry.crowdHandle);
    avoided.m_Extents = Vector3f(0.5f, 1, 0.5f);
    Frame();
    ASSERT_NE(-1, avoidedEntry.crowdHandle);

    manager->ClearMesh();
    a.GetComponentTransform().SetPosition(Vector3f(12, 1, 10));
    Frame();
    EXPECT_FLOAT_EQ(12.0f, manager->GetCrowd()->GetObstacle(avoidedEntry.crowdHandle).centre[0]);
    carver.SetEnabled(false);
    EXPECT_EQ(1u, manager->GetCarving()->GetFreeSlots().size()) << "unregistering frees the slot";
    EXPECT_EQ(-1, carver.GetManagerHandle());
}

// A link's connection: none for area 1 or past the table, none without both
// ends; its cost, activation and ends; rebuilt when the ends move only with
// m_AutoUpdatePositions; gone with the mesh.
TEST_F(NavComponentsTest, LinksKeepTheirConnection)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    GameObject& from = Make("from", Vector3f(5, 0, 5));
    GameObject& to = Make("to", Vector3f(15, 0, 5));
    // Waking builds the connection at once: the fields are set before.
    auto makeLink = [&](uint32_t area, bool withStart, float cost = -1.0f, bool activated = true) -> OffMeshLink& {
        GameObject& holder = Make("link", Vector3f(0, 0, 0));
        holder.Deactivate();
        OffMeshLink& link = Add<OffMeshLink>(holder);
        link.m_AreaIndex = area;
        link.m_CostOverride = cost;
        link.m_Activated = activated;
        if (withStart)
            link.m_Start = &from.GetComponentTransform();
        link.m_End = &to.GetComponentTransform();
        holder.Activate();
        return link;
    };
    for (uint32_t area : {1u, 32u, 257u})
    {
        SCOPED_TRACE(area);
        OffMeshLink& link = makeLink(area, true);
        Frame();
        EXPECT_EQ(0u, link.GetConnection());
    }
    OffMeshLink& open = makeLink(0, false);
    Frame();
    EXPECT_EQ(0u, open.GetConnection());
    EXPECT_FALSE(open.EndpointsMoved());

    OffMeshLink& link = makeLink(3, true, -5.0f, false);
    ASSERT_NE(0u, link.GetConnection());
    const OffMeshConnection* connection = offMeshConnectionByRef(manager->GetMesh(), link.GetConnection());
    ASSERT_NE(nullptr, connection);
    EXPECT_FLOAT_EQ(-1.0f, connection->costOverride);
    EXPECT_EQ(0u, connection->flags) << "not activated";
    EXPECT_EQ(3, connection->area);
    EXPECT_EQ(Vector3f(5, 0, 5), link.GetStartPosition());
    EXPECT_FLOAT_EQ(0.5f, link.GetUpdateTolerance()) << "the bake's radius";
    link.m_CostOverride = 0.0f;
    link.m_Activated = true;
    link.UpdateConnection();
    connection = offMeshConnectionByRef(manager->GetMesh(), link.GetConnection());
    EXPECT_FLOAT_EQ(0.0f, connection->costOverride);
    EXPECT_EQ(1u << 3, connection->flags);

    const uint64_t before = link.GetConnection();
    from.GetComponentTransform().SetPosition(Vector3f(5, 0, 9));
    Frame();
    EXPECT_EQ(before, link.GetConnection()) << "without m_AutoUpdatePositions";
    EXPECT_TRUE(link.EndpointsMoved());

    link.m_AutoUpdatePositions = true;
    Frame();
    EXPECT_NE(before, link.GetConnection());
    EXPECT_EQ(Vector3f(5, 0, 9), link.GetStartPosition());

    manager->ClearMesh();
    EXPECT_EQ(0u, link.GetConnection());
}

// The blob installed at tile (x, 0) of the first load.
const uint8_t* InstalledBlob(NavigationManager& manager, int x)
{
    const dtMeshTile* tile = findTile(manager.GetMesh(), x, 0, manager.GetLoadedData().begin()->first);
    return tile != nullptr ? tile->blob : nullptr;
}
const uint8_t* BakedBlob(NavigationManager& manager, int x)
{
    const NavMeshTileData* baked = manager.FindBakedTile(manager.GetLoadedData().begin()->first, x, 0);
    return baked != nullptr ? baked->m_MeshData.data() : nullptr;
}

// A still carving obstacle cuts its tile between frames; moved to the next
// tile it restores the first and cuts the second; gone, it restores that.
TEST_F(NavComponentsTest, CarvingObstaclesCutTheirTilesBetweenFrames)
{
    NavMeshData& two = *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    FillCellFloor(two, 2, 1, 10.0f, 10.0f, [](int, int) { return 0; });
    ASSERT_NE(0, manager->LoadData(two));
    GameObject& object = Make("carver", Vector3f(5, 0.5f, 5));
    NavMeshObstacle& carver = Add<NavMeshObstacle>(object);
    carver.m_Carve = true;
    carver.m_CarveOnlyStationary = false;
    carver.m_Extents = Vector3f(1, 0.5f, 1);
    Frame();
    EXPECT_TRUE(manager->GetCarving()->IsRunning()) << "the job runs until the next frame";
    Frame();
    ASSERT_NE(nullptr, InstalledBlob(*manager, 0));
    EXPECT_NE(BakedBlob(*manager, 0), InstalledBlob(*manager, 0)) << "tile 0 carved";
    EXPECT_EQ(BakedBlob(*manager, 1), InstalledBlob(*manager, 1));
    const dtMeshTile* carved = findTile(manager->GetMesh(), 0, 0, manager->GetLoadedData().begin()->first);
    EXPECT_GT(carved->header->polygonCount, 1);

    object.GetComponentTransform().SetPosition(Vector3f(15, 0.5f, 5));
    Frame();
    Frame();
    EXPECT_EQ(BakedBlob(*manager, 0), InstalledBlob(*manager, 0)) << "tile 0 restored";
    EXPECT_NE(BakedBlob(*manager, 1), InstalledBlob(*manager, 1)) << "tile 1 carved";

    // A move under the threshold changes no version and schedules nothing.
    object.GetComponentTransform().SetPosition(Vector3f(15.05f, 0.5f, 5));
    Frame();
    EXPECT_TRUE(manager->GetCarving()->GetJobs().empty());

    // Data loaded under a standing carving obstacle is carved at the next
    // pass, though no obstacle changed.
    NavMeshData& again = *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    FillCellFloor(again, 2, 1, 10.0f, 10.0f, [](int, int) { return 0; });
    const int32_t second = manager->LoadData(again);
    ASSERT_NE(0, second);
    Frame();
    Frame();
    const NavMeshTileData* bakedAgain = manager->FindBakedTile(second, 1, 0);
    const dtMeshTile* installedAgain = findTile(manager->GetMesh(), 1, 0, second);
    ASSERT_TRUE(bakedAgain != nullptr && installedAgain != nullptr);
    EXPECT_NE(bakedAgain->m_MeshData.data(), installedAgain->blob) << "the new load's tile under the obstacle is carved";
    manager->UnloadAsset(again);
    DestroySingleObject(&again);

    carver.SetEnabled(false);
    Frame();
    Frame();
    EXPECT_EQ(BakedBlob(*manager, 1), InstalledBlob(*manager, 1)) << "tile 1 restored";
    manager->UnloadAsset(two);
    DestroySingleObject(&two);
}

TEST(NavCarving, LargerShapesFirstAtOneCentre)
{
    NavMeshCarveShape small, large, left;
    small.centre = large.centre = Vector3f(1, 2, 3);
    small.extents = Vector3f(1, 1, 1);
    large.extents = Vector3f(2, 1, 1);
    left.centre = Vector3f(0, 9, 9);
    EXPECT_TRUE(CompareCarveShapes(large, small));
    EXPECT_FALSE(CompareCarveShapes(small, large));
    EXPECT_TRUE(CompareCarveShapes(left, large)) << "x first";
}

// The navigation asset read again in place, or destroyed, while an agent
// walks on it (its path checked on the crowd's job threads). The mesh reads
// the blobs in place: a read first takes the asset's load out and the
// after-load puts it back, under the same dataId, from the new data.
class NavAssetLifetimeTest;
struct NavAssetCase
{
    const char* name;
    void (*change)(NavAssetLifetimeTest& test, NavMeshAgent& agent);
};
void PrintTo(const NavAssetCase& c, std::ostream* out)
{
    *out << c.name;
}

class NavAssetLifetimeTest : public NavComponentsTest, public ::testing::WithParamInterface<NavAssetCase>
{
public:
    using NavComponentsTest::Frame;
    NavMeshData*& Floor() { return floor; }
    NavigationManager& Manager() { return *manager; }
    static void Frames(int count)
    {
        for (int frame = 0; frame < count; ++frame)
            Frame();
    }
    // Reads the bytes of source (a new asset made by fill) into target in
    // place, as a reload from its file does: the stream read, then the after-load.
    static void Reread(NavMeshData& target, const std::function<void(NavMeshData&)>& fill)
    {
        auto* source = static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
        fill(*source);
        dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
        DestroySingleObject(source);
        ReadObjectBytes(target, bytes);
        target.OnAfterLoad(3);
    }
    static size_t TilesIn(const NavigationManager& manager)
    {
        size_t tiles = 0;
        for (const auto& [id, record] : manager.GetLoadedData())
            tiles += record.tileLocations.size();
        return tiles;
    }
};

const NavAssetCase kNavAssetCases[] = {
    {"RereadUnchanged",
     [](NavAssetLifetimeTest& t, NavMeshAgent& agent) {
         const int32_t id = t.Manager().GetLoadedData().begin()->first;
         t.Reread(*t.Floor(), [](NavMeshData& d) { FillCellFloor(d, 4, 4, 10.0f, 2.0f, [](int, int) { return 0; }); });
         ASSERT_EQ(1u, t.Manager().GetLoadedData().size());
         EXPECT_EQ(id, t.Manager().GetLoadedData().begin()->first) << "the load keeps its dataId";
         EXPECT_EQ(16u, t.TilesIn(t.Manager()));
         t.Frames(150);
         const Vector3f at = agent.GetTransformPtr()->GetPosition();
         EXPECT_NEAR(15.0f, at.x, 0.5f) << "it walked on to its destination";
         EXPECT_NEAR(15.0f, at.z, 0.5f);
     }},
    {"RereadSmaller",
     [](NavAssetLifetimeTest& t, NavMeshAgent& agent) {
         t.Reread(*t.Floor(), [](NavMeshData& d) { FillCellFloor(d, 1, 1, 10.0f, 2.0f, [](int, int) { return 0; }); });
         EXPECT_EQ(1u, t.TilesIn(t.Manager())) << "the new data's tile";
         t.Frames(150);
         const Vector3f at = agent.GetTransformPtr()->GetPosition();
         EXPECT_LE(at.x, 10.01f) << "it walks only where the new tile is";
         EXPECT_LE(at.z, 10.01f);
     }},
    {"RereadWithOtherBakeSettings",
     [](NavAssetLifetimeTest& t, NavMeshAgent& agent) {
         LogCapture log;
         t.Reread(*t.Floor(), [](NavMeshData& d) { FillCellFloor(d, 4, 4, 8.0f, 2.0f, [](int, int) { return 0; }); });
         EXPECT_EQ(1u, log.CountContaining("NavMeshes must be baked using identical bake settings")) << log.AllText();
         EXPECT_TRUE(t.Manager().GetLoadedData().empty()) << "the load ended";
         EXPECT_EQ(nullptr, t.Manager().GetMesh());
         EXPECT_EQ(-1, agent.GetCrowdHandle());
         t.Frames(10);
     }},
    {"Destroyed",
     [](NavAssetLifetimeTest& t, NavMeshAgent& agent) {
         const Vector3f before = agent.GetTransformPtr()->GetPosition();
         DestroySingleObject(t.Floor());
         t.Floor() = nullptr;
         EXPECT_TRUE(t.Manager().GetLoadedData().empty());
         EXPECT_EQ(-1, agent.GetCrowdHandle()) << "it left the crowd with the mesh";
         t.Frames(10);
         EXPECT_EQ(before, agent.GetTransformPtr()->GetPosition()) << "and stands";
     }},
};

TEST_P(NavAssetLifetimeTest, UnderAWalkingAgent)
{
    ASSERT_NE(0, manager->LoadData(*floor));
    GameObject& walker = Make("walker", Vector3f(5, 0, 5));
    NavMeshAgent& agent = Add<NavMeshAgent>(walker);
    const float goal[3] = {15, 0, 15};
    ASSERT_TRUE(manager->GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), goal));
    Frames(20);
    ASSERT_GT(walker.GetComponentTransform().GetPosition().x, 5.5f) << "walking";
    GetParam().change(*this, agent);
}

INSTANTIATE_TEST_SUITE_P(Assets, NavAssetLifetimeTest, ::testing::ValuesIn(kNavAssetCases),
                         [](const ::testing::TestParamInfo<NavAssetCase>& info) { return info.param.name; });
}

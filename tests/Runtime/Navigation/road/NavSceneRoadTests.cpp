// The navigation a game meets: a scene written to a level file and loaded
// through the background loader brings its settings, its baked floor and
// its agent, obstacle and off-mesh link; frames of 1/30 s run in the player
// loop's order (time, the navigation update, the scripts, the obstacle
// pass). An additive scene merges its data, the unused-asset collector
// keeps it, and the next level takes it all away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavMeshSettings.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/NavShortestPath.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"

namespace nav_scene_road_tests
{
using namespace orvex::test;

const bool g_Registered = (RegisterNavigationClasses(), true);

// 40 x 20 units of 1-unit cells: a gap at x 18..22 that only the link
// crosses, a baked pillar at x 8..10, z 6..14, and a strip of area 3
// (cost 10) under the pillar at x 6..12, z 3..6.
int FloorArea(int x, int z)
{
    if (x >= 18 && x < 22)
        return -1;
    if (x >= 8 && x < 10 && z >= 6 && z < 14)
        return -1;
    if (x >= 6 && x < 12 && z >= 3 && z < 6)
        return 3;
    return 0;
}

// The left side's polygons, for the exact shortest path of the pillar leg.
std::vector<std::vector<std::array<float, 3>>> LeftPolygons()
{
    std::vector<std::vector<std::array<float, 3>>> polygons;
    for (int z = 0; z < 20; ++z)
        for (int x = 0; x < 18; ++x)
            if (FloorArea(x, z) >= 0)
                polygons.push_back({{float(x), 0, float(z)}, {float(x), 0, float(z + 1)},
                                    {float(x + 1), 0, float(z + 1)}, {float(x + 1), 0, float(z)}});
    return polygons;
}

// A scene file of live objects (path IDs from 1 in the order added), which
// are destroyed once written.
class SceneFile
{
public:
    SceneFile() : writer(15, false) { writer.typeTrees = false; }
    void Add(Object& object)
    {
        writer.AddObject(object, nextPathID++);
        ids.push_back(object.GetInstanceID());
    }
    void AddHierarchy(GameObject& root)
    {
        Add(root);
        for (int i = 0; i < root.GetComponentCount(); ++i)
            Add(*root.GetComponentPtrAtIndex(i));
        Transform& transform = root.GetComponentTransform();
        for (int i = 0; i < transform.GetChildrenCount(); ++i)
            AddHierarchy(*transform.GetChild(i).GetGameObjectPtr());
    }
    std::string Write(const std::string& name)
    {
        const std::string path = TestPath(name);
        ForgetStoredFile(path);
        EXPECT_TRUE(writer.WriteTo(path)) << path;
        DestroyWrittenObjects(ids);
        return path;
    }
    SerializedFileWriter writer;

private:
    std::vector<InstanceID> ids;
    int64_t nextPathID = 1;
};

NavMeshSettings& MakeSettings(NavMeshData& data)
{
    auto& settings = *static_cast<NavMeshSettings*>(
        Object::Produce(NavMeshSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    settings.SetNavMeshData(&data);
    return settings;
}

NavMeshData& MakeData(int tilesX, int firstTile)
{
    auto& data = *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    FillCellFloor(data, tilesX, 2, 10.0f, 1.0f,
                  [firstTile](int x, int z) { return x < firstTile * 10 ? -1 : firstTile == 0 ? FloorArea(x, z) : 0; });
    return data;
}

GameObject& Make(const char* name, const Vector3f& position, Transform* parent = nullptr)
{
    GameObject& object = MakeGameObject(name, parent);
    object.GetComponentTransform().SetPosition(position);
    return object;
}

template<class T>
T& Add(GameObject& object)
{
    return *static_cast<T*>(AddComponent(object, T::kClassID));
}

GameObject* Loaded(const char* name)
{
    std::vector<InstanceID> ids;
    FindInstanceIDsOfType(GameObject::kClassID, &ids, true);
    for (InstanceID id : ids)
        if (auto* object = static_cast<GameObject*>(FindLoadedObject(id)); object != nullptr && id > 0 &&
                                                                           std::string(object->GetName()) == name)
            return object;
    return nullptr;
}

void LoadScene(const std::string& path, int mode)
{
    LoadSceneOperation* load = LoadSceneOperation::Create(path, "", -1, mode, true);
    for (int i = 0; i < 10000 && !load->IsDone(); ++i)
        GetPreloadManager().UpdatePerFrame();
    ASSERT_TRUE(load->IsDone());
    load->Release();
}

class NavSceneRoadTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        CreateNavigationManager();
        previousAreas = GetManagerFromContext(kNavMeshAreas);
        areas = static_cast<NavMeshAreas*>(Object::Produce(NavMeshAreas::kClassID, 0, kMemBaseObject, kCreateDefault));
        areas->GetArea(3).cost = 10.0f;
        SetManagerInContext(kNavMeshAreas, areas);
        TimeManager& time = GetTimeManager();
        time.ResetTime(true);
        time.SetCaptureFramerate(30);
    }
    void TearDown() override
    {
        GetTimeManager().SetCaptureFramerate(0);
        DestroyPreloadManager();
        std::vector<InstanceID> ids;
        FindInstanceIDsOfType(GameObject::kClassID, &ids, true);
        for (InstanceID id : ids)
            if (auto* object = static_cast<GameObject*>(FindLoadedObject(id)); object != nullptr && id > 0 &&
                                                                               object->GetComponentTransform().GetParent() == nullptr)
                DestroyObjectChecked(object);
        ids.clear();
        FindInstanceIDsOfType(0, &ids, true);
        for (InstanceID id : ids)
            if (Object* object = id > 0 ? FindLoadedObject(id) : nullptr)
                DestroySingleObject(object);
        SetManagerInContext(kNavMeshSettings, nullptr);
        SetManagerInContext(kNavMeshAreas, previousAreas);
        DestroySingleObject(areas);
        SceneTest::TearDown();
        DestroyNavigationManager();
    }
    static void Frame()
    {
        GetTimeManager().Update();
        GetPlayerLoopCallbacks().Run(kNavMeshUpdateBeforeScripts);
        GetBehaviourManager().Update();
        GetPlayerLoopCallbacks().Run(kNavMeshUpdateAfterScripts);
    }
    NavMeshAreas* areas = nullptr;
    Object* previousAreas = nullptr;
};

TEST_F(NavSceneRoadTest, AnAgentWalksALoadedSceneAcrossItsLinkPastTheObstacle)
{
    NavigationManager& manager = *GetNavigationManager();
    std::string mainPath, extraPath, emptyPath;
    {
        NavMeshData& floor = MakeData(4, 0);
        floor.SetName("floor");
        NavMeshSettings& settings = MakeSettings(floor);
        GameObject& walker = Make("walker", Vector3f(3, 0, 10));
        NavMeshAgent& agent = Add<NavMeshAgent>(walker);
        agent.m_AngularSpeed = 360.0f;
        GameObject& block = Make("block", Vector3f(28, 1, -5));
        NavMeshObstacle& obstacle = Add<NavMeshObstacle>(block);
        obstacle.m_Extents = Vector3f(1, 1, 1);
        GameObject& bridge = Make("bridge", Vector3f(20, 0, 10));
        GameObject& from = Make("from", Vector3f(17.5f, 0, 10), &bridge.GetComponentTransform());
        GameObject& to = Make("to", Vector3f(22.5f, 0, 10), &bridge.GetComponentTransform());
        OffMeshLink& link = Add<OffMeshLink>(bridge);
        link.m_Start = &from.GetComponentTransform();
        link.m_End = &to.GetComponentTransform();
        link.m_AutoUpdatePositions = true;
        link.m_BiDirectional = false;
        SceneFile scene;
        scene.Add(settings);
        scene.Add(floor);
        for (GameObject* root : {&walker, &block, &bridge})
            scene.AddHierarchy(*root);
        mainPath = scene.Write("navigation_road.level");

        NavMeshData& more = MakeData(6, 5);
        NavMeshSettings& extra = MakeSettings(more);
        SceneFile second;
        second.Add(extra);
        second.Add(more);
        extraPath = second.Write("navigation_extra.level");
        SceneFile empty;
        GameObject& nobody = Make("nobody", Vector3f(0, 0, 0));
        empty.AddHierarchy(nobody);
        emptyPath = empty.Write("navigation_empty.level");
    }
    ASSERT_EQ(nullptr, manager.GetMesh());

    LoadScene(mainPath, LoadSceneOperation::kLoadLevel);
    NavMeshSettings* settings = GetNavMeshSettings();
    ASSERT_NE(nullptr, settings);
    ASSERT_EQ(1u, settings->GetLoadedScenes().count("navigation_road")) << "named by the scene outside the build list";
    ASSERT_NE(nullptr, manager.GetMesh());
    GameObject* walker = Loaded("walker");
    GameObject* block = Loaded("block");
    GameObject* bridge = Loaded("bridge");
    ASSERT_TRUE(walker != nullptr && block != nullptr && bridge != nullptr);
    NavMeshAgent& agent = *walker->QueryComponent<NavMeshAgent>();
    OffMeshLink& link = *bridge->QueryComponent<OffMeshLink>();
    ASSERT_NE(-1, agent.GetCrowdHandle());
    EXPECT_FLOAT_EQ(10.0f, manager.GetCrowd()->GetAgentFilter(agent.GetCrowdHandle()).areaCost[3]);
    ASSERT_NE(0u, link.GetConnection()) << "built when the scene woke";
    Transform& end = bridge->GetComponentTransform().GetChild(1);

    const float goal[3] = {36, 0, 10};
    ASSERT_TRUE(manager.GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), goal));
    Transform& body = walker->GetComponentTransform();
    Transform& box = block->GetComponentTransform();
    Vector3f last = body.GetPosition();
    double legOne = 0.0, legThree = 0.0;
    Vector3f crossStart, crossEnd;
    int phase = 0;  // 0 walking to the link, 1 crossing, 2 walking on
    bool followed = false, arrived = false, enteredStrip = false;
    // How far the agent's centre came into the box (negative: outside).
    float worstInside = -1e9f;
    for (int frame = 0; frame < 30 * 30 && !arrived; ++frame)
    {
        // The obstacle's script: slowly across the agent's way at x 28, in
        // it at 7 s, as the agent comes.
        const float t = frame / 30.0f;
        box.SetPosition(Vector3f(28, 1, std::clamp(10.0f + 0.5f * (t - 7.0f), -5.0f, 25.0f)));
        const uint64_t connection = link.GetConnection();
        Frame();
        const Vector3f now = body.GetPosition();
        const float step = Magnitude(now - last);
        const PolygonRef crossing = agent.GetTraversedLink();
        if (phase == 0 && crossing != 0)
        {
            phase = 1;
            crossStart = last;
            // The link's script moves its end as the agent sets off.
            end.SetPosition(Vector3f(22.5f, 0, 10.6f));
        }
        else if (phase == 1 && crossing != 0 && connection != link.GetConnection())
            followed = crossing == link.GetConnection();
        else if (phase == 1 && crossing == 0)
        {
            phase = 2;
            crossEnd = now;
        }
        if (phase == 0)
            legOne += step;
        else if (phase == 2 && crossing == 0)
            legThree += step;
        last = now;

        const Vector3f crowd(manager.GetCrowd()->GetAgent(agent.GetCrowdHandle())->position[0],
                             manager.GetCrowd()->GetAgent(agent.GetCrowdHandle())->position[1],
                             manager.GetCrowd()->GetAgent(agent.GetCrowdHandle())->position[2]);
        ASSERT_NEAR(crowd.x, now.x, 1e-4f) << "frame " << frame << ": the Transform follows the crowd";
        ASSERT_NEAR(crowd.z, now.z, 1e-4f) << "frame " << frame;
        const Quaternionf rotation = body.GetRotation();
        ASSERT_NEAR(0.0f, rotation.x, 1e-5f) << "a turn about the vertical only";
        ASSERT_NEAR(0.0f, rotation.z, 1e-5f);
        if (now.x >= 6 && now.x < 12 && now.z >= 3 && now.z < 6)
            enteredStrip = true;
        const Vector3f local = now - box.GetPosition();
        const float inside = std::min(1.0f - std::fabs(local.x), 1.0f - std::fabs(local.z));
        worstInside = std::max(worstInside, inside);
        arrived = phase == 2 && Magnitude(now - Vector3f(goal[0], goal[1], goal[2])) < 0.6f;
    }
    ASSERT_TRUE(arrived) << "at " << last.x << ", " << last.z << " in phase " << phase;
    EXPECT_TRUE(followed) << "the crossing agent follows its link's rebuilt connection";
    EXPECT_FALSE(enteredStrip) << "the costly strip is avoided";
    EXPECT_LT(worstInside, -0.4f) << "kept off the obstacle (radius 0.5)";

    const ShortestPath pillarLeg = NavShortestPath(LeftPolygons(), {3, 10}, {crossStart.x, crossStart.z});
    ASSERT_TRUE(pillarLeg.reachable);
    EXPECT_GE(legOne, pillarLeg.length - 1e-3) << "never below the exact shortest path";
    EXPECT_LE(legOne, pillarLeg.length * 1.10) << "within 10% on the pillar leg";
    EXPECT_GE(legThree, Magnitude(last - crossEnd) - 1e-3);

    // An additive scene merges its data; the collector keeps it; the next
    // level takes everything away.
    LoadScene(extraPath, LoadSceneOperation::kLoadAdditive);
    ASSERT_EQ(2u, manager.GetLoadedData().size());
    const InstanceID merged = manager.GetLoadedData().rbegin()->second.asset->GetInstanceID();
    UnloadUnusedAssets(false);
    EXPECT_NE(nullptr, FindLoadedObject(merged)) << "the merged data is kept";
    EXPECT_EQ(2u, manager.GetLoadedData().size());
    LoadScene(emptyPath, LoadSceneOperation::kLoadLevel);
    EXPECT_TRUE(manager.GetLoadedData().empty());
    EXPECT_EQ(nullptr, manager.GetMesh());
}
}

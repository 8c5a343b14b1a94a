// The navigation a game meets: a scene written to a level file and loaded
// through the background loader brings its settings, its baked floor and
// its agent, obstacle and off-mesh link; the player loop runs frames of
// 1/30 s on the null device, as a player without a shell does. An additive
// scene merges its data, the unused-asset collector keeps it, and the next
// level takes it all away. A corridor's door closes and opens as a carving
// obstacle comes and goes.
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavMeshSettings.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "bench/support/FrameManagers.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/NavMeshTileWriter.h"
#include "tests/support/NavShortestPath.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"

namespace nav_scene_road_tests
{
using namespace orvex::test;

// The input manager, the settings and the engine's internal calls are the
// real ones, as the frame reads and calls them.
const bool g_Registered = (RegisterNavigationClasses(), RegisterInputManagerClass(), RegisterSettingsClasses(),
                           RegisterRuntimeBindings(), true);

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

// The baked cells of xCells x zCells from the origin, for exact shortest paths.
std::vector<std::vector<std::array<float, 3>>> CellPolygons(int xCells, int zCells, int (*areaOf)(int, int))
{
    std::vector<std::vector<std::array<float, 3>>> polygons;
    for (int z = 0; z < zCells; ++z)
        for (int x = 0; x < xCells; ++x)
            if (areaOf(x, z) >= 0)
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

// One engine frame, as the shell runs it.
void Frame()
{
    PlayerLoop(false, true, nullptr);
}

// The player loop's frames integrate the background load.
void LoadScene(const std::string& path, int mode)
{
    LoadSceneOperation* load = LoadSceneOperation::Create(path, "", -1, mode, true);
    for (int i = 0; i < 10000 && !load->IsDone(); ++i)
        Frame();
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
        SetManualTimeSinceStartupForTests(10.0);
        SetGfxDevice(&nullDevice);
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
        orvex::bench::ProduceFrameManagers();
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
        ReleaseScreenManager();
        SetGfxDevice(nullptr);
        SceneTest::TearDown();
        DestroyNavigationManager();
        ClearManualTimeSinceStartupForTests();
    }
    GfxDeviceNull nullDevice;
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

    const ShortestPath pillarLeg = NavShortestPath(CellPolygons(18, 20, FloorArea), {3, 10}, {crossStart.x, crossStart.z});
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

namespace door_road
{
// 40 x 10 units of 1-unit cells in four tiles of 10: a wall at x 14..16
// with one door at z 4..6, and a baked pillar at x 24..26, z 3..9 that the
// way beyond the door goes round.
int DoorFloor(int x, int z)
{
    if (x >= 14 && x < 16 && (z < 4 || z >= 6))
        return -1;
    if (x >= 24 && x < 26 && z >= 3)
        return -1;
    return 0;
}

const dtMeshTile* Installed(const NavigationManager& manager, int x)
{
    return findTile(manager.GetMesh(), x, 0, manager.GetLoadedData().begin()->first);
}

bool IsBaked(const NavigationManager& manager, int x)
{
    const NavMeshTileData* baked = manager.FindBakedTile(manager.GetLoadedData().begin()->first, x, 0);
    const dtMeshTile* tile = Installed(manager, x);
    return baked != nullptr && tile != nullptr && tile->blob == baked->m_MeshData.data();
}

// The polygons of tiles 0 and 1 as the mesh holds them now, decoded by the
// tile writer's own reader (the tiles' shared border is never carved here).
std::vector<std::vector<std::array<float, 3>>> InstalledPolygons(const NavigationManager& manager)
{
    std::vector<std::vector<std::array<float, 3>>> polygons;
    for (int x = 0; x < 2; ++x)
    {
        const dtMeshTile* tile = Installed(manager, x);
        if (tile == nullptr)
            continue;
        const DecodedNavTile decoded = DecodeNavTile(std::vector<uint8_t>(tile->blob, tile->blob + tile->blobSize));
        EXPECT_TRUE(decoded.ok) << "tile " << x;
        for (const DecodedNavTile::Polygon& polygon : decoded.polygons)
        {
            polygons.emplace_back();
            for (uint16_t index : polygon.vertexIndices)
                polygons.back().push_back(decoded.vertices[index]);
        }
    }
    return polygons;
}

// Every edge of tile `from` on the border x = borderX leads to a polygon
// of tile `to`; the number of such edges.
int LinkedBorderEdges(const NavigationManager& manager, int from, int to, float borderX)
{
    const dtNavMesh* mesh = manager.GetMesh();
    const dtMeshTile* tile = Installed(manager, from);
    const dtMeshTile* other = Installed(manager, to);
    int edges = 0;
    for (int i = 0; i < tile->header->polygonCount; ++i)
    {
        const PolygonRef ref = tileRefBase(mesh, tile) | static_cast<PolygonRef>(i);
        float vertices[3 * 8];
        PolygonRef neighbours[8 * 4];
        const int count = polygonGeometry(mesh, ref, vertices, neighbours, 4);
        for (int e = 0; e < count; ++e)
        {
            const float* a = vertices + 3 * e;
            const float* b = vertices + 3 * ((e + 1) % count);
            if (std::fabs(a[0] - borderX) > 1e-4f || std::fabs(b[0] - borderX) > 1e-4f)
                continue;
            ++edges;
            const dtMeshTile* reached = nullptr;
            const TilePolygon* polygon = nullptr;
            EXPECT_TRUE(neighbours[e * 4] != 0 && navSucceeded(resolveRef(mesh, neighbours[e * 4], &reached, &polygon)) &&
                        reached == other)
                << "tile " << from << " polygon " << i << " edge " << e << " at z " << a[2] << ".." << b[2];
        }
    }
    return edges;
}
}

// A corridor's door, held shut by a standing carving obstacle: an agent sent
// beyond it gets a partial path to the carved edge; the obstacle moves off
// (the baked tile comes back at once, and it carves again only once it
// stands still) and the agent walks through; it comes back and a second
// agent's request ends partial. A carving obstacle on a tile border carves
// both tiles, which link again.
TEST_F(NavSceneRoadTest, ACarvingObstacleClosesAndOpensADoor)
{
    using namespace door_road;
    NavigationManager& manager = *GetNavigationManager();
    std::string path;
    {
        auto& floor = *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
        FillCellFloor(floor, 4, 1, 10.0f, 1.0f, DoorFloor);
        NavMeshSettings& settings = MakeSettings(floor);
        GameObject& first = Make("first", Vector3f(3, 0, 5));
        Add<NavMeshAgent>(first).m_AngularSpeed = 360.0f;
        GameObject& second = Make("second", Vector3f(3, 0, 8));
        Add<NavMeshAgent>(second);
        // As thick as the wall once grown by the agents' radius.
        GameObject& door = Make("door", Vector3f(15, 0.5f, 5));
        NavMeshObstacle& shut = Add<NavMeshObstacle>(door);
        shut.m_Extents = Vector3f(0.5f, 0.5f, 1.5f);
        shut.m_Carve = true;
        GameObject& crate = Make("crate", Vector3f(30, 0.5f, 8.5f));
        NavMeshObstacle& straddling = Add<NavMeshObstacle>(crate);
        straddling.m_Extents = Vector3f(0.5f, 0.5f, 0.5f);
        straddling.m_Carve = true;
        SceneFile scene;
        scene.Add(settings);
        scene.Add(floor);
        for (GameObject* root : {&first, &second, &door, &crate})
            scene.AddHierarchy(*root);
        path = scene.Write("navigation_door.level");
    }
    LoadScene(path, LoadSceneOperation::kLoadLevel);
    ASSERT_NE(nullptr, manager.GetMesh());
    GameObject* first = Loaded("first");
    GameObject* second = Loaded("second");
    GameObject* door = Loaded("door");
    ASSERT_TRUE(first != nullptr && second != nullptr && door != nullptr);
    const CrowdAgentHandle a = first->QueryComponent<NavMeshAgent>()->GetCrowdHandle();
    const CrowdAgentHandle b = second->QueryComponent<NavMeshAgent>()->GetCrowdHandle();
    ASSERT_TRUE(a != -1 && b != -1);
    CrowdManager& crowd = *manager.GetCrowd();
    Transform& body = first->GetComponentTransform();
    Transform& obstacle = door->GetComponentTransform();

    for (int frame = 0; frame < 10 && (IsBaked(manager, 1) || IsBaked(manager, 2) || IsBaked(manager, 3)); ++frame)
        Frame();
    ASSERT_FALSE(IsBaked(manager, 1)) << "the door's tile carved";
    ASSERT_TRUE(IsBaked(manager, 0));
    ASSERT_FALSE(IsBaked(manager, 2)) << "both tiles under the crate carved";
    ASSERT_FALSE(IsBaked(manager, 3));
    EXPECT_GT(LinkedBorderEdges(manager, 2, 3, 30.0f), 0);
    EXPECT_GT(LinkedBorderEdges(manager, 3, 2, 30.0f), 0);
    EXPECT_FALSE(NavShortestPath(InstalledPolygons(manager), {3, 5}, {18, 5}).reachable) << "closed";

    // A request through the closed door, answered within the frame budget.
    const float goal[3] = {36, 0, 5};
    const auto expectPartialToTheDoor = [&](CrowdAgentHandle agent) {
        for (int frame = 0; frame < 30 && crowd.GetAgent(agent)->requestState != kRequestNone; ++frame)
            Frame();
        const PolygonCorridor& corridor = crowd.GetAgent(agent)->corridor;
        ASSERT_EQ(kRequestNone, crowd.GetAgent(agent)->requestState);
        EXPECT_TRUE(corridor.IsValid());
        EXPECT_TRUE(corridor.IsPartial());
        // The carved edge lies on the wall's face, less the ground's margin.
        EXPECT_NEAR(13.99f, corridor.target[0], 0.02f);
        EXPECT_NEAR(5.0f, corridor.target[2], 1.0f);
    };
    ASSERT_TRUE(crowd.RequestMoveTarget(a, goal));
    expectPartialToTheDoor(a);
    float furthest = 0.0f;
    for (int frame = 0; frame < 30 * 5; ++frame)
    {
        Frame();
        furthest = std::max(furthest, body.GetPosition().x);
    }
    EXPECT_LT(furthest, 14.0f) << "never through the closed door";
    EXPECT_GT(body.GetPosition().x, 13.4f) << "waits at the carved edge";

    // Opened: moved off along the wall, then into the room's corner. The
    // agent's way is measured from where it waited to where it arrives.
    const Vector3f waiting = body.GetPosition();
    Vector3f last = waiting;
    double walked = 0.0;
    const auto step = [&] {
        const Vector3f now = body.GetPosition();
        walked += Magnitude(now - last);
        last = now;
    };
    const std::vector<Vector3f> away = {{15, 0.5f, 6},   {15, 0.5f, 7},   {15, 0.5f, 8},   {15, 0.5f, 8.5f},
                                        {14, 0.5f, 8.5f}, {13, 0.5f, 8.5f}, {12, 0.5f, 8.5f}};
    bool restoredAtOnce = false, carvedWhileMoving = false;
    for (size_t i = 0; i < away.size() + 1; ++i)
    {
        if (i < away.size())
            obstacle.SetPosition(away[i]);
        Frame();
        step();
        if (i == 1)
            restoredAtOnce = IsBaked(manager, 1);
        else if (i > 1)
            carvedWhileMoving = carvedWhileMoving || !IsBaked(manager, 1);
    }
    EXPECT_TRUE(restoredAtOnce) << "the asset's own blob installed the frame after it set off";
    EXPECT_FALSE(carvedWhileMoving);
    EXPECT_TRUE(NavShortestPath(InstalledPolygons(manager), {3, 5}, {18, 5}).reachable) << "open";

    // The agent walks through while the obstacle stands still and, after
    // its time to stationary, carves the corner.
    bool arrived = false;
    int stillFrames = 0, carvedAgainAfter = -1;
    for (int frame = 0; frame < 30 * 20 && !(arrived && carvedAgainAfter >= 0); ++frame)
    {
        Frame();
        ++stillFrames;
        if (carvedAgainAfter < 0 && !IsBaked(manager, 1))
            carvedAgainAfter = stillFrames;
        if (!arrived)
            step();
        arrived = arrived || Magnitude(last - Vector3f(goal[0], goal[1], goal[2])) < 0.6f;
    }
    ASSERT_TRUE(arrived) << "at " << last.x << ", " << last.z;
    // 0.5 s still at 1/30 s a frame, then the carving job's frame.
    EXPECT_GE(carvedAgainAfter, 15) << "carves only once it stands still";
    EXPECT_LE(carvedAgainAfter, 19);
    const ShortestPath exact = NavShortestPath(CellPolygons(40, 10, DoorFloor), {waiting.x, waiting.z}, {last.x, last.z});
    ASSERT_TRUE(exact.reachable);
    EXPECT_GE(walked, exact.length - 1e-3) << "never below the exact shortest path";
    EXPECT_LE(walked, exact.length * 1.10);

    // Closed again: back into the door, still, carving.
    for (auto it = away.rbegin() + 1; it != away.rend(); ++it)
    {
        obstacle.SetPosition(*it);
        Frame();
    }
    obstacle.SetPosition(Vector3f(15, 0.5f, 5));
    for (int frame = 0; frame < 30 && IsBaked(manager, 1); ++frame)
        Frame();
    ASSERT_FALSE(IsBaked(manager, 1));
    EXPECT_FALSE(NavShortestPath(InstalledPolygons(manager), {3, 5}, {18, 5}).reachable) << "closed again";
    ASSERT_TRUE(crowd.RequestMoveTarget(b, goal));
    expectPartialToTheDoor(b);
}
}

// Agents, obstacles and off-mesh links come with scenes and bundles. Byte 0
// picks the reader (native, swapped or converting along the class's own
// tree); then three parts, each led by its length (two bytes,
// little-endian, cut to what is left): an agent, an obstacle and a link,
// each read, repaired and put on game objects of a scene whose settings load
// a floor of 20 x 10 units; the link's ends are two children of its holder.
// Then 20 frames of both navigation hooks with the agent sent across the
// floor, the obstacle and the link's end moved, the agent's scale changed
// and the obstacle switched off and on; an additive scene's settings merged
// with a second floor, and the scene's settings destroyed, which unloads
// both.
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavMeshSettings.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/ComponentFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/NavMeshDataFixtures.h"

namespace
{
const bool g_Registered = (RegisterNavigationClasses(), true);

TimeManager& FuzzTime()
{
    if (GetTimeManagerPtr() == nullptr)
    {
        auto* time = static_cast<TimeManager*>(
            Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, time);
    }
    TimeManager& time = GetTimeManager();
    time.SetCaptureFramerate(30);
    return time;
}

GameObject& Make(const char* name, const Vector3f& position, Transform* parent = nullptr)
{
    GameObject& object = *CreateGameObjectWithComponents(name, "Transform", nullptr);
    if (parent != nullptr)
        object.GetComponentTransform().SetParent(parent);
    object.GetComponentTransform().SetPosition(position);
    return object;
}

NavMeshData& MakeFloor(int firstTile)
{
    auto& data = *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::FillCellFloor(data, firstTile + 2, 1, 10.0f, 2.0f,
                               [firstTile](int x, int) { return x < firstTile * 5 ? -1 : 0; });
    return data;
}

void Frames(int count)
{
    for (int i = 0; i < count; ++i)
    {
        GetTimeManager().Update();
        GetPlayerLoopCallbacks().Run(kNavMeshUpdateBeforeScripts);
        GetPlayerLoopCallbacks().Run(kNavMeshUpdateAfterScripts);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(NavMeshAgent::kClassID);
    CreateNavigationManager();
    NavigationManager* manager = GetNavigationManager();
    if (manager == nullptr)
        __builtin_trap();
    FuzzTime().ResetTime(true);
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    orvex::fuzz::FuzzParts parts{data + 1, size - 1};
    auto* agent = orvex::fuzz::ReadFuzzedPart<NavMeshAgent>(parts, reader);
    auto* obstacle = orvex::fuzz::ReadFuzzedPart<NavMeshObstacle>(parts, reader);
    auto* link = orvex::fuzz::ReadFuzzedPart<OffMeshLink>(parts, reader);

    NavMeshData& floor = MakeFloor(0);
    auto* settings = static_cast<NavMeshSettings*>(
        Object::Produce(NavMeshSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    settings->SetNavMeshData(&floor);
    Object* previousSettings = GetManagerFromContext(kNavMeshSettings);
    SetManagerInContext(kNavMeshSettings, settings);
    settings->LoadSceneData("main", settings->GetNavMeshData());

    GameObject& walker = Make("walker", Vector3f(2, 0, 5));
    orvex::fuzz::AdoptFuzzedComponent(walker, *agent);
    GameObject& block = Make("block", Vector3f(10, 1, 5));
    orvex::fuzz::AdoptFuzzedComponent(block, *obstacle);
    GameObject& bridge = Make("bridge", Vector3f(10, 0, 5));
    GameObject& from = Make("from", Vector3f(4, 0, 3), &bridge.GetComponentTransform());
    GameObject& to = Make("to", Vector3f(16, 0, 7), &bridge.GetComponentTransform());
    // The stored references are the file's: the link joins the holder's children.
    link->m_Start = &from.GetComponentTransform();
    link->m_End = &to.GetComponentTransform();
    orvex::fuzz::AdoptFuzzedComponent(bridge, *link);

    if (CrowdManager* crowd = manager->GetCrowd(); crowd != nullptr && agent->GetCrowdHandle() != -1)
    {
        const float goal[3] = {18, 0, 5};
        crowd->RequestMoveTarget(agent->GetCrowdHandle(), goal);
    }
    Frames(8);
    block.GetComponentTransform().SetPosition(Vector3f(8, 1, 6));
    to.GetComponentTransform().SetPosition(Vector3f(17, 0, 8));
    walker.GetComponentTransform().SetLocalScale(Vector3f(2, 1, 0.5f));
    obstacle->SetEnabled(false);
    Frames(4);
    obstacle->SetEnabled(true);
    walker.GetComponentTransform().SetPosition(Vector3f(3, 0, 4));
    Frames(8);

    NavMeshData& more = MakeFloor(3);
    auto* extra = static_cast<NavMeshSettings*>(
        Object::Produce(NavMeshSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    extra->SetNavMeshData(&more);
    settings->MergeSettings("extra", *extra);
    DestroySingleObject(extra);
    Frames(2);
    SetManagerInContext(kNavMeshSettings, previousSettings);
    DestroySingleObject(settings);
    if (!manager->GetLoadedData().empty() || manager->GetMesh() != nullptr)
        __builtin_trap();
    Frames(1);
    DestroyGameObjectHierarchy(walker);
    DestroyGameObjectHierarchy(block);
    DestroyGameObjectHierarchy(bridge);
    if (!manager->GetAgents().empty() || !manager->GetObstacles().empty() || !manager->GetOffMeshLinks().empty())
        __builtin_trap();
    DestroySingleObject(&more);
    DestroySingleObject(&floor);
    return 0;
}

/*
 * Owns the runtime navigation mesh with its queries, crowd and carving scheduler, and keeps the
 * table of loaded assets by data id. LoadData builds the mesh from the first asset's parameters
 * and adds the tiles of later assets that match them; unloading the last one clears the mesh
 * again. Tiles point into the assets' own blobs, so the asset hook takes them out before an asset
 * is reread or destroyed. Carving jobs read the same table and blobs, which is why their results
 * are applied before either changes. Agents, obstacles and links register here and store their
 * slot, which changes when another member leaves.
 */
#include "Runtime/Navigation/NavigationManager.h"

#include <cmath>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Navigation/Carving/CarvingScheduler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"

namespace
{
constexpr uint32_t kAlign = 16;
// Given both to the mesh query and to the crowd when it is attached to the mesh.
constexpr int32_t kQueryNodes = 4096;
NavigationManager* g_Manager = nullptr;

// This and the four functions below become the navigation library's allocator in
// CreateNavigationManager. Running out of memory gives null, which the creation steps test for,
// and a block has to be freed under the label it was allocated with.
void* NavAllocate(size_t size)
{
    return AllocateWithLabel(size, kAlign, kMemAI, kAllocateOptionReturnNullIfOutOfMemory);
}
void NavFree(void* pointer)
{
    FreeWithLabel(pointer, kMemAI);
}
void* NavReallocate(void* pointer, size_t size)
{
    return ReallocateWithLabel(pointer, size, kAlign, kMemAI, kAllocateOptionReturnNullIfOutOfMemory);
}
void* NavTempAllocate(size_t size)
{
    return AllocateWithLabel(size, kAlign, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory);
}
void NavTempFree(void* pointer)
{
    FreeWithLabel(pointer, kMemTempAlloc);
}

template<class T>
T* NewUnderNavigation()
{
    void* memory = AllocateWithLabel(sizeof(T), kAlign, kMemAI, kAllocateOptionReturnNullIfOutOfMemory);
    return memory != nullptr ? new (memory) T() : nullptr;
}

// Counterpart of NewUnderNavigation. It takes the pointer by reference and nulls it, so a repeated
// call, as for the height query in ClearMesh, does nothing.
template<class T>
void DeleteUnderNavigation(T*& object)
{
    if (object == nullptr)
        return;
    object->~T();
    FreeWithLabel(object, kMemAI);
    object = nullptr;
}

// Keeps the mesh from pointing into blobs that are about to change or go. A reread takes the
// contents out and puts the new ones in under the same data ids; destruction unloads those ids for
// good.
void UnloadAssetHook(NavMeshData& asset, NavMeshDataEvent event)
{
    if (g_Manager == nullptr)
        return;
    switch (event)
    {
    case NavMeshDataEvent::kDestroying: g_Manager->UnloadAsset(asset); break;
    case NavMeshDataEvent::kRereading: g_Manager->SuspendAsset(asset); break;
    case NavMeshDataEvent::kReread: g_Manager->ResumeAsset(asset); break;
    }
}

// Null when the blob is too short to hold a header; the callers pass over such a tile.
const TileHeader* HeaderOf(const NavMeshTileData& tile)
{
    if (tile.m_MeshData.size() < kTileHeaderSize)
        return nullptr;
    return reinterpret_cast<const TileHeader*>(tile.m_MeshData.data());
}

// The comparison is negated so that a NaN counts as a difference. 0.5 and 0.500005 are taken as
// equal, 0.5 and 0.5001 are not.
bool DiffersFrom(float a, float b)
{
    return !(std::fabs(a - b) <= 1e-5f);
}

void WarnAgentAndObstacle(const GameObject& gameObject)
{
    LogMessage("NavMeshAgent and NavMeshObstacle components are active at the same time. This can lead to "
               "errorneous behavior.",
               0, "", __LINE__, kLogModeWarning, gameObject.GetInstanceID());
}

void NavigationUpdateHook()
{
    if (g_Manager != nullptr)
        g_Manager->UpdateNavigation();
}

// The obstacles go first: one that starts carving this frame is added to the scheduler before
// ScheduleCarving collects the jobs.
void ObstacleHook()
{
    if (g_Manager != nullptr)
    {
        g_Manager->UpdateObstacles();
        g_Manager->ScheduleCarving();
    }
}
}

NavigationManager::~NavigationManager()
{
    // Has to come first: it applies the pending carve results and takes the agents out of the
    // crowd, so it needs the scheduler and the crowd that are deleted below. ClearMesh itself
    // leaves those two alive.
    ClearMesh();
    for (ObstacleEntry& entry : m_Obstacles)
    {
        if (entry.crowdHandle != -1 && m_Crowd != nullptr)
            m_Crowd->RemoveCrowdObstacle(entry.crowdHandle);
        entry.obstacle->ManagerHandle() = -1;
    }
    if (m_Crowd != nullptr)
        m_Crowd->DestroyCrowd();
    DeleteUnderNavigation(m_Crowd);
    DeleteUnderNavigation(m_Carving);
    // Members still registered keep no index into a manager that is gone
    // (a later one would otherwise be handed stale slots).
    for (NavMeshAgent* agent : m_Agents)
        agent->ManagerIndex() = -1;
    for (OffMeshLink* link : m_OffMeshLinks)
        link->ManagerHandle() = -1;
}

void NavigationManager::RegisterAgent(NavMeshAgent& agent, int32_t& index)
{
    index = static_cast<int32_t>(m_Agents.size());
    m_Agents.push_back(&agent);
    GameObject* gameObject = agent.GetGameObjectPtr();
    const auto* obstacle =
        gameObject != nullptr ? static_cast<NavMeshObstacle*>(gameObject->QueryComponentByClassID(NavMeshObstacle::kClassID))
                              : nullptr;
    // RegisterObstacle makes the same test from its side, so the warning comes from whichever of
    // the two registers second.
    if (obstacle != nullptr && obstacle->GetManagerHandle() != -1)
        WarnAgentAndObstacle(*gameObject);
}

// Fills the gap with the last agent instead of shifting the rest: with A, B, C registered,
// removing slot 0 leaves C, B and sets C's index to 0. An index of -1 or past the end is ignored.
void NavigationManager::UnregisterAgent(int32_t& index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_Agents.size())
        return;
    NavMeshAgent* last = m_Agents.back();
    m_Agents[static_cast<size_t>(index)] = last;
    last->ManagerIndex() = index;
    m_Agents.pop_back();
    // Cleared last: when the agent leaving is itself the last one, the lines above have just
    // written the old index back to it.
    index = -1;
}

void NavigationManager::RegisterObstacle(NavMeshObstacle& obstacle, int32_t& index)
{
    index = static_cast<int32_t>(m_Obstacles.size());
    ObstacleEntry entry;
    entry.obstacle = &obstacle;
    m_Obstacles.push_back(entry);
    GameObject* gameObject = obstacle.GetGameObjectPtr();
    const auto* agent =
        gameObject != nullptr ? static_cast<NavMeshAgent*>(gameObject->QueryComponentByClassID(NavMeshAgent::kClassID))
                              : nullptr;
    if (agent != nullptr && agent->GetManagerIndex() != -1)
        WarnAgentAndObstacle(*gameObject);
}

void NavigationManager::UnregisterObstacle(int32_t& index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_Obstacles.size())
        return;
    ObstacleEntry& entry = m_Obstacles[static_cast<size_t>(index)];
    // Both handles are released before the entry is overwritten, since they are stored nowhere
    // else in the registry.
    if (entry.carvingHandle != -1 && m_Carving != nullptr)
        m_Carving->RemoveObstacle(entry.carvingHandle);
    if (entry.crowdHandle != -1 && m_Crowd != nullptr)
        m_Crowd->RemoveCrowdObstacle(entry.crowdHandle);
    // The whole entry is copied, so the obstacle that moves keeps its crowd and carving handles;
    // its slot is all that changes.
    entry = m_Obstacles.back();
    entry.obstacle->ManagerHandle() = index;
    m_Obstacles.pop_back();
    index = -1;
}

void NavigationManager::RegisterOffMeshLink(OffMeshLink& link, int32_t& index)
{
    index = static_cast<int32_t>(m_OffMeshLinks.size());
    m_OffMeshLinks.push_back(&link);
}

// Swap removal as in UnregisterAgent, so the links do not stay in registration order.
void NavigationManager::UnregisterOffMeshLink(int32_t& index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_OffMeshLinks.size())
        return;
    OffMeshLink* last = m_OffMeshLinks.back();
    m_OffMeshLinks[static_cast<size_t>(index)] = last;
    last->ManagerHandle() = index;
    m_OffMeshLinks.pop_back();
    index = -1;
}

// Through ClearMesh this leaves m_Mesh null, which is how LoadData learns that the creation
// failed.
void NavigationManager::FailCreation(const char* stage)
{
    ORVEX_LOG_ERROR_FORMAT("Creating NavMesh failed: '%s'", stage);
    ClearMesh();
}

// Builds an empty mesh with the asset's parameters; the tiles are added later by LoadTiles. An
// asset without tiles leaves m_Mesh null and logs nothing.
void NavigationManager::CreateMesh(NavMeshData& asset)
{
    ClearMesh();
    if (asset.GetNavMeshTiles().empty())
        return;
    m_Params = asset.GetNavMeshParams();
    m_Mesh = createNavMesh();
    if (m_Mesh == nullptr)
        return FailCreation("Out of memory");
    if (navFailed(initNavMesh(m_Mesh, m_Params)))
        return FailCreation("Initialization");
    m_Query = createNavMeshQuery(m_Mesh, kQueryNodes);
    if (m_Query == nullptr)
        return FailCreation("Query allocation");
    m_HeightQuery = NewUnderNavigation<HeightMeshQuery>();
    if (m_HeightQuery == nullptr)
        return FailCreation("Height query allocation");
    // The climb limit gets a margin of 5 percent: a walkableClimb of 0.4 gives 0.42.
    m_HeightQuery->setHeightQueryLimits(m_Params.walkableClimb * 1.05f, m_Params.cellSize);
    // The crowd is set up for agents of up to ten times the baked radius, for example 5 for a
    // radius of 0.5.
    if (!InitializeCrowd(m_Params.walkableRadius * 10.0f))
        return FailCreation("Crowd initialization");
    // Kept from one mesh to the next. If the allocation fails the mesh is still used, just without
    // carving: the users of m_Carving test it for null.
    if (m_Carving == nullptr)
        m_Carving = NewUnderNavigation<CarvingScheduler>();
    // Told last, when the mesh, the queries and the crowd are in place.
    for (const ObstacleEntry& entry : m_Obstacles)
        entry.obstacle->OnMeshCreated();
}

// The crowd is made once and outlives ClearMesh; later calls just copy the tuning values and
// attach the new mesh.
bool NavigationManager::InitializeCrowd(float maxAgentRadius)
{
    if (m_Crowd == nullptr)
    {
        // Held in a local until its tables exist, so a failure leaves m_Crowd null and the next
        // call starts afresh.
        CrowdManager* crowd = NewUnderNavigation<CrowdManager>();
        if (crowd == nullptr)
            return false;
        if (!crowd->CreateTables(4))
        {
            DeleteUnderNavigation(crowd);
            return false;
        }
        m_Crowd = crowd;
        const AvoidanceQualitySettings base = m_Crowd->GetAvoidanceSettings(0);
        // Divisions, rings and refinement depth for levels 1 to 4, the other settings being those
        // of level 0. Level 3 takes the row at index 2: 7 divisions, 2 rings, depth 3.
        const uint8_t levels[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
        for (int32_t level = 1; level <= 4; ++level)
        {
            AvoidanceQualitySettings settings = base;
            settings.patternDivisions = levels[level - 1][0];
            settings.patternRings = levels[level - 1][1];
            settings.refinementDepth = levels[level - 1][2];
            m_Crowd->SetAvoidanceSettings(level, settings);
        }
    }
    m_Crowd->m_PredictionTime = m_AvoidancePredictionTime;
    m_Crowd->m_PathIterationsPerUpdate = m_PathIterationsPerUpdate;
    return m_Crowd->AttachMesh(m_Mesh, m_HeightQuery, kQueryNodes, maxAgentRadius);
}

// Returns the id that UnloadData takes, or 0 on failure. Loading the same asset twice gives two
// ids, each to be unloaded by itself.
int32_t NavigationManager::LoadData(NavMeshData& asset)
{
    // No carving job may search the table of loads while it changes.
    if (m_Carving != nullptr)
        m_Carving->ApplyCarveResults();
    if (m_Mesh == nullptr)
    {
        CreateMesh(asset);
        if (m_Mesh == nullptr)
            return 0;
    }
    else if (!MatchesParams(asset))
    {
        ORVEX_LOG_ERROR("Loading additional NavMesh failed. NavMeshes must be baked using identical bake settings.");
        return 0;
    }
    const int32_t dataId = LoadTiles(asset);
    if (dataId == 0)
    {
        // The mesh was built for this asset alone, so it goes too; otherwise its parameters would
        // bind the next asset. With other data loaded it stays.
        if (m_Loaded.empty())
            ClearMesh();
        return 0;
    }
    // By index: a warning's log callback may not change the registry, but
    // an agent's AddToCrowd reads nothing else of it.
    for (size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i]->AddToCrowd();
    return dataId;
}

// Compares with the parameters of the asset that created the mesh, even if that one has since been
// unloaded. ResumeAsset asks again, because a reread can bring different bake settings.
bool NavigationManager::MatchesParams(const NavMeshData& asset) const
{
    const NavMeshParams& other = asset.GetNavMeshParams();
    return !(DiffersFrom(other.tileSize, m_Params.tileSize) || DiffersFrom(other.walkableHeight, m_Params.walkableHeight) ||
             DiffersFrom(other.walkableRadius, m_Params.walkableRadius) ||
             DiffersFrom(other.walkableClimb, m_Params.walkableClimb));
}

int32_t NavigationManager::LoadTiles(NavMeshData& asset)
{
    // Ids start at 1 because 0 means failure, and a counter that has wrapped round to 0 also
    // continues at 1. A refused load still uses up its id.
    const int32_t dataId = static_cast<int32_t>(m_NextDataId == 0 ? 1u : m_NextDataId);
    m_NextDataId = static_cast<uint32_t>(dataId) + 1u;
    LoadedData record;
    record.asset = &asset;
    if (!LoadInto(asset, dataId, record))
        return 0;
    // The record enters the table before the scheduler hears of the id, so FindBakedTile can
    // already answer for it.
    m_Loaded.emplace(dataId, std::move(record));
    ++asset.m_RuntimeLoads;
    if (m_Carving != nullptr)
        m_Carving->AddNewDataId(dataId);
    return dataId;
}

// Puts an asset's tiles, height data and links into the mesh and notes in the record what
// UnloadContents must take out. It serves first loads and rereads alike. A tile that fails undoes
// the whole load; a link that cannot be connected is just left out.
bool NavigationManager::LoadInto(NavMeshData& asset, int32_t dataId, LoadedData& record)
{
    const dynamic_array<NavMeshTileData, 16>& tiles = asset.GetNavMeshTiles();
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const dynamic_array<uint8_t>& blob = tiles[i].m_MeshData;
        if (blob.empty())
            continue;
        TileRef ref = 0;
        // Flags of 0 instead of kTileFreeData: the blob stays the asset's property and the mesh
        // must not release it, which is also why the const can be cast away here.
        const NavStatus status = loadTile(m_Mesh, const_cast<uint8_t*>(blob.data()), static_cast<int32_t>(blob.size()),
                                          0, dataId, &ref);
        if (navFailed(status))
        {
            if ((status & (kNavWrongMagic | kNavWrongVersion)) != 0)
                ORVEX_LOG_ERROR("Loading NavMesh failed - wrong format. Please rebake the NavMesh.");
            else if ((status & kNavOutOfMemory) != 0)
                ORVEX_LOG_ERROR("Loading NavMesh failed - out of memory.");
            else
                ORVEX_LOG_ERROR_FORMAT("Loading NavMesh tile #%i failed. Error code: %x", static_cast<int>(i),
                                       static_cast<unsigned>(status));
            // No tile may keep pointing into the asset once the load is
            // refused: the ones already in go out again.
            for (const auto& [x, y] : record.tileLocations)
                unloadTile(m_Mesh, tileRefAt(m_Mesh, x, y, dataId), nullptr, nullptr);
            record.tileLocations.clear();
            return false;
        }
        // The location is recorded, not the tile's reference, because carving can replace the tile
        // at that place with another one. UnloadContents looks up whichever is there by then.
        const TileHeader* header = tileByRef(m_Mesh, ref)->header;
        record.tileLocations.push_back({header->x, header->y});
    }
    // Added after the last tile has gone in, so undoing a refused load has just tiles to remove.
    m_HeightQuery->addHeightData(dataId, asset.GetHeightMeshes(), asset.GetHeightmaps());
    for (const AutoOffMeshLinkData& link : asset.GetOffMeshLinks())
    {
        const PolygonRef connection = createOffMeshConnection(m_Mesh, MakeOffMeshConnectionParams(link));
        if (connection != 0)
            record.linkConnections.push_back(connection);
    }
    return true;
}

void NavigationManager::UnloadContents(int32_t dataId, LoadedData& record)
{
    if (m_HeightQuery != nullptr)
        m_HeightQuery->removeHeightData(dataId);
    for (const auto& [x, y] : record.tileLocations)
    {
        // 0 when carving has removed the tile and put nothing in its place.
        const TileRef ref = tileRefAt(m_Mesh, x, y, dataId);
        if (ref != 0)
            unloadTile(m_Mesh, ref, nullptr, nullptr);
    }
    for (PolygonRef connection : record.linkConnections)
        destroyOffMeshConnection(m_Mesh, connection);
    // Emptied so that a suspended record holds nothing to take out a second time and LoadInto can
    // fill it again.
    record.tileLocations.clear();
    record.linkConnections.clear();
}

void NavigationManager::UnloadData(int32_t dataId)
{
    if (m_Carving != nullptr)
        m_Carving->ApplyCarveResults();
    const auto found = m_Loaded.find(dataId);
    // Ids that were already dropped, for instance by ClearMesh, end here without effect.
    if (found == m_Loaded.end())
        return;
    UnloadContents(dataId, found->second);
    // Done before the erase, which destroys the record.
    --found->second.asset->m_RuntimeLoads;
    m_Loaded.erase(found);
    if (m_Loaded.empty())
        ClearMesh();
}

// Takes the contents out of the mesh but leaves the records, their ids and the asset's load count.
// The mesh therefore survives even when this was its sole asset, and ids held by scene settings
// stay valid across the reread.
void NavigationManager::SuspendAsset(NavMeshData& asset)
{
    // The carving jobs in flight read the baked blobs.
    if (m_Carving != nullptr)
        m_Carving->ApplyCarveResults();
    for (auto& [dataId, record] : m_Loaded)
        if (record.asset == &asset && !record.suspended)
        {
            UnloadContents(dataId, record);
            record.suspended = true;
        }
}

void NavigationManager::ResumeAsset(NavMeshData& asset)
{
    if (m_Carving != nullptr)
        m_Carving->ApplyCarveResults();
    // Collected first, because UnloadData erases from the table this loop walks.
    std::vector<int32_t> refused;
    for (auto& [dataId, record] : m_Loaded)
    {
        if (record.asset != &asset || !record.suspended)
            continue;
        record.suspended = false;
        if (!MatchesParams(asset))
        {
            ORVEX_LOG_ERROR("Loading additional NavMesh failed. NavMeshes must be baked using identical bake settings.");
            refused.push_back(dataId);
        }
        else if (!LoadInto(asset, dataId, record))
            refused.push_back(dataId);
        else if (m_Carving != nullptr)
            m_Carving->AddNewDataId(dataId);
    }
    for (int32_t dataId : refused)
        UnloadData(dataId);
    // Refusing the last remaining load has cleared the mesh, and then there is nothing for the
    // agents to join.
    if (m_Mesh != nullptr)
        for (size_t i = 0; i < m_Agents.size(); ++i)
            m_Agents[i]->AddToCrowd();
}

void NavigationManager::UnloadAsset(NavMeshData& asset)
{
    // Gathered before unloading for the same reason as in ResumeAsset: UnloadData erases from
    // m_Loaded.
    std::vector<int32_t> ids;
    for (const auto& [dataId, record] : m_Loaded)
        if (record.asset == &asset)
            ids.push_back(dataId);
    for (int32_t dataId : ids)
        UnloadData(dataId);
}

void NavigationManager::ClearMesh()
{
    // The jobs in flight read the loads and tiles that go here.
    if (m_Carving != nullptr)
        m_Carving->ApplyCarveResults();
    // Agents, obstacles and links are told while the mesh still exists, so they can let go of
    // their places in it. Moving this below the destruction would leave them working on a mesh
    // that is gone.
    for (size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i]->RemoveFromCrowd();
    for (const ObstacleEntry& entry : m_Obstacles)
        entry.obstacle->OnMeshCleared();
    for (size_t i = 0; i < m_OffMeshLinks.size(); ++i)
        m_OffMeshLinks[i]->RemoveConnection();
    if (m_Mesh != nullptr)
        destroyNavMesh(m_Mesh);
    if (m_Query != nullptr)
        destroyNavMeshQuery(m_Query);
    DeleteUnderNavigation(m_HeightQuery);
    m_Mesh = nullptr;
    m_Query = nullptr;
    // The next mesh numbers its loads from 1 again, so a data id is good just until the mesh is
    // cleared.
    m_NextDataId = 0;
    // The records are dropped without UnloadData, so the assets' load counts are lowered here.
    for (auto& [dataId, record] : m_Loaded)
        --record.asset->m_RuntimeLoads;
    m_Loaded.clear();
    // CreateMesh clears first and then sets up the crowd, so a new mesh starts with these two
    // values, whatever was set before.
    m_AvoidancePredictionTime = 2.0f;
    m_PathIterationsPerUpdate = 100;
}

// Suspended loads are included, since their records stay in the table.
void NavigationManager::CollectLoadedAssets(std::set<int32_t>& outInstanceIDs) const
{
    for (const auto& [dataId, record] : m_Loaded)
        outInstanceIDs.insert(record.asset->GetInstanceID());
}

PolygonRef NavigationManager::CreateLinkConnection(const float start[3], const float end[3], int32_t userId,
                                                   uint8_t direction, uint8_t area)
{
    if (m_Mesh == nullptr)
        return 0;
    OffMeshConnectionParams params;
    for (int k = 0; k < 3; ++k)
        params.start[k] = start[k], params.end[k] = end[k];
    params.radius = m_Params.walkableRadius;
    params.costOverride = -1.0f;
    params.direction = direction;
    // One bit per area: area 3 gives 8. Areas from 32 up get no bit, as shifting a 32-bit value
    // that far is undefined.
    params.flags = area < 32 ? 1u << area : 0u;
    params.area = area;
    params.linkType = 0;
    params.userId = userId;
    return createOffMeshConnection(m_Mesh, params);
}

void NavigationManager::SetLinkCostOverride(PolygonRef ref, float cost)
{
    if (m_Mesh != nullptr)
        setOffMeshCostOverride(m_Mesh, ref, cost);
}

// A link is inactive when its flags are 0. Switching it on rebuilds them from the area, so the old
// value need not be kept: area 3 goes from 8 to 0 and back to 8. Nothing is written when the link
// is already in the wanted state.
void NavigationManager::SetLinkActive(PolygonRef ref, bool active)
{
    if (m_Mesh == nullptr)
        return;
    const OffMeshConnection* connection = offMeshConnectionByRef(m_Mesh, ref);
    if (connection == nullptr)
        return;
    const uint32_t flags = connection->flags;
    const uint8_t area = connection->area;
    if (active && flags == 0)
        setOffMeshFlags(m_Mesh, ref, area < 32 ? 1u << area : 0u);
    else if (!active && flags != 0)
        setOffMeshFlags(m_Mesh, ref, 0);
}

void NavigationManager::DestroyLinkConnection(PolygonRef ref)
{
    if (m_Mesh != nullptr)
        destroyOffMeshConnection(m_Mesh, ref);
}

// On false the outputs are left untouched.
bool NavigationManager::GetLinkConnectionGeometry(PolygonRef ref, float outStart[3], float outEnd[3],
                                                  float& outRadius) const
{
    if (m_Mesh == nullptr)
        return false;
    const OffMeshConnection* connection = offMeshConnectionByRef(m_Mesh, ref);
    if (connection == nullptr)
        return false;
    for (int k = 0; k < 3; ++k)
        outStart[k] = connection->ends[0].position[k], outEnd[k] = connection->ends[1].position[k];
    outRadius = connection->radius;
    return true;
}

// Appends to the list without clearing it. The records come from the baked assets and not from the
// mesh, so a tile that carving has replaced or removed is listed with its baked bounds.
void NavigationManager::CollectLoadedTiles(std::vector<LoadedTileRecord>& out) const
{
    size_t total = out.size();
    for (const auto& [dataId, record] : m_Loaded)
        total += record.asset->GetNavMeshTiles().size();
    // An upper bound, since tiles without a full header are skipped below.
    out.reserve(total);
    for (const auto& [dataId, record] : m_Loaded)
        for (const NavMeshTileData& tile : record.asset->GetNavMeshTiles())
            if (const TileHeader* header = HeaderOf(tile))
            {
                LoadedTileRecord entry;
                for (int k = 0; k < 3; ++k)
                    entry.boundsMin[k] = header->boundsMin[k], entry.boundsMax[k] = header->boundsMax[k];
                entry.x = header->x;
                entry.y = header->y;
                entry.dataId = dataId;
                out.push_back(entry);
            }
}

// The result points into the asset and holds just until its tiles are reread or the asset goes.
const NavMeshTileData* NavigationManager::FindBakedTile(int32_t dataId, int32_t x, int32_t y) const
{
    const auto found = m_Loaded.find(dataId);
    if (found == m_Loaded.end())
        return nullptr;
    for (const NavMeshTileData& tile : found->second.asset->GetNavMeshTiles())
        if (const TileHeader* header = HeaderOf(tile); header != nullptr && header->x == x && header->y == y)
            return &tile;
    return nullptr;
}

// The load's record keeps the location, so RestoreBakedTile can fill the place again and unloading
// copes with the gap.
void NavigationManager::RemoveTileAt(int32_t dataId, int32_t x, int32_t y)
{
    if (m_Mesh == nullptr)
        return;
    const TileRef ref = tileRefAt(m_Mesh, x, y, dataId);
    if (ref != 0)
        unloadTile(m_Mesh, ref, nullptr, nullptr);
}

void NavigationManager::RestoreBakedTile(int32_t dataId, int32_t x, int32_t y)
{
    const NavMeshTileData* baked = FindBakedTile(dataId, x, y);
    if (baked == nullptr || m_Mesh == nullptr)
        return;
    uint8_t* blob = const_cast<uint8_t*>(baked->m_MeshData.data());
    const TileRef there = tileRefAt(m_Mesh, x, y, dataId);
    if (there != 0)
    {
        const dtMeshTile* tile = tileByRef(m_Mesh, there);
        // The same blob address means the baked tile is already in place. A different one belongs
        // to another tile, which must leave before the baked one goes in.
        if (tile != nullptr && tile->blob == blob)
            return;
        unloadTile(m_Mesh, there, nullptr, nullptr);
    }
    loadTile(m_Mesh, blob, static_cast<int32_t>(baked->m_MeshData.size()), 0, dataId, nullptr);
}

// Takes over the blob in either case: kTileFreeData hands it to the mesh, and a failed load frees
// it here. The caller must not use or free it afterwards, and it must be memory that navFree can
// release.
void NavigationManager::AddCarvedTile(uint8_t* blob, int32_t size, int32_t dataId)
{
    if (m_Mesh == nullptr || navFailed(loadTile(m_Mesh, blob, size, kTileFreeData, dataId, nullptr)))
        navFree(blob);
}

void CreateNavigationManager()
{
    if (g_Manager != nullptr)
        return;
    // Set before the manager exists, so that what the library allocates for it comes from these
    // functions.
    setNavAllocHooks(&NavAllocate, &NavFree, &NavTempAllocate, &NavTempFree, &NavReallocate);
    g_Manager = NewUnderNavigation<NavigationManager>();
    SetNavMeshDataUnloadHook(&UnloadAssetHook);
    // DestroyNavigationManager leaves both slots set; the hooks do nothing while g_Manager is
    // null.
    GetPlayerLoopCallbacks().slots[kNavMeshUpdateBeforeScripts] = &NavigationUpdateHook;
    GetPlayerLoopCallbacks().slots[kNavMeshUpdateAfterScripts] = &ObstacleHook;
}

void DestroyNavigationManager()
{
    if (g_Manager == nullptr)
        return;
    // The hook goes first because g_Manager becomes null just after the destructor has run, and an
    // asset event in between would reach a half-destroyed manager. The allocator is reset last,
    // since the destructor still frees blocks through it.
    SetNavMeshDataUnloadHook(nullptr);
    DeleteUnderNavigation(g_Manager);
    setNavAllocHooks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

NavigationManager* GetNavigationManager()
{
    return g_Manager;
}

#pragma once
// The one engine-wide owner of the runtime navigation: the mesh built from
// the tiles of the loaded NavMeshData assets, the shared path query, the
// height query, the crowd and the carving scheduler; the registries of the
// active agents, obstacles and off-mesh links; and the two frame hooks that
// run them. Main thread only, but for the agents' write-back jobs (see
// UpdateCrowd).
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Utilities/dynamic_array.h"

class EngineMessageTable;
class NavMeshData;
class NavMeshAgent;
class NavMeshObstacle;
class OffMeshLink;
class CarvingScheduler;
struct NavMeshTileData;
class HeightMeshQuery;
class Transform;
class CrowdManager;
struct dtNavMeshQuery;

// One successful load of one asset: where its tiles went and the
// connections its automatic links made.
struct LoadedData
{
    NavMeshData* asset = nullptr;
    dynamic_array<std::pair<int32_t, int32_t>> tileLocations = dynamic_array<std::pair<int32_t, int32_t>>(kMemAI);
    dynamic_array<PolygonRef> linkConnections = dynamic_array<PolygonRef>(kMemAI);
    // Taken out while its asset is read again in place (nothing of it in the mesh).
    bool suspended = false;
};

// A registered obstacle and its places in the carving scheduler and the
// crowd (-1: none).
struct ObstacleEntry
{
    NavMeshObstacle* obstacle = nullptr;
    int32_t carvingHandle = -1;
    int32_t crowdHandle = -1;
};

// One write-back job's range of the agents. A job marks the Transforms it
// wrote whose change reaches nothing else (masks 0 then) and leaves the
// agents below another agent unwritten; the calling thread writes and marks
// what is left after the jobs.
struct AgentWriteBackJobData
{
    NavMeshAgent* const* agents = nullptr;
    Transform** transforms = nullptr;
    uint32_t* masks = nullptr;
    int32_t count = 0;
    float dt = 0.0f;
    // Read only while the jobs run (null without one).
    const EngineMessageTable* messages = nullptr;
    // Written by the job: how many of the range's slots the calling thread
    // must still see (0: none, the range is done).
    int32_t leftForCaller = 0;
};

// A baked tile as the carving scheduler sees it.
struct LoadedTileRecord
{
    float boundsMin[3];
    float boundsMax[3];
    int32_t x;
    int32_t y;
    int32_t dataId;
};

class NavigationManager
{
public:
    NavigationManager() = default;
    ~NavigationManager();
    NavigationManager(const NavigationManager&) = delete;
    NavigationManager& operator=(const NavigationManager&) = delete;

    // ---- loading; 0 on failure
    int32_t LoadData(NavMeshData& asset);
    void UnloadData(int32_t dataId);
    void UnloadAsset(NavMeshData& asset);
    // Before an asset in use is read again in place: its loads come out of
    // the mesh (tiles, height data, connections) and keep their dataIds;
    // after the read they go back in from the new data (a load the mesh
    // refuses now ends, logged).
    void SuspendAsset(NavMeshData& asset);
    void ResumeAsset(NavMeshData& asset);
    void ClearMesh();
    void CollectLoadedAssets(std::set<int32_t>& outInstanceIDs) const;

    // ---- registries; each member keeps its index in the slot given (-1
    // while not registered); removal moves the last entry into the gap.
    void RegisterAgent(NavMeshAgent& agent, int32_t& index);
    void UnregisterAgent(int32_t& index);
    void RegisterObstacle(NavMeshObstacle& obstacle, int32_t& index);
    void UnregisterObstacle(int32_t& index);
    void RegisterOffMeshLink(OffMeshLink& link, int32_t& index);
    void UnregisterOffMeshLink(int32_t& index);
    const dynamic_array<NavMeshAgent*>& GetAgents() const { return m_Agents; }
    const dynamic_array<ObstacleEntry>& GetObstacles() const { return m_Obstacles; }
    const dynamic_array<OffMeshLink*>& GetOffMeshLinks() const { return m_OffMeshLinks; }

    // ---- the frame hooks: the navigation update before the scripts'
    // Update, the obstacle pass after them
    void UpdateNavigation();
    void UpdateCrowd();
    // The crowd's results written into the agents' Transforms: jobs of
    // consecutive agents, each thread taking the same ranges every frame;
    // then the agents below another agent's Transform here, parents first;
    // then the change messages (not to the agents).
    void WriteBackAgents(float dt);
    void UpdateOffMeshLinkComponents();
    void UpdateObstacles();
    void ScheduleCarving();
    // The write-back's cut of count agents into jobs: the sizes of the
    // consecutive ranges (never larger earlier than later); the job count.
    static int32_t WriteBackJobRanges(int32_t count, int32_t sizes[16]);
    static void AgentWriteBackJob(void* data, unsigned index);

    // ---- off-mesh link services (without effect when there is no mesh)
    PolygonRef CreateLinkConnection(const float start[3], const float end[3], int32_t userId, uint8_t direction,
                                    uint8_t area);
    void SetLinkCostOverride(PolygonRef ref, float cost);
    void SetLinkActive(PolygonRef ref, bool active);
    void DestroyLinkConnection(PolygonRef ref);
    bool GetLinkConnectionGeometry(PolygonRef ref, float outStart[3], float outEnd[3], float& outRadius) const;

    // ---- carving services
    void CollectLoadedTiles(std::vector<LoadedTileRecord>& out) const;
    const NavMeshTileData* FindBakedTile(int32_t dataId, int32_t x, int32_t y) const;
    void RemoveTileAt(int32_t dataId, int32_t x, int32_t y);
    void RestoreBakedTile(int32_t dataId, int32_t x, int32_t y);
    // The mesh owns the blob from here on (frees it when refused).
    void AddCarvedTile(uint8_t* blob, int32_t size, int32_t dataId);

    // ---- read access
    dtNavMesh* GetMesh() const { return m_Mesh; }
    dtNavMeshQuery* GetQuery() const { return m_Query; }
    HeightMeshQuery* GetHeightQuery() const { return m_HeightQuery; }
    CrowdManager* GetCrowd() const { return m_Crowd; }
    CarvingScheduler* GetCarving() const { return m_Carving; }
    const NavMeshParams& GetParams() const { return m_Params; }
    const std::map<int32_t, LoadedData>& GetLoadedData() const { return m_Loaded; }
    uint32_t GetNextDataId() const { return m_NextDataId; }

    float m_AvoidancePredictionTime = 2.0f;
    int32_t m_PathIterationsPerUpdate = 100;

private:
    void CreateMesh(NavMeshData& asset);
    bool InitializeCrowd(float maxAgentRadius);
    int32_t LoadTiles(NavMeshData& asset);
    // The asset's tiles, height data and connections under dataId into the
    // record; false, with nothing of them left in the mesh, when refused.
    bool LoadInto(NavMeshData& asset, int32_t dataId, LoadedData& record);
    void UnloadContents(int32_t dataId, LoadedData& record);
    bool MatchesParams(const NavMeshData& asset) const;
    void FailCreation(const char* stage);

    NavMeshParams m_Params{};
    dynamic_array<NavMeshAgent*> m_Agents = dynamic_array<NavMeshAgent*>(kMemDynamicArray);
    dynamic_array<ObstacleEntry> m_Obstacles = dynamic_array<ObstacleEntry>(kMemDynamicArray);
    dynamic_array<OffMeshLink*> m_OffMeshLinks = dynamic_array<OffMeshLink*>(kMemDynamicArray);
    CrowdManager* m_Crowd = nullptr;
    CarvingScheduler* m_Carving = nullptr;
    dtNavMesh* m_Mesh = nullptr;
    dtNavMeshQuery* m_Query = nullptr;
    HeightMeshQuery* m_HeightQuery = nullptr;
    uint32_t m_NextDataId = 0;
    std::map<int32_t, LoadedData> m_Loaded;
};

// Makes the manager, installs the navigation allocation hooks (label 66,
// temporary label 94), the asset-unload hook and the two frame hooks (slots
// 0 and 1 of the player loop, which do nothing while there is no manager).
void CreateNavigationManager();
void DestroyNavigationManager();
NavigationManager* GetNavigationManager();

#pragma once
// The one engine-wide owner of the runtime navigation: the mesh built from
// the tiles of the loaded NavMeshData assets, the shared path query, the
// height query and the crowd. Main thread only.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Utilities/dynamic_array.h"

class NavMeshData;
struct NavMeshTileData;
class HeightMeshQuery;
class CrowdManager;
struct dtNavMeshQuery;

// One successful load of one asset: where its tiles went and the
// connections its automatic links made.
struct LoadedData
{
    NavMeshData* asset = nullptr;
    dynamic_array<std::pair<int32_t, int32_t>> tileLocations = dynamic_array<std::pair<int32_t, int32_t>>(kMemAI);
    dynamic_array<PolygonRef> linkConnections = dynamic_array<PolygonRef>(kMemAI);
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
    void ClearMesh();
    void CollectLoadedAssets(std::set<int32_t>& outInstanceIDs) const;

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
    const NavMeshParams& GetParams() const { return m_Params; }
    const std::map<int32_t, LoadedData>& GetLoadedData() const { return m_Loaded; }
    uint32_t GetNextDataId() const { return m_NextDataId; }

    float m_AvoidancePredictionTime = 2.0f;
    int32_t m_PathIterationsPerUpdate = 100;

private:
    void CreateMesh(NavMeshData& asset);
    bool InitializeCrowd(float maxAgentRadius);
    int32_t LoadTiles(NavMeshData& asset);
    void FailCreation(const char* stage);

    NavMeshParams m_Params{};
    CrowdManager* m_Crowd = nullptr;
    dtNavMesh* m_Mesh = nullptr;
    dtNavMeshQuery* m_Query = nullptr;
    HeightMeshQuery* m_HeightQuery = nullptr;
    uint32_t m_NextDataId = 0;
    std::map<int32_t, LoadedData> m_Loaded;
};

// Makes the manager, installs the navigation allocation hooks (label 66,
// temporary label 94) and the asset-unload hook.
void CreateNavigationManager();
void DestroyNavigationManager();
NavigationManager* GetNavigationManager();

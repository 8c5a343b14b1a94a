#pragma once
// The height of the real ground under an agent: from the height meshes a
// navigation data asset carries (triangle soups under a bounding-volume
// tree) and from the terrains it names. The navigation manager registers
// each loaded asset's height data under the load's dataId; the crowd moves
// agents' positions onto the surface.
//
// Threads: adjustPositionHeight (and the two height searches) only read the
// query and may run on several job threads at once. setHeightQueryLimits,
// addHeightData, removeHeightData and resolveTerrainData run on the main
// thread and never while a search runs. Jobs never look objects up: the
// terrains' data objects are resolved on the main thread when data is added
// and again by resolveTerrainData before each crowd update.
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Utilities/dynamic_array.h"

class ITerrainManager;
class Object;

// The points of polygon in (count of them) on the side of the plane
// normal . p + offset >= 0, written to out (room for count + 1 points);
// answers how many.
int clipPolygonByPlane(const Vector3f* in, int count, const Vector3f& normal, float offset, Vector3f* out);

// The highest point of triangle abc inside the square column of half-side
// halfSize around q (x and z); false when the triangle misses the column.
bool clippedTriangleTop(const Vector3f& q, const Vector3f& a, const Vector3f& b, const Vector3f& c, float halfSize,
                        float& top);

class HeightMeshQuery
{
public:
    HeightMeshQuery() = default;
    virtual ~HeightMeshQuery() = default;

    // reach: how far above a position the search starts; halfSize: half the
    // side of the sampled column, at least 0.001.
    void setHeightQueryLimits(float reach, float halfSize);
    float reach() const { return m_Reach; }
    float halfSize() const { return m_HalfSize; }

    // Registers an asset's height data under dataId, in place of an earlier
    // registration; nothing when both lists are empty. The lists stay the
    // asset's and must outlive the registration. Every height mesh is
    // checked first (indices, the tree's leaves and skips): one that would
    // be read outside its arrays is left out, with an error.
    void addHeightData(int32_t dataId, const dynamic_array<HeightMeshData, 16>& heightMeshes,
                       const dynamic_array<HeightmapData>& heightmaps);
    void removeHeightData(int32_t dataId);
    bool hasHeightData(int32_t dataId) const { return m_Data.count(dataId) != 0; }
    bool holdsHeightData() const { return !m_Data.empty(); }
    // Looks up the terrain manager and every heightmap's terrain data again
    // (main thread): a terrain loaded or destroyed since is seen from now on.
    void resolveTerrainData();

    // Moves position onto the surface below position + reach: the height
    // mesh's or the terrain's height, whichever is nearer to the search
    // point (the terrain's when equally near); false, position unchanged,
    // when neither has ground there.
    bool adjustPositionHeight(Vector3f& position) const;
    // The highest height-mesh top below q inside the column.
    bool heightMeshHeight(const Vector3f& q, float& height) const;
    // The highest terrain height below q.
    bool terrainHeight(const Vector3f& q, float& height) const;

private:
    struct Terrain
    {
        const HeightmapData* heightmap;
        Object* terrainData;  // resolved on the main thread; null when not loaded
    };
    struct Entry
    {
        std::vector<const HeightMeshData*> meshes;  // those that passed the checks
        const dynamic_array<HeightmapData>* heightmaps = nullptr;
        std::vector<Terrain> terrains;
    };
    void ResolveTerrains(Entry& entry) const;

    std::map<int32_t, Entry> m_Data;
    float m_Reach = 0.0f;
    float m_HalfSize = 0.0f;
    ITerrainManager* m_Terrains = nullptr;
};

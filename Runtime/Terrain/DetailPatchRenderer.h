#pragma once
#include <cstdint>
#include <map>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class DetailDatabase;
class Mesh;
class TerrainData;
namespace Orvex
{
class Material;
}

// The map nodes of every detail renderer come from one fixed-block pool of
// 64-byte blocks ("mempoolalloc"), made on first use. Main thread.
void* AllocateDetailMapNode(size_t size);
void FreeDetailMapNode(void* block, size_t size);

template<class T>
struct DetailMapAllocator
{
    using value_type = T;
    DetailMapAllocator() = default;
    template<class U>
    DetailMapAllocator(const DetailMapAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(AllocateDetailMapNode(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { FreeDetailMapNode(p, n * sizeof(T)); }
    template<class U>
    bool operator==(const DetailMapAllocator<U>&) const
    {
        return true;
    }
    template<class U>
    bool operator!=(const DetailMapAllocator<U>&) const
    {
        return false;
    }
};

// The grass and small objects of one terrain for one camera: patch meshes
// built lazily near the camera, cached per patch and render mode, culled,
// and handed to the camera as mesh intermediate renderers carrying the wind
// and camera-facing vectors the detail shaders read. Main thread only.
class DetailPatchRenderer
{
public:
    enum RenderMode
    {
        kGrassBillboard = 0,
        kVertexLit = 1,
        kGrassMesh = 2,
        kModeCount = 3
    };
    static constexpr float kCutoff = 0.375f;

    struct PatchEntry
    {
        // The mesh as last resolved; trusted while no mesh went away since
        // the renderer last looked its meshes up.
        Mesh* resolved = nullptr;
        PPtr<Mesh> mesh;
        int32_t lastVisit = 0;
        // Below the patch count, which keys of x + z x count bound to 46,341.
        uint16_t x = 0, z = 0;
        bool visible = false;
        bool empty = false;
        bool built = false;
    };
    // A map node (the entry, its key and the tree's links) fits the pool's
    // 64-byte blocks.
    using PatchCache =
        std::map<int, PatchEntry, std::less<int>, DetailMapAllocator<std::pair<const int, PatchEntry>>>;
    static_assert(sizeof(std::pair<const int, PatchEntry>) + 4 * sizeof(void*) <= 64, "a node fits a pool block");

    DetailPatchRenderer(PPtr<TerrainData> terrainData, const Vector3f& position);
    ~DetailPatchRenderer();
    DetailPatchRenderer(const DetailPatchRenderer&) = delete;
    DetailPatchRenderer& operator=(const DetailPatchRenderer&) = delete;

    void Draw(Camera& camera, int layer, bool releaseDistant, float distance, float density);

    void SetLightmapIndex(int slot, uint16_t index) { m_LightmapIndices[slot & 1] = index; }
    void SetLightmapTilingOffset(int slot, const Vector4f& st) { m_LightmapTilingOffsets[slot & 1] = st; }

    Orvex::Material* GetMaterial(int mode) const;
    const PatchCache& GetCache(int mode) const { return m_Caches[mode]; }
    float GetWindTime() const { return m_WindTime; }
    int GetDrawCounter() const { return m_DrawCounter; }
    // The patch range of the last draw (inclusive, clamped).
    void GetLastRange(int& x0, int& x1, int& z0, int& z1) const
    {
        x0 = m_Range[0];
        x1 = m_Range[1];
        z0 = m_Range[2];
        z1 = m_Range[3];
    }

private:
    void VisitPatch(TerrainData& data, int x, int z, bool inRange, const bool* modes, float density,
                    const Vector3f& rel, float distanceSq, const Vector4f* planeBlocks, PatchCache::iterator* hints,
                    bool trustResolved);
    void DestroyCaches();
    // The part of a visit after the entry is found; returns the mesh to
    // cull (null when there is none to draw).
    Mesh* VisitEntry(PatchEntry& entry, int mode, bool trustResolved);
    // A planned entry with its mesh's bounds in the forms the culling reads:
    // corners for the distance, the box moved to the world for the frustum.
    // Stored, not made per test: a box made per test was written to the
    // stack and read straight back as vectors, a stall on every test.
    struct PlannedMesh
    {
        PatchEntry* entry;
        Vector3f lo, hi;
        AABB world;
    };
    PlannedMesh PlanMesh(PatchEntry& entry, const AABB& bounds) const;
    // Shows the mesh when its bounds are near enough and in the frustum's
    // planes (PrepareOptimizedPlanes' blocks of the six).
    void ShowIfVisible(const PlannedMesh& planned, int mode, Mesh* mesh, const Vector3f& rel, float distanceSq,
                       const Vector4f* planeBlocks);
    bool PlanHolds(const DetailDatabase& details, const bool* modes) const;

    PPtr<Orvex::Material> m_Materials[kModeCount];
    PPtr<TerrainData> m_TerrainData;
    Vector3f m_TerrainSize = Vector3f(0, 0, 0);
    uint16_t m_LightmapIndices[2] = {0xFFFF, 0xFFFF};
    Vector4f m_LightmapTilingOffsets[2] = {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)};
    PatchCache m_Caches[kModeCount];
    Vector3f m_Position;
    float m_WindTime = 0.0f;
    int32_t m_DrawCounter = 0;
    int32_t m_Range[4] = {0, -1, 0, -1};
    ShaderPropertyBlock m_Block;
    InstanceID m_AtlasGiven = 0;
    // The destroyed-mesh count under which the entries' resolved meshes hold.
    uint32_t m_ResolvedAt = ~0u;
    // This draw's visible meshes and visited entries, per mode (scratch).
    dynamic_array<Mesh*> m_Shown[kModeCount] = {dynamic_array<Mesh*>(kMemTerrain), dynamic_array<Mesh*>(kMemTerrain),
                                                dynamic_array<Mesh*>(kMemTerrain)};
    size_t m_Visited[kModeCount] = {0, 0, 0};
    // A released draw's visits, per mode in visit order: while the range,
    // the used modes, the patches and the caches' entries in the range stay
    // the same, the next draw visits these entries without searching. Map
    // entries do not move, and the release only drops entries not in it.
    // Entries with a mesh keep its bounds here (patch meshes are ours and
    // never change once built; they are read again after a mesh went away).
    // The renderer's position never changes either.
    dynamic_array<PatchEntry*> m_PlanEmpty[kModeCount] = {
        dynamic_array<PatchEntry*>(kMemTerrain), dynamic_array<PatchEntry*>(kMemTerrain),
        dynamic_array<PatchEntry*>(kMemTerrain)};
    dynamic_array<PlannedMesh> m_PlanMeshes[kModeCount] = {
        dynamic_array<PlannedMesh>(kMemTerrain), dynamic_array<PlannedMesh>(kMemTerrain),
        dynamic_array<PlannedMesh>(kMemTerrain)};
    bool m_PlanValid = false;
    bool m_PlanModes[kModeCount] = {false, false, false};
    int32_t m_PlanRange[4] = {0, -1, 0, -1};
    const void* m_PlanPatches = nullptr;
    int32_t m_PlanPatchCount = 0;
};

#pragma once
#include <cstdint>
#include <map>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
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
        PPtr<Mesh> mesh;
        bool visible = false;
        bool empty = false;
        bool built = false;
        int32_t lastVisit = 0;
        int32_t x = 0, z = 0;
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
                    const Vector3f& rel, float distanceSq, const struct Plane* planes, PatchCache::iterator* hints);
    void DestroyCaches();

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
    // This draw's visible meshes and visited entries, per mode (scratch).
    dynamic_array<Mesh*> m_Shown[kModeCount] = {dynamic_array<Mesh*>(kMemTerrain), dynamic_array<Mesh*>(kMemTerrain),
                                                dynamic_array<Mesh*>(kMemTerrain)};
    size_t m_Visited[kModeCount] = {0, 0, 0};
};

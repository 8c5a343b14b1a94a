#include "Runtime/Terrain/DetailPatchRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"

using Orvex::Material;

namespace
{
const char* const kDetailShaderNames[DetailPatchRenderer::kModeCount] = {
    "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
    "Hidden/TerrainEngine/Details/Vertexlit",
    "Hidden/TerrainEngine/Details/WavingDoublePass",
};

struct DetailProperties
{
    int cutoff = FastPropertyName::FromText("_Cutoff");
    int mainTex = FastPropertyName::FromText("_MainTex");
    int maxDistanceSqr = FastPropertyName::FromText("_maxDistanceSqr");
    int cameraPosition = FastPropertyName::FromText("_CameraPosition");
    int waveAndDistance = FastPropertyName::FromText("_WaveAndDistance");
    int wavingTint = FastPropertyName::FromText("_WavingTint");
    int cameraRight = FastPropertyName::FromText("_CameraRight");
    int cameraUp = FastPropertyName::FromText("_CameraUp");
};

const DetailProperties& DetailShaderProperties()
{
    static const DetailProperties properties;
    return properties;
}

// Made on first use, torn down at shutdown; a node freed after that is left
// to the process's end.
FixedBlockAllocator* g_DetailNodePool = nullptr;

void DestroyDetailNodePool(void*)
{
    ORVEX_DELETE(g_DetailNodePool, kMemTerrain);
    g_DetailNodePool = nullptr;
}

InitCleanupRegistration g_DetailNodePoolRegistration(nullptr, &DestroyDetailNodePool, 0);

// Six frustum planes rounded up to two blocks of four planes, which hold
// eight Vector4f (four per block).
constexpr int kFrustumBlockPlanes = 8;

// IntersectAABBPlaneBoundsOptimized over the two blocks of the six planes,
// its lanes filled from single floats: a box stored just before (a plan entry
// being made) is not read back with the overlapping vector loads that stall
// on fresh stores.
[[gnu::always_inline]] inline bool InFrustumBlocks(const AABB& box, const Vector4f* blocks)
{
    using Ops = simd::NativeOps;
    const Vector3f& c = box.GetCenter();
    const Vector3f& e = box.GetExtent();
    const Ops::V cx = Ops::Splat(c.x), cy = Ops::Splat(c.y), cz = Ops::Splat(c.z);
    const Ops::V ex = Ops::Splat(e.x), ey = Ops::Splat(e.y), ez = Ops::Splat(e.z);
    const int outside = Ops::NegativeMask(PlaneBlocks::BlockDistances<Ops>(blocks, cx, cy, cz, ex, ey, ez)) |
                        Ops::NegativeMask(PlaneBlocks::BlockDistances<Ops>(blocks + 4, cx, cy, cz, ex, ey, ez));
    return outside == 0;
}

Vector3f DetailUnitOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 1e-5f ? v / length : Vector3f::zero;
}
}  // namespace

void* AllocateDetailMapNode(size_t size)
{
    if (g_DetailNodePool == nullptr)
        g_DetailNodePool = ORVEX_NEW(FixedBlockAllocator, kMemTerrain)(false, "mempoolalloc", 64, 32768, kMemTerrain, 16);
    void* block = g_DetailNodePool->Allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void FreeDetailMapNode(void* block, size_t)
{
    if (block != nullptr && g_DetailNodePool != nullptr)
        g_DetailNodePool->Deallocate(block);
}

DetailPatchRenderer::DetailPatchRenderer(PPtr<TerrainData> terrainData, const Vector3f& position)
    : m_TerrainData(terrainData), m_Position(position)
{
    for (int i = 0; i < kModeCount; ++i)
    {
        Shader* shader = FindTerrainShaderOrDiffuse(kDetailShaderNames[i]);
        Material* material = Material::CreateMaterial(shader, kTerrainObjectHideFlags);
        if (material == nullptr)
            continue;
        material->SetFloat(DetailShaderProperties().cutoff, kCutoff);
        m_Materials[i] = material;
    }
}

DetailPatchRenderer::~DetailPatchRenderer()
{
    DestroyCaches();
    for (PPtr<Material>& material : m_Materials)
        DestroyTerrainObject(material);
}

void DetailPatchRenderer::DestroyCaches()
{
    m_PlanValid = false;
    for (PatchCache& cache : m_Caches)
    {
        for (auto& item : cache)
            DestroyTerrainObject(item.second.mesh);
        cache.clear();
    }
}

Material* DetailPatchRenderer::GetMaterial(int mode) const
{
    return mode >= 0 && mode < kModeCount ? static_cast<Material*>(m_Materials[mode]) : nullptr;
}

void DetailPatchRenderer::VisitPatch(TerrainData& data, int x, int z, bool inRange, const bool* modes, float density,
                                     const Vector3f& rel, float distanceSq, const Vector4f* planeBlocks,
                                     PatchCache::iterator* hints, bool trustResolved)
{
    DetailDatabase& details = data.m_DetailDatabase;
    if (details.IsPatchEmpty(x, z))
        return;
    const int key = x + z * details.m_PatchCount;
    for (int mode = 0; mode < kModeCount; ++mode)
    {
        if (!modes[mode])
            continue;
        // Patches are visited in key order: each mode's cache is walked
        // forward from the last entry visited instead of searched.
        PatchCache& cache = m_Caches[mode];
        PatchCache::iterator& at = hints[mode];
        while (at != cache.end() && at->first < key)
            ++at;
        if (at == cache.end() || at->first != key)
            at = cache.emplace_hint(at, key, PatchEntry());
        PatchEntry& entry = at->second;
        ++at;
        if (!entry.built)
        {
            entry.built = true;
            entry.x = uint16_t(x);
            entry.z = uint16_t(z);
            Mesh* mesh = details.BuildPatchMesh(x, z, mode, density, m_TerrainSize);
            entry.mesh = mesh;
            entry.resolved = mesh;
            entry.empty = mesh == nullptr;
        }
        Mesh* mesh = VisitEntry(entry, mode, trustResolved);
        if (!inRange)
            continue;
        if (entry.empty)
        {
            m_PlanEmpty[mode].push_back(&entry);
            continue;
        }
        const AABB bounds = mesh != nullptr ? mesh->GetBounds() : AABB(Vector3f::zero, Vector3f::zero);
        m_PlanMeshes[mode].push_back(PlanMesh(entry, bounds));
        if (mesh != nullptr)
            ShowIfVisible(m_PlanMeshes[mode].back(), mode, mesh, rel, distanceSq, planeBlocks);
    }
}

[[gnu::always_inline]] inline Mesh* DetailPatchRenderer::VisitEntry(PatchEntry& entry, int mode, bool trustResolved)
{
    entry.lastVisit = m_DrawCounter;
    entry.visible = false;
    ++m_Visited[mode];
    if (entry.empty)
        return nullptr;
    // A mesh destroyed by others draws nothing: after any mesh went away
    // the pointer is looked up again.
    if (!trustResolved)
        entry.resolved = entry.mesh;
    return entry.resolved;
}

DetailPatchRenderer::PlannedMesh DetailPatchRenderer::PlanMesh(PatchEntry& entry, const AABB& bounds) const
{
    return PlannedMesh{&entry, bounds.GetMin(), bounds.GetMax(),
                       AABB(bounds.GetCenter() + m_Position, bounds.GetExtent())};
}

[[gnu::always_inline]] inline void DetailPatchRenderer::ShowIfVisible(const PlannedMesh& planned, int mode, Mesh* mesh,
                                                                      const Vector3f& rel, float distanceSq,
                                                                      const Vector4f* planeBlocks)
{
    const Vector3f& lo = planned.lo;
    const Vector3f& hi = planned.hi;
    const float dx = rel.x < lo.x ? lo.x - rel.x : (rel.x > hi.x ? rel.x - hi.x : 0.0f);
    const float dy = rel.y < lo.y ? lo.y - rel.y : (rel.y > hi.y ? rel.y - hi.y : 0.0f);
    const float dz = rel.z < lo.z ? lo.z - rel.z : (rel.z > hi.z ? rel.z - hi.z : 0.0f);
    if (dx * dx + dy * dy + dz * dz > distanceSq)
        return;
    if (!InFrustumBlocks(planned.world, planeBlocks))
        return;
    planned.entry->visible = true;
    m_Shown[mode].push_back(mesh);
}

bool DetailPatchRenderer::PlanHolds(const DetailDatabase& details, const bool* modes) const
{
    if (!m_PlanValid || m_PlanPatches != details.m_Patches.data() || m_PlanPatchCount != details.m_PatchCount)
        return false;
    for (int i = 0; i < 4; ++i)
        if (m_PlanRange[i] != m_Range[i])
            return false;
    for (int mode = 0; mode < kModeCount; ++mode)
        if (m_PlanModes[mode] != modes[mode])
            return false;
    return true;
}

void DetailPatchRenderer::Draw(Camera& camera, int layer, bool releaseDistant, float distance, float density)
{
    density = std::clamp(density, 0.0f, 1.0f);
    TerrainData* data = m_TerrainData;
    const TimeManager* time = GetTimeManagerPtr();
    if (IsWorldPlaying() && time != nullptr && data != nullptr)
        m_WindTime += time->GetDeltaTime() * data->m_DetailDatabase.m_WavingGrassStrength * 0.05f;
    ++m_DrawCounter;
    if (data == nullptr)
        return;
    m_TerrainSize = data->m_Heightmap.TerrainSize();
    DetailDatabase& details = data->m_DetailDatabase;
    const int P = details.m_PatchCount;
    if (P <= 0)
        return;
    details.RefreshIfDirty();
    const DetailProperties& p = DetailShaderProperties();
    // The atlas goes to the materials again only when it is another one.
    Texture2D* atlas = details.GetAtlas();
    const InstanceID atlasID = atlas != nullptr ? atlas->GetInstanceID() : 0;
    if (atlas != nullptr && atlasID != m_AtlasGiven)
    {
        m_AtlasGiven = atlasID;
        for (PPtr<Material>& slot : m_Materials)
            if (Material* material = slot)
                if (material->HasProperty(p.mainTex))
                    material->SetTexture(p.mainTex, atlas);
    }

    const Vector3f rel = camera.GetPosition() - m_Position;
    // Sizes and positions are finite (the asset's checks); the floor of a
    // huge quotient is still clamped in double before it becomes an int.
    // Both bounds keep a far camera's range beyond the border, so that both
    // of its ends clamp to the border patch; a quotient that is not a number
    // (a flat size) counts as 0.
    auto patchOf = [P](double value) {
        return std::isnan(value) ? 0 : int(std::clamp(std::floor(value), -4.0 * P - 4, 4.0 * P + 4));
    };
    auto radiusOf = [P](double value) {
        return std::isnan(value) ? 1 : int(std::clamp(std::ceil(value), 0.0, 2.0 * P)) + 1;
    };
    const int cx = patchOf(double(P) * rel.x / m_TerrainSize.x + 0.5);
    const int cz = patchOf(double(P) * rel.z / m_TerrainSize.z + 0.5);
    const int rx = radiusOf(double(P) * distance / m_TerrainSize.x);
    const int rz = radiusOf(double(P) * distance / m_TerrainSize.z);
    const int x0 = std::clamp(cx - rx, 0, P - 1), x1 = std::clamp(cx + rx, 0, P - 1);
    const int z0 = std::clamp(cz - rz, 0, P - 1), z1 = std::clamp(cz + rz, 0, P - 1);
    m_Range[0] = x0;
    m_Range[1] = x1;
    m_Range[2] = z0;
    m_Range[3] = z1;

    bool modes[kModeCount] = {true, true, true};
    Material* billboard = m_Materials[kGrassBillboard];
    // One look-up: without its shader a material searches for the error shader.
    const Shader* billboardShader = billboard != nullptr ? billboard->GetShader() : nullptr;
    modes[kGrassBillboard] = billboardShader != nullptr && billboardShader->IsSupported();

    Plane planes[6];
    float base = 0.0f;
    camera.ComputeFrustumPlanes(planes, base);
    // Transposed once: each shown candidate then tests four planes at a time
    // inline (the same sums as IntersectAABBFrustumFull, so the same verdict).
    Vector4f planeBlocks[kFrustumBlockPlanes];
    PrepareOptimizedPlanes(planes, 6, planeBlocks);
    const float distanceSq = distance * distance;
    PatchCache::iterator hints[kModeCount] = {m_Caches[0].begin(), m_Caches[1].begin(), m_Caches[2].begin()};
    for (int mode = 0; mode < kModeCount; ++mode)
    {
        // Kept between draws: released, it grew again by doubling every draw.
        m_Shown[mode].clear_keep_capacity();
        m_Visited[mode] = 0;
    }
    // Read before any visit: a mesh going away during the draw makes the
    // next draw look every mesh up again.
    const uint32_t destroyed = GetDestroyedMeshCount();
    const bool trust = destroyed == m_ResolvedAt;
    if (releaseDistant && PlanHolds(details, modes))
    {
        // Held in a local: stores through the entries would reload the member.
        // An empty entry is never shown, so its flag needs no clearing.
        const int32_t counter = m_DrawCounter;
        for (int mode = 0; mode < kModeCount; ++mode)
        {
            for (PatchEntry* entry : m_PlanEmpty[mode])
                entry->lastVisit = counter;
            m_Visited[mode] += m_PlanEmpty[mode].size();
            for (PlannedMesh& planned : m_PlanMeshes[mode])
            {
                Mesh* mesh = VisitEntry(*planned.entry, mode, trust);
                if (mesh == nullptr)
                    continue;
                if (!trust)
                    planned = PlanMesh(*planned.entry, mesh->GetBounds());
                ShowIfVisible(planned, mode, mesh, rel, distanceSq, planeBlocks);
            }
        }
    }
    else
    {
        for (int mode = 0; mode < kModeCount; ++mode)
        {
            m_PlanEmpty[mode].clear();
            m_PlanMeshes[mode].clear();
        }
        if (releaseDistant)
        {
            for (int z = z0; z <= z1; ++z)
                for (int x = x0; x <= x1; ++x)
                    VisitPatch(*data, x, z, true, modes, density, rel, distanceSq, planeBlocks, hints, trust);
        }
        else
        {
            for (int z = 0; z < P; ++z)
                for (int x = 0; x < P; ++x)
                    VisitPatch(*data, x, z, x >= x0 && x <= x1 && z >= z0 && z <= z1, modes, density, rel,
                               distanceSq, planeBlocks, hints, trust);
        }
        // Only a released draw visits nothing but its range.
        m_PlanValid = releaseDistant;
        std::copy(modes, modes + kModeCount, m_PlanModes);
        std::copy(m_Range, m_Range + 4, m_PlanRange);
        m_PlanPatches = details.m_Patches.data();
        m_PlanPatchCount = details.m_PatchCount;
    }
    // Only a draw that looked up every entry of every cache may trust them
    // all next time (entries of empty patches and unused modes were not).
    bool sawAll = true;
    for (int mode = 0; mode < kModeCount; ++mode)
        sawAll = sawAll && m_Visited[mode] == m_Caches[mode].size();
    m_ResolvedAt = trust || sawAll ? destroyed : ~0u;

    // Up is the world's up seen in the camera's frame with its depth dropped.
    Vector3f up(0, 1, 0), right(0, 0, 0);
    if (const Transform* t = camera.GetTransformPtr())
    {
        Vector3f local = t->InverseTransformDirection(Vector3f(0, 1, 0));
        local.z = 0.0f;
        up = DetailUnitOrZero(t->TransformDirection(local));
        right = DetailUnitOrZero(Cross(t->TransformDirection(Vector3f(0, 0, -1)), up));
    }

    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    const float waveSpeed = details.m_WavingGrassSpeed * 0.4f;
    const float waveAmount = details.m_WavingGrassAmount * 6.0f;
    const float inverseSq = distanceSq > 0.0f ? 1.0f / distanceSq : std::numeric_limits<float>::infinity();
    for (int mode = 0; mode < kModeCount; ++mode)
    {
        if (m_Shown[mode].empty())
            continue;  // the block goes only to this mode's renderers
        m_Block.Clear();
        m_Block.AddFloat(p.maxDistanceSqr, distanceSq);
        m_Block.AddVector(p.cameraPosition, Vector4f(rel.x, rel.y, rel.z, inverseSq));
        m_Block.AddVector(p.waveAndDistance,
                          Vector4f(m_WindTime, waveSpeed, mode == kVertexLit ? 0.0f : waveAmount, distanceSq));
        m_Block.AddColor(p.wavingTint, details.m_WavingGrassTint);
        m_Block.AddVector(p.cameraRight, Vector4f(right.x, right.y, right.z, 0.0f));
        m_Block.AddVector(p.cameraUp, Vector4f(up.x, up.y, up.z, 0.0f));
        m_Block.UpdateHash();
        for (Mesh* mesh : m_Shown[mode])
        {
            MeshIntermediateRenderer* node = MeshIntermediateRenderer::Create(
                matrix, mesh, m_Materials[mode], layer, 0, true, 0, &camera);
            if (node == nullptr)
                continue;
            node->GetOwnPropertyBlock() = m_Block;
            node->UsePropertyBlock(&node->GetOwnPropertyBlock());
            for (int slot = 0; slot < 2; ++slot)
            {
                node->SetLightmapIndex(m_LightmapIndices[slot] == 0xFFFF ? -1 : m_LightmapIndices[slot], slot);
                node->SetLightmapST(m_LightmapTilingOffsets[slot], slot);
            }
        }
    }

    if (!releaseDistant)
        return;
    for (int mode = 0; mode < kModeCount; ++mode)
    {
        PatchCache& cache = m_Caches[mode];
        if (m_Visited[mode] == cache.size())
            continue;  // every entry was visited: none to release
        for (auto it = cache.begin(); it != cache.end();)
        {
            if (it->second.lastVisit == m_DrawCounter)
            {
                ++it;
                continue;
            }
            DestroyTerrainObject(it->second.mesh);
            it = cache.erase(it);
        }
    }
}

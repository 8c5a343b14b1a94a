#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class IntermediateRenderers;
class IndexBuffer;
class Transform;
class VertexBuffer;
class VertexLayout;
class TerrainData;
namespace Orvex
{
class Material;
}

// One patch of a renderer's quadtree and what drawing it keeps.
struct TerrainPatch
{
    enum State { kHidden = 0, kSplit = 1, kDrawn = 2 };
    enum Flags { kNear = 1, kVerticesStale = 2, kIndicesStale = 4 };

    IndexBuffer* indexBuffer = nullptr;     // the renderer's, for the edge mask
    VertexBuffer* vertexBuffer = nullptr;   // while drawn; back to the pool after
    uint32_t vertexStride = 0;
    // The draw range the node renderer keeps: first index, base vertex,
    // index count, a zero word, first vertex, vertex count.
    int32_t firstIndex = -1;
    int32_t baseVertex = 0;
    int32_t indexCount = 0;
    int32_t zero = 0;
    int32_t firstVertex = 0;
    int32_t vertexCount = 0;
    AABB localBounds;
    int32_t edgeMask = -1;
    float error = 1.0f;
    int32_t state = kHidden;
    int32_t previousState = kHidden;
    int32_t x = 0, y = 0, level = 0;
    AABB worldBounds;
    uint8_t flags = 0;
};

// The height field of one terrain for one camera: a quadtree of patches over
// the heightmap, levels chosen per frame from the camera and the pixel
// error, neighbours (also across terrains) at most one level apart, each
// drawn patch handed to the camera as one node renderer per material. Main
// thread only: the terrain manager drives every step inside camera culling,
// and node renderers call back while the camera draws.
class TerrainRenderer
{
public:
    enum Side { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

    TerrainRenderer(InstanceID terrainData, const Vector3f& position);
    ~TerrainRenderer();
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    void SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom);
    void UpdateLOD(const Camera& camera, int maximumLOD, float pixelError, float splatDistance);
    void FixCracks();
    void Render(Camera& camera, int layer, bool castShadows, int probeUsage, Transform* probeAnchor,
                Orvex::Material* const* splatMaterials, int splatMaterialCount, Orvex::Material* baseMapMaterial);

    // The patch (x, y, level) here or, past an edge, in the neighbour there
    // (hop by hop); null, renderer untouched, when none. A caller may change
    // what it gets, so the renderer (and the one found) forget the last
    // frame's level-of-detail memo.
    TerrainPatch* FindPatch(int x, int y, int level, TerrainRenderer** holder = nullptr)
    {
        TerrainRenderer* found = nullptr;
        TerrainPatch* patch = LookUpPatch(x, y, level, &found);
        ++m_OutsideWrites;
        if (found != nullptr)
            ++found->m_OutsideWrites;
        if (holder != nullptr && patch != nullptr)
            *holder = found;
        return patch;
    }

    // What a node renderer asks while it draws.
    IndexBuffer* GetIndexBuffer(int edgeMask, int& indexCount);
    VertexBuffer* CreatePatchVertexBuffer(int x, int y, int level, int& vertexCount, uint32_t& stride);
    void ReleaseVertexBuffer(VertexBuffer* buffer);
    VertexLayout* GetVertexLayout();
    void UnloadBuffers();

    // The renderer of a live serial number (what a node renderer keeps), or
    // null once it is gone.
    static TerrainRenderer* FindLive(uint64_t serial);
    uint64_t GetSerial() const { return m_Serial; }

    // Written by the terrain component.
    void SetLightmapIndex(int slot, uint16_t index) { m_LightmapIndices[slot & 1] = index; }
    void SetLightmapTilingOffset(int slot, const Vector4f& st) { m_LightmapTilingOffsets[slot & 1] = st; }
    uint16_t GetLightmapIndex(int slot) const { return m_LightmapIndices[slot & 1]; }
    const Vector4f& GetLightmapTilingOffset(int slot) const { return m_LightmapTilingOffsets[slot & 1]; }

    int GetLevels() const { return m_Levels; }
    const Vector3f& GetPosition() const { return m_Position; }
    InstanceID GetTerrainData() const { return m_TerrainData; }
    // Writable patches drop the level-of-detail memo; reading them does not.
    TerrainPatch* GetPatches()
    {
        ++m_OutsideWrites;
        return m_Patches.data();
    }
    const TerrainPatch* GetPatches() const { return m_Patches.data(); }
    size_t GetPatchCount() const { return m_Patches.size(); }
    int GetMaximumLODLevel() const { return m_MaximumLODLevel; }
    float GetLODFactor() const { return m_LODFactor; }
    size_t GetPooledVertexBufferCount() const { return m_VertexBufferPool.size(); }
    TerrainRenderer* GetNeighbor(Side side) const { return m_Neighbors[side]; }
    // Whether the last FixCracks repeated the frame before (the memo below).
    bool RepeatedLastFrame() const { return m_CracksReplayed; }

    static constexpr uint32_t kPatchChannelMask = 27;  // position, normal, two texture coordinates
    static constexpr int kPatchVertexCount = Heightmap::kPatchVertexCount;

private:
    // FindPatch without forgetting the memo: the renderers' own walks.
    TerrainPatch* LookUpPatch(int x, int y, int level, TerrainRenderer** holder)
    {
        // Most look-ups stay inside this renderer.
        const int slot = PatchSlot(x, y, level);
        if (slot < 0)
            return FindPatchAcross(x, y, level, holder);
        if (holder != nullptr)
            *holder = this;
        return &m_Patches[size_t(slot)];
    }
    // Asked several times per patch and frame: kept inline.
    int PatchSlot(int x, int y, int level) const
    {
        if (level < 0 || level > m_Levels || m_Patches.empty())
            return -1;
        const int side = 1 << (m_Levels - level);
        if (x < 0 || y < 0 || x >= side || y >= side)
            return -1;
        return m_LevelStart[level] + x + y * side;
    }
    TerrainPatch* PatchAt(int x, int y, int level)
    {
        const int slot = PatchSlot(x, y, level);
        return slot < 0 ? nullptr : &m_Patches[size_t(slot)];
    }
    // Child i of a patch: (2x + (i & 1), 2y + (i >> 1), level - 1); null at
    // level 0. Every patch of a level exists, so the slot is worked out
    // directly (the walks ask this four times per patch).
    TerrainPatch* ChildOf(const TerrainPatch& patch, int i)
    {
        if (patch.level <= 0 || patch.level > m_Levels)
            return nullptr;
        const int side = 2 << (m_Levels - patch.level);
        return &m_Patches[size_t(m_LevelStart[patch.level - 1] + 2 * patch.x + (i & 1) +
                                 (2 * patch.y + (i >> 1)) * side)];
    }
    TerrainPatch* FindPatchAcross(int x, int y, int level, TerrainRenderer** holder);
    bool IsPatchNear(const TerrainPatch& patch) const;
    template<bool Forced>
    void MarkSubtreeHidden(TerrainPatch& patch);
    void WriteForced(TerrainPatch& patch, int32_t state, bool near);
    bool LinkFree() const;
    void MarkLOD(TerrainPatch& patch);
    int ComputeEdgeMask(TerrainPatch& patch);
    void RenderPatch(TerrainPatch& patch, const Matrix4x4f& matrix);
    void ReleaseSubtree(TerrainPatch& patch);
    void ReleaseChildren(TerrainPatch& patch);
    void GiveBackBuffers(TerrainPatch& patch);
    void EmitPatch(TerrainPatch& patch, const Matrix4x4f& matrix);
    void RefreshBounds(TerrainPatch& patch);
    bool RepeatsLastRender() const;
    void DeleteBuffers();
    TerrainData* ResolveData() const;
    const TerrainNeighbours& RefreshNeighbourSet();

    TerrainRenderer* m_Neighbors[4] = {};
    dynamic_array<TerrainPatch> m_Patches;
    int32_t m_Levels = 0;
    Vector3f m_Position;
    bool m_CastShadows = false;
    Vector3f m_CameraPosition;
    int32_t m_MaximumLODLevel = 0;
    float m_LODFactor = 0.0f;
    float m_SplatDistanceSqr = 0.0f;
    int32_t m_Layer = 0;
    Camera* m_Camera = nullptr;
    Orvex::Material* m_BaseMapMaterial = nullptr;
    int32_t m_SplatMaterialCount = 0;
    Orvex::Material* const* m_SplatMaterials = nullptr;
    int32_t m_ProbeUsage = 0;
    Transform* m_ProbeAnchor = nullptr;
    // Looked up once per Render for all its node renderers.
    PPtr<Transform> m_ProbeAnchorID;
    IntermediateRenderers* m_List = nullptr;
    // Set once per Render: the lightmap slots hold what every new node
    // renderer starts with, so no node renderer needs them written.
    bool m_LightmapsAsNew = false;
    InstanceID m_TerrainData = 0;
    Vector4f m_LightmapTilingOffsets[2];
    uint16_t m_LightmapIndices[2] = {0xFFFF, 0xFFFF};
    dynamic_array<VertexBuffer*> m_VertexBufferPool;
    struct IndexEntry
    {
        int32_t count = 0;
        IndexBuffer* buffer = nullptr;
    };
    IndexEntry m_IndexBuffers[16];
    ChannelInfo m_Channels[kVertexChannelCount] = {};
    VertexLayout* m_VertexLayout = nullptr;
    int32_t m_VertexStride = 0;
    // The first record of each level, finest first.
    int32_t m_LevelStart[9] = {};
    // Crack fixing's walk, kept between frames.
    struct CrackWalkItem
    {
        TerrainRenderer* renderer;
        TerrainPatch* patch;
    };
    dynamic_array<CrackWalkItem> m_CrackWalk;
    dynamic_array<TerrainPatch*> m_CrackChain;

    // The level-of-detail memo. Marking depends only on what UpdateLOD
    // takes from the camera (the records' errors and bounds are fixed), so a
    // frame whose inputs equal the last one's marks what that one marked.
    // Crack fixing's writes into this renderer's own patches are logged as
    // it makes them; such a frame's UpdateLOD undoes them (the states
    // become the marking's, exactly) instead of walking the tree again, and
    // its FixCracks, when no renderer is linked either way (the walk then
    // reads only these patches), replays them instead of walking. Anything
    // else that may change a state (a neighbour's crack fixing, a caller
    // holding a writable patch) counts in m_OutsideWrites and drops the memo.
    struct LODInputs
    {
        Vector3f camera;
        float factor;
        float splatDistanceSqr;
        int32_t maximumLevel;
    };
    struct CrackWrite
    {
        TerrainPatch* patch;
        int32_t oldState;
        int32_t newState;
        uint8_t newNear;
    };
    LODInputs m_LastLOD = {};
    dynamic_array<CrackWrite> m_CrackLog;
    uint64_t m_OutsideWrites = 0;
    uint64_t m_OutsideWritesAtLOD = 0;
    uint64_t m_OutsideWritesAtLog = 0;
    bool m_Logging = false;       // inside a FixCracks that logs
    bool m_AfterLOD = false;      // UpdateLOD ran and FixCracks has not yet
    bool m_LODUndone = false;     // and it undid the log instead of marking
    bool m_LogValid = false;      // the states are the last marking plus the log
    bool m_LogLinkFree = false;   // the log was made with no renderer linked
    bool m_CracksReplayed = false;  // this frame's FixCracks replayed the log
    // The drawn patches of the last render walk, in its order, and whether
    // they are what the states are while the memo stands: a frame that
    // replayed the log then has the same states, edge masks and previous
    // states, and its Render emits this list instead of walking.
    dynamic_array<TerrainPatch*> m_DrawnOrder;
    bool m_DrawnOrderValid = false;
    // The heightmap road to the neighbours' samples (normals at the borders).
    TerrainNeighbours m_NeighbourSet;
    uint64_t m_Serial = 0;
};

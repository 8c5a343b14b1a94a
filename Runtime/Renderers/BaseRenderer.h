#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"

class Mesh;
class ShaderPropertyBlock;
class Transform;
struct ChannelAssignments;
struct BatchedDraw;
namespace Orvex
{
class Material;
}

// The kind of renderer, which the render loop batches by.
enum RendererType : uint8_t
{
    kRendererUnknown = 0,
    kRendererMesh = 1,
    kRendererSkinnedMesh = 2,
    kRendererSprite = 4,
    kRendererLegacyParticle = 5,
    kRendererTrail = 6,
    kRendererLine = 7,
    kRendererParticleSystem = 8,
    kRendererBillboard = 9,
    kRendererIntermediate = 10
};

enum LightmapKind
{
    kLightmapBaked = 0,
    kLightmapRealtime = 1
};

enum : uint16_t
{
    kLightmapIndexNone = 0xFFFF,
    kLightmapIndexNotLightmapped = 0xFFFE
};

// Cached world data of a drawn thing.
struct TransformInfo
{
    Matrix4x4f worldMatrix;
    AABB worldAABB;
    AABB localAABB;
    uint32_t transformType = 0;
};

// What a render node of a renderer draws: its mesh, the static-batch id
// (0: not statically batched), the per-renderer property block and the mesh
// supplying additional vertex streams (each may be null).
struct RenderNodeMesh
{
    Mesh* mesh = nullptr;
    Mesh* additionalStreams = nullptr;
    int staticBatchIndex = 0;
    ShaderPropertyBlock* propertyBlock = nullptr;
};

// The packed sorting key: both signed 16-bit values biased by 32768, so an
// unsigned comparison orders by layer first, then by order.
inline uint32_t MakeSortingKey(int16_t layerValue, int16_t sortingOrder)
{
    return ((static_cast<uint32_t>(static_cast<uint16_t>(layerValue)) ^ 0x8000u) << 16) |
           static_cast<uint16_t>(static_cast<int32_t>(sortingOrder) + 0x8000);
}

// What the renderer scene, culling and the render loops read of everything
// drawn: lightmap data, shadow flags, the cached world matrix and bounds
// (refreshed through two dirty flags), the sorting key, probe usage and the
// per-renderer property overrides. Not an engine object: intermediate
// renderers derive from it directly, renderer components through Renderer.
class BaseRenderer
{
public:
    explicit BaseRenderer(RendererType type);
    virtual ~BaseRenderer();
    BaseRenderer(const BaseRenderer&) = delete;
    BaseRenderer& operator=(const BaseRenderer&) = delete;

    // ---- the render-loop interface
    virtual void Render(int subsetIndex, const ChannelAssignments& channels) = 0;
    virtual bool CanRenderMultiple() const { return false; }
    // Several waiting draws of one pass; dynamicBatching: the loop and the
    // build settings allow merging small meshes.
    virtual void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                                bool dynamicBatching)
    {
    }
    virtual void RendererBecameVisible() { m_BecameVisible = true; }
    virtual void RendererBecameInvisible() { m_BecameVisible = false; }
    virtual int GetLayer() const = 0;
    virtual float GetSortingFudge() const { return 0.0f; }
    virtual int GetMaterialCount() const = 0;
    virtual PPtr<Orvex::Material> GetMaterialID(int index) const = 0;
    virtual int GetSubsetIndex(int index) const { return index; }
    virtual int GetStaticBatchIndex() const { return 0; }
    virtual int GetMeshID() const { return 0; }
    virtual int GetDistanceSortingOrder() const { return 0; }
    virtual void UpdateTransformAndBounds() = 0;
    // The instance ID of the mesh a statically batched mesh renderer draws;
    // 0 for every other renderer.
    virtual uint32_t GetStaticBatchMeshID() const { return 0; }
    // How renderers of kind 10 and above answer the node queries of mesh-node
    // runs (mesh renderers answer from their fields); no mesh by default.
    virtual RenderNodeMesh GetRenderNodeMesh() const { return RenderNodeMesh(); }

    // The world bounds, brought up to date first when a flag is set.
    void GetWorldAABB(AABB& out);
    // The stored index, or -1 for none.
    int GetLightmapIndex(int kind = kLightmapBaked) const;
    uint16_t GetLightmapIndexRaw(int kind = kLightmapBaked) const
    {
        return kind == kLightmapRealtime ? m_RealtimeLightmapIndex : m_LightmapIndex;
    }
    // -1 stores none; values past 65535 are refused with an error.
    void SetLightmapIndex(int value, int kind = kLightmapBaked);
    const Vector4f& GetLightmapST(int kind = kLightmapBaked) const
    {
        return kind == kLightmapRealtime ? m_RealtimeLightmapST : m_LightmapST;
    }
    void SetLightmapST(const Vector4f& st, int kind = kLightmapBaked);
    // The scale (x, y) and offset (z, w) of the real-time lightmap UVs
    // (stored as m_LightmapTilingOffsetDynamic).
    const Vector4f& GetLightmapTilingOffsetDynamic() const { return m_RealtimeLightmapST; }

    RendererType GetRendererType() const { return m_RendererType; }
    uint8_t GetCastShadows() const { return m_CastShadows; }
    void SetCastShadows(uint8_t mode) { m_CastShadows = mode; }
    bool GetReceiveShadows() const { return m_ReceiveShadows; }
    void SetReceiveShadows(bool receive) { m_ReceiveShadows = receive; }
    bool GetBecameVisible() const { return m_BecameVisible; }
    int GetReflectionProbeUsage() const { return m_ReflectionProbeUsage; }
    void SetReflectionProbeUsage(int usage) { m_ReflectionProbeUsage = usage; }
    int GetLightProbeUsage() const { return m_LightProbeUsage; }
    void SetLightProbeUsage(int usage) { m_LightProbeUsage = usage; }
    int GetLightProbeHint() const { return m_LightProbeHint; }
    void SetLightProbeHint(int hint) { m_LightProbeHint = hint; }
    PPtr<Transform> GetProbeAnchor() const { return m_ProbeAnchor; }
    void SetProbeAnchor(PPtr<Transform> anchor) { m_ProbeAnchor = anchor; }
    uint32_t GetSortingKey() const { return m_SortingKey; }
    const TransformInfo& GetTransformInfo() const { return m_TransformInfo; }
    TransformInfo& GetWritableTransformInfo() { return m_TransformInfo; }
    ShaderPropertyBlock* GetPropertyBlock() const { return m_PropertyBlock; }
    bool IsTransformDirty() const { return m_TransformDirty; }
    bool IsBoundsDirty() const { return m_BoundsDirty; }
    void ClearTransformDirty()
    {
        m_TransformDirty = false;
        m_BoundsDirty = false;
    }

protected:
    Vector4f m_LightmapST;
    Vector4f m_RealtimeLightmapST;
    uint16_t m_LightmapIndex = kLightmapIndexNone;
    uint16_t m_RealtimeLightmapIndex = kLightmapIndexNone;
    RendererType m_RendererType;
    uint8_t m_CastShadows = 1;
    bool m_ReceiveShadows = true;
    bool m_BecameVisible = false;
    int m_ReflectionProbeUsage = 0;
    bool m_TransformDirty = true;
    bool m_BoundsDirty = true;
    TransformInfo m_TransformInfo;
    ShaderPropertyBlock* m_PropertyBlock = nullptr;
    uint32_t m_SortingKey = 0x80008000u;
    int m_LightProbeUsage = 0;
    int m_LightProbeHint = -1;
    PPtr<Transform> m_ProbeAnchor;
};

#pragma once
#include <cstdint>

#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class GfxDevice;
class Shader;
struct ChannelAssignments;
struct GlobalShaderState;
struct RenderNode;
struct VisibleRendererEntry;
namespace Orvex
{
class Material;
}

// One waiting draw of a batch: what a renderer's RenderMultiple receives.
struct BatchedDraw
{
    Matrix4x4f worldMatrix;
    BaseRenderer* renderer;
    uint32_t subMesh;
    uint32_t transformType;  // bit 2: negative scale
};

// The player's "enableDynamicBatching" build setting, which every multi-node
// draw passes on; on until build settings load.
bool GetDynamicBatchingBuildSetting();
void SetDynamicBatchingBuildSetting(bool enabled);

// Collects consecutive draws that share one applied pass into one multi-node
// draw of their renderer; the per-object built-in values the loops change
// between draws go to the device's store at once and into a pending block
// the device gets before the next draw. One per loop run, main thread.
class DrawBatcher
{
public:
    DrawBatcher(GfxDevice& device, GlobalShaderState& state);
    ~DrawBatcher();
    DrawBatcher(const DrawBatcher&) = delete;
    DrawBatcher& operator=(const DrawBatcher&) = delete;

    // Draws now, or queues when both the pass and the renderer batch.
    void Add(BaseRenderer* renderer, const VisibleRendererEntry& entry, int subMesh, const ChannelAssignments* passState);
    void Flush();
    // Draws now whatever is waiting (additive passes never batch).
    void DrawUnbatched(BaseRenderer* renderer, const VisibleRendererEntry& entry, int subMesh,
                       const ChannelAssignments* passState);
    // The pending block to the device, emptied.
    void EndDeviceBatch();
    bool HasWaitingDraws() const { return !m_Entries.empty(); }
    // Flushes first when draws are waiting.
    void FlushIfWaiting()
    {
        if (HasWaitingDraws())
            Flush();
    }

    // A built-in vector (a tagged property id) into the device's store and
    // the pending block.
    void SetBuiltinVector(int propertyId, const Vector4f& value);
    void SetBuiltinTexture(int propertyId, int dimension, uint64_t texture);
    void SetDynamicBatchingAllowed(bool allowed) { m_DynamicBatchingAllowed = allowed; }
    GfxDevice& GetDevice() const { return m_Device; }
    GlobalShaderState& GetShaderState() const { return m_State; }
    const ShaderPropertyBlock& GetPendingParameters() const { return m_Pending; }

private:
    void DrawOne(BaseRenderer* renderer, const Matrix4x4f& matrix, uint32_t transformType, int subMesh,
                 const ChannelAssignments& passState);

    ShaderPropertyBlock m_Pending;
    GfxDevice& m_Device;
    dynamic_array<BatchedDraw> m_Entries;
    const ChannelAssignments* m_PassState = nullptr;
    uint32_t m_RendererType = 0;
    bool m_DynamicBatchingAllowed = true;
    GlobalShaderState& m_State;
};

// What decides whether the next pass entry may share the previous one's pass
// state.
struct PassStateKey
{
    const Orvex::Material* material = nullptr;
    const Shader* shader = nullptr;
    int32_t propertyBlockStamp = 0;
    uint16_t subShaderIndex = 0;
    bool subShaderFlag = false;
    float lodFade = 0.0f;
    uint32_t lightmapIndices = 0;

    static PassStateKey FromNode(const RenderNode& node);
    // The LOD fades differ by sign, by more than 1e-6 when both are
    // negative, or in floor(16 fade) when both are not.
    static bool Differs(const PassStateKey& a, const PassStateKey& b);
};

// |fade| to the device; "LOD_FADE_CROSSFADE" for a positive fade,
// "LOD_FADE_PERCENTAGE" for a negative one, neither for 0.
void SetObjectLODFade(GfxDevice& device, GlobalShaderState& state, float fade);

// The light-probe harmonics of the drawn object, changed only when they
// differ (the caller compares with GetLast).
class ObjectProbeState
{
public:
    enum { kCoefficientCount = 27 };
    ObjectProbeState(DrawBatcher& batcher);
    // Flushes waiting draws, then the seven "orvex_SH*" vectors.
    void Apply(const float coefficients[kCoefficientCount]);
    const float* GetLast() const { return m_Last; }
    bool Equals(const float coefficients[kCoefficientCount]) const;
    bool IsZero() const;

private:
    float m_Last[kCoefficientCount];
    DrawBatcher& m_Batcher;
};

class ObjectReflectionState
{
public:
    ObjectReflectionState(DrawBatcher& batcher);
    // Applied when the record differs from the last one (the default record
    // after itself is not compared again).
    void ApplyIfChanged(const ReflectionProbeBlend& record);
    void Apply(const ReflectionProbeBlend& record);

private:
    ReflectionProbeBlend m_Last;
    const ReflectionProbeBlend* m_LastSource = nullptr;
    bool m_HasLast = false;
    DrawBatcher& m_Batcher;
};

class ObjectLightmapState
{
public:
    ObjectLightmapState(DrawBatcher& batcher);
    // Identity for a renderer without lightmaps or statically batched
    // (staticBatchIndex not 0), else its scale-offsets.
    void Apply(const BaseRenderer& renderer, int staticBatchIndex);
    // The same with the renderer's two lightmap indices as a node holds them
    // (baked low, real-time high).
    void Apply(const BaseRenderer& renderer, uint32_t lightmapIndices, int staticBatchIndex);
    void SetIdentity();
    bool IsIdentity() const { return m_Identity; }

private:
    bool m_Identity = false;
    DrawBatcher& m_Batcher;
};

// The vertex-lit passes' lightmap texture matrix by the same rule.
void SetVertexLitLightmapMatrix(const BaseRenderer& renderer, GfxDevice& device, int staticBatchIndex);

#pragma once
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Utilities/dynamic_array.h"

typedef int32_t InstanceID;
class BaseRenderer;
class ReflectionProbe;
class Transform;

// The reflection-probe manager: every active probe, the per-probe data the
// renderers' shaders need (rebuilt each frame between the off-screen and the
// on-screen cameras), the scene's default reflection, and the choice of one
// or two probes per renderer with their blend. Made and destroyed by the
// render settings' class callbacks. Main thread.
class ReflectionProbes
{
public:
    struct DefaultReflection
    {
        InstanceID cubemap = 0;
        float intensity = 1.0f;
    };
    // One cube probe's entries.
    struct CubeData
    {
        Vector3f center;
        Vector3f extents;
        TextureID texture;
        Vector4f decode;
        Vector3f position;
        float boxProjection = 0.0f;
        int importance = 0;
    };
    // One card probe's entries (kept; no renderer reads them).
    struct CardData
    {
        Vector3f position;
        TextureID texture;
        Vector4f decode;
    };

    ReflectionProbes();

    void AddProbe(ReflectionProbe& probe);
    // The last probe moves into the freed place.
    void RemoveProbe(ReflectionProbe& probe);
    const dynamic_array<ReflectionProbe*>& GetProbes() const { return m_Probes; }

    // Stores the default reflection and rebuilds the probe data and the
    // default record.
    void SetDefaultReflection(InstanceID cubemap, float intensity);
    const DefaultReflection& GetDefaultReflection() const { return m_DefaultReflection; }
    // The record of a renderer no probe lights.
    ReflectionProbeBlend GetDefaultData() const { return m_DefaultData; }

    // The per-frame update (the camera registry's off-screen step): the
    // per-probe data rebuilt.
    void Update();
    // Marks the probe as needing a render.
    void RenderProbeNow(ReflectionProbe& probe);

    // The one or two probes whose boxes hold most of bounds (usage 1 blend,
    // 2 blend with the default, 3 simple), or the anchor's own cube probe.
    void SelectProbes(const AABB& bounds, const Transform* anchor, int usage, ReflectionProbeBlend& out) const;

    const dynamic_array<CubeData>& GetCubeData() const { return m_Cubes; }
    const dynamic_array<CardData>& GetCardData() const { return m_Cards; }

private:
    void RebuildProbeData();
    void WriteProbeEntries(ReflectionProbe& probe);
    ReflectionProbeBlend::Probe DefaultSlot() const;

    dynamic_array<ReflectionProbe*> m_Probes;
    DefaultReflection m_DefaultReflection;
    ReflectionProbeBlend m_DefaultData;
    dynamic_array<CubeData> m_Cubes;
    dynamic_array<CardData> m_Cards;
};

void CreateReflectionProbes();
void DestroyReflectionProbes();
// Null before creation and after destruction.
ReflectionProbes* GetReflectionProbesPtr();

// The renderer's reflection record: its probes by its usage (above 0, from
// its probe anchor when set), else the default record.
void GetRendererReflectionProbeData(const BaseRenderer& renderer, const AABB& bounds,
                                    const ReflectionProbeBlend& defaultRecord, ReflectionProbeBlend& out);
// The same, returned (for the render loops' per-renderer calls).
inline ReflectionProbeBlend RendererReflectionProbeData(const BaseRenderer& renderer, const AABB& bounds,
                                                       const ReflectionProbeBlend& defaultRecord)
{
    ReflectionProbeBlend out;
    GetRendererReflectionProbeData(renderer, bounds, defaultRecord, out);
    return out;
}
// What a camera's renderers fall back to: the manager's default record, or
// the fixed one without a manager.
ReflectionProbeBlend GetCameraDefaultReflectionRecord();

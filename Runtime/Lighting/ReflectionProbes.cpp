#include "Runtime/Lighting/ReflectionProbes.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

namespace
{
ReflectionProbes* g_ReflectionProbes = nullptr;

// A default slot's box reaches everywhere (finite, so that shaders never
// subtract infinities).
const float kUnboundedExtent = 1e9f;

Vector4f DecodeValues(const Texture* texture, float intensity)
{
    if (texture == nullptr)
        return GetTextureDecodeValues(0, false, 1.0f);
    const bool linear = GetActiveColorSpace() == 1 && texture->GetColorSpace() != 0;
    return GetTextureDecodeValues(texture->GetLightmapFormat(), linear, intensity);
}

// The overlap of two boxes along each axis (negative where they miss).
Vector3f Overlap(const AABB& a, const AABB& b)
{
    const Vector3f lo = Vector3f(std::max(a.GetMin().x, b.GetMin().x), std::max(a.GetMin().y, b.GetMin().y),
                                 std::max(a.GetMin().z, b.GetMin().z));
    const Vector3f hi = Vector3f(std::min(a.GetMax().x, b.GetMax().x), std::min(a.GetMax().y, b.GetMax().y),
                                 std::min(a.GetMax().z, b.GetMax().z));
    return hi - lo;
}

// Inside or touching on every side.
bool Inside(const AABB& inner, const AABB& outer)
{
    const Vector3f a = inner.GetMin(), b = inner.GetMax(), c = outer.GetMin(), d = outer.GetMax();
    return a.x >= c.x && a.y >= c.y && a.z >= c.z && b.x <= d.x && b.y <= d.y && b.z <= d.z;
}
}

ReflectionProbes::ReflectionProbes()
{
    RebuildProbeData();
}

void ReflectionProbes::AddProbe(ReflectionProbe& probe)
{
    if (std::find(m_Probes.begin(), m_Probes.end(), &probe) == m_Probes.end())
        m_Probes.push_back(&probe);
}

void ReflectionProbes::RemoveProbe(ReflectionProbe& probe)
{
    auto it = std::find(m_Probes.begin(), m_Probes.end(), &probe);
    if (it == m_Probes.end())
        return;
    *it = m_Probes.back();
    m_Probes.pop_back();
    probe.dataIndex = -1;
}

void ReflectionProbes::SetDefaultReflection(InstanceID cubemap, float intensity)
{
    m_DefaultReflection.cubemap = cubemap;
    m_DefaultReflection.intensity = intensity;
    RebuildProbeData();
}

void ReflectionProbes::Update()
{
    RebuildProbeData();
}

void ReflectionProbes::RenderProbeNow(ReflectionProbe& probe)
{
    probe.needsRender = true;
}

ReflectionProbeBlend::Probe ReflectionProbes::DefaultSlot() const
{
    ReflectionProbeBlend::Probe slot;
    slot.center = Vector3f::zero;
    slot.extents = Vector3f(kUnboundedExtent, kUnboundedExtent, kUnboundedExtent);
    const Texture* texture = PPtr<Texture>(m_DefaultReflection.cubemap).Dereference();
    slot.texture = texture != nullptr ? texture->GetTextureID() : GetDefaultTextureForDimension(kTexDimCUBE);
    slot.hdr = texture != nullptr ? DecodeValues(texture, m_DefaultReflection.intensity)
                                  : GetTextureDecodeValues(0, false, m_DefaultReflection.intensity);
    slot.position = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    return slot;
}

void ReflectionProbes::RebuildProbeData()
{
    m_Cubes.resize_uninitialized(0);
    m_Cards.resize_uninitialized(0);
    m_Cubes.reserve(m_Probes.size());
    m_Cards.reserve(m_Probes.size());
    m_DefaultData.probes[0] = m_DefaultData.probes[1] = DefaultSlot();
    m_DefaultData.weight = 0.0f;
    for (ReflectionProbe* probe : m_Probes)
        WriteProbeEntries(*probe);
}

void ReflectionProbes::WriteProbeEntries(ReflectionProbe& probe)
{
    bool defaultCube = false;
    const Texture* texture = probe.GetSuppliedTexture(defaultCube);
    const GameObject* go = probe.GetGameObjectPtr();
    const Transform* transform = go != nullptr ? go->GetTransformComponent() : nullptr;
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    if (probe.GetType() == ReflectionProbe::kTypeCube)
    {
        CubeData data;
        data.center = position + probe.GetBoxOffset();
        const Vector3f& size = probe.GetBoxSize();
        data.extents = Vector3f(std::fabs(size.x * 0.5f), std::fabs(size.y * 0.5f), std::fabs(size.z * 0.5f));
        data.texture = texture != nullptr ? texture->GetTextureID() : GetDefaultTextureForDimension(kTexDimCUBE);
        data.decode = DecodeValues(texture, probe.GetIntensityMultiplier());
        data.position = position;
        data.boxProjection = probe.GetBoxProjection() ? 1.0f : 0.0f;
        data.importance = probe.GetImportance();
        probe.dataIndex = static_cast<int>(m_Cubes.size());
        m_Cubes.push_back(data);
    }
    else if (probe.GetType() == ReflectionProbe::kTypeCard)
    {
        CardData data;
        data.position = position;
        data.texture = texture != nullptr ? texture->GetTextureID() : GetDefaultTextureForDimension(kTexDim2D);
        data.decode = DecodeValues(texture, probe.GetIntensityMultiplier());
        probe.dataIndex = static_cast<int>(m_Cards.size());
        m_Cards.push_back(data);
    }
    else
        probe.dataIndex = -1;
}

void ReflectionProbes::SelectProbes(const AABB& rendererBounds, const Transform* anchor, int usage,
                                    ReflectionProbeBlend& out) const
{
    struct Candidate
    {
        int cube;
        float weight;
        int importance;
    };
    Candidate candidates[2];
    int found = 0;
    AABB bounds = rendererBounds;
    if (anchor != nullptr)
    {
        const GameObject* go = anchor->GetGameObjectPtr();
        const ReflectionProbe* own = go != nullptr ? go->QueryComponent<ReflectionProbe>() : nullptr;
        if (own != nullptr && own->GetType() == ReflectionProbe::kTypeCube && own->dataIndex >= 0 &&
            own->dataIndex < static_cast<int>(m_Cubes.size()))
        {
            candidates[found++] = Candidate{own->dataIndex, 1.0f, m_Cubes[size_t(own->dataIndex)].importance};
            usage = 3;
        }
        else
            bounds.SetCenterAndExtent(anchor->GetPosition(), bounds.GetExtent());
    }
    if (found == 0)
    {
        // The best two by the sort order, kept as the scan goes.
        auto before = [&](const Candidate& a, const Candidate& b) {
            if (a.importance != b.importance)
                return a.importance > b.importance;
            const float d = a.weight - b.weight;
            if (d * d > 0.00001f)
                return a.weight > b.weight;
            return SqrMagnitude(m_Cubes[size_t(a.cube)].center - bounds.GetCenter()) <
                   SqrMagnitude(m_Cubes[size_t(b.cube)].center - bounds.GetCenter());
        };
        for (size_t i = 0; i < m_Cubes.size(); ++i)
        {
            const CubeData& cube = m_Cubes[i];
            const Vector3f overlap = Overlap(bounds, AABB(cube.center, cube.extents));
            if (!(overlap.x >= 0.0f && overlap.y >= 0.0f && overlap.z >= 0.0f))
                continue;
            Candidate c{static_cast<int>(i), std::max(overlap.x * overlap.y * overlap.z, 0.00001f), cube.importance};
            if (found < 2)
                candidates[found++] = c;
            else if (before(c, candidates[1]))
                candidates[1] = c;
            else
                continue;
            if (found == 2 && before(candidates[1], candidates[0]))
                std::swap(candidates[0], candidates[1]);
        }
    }
    if (found == 0)
    {
        out = m_DefaultData;
        out.weight = 1.0f;
        return;
    }
    auto slotOf = [&](int cube) {
        const CubeData& data = m_Cubes[size_t(cube)];
        ReflectionProbeBlend::Probe slot;
        slot.center = data.center;
        slot.extents = data.extents;
        slot.texture = data.texture;
        slot.hdr = data.decode;
        slot.position = Vector4f(data.position.x, data.position.y, data.position.z, data.boxProjection);
        return slot;
    };
    out.probes[0] = slotOf(candidates[0].cube);
    out.probes[1] = found > 1 ? slotOf(candidates[1].cube) : m_DefaultData.probes[1];

    if (usage == 3)
        out.weight = 1.0f;
    else
    {
        const Vector3f size = bounds.GetExtent() * 2.0f;
        const float volume = std::max(size.x * size.y * size.z, 0.00001f);
        const float w0 = candidates[0].weight;
        const float f = w0 / volume;
        if (found == 1)
            out.weight = usage == 2 ? std::clamp(f, 0.0f, 1.0f) : 1.0f;
        else if (candidates[0].importance != candidates[1].importance)
            out.weight = f;
        else
        {
            const float w1 = candidates[1].weight;
            const AABB box0(out.probes[0].center, out.probes[0].extents);
            const AABB box1(out.probes[1].center, out.probes[1].extents);
            if (Inside(box0, box1))
                out.weight = f;
            else if (!Inside(box1, box0))
                out.weight = w0 / (w0 + w1);
            else
                out.weight = 1.0f - w1 / volume;
        }
    }
    // Box-projected slots reach over the renderer too.
    for (int s = 0; s < found; ++s)
    {
        ReflectionProbeBlend::Probe& slot = out.probes[s];
        if (!(slot.position.w > 0.0f))
            continue;
        MinMaxAABB grown(slot.center - slot.extents, slot.center + slot.extents);
        grown.Encapsulate(bounds.GetMin());
        grown.Encapsulate(bounds.GetMax());
        const AABB box(grown);
        slot.center = box.GetCenter();
        slot.extents = box.GetExtent();
    }
}

void CreateReflectionProbes()
{
    if (g_ReflectionProbes == nullptr)
        g_ReflectionProbes = new ReflectionProbes();
}

void DestroyReflectionProbes()
{
    delete g_ReflectionProbes;
    g_ReflectionProbes = nullptr;
}

ReflectionProbes* GetReflectionProbesPtr()
{
    return g_ReflectionProbes;
}

void GetRendererReflectionProbeData(const BaseRenderer& renderer, const AABB& bounds,
                                    const ReflectionProbeBlend& defaultRecord, ReflectionProbeBlend& out)
{
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    if (renderer.GetReflectionProbeUsage() > 0 && probes != nullptr)
        probes->SelectProbes(bounds, renderer.GetProbeAnchor().Dereference(), renderer.GetReflectionProbeUsage(), out);
    else
        out = defaultRecord;
}

ReflectionProbeBlend GetCameraDefaultReflectionRecord()
{
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    return probes != nullptr ? probes->GetDefaultData() : GetDefaultReflectionProbeRecord();
}

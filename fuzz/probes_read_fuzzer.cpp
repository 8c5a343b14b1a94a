// Light probes, skyboxes and reflection probes from untrusted bytes: the
// first byte picks the class (bits 0-1: light probes, skybox, reflection
// probe, light probes) and the reader (native, swapped, or converting along
// the class's own tree); the rest is its data. A damaged
// probe asset is then used as rendering uses it: interpolated at its probes,
// between and far outside them from every kind of hint (its own walk over the
// stored cells and neighbours), each probe's coefficients with realtime data
// attached, the probe-set index and lookups; then a renderer of a scene
// whose lightmap settings hold the asset asks for its probe lighting, and the
// asset is written again. A skybox is drawn by a camera of its own. A
// reflection probe joins the probe manager on a game object of its own, its
// data is rebuilt and renderers around it choose their probes, then a frame
// is drawn.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Renderers/Renderer.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"

namespace
{
void UseProbes(LightProbes& probes)
{
    const LightProbeData& data = probes.GetData();
    std::vector<Vector3f> points;
    Vector3f sum = Vector3f::zero;
    for (size_t i = 0; i < data.m_Positions.size() && i < 64; ++i)
    {
        points.push_back(data.m_Positions[i]);
        sum += data.m_Positions[i];
    }
    if (!points.empty())
        points.push_back(sum / float(points.size()));
    for (const Vector3f& far : {Vector3f(1e4f, 3, -2), Vector3f(-5, -1e4f, 7), Vector3f(0, 0, 0)})
        points.push_back(far);
    const int cells = static_cast<int>(probes.GetTetrahedraCount());
    for (const Vector3f& p : points)
        for (int hint : {-1, 0, cells / 2, cells - 1, cells})
        {
            float weights[4];
            float parameter;
            SphericalHarmonicsL2 sh;
            probes.GetInterpolatedLightProbe(p, hint, weights, parameter, sh, 1.5f);
        }
    // Realtime records the size of the probes, then detached.
    std::vector<float> records(static_cast<size_t>(std::min(probes.GetProbeCount(), 4096)) * 12, 0.25f);
    const RealtimeProbeData realtime{records.data(), static_cast<int32_t>(records.size() / 12)};
    probes.SetRealtimeProbeData(&realtime);
    SphericalHarmonicsL2 sh;
    for (int probe : {-1, 0, 1, probes.GetProbeCount() - 1, probes.GetProbeCount()})
        probes.GetProbeSH(probe, sh, 2.0f);
    probes.SetRealtimeProbeData(nullptr);
    probes.BuildProbeSetIndex();
    for (const ProbeSetIndex& set : data.m_ProbeSets)
        probes.FindProbeSetOffset(set.m_Hash);
    for (const auto& entry : data.m_NonTetrahedralizedProbeSetIndexMap)
        probes.FindNonTetrahedralizedProbeSet(entry.first);
    probes.FindProbeSetOffset(Hash128(1, 2));
}

// A renderer under lightmap settings that hold the asset asks for its probe
// lighting in both modes.
void UseFromARenderer(LightProbes& probes)
{
    LightmapSettings* settings = static_cast<LightmapSettings*>(
        Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    Object* previous = GetManagerFromContext(kLightmapSettings);
    SetManagerInContext(kLightmapSettings, settings);
    settings->SetLightProbesReference(&probes);
    GameObject* holder = CreateGameObjectWithComponents("probed", "Transform", nullptr);
    Renderer* renderer = static_cast<Renderer*>(AddComponent(*holder, 23));
    VisibleRendererEntry entry;
    entry.renderer = renderer;
    SphericalHarmonicsL2 ambient, sh;
    for (int mode : {1, 2})
    {
        renderer->SetLightProbeUsage(mode);
        renderer->SetLightProbeHint(mode == 2 ? probes.GetProbeCount() / 2 : -1);
        GetRendererSHOrAmbient(entry, ambient, EntryUsesLightProbes(entry), sh);
    }
    DestroyObjectChecked(holder);
    SetManagerInContext(kLightmapSettings, previous);
    DestroySingleObject(settings);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(LightProbes::kClassID);
    static const int kClasses[] = {LightProbes::kClassID, Skybox::kClassID, ReflectionProbe::kClassID,
                                   LightProbes::kClassID};
    const int classID = kClasses[data[0] & 3];
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    object->CheckConsistency();
    object->OnAfterLoad(3);
    orvex::test::WriteObjectBytes(*object);
    if (classID == LightProbes::kClassID)
    {
        LightProbes& probes = static_cast<LightProbes&>(*object);
        UseProbes(probes);
        UseFromARenderer(probes);
        orvex::test::WriteObjectBytes(*object);
        DestroySingleObject(object);
        return 0;
    }
    GameObject* holder = HoldFuzzComponent(static_cast<Component&>(*object));
    if (classID == Skybox::kClassID)
    {
        static_cast<Skybox&>(*object).GetCustomSkybox();
        AddComponent(*holder, Camera::kClassID);
    }
    else if (ReflectionProbes* manager = GetReflectionProbesPtr())
    {
        manager->Update();
        ReflectionProbeBlend out;
        for (const Vector3f& at : {Vector3f(0, 0, 0), Vector3f(3, 1, -2), Vector3f(1e6f, 0, 0)})
            for (int usage = 1; usage <= 3; ++usage)
                manager->SelectProbes(AABB(at, Vector3f(0.5f, 0.5f, 0.5f)), nullptr, usage, out);
        manager->SelectProbes(AABB(Vector3f(9, 9, 9), Vector3f(1, 1, 1)), &holder->GetComponentTransform(), 2, out);
    }
    if (!RenderFuzzFrame())
        __builtin_trap();
    DestroyObjectChecked(holder);
    return 0;
}

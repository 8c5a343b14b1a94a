// Lightmap settings from untrusted bytes: byte 0 picks the reader; the rest is
// the settings' data with their scene mapping. Then every look-up runs, with
// the IDs and hashes the records hold and some that none holds: a stored
// index outside its array must answer as not found, never be followed. The
// loaded settings then go the road of a scene's: their texture table is
// built, their lightmaps are appended to a second manager (the 254 limit),
// and the decode values and probe queries run.
#include <cstddef>
#include <cstdint>

#include "Runtime/Lighting/LightmapSettings.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(LightmapSettings::kClassID);
    LightmapSettings* settings = static_cast<LightmapSettings*>(
        Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (settings == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*settings, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    const auto& pairs = mapping.m_RendererTable.GetPairs();
    for (size_t i = 1; i < pairs.size(); ++i)
        if (!(pairs[i - 1].id < pairs[i].id))
            __builtin_trap();
    auto probe = [&](InstanceID renderer, const Hash128& hash) {
        if (const EnlightenRendererInformation* record = mapping.FindRenderer(renderer))
            CalculateLightmapSTInSystem(nullptr, *record);
        mapping.GetInputSystemHashOfRenderer(renderer);
        mapping.GetInstanceHashOfRenderer(renderer);
        mapping.FindAtlasOfSystem(hash);
        mapping.HasRadiositySystem(hash);
        int first = 0, x = 0, y = 0;
        mapping.FindTerrainChunks(first, renderer, &x, &y);
        mapping.GetTerrainChunkCounts(x, y, hash);
        Vector4f st;
        mapping.GetTerrainChunkScaleOffset(st, renderer, hash);
    };
    for (size_t i = 0; i < mapping.m_Renderers.size() && i < 64; ++i)
        probe(mapping.m_Renderers[i].renderer, Hash128());
    for (size_t i = 0; i < mapping.m_Systems.size() && i < 64; ++i)
    {
        probe(static_cast<InstanceID>(i), mapping.m_Systems[i].inputSystemHash);
        mapping.GetRenderersOfSystem(static_cast<int>(i));
        mapping.GetRendererCountOfSystem(static_cast<int>(i));
        mapping.GetAtlasOfSystem(&mapping.m_Systems[i]);
    }
    probe(-1, Hash128(1, 2));
    mapping.GetRenderersOfSystem(-1);
    dynamic_array<Hash128> hashes;
    mapping.GetRadiositySystemHashes(hashes);
    settings->OnAfterLoad(0);
    if (settings->GetLightmapTextureCount() != static_cast<int>(settings->GetLightmaps().size()))
        __builtin_trap();
    LightmapSettings* open = static_cast<LightmapSettings*>(
        Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    dynamic_array<LightmapData> some;
    some.resize_initialized(200);
    open->SetLightmaps(some);
    open->AppendLightmaps(settings->GetLightmaps());
    if (open->GetLightmaps().size() > LightmapSettings::kMaxLightmaps ||
        open->GetLightmapTextureCount() != static_cast<int>(open->GetLightmaps().size()))
        __builtin_trap();
    settings->GetLightmapDecodeValues();
    settings->GetRealtimeLightmapDecodeValues();
    float coefficients[27];
    int hint = 0;
    if (settings->HasLightProbes())
        settings->GetInterpolatedLightProbe(Vector3f(0.5f, 0.5f, 0.5f), hint, coefficients);
    settings->GetLightProbeCoefficients(0, coefficients);
    orvex::test::WriteObjectBytes(*settings);
    if (settings->GetGIUpdateMode() == 2)
        __builtin_trap();
    DestroySingleObject(open);
    DestroySingleObject(settings);
    return 0;
}

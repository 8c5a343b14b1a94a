/*
 * Keeps the scene's lightmap settings and derives from them flat tables of device texture IDs.
 * Deserialising, replacing or appending lightmaps changes the m_Lightmaps list, and
 * UpdateLightmapTextures then rebuilds the baked table from it; the real-time table is handed in
 * separately. A callback registered at start-up merges an additively loaded scene: renderer
 * indices are shifted first, then the lightmaps are appended, then the loaded settings object is
 * destroyed. The free functions at the end find the current manager and classify renderers by
 * probe usage and lightmap index.
 */
#include "Runtime/Lighting/LightmapSettings.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Terrain/LoadedLightmapSettings.h"
#include "Runtime/Textures/EnlightenSceneMappingTransfer.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/InitCleanup.h"

IMPLEMENT_REGISTER_CLASS(LightmapSettings, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

namespace
{
// Null until SetLightmapBlackTextureFunction is called. Table entries hold the ID obtained when
// they were built, so a hook installed later shows up in the baked table after the next
// UpdateLightmapTextures.
BlackTextureIDFunction g_BlackTextureID = nullptr;

void RegisterSceneMerge(void*)
{
    GetGlobalCallbacks().didAwakeSceneObjects.Register(&LightmapSettingsOnSceneLoaded);
}

void UnregisterSceneMerge(void*)
{
    GetGlobalCallbacks().didAwakeSceneObjects.Unregister(&LightmapSettingsOnSceneLoaded);
}

InitCleanupRegistration g_SceneMergeRegistration(&RegisterSceneMerge, &UnregisterSceneMerge, 0);
}

void SetLightmapBlackTextureFunction(BlackTextureIDFunction function)
{
    g_BlackTextureID = function;
}

TextureID GetTextureIDOrBlack(const Texture* texture)
{
    if (texture != nullptr)
        return texture->GetTextureID();
    return g_BlackTextureID != nullptr ? g_BlackTextureID() : TextureID();
}

// Under the stored type: a reader or a reference visitor's new target goes
// back into the held reference.
template<class TransferFunction>
void TransferAsTexture2D(TransferFunction& transfer, PPtr<Texture>& reference, const char* name)
{
    // The two PPtr types are exchanged through the instance ID alone, so the texture need not be
    // loaded or cast here.
    PPtr<Texture2D> stored(reference.GetInstanceID());
    transfer.Transfer(stored, name);
    reference.SetInstanceID(stored.GetInstanceID());
}

template<class TransferFunction>
void LightmapData::Transfer(TransferFunction& transfer)
{
    TransferAsTexture2D(transfer, m_Lightmap, "m_Lightmap");
    TransferAsTexture2D(transfer, m_IndirectLightmap, "m_IndirectLightmap");
}

template<class TransferFunction>
void GISettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_BounceScale, "m_BounceScale");
    transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
    transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
    transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
    transfer.Transfer(m_EnvironmentLightingMode, "m_EnvironmentLightingMode");
    transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
    transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
    transfer.Align();
    // Runs after the current fields, so for version 1 data the converted flag replaces whatever
    // m_EnvironmentLightingMode held: true becomes mode 0, false becomes mode 1.
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Version 1 kept whether the environment lighting was dynamic.
        bool dynamicEnvironment = true;
        transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
        m_EnvironmentLightingMode = dynamicEnvironment ? 0 : 1;
    }
}

LightmapSettings::LightmapSettings(MemLabelId label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_Lightmaps(kMemDynamicArray), m_EnlightenSceneMapping(kMemDynamicArray)
{
}

LightmapSettings::~LightmapSettings()
{
    FreeTextureTables();
}

// Each pointer is nulled and its count zeroed together with the free, so the getters cannot hand
// out a stale table or a count without entries.
void LightmapSettings::FreeTextureTables()
{
    FreeWithLabel(m_LightmapTextures, kMemDynamicArray);
    m_LightmapTextures = nullptr;
    m_LightmapTextureCount = 0;
    FreeWithLabel(m_RealtimeLightmapTextures, kMemDynamicArray);
    m_RealtimeLightmapTextures = nullptr;
    m_RealtimeLightmapTextureCount = 0;
}

// Leaves the lightmaps, the probe reference, the scene mapping and both texture tables as they
// are, so no table rebuild is needed here.
void LightmapSettings::Reset()
{
    Super::Reset();
    m_LightmapsMode = 1;
    m_RuntimeCPUUsage = 25;
    m_GISettings = GISettings();
}

void LightmapSettings::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // The texture IDs are not part of the transferred data, so the table has to be built from the
    // references once loading has filled them in.
    UpdateLightmapTextures();
}

// Every transfer, reading or writing, leaves the update mode out of 2.
template<class TransferFunction>
void LightmapSettings::FixUpGIUpdateMode(TransferFunction&)
{
    // Mode 2 stands for baked lightmaps on and real-time lightmaps off. It is turned into those
    // two flags and the mode falls back to 1, so a second call changes nothing.
    if (m_GIUpdateMode == 2)
    {
        m_GIUpdateMode = 1;
        m_GISettings.m_EnableBakedLightmaps = 1;
        m_GISettings.m_EnableRealtimeLightmaps = 0;
    }
}

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    Super::Transfer(transfer);
    // Only the converting reader answers for older data.
    const bool modeBeforeVersion4 = transfer.IsVersionSmallerOrEqual(3);
    // Both version answers are taken before the nested transfers, since GISettings declares a
    // version of its own on the same transfer object.
    const bool beforeVersion2 = transfer.IsVersionSmallerOrEqual(1);
    transfer.Transfer(m_EnlightenSceneMapping, "m_EnlightenSceneMapping");
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
    transfer.Align();
    transfer.Transfer(m_GISettings, "m_GISettings");
    transfer.Transfer(m_RuntimeCPUUsage, "m_RuntimeCPUUsage");
    // Overrides the value transferred above: data of version 3 or lower ends up with mode 1
    // whatever it contained.
    if (modeBeforeVersion4)
        m_LightmapsMode = 1;
    // Version 1 data is routed through mode 2, which the fix-up below immediately converts to mode
    // 1 with baked on and real-time off. The fix-up must follow the transfer of m_GISettings, or
    // reading would overwrite the flags it sets.
    if (beforeVersion2)
        m_GIUpdateMode = 2;
    FixUpGIUpdateMode(transfer);
}

void LightmapSettings::SetLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    m_Lightmaps = lightmaps;
    UpdateLightmapTextures();
}

// Rebuilds the whole table instead of patching it. An empty list leaves a null table with count 0;
// otherwise entry i matches m_Lightmaps[i], which keeps renderer lightmap indices valid for both.
void LightmapSettings::UpdateLightmapTextures()
{
    FreeWithLabel(m_LightmapTextures, kMemDynamicArray);
    m_LightmapTextures = nullptr;
    m_LightmapTextureCount = 0;
    if (m_Lightmaps.empty())
        return;
    const size_t count = m_Lightmaps.size();
    m_LightmapTextures = static_cast<BakedTextures*>(
        AllocateWithLabel(count * sizeof(BakedTextures), alignof(BakedTextures), kMemDynamicArray));
    for (size_t i = 0; i < count; ++i)
    {
        Texture* lightmap = m_Lightmaps[i].m_Lightmap;
        Texture* indirect = m_Lightmaps[i].m_IndirectLightmap;
        m_LightmapTextures[i].lightmap = GetTextureIDOrBlack(lightmap);
        m_LightmapTextures[i].indirectLightmap = GetTextureIDOrBlack(indirect);
    }
    // Published last, once each entry has been filled.
    m_LightmapTextureCount = static_cast<int32_t>(count);
}

// Copies the triples into memory owned by this manager, so the caller's array need not outlive the
// call.
void LightmapSettings::SetRealtimeLightmapTextures(const RealtimeTextures* textures, int count)
{
    FreeWithLabel(m_RealtimeLightmapTextures, kMemDynamicArray);
    m_RealtimeLightmapTextures = nullptr;
    m_RealtimeLightmapTextureCount = 0;
    if (textures == nullptr || count <= 0)
        return;
    m_RealtimeLightmapTextures = static_cast<RealtimeTextures*>(AllocateWithLabel(
        static_cast<size_t>(count) * sizeof(RealtimeTextures), alignof(RealtimeTextures), kMemDynamicArray));
    std::copy(textures, textures + count, m_RealtimeLightmapTextures);
    m_RealtimeLightmapTextureCount = count;
}

void LightmapSettings::AppendLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    const int offered = static_cast<int>(std::min<size_t>(lightmaps.size(), INT32_MAX));
    const int current = static_cast<int>(m_Lightmaps.size());
    int appended = offered;
    // Widened to 64 bits because offered may be as large as INT32_MAX and the sum would overflow
    // an int. With 250 lightmaps held and 10 offered, 260 exceeds 254, so 4 are appended and the
    // error reports the rest as dropped. A list already at the limit gives 0.
    if (static_cast<int64_t>(current) + offered > kMaxLightmaps)
    {
        appended = std::max(kMaxLightmaps - current, 0);
        ORVEX_LOG_ERROR_FORMAT("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. "
                               "Appending only %i lightmaps. Objects that use lightmaps past that limit won't get "
                               "proper lightmaps.",
                               offered, static_cast<int>(kMaxLightmaps), appended);
    }
    // Covers both an empty offer and a full list; the existing table stays valid because
    // m_Lightmaps is unchanged.
    if (appended < 1)
        return;
    // Copied first: the offered list may be this manager's own.
    const dynamic_array<LightmapData> offeredCopy(lightmaps.begin(), lightmaps.begin() + appended, kMemTempAlloc);
    for (const LightmapData& data : offeredCopy)
        m_Lightmaps.push_back(data);
    UpdateLightmapTextures();
}

LightProbes* LightmapSettings::GetLightProbes() const
{
    return m_LightProbes.Dereference();
}

bool LightmapSettings::HasLightProbes() const
{
    const LightProbes* probes = GetLightProbes();
    return probes != nullptr && probes->GetPositionCount() != 0;
}

bool LightmapSettings::HasLightProbeTetrahedra() const
{
    const LightProbes* probes = GetLightProbes();
    return probes != nullptr && probes->GetTetrahedraCount() > 0;
}

// Evaluates the probes at a position and writes 27 floats, nine coefficients for each of three
// colours. The hint is passed by reference so the probe asset can update it between calls; without
// an asset it is set to -1. The weights and the parameter are by-products that are discarded.
void LightmapSettings::GetInterpolatedLightProbe(const Vector3f& position, int& tetrahedronHint, float out[27]) const
{
    // Null-safe although the callers ask first: the reference may have gone.
    SphericalHarmonicsL2 sh;
    if (const LightProbes* probes = GetLightProbes())
    {
        float weights[4];
        float parameter;
        probes->GetInterpolatedLightProbe(position, tetrahedronHint, weights, parameter, sh,
                                          m_GISettings.m_IndirectOutputScale);
    }
    else
        tetrahedronHint = -1;
    std::copy(sh.sh, sh.sh + 27, out);
}

// The result tells whether a probe asset exists, not whether the probe index was valid. The output
// array is written in either case.
bool LightmapSettings::GetLightProbeCoefficients(int probe, float out[27]) const
{
    SphericalHarmonicsL2 sh;
    const LightProbes* probes = GetLightProbes();
    if (probes != nullptr)
        probes->GetProbeCoefficients(probe, sh, m_GISettings.m_IndirectOutputScale);
    std::copy(sh.sh, sh.sh + 27, out);
    return probes != nullptr;
}

// The first lightmap speaks for the whole list. If the list is empty or its first reference does
// not resolve, usage 0 with the flag clear is decoded.
Vector4f LightmapSettings::GetLightmapDecodeValues() const
{
    int usage = 0;
    bool colorSpace = false;
    if (!m_Lightmaps.empty())
        if (const Texture* first = m_Lightmaps[0].m_Lightmap)
        {
            usage = first->GetLightmapFormat();
            colorSpace = GetActiveColorSpace() == 1 && first->GetColorSpace() != 0;
        }
    return GetTextureDecodeValues(usage, colorSpace, 1.0f);
}

Vector4f LightmapSettings::GetRealtimeLightmapDecodeValues() const
{
    // 1/2.2 rounded from double: 0.45454547.
    return Vector4f(5.0f, GetActiveColorSpace() == 0 ? static_cast<float>(1.0 / 2.2) : 1.0f, 0.0f, 0.0f);
}

void OffsetLoadedLightmapIndices(const dynamic_array<InstanceID>& sceneObjects, int offset)
{
    if (offset == 0)
        return;
    for (InstanceID id : sceneObjects)
    {
        const InstanceIDMapEntry* entry = FindInstanceIDEntry(id);
        // The class check must come before the cast below, since the scene's objects are of mixed
        // classes and some IDs may have no live object.
        if (entry == nullptr || entry->object == nullptr || !IsDerivedFrom(entry->classID, Renderer::kClassID))
            continue;
        BaseRenderer& renderer = *static_cast<Renderer*>(entry->object);
        for (int kind : {kLightmapBaked, kLightmapRealtime})
        {
            const uint16_t index = renderer.GetLightmapIndexRaw(kind);
            // The two highest values are markers, not indices, and must not be shifted. With
            // offset 3, index 0 becomes 3 while 0xFFFE stays.
            if (index < kLightmapIndexNotLightmapped)
                renderer.SetLightmapIndex(index + offset, kind);
        }
    }
}

void MergeLoadedLightmapSettings(const dynamic_array<InstanceID>& sceneObjects)
{
    LightmapSettings* loaded = FindLoadedLightmapSettings(sceneObjects);
    if (loaded == nullptr)
        return;
    // Without a registered manager there is nothing to merge into.
    LightmapSettings* current = GetLightmapSettingsPtr();
    if (current != nullptr && current != loaded && !loaded->GetLightmaps().empty())
    {
        // Must run before the append, because the offset is the open scene's lightmap count
        // without the new entries. With 5 open lightmaps, the loaded scene's index 0 becomes 5,
        // the slot its first lightmap takes next.
        OffsetLoadedLightmapIndices(sceneObjects, static_cast<int>(current->GetLightmaps().size()));
        current->AppendLightmaps(loaded->GetLightmaps());
    }
    // Also destroys the loaded object when it had no lightmaps or no manager is registered. It
    // survives if it is itself the registered manager.
    if (current != loaded)
        DestroyObjectChecked(loaded);
}

void LightmapSettingsOnSceneLoaded(dynamic_array<InstanceID>& sceneObjects, AfterLoadQueue&, int loadMode)
{
    if (loadMode == 1 || loadMode == 5)
        MergeLoadedLightmapSettings(sceneObjects);
}

LightmapSettings* GetLightmapSettingsPtr()
{
    return static_cast<LightmapSettings*>(GetManagerFromContext(kLightmapSettings));
}

// The fallback is one shared static object, so anything written through the returned reference
// without a manager is seen by later callers in the same situation.
LightmapSettings& GetLightmapSettings()
{
    if (LightmapSettings* loaded = GetLightmapSettingsPtr())
        return *loaded;
    // Never registered and never filled: it owns no memory at exit.
    static LightmapSettings defaults(kMemDynamicArray, kCreateDefault);
    return defaults;
}

bool IsRealtimeLitRenderer(const BaseRenderer& renderer, bool realtimeLightmapsAndGI, bool gi)
{
    const int usage = renderer.GetLightProbeUsage();
    // Each usage depends on its own flag: usage 1 ignores gi and usage 2 ignores
    // realtimeLightmapsAndGI. Other usages are rejected.
    if (!((usage == 1 && realtimeLightmapsAndGI) || (usage == 2 && gi)))
        return false;
    // A real index of either kind means a lightmap already lights the renderer; both must hold one
    // of the markers from 0xFFFE up.
    for (int kind : {kLightmapBaked, kLightmapRealtime})
        if (renderer.GetLightmapIndexRaw(kind) < kLightmapIndexNotLightmapped)
            return false;
    return true;
}

#include "Runtime/Lighting/LightmapSettings.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Textures/EnlightenSceneMappingTransfer.h"
#include "Runtime/Textures/Texture.h"

IMPLEMENT_REGISTER_CLASS(LightmapSettings, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

template<class TransferFunction>
void LightmapData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Lightmap, "m_Lightmap");
    transfer.Transfer(m_IndirectLightmap, "m_IndirectLightmap");
}

template<class TransferFunction>
void GISettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_BounceScale, "m_BounceScale");
    transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
    transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
    transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
    transfer.Transfer(m_EnvironmentLightingMode, "m_EnvironmentLightingMode");
    transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
    transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
    transfer.Align();
}

LightmapSettings::LightmapSettings(MemLabelId label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_Lightmaps(kMemDynamicArray), m_EnlightenSceneMapping(kMemDynamicArray)
{
}

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_EnlightenSceneMapping, "m_EnlightenSceneMapping");
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
    transfer.Transfer(m_GISettings, "m_GISettings");
    transfer.Transfer(m_RuntimeCPUUsage, "m_RuntimeCPUUsage");
}

LightmapSettings* GetLightmapSettingsPtr()
{
    return static_cast<LightmapSettings*>(GetManagerFromContext(kLightmapSettings));
}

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
    if (!((usage == 1 && realtimeLightmapsAndGI) || (usage == 2 && gi)))
        return false;
    for (int kind : {kLightmapBaked, kLightmapRealtime})
        if (renderer.GetLightmapIndexRaw(kind) < kLightmapIndexNotLightmapped)
            return false;
    return true;
}

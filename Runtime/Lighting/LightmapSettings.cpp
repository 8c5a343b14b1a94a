#include "Runtime/Lighting/LightmapSettings.h"

#include "Runtime/Renderers/BaseRenderer.h"

LightmapSettings& GetLightmapSettings()
{
    static LightmapSettings settings;
    return settings;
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

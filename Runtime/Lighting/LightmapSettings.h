#pragma once

class BaseRenderer;

// What the renderers' lighting reads of the scene's lightmap settings: whether
// the loaded lighting data holds real-time lightmaps with global illumination,
// and whether it holds global illumination at all. Both clear until lighting
// data is loaded. One scene at a time until scenes keep their own settings.
// Main thread.
class LightmapSettings
{
public:
    bool HasRealtimeLightmaps() const { return m_HasRealtimeLightmaps; }
    bool HasRealtimeGI() const { return m_HasRealtimeGI; }
    void SetGIDataFlags(bool realtimeLightmaps, bool realtimeGI)
    {
        m_HasRealtimeLightmaps = realtimeLightmaps;
        m_HasRealtimeGI = realtimeGI;
    }

private:
    bool m_HasRealtimeLightmaps = false;
    bool m_HasRealtimeGI = false;
};

LightmapSettings& GetLightmapSettings();

// Lit by global illumination alone: probe usage 1 with real-time lightmaps,
// or 2 with global illumination, and no lightmap of either kind.
bool IsRealtimeLitRenderer(const BaseRenderer& renderer, bool realtimeLightmapsAndGI, bool gi);

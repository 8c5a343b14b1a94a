#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class Texture;

// One baked lightmap: its colour and indirect textures.
struct LightmapData
{
    PPtr<Texture> m_Lightmap;
    PPtr<Texture> m_IndirectLightmap;
    DECLARE_SERIALIZE(LightmapData)
};

// The scene's global-illumination settings.
struct GISettings
{
    float m_BounceScale = 1.0f;
    float m_IndirectOutputScale = 1.0f;
    float m_AlbedoBoost = 1.0f;
    float m_TemporalCoherenceThreshold = 1.0f;
    uint32_t m_EnvironmentLightingMode = 0;
    uint8_t m_EnableBakedLightmaps = 1;
    uint8_t m_EnableRealtimeLightmaps = 1;
    DECLARE_SERIALIZE(GISettings)
};

// The scene's lightmap settings manager (class 157): its baked lightmaps,
// global-illumination settings and the scene mapping of its real-time
// systems, with the device texture IDs the lighting glue keeps for them.
// Main thread.
class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager, 157)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct BakedTextures
    {
        TextureID lightmap;
        TextureID indirectLightmap;
    };
    struct RealtimeTextures
    {
        TextureID textures[3];
    };

    LightmapSettings(MemLabelId label, ObjectCreationMode mode);

    // What the renderers' lighting reads: whether the loaded lighting data
    // holds real-time lightmaps with global illumination, and global
    // illumination at all (both clear until lighting data is loaded).
    bool HasRealtimeLightmaps() const { return m_HasRealtimeLightmaps; }
    bool HasRealtimeGI() const { return m_HasRealtimeGI; }
    void SetGIDataFlags(bool realtimeLightmaps, bool realtimeGI)
    {
        m_HasRealtimeLightmaps = realtimeLightmaps;
        m_HasRealtimeGI = realtimeGI;
    }

    EnlightenSceneMapping& GetEnlightenSceneMapping() { return m_EnlightenSceneMapping; }
    const EnlightenSceneMapping& GetEnlightenSceneMapping() const { return m_EnlightenSceneMapping; }
    const GISettings& GetGISettings() const { return m_GISettings; }
    int GetLightmapsMode() const { return m_LightmapsMode; }
    int GetGIMode() const { return m_GIMode; }
    void SetGIMode(int mode) { m_GIMode = mode; }
    int GetRuntimeCPUUsage() const { return m_RuntimeCPUUsage; }
    PPtr<Object> GetLightProbes() const { return m_LightProbes; }
    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    const BakedTextures* GetBakedTextures() const { return m_BakedTextures; }
    uint32_t GetBakedTextureCount() const { return m_BakedTextureCount; }
    const RealtimeTextures* GetRealtimeTextures() const { return m_RealtimeTextures; }
    uint32_t GetRealtimeTextureCount() const { return m_RealtimeTextureCount; }
    // For a renderer whose lightmap index lies beyond the entries.
    const BakedTextures& GetFallbackBakedTextures() const { return m_FallbackBaked; }
    const RealtimeTextures& GetFallbackRealtimeTextures() const { return m_FallbackRealtime; }

private:
    BakedTextures* m_BakedTextures = nullptr;
    uint32_t m_BakedTextureCount = 0;
    RealtimeTextures* m_RealtimeTextures = nullptr;
    uint32_t m_RealtimeTextureCount = 0;
    BakedTextures m_FallbackBaked{};
    RealtimeTextures m_FallbackRealtime{};
    PPtr<Object> m_LightProbes;  // the scene's LightProbes (class 258)
    dynamic_array<LightmapData> m_Lightmaps;
    int32_t m_GIMode = 1;  // not stored; while 2 the lighting glue skips its scene updates
    int32_t m_LightmapsMode = 1;
    GISettings m_GISettings;
    EnlightenSceneMapping m_EnlightenSceneMapping;
    int32_t m_RuntimeCPUUsage = 25;
    bool m_HasRealtimeLightmaps = false;
    bool m_HasRealtimeGI = false;
};

// The loaded scene's manager, or null.
LightmapSettings* GetLightmapSettingsPtr();
// The loaded scene's manager; without one, empty settings with the
// defaults (no lightmaps, no global illumination).
LightmapSettings& GetLightmapSettings();

// Lit by global illumination alone: probe usage 1 with real-time lightmaps,
// or 2 with global illumination, and no lightmap of either kind.
bool IsRealtimeLitRenderer(const BaseRenderer& renderer, bool realtimeLightmapsAndGI, bool gi);

#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class Texture;

// One baked lightmap: its colour and indirect textures, stored as
// "PPtr<Texture2D>" (the type scenes carry) and held as texture references
// (the object model sits below the 2D texture class).
struct LightmapData
{
    PPtr<Texture> m_Lightmap;
    PPtr<Texture> m_IndirectLightmap;
    // Two references of 12 bytes in a stream: counts are checked against them.
    static constexpr size_t kMinimumByteSize = 24;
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

class LightProbes;
class AfterLoadQueue;

// The scene's lightmap settings manager (class 157): its baked lightmaps,
// global-illumination settings and the scene mapping of its real-time
// systems, with the device texture IDs the render loops bind by a renderer's
// lightmap index. A scene loaded on top of the open one brings its lightmaps
// along (at most 254 in all). Main thread.
class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager, 157)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kMaxLightmaps = 254 };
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
    ~LightmapSettings() override;

    // Mode 1, CPU usage 25 and default global-illumination settings; the
    // rest keeps its values.
    void Reset() override;
    // The texture table follows the lightmaps.
    void OnAfterLoad(int mode) override;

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
    GISettings& GetGISettings() { return m_GISettings; }
    int GetLightmapsMode() const { return m_LightmapsMode; }
    void SetLightmapsMode(int mode) { m_LightmapsMode = mode; }
    // Never stored; while 2 the lighting glue skips its scene updates, and
    // every transfer turns 2 back into 1.
    int GetGIUpdateMode() const { return m_GIUpdateMode; }
    void SetGIUpdateMode(int mode) { m_GIUpdateMode = mode; }
    int GetRuntimeCPUUsage() const { return m_RuntimeCPUUsage; }
    void SetRuntimeCPUUsage(int percentage) { m_RuntimeCPUUsage = percentage; }
    PPtr<LightProbes> GetLightProbesReference() const { return m_LightProbes; }
    void SetLightProbesReference(PPtr<LightProbes> probes) { m_LightProbes = probes; }
    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    // Replaces the lightmaps and rebuilds the texture table.
    void SetLightmaps(const dynamic_array<LightmapData>& lightmaps);

    // One pair per lightmap once UpdateLightmapTextures ran; a reference that
    // does not resolve gives the black texture.
    const BakedTextures* GetLightmapTextures() const { return m_LightmapTextures; }
    int GetLightmapTextureCount() const { return m_LightmapTextureCount; }
    // One triple per atlas of the scene mapping, as the lighting glue gives.
    const RealtimeTextures* GetRealtimeLightmapTextures() const { return m_RealtimeLightmapTextures; }
    int GetRealtimeLightmapTextureCount() const { return m_RealtimeLightmapTextureCount; }
    // For a renderer whose lightmap index lies beyond the entries.
    const BakedTextures& GetLightmapTexturesFallback() const { return m_FallbackBaked; }
    const RealtimeTextures& GetRealtimeLightmapTexturesFallback() const { return m_FallbackRealtime; }

    void UpdateLightmapTextures();
    // A copy; a count of 0 (or less, or no array) empties the table.
    void SetRealtimeLightmapTextures(const RealtimeTextures* textures, int count);
    // Behind the existing lightmaps, never past 254 in all: what does not fit
    // is reported ("Can't append %i lightmaps, ...") and left out.
    void AppendLightmaps(const dynamic_array<LightmapData>& lightmaps);

    // The referenced probe asset, or null.
    LightProbes* GetLightProbes() const;
    bool HasLightProbes() const;
    bool HasLightProbeTetrahedra() const;
    // The probe asset's answers with the indirect output scale as the
    // realtime probes' scale; callers ask HasLightProbes first.
    void GetInterpolatedLightProbe(const Vector3f& position, int& tetrahedronHint, float out[27]) const;
    bool GetLightProbeCoefficients(int probe, float out[27]) const;

    // Shader decode values: the first lightmap's encoding (and, in linear
    // colour space, its colour-space flag); the real-time ones (5, 1/2.2 in
    // gamma space or 1, 0, 0).
    Vector4f GetLightmapDecodeValues() const;
    Vector4f GetRealtimeLightmapDecodeValues() const;
    int GetRenderLightmapFlag() const { return 0; }
    int GetRenderLightmapMode() const { return 0; }

private:
    void FreeTextureTables();
    template<class TransferFunction>
    void FixUpGIUpdateMode(TransferFunction& transfer);

    BakedTextures* m_LightmapTextures = nullptr;
    int32_t m_LightmapTextureCount = 0;
    RealtimeTextures* m_RealtimeLightmapTextures = nullptr;
    int32_t m_RealtimeLightmapTextureCount = 0;
    BakedTextures m_FallbackBaked{};
    RealtimeTextures m_FallbackRealtime{};
    PPtr<LightProbes> m_LightProbes;  // stored as "PPtr<LightProbes>"
    dynamic_array<LightmapData> m_Lightmaps;
    int32_t m_GIUpdateMode = 1;
    int32_t m_LightmapsMode = 1;
    GISettings m_GISettings;
    EnlightenSceneMapping m_EnlightenSceneMapping;
    int32_t m_RuntimeCPUUsage = 25;
    bool m_HasRealtimeLightmaps = false;
    bool m_HasRealtimeGI = false;
};

// The texture ID of a texture, or of the built-in black texture for null
// (through the hook the texture library installs; none without it).
TextureID GetTextureIDOrBlack(const Texture* texture);
typedef TextureID (*BlackTextureIDFunction)();
void SetLightmapBlackTextureFunction(BlackTextureIDFunction function);

// The additive scene loads (modes 1 and 5) merge their lightmaps: the loaded
// scene's settings object gives its lightmaps to the open scene's manager,
// its renderers' indices are moved past the open scene's lightmaps, and the
// loaded object is destroyed. Registered in the scene loader's after-wake
// list at start-up.
void LightmapSettingsOnSceneLoaded(dynamic_array<InstanceID>& sceneObjects, AfterLoadQueue& loadedObjects,
                                   int loadMode);
void MergeLoadedLightmapSettings(const dynamic_array<InstanceID>& sceneObjects);
// Adds offset to both lightmap indices of every loaded renderer, keeping
// 0xFFFE and 0xFFFF; nothing for offset 0.
void OffsetLoadedLightmapIndices(const dynamic_array<InstanceID>& sceneObjects, int offset);

// The loaded scene's manager, or null.
LightmapSettings* GetLightmapSettingsPtr();
// The loaded scene's manager; without one, empty settings with the
// defaults (no lightmaps, no global illumination).
LightmapSettings& GetLightmapSettings();

// Lit by global illumination alone: probe usage 1 with real-time lightmaps,
// or 2 with global illumination, and no lightmap of either kind.
bool IsRealtimeLitRenderer(const BaseRenderer& renderer, bool realtimeLightmapsAndGI, bool gi);

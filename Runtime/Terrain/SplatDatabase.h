#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class TerrainData;
class Texture2D;

// One texture layer of a terrain; its weights are channel (index % 4) of
// alphamap index / 4.
struct SplatPrototype
{
    DECLARE_SERIALIZE(SplatPrototype)
    static constexpr size_t kMinimumByteSize = 60;
    PPtr<Texture2D> texture;
    PPtr<Texture2D> normalMap;
    Vector2f tileSize = Vector2f(15.0f, 15.0f);
    Vector2f tileOffset = Vector2f(0.0f, 0.0f);
    Vector4f specularMetallic = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    float smoothness = 0.0f;
};

// The splat layers of a terrain, their alphamaps and the generated base map
// (the blend of every layer drawn far away) with its specular/metallic map.
// Main thread, except OnLoadedThreaded.
class SplatDatabase
{
public:
    static constexpr int kMaxSplats = 32;  // eight passes of four
    static constexpr int kMinResolution = 16;
    static constexpr int kMaxResolution = 4096;

    explicit SplatDatabase(TerrainData* owner);
    ~SplatDatabase();
    SplatDatabase(const SplatDatabase&) = delete;
    SplatDatabase& operator=(const SplatDatabase&) = delete;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "SplatDatabase"; }

    void OnLoadedThreaded();
    void OnLoaded();
    void OnChanged();
    void OnDestroy();
    void UpdateBaseMapIfDirty();
    Texture2D* GetBaseMap();
    Texture2D* GetSpecularMetallicMap();
    Texture2D* GetAlphamap(int index) const;
    int GetAlphamapCount() const { return static_cast<int>(m_AlphaTextures.size()); }
    void SetMaterialRequiresMetallic(bool value);
    void SetMaterialRequiresSmoothness(bool value);
    bool IsBaseMapDirty() const { return m_BaseMapDirty; }
    // Weights of every splat, pixel by pixel (splat count x resolution^2 bytes).
    void GetAlphamapWeights(dynamic_array<uint8_t>& out);
    void EnsureAlphamaps();
    void GenerateBaseMap(bool onlyIfComplete);

    // The layer count and resolutions agree with what the readers assume;
    // otherwise the reason, for the damage message.
    const char* FindDamage() const;
    void Clear();

    dynamic_array<SplatPrototype> m_Splats;
    dynamic_array<PPtr<Texture2D>> m_AlphaTextures;
    PPtr<Texture2D> m_BaseMap;
    PPtr<Texture2D> m_SpecularMetallicMap;
    TerrainData* m_Owner;
    int32_t m_AlphamapResolution = 512;
    int32_t m_BaseMapResolution = 512;
    int32_t m_ColorSpace = -1;
    bool m_MaterialRequiresMetallic = true;
    bool m_MaterialRequiresSmoothness = true;
    bool m_BaseMapDirty = true;

private:
    // Alphamaps this database made (none was stored): they go with it.
    dynamic_array<InstanceID> m_MadeAlphamaps = dynamic_array<InstanceID>(kMemTerrain);
    int OwnerID() const;
};

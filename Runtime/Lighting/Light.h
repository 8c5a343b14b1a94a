#pragma once
#include <cstdint>
#include <utility>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture;
class Light;
class CommandBufferLists;

enum LightType
{
    kLightSpot = 0,
    kLightDirectional = 1,
    kLightPoint = 2,
    kLightArea = 3
};

// How the light's texture is bound for its pass.
enum LightTextureMode
{
    kLightTextureSpot = 0,
    kLightTextureCube = 1,
    kLightTextureTiled = 2,
    kLightTextureNone = 3
};

// The built-in keyword that selects the light's pass.
enum LightKeyword
{
    kLightKeywordSpot = 0,
    kLightKeywordDirectional = 1,
    kLightKeywordDirectionalCookie = 2,
    kLightKeywordPoint = 3,
    kLightKeywordPointCookie = 4
};

enum LightRenderMode
{
    kLightRenderAuto = 0,
    kLightRenderImportant = 1,
    kLightRenderNotImportant = 2
};

struct ShadowSettings
{
    DECLARE_SERIALIZE(ShadowSettings)
    int m_Type = 0;  // 0 none, 1 hard, 2 soft
    int m_Resolution = -1;
    float m_Strength = 1.0f;
    float m_Bias = 0.05f;
    float m_NormalBias = 0.4f;
};

typedef ListNode<Light> LightListNode;

// The real-time light component (class 108): what culling and the light
// lists read of it, with its world matrix and position kept from the
// transform while it is listed. While enabled and active it is in the
// light manager's list.
class Light : public Behaviour
{
    REGISTER_DERIVED_CLASS(Light, Behaviour, 108)
    DECLARE_OBJECT_SERIALIZE()
public:
    explicit Light(MemLabelId label = kMemBaseObject, ObjectCreationMode mode = kCreateDefault);
    ~Light() override;

    void Reset() override;
    void CleanupBeforeDelete() override;
    void CheckConsistency() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    int GetType() const { return m_Type; }
    void SetType(int type);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color);
    float GetIntensity() const { return m_Intensity; }
    void SetIntensity(float intensity);
    float GetRange() const { return m_Range; }
    void SetRange(float range)
    {
        m_Range = range;
        m_VertexLightCacheValid = false;
    }
    float GetSpotAngle() const { return m_SpotAngle; }
    void SetSpotAngle(float degrees);
    float GetCookieSize() const { return m_CookieSize; }
    Texture* GetCookie() const;
    void SetCookie(Texture* cookie);
    // The flare asset: drawn only when it is a flare (class 121).
    void SetFlare(Object* flare);
    const ShadowSettings& GetShadows() const { return m_Shadows; }
    void SetShadowType(int type) { m_Shadows.m_Type = type; }
    uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(uint32_t mask) { m_CullingMask = mask; }
    int GetRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode) { m_RenderMode = mode; }
    int GetLightmapping() const { return m_Lightmapping; }
    void SetLightmapping(int mode) { m_Lightmapping = mode; }
    bool GetActuallyLightmapped() const { return m_ActuallyLightmapped; }
    void SetActuallyLightmapped(bool value) { m_ActuallyLightmapped = value; }
    float GetBounceIntensity() const { return m_BounceIntensity; }
    void SetBounceIntensity(float value) { m_BounceIntensity = value; }
    bool GetDrawHalo() const { return m_DrawHalo; }
    void SetDrawHalo(bool draw) { m_DrawHalo = draw; }
    // Brings the light texture, halo and flare entries in step after the
    // settings changed (as loading and transform changes do).
    void RecomputeDerivedData() { Recompute(); }

    // What the light's pass binds: the texture, how, and the keyword.
    Texture* GetLightTexture() const;
    int GetLightTextureMode() const { return m_LightTextureMode; }
    int GetLightKeyword() const { return m_LightKeyword; }
    // 0 for no halo entry, -1 for no flare entry.
    int GetHaloHandle() const { return m_HaloHandle; }
    int GetFlareHandle() const { return m_FlareHandle; }

    // 0 real-time only, 1 baked and real-time for unbaked objects, 2 baked.
    int GetLightmapState() const;
    // What the global-illumination glue is told: 2 for an area light, else
    // m_Lightmapping.
    int GetGIBakeMode() const { return m_Type == kLightArea ? 2 : m_Lightmapping; }
    // The shadow resolution in use (0 low .. 3 very high): the stored one, or
    // the quality level's when it is -1. Sizes shift by 3 - resolution, so a
    // stored value outside -1..3 counts as -1.
    int GetShadowResolution() const;
    void SetShadowResolution(int resolution) { m_Shadows.m_Resolution = resolution; }
    void SetShadowBias(float bias, float normalBias)
    {
        m_Shadows.m_Bias = bias;
        m_Shadows.m_NormalBias = normalBias;
    }

    // The light's fixed-function record without the fade (its colour the
    // final colour), made when first asked after a change.
    const GfxVertexLight& GetVertexLightRecord() const;
    bool IsVertexLightCacheValid() const { return m_VertexLightCacheValid; }
    float GetSpotCotangent() const { return m_SpotCotangent; }
    float GetSpotInverseCosine() const { return m_SpotInverseCosine; }
    const ColorRGBAf& GetFinalColor() const { return m_FinalColor; }
    const Matrix4x4f& GetWorldToLightMatrix() const { return m_WorldToLight; }
    Matrix4x4f GetWorldMatrix() const;
    const Vector3f& GetWorldPosition() const { return m_WorldPosition; }
    // Whether the light can light anything at all.
    bool HasEffect() const;
    // Intensity times the luminance of the colour.
    float GetImportance() const;

    void OnTransformChanged();
    LightListNode& GetListNode() { return m_ListNode; }
    // One list per light event: 0 and 1 around drawing the shadow casters,
    // 2 and 3 around collecting screen-space shadows.
    CommandBufferLists& GetCommandBuffers() const { return *m_CommandBuffers; }

private:
    void RefreshTransform();
    void Recompute();
    void UpdateLightTexture();
    void SyncHalo();
    void SyncFlare();

    LightListNode m_ListNode;
    Matrix4x4f m_WorldToLight;
    Vector3f m_WorldPosition;
    ShadowSettings m_Shadows;
    ColorRGBAf m_Color;
    ColorRGBAf m_FinalColor;
    PPtr<Object> m_Flare;
    PPtr<Texture> m_Cookie;
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    float m_Intensity = 1.0f;
    float m_Range = 10.0f;
    float m_SpotAngle = 30.0f;
    float m_CookieSize = 10.0f;
    float m_SpotCotangent = 3.7320507f;
    float m_SpotInverseCosine = 1.0352762f;
    int m_RenderMode = kLightRenderAuto;
    int m_Lightmapping = 4;
    int m_Type = kLightPoint;
    bool m_DrawHalo = false;
    bool m_ActuallyLightmapped = false;
    float m_BounceIntensity = 1.0f;
    PPtr<Texture> m_LightTexture;
    int m_LightTextureMode = kLightTextureCube;
    int m_LightKeyword = kLightKeywordDirectional;
    CommandBufferLists* m_CommandBuffers = nullptr;
    mutable GfxVertexLight m_VertexLightCache;
    mutable bool m_VertexLightCacheValid = false;
    int m_HaloHandle = 0;
    int m_FlareHandle = -1;
};

// The registered lights, in order of registration.
class LightManager
{
public:
    typedef List<LightListNode> LightList;
    LightManager() = default;
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    LightList& GetAllLights() { return m_Lights; }
    // Appended at the end (moved when listed already).
    void AddLight(Light& light);
    void RemoveLight(Light& light);
    size_t GetLightCount() const { return m_Lights.size_slow(); }
    // Every listed light of the type whose culling mask has the layer's bit
    // (terrain tree lighting).
    void GetLightsOfTypeOnLayer(int type, int layer, dynamic_array<Light*>& out);
    // The main-light choice among the listed directional lights (only those
    // that take part in culling with every layer, when asked); null for none.
    Light* GetMainDirectionalLight(bool realtimeOnly);

private:
    LightList m_Lights;
};

// The list is made by CreateLightManager (the render settings' class
// initialisation; GetLightManager makes it when asked earlier) and destroyed
// by DestroyLightManager, which unlists every light.
void CreateLightManager();
void DestroyLightManager();
LightManager* GetLightManagerPtr();
LightManager& GetLightManager();

// The built-in attenuation texture cookieless point lights project, from the
// texture library above this one (which installs it); null without.
typedef Texture* (*LightAttenuationTextureFunction)();
void SetLightAttenuationTextureFunction(LightAttenuationTextureFunction function);

// Added to a light's importance when lights are sorted: render mode 0 (auto)
// 0, 1 (important) 1000, 2 (not important) -1000; other modes 0.
float GetLightRenderModeImportanceOffset(int renderMode);
// The quadratic attenuation of a light of the range and its constant:
// (25 / range^2, 25).
std::pair<float, float> GetLightAttenuationFactor(float range);
// The falloff at squared normalised distance x: 1 / (1 + 25 x), faded
// linearly to 0 from x = 0.64 to 1, and 0 beyond.
float EvaluateLightAttenuation(float x);

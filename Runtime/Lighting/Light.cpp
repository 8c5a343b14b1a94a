/*
 * Holds a light's serialised settings and turns them into the values rendering reads: final
 * colour, spot terms, texture and keyword, a cached vertex-light record, and its halo and flare
 * entries. Recompute is the hub, reached from loading, from listing, from moves of a listed light
 * and from the type, colour, intensity and angle setters. Membership of the LightManager's list,
 * through m_ListNode, gates the halo, the flare and the default spot cookie, so the list has to
 * change before they are synced. Position and matrix are copies taken by RefreshTransform, which
 * therefore runs before Recompute. The end of the code holds the on-demand manager with its light
 * queries, and the distance falloff.
 */
#include "Runtime/Lighting/Light.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Lighting/LightCulling.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/BitField.h"

namespace
{
const int kCubemapClassID = 89;
// m_Flare is held as a plain Object, so SyncFlare recognises a flare by this class ID.
const int kFlareClassID = 121;

// The receiver arrives as void*, so it is cast to Object first and only then down to Light; a
// direct cast to Light would skip any pointer adjustment between the two.
void LightTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<Light*>(static_cast<Object*>(receiver))->OnTransformChanged();
}

// Runs through the class registration below. The rename lets data stored under m_IndirectIntensity
// fill m_BounceIntensity, the name Transfer uses; the handler is what brings transform changes to
// OnTransformChanged.
void LightPostInitialize()
{
    RegisterRenamedField("Light", "m_IndirectIntensity", "m_BounceIntensity");
    RegisterMessageHandler(Light::kClassID, kMessageOnTransformChanged, &LightTransformChanged,
                           MessageIdentifier::kParameterInt);
}

// The weights add up to 1, so white gives 1 and a grey gives its own level.
float Luminance(const ColorRGBAf& c)
{
    return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}

LightAttenuationTextureFunction g_AttenuationTexture = nullptr;
}

// Stores the function only. Point lights pick the texture up in UpdateLightTexture, so one
// computed earlier keeps its texture until its next Recompute.
void SetLightAttenuationTextureFunction(LightAttenuationTextureFunction function)
{
    g_AttenuationTexture = function;
}

IMPLEMENT_REGISTER_CLASS(Light, &LightPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Light)

template<class TransferFunction>
void ShadowSettings::Transfer(TransferFunction& transfer)
{
    // Names and order are the stored format: changing either breaks reading of existing data.
    transfer.Transfer(m_Type, "m_Type", kPlainEditorMask);
    transfer.Transfer(m_Resolution, "m_Resolution");
    transfer.Transfer(m_Strength, "m_Strength");
    transfer.Transfer(m_Bias, "m_Bias");
    transfer.Transfer(m_NormalBias, "m_NormalBias");
}
// The template body lives in this source file, so the instantiations other code links against have
// to be made here.
INSTANTIATE_TEMPLATE_TRANSFER(ShadowSettings)

Light::Light(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_ListNode(this), m_Color(1.0f, 1.0f, 1.0f, 1.0f), m_FinalColor(1.0f, 1.0f, 1.0f, 1.0f),
      m_CommandBuffers(CommandBufferLists::Create(CommandBufferLists::kLightEventCount))
{
}

Light::~Light()
{
    // The light owns this object from its constructor on; CleanupBeforeDelete empties it but
    // leaves it allocated until here.
    CommandBufferLists::Destroy(m_CommandBuffers);
}

void Light::CleanupBeforeDelete()
{
    m_CommandBuffers->ClearAll();
    Super::CleanupBeforeDelete();
}

template<class TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(6);
    transfer.Transfer(m_Type, "m_Type", kPlainEditorMask);
    transfer.Transfer(m_Color, "m_Color", kPlainEditorMask);
    transfer.Transfer(m_Intensity, "m_Intensity");
    transfer.Transfer(m_Range, "m_Range", kPlainEditorMask);
    transfer.Transfer(m_SpotAngle, "m_SpotAngle", kPlainEditorMask);
    transfer.Transfer(m_CookieSize, "m_CookieSize");
    transfer.Transfer(m_Shadows, "m_Shadows");
    transfer.Transfer(m_Cookie, "m_Cookie");
    transfer.Transfer(m_DrawHalo, "m_DrawHalo", kPlainEditorMask);
    transfer.Transfer(m_ActuallyLightmapped, "m_ActuallyLightmapped", 0x800001);
    // Pads after the two bools so that the fields from m_Flare on start aligned. Without it,
    // everything that follows in binary data would be read from the wrong offset.
    transfer.Align();
    transfer.Transfer(m_Flare, "m_Flare");
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    // The mask is transferred as a BitField through a local: writing sends the current bits,
    // reading fills the local, and the line after the transfer copies them back.
    BitField mask(m_CullingMask);
    transfer.Transfer(mask, "m_CullingMask");
    m_CullingMask = mask.m_Bits;
    transfer.Transfer(m_Lightmapping, "m_Lightmapping");
    transfer.Transfer(m_BounceIntensity, "m_BounceIntensity");
    if constexpr (TransferFunction::IsReading())
    {
        // Data of versions 1 and 2 gets its cookie size from the spot angle, which has been read
        // above by now: 30 degrees gives 60.
        if (transfer.IsOldVersion(2) || transfer.IsOldVersion(1))
            m_CookieSize = m_SpotAngle * 2.0f;
        if (transfer.IsOldVersion(5) || transfer.IsOldVersion(4) || transfer.IsOldVersion(3) ||
            transfer.IsOldVersion(2) || transfer.IsOldVersion(1))
        {
            // Intensities stored before version 6 count double. In linear space the doubled value
            // is also gamma-encoded, because Recompute decodes colour times intensity: for a white
            // light, 0.5 becomes 1.0 here and comes out of Recompute as 1.0.
            m_Intensity *= 2.0f;
            if (GetActiveColorSpace() == kLinearColorSpace)
                m_Intensity = m_Intensity <= 0.0f ? 0.0f : LinearToGammaSpace(m_Intensity);
        }
    }
}

// Sets stored values only; the derived ones follow at the next Recompute.
void Light::Reset()
{
    Super::Reset();
    m_Type = kLightPoint;
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_SpotAngle = 30.0f;
    m_CookieSize = 10.0f;
    m_Shadows = ShadowSettings();
    m_CullingMask = 0xFFFFFFFFu;
    m_RenderMode = kLightRenderAuto;
    m_Lightmapping = 4;
    m_DrawHalo = false;
    m_ActuallyLightmapped = false;
    m_BounceIntensity = 1.0f;
}

void Light::CheckConsistency()
{
    Super::CheckConsistency();
    // Point lights project cube maps, the others flat textures; a spot
    // light's projection needs a square one.
    if (const Texture* cookie = m_Cookie.Dereference())
    {
        const bool cube = cookie->GetClassID() == kCubemapClassID;
        // True when exactly one of the two holds: a point light with a flat texture, or another
        // type with a cube map. Either way the cookie is dropped.
        if ((m_Type == kLightPoint) != cube)
            m_Cookie = PPtr<Texture>();
        else if (m_Type == kLightSpot && cookie->GetDataWidth() != cookie->GetDataHeight())
        {
            LogMessage("Spotlight cookies must be square (width and height must be equal)", 0, "", __LINE__,
                       kLogModeError, GetInstanceID());
            m_Cookie = PPtr<Texture>();
        }
    }
    m_Type = std::clamp(m_Type, 0, 3);
    const uint32_t bits = static_cast<uint32_t>(m_Lightmapping);
    // Accepts just 1, 2 and 4: one bit set, and that among the low three. 3 has two bits, 8 has
    // none of the low three and 0 has none at all, so each becomes 4.
    if ((bits & 7u) == 0 || (bits & (bits - 1)) != 0)
        m_Lightmapping = 4;
    m_Range = std::max(m_Range, 0.0f);
    // Keeps the half angle between 0.5 and 89.5 degrees, where the cotangent and inverse cosine in
    // Recompute stay finite.
    m_SpotAngle = std::clamp(m_SpotAngle, 1.0f, 179.0f);
    m_CookieSize = std::max(m_CookieSize, 0.0f);
    m_Shadows.m_Bias = std::clamp(m_Shadows.m_Bias, 0.0f, 10.0f);
    m_Shadows.m_NormalBias = std::clamp(m_Shadows.m_NormalBias, 0.0f, 3.0f);
}

void Light::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Recompute runs in either case, since the derived values are not serialised; the transform is
    // read only for an active, enabled light and when the low mode bit is clear.
    if ((mode & 1) == 0 && IsActiveAndEnabled())
        RefreshTransform();
    Recompute();
}

void Light::AddToManager()
{
    // The order matters: Recompute places the halo and flare at the refreshed position, and
    // creates them, or falls back to the default spot cookie, only once the light is in the list.
    RefreshTransform();
    GetLightManager().AddLight(*this);
    Recompute();
}

void Light::RemoveFromManager()
{
    // Also after the list has gone (shutdown): the node unlinks itself.
    m_ListNode.RemoveFromList();
    // Unlisted now, so both entries go.
    SyncHalo();
    SyncFlare();
}

void Light::OnTransformChanged()
{
    // Dropped for unlisted lights too. Their matrix and position stay as last copied, and
    // AddToManager refreshes them when the light is listed.
    m_VertexLightCacheValid = false;
    if (m_ListNode.IsInList())
    {
        RefreshTransform();
        Recompute();
    }
}

void Light::RefreshTransform()
{
    // Without a transform the previous matrix and position remain.
    if (const Transform* transform = GetTransformPtr())
    {
        // Leaving out the scale keeps the axes of the inverse, see GetWorldMatrix, at unit length,
        // so its z axis serves directly as the light's direction.
        m_WorldToLight = transform->GetWorldToLocalMatrixNoScale();
        m_WorldPosition = transform->GetPosition();
    }
}

// Rebuilds everything derived from the settings. It has to follow any change to a field it reads,
// and is cheap to repeat: the halo and flare entries are updated in place through their handles.
void Light::Recompute()
{
    const bool linear = GetActiveColorSpace() == kLinearColorSpace;
    const float channels[3] = {m_Color.r * m_Intensity, m_Color.g * m_Intensity, m_Color.b * m_Intensity};
    float out[3];
    // Intensity is multiplied in before the conversion, so it acts in gamma space: colour 0.5 at
    // intensity 2 gives 1.0 and stays 1.0 in linear, while converting first would give about 0.43.
    // Alpha is never converted.
    for (int i = 0; i < 3; ++i)
        out[i] = linear ? GammaToLinearSpace(channels[i]) : channels[i];
    m_FinalColor = ColorRGBAf(out[0], out[1], out[2], m_Intensity * m_Color.a);
    // Half the cone angle in radians. For 30 degrees this is the angle of 15, with a cotangent of
    // about 3.73 and an inverse cosine of about 1.035.
    const float half = m_SpotAngle * 0.5f * 3.14159265358979f / 180.0f;
    const float sine = std::sin(half);
    const float cosine = std::cos(half);
    m_SpotCotangent = sine != 0.0f ? cosine / sine : 0.0f;
    m_SpotInverseCosine = cosine != 0.0f ? 1.0f / cosine : 0.0f;
    m_VertexLightCacheValid = false;
    UpdateLightTexture();
    SyncHalo();
    SyncFlare();
}

int Light::GetShadowResolution() const
{
    // 0 to 3 is the light's own choice; any other stored value, such as -1, defers to the quality
    // settings, or to 0 when there are none.
    const int stored = m_Shadows.m_Resolution;
    if (stored >= 0 && stored <= 3)
        return stored;
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int level = quality != nullptr ? quality->GetCurrent().shadowResolution : 0;
    return std::clamp(level, 0, 3);
}

// Built on first use and kept until Recompute or OnTransformChanged invalidates it. The reference
// points at the cache itself, so a later rebuild changes what a caller still holds.
const GfxVertexLight& Light::GetVertexLightRecord() const
{
    if (m_VertexLightCacheValid)
        return m_VertexLightCache;
    GfxVertexLight record;
    const Vector3f forward = GetWorldMatrix().GetAxisZ();
    const float range2 = m_Range * m_Range;
    // Types other than directional and spot, area lights included, are recorded as points.
    record.type = m_Type == kLightDirectional ? kGfxLightDirectional
                  : m_Type == kLightSpot      ? kGfxLightSpot
                                              : kGfxLightPoint;
    // Placeholder cone for lights that are not spots: the negative angle marks that there is none.
    // The spot branch below overwrites both.
    record.spotDirection[0] = 1.0f;
    record.spotAngle = -1.0f;
    if (m_Type == kLightDirectional)
    {
        // The direction the light shines along: the device turns it towards
        // the light.
        record.position[0] = forward.x;
        record.position[1] = forward.y;
        record.position[2] = forward.z;
    }
    else
    {
        record.position[0] = m_WorldPosition.x;
        record.position[1] = m_WorldPosition.y;
        record.position[2] = m_WorldPosition.z;
        record.position[3] = 1.0f;
        // Same falloff as GetLightAttenuationFactor: range 10 gives 0.25, so 1 / (1 + 0.25 * d *
        // d) is 1/26 at the edge. A zero range gives no attenuation term rather than a division by
        // zero.
        record.quadAtten = range2 > 0.0f ? 25.0f / range2 : 0.0f;
        if (m_Type == kLightSpot)
        {
            record.spotDirection[0] = forward.x;
            record.spotDirection[1] = forward.y;
            record.spotDirection[2] = forward.z;
            record.spotAngle = m_SpotAngle;
        }
    }
    record.color[0] = m_FinalColor.r;
    record.color[1] = m_FinalColor.g;
    record.color[2] = m_FinalColor.b;
    record.color[3] = 1.0f;
    record.range = m_Range;
    m_VertexLightCache = record;
    m_VertexLightCacheValid = true;
    return m_VertexLightCache;
}

void Light::UpdateLightTexture()
{
    Texture* cookie = m_Cookie.Dereference();
    switch (m_Type)
    {
        // The mode is cube even without a cookie. With neither a cookie nor an attenuation
        // function set, the texture is null.
        case kLightPoint:
            // Without a cookie the built-in attenuation texture.
            m_LightTexture = cookie != nullptr || g_AttenuationTexture == nullptr ? cookie : g_AttenuationTexture();
            m_LightTextureMode = kLightTextureCube;
            m_LightKeyword = cookie != nullptr ? kLightKeywordPointCookie : kLightKeywordPoint;
            break;
        case kLightDirectional:
            m_LightTexture = cookie;
            m_LightTextureMode = cookie != nullptr ? kLightTextureTiled : kLightTextureNone;
            m_LightKeyword = cookie != nullptr ? kLightKeywordDirectionalCookie : kLightKeywordDirectional;
            break;
        case kLightSpot:
            // Only listed lights take the default spot cookie from the render settings;
            // AddToManager's Recompute fills it in after listing.
            if (cookie == nullptr && m_ListNode.IsInList())
                cookie = GetRenderSettings().GetSpotCookieTexture();
            m_LightTexture = cookie;
            m_LightTextureMode = kLightTextureSpot;
            m_LightKeyword = kLightKeywordSpot;
            break;
        // An area light has no case of its own, so it keeps the texture, mode and keyword it had
        // before.
        default:
            break;
    }
}

// Listed means enabled with its game object active.
void Light::SyncHalo()
{
    HaloManager* halos = GetHaloManagerPtr();
    if (m_DrawHalo && m_ListNode.IsInList() && halos != nullptr)
    {
        // Handle 0 means no halo. If AddHalo returns 0 as well, nothing is drawn and the next sync
        // tries again.
        if (m_HaloHandle == 0)
            m_HaloHandle = halos->AddHalo();
        if (m_HaloHandle == 0)
            return;
        const float strength = GetRenderSettings().GetHaloStrength();
        // The strength is gamma-encoded for the colour, with 0 or less giving black, but used
        // unconverted for the size: strength 0.5 and range 10 give a size of 5.
        const float scale = strength <= 0.0f ? 0.0f : LinearToGammaSpace(strength);
        const ColorRGBAf color(m_Color.r * m_Intensity * scale, m_Color.g * m_Intensity * scale,
                               m_Color.b * m_Intensity * scale, m_Color.a * m_Intensity * scale);
        const GameObject* go = GetGameObjectPtr();
        // The layer becomes a one-bit mask, layer 5 giving 32. The & 31 keeps the shift within the
        // 32 bits of the mask.
        const uint32_t layerMask = go != nullptr ? 1u << (go->GetLayer() & 31u) : 1u;
        halos->UpdateHalo(m_HaloHandle, ColorRGBA32(color), layerMask, m_WorldPosition, strength * m_Range);
    }
    else if (m_HaloHandle != 0)
    {
        // The handle is cleared even if the halo manager is already gone, so it can't be used
        // against a later one.
        if (halos != nullptr)
            halos->DeleteHalo(m_HaloHandle);
        m_HaloHandle = 0;
    }
}

void Light::SyncFlare()
{
    Object* flare = m_Flare.Dereference();
    // An object of another class counts as no flare, which also removes an entry made earlier.
    if (flare != nullptr && flare->GetClassID() != kFlareClassID)
        flare = nullptr;
    FlareManager& flares = GetFlareManager();
    if (flare != nullptr && m_ListNode.IsInList())
    {
        const Transform* transform = GetTransformPtr();
        const bool directional = m_Type == kLightDirectional;
        Vector3f position = m_WorldPosition;
        // A directional light has no meaningful place, so its forward direction is passed in the
        // position's stead, with the directional flag telling the two apart.
        if (directional)
            position = transform != nullptr ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f))
                                            : Vector3f(0.0f, 0.0f, 1.0f);
        // Here -1 means no entry, unlike the halo handle, where 0 does.
        if (m_FlareHandle == -1)
            m_FlareHandle = flares.AddFlare();
        const ColorRGBAf color(m_Color.r * m_Intensity, m_Color.g * m_Intensity, m_Color.b * m_Intensity,
                               m_Color.a * m_Intensity);
        const GameObject* go = GetGameObjectPtr();
        const uint32_t layerMask = go != nullptr ? 1u << (go->GetLayer() & 31u) : 1u;
        const RenderSettings& settings = GetRenderSettings();
        flares.UpdateFlare(m_FlareHandle, flare, position, directional, color, layerMask, 6u,
                           settings.GetFlareStrength(), settings.GetFlareFadeSpeed());
    }
    else if (m_FlareHandle != -1)
    {
        flares.DeleteFlare(m_FlareHandle);
        m_FlareHandle = -1;
    }
}

void Light::SetType(int type)
{
    // Stored before Recompute, which picks texture, mode and keyword by type and rebuilds the halo
    // and flare.
    m_Type = type;
    Recompute();
}

void Light::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    Recompute();
}

void Light::SetIntensity(float intensity)
{
    m_Intensity = intensity;
    Recompute();
}

void Light::SetSpotAngle(float degrees)
{
    m_SpotAngle = degrees;
    Recompute();
}

void Light::SetCookie(Texture* cookie)
{
    m_Cookie = cookie;
}

void Light::SetFlare(Object* flare)
{
    m_Flare = flare;
}

Texture* Light::GetLightTexture() const
{
    return m_LightTexture.Dereference();
}

Texture* Light::GetCookie() const
{
    return m_Cookie.Dereference();
}

// Area lights report 2 whatever their other settings. The rest report 0 until
// m_ActuallyLightmapped is set, then 1 for lightmapping value 1 and 2 for the other values.
int Light::GetLightmapState() const
{
    if (m_Type == kLightArea)
        return 2;
    if (!m_ActuallyLightmapped)
        return 0;
    return m_Lightmapping == 1 ? 1 : 2;
}

// Inverts the stored matrix on each call, so it reflects the last RefreshTransform, not the live
// transform.
Matrix4x4f Light::GetWorldMatrix() const
{
    Matrix4x4f world;
    InvertMatrix4x4(m_WorldToLight, world);
    return world;
}

// Tells whether range and angle leave the light anything to reach. Directional and area lights
// pass regardless of range.
bool Light::HasEffect() const
{
    if (m_Type == kLightSpot)
        return m_Range >= 0.001f && m_SpotAngle >= 0.001f;
    if (m_Type == kLightPoint)
        return m_Range >= 1e-8f;
    return true;
}

// Uses the colour as set, not the converted final colour, so the colour space does not alter the
// ranking: white at intensity 2 gives 2.
float Light::GetImportance() const
{
    return m_Intensity * Luminance(m_Color);
}

void LightManager::AddLight(Light& light)
{
    // The node can be in one list position at a time; unlinking first makes a repeated add move
    // the light to the end instead of linking it twice.
    light.GetListNode().RemoveFromList();
    m_Lights.push_back(light.GetListNode());
}

void LightManager::RemoveLight(Light& light)
{
    light.GetListNode().RemoveFromList();
}

void LightManager::GetLightsOfTypeOnLayer(int type, int layer, dynamic_array<Light*>& out)
{
    // Earlier contents of the caller's array are dropped; matches are appended in list order.
    out.clear_keep_capacity();
    const uint32_t bit = 1u << (static_cast<uint32_t>(layer) & 31u);
    for (LightListNode& node : m_Lights)
    {
        Light& light = *node.GetData();
        if (light.GetType() == type && (light.GetCullingMask() & bit) != 0)
            out.push_back(&light);
    }
}

Light* LightManager::GetMainDirectionalLight(bool realtimeOnly)
{
    dynamic_array<Light*> candidates(kMemTempAlloc);
    for (LightListNode& node : m_Lights)
    {
        Light& light = *node.GetData();
        if (light.GetType() == kLightDirectional && (!realtimeOnly || IsLightRealtimeForCamera(light, 0xFFFFFFFFu)))
            candidates.push_back(&light);
    }
    // The chooser returns an index into the candidates, and a negative one means no main light.
    // The array is temporary, but the returned pointer refers to the light itself.
    const int main = ChooseMainLight(candidates.data(), static_cast<int>(candidates.size()));
    return main >= 0 ? candidates[static_cast<size_t>(main)] : nullptr;
}

namespace
{
// Made by the render settings' class initialisation, destroyed by its
// clean-up (which unlists every light first: the list's clear).
LightManager* g_LightManager = nullptr;
}

void CreateLightManager()
{
    if (g_LightManager == nullptr)
        g_LightManager = new LightManager();
}

// Deleting null is harmless, so a second call does nothing. Clearing the pointer lets
// CreateLightManager build a new manager later.
void DestroyLightManager()
{
    delete g_LightManager;
    g_LightManager = nullptr;
}

// Gives null when no manager exists; GetLightManager below creates one instead.
LightManager* GetLightManagerPtr()
{
    return g_LightManager;
}

LightManager& GetLightManager()
{
    CreateLightManager();
    return *g_LightManager;
}

float GetLightRenderModeImportanceOffset(int renderMode)
{
    // Indexed by render mode; modes outside 0 to 2 get no offset. 1000 is large beside usual
    // GetImportance values, such as 8 for white at intensity 8.
    static const float kOffsets[3] = {0.0f, 1000.0f, -1000.0f};
    return renderMode >= 0 && renderMode < 3 ? kOffsets[renderMode] : 0.0f;
}

// The first value multiplies a squared distance, the second a squared distance already divided by
// the squared range. Range 10 gives 0.25 and 25; the range must be above 0.
std::pair<float, float> GetLightAttenuationFactor(float range)
{
    return {25.0f / (range * range), 25.0f};
}

// With x as squared distance over squared range, the curve is 1 / (1 + 25x) up to 0.64, which is
// 80 percent of the range. From there a linear fade brings it to exactly 0 at the edge, where the
// plain curve would still be 1/26. At x = 0.82 the fade is one half: about 0.0465 becomes 0.023.
float EvaluateLightAttenuation(float x)
{
    const float a = 1.0f / (1.0f + 25.0f * x);
    if (x < 0.64f)
        return a;
    if (x <= 1.0f)
        return a * (1.0f - (x - 0.64f) / 0.36f);
    return 0.0f;
}

/*
 * Holds a scene's fog, ambient light, skybox, flare, halo, reflection and sun settings, and hands
 * them to the renderer. Values arrive through Transfer, Reset or the setters and mostly just sit
 * in members; OnAfterLoad then recomputes the ambient probe, uploads fog, binds global textures
 * and passes the default reflection on. ComputeAmbientProbe turns colours or stored probes into
 * the probe callers read, while UploadFog writes shader values, keywords and device fog from one
 * chosen mode. Code that changes a member must therefore also run the step that applies it. The
 * class callbacks tie the light manager and reflection probes to this class's lifetime.
 */
#include "Runtime/Lighting/RenderSettings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettingsTextureHooks.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The three indices run in the order of the FogMode values, because UploadFog works out the
// keyword by adding the mode to the first one. Renumbering one without the others would enable the
// wrong keyword.
const int kKeywordFogLinear = 20;
const int kKeywordFogExp = 21;
const int kKeywordFogExp2 = 22;
const uint32_t kEditorOnlyFlag = 0x800;

// Held as a texture, stored under the class the scenes name: a reader's or a
// reference visitor's new target goes back into the held reference.
template<class Stored, class TransferFunction>
void TransferAs(TransferFunction& transfer, PPtr<Texture>& reference, const char* name, uint32_t flags = 0)
{
    PPtr<Stored> stored(reference.GetInstanceID());
    transfer.Transfer(stored, name, flags);
    reference.SetInstanceID(stored.GetInstanceID());
}

void SetGlobalTexture(const char* name, Texture* texture)
{
    GetGlobalShaderState().globalProperties.SetTexture(FastPropertyName::FromText(name), texture);
}

InstanceID SoftCookieID()
{
    // The ID alone: the resource loads when the cookie is first used, and a
    // player without its built-in file logs nothing here.
    return GetBuiltinResourceManager().FindResourceInstanceID(Texture2D::GetClassIDStatic(), "Soft.psd");
}

// The class information is registered before the light manager and the reflection probes are made.
void RenderSettingsInitializeClass()
{
    RenderSettings::InitializeClass();
    CreateLightManager();
    CreateReflectionProbes();
}

// Tears down in reverse: the built-in textures go first, then the reflection probes, and the light
// manager made before them goes last.
void RenderSettingsCleanup()
{
    RenderSettingsCleanupClass();
    DestroyReflectionProbes();
    DestroyLightManager();
}
}

// By hand rather than IMPLEMENT_REGISTER_CLASS: the class initialisation also
// makes the light list and the reflection-probe manager.
void RenderSettings::InitializeClass()
{
    // The base class may have been registered already by another derived class, so it is
    // initialised only when no information for it is found.
    if (FindClassInfo(Super::GetClassIDStatic()) == nullptr)
        Super::InitializeClass();
    RegisterClassInfo(kClassID, Super::GetClassIDStatic(), "RenderSettings", static_cast<int>(sizeof(RenderSettings)),
                      &RenderSettings::ProduceHelper, kIsAbstractClass);
}

Object* RenderSettings::ProduceHelper(MemLabelId label, ObjectCreationMode mode)
{
    return ProduceObjectOfClass<RenderSettings>(label, mode);
}

void RegisterClass_RenderSettings()
{
    // The built-in textures need the graphics device, which the player makes
    // between the post-initialisation and graphics-initialisation passes.
    RegisterClass(RenderSettings::kClassID, &RenderSettingsInitializeClass, nullptr, &RenderSettingsPostInitializeClass,
                  &RenderSettingsCleanup);
}

IMPLEMENT_OBJECT_SERIALIZE(RenderSettings)

RenderSettings::RenderSettings(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
    // The scalar members take their defaults from the class declaration, so only the colours need
    // setting here. They match the ones in Reset; change both together.
    m_AmbientSkyColor = ColorRGBAf(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBAf(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBAf(0.047f, 0.043f, 0.035f, 1.0f);
    m_FogColor = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
    // No skybox material is set yet, so the default skybox mode takes the flat path and the probe
    // holds the sky colour. Callers thus get a usable probe even if nothing is ever loaded.
    ComputeAmbientProbe();
}

// One body serves each transfer type, with the upgrades compiled only for readers. Keep the order
// of the field calls and the Align steps: a reader that goes by position would otherwise pick up
// the wrong bytes.
template<class TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The upgrade tests below compare against this number. A change in what a stored field means
    // needs a higher version here and a further test for the older data.
    transfer.SetVersion(6);
    // The upgrades read the stored version before the fields and act after.
    const bool v1 = transfer.IsVersionSmallerOrEqual(1);
    // The tests nest: data of version 1 passes all four and runs through each upgrade in turn,
    // while data of version 5 passes just the last.
    const bool v2 = transfer.IsVersionSmallerOrEqual(2);
    const bool v4 = transfer.IsVersionSmallerOrEqual(4);
    const bool v5 = transfer.IsVersionSmallerOrEqual(5);

    transfer.Transfer(m_Fog, "m_Fog", kEditorOnlyFlag);
    // The bool before this takes less room than the fields after it, so the stream is brought back
    // to its alignment.
    transfer.Align();
    transfer.Transfer(m_FogColor, "m_FogColor", kEditorOnlyFlag);
    transfer.Transfer(m_FogMode, "m_FogMode", kEditorOnlyFlag);
    transfer.Transfer(m_FogDensity, "m_FogDensity", kEditorOnlyFlag);
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart", kEditorOnlyFlag);
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd", kEditorOnlyFlag);
    transfer.Transfer(m_AmbientSkyColor, "m_AmbientSkyColor");
    transfer.Transfer(m_AmbientEquatorColor, "m_AmbientEquatorColor");
    transfer.Transfer(m_AmbientGroundColor, "m_AmbientGroundColor");
    transfer.Transfer(m_AmbientIntensity, "m_AmbientIntensity");
    transfer.Transfer(m_AmbientMode, "m_AmbientMode");
    transfer.Align();
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial", kEditorOnlyFlag);
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    TransferAs<Texture2D>(transfer, m_HaloTexture, "m_HaloTexture");
    TransferAs<Texture2D>(transfer, m_SpotCookie, "m_SpotCookie");
    transfer.Transfer(m_DefaultReflectionMode, "m_DefaultReflectionMode");
    transfer.Transfer(m_DefaultReflectionResolution, "m_DefaultReflectionResolution");
    transfer.Transfer(m_ReflectionBounces, "m_ReflectionBounces");
    transfer.Transfer(m_ReflectionIntensity, "m_ReflectionIntensity");
    TransferAs<Cubemap>(transfer, m_CustomReflection, "m_CustomReflection", kEditorOnlyFlag);
    transfer.Transfer(m_AmbientProbe, "m_AmbientProbe");
    transfer.Transfer(m_AmbientProbeInGamma, "m_AmbientProbeInGamma");
    TransferAs<Cubemap>(transfer, m_GeneratedSkyboxReflection, "m_GeneratedSkyboxReflection", kEditorOnlyFlag);
    transfer.Transfer(m_Sun, "m_Sun");

    // Upgrades change the members in place, so they must not run for a writer; the constexpr test
    // leaves them out of those instantiations altogether.
    if constexpr (TransferFunction::IsReading())
    {
        // Version 1 data is taken to have a single ambient colour. It is spread over sky, equator
        // and ground, and the mode becomes flat.
        if (v1)
        {
            // Starts from the present sky colour, which stays in use when the transfer is not the
            // converting reader or finds no field of the old name.
            ColorRGBAf old = m_AmbientSkyColor;
            if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
                transfer.Transfer(old, "m_AmbientLight");
            m_AmbientSkyColor = m_AmbientEquatorColor = m_AmbientGroundColor = old;
            m_AmbientMode = kAmbientFlat;
        }
        // The gamma probe is seeded from the one stored probe, so that ComputeAmbientProbe has
        // something to read in gamma colour space.
        if (v2)
            m_AmbientProbeInGamma = m_AmbientProbe;
        // ComputeAmbientProbe takes the flat colour from the sky member, so older flat data has
        // its equator colour moved there. After the version 1 upgrade both are equal and this
        // changes nothing.
        if (v4 && m_AmbientMode == kAmbientFlat)
            m_AmbientSkyColor = m_AmbientEquatorColor;
        // Older intensities are re-expressed in gamma space. In linear colour space
        // ComputeAmbientProbe converts the intensity back before weighting a stored probe, so the
        // two conversions cancel and the old strength is kept.
        if (v5)
        {
            // Trilight intensities stay as stored, and so do those of a project in gamma colour
            // space, where no conversion back takes place.
            if (m_AmbientMode != kAmbientTrilight && IsLinearColorSpace())
                m_AmbientIntensity = LinearToGammaSpace(m_AmbientIntensity);
            // This conversion depends on neither the ambient mode nor the colour space.
            m_ReflectionIntensity = LinearToGammaSpace(m_ReflectionIntensity);
        }
    }
}

// Restores the defaults in memory and recomputes the ambient probe. Fog, global textures and the
// default reflection are not uploaded here; that waits for OnAfterLoad.
void RenderSettings::Reset()
{
    Super::Reset();
    m_AmbientSkyColor = ColorRGBAf(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBAf(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBAf(0.047f, 0.043f, 0.035f, 1.0f);
    m_AmbientProbe.SetZero();
    m_AmbientProbeInGamma.SetZero();
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
    m_Fog = false;
    m_FogMode = kFogExp2;
    m_FogColor = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_FogDensity = 0.01f;
    // The constructor leaves the cookie unset; it is here, or in OnAfterLoad when the stored one
    // does not resolve, that the soft cookie is put in.
    m_SpotCookie.SetInstanceID(SoftCookieID());
    m_HaloTexture = PPtr<Texture>();
    m_ReflectionIntensity = 1.0f;
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    m_CustomReflection = PPtr<Texture>();
    m_GeneratedSkyboxReflection = PPtr<Texture>();
    m_Sun = PPtr<Light>();
    // Has to come after the mode, colours and intensity are set, since the probe is derived from
    // them.
    ComputeAmbientProbe();
}

// Brings stored values into the ranges the rest of the code expects. The setters do not clamp, so
// values set through them can lie outside these ranges until this runs.
void RenderSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN compares false everywhere: fmax/fmin-style clamps keep it out.
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    // For example, a density of 1.5 becomes 1, and both -0.2 and NaN become 0.
    m_FogDensity = clamp01(m_FogDensity);
    m_HaloStrength = clamp01(m_HaloStrength);
    m_DefaultReflectionResolution = std::max(m_DefaultReflectionResolution, 2);
    // The start is repaired first because the end is checked against it; a NaN start would
    // otherwise spread into the end.
    if (std::isnan(m_LinearFogStart))
        m_LinearFogStart = 0.0f;
    // Written as a negated comparison so that a NaN end also fails it and is replaced. A start of
    // 10 with an end of 5 gives an end of 10.01, which keeps the fog range from being empty or
    // reversed.
    if (!(m_LinearFogEnd >= m_LinearFogStart + 0.01f))
        m_LinearFogEnd = m_LinearFogStart + 0.01f;
    m_ReflectionBounces = std::clamp(m_ReflectionBounces, 1, 5);
}

// Applies the stored values in one pass. Each manager, device or texture that may be absent is
// tested first, so a load without a graphics device still computes the ambient probe and the light
// data.
void RenderSettings::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (Texture* attenuation = GetHookedBuiltinTexture(kDeferredTextureAttenuation))
        SetGlobalTexture("_LightTextureB0", attenuation);
    // The fallback is written into the member, so later calls to GetSpotCookieTexture see it too.
    if (m_SpotCookie.Dereference() == nullptr)
        m_SpotCookie.SetInstanceID(SoftCookieID());
    ComputeAmbientProbe();
    UploadFog();
    // Unlike the spot cookie, the fallback halo is only bound and not stored: m_HaloTexture keeps
    // its unresolved reference. With neither texture available, the global property keeps what it
    // had.
    Texture* halo = m_HaloTexture.Dereference();
    if (halo == nullptr)
        halo = GetHookedBuiltinTexture(kDeferredTextureHalo);
    if (halo != nullptr)
        SetGlobalTexture("_HaloFalloff", halo);
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DisableLights(0);
    // Lights hold data derived from other state, so they are all recomputed unless the caller sets
    // bit 0 of the mode.
    if ((mode & 1) == 0)
    {
        std::vector<Object*> lights;
        FindObjectsOfType(Light::kClassID, &lights);
        for (Object* light : lights)
            static_cast<Light*>(light)->RecomputeDerivedData();
    }
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
    {
        // Mode 0 selects the generated skybox reflection; any other value selects the custom one.
        const PPtr<Texture>& reflection = m_DefaultReflectionMode == 0 ? m_GeneratedSkyboxReflection : m_CustomReflection;
        // A reference that does not resolve is passed as ID 0 rather than as a dangling ID, while
        // the intensity is passed either way.
        probes->SetDefaultReflection(reflection.Dereference() != nullptr ? reflection.GetInstanceID() : 0,
                                     m_ReflectionIntensity);
    }
}

// Scales first and converts after. The conversion is not linear, so swapping the two steps would
// give another colour for any intensity other than 1.
ColorRGBAf RenderSettings::ScaledColor(const ColorRGBAf& color) const
{
    ColorRGBAf c(color.r * m_AmbientIntensity, color.g * m_AmbientIntensity, color.b * m_AmbientIntensity,
                 color.a * m_AmbientIntensity);
    return IsLinearColorSpace() ? GammaToLinearSpace(c) : c;
}

// Rebuilds m_CurrentAmbientProbe from the mode, colours, intensity and stored probes. Setters such
// as SetAmbient do not call it, so the probe stays as it was until a load, Reset or
// SetFlatAmbient.
void RenderSettings::ComputeAmbientProbe()
{
    SphericalHarmonicsL2& result = m_CurrentAmbientProbe;
    // The steps below add to the probe, so without clearing it each call would pile light on the
    // last result.
    result.SetZero();
    // Skybox mode uses the stored probes only while a skybox material resolves. Without one it
    // drops through to the colour path and is treated as flat.
    if (m_AmbientMode == kAmbientCustom || (m_AmbientMode == kAmbientSkybox && m_SkyboxMaterial.Dereference() != nullptr))
    {
        const bool linear = IsLinearColorSpace();
        const float k = linear ? GammaToLinearSpace(m_AmbientIntensity) : m_AmbientIntensity;
        // Probe and weight must be in the same space: the linear probe goes with the converted
        // intensity, the gamma probe with the raw one.
        result.AddWeighted(linear ? m_AmbientProbe : m_AmbientProbeInGamma, k);
        return;
    }
    const ColorRGBAf sky = ScaledColor(m_AmbientSkyColor);
    ColorRGBAf equator = ScaledColor(m_AmbientEquatorColor);
    ColorRGBAf ground = ScaledColor(m_AmbientGroundColor);
    // With all three colours equal, the differences below are zero and just the constant term
    // remains. Trilight keeps them apart.
    if (m_AmbientMode == kAmbientSkybox || m_AmbientMode == kAmbientFlat)
        equator = ground = sky;
    // The equator colour is the base in all directions; the two lights then carry only how far sky
    // and ground differ from it.
    const float constant[3] = {equator.r, equator.g, equator.b};
    result.AddAmbient(constant);
    // Differences may be negative, which darkens that side. With red at 0.5 for sky, 0.3 for
    // equator and 0.1 for ground, the upward light adds 0.2 and the downward one -0.2.
    const float up[3] = {sky.r - equator.r, sky.g - equator.g, sky.b - equator.b};
    const float down[3] = {ground.r - equator.r, ground.g - equator.g, ground.b - equator.b};
    result.AddDirectionalLight(Vector3f(0.0f, 1.0f, 0.0f), up);
    result.AddDirectionalLight(Vector3f(0.0f, -1.0f, 0.0f), down);
}

// Derives one effective mode and feeds it to the scene fog mode, the shader values, the keywords
// and the device, so that they all agree. The members are not changed.
void RenderSettings::UploadFog() const
{
    // A stored mode outside 1-3 with fog on would become the process-wide
    // mode every pass reads: it uploads as fog off.
    const bool known = m_FogMode >= kFogLinear && m_FogMode <= kFogExp2;
    const int mode = m_Fog && known ? m_FogMode : kFogOff;
    SetSceneFogMode(mode);
    // These stay in place when fog is off: a far range and zero density, so the stored values do
    // not reach the shaders.
    float start = 10000.0f, end = 20000.0f, density = 0.0f;
    Vector4f params(0.0f, 0.0f, 0.0f, 0.0f);
    if (mode != kFogOff)
    {
        start = m_LinearFogStart;
        end = m_LinearFogEnd;
        density = m_FogDensity;
        // Filled for each active mode, linear included. The default density of 0.01 gives about
        // 0.0120 in x and 0.0144 in y.
        params.x = density * 1.2011224f;
        params.y = density * 1.442695f;
        // The setters do not keep start and end apart, so a nearly empty range is caught here
        // before the divisions; z and w then stay 0.
        if (mode == kFogLinear && std::fabs(end - start) > 0.0001f)
        {
            // Chosen so that distance * z + w falls from 1 at the start to 0 at the end. With 0
            // and 300, z is about -0.0033 and w is 1, so a distance of 150 gives 0.5.
            params.z = -1.0f / (end - start);
            params.w = end / (end - start);
        }
    }
    const ColorRGBAf color = IsLinearColorSpace() ? GammaToLinearSpace(m_FogColor) : m_FogColor;
    SetBuiltinVector("orvex_FogStart", Vector4f(start, start, start, start));
    SetBuiltinVector("orvex_FogEnd", Vector4f(end, end, end, end));
    SetBuiltinVector("orvex_FogDensity", Vector4f(density, density, density, density));
    SetBuiltinVector("orvex_FogParams", params);
    SetBuiltinVector("orvex_FogColor", Vector4f(color.r, color.g, color.b, color.a));
    ShaderKeywordSet& keywords = GetGlobalShaderState().globalKeywords;
    // All three are cleared before one is set, otherwise a change of mode would leave the former
    // keyword enabled beside the new one.
    keywords.Disable(kKeywordFogLinear);
    keywords.Disable(kKeywordFogExp);
    keywords.Disable(kKeywordFogExp2);
    // Mode 3 gives 20 + 3 - 1 = 22, the squared exponential keyword. The range test at the top
    // keeps the sum within the three fog keywords.
    if (mode != kFogOff)
        keywords.Enable(kKeywordFogLinear + mode - kFogLinear);
    // The fixed-function passes' fog, in step with the built-ins.
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        if (mode == kFogOff)
            device->DisableFog();
        else
        {
            GfxFogParams fog;
            fog.fogMode = mode;
            fog.color[0] = color.r;
            fog.color[1] = color.g;
            fog.color[2] = color.b;
            fog.color[3] = color.a;
            fog.start = start;
            fog.end = end;
            fog.density = density;
            device->EnableFog(fog);
        }
    }
}

// Sends the three stored colours whatever the ambient mode is, so in flat mode the equator and
// ground values are still the members' own. It does not touch the ambient probe.
void RenderSettings::UploadAmbientColors() const
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const ColorRGBAf sky = ScaledColor(m_AmbientSkyColor);
    // The fixed-function ambient gets half of the scaled sky colour, while the built-ins below get
    // it in full: 0.8 goes to the device as 0.4.
    device->SetAmbient(ColorRGBAf(sky.r * 0.5f, sky.g * 0.5f, sky.b * 0.5f, sky.a * 0.5f));
    const ColorRGBAf equator = ScaledColor(m_AmbientEquatorColor);
    const ColorRGBAf ground = ScaledColor(m_AmbientGroundColor);
    const Vector4f skyValue(sky.r, sky.g, sky.b, sky.a);
    SetBuiltinVector("orvex_AmbientSky", skyValue);
    SetBuiltinVector("orvex_AmbientEquator", Vector4f(equator.r, equator.g, equator.b, equator.a));
    SetBuiltinVector("orvex_AmbientGround", Vector4f(ground.r, ground.g, ground.b, ground.a));
    // The single ambient colour the landed shaders read: the scaled sky.
    SetBuiltinVector("orvex_Ambient", skyValue);
}

Light* RenderSettings::GetSunLight() const
{
    if (Light* sun = m_Sun.Dereference())
        return sun;
    // The light manager exists only between class initialisation and clean-up, so it may be null
    // here.
    LightManager* lights = GetLightManagerPtr();
    return lights != nullptr ? lights->GetMainDirectionalLight(false) : nullptr;
}

Texture* RenderSettings::GetSpotCookieTexture() const
{
    return m_SpotCookie.Dereference();
}

ColorRGBAf RenderSettings::GetScaledAmbientSkyColor() const
{
    const float k = m_AmbientIntensity;
    return ColorRGBAf(m_AmbientSkyColor.r * k, m_AmbientSkyColor.g * k, m_AmbientSkyColor.b * k, m_AmbientSkyColor.a * k);
}

float RenderSettings::GetFogFactorAt(float distance) const
{
    if (!m_Fog)
        return 0.0f;
    // With a density of 0.01 and a distance of 100, d is 1 and the result is 1 - exp(-1), about
    // 0.63.
    const float d = m_FogDensity * distance;
    return 1.0f - std::exp(-(d * d));
}

// Takes effect at once, unlike SetFog. The upload covers all fog members, so values stored earlier
// by SetFog are applied along with the switch.
void RenderSettings::SetFogEnabled(bool enabled)
{
    m_Fog = enabled;
    UploadFog();
}

Orvex::Material* RenderSettings::GetSkyboxMaterial() const
{
    return m_SkyboxMaterial.Dereference();
}

void RenderSettings::SetSkyboxMaterial(Orvex::Material* material)
{
    m_SkyboxMaterial = material;
}

void RenderSettings::SetSpotCookie(Texture* cookie)
{
    m_SpotCookie = cookie;
}

void RenderSettings::SetHaloTexture(Texture* texture)
{
    m_HaloTexture = texture;
}

// Takes any mode and range as given; UploadFog treats an unknown mode as fog off.
void RenderSettings::SetFog(bool fog, int mode, const ColorRGBAf& color, float density, float start, float end)
{
    m_Fog = fog;
    m_FogMode = mode;
    m_FogColor = color;
    m_FogDensity = density;
    m_LinearFogStart = start;
    m_LinearFogEnd = end;
}

void RenderSettings::SetAmbient(int mode, const ColorRGBAf& sky, const ColorRGBAf& equator, const ColorRGBAf& ground,
                                float intensity)
{
    m_AmbientMode = mode;
    m_AmbientSkyColor = sky;
    m_AmbientEquatorColor = equator;
    m_AmbientGroundColor = ground;
    m_AmbientIntensity = intensity;
}

// Both versions are needed because the colour space decides which one ComputeAmbientProbe reads.
// They matter only in custom mode, or in skybox mode with a material.
void RenderSettings::SetAmbientProbes(const SphericalHarmonicsL2& linear, const SphericalHarmonicsL2& gamma)
{
    m_AmbientProbe = linear;
    m_AmbientProbeInGamma = gamma;
}

void RenderSettings::SetDefaultReflection(int mode, Object* custom, Object* generated, float intensity, int resolution,
                                          int bounces)
{
    m_DefaultReflectionMode = mode;
    // Only the instance ID is kept; null becomes ID 0, which clears the reference.
    m_CustomReflection.SetInstanceID(custom != nullptr ? custom->GetInstanceID() : 0);
    m_GeneratedSkyboxReflection.SetInstanceID(generated != nullptr ? generated->GetInstanceID() : 0);
    m_ReflectionIntensity = intensity;
    m_DefaultReflectionResolution = resolution;
    m_ReflectionBounces = bounces;
}

void RenderSettings::SetSun(Light* sun)
{
    m_Sun = sun;
}

void RenderSettings::SetFlatAmbient(const ColorRGBAf& color)
{
    // An intensity of 1 leaves the colour unscaled. The probe is refreshed next, but the ambient
    // built-ins change only when UploadAmbientColors is called.
    SetAmbient(kAmbientFlat, color, color, color, 1.0f);
    ComputeAmbientProbe();
}

RenderSettings* GetRenderSettingsPtr()
{
    // The cast is unchecked: it relies on this context entry holding nothing but a RenderSettings.
    return static_cast<RenderSettings*>(GetManagerFromContext(kRenderSettings));
}

RenderSettings& GetRenderSettings()
{
    if (RenderSettings* loaded = GetRenderSettingsPtr())
        return *loaded;
    // Made on the first call that finds no loaded settings, then kept for the process, so changes
    // made through the returned reference persist. Reset does not run on it, which leaves its spot
    // cookie unset. Fetch the reference again after a scene load, since the answer may then be
    // another object.
    static RenderSettings defaults(kMemDynamicArray, kCreateDefault);
    return defaults;
}

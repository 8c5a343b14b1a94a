/*
 * Drives a RenderSettings object on a recording device and checks what reaches the process and
 * what survives storage. The fog, ambient and reflection tests fill the object through its
 * setters, then let OnAfterLoad, CheckConsistency or an upload call act, and read back the scene
 * fog mode, the global keywords, the builtin shader vectors, the ambient probe or the reflection
 * manager. The storage tests write either the real object or a hand-made older layout, read it
 * into a fresh object and compare the upgraded values. Fog mode, keywords and the context's
 * manager are process state, so they are put back after use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Textures/Texture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TypeTreeByteSwap.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// The first of three consecutive keyword indices: linear fog enables 20, exp 21 and exp2 22, so a
// mode m from 1 to 3 enables index 19 + m.
const int kFogLinearKeyword = 20;

// Keeps the fixed-function ambient colour it was given.
struct AmbientKeepingDevice : RecordingGfxDevice
{
    ColorRGBAf ambient;
    void SetAmbient(const ColorRGBAf& color) override
    {
        ambient = color;
        RecordingGfxDevice::SetAmbient(color);
    }
};

// The device is installed for the whole life of the settings object: SetUp sets it before Produce,
// and TearDown removes it once the scene's objects are gone.
class RenderSettingsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        settings = static_cast<RenderSettings*>(Object::Produce(RenderSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    }
    void TearDown() override
    {
        GetRenderSettings().Reset();
        // The fog mode and the keywords below belong to the process, not to the fixture, so values
        // left by a fog case would still be there for the next test.
        SetSceneFogMode(0);
        GetGlobalShaderState().globalKeywords.Reset();
        SceneTest::TearDown();
        // The device is a member and dies with the fixture, so the global pointer must be dropped
        // here.
        SetGfxDevice(nullptr);
    }
    // Returns the value the device holds now for a builtin vector. A name that is not found fails
    // the test without stopping it, and GetVector still runs, so a mismatch reported right after
    // such a failure says nothing about the settings.
    Vector4f Builtin(const char* name)
    {
        int index = 0;
        EXPECT_TRUE(FindBuiltinVector(name, index)) << name;
        return device.GetBuiltinParamValues().GetVector(index);
    }
    // The order is linear, exp, exp2, the same as the keywords column of the fog cases.
    std::vector<bool> FogKeywords()
    {
        const ShaderKeywordSet& keywords = GetGlobalShaderState().globalKeywords;
        return {keywords.IsEnabled(kFogLinearKeyword), keywords.IsEnabled(kFogLinearKeyword + 1),
                keywords.IsEnabled(kFogLinearKeyword + 2)};
    }
    // Destroyed with the scene's objects.
    RenderSettings* settings = nullptr;
    AmbientKeepingDevice device;
};

// EXPECT_FLOAT_EQ tolerates four units in the last place, which absorbs the rounding of the scaled
// values. It is not fatal, so one call can report several components.
void ExpectVector(const Vector4f& expected, const Vector4f& actual, const char* what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
    EXPECT_FLOAT_EQ(expected.w, actual.w) << what;
}

TEST_F(RenderSettingsTest, FogUploadsItsValuesKeywordsAndEffectiveMode)
{
    // Scales x and y of the fog parameters in the cases with fog: x = 0.25 * 1.2011224, about
    // 0.3003, and y = 0.25 * 1.442695, about 0.3607.
    const float d = 0.25f;
    struct Case
    {
        const char* what;
        bool fog;
        int mode;
        float start, end;
        // The mode the process must end up with: the stored one if fog is on and the mode is 1, 2
        // or 3, otherwise 0.
        int effective;
        // z and w serve linear fog. With start 2 and end 12, z = -1 / (12 - 2) = -0.1 and w = 12 /
        // (12 - 2) = 1.2, so z * distance + w runs from 1 at distance 2 to 0 at distance 12. Equal
        // start and end would divide by zero, so both are expected as 0, as they are for exp and
        // exp2.
        Vector4f params;
        std::vector<bool> keywords;
    } cases[] = {
        {"off", false, 1, 2, 12, 0, Vector4f(0, 0, 0, 0), {false, false, false}},
        {"linear", true, 1, 2, 12, 1, Vector4f(d * 1.2011224f, d * 1.442695f, -0.1f, 1.2f), {true, false, false}},
        {"linear, start = end", true, 1, 5, 5, 1, Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), {true, false, false}},
        {"exp", true, 2, 2, 12, 2, Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), {false, true, false}},
        {"exp2", true, 3, 2, 12, 3, Vector4f(d * 1.2011224f, d * 1.442695f, 0, 0), {false, false, true}},
        // A stored mode the passes do not know must not become the process's.
        {"unknown mode 7", true, 7, 2, 12, 0, Vector4f(0, 0, 0, 0), {false, false, false}},
        {"unknown mode -2", true, -2, 2, 12, 0, Vector4f(0, 0, 0, 0), {false, false, false}},
    };
    for (const Case& c : cases)
    {
        // Starts from a mode that no case expects and a keyword that most rows need cleared. An
        // upload that merely skipped its work when fog is off would leave them standing and fail.
        SetSceneFogMode(9);
        GetGlobalShaderState().globalKeywords.Enable(kFogLinearKeyword + 2);
        settings->SetFog(c.fog, c.mode, ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), d, c.start, c.end);
        settings->OnAfterLoad(1);
        EXPECT_EQ(c.effective, GetSceneFogMode()) << c.what;
        EXPECT_EQ(c.keywords, FogKeywords()) << c.what;
        ExpectVector(c.params, Builtin("orvex_FogParams"), c.what);
        const bool on = c.effective != 0;
        // Without effective fog the distances are pushed far out and the density is zero, whatever
        // the object stores. The colour is uploaded unchanged in both states.
        const float start = on ? c.start : 10000.0f, end = on ? c.end : 20000.0f, density = on ? d : 0.0f;
        ExpectVector(Vector4f(start, start, start, start), Builtin("orvex_FogStart"), c.what);
        ExpectVector(Vector4f(end, end, end, end), Builtin("orvex_FogEnd"), c.what);
        ExpectVector(Vector4f(density, density, density, density), Builtin("orvex_FogDensity"), c.what);
        ExpectVector(Vector4f(0.1f, 0.2f, 0.3f, 0.4f), Builtin("orvex_FogColor"), c.what);
    }

    // Switching fog off around a pass and back uploads again.
    settings->SetFog(true, 1, ColorRGBAf(1, 1, 1, 1), d, 2, 12);
    // There is no OnAfterLoad between the switch and the checks: SetFogEnabled must update the
    // process's mode by itself.
    settings->SetFogEnabled(false);
    EXPECT_EQ(0, GetSceneFogMode());
    EXPECT_FLOAT_EQ(0.0f, settings->GetFogFactorAt(100.0f)) << "no fog whatever the distance";
    settings->SetFogEnabled(true);
    EXPECT_EQ(1, GetSceneFogMode());
    // Density times distance is 0.25 * 20 = 5, and its square gives the exponent 25.
    EXPECT_NEAR(1.0f - std::exp(-25.0f), settings->GetFogFactorAt(20.0f), 1e-6f) << "exp2 whatever the mode";
}

TEST_F(RenderSettingsTest, ConsistencyClampsTheStoredValues)
{
    // Equal start and end must come out of CheckConsistency as a non-empty range, with the end at
    // start + 0.01 = 5.01. The density 1.5 is cut to 1, the halo strength -2 to 0, the resolution
    // 1 goes up to 2 and the bounces from 0 to 1.
    settings->SetFog(true, 1, ColorRGBAf(1, 1, 1, 1), 1.5f, 5.0f, 5.0f);
    settings->SetHaloStrength(-2.0f);
    settings->SetDefaultReflection(0, nullptr, nullptr, 1.0f, 1, 0);
    settings->CheckConsistency();
    EXPECT_FLOAT_EQ(1.0f, settings->GetFogDensity());
    EXPECT_FLOAT_EQ(0.0f, settings->GetHaloStrength());
    EXPECT_FLOAT_EQ(5.01f, settings->GetLinearFogEnd()) << "end raised past the start";
    EXPECT_EQ(2, settings->GetDefaultReflectionResolution());
    EXPECT_EQ(1, settings->GetReflectionBounces());
    settings->SetDefaultReflection(0, nullptr, nullptr, 1.0f, 64, 9);
    // NaN compares false with everything, so a clamp made of plain comparisons can let it through.
    // Here it must become 0 for the density and the start, and the end then follows as 0 + 0.01.
    settings->SetFog(true, 1, ColorRGBAf(1, 1, 1, 1), std::nanf(""), std::nanf(""), std::nanf(""));
    settings->CheckConsistency();
    EXPECT_EQ(5, settings->GetReflectionBounces());
    EXPECT_EQ(64, settings->GetDefaultReflectionResolution());
    EXPECT_FLOAT_EQ(0.0f, settings->GetFogDensity()) << "a stored NaN density";
    EXPECT_FLOAT_EQ(0.0f, settings->GetLinearFogStart()) << "a stored NaN start";
    EXPECT_FLOAT_EQ(0.01f, settings->GetLinearFogEnd()) << "a stored NaN end";
}

TEST_F(RenderSettingsTest, TheAmbientProbeFollowsTheMode)
{
    const ColorRGBAf sky(0.4f, 0.3f, 0.2f, 1), equator(0.1f, 0.2f, 0.3f, 1), ground(0.05f, 0.05f, 0.05f, 1);
    // Runs the whole path from stored colours to the probe. The deduced return type makes this a
    // copy, so a probe kept from one call can be compared with the result of a later one.
    auto probeOf = [&](int mode, const ColorRGBAf& s, const ColorRGBAf& e, const ColorRGBAf& g, float intensity) {
        settings->SetAmbient(mode, s, e, g, intensity);
        settings->OnAfterLoad(1);
        return settings->GetAmbientProbe();
    };
    // Skybox mode without a material and flat mode: the constant term alone.
    const SphericalHarmonicsL2 skyboxless = probeOf(kAmbientSkybox, sky, equator, ground, 0.5f);
    // The sky colour times the intensity 0.5: 0.4, 0.3 and 0.2 become 0.2, 0.15 and 0.1. The
    // equator and the ground must have no influence.
    const float constant[3] = {0.2f, 0.15f, 0.1f};
    SphericalHarmonicsL2 expected;
    expected.AddAmbient(constant);
    EXPECT_EQ(expected, skyboxless);
    EXPECT_EQ(expected, probeOf(kAmbientFlat, sky, equator, ground, 0.5f));
    EXPECT_EQ(probeOf(kAmbientFlat, sky, sky, sky, 1.0f), probeOf(kAmbientTrilight, sky, sky, sky, 1.0f))
        << "trilight of one colour is flat";

    // Trilight: the equator constant plus the sky from above and the ground
    // from below; mode 2 counts as trilight.
    const SphericalHarmonicsL2 trilight = probeOf(kAmbientTrilight, sky, equator, ground, 1.0f);
    float n[3];
    trilight.Evaluate(Vector3f(1, 0, 0), n);
    // The sky's red is 0.4 and the ground's 0.05, so the tolerance of 0.03 around the equator's
    // 0.1 leaves room for a little of both but not for a swapped colour.
    EXPECT_NEAR(0.1f, n[0], 0.03f) << "the horizon sees mostly the equator";
    trilight.Evaluate(Vector3f(0, 1, 0), n);
    EXPECT_GT(n[0], 0.3f) << "looking up sees the sky";
    EXPECT_EQ(trilight, probeOf(2, sky, equator, ground, 1.0f));

    // Custom mode: the stored probe (gamma one here) times intensity.
    SphericalHarmonicsL2 linear, gamma;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
    {
        // The two probes differ so that the result tells which one was read: coefficient 26 times
        // intensity 0.5 is 13 from the gamma probe but would be 0.5 from the linear one.
        linear.sh[i] = 1.0f;
        gamma.sh[i] = float(i);
    }
    settings->SetAmbientProbes(linear, gamma);
    const SphericalHarmonicsL2 custom = probeOf(kAmbientCustom, sky, equator, ground, 0.5f);
    EXPECT_FLOAT_EQ(13.0f, custom.sh[26]);
    SphericalHarmonicsL2 zero;
    EXPECT_EQ(zero, probeOf(kAmbientCustom, sky, equator, ground, 0.0f));
    // Skybox mode with a material takes the stored probe too.
    ScopedObject<Orvex::Material> sky_material;
    settings->SetSkyboxMaterial(sky_material.object);
    EXPECT_FLOAT_EQ(13.0f, probeOf(kAmbientSkybox, sky, equator, ground, 0.5f).sh[26]);
    // The material is destroyed at the end of this test, before the settings, so the settings must
    // let go of it first.
    settings->SetSkyboxMaterial(nullptr);
}

TEST_F(RenderSettingsTest, AmbientColoursUploadScaledAndTheFixedFunctionOneHalved)
{
    settings->SetAmbient(kAmbientTrilight, ColorRGBAf(0.4f, 0.2f, 0.1f, 1), ColorRGBAf(0.2f, 0.2f, 0.2f, 1),
                         ColorRGBAf(0.1f, 0.1f, 0.1f, 1), 0.5f);
    // The intensity 0.5 scales alpha along with the colour, so sky (0.4, 0.2, 0.1, 1) is uploaded
    // as (0.2, 0.1, 0.05, 0.5). The fixed-function colour is half of that again: (0.1, 0.05,
    // 0.025, 0.25).
    settings->UploadAmbientColors();
    ExpectVector(Vector4f(0.2f, 0.1f, 0.05f, 0.5f), Builtin("orvex_AmbientSky"), "sky");
    ExpectVector(Vector4f(0.1f, 0.1f, 0.1f, 0.5f), Builtin("orvex_AmbientEquator"), "equator");
    ExpectVector(Vector4f(0.05f, 0.05f, 0.05f, 0.5f), Builtin("orvex_AmbientGround"), "ground");
    const ColorRGBAf& fixedFunction = device.ambient;
    ExpectVector(Vector4f(0.1f, 0.05f, 0.025f, 0.25f),
                 Vector4f(fixedFunction.r, fixedFunction.g, fixedFunction.b, fixedFunction.a), "fixed-function ambient");
    const ColorRGBAf scaled = settings->GetScaledAmbientSkyColor();
    EXPECT_FLOAT_EQ(0.2f, scaled.r);
    EXPECT_FLOAT_EQ(0.5f, scaled.a);
}

TEST_F(RenderSettingsTest, ApplyAllRefreshesLightsAndHandsOverTheDefaultReflection)
{
    ASSERT_NE(nullptr, GetReflectionProbesPtr()) << "made by the class initialisation";
    Light& spot = MakeLight("spot", kLightSpot);
    ScopedObject<Texture> cookie(ClassNameToID("Texture2D"));
    ScopedObject<Texture> custom(ClassNameToID("Cubemap"));
    settings->SetSpotCookie(cookie.object);
    settings->SetDefaultReflection(1, custom.object, nullptr, 0.75f, 128, 1);
    settings->OnAfterLoad(1);
    // From here on the context holds these settings. The two calls that follow differ in bit 0 of
    // their argument alone, so the spot light's change of texture is down to that bit.
    SetManagerInContext(kRenderSettings, settings);
    settings->OnAfterLoad(1);
    EXPECT_NE(cookie.object, spot.GetLightTexture()) << "bit 0 set: lights are not refreshed";
    settings->OnAfterLoad(0);
    EXPECT_EQ(cookie.object, spot.GetLightTexture()) << "the scene's cookie for a spot light without its own";
    EXPECT_EQ(custom->GetInstanceID(), GetReflectionProbesPtr()->GetDefaultReflection().cubemap);
    EXPECT_FLOAT_EQ(0.75f, GetReflectionProbesPtr()->GetDefaultReflection().intensity);
    // The custom cubemap stays set while the mode goes from 1 to 0. Mode 0 takes the generated
    // reflection, which is null, so the id must drop to 0 and not fall back to the custom one.
    settings->SetDefaultReflection(0, custom.object, nullptr, 0.75f, 128, 1);
    settings->OnAfterLoad(1);
    EXPECT_EQ(0, GetReflectionProbesPtr()->GetDefaultReflection().cubemap) << "no generated reflection";
    // TearDown destroys the settings, so the context must not keep pointing at them.
    SetManagerInContext(kRenderSettings, nullptr);
}

TEST_F(RenderSettingsTest, TheSunIsTheSetLightElseTheMainDirectionalOne)
{
    EXPECT_EQ(nullptr, settings->GetSunLight());
    Light& dim = MakeLight("dim", kLightDirectional);
    dim.SetIntensity(0.5f);
    Light& bright = MakeLight("bright", kLightDirectional);
    bright.SetIntensity(2.0f);
    // The point light is the brightest of the three at 8, which shows that the choice is made
    // among directional lights. Of those, 2.0 beats 0.5 until SetSun names the dim one.
    Light& point = MakeLight("point", kLightPoint);
    point.SetIntensity(8.0f);
    EXPECT_EQ(&bright, settings->GetSunLight());
    settings->SetSun(&dim);
    EXPECT_EQ(&dim, settings->GetSunLight());
}

// Fills an object with values that can be told apart, so that fields swapped or lost in storage
// show up; the linear and gamma probes use different factors for this reason. The storage tests
// repeat fog mode 2, intensity 0.8 and ground red 0.05 as literals, so change them together.
RenderSettings& Filled(RenderSettings& s)
{
    s.SetFog(true, 2, ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), 0.05f, 3.0f, 40.0f);
    s.SetAmbient(kAmbientTrilight, ColorRGBAf(0.5f, 0.4f, 0.3f, 1), ColorRGBAf(0.2f, 0.1f, 0.1f, 1),
                 ColorRGBAf(0.05f, 0.04f, 0.03f, 1), 0.8f);
    SphericalHarmonicsL2 linear, gamma;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
    {
        linear.sh[i] = float(i) * 0.5f;
        gamma.sh[i] = float(i) * 0.25f;
    }
    s.SetAmbientProbes(linear, gamma);
    s.SetHaloStrength(0.3f);
    s.SetFlareStrength(0.7f);
    s.SetFlareFadeSpeed(5.0f);
    s.SetDefaultReflection(1, nullptr, nullptr, 0.6f, 256, 3);
    return s;
}

TEST_F(RenderSettingsTest, EveryReaderReadsBackWhatWasWritten)
{
    Filled(*settings);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*settings, 0);
    const TypeTree tree = ObjectTypeTree(*settings);
    EXPECT_EQ(6, tree.Root()->m_Version);
    const std::vector<uint8_t> original(bytes.begin(), bytes.end());
    // Rewriting the object that was read and comparing the bytes covers all the stored fields at
    // once; the two getters below only add a readable check.
    for (Reader reader : kAllReaders)
    {
        ScopedObject<RenderSettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        const dynamic_array<uint8_t> again = orvex::test::WriteObjectBytes(*read, 0);
        EXPECT_EQ(original, std::vector<uint8_t>(again.begin(), again.end())) << ReaderName(reader);
        EXPECT_EQ(2, read->GetFogMode()) << ReaderName(reader);
        EXPECT_FLOAT_EQ(0.8f, read->GetAmbientIntensity()) << ReaderName(reader);
    }
    // The type tree: the stored names and types, flags on the scene-only fields.
    std::vector<std::string> names, flagged;
    for (TypeTreeIterator child = tree.Root().FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        names.push_back(child.GetFieldName());
        // Collected in stored order, so the comparison below also fails if flagged fields trade
        // places.
        if ((child->m_MetaFlags & 0x800u) != 0)
            flagged.push_back(child.GetFieldName());
    }
    ASSERT_EQ(26u, names.size());
    EXPECT_EQ("m_Fog", names[0]);
    EXPECT_EQ("m_AmbientProbeInGamma", names[23]);
    EXPECT_EQ("m_Sun", names[25]);
    EXPECT_EQ((std::vector<std::string>{"m_Fog", "m_FogColor", "m_FogMode", "m_FogDensity", "m_LinearFogStart",
                                        "m_LinearFogEnd", "m_SkyboxMaterial", "m_CustomReflection",
                                        "m_GeneratedSkyboxReflection"}),
              flagged);
    TypeTreeIterator probe = tree.Root().FirstChild();
    // Twenty-two steps from the first child reach index 22, the field just before
    // m_AmbientProbeInGamma.
    for (int i = 0; i < 22; ++i)
        probe = probe.NextSibling();
    EXPECT_STREQ("SphericalHarmonicsL2", probe.GetTypeName());
    EXPECT_STREQ("sh[ 0]", probe.FirstChild().GetFieldName());
    EXPECT_STREQ("sh[26]", probe.LastChild().GetFieldName());
}

// The layout of an older scene: the fields that changed, under the class's name.
struct OldRenderSettings
{
    DECLARE_SERIALIZE(RenderSettings)
    int version = 1;
    int ambientMode = kAmbientTrilight;
    ColorRGBAf ambient = ColorRGBAf(0.2f, 0.3f, 0.4f, 1);
    ColorRGBAf equator = ColorRGBAf(0.6f, 0.6f, 0.6f, 1);
    float intensity = 0.5f;
    float reflection = 0.25f;
    SphericalHarmonicsL2 probe;
};

template<class TransferFunction>
void OldRenderSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(static_cast<int16_t>(version));
    // Version 1 had a single ambient colour under another name. The equator is written for that
    // version too, with a different value, so the test can see that the upgrade ignores it.
    if (version <= 1)
        transfer.Transfer(ambient, "m_Ambient");
    else
        transfer.Transfer(ambient, "m_AmbientSkyColor");
    transfer.Transfer(equator, "m_AmbientEquatorColor");
    // The older name is used for every version here, 6 included, so the reader has to map it to
    // the ambient intensity in each case.
    transfer.Transfer(intensity, "m_AmbientSkyboxAmount");
    transfer.Transfer(ambientMode, "m_AmbientMode");
    transfer.Transfer(reflection, "m_ReflectionIntensity");
    transfer.Transfer(probe, "m_AmbientProbe");
}

TEST_F(RenderSettingsTest, OlderScenesAreUpgradedByVersion)
{
    struct Case
    {
        // Green tells the colours apart: 0.3 is the stored sky, 0.6 the stored equator. Version 1
        // turns trilight into flat and spreads 0.3 over all three colours. Version 2 keeps its
        // trilight colours. Version 4 in flat mode takes its sky from the equator, 0.6. Versions 5
        // and 6 keep what they stored.
        int version;
        int mode;
        int expectMode;
        ColorRGBAf expectSky;
        ColorRGBAf expectEquator;
        bool gammaCopied;
    } cases[] = {
        {1, kAmbientTrilight, kAmbientFlat, ColorRGBAf(0.2f, 0.3f, 0.4f, 1), ColorRGBAf(0.2f, 0.3f, 0.4f, 1), true},
        {2, kAmbientTrilight, kAmbientTrilight, ColorRGBAf(0.2f, 0.3f, 0.4f, 1), ColorRGBAf(0.6f, 0.6f, 0.6f, 1), true},
        {4, kAmbientFlat, kAmbientFlat, ColorRGBAf(0.6f, 0.6f, 0.6f, 1), ColorRGBAf(0.6f, 0.6f, 0.6f, 1), false},
        {5, kAmbientFlat, kAmbientFlat, ColorRGBAf(0.2f, 0.3f, 0.4f, 1), ColorRGBAf(0.6f, 0.6f, 0.6f, 1), false},
        {6, kAmbientFlat, kAmbientFlat, ColorRGBAf(0.2f, 0.3f, 0.4f, 1), ColorRGBAf(0.6f, 0.6f, 0.6f, 1), false},
    };
    for (const Case& c : cases)
    {
        OldRenderSettings old;
        old.version = c.version;
        old.ambientMode = c.mode;
        // The old layout has no gamma probe, so a 2 found there later can only have come from this
        // linear one.
        old.probe.sh[4] = 2.0f;
        const dynamic_array<uint8_t> bytes = WriteValueBytes(old);
        const TypeTree tree = ValueTypeTree(old);
        for (Reader reader : {Reader::Converting})
        {
            ScopedObject<RenderSettings> read;
            ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << c.version;
            EXPECT_EQ(c.expectMode, read->GetAmbientMode()) << c.version;
            EXPECT_FLOAT_EQ(c.expectSky.g, read->GetAmbientSkyColor().g) << c.version;
            EXPECT_FLOAT_EQ(c.expectEquator.g, read->GetAmbientEquatorColor().g) << c.version;
            if (c.version == 1)
            {
                // The old layout stores no ground colour; the 0.3 comes from version 1's single
                // colour.
                EXPECT_FLOAT_EQ(0.3f, read->GetAmbientGroundColor().g);
            }
            // Intensities were stored linear before version 6 (gamma colour
            // space here: only the reflection's is converted).
            EXPECT_FLOAT_EQ(0.5f, read->GetAmbientIntensity()) << c.version << " (renamed field)";
            EXPECT_FLOAT_EQ(c.version <= 5 ? LinearToGammaSpace(0.25f) : 0.25f, read->GetReflectionIntensity())
                << c.version;
            // Sends the upgraded object through the current layout before its probe is read, so
            // the upgrade must have reached the stored fields. Custom mode with intensity 1 then
            // yields the stored coefficient unscaled.
            const dynamic_array<uint8_t> again = orvex::test::WriteObjectBytes(*read, 0);
            ScopedObject<RenderSettings> current;
            ReadObjectBytes(*current, again, ObjectTypeTree(*read), Reader::Stream);
            current->SetAmbient(kAmbientCustom, ColorRGBAf(), ColorRGBAf(), ColorRGBAf(), 1.0f);
            current->OnAfterLoad(1);
            // Stored before version 3: the gamma probe is the linear one.
            EXPECT_FLOAT_EQ(c.gammaCopied ? 2.0f : 0.0f, current->GetAmbientProbe().sh[4])
                << c.version << " (gamma colour space reads the gamma probe)";
        }
    }
}

// The file road: stored scenes of every version, in both byte orders, read
// back by the serialized file (the converting reader for older versions).
TEST_F(RenderSettingsTest, StoredScenesOfEveryVersionInBothByteOrdersReadBack)
{
    for (bool bigEndian : {false, true})
        for (int version : {1, 2, 4, 5, 6})
        {
            SCOPED_TRACE(std::to_string(version) + (bigEndian ? " big-endian" : " little-endian"));
            orvex::test::SerializedFileWriter writer(15, bigEndian);
            ScopedObject<RenderSettings> current;
            if (version == 6)
            {
                Filled(*current);
                writer.AddObject(*current, 1);
            }
            else
            {
                OldRenderSettings old;
                old.version = version;
                old.ambientMode = kAmbientFlat;
                TypeTree tree = ValueTypeTree(old);
                dynamic_array<uint8_t> bytes = WriteValueBytes(old);
                // AddRawObject is given finished bytes, so the test itself must turn them round
                // for a big-endian file. The type tree supplies the width of each field, without
                // which the swap could not be done.
                if (bigEndian)
                {
                    ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(tree, bytes.data(), bytes.size()));
                }
                writer.AddRawObject(1, RenderSettings::kClassID, std::vector<uint8_t>(bytes.begin(), bytes.end()));
                // Stores the old layout with the file, which is what lets the reader match the
                // fields by name.
                writer.SetTypeTree(RenderSettings::kClassID, tree);
            }
            ScopedObject<RenderSettings> read;
            ASSERT_EQ(0, orvex::test::ReadBackFromFile(writer, "render_settings.assets", 1, *read));
            if (version == 6)
            {
                EXPECT_EQ(2, read->GetFogMode());
                EXPECT_FLOAT_EQ(0.8f, read->GetAmbientIntensity());
                EXPECT_FLOAT_EQ(0.05f, read->GetAmbientGroundColor().r);
            }
            else
            {
                EXPECT_EQ(kAmbientFlat, read->GetAmbientMode());
                // Version 1's single colour is all three; from version 2 on
                // a flat scene older than 5 takes the equator's.
                EXPECT_FLOAT_EQ(version <= 4 && version > 1 ? 0.6f : 0.3f, read->GetAmbientSkyColor().g);
                EXPECT_FLOAT_EQ(0.5f, read->GetAmbientIntensity());
                EXPECT_FLOAT_EQ(LinearToGammaSpace(0.25f), read->GetReflectionIntensity());
            }
        }
}

TEST_F(RenderSettingsTest, TheReferenceVisitorSeesTheSixReferences)
{
    ScopedObject<Orvex::Material> material;
    settings->SetSkyboxMaterial(material.object);
    Light& sun = MakeLight("sun", kLightDirectional);
    settings->SetSun(&sun);
    const std::vector<InstanceID> seen = VisitedReferences(*settings);
    // Two references are set, yet six must be seen: the visitor also reports the empty ones. This
    // keeps the positions fixed, with the skybox at 0 and the sun at 5.
    ASSERT_EQ(6u, seen.size()) << "skybox, halo, cookie, two reflections, sun";
    EXPECT_EQ(material->GetInstanceID(), seen[0]);
    EXPECT_EQ(sun.GetInstanceID(), seen[5]);
    // The scoped material goes away before the settings do.
    settings->SetSkyboxMaterial(nullptr);
}

TEST(RenderSettingsClass, TheRegisteredClassMakesTheLightListAndTheProbeManager)
{
    // The test program registers every class at start: the class callbacks ran.
    EXPECT_NE(nullptr, GetLightManagerPtr());
    EXPECT_NE(nullptr, GetReflectionProbesPtr());
    EXPECT_NE(nullptr, FindClassInfo(RenderSettings::kClassID));
    EXPECT_FALSE(IsPlaceholderClass(RenderSettings::kClassID));
}
}

// The shadow rules that need no rendering: keywords, what the device and
// quality level allow, cascade splits, map sizes, formats, the memory fit,
// the fade vector and the cascade values the collection and receivers read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowCollection.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/RenderTextureCaps.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Each test here edits the one quality level, the graphics caps or the device stats, calls a
// shadow rule and checks its answer. The rules read their inputs from global state, so the fixture
// installs its own quality settings and recording device, and takes both out again in TearDown.
class ShadowRulesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        quality = std::make_unique<ScopedObject<QualitySettings>>();
        // The manager context gets a raw pointer while `quality` keeps ownership. The object must
        // therefore stay alive until TearDown has cleared the context slot.
        SetManagerInContext(kQualitySettings, quality->object);
        (*quality)->GetLevels().assign(1, QualitySettings::GetDefaultLevel(5));
        (*quality)->SetCurrentIndex(0);
        SetGfxDevice(&device);
        // The keyword set lives in global shader state and outlasts the fixture, so the tests that
        // switch shadow keywords would otherwise leak them into later tests.
        keywordsBefore = GetGlobalShaderState().globalKeywords;
    }
    void TearDown() override
    {
        GetGlobalShaderState().globalKeywords = keywordsBefore;
        SetGfxDevice(nullptr);
        // The context slot is cleared before `quality.reset()`, so no lookup can reach a destroyed
        // object. The base fixture goes last, the reverse of SetUp.
        SetManagerInContext(kQualitySettings, nullptr);
        quality.reset();
        SceneTest::TearDown();
    }
    // Returns the level that SetUp made current, by reference, so an edit takes effect in the next
    // rule call without reinstalling anything.
    QualitySettings::QualityLevel& Level() { return (*quality)->GetLevels()[0]; }
    // Turns the enabled shadow keywords into one string, so a single comparison catches missing
    // and surplus keywords alike. It tests eight consecutive indices from kKeywordShadowsOff, so
    // kNames must stay in the order of those constants. Names are joined by one space with none in
    // front, as in "SCREEN SOFT".
    static std::string ShadowKeywords()
    {
        static const char* const kNames[8] = {"OFF", "DEPTH", "SCREEN", "CUBE", "SOFT", "SPLIT_SPHERES", "NATIVE",
                                              "SINGLE_CASCADE"};
        std::string out;
        for (int k = 0; k < 8; ++k)
            if (GetGlobalShaderState().globalKeywords.IsEnabled(kKeywordShadowsOff + k))
                out += std::string(out.empty() ? "" : " ") + kNames[k];
        return out;
    }
    static Vector4f Vector(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVector(name, index)) << name;
        // A failed EXPECT does not leave the function, and ASSERT cannot be used where a value is
        // returned. An unknown name thus fails the test and yields a default vector instead of
        // reading at index -1.
        return index >= 0 ? GetGfxDevice().GetBuiltinParamValues().GetVector(index) : Vector4f();
    }
    static Matrix4x4f Matrix(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinMatrix(name, index)) << name;
        return index >= 0 ? GetGfxDevice().GetBuiltinParamValues().GetMatrix(index) : Matrix4x4f();
    }

    RenderTextureCapsScope caps;
    std::unique_ptr<ScopedObject<QualitySettings>> quality;
    RecordingGfxDevice device;
    ShaderKeywordSet keywordsBefore;
};

TEST_F(ShadowRulesTest, KeywordTable)
{
    struct Case
    {
        int lightType, shadowType;
        bool screen, soft, native, screenSpace;
        int projection;
        const char* expected;
    };
    // Neighbouring rows isolate one input. Rows four and five differ in screenSpace alone, and
    // NATIVE disappears when it is true; row six drops the screen flag and NATIVE is back under
    // DEPTH. Row three has shadow type 2 but soft false and gets no SOFT, so the flag decides and
    // not the type. SPLIT_SPHERES needs both the screen path and projection 1: the spot and point
    // rows with projection 1 lack it.
    const Case cases[] = {
        {kLightDirectional, 1, true, false, false, true, 1, "SCREEN SPLIT_SPHERES"},
        {kLightDirectional, 2, true, true, false, true, 1, "SCREEN SOFT SPLIT_SPHERES"},
        {kLightDirectional, 2, true, false, false, true, 0, "SCREEN"},
        {kLightDirectional, 1, true, false, true, false, 0, "SCREEN NATIVE"},
        {kLightDirectional, 1, true, false, true, true, 0, "SCREEN"},
        {kLightDirectional, 1, false, false, true, true, 0, "DEPTH NATIVE"},
        {kLightDirectional, 0, false, false, false, false, 1, "DEPTH"},
        {kLightSpot, 2, false, true, true, true, 1, "DEPTH SOFT NATIVE"},
        {kLightSpot, 1, false, false, false, false, 1, "DEPTH"},
        {kLightPoint, 2, false, true, true, true, 1, "CUBE SOFT"},
        {kLightPoint, 1, false, false, false, false, 1, "CUBE"},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().hasNativeShadowMap = c.native;
        GetGraphicsCaps().hasScreenSpaceShadows = c.screenSpace;
        Level().shadowProjection = c.projection;
        // Starts each row without the previous row's keywords. SINGLE_CASCADE is then switched on
        // by hand, to show that SetShadowKeywords leaves it alone.
        SetShadowsOff(GetGlobalShaderState());
        GetGlobalShaderState().globalKeywords.Enable(kKeywordShadowsSingleCascade);
        SetShadowKeywords(GetGlobalShaderState(), c.lightType, c.shadowType, c.screen, c.soft);
        // The single-cascade keyword belongs to the cascade values: kept.
        EXPECT_EQ(std::string(c.expected) + " SINGLE_CASCADE", ShadowKeywords())
            << "light " << c.lightType << " type " << c.shadowType << " screen " << c.screen;
    }
    // The last row left SINGLE_CASCADE on, so getting plain "OFF" proves that SetShadowsOff
    // removes that keyword too.
    SetShadowsOff(GetGlobalShaderState());
    EXPECT_EQ("OFF", ShadowKeywords());
}

// The steps build on each other: after a denial the setting behind it is put back before the next
// check that needs it, so that each FALSE has one cause.
TEST_F(ShadowRulesTest, WhatTheDeviceAndQualityLevelAllow)
{
    EXPECT_TRUE(ShadowsPossible(true));
    EXPECT_TRUE(SoftShadowsPossible());
    // A distance of zero separates the two forms: the argument true makes the distance count,
    // while false ignores it. Soft shadows need a distance as well.
    Level().shadowDistance = 0.0f;
    EXPECT_TRUE(ShadowsPossible(false));
    EXPECT_FALSE(ShadowsPossible(true));
    EXPECT_FALSE(SoftShadowsPossible()) << "no distance";
    Level().shadowDistance = 50.0f;
    Level().shadows = 1;
    EXPECT_TRUE(ShadowsPossible(true));
    EXPECT_FALSE(SoftShadowsPossible()) << "hard only";
    Level().shadows = 2;
    GetGraphicsCaps().disableSoftShadows = true;
    EXPECT_FALSE(SoftShadowsPossible());
    Level().shadows = 0;
    EXPECT_FALSE(ShadowsPossible(false));
    // Shadows are allowed again at the quality level, which leaves the lack of render textures as
    // the reason for the last refusal.
    Level().shadows = 2;
    GetGraphicsCaps().renderTexturesSupported = false;
    EXPECT_FALSE(ShadowsPossible(false)) << "no render textures";
}

// A split is near + fraction x (far - near). With planes 1 and 101 the range is 100, so the
// fraction 0.25 gives 26, and 0.1, 0.3 and 0.6 give 11, 31 and 61. For n cascades there are n + 1
// boundaries, which is why both arrays hold five entries.
TEST_F(ShadowRulesTest, CascadeSplitsFollowTheQualityFractions)
{
    Level().shadowCascade2Split = 0.25f;
    Level().shadowCascade4Split = Vector3f(0.1f, 0.3f, 0.6f);
    float splits[5], fractions[5];
    ComputeCascadeSplits(1, splits, fractions, 1.0f, 101.0f);
    EXPECT_FLOAT_EQ(1.0f, splits[0]);
    EXPECT_FLOAT_EQ(101.0f, splits[1]);
    EXPECT_FLOAT_EQ(0.0f, fractions[0]);
    EXPECT_FLOAT_EQ(1.0f, fractions[1]);
    ComputeCascadeSplits(2, splits, fractions, 1.0f, 101.0f);
    EXPECT_FLOAT_EQ(26.0f, splits[1]);
    EXPECT_FLOAT_EQ(101.0f, splits[2]);
    ComputeCascadeSplits(4, splits, fractions, 1.0f, 101.0f);
    const float expected[5] = {1.0f, 11.0f, 31.0f, 61.0f, 101.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(expected[i], splits[i]) << i;
    EXPECT_FLOAT_EQ(0.6f, fractions[3]);
}

// Pins the map size for each light type against view size, covered rectangle, quality shift, video
// memory and device limits.
TEST_F(ShadowRulesTest, MapSizeTable)
{
    struct Case
    {
        const char* what;
        int lightType;
        int width, height;
        // In fractions of the view: a width of 0.1 on a view 1000 wide covers 100 pixels.
        Rectf rect;
        int shift;
        float videoMB;
        int maxTexture, maxCube;
        int expected;
    };
    const Rectf full(0, 0, 1, 1);
    // Several rows change one input of another row. The first two differ only in video memory, and
    // going from 1024 to 256 MB takes 4096 down to 2048. The point row with a cube limit of 256
    // returns 256 although 2D textures may be 4096, so cubes obey their own limit. An empty
    // rectangle still gives 16 and never a zero-sized map.
    const Case cases[] = {
        {"directional, high, 1 GB", kLightDirectional, 1136, 640, full, 1, 1024, 4096, 1024, 4096},
        {"directional, 256 MB", kLightDirectional, 1136, 640, full, 1, 256, 4096, 1024, 2048},
        {"directional, device limit", kLightDirectional, 1136, 640, full, 0, 1024, 1024, 1024, 1024},
        {"directional, tiny view", kLightDirectional, 4, 4, full, 3, 1024, 4096, 1024, 32},
        {"spot, 10 % of 1000, low", kLightSpot, 1000, 500, Rectf(0, 0, 0.1f, 0.1f), 3, 1024, 4096, 1024, 32},
        {"spot, tiny rectangle", kLightSpot, 1000, 500, Rectf(0, 0, 0.001f, 0.001f), 0, 1024, 4096, 1024, 16},
        {"spot, cap below 480 MB", kLightSpot, 2000, 2000, full, 0, 256, 4096, 1024, 1024},
        {"spot, cap 2048", kLightSpot, 2000, 2000, full, 0, 1024, 4096, 1024, 2048},
        {"point, cube limit", kLightPoint, 2000, 2000, full, 0, 1024, 4096, 256, 256},
        {"point, below 480 MB", kLightPoint, 2000, 2000, full, 0, 256, 4096, 4096, 512},
        {"point, tiny", kLightPoint, 1000, 1000, Rectf(0, 0, 0.0f, 0.0f), 0, 1024, 4096, 1024, 16},
        {"point, half screen", kLightPoint, 1000, 1000, Rectf(0, 0, 0.3f, 0.2f), 0, 1024, 4096, 1024, 512},
        {"area", kLightArea, 1000, 1000, full, 0, 1024, 4096, 1024, 128},
    };
    for (const Case& c : cases)
    {
        // Each row sets all three caps itself, so rows can be added or reordered freely.
        GetGraphicsCaps().videoMemoryMB = c.videoMB;
        GetGraphicsCaps().maxTextureSize = c.maxTexture;
        GetGraphicsCaps().maxCubeMapSize = c.maxCube;
        EXPECT_EQ(c.expected, ComputeShadowMapSize(c.lightType, c.width, c.height, c.rect, c.shift)) << c.what;
    }
}

// Directional and spot lights take the native format when there is one and plain depth otherwise.
// Point lights need a cube target and a colour format, and -1 means that no map can be made.
TEST_F(ShadowRulesTest, MapFormats)
{
    GraphicsCaps& c = GetGraphicsCaps();
    c.hasNativeShadowMap = true;
    EXPECT_EQ(RenderTexture::kFormatShadowMap, ChooseShadowMapFormat(kLightDirectional));
    EXPECT_EQ(RenderTexture::kFormatShadowMap, ChooseShadowMapFormat(kLightSpot));
    c.hasNativeShadowMap = false;
    EXPECT_EQ(RenderTexture::kFormatDepth, ChooseShadowMapFormat(kLightSpot));

    c.hasRenderToCubemap = false;
    EXPECT_EQ(-1, ChooseShadowMapFormat(kLightPoint)) << "no cube targets";
    c.hasRenderToCubemap = true;
    // Starts with none of the accepted float formats. The steps below switch them on from least to
    // most preferred while the earlier ones stay supported, so each new answer proves a
    // preference: RFloat over RGFloat over RHalf.
    for (int f : {12, 14, 15})
        c.renderTextureFormatSupported[f] = false;
    EXPECT_EQ(-1, ChooseShadowMapFormat(kLightPoint)) << "no float format and no 8-bit flag";
    c.renderTextureFormatSupported[RenderTexture::kFormatRHalf] = true;
    EXPECT_EQ(RenderTexture::kFormatRHalf, ChooseShadowMapFormat(kLightPoint));
    c.renderTextureFormatSupported[RenderTexture::kFormatRGFloat] = true;
    EXPECT_EQ(RenderTexture::kFormatRGFloat, ChooseShadowMapFormat(kLightPoint));
    c.renderTextureFormatSupported[RenderTexture::kFormatRFloat] = true;
    EXPECT_EQ(RenderTexture::kFormatRFloat, ChooseShadowMapFormat(kLightPoint));
    // The 8-bit flag wins even with all three float formats available. Once ARGB32 is gone the
    // answer is -1 and not RFloat, so the flag allows no fallback.
    c.use8BitCubeShadows = true;
    EXPECT_EQ(RenderTexture::kFormatARGB32, ChooseShadowMapFormat(kLightPoint));
    c.renderTextureFormatSupported[RenderTexture::kFormatARGB32] = false;
    EXPECT_EQ(-1, ChooseShadowMapFormat(kLightPoint)) << "8-bit cubes without ARGB32";
}

// The budget is 30 % of the video memory left after what is in use. Both sides halve until the map
// fits or has become too small to halve further.
TEST_F(ShadowRulesTest, MemoryFitHalvesAndAlwaysEnds)
{
    GraphicsCaps& c = GetGraphicsCaps();
    // Depth textures take only their depth surface: 2 bytes a texel.
    c.hasNativeShadowMap = false;
    c.hasDepthRenderTextures = true;
    struct Case
    {
        const char* what;
        float videoMB;
        uint64_t inUse;
        int width, height, format;
        bool cube;
        int expectedWidth, expectedHeight;
    };
    // A halving quarters the cost, so 32 MB becomes 8 MB and fits budgets of 30,720 and 12,288 KB.
    // With no budget at all, ten halvings take 4096 to 4, and nine take 4096 x 2048 to 8 x 4: the
    // shorter side ends the loop and the ratio survives. With 8 MB in use out of 1 MB the budget
    // is negative; wrapped to a large unsigned number it would have kept the full size. The cube
    // needs 26 MB against 19.2 MB, and 6.5 MB after one halving.
    const Case cases[] = {
        // 4096^2 x 2 bytes of depth = 32 MB, well within 30 % of 1 GB.
        {"fits", 1024, 0, 4096, 4096, RenderTexture::kFormatDepth, false, 4096, 4096},
        // 30 % of 100 MB = 30,720 KB: 32 MB halves once.
        {"one halving", 100, 0, 4096, 4096, RenderTexture::kFormatDepth, false, 2048, 2048},
        // Memory in use shrinks the budget: 100 MB - 60 MB leaves 12,288 KB.
        {"memory in use", 100, 60ull << 20, 4096, 4096, RenderTexture::kFormatDepth, false, 2048, 2048},
        {"zero budget ends below the limit", 0, 0, 4096, 4096, RenderTexture::kFormatDepth, false, 4, 4},
        {"negative budget, two cascades", 1, 8ull << 20, 4096, 2048, RenderTexture::kFormatDepth, false, 8, 4},
        // A 1024 cube of RFloat: 6 x 4 MB colour + 2 MB depth.
        {"cube", 64, 0, 1024, 1024, RenderTexture::kFormatRFloat, true, 512, 512},
    };
    for (const Case& k : cases)
    {
        c.videoMemoryMB = k.videoMB;
        device.GetFrameStats().renderTextureBytes = k.inUse;
        // The sizes are changed in place, so the call works on copies and the row stays intact.
        int w = k.width, h = k.height;
        FitShadowMapToMemory(w, h, k.format, k.cube);
        EXPECT_EQ(k.expectedWidth, w) << k.what;
        EXPECT_EQ(k.expectedHeight, h) << k.what;
    }
    device.GetFrameStats().renderTextureBytes = 0;
}

// x is one minus the strength, so 0.75 gives 0.25. y is the far plane over the last argument: 200
// / 50 = 4, and infinity for zero. z and w form a line over depth, z x depth + w.
TEST_F(ShadowRulesTest, FadeVectors)
{
    Camera& camera = MakeCamera("eye");
    camera.SetFarClipPlane(200.0f);
    Vector4f fade;
    // With zero as the last argument the line is flat, z = 0 and w = 1, so the fade is complete at
    // every depth, even though the argument before it is 50.
    ComputeShadowFade(camera, fade, 0.75f, 50.0f, 0.0f);
    EXPECT_FLOAT_EQ(0.25f, fade.x);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), fade.y);
    EXPECT_EQ(0.0f, fade.z);
    EXPECT_EQ(1.0f, fade.w);
    // The fade covers the last fifth of the distance, 10 of 50 units: the slope is 1 / 10 and the
    // offset -40 / 10.
    ComputeShadowFade(camera, fade, 1.0f, 50.0f, 50.0f);
    EXPECT_FLOAT_EQ(0.0f, fade.x);
    EXPECT_FLOAT_EQ(4.0f, fade.y);
    EXPECT_FLOAT_EQ(0.1f, fade.z);
    EXPECT_FLOAT_EQ(-4.0f, fade.w);
    // Depth 40 starts the fade, 50 ends it.
    EXPECT_NEAR(0.0f, 40.0f * fade.z + fade.w, 1e-5f);
    EXPECT_NEAR(1.0f, 50.0f * fade.z + fade.w, 1e-5f);
}

// Feeds in values that differ per cascade, so that a swapped index or component shows up in the
// values read back.
TEST_F(ShadowRulesTest, CascadeShaderValues)
{
    ShadowMapState state;
    const float splits[5] = {0.3f, 5.0f, 12.0f, 30.0f, 80.0f};
    std::copy(splits, splits + 5, state.splitDistances);
    Matrix4x4f matrices[4];
    for (int k = 0; k < 4; ++k)
    {
        // x carries the cascade's index and w the squared radius, 1, 4, 9 and 16.
        state.cascadeSpheres[k] = Vector4f(float(k), 1.0f, 2.0f, float((k + 1) * (k + 1)));
        // The first column gets the length 1 / (k + 1), which the scale check at the end relies
        // on. The translation written next sits in column 3 and does not affect it.
        matrices[k].SetScale(Vector3f(1.0f / float(k + 1), 1.0f, 1.0f));
        matrices[k].Get(0, 3) = float(k);
    }
    // Four comes last on purpose: the checks after the loop read what that call left on the
    // device.
    for (int count : {1, 2, 4})
    {
        state.cascadeCount = count;
        SetCascadeShaderValues(matrices, state, GetGlobalShaderState());
        EXPECT_EQ(count < 2, GetGlobalShaderState().globalKeywords.IsEnabled(kKeywordShadowsSingleCascade)) << count;
    }
    EXPECT_FLOAT_EQ(3.0f, Matrix("_World2Shadow3").Get(0, 3));
    EXPECT_FLOAT_EQ(1.0f, Matrix("_World2Shadow1").Get(0, 3));
    // The five distances overlap in the two vectors: near holds entries 0 to 3 and far entries 1
    // to 4, so 30 is the near end and 80 the far end of the last cascade.
    const Vector4f nearSplits = Vector("_LightSplitsNear"), farSplits = Vector("_LightSplitsFar");
    EXPECT_FLOAT_EQ(0.3f, nearSplits.x);
    EXPECT_FLOAT_EQ(30.0f, nearSplits.w);
    EXPECT_FLOAT_EQ(5.0f, farSplits.x);
    EXPECT_FLOAT_EQ(80.0f, farSplits.w);
    EXPECT_FLOAT_EQ(2.0f, Vector("orvex_ShadowSplitSpheres2").x);
    const Vector4f radii = Vector("orvex_ShadowSplitSqRadii");
    EXPECT_FLOAT_EQ(1.0f, radii.x);
    EXPECT_FLOAT_EQ(16.0f, radii.w);
    // Scales: the first column's length of cascade 0 over that of cascade k.
    const Vector4f scales = Vector("orvex_ShadowCascadeScales");
    EXPECT_FLOAT_EQ(1.0f, scales.x);
    // 1 / (1/2) = 2 for the second cascade, and 1 / (1/4) = 4 for the fourth.
    EXPECT_NEAR(2.0f, scales.y, 1e-4f);
    EXPECT_NEAR(4.0f, scales.w, 1e-4f);
}

// The expected values are subshader indices: 0 is the plain one and 1 the one carrying the filter
// tag.
TEST_F(ShadowRulesTest, CollectionUsesTheFilteredSubShaderOnlyForPossibleSoftShadows)
{
    Orvex::Material* both = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Test/Collect\" { SubShader { Pass { } }"
        " SubShader { Tags { \"ShadowmapFilter\" = \"PCF_5x5\" } Pass { } } }",
        0);
    Orvex::Material* plainOnly =
        Orvex::Material::CreateMaterialFromShaderText("Shader \"Test/CollectPlain\" { SubShader { Pass { } } }", 0);
    const Shader& shader = *both->GetShader();
    struct Case
    {
        const char* what;
        int shadowType, level, qualityShadows;
        int expected;
    };
    // The first row meets all conditions and each of the others breaks one. Levels 30 and 29 mark
    // the boundary, which is inclusive; quality value 1 allows hard shadows only.
    const Case cases[] = {
        {"soft, level 30", 2, 30, 2, 1},
        {"hard never filters", 1, 50, 2, 0},
        {"soft below level 30", 2, 29, 2, 0},
        {"soft shadows not possible", 2, 50, 1, 0},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().shaderLevel = c.level;
        Level().shadows = c.qualityShadows;
        EXPECT_EQ(c.expected, ChooseCollectionSubShader(shader, c.shadowType)) << c.what;
    }
    // Restores the conditions under which filtering was chosen above, so the 0 can come only from
    // the shader having no tagged subshader.
    GetGraphicsCaps().shaderLevel = 30;
    Level().shadows = 2;
    EXPECT_EQ(0, ChooseCollectionSubShader(*plainOnly->GetShader(), 2)) << "no filtered subshader";
}
}

/*
 * Checks three decisions taken before a draw: which lightmap keywords and textures are set, which
 * subshader of a replacement shader is used, and whether a pass may run at the current quality
 * level. The fixture installs a recording device, so a test calls a setup function and then reads
 * the result back from the device's builtin parameters or from the global keyword set. Both are
 * shared state, which is why the fixture resets the keywords around each test and the lightmap
 * test prepares them again before each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
class DrawSetupTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        GetGlobalShaderState().globalKeywords.Reset();
    }
    // The base teardown and CleanupShaders run while the recording device is still installed. The
    // device is detached last, but before the fixture is destroyed, because the global pointer
    // refers to a member of this object.
    void TearDown() override
    {
        GetGlobalShaderState().globalKeywords.Reset();
        SceneTest::TearDown();
        CleanupShaders();
        SetGfxDevice(nullptr);
    }
    // The support check is a non-fatal EXPECT, so a shader that fails it is still returned and the
    // test goes on; the shader text in the message tells which one it was.
    Shader& MakeShader(const char* text)
    {
        Shader& shader = *static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
        shader.SetScript(text);
        EXPECT_TRUE(shader.IsSupported()) << text;
        return shader;
    }
    // The enabled keywords among 13-19, by name.
    std::string LightmapKeywords()
    {
        std::string names;
        // Names are joined in ascending keyword number, so expected strings must list them in that
        // order, separated by single spaces.
        for (int k = 13; k <= 19; ++k)
            if (GetGlobalShaderState().globalKeywords.IsEnabled(k))
                names += std::string(names.empty() ? "" : " ") + GetShaderKeywordName(k);
        return names;
    }
    TextureID Bound(const char* name)
    {
        int index = 0;
        EXPECT_TRUE(FindBuiltinTexture(name, index)) << name;
        return device.GetBuiltinParamValues().textures[index].GetGivenHandle();
    }
    RecordingGfxDevice device;
};

TEST_F(DrawSetupTest, LightmapKeywordsAndTexturesFollowTheIndicesAndTheMode)
{
    ScopedObject<LightmapSettings> settings;
    ScopedObject<Texture> a(ClassNameToID("Texture2D")), b(ClassNameToID("Texture2D"));
    dynamic_array<LightmapData> maps(1);
    // The table has one entry, so 0 is its only valid baked index. Two different textures let the
    // checks notice if the direct and indirect slots were swapped.
    maps[0].m_Lightmap = a.object;
    maps[0].m_IndirectLightmap = b.object;
    settings->SetLightmaps(maps);
    settings->UpdateLightmapTextures();
    LightmapSettings::RealtimeTextures realtime;
    // The three ids are arbitrary but distinct, so each slot can be told from the others.
    realtime.textures[0].m_ID = 701;
    realtime.textures[1].m_ID = 702;
    realtime.textures[2].m_ID = 703;
    settings->SetRealtimeLightmapTextures(&realtime, 1);

    struct Case
    {
        uint32_t baked, realtime;
        int mode;
        // The mode picks the directional keyword only if at least one index refers to a lightmap:
        // with both at 0xFFFF, mode 2 still gives DIRLIGHTMAP_OFF. A baked index of 0xFFFE also
        // counts as not lightmapped.
        const char* keywords;
        // False means the baked slots are not compared, not that they must be empty.
        bool bakedBound;
        uint64_t dynamic, directionality, normal;  // 0: left as it was
    } cases[] = {
        {0xFFFF, 0xFFFF, 2, "LIGHTMAP_OFF DIRLIGHTMAP_OFF DYNAMICLIGHTMAP_OFF", false, 0, 0, 0},
        {0xFFFE, 0xFFFF, 1, "LIGHTMAP_OFF DIRLIGHTMAP_OFF DYNAMICLIGHTMAP_OFF", false, 0, 0, 0},
        {0, 0xFFFF, 0, "LIGHTMAP_ON DIRLIGHTMAP_OFF DYNAMICLIGHTMAP_OFF", true, 0, 0, 0},
        {0, 0xFFFF, 1, "LIGHTMAP_ON DIRLIGHTMAP_COMBINED DYNAMICLIGHTMAP_OFF", true, 0, 0, 0},
        {0, 0xFFFF, 2, "LIGHTMAP_ON DIRLIGHTMAP_SEPARATE DYNAMICLIGHTMAP_OFF", true, 0, 0, 0},
        {0xFFFF, 0, 0, "LIGHTMAP_OFF DIRLIGHTMAP_OFF DYNAMICLIGHTMAP_ON", false, 701, 0, 0},
        {0xFFFF, 0, 1, "LIGHTMAP_OFF DIRLIGHTMAP_COMBINED DYNAMICLIGHTMAP_ON", false, 701, 702, 0},
        {0xFFFF, 0, 2, "LIGHTMAP_OFF DIRLIGHTMAP_SEPARATE DYNAMICLIGHTMAP_ON", false, 701, 702, 703},
        // Past the table: the default entries (black baked, none realtime).
        {7, 9, 0, "LIGHTMAP_ON DIRLIGHTMAP_OFF DYNAMICLIGHTMAP_ON", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.baked) + "/" + std::to_string(c.realtime) + " mode " + std::to_string(c.mode));
        for (const char* name : {"orvex_Lightmap", "orvex_LightmapInd", "orvex_DynamicLightmap",
                                 "orvex_DynamicDirectionality", "orvex_DynamicNormal"})
        {
            int index = 0;
            ASSERT_TRUE(FindBuiltinTexture(name, index));
            // Clears what the previous case bound; otherwise an expected 0 could meet an old id
            // such as 701.
            device.GetBuiltinParamValues().textures[index].SetTexture(TextureID(), kTexDim2D, nullptr, nullptr);
        }
        // Switches on keywords from the tested range first, so a case passes only if
        // SetupLightmaps also disables those that do not belong to it.
        GetGlobalShaderState().globalKeywords.Enable(14);
        GetGlobalShaderState().globalKeywords.Enable(17);
        GetGlobalShaderState().globalKeywords.Enable(19);
        settings->SetLightmapsMode(c.mode);
        // The baked index sits in the low 16 bits and the realtime index in the high 16: 7 and 9
        // pack to 0x00090007.
        SetupLightmaps(settings.object, c.baked | c.realtime << 16);
        EXPECT_EQ(c.keywords, LightmapKeywords());
        if (c.bakedBound)
        {
            EXPECT_EQ(a->GetTextureID(), Bound("orvex_Lightmap"));
            EXPECT_EQ(b->GetTextureID(), Bound("orvex_LightmapInd"));
        }
        EXPECT_EQ(c.dynamic, Bound("orvex_DynamicLightmap").m_ID);
        EXPECT_EQ(c.directionality, Bound("orvex_DynamicDirectionality").m_ID);
        EXPECT_EQ(c.normal, Bound("orvex_DynamicNormal").m_ID);
    }
    // No settings: nothing is lightmapped.
    SetupLightmaps(nullptr, 0);
    EXPECT_EQ("LIGHTMAP_OFF DIRLIGHTMAP_OFF DYNAMICLIGHTMAP_OFF", LightmapKeywords());

    SetupLightmapDecodeValues(settings.object);
    int index = 0;
    ASSERT_TRUE(FindBuiltinVector("orvex_DynamicLightmap_HDR", index));
    EXPECT_FLOAT_EQ(5.0f, device.GetBuiltinParamValues().GetVector(index).x);
}

TEST_F(DrawSetupTest, ReplacementSubshadersByTag)
{
    Shader& own = MakeShader("Shader \"Test/Own\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { } } }");
    Shader& untagged = MakeShader("Shader \"Test/Untagged\" { SubShader { Pass { } } }");
    // Opaque comes second on purpose: a match on it gives 1, which differs from the 0 returned
    // when no tag is asked for.
    Shader& replacement = MakeShader("Shader \"Test/Replace\" {"
                                     " SubShader { Tags { \"RenderType\" = \"Transparent\" } Pass { } }"
                                     " SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { } } }");
    const int tag = Prismel::GetShaderTagID("RenderType");
    const int transparent = Prismel::GetShaderTagID("Transparent");
    struct Case
    {
        const char* what;
        const Shader* shader;
        const Shader* replacement;
        // A value of -1 means the value is taken from the object's own shader; any other value
        // overrides it, so `own`, though Opaque, gets subshader 0 when Transparent is passed. An
        // expected -1 means no subshader matches.
        int tag, value, expected;
    } cases[] = {
        {"no replacement", &own, nullptr, tag, -1, own.GetActiveSubShaderIndex()},
        {"no tag", &own, &replacement, -1, -1, 0},
        {"own tag looked up", &own, &replacement, tag, -1, 1},
        {"given value", &own, &replacement, tag, transparent, 0},
        {"own shader lacks the tag", &untagged, &replacement, tag, -1, -1},
        {"no subshader has the value", &own, &replacement, tag, Prismel::GetShaderTagID("Fur"), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, GetReplacementSubShaderIndex(*c.shader, c.replacement, c.tag, c.value)) << c.what;
}

TEST_F(DrawSetupTest, PassesThatRequireSoftVegetationFollowTheQualityLevel)
{
    ScopedObject<QualitySettings> quality;
    SetManagerInContext(kQualitySettings, quality.object);
    quality->GetLevels().assign(1, QualitySettings::GetDefaultLevel(0));
    quality->SetCurrentIndex(0);
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Test/Two\" { SubShader { Pass { } Pass { Tags { \"RequireOptions\" = \"SoftVegetation\" } } } }", 0);
    for (bool soft : {false, true})
    {
        // The level is edited in place, and the checks below must see the change without the
        // current index being set again.
        quality->GetLevels()[0].softVegetation = soft;
        EXPECT_EQ(soft, IsSoftVegetationEnabled());
        EXPECT_TRUE(CheckPassQualityRequirements(0, *material)) << "no requirement";
        EXPECT_EQ(soft, CheckPassQualityRequirements(1, *material));
        // The shader has two passes, so index 5 is out of range and counts as having no
        // requirement.
        EXPECT_TRUE(CheckPassQualityRequirements(5, *material)) << "a pass that is not there";
    }
    // Unregisters the manager while `quality` is still in scope, so the context does not keep a
    // pointer to it after the test, and also sets up the last check.
    SetManagerInContext(kQualitySettings, nullptr);
    EXPECT_FALSE(IsSoftVegetationEnabled()) << "no quality settings";
}
}

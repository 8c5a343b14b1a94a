#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
class ForwardLightTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
    }
    // Active lights of the given types and render modes, in that order.
    void MakeLights(const std::vector<int>& types, const std::vector<int>& modes = {})
    {
        active.Clear();
        for (size_t i = 0; i < types.size(); ++i)
        {
            Light& light = MakeLight("light", types[i], Vector3f(0.5f * float(i), 1.0f, 0.0f), 10.0f);
            ActiveLight record;
            record.light = &light;
            record.type = types[i];
            record.renderMode = i < modes.size() ? modes[i] : kLightRenderAuto;
            record.cullingMask = 0xFFFFFFFFu;
            record.index = static_cast<int>(i);
            active.lights.push_back(record);
        }
    }
    // The block of an object lit by every active light with these importances.
    const ObjectLightList& Assign(const std::vector<float>& importance, int pixelLights, uint32_t flags = 0)
    {
        pairs.clear();
        for (size_t i = 0; i < importance.size(); ++i)
            pairs.push_back(PerObjectLightPair{static_cast<int32_t>(i), importance[i]});
        ForwardLightParams params;
        params.flags = flags;
        params.pixelLightCount = pixelLights;
        params.ambientProbe = &ambient;
        bytes.clear();
        BuildObjectLightList(bytes, pairs.data(), static_cast<int>(pairs.size()), active, entry, params);
        return *reinterpret_cast<const ObjectLightList*>(bytes.data());
    }
    // Indices of the block's additive lights, then its vertex lights.
    std::vector<int> Additive(const ObjectLightList& block) const { return Indices(block, 0, block.additiveLightCount); }
    std::vector<int> Vertex(const ObjectLightList& block) const
    {
        return Indices(block, block.additiveLightCount, block.vertexLightCount);
    }
    std::vector<int> Indices(const ObjectLightList& block, int start, int count) const
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(block.GetLights()[start + i]->index);
        return out;
    }
    static bool IsZero(const ObjectLightList& block)
    {
        for (float value : block.sh)
            if (value != 0.0f)
                return false;
        return true;
    }

    RecordingGfxDevice device;
    ActiveLights active;
    std::vector<PerObjectLightPair> pairs;
    LightBlockBuffer bytes = LightBlockBuffer(kMemTempAlloc);
    SphericalHarmonicsL2 ambient;
    VisibleRendererEntry entry;
};

TEST_F(ForwardLightTest, PixelBudgetCutAndCrossFades)
{
    MakeLights({kLightPoint, kLightPoint, kLightPoint});
    const ObjectLightList& first = Assign({5, 4, 3}, 1);
    // The cut falls on entry 0: no fade; the others are vertex lights.
    EXPECT_EQ(nullptr, first.mainLight);
    EXPECT_EQ(std::vector<int>{0}, Additive(first));
    EXPECT_EQ((std::vector<int>{1, 2}), Vertex(first));
    EXPECT_FLOAT_EQ(1.0f, first.lastAdditiveLightFade);

    MakeLights({kLightPoint, kLightPoint, kLightPoint, kLightPoint});
    const ObjectLightList& faded = Assign({10, 6, 5, 1}, 2);
    EXPECT_EQ((std::vector<int>{0, 1}), Additive(faded));
    EXPECT_NEAR((6.0f - 5.0f) / (10.0f - 5.0f + 0.001f), faded.lastAdditiveLightFade, 1e-6f);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Vertex(faded)) << "the faded light comes back first among the vertex lights";

    // Neighbours 1000 or more apart: no fade.
    MakeLights({kLightPoint, kLightPoint, kLightPoint});
    EXPECT_FLOAT_EQ(1.0f, Assign({3000, 1500, 100}, 2).lastAdditiveLightFade);

    // An important light is a pixel light beyond the budget's cut.
    MakeLights({kLightPoint, kLightPoint, kLightPoint}, {kLightRenderImportant, kLightRenderAuto, kLightRenderAuto});
    const ObjectLightList& important = Assign({2000, 10, 5}, 1);
    EXPECT_EQ(std::vector<int>{0}, Additive(important));
    EXPECT_EQ((std::vector<int>{1, 2}), Vertex(important));
    EXPECT_FLOAT_EQ(1.0f, important.lastAdditiveLightFade);
}

// Both borders of automatic point lights: the last pixel light fades into
// the vertex lights and the last vertex light fades out, each by its
// neighbours in the list, clamped to [0, 1].
TEST_F(ForwardLightTest, FadesAtThePixelAndVertexBorders)
{
    const auto fade = [](float prev, float cur, float next) {
        return std::clamp((cur - next) / (prev - next + 0.001f), 0.0f, 1.0f);
    };
    struct Case
    {
        std::vector<float> importance;
        int pixelLights;
        std::vector<int> additive, vertex;
        float pixelFade, vertexFade;
    };
    const Case cases[] = {
        // The faded pixel light comes back first and pushes the fourth vertex
        // light out; the new last vertex light fades.
        {{8, 7, 6, 5, 4, 3, 2, 1}, 4, {0, 1, 2, 3}, {3, 4, 5, 6}, fade(6, 5, 4), fade(3, 2, 1)},
        // Room for the faded light; the last vertex light is the list's last.
        {{5, 4, 3, 2, 1}, 2, {0, 1}, {1, 2, 3, 4}, fade(5, 4, 3), 1.0f},
        // An unsorted list: the quotient is negative and clamps to zero.
        {{10, 1, 5, 0}, 2, {0, 1}, {1, 2, 3}, 0.0f, 1.0f},
        // The budget cut at the first light: only the vertex border fades.
        {{9, 8, 7, 6, 5, 4}, 1, {0}, {1, 2, 3, 4}, 1.0f, fade(6, 5, 4)},
    };
    for (const Case& c : cases)
    {
        MakeLights(std::vector<int>(c.importance.size(), kLightPoint));
        const ObjectLightList& block = Assign(c.importance, c.pixelLights);
        SCOPED_TRACE(::testing::Message() << c.importance.size() << " lights, " << c.pixelLights << " pixel");
        EXPECT_EQ(c.additive, Additive(block));
        EXPECT_EQ(c.vertex, Vertex(block));
        EXPECT_FLOAT_EQ(c.pixelFade, block.lastAdditiveLightFade);
        EXPECT_FLOAT_EQ(c.vertexFade, block.lastVertexLightFade);
    }
}

TEST_F(ForwardLightTest, VertexLightsSpillIntoHarmonicsAndFlagsDropLights)
{
    MakeLights({kLightPoint, kLightPoint, kLightPoint, kLightPoint, kLightPoint});
    const ObjectLightList& spilled = Assign({5, 4, 3, 2, 1}, 0);
    EXPECT_EQ(0, spilled.additiveLightCount);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Vertex(spilled));
    EXPECT_FALSE(IsZero(spilled)) << "the fifth light went to the harmonics";

    // Lightmapped: neither vertex nor SH lights.
    MakeLights({kLightPoint, kLightPoint, kLightPoint});
    const ObjectLightList& lightmapped = Assign({5, 4, 3}, 1, kForwardLightLightmapped);
    EXPECT_EQ(std::vector<int>{0}, Additive(lightmapped));
    EXPECT_EQ(0, lightmapped.vertexLightCount);
    EXPECT_TRUE(IsZero(lightmapped));

    // No additive pass: no pixel lights.
    EXPECT_EQ(0, Assign({5, 4, 3}, 4, kForwardLightNoAdditive).additiveLightCount);
    // Vertex-lit: every light a vertex light, no harmonics.
    const ObjectLightList& vertexLit = Assign({5, 4, 3}, 4, kForwardLightVertexLit);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Vertex(vertexLit));
    EXPECT_EQ(0, vertexLit.additiveLightCount);

    // Out-of-range light indices in a list are skipped.
    pairs = {{7, 1.0f}, {-1, 1.0f}};
    bytes.clear();
    ForwardLightParams params;
    BuildObjectLightList(bytes, pairs.data(), 2, active, entry, params);
    const ObjectLightList& none = *reinterpret_cast<const ObjectLightList*>(bytes.data());
    EXPECT_EQ(0, none.additiveLightCount + none.vertexLightCount);
}

TEST_F(ForwardLightTest, MainDirectionalLightAndTheBaseLightSetup)
{
    MakeLights({kLightDirectional, kLightPoint});
    active.hasMainLight = true;
    active.lights[0].light->SetColor(ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f));
    const ObjectLightList& lit = Assign({100, 5}, 0);
    EXPECT_EQ(&active.lights[0], lit.mainLight);
    EXPECT_EQ(std::vector<int>{1}, Vertex(lit));

    GlobalShaderState& state = GetGlobalShaderState();
    const ShaderKeywordSet saved = state.globalKeywords;
    SetupMainLightAndVertexLights(lit);
    int index = -1;
    ASSERT_TRUE(FindBuiltinVector("_WorldSpaceLightPos0", index));
    const Vector4f direction = device.GetBuiltinParamValues().GetVector(index);
    EXPECT_FLOAT_EQ(-1.0f, direction.z) << "towards the light, which looks along +z";
    EXPECT_FLOAT_EQ(0.0f, direction.w);
    ASSERT_TRUE(FindBuiltinVector("_LightColor0", index));
    EXPECT_NEAR(active.lights[0].light->GetFinalColor().g, device.GetBuiltinParamValues().GetVector(index).y, 1e-6f);
    EXPECT_TRUE(state.globalKeywords.IsEnabled(GetOrCreateShaderKeyword("VERTEXLIGHT_ON")));
    EXPECT_TRUE(state.globalKeywords.IsEnabled(GetOrCreateShaderKeyword("DIRECTIONAL")));
    ASSERT_TRUE(FindBuiltinVector("orvex_4LightPosX0", index));
    const Vector4f positions = device.GetBuiltinParamValues().GetVector(index);
    EXPECT_FLOAT_EQ(0.5f, positions.x);

    // A cookie keeps the directional light out of the base pass: it becomes
    // a pixel light. Without vertex lights the keyword goes off and the
    // vectors stay.
    active.lights[0].hasCookie = true;
    const ObjectLightList& cookie = Assign({100}, 1);
    EXPECT_EQ(nullptr, cookie.mainLight);
    EXPECT_EQ(std::vector<int>{0}, Additive(cookie));
    SetupMainLightAndVertexLights(cookie);
    EXPECT_FALSE(state.globalKeywords.IsEnabled(GetOrCreateShaderKeyword("VERTEXLIGHT_ON")));
    EXPECT_FLOAT_EQ(0.5f, device.GetBuiltinParamValues().GetVector(index).x);
    ASSERT_TRUE(FindBuiltinVector("_LightColor0", index));
    EXPECT_FLOAT_EQ(0.0f, device.GetBuiltinParamValues().GetVector(index).x) << "no main light: black";
    state.globalKeywords = saved;
}
}

namespace
{
// The fixed-function lights of the vertex-lit and forward passes: the device
// (identity view here) gets directions towards the directional light and
// out of the spot light, which both look along +z.
TEST_F(ForwardLightTest, VertexLightsPointTowardsTheDirectionalLightAndAlongTheSpot)
{
    MakeLights({kLightDirectional, kLightSpot});
    const ActiveLight* lights[2] = {&active.lights[0], &active.lights[1]};
    device.SetViewMatrix(Matrix4x4f());
    SetupDeviceLights(2, lights);
    int index = -1;
    ASSERT_TRUE(FindBuiltinVector("orvex_LightPosition0", index));
    const Vector4f towards = device.GetBuiltinParamValues().GetVector(index);
    EXPECT_FLOAT_EQ(-1.0f, towards.z) << "towards the light, as _WorldSpaceLightPos0 of the forward base pass";
    EXPECT_FLOAT_EQ(0.0f, towards.w);
    ASSERT_TRUE(FindBuiltinVector("orvex_LightPosition1", index));
    EXPECT_FLOAT_EQ(1.0f, device.GetBuiltinParamValues().GetVector(index).w) << "a positional light";
    ASSERT_TRUE(FindBuiltinVector("orvex_SpotDirection1", index));
    // The emulation compares it with the vertex-to-light direction, -z in
    // front of the spot.
    EXPECT_FLOAT_EQ(-1.0f, device.GetBuiltinParamValues().GetVector(index).z);
}
}

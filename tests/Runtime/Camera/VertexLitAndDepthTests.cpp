// The vertex-lit loop (its passes, vertex lights and pass reuse) and the
// replacement and depth loops (the camera's depth and depth-normals
// textures) on the recording device.
#include "tests/Runtime/Camera/RenderFixture.h"

#include <algorithm>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/ReplacementRenderLoop.h"
#include "Runtime/Camera/VertexLitRenderLoop.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ScriptMapper.h"

using namespace orvex::test;

namespace
{
// Drives the vertex-lit, depth-texture and replacement render loops on the recording device and
// compares what was logged with expected lists and counts. Most tests build a small scene with the
// fixture's helpers, empty the logs or counters, render through the camera registry, and then read
// the scene events or device calls back. The pass-usability table and the replacement-shader test
// call their functions directly instead, the latter with a hand-built list of visible renderers.
// The logs and device counters are shared across the frames of a test, so they have to be reset
// before each frame that is measured.
class VertexLitTest : public CameraRenderTest
{
protected:
    void Render()
    {
        SceneEvents().clear();
        GetCameraRegistry()->RenderCameras();
    }
};

// Works on its own copy, for checks where draw order is not part of the claim. Duplicates survive
// the sort, so an object drawn with two passes still has to appear twice.
std::vector<std::string> SortedRenders(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

TEST(VertexPassUsableTest, VertexModesByLightmapAndRGBM)
{
    struct Case
    {
        const char* mode;
        bool lightmapped, rgbm;
        bool usable;
    };
    // Columns are mode, lightmapped, rgbm, usable. Vertex needs an object without a lightmap,
    // VertexLM needs a lightmap that is not RGBM, and VertexLMRGBM needs both flags: rgbm without
    // lightmapped is refused.
    const Case cases[] = {
        {"Always", true, true, true},         {"Vertex", false, false, true},     {"Vertex", true, false, false},
        {"VertexLM", true, false, true},      {"VertexLM", true, true, false},    {"VertexLMRGBM", true, true, true},
        {"VertexLMRGBM", true, false, false}, {"VertexLMRGBM", false, true, false}, {"ForwardBase", false, false, false},
        {"ForwardAdd", false, false, false},  {"PrepassBase", false, false, false}, {"PrepassFinal", true, true, false},
    };
    for (const Case& c : cases)
    {
        // Each row gets a fresh pass because the flag set further down would otherwise leak into
        // the next row's first check.
        Prismel::Pass* pass = new Prismel::Pass(Prismel::kPassNormal);
        pass->lightMode = Prismel::FindLightMode(c.mode);
        EXPECT_EQ(c.usable, IsVertexPassUsable(0, *pass, c.lightmapped, c.rgbm))
            << c.mode << " lm " << c.lightmapped << " rgbm " << c.rgbm;
        pass->requiresSoftVegetation = true;
        // Meeting the requirement gives back the table's answer and no more: a ForwardBase pass
        // stays unusable with soft vegetation on.
        EXPECT_EQ(c.usable, IsVertexPassUsable(1, *pass, c.lightmapped, c.rgbm)) << "soft vegetation on";
        // The first argument is the soft vegetation setting. At 0 it overrides the light mode, so
        // even the Always row turns false.
        EXPECT_FALSE(IsVertexPassUsable(0, *pass, c.lightmapped, c.rgbm)) << "soft vegetation required but off";
        pass->Release();
    }
}

TEST_F(VertexLitTest, OnlyVertexAndAlwaysPassesDrawAroundTheVertexLitEvents)
{
    Camera& camera = MakeCamera("eye");
    camera.SetRenderingPath(0);
    // Of these six passes just Vertex and Always suit an object without a lightmap, which gives
    // the two box renders below. Both are logged as Render(0), so the number does not count
    // passes.
    Orvex::Material* mixed =
        MakeMaterial(ShaderWithPasses("Test/Mixed", {"ForwardBase", "Vertex", "PrepassBase", "ForwardAdd", "VertexLM", "Always"}));
    Orvex::Material* glass = MakeMaterial(
        ShaderWithPasses("Test/Glass", {"Vertex"}, "Tags { \"Queue\" = \"Transparent\" }"));
    MakeDrawn("box", 5, {mixed});
    MakeDrawn("glass", 6, {glass});
    Render();
    // The list is compared unsorted, so it also fixes the order: the opaque box between events 10
    // and 11, the transparent glass afterwards between 16 and 17.
    EXPECT_EQ((std::vector<std::string>{"event 10", "box.Render(0)", "box.Render(0)", "event 11", "event 16",
                                        "glass.Render(0)", "event 17"}),
              EventsWith({"event 10", "event 11", "event 16", "event 17", ".Render("}));
}

// Nine lights on one object: eight vertex lights at most, fewer when the
// device has fewer.
TEST_F(VertexLitTest, NineLightsGiveAtMostTheDevicesVertexLights)
{
    Camera& camera = MakeCamera("eye");
    camera.SetRenderingPath(0);
    MakeDrawn("box", 5, {MakeMaterial(ShaderWithPasses("Test/Vertex", {"Vertex"}))});
    // The lamps sit at x -1.2 to 1.2 in steps of 0.3, each with range 5, so all nine reach the box
    // and the limit alone decides how many are set.
    for (int i = 0; i < 9; ++i)
        MakeLight(("lamp " + std::to_string(i)).c_str(), kLightPoint, Vector3f(float(i - 4) * 0.3f, 0.5f, 4.5f), 5.0f);
    for (const int deviceLights : {8, 3})
    {
        // The limit is changed between two frames of the same scene, so the loop has to honour the
        // current value in each frame.
        GetGraphicsCaps().maxLights = deviceLights;
        device.ClearLog();
        Render();
        // With a single object and a single usable pass, the SetLight calls equal the lights given
        // to that object: 8 of the 9 lamps, then 3.
        EXPECT_EQ(std::min(deviceLights, 8), device.CountCalls("SetLight")) << deviceLights;
    }
}

// Consecutive entries of one state and one light list share the applied
// pass; a different light list applies it again.
TEST_F(VertexLitTest, EntriesOfOneStateAndLightListReuseTheAppliedPass)
{
    Camera& camera = MakeCamera("eye");
    camera.SetRenderingPath(0);
    // Both boxes share this one material, so nothing but their light lists can separate their
    // state.
    Orvex::Material* material = MakeMaterial(ShaderWithPasses("Test/Vertex", {"Vertex"}));
    MakeDrawn("near", 5, {material});
    MakeDrawn("far", 7, {material});
    device.setPasses = 0;
    Render();
    EXPECT_EQ((std::vector<std::string>{"near.Render(0)", "far.Render(0)"}), EventsWith({".Render("}));
    // Two draws but one applied pass: the second box found the same state and the same empty light
    // list.
    EXPECT_EQ(1, device.setPasses);

    // At z 4.5 with range 1 the lamp is 0.5 from the near box's depth and 2.5 from the far one's.
    // One list now holds the lamp and the other stays empty, so the pass is applied twice.
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 4.5f), 1.0f);
    device.setPasses = 0;
    Render();
    EXPECT_EQ(2, device.setPasses) << "only the near box is in the lamp's reach";
}

class DepthTexturesTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        GetGraphicsCaps().hasDepthRenderTextures = true;
        // Shaders are looked up by name through this manager; the depth-normals test registers its
        // replacement shader in it.
        mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, mapper);
    }
    void TearDown() override
    {
        // Emptied before the base teardown, so that neither it nor a later test finds this test's
        // mapper.
        SetManagerInContext(kScriptMapper, nullptr);
        CameraRenderTest::TearDown();
    }
    void Render()
    {
        SceneEvents().clear();
        GetCameraRegistry()->RenderCameras();
    }
    // The renders between two camera events.
    static std::vector<std::string> RendersBetween(int first, int last)
    {
        // Collects nothing until the first event has been seen and stops at the last one. If the
        // first event is missing the result is empty; if the last is missing, everything to the
        // end of the log is returned.
        std::vector<std::string> out;
        bool inside = false;
        for (const std::string& event : SceneEvents())
        {
            // Whole strings are compared, because a prefix test for event 1 would also accept
            // event 10.
            if (event == "event " + std::to_string(first))
                inside = true;
            else if (event == "event " + std::to_string(last))
                break;
            else if (inside && event.find(".Render(") != std::string::npos)
                out.push_back(event);
        }
        return out;
    }
    static std::string Typed(const char* type) { return std::string("Tags { \"RenderType\" = \"") + type + "\" }"; }
    ScriptMapper* mapper = nullptr;
};

// The depth texture takes the opaque objects with a shadow caster; the
// depth-normals texture takes every object whose RenderType the
// replacement shader matches (shadows-only renderers too), with all passes
// of the matching subshader.
TEST_F(DepthTexturesTest, DepthTakesOpaqueCastersAndDepthNormalsMatchesRenderType)
{
    Camera& camera = MakeCamera("eye");
    camera.SetDepthTextureMode(Camera::kDepthTextureDepthBit | Camera::kDepthTextureDepthNormalsBit);
    // The Opaque subshader has one pass and the Transparent one two, so the number of renders per
    // object shows which subshader was chosen.
    Orvex::Material* replacement = MakeMaterial(
        "Shader \"Hidden/Camera-DepthNormalTexture\" { SubShader { " + Typed("Opaque") +
        " Pass { Color (1, 1, 1, 1) } } SubShader { " + Typed("Transparent") +
        " Pass { Color (1, 1, 1, 1) } Pass { Color (1, 1, 1, 1) } } }");
    mapper->GetShaders().Add(replacement->GetShader(), "Hidden/Camera-DepthNormalTexture");
    const std::string casterOpaque = ShaderWithPasses("Test/OpaqueCaster", {"ForwardBase", "ShadowCaster"}, Typed("Opaque").c_str());
    Orvex::Material* opaque = MakeMaterial(casterOpaque);
    Orvex::Material* late = MakeMaterial(casterOpaque);
    // The queue is the one difference from the opaque material: it keeps this object out of the
    // depth texture while its RenderType still admits it to depth-normals.
    late->SetCustomRenderQueue(2600);
    Orvex::Material* untyped = MakeMaterial(ShaderWithPasses("Test/Untyped", {"ForwardBase", "ShadowCaster"}));
    // Without a ShadowCaster pass the glass is absent from the depth texture, yet it appears twice
    // in depth-normals through the two-pass subshader.
    Orvex::Material* glass = MakeMaterial(ShaderWithPasses("Test/Glass", {"ForwardBase"}, Typed("Transparent").c_str()));
    MakeDrawn("opaque", 5, {opaque});
    MakeDrawn("late", 5.5f, {late});
    MakeDrawn("untyped", 6, {untyped});
    MakeDrawn("glass", 6.5f, {glass});
    MakeDrawn("shadows only", 7, {opaque}).SetCastShadows(3);
    Render();
    EXPECT_EQ((std::vector<std::string>{"opaque.Render(0)", "untyped.Render(0)"}), SortedRenders(RendersBetween(0, 1)))
        << "queue 2600, no caster and shadows only stay out of the depth texture";
    EXPECT_EQ((std::vector<std::string>{"glass.Render(0)", "glass.Render(0)", "late.Render(0)", "opaque.Render(0)",
                                        "shadows only.Render(0)"}),
              SortedRenders(RendersBetween(2, 3)))
        << "an object without RenderType stays out of the depth-normals texture";
}

// Without a tag every object draws with subshader 0 of the replacement
// shader, whatever its own shader declares.
TEST_F(DepthTexturesTest, AnEmptyTagDrawsEveryObjectWithSubshaderZero)
{
    MakeCamera("eye");
    // Subshader 0 has two passes and subshader 1 has one, so again the render count identifies the
    // subshader used.
    Orvex::Material* replacement = MakeMaterial("Shader \"Test/Replace\" { SubShader { " + Typed("Opaque") +
                                                " Pass { Color (1, 1, 1, 1) } Pass { Color (1, 1, 1, 1) } } SubShader { " +
                                                Typed("Other") + " Pass { Color (1, 1, 1, 1) } } }");
    TestRenderer& typed = MakeDrawn("typed", 5, {MakeMaterial(ShaderWithPasses("Test/O", {"ForwardBase"}, Typed("Other").c_str()))});
    TestRenderer& plain = MakeDrawn("plain", 6, {MakeMaterial(ShaderWithPasses("Test/P", {"ForwardBase"}))});
    // The entries are filled by hand in place of culling, each with a renderer and its world
    // bounds.
    dynamic_array<VisibleRendererEntry> entries(kMemTempAlloc);
    for (TestRenderer* renderer : {&typed, &plain})
    {
        VisibleRendererEntry entry;
        entry.renderer = renderer;
        renderer->GetWorldAABB(entry.transformInfo.worldAABB);
        entries.push_back(entry);
    }
    struct Case
    {
        const char* tag;
        std::vector<std::string> renders;
    };
    // The first case expects 2 objects times 2 passes, four renders. With RenderType, the typed
    // object matches the one-pass Other subshader and the plain object, having no such tag, is not
    // drawn.
    for (const Case& c : {Case{"", {"plain.Render(0)", "plain.Render(0)", "typed.Render(0)", "typed.Render(0)"}},
                          Case{"RenderType", {"typed.Render(0)"}}})
    {
        SceneEvents().clear();
        RenderWithReplacementShader(entries, replacement->GetShader(), c.tag, GetGlobalShaderState());
        EXPECT_EQ(c.renders, SortedRenders(EventsWith({".Render("}))) << "tag '" << c.tag << "'";
    }
}
}

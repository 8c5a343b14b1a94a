/*
 * Builds runtime shaders from short texts and checks which subshaders and passes survive, what is
 * derived from them, and which state and programs reach the device when a pass is applied. Build
 * parses a text, turns it into a RuntimeShader and updates the derived state; complaints land in
 * the fixture's diagnostics or in the captured log. Resolve answers references to other shaders
 * from g_Shaders, which owns what it holds. Device, program maker, graphics capabilities, LOD
 * limit and global keywords are shared, so tests set them before the call that reads them and they
 * are put back afterwards.
 */
#include <gtest/gtest.h>

#include "tests/support/TransferRoundTrip.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/GrabPasses.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/TexEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrismelTexts.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace Prismel;

namespace
{
// Does nothing with its parameters; the tests look at the buffers and programs the device
// recorded.
class RunningProgram : public GpuProgram
{
public:
    void ApplyParameters(const GpuProgramParameters&, const uint8_t*) override {}
};

GpuProgram* MakeRunningMetal(const char*, CreateGpuProgramOutput&)
{
    return ORVEX_NEW(RunningProgram, kMemGfxDevice)();
}

// Shaders other texts name, by name.
std::map<std::string, RuntimeShader*> g_Shaders;

// Called for the names in Fallback, UsePass and Dependency. The map key decides, not the name
// inside the shader's text; for an unknown name found is left unset, which the tests expect to be
// reported.
ResolvedShader Resolve(const char* name, std::vector<int32_t>&, bool)
{
    ResolvedShader resolved;
    const auto found = g_Shaders.find(name);
    if (found != g_Shaders.end())
    {
        resolved.found = true;
        resolved.runtimeShader = found->second;
    }
    return resolved;
}

class RuntimeShaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.SetRenderer(kGfxRendererMetal);
        SetGfxDevice(&device);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeRunningMetal);
        SetShaderReferenceResolver(&Resolve);
    }
    void TearDown() override
    {
        // The tests put raw pointers here with release(), so this is where those shaders are
        // deleted, while device and maker are still installed.
        for (auto& entry : g_Shaders)
            delete entry.second;
        g_Shaders.clear();
        SetShaderReferenceResolver(nullptr);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, nullptr);
        SetGfxDevice(nullptr);
        // Tests change the capabilities and the LOD limit without restoring them; without these
        // resets a later test would build under them.
        ResetGraphicsCaps();
        SetGlobalMaximumShaderLOD(2147483647);
    }
    std::unique_ptr<RuntimeShader> Build(const std::string& text)
    {
        // Messages then speaks for the latest build alone.
        diagnostics.clear();
        std::vector<int32_t> dependencies;
        ParserShader* parsed = nullptr;
        // Null when no subshader can run on the device, in which case the diagnostics say so. The
        // parse tree comes back through parsed and belongs to the caller.
        RuntimeShader* shader = ParseAndBuildShader(text.data(), text.size(), dependencies, false, &parsed,
                                                    &diagnostics, kGfxRendererMetal);
        delete parsed;
        // Chooses the active subshader and the one for each render path. It goes by the LOD limit
        // in force at this moment, so a test that changes the limit has to call it again.
        if (shader != nullptr)
            shader->UpdateDerivedState();
        return std::unique_ptr<RuntimeShader>(shader);
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const ShaderDiagnostic& d : diagnostics)
            messages.push_back(d.message);
        return messages;
    }
    orvex::test::RecordingGfxDevice device;
    ShaderDiagnostics diagnostics;
};

TEST_F(RuntimeShaderTest, LodLimitAndRenderPathsChooseSubShaders)
{
    // LOD 300 is over the limit of 200 and LOD 100 is within it, so the second subshader, index 1,
    // is active.
    SetGlobalMaximumShaderLOD(200);
    auto shader = Build("Shader \"L\" { SubShader { LOD 300 Pass { } } SubShader { LOD 100 Pass { } } }");
    ASSERT_NE(nullptr, shader);
    EXPECT_EQ(1, shader->activeSubShader);
    EXPECT_EQ(1, shader->pathSubShader[0]) << "an ALWAYS pass serves paths 0 and 2";
    EXPECT_EQ(1, shader->pathSubShader[2]);
    // One bit per path: 5 is bit 0 plus bit 2, the paths an untagged pass serves.
    EXPECT_EQ(5u, shader->subshaders[1]->renderPathMask);
    EXPECT_FALSE(shader->subshaders[1]->lit);

    SetGlobalMaximumShaderLOD(50);
    shader->UpdateDerivedState();
    // Neither 300 nor 100 fits under 50. The active index still answers 0, so it is the -1 entries
    // per path that tell that nothing fits.
    EXPECT_EQ(0, shader->activeSubShader);
    for (int path = 0; path < RuntimeShader::kRenderPathCount; ++path)
        EXPECT_EQ(-1, shader->pathSubShader[path]);

    // Path 2 may not fall back past the subshader that serves path 0.
    SetGlobalMaximumShaderLOD(2147483647);
    auto paths = Build("Shader \"P\" { SubShader { Pass { Tags { \"LightMode\" = \"Vertex\" } } } "
                       "SubShader { Pass { Tags { \"LightMode\" = \"ForwardBase\" } } } }");
    ASSERT_NE(nullptr, paths);
    EXPECT_EQ(0, paths->pathSubShader[0]);
    // The second subshader has a ForwardBase pass, but it comes after index 0, which path 0 took,
    // so path 2 stays empty.
    EXPECT_EQ(-1, paths->pathSubShader[2]);
    EXPECT_TRUE(paths->subshaders[0]->lit);
}

TEST_F(RuntimeShaderTest, QueuesLightModesAndTagFlags)
{
    const struct
    {
        const char* queue;
        int32_t expected;
    } cases[] = {{"Overlay+5", 4005}, {"AlphaTest", 2450}, {"Opaque", 2000}};
    for (const auto& c : cases)
    {
        // One capture per row, so the counts below cover a single build.
        orvex::test::LogCapture log;
        auto shader = Build(std::string("Shader \"Q\" { SubShader { Tags { \"Queue\" = \"") + c.queue +
                            "\" \"IgnoreProjector\" = \"True\" \"DisableBatching\" = \"LodFading\" } Pass { } } }");
        ASSERT_NE(nullptr, shader);
        EXPECT_EQ(c.expected, shader->queue) << c.queue;
        // -1 marks a subshader without a queue of its own: Opaque is no known name, the shader
        // falls back to 2000, and GetSubShaderQueue answers that 2000 for the subshader. Overlay+5
        // is 4000 + 5.
        EXPECT_EQ(c.expected == 2000 ? -1 : c.expected, shader->subshaders[0]->queue) << c.queue;
        EXPECT_EQ(c.expected == 2000 ? 2u : 0u, log.LogEntriesContaining("Undefined Queue: 'Opaque'").size());
        EXPECT_TRUE(shader->ignoreProjector);
        EXPECT_EQ(2, shader->batchingMode);
        EXPECT_EQ(c.expected, shader->GetSubShaderQueue(0));
    }

    orvex::test::LogCapture log;
    auto modes = Build("Shader \"M\" { SubShader { Pass { Lighting On } Pass { Tags { \"LightMode\" = \"forwardadd\" "
                       "\"ShadowSupport\" = \"true\" } } Pass { Tags { \"LightMode\" = \"Nonsense\" } } "
                       "Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    ASSERT_NE(nullptr, modes);
    const SubShader& sub = *modes->subshaders[0];
    EXPECT_EQ(1, sub.passes[0]->lightMode) << "lighting without a tag: VERTEX";
    EXPECT_EQ(5, sub.passes[1]->lightMode);
    // An unknown light mode is logged and treated as 0, the number of Always, and the pass is
    // kept.
    EXPECT_EQ(0, sub.passes[2]->lightMode);
    EXPECT_EQ(1u, log.LogEntriesContaining("Invalid lightMode: Nonsense").size());
    EXPECT_TRUE(sub.hasForwardAddPass && sub.forwardAddShadows);
    // An index into passes: the caster is the fourth.
    EXPECT_EQ(3, sub.shadowCasterPass);
    EXPECT_TRUE(sub.passes[3]->IsShadowPass());
}

TEST_F(RuntimeShaderTest, PassesTheDeviceCannotRunAreRemoved)
{
    orvex::test::LogCapture log;
    std::string stages;
    for (int i = 0; i < 5; ++i)
        stages += " SetTexture [_T" + std::to_string(i) + "]";
    // Stages _T0 to _T4 make five combiners, one more than the four the message names. The only
    // subshader loses its only pass, so Build returns null; the log has the reason and the
    // diagnostics just the result.
    auto tooMany = Build("Shader \"Five\" { SubShader { Pass {" + stages + " } } }");
    EXPECT_EQ(nullptr, tooMany);
    EXPECT_TRUE(log.Contains("Unsupported: 'Five' - Too many SetTexture combiners used (maximum is 4)\n"));
    EXPECT_EQ(std::vector<std::string>{"No subshaders can run on this graphics card"}, Messages());

    // Without fixed function a pass without programs goes, with its message;
    // a second subshader with programs stays.
    GetGraphicsCaps().hasFixedFunction = false;
    log.Clear();
    auto programs = Build("Shader \"FF\" { SubShader { Pass { Name \"Plain\" } } SubShader { Pass { "
                          "Program \"vp\" { SubProgram \"metal \" { \"metal_vs a\" } } "
                          "Program \"fp\" { SubProgram \"metal \" { \"metal_fs b\" } } } } Fallback Off }");
    ASSERT_NE(nullptr, programs);
    EXPECT_EQ(1u, programs->subshaders.size());
    // Pass names are kept in upper case: Plain is reported as PLAIN.
    EXPECT_TRUE(log.Contains("Unsupported: 'FF' - Pass 'PLAIN' has no shader programs (Fixed-Function not supported)"));
    EXPECT_TRUE(log.Contains("Unsupported: 'FF' - Pass 'PLAIN' removed.\n"));
    // Index 0 is now the text's second subshader, moved up because the first one lost its pass.
    const Pass& pass = *programs->subshaders[0]->passes[0];
    ASSERT_NE(nullptr, pass.state.programs[kProgramVertex]);
    EXPECT_NE(nullptr, pass.state.programs[kProgramVertex]->GetSubPrograms()[0]->GetGpuProgram())
        << "the first variant's program is made while building";
    EXPECT_EQ(0, pass.channels.GetSourceForTarget(0)) << "a sub-program binds the position without bindings";

    // An unsupported shadow caster is hidden; the subshader keeps running.
    GetGraphicsCaps().hasFixedFunction = true;
    // Fixed function has to be back on first, or the plain pass of the next text would be removed
    // too. Without subtractive blending, BlendOp Sub then rules out the shadow caster alone.
    GetGraphicsCaps().hasBlendSub = false;
    auto shadow = Build("Shader \"S\" { SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } "
                        "BlendOp Sub } } }");
    ASSERT_NE(nullptr, shadow);
    EXPECT_EQ(2u, shadow->subshaders[0]->passes.size());
    // passes keeps both, but passCount stops before the shadow caster at index 1, which is how the
    // pass is hidden.
    EXPECT_EQ(1, shadow->subshaders[0]->passCount);
}

TEST_F(RuntimeShaderTest, PropertiesBecomeTheDefaultSheet)
{
    auto shader = Build("Shader \"D\" { Properties { _Color (\"c\", Color) = (1, 0.5, 0, 1) "
                        "[Gamma] _Tint (\"t\", Vector) = (1, 2, 3, 4) _Gloss (\"g\", Range(0, 10)) = 5 "
                        "_MainTex (\"m\", 2D) = \"white\" {} } SubShader { Pass { } } }");
    ASSERT_NE(nullptr, shader);
    const PropertySheet& sheet = *shader->defaultProperties;
    EXPECT_EQ(5.0f, *sheet.FindFloat(FastPropertyName::FromText("_Gloss")));
    EXPECT_EQ(0.5f, sheet.FindVector(FastPropertyName::FromText("_Color"))->y);
    EXPECT_TRUE(sheet.IsColorProperty(FastPropertyName::FromText("_Color")));
    // _Tint is declared as a Vector; its [Gamma] attribute makes it a color property.
    EXPECT_TRUE(sheet.IsColorProperty(FastPropertyName::FromText("_Tint")));
    const TextureProperty* texture = sheet.FindTexture(FastPropertyName::FromText("_MainTex"));
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(2, texture->texEnv->GetDeclaredDimension());
    // A copy that the caller owns. The sheet is reference counted and allocated under a memory
    // label, so it needs this deleter; the default one would bypass the count.
    std::unique_ptr<PropertySheet, void (*)(PropertySheet*)> copy(
        shader->CreatePropertySheet(), [](PropertySheet* s) { ThreadSharedObject::Release(s, kMemShader); });
    EXPECT_EQ(5.0f, *copy->FindFloat(FastPropertyName::FromText("_Gloss")));
}

TEST_F(RuntimeShaderTest, FallbacksUsePassesAndDependencies)
{
    orvex::test::LogCapture log;
    // A fallback to itself is reported but costs nothing else: the shader is still built.
    auto self = Build("Shader \"Self\" { SubShader { Pass { } } Fallback \"Self\" }");
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(std::vector<std::string>{"can't fallback to the same shader name 'Self'"}, Messages());
    auto missing = Build("Shader \"A\" { SubShader { Pass { } } Fallback \"Nowhere\" Dependency \"Base\" = \"Gone\" }");
    ASSERT_NE(nullptr, missing);
    EXPECT_TRUE(log.Contains("Shader 'A': fallback shader 'Nowhere' not found\n"));
    EXPECT_TRUE(log.Contains("Shader 'A': dependency 'Base' shader 'Gone' not found\n"));
    // The dependency's name is kept even though no such shader was found.
    EXPECT_STREQ("Gone", missing->FindDependency("Base"));

    // UsePass takes the named passes of the other shader's first subshader,
    // shared; names of any length split at the last slash.
    const std::string folder(300, 'f');
    // Registered under the long name although the text calls it Lib; release() hands the shader to
    // g_Shaders.
    g_Shaders[folder + "/Lib"] = Build("Shader \"Lib\" { SubShader { Pass { Name \"Base\" } Pass { Name \"Add\" } } }")
                                     .release();
    // The last slash splits this into the shader name that ends in /Lib and the pass name BASE,
    // which matches the pass named Base.
    auto user = Build("Shader \"U\" { SubShader { UsePass \"" + folder + "/Lib/BASE\" Pass { } } }");
    ASSERT_NE(nullptr, user);
    ASSERT_EQ(2u, user->subshaders[0]->passes.size());
    EXPECT_EQ(g_Shaders[folder + "/Lib"]->subshaders[0]->passes[0], user->subshaders[0]->passes[0]);
    // One reference from each of the two shaders; a copied pass would have a count of 1.
    EXPECT_EQ(2, user->subshaders[0]->passes[0]->GetRefCount());
    auto unsplit = Build("Shader \"V\" { SubShader { UsePass \"NoSlash\" } SubShader { Pass { } } }");
    ASSERT_NE(nullptr, unsplit);
    EXPECT_EQ(1u, unsplit->subshaders.size()) << "the subshader with the bad reference is dropped";
    EXPECT_EQ(std::vector<std::string>{"UsePass: unable to separate shader/passname part in 'NoSlash'"}, Messages());

    // A chain of 40 fallbacks: each shader copies its fallback's subshaders
    // up to a depth of 32.
    g_Shaders["F0"] = Build("Shader \"F0\" { SubShader { Pass { } } }").release();
    // Each shader is stored before the next one names it. F0 has one subshader, F1 two, and so on
    // up to F32 with its own plus 32 taken over, which makes 33.
    for (int i = 1; i < 40; ++i)
    {
        const std::string name = "F" + std::to_string(i);
        g_Shaders[name] = Build("Shader \"" + name + "\" { SubShader { Pass { } } Fallback \"F" +
                                std::to_string(i - 1) + "\" }")
                              .release();
    }
    EXPECT_EQ(33u, g_Shaders["F32"]->subshaders.size());
    EXPECT_EQ(32, g_Shaders["F32"]->fallbackDepth);
    // F33 would be 33 deep, so it keeps its own subshader alone.
    EXPECT_EQ(1u, g_Shaders["F33"]->subshaders.size());
    EXPECT_TRUE(log.Contains("Shader 'F33': failed to set fallback shader 'F32'\n"));
}
}

namespace
{
// Makes a program for any text but marks it as unable to run when the text contains "broken".
GpuProgram* MakeJudgedMetal(const char* text, CreateGpuProgramOutput&)
{
    GpuProgram* program = ORVEX_NEW(RunningProgram, kMemGfxDevice)();
    program->notSupported = std::string(text).find("broken") != std::string::npos;
    return program;
}

TEST_F(RuntimeShaderTest, PassesApplyTheirStateProgramsAndCombiners)
{
    // Replaces the maker SetUp installed; TearDown clears whichever is set.
    SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeJudgedMetal);
    orvex::test::LogCapture log;
    // These come before Build, which drops passes the device cannot run; the grab pass has to
    // survive for the count of 3.
    GetGraphicsCaps().renderTextureLevel = 1;
    GetGraphicsCaps().hasRenderToTexture = true;
    const int keyword = GetOrCreateShaderKeyword("PRISMEL_APPLY_A");

    auto shader = Build(
        "Shader \"Apply\" { Category { Blend SrcAlpha OneMinusSrcAlpha SubShader {"
        " Pass { Lighting On Material { Diffuse (1, 0, 0, 1) } SetTexture [_MainTex] { combine texture * primary } }"
        " Pass { Program \"vp\" { SubProgram \"metal \" { \"metal_vs plain\" }"
        "   SubProgram \"metal \" { Keywords { \"PRISMEL_APPLY_A\" } \"metal_vs keyed\" Bind \"vertex\" texcoord0 } }"
        "  Program \"fp\" { SubProgram \"metal \" { \"metal_fs f\" } } }"
        " GrabPass { } } } }");
    ASSERT_NE(nullptr, shader) << log.AllText();
    SubShader& sub = *shader->subshaders[0];
    ASSERT_EQ(3u, sub.passes.size());
    GlobalShaderState& globals = GetGlobalShaderState();
    const ShaderKeywordSet savedKeywords = globals.globalKeywords;

    device.ClearLog();
    // A pass without programs returns its own channels; one with a vertex program returns those of
    // the variant it bound, as below.
    EXPECT_EQ(&sub.passes[0]->channels, sub.passes[0]->ApplyPass(0, nullptr, globals, shader.get(), 0));
    EXPECT_EQ(1, device.CountCalls("SetBlendState"));
    EXPECT_EQ(1, device.CountCalls("SetStencilState"));
    EXPECT_EQ(5, device.boundBlend->sourceState.srcBlend) << "inherited from the Category";
    EXPECT_EQ(nullptr, device.boundSubPrograms[0]);

    // Keywords are read at each apply. With this one on, the keyed variant shares a keyword and
    // beats the plain one.
    globals.globalKeywords.Enable(keyword);
    const ChannelAssignments* keyed = sub.passes[1]->ApplyPass(0, nullptr, globals, shader.get(), 1);
    ASSERT_NE(nullptr, device.boundSubPrograms[0]);
    EXPECT_EQ(keyed, &device.boundSubPrograms[0]->GetChannels());
    // Bind "vertex" texcoord0 became source 0 at target 4, the number of the first texture
    // coordinate.
    EXPECT_EQ(0, keyed->GetSourceForTarget(4)) << "the keyed variant's own binding";
    EXPECT_NE(nullptr, device.boundSubPrograms[1]);
    globals.globalKeywords = savedKeywords;
    sub.passes[1]->ApplyPass(0, nullptr, globals, shader.get(), 1);
    EXPECT_NE(keyed, &device.boundSubPrograms[0]->GetChannels()) << "the plain variant";

    // A shared switch that goes back to true below; while it is off, the pass is applied without
    // touching the stencil.
    SetApplyPassStencil(false);
    device.ClearLog();
    sub.passes[0]->ApplyPass(0, nullptr, globals, shader.get(), 0);
    EXPECT_EQ(0, device.CountCalls("SetStencilState"));
    SetApplyPassStencil(true);
    // A grab pass has nothing to draw with, so it hands back no channels.
    EXPECT_EQ(nullptr, sub.passes[2]->ApplyPass(0, nullptr, globals, shader.get(), 2));

    // The hash follows the keyword set.
    const uint32_t plainHash = sub.passes[1]->ComputeProgramHash(savedKeywords, nullptr, globals, shader.get());
    ShaderKeywordSet withA = savedKeywords;
    withA.Enable(keyword);
    EXPECT_NE(plainHash, sub.passes[1]->ComputeProgramHash(withA, nullptr, globals, shader.get()));
    // The same keywords again give the same hash, so nothing sticks from the hash computed in
    // between.
    EXPECT_EQ(plainHash, sub.passes[1]->ComputeProgramHash(savedKeywords, nullptr, globals, shader.get()));
}

TEST_F(RuntimeShaderTest, ProgramsThatCannotRunFallBackToTheErrorShader)
{
    SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeJudgedMetal);
    auto error = Build("Shader \"Error\" { SubShader { Pass { Program \"vp\" { SubProgram \"metal \" { "
                       "\"metal_vs error\" } } } } }");
    ASSERT_NE(nullptr, error);
    // error still owns the shader, so the default has to be set back to null before this test
    // ends.
    SetDefaultRuntimeShader(error.get());
    // The first variant runs; the keyed one (made when first chosen) does not.
    const int keyword = GetOrCreateShaderKeyword("PRISMEL_APPLY_BROKEN");
    auto shader = Build("Shader \"Broken\" { SubShader { Pass { Program \"vp\" {"
                        " SubProgram \"metal \" { \"metal_vs fine\" }"
                        " SubProgram \"metal \" { Keywords { \"PRISMEL_APPLY_BROKEN\" } \"metal_vs broken\" } } } } }");
    ASSERT_NE(nullptr, shader);
    Pass& pass = *shader->subshaders[0]->passes[0];
    GlobalShaderState& globals = GetGlobalShaderState();
    const ShaderKeywordSet savedKeywords = globals.globalKeywords;
    globals.globalKeywords.Enable(keyword);
    GetShadersQueuedForSubShaderCheck().clear();
    pass.ApplyPass(0, nullptr, globals, shader.get(), 0);
    // The broken variant was pruned and the plain one taken instead.
    ASSERT_NE(nullptr, device.boundSubPrograms[0]);
    // Only the plain variant is left: apply judged the keyed one, removed it and chose afresh
    // within the same call.
    EXPECT_EQ(1u, pass.state.programs[kProgramVertex]->GetSubPrograms().size());
    EXPECT_FALSE(pass.state.failedKeywords.empty());
    EXPECT_TRUE(GetShadersQueuedForSubShaderCheck().empty()) << "a usable choice queues nothing";

    // A program left without variants takes the error shader's.
    auto lone = Build("Shader \"Lone\" { SubShader { Pass { Program \"vp\" {"
                      " SubProgram \"metal \" { \"metal_vs fine\" }"
                      " SubProgram \"metal \" { Keywords { \"PRISMEL_APPLY_BROKEN\" } \"metal_vs broken\" } } } } }");
    ASSERT_NE(nullptr, lone);
    Pass& lonePass = *lone->subshaders[0]->passes[0];
    // An empty keyword set names the plain variant, so the broken one is left alone. Apply then
    // prunes that too and finds nothing of this shader's own to bind.
    lonePass.state.programs[kProgramVertex]->RemoveUnsupportedVariants({ShaderKeywordSet()});
    lonePass.ApplyPass(0, nullptr, globals, lone.get(), 0);
    EXPECT_EQ(error->subshaders[0]->passes[0]->state.programs[kProgramVertex]->GetSubPrograms()[0],
              device.boundSubPrograms[0]);
    // No asset owns this runtime shader: it is queued as instance ID 0.
    EXPECT_EQ(std::vector<InstanceID>{0}, GetShadersQueuedForSubShaderCheck());
    GetShadersQueuedForSubShaderCheck().clear();
    globals.globalKeywords = savedKeywords;
    SetDefaultRuntimeShader(nullptr);
}
}

namespace
{
TEST_F(RuntimeShaderTest, NativeShadowVariantsNeedNativeShadowMaps)
{
    const std::string text = "Shader \"N\" { SubShader { Pass { Program \"vp\" {"
                             " SubProgram \"metal \" { \"metal_vs plain\" }"
                             " SubProgram \"metal \" { Keywords { \"SHADOWS_NATIVE\" } \"metal_vs native\" } } } } }";
    for (const bool native : {false, true})
    {
        // Read while building: without native shadow maps the SHADOWS_NATIVE variant is left out,
        // so one variant of two remains.
        GetGraphicsCaps().hasNativeShadowMap = native;
        auto shader = Build(text);
        ASSERT_NE(nullptr, shader);
        const Program& program = *shader->subshaders[0]->passes[0]->state.programs[kProgramVertex];
        EXPECT_EQ(native ? 2u : 1u, program.GetSubPrograms().size()) << "native shadow maps: " << native;
    }
}
}

namespace
{
// Whether the buffer holds the four floats at a 4-byte boundary.
bool HoldsVector(const std::vector<uint8_t>& buffer, const float (&values)[4])
{
    // Adding to at, instead of subtracting from size(), keeps a buffer shorter than 16 bytes from
    // wrapping around; it simply holds nothing. memcmp wants the same bits, with no tolerance.
    for (size_t at = 0; at + sizeof(values) <= buffer.size(); at += 4)
        if (std::memcmp(buffer.data() + at, values, sizeof(values)) == 0)
            return true;
    return false;
}

TEST_F(RuntimeShaderTest, EveryPassKindAppliesOnAThreadableDevice)
{
    orvex::test::LogCapture log;
    GraphicsCaps& caps = GetGraphicsCaps();
    orvex::test::AllowRenderTextures(caps);
    caps.renderTextureLevel = 1;
    caps.hasRenderToTexture = true;
    // Decides which route a pass takes: on a threadable device it goes through
    // SetShadersThreadable, and SetShadersMainThread is not called.
    device.SetThreadable(true);
    const int keyword = GetOrCreateShaderKeyword("PASSKINDS_ON");
    // Cleared before building, so the creation counts below are those of the build.
    device.ClearLog();
    auto shader = Build(orvex::test::GetPrismelText("pass_kinds"));
    ASSERT_NE(nullptr, shader) << log.AllText();
    EXPECT_EQ(3000, shader->queue) << "the Category's tags";
    SubShader& sub = *shader->subshaders[0];
    ASSERT_EQ(4u, sub.passes.size());
    // Each normal pass has its device states for key 0; the grab pass none.
    EXPECT_EQ(3, device.CountCalls("CreateBlendState"));
    EXPECT_EQ(3, device.CountCalls("CreateStencilState"));

    orvex::test::ScopedObject<Camera> heldCamera;
    Camera& camera = *heldCamera;
    // The grab has to copy exactly this 64 by 48 rectangle.
    camera.SetScreenViewportRect(Rectf(0, 0, 64, 48));
    GetCameraRegistry()->SetCurrentCamera(&camera);
    PropertySheet* sheet = shader->CreatePropertySheet();
    GlobalShaderState& globals = GetGlobalShaderState();
    const ShaderKeywordSet savedKeywords = globals.globalKeywords;
    globals.globalKeywords.Enable(keyword);
    // Clears the log first, so a count covers one pass. It captures globals by reference, so
    // keywords changed between calls take effect.
    const auto apply = [&](int index) {
        device.ClearLog();
        return sub.passes[index]->ApplyPass(0, sheet, globals, shader.get(), index);
    };

    // Fixed function: no programs, the state objects and the combiners.
    EXPECT_EQ(&sub.passes[0]->channels, apply(0));
    EXPECT_EQ(1, device.CountCalls("SetShadersThreadable"));
    EXPECT_EQ(0, device.CountCalls("SetShadersMainThread"));
    for (GpuProgram* program : device.boundGpuPrograms)
        EXPECT_EQ(nullptr, program);
    for (const char* call : {"SetBlendState", "SetDepthState", "SetRasterState", "SetStencilState",
                             "SetTextureCombiners"})
        EXPECT_EQ(1, device.CountCalls(call)) << call;
    EXPECT_EQ(5, device.boundBlend->sourceState.srcBlend) << "inherited from the Category";

    // The grab: a copy of the camera's rectangle, published under its name.
    EXPECT_EQ(nullptr, apply(1));
    ASSERT_EQ(1u, device.grabs.size());
    EXPECT_TRUE((RectInt{0, 0, 64, 48}) == device.grabs[0].rect);
    EXPECT_EQ(0, device.CountCalls("SetShadersThreadable"));
    const TextureProperty* behind = globals.globalProperties.FindTexture(FastPropertyName::FromText("_Behind"));
    ASSERT_NE(nullptr, behind);
    EXPECT_NE(nullptr, behind->texEnv->GetTexture());

    // Both programs, the keyed vertex variant with its buffer filled from
    // the material's sheet; no combiners under a fragment program.
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const ChannelAssignments* keyed = apply(2);
    EXPECT_EQ(1, device.CountCalls("SetShadersThreadable"));
    ASSERT_NE(nullptr, device.boundGpuPrograms[kShaderVertex]);
    EXPECT_NE(nullptr, device.boundGpuPrograms[kShaderFragment]);
    EXPECT_TRUE(HoldsVector(device.boundParameterBuffers[kShaderVertex], color));
    EXPECT_EQ(0, device.CountCalls("SetTextureCombiners"));
    // Remembered here because the next apply overwrites the device's bound programs.
    GpuProgram* keyedProgram = device.boundGpuPrograms[kShaderVertex];
    globals.globalKeywords = savedKeywords;
    EXPECT_NE(keyed, apply(2));
    EXPECT_NE(keyedProgram, device.boundGpuPrograms[kShaderVertex]) << "the plain variant";
    EXPECT_TRUE(HoldsVector(device.boundParameterBuffers[kShaderVertex], color));

    // A vertex program alone: the fixed-function fragment stage's combiners.
    apply(3);
    EXPECT_NE(nullptr, device.boundGpuPrograms[kShaderVertex]);
    EXPECT_EQ(nullptr, device.boundGpuPrograms[kShaderFragment]);
    EXPECT_EQ(1, device.CountCalls("SetTextureCombiners"));
    // The capture has been open since the start, so this covers the build and all four passes.
    EXPECT_FALSE(log.Contains("Don't call SetShadersMainThread"));

    // CreatePropertySheet gave this test its own reference.
    ThreadSharedObject::Release(sheet, kMemShader);
    ReleaseGrabTextures();
    GetTempBufferManager()->Cleanup();
    // The camera dies with this test, so the registry must stop naming it first.
    GetCameraRegistry()->SetCurrentCamera(nullptr);
}
}

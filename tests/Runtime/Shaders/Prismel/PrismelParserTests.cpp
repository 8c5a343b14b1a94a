/*
 * Feeds shader texts to the parser and compares the tree and the diagnostics that come back with
 * expected ones. Most tests go through Parse, which owns the resulting tree, and then use
 * NormalPass to reach a pass and Messages to compare all diagnostics in one step. ParseResult
 * instead drives the generated parser by hand, to see its return code. The parser keeps its
 * context and its state stack outside the tree, so several tests also check that the stack is
 * empty and that no temporary string is left after a parse, whether it succeeded or not.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/ShaderBuilder.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderState.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "tests/support/PrismelTexts.h"

using namespace Prismel;
using orvex::test::GetPrismelText;

namespace
{
// Owns the tree for the length of a test, so references into it stay valid as long as this object
// lives. The shader is null after a syntax error, but the diagnostics are filled either way, so a
// test can examine both.
struct Parsed
{
    std::unique_ptr<ParserShader> shader;
    ShaderDiagnostics diagnostics;
};

// The renderer decides which sub-programs are kept in the tree; tests that do not look at
// sub-programs can leave the default.
Parsed Parse(const std::string& text, int32_t renderer = kGfxRendererNull)
{
    Parsed parsed;
    parsed.shader.reset(ParseShaderText(text.data(), text.size(), renderer, &parsed.diagnostics));
    return parsed;
}

// The text of every diagnostic, in set order, as "E3: text" / "W0: text".
std::vector<std::string> Messages(const ShaderDiagnostics& diagnostics)
{
    std::vector<std::string> messages;
    // The order comes from the set and not from the moment of reporting, so expected lists have to
    // be written in the set's order.
    for (const ShaderDiagnostic& d : diagnostics)
        messages.push_back(std::string(d.warning ? "W" : "E") + std::to_string(d.line) + ": " + d.message);
    return messages;
}

// Goes through the tag table, so expected maps hold the ids that the parser itself gets for the
// same text.
int Tag(const char* text)
{
    return GetShaderTagID(text);
}

const ParserPass& NormalPass(const ParserShader& shader, size_t subShader, size_t pass)
{
    // Both lookups use at(), so a tree with too few entries throws and fails the test instead of
    // reading past the end.
    const ParserBasePass* base = shader.subshaders.at(subShader)->passes.at(pass);
    // The cast below holds only for this kind. EXPECT is used because the ASSERT macros cannot
    // appear in a function that returns a value.
    EXPECT_EQ(kParserPassNormal, base->passKind);
    return *static_cast<const ParserPass*>(base);
}

// The parser's result code for a text, driven as the driver does.
int ParseResult(const std::string& text, ShaderDiagnostics& diagnostics)
{
    ParserContext& context = GetParserContext();
    // The stack needs a bottom frame before parsing starts, since nested blocks inherit their
    // state from the frame below. The loop at the end removes it together with any others.
    ParserState* bottom = new ParserState;
    SetDefaultPassState(bottom->state);
    GetParserStateStack().Push(bottom);
    ParserShader shader;
    // The context only borrows the local tree and the caller's diagnostics, so both pointers are
    // cleared again before this function returns.
    context.currentShader = &shader;
    context.diagnostics = &diagnostics;
    BeginScanningText(text.data(), text.size());
    const int result = PrismelParse();
    EndScanningText();
    context.currentShader = nullptr;
    context.diagnostics = nullptr;
    context.ClearProgramSlots();
    // A parse that gives up midway can leave frames of open blocks behind, so the stack is drained
    // until it is empty and not popped just once.
    while (GetParserStateStack().Size() > 0)
        PopParserState();
    return result;
}

// True only for a literal. A property reference fails even when its stored number happens to
// match, because its id is not -1. The exact comparison works as both sides are floats made from
// the same decimal text.
bool Equal(StateFloat value, float literal)
{
    return value.propertyId == -1 && value.value == literal;
}
}

TEST(PrismelParser, ANameAndAnEmptyBodyGiveAnEmptyTree)
{
    Parsed parsed = Parse("Shader \"Empty/Name\" { }");
    ASSERT_NE(nullptr, parsed.shader);
    EXPECT_TRUE(parsed.diagnostics.empty());
    EXPECT_EQ("Empty/Name", parsed.shader->name);
    // The name also stays readable in the context once the parse is over.
    EXPECT_EQ("Empty/Name", GetParserContext().currentShaderName);
    EXPECT_TRUE(parsed.shader->properties.empty());
    EXPECT_TRUE(parsed.shader->subshaders.empty());
    // A missing fallback and one that is switched off are separate facts: here the name is empty
    // and the flag is still false.
    EXPECT_TRUE(parsed.shader->fallback.empty());
    EXPECT_FALSE(parsed.shader->fallbackOff);
}

// Follows one text through three levels of nesting. Inner blocks start from the state around them
// and may change it, but a change made in a pass must not leak to the next pass. Tags work the
// other way round, as the outer value wins.
TEST(PrismelParser, StateIsInheritedThroughCategorySubShaderAndPass)
{
    Parsed parsed = Parse(GetPrismelText("category"));
    ASSERT_NE(nullptr, parsed.shader);
    EXPECT_TRUE(parsed.diagnostics.empty());
    ASSERT_EQ(2u, parsed.shader->subshaders.size());
    const ParserSubShader& sub = *parsed.shader->subshaders[0];
    ASSERT_EQ(3u, sub.passes.size());
    EXPECT_EQ(200, sub.lod);
    // A key set further out keeps its value; new keys are added.
    const ParserTagMap subTags = {{Tag("Queue"), Tag("Transparent")}, {Tag("RenderType"), Tag("Transparent")},
                                  {Tag("IgnoreProjector"), kShaderTagTrue}};
    EXPECT_EQ(subTags, sub.tags);

    const ParserPass& base = NormalPass(*parsed.shader, 0, 0);
    const ParserPass& second = NormalPass(*parsed.shader, 0, 1);
    const ParserPass& third = NormalPass(*parsed.shader, 0, 2);
    EXPECT_EQ("BASE", base.name);
    EXPECT_EQ("OUTER", second.name) << "the Category's name";
    // The first pass should have exactly the subshader's tags plus its own light mode, so the
    // expected map is built from the subshader's.
    ParserTagMap baseTags = subTags;
    baseTags[kShaderTagLightMode] = Tag("ForwardBase");
    EXPECT_EQ(baseTags, base.tags);
    EXPECT_EQ(subTags, second.tags) << "a pass's own tags do not reach the next pass";
    EXPECT_EQ(200, base.lod);
    // These values must reach each of the passes, including those that change other state of their
    // own.
    for (const ParserPass* pass : {&base, &second, &third})
    {
        EXPECT_TRUE(Equal(pass->state.sourceFactor, 5) && Equal(pass->state.destinationFactor, 10));
        EXPECT_TRUE(Equal(pass->state.diffuse.x, 1) && Equal(pass->state.diffuse.y, 0));
    }
    // 0 is what Cull Off gives, and 2 is the default that the plain pass further down also has.
    EXPECT_TRUE(Equal(base.state.cullMode, 0));
    EXPECT_TRUE(Equal(third.state.cullMode, 2));
    EXPECT_TRUE(Equal(base.state.depthWrite, 0));
    EXPECT_TRUE(Equal(second.state.depthWrite, 1));
    // The second pass still sees the outer ambient value of 1, and only the third one replaces it
    // with 0.
    EXPECT_TRUE(Equal(second.state.ambient.y, 1));
    EXPECT_TRUE(Equal(third.state.ambient.y, 0)) << "a Material block in a pass stays in it";

    // The subshader outside the Category has the defaults.
    const ParserPass& plain = NormalPass(*parsed.shader, 1, 0);
    EXPECT_TRUE(plain.name.empty());
    EXPECT_TRUE(plain.tags.empty());
    // Factors 1 and 0 are also what Blend Off stores, so a pass with no blend command looks the
    // same as one that turns blending off.
    EXPECT_TRUE(Equal(plain.state.sourceFactor, 1) && Equal(plain.state.destinationFactor, 0));
    EXPECT_TRUE(Equal(plain.state.depthTest, 4) && Equal(plain.state.cullMode, 2) && Equal(plain.state.colorMask, 15));
    // -1 means that no fog mode was given, which is distinct from any mode a Fog block sets.
    EXPECT_EQ(-1, plain.state.fogMode);
    // The default fog colour is a property reference and not a literal, so it is looked up when
    // the pass is applied.
    EXPECT_EQ(FastPropertyName::FromText("orvex_FogColor"), plain.state.fogColor.propertyId);
    EXPECT_TRUE(plain.textureStages.empty());
    for (const ParserSubProgramList* slot : plain.programs)
        EXPECT_EQ(nullptr, slot);
}

// Two rules meet here: inside one block the later entry replaces the earlier, while between nested
// blocks the outer entry stays. The keys and values are written both quoted and bare, and both
// forms are accepted.
TEST(PrismelParser, TagsWithinOneBlockTakeTheLastValue)
{
    Parsed parsed =
        Parse("Shader \"T\" { SubShader { Tags { \"Queue\" = \"A\" Queue = B } Pass { Tags { \"queue\" = \"C\" } } } }");
    ASSERT_NE(nullptr, parsed.shader);
    EXPECT_EQ(Tag("B"), parsed.shader->subshaders[0]->tags.at(Tag("Queue")));
    // The pass writes a value of its own for the lower-case key, yet its queue is still the B
    // taken from the subshader.
    EXPECT_EQ(Tag("B"), NormalPass(*parsed.shader, 0, 0).tags.at(kShaderTagQueue));
}

// Each row parses one command string and reads one field through a member pointer, so a command
// that writes several fields appears in several rows.
TEST(PrismelParser, RenderStateCommandForms)
{
    const int prop = FastPropertyName::FromText("_StateValue");
    // Short forms fill in the rest: Blend DstColor Zero gives the alpha factors the same 2 and 0,
    // and BlendOp Sub also sets the alpha operation to 1. A later command overrides only what it
    // names, so AlphaTest Off stores 0 as the test but leaves the reference at 0.25. ColorMask RB
    // is 8 + 2 = 10 out of a full mask of 15.
    const struct
    {
        const char* commands;
        StateFloat ParserShaderState::*field;
        StateFloat expected;
    } cases[] = {
        {"ZTest On", &ParserShaderState::depthTest, StateFloat::Literal(4)},
        {"ZTest Off", &ParserShaderState::depthTest, StateFloat::Literal(0)},
        {"ZTest Greater", &ParserShaderState::depthTest, StateFloat::Literal(5)},
        {"ZTest [_StateValue]", &ParserShaderState::depthTest, StateFloat::Property(prop)},
        {"AlphaTest On 0.5", &ParserShaderState::alphaTest, StateFloat::Literal(4)},
        {"AlphaTest On 0.5", &ParserShaderState::alphaReference, StateFloat::Literal(0.5f)},
        {"AlphaTest Less [_StateValue]", &ParserShaderState::alphaReference, StateFloat::Property(prop)},
        {"AlphaTest Greater 0.25 AlphaTest Off", &ParserShaderState::alphaReference, StateFloat::Literal(0.25f)},
        {"AlphaTest Greater 0.25 AlphaTest Off", &ParserShaderState::alphaTest, StateFloat::Literal(0)},
        {"Blend DstColor Zero", &ParserShaderState::alphaSourceFactor, StateFloat::Literal(2)},
        {"Blend DstColor Zero", &ParserShaderState::alphaDestinationFactor, StateFloat::Literal(0)},
        {"Blend SrcAlpha One, Zero [_StateValue]", &ParserShaderState::alphaDestinationFactor,
         StateFloat::Property(prop)},
        {"Blend SrcAlpha One Blend Off", &ParserShaderState::sourceFactor, StateFloat::Literal(1)},
        {"Blend SrcAlpha One Blend Off", &ParserShaderState::alphaDestinationFactor, StateFloat::Literal(0)},
        {"BlendOp Sub", &ParserShaderState::alphaBlendOperation, StateFloat::Literal(1)},
        {"BlendOp Sub, Max", &ParserShaderState::alphaBlendOperation, StateFloat::Literal(4)},
        {"ColorMask RB", &ParserShaderState::colorMask, StateFloat::Literal(10)},
        {"ColorMask Off", &ParserShaderState::colorMask, StateFloat::Literal(0)},
        {"Cull Front", &ParserShaderState::cullMode, StateFloat::Literal(1)},
        {"Cull Off", &ParserShaderState::cullMode, StateFloat::Literal(0)},
        {"Cull [_StateValue]", &ParserShaderState::cullMode, StateFloat::Property(prop)},
        {"ZWrite Off", &ParserShaderState::depthWrite, StateFloat::Literal(0)},
        {"AlphaToMask On", &ParserShaderState::alphaToMask, StateFloat::Literal(1)},
        {"Offset 1, [_StateValue]", &ParserShaderState::offsetUnits, StateFloat::Property(prop)},
    };
    // Every row gets a parse of its own, so no state carries over from the row before.
    for (const auto& c : cases)
    {
        Parsed parsed = Parse(std::string("Shader \"S\" { SubShader { Pass { ") + c.commands + " } } }");
        ASSERT_NE(nullptr, parsed.shader) << c.commands;
        // Member access binds tighter than the member pointer operator, so c.field is read first
        // and then applied to the state.
        const StateFloat value = NormalPass(*parsed.shader, 0, 0).state.*c.field;
        // Number and id are compared separately, because Equal would reject the rows that expect a
        // property reference.
        EXPECT_EQ(c.expected.value, value.value) << c.commands;
        EXPECT_EQ(c.expected.propertyId, value.propertyId) << c.commands;
    }

    // One pass gathers the commands whose fields are not plain StateFloat members or that need
    // several checks together.
    Parsed other = Parse("Shader \"S\" { SubShader { Pass { Color (1, 0.5, 0) GpuProgramID 12.9 LOD -3.7 "
                         "Lighting On Fog { Color [_Fog] Mode Exp } ColorMaterial Emission "
                         "Stencil { Ref [_Ref] Comp Less PassFront Invert ZFailBack IncrWrap } } } }");
    ASSERT_NE(nullptr, other.shader);
    const ParserPass& pass = NormalPass(*other.shader, 0, 0);
    // A colour with three components gets 1 as its fourth.
    EXPECT_TRUE(Equal(pass.state.color.z, 0) && Equal(pass.state.color.w, 1));
    // Fractions are cut off toward zero: 12.9 becomes 12, and -3.7 becomes -3 where rounding down
    // would give -4.
    EXPECT_EQ(12, pass.state.gpuProgramId);
    EXPECT_EQ(-3, pass.lod);
    EXPECT_TRUE(pass.state.lighting);
    EXPECT_EQ(FastPropertyName::FromText("_Fog"), pass.state.fogColor.propertyId);
    EXPECT_EQ(2, pass.state.fogMode);
    // The Fog block names only a colour and a mode, so the density keeps its default reference.
    EXPECT_EQ(FastPropertyName::FromText("orvex_FogDensity"), pass.state.fogDensity.propertyId) << "untouched";
    EXPECT_EQ(1, pass.state.colorMaterial);
    EXPECT_EQ(FastPropertyName::FromText("_Ref"), pass.state.stencilReference.propertyId);
    // Commands without a side suffix go to stencilBoth, and those ending in Front or Back go to
    // their own side. Comp Less therefore leaves the front comparison at its default of 8, and
    // PassFront changes nothing but the front pass operation.
    EXPECT_TRUE(Equal(pass.state.stencilBoth.compareFunction, 2));
    EXPECT_TRUE(Equal(pass.state.stencilFront.passOperation, 5));
    EXPECT_TRUE(Equal(pass.state.stencilFront.compareFunction, 8));
    EXPECT_TRUE(Equal(pass.state.stencilBack.depthFailOperation, 6));
    // The read mask is not mentioned in the block, so this is the default, with all eight bits
    // set.
    EXPECT_TRUE(Equal(pass.state.stencilReadMask, 255));
}

TEST(PrismelParser, PropertiesWithAttributesDefaultsAndTextureOptions)
{
    Parsed parsed = Parse(GetPrismelText("properties"));
    ASSERT_NE(nullptr, parsed.shader);
    const std::vector<ParserProperty>& p = parsed.shader->properties;
    // The table below has ten rows and the loop runs over the parsed list, so this check also
    // keeps the loop inside the table.
    ASSERT_EQ(10u, p.size());
    // The four default values are used differently by type: a range stores its default, minimum
    // and maximum, so _Shine is 5 between 0.01 and 10, and a texture leaves them at zero and uses
    // the name instead. Dimension 5 appears on every row that is not a texture, and also on _Any.
    const struct
    {
        const char* name;
        int type;
        uint32_t flags;
        float defaults[4];
        int dimension;
        const char* texture;
    } expected[] = {
        {"_Tint", kPropColor, kPropFlagHideInInspector | kPropFlagHDR, {1, 0.5f, 0, 1}, 5, ""},
        {"_Level", kPropFloat, kPropFlagGamma, {2.5f, 0, 0, 0}, 5, ""},
        {"_Amount", kPropVector, kPropFlagGamma, {1, 2, 3, 1}, 5, ""},
        {"_Offset", kPropVector, 0, {0, 1, 2, 3}, 5, ""},
        {"_Shine", kPropRange, kPropFlagPerRendererData, {5, 0.01f, 10, 0}, 5, ""},
        {"_BumpMap", kPropTexture, kPropFlagNoScaleOffset | kPropFlagNormal, {0, 0, 0, 0}, 2, "bump"},
        {"_Cube", kPropTexture, 0, {0, 0, 0, 0}, 4, ""},
        {"_Volume", kPropTexture, 0, {0, 0, 0, 0}, 3, "gray"},
        {"_Screen", kPropTexture, 0, {0, 0, 0, 0}, 2, "black"},
        {"_Any", kPropTexture, 0, {0, 0, 0, 0}, 5, "white"},
    };
    for (size_t i = 0; i < p.size(); ++i)
    {
        EXPECT_EQ(expected[i].name, p[i].name);
        EXPECT_EQ(expected[i].type, p[i].type) << p[i].name;
        EXPECT_EQ(expected[i].flags, p[i].flags) << p[i].name;
        // The numbers are converted from decimal text, so they are compared with the small
        // tolerance of EXPECT_FLOAT_EQ.
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(expected[i].defaults[k], p[i].defaultValues[k]) << p[i].name << " " << k;
        EXPECT_EQ(expected[i].dimension, p[i].textureDimension) << p[i].name;
        EXPECT_EQ(expected[i].texture, p[i].defaultTexture) << p[i].name;
    }
    EXPECT_EQ("Tint", p[0].description);
    // An attribute that has no flag of its own is kept as text, arguments included, for others to
    // interpret.
    EXPECT_EQ(std::vector<std::string>{"MyDrawer(1, 2.5)"}, p[4].otherAttributes);
    // The old texture options only cause warnings; the properties that carry them are still in the
    // list above.
    EXPECT_EQ((std::vector<std::string>{"W8: Fixed function TexGen used; it doesn't do anything now",
                                        "W9: Fixed function texture matrix '_Rotation' used; they don't do anything now"}),
              Messages(parsed.diagnostics));
}

TEST(PrismelParser, TextureStagesAndCombinerWords)
{
    Parsed parsed = Parse(GetPrismelText("fixed_function"));
    ASSERT_NE(nullptr, parsed.shader);
    // The streamed message is evaluated only when the check fails, which means that the list has
    // at least one entry to index.
    EXPECT_TRUE(parsed.diagnostics.empty()) << Messages(parsed.diagnostics)[0];
    const ParserPass& pass = NormalPass(*parsed.shader, 0, 0);
    ASSERT_EQ(3u, pass.textureStages.size());
    const ParserTextureStage& first = pass.textureStages[0];
    EXPECT_EQ(FastPropertyName::FromText("_MainTex"), first.textureProperty);
    // Colour and alpha each have a packed word. In this test the top byte is 2 for the combiners
    // described as double and 1 for the others.
    EXPECT_EQ(0x02010103u, first.colorCombiner) << "texture * primary double";
    EXPECT_EQ(0x01050106u, first.alphaCombiner) << "texture * constant, in alpha form";
    EXPECT_TRUE(first.hasConstantColor);
    EXPECT_EQ(FastPropertyName::FromText("_Color"), first.constantColor.propertyId);
    const ParserTextureStage& second = pass.textureStages[1];
    EXPECT_EQ(0x02008102u, second.colorCombiner) << "previous lerp(texture) constant double";
    // In this stage both words are equal, so the alpha word is not converted to the alpha form
    // seen in the first stage.
    EXPECT_EQ(second.colorCombiner, second.alphaCombiner);
    EXPECT_TRUE(second.usesLightmapMatrix);
    // This stage shows what the words hold by default. It has no constant colour, which shows both
    // as an id of -1 and as a cleared flag.
    const ParserTextureStage& bare = pass.textureStages[2];
    EXPECT_EQ(0x01010000u, bare.colorCombiner);
    EXPECT_EQ(0x01050004u, bare.alphaCombiner);
    EXPECT_EQ(-1, bare.constantColor.propertyId);
    EXPECT_FALSE(bare.hasConstantColor);

    // The rest of the fixed-function block.
    EXPECT_TRUE(pass.state.lighting && pass.state.separateSpecular);
    EXPECT_EQ(2, pass.state.colorMaterial);
    EXPECT_EQ(1, pass.state.fogMode);
    EXPECT_TRUE(Equal(pass.state.fogEnd, 100) && Equal(pass.state.fogDensity, 0.1f));
    EXPECT_EQ(FastPropertyName::FromText("_Color"), pass.state.diffuse.propertyId);
    EXPECT_TRUE(Equal(pass.state.ambient.w, 1));
    EXPECT_TRUE(Equal(pass.state.shininess, 0.7f));
    EXPECT_TRUE(Equal(pass.state.alphaTest, 5) && Equal(pass.state.alphaReference, 0.5f));
    // 14 is the full mask of 15 without its lowest bit, so one channel is not written.
    EXPECT_TRUE(Equal(pass.state.colorMask, 14));
    EXPECT_TRUE(Equal(pass.state.offsetFactor, -1));
    // Each entry names the source that feeds a target: 0 feeds 0, 1 feeds 2 and 3 feeds 4.
    EXPECT_EQ(0, pass.state.channels.sourceOfTarget[0]);
    EXPECT_EQ(1, pass.state.channels.sourceOfTarget[2]);
    EXPECT_EQ(3, pass.state.channels.sourceOfTarget[4]);
    // Both masks follow from those three bindings. Targets 0, 2 and 4 give 1 + 4 + 16 = 0x15, and
    // sources 0, 1 and 3 give 1 + 2 + 8 = 0xB.
    EXPECT_EQ(0x15u, pass.state.channels.boundTargets);
    EXPECT_EQ(0xBu, pass.state.channels.usedSources);
}

// Covers problems that the grammar accepts but the parser's actions complain about. Each one adds
// a diagnostic, and the tree is still built from what remains.
TEST(PrismelParser, ProgramBlocksAndRemovedFeaturesGiveDiagnosticsAndGoOn)
{
    Parsed parsed = Parse(GetPrismelText("program_errors"));
    ASSERT_NE(nullptr, parsed.shader) << "semantic errors do not stop the parse";
    EXPECT_EQ((std::vector<std::string>{
                  "E0: Invalid channel binding (2 to 2)",
                  "E5: Shader program of type 'vp' already exists",
                  "E6: Shader program had errors",
                  "W8: Fixed function texture matrix '_Custom' used; they don't do anything now",
                  "W8: Support for SetTexture combiner +- has been removed",
                  "W9: Support for SetTexture combiner *- has been removed",
                  "W9: Support for SetTexture combiner dot3 has been removed",
              }),
              Messages(parsed.diagnostics));
    const ParserPass& pass = NormalPass(*parsed.shader, 0, 0);
    ASSERT_NE(nullptr, pass.programs[kProgramVertex]);
    // The duplicate does not add to the slot: it holds a single list with one sub-program.
    ASSERT_EQ(1u, pass.programs[kProgramVertex]->size());
    EXPECT_EQ("!!GLES3 second", (*pass.programs[kProgramVertex])[0]->programText);
    // None of the other program types may receive anything from the failed blocks.
    for (int slot : {0, 2, 3, 4, 5})
        EXPECT_EQ(nullptr, pass.programs[slot]);
    EXPECT_EQ(0u, pass.state.channels.boundTargets) << "the invalid binding is not recorded";
    ASSERT_EQ(2u, pass.textureStages.size());
    // The removed +- ends in the same word as the removed dot3 of the next stage, so both behave
    // as a plain +.
    EXPECT_EQ(0x01010203u, pass.textureStages[0].colorCombiner);
    EXPECT_EQ(0x01010203u, pass.textureStages[1].colorCombiner) << "dot3 stored as +";
    EXPECT_EQ(0x0105A304u, pass.textureStages[1].alphaCombiner) << "*- stored as *+, in alpha form";
}

TEST(PrismelParser, SubProgramsForOtherRenderersAreLeftOut)
{
    // The caps are shared by reference, so the copy taken here is written back at the end of the
    // test.
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps saved = caps;
    // The names and their count are separate members and have to be set together.
    caps.shaderRendererNames = {"gles3"};
    caps.shaderRendererNameCount = 1;
    // Which programs stay depends on the renderer passed to Parse, and their order follows the
    // text. The !!error program is expected in every row, and the Metal row keeps all five.
    const struct
    {
        int32_t renderer;
        std::vector<std::string> kept;
    } cases[] = {
        {kGfxRendererOpenGLES3x, {"!!GLES3", "!!error"}},
        {2, {"vs_4_0", "!!error"}},  // d3d11
        {kGfxRendererMetal, {"!!GLES3", "!!GLES", "metal_vs", "vs_4_0", "!!error"}},
    };
    for (const auto& c : cases)
    {
        Parsed parsed = Parse(GetPrismelText("sub_programs"), c.renderer);
        ASSERT_NE(nullptr, parsed.shader);
        EXPECT_TRUE(parsed.diagnostics.empty());
        const ParserPass& pass = NormalPass(*parsed.shader, 0, 0);
        ASSERT_NE(nullptr, pass.programs[kProgramVertex]);
        std::vector<std::string> kept;
        // Only the first line of a program identifies it here. For a text without a line break,
        // find returns npos and substr gives the whole text.
        for (const ParserSubProgram* sub : *pass.programs[kProgramVertex])
            kept.push_back(sub->programText.substr(0, sub->programText.find('\n')));
        EXPECT_EQ(c.kept, kept) << c.renderer;
    }

    // Parameters of the sub-programs kept.
    Parsed all = Parse(GetPrismelText("sub_programs"), kGfxRendererMetal);
    ASSERT_NE(nullptr, all.shader);
    const ParserPass& pass = NormalPass(*all.shader, 0, 0);
    EXPECT_EQ(4711, pass.state.gpuProgramId);
    const ParserSubProgram& gles3 = *(*pass.programs[kProgramVertex])[0];
    EXPECT_EQ(0, gles3.channels.sourceOfTarget[0]);
    EXPECT_EQ(3, gles3.channels.sourceOfTarget[4]);
    ASSERT_EQ(1u, gles3.valueParams.size());
    EXPECT_EQ("_Color", gles3.valueParams[0].name);
    EXPECT_EQ(4, gles3.valueParams[0].columnCount);
    ASSERT_EQ(1u, gles3.matrixParams.size());
    EXPECT_EQ(4, gles3.matrixParams[0].index);
    EXPECT_EQ(3, gles3.matrixParams[0].rowCount);
    const ParserSubProgram& metal = *(*pass.programs[kProgramVertex])[2];
    // Once a constant buffer has been opened, parameters are attached to it and the sub-program's
    // own lists stay empty.
    EXPECT_TRUE(metal.valueParams.empty() && metal.matrixParams.empty());
    ASSERT_EQ(1u, metal.constantBuffers.size());
    EXPECT_EQ("$Globals", metal.constantBuffers[0].name);
    EXPECT_EQ(96, metal.constantBuffers[0].size);
    EXPECT_EQ(2u, metal.constantBuffers[0].valueParams.size()) << "Vector and Float go into the buffer";
    EXPECT_EQ(1u, metal.constantBuffers[0].matrixParams.size());
    ASSERT_EQ(1u, metal.constantBufferBindings.size());
    EXPECT_EQ(0, metal.constantBufferBindings[0].index);
    ASSERT_EQ(1u, metal.buffers.size());
    EXPECT_EQ("_Particles", metal.buffers[0].name);
    EXPECT_EQ(2, metal.buffers[0].index);
    const ParserSubProgram& fragment = *(*pass.programs[kProgramFragment])[0];
    ASSERT_EQ(1u, fragment.textureParams.size());
    // Texture and sampler have separate slots, so the two indices may differ, as 0 and 1 do here.
    EXPECT_EQ(0, fragment.textureParams[0].textureIndex);
    EXPECT_EQ(1, fragment.textureParams[0].samplerIndex);
    EXPECT_EQ(2, fragment.textureParams[0].dimension);
    caps = saved;
}

TEST(PrismelParser, SubProgramKeywordsSetTheirBits)
{
    Parsed parsed = Parse(GetPrismelText("keywords"));
    ASSERT_NE(nullptr, parsed.shader);
    const ParserSubProgramList& list = *NormalPass(*parsed.shader, 0, 0).programs[kProgramVertex];
    ASSERT_EQ(2u, list.size());
    // The expected mask is built from the keyword table instead of fixed bit numbers, since a bit
    // may depend on the order in which keywords were registered.
    ShaderKeywordSet expected;
    for (const char* keyword : {"DIRECTIONAL", "SHADOWS_OFF", "LIGHTMAP_ON", "PRISMEL_TEST_KEYWORD"})
        expected.Enable(GetOrCreateShaderKeyword(keyword));
    EXPECT_EQ(expected.words[0], list[0]->keywordMask[0]);
    EXPECT_EQ(expected.words[1], list[0]->keywordMask[1]);
    // The two words combined are zero only if both are, so nothing from the first sub-program's
    // keywords has carried over to the second.
    EXPECT_EQ(0u, list[1]->keywordMask[0] | list[1]->keywordMask[1]);
}

TEST(PrismelParser, PassKindsFallbacksAndDependencies)
{
    Parsed grab = Parse(GetPrismelText("grab_pass"));
    ASSERT_NE(nullptr, grab.shader);
    const ParserSubShader& grabs = *grab.shader->subshaders[0];
    ASSERT_EQ(3u, grabs.passes.size());
    // The kind is asserted before the cast, because the members read below exist only in a grab
    // pass.
    ASSERT_EQ(kParserPassGrab, grabs.passes[0]->passKind);
    const ParserGrabPass& named = *static_cast<const ParserGrabPass*>(grabs.passes[0]);
    EXPECT_EQ("GRABBED", named.name);
    EXPECT_EQ("_BackgroundTexture", named.textureName);
    EXPECT_EQ(Tag("Always"), named.tags.at(kShaderTagLightMode));
    const ParserGrabPass& shared = *static_cast<const ParserGrabPass*>(grabs.passes[1]);
    // A grab pass without contents is valid, and its empty texture name is what tells it from a
    // named one.
    EXPECT_TRUE(shared.name.empty() && shared.textureName.empty() && shared.tags.empty());

    Parsed use = Parse(GetPrismelText("use_pass"));
    ASSERT_NE(nullptr, use.shader);
    const ParserSubShader& uses = *use.shader->subshaders[0];
    ASSERT_EQ(3u, uses.passes.size());
    EXPECT_EQ(kParserPassUse, uses.passes[0]->passKind);
    // The reference is stored as one string and not split into shader and pass, so names with
    // several slashes or with spaces survive, as the third entry shows.
    EXPECT_EQ("Category/BASE", uses.passes[0]->name) << "as written";
    EXPECT_EQ("OWN", uses.passes[1]->name);
    EXPECT_EQ("Folder/Deep Shader/SHADOWCASTER", uses.passes[2]->name);

    Parsed fallback = Parse(GetPrismelText("fallback"));
    ASSERT_NE(nullptr, fallback.shader);
    EXPECT_EQ("Second", fallback.shader->fallback);
    // The name and the off flag are independent: a text can leave both set, and the flag does not
    // clear the name.
    EXPECT_TRUE(fallback.shader->fallbackOff);
    EXPECT_EQ("MyEditor", fallback.shader->customEditor);
    // Dependencies are kept as a list of pairs, so this comparison also checks their order.
    const std::vector<std::pair<std::string, std::string>> dependencies = {{"BaseMapShader", "Diffuse"},
                                                                           {"AddPassShader", "Hidden/Add"}};
    EXPECT_EQ(dependencies, fallback.shader->dependencies);
}

// Each row gives a text, the diagnostics it must cause and whether a tree comes back. The table
// also marks where the grammar is strict: a subshader without a pass is an error, although a
// shader with an empty body is not.
TEST(PrismelParser, SyntaxErrorsStopTheParseWithTheirLine)
{
    // A returned tree does not mean that there were no errors: the error directive yields both, so
    // callers have to look at the diagnostics as well. The row with byte 0xC3 after the closing
    // brace expects the rest of the text to be ignored, while ordinary trailing tokens are an
    // error.
    const struct
    {
        std::string text;
        std::vector<std::string> messages;
        bool tree;
    } cases[] = {
        {GetPrismelText("syntax_error"), {"E4: Parse error: syntax error"}, false},
        {GetPrismelText("trailing_tokens"), {"E2: Parse error: syntax error"}, false},
        {GetPrismelText("unclosed_comment"),
         {"E4: Parse error: Block comment not closed (EOF in comment)", "E4: Parse error: syntax error"}, false},
        // The error directive alone does not stop the parse; its error makes the tree unusable.
        {GetPrismelText("error_directive"), {"E2: the build stops here"}, true},
        {"Shader \"S\" { SubShader { Pass { SetTexture [_T] ZWrite Off } } }", {"E1: Parse error: syntax error"},
         false},
        {"Shader \"S\" { SubShader { } }", {"E1: Parse error: syntax error"}, false},
        {"Shader \"S\" { SubShader { Pass { } } }\n\xC3 anything } } }", {}, true},
        {"Shader \"S\" { SubShader { Pass { } } } // comment\n/* and */ \t\n", {}, true},
        {"", {"E1: Parse error: syntax error"}, false},
        {"Shader \"S\" { SubShader { Pass { Program \"vp\" { SubProgram \"gles3\" { \"x\" ", {"E1: Parse error: syntax error"},
         false},
    };
    for (const auto& c : cases)
    {
        Parsed parsed = Parse(c.text);
        EXPECT_EQ(c.tree, parsed.shader != nullptr) << c.text;
        EXPECT_EQ(c.messages, Messages(parsed.diagnostics)) << c.text;
        // This matters most for the rows that stop inside open blocks, such as the last one, which
        // ends in the middle of a sub-program.
        EXPECT_EQ(0u, GetParserStateStack().Size()) << "every frame removed";
        // Strings that the scanner handed over must be released on the error path too, or the
        // count would stay above zero.
        EXPECT_EQ(0, GetParserContext().liveTempStrings) << c.text;
    }
}

// The limit on nesting lies somewhere between 1000 and 5000 levels. Reaching it has to end in an
// ordinary diagnostic, with everything cleaned up.
TEST(PrismelParser, DeepNestingExhaustsTheParserStacks)
{
    ShaderDiagnostics diagnostics;
    // The code 2 stands for exhausted memory and follows the Bison convention, where 1 is a syntax
    // error. Parse does not expose this code, which is why ParseResult is used.
    EXPECT_EQ(2, ParseResult(orvex::test::MakeNestedCategories(5000), diagnostics));
    EXPECT_EQ(std::vector<std::string>{"E2: Parse error: memory exhausted"}, Messages(diagnostics));
    EXPECT_EQ(0, GetParserContext().liveTempStrings);

    // The same text through the normal entry point gives no tree and also leaves no frames behind.
    Parsed deep = Parse(orvex::test::MakeNestedCategories(5000));
    EXPECT_EQ(nullptr, deep.shader);
    EXPECT_EQ(0u, GetParserStateStack().Size());

    Parsed fits = Parse(orvex::test::MakeNestedCategories(1000));
    ASSERT_NE(nullptr, fits.shader);
    EXPECT_EQ(1u, fits.shader->subshaders.size());
}

TEST(PrismelParser, EveryFixtureGivesItsTextsBack)
{
    // Runs over all the named texts, so a new one is covered without changes here unless it is
    // meant to fail.
    for (const orvex::test::PrismelText& text : orvex::test::GetPrismelTexts())
    {
        Parsed parsed = Parse(text.text, kGfxRendererMetal);
        EXPECT_EQ(0, GetParserContext().liveTempStrings) << text.name;
        EXPECT_EQ(0u, GetParserStateStack().Size()) << text.name;
        // A text that should give no tree has to be listed here by name. The error directive text
        // is absent because it still returns one.
        const bool broken = std::string(text.name) == "syntax_error" || std::string(text.name) == "trailing_tokens" ||
                            std::string(text.name) == "unclosed_comment";
        EXPECT_EQ(!broken, parsed.shader != nullptr) << text.name;
    }
    // A long generated text checks that the cleanup also holds at size. The number of subshaders
    // is only bounded from below, so the generator may vary its output.
    const std::string generated = orvex::test::GeneratePrismelShader(2000);
    Parsed parsed = Parse(generated, kGfxRendererMetal);
    ASSERT_NE(nullptr, parsed.shader);
    EXPECT_TRUE(parsed.diagnostics.empty());
    EXPECT_GE(parsed.shader->subshaders.size(), 20u);
    EXPECT_EQ(0, GetParserContext().liveTempStrings);
}

TEST(PrismelParser, AByteOrderMarkIsSkipped)
{
    const std::string text = "Shader \"Marked\" { }";
    // These three bytes are the UTF-8 form of the mark.
    Parsed marked = Parse("\xEF\xBB\xBF" + text);
    ASSERT_NE(nullptr, marked.shader);
    EXPECT_EQ("Marked", marked.shader->name);
    // The mark alone leaves an empty text.
    Parsed bare = Parse("\xEF\xBB\xBF");
    EXPECT_EQ(nullptr, bare.shader);
    // This is the same result as for an empty string, so the mark leaves no token behind and does
    // not move the line number.
    EXPECT_EQ(std::vector<std::string>{"E1: Parse error: syntax error"}, Messages(bare.diagnostics));
    // The parse before this one had set the name to Marked, so an empty name shows that each parse
    // starts by clearing it.
    EXPECT_TRUE(GetParserContext().currentShaderName.empty()) << "no name declared";
}

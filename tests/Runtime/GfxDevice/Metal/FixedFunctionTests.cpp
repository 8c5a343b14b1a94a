/*
 * Checks the Metal shader text generated from a fixed-function key, and the device state that
 * produces such keys and draws with the generated programs. The first group of tests needs no
 * device: it fills a key by hand, with Word and LerpWord packing the combiner words, and compares
 * the text with golden files or searches it for single lines. The second group runs on
 * MetalDrawTest: it records lights, material, fog, blend state or combiners, then reads back the
 * key, the built-in values, the encoder log or the constant block a draw wrote. The generated
 * programs are cached for the life of the process, so cache sizes are compared with a count taken
 * at the start of the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Metal/FixedFunctionMetal.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/TexEnv.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDrawFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestPaths.h"

using namespace orvex;
using orvex::test::Count;
using orvex::test::MetalDrawTest;

namespace
{
// A combiner word: scale, first source and modifier, operation, second.
uint32_t Word(int operation, int source0, int modifier0, int source1 = 0, int modifier1 = 0, int scale = 1)
{
    // The fields are not masked, so a source above 3 would spill into the bits of its modifier.
    // Word(4, 2, 3, 3, 1) packs to 0x010E0407: scale 1 in the top byte, 3 << 2 | 2 = 0xE for the
    // first source, operation 4, then 1 << 2 | 3 = 7 for the second.
    return static_cast<uint32_t>(scale) << 24 | static_cast<uint32_t>(modifier0) << 18 |
           static_cast<uint32_t>(source0) << 16 | static_cast<uint32_t>(operation) << 8 |
           static_cast<uint32_t>(modifier1) << 2 | static_cast<uint32_t>(source1);
}
// A lerp word: bit 15 with the third source.
uint32_t LerpWord(int source0, int source1, int source2)
{
    // The third source takes the place at bit 8 where Word keeps its operation, so bit 15 is what
    // tells the two layouts apart. The scale is fixed at 1 and no modifiers are set: LerpWord(1,
    // 0, 3) gives 0x01018300.
    return 1u << 24 | static_cast<uint32_t>(source0) << 16 | 0x8000u | static_cast<uint32_t>(source2) << 8 |
           static_cast<uint32_t>(source1);
}

// Binary mode keeps the line ends as stored, since the comparison is byte for byte. A file that
// cannot be opened reads as an empty string, so a missing golden shows up as a mismatch and its
// text is still written out.
std::string ReadGolden(const std::string& name)
{
    std::ifstream file(std::string(orvex::test::TestDataDir()) + "/golden/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The whole text against its golden; a mismatch writes the actual text
// beside the build for review.
void ExpectGolden(const std::string& name, const std::string& actual)
{
    const std::string expected = ReadGolden(name);
    if (expected != actual)
    {
        // The name has no directory, so the file lands in the working directory of the run.
        // ADD_FAILURE does not leave the test, so the goldens that follow are still compared.
        std::ofstream(name + ".actual", std::ios::binary) << actual;
        ADD_FAILURE() << name << " differs; the text is in " << name << ".actual";
    }
}

// A plain substring search: the tabs, indents and line ends in the pieces passed here are part of
// the match, so a change of layout in the generator fails these tests too.
bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}
}

// ---- the generator

TEST(MetalFixedFunctionSource, WholeProgramsMatchTheirGoldens)
{
    FixedFunctionStateMetal unlit;
    ExpectGolden("metal_ff_unlit.metal", GenerateFixedFunctionSourceMetal(unlit));

    FixedFunctionStateMetal lit;
    lit.flags = FixedFunctionStateMetal::kLighting | FixedFunctionStateMetal::kSpecular |
                FixedFunctionStateMetal::kColorMaterialAmbientDiffuse | FixedFunctionStateMetal::kHasNormals;
    lit.lightCount = 3;
    // One hex digit per light, light 0 lowest: 1 is directional, 0 spot and 2 point.
    lit.lightTypes = 0x201;  // directional, spot, point
    lit.stageCount = 2;
    // A bit mask by stage: 2 is bit 1, so stage 1 samples a cube map and stage 0 a 2D texture.
    lit.cubeStages = 2;
    lit.colorCombiners[0] = lit.alphaCombiners[0] = Word(1, 1, 0, 0, 0);
    // Colour and alpha get different words here, which covers a stage whose two parts cannot share
    // one statement.
    lit.colorCombiners[1] = Word(2, 1, 0, 0, 0, 2);
    lit.alphaCombiners[1] = Word(0, 0, 0);
    lit.fogMode = 1;
    lit.alphaTest = 4;
    ExpectGolden("metal_ff_lit.metal", GenerateFixedFunctionSourceMetal(lit));

    FixedFunctionStateMetal combiners;
    combiners.flags = FixedFunctionStateMetal::kNoVertexColor;
    combiners.stageCount = 3;
    combiners.colorCombiners[0] = LerpWord(1, 0, 3);
    combiners.alphaCombiners[0] = Word(4, 2, 3, 3, 1);
    combiners.colorCombiners[1] = combiners.alphaCombiners[1] = Word(3, 1, 0, 0, 0);  // unknown operation 3
    combiners.colorCombiners[2] = combiners.alphaCombiners[2] = Word(0, 2, 0);        // constant only
    combiners.fogMode = 3;
    combiners.alphaTest = 1;
    // The capture has to exist before the source is generated, because the unknown operation is
    // reported during generation.
    test::LogCapture log;
    ExpectGolden("metal_ff_combiners.metal", GenerateFixedFunctionFragmentSourceMetal(combiners));
    // Stage 1 has operation 3 in both its colour and its alpha word, yet one entry is expected for
    // the pair.
    EXPECT_EQ(1u, log.LogEntriesContaining("Error: Unknown combiner operation 3").size());
}

TEST(MetalFixedFunctionSource, InputsFollowTheFlags)
{
    // A key without flags stands for a mesh that has vertex colours and no normals, so the colour
    // input comes right after the position.
    FixedFunctionStateMetal key;
    std::string text = GenerateFixedFunctionVertexSourceMetal(key);
    EXPECT_TRUE(Has(text, "\tfloat4 color [[attribute(1)]];\n"));
    EXPECT_TRUE(Has(text, "    mtl_o.v_color = vertexColor;\n"));

    key.flags = FixedFunctionStateMetal::kNoVertexColor | FixedFunctionStateMetal::kHasNormals;
    text = GenerateFixedFunctionVertexSourceMetal(key);
    // Attribute numbers are handed out in order to the inputs that exist. Without a vertex colour
    // the constant ff_color takes its place and the normal moves up to attribute 1.
    EXPECT_FALSE(Has(text, "float4 color [["));
    EXPECT_TRUE(Has(text, "\tfloat3 normal [[attribute(1)]];\n")) << "the normal takes attribute 1";
    EXPECT_TRUE(Has(text, "\tfloat4 vertexColor = mtl_u.ff_color;\n"));

    // Lit without colour material and without normals: the ambient line, no
    // light code and no colour input.
    key.flags = FixedFunctionStateMetal::kLighting | FixedFunctionStateMetal::kAllDirectional;
    key.lightCount = 2;
    // Two directional lights, one digit each, in agreement with kAllDirectional and the light
    // count of 2.
    key.lightTypes = 0x11;
    text = GenerateFixedFunctionVertexSourceMetal(key);
    EXPECT_TRUE(Has(text, "\tfloat3 color = mtl_u.mat_emission.rgb + mtl_u.mat_ambient.rgb * "
                          "mtl_u.lightmodel_ambient.rgb;\n"));
    EXPECT_FALSE(Has(text, "LightSourceParameters light0;"));
    // kNoVertexColor is not set in this key, so the colour input is left out because lighting
    // without colour material has no use for it.
    EXPECT_FALSE(Has(text, "vertexColor"));
    // The same lights with normals present: now light code is expected for each light, and light1
    // is the second of the two.
    key.flags |= FixedFunctionStateMetal::kHasNormals;
    text = GenerateFixedFunctionVertexSourceMetal(key);
    EXPECT_TRUE(Has(text, "\tcolor += computeDirLight(light1, eyeNormal, mat);\n"));
    // Directional lights need just the eye-space normal. The search text keeps the two spaces
    // before the equals sign as the generator writes them.
    EXPECT_FALSE(Has(text, "eyePosition  =")) << "all directional: no eye position";
}

TEST(MetalFixedFunctionSource, StagesDeclareTexturesButOnlyReadingStagesSample)
{
    FixedFunctionStateMetal key;
    key.stageCount = 2;
    // Bit 0 makes stage 0 the cube stage, the mirror image of the mask in the golden test.
    key.cubeStages = 1;
    key.colorCombiners[0] = key.alphaCombiners[0] = Word(1, 1, 0, 0, 0);
    key.colorCombiners[1] = key.alphaCombiners[1] = Word(0, 0, 0);  // previous only
    EXPECT_TRUE(StageUsesTexture(key, 0));
    EXPECT_FALSE(StageUsesTexture(key, 1));
    const std::string text = GenerateFixedFunctionSourceMetal(key);
    EXPECT_TRUE(Has(text, "\ttexturecube<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]],\n"));
    EXPECT_TRUE(Has(text, "\ttexture2d<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]],\n"));
    EXPECT_TRUE(Has(text, "\tmtl_o.texcoord0 = mtl_i.texcoord0;\n")) << "a cube stage is not transformed";
    // Stage 1 keeps its texture and sampler arguments but gets no coordinate and no sample call,
    // as its words read the previous colour alone.
    EXPECT_FALSE(Has(text, "texcoord1"));
    EXPECT_FALSE(Has(text, "tex1.sample"));
    // Equal colour and alpha words are merged into one statement, here texture times previous.
    EXPECT_TRUE(Has(text, "        color = (texture).rgba * (prev).rgba;\n")) << "one rgba statement";
}

TEST(MetalFixedFunctionSource, ParameterTablesFeedBothBlocksFromBuiltins)
{
    GpuProgramParameters vertex, fragment;
    SetupFixedFunctionParametersMetal(vertex, fragment);
    // Fatal on a wrong count, because the lines below index the first buffer.
    ASSERT_EQ(1u, vertex.GetConstantBuffers().size());
    // The draw test at the end relies on this size: its fragment part begins at offset 912, right
    // behind the vertex block.
    EXPECT_EQ(912, vertex.GetConstantBuffers()[0].size);
    EXPECT_EQ(45u, vertex.GetConstantBuffers()[0].valueParameters.size());
    EXPECT_EQ(80, fragment.GetConstantBuffers()[0].size);
    int mvp = -1, normal = -1;
    // The lookups fill the slots used as indices below, so a name that is not found has to stop
    // the test while they still hold -1.
    ASSERT_TRUE(FindBuiltinPerDrawMatrix("glstate_matrix_mvp", mvp));
    ASSERT_TRUE(FindBuiltinPerDrawMatrix("_glesNormalMatrix", normal));
    EXPECT_EQ(0, vertex.GetPerDrawMatrix(mvp).index);
    EXPECT_EQ(128, vertex.GetPerDrawMatrix(normal).index);
    // Bit 30 of a name id marks a built-in. A parameter without it would need a value from a
    // material, and generated programs are drawn without one.
    for (const auto& parameter : vertex.GetConstantBuffers()[0].valueParameters)
        EXPECT_NE(0u, static_cast<uint32_t>(parameter.nameId) & 0x40000000u) << parameter.index << " is a built-in";
}

// ---- the device's fixed-function state

TEST_F(MetalDrawTest, FixedFunctionKeysFollowTheRecordedState)
{
    // One key is reused for all the builds in this test, so expectations of cleared bits also show
    // that a build overwrites what the last one left.
    FixedFunctionStateMetal key;
    Device().SetFFLighting(true, false, 0);
    Device().BuildFixedFunctionState(key, Generic());
    EXPECT_NE(0, key.flags & FixedFunctionStateMetal::kAllDirectional) << "no lights: all directional";
    EXPECT_EQ(0u, key.lightTypes);

    GfxVertexLight light;
    for (int i = 0; i < 3; ++i)
    {
        // Light 1 is the point light between two directional ones, which gives the digits 1, 2, 1
        // of 0x121 below. A single point light is enough to clear kAllDirectional.
        light.type = i == 1 ? kGfxLightPoint : kGfxLightDirectional;
        Device().SetLight(i, light);
    }
    // Valid indices end at maxLights - 1, so this is the first one past the end. Had it been
    // stored, the count and types below could change.
    Device().SetLight(GetGraphicsCaps().maxLights, light);  // ignored
    // Lights from index 3 on are turned off, which leaves lights 0 to 2 and a count of 3.
    Device().DisableLights(3);
    Device().BuildFixedFunctionState(key, Generic());
    EXPECT_EQ(0x121u, key.lightTypes);
    EXPECT_EQ(3, key.lightCount);
    EXPECT_EQ(0, key.flags & FixedFunctionStateMetal::kAllDirectional);

    test::LogCapture log;
    // Mode 3 is not supported: the build logs it once and leaves the 0x30 bits clear, while the
    // specular flag from the same call still arrives.
    Device().SetFFLighting(true, true, 3);
    Device().BuildFixedFunctionState(key, Generic());
    EXPECT_EQ(1u, log.LogEntriesContaining("Unsupported color material mode").size());
    EXPECT_EQ(0, key.flags & 0x30);
    EXPECT_NE(0, key.flags & FixedFunctionStateMetal::kSpecular);

    GfxBlendState alwaysTest;
    alwaysTest.alphaTest = kFuncAlways;
    Device().SetBlendState(Device().CreateBlendState(alwaysTest), 0.5f);
    Device().BuildFixedFunctionState(key, Generic(false));
    EXPECT_EQ(0, key.alphaTest) << "always is no test";
    EXPECT_EQ(0, key.flags & FixedFunctionStateMetal::kHasNormals);
    // The reference value reaches the built-in vector even though the key asks for no test.
    EXPECT_EQ(0.5f, Device().GetBuiltinParamValues().GetVector(kShaderVecGLESAlphaTestReference).w);
}

TEST_F(MetalDrawTest, MaterialsAndFogArePreparedForTheGeneratedPrograms)
{
    Device().SetMaterial(ColorRGBAf(1, 0, 0, 0.5f), ColorRGBAf(0, 1, 0, 0.25f), ColorRGBAf(0, 0, 1, 0.0f),
                         ColorRGBAf(1, 1, 1, 0.0f), 2.0f);
    // Shininess is limited before it is stored: 2.0 ends at 128, the top of the range, and -0.5
    // further down ends at 0.
    EXPECT_EQ(128.0f, Device().GetFFMaterial().shininess);
    EXPECT_EQ(0.25f, Device().GetFFMaterial().diffuse.w) << "diffuse keeps its alpha";
    // Ambient came in with alpha 0.5 and emission with 0; both are stored with 1.
    EXPECT_EQ(1.0f, Device().GetFFMaterial().ambient.w);
    EXPECT_EQ(1.0f, Device().GetFFMaterial().emission.w);
    Device().SetMaterial(ColorRGBAf(), ColorRGBAf(), ColorRGBAf(), ColorRGBAf(), -0.5f);
    EXPECT_EQ(0.0f, Device().GetFFMaterial().shininess);

    GfxFogParams fog;
    fog.fogMode = 1;
    // An equal start and end make the linear range zero, and a division by it would give infinity.
    // Both linear terms are expected to be 0 instead.
    fog.start = fog.end = 10.0f;
    fog.density = 1.0f;
    Device().EnableFog(fog);
    Draw({Range(3)}, Generic());
    const Vector4f& params = Device().GetBuiltinParamValues().GetVector(kShaderVecGLESFogParams);
    EXPECT_EQ(0.0f, params.z) << "start equal to end";
    EXPECT_EQ(0.0f, params.w);
    // 1.442695 is 1 / ln 2, so this term is the density of 1 divided by ln 2.
    EXPECT_FLOAT_EQ(1.442695f, params.y);
}

TEST_F(MetalDrawTest, DrawsWithoutProgramsUseGeneratedOnesMadeOncePerKey)
{
    size_t vertexBefore, fragmentBefore;
    // Other tests in the same process may have filled the caches already, so only growth from here
    // on is checked.
    GetFixedFunctionProgramCacheSizesMetal(vertexBefore, fragmentBefore);
    GfxBlendState test4;
    test4.alphaTest = kFuncLEqual;
    const DeviceBlendState* withTest = Device().CreateBlendState(test4);
    Device().SetFFLighting(false, false, 0);
    // A fog mode no other test uses keeps the key new to the process, until
    // this test's first run made its programs (the caches live for the
    // process): later runs make none.
    static bool madeBefore = false;
    // The first run expects one new program of each kind. A repeated run in the same process finds
    // them cached and expects none.
    const size_t made = madeBefore ? 0 : 1;
    madeBefore = true;
    GfxFogParams fog;
    fog.fogMode = 2;
    fog.density = 0.25f;
    Device().EnableFog(fog);
    Draw({Range(3)}, Generic());
    size_t vertex, fragment;
    GetFixedFunctionProgramCacheSizesMetal(vertex, fragment);
    EXPECT_EQ(vertexBefore + made, vertex);
    EXPECT_EQ(fragmentBefore + made, fragment);
    // Kept to show later that the fragment program can change while this very vertex program stays
    // bound.
    const GpuProgram* generatedVertex = Device().GetBoundProgram(kShaderVertex);
    ASSERT_NE(nullptr, generatedVertex);
    std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "drawIndexedPrimitives"));
    EXPECT_EQ(1, Count(log, "setVertexBuffer ConstBuffer_")) << "the vertex block";

    Draw({Range(3)}, Generic());  // programs stay bound: no new key
    GetFixedFunctionProgramCacheSizesMetal(vertex, fragment);
    EXPECT_EQ(fragmentBefore + made, fragment);

    // Alpha test changes only the fragment program.
    Device().SetBlendState(withTest, 0.5f);
    // Programs generated for the last draw stay bound, so the new alpha test would not be seen.
    // Setting null programs sends the next draw back to the generated ones.
    GpuProgram* none[kShaderTypeCount] = {};
    const GpuProgramParameters* noParams[kShaderTypeCount] = {};
    const uint8_t* noValues[kShaderTypeCount] = {};
    Device().SetShadersThreadable(none, noParams, noValues);
    Draw({Range(3)}, Generic());
    GetFixedFunctionProgramCacheSizesMetal(vertex, fragment);
    EXPECT_EQ(vertexBefore + made, vertex) << "the vertex program is shared";
    // One fragment program without the test and one with it: two more than at the start on a first
    // run, none on a repeat.
    EXPECT_EQ(fragmentBefore + 2 * made, fragment);
    EXPECT_EQ(generatedVertex, Device().GetBoundProgram(kShaderVertex));
    EXPECT_EQ(3, Count(Log(), "drawIndexedPrimitives"));
    // The first two draws share a pipeline and the third needs its own, all inside one pass, so
    // the log holds three draws and two pipeline changes.
    EXPECT_EQ(2, Count(Log(), "setRenderPipelineState"));
}

TEST_F(MetalDrawTest, AFixedFunctionMaterialDrawsItsStageTextureAndBlock)
{
    const TextureID texture = NewID();
    const uint8_t pixels[16] = {};
    Device().UploadTexture2D(texture, kTexDim2D, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0, kTexColorSpaceLinear);
    Prismel::TextureStage stage;  // texture times previous
    TextureCombinersHandle combiners = Device().CreateTextureCombiners(1, &stage, nullptr, false, false);
    ASSERT_NE(nullptr, combiners.object);
    Prismel::TextureBindingRecord binding;
    binding.texture = texture;
    binding.dimension = kTexDim2D;
    const Vector4f scaleOffset(2, 2, 0.5f, 0.5f), color(1, 0, 0, 1);
    // The caps are global to the process, so the limit is changed around this one call and put
    // back before any check can fail.
    const int units = GetGraphicsCaps().maxTextureUnits;
    GetGraphicsCaps().maxTextureUnits = 4;
    Device().SetTextureCombinersThreadable(combiners, &binding, &scaleOffset, &color);
    GetGraphicsCaps().maxTextureUnits = units;
    EXPECT_EQ(1, Device().GetFFStageCount());
    Matrix4x4f projection;
    projection.SetIdentity();
    Device().SetProjectionMatrix(projection);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0, 0, -4));
    Device().SetViewMatrix(view);
    ChannelAssignments channels;
    channels.Bind(0, 0);
    channels.Bind(3, 4);
    // Taken before the draw, since this is where the draw will write its block. The fragment part
    // is later read at an offset from the same pointer.
    const uint8_t* vertexPart = Device().GetConstantBuffers().GetStageData(kShaderVertex);
    Draw({Range(3)}, channels);
    std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "setRenderPipelineState"));
    EXPECT_EQ(1, Count(log, "setFragmentTexture"));
    EXPECT_EQ(1, Count(log, "setFragmentSamplerState"));
    EXPECT_EQ(1, Count(log, "drawIndexedPrimitives"));
    // The block: mvp at 0, the stage's scale and offset at 192, the stage
    // colour at the fragment part's start.
    const Matrix4x4f mvp = Device().GetDeviceProjectionMatrix() * view;
    // Copied into a float array that is reused for each check. After the matrix only the first
    // four floats are fresh, which is why the vectors below are built from four.
    float written[16];
    std::memcpy(written, vertexPart, 64);
    // Element 14 is the z translation of a column-major matrix, where the view's -4 ends up. The
    // projection is asked of the device, as it may differ from the identity that was set.
    EXPECT_FLOAT_EQ(mvp.m_Data[14], written[14]);
    std::memcpy(written, vertexPart + 192, 16);
    EXPECT_EQ((std::vector<float>{2, 2, 0.5f, 0.5f}), std::vector<float>(written, written + 4));
    const int fragmentOffset = Device().GetConstantBuffers().GetStageOffset(kShaderFragment);
    EXPECT_EQ(912, fragmentOffset);
    std::memcpy(written, vertexPart + fragmentOffset, 16);
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1}), std::vector<float>(written, written + 4));
    Device().DeleteTextureCombiners(combiners);
    // Deleting also clears the caller's handle, so it cannot be used again by mistake.
    EXPECT_EQ(nullptr, combiners.object);
}

/*
 * Tests the fixed-function emulation from the inside out: the shader text written for a key, the
 * key condensed from device state, and the pixels, caches and context loss of a real device. A key
 * describes everything the text depends on apart from the GLSL version and the capability flags,
 * which are global and have to be set before generating and reset afterwards. The text tests
 * compare strings without a GL context; one further test compiles a spread of them. The device
 * tests run at ES 2 and ES 3 levels and draw with no pass program bound.
 */
#include "GLESDeviceFixture.h"

#include "tests/support/GLESTexturedQuad.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"

using namespace orvex::test;

namespace
{
// Combiner words: operation in bits 8-15, operand 0 in bits 16-23
// (source, then modifier << 2), operand 1 in bits 0-7, scale in 24-31.
constexpr uint32_t Combiner(int operation, int source0, int modifier0, int source1, int modifier1, int scale = 1)
{
    // Texture times constant, for instance, is scale 1, operand 0 from source 1, operation 1 and
    // operand 1 from source 2, which gives 0x01010102. The sources are 0 for the previous result,
    // 1 texture, 2 constant and 3 vertex colour. In the modifier, bit 0 picks alpha and bit 1
    // takes one minus the value.
    return static_cast<uint32_t>(scale) << 24 | static_cast<uint32_t>(source0 | modifier0 << 2) << 16 |
           static_cast<uint32_t>(operation) << 8 | static_cast<uint32_t>(source1 | modifier1 << 2);
}
const uint32_t kTextureTimesConstant = Combiner(1, 1, 0, 2, 0);
// Operation 0 passes operand 0 through, so operand 1 takes no part and is left at zero.
const uint32_t kReplaceTexture = Combiner(0, 1, 0, 0, 0);

FFPKey UnlitKey(int units)
{
    FFPKey key;
    // All bytes are set first, so the slots of unused units and lights, and any padding, have a
    // defined value. The light types stay all ones, which is also what a key built with lighting
    // off holds.
    std::memset(&key, 0xFF, sizeof(key));
    key.cubeUnits = 0;
    key.flags = 0;
    key.lightCount = 0;
    key.fogMode = 0;
    key.alphaTest = 0;
    key.textureUnitCount = static_cast<uint8_t>(units);
    for (int i = 0; i < units; ++i)
        key.colorCombiners[i] = key.alphaCombiners[i] = kTextureTimesConstant;
    return key;
}

// A shader of the text compiles on the current context.
bool Compiles(GLenum stage, const std::string& text)
{
    // Needs a current GL context. On failure the log is printed together with the text, because
    // the generated source exists nowhere else to look up; the shader is deleted either way.
    const GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE)
    {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ADD_FAILURE() << log << "\n" << text;
    }
    glDeleteShader(shader);
    return compiled == GL_TRUE;
}

// The capabilities are global, so what one test sets would change the text that the next one
// generates.
class FFPGenerator : public ::testing::Test
{
protected:
    void TearDown() override { ResetGraphicsCaps(); }
};

// Compares the complete text, so changes in spacing or in the order of declarations count too. At
// version 100 there is no version line, the matrix is a loose uniform, and attribute and varying
// stand where 300 has in and out.
TEST_F(FFPGenerator, UnlitTexturedTextsAtVersion100)
{
    GetGraphicsCaps().gles.useUniformBuffers = false;
    const FFPKey key = UnlitKey(1);
    EXPECT_EQ("    uniform highp mat4 glstate_matrix_mvp;\n"
              "attribute highp vec4 _glesVertex;\n"
              "attribute mediump vec3 _glesNormal;\n"
              "attribute lowp vec4 _glesColor;\n"
              "varying lowp vec4 v_color;\n"
              "attribute mediump vec4 _glesMultiTexCoord0;\n"
              "uniform highp vec4 _glesTextureST0;\n"
              "varying mediump vec2 v_texCoord0;\n"
              "\nvoid main()\n{\n"
              "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
              "    gl_PointSize = 1.0;\n"
              "    vec4 vertexColor = _glesColor;\n"
              "    v_texCoord0 = _glesMultiTexCoord0.xy * _glesTextureST0.xy + _glesTextureST0.zw;\n"
              "    v_color = vertexColor;\n"
              "}\n",
              GenerateFFPVertexShader(key, 100));
    // The colour and alpha words are equal, so one line computes all four channels. A scale of 1
    // adds no factor.
    EXPECT_EQ("varying lowp vec4 v_color;\n"
              "varying mediump vec2 v_texCoord0;\n"
              "uniform sampler2D u_sampler0;\n"
              "uniform lowp vec4 _glesTextureEnvColor0;\n"
              "\nvoid main()\n{\n"
              "    lowp vec4 color = v_color;\n"
              "    {\n        /* Combiner 0 */\n"
              "        lowp vec4 texture = texture2D(u_sampler0, v_texCoord0);\n"
              "        lowp vec4 prev = v_color;\n"
              "        color = (texture).rgba * (_glesTextureEnvColor0).rgba;\n"
              "    }\n"
              "    gl_FragColor = color;\n"
              "}\n",
              GenerateFFPFragmentShader(key, 100));
}

// Version 300 with the matrix block: a cube unit, fog and a second unit
// whose colour and alpha words differ.
TEST_F(FFPGenerator, Version300FoggedTwoUnitFragmentText)
{
    GetGraphicsCaps().gles.useUniformBuffers = true;
    FFPKey key = UnlitKey(2);
    // Bit 0 marks unit 0 as a cube map: its sampler becomes samplerCube and its coordinate a highp
    // vec3, while unit 1 stays two-dimensional.
    key.cubeUnits = 1;
    key.fogMode = 1;
    // Colour is texture times previous result times 2, alpha the plain texture alpha. As the two
    // words differ, the generator writes separate .rgb and .a lines. The previous result is the
    // vertex colour in unit 0 and the running colour from unit 1 on.
    key.colorCombiners[1] = Combiner(1, 1, 0, 0, 0, 2);
    key.alphaCombiners[1] = kReplaceTexture;
    EXPECT_EQ("#version 300 es\n"
              "in lowp vec4 v_color;\n"
              "in lowp vec4 _glesFogColorPreMul;\n"
              "in lowp vec4 _glesFogVar;\n"
              "in highp vec3 v_texCoord0;\n"
              "uniform samplerCube u_sampler0;\n"
              "uniform lowp vec4 _glesTextureEnvColor0;\n"
              "in mediump vec2 v_texCoord1;\n"
              "uniform sampler2D u_sampler1;\n"
              "uniform lowp vec4 _glesTextureEnvColor1;\n"
              "out lowp vec4 _glesFragColor;\n"
              "\nvoid main()\n{\n"
              "    lowp vec4 color = v_color;\n"
              "    {\n        /* Combiner 0 */\n"
              "        lowp vec4 texture = texture(u_sampler0, v_texCoord0);\n"
              "        lowp vec4 prev = v_color;\n"
              "        color = (texture).rgba * (_glesTextureEnvColor0).rgba;\n"
              "    }\n"
              "    {\n        /* Combiner 1 */\n"
              "        lowp vec4 texture = texture(u_sampler1, v_texCoord1);\n"
              "        lowp vec4 prev = color;\n"
              "        color.rgb = (texture).rgb * (prev).rgb * float(2.0);\n"
              "        color.a = (texture).a;\n"
              "    }\n"
              "    _glesFragColor = color * _glesFogVar + _glesFogColorPreMul;\n"
              "}\n",
              GenerateFFPFragmentShader(key, 300));
    const std::string vertex = GenerateFFPVertexShader(key, 300);
    // A find result of 0 means the text starts with this part. GLSL ES accepts the version
    // directive only at the very start, so it must come ahead of the uniform block.
    EXPECT_EQ(0u, vertex.find("#version 300 es\nuniform _ffTransform {\n     highp mat4 glstate_matrix_mvp;\n};\n"
                              "in highp vec4 _glesVertex;\n"));
    EXPECT_NE(std::string::npos, vertex.find("out highp vec3 v_texCoord0;\n"));
    // Cube coordinates are directions and go through as they are; the scale and offset of flat
    // units are not applied.
    EXPECT_NE(std::string::npos, vertex.find("    v_texCoord0 = _glesMultiTexCoord0.xyz;\n"));
    // The fog factor's alpha is forced to 1, which makes the premultiplied fog colour's alpha 0.
    // The fragment line color * factor + premultiplied colour therefore fogs rgb and leaves alpha
    // alone.
    EXPECT_NE(std::string::npos,
              vertex.find("    _glesFogVar = vec4(clamp (_glesFogParams.z * gl_Position.z + _glesFogParams.w, 0.0, "
                          "1.0)); _glesFogVar.a = 1.0;\n    _glesFogColorPreMul = _glesFogColor * "
                          "(vec4(1.0)-_glesFogVar);\n"));
}

TEST_F(FFPGenerator, LightingWithNoneOrThreeDirectionalLights)
{
    GetGraphicsCaps().gles.useUniformBuffers = false;
    FFPKey key = UnlitKey(0);
    // Lighting with a light count of 0: only emission and ambient remain, alpha comes from the
    // diffuse material, and the light structure and normal matrix are not declared at all.
    key.flags = FFPKey::kFlagLighting | FFPKey::kFlagAllDirectional;
    const std::string none = GenerateFFPVertexShader(key, 100);
    EXPECT_NE(std::string::npos, none.find("uniform MaterialParameters _glesFrontMaterial;\n"));
    EXPECT_EQ(std::string::npos, none.find("LightSourceParameters"));
    EXPECT_EQ(std::string::npos, none.find("_glesNormalMatrix"));
    EXPECT_NE(std::string::npos,
              none.find("    vec3 color        = _glesFrontMaterial.emission.rgb + _glesFrontMaterial.ambient.rgb * "
                        "_glesLightModel.ambient.rgb;\n    float alpha = _glesFrontMaterial.diffuse.a;\n"
                        "    v_color = vec4(color, alpha);\n}\n"));

    key.lightCount = 3;
    // Four bits per light, light 0 lowest. Three lights of type 1, directional, fill the low
    // digits, and the unused ones stay F.
    key.lightTypes = 0xFFFFF111u;
    const std::string three = GenerateFFPVertexShader(key, 300);
    // Starts each search one character behind the last hit, so the part must not be empty.
    const auto count = [&three](const std::string& part) {
        size_t n = 0;
        for (size_t at = three.find(part); at != std::string::npos; at = three.find(part, at + 1))
            ++n;
        return n;
    };
    // Directional lights need no position in eye space, so neither the model-view matrix nor the
    // eye position is in the text.
    EXPECT_EQ(0u, count("glstate_matrix_modelview0"));
    EXPECT_EQ(0u, count("eyePosition  ="));
    // The attenuation uniforms are declared for all eight lights, although only three are
    // computed.
    EXPECT_EQ(8u, count("uniform vec4 orvex_LightAtten"));
    EXPECT_EQ(3u, count("    color += computeDirLight(light"));
    EXPECT_NE(std::string::npos, three.find("    light2.spotDirection = orvex_SpotDirection2.xyz;\n"));

    // A point light needs the eye position; colour material takes the
    // vertex colour for ambient and diffuse.
    key.lightCount = 1;
    // The lowest digit 2 makes light 0 a point light. The all-directional flag has to go with it,
    // as the key holds both and the generator reads the flag rather than working it out.
    key.lightTypes = 0xFFFFFFF2u;
    key.flags = FFPKey::kFlagLighting | FFPKey::kFlagColorMaterialAD | FFPKey::kFlagSpecular;
    const std::string point = GenerateFFPVertexShader(key, 100);
    EXPECT_NE(std::string::npos, point.find("    uniform highp mat4 glstate_matrix_modelview0;\n"));
    EXPECT_NE(std::string::npos, point.find("    highp vec4 eyePosition  = glstate_matrix_modelview0 * _glesVertex;\n"));
    EXPECT_NE(std::string::npos, point.find("    vec3 color = NdotL * vertexColor.rgb * light.diffuse.rgb;\n"));
    EXPECT_NE(std::string::npos, point.find("\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n"));
    EXPECT_NE(std::string::npos, point.find("    color += computePointLight(light0, eyePosition, eyeNormal, vertexColor);\n"));
}

TEST_F(FFPGenerator, CombinerLinesByOperationModifierAndScale)
{
    // Each word is paired with the single line it must produce. In the three-operand words bit 15
    // is set: 0x01018203 blends the vertex colour towards the texture by the constant's alpha, and
    // 0x0101A803 has bit 13 as well, which turns the blend into multiply and add.
    const struct
    {
        uint32_t word;
        const char* line;
    } cases[] = {
        {kReplaceTexture, "        color = (texture).rgba;\n"},
        {Combiner(2, 1, 0, 3, 0), "        color = ((texture).rgba + (v_color).rgba);\n"},
        {Combiner(4, 0, 2, 1, 1), "        color = ((vec4(1.0) - prev).rgba - (texture).aaaa);\n"},
        {Combiner(1, 1, 3, 2, 0, 4), "        color = (vec4(1.0) - texture).aaaa * (_glesTextureEnvColor0).rgba * float(4.0);\n"},
        // Three operands: lerp when bits 13-14 are clear, operand 2 from bits
        // 8-9 with its alpha (bit 11 adds one-minus).
        {0x01018000u | 0x0200u | 0x0003u, "        color = mix((v_color).rgba, (texture).rgba, (_glesTextureEnvColor0).a);\n"},
        {0x01018000u | 0x2000u | 0x0800u | 0x0003u,
         "        color = ((texture).rgba * (vec4(1.0) - prev).aaaa + (v_color).rgba);\n"},
        {Combiner(9, 1, 0, 0, 0), "        color = vec4(1.0);\n"},
    };
    for (const auto& c : cases)
    {
        FFPKey key = UnlitKey(1);
        // The same word for colour and alpha, so that one line for all four channels comes out.
        key.colorCombiners[0] = key.alphaCombiners[0] = c.word;
        // A new capture for each case, so an error is counted for the word that caused it.
        LogCapture log;
        const std::string text = GenerateFFPFragmentShader(key, 100);
        EXPECT_NE(std::string::npos, text.find(std::string(c.line))) << std::hex << c.word << "\n" << text;
        // The unknown operation 9 must still give valid text, plain white, and report itself
        // exactly once; the other words must log nothing of the kind.
        EXPECT_EQ(c.word == Combiner(9, 1, 0, 0, 0) ? 1u : 0u, log.LogEntriesContaining("Error: Unknown combiner operation 9").size());
    }
}

TEST_F(FFPGenerator, AlphaTestOperatorsRejectTheFragment)
{
    // The text tests for rejection, so each operator is the opposite of the function that keeps a
    // fragment: function 2, less, discards on >=, and function 5, greater, on <=. Function 1 never
    // passes and discards without a condition, yet still declares the reference. Values 0 and 8
    // reject nothing and leave out both.
    const struct
    {
        uint8_t function;
        const char* test;  // null: no test and no reference uniform
    } cases[] = {{1, "    gl_FragColor = color;\n        discard;\n}\n"},
                 {2, "    if (color.a >=_glesAlphaTestReference)\n        discard;\n"},
                 {3, "    if (color.a !=_glesAlphaTestReference)\n        discard;\n"},
                 {4, "    if (color.a >_glesAlphaTestReference)\n        discard;\n"},
                 {5, "    if (color.a <=_glesAlphaTestReference)\n        discard;\n"},
                 {6, "    if (color.a ==_glesAlphaTestReference)\n        discard;\n"},
                 {7, "    if (color.a <_glesAlphaTestReference)\n        discard;\n"},
                 {8, nullptr},
                 {0, nullptr}};
    for (const auto& c : cases)
    {
        FFPKey key = UnlitKey(0);
        key.alphaTest = c.function;
        const std::string text = GenerateFFPFragmentShader(key, 100);
        EXPECT_EQ(c.test != nullptr, text.find("uniform lowp float _glesAlphaTestReference;\n") != std::string::npos)
            << int(c.function);
        if (c.test != nullptr)
            EXPECT_NE(std::string::npos, text.find(c.test)) << int(c.function) << "\n" << text;
        else
            EXPECT_EQ(std::string::npos, text.find("discard")) << int(c.function);
    }
}

// Every generated text compiles on Mesa: a spread of keys at version 100
// (without the matrix block, which ES 2 text cannot have) and, on an ES 3
// context, at 300 with and without it.
TEST_F(FFPGenerator, EveryTextCompilesOnMesa)
{
    ASSERT_TRUE(MakeTestGLContextCurrent());
    std::vector<FFPKey> keys;
    keys.push_back(UnlitKey(0));
    FFPKey textured = UnlitKey(4);
    // Bits 0 and 2: cube and flat units alternate.
    textured.cubeUnits = 0x5;
    // The word 0x01018103 is the three-operand blend, here weighted by the texture's alpha.
    textured.colorCombiners[1] = 0x01018000u | 0x0100u | 0x0003u;
    textured.colorCombiners[2] = Combiner(4, 0, 2, 1, 1, 2);
    // Only unit 3 gets its own alpha word, so one key holds both units with a joint line and a
    // unit with separate ones.
    textured.alphaCombiners[3] = Combiner(2, 2, 1, 3, 3);
    textured.alphaTest = 5;
    textured.fogMode = 3;
    textured.flags = FFPKey::kFlagNoVertexColor;
    keys.push_back(textured);
    // Three light counts times two type words give six lit keys, eight with the two above. The
    // second type word mixes the types 0, 1 and 2 among the eight lights.
    for (int lights : {0, 3, 8})
        for (uint32_t types : {0x11111111u, 0x01201201u})
        {
            FFPKey lit = UnlitKey(1);
            lit.flags = FFPKey::kFlagLighting | FFPKey::kFlagSpecular |
                        (types == 0x11111111u ? FFPKey::kFlagAllDirectional : 0) |
                        (lights == 3 ? FFPKey::kFlagColorMaterialEmission : FFPKey::kFlagColorMaterialAD);
            lit.lightCount = static_cast<uint8_t>(lights);
            lit.lightTypes = types;
            // Counts of 0 and 3 give fog mode 1, a count of 8 gives mode 3, since 8 % 3 + 1 = 3.
            lit.fogMode = static_cast<int8_t>(lights % 3 + 1);
            lit.alphaTest = 1;
            keys.push_back(lit);
        }
    struct Pass
    {
        int version;
        bool block;
    };
    std::vector<Pass> passes = {{100, false}};
    // An ES 2 context need not accept version 300 text, so these passes are added only where the
    // context is ES 3.
    if (TestContextIsES3())
        passes.insert(passes.end(), {{300, true}, {300, false}});
    for (const Pass& pass : passes)
    {
        // Set before generating, since the flag is read while the text is written and is not part
        // of the key.
        GetGraphicsCaps().gles.useUniformBuffers = pass.block;
        for (const FFPKey& key : keys)
        {
            EXPECT_TRUE(Compiles(GL_VERTEX_SHADER, GenerateFFPVertexShader(key, pass.version))) << pass.version;
            EXPECT_TRUE(Compiles(GL_FRAGMENT_SHADER, GenerateFFPFragmentShader(key, pass.version))) << pass.version;
        }
    }
}

// A key must hold what changes the shader text and drop the rest; otherwise equal shaders would be
// built twice, or different ones would share an entry.
TEST(FFPKeys, StateCondensesAsTheCachesCompare)
{
    GLESDeviceState state;
    state.lighting = true;
    state.specular = true;
    state.lightCount = 2;
    state.lightTypes[0] = kGfxLightDirectional;
    state.lightTypes[1] = kGfxLightPoint;
    state.colorMaterialMode = 1;
    state.vertexColorPresent = false;
    // Six units are filled but a key has room for four, so asking for 6 or for 4 must give equal
    // keys. Only unit 1 is a cube map, hence cubeUnits 1 << 1 = 2.
    for (int i = 0; i < 6; ++i)
    {
        state.textureUnits[i].colorCombiner = 0x100u + i;
        state.textureUnits[i].alphaCombiner = 0x200u + i;
        state.textureUnits[i].dimension = i == 1 ? kTexDimCUBE : kTexDim2D;
    }
    FFPKey six, four;
    BuildFFPKey(state, 6, -1, six);
    BuildFFPKey(state, 4, 0, four);
    EXPECT_EQ(4, six.textureUnitCount);
    // Light 0 is directional, digit 1, and light 1 is a point light, digit 2. The other six digits
    // stay F. With a point light among them, the all-directional flag is absent from the flags
    // below.
    EXPECT_EQ(0xFFFFFF21u, six.lightTypes);
    EXPECT_EQ(2, six.cubeUnits);
    EXPECT_EQ(0, six.fogMode) << "-1 counts as no fog";
    EXPECT_EQ(FFPKey::kFlagLighting | FFPKey::kFlagSpecular | FFPKey::kFlagNoVertexColor | FFPKey::kFlagColorMaterialAD,
              six.flags);
    // Equality as an ordered map sees it: neither key comes before the other. The orderings are
    // tested this way because they decide which cache entry a key finds.
    const auto same = [](auto less, const FFPKey& a, const FFPKey& b) { return !less(a, b) && !less(b, a); };
    EXPECT_TRUE(same(FFPProgramKeyLess(), six, four));

    // Alpha test and light count each touch one stage's cache only; the
    // combiners of units beyond the count take no part.
    FFPKey tested = four, fewerLights = four, oneUnit = four, oneUnitOther = four;
    tested.alphaTest = 5;
    fewerLights.lightCount = 1;
    oneUnit.textureUnitCount = oneUnitOther.textureUnitCount = 1;
    // Unit 2 lies beyond the count of 1, so its combiner must not split one program into two
    // entries.
    oneUnitOther.colorCombiners[2] = 7;
    EXPECT_TRUE(same(FFPVertexKeyLess(), four, tested));
    EXPECT_FALSE(same(FFPFragmentKeyLess(), four, tested));
    EXPECT_FALSE(same(FFPProgramKeyLess(), four, tested));
    EXPECT_TRUE(same(FFPFragmentKeyLess(), four, fewerLights));
    EXPECT_FALSE(same(FFPVertexKeyLess(), four, fewerLights));
    EXPECT_TRUE(same(FFPProgramKeyLess(), oneUnit, oneUnitOther));

    // Lighting off clears the light fields; alpha-test values that test
    // nothing key as 0, and every one does with the QCOM test in GL.
    state.lighting = false;
    BlendStateGLES blend;
    blend.sourceState.alphaTest = kFuncAlways;
    // The state keeps a pointer, so the later changes to the local blend object are seen by the
    // next BuildFFPKey without setting it again.
    state.currentBlend = &blend;
    FFPKey unlit;
    BuildFFPKey(state, 0, 2, unlit);
    EXPECT_EQ(0, unlit.lightCount);
    EXPECT_EQ(0xFFFFFFFFu, unlit.lightTypes);
    // Specular and colour material were still set in the state, but without lighting they do not
    // affect the text and add no flag.
    EXPECT_EQ(FFPKey::kFlagNoVertexColor, unlit.flags);
    EXPECT_EQ(0, unlit.alphaTest);
    blend.sourceState.alphaTest = kFuncLess;
    BuildFFPKey(state, 0, 2, unlit);
    EXPECT_EQ(kFuncLess, unlit.alphaTest);
    // With this extension GL does the alpha test itself, so the shader needs none and the function
    // must not create extra keys.
    GetGraphicsCaps().gles.hasQCOMAlphaTest = true;
    BuildFFPKey(state, 0, 2, unlit);
    EXPECT_EQ(0, unlit.alphaTest);
    // This test has no fixture to reset the global capabilities, so it does so itself.
    ResetGraphicsCaps();

    // Lighting goes on again because colour material is ignored without it. Mode 7 then logs once
    // and sets neither colour-material flag.
    state.lighting = true;
    state.colorMaterialMode = 7;
    LogCapture log;
    BuildFFPKey(state, 0, 0, unlit);
    EXPECT_EQ(1u, log.LogEntriesContaining("Unsupported color material mode").size());
    EXPECT_EQ(0, unlit.flags & (FFPKey::kFlagColorMaterialAD | FFPKey::kFlagColorMaterialEmission));
}

// Draws without a GLSL program through the emulation, at ES 2 (version
// 100, plain uniforms) and ES 3 (version 300, the matrix block).
class GLESFixedFunction : public GLESDeviceTest, public ::testing::WithParamInterface<int>
{
protected:
    // The sizes give the channel offsets used in Start: position at 0, normal at 12, colour at 24,
    // texture coordinate at 28, and 36 bytes in all.
    struct Vertex
    {
        float position[3];
        float normal[3];
        uint8_t color[4];
        float uv[2];
    };

    // A failed assertion leaves only this function, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE in order to stop as well.
    void Start()
    {
        ASSERT_NE(nullptr, StartDevice(GetParam()));
        const uint8_t red[4] = {255, 0, 0, 255};
        const Vertex corners[3] = {{{-1, -1, 0}, {0, 0, 1}, {red[0], red[1], red[2], red[3]}, {0, 0}},
                                   {{3, -1, 0}, {0, 0, 1}, {red[0], red[1], red[2], red[3]}, {2, 0}},
                                   {{-1, 3, 0}, {0, 0, 1}, {red[0], red[1], red[2], red[3]}, {0, 2}}};
        vertices = device->CreateVertexBuffer();
        device->UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        layout[1] = ChannelInfo{0, 12, 0, 3};
        // The colour is the one channel made of bytes, hence its own format number; four of them
        // fill bytes 24 to 27.
        layout[2] = ChannelInfo{0, 24, 2, 4};
        layout[3] = ChannelInfo{0, 28, 0, 2};
        declaration = device->GetVertexDeclaration(layout);
        stream.buffer = vertices;
        stream.stride = sizeof(Vertex);
        SetOpaqueFullTargetState(*device, kDisplaySize);
        device->SetProjectionMatrix(Matrix4x4f::identity);
        device->SetViewMatrix(Matrix4x4f::identity);
        device->SetWorldMatrix(Matrix4x4f::identity);
        // Starts with no texture stages, so the first draws show the plain vertex or constant
        // colour.
        BindStages({});
    }

    // Stages with the words on textures (ids) and colours.
    void BindStages(const std::vector<uint32_t>& words, TextureID texture = TextureID(),
                    Vector4f color = Vector4f(0, 0, 0, 0))
    {
        stages.assign(words.size(), Prismel::TextureStage());
        std::vector<Prismel::TextureBindingRecord> bindings(words.size());
        // A scale of 1 and an offset of 0 leave the texture coordinates as they are in the mesh.
        std::vector<Vector4f> scaleOffsets(words.size(), Vector4f(1, 1, 0, 0)), colors(words.size(), color);
        for (size_t i = 0; i < words.size(); ++i)
        {
            stages[i].colorCombiner = stages[i].alphaCombiner = words[i];
            bindings[i].texture = texture;
            bindings[i].dimension = kTexDim2D;
        }
        // The old handle is released before a new one takes its place, so TearDown has just one
        // left to delete. On the first call it is still the empty handle.
        device->DeleteTextureCombiners(combiners);
        combiners = device->CreateTextureCombiners(static_cast<int>(words.size()), stages.data(), nullptr, false,
                                                   false);
        device->SetTextureCombinersThreadable(combiners, bindings.data(), scaleOffsets.data(), colors.data());
    }

    // The centre pixel after one draw on black (vertex colour bound or not).
    std::vector<uint8_t> Draw(bool vertexColor, bool normals = false)
    {
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Maps mesh channels to shader inputs, and the two number them differently: the colour is
        // channel 2 but input 1, the normal channel 1 but input 2, and the texture coordinate
        // channel 3 but input 4.
        ChannelAssignments channels;
        channels.Bind(0, 0);
        if (vertexColor)
            channels.Bind(2, 1);
        if (normals)
            channels.Bind(1, 2);
        channels.Bind(3, 4);
        MeshDrawRange range;
        range.vertexCount = 3;
        // No index buffer: the range's three vertices are drawn in order.
        device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, channels);
        return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1);
    }

    static bool Near(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual)
    {
        // Allows 2 steps per channel, since one half may round to 127 or 128. The loop runs over
        // the expected values, so the pixel must hold at least as many bytes.
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::abs(int(expected[i]) - int(actual[i])) > 2)
                return false;
        return true;
    }

    void TearDown() override
    {
        // The device is null if the test was skipped before Start, or has already deleted it.
        if (device != nullptr)
        {
            device->DeleteTextureCombiners(combiners);
            device->DeleteVertexBuffer(vertices);
        }
        GLESDeviceTest::TearDown();
    }

    std::vector<Prismel::TextureStage> stages;
    TextureCombinersHandle combiners;
    VertexBuffer* vertices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
};

TEST_P(GLESFixedFunction, ColourTextureFogAndAlphaTestDraw)
{
    // Checked before Start, so no ES 3 device is started on a context that cannot carry it.
    if (GetParam() != kGLES20 && !TestContextIsES3())
        GTEST_SKIP() << "the context is OpenGL ES 2";
    ASSERT_NO_FATAL_FAILURE(Start());
    // The vertex colour.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), Draw(true));
    EXPECT_EQ(1, device->GetFrameStats().drawCalls);
    // Without it the constant colour.
    device->SetColor(ColorRGBAf(0, 0, 1, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), Draw(false));

    // A texture times the stage's constant colour.
    GLuint glTexture = 0;
    glGenTextures(1, &glTexture);
    glBindTexture(GL_TEXTURE_2D, glTexture);
    const uint8_t texel[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // The default minifying filter wants mipmaps. This texture has one level, so without this line
    // it would be incomplete and would not give its white texel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // These raw binds go past the device's own record of its texture units, so the unit is emptied
    // before the device binds there again.
    glBindTexture(GL_TEXTURE_2D, 0);
    const TextureID texture{0xFF17};
    device->RegisterNativeTexture(texture, glTexture);
    BindStages({kTextureTimesConstant}, texture, Vector4f(0, 0.5f, 1, 1));
    // White times (0, 0.5, 1, 1). The red vertex colour is bound too but must not show, because
    // this combiner word does not name it.
    EXPECT_TRUE(Near({0, 128, 255, 255}, Draw(true)));

    // Linear fog from -1 to 1 at depth 0: half the fog colour.
    BindStages({});
    device->SetColor(ColorRGBAf(1, 0, 0, 1));
    GfxFogParams fog;
    fog.fogMode = 1;
    fog.color[2] = fog.color[3] = 1.0f;
    fog.start = -1.0f;
    fog.end = 1.0f;
    device->EnableFog(fog);
    // The factor is (1 - 0) / (1 - (-1)) = 0.5: half the red of the object plus half the blue of
    // the fog. Alpha stays at 255.
    EXPECT_TRUE(Near({128, 0, 128, 255}, Draw(false)));
    device->DisableFog();

    // Alpha test "greater than 0.5".
    GfxBlendState blend;
    blend.alphaTest = kFuncGreater;
    device->SetBlendState(device->CreateBlendState(blend), 0.5f);
    device->SetColor(ColorRGBAf(0, 1, 0, 0.25f));
    // An alpha of 0.25 fails the test, so the pixel keeps the black of the clear. With 0.75 it
    // passes and is stored as 191, which is 0.75 * 255 rounded.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), Draw(false));
    device->SetColor(ColorRGBAf(0, 1, 0, 0.75f));
    EXPECT_TRUE(Near({0, 255, 0, 191}, Draw(false)));

    // The id is dropped before the GL name is deleted, so the device never refers to a deleted
    // texture.
    device->UnregisterNativeTexture(texture);
    glDeleteTextures(1, &glTexture);
}

TEST_P(GLESFixedFunction, OneDirectionalLightLightsTheDiffuseColour)
{
    if (GetParam() != kGLES20 && !TestContextIsES3())
        GTEST_SKIP() << "the context is OpenGL ES 2";
    ASSERT_NO_FATAL_FAILURE(Start());
    // Lighting on, specular off, and colour material mode 0, so the material's white diffuse
    // colour counts and not a vertex colour.
    device->SetFFLighting(true, false, 0);
    device->SetMaterial(ColorRGBAf(0, 0, 0, 1), ColorRGBAf(1, 1, 1, 1), ColorRGBAf(0, 0, 0, 1),
                        ColorRGBAf(0, 0, 0, 1), 0.0f);
    device->SetAmbient(ColorRGBAf(0, 0, 0, 0));
    GfxVertexLight light;
    light.type = kGfxLightDirectional;
    light.position[2] = -1.0f;  // shining along -z, onto the +z normals
    light.color[0] = light.color[3] = 1.0f;
    device->SetLight(0, light);
    // Fixes the light count at 1 and switches off the lights behind it. The count holds for the
    // second draw too, which only sets light 0 anew.
    device->DisableLights(1);
    // The emulation's light colour is half the engine's.
    EXPECT_TRUE(Near({128, 0, 0, 255}, Draw(false, true)));
    // Turned away: only the (black) ambient term.
    light.position[2] = 1.0f;
    device->SetLight(0, light);
    EXPECT_TRUE(Near({0, 0, 0, 255}, Draw(false, true)));
}

TEST_P(GLESFixedFunction, CachesShareStagesAndAFailedKeyStaysFailed)
{
    if (GetParam() != kGLES20 && !TestContextIsES3())
        GTEST_SKIP() << "the context is OpenGL ES 2";
    ASSERT_NO_FATAL_FAILURE(Start());
    Draw(true);
    const FFPCacheCounts first = GetFFPCacheCounts();
    // Exactly one, although other tests have drawn before in the same process: the caches outlive
    // a fixture, and the device's teardown has to empty them.
    EXPECT_EQ(1u, first.programs);

    // Only the alpha test: a new fragment shader and program.
    GfxBlendState blend;
    blend.alphaTest = kFuncLess;
    device->SetBlendState(device->CreateBlendState(blend), 0.5f);
    Draw(true);
    FFPCacheCounts counts = GetFFPCacheCounts();
    EXPECT_EQ(first.vertexShaders, counts.vertexShaders);
    EXPECT_EQ(first.fragmentShaders + 1, counts.fragmentShaders);
    EXPECT_EQ(first.programs + 1, counts.programs);
    // Back to the default blend, so the steps below differ from the first key only in lighting and
    // fog.
    device->SetBlendState(device->CreateBlendState(GfxBlendState()), 0.0f);

    // Only the light count: a new vertex shader.
    device->SetFFLighting(true, false, 0);
    device->DisableLights(0);
    Draw(true);
    // The baseline is taken with lighting already on and no lights, so the next draw differs by
    // the light count and nothing else.
    const FFPCacheCounts lit = GetFFPCacheCounts();
    device->DisableLights(1);
    Draw(true);
    counts = GetFFPCacheCounts();
    EXPECT_EQ(lit.fragmentShaders, counts.fragmentShaders);
    EXPECT_EQ(lit.vertexShaders + 1, counts.vertexShaders);

    // Fog -1 keys as none: no new program.
    GfxFogParams fog;
    fog.fogMode = -1;
    device->EnableFog(fog);
    Draw(true);
    EXPECT_EQ(counts.programs, GetFFPCacheCounts().programs);
    device->DisableFog();

    // A vertex text that cannot compile: nothing is drawn, and the key is
    // not tried again.
    device->SetFFLighting(false, false, 0);
    // No compiler knows this version. The draw without vertex colour needs a vertex shader that is
    // not cached yet, so the bad version does reach the compiler.
    GetGraphicsCaps().gles.shaderLanguageVersion = 999;
    int& compiles = CountGLCalls<&GLEntryPoints::glCompileShader>(device->GetApi());
    {
        LogCapture log;
        // Green, so a draw that went through after all would show against the black clear.
        device->SetColor(ColorRGBAf(0, 1, 0, 1));
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), Draw(false));
    }
    EXPECT_EQ(1, compiles) << "the vertex stage, once (the fragment one is an earlier key's)";
    device->ResetFrameStats();
    // The failure is kept under its key: the second draw finds it, compiles nothing and counts no
    // draw call.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), Draw(false));
    EXPECT_EQ(1, compiles);
    EXPECT_EQ(0, device->GetFrameStats().drawCalls);
}

// A loss forgets the emulation programs and skinning programs (their GL
// objects went with the context) and the next draws build them again; the
// device's teardown empties the caches.
TEST_P(GLESFixedFunction, LossAndTeardownEmptyTheCaches)
{
    if (GetParam() != kGLES20 && !TestContextIsES3())
        GTEST_SKIP() << "the context is OpenGL ES 2";
    ASSERT_NO_FATAL_FAILURE(Start());
    device->SetColor(ColorRGBAf(0, 1, 0, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), Draw(false));
    GPUSkinPoseBuffer* pose = device->CreateGPUSkinPoseBuffer();
    // Without transform feedback there is no pose buffer, so each skinning step below first checks
    // for null.
    EXPECT_EQ(GetParam() != kGLES20, pose != nullptr) << "transform feedback from ES 3 on";
    VertexBuffer* influences = device->CreateVertexBuffer();
    VertexBuffer* skinned = device->CreateVertexBuffer();
    // One bone per vertex, and all three vertices follow bone 0, the single identity matrix
    // uploaded below.
    const uint32_t indices[3] = {0, 0, 0};
    device->UpdateVertexBuffer(influences, 0, 0, sizeof(indices), indices);
    // Room for three positions of 12 bytes each, the one channel that the mask of 1 selects. No
    // data is given, because the skinning pass writes it.
    device->UpdateVertexBuffer(skinned, 0, 3, 36, nullptr);
    GfxSkinningInfo info;
    info.source = stream;
    info.boneInfluences = influences;
    info.destination = skinned;
    info.vertexCount = 3;
    info.bonesPerVertex = 1;
    info.channelMask = 1;
    info.flush = true;
    const Matrix4x4f bone = Matrix4x4f::identity;
    if (pose != nullptr)
    {
        device->UpdateSkinPoseBuffer(pose, &bone, 1);
        device->SkinOnGPU(info, pose);
        EXPECT_EQ(1u, GetSkinningProgramCount());
    }
    EXPECT_NE(0u, GetFFPCacheCounts().programs);

    // The counts are read directly afterwards, before any draw, so they show that the caches were
    // emptied and not that entries were replaced.
    device->RecreateAfterContextLoss();
    EXPECT_EQ(0u, GetFFPCacheCounts().programs);
    EXPECT_EQ(0u, GetFFPCacheCounts().vertexShaders);
    EXPECT_EQ(0u, GetSkinningProgramCount());
    // The shell hands its display framebuffer over again, as after a loss.
    device->RegisterFramebuffer(displayColor, displayDepth, displayFramebuffer);
    device->SetBackBufferSurfaces(displayColor, displayDepth);
    device->GetRenderTargetState().SetTargetsByKind(0, false);
    // The target state and the colour are set again before drawing. The mesh and the combiners are
    // not made again, so the green pixel also shows that they outlast the loss.
    SetOpaqueFullTargetState(*device, kDisplaySize);
    device->SetColor(ColorRGBAf(0, 1, 0, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), Draw(false));
    // Programs come back one at a time as draws ask for them, so a single draw gives a single
    // entry.
    EXPECT_EQ(1u, GetFFPCacheCounts().programs);
    if (pose != nullptr)
    {
        // The method made before the loss is dropped at this update.
        device->UpdateSkinPoseBuffer(pose, &bone, 1);
        EXPECT_NE(nullptr, static_cast<TransformFeedbackSkinPoseBuffer*>(pose)->GetMethod());
        device->SkinOnGPU(info, pose);
        EXPECT_EQ(1u, GetSkinningProgramCount());
    }

    // Everything the device made is deleted while it still exists. At the ES 2 level the pose is
    // null here.
    device->DeleteGPUSkinPoseBuffer(pose);
    device->DeleteVertexBuffer(influences);
    device->DeleteVertexBuffer(skinned);
    device->DeleteTextureCombiners(combiners);
    device->DeleteVertexBuffer(vertices);
    vertices = nullptr;
    // The global pointer is cleared first, so nothing can reach the device while or after it is
    // deleted.
    SetGfxDevice(nullptr);
    ORVEX_DELETE(device, kMemGfxDevice);
    // Tells TearDown that the device is gone, so it skips its own deletes.
    device = nullptr;
    // The counts can be read without a device because the caches do not belong to it; that is also
    // why its teardown has to empty them.
    EXPECT_EQ(0u, GetFFPCacheCounts().programs);
    EXPECT_EQ(0u, GetFFPCacheCounts().fragmentShaders);
    EXPECT_EQ(0u, GetSkinningProgramCount());
}

// Runs each TEST_P above once per level. The values are cast to int to match the fixture's
// parameter type.
INSTANTIATE_TEST_SUITE_P(Levels, GLESFixedFunction, ::testing::Values(int(kGLES20), int(kGLES30)));
}

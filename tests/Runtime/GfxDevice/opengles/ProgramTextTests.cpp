/*
 * Follows shader text from a single source with stage sections to a linked program, its parameter
 * table and the pixels it draws. The text tests need no context; the others start a device and use
 * real GL, replacing an entry point where calls must be recorded or counted. Several share
 * kGreenProgram, whose cached binary can outlive a test, so a test that must see a compile calls
 * ForgetCachedGreen first. The drawing tests compare the centre pixel after a black clear, so a
 * program that links but draws nothing still fails.
 */
#include "GLESDeviceFixture.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramTextGLES.h"

using namespace orvex::test;

namespace
{
TEST(GlslProgramText, StagesAreTheCommonTextAndTheirSections)
{
    // The literals join without a newline, which puts "#endif#ifdef" on one line, and the sections
    // must still be found. The common text comes last in the source but first in each stage,
    // without its leading tab and with a blank line before the section.
    const std::string text =
        "#ifdef VERTEX\nvoid v() {}\n#endif"
        "#ifdef FRAGMENT\nvoid f() {}\n#endif"
        "#ifdef GEOMETRY\n#endif"
        "#ifdef HULL\nvoid h() {}\n#endif"
        "\tuniform vec4 c;\n";
    const GlslStageTexts stages = SplitGlslStages(text);
    EXPECT_EQ("uniform vec4 c;\n\nvoid v() {}", stages.vertex);
    EXPECT_EQ("uniform vec4 c;\n\nvoid f() {}", stages.fragment);
    EXPECT_EQ("", stages.geometry) << "a section of 2 characters or fewer stays alone";
    EXPECT_EQ("uniform vec4 c;\n\nvoid h() {}", stages.hull);
    // A stage with no section at all stays empty and does not receive the common text; the vertex
    // stage is the exception, shown next.
    EXPECT_EQ("", stages.domain);

    const GlslStageTexts common = SplitGlslStages("void main() {}\n#ifdef FRAGMENT\nf\n#endif\n");
    EXPECT_EQ("void main() {}", common.vertex) << "no vertex section: the common text alone";
}

TEST(GlslProgramText, TheDefaultPrecisionGoesAfterTheLeadingDirectives)
{
    struct Case
    {
        const char* text;
        bool fragment;
        // True makes highp the inserted default, false mediump.
        bool highp;
        const char* patched;
    };
    // The insertion point is the first character after the leading directives that is not white
    // space, which is why the two spaces in the third case end up before the new line. GLSL wants
    // #version ahead of everything else, so the default cannot simply go at the start. A precision
    // statement already in the text comes after the inserted one and therefore still decides: the
    // second case ends with highp in force.
    const Case cases[] = {
        // An ES 2 fragment text is patched only when it names a precision.
        {"void main() {}", true, false, "void main() {}"},
        {"\n#version 100\n#define A\nprecision highp float;", true, false,
         "\n#version 100\n#define A\nprecision mediump float;\nprecision highp float;"},
        {"#extension X : enable\n  precision mediump float;", true, true,
         "#extension X : enable\n  precision highp float;\nprecision mediump float;"},
        // Other stages unless they name both; a last directive without a newline.
        {"#version 310 es\nvoid main() {}", false, false, "#version 310 es\nprecision mediump float;\nvoid main() {}"},
        {"precision highp float; precision mediump float;", false, true,
         "precision highp float; precision mediump float;"},
        {"#version 310 es", false, true, "#version 310 esprecision highp float;\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.patched, PatchGlslDefaultPrecision(c.text, c.fragment, c.highp)) << c.text;
}

// The locations bound, caught at the entry point.
struct BoundAttributes
{
    // Static because a GL entry point is a plain function pointer and can carry no object. It
    // keeps growing across calls, so each part of the test clears it first.
    static inline std::vector<std::pair<GLuint, std::string>> bound;
    // Nothing is passed on to GL, so the program name 1 used by the test need not exist.
    static void Bind(GLuint, GLuint location, const GLchar* name) { bound.emplace_back(location, name); }
};

class GLESAttributeLocations : public GLESDeviceTest
{
};

TEST_F(GLESAttributeLocations, InputsTakeTheirFixedLocationsAndTangentsTheFirstFreeSlot)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    // A copy of the whole entry-point table, taken before one entry is replaced and put back at
    // the end of the test.
    const GLEntryPoints saved = api;
    api.glBindAttribLocation = &BoundAttributes::Bind;
    using Bound = std::vector<std::pair<GLuint, std::string>>;

    // Texture coordinates 0 to 3 fill slots 4 to 7: the tangent takes slot 8.
    BoundAttributes::bound.clear();
    ChannelAssignments layout;
    const std::string full =
        "in vec4 in_POSITION0; in vec4 in_TANGENT0; in vec2 in_TEXCOORD0; in vec2 in_TEXCOORD1;"
        " in vec2 in_TEXCOORD2; in vec2 in_TEXCOORD3; void main() { gl_Position = in_POSITION0 + in_TANGENT0; }";
    ASSERT_TRUE(BindGlslAttributeLocations(api, 1, full, layout, 16));
    EXPECT_EQ((Bound{{0, "in_POSITION0"}, {3, "in_TEXCOORD0"}, {4, "in_TEXCOORD1"}, {5, "in_TEXCOORD2"},
                     {6, "in_TEXCOORD3"}, {7, "in_TANGENT0"}}),
              BoundAttributes::bound);
    // A slot and a GL location are different numbers: from slot 4 upwards the location here is one
    // lower, so slot 8 is location 7. The value returned is the source channel, 7 for the tangent.
    EXPECT_EQ(7, layout.GetSourceForTarget(8));
    EXPECT_EQ(6, layout.GetSourceForTarget(7)) << "texture coordinate 3";
    // Bits 0 and 4 to 8: 0x1 + 0x1F0.
    EXPECT_EQ(0x1F1u, layout.targetMask);
    // Bits 0 and 3 to 7: 0x1 + 0xF8.
    EXPECT_EQ(0xF9u, layout.sourceMask);

    // Legacy names; one texture coordinate leaves slot 6 for the tangent.
    BoundAttributes::bound.clear();
    ChannelAssignments legacy;
    // The texture coordinate is declared and never read, yet it gets a location, whereas the
    // tangent has to be named twice to count, as it is here.
    const std::string few =
        "attribute vec4 _glesVertex; attribute vec4 _glesMultiTexCoord0; attribute vec4 _glesTANGENT;"
        " void main() { gl_Position = _glesVertex + _glesTANGENT; }";
    ASSERT_TRUE(BindGlslAttributeLocations(api, 1, few, legacy, 16));
    EXPECT_EQ((Bound{{0, "_glesVertex"}, {3, "_glesMultiTexCoord0"}, {5, "_glesTANGENT"}}), BoundAttributes::bound);
    // The tangent keeps source 7 while its target moves with the layout: slot 6 at location 5
    // here, slot 8 at location 7 above.
    EXPECT_EQ(7, legacy.GetSourceForTarget(6));
    EXPECT_EQ(3, legacy.GetSourceForTarget(4));

    // A tangent named once is not an input; a location past the limit fails.
    BoundAttributes::bound.clear();
    ChannelAssignments limited;
    LogCapture log;
    // With a limit of 3 only locations 0 to 2 are usable. The position at 0 is bound first, then
    // the texture coordinate at 3 fails the call; the binding already made is not taken back.
    EXPECT_FALSE(BindGlslAttributeLocations(api, 1, "TANGENT _glesVertex _glesMultiTexCoord0", limited, 3));
    EXPECT_TRUE(log.Contains("Shader uses too many vertex attributes for this platform"));
    EXPECT_EQ((Bound{{0, "_glesVertex"}}), BoundAttributes::bound);
    // Assigns only the GLEntryPoints base of the api object, leaving its other state alone.
    static_cast<GLEntryPoints&>(api) = saved;
}
}

namespace
{
// Uses no uniforms and passes the position straight through, so the pixel depends only on the link
// and on the position being read from location 0.
const char* const kGreenProgram =
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n"
    "#endif\n";

class GLESProgramLink : public GLESDeviceTest
{
protected:
    // The program compiles at the next link (the cache folder outlives a test).
    static void ForgetCachedGreen()
    {
        // The file name is derived from the split stages, the same input that CompileAndLinkGlsl
        // receives, so both refer to the same cache entry.
        const std::string file = GetGlslBinaryCacheFile(SplitGlslStages(kGreenProgram));
        if (!file.empty())
            DeletePathRecursive(file);
    }

    // Clears the display to black and draws a triangle over it, by hand,
    // with the current program (position at location 0); the centre pixel.
    std::vector<uint8_t> DrawOverDisplay()
    {
        device->BindFramebuffer(0, displayFramebuffer);
        // These raw GL calls set the state that could hide or alter the triangle, so the result
        // does not depend on what ran before.
        glViewport(0, 0, kDisplaySize, kDisplaySize);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // ES 3 accepts vertex pointers into client memory only while vertex array object 0 is
        // bound; ES 2 has no such call in its core.
        if (TestContextIsES3())
            glBindVertexArray(0);
        // With no buffer bound, the last argument of glVertexAttribPointer is an address and not
        // an offset, so corners must stay alive until glDrawArrays has run.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const float corners[] = {-1, -1, 3, -1, -1, 3};
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisableVertexAttribArray(0);
        return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1);
    }

    // Links the program from one text and draws it over the display.
    std::vector<uint8_t> DrawGreenTriangle()
    {
        GLApi& api = device->GetApi();
        ChannelAssignments layout;
        GlslLinkedProgram linked;
        // An empty result cannot equal a four-byte colour, so a failed link shows up in the
        // caller's comparison.
        if (!CompileAndLinkGlsl(api, SplitGlslStages(kGreenProgram), layout, linked))
            return {};
        EXPECT_EQ(0, layout.GetSourceForTarget(0)) << "the position read from slot 0";
        EXPECT_TRUE(linked.present[GlslLinkedProgram::kFragment]);
        EXPECT_FALSE(linked.present[GlslLinkedProgram::kGeometry]);
        glUseProgram(linked.program);
        std::vector<uint8_t> pixel = DrawOverDisplay();
        // GL only marks a program for deletion while it is current, so it is released before it is
        // destroyed.
        glUseProgram(0);
        DestroyLinkedGlsl(api, linked);
        EXPECT_EQ(0u, linked.program);
        return pixel;
    }
};

TEST_F(GLESProgramLink, OneTextDrawsAtLevel1)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ForgetCachedGreen();
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawGreenTriangle());
}

TEST_F(GLESProgramLink, OneTextDrawsAtLevel2)
{
    // The text has no #version line, which makes it GLSL ES 1.00; an ES 3 context has to accept
    // that as well.
    ORVEX_START_GLES_DEVICE(kGLES30);
    ForgetCachedGreen();
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawGreenTriangle());
}

TEST_F(GLESProgramLink, VertexTexturesWithoutUnitsAndCompileErrorsMakeNothing)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    ChannelAssignments layout;
    GlslLinkedProgram linked;
    LogCapture log;
    // The vertex text below is valid GLSL, so the cap of 0 is what makes the link refuse it.
    GetGraphicsCaps().gles.maxVertexTextureUnits = 0;
    GlslStageTexts sampling = SplitGlslStages(kGreenProgram);
    sampling.vertex = "uniform sampler2D t; void main() { gl_Position = texture2D(t, vec2(0.0)); }";
    EXPECT_FALSE(CompileAndLinkGlsl(api, sampling, layout, linked));
    EXPECT_TRUE(log.Contains("GLES20: vprog textures are used, but not supported."));

    // The vertex stage is sound and only the fragment stage fails, so the checks below also cover
    // a shader that may already have been made: program and shader names must all be 0 afterwards.
    GlslStageTexts broken = SplitGlslStages(kGreenProgram);
    broken.fragment = "void main() { gl_FragColor = undefinedName; }";
    EXPECT_FALSE(CompileAndLinkGlsl(api, broken, layout, linked));
    EXPECT_EQ(0u, linked.program);
    for (uint32_t shader : linked.shaders)
        EXPECT_EQ(0u, shader);
    EXPECT_TRUE(log.Contains("undefinedName")) << "the compile log";
}
}

namespace
{
TEST_F(GLESProgramLink, TheBinaryCacheIsWrittenReusedAndSurvivesDamagedFiles)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    ASSERT_TRUE(GetGraphicsCaps().gles.useProgramBinaryCache);
    GLApi& api = device->GetApi();
    const std::string file = GetGlslBinaryCacheFile(SplitGlslStages(kGreenProgram));
    ASSERT_FALSE(file.empty());
    ForgetCachedGreen();
    // The reference is to the live counter, so setting it to 0 starts a new count without hooking
    // the entry point again.
    int& compiles = CountGLCalls<&GLEntryPoints::glCompileShader>(api);
    const std::vector<uint8_t> green{0, 255, 0, 255};

    EXPECT_EQ(green, DrawGreenTriangle());
    // One compile for the vertex stage and one for the fragment stage.
    EXPECT_EQ(2, compiles);
    std::string written;
    ASSERT_TRUE(ReadStringFromFile(&written, file));
    ASSERT_GT(written.size(), 64u) << "a header of 48 bytes and the binary";
    compiles = 0;
    EXPECT_EQ(green, DrawGreenTriangle());
    EXPECT_EQ(0, compiles) << "loaded from the cache";

    // Each damaged file is compiled past and written again.
    std::string foreign = written;
    foreign[32] ^= 1;  // the renderer's hash
    // A format the driver does not list (GL refused it with an error).
    std::string unlisted = written;
    unlisted[4] ^= 0x40;
    std::string corrupted = written;
    // Flips bits in the middle of the binary and leaves the header intact: in a file of 1048 bytes
    // this is byte 48 + 500 = 548.
    corrupted[48 + (written.size() - 48) / 2] ^= 0x5A;
    const struct
    {
        const char* what;
        std::string contents;
    } damaged[] = {
        {"shorter than the header", written.substr(0, 47)},
        {"no binary", written.substr(0, 48)},
        {"short binary", written.substr(0, 60)},
        {"over 16 MiB", written + std::string(16u << 20, 'x')},
        {"foreign", foreign},
        {"a format the driver does not list", unlisted},
        {"corrupted", corrupted},
    };
    // Each round replaces the whole file, so damage does not add up. The first draw must compile
    // both stages and still give green; the second must compile nothing, which shows that the
    // first one wrote a usable file.
    for (const auto& damage : damaged)
    {
        ASSERT_TRUE(WriteBytesToFile(damage.contents.data(), damage.contents.size(), file));
        compiles = 0;
        EXPECT_EQ(green, DrawGreenTriangle()) << damage.what;
        EXPECT_EQ(2, compiles) << damage.what;
        compiles = 0;
        EXPECT_EQ(green, DrawGreenTriangle()) << damage.what;
        EXPECT_EQ(0, compiles) << damage.what << ": rewritten";
    }
    EXPECT_EQ(0u, glGetError());
}
}

namespace
{
TEST(GlslProgramText, UniformNamesBecomeEnginePropertyNames)
{
    // The light index moves from the brackets to the end of the new name. Index 4 comes back
    // unchanged although the same member converts at index 1. The hlslcc_zcmp_ prefix is dropped,
    // and a plain name passes through.
    const char* const cases[][2] = {
        {"_glesLightSource[0].diffuse", "orvex_LightColor0"},
        {"_glesLightSource[3].position", "orvex_LightPosition3"},
        {"_glesLightSource[2].spotDirection", "orvex_SpotDirection2"},
        {"_glesLightSource[1].atten", "orvex_LightAtten1"},
        {"_glesLightSource[4].atten", "_glesLightSource[4].atten"},
        {"_glesLightModel.ambient", "glstate_lightmodel_ambient"},
        {"hlslcc_zcmp_Tint", "_Tint"},
        {"_Tint", "_Tint"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry[1], GetGlslPropertyName(entry[0])) << entry[0];
}

TEST_F(GLESProgramLink, UniformsBlocksAndSamplersFillTheParameters)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    GLApi& api = device->GetApi();
    GlslStageTexts texts;
    // The shader reads the last element of each array, because GL may report an array only up to
    // the highest element in use. Reading weights[0] alone could leave weights2 out of the table.
    texts.vertex =
        "#version 300 es\n"
        "in vec4 in_POSITION0;\n"
        "uniform Block { vec4 first; vec4 rows[2]; };\n"
        "uniform mat4 mvp;\n"
        "uniform mat4 bones[2];\n"
        "uniform float weights[3];\n"
        "uniform vec4 _orvex_FogColor;\n"
        "void main() { gl_Position = mvp * bones[1] * in_POSITION0 * weights[2] + first + rows[1] + _orvex_FogColor; }";
    texts.fragment =
        "#version 300 es\n"
        "precision mediump float;\n"
        "uniform sampler2D tex;\n"
        "uniform samplerCube sky;\n"
        "uniform ivec2 steps;\n"
        "out vec4 color;\n"
        "void main() { color = texture(tex, vec2(steps)) + texture(sky, vec3(1.0)); }";
    ChannelAssignments layout;
    GlslLinkedProgram linked;
    ASSERT_TRUE(CompileAndLinkGlsl(api, texts, layout, linked));
    // ES 3.0 sets uniforms on the current program only, and FillGlslParams also assigns the
    // sampler units, so the program has to be current first.
    api.UseProgram(linked.program);
    GpuProgramParameters parameters;
    FillGlslParams(api, linked.program, parameters, nullptr, true);
    parameters.Finalize();

    ASSERT_EQ(1u, parameters.GetConstantBuffers().size());
    const GpuProgramParameters::ConstantBufferInfo& block = parameters.GetConstantBuffers()[0];
    EXPECT_EQ(FastPropertyName::FromText("Block"), block.nameId);
    // One vec4 of 16 bytes and two array rows of 16 each: 16 + 32.
    EXPECT_EQ(48, block.size);
    EXPECT_EQ(0, block.bindIndex);

    // Name, buffer (-1: none), location or offset (-2: one GL chose), columns
    // (an array's base name has its elements' columns).
    struct Expected
    {
        const char* name;
        int buffer;
        int index;
        int columns;
        bool matrix;
    };
    // An array is found by its base name and by the name with an element number added: rows and
    // rows0 both lie at 16, just after first, and rows1 at 16 + 16 = 32.
    const Expected expected[] = {
        {"first", 0, 0, 4, false},    {"rows", 0, 16, 4, false},    {"rows0", 0, 16, 4, false},
        {"rows1", 0, 32, 4, false},   {"weights", -1, -2, 1, false}, {"weights0", -1, -2, 1, false},
        {"weights2", -1, -2, 1, false}, {"steps", -1, -2, 2, false}, {"mvp", -1, -2, 4, true},
        {"bones0", -1, -2, 4, true},  {"bones1", -1, -2, 4, true},
    };
    for (const Expected& e : expected)
    {
        int buffer = -1;
        const GpuProgramParameters::ValueParameter* found =
            parameters.FindValueParameter(FastPropertyName::FromText(e.name), &buffer);
        ASSERT_NE(nullptr, found) << e.name;
        EXPECT_EQ(e.buffer, buffer) << e.name;
        // Offsets in the block are known in advance, but locations of loose uniforms are the
        // driver's choice, so those marked -2 are not compared here.
        if (e.index != -2)
        {
            EXPECT_EQ(e.index, found->index) << e.name;
        }
        EXPECT_EQ(e.columns, found->colCount) << e.name;
        EXPECT_EQ(e.matrix, found->isMatrix) << e.name;
    }
    // For the last elements, GL itself is asked for the location that the table should hold.
    EXPECT_EQ(api.glGetUniformLocation(linked.program, "weights[2]"),
              parameters.FindValueParameter(FastPropertyName::FromText("weights2"), nullptr)->index);
    EXPECT_EQ(api.glGetUniformLocation(linked.program, "bones[1]"),
              parameters.FindValueParameter(FastPropertyName::FromText("bones1"), nullptr)->index);
    // The fog colour is active, since the shader reads it, and is still kept out of the table. The
    // name weights3 would lie one past the last of three elements.
    EXPECT_EQ(nullptr, parameters.FindValueParameter(FastPropertyName::FromText("_orvex_FogColor"), nullptr));
    EXPECT_EQ(nullptr, parameters.FindValueParameter(FastPropertyName::FromText("weights3"), nullptr));

    // The samplers take units 0 and 1, set in the program.
    const GpuProgramParameters::TextureParameter* tex =
        parameters.FindTextureParameter(FastPropertyName::FromText("tex"), kTexDim2D);
    const GpuProgramParameters::TextureParameter* sky =
        parameters.FindTextureParameter(FastPropertyName::FromText("sky"), kTexDimCUBE);
    ASSERT_NE(nullptr, tex);
    ASSERT_NE(nullptr, sky);
    // Units 0 and 1 add up to 1 in either order, and GL decides the order in which it lists
    // uniforms.
    EXPECT_EQ(1, tex->index + sky->index);
    GLint unit = -1;
    glGetUniformiv(linked.program, glGetUniformLocation(linked.program, "sky"), &unit);
    EXPECT_EQ(sky->index, unit);
    DestroyLinkedGlsl(api, linked);
}
}

namespace
{
// The output depends on both uniforms, a vector and a matrix, so one pixel checks how each kind is
// written.
const char* const kTintProgram =
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform vec4 _Tint;\n"
    "uniform mat3 _Turn;\n"
    "void main() { gl_FragColor = vec4(_Turn * _Tint.rgb, _Tint.a); }\n"
    "#endif\n";

// Programs go the way the engine frees them.
struct ProgramDeleter
{
    void operator()(GpuProgram* program) const { ORVEX_DELETE(program, kMemGfxDevice); }
};
// As a local in a test body it frees its program before the fixture's TearDown runs.
typedef std::unique_ptr<GpuProgram, ProgramDeleter> ProgramPtr;

TEST_F(GLESProgramLink, TheDeviceMakesProgramsThatWriteTheirPreparedValues)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    CreateGpuProgramOutput output;
    output.name = "Test/Tint";
    // The device is given the text behind a "!!GLES" line, while MakeGlslGpuProgramGLES in the
    // next test takes it without one.
    GpuProgram* made = device->CreateGpuProgram((std::string("!!GLES\n") + kTintProgram).c_str(), output);
    ASSERT_NE(nullptr, made);
    ProgramPtr program(made);
    ASSERT_TRUE(program->IsSupported());
    EXPECT_EQ(GpuProgram::kProgramTypeGLSL, program->programType);
    EXPECT_EQ(0, output.GetChannelAssignments().GetSourceForTarget(0));
    GpuProgramParameters& parameters = output.GetParameters();
    ASSERT_EQ(2u, parameters.GetValueParameters().size());

    // Values as PrepareValues lays them out, in the table's order: the tint
    // (red and green swapped by the 3x3 part of a 4x4 matrix).
    std::vector<uint8_t> values;
    // The block holds no names, so its layout must follow the table entry by entry. A matrix takes
    // a 4-byte count of 16 and then 64 bytes of floats, a vector just 16 bytes: 68 + 16 = 84 bytes
    // in all.
    for (const GpuProgramParameters::ValueParameter& parameter : parameters.GetValueParameters())
    {
        if (parameter.isMatrix)
        {
            const int32_t count = 16;
            // Read by columns, the first is (0, 1, 0), so the tint (1, 0, 0) turns into (0, 1, 0),
            // the green expected below. The 7s lie in the fourth column, outside the 3x3 part.
            const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 7, 7, 7, 1};
            values.insert(values.end(), reinterpret_cast<const uint8_t*>(&count),
                          reinterpret_cast<const uint8_t*>(&count) + 4);
            values.insert(values.end(), reinterpret_cast<const uint8_t*>(swap),
                          reinterpret_cast<const uint8_t*>(swap) + sizeof(swap));
        }
        else
        {
            const float tint[4] = {1.0f, 0.0f, 0.0f, 1.0f};
            values.insert(values.end(), reinterpret_cast<const uint8_t*>(tint),
                          reinterpret_cast<const uint8_t*>(tint) + sizeof(tint));
        }
    }
    // DrawOverDisplay uses whatever program is current and the test selects none itself, so the
    // draw relies on the program being current after this call.
    program->ApplyParameters(parameters, values.data());
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawOverDisplay());
}

TEST_F(GLESProgramLink, ProgramsThatFailOrUseTooManyTexturesAreUnsupported)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    LogCapture log;
    CreateGpuProgramOutput broken;
    // A failed compile still yields an object, so failure is read from IsSupported and not from a
    // null pointer. No name was set on the output, hence '<unknown>' in the log.
    ProgramPtr failed(
        MakeGlslGpuProgramGLES("#ifdef VERTEX\nvoid main() { gl_Position = nothing; }\n#endif\n", broken));
    EXPECT_FALSE(failed->IsSupported());
    EXPECT_TRUE(log.Contains("Note: Creation of internal variant of shader '<unknown>' failed."));

    // The program below samples two textures, one more than this cap. It compiles and links, so
    // the count alone makes it unsupported, and it still owns a GL program that has to be freed.
    GetGraphicsCaps().maxTextureImageUnits = 1;
    CreateGpuProgramOutput sampling;
    sampling.name = "Test/Two";
    ProgramPtr two(MakeGlslGpuProgramGLES(
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nuniform sampler2D a;\nuniform sampler2D b;\n"
        "void main() { gl_FragColor = texture2D(a, vec2(0.0)) + texture2D(b, vec2(1.0)); }\n#endif\n",
        sampling));
    EXPECT_FALSE(two->IsSupported());
    EXPECT_NE(0u, static_cast<GlslGpuProgramGLES*>(two.get())->GetGLName()) << "linked all the same";
    EXPECT_TRUE(log.Contains("Warning: Shader 'Test/Two' exceeds the number of texture image units"));
}
}

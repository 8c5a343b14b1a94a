// Materials drawn through the OpenGL ES device: their shader assets' GLSL
// passes with the material's values (a renderer's block over them), and the
// error shader for a shader that does not parse.
#include "ProgramDrawFixture.h"

#include <algorithm>
#include <functional>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GLErrorWatch.h"
#include "tests/support/GLESTexturedQuad.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace
{
// The colour space is the player settings' (in place of their placeholder).
const bool g_SettingsRegistered = (RegisterSettingsClasses(), true);

// Magenta in OpenGL ES 3 (its fragment program a stub: the vertex program's
// text has both stages), Metal and fixed function.
const char* const kErrorShaderText =
    "Shader \"Hidden/InternalErrorShader\" { SubShader { Pass { Cull Off ZTest Always ZWrite Off\n"
    " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n" ORVEX_TEST_CORNERS_VERTEX_STAGE
    "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n"
    "#endif\n"
    "\" }\n"
    " SubProgram \"metal\" { \"metal_vs error\" } }\n"
    " Program \"fp\" { SubProgram \"gles3 \" { \"!!GLES3\" } SubProgram \"metal\" { \"metal_fs magenta\" } } } }\n"
    " SubShader { Pass { Color (1, 0, 1, 1) } } }";

// The material's _Color, untouched.
const std::string kColorShaderText =
    std::string("Shader \"Test/Color\" { Properties { _Color (\"c\", Color) = (1, 1, 1, 1) }\n"
                " SubShader { Pass { Cull Off ZTest Always ZWrite Off\n"
                " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n") +
    GLESTexturedQuad::kColorProgram + "\" } } } } }";

// The same with _Color in a uniform block.
const std::string kBlockColorShaderText =
    "Shader \"Test/BlockColor\" { Properties { _Color (\"c\", Color) = (1, 1, 1, 1) }\n"
    " SubShader { Pass { Cull Off ZTest Always ZWrite Off\n"
    " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n"
    "#version 300 es\n"
    "precision mediump float;\n"
    "layout(std140) uniform Props { vec4 _Color; };\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "out vec4 color;\n"
    "void main() { color = _Color; }\n"
    "#endif\n"
    "\" } } } } }";

class GLESMaterialDraw : public GLESProgramDrawTest
{
protected:
    void TearDown() override
    {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (Object* object = FindLoadedObject(*it))
                DestroySingleObject(object);
        CleanupShaders();
        StopUsingBuiltinResourcesFile();
        SetManagerInContext(kPlayerSettings, nullptr);
        GLESProgramDrawTest::TearDown();
    }
    // The device picks the texts' "gles3 " sub-programs itself; the passes
    // need the blend named here.
    void UseGLES3Programs() { GetGraphicsCaps().hasSeparateAlphaBlend = true; }
    Shader* MakeShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
        objects.push_back(shader->GetInstanceID());
        shader->SetScript(text);
        return shader;
    }
    Orvex::Material* MakeMaterial(Shader* shader)
    {
        Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 0);
        objects.push_back(material->GetInstanceID());
        return material;
    }
    void UseColorSpace(int space)
    {
        if (settings == nullptr)
        {
            settings = static_cast<PlayerSettings*>(
                Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
            objects.push_back(settings->GetInstanceID());
            SetManagerInContext(kPlayerSettings, settings);
        }
        settings->m_ActiveColorSpace = space;
        GetGraphicsCaps().hasSRGBReadWrite = true;
    }
    // The centre pixel after the material's first pass drew on black, with
    // the block (when given) applied after the pass as a renderer does.
    std::vector<uint8_t> DrawMaterial(Orvex::Material& material, const ShaderPropertyBlock* block = nullptr)
    {
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const ChannelAssignments* channels = material.SetPass(0, GetGlobalShaderState(), 0);
        EXPECT_NE(nullptr, channels);
        if (channels == nullptr)
            return {};
        if (block != nullptr)
            device->SetMaterialProperties(*block);
        MeshDrawRange range;
        range.vertexCount = 3;
        device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, *channels);
        return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1);
    }
    std::vector<InstanceID> objects;
    PlayerSettings* settings = nullptr;
};

TEST_F(GLESMaterialDraw, ColorIsDrawnInGammaOrConvertedInLinearSpace)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    UseGLES3Programs();
    LogCapture parseLog;
    Shader* shader = MakeShader(kColorShaderText.c_str());
    ASSERT_TRUE(shader->IsSupported()) << parseLog.AllText();
    const int color = FastPropertyName::FromText("_Color");
    struct Case
    {
        int space;
        uint8_t expected;  // of 0.5 in each of r, g, b
    };
    for (const Case& c : {Case{0, 128}, Case{1, 55}})
    {
        UseColorSpace(c.space);
        Orvex::Material* material = MakeMaterial(shader);
        material->SetColor(color, ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f));
        const std::vector<uint8_t> pixel = DrawMaterial(*material);
        ASSERT_EQ(4u, pixel.size());
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(c.expected, pixel[channel], 1) << "space " << c.space << " channel " << channel;
        EXPECT_EQ(255, pixel[3]);
    }
}

TEST_F(GLESMaterialDraw, AnUnparsableShaderDrawsTheErrorShadersMagenta)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    UseGLES3Programs();
    const std::string path = TestPath("builtin resources");
    ASSERT_TRUE(
        WriteBuiltinResourcesFile(path, {{17, Shader::kClassID, "Internal-ErrorShader.shader", kErrorShaderText}}));
    UseBuiltinResourcesFile(path);
    Shader* error = GetErrorShader();
    ASSERT_NE(nullptr, error);
    ASSERT_NE(nullptr, GetDefaultRuntimeShader());

    LogCapture log;
    Shader* broken = MakeShader("Shader \"Test/Broken\" { SubShader { Pass { Cull Sideways } }");
    EXPECT_TRUE(log.Contains("Unsupported: 'Test/Broken' - Setting to default shader.\n"));
    EXPECT_FALSE(broken->IsSupported());
    const std::vector<uint8_t> pixel = DrawMaterial(*MakeMaterial(broken));
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 255, 255}), pixel);
}

TEST_F(GLESMaterialDraw, ABlockOverridesTheMaterialsValuesItsProgramHasUntilThePassIsSetAgain)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    UseGLES3Programs();
    UseColorSpace(0);
    const int color = FastPropertyName::FromText("_Color");
    const std::vector<uint8_t> gray = {128, 128, 128, 255};

    const float red[4] = {1, 0, 0, 1};
    const ShaderPropertyBlockEntry pastTheValues = {color, 1, 4, 0, 0, 1, 1};
    struct Case
    {
        const char* what;
        std::function<ShaderPropertyBlock()> make;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"a vector", [&] { ShaderPropertyBlock b; b.AddVector(color, Vector4f(1, 0, 0, 1)); return b; },
         {255, 0, 0, 255}},
        {"a float is (x, 0, 0, 0)", [&] { ShaderPropertyBlock b; b.AddFloat(color, 1.0f); return b; }, {255, 0, 0, 0}},
        // Entries apply in order: a block made of two (a camera's, then a
        // renderer's own) ends with the later value.
        {"the later of two entries of the name",
         [&] {
             ShaderPropertyBlock b;
             b.AddVector(color, Vector4f(1, 0, 0, 1));
             b.AddVector(color, Vector4f(0, 1, 0, 1));
             return b;
         },
         {0, 255, 0, 255}},
        {"a name the program lacks",
         [&] { ShaderPropertyBlock b; b.AddVector(FastPropertyName::FromText("_Tint"), Vector4f(1, 0, 0, 1)); return b; },
         gray},
        {"a matrix for a vector", [&] { ShaderPropertyBlock b; b.AddMatrix(color, Matrix4x4f::identity); return b; },
         gray},
        {"an entry reaching past the values",
         [&] { return ShaderPropertyBlock(&pastTheValues, 1, red, 4); }, gray},
    };
    // _Color as a plain uniform and as a member of a uniform block.
    for (const std::string& text : {kColorShaderText, kBlockColorShaderText})
    {
        Shader* shader = MakeShader(text.c_str());
        ASSERT_TRUE(shader->IsSupported());
        Orvex::Material* material = MakeMaterial(shader);
        material->SetColor(color, ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f));
        for (const Case& c : cases)
        {
            const ShaderPropertyBlock block = c.make();
            EXPECT_EQ(c.expected, DrawMaterial(*material, &block)) << c.what << " in " << shader->GetName();
            EXPECT_EQ(gray, DrawMaterial(*material)) << "the pass set again after " << c.what << " in "
                                                     << shader->GetName();
        }
    }
}
}

namespace
{
// _Colors[0] over the left half of the display, the last element a material
// can name over the right half; the index is not constant, so the compiler
// keeps the array whole.
std::string ColorArrayShaderText(int size, int last, const std::string& name = "_Colors")
{
    return std::string("Shader \"Test/ColorArray\" { SubShader { Pass { Cull Off ZTest Always ZWrite Off\n"
                       " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n" ORVEX_TEST_CORNERS_VERTEX_STAGE
                       "uniform vec4 ") +
           name + "[" + std::to_string(size) +
           "];\n"
           "void main() { int i = gl_FragCoord.x < 32.0 ? 0 : " +
           std::to_string(last) + "; gl_FragColor = " + name +
           "[i]; }\n"
           "#endif\n"
           "\" } } } } }";
}

// Every entry of a vec4 array goes to GL as a vector, the array's base name
// (element 0) among them: a float sent there is refused by GL. Arrays past
// 99 elements keep their first 99, with an error logged.
TEST_F(GLESMaterialDraw, AVectorArrayReachesTheProgramWithoutAGLError)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    UseGLES3Programs();
    UseColorSpace(0);
    for (int size : {3, 99, 150})
    {
        const int last = std::min(size, 99) - 1;
        ExpectedGLErrors errors;
        LogCapture log;
        Shader* shader = MakeShader(ColorArrayShaderText(size, last).c_str());
        ASSERT_TRUE(shader->IsSupported()) << log.AllText();
        EXPECT_EQ(size > 99, log.Contains("GLSL: array sizes larger than 99 not supported")) << size;
        Orvex::Material* material = MakeMaterial(shader);
        material->SetColor(FastPropertyName::FromText("_Colors0"), ColorRGBAf(1, 0, 0, 1));
        material->SetColor(FastPropertyName::FromText(("_Colors" + std::to_string(last)).c_str()),
                           ColorRGBAf(0, 1, 0, 1));
        DrawMaterial(*material);
        EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), ReadDisplay(kDisplaySize / 4, kDisplaySize / 2, 1, 1))
            << "element 0 of " << size;
        EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), ReadDisplay(3 * kDisplaySize / 4, kDisplaySize / 2, 1, 1))
            << "element " << last << " of " << size;
        EXPECT_EQ(std::vector<std::string>(), errors.Take()) << "an array of " << size;
    }
}

// An array's base name and its element 0 are one uniform: a value set
// through either reaches it, the element's own value winning, whichever of
// the two names was interned first (the table writes its entries in name
// order).
TEST_F(GLESMaterialDraw, AnArraysBaseNameSetsElementZeroUnlessElementZeroHasAValueOfItsOwn)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    UseGLES3Programs();
    UseColorSpace(0);
    const ColorRGBAf red(1, 0, 0, 1);
    const ColorRGBAf blue(0, 0, 1, 1);
    struct Case
    {
        const char* what;
        bool setBase;
        bool setElement;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"the base alone", true, false, {255, 0, 0, 255}},
        {"element 0 alone", false, true, {0, 0, 255, 255}},
        {"both", true, true, {0, 0, 255, 255}},
        {"neither", false, false, {0, 0, 0, 0}},
    };
    int next = 0;
    for (bool elementFirst : {false, true})
        for (const Case& c : cases)
        {
            // Fresh names, so the interning order is the case's.
            const std::string base = "_ArrayTint" + std::to_string(next++);
            const std::string element = base + "0";
            if (elementFirst)
                FastPropertyName::FromText(element.c_str());
            FastPropertyName::FromText(base.c_str());
            ExpectedGLErrors errors;
            Shader* shader = MakeShader(ColorArrayShaderText(3, 2, base).c_str());
            ASSERT_TRUE(shader->IsSupported());
            Orvex::Material* material = MakeMaterial(shader);
            if (c.setBase)
                material->SetColor(FastPropertyName::FromText(base.c_str()), red);
            if (c.setElement)
                material->SetColor(FastPropertyName::FromText(element.c_str()), blue);
            DrawMaterial(*material);
            EXPECT_EQ(c.expected, ReadDisplay(kDisplaySize / 4, kDisplaySize / 2, 1, 1))
                << c.what << (elementFirst ? ", element 0 interned first" : ", the base interned first");
            EXPECT_EQ(std::vector<std::string>(), errors.Take()) << c.what;
        }
}
}

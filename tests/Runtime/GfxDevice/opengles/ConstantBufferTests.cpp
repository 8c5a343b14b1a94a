#include "ProgramDrawFixture.h"
#include "Runtime/GfxDevice/opengles/ConstantBufferSetGLES.h"
#include "Runtime/Shaders/FastPropertyName.h"

using namespace orvex::test;

namespace
{
// Everything the draw reads comes from one block: the tint, an integer, the
// MVP and the normal matrix (a mat3 whose columns std140 puts 16 bytes apart).
const char* const kBlockProgram =
    "!!GLES3\n"
    "#version 300 es\n"
    "precision mediump float;\n"
    "layout(std140) uniform PerDraw {\n"
    "  vec4 _Tint;\n"
    "  int _Steps;\n"
    "  mat4 glstate_matrix_mvp;\n"
    "  mat3 _glesNormalMatrix;\n"
    "};\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "out vec4 shade;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  shade = vec4(_Tint.r, _glesNormalMatrix[1][1], float(_Steps) / 4.0, 1.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "in vec4 shade;\n"
    "out vec4 color;\n"
    "void main() { color = shade; }\n"
    "#endif\n";

// Two programs whose blocks share binding point 0; each colours with its own.
std::string TintProgram(const char* block)
{
    return std::string("!!GLES3\n#version 300 es\nprecision mediump float;\nuniform ") + block +
           " { vec4 _Tint; };\n"
           "#ifdef VERTEX\nin vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
           "#ifdef FRAGMENT\nout vec4 color;\nvoid main() { color = _Tint; }\n#endif\n";
}

class GLESConstantBuffers : public GLESProgramDrawTest
{
};

TEST_F(GLESConstantBuffers, OneShadowPerKeyReachesGLOnlyWhenItsBytesChanged)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    GLApi& api = device->GetApi();
    ConstantBufferSetGLES buffers;
    buffers.Create(api, 7, 32);
    buffers.Create(api, 7, 32);
    buffers.Create(api, 7, 64);  // same name, another size: another buffer
    {
        LogCapture log;
        buffers.Create(api, 8, 0);
        buffers.Create(api, 8, (16 << 20) + 16);
        EXPECT_EQ(2u, log.CountContaining("invalid size"));
    }
    ASSERT_EQ(2u, buffers.Size());
    EXPECT_EQ(ConstantBufferSetGLES::MakeKey(7, 32), buffers.GetKey(0));
    EXPECT_EQ(7u | 64u << 16, buffers.GetKey(1));
    EXPECT_EQ(-1, buffers.Find(7, -1, 48));
    EXPECT_EQ(0, buffers.Find(7, 2, 32));
    EXPECT_EQ(2, buffers.GetBindIndex(0));
    EXPECT_EQ(-1, buffers.GetBindIndex(1));

    int& uploads = CountGLCalls<&GLEntryPoints::glBufferSubData>(api);
    int& binds = CountGLCalls<&GLEntryPoints::glBindBufferBase>(api);
    buffers.Upload(api);
    EXPECT_EQ(2, uploads) << "both start dirty";
    EXPECT_EQ(1, binds) << "only the bound one";
    EXPECT_FALSE(buffers.IsDirty(0));

    // The same 4 bytes twice: dirty once, uploaded once; zeros over the zeroed
    // shadow change nothing.
    const float one = 1.0f, zeros[4] = {};
    buffers.Write(0, 4, &one, 4);
    EXPECT_TRUE(buffers.IsDirty(0));
    uploads = binds = 0;
    buffers.Upload(api);
    buffers.Write(0, 4, &one, 4);
    buffers.Write(1, 48, zeros, 16);
    buffers.Upload(api);
    EXPECT_EQ(1, uploads);
    EXPECT_EQ(0, binds) << "the binding point already holds the buffer";
    float shadow;
    std::memcpy(&shadow, buffers.GetShadow(0) + 4, 4);
    EXPECT_EQ(1.0f, shadow);

    // Ranges that do not fit are refused whole.
    buffers.Write(0, 20, zeros, 16);
    buffers.Write(0, -4, zeros, 4);
    buffers.Write(2, 0, zeros, 4);
    EXPECT_FALSE(buffers.IsDirty(0));

    // A binding point holds one buffer; a reset unbinds all.
    EXPECT_EQ(1, buffers.Find(7, 2, 64));
    EXPECT_EQ(-1, buffers.GetBindIndex(0));
    EXPECT_EQ(2, buffers.GetBindIndex(1));
    buffers.ResetBindings();
    EXPECT_EQ(-1, buffers.GetBindIndex(1));
    buffers.Clear(api);
    EXPECT_EQ(0u, buffers.Size());
}

TEST_F(GLESConstantBuffers, ValuesAndPerDrawMatricesDrawFromAUniformBlock)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    Program& block = Make(kBlockProgram);
    ASSERT_FALSE(HasFailure());
    const GpuProgramParameters& parameters = block.output.GetParameters();
    ASSERT_EQ(1u, parameters.GetConstantBuffers().size());
    const GpuProgramParameters::ConstantBufferInfo& info = parameters.GetConstantBuffers()[0];
    EXPECT_TRUE(parameters.GetValueParameters().empty());
    ASSERT_EQ(2u, info.valueParameters.size()) << "the matrices are per-draw entries";
    EXPECT_NE(0, parameters.GetPerDrawMatrix(0).bufferInfo);
    // Made when the program was: the device knows the block by its key.
    ConstantBufferSetGLES& buffers = device->GetConstantBuffers();
    ASSERT_EQ(1u, buffers.Size());
    EXPECT_EQ(ConstantBufferSetGLES::MakeKey(info.nameId, info.size), buffers.GetKey(0));

    // The values in finalised (name) order: _Steps, then _Tint.
    const int steps = info.valueParameters[0].nameId == FastPropertyName::FromText("_Steps") ? 0 : 1;
    const float two[4] = {2, 0, 0, 0}, red[4] = {1, 0, 0, 1};
    std::memcpy(block.values.data() + 16 * steps, two, 16);
    std::memcpy(block.values.data() + 16 * (1 - steps), red, 16);
    Bind(block);
    // World scale (1, 4, 1): the normal matrix's [1][1] is 0.25, read from the
    // second 16-byte column.
    Matrix4x4f scale = Matrix4x4f::identity;
    scale.Get(1, 1) = 4.0f;
    device->SetWorldMatrix(scale);
    GLApi& api = device->GetApi();
    int& plainMatrices = CountGLCalls<&GLEntryPoints::glUniformMatrix4fv>(api);
    int& uploads = CountGLCalls<&GLEntryPoints::glBufferSubData>(api);
    const std::vector<uint8_t> first = DrawCentre(block);
    ASSERT_EQ(4u, first.size());
    EXPECT_EQ(255, first[0]);
    EXPECT_NEAR(64, first[1], 2);
    EXPECT_NEAR(128, first[2], 2) << "the integer 2, not the bits of 2.0f";
    EXPECT_EQ(0, plainMatrices);
    EXPECT_EQ(1, uploads) << "values and matrices in one upload";

    // Unchanged transforms rewrite only the MVP, with the same bytes: no upload.
    uploads = 0;
    DrawCentre(block);
    EXPECT_EQ(0, uploads);
    // A world matrix moving the triangle off the centre reaches the draw.
    Matrix4x4f away = Matrix4x4f::identity;
    away.Get(0, 3) = 3.0f;
    device->SetWorldMatrix(away);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), DrawCentre(block));
    EXPECT_EQ(1, uploads);
}

TEST_F(GLESConstantBuffers, ProgramsSharingABindingPointEachDrawWithTheirOwnBlock)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeMesh();
    Program& first = Make(TintProgram("First").c_str());
    Program& second = Make(TintProgram("Second").c_str());
    ASSERT_FALSE(HasFailure());
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    std::memcpy(first.values.data(), red, 16);
    std::memcpy(second.values.data(), green, 16);
    for (int round = 0; round < 2; ++round)
    {
        Bind(first);
        EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawCentre(first)) << round;
        Bind(second);
        EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawCentre(second)) << round;
    }
    // A lost context takes the GL buffers: a program bound again makes its
    // block anew instead of writing into a stale name.
    device->GetConstantBuffers().Forget();
    Bind(first);
    EXPECT_EQ(1u, device->GetConstantBuffers().Size());
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawCentre(first));
}
}

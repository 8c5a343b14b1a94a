/*
 * Draws a small indexed mesh and checks the pixel in the middle of the display, the frame
 * statistics and the number of matrix uploads. The mesh comes first, then the program, whose value
 * block is filled by Bind, and last the draw, which adds the per-draw matrices. One test follows
 * the matrices and tint through repeated draws; the other destroys the program while it is bound
 * and expects the emulation to take over.
 */
#include "GLESDeviceFixture.h"
#include "tests/support/GLESTexturedQuad.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/Math/Rect.h"

using namespace orvex::test;

namespace
{
// A tint times the model-view's first element, placed by the MVP.
const char* const kMatrixProgram =
    "!!GLES\n"
    "varying float scale;\n"
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform mat4 glstate_matrix_modelview0;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; scale = glstate_matrix_modelview0[0][0]; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform vec4 _Tint;\n"
    "void main() { gl_FragColor = vec4(_Tint.rgb * scale, 1.0); }\n"
    "#endif\n";

// Owns the mesh, the program and its value block. The pointers start null and are handed to the
// device as they are at the end, so a test that made only some of them can still be torn down.
class GLESDraw : public GLESDeviceTest
{
protected:
    // A triangle over the whole display, drawn 12 times by 36 indices.
    void MakeMesh()
    {
        // One triangle from (-1,-1) to x = 3 and y = 3 covers the clip square from -1 to 1, so
        // with identity matrices the centre pixel lies inside it.
        const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        vertices = device->CreateVertexBuffer();
        device->UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        uint16_t triangles[36];
        for (int i = 0; i < 36; ++i)
            triangles[i] = static_cast<uint16_t>(i % 3);
        indices = device->CreateIndexBuffer();
        device->UpdateIndexBuffer(indices, 0, 0, sizeof(triangles), triangles);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        declaration = device->GetVertexDeclaration(layout);
        stream.buffer = vertices;
        // Three floats per vertex, with nothing between them.
        stream.stride = 12;
        orvex::test::SetOpaqueFullTargetState(*device, kDisplaySize);
    }

    void MakeProgram()
    {
        program = device->CreateGpuProgram(kMatrixProgram, output);
        ASSERT_NE(nullptr, program);
        ASSERT_TRUE(program->IsSupported());
        GpuProgramParameters& parameters = output.GetParameters();
        ASSERT_EQ(1u, parameters.GetValueParameters().size()) << "the tint; the matrices are per-draw entries";
        // An index of 0 or more means the matrix was found in the linked program.
        ASSERT_GE(parameters.GetPerDrawMatrix(0).index, 0);
        ASSERT_GE(parameters.GetPerDrawMatrix(1).index, 0);
        values.assign(static_cast<size_t>(parameters.GetValuesSize()), 0);
    }

    void Bind(const float tint[4])
    {
        // The tint is the only value parameter, so its four floats sit at the start of the block.
        // MakeProgram must have sized the block before this copy.
        std::memcpy(values.data(), tint, 16);
        // Only the first stage slot is filled. The GLSL text holds both stages, so this one
        // program makes the vertex and the fragment stage active.
        GpuProgram* programs[kShaderTypeCount] = {program};
        const GpuProgramParameters* tables[kShaderTypeCount] = {&output.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {values.data()};
        device->SetShadersThreadable(programs, tables, buffers);
    }

    void ClearDisplay()
    {
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Two ranges, 30 and 6 indices.
    void Draw()
    {
        MeshDrawRange ranges[2];
        ranges[0].indexCount = 30;
        ranges[0].vertexCount = 3;
        // The offset is in bytes: 30 indices of 2 bytes come to 60. The second range then takes
        // the last 6 of the 36.
        ranges[1].firstIndexByte = 60;
        ranges[1].indexCount = 6;
        ranges[1].vertexCount = 3;
        device->DrawBuffers(indices, &stream, 1, ranges, 2, declaration, output.GetChannelAssignments());
    }

    std::vector<uint8_t> Centre() { return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1); }

    void TearDown() override
    {
        // The device is null when it could not be started. The objects go before the base class's
        // teardown, since deleting them needs the device.
        if (device != nullptr)
        {
            device->DestroyGpuProgram(program);
            device->DeleteVertexBuffer(vertices);
            device->DeleteIndexBuffer(indices);
        }
        GLESDeviceTest::TearDown();
    }

    CreateGpuProgramOutput output;
    GpuProgram* program = nullptr;
    std::vector<uint8_t> values;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
};

TEST_F(GLESDraw, ProgramsDrawWithTheirMatricesAndCountTheirDraws)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeMesh();
    MakeProgram();
    // With identity matrices the corners are clip positions already, and the first model-view
    // element is 1, which leaves the tint at full strength.
    device->SetProjectionMatrix(Matrix4x4f::identity);
    device->SetViewMatrix(Matrix4x4f::identity);
    const float green[4] = {0, 1, 0, 1};
    Bind(green);
    EXPECT_TRUE(device->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(device->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(device->IsShaderActive(kShaderGeometry));

    GLApi& api = device->GetApi();
    int& matrices = CountGLCalls<&GLEntryPoints::glUniformMatrix4fv>(api);
    ClearDisplay();
    device->ResetFrameStats();
    Draw();
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), Centre());
    const GfxDeviceStats& stats = device->GetFrameStats();
    // One call per range, 30 / 3 + 6 / 3 = 12 triangles, 3 + 3 vertices as the ranges state them,
    // and one batch for the whole DrawBuffers call.
    EXPECT_EQ(2, stats.drawCalls);
    EXPECT_EQ(12, stats.primitives);
    EXPECT_EQ(12, stats.primitives2);
    EXPECT_EQ(6, stats.vertices);
    EXPECT_EQ(1, stats.batches);
    EXPECT_EQ(2, matrices) << "the MVP and the model-view after the bind";

    // The first draw's index-buffer bind makes both go again; then, with
    // unchanged transforms, only the MVP (the projection bit stays).
    matrices = 0;
    Draw();
    EXPECT_EQ(2, matrices);
    matrices = 0;
    Draw();
    EXPECT_EQ(1, matrices);
    // A world matrix that halves x: both again, and the tint halves.
    Matrix4x4f half = Matrix4x4f::identity;
    // Scales x by 0.5, so the shader multiplies green by 0.5: 127.5 of 255, hence 128 with a
    // tolerance of 2. The narrowed triangle still covers the centre.
    half.m_Data[0] = 0.5f;
    device->SetWorldMatrix(half);
    matrices = 0;
    ClearDisplay();
    Draw();
    EXPECT_EQ(2, matrices);
    const std::vector<uint8_t> halved = Centre();
    ASSERT_EQ(4u, halved.size());
    EXPECT_NEAR(128, halved[1], 2);

    // A built-in value written over the prepared tint.
    device->SetWorldMatrix(Matrix4x4f::identity);
    const float red[4] = {1, 0, 0, 1};
    // The value buffer is made of untyped words, so the floats are copied bit for bit and not
    // converted.
    uint32_t words[4];
    std::memcpy(words, red, sizeof(words));
    const GlslBuiltinValue tint{output.GetParameters().GetValueParameters()[0].nameId, 1, 0, 0};
    device->SetGpuProgramConstants(&tint, 1, words, 4);
    // The last field is the first word to read: four words from word 2 end at 6, but 4 are passed.
    // The red of the call before has to stand.
    const GlslBuiltinValue past{tint.nameId, 1, 0, 2};  // reaches past the words: skipped
    device->SetGpuProgramConstants(&past, 1, words, 4);
    ClearDisplay();
    Draw();
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), Centre());
    // Both buffers were drawn from: an update now takes a fresh GL buffer.
    EXPECT_TRUE(static_cast<IndexBufferGLES*>(indices)->GetDataBuffer()->IsInFlight());
    EXPECT_TRUE(static_cast<VertexBufferGLES*>(vertices)->GetDataBuffer()->IsInFlight());
}

// A pass without a program draws through the fixed-function emulation
// (here the constant colour: the mesh has no colour channel).
TEST_F(GLESDraw, PassesWithoutAProgramDrawThroughTheEmulation)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeMesh();
    MakeProgram();
    // Filling the buffers does not mark them; the test above shows that drawing does.
    EXPECT_FALSE(static_cast<IndexBufferGLES*>(indices)->GetDataBuffer()->IsInFlight());
    const float green[4] = {0, 1, 0, 1};
    Bind(green);
    // The program goes: the device forgets it.
    device->DestroyGpuProgram(program);
    // Cleared so that TearDown does not destroy the same program twice.
    program = nullptr;
    EXPECT_FALSE(device->IsShaderActive(kShaderVertex));

    device->SetProjectionMatrix(Matrix4x4f::identity);
    device->SetViewMatrix(Matrix4x4f::identity);
    device->SetWorldMatrix(Matrix4x4f::identity);
    device->SetColor(ColorRGBAf(0, 0, 1, 1));
    ClearDisplay();
    device->ResetFrameStats();
    Draw();
    EXPECT_EQ(2, device->GetFrameStats().drawCalls);
    EXPECT_EQ(1, device->GetFrameStats().batches);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), Centre());
    EXPECT_FALSE(device->IsShaderActive(kShaderVertex)) << "the emulation is no pass program";
    // No declaration: nothing at all.
    device->ResetFrameStats();
    // Without a declaration the call returns before it counts a batch.
    device->DrawBuffers(indices, &stream, 1, nullptr, 0, nullptr, output.GetChannelAssignments());
    EXPECT_EQ(0, device->GetFrameStats().batches);
}
}

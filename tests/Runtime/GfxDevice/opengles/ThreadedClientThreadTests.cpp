#include "GLESDeviceFixture.h"

#include "Platform/Graphics/EAGL.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Image/TextureFormat.h"
#include "tests/Runtime/GfxDevice/opengles/GLESThreadedClient.h"

using namespace orvex::test;

namespace
{
// The threaded client over the real OpenGL ES device: the worker thread owns
// the context and runs the commands.
class GLESThreadedClient : public GLESDeviceTest
{
protected:
    GfxDeviceClient* StartClient() { return StartThreadedGLESClient(device); }
    // A triangle over the display and state that lets every pixel through;
    // its vertices.
    VertexBuffer* PrepareFullScreenDraw(GfxDeviceClient& client)
    {
        const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        VertexBuffer* vertices = client.CreateVertexBuffer();
        client.UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        declaration = client.GetVertexDeclaration(layout);
        client.SetViewport(RectInt{0, 0, kDisplaySize, kDisplaySize});
        client.DisableScissor();
        client.SetBlendState(client.CreateBlendState(GfxBlendState()), 0.0f);
        GfxDepthState noDepth;
        noDepth.depthWrite = 0;
        noDepth.depthFunc = kFuncAlways;
        client.SetDepthState(client.CreateDepthState(noDepth));
        GfxRasterState noCull;
        noCull.cullMode = kCullOff;
        client.SetRasterState(client.CreateRasterState(noCull));
        return vertices;
    }
    // The centre pixel after one draw of the bound pass on black, read back
    // through the worker.
    std::vector<uint8_t> DrawCentre(GfxDeviceClient& client, VertexBuffer* vertices, Prismel::SubProgram& pass)
    {
        client.Clear(1, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        VertexStreamSource stream{vertices, 12};
        MeshDrawRange range;
        range.vertexCount = 3;
        client.DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, pass.GetChannels());
        std::vector<uint8_t> pixel(4);
        EXPECT_TRUE(client.CaptureScreenshot(kDisplaySize / 2, kDisplaySize / 2, 1, 1, pixel.data()));
        return pixel;
    }
    void StopClient(GfxDeviceClient* client) { StopThreadedGLESClient(client, device); }
    // After the draws of a pass: the pass, its vertices and its sheet let go,
    // the worker finished and the client stopped.
    void FinishDraws(GfxDeviceClient* client, Prismel::SubProgram* pass, VertexBuffer* vertices,
                     Prismel::PropertySheet* sheet)
    {
        client->DestroySubProgram(pass);
        client->DeleteVertexBuffer(vertices);
        client->FinishRendering();
        ThreadSharedObject::Release(sheet, kMemShader);
        SetGfxDevice(nullptr);
        StopClient(client);
    }
    VertexDeclaration* declaration = nullptr;
};

TEST_F(GLESThreadedClient, TheWorkerClearsAndThePixelsReadBackInsideAnOwnershipWindow)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GfxDeviceClient* client = StartClient();
    ASSERT_NE(nullptr, client);
    // The context left this thread for the worker.
    EXPECT_EQ(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());

    client->BeginFrame();
    client->Clear(1, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    client->AcquireThreadOwnership();
    EXPECT_NE(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());
    const std::vector<uint8_t> green = ReadDisplay(0, 0, 1, 1);
    client->ReleaseThreadOwnership();
    EXPECT_EQ(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());
    ASSERT_EQ(4u, green.size());
    EXPECT_EQ(0, green[0]);
    EXPECT_EQ(255, green[1]);

    // Read back through the worker: a synchronous command.
    client->Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    uint8_t red[4] = {};
    EXPECT_TRUE(client->CaptureScreenshot(0, 0, 1, 1, red));
    EXPECT_EQ(255, red[0]);
    EXPECT_EQ(0, red[1]);
    client->EndFrame();
    client->PresentFrame();
    client->FinishRendering();
    StopClient(client);
}

// A pass's programs bound through the client: the parameter block is filled
// from the sheet on the main thread and the worker's device draws with it.
const char* const kTintProgram =
    "!!GLES\n"
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform vec4 _ThreadedTint;\n"
    "void main() { gl_FragColor = _ThreadedTint; }\n"
    "#endif\n";

TEST_F(GLESThreadedClient, APassBoundThroughTheClientDrawsWithItsSheetsValues)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    InitializePropertyNames();
    GfxDeviceClient* client = StartClient();
    ASSERT_NE(nullptr, client);
    SetGfxDevice(client);  // sub-programs are made through the current device
    Prismel::SubProgram* pass = ORVEX_NEW(Prismel::SubProgram, kMemShader)(kTintProgram, nullptr);
    pass->CreateGpuProgram();
    ASSERT_NE(nullptr, pass->GetGpuProgram());

    VertexBuffer* vertices = PrepareFullScreenDraw(*client);

    FastPropertyName tint;
    tint.Init("_ThreadedTint");
    Prismel::PropertySheet* sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
    sheet->SetVector(tint.index, Vector4f(0, 0, 1, 1));
    Prismel::SubProgram* stages[kShaderTypeCount] = {pass};
    client->SetShadersMainThread(stages, sheet);
    EXPECT_TRUE(client->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(client->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(client->IsShaderActive(kShaderGeometry));

    client->BeginFrame();
    const std::vector<uint8_t> blue = DrawCentre(*client, vertices, *pass);
    EXPECT_EQ(0, blue[0]);
    EXPECT_EQ(255, blue[2]);
    client->EndFrame();

    FinishDraws(client, pass, vertices, sheet);
}
// The pass's texture and a renderer's block reach the worker's program: the
// texture binds on the worker's device (never back through the client), and
// the block's texture and tint replace the sheet's for the draw.
const char* const kTexturedTintProgram =
    "!!GLES\n"
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform sampler2D _ThreadedTex;\n"
    "uniform vec4 _ThreadedTint;\n"
    "void main() { gl_FragColor = texture2D(_ThreadedTex, vec2(0.5)) * _ThreadedTint; }\n"
    "#endif\n";

TEST_F(GLESThreadedClient, APassTextureAndARenderersBlockReachTheWorkersProgram)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    InitializePropertyNames();
    GfxDeviceClient* client = StartClient();
    ASSERT_NE(nullptr, client);
    SetGfxDevice(client);
    Prismel::SubProgram* pass = ORVEX_NEW(Prismel::SubProgram, kMemShader)(kTexturedTintProgram, nullptr);
    pass->CreateGpuProgram();
    ASSERT_NE(nullptr, pass->GetGpuProgram());
    VertexBuffer* vertices = PrepareFullScreenDraw(*client);
    const auto upload = [&](uint8_t r, uint8_t g, uint8_t b) {
        const TextureID id = client->CreateTextureID();
        const uint8_t texel[4] = {r, g, b, 255};
        client->UploadTexture2D(id, kTexDim2D, texel, sizeof(texel), 1, 1, kTexFormatRGBA32, 1, 0, 0,
                                kTexColorSpaceLinear);
        client->SetTextureParams(id, kTexDim2D, kTexFilterNearest, kTexWrapClamp, 0, false, kTexColorSpaceLinear);
        return id;
    };
    const TextureID red = upload(255, 0, 0), white = upload(255, 255, 255);

    FastPropertyName tint, texture;
    tint.Init("_ThreadedTint");
    texture.Init("_ThreadedTex");
    Prismel::PropertySheet* sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
    sheet->SetVector(tint.index, Vector4f(1, 1, 1, 1));
    sheet->SetTextureWithSize(texture.index, red, 1, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    Prismel::SubProgram* stages[kShaderTypeCount] = {pass};
    client->BeginFrame();
    client->SetShadersMainThread(stages, sheet);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawCentre(*client, vertices, *pass)) << "the sheet's";

    // Only both together give green: the white texture alone would draw
    // white, the green tint alone black.
    ShaderPropertyBlock block;
    block.AddTexture(texture.index, kTexDim2D, white.m_ID);
    block.AddVector(tint.index, Vector4f(0, 1, 0, 1));
    client->SetMaterialProperties(block);
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawCentre(*client, vertices, *pass)) << "the block's";
    client->SetShadersMainThread(stages, sheet);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawCentre(*client, vertices, *pass)) << "the pass set again";
    client->EndFrame();

    client->DeleteTexture(red);
    client->DeleteTexture(white);
    FinishDraws(client, pass, vertices, sheet);
}
// A program made on the worker registers its uniform block with the worker's
// device, and the block's member takes the sheet's value and then a
// renderer's block's.
const char* const kBlockTintProgram =
    "!!GLES3\n"
    "#version 300 es\n"
    "precision mediump float;\n"
    "layout(std140) uniform ThreadedTints { vec4 _ThreadedTint; };\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "out vec4 color;\n"
    "void main() { color = _ThreadedTint; }\n"
    "#endif\n";

TEST_F(GLESThreadedClient, AUniformBlockMadeOnTheWorkerTakesTheSheetsAndTheBlocksValues)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    InitializePropertyNames();
    GfxDeviceClient* client = StartClient();
    ASSERT_NE(nullptr, client);
    SetGfxDevice(client);
    Prismel::SubProgram* pass = ORVEX_NEW(Prismel::SubProgram, kMemShader)(kBlockTintProgram, nullptr);
    pass->CreateGpuProgram();
    ASSERT_NE(nullptr, pass->GetGpuProgram());
    ASSERT_EQ(1u, pass->GetParameters().GetConstantBuffers().size());
    VertexBuffer* vertices = PrepareFullScreenDraw(*client);
    FastPropertyName tint;
    tint.Init("_ThreadedTint");
    Prismel::PropertySheet* sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
    sheet->SetVector(tint.index, Vector4f(0, 0, 1, 1));
    Prismel::SubProgram* stages[kShaderTypeCount] = {pass};
    client->BeginFrame();
    client->SetShadersMainThread(stages, sheet);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), DrawCentre(*client, vertices, *pass)) << "the sheet's";
    ShaderPropertyBlock block;
    block.AddVector(tint.index, Vector4f(1, 1, 0, 1));
    client->SetMaterialProperties(block);
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 0, 255}), DrawCentre(*client, vertices, *pass)) << "the block's";
    client->EndFrame();

    FinishDraws(client, pass, vertices, sheet);
}

// A value the sheet gives an array's base name reaches element 0 through the
// client's parameter blocks, and element 0's own value wins over it.
const char* const kTintArrayProgram =
    "!!GLES3\n"
    "#version 300 es\n"
    "precision mediump float;\n"
    "uniform vec4 _ThreadedTints[3];\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "out vec4 color;\n"
    "void main() { color = _ThreadedTints[0] + _ThreadedTints[2]; }\n"
    "#endif\n";

TEST_F(GLESThreadedClient, AnArraysBaseNameReachesElementZeroUnlessElementZeroHasItsOwnValue)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    InitializePropertyNames();
    GfxDeviceClient* client = StartClient();
    ASSERT_NE(nullptr, client);
    SetGfxDevice(client);
    Prismel::SubProgram* pass = ORVEX_NEW(Prismel::SubProgram, kMemShader)(kTintArrayProgram, nullptr);
    pass->CreateGpuProgram();
    ASSERT_NE(nullptr, pass->GetGpuProgram());
    VertexBuffer* vertices = PrepareFullScreenDraw(*client);
    FastPropertyName base, element;
    base.Init("_ThreadedTints");
    element.Init("_ThreadedTints0");
    Prismel::PropertySheet* sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
    Prismel::SubProgram* stages[kShaderTypeCount] = {pass};
    client->BeginFrame();
    sheet->SetVector(base.index, Vector4f(1, 0, 0, 1));
    client->SetShadersMainThread(stages, sheet);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawCentre(*client, vertices, *pass)) << "the base alone";
    sheet->SetVector(element.index, Vector4f(0, 0, 1, 1));
    client->SetShadersMainThread(stages, sheet);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), DrawCentre(*client, vertices, *pass)) << "both";
    client->EndFrame();

    FinishDraws(client, pass, vertices, sheet);
}
} // namespace

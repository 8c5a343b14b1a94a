// A material whose shader asset samples _MainTex, given the texture the
// synthetic camera's frames are drawn for: the quad it draws shows the frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Classes/Orvex/CameraCapture.h"
#include "GLShellFixture.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/WebCamTexture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/ImageRef.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/GLESTexturedQuad.h"

using namespace orvex::test;

namespace
{
TEST(WebCamMaterial, AQuadWhoseMaterialSamplesTheWebCamTextureShowsTheFrame)
{
    StartGLShell();
    GfxDeviceGLES& device = *GetGfxDeviceGLES();
    // The device does not name its shader platforms yet: the text's "gles3"
    // sub-program is chosen by naming it here.
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps saved = caps;
    caps.shaderRendererNames = {"gles3"};
    caps.shaderRendererNameCount = 1;
    caps.hasSeparateAlphaBlend = true;

    // A texture without pixels of its own, as the web-cam texture is: its id
    // is the one the capture's frames are drawn for.
    void* memory = AllocateWithLabel(sizeof(LowerResBlitTexture), 16, kMemTexture, kAllocateOptionNone, "", __LINE__);
    LowerResBlitTexture* texture = new (memory) LowerResBlitTexture(kMemTexture, kCreateDefault);
    using namespace orvex::media;
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    WebCamTextureCaptureRecord record;
    record.textureID = texture->GetTextureID();
    void* capture = OrvexCameraCaptureCreate(0, 352, 288, 30, &record);
    ASSERT_NE(nullptr, capture);
    OrvexCameraCaptureStart(capture);
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return record.newFrame; }, 10.0));
    OrvexCameraCapturePause(capture);

    Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    shader->SetScript(std::string("Shader \"Test/WebCam\" { Properties { _MainTex (\"m\", 2D) = \"white\" {} }"
                                  " SubShader { Pass { Cull Off ZTest Always ZWrite Off"
                                  " Program \"vp\" { SubProgram \"gles3\" { \"!!GLES3\n") +
                      GLESTexturedQuad::kSampleProgram + "\" } } } } }");
    ASSERT_TRUE(shader->IsSupported());
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 0);
    material->SetTexture(FastPropertyName::FromText("_MainTex"), texture);

    const int size = 64;
    RenderSurfaceBase* target =
        device.CreateRenderColorSurface(device.AllocateTextureID(), size, size, 1, 1, kTexDim2D, 0, 0);
    RenderTargetSetup setup;
    setup.color[0] = target;
    setup.colorCount = 1;
    device.SetRenderTargets(setup);
    GLESTexturedQuad quad;
    ASSERT_NO_FATAL_FAILURE(quad.Make(device, size));
    device.SetTextureParams(record.textureID, kTexDim2D, kTexFilterNearest, kTexWrapClamp, 0, false,
                            kTexColorSpaceLinear);
    device.SetViewport(RectInt{0, 0, size, size});
    device.DisableScissor();
    const ChannelAssignments* channels = material->SetPass(0, GetGlobalShaderState(), 0);
    ASSERT_NE(nullptr, channels);
    device.Clear(1, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    MeshDrawRange range;
    range.indexCount = 3;
    range.vertexCount = 3;
    device.DrawBuffers(quad.indices, &quad.stream, 1, &range, 1, quad.declaration, *channels);
    std::vector<uint8_t> pixels(size * size * 4, 0);
    ImageRef image(size, size, size * 4, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(device.ReadbackImage(image, 0, 0, size, size, 0, 0));

    // The synthetic frame: green the row, blue the column.
    for (const int at : {3, 10, 30})
    {
        const int column = static_cast<int>((at + 0.5) * 352 / size), row = static_cast<int>((at + 0.5) * 288 / size);
        const uint8_t* pixel = image.GetRowPtr(at) + at * 4;
        EXPECT_EQ(row, pixel[1]) << at;
        EXPECT_EQ(column, pixel[2]) << at;
        EXPECT_EQ(255, pixel[3]);
    }

    quad.Destroy();
    RenderTargetSetup back;
    back.color[0] = device.GetBackBufferColorSurface();
    back.depth = device.GetBackBufferDepthSurface();
    back.colorCount = 1;
    device.SetRenderTargets(back);
    device.DestroyRenderSurface(target);
    OrvexCameraCaptureStop(capture);
    DestroySingleObject(material);
    DestroySingleObject(shader);
    CleanupShaders();
    texture->~LowerResBlitTexture();
    FreeWithLabel(memory, kMemTexture);
    SetVideoCaptureDevices({});
    caps = saved;
    EXPECT_EQ(0u, glGetError());
}
}

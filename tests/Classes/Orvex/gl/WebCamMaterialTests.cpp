// A material whose shader asset samples _MainTex, given the texture the
// synthetic camera's frames are drawn for: the quad it draws shows the frame,
// and a quad drawn in front of it in the same frame with a material's _Color
// shows that colour as the colour space gives it.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <memory>
#include <string>

#include "Classes/Orvex/CameraCapture.h"
#include "GLShellFixture.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/GLESTexturedQuad.h"

using namespace orvex::test;

namespace
{
// The colour space is the player settings'.
const bool g_WebCamSettingsRegistered = (RegisterSettingsClasses(), true);

// The camera quad is drawn first over the whole target and the colour quad second over its middle,
// once for each colour space. The frame must read the same both times, while the colour quad's
// value depends on the space. The capture is paused throughout, so both rounds sample one frame.
TEST(WebCamMaterial, TheWebCamQuadShowsTheFrameAndAColorQuadInFrontItsColorInGammaOrLinearSpace)
{
    StartGLShell();
    GfxDeviceGLES& device = *GetGfxDeviceGLES();
    // The device picks the text's "gles3 " sub-program itself; the pass needs
    // the blend named here.
    GraphicsCaps& caps = GetGraphicsCaps();
    // A full copy of the caps, because caps is a reference to shared state and two of its fields
    // are changed before the copy is written back at the end.
    const GraphicsCaps saved = caps;
    caps.hasSeparateAlphaBlend = true;

    // A texture without pixels of its own, as the web-cam texture is: its id
    // is the one the capture's frames are drawn for.
    void* memory = AllocateWithLabel(sizeof(LowerResBlitTexture), 16, kMemTexture, kAllocateOptionNone, "", __LINE__);
    // Placement new into labelled memory, so the end of the test has to run the destructor by hand
    // and free the block under the same label.
    LowerResBlitTexture* texture = new (memory) LowerResBlitTexture(kMemTexture, kCreateDefault);
    using namespace orvex::media;
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    WebCamTextureCaptureRecord record;
    // Sharing the id is the whole link between capture and texture: frames delivered to the record
    // appear wherever a material samples this texture.
    record.textureID = texture->GetTextureID();
    void* capture = OrvexCameraCaptureCreate(0, 352, 288, 30, &record);
    ASSERT_NE(nullptr, capture);
    OrvexCameraCaptureStart(capture);
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return record.newFrame; }, 10.0));
    OrvexCameraCapturePause(capture);

    Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The pass culls nothing and neither tests nor writes depth, so draw order alone decides which
    // quad is in front, and the target needs no depth surface.
    shader->SetScript(std::string("Shader \"Test/WebCam\" { Properties { _MainTex (\"m\", 2D) = \"white\" {} }"
                                  " SubShader { Pass { Cull Off ZTest Always ZWrite Off"
                                  " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n") +
                      GLESTexturedQuad::kSampleProgram + "\" } } } } }");
    ASSERT_TRUE(shader->IsSupported());
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 0);
    material->SetTexture(FastPropertyName::FromText("_MainTex"), texture);
    Shader* colorShader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    colorShader->SetScript(std::string("Shader \"Test/Color\" { Properties { _Color (\"c\", Color) = (1, 1, 1, 1) }"
                                       " SubShader { Pass { Cull Off ZTest Always ZWrite Off"
                                       " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n") +
                           GLESTexturedQuad::kColorProgram + "\" } } } } }");
    ASSERT_TRUE(colorShader->IsSupported());
    PlayerSettings* settings =
        static_cast<PlayerSettings*>(Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The shell's own settings are remembered, because the context is about to point at an object
    // that this test destroys.
    Object* const shellSettings = GetManagerFromContext(kPlayerSettings);
    SetManagerInContext(kPlayerSettings, settings);
    // Set before either material is drawn, so that the linear round is not held back by a device
    // that reports no sRGB support.
    caps.hasSRGBReadWrite = true;

    const int size = 64;
    RenderSurfaceBase* target =
        device.CreateRenderColorSurface(device.CreateTextureID(), size, size, 1, 1, kTexDim2D, 0, 0);
    RenderTargetSetup setup;
    setup.color[0] = target;
    setup.colorCount = 1;
    device.SetRenderTargets(setup);
    GLESTexturedQuad quad;
    ASSERT_NO_FATAL_FAILURE(quad.Make(device, size));
    // Nearest filtering keeps the texels exact. Blended neighbours would break the equality checks
    // on row and column.
    device.SetTextureParams(record.textureID, kTexDim2D, kTexFilterNearest, kTexWrapClamp, 0, false,
                            kTexColorSpaceLinear);
    device.DisableScissor();
    // Each draw is one triangle of three vertices. The viewport set just before it decides which
    // pixels it can reach, so both draws share this range and the same buffers.
    MeshDrawRange range;
    range.indexCount = 3;
    range.vertexCount = 3;
    // The colour quad covers the middle [24, 40) of the web-cam quad.
    const int inFront = size * 3 / 8;
    struct Case
    {
        int space;
        uint8_t expected;  // of 0.5 in each of r, g, b
    };
    // In space 0 the colour is written as it is: 0.5 * 255 = 127.5, about 128. In space 1 it is
    // first taken from sRGB to linear: 0.5 becomes about 0.214, and 0.214 * 255 is about 55.
    for (const Case& c : {Case{0, 128}, Case{1, 55}})
    {
        SCOPED_TRACE(c.space);
        settings->m_ActiveColorSpace = c.space;
        // Made anew in each round, after the space is set, so that no colour converted for the
        // other space is carried over.
        Orvex::Material* colorMaterial = Orvex::Material::CreateMaterial(colorShader, 0);
        colorMaterial->SetColor(FastPropertyName::FromText("_Color"), ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f));

        device.SetViewport(RectInt{0, 0, size, size});
        device.Clear(1, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
        const ChannelAssignments* channels = material->SetPass(0, GetGlobalShaderState(), 0);
        ASSERT_NE(nullptr, channels);
        device.DrawBuffers(quad.indices, &quad.stream, 1, &range, 1, quad.declaration, *channels);
        // With size 64 inFront is 24, so this viewport starts at 24 and is 64 - 48 = 16 pixels
        // wide and high.
        device.SetViewport(RectInt{inFront, inFront, size - 2 * inFront, size - 2 * inFront});
        channels = colorMaterial->SetPass(0, GetGlobalShaderState(), 0);
        ASSERT_NE(nullptr, channels);
        device.DrawBuffers(quad.indices, &quad.stream, 1, &range, 1, quad.declaration, *channels);
        std::vector<uint8_t> pixels(size * size * 4, 0);
        ImageRef image(size, size, size * 4, kTexFormatRGBA32, pixels.data());
        ASSERT_TRUE(device.ReadbackImage(image, 0, 0, size, size, 0, 0));
        DestroySingleObject(colorMaterial);

        // The synthetic frame around the colour quad: green the row, blue the column.
        for (const int at : {3, 10, 20, 44})
        {
            const int column = static_cast<int>((at + 0.5) * 352 / size), row = static_cast<int>((at + 0.5) * 288 / size);
            const uint8_t* pixel = image.GetRowPtr(at) + at * 4;
            EXPECT_EQ(row, pixel[1]) << at;
            EXPECT_EQ(column, pixel[2]) << at;
            EXPECT_EQ(255, pixel[3]);
        }
        // The first, a middle and the last pixel of the colour quad: 24, 32 and 39. The outer two
        // would show a viewport that is off by one.
        for (const int at : {inFront, size / 2, size - inFront - 1})
        {
            const uint8_t* pixel = image.GetRowPtr(at) + at * 4;
            // A difference of 1 is allowed for rounding, since 127.5 may be stored as 127 or 128.
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(c.expected, pixel[channel], 1) << at << " channel " << channel;
            EXPECT_EQ(255, pixel[3]) << at;
        }
    }

    quad.Destroy();
    // The back buffer is bound again before the target is destroyed, so that the device is not
    // left rendering into a freed surface.
    RenderTargetSetup back;
    back.color[0] = device.GetBackBufferColorSurface();
    back.depth = device.GetBackBufferDepthSurface();
    back.colorCount = 1;
    device.SetRenderTargets(back);
    device.DestroyRenderSurface(target);
    // The capture goes before the texture whose id it draws for, and the materials go before the
    // shaders they were created from.
    OrvexCameraCaptureStop(capture);
    DestroySingleObject(material);
    DestroySingleObject(colorShader);
    DestroySingleObject(shader);
    CleanupShaders();
    // The context gets the shell's settings back before the test's own are destroyed, so it never
    // holds a dangling pointer.
    SetManagerInContext(kPlayerSettings, shellSettings);
    DestroySingleObject(settings);
    texture->~LowerResBlitTexture();
    FreeWithLabel(memory, kMemTexture);
    SetVideoCaptureDevices({});
    caps = saved;
    EXPECT_EQ(0u, glGetError());
}
}

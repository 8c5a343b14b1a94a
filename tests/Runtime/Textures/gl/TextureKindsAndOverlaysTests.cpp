/*
 * Draws cube, volume and built-in textures, then the splash and watermark overlays, on a GLES
 * device and compares pixels read back with values worked out from the inputs. The texture tests
 * upload a texture, bind it and draw over the display. The overlay tests extend the same fixture,
 * but first write their own images and shader to a built-in resources file and enlarge the display
 * to 256 x 256. Much of the state involved is global, so setup and teardown follow a fixed order.
 * The layout test at the end is plain arithmetic without a device.
 */
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Textures/ScreenOverlays.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
const bool g_KindsRegistered = (RegisterTextureClasses(), true);

// Six bands across the display, band k sampling cube direction k (+x, -x,
// +y, -y, +z, -z).
constexpr const char* kCubeProgram =
    "!!GLES\n"
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform samplerCube _MainTex;\n"
    "void main() {\n"
    "  float band = floor(gl_FragCoord.x / 64.0 * 6.0);\n"
    "  vec3 d = vec3(0.0, 0.0, -1.0);\n"
    "  if (band < 0.5) d = vec3(1.0, 0.0, 0.0);\n"
    "  else if (band < 1.5) d = vec3(-1.0, 0.0, 0.0);\n"
    "  else if (band < 2.5) d = vec3(0.0, 1.0, 0.0);\n"
    "  else if (band < 3.5) d = vec3(0.0, -1.0, 0.0);\n"
    "  else if (band < 4.5) d = vec3(0.0, 0.0, 1.0);\n"
    "  gl_FragColor = textureCube(_MainTex, d);\n"
    "}\n"
    "#endif\n";

// The left half samples slice 0, the right half slice 1 of a 2-deep volume.
constexpr const char* kVolumeProgram =
    "!!GLES3\n"
    "#ifdef VERTEX\n"
    "#version 300 es\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "precision mediump float;\n"
    "precision mediump sampler3D;\n"
    "uniform sampler3D _MainTex;\n"
    "out vec4 color;\n"
    "void main() { color = texture(_MainTex, vec3(0.5, 0.5, gl_FragCoord.x < 32.0 ? 0.25 : 0.75)); }\n"
    "#endif\n";

// The GUI texture shader of the built-in resources: texture times twice the
// vertex colour, alpha times the vertex alpha, blended over the target.
constexpr const char* kGUITextureShader =
    "Shader \"Hidden/Internal-GUITexture\" { SubShader { Pass { Cull Off ZTest Always ZWrite Off\n"
    "  Blend SrcAlpha OneMinusSrcAlpha\n"
    "  Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
    "varying vec4 shade;\n"
    "varying vec2 uv;\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec4 _glesColor;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; shade = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform sampler2D _MainTex;\n"
    "void main() { vec4 t = texture2D(_MainTex, uv); gl_FragColor = vec4(t.rgb * shade.rgb * 2.0, t.a * shade.a); }\n"
    "#endif\n"
    "\" } } } } }";

class TextureKindsGL : public GLESProgramDrawTest
{
protected:
    void SetUp() override { ASSERT_TRUE(g_KindsRegistered); }
    void TearDown() override
    {
        // Built-in textures, loaded resources and shaders are released while the global device
        // pointer is still set, since they belong to that device. The pointer is cleared after
        // them, and the base TearDown runs last.
        DestroyBuiltinTextures();
        // Loaded built-in shaders hold this device's states.
        GetBuiltinResourceManager().DestroyLoadedResources();
        CleanupShaders();
        SetGfxDevice(nullptr);
        GLESProgramDrawTest::TearDown();
    }
    // The display after one draw of the program with the texture bound.
    void DrawWith(Program& program, TextureID texture, TextureDimension dimension)
    {
        // The program's whole value block has to be one texture binding. The size check guards the
        // raw copy below and catches a program with further parameters. The record must be in
        // place before Bind uses the values.
        ASSERT_EQ(sizeof(Prismel::TextureBindingRecord), program.values.size());
        Prismel::TextureBindingRecord record;
        record.texture = texture;
        record.dimension = dimension;
        std::memcpy(program.values.data(), &record, sizeof(record));
        Bind(program);
        DrawCentre(program);
    }
};

TEST_F(TextureKindsGL, CubeFacesAreSampledByDirection)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    SetGfxDevice(device);
    MakeMesh();
    ScopedObject<Cubemap> cube;
    ASSERT_TRUE(cube->InitTexture(2, 2, kTexFormatRGBA32));
    SharedTextureData* data = cube->GetTextureData();
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 4; ++i)
        {
            // Faces lie one after another, GetImageSize() bytes apart, with 4 bytes per texel:
            // texel 2 of face 3 starts at 3 * GetImageSize() + 8.
            uint8_t* texel = data->GetData() + face * data->GetImageSize() + i * 4;
            // Each face gets one flat colour of its own, so the colour read back identifies the
            // face. The products stay within a byte: face 5 gives 200, 55, 50.
            texel[0] = static_cast<uint8_t>(face * 40);
            texel[1] = static_cast<uint8_t>(255 - face * 40);
            texel[2] = static_cast<uint8_t>(face * 10);
            texel[3] = 255;
        }
    cube->SetFilterMode(kTexFilterNearest);
    cube->UploadTexture(false);
    Program& program = Make(kCubeProgram);
    DrawWith(program, cube->GetTextureID(), kTexDimCUBE);
    for (int face = 0; face < 6; ++face)
    {
        // This is the middle of the face's band. On a 64-pixel display face 0 reads x = 64 / 12 =
        // 5 and face 5 reads x = 11 * 64 / 12 = 58, which the shader maps to floor(58.5 / 64 * 6)
        // = 5.
        const int x = (2 * face + 1) * kDisplaySize / 12;
        EXPECT_EQ((std::vector<uint8_t>{uint8_t(face * 40), uint8_t(255 - face * 40), uint8_t(face * 10), 255}),
                  ReadDisplay(x, kDisplaySize / 2, 1, 1))
            << "face " << face;
    }
    EXPECT_EQ(0u, glGetError());
}

TEST_F(TextureKindsGL, VolumeSlicesAreSampledAndSkippedWithoutVolumeSupport)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    SetGfxDevice(device);
    MakeMesh();
    ASSERT_TRUE(GetGraphicsCaps().has3DTextures);
    ScopedObject<Texture3D> volume;
    ASSERT_TRUE(volume->InitTexture(2, 2, 2, kTexFormatRGBA32, false));
    uint8_t* bytes = volume->GetImageDataPointer();
    for (int i = 0; i < 8; ++i)
    {
        // A slice is 2 x 2 = 4 texels, so texels 0 to 3 form slice 0 and 4 to 7 slice 1. The
        // shader's depths 0.25 and 0.75 are the slice centres, and nearest filtering keeps the
        // slices from mixing.
        const bool second = i >= 4;
        bytes[i * 4 + 0] = second ? 0 : 250;
        bytes[i * 4 + 1] = 20;
        bytes[i * 4 + 2] = second ? 240 : 0;
        bytes[i * 4 + 3] = 255;
    }
    volume->SetFilterMode(kTexFilterNearest);
    volume->UpdateImageData(false);
    ASSERT_TRUE(volume->IsUploaded());
    Program& program = Make(kVolumeProgram);
    DrawWith(program, volume->GetTextureID(), kTexDim3D);
    EXPECT_EQ((std::vector<uint8_t>{250, 20, 0, 255}), ReadDisplay(8, 32, 1, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 20, 240, 255}), ReadDisplay(56, 32, 1, 1));

    // Volume textures off in the capabilities: nothing goes to the device,
    // and the built-ins have no volume ones.
    GetGraphicsCaps().has3DTextures = false;
    ScopedObject<Texture3D> skipped;
    ASSERT_TRUE(skipped->InitTexture(2, 2, 2, kTexFormatRGBA32, false));
    skipped->UpdateImageData(false);
    EXPECT_FALSE(skipped->IsUploaded());
    CreateBuiltinTextures();
    EXPECT_EQ(nullptr, GetDitherMask3DTexture());
    // Without volume support index 3 has no default texture, while index 4 still gets one, so
    // switching volumes off does not stop the other defaults.
    EXPECT_EQ(TextureID(), GetDefaultTextureID(3));
    EXPECT_NE(TextureID(), GetDefaultTextureID(4));
    // The capabilities are global, so the flag goes back on before teardown and later tests look
    // at it.
    GetGraphicsCaps().has3DTextures = true;
    EXPECT_EQ(0u, glGetError());
}

TEST_F(TextureKindsGL, BuiltinTexturesAreBoundAndSampled)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    SetGfxDevice(device);
    MakeMesh();
    BuildBuiltinParamNameTables();
    CreateBuiltinTextures();
    Texture2D* red = GetBuiltinTexture2D("OrvexRed");
    Texture2D* bump = GetBuiltinTexture2D("OrvexNormalMap");
    ASSERT_NE(nullptr, red);
    ASSERT_NE(nullptr, bump);
    int index = -1;
    ASSERT_TRUE(FindBuiltinTexture("red", index));
    // Creating the built-in textures also binds them: the parameter named red already holds the
    // handle of OrvexRed.
    EXPECT_EQ(red->GetTextureID(), device->GetBuiltinParamValues().GetTexEnv(index).GetEffectiveHandle());
    GLESTexturedQuad quad;
    ASSERT_NO_FATAL_FAILURE(quad.Make(*device, kDisplaySize));
    device->GetRenderTargetState().SetTargetsByKind(0, false);
    quad.Draw(red->GetTextureID());
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 0}), ReadDisplay(32, 32, 1, 1));
    quad.Draw(bump->GetTextureID());
    // A byte of 127 is about zero when read as -1 to 1 (127 / 255 * 2 - 1 = -0.004), so this is
    // the flat normal (0, 0, 1), with 127 in alpha as well.
    EXPECT_EQ((std::vector<uint8_t>{127, 127, 255, 127}), ReadDisplay(32, 32, 1, 1));
    quad.Destroy();
    EXPECT_EQ(0u, glGetError());
}

// ---- the splash and the watermark, drawn into a 256 x 256 target

void WhiteImage(Object& object)
{
    Texture2D& texture = static_cast<Texture2D&>(object);
    texture.InitTexture(8, 8, kTexFormatRGBA32);
    std::memset(texture.GetTextureData()->GetData(), 255, 8 * 8 * 4);
}

// The mark is twice as wide as it is high, so swapping width and height in the watermark rectangle
// would change the pixels the test probes.
void GreenMark(Object& object)
{
    Texture2D& texture = static_cast<Texture2D&>(object);
    texture.InitTexture(16, 8, kTexFormatRGBA32);
    uint8_t* texel = texture.GetTextureData()->GetData();
    for (int i = 0; i < 16 * 8; ++i, texel += 4)
        texel[0] = 0, texel[1] = 255, texel[2] = 0, texel[3] = 255;
}

class OverlaysGL : public TextureKindsGL
{
protected:
    // The built-in images (the caption left out when asked) and the GUI
    // shader, a 256 x 256 target as the window.
    bool Start(bool withCaption)
    {
        if (StartDevice(kGLES20) == nullptr)
            return false;
        SetGfxDevice(device);
        // A file of its own: the persistent manager keeps the files it read.
        const std::string path = TestPath(std::string("overlay resources ") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::vector<BuiltinObject> rows = {
            {9002, Shader::kClassID, "Internal-GUITexture.shader", kGUITextureShader},
            {10403, Texture2D::kClassID, "OrvexSplash-cube.png", nullptr, &WhiteImage},
            {10406, Texture2D::kClassID, "OrvexSplashBack.png", nullptr, &WhiteImage},
            {10407, Texture2D::kClassID, "OrvexWaterMark-dev.png", nullptr, &GreenMark},
        };
        if (withCaption)
            rows.push_back({10404, Texture2D::kClassID, "OrvexSplash-text.png", nullptr, &WhiteImage});
        // EXPECT is used because ASSERT cannot return from a function with a bool result;
        // HasFailure at the end turns a failure here into false.
        EXPECT_TRUE(WriteBuiltinResourcesFile(path, rows));
        // A built-in file an earlier test left open would still answer.
        GetBuiltinResourceManager().DestroyLoadedResources();
        GetPersistentManager().CloseStream(kBuiltinResourcesPath, true);
        UseBuiltinResourcesFile(path);
        ForgetOverlayImages();
        // The display grows to 256 x 256: the splash draws on the back
        // buffer, which its frame start selects.
        glBindTexture(GL_TEXTURE_2D, displayTexture);
        // Storage is replaced under the same texture and renderbuffer names, so displayFramebuffer
        // keeps its attachments. Both have to grow together, because ES 2.0 treats a framebuffer
        // with attachments of different sizes as incomplete.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, displayDepthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 256, 256);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        RenderSurfaceDesc desc;
        desc.width = desc.height = 256;
        // The new surfaces wrap GL objects that already exist, this time described as 256 x 256.
        // Registering the pair with displayFramebuffer ties it to the framebuffer that ReadDisplay
        // tests already use.
        bigColor = device->CreateRenderSurfaceGLES(nullptr, true, displayTexture, 0, GL_RGBA8, desc);
        bigDepth = device->CreateRenderSurfaceGLES(nullptr, false, 0, displayDepthBuffer, GL_DEPTH24_STENCIL8, desc);
        device->RegisterFramebuffer(bigColor, bigDepth, displayFramebuffer);
        device->SetBackBufferSurfaces(bigColor, bigDepth);
        device->GetRenderTargetState().SetTargetsByKind(0, false);
        SetOpaqueFullTargetState(*device, 256);
        if (CameraRegistry* cameras = GetCameraRegistry())
            cameras->SetWindowRect(Rectf(0, 0, 256, 256));
        return !HasFailure();
    }
    std::vector<uint8_t> Pixel(int x, int y)
    {
        device->GetRenderTargetState().ApplyPendingTargets();
        return ReadDisplay(x, y, 1, 1);
    }
    void TearDown() override
    {
        // bigColor is still null if Start gave up early. Otherwise the device is pointed back at
        // the original display surfaces first, so that its back buffer does not refer to surfaces
        // destroyed below.
        if (device != nullptr && bigColor != nullptr)
        {
            device->SetBackBufferSurfaces(displayColor, displayDepth);
            device->GetRenderTargetState().SetTargetsByKind(0, false);
            device->DestroyRenderSurface(bigColor);
            device->DestroyRenderSurface(bigDepth);
        }
        TextureKindsGL::TearDown();
    }
    RenderSurfaceBase* bigColor = nullptr;
    RenderSurfaceBase* bigDepth = nullptr;
    // Compares as many channels as want has, so three values leave alpha out. The tolerance is
    // inclusive, and got must hold at least as many channels as want.
    static bool Near(const std::vector<uint8_t>& got, std::vector<int> want, int tolerance)
    {
        for (size_t c = 0; c < want.size(); ++c)
            if (std::abs(int(got[c]) - want[c]) > tolerance)
                return false;
        return true;
    }
};

TEST_F(OverlaysGL, TheSplashClearsAndFadesItsLogo)
{
    if (!Start(true))
        return;
    ASSERT_NE(nullptr, GetCameraRegistry());
    DrawSplashScreenAt(4.0);
    // The fade runs from 3.8 to 4.5 seconds, so t = 0.2 / 0.7 = 0.2857 and 1 - (3 * t * t - 2 * t
    // * t * t) is about 0.80.
    const float a = SplashAlphaAt(4.0);
    EXPECT_NEAR(0.8f, a, 0.01f);
    // Background outside both images; the logo (rows 28 to 284, twice its
    // grey colour over white: white) blended at alpha a.
    EXPECT_TRUE(Near(Pixel(128, 5), {34, 44, 55}, 1)) << "background";
    // Row 150 lies above the caption, which ends at row 75, so the logo alone is blended here.
    // With a near 0.802, red is 255 * 0.802 + 34 * 0.198, about 211.
    const std::vector<uint8_t> logo = Pixel(128, 150);
    EXPECT_TRUE(Near(logo, {int(255 * a + 34 * (1 - a) + 0.5f), int(255 * a + 44 * (1 - a) + 0.5f),
                            int(255 * a + 55 * (1 - a) + 0.5f)},
                     3))
        << int(logo[0]) << ", " << int(logo[1]) << ", " << int(logo[2]);

    // Past 4.5 seconds the overlays draw no splash.
    SetManualTimeSinceStartupForTests(5.0);
    // The target goes to black first so that pixels of the splash drawn above cannot pass for a
    // new one; the tolerance of 0 then catches any trace.
    ClearRenderTarget(7, ColorRGBAf(0, 0, 0, 1), 0, nullptr, 1.0f);
    DrawScreenOverlays(false);
    EXPECT_TRUE(Near(Pixel(128, 150), {0, 0, 0}, 0));
    ClearManualTimeSinceStartupForTests();
    EXPECT_EQ(0u, glGetError());
}

TEST_F(OverlaysGL, AMissingCaptionSuppressesTheWholeSplashButNotTheWatermark)
{
    if (!Start(false))
        return;
    device->Clear(7, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    LogCapture log;
    // One second is well before the fade, so a splash drawn here would stand out clearly against
    // the black.
    DrawSplashScreenAt(1.0);
    EXPECT_TRUE(Near(Pixel(128, 5), {0, 0, 0}, 0)) << "not even the clear";
    EXPECT_EQ(0u, log.Count()) << "missing images are absent without a message";

    // The watermark: 16 x 8 at the right edge, rows 3 to 11, grey-tinted.
    EXPECT_EQ(8, DrawWatermark(GetWatermarkImage(), 3));
    // x = 247 falls about the middle of the 16-pixel mark, and y = 6 is within its 8 rows. Tint
    // and blending together bring green from 255 down to about 128.
    const std::vector<uint8_t> mark = Pixel(256 - 1 - 8, 6);
    EXPECT_TRUE(Near(mark, {0, 128, 0}, 3)) << int(mark[0]) << ", " << int(mark[1]) << ", " << int(mark[2]);
    EXPECT_TRUE(Near(Pixel(256 - 1 - 8, 14), {0, 0, 0}, 0)) << "above it";
    EXPECT_TRUE(Near(Pixel(256 - 1 - 20, 6), {0, 0, 0}, 0)) << "left of it";
    EXPECT_EQ(0, DrawWatermark(nullptr, 3));
    EXPECT_EQ(0u, glGetError());
}
}

namespace
{
TEST(SplashLayout, LogoSizesRectanglesAndFade)
{
    struct Case
    {
        int width, height, logo;
    };
    // The last two cases pin the threshold: a width of 1178 gives the 512 logo, and 1177 the 256
    // one even with a height of 2048, so height alone does not decide.
    const Case cases[] = {{1536, 2048, 512}, {750, 1334, 256}, {1178, 1178, 512}, {1177, 2048, 256}};
    for (const Case& c : cases)
        EXPECT_EQ(c.logo, ComputeSplashLayout(c.width, c.height).logoSize) << c.width << " x " << c.height;
    const SplashLayout small = ComputeSplashLayout(256, 256);
    // Rectangles are x, y, width, height, with a negative height: the logo starts at 284 and runs
    // down to 28.
    const float logo[4] = {0, 128 + 128 + 28, 256, -256};
    // The caption is 307 wide, more than the 256 target, so centring it gives x = 128 - 153 = -25.
    // It runs from 75 down to 10.
    const float caption[4] = {128 - 153, 128 - 85 + 32, 307, -65};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(logo[i], small.logo[i]) << i;
        EXPECT_EQ(caption[i], small.caption[i]) << i;
    }
    EXPECT_EQ(1.0f, SplashAlphaAt(0.0));
    EXPECT_EQ(1.0f, SplashAlphaAt(3.8));
    // The smoothstep is written out for t = 0.2857, a point inside the fade; the checks around it
    // pin the exact 1 and 0 at its ends.
    EXPECT_NEAR(1.0f - (3 * 0.2857f * 0.2857f - 2 * 0.2857f * 0.2857f * 0.2857f), SplashAlphaAt(4.0), 1e-3f);
    EXPECT_EQ(0.0f, SplashAlphaAt(4.5));
    EXPECT_EQ(0.0f, SplashAlphaAt(9.0));
}
}

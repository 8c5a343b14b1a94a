// A skinned, textured, lit cylinder bent by its second bone, drawn by a
// depth-only camera over a background camera showing a fixed camera frame
// that came through the shell's capture controller, rendered on Mesa into a
// render texture; skinned on the CPU and by the
// device, both compared with one reference image, and the bent tip found
// where the bone's rotation and the camera put it.
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"
#include "tests/Runtime/GfxDevice/opengles/GLESThreadedClient.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Media/Capture.h"
#include "Runtime/Video/WebCamTexture.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/PixellessTexture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
const bool g_GoldenClassesRegistered =
    (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

constexpr int kSize = 128;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBackgroundLayer = 9;
constexpr float kRadius = 0.25f;
constexpr float kBend = 50.0f;  // degrees, about z, of the second bone
constexpr int kRings = 17;      // y = -1 .. 1
constexpr int kSides = 16;
const Vector3f kRootPosition(-0.3f, -0.4f, 4.0f);

// A shader of one pass whose program serves the device at both levels.
std::string OnePassShader(const char* name, const char* state, const char* program)
{
    return std::string("Shader \"") + name + "\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { Pass { " +
           state + " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" + program +
           "\" } SubProgram \"gles3 \" { \"!!GLES3\n" + program + "\" } } } } }";
}

// The checker lit by the main directional light plus the ambient constant.
const std::string kLitShader = OnePassShader("Test/LitSkinned",
    "Tags { \"LightMode\" = \"ForwardBase\" } Cull Off ZWrite On ZTest LEqual",
    "#ifdef VERTEX\n"
    "varying vec2 uv;\n"
    "varying vec3 normal;\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform mat4 _Object2World;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec3 _glesNormal;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
    "  uv = _glesMultiTexCoord0.xy;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "varying vec2 uv;\n"
    "varying vec3 normal;\n"
    "uniform sampler2D _MainTex;\n"
    "uniform vec4 _LightColor0;\n"
    "uniform vec4 _WorldSpaceLightPos0;\n"
    "uniform vec4 orvex_SHAr;\n"
    "void main() {\n"
    "  float ndotl = max(0.0, dot(normalize(normal), normalize(_WorldSpaceLightPos0.xyz)));\n"
    "  vec3 albedo = texture2D(_MainTex, uv).rgb;\n"
    "  gl_FragColor = vec4(albedo * (_LightColor0.rgb * ndotl + vec3(orvex_SHAr.w)), 1.0);\n"
    "}\n"
    "#endif\n");

// The camera frame on a quad, unlit.
const std::string kFrameShader = OnePassShader("Test/CameraFrame", "Cull Off ZWrite Off ZTest Always",
    "#ifdef VERTEX\n"
    "varying vec2 uv;\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D _MainTex;\n"
    "void main() { gl_FragColor = vec4(texture2D(_MainTex, uv).rgb, 1.0); }\n"
    "#endif\n");

// The camera image as the phone's camera gives it: one fixed BGRA frame
// handed to the shell's capture controller as its session hands a frame, so
// that it is sampled into a texture which WebCamFrameArrived
// registers for the pixel-less texture's id. A fixed frame, not the session's
// own (whose frames carry their number), keeps the reference the same.
class CapturedCameraFrame
{
public:
    bool Hand(int width, int height, const std::function<ColorRGBAf(int, int)>& color)
    {
        using namespace orvex::media;
        OrvexSetRenderingContext(GetTestEAGLContext());
        SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
        record.textureID = texture.GetTextureID();
        capture = OrvexCameraCaptureCreate(0, width, height, 30, &record);
        if (capture == nullptr)
            return false;
        auto sample = std::make_shared<SampleBuffer>();
        sample->imageBuffer = MakePixelBuffer(width, height);
        PixelBuffer& pixels = *sample->imageBuffer;
        pixels.LockBaseAddress(0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Rows top first, as a camera's are.
                const ColorRGBAf c = color(x, y);
                uint8_t* p = pixels.GetBaseAddress() + pixels.GetBytesPerRow() * size_t(y) + size_t(x) * 4;
                p[0] = uint8_t(c.b * 255.0f + 0.5f);
                p[1] = uint8_t(c.g * 255.0f + 0.5f);
                p[2] = uint8_t(c.r * 255.0f + 0.5f);
                p[3] = 255;
            }
        pixels.UnlockBaseAddress(0);
        CameraCaptureController& controller = *static_cast<CameraCaptureController*>(capture);
        controller.CaptureOutputDidOutputSampleBuffer(*controller.captureOutput(), sample);
        texture.SetSize(width, height);
        return record.newFrame && record.lastTexture != 0;
    }
    ~CapturedCameraFrame()
    {
        if (capture != nullptr)
            OrvexCameraCaptureStop(capture);
        orvex::media::SetVideoCaptureDevices({});
        OrvexSetRenderingContext(nullptr);
    }

    PixellessTexture texture;
    WebCamTextureCaptureRecord record;
    void* capture = nullptr;
};

class SkinnedGoldenGL : public GLESProgramDrawTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_GoldenClassesRegistered);
        EnsureTimeManager();
    }
    void TearDown() override { Stop(); }
    // The scene draws through the test's OpenGL ES device, or with a ring
    // size through a threaded client over it.
    bool Start(uint32_t ringSize = 0)
    {
        EnsureTimeManager();  // a Stop before took it with the scene
        if (StartDevice(kGLES30) == nullptr)
            return false;
        if (ringSize != 0 && (client = StartThreadedGLESClient(device, ringSize)) == nullptr)
            return false;
        SetGfxDevice(client != nullptr ? static_cast<GfxDevice*>(client) : device);
        if (client == nullptr)
            MakeMesh();
        settings = static_cast<PlayerSettings*>(
            Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPlayerSettings, settings);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        return target->Create();
    }
    // The scene, the camera frame, the client and the device gone: ready to
    // start again.
    void Stop()
    {
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        SetManagerInContext(kPlayerSettings, nullptr);
        // Before the scene, which takes its pixel-less texture with it; the
        // capture's texture cache is the shell's, on this thread's context.
        WithContextHere([&] { cameraFrame.reset(); });
        ClearRenderedScene();
        if (client != nullptr)
        {
            StopThreadedGLESClient(client, device);
            client = nullptr;
        }
        GLESProgramDrawTest::TearDown();
    }
    // Work that calls GL on this thread: inside an ownership window when the
    // worker holds the context.
    template <class F>
    void WithContextHere(F&& work)
    {
        if (client != nullptr)
            client->AcquireThreadOwnership();
        work();
        if (client != nullptr)
            client->ReleaseThreadOwnership();
    }
    Orvex::Material* MakeMaterial(const std::string& text, Texture& texture)
    {
        LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        material->SetTexture(FastPropertyName::FromText("_MainTex"), &texture);
        return material;
    }
    // An open cylinder of radius kRadius along y from -1 to 1, u around and v
    // along it; vertices below y = 0 follow bone 0, above it bone 1, the
    // ring at 0 both halves. Skinned meshes keep positions and normals in
    // their first stream (the skin exists before the vertices).
    Mesh& MakeCylinder()
    {
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        std::vector<Vector3f> positions, normals;
        std::vector<Vector2f> uv;
        std::vector<int32_t> triangles;
        for (int ring = 0; ring < kRings; ++ring)
            for (int side = 0; side <= kSides; ++side)
            {
                const float a = 2.0f * float(kPi) * float(side) / kSides;
                const float y = -1.0f + 2.0f * float(ring) / float(kRings - 1);
                positions.push_back(Vector3f(kRadius * std::cos(a), y, kRadius * std::sin(a)));
                normals.push_back(Vector3f(std::cos(a), 0, std::sin(a)));
                uv.push_back(Vector2f(float(side) / kSides, float(ring) / float(kRings - 1)));
            }
        for (int ring = 0; ring + 1 < kRings; ++ring)
            for (int side = 0; side < kSides; ++side)
            {
                const int32_t a = ring * (kSides + 1) + side, b = a + 1, c = a + kSides + 1, d = c + 1;
                for (int32_t i : {a, c, b, b, c, d})
                    triangles.push_back(i);
            }
        const size_t count = positions.size();
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        shared.skin.resize_initialized(count, BoneInfluence{});
        BuildMeshKeepingSkin(mesh, positions, triangles, normals, uv);
        for (size_t v = 0; v < count; ++v)
        {
            const float y = positions[v].y;
            const float upper = y > 1e-4f ? 1.0f : y < -1e-4f ? 0.0f : 0.5f;
            shared.skin[v] = BoneInfluence{{1.0f - upper, upper, 0, 0}, {0, 1, 0, 0}};
        }
        // Bone 1 sits at the origin of the mesh: its bind pose is identity too.
        shared.bindPoses.assign(2, Matrix4x4f::identity);
        mesh.m_BoneNameHashes.resize_initialized(2, 0u);
        mesh.ClearSkinCache();
        return mesh;
    }
    static void BuildMeshKeepingSkin(Mesh& mesh, const std::vector<Vector3f>& positions,
                                     const std::vector<int32_t>& triangles, const std::vector<Vector3f>& normals,
                                     const std::vector<Vector2f>& uv)
    {
        mesh.SetVertices(positions.data(), uint32_t(positions.size()));
        mesh.SetNormals(normals.data(), uint32_t(normals.size()));
        mesh.SetUv(0, &uv[0].x, 2, uint32_t(uv.size()));
        mesh.SetSubMeshCount(1, false);
        mesh.SetTriangles(triangles.data(), uint32_t(triangles.size()), 0, kPrimitiveTriangles);
    }
    std::vector<uint8_t> RenderAndRead()
    {
        return client != nullptr ? RenderCamerasAndCapture(*client, target, kSize)
                                 : RenderCamerasAndReadBack(*device, target, kSize);
    }
    GfxDevice& Drawing() { return client != nullptr ? static_cast<GfxDevice&>(*client) : *device; }

    // The background camera showing the camera frame on a quad filling its
    // view, and the model's depth-only camera over it with the sun and the
    // cylinder skinned by its second bone; skinned is the cylinder's renderer.
    void BuildScene()
    {
        Camera& background = MakeCamera("background");
        background.SetClearFlags(Camera::kClearSolidColor);
        background.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
        background.SetCullingMask(1u << kBackgroundLayer);
        background.SetTargetTexture(target);
        background.SetDepth(0.0f);
        cameraFrame = std::make_unique<CapturedCameraFrame>();
        bool handed = false;
        WithContextHere([&] {
            handed = cameraFrame->Hand(32, 32, [](int x, int y) {
                // A fixed frame: warm and cool bands with a darker diagonal.
                const float band = ((x / 4 + y / 8) % 2) ? 0.35f : 0.2f;
                return ((x + y) % 16 < 2) ? ColorRGBAf(0.05f, 0.05f, 0.05f, 1)
                                          : ColorRGBAf(band + 0.2f, band, 0.1f, 1);
            });
        });
        ASSERT_TRUE(handed);
        Texture& frame = cameraFrame->texture.Get();
        // The frame's first row, its top, is the texture's first: v runs down.
        Mesh& quad = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildMesh(quad, {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0)},
                  {0, 1, 2, 0, 2, 3}, {}, {Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0), Vector2f(0, 0)});
        const float distance = 10.0f;
        const float half = distance * std::tan(background.GetFieldOfView() * float(kPi) / 360.0f);
        GameObject& screen = MakeGameObject("frame");
        screen.GetComponentTransform().SetLocalPosition(Vector3f(0, 0, distance));
        screen.GetComponentTransform().SetLocalScale(Vector3f(half, half, 1));
        screen.SetLayer(kBackgroundLayer);
        static_cast<MeshFilter*>(AddComponent(screen, MeshFilter::kClassID))->SetSharedMesh(PPtr<Mesh>(&quad));
        MeshRenderer& screenRenderer = *static_cast<MeshRenderer*>(AddComponent(screen, MeshRenderer::kClassID));
        screenRenderer.SetMaterialCount(1);
        screenRenderer.SetMaterial(MakeMaterial(kFrameShader, frame), 0);

        // The model's camera keeps the frame and clears depth only.
        eye = &MakeCamera("eye");
        eye->SetClearFlags(Camera::kClearDepthOnly);
        eye->SetCullingMask(~(1u << kBackgroundLayer));
        eye->SetTargetTexture(target);
        eye->SetDepth(1.0f);
        GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
        Light& sun = MakeLight("sun", kLightDirectional);
        sun.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
        sun.GetGameObject().GetComponentTransform().SetLocalRotation(
            AxisAngleToQuaternion(Vector3f(0, 1, 0), -0.5f) * AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.6f));
        sun.RecomputeDerivedData();

        Texture2D& checker = MakeChecker();
        Mesh& cylinder = MakeCylinder();
        GameObject& model = MakeGameObject("cylinder");
        model.GetComponentTransform().SetLocalPosition(kRootPosition);
        GameObject& lower = MakeGameObject("lower", &model.GetComponentTransform());
        GameObject& upper = MakeGameObject("upper", &model.GetComponentTransform());
        const Quaternionf bend = AxisAngleToQuaternion(Vector3f(0, 0, 1), -kBend * float(kPi) / 180.0f);
        upper.GetComponentTransform().SetLocalRotation(bend);
        skinned = static_cast<SkinnedMeshRenderer*>(AddComponent(model, SkinnedMeshRenderer::kClassID));
        skinned->GetBones().push_back(PPtr<Transform>(&lower.GetComponentTransform()));
        skinned->GetBones().push_back(PPtr<Transform>(&upper.GetComponentTransform()));
        skinned->SetQuality(2);
        skinned->SetSharedMesh(PPtr<Mesh>(&cylinder));
        skinned->SetMaterialCount(1);
        skinned->SetMaterial(MakeMaterial(kLitShader, checker), 0);
        skinned->OnAfterLoad(0);
        ASSERT_NE(nullptr, skinned->GetPoseBuffer());
        UpdateAllRenderers();
    }
    // The scene's frames: the camera frame alone, the model skinned on the
    // CPU (the first draw skins at once; the next frame's pass on the
    // workers) and by the device's transform feedback.
    struct SceneFrames
    {
        std::vector<uint8_t> frameOnly, cpu, gpu;
    };
    SceneFrames RenderScene()
    {
        SceneFrames frames;
        skinned->SetEnabled(false);
        UpdateAllRenderers();
        frames.frameOnly = RenderAndRead();
        skinned->SetEnabled(true);
        UpdateAllRenderers();

        settings->gpuSkinning = false;
        RenderAndRead();
        EXPECT_TRUE(skinned->IsInVisibleList());
        UpdateAllSkinnedMeshes();
        frames.cpu = RenderAndRead();
        EXPECT_NE(3, skinned->GetOutputVertexBuffer()->GetUsage());

        settings->gpuSkinning = true;
        Drawing().GetFrameStats().ResetCounters();
        UpdateAllSkinnedMeshes();
        EXPECT_EQ(1, Drawing().GetFrameStats().skinnedMeshes);
        EXPECT_EQ(3, skinned->GetOutputVertexBuffer()->GetUsage());
        frames.gpu = RenderAndRead();
        return frames;
    }

    GfxDeviceClient* client = nullptr;
    Camera* eye = nullptr;
    SkinnedMeshRenderer* skinned = nullptr;
    RenderTexture* target = nullptr;
    PlayerSettings* settings = nullptr;
    std::unique_ptr<CapturedCameraFrame> cameraFrame;
};

TEST_F(SkinnedGoldenGL, ABentCylinderOverTheCameraFrameOnTheCPUAndTheGPU)
{
    if (!Start())
        GTEST_SKIP() << "the context is OpenGL ES 2: no transform feedback";
    BuildScene();
    const SceneFrames frames = RenderScene();
    const std::vector<uint8_t>& frameOnly = frames.frameOnly;
    const std::vector<uint8_t>& cpu = frames.cpu;
    const std::vector<uint8_t>& gpu = frames.gpu;
    ExpectMatchesGolden("skinned_cylinder_over_camera_frame", cpu, kSize, kSize);
    ExpectMatchesGolden("skinned_cylinder_over_camera_frame", gpu, kSize, kSize);
    const Vector3f& rootPosition = kRootPosition;

    // The tip: bone 1 at the root turns the top (0, 1, 0) by the bend; the
    // camera at the origin looks along +z with its field of view.
    const double angle = -double(kBend) * kPi / 180.0;
    const double tip[3] = {double(rootPosition.x) - std::sin(angle), double(rootPosition.y) + std::cos(angle),
                           double(rootPosition.z)};
    const Matrix4x4f& worldToCamera = eye->GetWorldToCameraMatrix();
    const double halfHeight = std::tan(double(eye->GetFieldOfView()) * kPi / 360.0);
    auto project = [&](const double* p, double& px, double& py) {
        double view[3];
        for (int row = 0; row < 3; ++row)
            view[row] = double(worldToCamera.Get(row, 0)) * p[0] + double(worldToCamera.Get(row, 1)) * p[1] +
                        double(worldToCamera.Get(row, 2)) * p[2] + double(worldToCamera.Get(row, 3));
        const double depth = -view[2];
        px = (view[0] / depth / halfHeight + 1.0) * 0.5 * kSize;
        py = (1.0 - view[1] / depth / halfHeight) * 0.5 * kSize;
    };
    double tipX, tipY, rootX, rootY;
    project(tip, tipX, tipY);
    const double root[3] = {double(rootPosition.x), double(rootPosition.y), double(rootPosition.z)};
    project(root, rootX, rootY);
    // Along the bent half's direction on screen, the model's farthest pixel
    // is the tip's end ring, which the camera sees edge on.
    const double dx = tipX - rootX, dy = tipY - rootY, length = std::sqrt(dx * dx + dy * dy);
    for (const std::vector<uint8_t>* pixels : {&cpu, &gpu})
    {
        double farthest = -1e30;
        int modelPixels = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const size_t at = size_t(y * kSize + x) * 4;
                if (std::equal(pixels->begin() + at, pixels->begin() + at + 3, frameOnly.begin() + at))
                    continue;
                ++modelPixels;
                const double along = ((x + 0.5 - tipX) * dx + (y + 0.5 - tipY) * dy) / length;
                farthest = std::max(farthest, along);
            }
        EXPECT_GT(modelPixels, 400);
        EXPECT_NEAR(0.0, farthest, 1.0) << "the tip's pixels end where the bent bone puts the tip";
    }
}

// The scene drawn through a threaded client gives the direct device's pixels
// exactly, skinned on the CPU and on the GPU, through rings of 1 KiB, 64 KiB
// and the default size.
TEST_F(SkinnedGoldenGL, TheSceneThroughTheThreadedClientGivesTheDirectDevicesPixels)
{
    if (!Start())
        GTEST_SKIP() << "the context is OpenGL ES 2: no transform feedback";
    BuildScene();
    const SceneFrames direct = RenderScene();
    Stop();
    for (uint32_t ring : {1024u, 64u * 1024u, GfxDeviceClient::kDefaultRingSize})
    {
        ASSERT_TRUE(Start(ring)) << "no threaded client";
        BuildScene();
        const SceneFrames threaded = RenderScene();
        EXPECT_TRUE(threaded.frameOnly == direct.frameOnly) << "the camera frame alone, ring " << ring;
        EXPECT_TRUE(threaded.cpu == direct.cpu) << "skinned on the CPU, ring " << ring;
        EXPECT_TRUE(threaded.gpu == direct.gpu) << "skinned on the GPU, ring " << ring;
        ExpectMatchesGolden("skinned_cylinder_over_camera_frame", threaded.gpu, kSize, kSize);
        Stop();
    }
}
}

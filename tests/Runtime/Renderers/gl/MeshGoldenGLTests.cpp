// Mesh renderers drawn by the camera registry through the forward loop on
// Mesa into a render texture, read back and compared with reference images;
// each frame is also checked against one fact computed without the renderer.
#include "tests/Runtime/GfxDevice/opengles/RegistryGoldenFixture.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

constexpr int kSize = 128;
constexpr double kPi = 3.14159265358979323846;

// The checker texture lit by the pass's light (ForwardBase: the main
// directional light plus the ambient constant; ForwardAdd: one more light,
// point lights fading with distance) and, for the transparent pass, blended
// by the material's alpha.
std::string LitTexturedPass(const char* lightMode, const char* state, bool base)
{
    return std::string("Pass { Tags { \"LightMode\" = \"") + lightMode + "\" } Cull Off " + state +
           " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
           "varying vec2 uv;\n"
           "varying vec3 normal;\n"
           "varying vec3 world;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "uniform mat4 _Object2World;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec3 _glesNormal;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() {\n"
           "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
           "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
           "  world = (_Object2World * _glesVertex).xyz;\n"
           "  uv = _glesMultiTexCoord0.xy;\n"
           "}\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "uniform vec4 _Color;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n"
           "uniform vec4 orvex_SHAr;\n"
           "void main() {\n"
           "  vec3 toLight = _WorldSpaceLightPos0.xyz - world * _WorldSpaceLightPos0.w;\n"
           "  float fade = 1.0 / (1.0 + dot(toLight, toLight) * _WorldSpaceLightPos0.w);\n"
           "  float ndotl = max(0.0, dot(normalize(normal), normalize(toLight)));\n"
           "  vec3 albedo = texture2D(_MainTex, uv).rgb * _Color.rgb;\n"
           "  vec3 lit = albedo * _LightColor0.rgb * ndotl * fade" +
           (base ? " + albedo * orvex_SHAr.w" : "") +
           ";\n"
           "  gl_FragColor = vec4(lit, _Color.a);\n"
           "}\n"
           "#endif\n"
           "\" } } }";
}

std::string LitShaderText(const char* name, const char* tags, const char* baseState, const char* addState)
{
    return std::string("Shader \"") + name +
           "\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} _Color (\"c\", Color) = (1, 1, 1, 1) } SubShader { " +
           tags + " " + LitTexturedPass("ForwardBase", baseState, true) + " " +
           LitTexturedPass("ForwardAdd", addState, false) + " } }";
}

// A pass over the mesh's first texture coordinates (uv in the fragment
// stage) with the fragment stage's uniforms and body given.
std::string TexturedPass(const std::string& state, const std::string& uniforms, const std::string& body)
{
    return "Pass { Cull Off " + state +
           " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
           "varying vec2 uv;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n" +
           uniforms + "void main() { " + body +
           " }\n"
           "#endif\n"
           "\" } } }";
}

// Unlit: the texture named times _Color.
std::string UnlitTexturedPass(const std::string& texture, const std::string& state)
{
    return TexturedPass(state, "uniform sampler2D " + texture + ";\nuniform vec4 _Color;\n",
                        "gl_FragColor = texture2D(" + texture + ", uv) * _Color;");
}

struct Vec2d
{
    double x, y;
};

// The convex hull of points, counter-clockwise (Andrew's monotone chain).
std::vector<Vec2d> ConvexHull(std::vector<Vec2d> points)
{
    std::sort(points.begin(), points.end(), [](const Vec2d& a, const Vec2d& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    const auto cross = [](const Vec2d& o, const Vec2d& a, const Vec2d& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Vec2d> hull(points.size() * 2);
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, t = k + 1; i > 0; --i)
    {
        while (k >= t && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// Signed distance of p inside a counter-clockwise convex polygon (negative outside).
double InsideDistance(const std::vector<Vec2d>& hull, const Vec2d& p)
{
    double inside = 1e30;
    for (size_t i = 0; i < hull.size(); ++i)
    {
        const Vec2d& a = hull[i];
        const Vec2d& b = hull[(i + 1) % hull.size()];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double length = std::sqrt(ex * ex + ey * ey);
        inside = std::min(inside, (ex * (p.y - a.y) - ey * (p.x - a.x)) / length);
    }
    return inside;
}

class MeshGoldenGL : public RegistryGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        RegistryGoldenTest::SetUp();
    }
    bool Start() { return StartWithTarget(kSize); }
    Orvex::Material* LitMaterial(const std::string& text, Texture2D& texture, const ColorRGBAf& color)
    {
        LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        material->SetTexture(FastPropertyName::FromText("_MainTex"), &texture);
        material->SetColor(FastPropertyName::FromText("_Color"), color);
        return material;
    }
    // A camera drawing into the target over a clear dark blue-grey.
    Camera& MakeTargetCamera(const char* name)
    {
        Camera& camera = MakeCamera(name);
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera.SetTargetTexture(target);
        return camera;
    }
    // A game object drawing mesh with material at position, rotated.
    GameObject& MakeMeshObject(const char* name, Mesh& mesh, Orvex::Material* material, const Vector3f& position,
                               const Quaternionf& rotation, const Vector3f& scale = Vector3f(1, 1, 1))
    {
        GameObject& go = MakeGameObject(name);
        Transform& transform = go.GetComponentTransform();
        transform.SetLocalPosition(position);
        transform.SetLocalRotation(rotation);
        transform.SetLocalScale(scale);
        MeshFilter& filter = *static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID));
        filter.SetSharedMesh(PPtr<Mesh>(&mesh));
        MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        UpdateAllRenderers();
        return go;
    }
    // The render texture after the registry's render of its cameras with
    // target textures, top row first.
    std::vector<uint8_t> RenderAndRead()
    {
        return RenderCamerasAndReadBack(*device, target, kSize);
    }
};

TEST_F(MeshGoldenGL, ACheckeredCubeLitByTheSunAndAmbient)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeTargetCamera("eye");
    GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));

    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
    sun.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(30.0f, 40.0f));
    sun.RecomputeDerivedData();

    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube);
    Texture2D& checker = MakeChecker();
    const Vector3f position(0.3f, -0.2f, 3.5f);
    const Quaternionf rotation = YawPitch(35.0f, -25.0f);
    MakeMeshObject("cube", cube,
                   LitMaterial(LitShaderText("Test/LitCube", "", "ZWrite On ZTest LEqual", "Blend One One ZWrite Off"),
                               checker, ColorRGBAf(1, 1, 1, 1)),
                   position, rotation);

    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("checkered_cube", pixels, kSize, kSize);

    // The cube's corners through the camera's pose, field of view and aspect
    // in double precision: cube pixels fill their hull, nothing outside it.
    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    const double halfHeight = std::tan(double(camera.GetFieldOfView()) * kPi / 360.0);
    const double aspect = double(camera.GetAspect());
    std::vector<Vec2d> corners;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3f local((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
        const Vector3f world = RotateVectorByQuat(rotation, local) + position;
        const Vector3f view = worldToCamera.MultiplyPoint3(world);
        // View space looks down -z.
        const double depth = -double(view.z);
        ASSERT_GT(depth, 0.0);
        const double ndcX = double(view.x) / depth / halfHeight / aspect, ndcY = double(view.y) / depth / halfHeight;
        corners.push_back({(ndcX + 1.0) * 0.5 * kSize, (1.0 - ndcY) * 0.5 * kSize});
    }
    const std::vector<Vec2d> hull = ConvexHull(corners);
    int inside = 0, misses = 0, strays = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* p = &pixels[size_t(y * kSize + x) * 4];
            const bool background = std::abs(p[0] - 26) <= 2 && std::abs(p[1] - 26) <= 2 && std::abs(p[2] - 38) <= 2;
            const double d = InsideDistance(hull, {x + 0.5, y + 0.5});
            if (d > 1.0)
            {
                ++inside;
                misses += background ? 1 : 0;
            }
            else if (d < -1.0)
                strays += background ? 0 : 1;
        }
    EXPECT_GT(inside, 1500) << "the cube covers a good part of the frame";
    EXPECT_EQ(0, misses) << "background inside the projected hull";
    EXPECT_EQ(0, strays) << "cube pixels outside the projected hull";

    // The comparison's limits, on this reference: how many pixels differ
    // (by more than 3/255) and by how much at most (48/255).
    struct Case
    {
        int every;  // every n-th pixel changed
        int by;
        bool matches;
    };
    for (const Case& c : {Case{256, 40, true}, Case{64, 10, false}, Case{1, 3, true}, Case{16384, 49, false}})
    {
        std::vector<uint8_t> changed = pixels;
        for (size_t p = 0; p < changed.size() / 4; p += size_t(c.every))
            changed[p * 4 + 1] = uint8_t(changed[p * 4 + 1] < 128 ? changed[p * 4 + 1] + c.by : changed[p * 4 + 1] - c.by);
        EXPECT_EQ(c.matches, bool(MatchesGolden("checkered_cube", changed, kSize, kSize)))
            << "every " << c.every << " by " << c.by;
    }
}

TEST_F(MeshGoldenGL, ASecondCameraBlendsQuadsBackToFrontLitByAPointLight)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    constexpr int kQuadLayer = 8;
    Camera& first = MakeTargetCamera("first");
    first.SetCullingMask(~(1u << kQuadLayer));
    GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
    sun.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(30.0f, 40.0f));
    sun.RecomputeDerivedData();
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube);
    Texture2D& checker = MakeChecker();
    MakeMeshObject("cube", cube,
                   LitMaterial(LitShaderText("Test/LitCube", "", "ZWrite On ZTest LEqual", "Blend One One ZWrite Off"),
                               checker, ColorRGBAf(1, 1, 1, 1)),
                   Vector3f(0.3f, -0.2f, 3.5f), YawPitch(35.0f, -25.0f));
    const std::vector<uint8_t> cubeOnly = RenderAndRead();

    // The second camera draws over the right half after the first, keeping
    // its colour and clearing only depth; it sees only the quads, which the
    // point light alone reaches.
    Camera& second = MakeCamera("second");
    second.SetClearFlags(Camera::kClearDepthOnly);
    second.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    second.SetCullingMask(1u << kQuadLayer);
    second.SetDepth(1.0f);
    second.SetTargetTexture(target);
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(0.0f, 0.3f, 1.5f), 4.0f);
    lamp.SetColor(ColorRGBAf(1.0f, 0.6f, 0.3f, 1.0f));
    lamp.SetRenderMode(kLightRenderImportant);
    lamp.SetCullingMask(1u << kQuadLayer);
    lamp.RecomputeDerivedData();
    sun.SetCullingMask(~(1u << kQuadLayer));
    sun.RecomputeDerivedData();

    Mesh& quad = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildMesh(quad, {Vector3f(-0.5f, -0.5f, 0), Vector3f(0.5f, -0.5f, 0), Vector3f(0.5f, 0.5f, 0), Vector3f(-0.5f, 0.5f, 0)},
              {0, 1, 2, 0, 2, 3}, std::vector<Vector3f>(4, Vector3f(0, 0, -1)),
              {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)});
    const std::string transparent =
        LitShaderText("Test/LitTransparent", "Tags { \"Queue\" = \"Transparent\" }",
                      "Blend SrcAlpha OneMinusSrcAlpha ZWrite Off ZTest LEqual", "Blend SrcAlpha One ZWrite Off ZTest LEqual");
    struct QuadSpec
    {
        const char* name;
        ColorRGBAf color;
        Vector3f position;
    };
    // Nearest first: drawn in this order the blend would come out wrong.
    const QuadSpec quads[] = {{"near", ColorRGBAf(1.0f, 0.2f, 0.2f, 0.5f), Vector3f(-0.25f, 0.1f, 2.2f)},
                              {"middle", ColorRGBAf(0.2f, 1.0f, 0.2f, 0.5f), Vector3f(0.0f, -0.15f, 2.6f)},
                              {"far", ColorRGBAf(0.2f, 0.4f, 1.0f, 0.6f), Vector3f(0.25f, 0.15f, 3.0f)}};
    std::vector<GameObject*> made;
    for (const QuadSpec& q : quads)
    {
        GameObject& go = MakeMeshObject(q.name, quad, LitMaterial(transparent, checker, q.color), q.position,
                                        YawPitch(0, 0), Vector3f(0.6f, 0.6f, 1.0f));
        go.SetLayer(kQuadLayer);
        made.push_back(&go);
    }
    UpdateAllRenderers();
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("blended_quads_second_camera", pixels, kSize, kSize);

    // Facts without the renderer: the left half is the first camera's frame
    // unchanged, and so is every pixel of the right half that no quad covers
    // (the quads sit in front of the cube; their bounds projected by hand).
    const Matrix4x4f& worldToCamera = second.GetWorldToCameraMatrix();
    const double halfHeight = std::tan(double(second.GetFieldOfView()) * kPi / 360.0);
    const double aspect = 0.5;  // the 64 x 128 half
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    for (const QuadSpec& q : quads)
        for (int i = 0; i < 4; ++i)
        {
            const Vector3f world = q.position + Vector3f((i & 1) ? 0.3f : -0.3f, (i & 2) ? 0.3f : -0.3f, 0);
            const Vector3f view = worldToCamera.MultiplyPoint3(world);
            const double depth = -double(view.z);
            const double px = 64.0 + (double(view.x) / depth / halfHeight / aspect + 1.0) * 0.5 * 64.0;
            const double py = (1.0 - double(view.y) / depth / halfHeight) * 0.5 * kSize;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    int changedLeft = 0, changedOutside = 0, changedInside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const size_t at = size_t(y * kSize + x) * 4;
            const bool same = std::equal(pixels.begin() + at, pixels.begin() + at + 3, cubeOnly.begin() + at);
            if (x < 64)
                changedLeft += same ? 0 : 1;
            else if (x + 1 < minX || x > maxX + 1 || y + 1 < minY || y > maxY + 1)
                changedOutside += same ? 0 : 1;
            else
                changedInside += same ? 0 : 1;
        }
    EXPECT_EQ(0, changedLeft);
    EXPECT_EQ(0, changedOutside);
    EXPECT_GT(changedInside, 500);

    // The quads are sorted by distance, not by the order they were made:
    // moving the nearest one to the end of the scene gives the same frame.
    made[0]->Deactivate();
    UpdateAllRenderers();
    made[0]->Activate();
    UpdateAllRenderers();
    EXPECT_TRUE(RenderAndRead() == pixels);
}
}

namespace
{
// Small cubes of one material batched into the dynamic buffer read back as
// the same cubes drawn one by one.
TEST_F(MeshGoldenGL, BatchedCubesReadBackAsCubesDrawnOneByOne)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    MakeTargetCamera("eye");
    GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
    sun.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(30.0f, 40.0f));
    sun.RecomputeDerivedData();
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube, 0.3f);
    Orvex::Material* material =
        LitMaterial(LitShaderText("Test/LitCube", "", "ZWrite On ZTest LEqual", "Blend One One ZWrite Off"), MakeChecker(),
                    ColorRGBAf(1, 1, 1, 1));
    for (int i = 0; i < 4; ++i)
        MakeMeshObject("cube", cube, material, Vector3f(-0.9f + 0.6f * float(i), 0.2f * float(i % 2), 4.0f),
                       YawPitch(20.0f * float(i), -25.0f));

    SetDynamicBatchingBuildSetting(false);
    device->GetFrameStats().ResetCounters();
    const std::vector<uint8_t> single = RenderAndRead();
    EXPECT_EQ(0, device->GetFrameStats().dynamicBatches);
    SetDynamicBatchingBuildSetting(true);
    device->GetFrameStats().ResetCounters();
    const std::vector<uint8_t> batched = RenderAndRead();
    EXPECT_EQ(1, device->GetFrameStats().dynamicBatches);
    EXPECT_EQ(4, device->GetFrameStats().dynamicBatchedObjects);
    SetDynamicVBOFactory(nullptr);

    // Transformed on the CPU rather than by the GPU's world matrix: the
    // rounding may move an edge pixel or a shade by a step, no more.
    int covered = 0, differing = 0;
    for (size_t at = 0; at < single.size(); at += 4)
    {
        covered += single[at + 2] != single[2] ? 1 : 0;
        bool differs = false;
        for (int c = 0; c < 3; ++c)
            differs |= std::abs(int(single[at + c]) - int(batched[at + c])) > 2;
        differing += differs ? 1 : 0;
    }
    EXPECT_GT(covered, 1000) << "the cubes are in view";
    EXPECT_LE(differing, 12);
}
}

namespace
{
// A full-screen pass over _MainTex with the given colour expression of c.
std::string EffectShaderText(const char* name, const char* expression)
{
    return std::string("Shader \"") + name + "\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { " +
           TexturedPass("ZWrite Off ZTest Always", "uniform sampler2D _MainTex;\n",
                        std::string("vec4 c = texture2D(_MainTex, uv); gl_FragColor = ") + expression + ";") +
           " } }";
}

Orvex::Material* g_InvertMaterial = nullptr;
Orvex::Material* g_SwizzleMaterial = nullptr;

void InvertEffect(Object*, Object* source, Object* destination)
{
    ImageFilters::Blit(static_cast<Texture*>(source), static_cast<RenderTexture*>(destination), g_InvertMaterial, 0,
                       true, -1);
}

void SwizzleEffect(Object*, Object* source, Object* destination)
{
    ImageFilters::Blit(static_cast<Texture*>(source), static_cast<RenderTexture*>(destination), g_SwizzleMaterial, 0,
                       true, -1);
}

// The D12 cube through a chain of two effects (inverting, then swapping red
// and blue) into the camera's target: each pixel is the plain frame's pixel
// through both, and the frame matches its reference.
TEST_F(MeshGoldenGL, ACheckeredCubeThroughTwoImageEffects)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeTargetCamera("eye");
    GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
    sun.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(30.0f, 40.0f));
    sun.RecomputeDerivedData();
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube);
    MakeMeshObject("cube", cube,
                   LitMaterial(LitShaderText("Test/LitCube", "", "ZWrite On ZTest LEqual", "Blend One One ZWrite Off"),
                               MakeChecker(), ColorRGBAf(1, 1, 1, 1)),
                   Vector3f(0.3f, -0.2f, 3.5f), YawPitch(35.0f, -25.0f));
    const std::vector<uint8_t> plain = RenderAndRead();

    LogCapture parseLog;
    g_InvertMaterial = Orvex::Material::CreateMaterialFromShaderText(
        EffectShaderText("Test/Invert", "vec4(vec3(1.0) - c.rgb, 1.0)"), 0);
    g_SwizzleMaterial = Orvex::Material::CreateMaterialFromShaderText(EffectShaderText("Test/Swizzle", "c.bgra"), 0);
    ASSERT_TRUE(g_InvertMaterial->GetShader()->IsSupported()) << parseLog.AllText();
    ASSERT_TRUE(g_SwizzleMaterial->GetShader()->IsSupported()) << parseLog.AllText();
    GameObject& effects = MakeGameObject("effects");
    Component& first = AddTestComponent<TestListener>(effects);
    Component& second = AddTestComponent<TestBehaviour>(effects);
    camera.AddImageFilter(&second, &SwizzleEffect, false, false);
    camera.AddImageFilter(&first, &InvertEffect, false, false);
    TempBufferManager& pool = *GetTempBufferManager();
    const std::vector<uint8_t> pixels = RenderAndRead();
    EXPECT_EQ(0, pool.GetTextureCount() - pool.GetFreeCount()) << "the chain's targets are back in the pool";
    ExpectMatchesGolden("checkered_cube_two_effects", pixels, kSize, kSize);

    int off = 0;
    for (size_t at = 0; at < pixels.size(); at += 4)
        for (int c = 0; c < 3; ++c)
            off += std::abs(int(pixels[at + c]) - (255 - int(plain[at + 2 - c]))) > 2 ? 1 : 0;
    EXPECT_EQ(0, off) << "every pixel inverted, then red and blue swapped, in place";
    g_InvertMaterial = g_SwizzleMaterial = nullptr;
}
}

namespace
{
// Four cubes of one unlit material (_MainTex times _Color, both white): three
// carry blocks of their own (red, green, a blue texture), and each is drawn
// with its own values while the fourth, without a block, keeps the
// material's.
TEST_F(MeshGoldenGL, CubesSharingAMaterialDrawInTheirOwnBlocksValues)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeTargetCamera("eye");
    const std::string text =
        "Shader \"Test/Tinted\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} _Color (\"c\", Color) = (1, 1, 1, 1) } "
        "SubShader { " +
        UnlitTexturedPass("_MainTex", "ZWrite On ZTest LEqual") + " } }";
    Texture2D& white = MakeTexture(2, [](int, int) { return ColorRGBAf(1, 1, 1, 1); });
    Texture2D& blue = MakeTexture(2, [](int, int) { return ColorRGBAf(0, 0, 1, 1); });
    Orvex::Material* material = LitMaterial(text, white, ColorRGBAf(1, 1, 1, 1));
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube, 0.2f);

    const int color = FastPropertyName::FromText("_Color"), mainTex = FastPropertyName::FromText("_MainTex");
    struct Case
    {
        const char* what;
        std::function<void(ShaderPropertyBlock&)> fill;  // none: no block
        uint8_t expected[3];
    };
    const Case cases[] = {
        {"red", [&](ShaderPropertyBlock& b) { b.AddVector(color, Vector4f(1, 0, 0, 1)); }, {255, 0, 0}},
        {"green", [&](ShaderPropertyBlock& b) { b.AddVector(color, Vector4f(0, 1, 0, 1)); }, {0, 255, 0}},
        {"blue texture", [&](ShaderPropertyBlock& b) { b.AddTexture(mainTex, kTexDim2D, blue.GetTextureID().m_ID); },
         {0, 0, 255}},
        {"no block", nullptr, {255, 255, 255}},
    };
    std::vector<Vector3f> positions;
    for (const Case& c : cases)
    {
        positions.emplace_back(-0.9f + 0.6f * float(positions.size()), 0.0f, 4.0f);
        GameObject& go = MakeMeshObject(c.what, cube, material, positions.back(), YawPitch(0, 0));
        if (c.fill)
        {
            ShaderPropertyBlock block;
            c.fill(block);
            go.QueryComponent<MeshRenderer>()->SetPropertyBlock(block);
        }
    }
    UpdateAllRenderers();
    const std::vector<uint8_t> pixels = RenderAndRead();
    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    const double halfHeight = std::tan(double(camera.GetFieldOfView()) * kPi / 360.0);
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const Vector3f view = worldToCamera.MultiplyPoint3(positions[i]);
        const double depth = -double(view.z);
        const int x = int((double(view.x) / depth / halfHeight / double(camera.GetAspect()) + 1.0) * 0.5 * kSize);
        const int y = int((1.0 - double(view.y) / depth / halfHeight) * 0.5 * kSize);
        const uint8_t* p = &pixels[size_t(y * kSize + x) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(cases[i].expected[c], p[c], 2) << cases[i].what << " channel " << c;
    }
}
}

namespace
{
const char* const kUnlitProperties =
    "Properties { _MainTex (\"t\", 2D) = \"white\" {} _DetailTex (\"d\", 2D) = \"white\" {} "
    "_Color (\"c\", Color) = (1, 1, 1, 1) }";

// 8 x 8 stripes across, two texels wide: red and yellow.
Texture2D& MakeStripes()
{
    return MakeTexture(8, [](int x, int) {
        return (x / 2) % 2 == 0 ? ColorRGBAf(0.9f, 0.15f, 0.1f, 1) : ColorRGBAf(1.0f, 0.85f, 0.2f, 1);
    });
}

// 4 x 4 columns of orange and pale green.
Texture2D& MakeDetail()
{
    return MakeTexture(4, [](int x, int) {
        return x % 2 == 0 ? ColorRGBAf(1.0f, 0.6f, 0.2f, 1) : ColorRGBAf(0.6f, 1.0f, 0.6f, 1);
    });
}

ColorRGBAf CheckerColor(int which)
{
    return which == 0 ? ColorRGBAf(1, 1, 1, 1) : ColorRGBAf(0.25f, 0.45f, 0.9f, 1);
}

// The checker's colours in 4 x 4 texels, coarse enough to read on a small cube.
Texture2D& MakeCoarseChecker()
{
    return MakeTexture(4, [](int x, int y) { return CheckerColor((x + y) % 2); });
}

// Whether the pixel is within 3/255 of the colour in each of r, g, b.
bool Near(const uint8_t* pixel, const ColorRGBAf& color)
{
    const float channels[3] = {color.r, color.g, color.b};
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - int(std::lround(channels[c] * 255.0f))) > 3)
            return false;
    return true;
}

// Which of the colours the pixel is (-1: none).
int Which(const uint8_t* pixel, const std::vector<ColorRGBAf>& colors)
{
    for (size_t i = 0; i < colors.size(); ++i)
        if (Near(pixel, colors[i]))
            return int(i);
    return -1;
}

// Two cubes under one camera, each with a material of its own over one
// shader and a texture of its own (both on unit 0): each shows its own
// texture, not the one the other left bound.
TEST_F(MeshGoldenGL, TwoMaterialsWithTwoTexturesUnderOneCamera)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    MakeTargetCamera("eye");
    const std::string text = std::string("Shader \"Test/Unlit\" { ") + kUnlitProperties + " SubShader { " +
                             UnlitTexturedPass("_MainTex", "ZWrite On ZTest LEqual") + " } }";
    Texture2D& checker = MakeCoarseChecker();
    Texture2D& stripes = MakeStripes();
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube, 0.45f);
    MakeMeshObject("left", cube, LitMaterial(text, checker, ColorRGBAf(1, 1, 1, 1)), Vector3f(-1.0f, 0.1f, 4.0f),
                   YawPitch(35.0f, -25.0f));
    MakeMeshObject("right", cube, LitMaterial(text, stripes, ColorRGBAf(1, 1, 1, 1)), Vector3f(1.0f, -0.1f, 4.0f),
                   YawPitch(-30.0f, 20.0f));

    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("two_materials_two_textures", pixels, kSize, kSize);

    // Without the renderer: each half holds the background and the texels of
    // its own cube's texture only, both texels of each seen.
    const ColorRGBAf background(0.1f, 0.1f, 0.15f, 1.0f);
    const std::vector<ColorRGBAf> halves[2] = {
        {background, CheckerColor(0), CheckerColor(1)},
        {background, ColorRGBAf(0.9f, 0.15f, 0.1f, 1), ColorRGBAf(1.0f, 0.85f, 0.2f, 1)}};
    int seen[2][3] = {}, strays[2] = {};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const int half = x < kSize / 2 ? 0 : 1;
            const int which = Which(&pixels[size_t(y * kSize + x) * 4], halves[half]);
            if (which < 0)
                ++strays[half];
            else
                ++seen[half][which];
        }
    for (int half = 0; half < 2; ++half)
    {
        EXPECT_EQ(0, strays[half]) << "half " << half;
        EXPECT_GT(seen[half][1], 100) << "half " << half;
        EXPECT_GT(seen[half][2], 100) << "half " << half;
    }
}

// One cube whose shader's two passes each sample a texture of their own on
// unit 0, the second multiplying over the first: the frame shows the
// products of the two textures, so the second pass bound its own.
TEST_F(MeshGoldenGL, AMaterialChangesTexturesBetweenItsPasses)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    MakeTargetCamera("eye");
    const std::string text = std::string("Shader \"Test/TwoTextures\" { ") + kUnlitProperties + " SubShader { " +
                             UnlitTexturedPass("_MainTex", "ZWrite On ZTest LEqual") + " " +
                             UnlitTexturedPass("_DetailTex", "Blend DstColor Zero ZWrite Off ZTest LEqual") + " } }";
    Texture2D& checker = MakeChecker();
    Texture2D& detail = MakeDetail();
    Orvex::Material* material = LitMaterial(text, checker, ColorRGBAf(1, 1, 1, 1));
    material->SetTexture(FastPropertyName::FromText("_DetailTex"), &detail);
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube);
    MakeMeshObject("cube", cube, material, Vector3f(0.0f, 0.0f, 3.0f), YawPitch(35.0f, -25.0f));

    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("texture_changes_between_passes", pixels, kSize, kSize);

    // Without the renderer: every pixel is the background or a checker texel
    // times a detail texel, and each of the four products shows.
    std::vector<ColorRGBAf> colors = {ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f)};
    const ColorRGBAf details[2] = {ColorRGBAf(1.0f, 0.6f, 0.2f, 1), ColorRGBAf(0.6f, 1.0f, 0.6f, 1)};
    for (int c = 0; c < 2; ++c)
        for (const ColorRGBAf& d : details)
            colors.push_back(ColorRGBAf(CheckerColor(c).r * d.r, CheckerColor(c).g * d.g, CheckerColor(c).b * d.b, 1));
    std::vector<int> seen(colors.size(), 0);
    int strays = 0;
    for (size_t at = 0; at < pixels.size(); at += 4)
    {
        const int which = Which(&pixels[at], colors);
        if (which < 0)
            ++strays;
        else
            ++seen[size_t(which)];
    }
    EXPECT_EQ(0, strays);
    for (size_t i = 1; i < colors.size(); ++i)
        EXPECT_GT(seen[i], 100) << "product " << i;
}

// A projector casting a round blob (green, its alpha a disc) straight down
// onto a checkered plane and a striped cube standing on it: three textures
// under one camera. Without the projector: the frustum meets the plane's top
// in a square, projected through
// the camera in double precision, the disc's circle inside it likewise;
// green shows only within a pixel of that circle or on the cube, and the
// circle's centre (uncovered) is green.
TEST_F(MeshGoldenGL, AProjectorCastsABlobOntoAPlaneAndACube)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL ES device";
    Camera& camera = MakeTargetCamera("eye");
    const Vector3f eye(0.0f, 2.2f, 1.0f);
    camera.GetGameObject().GetComponentTransform().SetLocalPosition(eye);
    camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 32.0f));
    const std::string unlit = std::string("Shader \"Test/Unlit\" { ") + kUnlitProperties + " SubShader { " +
                              UnlitTexturedPass("_MainTex", "ZWrite On ZTest LEqual") + " } }";
    Mesh& plane = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildMesh(plane, {Vector3f(-2, 0, -2), Vector3f(2, 0, -2), Vector3f(2, 0, 2), Vector3f(-2, 0, 2)},
              {0, 2, 1, 0, 3, 2}, {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)},
              {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)});
    const Vector3f centre(0.0f, 0.0f, 4.5f);
    MakeMeshObject("plane", plane, LitMaterial(unlit, MakeCoarseChecker(), ColorRGBAf(1, 1, 1, 1)), centre,
                   YawPitch(0, 0));
    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube, 0.35f);
    const Vector3f cubeAt(0.8f, 0.35f, 4.5f);
    MakeMeshObject("cube", cube, LitMaterial(unlit, MakeStripes(), ColorRGBAf(1, 1, 1, 1)), cubeAt, YawPitch(0, 0));

    // The blob: a disc of radius 6 texels in a 16 x 16 alpha map, drawn where
    // the projective coordinates lie inside the texture in front.
    const char* const blobShader =
        "Shader \"Test/Blob\" { Properties { _ShadowTex (\"t\", 2D) = \"white\" {} } SubShader { "
        "Tags { \"Queue\" = \"Transparent\" } Pass { ZWrite Off ZTest LEqual Cull Off Blend SrcAlpha OneMinusSrcAlpha "
        "Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
        "varying vec4 uvw;\n"
        "#ifdef VERTEX\n"
        "uniform mat4 glstate_matrix_mvp;\n"
        "uniform mat4 _Projector;\n"
        "attribute vec4 _glesVertex;\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uvw = _Projector * _glesVertex; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "precision highp float;\n"
        "uniform sampler2D _ShadowTex;\n"
        "void main() {\n"
        "  vec2 uv = uvw.xy / uvw.w;\n"
        "  float inside = (uvw.w > 0.0 && uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0) ? 1.0 : 0.0;\n"
        "  gl_FragColor = vec4(0.0, 1.0, 0.0, texture2D(_ShadowTex, uv).a * inside);\n"
        "}\n"
        "#endif\n"
        "\" } } } } }";
    LogCapture parseLog;
    Orvex::Material* blob = Orvex::Material::CreateMaterialFromShaderText(blobShader, 0);
    ASSERT_TRUE(blob->GetShader()->IsSupported()) << parseLog.AllText();
    blob->SetTexture(FastPropertyName::FromText("_ShadowTex"), &MakeTexture(16, [](int x, int y) {
        const float dx = x + 0.5f - 8.0f, dy = y + 0.5f - 8.0f;
        return ColorRGBAf(1, 1, 1, dx * dx + dy * dy <= 36.0f ? 1.0f : 0.0f);
    }));
    const float height = 3.0f, fov = 40.0f;
    GameObject& holder = MakeGameObject("projector");
    holder.GetComponentTransform().SetLocalPosition(centre + Vector3f(0, height, 0));
    holder.GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 90.0f));
    Projector& projector = *static_cast<Projector*>(AddComponent(holder, Projector::kClassID));
    projector.m_FieldOfView = fov;
    projector.m_NearClipPlane = 0.5f;
    projector.m_FarClipPlane = 10.0f;
    projector.SetMaterial(blob);
    projector.AddToManager();

    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("projector_blob", pixels, kSize, kSize);

    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    const double halfHeight = std::tan(double(camera.GetFieldOfView()) * kPi / 360.0);
    const double aspect = double(camera.GetAspect());
    const auto toPixel = [&](double wx, double wy, double wz) {
        const Vector3f view = worldToCamera.MultiplyPoint3(Vector3f(float(wx), float(wy), float(wz)));
        const double depth = -double(view.z);
        return Vec2d{(double(view.x) / depth / halfHeight / aspect + 1.0) * 0.5 * kSize,
                     (1.0 - double(view.y) / depth / halfHeight) * 0.5 * kSize};
    };
    // The frustum's edges leave the projector at +-tan(fov / 2) per unit of
    // drop: at the plane a square of that half size times the height, whose
    // texture spans 16 texels. The disc's texels (centres within 6) reach
    // 6.75 texels from the middle at most: the footprint is that circle.
    const double half = double(height) * std::tan(double(fov) * kPi / 360.0);
    const double radius = 6.75 / 8.0 * half;
    std::vector<Vec2d> footprint;
    for (int i = 0; i < 64; ++i)
        footprint.push_back(toPixel(centre.x + radius * std::cos(i * kPi / 32.0), 0.0,
                                    centre.z + radius * std::sin(i * kPi / 32.0)));
    footprint = ConvexHull(footprint);
    std::vector<Vec2d> cubeCorners;
    for (int i = 0; i < 8; ++i)
        cubeCorners.push_back(toPixel(cubeAt.x + ((i & 1) ? 0.35 : -0.35), cubeAt.y + ((i & 2) ? 0.35 : -0.35),
                                      cubeAt.z + ((i & 4) ? 0.35 : -0.35)));
    const std::vector<Vec2d> cubeHull = ConvexHull(cubeCorners);
    int green = 0, strays = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* p = &pixels[size_t(y * kSize + x) * 4];
            if (!(p[1] > 200 && p[0] < 60 && p[2] < 60))
                continue;
            ++green;
            const Vec2d at{x + 0.5, y + 0.5};
            if (InsideDistance(footprint, at) < -1.0 && InsideDistance(cubeHull, at) < -1.0)
                ++strays;
        }
    EXPECT_GT(green, 200) << "the blob covers a good part of the plane";
    EXPECT_EQ(0, strays) << "projected colour outside the frustum's footprint and the cube";
    const Vec2d middle = toPixel(centre.x, 0.0, centre.z);
    const uint8_t* p = &pixels[size_t(int(middle.y) * kSize + int(middle.x)) * 4];
    EXPECT_TRUE(p[1] > 200 && p[0] < 60 && p[2] < 60) << "the footprint's centre is green";
}
}
